// Taking an object that goes out of the objects that name it: the container lists them,
// each is changed and stored; the first failure becomes the error of the object that goes
// (the objects changed before it stay changed).
#pragma once

#include <rw/cstring.h>
#include <rw/tvslist.h>

#include "pmi/ac_types.h"

template <class Container, class Object, class Owner, class Names, class Remove>
bool ac_remove_references(Owner& owner, const RWCString& owner_dn, Names names, Remove remove) {
    RWTValSlist<RWCString> found;
    {
        Container c;
        found = names(c, owner_dn);
        if (c.get_error_type() != ACC_OK) {
            owner.set_error(c.get_error_type(), c.get_error_string());
            return false;
        }
    }
    for (const RWCString& name : found) {
        Object o(name);
        if (!remove(o, owner_dn) || !o.store()) {
            owner.fail(o.get_error_string());
            return false;
        }
    }
    return true;
}
