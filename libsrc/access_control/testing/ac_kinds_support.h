// The fixture of the tests of rules, targets, database objects and the notification
// emitter: the fake server holding their containers, list attributes known as lists,
// and object instances that cross the image as their distinguished-name texts.
#pragma once

#include "../ac_instances.h"
#include "ac_test_support.h"

namespace actest {

inline RWCString instance_as_text(Morf& element) {
    return RWCString(hi_str(element.get_str(0)));
}
inline RWCString instance_text(const RWCString& dn) {
    return dn;
}

inline std::string dn_of(const RWCString& superior, const char* naming, const std::string& n) {
    return s(superior) + "/" + naming + "=\"" + n + "\"";
}
inline std::string rule_dn(const std::string& n) {
    return dn_of(ACGlobal::AC_RULE_CONTAINER_NAME, "accessControlObjectName", n);
}
inline std::string group_dn(const std::string& n) {
    return dn_of(ACGlobal::AC_GROUP_CONTAINER_NAME, "accessControlObjectName", n);
}
inline std::string targets_dn(const std::string& n) {
    return dn_of(ACGlobal::AC_TARGETS_CONTAINER_NAME, "accessControlObjectName", n);
}
inline std::string db_dn(const std::string& n) {
    return dn_of(ACGlobal::AC_VX_DB_INFO_NAME, "vxDbObjectName", n);
}
inline std::string aux_dn(const std::string& n) {
    return dn_of(ACGlobal::AC_VX_DB_INFO_NAME, "vxAuxObjectName", n);
}

inline RWTValSlist<RWCString> rwlist(std::initializer_list<std::string> items) {
    RWTValSlist<RWCString> out;
    for (const std::string& i : items) out.append(RWCString(i));
    return out;
}

struct KindsFixture : Fixture {
    void SetUp() override {
        Fixture::SetUp();
        for (const char* a : {"managedObjectClasses", "managedObjectInstances", "operationsList"})
            bodies.list_attrs.insert(a);
        ac_set_instance_forms(&instance_as_text, &instance_text);
        srv.put(s(ACGlobal::AC_RULE_CONTAINER_NAME), "accessControlRules");
        srv.put(s(ACGlobal::AC_TARGETS_CONTAINER_NAME), "targetsContainer");
        put(s(ACGlobal::AC_VX_DB_INFO_NAME), "vxDbInfo",
                {{"vxDbServerType", "oracle"}, {"vxDbServerName", "db1"}});
    }
    void TearDown() override {
        ac_set_instance_forms(nullptr, nullptr);
        Fixture::TearDown();
    }
    // An object on the server, its attributes named as images name them.
    void put(const std::string& dn, const std::string& cls,
             std::map<std::string, std::string> attrs = {}) {
        std::map<std::string, std::string> full;
        for (auto& [k, val] : attrs) full["full." + k] = val;
        srv.put(dn, cls, full);
    }
    // An attribute's value on the server, however the image named it.
    std::string value(const std::string& dn, const std::string& a) const {
        std::string full = srv.attr(dn, "full." + a);
        return full.empty() ? srv.attr(dn, a) : full;
    }
    // The log entries after the first `from`.
    std::vector<std::string> since(size_t from) const {
        return std::vector<std::string>(srv.log.begin() + static_cast<long>(from), srv.log.end());
    }
};

}  // namespace actest
