// ACRule: the facade of one access-control rule: its enforcement action, the groups it
// applies to (initiators) and the targets objects it protects.
#pragma once

#include <rw/cstring.h>
#include <rw/tvslist.h>

#include "pmi/acobject.h"

class ACRuleImpl;

class ACRule : public ACObject {
  public:
    // A short name or a distinguished name.
    explicit ACRule(const RWCString& name);
    ~ACRule() override {}

    EnforcementAction get_enforcement_action();
    char set_enforcement_action(EnforcementAction action);
    // Short names, read from the object (the value last received from the server).
    RWTValSlist<RWCString> get_group_list();
    char set_group_list(RWTValSlist<RWCString>& groups);
    char add_group(const RWCString& group);
    char remove_group(const RWCString& group);
    RWTValSlist<RWCString> get_targets_list();
    char set_targets_list(RWTValSlist<RWCString>& targets);
    char add_targets(const RWCString& targets);
    char remove_targets(const RWCString& targets);

  private:
    ACRuleImpl* r() const;
};
