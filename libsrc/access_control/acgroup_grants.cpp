// A group's grants of applications and application features.
#include "ac_instances.h"
#include "ac_internal.h"
#include "acgroup_impl.h"
#include "pmi/acglobal.h"

namespace {
// Keeps a group's grants as one list of distinguished names in the attribute
// applicationAndFeatureList. An entry names the application container (everything is granted), an
// application (all of it) or a single feature below an application. The edits read the list,
// change a copy and write the whole list back with REPLACE, after testing for a read error so that
// a failed read cannot wipe the grants. The readers derive their answers from the same list, and
// nothing reaches the server until the group is stored or created.
const char* const kFeatureTag = "/applicationFeatureName";

// Accepts a short application name or a distinguished name, which passes through unchanged.
RWCString app_dn(const RWCString& application) {
    return ACGlobal::ac_name2dn(application, AC_TYPE_APPLICATION);
}
RWCString feature_dn(const RWCString& application, const RWCString& feature) {
    // For mail and send the result ends in /applicationName="mail"/applicationFeatureName="send".
    // The quotes round the application name matter to the substring tests below.
    return app_dn(application) + "/applicationFeatureName=\"" + feature + "\"";
}
}  // namespace

void ac_set_grant_forms(ACGrantReader reader, ACGrantWriter writer) {
    ac_set_grant_instance_forms(reader, writer);
}

RWTValSlist<RWCString> ACGroupImpl::get_application_and_feature_list(char from_server) {
    RWTValSlist<RWCString> out;
    if (in_error()) return out;
    Morf m;
    RWCString err;
    if (!read_raw("applicationAndFeatureList", from_server, m, err)) {
        fail(err);
        return out;
    }
    try {
        if (!m.get_syntax().is_list()) {
            fail("Morf should be a list");
            return out;
        }
        MorfArray elems = m.split_array();
        for (unsigned long i = 0; i < elems.size; ++i) {
            Morf& e = elems[i];
            // Each element carries its own error state, so a bad one ends the read with its text,
            // leaving the entries before it in the result.
            if (e.get_error_type() != 0) {
                fail(RWCString(e.get_error_string()));
                return out;
            }
            if (!e.has_value()) continue;
            out.append(ac_grant_dn(e));
        }
    } catch (ExceptionType* x) {
        fail(ac_reason(x));
    }
    return out;
}

char ACGroupImpl::set_application_and_feature_list(const RWTValSlist<RWCString>& entries) {
    if (in_error()) return 0;
    RWTValSlist<RWCString> formal;
    for (const RWCString& e : entries) {
        // An entry has to be a distinguished name, so a short name without "/" is refused. The
        // write comes after the loop, so one bad entry leaves the stored list untouched.
        if (!ACGlobal::is_valid_name(e) || !e.contains("/")) {
            fail(AC_INVALID_NAME_TEXT);
            return 0;
        }
        formal.append(ac_grant_formal(e));
    }
    // Distinguished names go into the list without added quotes, unlike the login names of the
    // member list.
    return write_str("applicationAndFeatureList", ac_list_text(formal, false), duREPLACE);
}

RWTValSlist<RWCString> ACGroupImpl::get_applications() {
    RWTValSlist<RWCString> out;
    for (const RWCString& e : get_application_and_feature_list(0)) {
        RWCString name;
        if (e.contains("applicationFeatureName")) {
            // The last "=" follows the feature tag, so going back by the tag's 23 characters cuts
            // the entry to the application's own name:
            // /applicationName="mail"/applicationFeatureName="send" becomes
            // /applicationName="mail", which gives mail. The comparison with the tag length keeps
            // the subtraction from wrapping.
            size_t eq = e.last('=');
            size_t tag = std::string(kFeatureTag).size();
            if (eq == RW_NPOS || eq < tag) continue;
            name = ACGlobal::ac_dn2name(RWCString(e.data(), eq - tag));
        } else {
            name = ACGlobal::ac_dn2name(e);
        }
        // An application granted through several features is listed once. The grant of everything
        // shows up as applicationContainer.
        if (name.length() && !out.contains(name)) out.append(name);
    }
    return out;
}

RWTValSlist<RWCString> ACGroupImpl::get_application_features(const RWCString& application) {
    RWTValSlist<RWCString> out;
    // The completed name ends in a quote, so asking for mai does not match the features of mail.
    RWCString t = app_dn(application);
    for (const RWCString& e : get_application_and_feature_list(0))
        if (e.contains(t) && e.contains("applicationFeatureName")) out.append(ACGlobal::ac_dn2name(e));
    return out;
}

char ACGroupImpl::get_all_applications_full_access() {
    // Only the entry for the container itself counts; grants for every single application do not
    // add up to it.
    return get_application_and_feature_list(0).contains(ACGlobal::AC_APPLICATION_CONTAINER_NAME);
}

char ACGroupImpl::get_application_full_access(const RWCString& application) {
    // Looks for the application's own entry only, so it answers 0 when access comes from the
    // all-applications grant or from single features.
    return get_application_and_feature_list(0).contains(app_dn(application));
}

