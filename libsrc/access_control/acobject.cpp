// The object facade, its registry and the shared implementation over an Image.
#include <iostream>

#include "ac_internal.h"
#include "acobject_impl.h"
#include "pmi/acobject.h"

// ---------------------------------------------------------------------------
// ACAccessControl

ACAccessControl::ACAccessControl(const RWCString& name) : object_name_(name) {}
ACAccessControl::~ACAccessControl() {}

// ---------------------------------------------------------------------------
// Registry

RWTPtrSlist<ACObjectData>& ACObjectImpl::objectDataList() {
    // Made on first use and never deleted, so facades released during static destruction still
    // find the list.
    static auto* list = new RWTPtrSlist<ACObjectData>;
    return *list;
}

namespace {
// The accessor passed to the registry helpers that search the list for an implementation.
const auto kGet = &ACObjectData::get_object_data;
}  // namespace

// Takes ac_lock() for the lookup alone and gives it up before the caller sees the pointer. The
// mutex is not recursive, so a caller that already holds it must not call this or
// set_object_data().
ACObjectImpl* ACObject::get_object_data(const RWCString& name) {
    std::lock_guard<std::mutex> l(ac_lock());
    return ac_registry_find(ACObjectImpl::objectDataList(), name, kGet);
}

// Appends without looking for an entry of the same name, so a caller that wants one entry per name
// has to look first.
void ACObject::set_object_data(const RWCString& name, ACObjectImpl* impl) {
    std::lock_guard<std::mutex> l(ac_lock());
    ACObjectImpl::objectDataList().append(new ACObjectData(name, impl));
}

ACObjectImpl* ACObject::take(const RWCString& dn, bool (*same_kind)(ACObjectImpl*), bool& found) {
    return ac_registry_take(ACObjectImpl::objectDataList(), dn, same_kind, found, kGet);
}

ACObjectImpl* ACObject::enter(const RWCString& dn, ACObjectImpl* fresh,
                              bool (*same_kind)(ACObjectImpl*), ACObjectImpl*& loser) {
    return ac_registry_enter(ACObjectImpl::objectDataList(), dn, fresh, same_kind, loser, kGet);
}

// Gives a facade something to hold when its name is not acceptable. build() is not run, so there
// is no image and nothing is asked of the platform, and the object is not entered in the registry
// here. The count of 1 belongs to the facade that receives it.
ACObjectImpl* ACObject::refused(const RWCString& name) {
    auto* impl = new ACObjectImpl(name);
    impl->ref_count = 1;
    impl->set_error(ACC_FAILURE, AC_INVALID_NAME_TEXT);
    return impl;
}

void ACObject::nomem_message(const char* text) {
    std::cerr << text << std::endl;
}

// Deletes directly, without looking at the count or the registry, so it is only for an
// implementation that no facade holds.
void ACObject::discard(ACObjectImpl* impl) {
    delete impl;
}

// ---------------------------------------------------------------------------
// ACObject

ACObject::ACObject(const ACObject& o) : ACFacade(ac_registry_share(o.impl_)) {}

ACObject& ACObject::operator=(const ACObject& o) {
    ACObjectImpl* take = ac_registry_share(o.impl_);  // first: self-assignment frees nothing
    release();
    impl_ = take;
    return *this;
}

ACObject::~ACObject() {
    release();
}

// Gives up this facade's share. Both callers are done with impl_ at that point: the destructor
// ends and the assignment overwrites it.
void ACObject::release() {
    ac_registry_release(ACObjectImpl::objectDataList(), impl_, kGet);
}

// Like the calls below it, returns 0 without an implementation, the same value as for a failure.
char ACObject::create() {
    return impl_ ? impl_->create() : 0;
}
char ACObject::store() {
    return impl_ ? impl_->store() : 0;
}
char ACObject::destroy() {
    return impl_ ? impl_->destroy() : 0;
}
char ACObject::exists() {
    return impl_ ? impl_->exists() : 0;
}
char ACObject::revert() {
    return impl_ ? impl_->revert() : 0;
}

