// ACDbObjectImpl: the shared implementation of one database access object over the image
// of its object (class "vxDbObject") and that of its auxiliary object (class
// "vxAuxObject"), which records the owner. The auxiliary object follows the database
// object: its creation event creates it, its deletion event deletes it.
#pragma once

#include "acobject_impl.h"
#include "pmi/acauxobjectowner.h"
#include "pmi/auxobjectowner.h"

class ACDbObjectImpl : public ACObjectImpl {
  public:
    explicit ACDbObjectImpl(const RWCString& dn);
    ~ACDbObjectImpl() override;

    RWTValSlist<RWCString> get_db_object_table_list(char from_server = 0);
    RWTValSlist<RWCString> get_db_object_access_list(char from_server = 0);
    char set_db_object_table_list(const RWTValSlist<RWCString>& tables);
    char set_db_object_access_list(const RWTValSlist<RWCString>& groups);
    char add_db_object_table(const RWCString& table);
    char add_db_object_access(const RWCString& group);
    char remove_db_object_table(const RWCString& table);
    char remove_db_object_access(const RWCString& group);

    char set_auxobject_owner(ACAuxOwnerType type, const RWCString& id);
    ACAuxOwnerType get_auxobject_owner_type();
    RWCString get_auxobject_owner_id();
    Asn1Value get_auxobject_asn1_owner_id();
    AuxObjectOwner get_auxobject_owner();
    char store_auxobject();

    void add_aux_callback(const ACCallback& cb);
    void remove_aux_callback(const ACCallback& cb);

    // Creates (deletes) the auxiliary object when `full_dn` is this object's
    // distinguished name; 0 for any other name.
    char create_auxobject(const RWCString& full_dn);
    char destroy_auxobject(const RWCString& full_dn);
    // Reads the owner again from an existing auxiliary object; 0 without one.
    static char reset_auxobject_owner(void* impl);

    const RWCString& aux_name() const { return aux_name_; }
    Image& get_aux_image() { return aux_image_; }

    // The queues of every database object of the process (they live for the process).
    static ACCallbackQueue& itsCallbackQueue();
    static ACCallbackQueue& itsAuxCallbackQueue();

  private:
    struct ListKind;
    static const ListKind kTables;
    static const ListKind kAccess;
    RWTValSlist<RWCString> read_list(const ListKind& k, char from_server);
    char write_list(const ListKind& k, DataUnit& mode, const RWTValSlist<RWCString>& names);
    char add_entry(const ListKind& k, DataUnit& mode, const RWCString& name);
    char remove_entry(const ListKind& k, DataUnit& mode, const RWCString& name);

    void register_object_handlers();
    void register_aux_callbacks();
    // The implementation a handler's context names, with a reference held (none when it
    // is gone).
    static ACDbObjectImpl* hold(void* token);
    static void drop(ACDbObjectImpl* impl);
    static void object_created_event(void* token, void* event);
    static void object_deleted_event(void* token, void* event);
    static void aux_object_created(void* token, void* event);
    static void aux_object_deleted(void* token, void* event);
    static void aux_object_changed(void* token, void* event);

    DataUnit table_mode_;
    DataUnit access_mode_;
    ACAuxObjectOwner* aux_owner_ = nullptr;
    Image aux_image_;
    RWCString aux_name_;
    unsigned long token_ = 0;
    bool aux_handlers_ = false;
};
