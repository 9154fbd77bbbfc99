// Database access objects: their table and access lists, and the auxiliary object that
// records their owner.
#include <map>
#include <new>
#include <string>

#include "ac_instances.h"
#include "ac_internal.h"
#include "acdbobject_impl.h"
#include "pmi/acdbobject.h"

namespace {
// Set as the error of an object whose full name lacks the component from which the auxiliary name
// is made.
const char* const kNoAuxName = "No auxiliary object name";

// The live implementations by the token their event handlers carry (under ac_lock()).
std::map<unsigned long, ACDbObjectImpl*>& live() {
    // Not freed, so that handlers and destructors running at program exit still find the map.
    static auto* m = new std::map<unsigned long, ACDbObjectImpl*>;
    return *m;
}
// Raised before use under ac_lock(), so tokens start at 1 and a destroyed object's token is not
// handed out again.
unsigned long next_token = 0;

// The full and short names of an event's object; false when the event cannot be read.
bool event_names(void* event, RWCString& full, RWCString& short_name) {
    try {
        // Callers must not use the names when this function returns false, as an exception may
        // have come before either was set.
        CurrentEvent ev(event);
        if (!ev) return false;
        ev.do_something();
        full = ac_rw(ev.get_objname());
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
    short_name = ACGlobal::ac_dn2name(full);
    return true;
}
}  // namespace

// ---------------------------------------------------------------------------
// ACDbObject

ACDbObject::ACDbObject(const RWCString& name, char full) : full_name(full) {
    RWCString dn = full ? ACGlobal::ac_name2fdn(name, AC_TYPE_DB_OBJECT)
                        : ACGlobal::ac_name2dn(name, AC_TYPE_DB_OBJECT);
    // A name placed below the information object becomes a quoted value.
    bool valid = ACGlobal::is_valid_name(name) && (dn == name || ac_valid_quoted(name));
    attach_checked<ACDbObjectImpl>(valid, name, dn, "No memory available in  ACDbObject::ACDbObject",
                                   [&] { return new (std::nothrow) ACDbObjectImpl(dn); });
}

// Takes over a reference that is already counted, without raising the count; the destructor gives
// it back. The unnamed int merely tells this constructor from the public one.
ACDbObject::ACDbObject(ACDbObjectImpl* held, int) : full_name(1) {
    impl_ = held;
}

ACDbObjectImpl* ACDbObject::d() const {
    return kind<ACDbObjectImpl>();
}

RWTValSlist<RWCString> ACDbObject::get_db_object_table_list() {
    return d() ? d()->get_db_object_table_list() : RWTValSlist<RWCString>();
}
RWTValSlist<RWCString> ACDbObject::get_db_object_access_list() {
    return d() ? d()->get_db_object_access_list() : RWTValSlist<RWCString>();
}
char ACDbObject::set_db_object_table_list(RWTValSlist<RWCString>& l) {
    return d() ? d()->set_db_object_table_list(l) : 0;
}
char ACDbObject::set_db_object_access_list(RWTValSlist<RWCString>& l) {
    return d() ? d()->set_db_object_access_list(l) : 0;
}
char ACDbObject::add_db_object_table(const RWCString& n) {
    return d() ? d()->add_db_object_table(n) : 0;
}
char ACDbObject::add_db_object_access(const RWCString& n) {
    return d() ? d()->add_db_object_access(n) : 0;
}
char ACDbObject::remove_db_object_table(const RWCString& n) {
    return d() ? d()->remove_db_object_table(n) : 0;
}
char ACDbObject::remove_db_object_access(const RWCString& n) {
    return d() ? d()->remove_db_object_access(n) : 0;
}
char ACDbObject::set_auxobject_owner(ACAuxOwnerType type, RWCString id) {
    return d() ? d()->set_auxobject_owner(type, id) : 0;
}
ACAuxOwnerType ACDbObject::get_auxobject_owner_type() {
    // The value -1 is cast into the type to mark that there is no implementation to ask, so
    // callers must allow for a value outside the named ones.
    return d() ? d()->get_auxobject_owner_type() : static_cast<ACAuxOwnerType>(-1);
}
RWCString ACDbObject::get_auxobject_owner_id() {
    return d() ? d()->get_auxobject_owner_id() : RWCString();
}
AuxObjectOwner ACDbObject::get_auxobject_owner() {
    if (d()) return d()->get_auxobject_owner();
    return AuxObjectOwner{static_cast<ACAuxOwnerType>(-1), Asn1Value()};
}
char ACDbObject::store_auxobject() {
    return d() ? d()->store_auxobject() : 0;
}

// ---------------------------------------------------------------------------
// ACDbObjectImpl

struct ACDbObjectImpl::ListKind {
    // The attribute that holds the list, followed by the text used when its value turns out not to
    // be a list.
    const char* attr;
    const char* not_list;
    // Error and text for adding a name that is already in the list; the next pair serves the
    // removal of a name that is not in it.
    ACErrorType exists;
    const char* exists_text;
    ACErrorType missing;
    const char* missing_text;
};
// The table and access lists share all their code and differ in these constants and in their mode
// member.
const ACDbObjectImpl::ListKind ACDbObjectImpl::kTables = {
    "vxDbObjectTableList", "TABLE Morf should be a list", ACC_TABLE_EXISTS,
    "Table exists in vxDbObjectTableList !", ACC_TABLE_NOT_EXIST,
    "Table doesn't exist in vxDbObjectTableList !"};
const ACDbObjectImpl::ListKind ACDbObjectImpl::kAccess = {
    "vxDbObjectAccessList", "ACCESS Morf should be a list", ACC_ACCESS_EXISTS,
    "Access exists in vxDbObjectAccessList !", ACC_ACCESS_NOT_EXIST,
    "Access doesn't exist in vxDbObjectAccessList !"};

ACCallbackQueue& ACDbObjectImpl::itsCallbackQueue() {
    // Allocated once and not freed, so an event arriving during program exit still finds the
    // queue.
    static auto* q = new ACCallbackQueue;
    return *q;
}
ACCallbackQueue& ACDbObjectImpl::itsAuxCallbackQueue() {
    // Kept apart from the queue above: events of the auxiliary objects run these callbacks and not
    // those of the database objects.
    static auto* q = new ACCallbackQueue;
    return *q;
}

ACDbObjectImpl::ACDbObjectImpl(const RWCString& dn) : ACObjectImpl(dn) {
    // A new object's lists are both empty, so that a name can be added to either before
    // it is created.
    build("vxDbObject", {TRACK_STEP, BOOT_STEP, PRESET_STEP}, nullptr,
          {{"vxDbObjectTableList", "{}"}, {"vxDbObjectAccessList", "{}"}}, &itsCallbackQueue());
    // Each list has its own mode for the next write. write_list uses it once and puts it back to
    // replace.
    table_mode_ = duREPLACE;
    access_mode_ = duREPLACE;
    {
        std::lock_guard<std::mutex> l(ac_lock());
        // The object is entered under its token before any handler is registered, because the
        // handlers carry the token and find the object through it.
        token_ = ++next_token;
        live()[token_] = this;
    }
    register_object_handlers();
    aux_owner_ = new ACAuxObjectOwner;

    const std::string d(dn.data(), dn.length());
    size_t at = d.find("vxDbObjectName");
    if (at == std::string::npos) {
        // aux_name_ stays empty on this path, which is what makes create_auxobject and
        // destroy_auxobject refuse later.
        set_error(ACC_FAILURE, kNoAuxName);
        return;
    }
    // The 14 is the length of "vxDbObjectName". A name ending in /vxDbObjectName="t1" becomes one
    // ending in /vxAuxObjectName="t1", and what stands before and after the component is kept.
    aux_name_ = RWCString(d.substr(0, at) + "vxAuxObjectName" + d.substr(at + 14));
    // The object stays usable without its auxiliary object: failures here are not its error.
    RWCString err;
    aux_image_ = Image(ac_du(aux_name_), DataUnit("vxAuxObject"), ac_platform());
    // Leaves before the handlers are registered, so aux_handlers_ stays false and the destructor
    // has nothing to withdraw.
    if (aux_image_.get_error_type() != 0) return;
    ac_call(aux_image_, err, [&] { return aux_image_.set_prop(duTRACKMODE, duTRACK); });
    ac_call(aux_image_, err, [&] { return aux_image_.boot(kDefaultTimeout); });
    bool there = false;
    try {
        // If the test throws, the object counts as absent and the default owner is set below.
        there = aux_image_.exists();
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!there) {
        // The default owner, user root, is put on the image while the auxiliary object is still
        // absent; create_auxobject later creates the object through this same image.
        RWCString text = aux_owner_->get_auxobject_owner();
        ac_call(aux_image_, err, [&] {
            return aux_image_.set_str(DataUnit("vxAuxObjectOwner"), ac_du(text), duREPLACE, 0);
        });
    } else {
        // The object exists already, so its recorded owner replaces the default one in memory.
        reset_auxobject_owner(this);
    }
    register_aux_callbacks();
}

ACDbObjectImpl::~ACDbObjectImpl() {
    {
        std::lock_guard<std::mutex> l(ac_lock());
        // Taken out first, so that an event arriving during the rest of the destruction finds no
        // object for its token.
        live().erase(token_);
    }
    if (aux_handlers_ && aux_image_) {
        // The same three events as in register_aux_callbacks. Each is withdrawn in its own try
        // block, so one failure does not keep the others registered.
        for (const DataUnit* e : {&duOBJECT_CREATED, &duOBJECT_DESTROYED, &duATTR_CHANGED}) {
            try {
                aux_image_.when(*e, Callback());
            } catch (ExceptionType* x) {
                delete x;
            }
        }
    }
    delete aux_owner_;
}

// Turns an event's token into a counted reference, or null when the object is gone. Lookup and
// increment happen under one lock, so the object cannot leave the map in between. Each non-null
// result has to be given back with drop.
ACDbObjectImpl* ACDbObjectImpl::hold(void* token) {
    std::lock_guard<std::mutex> l(ac_lock());
    auto it = live().find(reinterpret_cast<unsigned long>(token));
    // A count of zero or less means that the last reference has been given back and destruction is
    // on its way, so the object must not be revived.
    if (it == live().end() || it->second->ref_count <= 0) return nullptr;
    ++it->second->ref_count;
    return it->second;
}

void ACDbObjectImpl::drop(ACDbObjectImpl* impl) {
    // The facade lives just for this statement's scope. If it holds the last reference, the
    // implementation is destroyed with it, so callers must not touch impl after drop.
    ACDbObject release(impl, 0);  // its destructor gives the reference back
}

// The object's own creation and deletion events: the applications' callbacks, then the
// auxiliary object follows, for the event's object only.
void ACDbObjectImpl::register_object_handlers() {
    if (in_error()) return;
    struct Row {
        const DataUnit* event;
        CallbackFunc fn;
    } rows[] = {{&duOBJECT_CREATED, &object_created_event}, {&duOBJECT_DESTROYED, &object_deleted_event}};
    for (const Row& r : rows) {
        RWCString err;
        if (!ac_call(image_, err, [&] {
                // The handler gets the token and not the object's address, since an event may
                // arrive after the object has been destroyed.
                return image_.when(*r.event, Callback(r.fn, reinterpret_cast<void*>(token_)));
            })) {
            fail(err);
            return;
        }
    }
}

void ACDbObjectImpl::object_created_event(void* token, void* event) {
    RWCString full, name;
    if (!event_names(event, full, name)) return;
    // The callbacks run before the object is looked up, so they are called even when it no longer
    // exists. They get a pointer to a local name, which is valid just for the duration of the
    // call.
    itsCallbackQueue().exec(&name, AC_OBJECT_CREATED);
    if (ACDbObjectImpl* impl = hold(token)) {
        // The full name is passed along because the method compares it with the object's own name
        // and ignores events of other objects.
        impl->create_auxobject(full);
        drop(impl);
    }
}

void ACDbObjectImpl::object_deleted_event(void* token, void* event) {
    RWCString full, name;
    if (!event_names(event, full, name)) return;
    itsCallbackQueue().exec(&name, AC_OBJECT_DELETED);
    if (ACDbObjectImpl* impl = hold(token)) {
        // The auxiliary object is destroyed after the applications' callbacks, so it has not been
        // removed by this handler while they run.
        impl->destroy_auxobject(full);
        drop(impl);
    }
}

void ACDbObjectImpl::register_aux_callbacks() {
    struct Row {
        const DataUnit* event;
        CallbackFunc fn;
    } rows[] = {{&duOBJECT_CREATED, &aux_object_created},
                {&duOBJECT_DESTROYED, &aux_object_deleted},
                {&duATTR_CHANGED, &aux_object_changed}};
    for (const Row& r : rows) {
        RWCString err;
        // Set before the first registration, so the destructor also cleans up after a loop that
        // fails halfway.
        aux_handlers_ = true;
        if (!ac_call(aux_image_, err, [&] {
                return aux_image_.when(*r.event, Callback(r.fn, reinterpret_cast<void*>(token_)));
            })) {
            fail(err);
            return;
        }
    }
}

// The token is left unused because these events just pass on a name and do not touch an
// implementation.
void ACDbObjectImpl::aux_object_created(void*, void* event) {
    RWCString full, name;
    if (event_names(event, full, name)) itsAuxCallbackQueue().exec(&name, AC_OBJECT_CREATED);
}

void ACDbObjectImpl::aux_object_deleted(void*, void* event) {
    RWCString full, name;
    if (event_names(event, full, name)) itsAuxCallbackQueue().exec(&name, AC_OBJECT_DELETED);
}

// Only the owner of the auxiliary object that changed is read again.
void ACDbObjectImpl::aux_object_changed(void* token, void* event) {
    RWCString full, name;
    if (!event_names(event, full, name)) return;
    if (ACDbObjectImpl* impl = hold(token)) {
        // The owner is read again before the callbacks at the end run, so a callback that asks for
        // the owner gets the value just read. The reference is dropped before they run.
        if (full == impl->aux_name_) reset_auxobject_owner(impl);
        drop(impl);
    }
    itsAuxCallbackQueue().exec(&name, AC_OBJECT_CHANGED);
}

char ACDbObjectImpl::create_auxobject(const RWCString& full_dn) {
    // Three cases end here: an event without a name, an event of another object, and an object for
    // which no auxiliary name could be made.
    if (!full_dn.length() || full_dn != object_name_ || !aux_name_.length()) return 0;
    RWCString err;
    Image none;
    // The failure text in err is dropped, so the caller learns of the failure from the return
    // value and the database object does not go into error.
    return ac_call(aux_image_, err, [&] { return aux_image_.create(none, kDefaultTimeout); }) ? 1 : 0;
}

char ACDbObjectImpl::destroy_auxobject(const RWCString& full_dn) {
    if (!full_dn.length() || full_dn != object_name_ || !aux_name_.length()) return 0;
    RWCString err;
    // As with creation, a failure shows in the result alone and leaves the object's error state as
    // it was.
    return ac_call(aux_image_, err, [&] { return aux_image_.destroy(kDefaultTimeout); }) ? 1 : 0;
}

// Reads the owner text from the auxiliary object and parses it into the owner in memory. It gives
// 0 when there is nothing to read or the read throws. A result of 1 means that the text was read,
// not that the parser accepted its id.
char ACDbObjectImpl::reset_auxobject_owner(void* p) {
    auto* impl = static_cast<ACDbObjectImpl*>(p);
    if (!impl || !impl->aux_owner_ || !impl->aux_image_) return 0;
    try {
        if (!impl->aux_image_.exists()) return 0;
        DataUnit text = impl->aux_image_.get_str(DataUnit("vxAuxObjectOwner"), 0);
        impl->aux_owner_->reset_auxobject_owner(hi_str(text).c_str());
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
    return 1;
}

void ACDbObjectImpl::add_aux_callback(const ACCallback& cb) {
    itsAuxCallbackQueue().add_callback(cb);
}
void ACDbObjectImpl::remove_aux_callback(const ACCallback& cb) {
    itsAuxCallbackQueue().remove_callback(cb);
}

// Reads one list attribute and returns its names without quotes. The result can be partial, so the
// error state tells whether it is complete.
RWTValSlist<RWCString> ACDbObjectImpl::read_list(const ListKind& k, char from_server) {
    RWTValSlist<RWCString> out;
    if (in_error()) return out;
    Morf m;
    RWCString err;
    if (!read_raw(k.attr, from_server, m, err)) {
        fail(err);
        return out;
    }
    ACListRead r;
    try {
        r = ac_read_texts(m, k.not_list);
    } catch (ExceptionType* e) {
        fail(ac_reason(e));
        return out;
    }
    // Names that were read before a faulty entry are kept, and the failure is set after them.
    for (const RWCString& n : r.names) out.append(ac_unquoted(n));
    if (r.failed) fail(r.error);
    return out;
}

char ACDbObjectImpl::write_list(const ListKind& k, DataUnit& mode, const RWTValSlist<RWCString>& names) {
    // The mode is taken and put back to replace before any check, so it counts for one call even
    // if that call is refused. Otherwise a mode left by a failed edit would apply to the next
    // plain set.
    DataUnit use = mode;
    mode = duREPLACE;
    if (in_error()) return 0;
    // All names are checked before the write, so a single bad one leaves the attribute untouched:
    // with two good names and one bad, none is written.
    for (const RWCString& n : names)
        if (!ac_valid_quoted(n)) {
            fail(AC_INVALID_NAME_TEXT);
            return 0;
        }
    return write_str(k.attr, ac_list_text(names, true), use);
}

char ACDbObjectImpl::add_entry(const ListKind& k, DataUnit& mode, const RWCString& name) {
    // The shared helper gets the error for a duplicate, a way to read the current list and a way
    // to write the new one. The mode goes in by reference and the write callback captures that
    // same variable, so what the helper sets there is what write_list uses.
    return ac_edit_named_entry(
        *this, true, name, {k.exists, k.exists_text}, mode, [&] { return read_list(k, 0); },
        [&](const RWTValSlist<RWCString>& l) { return write_list(k, mode, l); });
}

char ACDbObjectImpl::remove_entry(const ListKind& k, DataUnit& mode, const RWCString& name) {
    // The same path as adding, with the flag false and the error for a name that is not in the
    // list.
    return ac_edit_named_entry(
        *this, false, name, {k.missing, k.missing_text}, mode, [&] { return read_list(k, 0); },
        [&](const RWTValSlist<RWCString>& l) { return write_list(k, mode, l); });
}

RWTValSlist<RWCString> ACDbObjectImpl::get_db_object_table_list(char from_server) {
    return read_list(kTables, from_server);
}
RWTValSlist<RWCString> ACDbObjectImpl::get_db_object_access_list(char from_server) {
    return read_list(kAccess, from_server);
}
char ACDbObjectImpl::set_db_object_table_list(const RWTValSlist<RWCString>& l) {
    // The table list has to go with table_mode_. Pairing it with the other mode would let an edit
    // of one list decide how the other is written.
    return write_list(kTables, table_mode_, l);
}
char ACDbObjectImpl::set_db_object_access_list(const RWTValSlist<RWCString>& l) {
    return write_list(kAccess, access_mode_, l);
}
char ACDbObjectImpl::add_db_object_table(const RWCString& n) {
    return add_entry(kTables, table_mode_, n);
}
char ACDbObjectImpl::add_db_object_access(const RWCString& n) {
    return add_entry(kAccess, access_mode_, n);
}
char ACDbObjectImpl::remove_db_object_table(const RWCString& n) {
    return remove_entry(kTables, table_mode_, n);
}
char ACDbObjectImpl::remove_db_object_access(const RWCString& n) {
    return remove_entry(kAccess, access_mode_, n);
}

// The owner operations do not look at the error state; a refused id is error 1.
char ACDbObjectImpl::set_auxobject_owner(ACAuxOwnerType type, const RWCString& id) {
    if (!aux_owner_) return 0;
    // Tested here as well as in the owner class, because here a bad id also sets the object's
    // error. A refused type just gives 0.
    if (!ac_valid_quoted(id)) {
        fail(AC_INVALID_NAME_TEXT);
        return 0;
    }
    if (!aux_owner_->set_auxobject_owner(type, id)) return 0;
    // The owner in memory has changed by this point, so a 0 from here on does not mean that the
    // old owner is still in place.
    if (!aux_image_) return 0;
    RWCString text = aux_owner_->get_auxobject_owner(), err;
    // Sets the text on the image; sending it with store is left to store_auxobject.
    return ac_call(aux_image_, err, [&] {
               return aux_image_.set_str(DataUnit("vxAuxObjectOwner"), ac_du(text), duREPLACE, 0);
           })
               ? 1
               : 0;
}

char ACDbObjectImpl::store_auxobject() {
    if (!aux_image_) return 0;
    RWCString err;
    // Failure is reported by the result alone; the text in err is not kept.
    return ac_call(aux_image_, err, [&] { return aux_image_.store(kDefaultTimeout); }) ? 1 : 0;
}

ACAuxOwnerType ACDbObjectImpl::get_auxobject_owner_type() {
    return aux_owner_ ? aux_owner_->get_auxobject_owner_type() : static_cast<ACAuxOwnerType>(-1);
}
RWCString ACDbObjectImpl::get_auxobject_owner_id() {
    return aux_owner_ ? aux_owner_->get_auxobject_owner_id() : RWCString();
}
Asn1Value ACDbObjectImpl::get_auxobject_asn1_owner_id() {
    return aux_owner_ ? aux_owner_->get_auxobject_asn1_owner_id() : Asn1Value();
}
AuxObjectOwner ACDbObjectImpl::get_auxobject_owner() {
    // Pairs the type with the encoded id instead of the plain one. Both getters have fallbacks, so
    // without an owner the pair holds -1 and an empty value.
    return AuxObjectOwner{get_auxobject_owner_type(), get_auxobject_asn1_owner_id()};
}
