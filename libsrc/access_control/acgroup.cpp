// Groups, their members, description and initiator flag, and the group container.
#include <new>

#include "ac_internal.h"
#include "acgroup_impl.h"
#include "acgroupcontainer_impl.h"
#include "pmi/acgroup.h"
#include "pmi/acgroupcontainer.h"

namespace {
// Gives groups their facade, their shared implementation and their container. ACGroup completes
// the name, attaches to the ACGroupImpl for it and forwards each call; the implementation checks
// its input, then reads or writes the group's attributes through the image. An error once set
// makes the calls return early until it is reset. Before a group is destroyed, the registered
// removers take it out of whatever else names it. Their list is made on first use and never freed,
// so static initialisers of other files can register in whatever order they run.
std::vector<ACGroupImpl::ReferenceRemover>& removers() {
    static auto* r = new std::vector<ACGroupImpl::ReferenceRemover>;
    return *r;
}
}  // namespace

// ---------------------------------------------------------------------------
// ACGroup

ACGroup::ACGroup(const RWCString& name) {
    // Completing the name first makes a short name and its distinguished name lead to the same
    // implementation.
    RWCString dn = ACGlobal::ac_name2dn(name, AC_TYPE_GROUP);
    // The nothrow form gives null instead of an exception when memory runs out.
    attach<ACGroupImpl>(name, dn, "No memory available in ACGroup::ACGroup",
                        [&] { return new (std::nothrow) ACGroupImpl(dn); });
}

// Gives null when no group implementation is attached; the forwarding methods below then answer 0
// or an empty value.
ACGroupImpl* ACGroup::g() const {
    return kind<ACGroupImpl>();
}

char ACGroup::destroy() {
    return g() ? g()->destroy() : 0;
}
RWTValSlist<RWCString> ACGroup::get_group_member_list() {
    return get_group_member_list(0);
}
RWTValSlist<RWCString> ACGroup::get_group_member_list(char from_server) {
    return g() ? g()->get_group_member_list(from_server) : RWTValSlist<RWCString>();
}
char ACGroup::set_group_member_list(RWTValSlist<RWCString>& members) {
    return g() ? g()->set_group_member_list(members) : 0;
}
char ACGroup::add_group_member(const RWCString& user) {
    return g() ? g()->add_group_member(user) : 0;
}
char ACGroup::remove_group_member(const RWCString& user) {
    return g() ? g()->remove_group_member(user) : 0;
}
RWCString ACGroup::get_group_description() {
    return g() ? g()->get_group_description() : RWCString();
}
char ACGroup::set_group_description(const RWCString& text) {
    return g() ? g()->set_group_description(text) : 0;
}
char ACGroup::get_initiator_aci_mandated() {
    return g() ? g()->get_initiator_aci_mandated() : 0;
}
char ACGroup::set_initiator_aci_mandated(char value) {
    return g() ? g()->set_initiator_aci_mandated(value) : 0;
}
RWTValSlist<RWCString> ACGroup::get_application_and_feature_list(char from_server) {
    return g() ? g()->get_application_and_feature_list(from_server) : RWTValSlist<RWCString>();
}
char ACGroup::set_application_and_feature_list(RWTValSlist<RWCString>& entries) {
    return g() ? g()->set_application_and_feature_list(entries) : 0;
}
RWTValSlist<RWCString> ACGroup::get_applications() {
    return g() ? g()->get_applications() : RWTValSlist<RWCString>();
}
RWTValSlist<RWCString> ACGroup::get_application_features(const RWCString& application) {
    return g() ? g()->get_application_features(application) : RWTValSlist<RWCString>();
}
char ACGroup::get_all_applications_full_access() {
    return g() ? g()->get_all_applications_full_access() : 0;
}
char ACGroup::get_application_full_access(const RWCString& application) {
    return g() ? g()->get_application_full_access(application) : 0;
}
char ACGroup::set_all_applications_full_access(char value) {
    return g() ? g()->set_all_applications_full_access(value) : 0;
}
char ACGroup::set_application_full_access(const RWCString& application) {
    return g() ? g()->set_application_full_access(application) : 0;
}
char ACGroup::add_application(const RWCString& application) {
    // Adding an application means granting all of it, so grants for its single features are
    // replaced, not kept beside it.
    return set_application_full_access(application);
}
char ACGroup::add_application_feature(const RWCString& application, const RWCString& feature) {
    return g() ? g()->add_application_feature(application, feature) : 0;
}
char ACGroup::remove_application(const RWCString& application) {
    return g() ? g()->remove_application(application) : 0;
}
char ACGroup::remove_application_feature(const RWCString& application, const RWCString& feature) {
    return g() ? g()->remove_application_feature(application, feature) : 0;
}

// ---------------------------------------------------------------------------
// ACGroupImpl

