// What a group's destruction removes first: the group from the initiators of every rule
// and from the access list of every database object that names it.
#include "acgroup_impl.h"
#include "pmi/acdbobjectcontainer.h"
#include "pmi/acrulecontainer.h"

namespace {

bool from_rules(ACGroupImpl& group, const RWCString& group_dn) {
    RWTValSlist<RWCString> rules;
    {
        ACRuleContainer c;
        rules = c.get_group_rule_list(group_dn);
        if (c.get_error_type() != ACC_OK) {
            group.set_error(c.get_error_type(), c.get_error_string());
            return false;
        }
    }
    for (const RWCString& name : rules) {
        ACRule rule(name);
        if (!rule.remove_group(group_dn) || !rule.store()) {
            group.fail(rule.get_error_string());
            return false;
        }
    }
    return true;
}

bool from_db_objects(ACGroupImpl& group, const RWCString& group_dn) {
    RWTValSlist<RWCString> objects;
    {
        ACDbObjectContainer c;
        objects = c.get_access_db_objects(group_dn);
        if (c.get_error_type() != ACC_OK) {
            group.set_error(c.get_error_type(), c.get_error_string());
            return false;
        }
    }
    for (const RWCString& name : objects) {
        ACDbObject o(name);
        if (!o.remove_db_object_access(group_dn) || !o.store()) {
            group.fail(o.get_error_string());
            return false;
        }
    }
    return true;
}

const bool registered = (ACGroupImpl::add_reference_remover(&from_rules),
                         ACGroupImpl::add_reference_remover(&from_db_objects), true);

}  // namespace
