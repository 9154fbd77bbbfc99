// Every getter of the access-control objects over arbitrary attribute values from the
// fake server: the values are the input's lines, in turn. Errors may be set; nothing may
// crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hi_fake_server.h"
#include "acgroup_impl.h"
#include "pmi/acaccesscontrolrules.h"
#include "pmi/acaccessuserlist.h"
#include "pmi/acapplication.h"
#include "pmi/acapplicationcontainer.h"
#include "pmi/acappfeaturecontainer.h"
#include "pmi/acapplicationfeature.h"
#include "pmi/acgroup.h"
#include "pmi/acgroupcontainer.h"

namespace {

RWCString read_as_text(Morf& m) {
    return RWCString(hi_str(m.get_str(0)));
}

struct World {
    FakeServerBodies bodies;
    Platform p{duVX, DataUnit("fuzz")};
    World() {
        p.connect(DataUnit("hostA"), DataUnit("app"), 5);
        ac_set_grant_forms(&read_as_text, nullptr);
        ACUser::set_validator([](const RWCString&, unsigned int&) -> char { return 1; });
    }
};

std::string str(const RWCString& r) {
    return std::string(r.data(), r.length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* w = new World;
    FakeServer& srv = w->bodies.server;
    std::vector<std::string> values;
    std::string cur;
    for (size_t i = 0; i < size && values.size() < 24; ++i) {
        if (data[i] == '\n') {
            values.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(data[i]);
        }
    }
    values.push_back(cur);
    size_t next = 0;
    auto val = [&] { return next < values.size() ? values[next++] : std::string(); };

    const std::string users = str(ACGlobal::AC_ACCESS_USER_LIST_NAME);
    const std::string rules = str(ACGlobal::ACCESS_CONTROL_RULES_NAME);
    const std::string apps = str(ACGlobal::AC_APPLICATION_CONTAINER_NAME);
    const std::string groups = str(ACGlobal::AC_GROUP_CONTAINER_NAME);
    const std::string app = apps + "/applicationName=\"a\"";
    const std::string group = groups + "/accessControlObjectName=\"g\"";
    srv.objects.clear();
    srv.log.clear();
    srv.put(apps, "applicationContainer");
    srv.put(groups, "groupContainer");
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
    return 0;
}