ACGroupImpl::ACGroupImpl(const RWCString& dn) : ACObjectImpl(dn), member_op_(duREPLACE) {
    // A group that is not yet on the server reads these values, and create sends them unless they
    // were changed before. The flag therefore starts as TRUE, and the lists start empty.
    build("group", {TRACK_STEP, BOOT_STEP, PRESET_STEP}, nullptr,
          {{"initiatorACImandated", "TRUE"},
           {"accessControlList", "{}"},
           {"groupMemberList", "{}"},
           {"applicationAndFeatureList", "{}"},
           {"groupDescription", "{}"}},
          nullptr);
}

void ACGroupImpl::add_reference_remover(ReferenceRemover r) {
    // The same lock guards the copy made in destroy, so registering during a destruction does not
    // disturb the list being walked.
    std::lock_guard<std::mutex> l(ac_lock());
    removers().push_back(r);
}

char ACGroupImpl::destroy() {
    if (in_error()) return 0;
    // The removers run on a copy, outside the lock. A std::mutex is not recursive, so a remover
    // that needed ac_lock() itself would block if it were called with the lock held.
    std::vector<ReferenceRemover> run;
    {
        std::lock_guard<std::mutex> l(ac_lock());
        run = removers();
    }
    // The first remover that fails ends the destruction: the group stays, with the error the
    // remover set, while references removed before that point stay removed.
    for (ReferenceRemover r : run)
        if (!r(*this, object_name_)) return 0;
    return ACObjectImpl::destroy();
}

// Splits the stored list into one text per member. On an error part way the members read so far
// are returned, so callers that go on to write must test in_error() and not the list.
RWTValSlist<RWCString> ACGroupImpl::get_group_member_list(char from_server) {
    RWTValSlist<RWCString> out;
    if (in_error()) return out;
    Morf m;
    RWCString err;
    if (!read_raw("groupMemberList", from_server, m, err)) {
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
            RWCString t = ac_rw(elems[i].get_str(0));
            // A failed conversion of an element shows up in the image's error state and not in the
            // returned text, so it is tested before the text is used.
            if (image_.get_error_type() != 0) {
                fail(ac_image_error(image_));
                return out;
            }
            out.append(t);
        }
    } catch (ExceptionType* e) {
        fail(ac_reason(e));
    }
    return out;
}

char ACGroupImpl::write_members(const RWTValSlist<RWCString>& members, const DataUnit& op) {
    RWTValSlist<RWCString> names;
    RWCString text;
    // A first entry that opens with "{" is taken as the complete value text and goes out
    // unchanged. Otherwise the names are quoted and joined: a and b become {"a","b"}, and an empty
    // list becomes {}. The empty test must come first, as first() needs an entry.
    if (!members.isEmpty() && members.first().data()[0] == '{') {
        text = members.first();
    } else {
        for (const RWCString& m : members) names.append(m);
        text = ac_list_text(names, true);
    }
    return write_str("groupMemberList", text, op);
}

char ACGroupImpl::set_group_member_list(const RWTValSlist<RWCString>& members) {
    member_op_ = duREPLACE;
    if (in_error()) return 0;
    // A complete value text stands alone; every other entry is a login name.
    bool whole = false, names = false;
    // Every entry is checked before anything is written, so a refused list leaves the group as it
    // was.
    for (const RWCString& m : members) {
        if (m.length() && m.data()[0] == '{') {
            whole = true;
            // A complete value text is searched for control characters only, since it may hold
            // quotes, which is_valid_name refuses in a name without "/".
            for (size_t i = 0; i < m.length(); ++i) {
                unsigned char c = static_cast<unsigned char>(m.data()[i]);
                if (c < 0x20 || c == 0x7f) {
                    fail(AC_INVALID_NAME_TEXT);
                    return 0;
                }
            }
        } else {
            names = true;
            // is_valid_name also accepts distinguished names, so "/" has to be refused separately
            // for a login name.
            if (!ACGlobal::is_valid_name(m) || m.contains("/")) {
                fail(AC_INVALID_NAME_TEXT);
                return 0;
            }
        }
    }
    // A complete text cannot be mixed with names or with a second complete text, because
    // write_members would send the first entry and drop the others.
    if (whole && (names || members.entries() > 1)) {
        fail(AC_INVALID_NAME_TEXT);
        return 0;
    }
    return write_members(members, duREPLACE);
}

char ACGroupImpl::add_group_member(const RWCString& user) {
    if (in_error()) return 0;
    if (!ACGlobal::is_valid_name(user) || user.contains("/")) {
        fail(AC_INVALID_NAME_TEXT);
        return 0;
    }
    RWTValSlist<RWCString> members = get_group_member_list(0);
    // A failed read gives an empty or short list, in which an existing member could look new.
    if (in_error()) return 0;
    if (members.contains(user)) {
        set_error(ACC_USER_EXISTS, "User exists in groupMemberList !");
        return 0;
    }
    // For a group on the server only the new name is sent, with INCLUDE, so the other members need
    // not be repeated. A group still to be created has no stored list to add to, so its full list
    // is written.
    if (exists()) {
        RWTValSlist<RWCString> one;
        one.append(user);
        return write_members(one, duINCLUDE);
    }
    members.append(user);
    return write_members(members, duREPLACE);
}