// Copies the other object's attributes into this one's image. No store() is called, so sending the
// result is left to the caller.
char ACObject::copy(ACObject& other) {
    if (!impl_ || !other.impl_) return 0;
    // Compares implementations, not facades, because two facades made for one name can share one.
    // The error is then visible through both.
    if (impl_ == other.impl_) {
        impl_->set_error(ACC_FAILURE, "Copy to itself !");
        return 0;
    }
    return impl_->set_from_ref(other.impl_->get_image());
}

// ---------------------------------------------------------------------------
// ACObjectImpl

ACObjectImpl::ACObjectImpl(const RWCString& name) : ACAccessControl(name) {}

// The platform's handlers carry a handle to the queue. They are replaced by empty callbacks before
// the queue is deleted, so that a later event does not reach it.
ACObjectImpl::~ACObjectImpl() {
    if (handlers_ && image_) {
        for (const DataUnit* e : {&duOBJECT_CREATED, &duOBJECT_DESTROYED, &duATTR_CHANGED}) {
            // Caught per event, so a failure to withdraw one handler does not leave the others in
            // place, and no exception leaves the destructor.
            try {
                image_.when(*e, Callback());
            } catch (ExceptionType* x) {
                delete x;
            }
        }
    }
    // Holds only a queue that build() made itself; a shared queue stays with whoever passed it in.
    delete own_queue_;
}

// Sets up the image and runs the steps in the order the caller gives. A failing step does not stop
// the later ones: failures are collected in `first` and become the object's error at the end.
void ACObjectImpl::build(const char* gdmo_class, std::initializer_list<Step> order,
                         const char* missing_text, std::vector<Preset> presets,
                         ACCallbackQueue* shared_queue) {
    ACFirstFailure first;
    image_ = Image(ac_du(object_name_), DataUnit(gdmo_class), ac_platform());
    if (image_.get_error_type() != 0) first.note(ac_image_error(image_));
    for (Step s : order) {
        RWCString err;
        switch (s) {
            case TRACK_STEP:
                if (!ac_call(image_, err, [&] { return image_.set_prop(duTRACKMODE, duTRACK); }))
                    first.note(err);
                break;
            case BOOT_STEP:
                if (!ac_call(image_, err, [&] { return image_.boot(kDefaultTimeout); })) first.note(err);
                break;
            case EXISTS_STEP:
                // Absence counts as a failure only when the caller supplied a text for it; with a
                // null `missing_text` the object may be yet to be created.
                if (!exists() && missing_text) first.note(missing_text);
                break;
            case PRESET_STEP:
                // Presets are starting values for an object still to be created. One that exists
                // keeps its own.
                if (exists()) break;
                for (const Preset& p : presets)
                    if (!ac_call(image_, err, [&] {
                            return image_.set_str(DataUnit(p.attr), DataUnit(p.text), duREPLACE, 0);
                        }))
                        first.note(err);
                break;
        }
    }
    // Must come before register_callbacks(), which does nothing for an object in error. The queue
    // is still set in that case, so add_callback() has somewhere to put its entry.
    if (first.failed) set_error(ACC_FAILURE, first.text);
    // Counts the facade this object is being built for.
    ref_count = 1;
    if (shared_queue) {
        queue_ = shared_queue;
    } else {
        own_queue_ = new ACCallbackQueue;
        queue_ = own_queue_;
    }
    register_callbacks(queue_);
}

char ACObjectImpl::create() {
    // An object in error refuses here without touching the image, as do store(), destroy() and
    // revert(). The refusal lasts until the error is reset.
    if (in_error()) return 0;
    RWCString err;
    Image none;
    if (ac_call(image_, err, [&] { return image_.create(none, kDefaultTimeout); })) return 1;
    fail(err);
    return 0;
}

char ACObjectImpl::store() {
    if (in_error()) return 0;
    RWCString err;
    if (ac_call(image_, err, [&] { return image_.store(kDefaultTimeout); })) return 1;
    fail(err);
    return 0;
}

