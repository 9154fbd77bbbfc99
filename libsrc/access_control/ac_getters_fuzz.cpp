// Every getter of the access-control objects over arbitrary attribute values from the
// fake server: the values are the input's lines, in turn. Errors may be set; nothing may
// crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hi_fake_server.h"
#include "ac_instances.h"
#include "acdbobject_impl.h"
#include "acgroup_impl.h"
#include "actargets_impl.h"
#include "pmi/acaccesscontrolrules.h"
#include "pmi/acaccessuserlist.h"
#include "pmi/acapplication.h"
#include "pmi/acapplicationcontainer.h"
#include "pmi/acappfeaturecontainer.h"
#include "pmi/acapplicationfeature.h"
#include "pmi/acgroup.h"
#include "pmi/acgroupcontainer.h"
#include "pmi/acdbobjectcontainer.h"
#include "pmi/acrulecontainer.h"
#include "pmi/actargetscontainer.h"
#include "pmi/acvxnotificationemitter.h"

namespace {

// Runs the getters of the access-control objects against attribute values taken from the input.
// The input is cut at newlines, and the pieces are handed out in order to the attributes of a
// small object tree put into the fake server. Facades naming those same objects are then built and
// read, once with 1 and once with 0 for the getters that take a source flag. The server and
// connection are made once and shared by all inputs, so the tree is cleared and rebuilt on each
// run. Results are discarded.
RWCString read_as_text(Morf& m) {
    return RWCString(hi_str(m.get_str(0)));
}

// Members are constructed in declaration order, so the fake bodies exist before the platform is
// made and connected. Keep `bodies` above `p`.
struct World {
    FakeServerBodies bodies;
    Platform p{duVX, DataUnit("fuzz")};
    World() {
        p.connect(DataUnit("hostA"), DataUnit("app"), 5);
        ac_set_grant_forms(&read_as_text, nullptr);
        // The reader keeps an element's text instead of converting it with oi2fdn, because the
        // fake server's values are plain texts. The null writer restores the default one.
        ac_set_instance_forms(&read_as_text, nullptr);
        // Answers 1 for any user name and leaves the error argument untouched, so no user is
        // turned down by the validator.
        ACUser::set_validator([](const RWCString&, unsigned int&) -> char { return 1; });
    }
};

// Copies by length, so a NUL byte inside the text does not cut it short.
std::string str(const RWCString& r) {
    return std::string(r.data(), r.length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and never deleted, so later inputs reuse the connection and no
    // destructor runs at exit.
    static World* w = new World;
    FakeServer& srv = w->bodies.server;
    std::vector<std::string> values;
    std::string cur;
    // Stops once 48 lines are complete, and the bytes after that are ignored. The objects below
    // take 33 values, so the cap leaves room to spare while bounding the work on a long input.
    for (size_t i = 0; i < size && values.size() < 48; ++i) {
        if (data[i] == '\n') {
            values.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(data[i]);
        }
    }
    // Adds the last line, which has no newline after it. This also leaves at least one value for
    // an empty input, which the use of values[0] further down relies on.
    values.push_back(cur);
    size_t next = 0;
    // Hands out the next line, or an empty string when the lines have run out. For the input
    // "A\nB\nC" the user list gets A, the superuser list B, defaultAccess C, and every later
    // attribute is empty.
    auto val = [&] { return next < values.size() ? values[next++] : std::string(); };

    const std::string users = str(ACGlobal::AC_ACCESS_USER_LIST_NAME);
    const std::string rules = str(ACGlobal::ACCESS_CONTROL_RULES_NAME);
    const std::string apps = str(ACGlobal::AC_APPLICATION_CONTAINER_NAME);
    const std::string groups = str(ACGlobal::AC_GROUP_CONTAINER_NAME);
    // The names "a" and "g" must match those given to ACApplication and ACGroup below, or the
    // getters would miss these objects. The same holds for "f", "r", "t" and "d".
    const std::string app = apps + "/applicationName=\"a\"";
    const std::string group = groups + "/accessControlObjectName=\"g\"";
    // Drops the objects and the log of the previous input, so that a result depends on the present
    // input alone.
    srv.objects.clear();
    srv.log.clear();
    srv.put(apps, "applicationContainer");
    srv.put(groups, "groupContainer");
    // The elements of a braced list are evaluated from left to right, so the calls of val() take
    // the lines in the order written. Inserting or moving an attribute shifts which line each
    // later one receives, and saved inputs then mean something else.
    srv.put(users, "accessUserList", {{"full.accessUserListSet", val()}, {"full.superUserList", val()}});
    srv.put(rules, "vxAccessControlRules",
            {{"full.defaultAccess", val()},
             {"full.domainIdentity", val()},
             {"full.denialGranularity", val()},
             {"full.defaultDenialResponse", val()},
             {"full.accessControlSwitch", val()},
             {"full.defaultEventAccess", val()},
             {"full.trustedHostList", val()}});
    srv.put(group, "group",
            {{"full.groupMemberList", val()},
             {"full.applicationAndFeatureList", val()},
             {"full.groupDescription", val()},
             {"full.initiatorACImandated", val()}});
    srv.put(app, "application", {{"full.applicationDescription", val()}});
    srv.put(app + "/applicationFeatureName=\"f\"", "applicationFeature",
            {{"full.applicationFeatureDescription", val()}});
    const std::string rule = rules + "/accessControlObjectName=\"r\"";
    const std::string tcont = str(ACGlobal::AC_TARGETS_CONTAINER_NAME);
    const std::string info = str(ACGlobal::AC_VX_DB_INFO_NAME);
    srv.put(rule, "rule",
            {{"full.enforcementAction", val()}, {"full.initiatorsList", val()}, {"full.targetsList", val()}});
    srv.put(tcont, "targetsContainer");
    srv.put(tcont + "/accessControlObjectName=\"t\"", "vxTargets",
            {{"full.managedObjectClasses", val()},
             {"full.managedObjectInstances", val()},
             {"full.scope", val()},
             {"full.filter", val()},
             {"full.operationsList", val()},
             {"full.eventDiscriminator", val()}});
    srv.put(info, "vxDbInfo", {{"full.vxDbServerType", val()}, {"full.vxDbServerName", val()}});
    srv.put(info + "/vxDbObjectName=\"d\"", "vxDbObject",
            {{"full.vxDbObjectTableList", val()}, {"full.vxDbObjectAccessList", val()}});
    // Shares the name "d" with the object above but under another naming attribute, so both kinds
    // of entry exist for the one ACDbObject read below.
    srv.put(info + "/vxAuxObjectName=\"d\"", "vxAuxObject", {{"full.vxAuxObjectOwner", val()}});
    srv.put(str(ACGlobal::AC_VX_NOTIFICATION_EMITTER_NAME), "vxNotificationEmitter",
            {{"full.auditLevel", val()},
             {"full.securityLevel", val()},
             {"full.validAccessAttempts", val()},
             {"full.invalidAccessAttempts", val()}});
    // The flag chooses where a value is read: 1 asks for the server's value, 0 for the pending
    // one. The objects are made anew in each pass, inside the loop.
    for (char from : {1, 0}) {
        ACRule r("r");
        r.get_enforcement_action();
        r.get_group_list();
        // An implementation in error can answer a getter at once with a default. Clearing the
        // error lets the next getter reach its own parsing even when this value was malformed.
        r.reset_error();
        r.get_targets_list();
        r.reset_error();
        ACRuleContainer rc;
        rc.get_group_rule_list("g");
        rc.get_targets_rule_list("t");
        rc.get_all_rules();
        ACVXTargets t("t");
        // The list getters that take the flag are called on the implementation itself. The pointer
        // is tested first, since a facade may hold none.
        auto* ti = static_cast<ACTargetsImpl*>(t.get_impl());
        if (ti) {
            ti->get_moc_list(from);
            ti->reset_error();
            ti->get_moi_list(from);
            ti->reset_error();
        }
        t.get_operations_list();
        t.reset_error();
        t.get_scope();
        t.get_filter();
        t.get_event_discriminator();
        t.reset_error();
        ACTargetsContainer tc;
        tc.get_all_targets();
        ACDbObject d("d");
        auto* di = static_cast<ACDbObjectImpl*>(d.get_impl());
        if (di) {
            di->get_db_object_table_list(from);
            di->reset_error();
            di->get_db_object_access_list(from);
            di->reset_error();
        }
        d.get_auxobject_owner_type();
        d.get_auxobject_owner_id();
        d.get_auxobject_owner();
        ACDbObjectContainer dc;
        dc.get_db_server_type();
        dc.get_db_server_name();
        dc.get_access_db_objects("g");
        dc.get_all_db_objects();
        ACAuxObjectOwner owner;
        // Reuses the first line, which is also the accessUserListSet value, as an owner text
        // parsed without the server. As a C string it ends at the first NUL byte.
        owner.reset_auxobject_owner(values[0].c_str());
        owner.get_auxobject_owner();
        ACVXNotificationEmitter e("vxNotificationEmitter");
        e.get_audit_level(from);
        e.get_security_level(from);
        e.get_valid_access_attempts();
        e.get_invalid_access_attempts();
    }
    // The second group of objects gets the same two passes: users, rules, groups and applications.
    for (char from : {1, 0}) {
        ACAccessUserList ul;
        ul.get_access_user_list_set(from);
        ul.reset_error();
        ul.get_superuser_list(from);
        ul.reset_error();
        ul.is_superuser("root");
        ul.reset_error();
        ACAccessControlRules r;
        r.get_default_access(from);
        r.reset_error();
        r.get_domain_identity(from);
        r.get_denial_granularity(from);
        r.get_denial_response(from);
        r.get_access_control_switch(from);
        r.get_default_event_access(from);
        r.reset_error();
        r.get_trusted_host_list(from);
        r.reset_error();
        // Reads the server's list whatever the flag is, because is_trusted_host asks for it with
        // 1.
        r.is_trusted_host("h");
        ACGroup g("g");
        g.get_group_member_list(from);
        g.reset_error();
        g.get_application_and_feature_list(from);
        g.reset_error();
        g.get_applications();
        g.reset_error();
        g.get_application_features("a");
        g.reset_error();
        g.get_all_applications_full_access();
        g.get_application_full_access("a");
        g.reset_error();
        g.get_group_description();
        g.get_initiator_aci_mandated();
        ACGroupContainer gc;
        gc.get_user_group_list("u");
        gc.get_all_groups();
        ACApplication a("a");
        a.get_application_description();
        ACApplicationContainer ac;
        ac.get_all_applications();
        ACApplicationFeature f("a", "f");
        f.get_feature_description();
        ACAppFeatureContainer fc("a");
        fc.get_all_features();
        fc.get_container_name();
    }
    // Zero is libFuzzer's ordinary answer. A run fails by crashing or by a sanitizer report, not
    // through this value.
    return 0;
}
