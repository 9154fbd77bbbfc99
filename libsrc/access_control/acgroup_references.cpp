// What a group's destruction removes first: the group from the initiators of every rule
// and from the access list of every database object that names it.
#include "ac_references.h"
#include "acgroup_impl.h"
#include "pmi/acdbobjectcontainer.h"
#include "pmi/acrulecontainer.h"

namespace {

bool from_rules(ACGroupImpl& group, const RWCString& group_dn) {
    return ac_remove_references<ACRuleContainer, ACRule>(
        group, group_dn, [](ACRuleContainer& c, const RWCString& g) { return c.get_group_rule_list(g); },
        [](ACRule& r, const RWCString& g) { return r.remove_group(g); });
}

bool from_db_objects(ACGroupImpl& group, const RWCString& group_dn) {
    return ac_remove_references<ACDbObjectContainer, ACDbObject>(
        group, group_dn, [](ACDbObjectContainer& c, const RWCString& g) { return c.get_access_db_objects(g); },
        [](ACDbObject& d, const RWCString& g) { return d.remove_db_object_access(g); });
}

const bool registered = (ACGroupImpl::add_reference_remover(&from_rules),
                         ACGroupImpl::add_reference_remover(&from_db_objects), true);

}  // namespace
