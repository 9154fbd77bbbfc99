// The database-object container.
#include <new>

#include "ac_internal.h"
#include "acdbobjectcontainer_impl.h"
#include "pmi/acdbobjectcontainer.h"

// Lists the database access objects below the information object and tells which of them a group
// may use. The facade forwards each call to an implementation shared by all containers, and
// answers with an empty value when it has none. The implementation reads the server's type and
// name from its own image, and builds an ACDbObject for a member when it needs that member's
// lists. A member's failure is copied into the container, where it blocks later calls until it is
// reset.
ACDbObjectContainer::ACDbObjectContainer() {
    const RWCString& name = ACGlobal::AC_VX_DB_INFO_NAME;
    attach<ACDbObjectContainerImpl>(name, "No memory available in ACDbObjectContainer::ACDbObjectContainer",
                                    [&] { return new (std::nothrow) ACDbObjectContainerImpl(name); });
}

ACDbObjectContainerImpl* ACDbObjectContainer::c() const {
    return kind<ACDbObjectContainerImpl>();
}

ACDbObject ACDbObjectContainer::get_db_object(const RWCString& name) {
    return c() ? c()->get_db_object(name) : ACDbObject(RWCString());
}
RWTValSlist<RWCString> ACDbObjectContainer::get_all_db_objects() {
    return c() ? c()->get_all_db_objects() : RWTValSlist<RWCString>();
}
RWCString ACDbObjectContainer::get_db_server_type() {
    return c() ? c()->get_db_server_type() : RWCString();
}
RWCString ACDbObjectContainer::get_db_server_name() {
    return c() ? c()->get_db_server_name() : RWCString();
}
RWTValSlist<RWCString> ACDbObjectContainer::get_access_db_objects(const RWCString& group) {
    return c() ? c()->get_access_db_objects(group) : RWTValSlist<RWCString>();
}

ACCallbackQueue& ACDbObjectContainerImpl::itsCallbackQueue() {
    // Allocated once and never deleted, so the queue stays valid for handlers that run while the
    // process shuts down.
    static auto* q = new ACCallbackQueue;
    return *q;
}

ACDbObjectContainerImpl::ACDbObjectContainerImpl(const RWCString& name) : ACContainerImpl(name) {
    build("vxDbInfo", "vxDbInfo GDMO object doesn't exist !", ACGlobal::AC_VX_DB_DERIVATION_STRING,
          &itsCallbackQueue());
}

ACDbObject ACDbObjectContainerImpl::get_db_object(const RWCString& name) {
    if (in_error()) return ACDbObject(RWCString());
    ACDbObject o(name);
    // The object is returned even when it failed, so the caller finds the same error on it and on
    // the container.
    if (o.get_error_type() != ACC_OK) set_error(o.get_error_type(), o.get_error_string());
    return o;
}

RWTValSlist<RWCString> ACDbObjectContainerImpl::get_all_db_objects() {
    return member_short_names();
}

RWCString ACDbObjectContainerImpl::read_text(const char* attr) {
    if (in_error()) return RWCString();
    RWCString text, err;
    if (!ac_call(image_, err, [&] {
            text = ac_rw(image_.get_set_str(DataUnit(attr), 0));
            // The read can leave an error in the image without throwing, so the image's error type
            // decides whether the call counts as a success.
            return image_.get_error_type() == 0;
        }))
        set_error(ACC_FAILURE, err);
    return text;
}

RWCString ACDbObjectContainerImpl::get_db_server_type() {
    return read_text("vxDbServerType");
}
RWCString ACDbObjectContainerImpl::get_db_server_name() {
    return read_text("vxDbServerName");
}

RWTValSlist<RWCString> ACDbObjectContainerImpl::get_access_db_objects(const RWCString& group) {
    RWTValSlist<RWCString> out;
    if (in_error()) return out;
    // Access lists hold short group names, so a full name is cut down first; otherwise it would
    // match nothing.
    RWCString key = ACGlobal::ac_dn2name(group);
    for (const RWCString& dn : member_names()) {
        ACDbObject o(dn);
        RWTValSlist<RWCString> access = o.get_db_object_access_list();
        if (o.get_error_type() != ACC_OK) {
            set_error(o.get_error_type(), o.get_error_string());
            // Names found before the failure are still returned, and later members are not looked
            // at.
            return out;
        }
        if (access.contains(key)) out.append(ACGlobal::ac_dn2name(dn));
    }
    return out;
}
