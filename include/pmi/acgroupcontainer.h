// ACGroupContainer: the facade of the container of all groups.
#pragma once

#include <rw/cstring.h>
#include <rw/tvslist.h>

#include "pmi/accontainer.h"
#include "pmi/acgroup.h"

class ACGroupContainerImpl;

class ACGroupContainer : public ACContainer {
  public:
    ACGroupContainer();
    ~ACGroupContainer() override {}

    ACGroup get_group(const RWCString& name);
    // The short names of the groups whose member list holds the login name.
    RWTValSlist<RWCString> get_user_group_list(const RWCString& user);
    RWTValSlist<RWCString> get_all_groups();

  private:
    ACGroupContainerImpl* c() const;
};
