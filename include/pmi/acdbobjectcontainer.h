// ACDbObjectContainer: the facade of the database-information object as the container of
// every database access object.
#pragma once

#include <rw/cstring.h>
#include <rw/tvslist.h>

#include "pmi/accontainer.h"
#include "pmi/acdbobject.h"

class ACDbObjectContainerImpl;

class ACDbObjectContainer : public ACContainer {
  public:
    ACDbObjectContainer();
    ~ACDbObjectContainer() override {}

    ACDbObject get_db_object(const RWCString& name);
    RWTValSlist<RWCString> get_all_db_objects();
    RWCString get_db_server_type();
    RWCString get_db_server_name();
    // Short names of the database objects whose access list holds the group (short or
    // distinguished name), in album order.
    RWTValSlist<RWCString> get_access_db_objects(const RWCString& group);

  private:
    ACDbObjectContainerImpl* c() const;
};
