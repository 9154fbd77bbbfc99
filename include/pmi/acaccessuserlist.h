// ACAccessUserList: the facade of the one access user list: the users access control
// knows and the super-users.
#pragma once

#include <rw/cstring.h>
#include <rw/tvhmset.h>
#include <rw/tvslist.h>

#include "pmi/acobject.h"
#include "pmi/acuser.h"

class ACAccessUserListImpl;

class ACAccessUserList : public ACObject {
  public:
    ACAccessUserList();
    ~ACAccessUserList() override {}

    RWTValSlist<ACUser> get_access_user_list_set();
    RWTValSlist<ACUser> get_access_user_list_set(char from_server);
    char set_access_user_list_set(RWTValSlist<ACUser>& users);
    char add_user(ACUser& user);
    // On success `user` holds the stored entry.
    char remove_user(ACUser& user);
    ACNameSet get_superuser_list(char from_server) const;
    char add_superusers(ACNameSet& names);
    char remove_superusers(ACNameSet& names);
    char replace_superuser_list(ACNameSet& names);
    // From the value last received, without a request; false when it cannot be read.
    bool is_superuser(const RWCString& name) const;

  private:
    ACAccessUserListImpl* u() const;
};
