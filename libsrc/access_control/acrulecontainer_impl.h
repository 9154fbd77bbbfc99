// ACRuleContainerImpl: the access-control rules object and the album of its rules.
#pragma once

#include "accontainer_impl.h"
#include "pmi/acaccesscontrolrules.h"
#include "pmi/acrule.h"

// Adds look-ups by group and by targets name to the general container; both run through
// rules_naming, whose flag picks the list that is searched.
class ACRuleContainerImpl : public ACContainerImpl {
  public:
    explicit ACRuleContainerImpl(const RWCString& name);

    ACRule get_rule(const RWCString& name);
    ACAccessControlRules get_access_control_rules();
    RWTValSlist<RWCString> get_group_rule_list(const RWCString& group);
    RWTValSlist<RWCString> get_targets_rule_list(const RWCString& targets);
    RWTValSlist<RWCString> get_all_rules();

  private:
    RWTValSlist<RWCString> rules_naming(const RWCString& name, bool targets);
};
