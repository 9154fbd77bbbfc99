// ACAccessUserListImpl: the shared implementation of the access user list.
#pragma once

#include "acobject_impl.h"
#include "pmi/acaccessuserlist.h"

// The names of `names` that `pending` lacks (present: that it holds), each once.
ACNameSet ac_names_missing(const ACNameSet& pending, const ACNameSet& names, bool present);

class ACAccessUserListImpl : public ACObjectImpl {
  public:
    explicit ACAccessUserListImpl(const RWCString& dn);

    RWTValSlist<ACUser> get_access_user_list_set(char from_server);
    char set_access_user_list_set(const RWTValSlist<ACUser>& users);
    char add_user(ACUser& user);
    char remove_user(ACUser& user);
    ACNameSet get_superuser_list(char from_server);
    char add_superusers(const ACNameSet& names);
    char remove_superusers(const ACNameSet& names);
    char replace_superuser_list(const ACNameSet& names);
    bool is_superuser(const RWCString& name);

  private:
    DataUnit user_op_;
    DataUnit superuser_op_;
};