char ACObjectImpl::destroy() {
    if (in_error()) return 0;
    RWCString err;
    if (ac_call(image_, err, [&] { return image_.destroy(kDefaultTimeout); })) return 1;
    fail(err);
    return 0;
}

char ACObjectImpl::revert() {
    // Applies to revert() too: after a failed call, reset_error() has to come first.
    if (in_error()) return 0;
    RWCString err;
    if (ac_call(image_, err, [&] { return image_.revert(); })) return 1;
    fail(err);
    return 0;
}

// Does not look at the object's error, so build() can ask even after a step has failed. An
// exception gives 0 and is not recorded, so 0 means either absent or not known.
char ACObjectImpl::exists() {
    if (!image_) return 0;
    try {
        return image_.exists();
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
}

// Changes the type alone; the text of the last error stays until set_error() replaces it.
void ACObjectImpl::set_error_type(ACErrorType type) {
    error_type_ = type;
    if (type == ACC_OK) image_.reset_error();
}

void ACObjectImpl::set_error(ACErrorType type, const RWCString& text) {
    error_type_ = type;
    error_string_ = text;
    // The image keeps an error of its own, which read_raw() and read_str() test after each read.
    // Left standing, it would make the next good read count as a failure.
    if (type == ACC_OK) image_.reset_error();
}

void ACObjectImpl::reset_error() {
    set_error(ACC_OK, "ACC_OK");
}

// Copies attribute by attribute and stops at the first failure. Attributes copied before that stay
// changed in the image, so a return of 0 does not mean that nothing was altered.
char ACObjectImpl::set_from_ref(Image& ref) {
    if (in_error()) return 0;
    RWCString naming;
    {
        const std::string n(object_name_.data(), object_name_.length());
        // Finds the naming attribute of the last name component. For /applicationName="mail" the
        // slash is at 0 and the equals sign at 16, so 15 characters from position 1 give
        // applicationName.
        size_t slash = n.rfind('/'), eq = n.rfind('=');
        if (slash != std::string::npos && eq != std::string::npos && slash < eq)
            naming = RWCString(n.substr(slash + 1, eq - slash - 1));
    }
    HiDUArray names;
    RWCString err;
    if (!ac_call(ref, err, [&] {
            names = ref.get_attr_names(1);
            return true;
        })) {
        fail(err);
        return 0;
    }
    for (unsigned long i = 0; i < names.size; ++i) {
        std::string full = hi_str(names[i]);
        size_t colon = full.rfind(':');
        // Names may carry a module prefix: "m:packages" has its colon at 1 and gives "packages".
        // The bare form is only for the comparison below; reads and writes use the full name.
        std::string bare = colon == std::string::npos ? full : full.substr(colon + 1);
        // These attributes state which object this is and how it was created. The target has its
        // own, so they are not taken over.
        if (bare == std::string(naming.data(), naming.length()) || bare == "allomorphs" ||
            bare == "nameBinding" || bare == "objectClass" || bare == "packages")
            continue;
        Morf value;
        if (!ac_call(ref, err, [&] {
                value = ref.get_set_raw(names[i]);
                return ref.get_error_type() == 0;
            })) {
            fail(err);
            return 0;
        }
        if (!ac_call(image_, err, [&] {
                image_.set_raw(names[i], value, duREPLACE);
                return image_.get_error_type() == 0;
            })) {
            fail(err);
            return 0;
        }
    }
    return 1;
}

void ACObjectImpl::add_callback(const ACCallback& cb) {
    if (queue_) queue_->add_callback(cb);
}

void ACObjectImpl::remove_callback(const ACCallback& cb) {
    if (queue_) queue_->remove_callback(cb);
}

void ACObjectImpl::register_callbacks(ACCallbackQueue* queue) {
    // No handlers for an object in error, since its image may not be usable.
    if (in_error() || !queue) return;
    struct Row {
        const DataUnit* event;
        CallbackFunc fn;
    } rows[] = {{&duOBJECT_CREATED, &ACObjectImpl::object_created},
                {&duOBJECT_DESTROYED, &ACObjectImpl::object_deleted},
                {&duATTR_CHANGED, &ACObjectImpl::object_changed}};
    for (const Row& r : rows) {
        RWCString err;
        // Set before the first registration is tried, so the destructor also withdraws handlers
        // when a later one fails.
        handlers_ = true;
        // The queue's handle is the user data that comes back as `q` in the static handlers below,
        // which have no object of their own.
        if (!ac_call(image_, err, [&] { return image_.when(*r.event, Callback(r.fn, queue->handle())); })) {
            fail(err);
            return;
        }
    }
}

// The three handlers differ only in the kind of event they pass on with the queue handle.
void ACObjectImpl::object_created(void* q, void* event) {
    ac_run_handler(q, event, AC_CB_OBJECT_CREATED);
}
void ACObjectImpl::object_deleted(void* q, void* event) {
    ac_run_handler(q, event, AC_CB_OBJECT_DELETED);
}
void ACObjectImpl::object_changed(void* q, void* event) {
    ac_run_handler(q, event, AC_CB_OBJECT_CHANGED);
}

// Reports a failure through `error` and leaves the object's own error alone, so the caller decides
// whether it matters. A read that yields no value counts as a failure. `from_server` selects
// get_raw over get_set_raw.
bool ACObjectImpl::read_raw(const char* attr, char from_server, Morf& out, RWCString& error) {
    return ac_call(image_, error, [&] {
        out = from_server ? image_.get_raw(DataUnit(attr)) : image_.get_set_raw(DataUnit(attr));
        return image_.get_error_type() == 0 && out.has_value() != nullptr;
    });
}

// Unlike read_raw(), accepts an empty text as a result. `out` is assigned before the image's error
// is tested, so use it only when this returns true.
bool ACObjectImpl::read_str(const char* attr, char from_server, RWCString& out, RWCString& error) {
    return ac_call(image_, error, [&] {
        DataUnit t = from_server ? image_.get_str(DataUnit(attr), 0)
                                 : image_.get_set_str(DataUnit(attr), 0);
        out = ac_rw(t);
        return image_.get_error_type() == 0;
    });
}

// Does not test for an earlier error itself; write_name_set() does so before it calls this.
char ACObjectImpl::write_str(const char* attr, const RWCString& text, const DataUnit& op) {
    RWCString err;
    if (ac_call(image_, err, [&] { return image_.set_str(DataUnit(attr), ac_du(text), op, 0); }))
        return 1;
    fail(err);
    return 0;
}

// An empty set can mean an empty list or a failure, so callers have to check the object's error to
// tell them apart.
ACNameSet ACObjectImpl::read_name_set(const char* attr, char from_server, const char* bad_text) {
    ACNameSet out = ac_name_set();
    if (in_error()) return out;
    try {
        Morf m = from_server ? image_.get_raw(DataUnit(attr)) : image_.get_set_raw(DataUnit(attr));
        if (!m.has_value() || !m.get_syntax().is_list()) {
            fail(bad_text);
            return out;
        }
        MorfArray elems = m.split_array();
        for (unsigned long i = 0; i < elems.size; ++i) out.insert(ac_rw(elems[i].get_str(0)));
    } catch (ExceptionType* e) {
        fail(ac_reason(e));
        // Returns a new empty set, so names read before the exception are not passed off as the
        // whole list.
        return ac_name_set();
    }
    return out;
}

char ACObjectImpl::write_name_set(const char* attr, const ACNameSet& names, const DataUnit& op) {
    if (in_error()) return 0;
    RWTValSlist<RWCString> list;
    for (const RWCString& n : names) {
        // Checks each name before anything is written, so one bad name refuses the whole set and
        // leaves the attribute as it was. A slash is ruled out on top of the general check: "a/b"
        // is refused here.
        if (!ACGlobal::is_valid_name(n) || n.contains("/")) {
            fail(AC_INVALID_NAME_TEXT);
            return 0;
        }
        list.append(n);
    }
    return write_str(attr, ac_list_text(list, true), op);
}
