// ACRuleContainer: the facade of the access-control rules object as the container of
// every rule.
#pragma once

#include <rw/cstring.h>
#include <rw/tvslist.h>

#include "pmi/acaccesscontrolrules.h"
#include "pmi/accontainer.h"
#include "pmi/acrule.h"

class ACRuleContainerImpl;

class ACRuleContainer : public ACContainer {
  public:
    ACRuleContainer();
    ~ACRuleContainer() override {}

    ACRule get_rule(const RWCString& name);
    // The access-control rules object itself.
    ACAccessControlRules get_access_control_rules();
    // The short names of the rules whose initiators (targets) hold the group (targets
    // object), in album order.
    RWTValSlist<RWCString> get_group_rule_list(const RWCString& group);
    RWTValSlist<RWCString> get_targets_rule_list(const RWCString& targets);
    RWTValSlist<RWCString> get_all_rules();

  private:
    ACRuleContainerImpl* c() const;
};
