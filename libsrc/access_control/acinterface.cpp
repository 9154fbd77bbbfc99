// The entry points: the containers and singular objects, and the privilege queries the
// high-level API asks about the logged-in user.
#include <exception>
#include <vector>

#include "ac_internal.h"
#include "pmi/Platform.h"
#include "pmi/acgroup.h"
#include "pmi/acinterface.h"

ACGroupContainer ACInterface::get_group_container() {
    return ACGroupContainer();
}
ACTargetsContainer ACInterface::get_targets_container() {
    return ACTargetsContainer();
}
ACRuleContainer ACInterface::get_rule_container() {
    return ACRuleContainer();
}
ACApplicationContainer ACInterface::get_application_container() {
    return ACApplicationContainer();
}
ACAccessUserList ACInterface::get_access_user_list() {
    return ACAccessUserList();
}
ACAppFeatureContainer ACInterface::get_feature_container(const RWCString& application) {
    return ACAppFeatureContainer(application);
}
ACDbObjectContainer ACInterface::get_db_object_container() {
    return ACDbObjectContainer();
}
ACVXNotificationEmitter ACInterface::get_vx_notification_emitter(const RWCString& name) {
    return ACVXNotificationEmitter(name);
}

RWTValSlist<RWCString> ac_add_list(RWTValSlist<RWCString>& target, RWTValSlist<RWCString>& source) {
    for (const RWCString& n : source)
        if (!target.contains(n)) target.append(n);
    return target;
}

namespace {

// The steps both queries share. `full` answers whether a group grants everything asked
// about; `names` gives what it grants in part.
template <class Full, class Names>
bool privileges_of(const DataUnit& user, DUArray& out, Full full, Names names) {
    RWTValSlist<RWCString> groups;
    {
        ACGroupContainer container;
        if (container.get_error_type() != ACC_OK) return false;
        groups = container.get_user_group_list(ac_rw(user));
        if (container.get_error_type() != ACC_OK) return false;
    }
    // The facades stay for the second pass, so that each group is read once.
    std::vector<ACGroup> held;
    for (const RWCString& g : groups) {
        held.emplace_back(g);
        ACGroup& group = held.back();
        if (group.get_error_type() != ACC_OK) return false;
        bool everything = full(group);
        // A group whose grants cannot be read ends the query, whatever it answered.
        if (group.get_error_type() != ACC_OK) return false;
        if (everything) return true;
    }
    RWTValSlist<RWCString> collected;
    for (ACGroup& group : held) {
        RWTValSlist<RWCString> granted = names(group);
        if (group.get_error_type() != ACC_OK) return false;
        ac_add_list(collected, granted);
    }
    if (collected.isEmpty()) return false;
    DUArray result;
    result.alloc(collected.entries());
    unsigned long i = 0;
    for (const RWCString& n : collected) result[i++] = ac_du(n);
    out = result;
    return true;
}

// A failure raised on the way grants nothing.
template <class Full, class Names>
bool privileges(const DataUnit& user, DUArray& out, Full full, Names names) {
    try {
        return privileges_of(user, out, full, names);
    } catch (ExceptionType* e) {
        delete e;
    } catch (const std::exception&) {
    }
    return false;
}

// The high-level API's privilege queries answered from the access-control groups.
class GroupPrivileges : public HiPrivilegeQueries {
  public:
    bool ac_get_user_feature_privileges(const DataUnit& user, const DataUnit& application,
                                        DataUnitArray& out) override {
        return ::ac_get_user_feature_privileges(user, application, out);
    }
    bool ac_get_user_appl_privileges(const DataUnit& user, DataUnitArray& out) override {
        return ::ac_get_user_appl_privileges(user, out);
    }
};

GroupPrivileges& group_privileges() {
    static auto* q = new GroupPrivileges;
    return *q;
}
const bool installed = (hi_set_privilege_queries(&group_privileges()), true);

}  // namespace

bool ac_get_user_appl_privileges(const DataUnit& user, DUArray& out) {
    return privileges(
        user, out, [](ACGroup& g) { return g.get_all_applications_full_access() != 0; },
        [](ACGroup& g) { return g.get_applications(); });
}

bool ac_get_user_feature_privileges(const DataUnit& user, const DataUnit& application, DUArray& out) {
    RWCString app = ac_rw(application);
    return privileges(
        user, out,
        [&](ACGroup& g) {
            return g.get_all_applications_full_access() || g.get_application_full_access(app);
        },
        [&](ACGroup& g) { return g.get_application_features(app); });
}
