// ACGroupContainerImpl: the shared implementation of the group container.
#pragma once

#include "accontainer_impl.h"

class ACGroupContainerImpl : public ACContainerImpl {
  public:
    explicit ACGroupContainerImpl(const RWCString& name);
    RWTValSlist<RWCString> get_user_group_list(const RWCString& user);
    RWTValSlist<RWCString> get_all_groups();
};
