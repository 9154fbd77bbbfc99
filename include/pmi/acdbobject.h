// ACDbObject: the facade of one database access object: the tables it opens and the
// groups whose users may read them, and the owner recorded in its auxiliary object.
#pragma once

#include <rw/cstring.h>
#include <rw/tvslist.h>

#include "pmi/acobject.h"
#include "pmi/auxobjectowner.h"

class ACDbObjectImpl;

class ACDbObject : public ACObject {
  public:
    // A short name goes below the database-information object. With full_name 0 any
    // name holding "/" is taken as the distinguished name; with 1 only one beginning
    // with "/".
    explicit ACDbObject(const RWCString& name, char full_name = 0);
    ACDbObject(const ACDbObject& o) = default;
    ACDbObject& operator=(const ACDbObject& o) = default;
    ~ACDbObject() override {}

    // The pending lists (local changes included).
    RWTValSlist<RWCString> get_db_object_table_list();
    RWTValSlist<RWCString> get_db_object_access_list();
    char set_db_object_table_list(RWTValSlist<RWCString>& tables);
    char set_db_object_access_list(RWTValSlist<RWCString>& groups);
    char add_db_object_table(const RWCString& table);
    char add_db_object_access(const RWCString& group);
    char remove_db_object_table(const RWCString& table);
    char remove_db_object_access(const RWCString& group);

    // The owner; sent with store_auxobject.
    char set_auxobject_owner(ACAuxOwnerType type, RWCString id);
    ACAuxOwnerType get_auxobject_owner_type();
    RWCString get_auxobject_owner_id();
    AuxObjectOwner get_auxobject_owner();
    char store_auxobject();

  private:
    friend class ACDbObjectImpl;
    // Adopts a reference already counted.
    ACDbObject(ACDbObjectImpl* held, int);
    ACDbObjectImpl* d() const;
    char full_name;
};
