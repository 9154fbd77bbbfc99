// ACDbObjectContainerImpl: the database-information object (class "vxDbInfo") and the
// album of the database objects below it.
#pragma once

#include "accontainer_impl.h"
#include "pmi/acdbobject.h"

class ACDbObjectContainerImpl : public ACContainerImpl {
  public:
    explicit ACDbObjectContainerImpl(const RWCString& name);

    ACDbObject get_db_object(const RWCString& name);
    RWTValSlist<RWCString> get_all_db_objects();
    RWCString get_db_server_type();
    RWCString get_db_server_name();
    RWTValSlist<RWCString> get_access_db_objects(const RWCString& group);

    // The queue of every container implementation (it lives for the process).
    static ACCallbackQueue& itsCallbackQueue();

  private:
    RWCString read_text(const char* attr);
};