char ACGroupImpl::set_all_applications_full_access(char value) {
    if (in_error()) return 0;
    RWTValSlist<RWCString> list;
    if (value) {
        // Granting everything replaces the whole list, so the specific grants are dropped and do
        // not return when the grant is withdrawn.
        list.append(ACGlobal::AC_APPLICATION_CONTAINER_NAME);
    } else {
        // Only the all-applications grant goes; the specific grants stay.
        list = get_application_and_feature_list(0);
        if (in_error()) return 0;
        list.removeAll(ACGlobal::AC_APPLICATION_CONTAINER_NAME);
    }
    return set_application_and_feature_list(list);
}

char ACGroupImpl::set_application_full_access(const RWCString& application) {
    if (in_error()) return 0;
    if (!ACGlobal::is_valid_name(application)) {
        fail(AC_INVALID_NAME_TEXT);
        return 0;
    }
    RWCString t = app_dn(application);
    RWTValSlist<RWCString> list = get_application_and_feature_list(0);
    if (in_error()) return 0;
    // Full access covers the features, so the feature entries of this application are left out.
    // With mail's send and recv and a feature of mailer in the list, granting mail leaves the
    // mailer feature followed by mail.
    RWTValSlist<RWCString> kept;
    for (const RWCString& e : list)
        if (!e.contains(t + kFeatureTag)) kept.append(e);
    // The error comes before any write, so an application granted already leaves the list as it
    // was.
    if (kept.contains(t)) {
        set_error(ACC_APPLICATION_EXISTS, "Application exists in applicationAndFeatureList!");
        return 0;
    }
    kept.append(t);
    // A specific grant ends the all-applications grant, here and in add_application_feature.
    kept.remove(ACGlobal::AC_APPLICATION_CONTAINER_NAME);
    return set_application_and_feature_list(kept);
}

namespace {
// "Invalid feature name" for a name holding "/", "Invalid name" for one that may not go
// into a name; empty when the feature name is good.
const char* feature_name_problem(const RWCString& application, const RWCString& feature) {
    if (feature.contains("/")) return "Invalid feature name";
    if (!ACGlobal::is_valid_name(feature) || !ACGlobal::is_valid_name(application))
        return AC_INVALID_NAME_TEXT;
    return nullptr;
}
}  // namespace

char ACGroupImpl::add_application_feature(const RWCString& application, const RWCString& feature) {
    if (in_error()) return 0;
    if (const char* p = feature_name_problem(application, feature)) {
        fail(p);
        return 0;
    }
    RWCString e = feature_dn(application, feature);
    RWTValSlist<RWCString> list = get_application_and_feature_list(0);
    if (in_error()) return 0;
    if (list.contains(e)) {
        set_error(ACC_FEATURE_EXISTS,
                  "Application feature exists in                            applicationAndFeatureList!");
        return 0;
    }
    // An entry for the whole application is not removed, so it can stand beside the feature just
    // added.
    list.append(e);
    list.remove(ACGlobal::AC_APPLICATION_CONTAINER_NAME);
    return set_application_and_feature_list(list);
}

char ACGroupImpl::remove_application_feature(const RWCString& application,
                                              const RWCString& feature) {
    if (in_error()) return 0;
    if (const char* p = feature_name_problem(application, feature)) {
        fail(p);
        return 0;
    }
    RWCString e = feature_dn(application, feature);
    RWTValSlist<RWCString> list = get_application_and_feature_list(0);
    if (in_error()) return 0;
    // remove answers false when no entry equals the name, and the missing grant is then reported
    // without a write.
    if (!list.remove(e)) {
        set_error(ACC_FEATURE_NOT_EXISTS,
                  "Application feature doesn't exist in                            "
                  "applicationAndFeatureList!");
        return 0;
    }
    return set_application_and_feature_list(list);
}

char ACGroupImpl::remove_application(const RWCString& application) {
    if (in_error()) return 0;
    if (!ACGlobal::is_valid_name(application)) {
        fail(AC_INVALID_NAME_TEXT);
        return 0;
    }
    // The features go first, each with its own read and write of the list. Their results are not
    // looked at here; the error state tested after the loop tells whether one failed.
    for (const RWCString& f : get_application_features(application))
        remove_application_feature(application, f);
    if (in_error()) return 0;
    RWCString t = app_dn(application);
    RWTValSlist<RWCString> list = get_application_and_feature_list(0);
    if (in_error()) return 0;
    // When only features were granted, this reports ACC_APPLICATION_NOT_EXISTS although their
    // removal is already recorded: a list of send and recv becomes {} and a later store sends it.
    if (!list.remove(t)) {
        set_error(ACC_APPLICATION_NOT_EXISTS,
                  "Application doesn't exist in                            applicationAndFeatureList!");
        return 0;
    }
    return set_application_and_feature_list(list);
}

char ACGroupImpl::withdraw(const RWCString& dn) {
    if (in_error()) return 0;
    RWTValSlist<RWCString> list = get_application_and_feature_list(0);
    if (in_error()) return 0;
    RWTValSlist<RWCString> kept;
    // For an application this drops its own entry and those of its features; for a feature only
    // the equal entry can match.
    for (const RWCString& e : list)
        if (!(e == dn) && !e.contains(dn + kFeatureTag)) kept.append(e);
    // Nothing matched, so the call succeeds without a write and the group has no change to store.
    if (kept.entries() == list.entries()) return 1;
    return set_application_and_feature_list(kept);
}