char ACGroupImpl::remove_group_member(const RWCString& user) {
    if (in_error()) return 0;
    // A user text that opens with "{" is value notation. It skips the name check and the search
    // among the members, as it would not compare equal to a plain login name, and is excluded just
    // as given: "{y}" goes out as {y}.
    bool whole = user.length() && user.data()[0] == '{';
    if (!whole && (!ACGlobal::is_valid_name(user) || user.contains("/"))) {
        fail(AC_INVALID_NAME_TEXT);
        return 0;
    }
    RWTValSlist<RWCString> members = get_group_member_list(0);
    if (in_error()) return 0;
    if (!whole && !members.contains(user)) {
        set_error(ACC_USER_NOT_EXISTS, "User doesn't exist in groupMemberList !");
        return 0;
    }
    RWTValSlist<RWCString> one;
    // One entry is enough: EXCLUDE names what is to go, not what is to stay.
    one.append(user);
    return write_members(one, duEXCLUDE);
}

RWCString ACGroupImpl::get_group_description() {
    if (in_error()) return RWCString();
    RWCString t, err;
    if (!read_str("groupDescription", 0, t, err)) fail(err);
    return t;
}

char ACGroupImpl::set_group_description(const RWCString& text) {
    if (in_error()) return 0;
    return write_str("groupDescription", text, duREPLACE);
}

char ACGroupImpl::get_initiator_aci_mandated() {
    if (in_error()) return 0;
    RWCString t, err;
    if (!read_str("initiatorACImandated", 0, t, err)) {
        fail(err);
        return 0;
    }
    // Any text other than TRUE counts as not mandated.
    return t == "TRUE";
}

char ACGroupImpl::set_initiator_aci_mandated(char value) {
    if (in_error()) return 0;
    // Only the value 1 stores TRUE; 2, for example, stores FALSE.
    return write_str("initiatorACImandated", value == 1 ? "TRUE" : "FALSE", duREPLACE);
}

// ---------------------------------------------------------------------------
// ACGroupContainer

ACGroupContainer::ACGroupContainer() {
    attach<ACGroupContainerImpl>(
        ACGlobal::AC_GROUP_CONTAINER_NAME, "No memory available in ACGroupContainer::ACGroupContainer",
        [] { return new (std::nothrow) ACGroupContainerImpl(ACGlobal::AC_GROUP_CONTAINER_NAME); });
}

ACGroupContainerImpl* ACGroupContainer::c() const {
    return kind<ACGroupContainerImpl>();
}

ACGroup ACGroupContainer::get_group(const RWCString& name) {
    // A container in error hands out a group with an empty name instead of opening the one asked
    // for.
    if (!c() || c()->in_error()) return ACGroup("");
    ACGroup g(name);
    // The group's error is copied to the container, which then answers its own calls with empty
    // results until its error is reset.
    if (g.get_error_type() != ACC_OK) c()->set_error(g.get_error_type(), g.get_error_string());
    return g;
}

RWTValSlist<RWCString> ACGroupContainer::get_user_group_list(const RWCString& user) {
    return c() ? c()->get_user_group_list(user) : RWTValSlist<RWCString>();
}

RWTValSlist<RWCString> ACGroupContainer::get_all_groups() {
    return c() ? c()->get_all_groups() : RWTValSlist<RWCString>();
}

ACGroupContainerImpl::ACGroupContainerImpl(const RWCString& name) : ACContainerImpl(name) {
    // The derivation string selects the objects one level below the container, which are its
    // groups. The text is the error reported when the container object is missing.
    build("groupContainer", "groupContainer GDMO object doesn't exist !",
          ACGlobal::AC_GROUP_DERIVATION_STRING, nullptr);
}

RWTValSlist<RWCString> ACGroupContainerImpl::get_user_group_list(const RWCString& user) {
    RWTValSlist<RWCString> out;
    if (in_error()) return out;
    // No index from users to groups is kept: each group is opened and its member list read, so the
    // cost grows with the number of groups. The answer holds short names. An error from reading
    // the members stays with that group and does not reach the container.
    for (const RWCString& dn : member_names()) {
        ACGroup g(dn);
        if (g.get_error_type() != ACC_OK) continue;  // lists no members
        if (g.get_group_member_list(0).contains(user)) out.append(ACGlobal::ac_dn2name(dn));
    }
    return out;
}

RWTValSlist<RWCString> ACGroupContainerImpl::get_all_groups() {
    return member_short_names();
}
