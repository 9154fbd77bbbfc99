// The container facade, its registry and the shared implementation over an Album.
#include <iostream>

#include "ac_internal.h"
#include "accontainer_impl.h"
#include "pmi/accontainer.h"
#include "pmi/acglobal.h"

// Keeps one shared implementation per container name behind copyable facades, and lets it follow
// the container's members through an image and a derived album. Facades find, share and release
// implementations through a registry list. A derived class's constructor calls build, which
// prepares the image, the count, the queue and the album, and then ties six album events to the
// queue's handle. An event reaches a static handler, which passes it on with its callback type.
// Errors stay on the implementation, and while one is set the member lists come back empty.
RWTPtrSlist<ACContainerData>& ACContainerImpl::containerDataList() {
    static auto* list = new RWTPtrSlist<ACContainerData>;
    return *list;
}

namespace {
// The registry helpers are given this member pointer to get from a list record to its
// implementation.
const auto kGet = &ACContainerData::get_container_data;

// The order must match the function table in register_callbacks, which pairs the two by index; the
// destructor walks the same list to withdraw the handlers.
const DataUnit kEvents[] = {DataUnit("OBJECT_CREATED"), DataUnit("OBJECT_DESTROYED"),
                            DataUnit("ATTR_CHANGED"),   DataUnit("IMAGE_INCLUDED"),
                            DataUnit("IMAGE_EXCLUDED"), DataUnit("RAW_EVENT")};
}  // namespace

// ---------------------------------------------------------------------------
// ACContainer

ACContainerImpl* ACContainer::get_container_data(const RWCString& name) {
    std::lock_guard<std::mutex> l(ac_lock());
    return ac_registry_find(ACContainerImpl::containerDataList(), name, kGet);
}

void ACContainer::set_container_data(const RWCString& name, ACContainerImpl* impl) {
    std::lock_guard<std::mutex> l(ac_lock());
    ACContainerImpl::containerDataList().append(new ACContainerData(name, impl));
}

ACContainerImpl* ACContainer::take(const RWCString& name, bool (*same_kind)(ACContainerImpl*),
                                   bool& found) {
    return ac_registry_take(ACContainerImpl::containerDataList(), name, same_kind, found, kGet);
}

ACContainerImpl* ACContainer::enter(const RWCString& name, ACContainerImpl* fresh,
                                    bool (*same_kind)(ACContainerImpl*), ACContainerImpl*& loser) {
    return ac_registry_enter(ACContainerImpl::containerDataList(), name, fresh, same_kind, loser, kGet);
}

void ACContainer::nomem_message(const char* text) {
    std::cerr << text << std::endl;
}

void ACContainer::discard(ACContainerImpl* impl) {
    delete impl;
}

ACContainer::ACContainer(const ACContainer& o) : ACFacade(ac_registry_share(o.impl_)) {}

ACContainer& ACContainer::operator=(const ACContainer& o) {
    // The new reference is taken before the old one is given back. On self-assignment of the last
    // facade, releasing first would destroy the implementation about to be shared.
    ACContainerImpl* take = ac_registry_share(o.impl_);
    release();
    impl_ = take;
    return *this;
}

ACContainer::~ACContainer() {
    release();
}

void ACContainer::release() {
    ac_registry_release(ACContainerImpl::containerDataList(), impl_, kGet);
}

// ---------------------------------------------------------------------------
// ACContainerImpl

ACContainerImpl::ACContainerImpl(const RWCString& name) : ACAccessControl(name) {}

ACContainerImpl::~ACContainerImpl() {
    if (album_) {
        try {
            // Tracking ends before the handlers are withdrawn. Exceptions are thrown as pointers
            // here, so they are caught and deleted, and none leaves the destructor.
            album_.set_prop(duTRACKMODE, duSNAP);
        } catch (ExceptionType* e) {
            delete e;
        }
        if (handlers_)
            for (const DataUnit& e : kEvents) {
                // Each event has its own try block, so a failure to withdraw one handler does not
                // leave the later ones in place.
                try {
                    album_.when(e, Callback());
                } catch (ExceptionType* x) {
                    delete x;
                }
            }
    }
    image_ = Image();
    {
        // The last handle's destructor, not an assignment, tears an album down.
        Album dying(album_);
        album_ = Album();
    }
    // Null when the queue is a shared one, which outlives this container. An owned queue is freed
    // last, after the handlers that carry its handle have been withdrawn.
    delete own_queue_;
}

void ACContainerImpl::build(const char* gdmo_class, const char* missing_text,
                            const RWCString& derivation, ACCallbackQueue* shared_queue) {
    // The image steps all run even after a failure, and the first text noted is kept: a failed
    // boot is reported ahead of a missing object.
    ACFirstFailure first;
    Platform p = ac_platform();
    image_ = Image(ac_du(object_name_), DataUnit(gdmo_class), p);
    if (image_.get_error_type() != 0) first.note(ac_image_error(image_));
    RWCString err;
    if (!ac_call(image_, err, [&] { return image_.set_prop(duTRACKMODE, duTRACK); })) first.note(err);
    if (!ac_call(image_, err, [&] { return image_.boot(kDefaultTimeout); })) first.note(err);
    if (missing_text) {
        // Stays false when exists() throws, so a failed test counts as a missing object.
        bool there = false;
        try {
            there = image_.exists();
        } catch (ExceptionType* e) {
            delete e;
        }
        if (!there) first.note(missing_text);
    }
    if (first.failed) set_error(ACC_FAILURE, first.text);
    // Count and queue are set before the album steps, which can return early. A container that
    // fails there is thus still counted for its facade and still accepts callbacks.
    ref_count = 1;
    if (shared_queue) {
        queue_ = shared_queue;
    } else {
        own_queue_ = new ACCallbackQueue;
        queue_ = own_queue_;
    }
    try {
        album_ = Album(DataUnit(), p);
    } catch (ExceptionType* e) {
        set_error(ACC_FAILURE, ac_reason(e));
        return;
    }
    if (album_.get_error_type() != 0) {
        set_error(ACC_FAILURE, ac_album_error(album_));
        return;
    }
    // The chain stops at the first failing step, so err holds that step's text. It replaces an
    // error left by the image steps above.
    bool ok = ac_call(album_, err, [&] { return album_.set_derivation(ac_du(derivation)); }) &&
              ac_call(album_, err, [&] { return album_.set_prop(duTRACKMODE, duTRACK); }) &&
              ac_call(album_, err, [&] { return album_.set_prop(duAUTOIMAGE, duYES); }) &&
              ac_call(album_, err, [&] { return album_.derive(kDefaultTimeout); });
    if (!ok) {
        set_error(ACC_FAILURE, err);
        return;
    }
    // Does nothing when the image steps have set an error, so such a container gets no event
    // handlers even if its album was derived.
    register_callbacks(queue_);
}

void ACContainerImpl::set_error_type(ACErrorType type) {
    error_type_ = type;
    // Returning to ACC_OK also clears the errors held by the image and the album. The stored text
    // is left as it was, unlike in set_error.
    if (type == ACC_OK) {
        image_.reset_error();
        album_.reset_error();
    }
}

void ACContainerImpl::set_error(ACErrorType type, const RWCString& text) {
    error_type_ = type;
    error_string_ = text;
    if (type == ACC_OK) {
        image_.reset_error();
        album_.reset_error();
    }
}

void ACContainerImpl::reset_error() {
    set_error(ACC_OK, "ACC_OK");
}

void ACContainerImpl::add_callback(const ACCallback& cb) {
    // With a shared queue the callback is added for all containers using that queue, not just this
    // one.
    if (queue_) queue_->add_callback(cb);
}

void ACContainerImpl::remove_callback(const ACCallback& cb) {
    if (queue_) queue_->remove_callback(cb);
}

void ACContainerImpl::register_callbacks(ACCallbackQueue* queue) {
    if (in_error() || !queue) return;
    // Paired by index with kEvents: entry 1, for example, ties OBJECT_DESTROYED to object_deleted.
    CallbackFunc fns[] = {&object_created, &object_deleted, &object_changed,
                          &image_included, &image_excluded, &raw_event};
    for (int i = 0; i < 6; ++i) {
        RWCString err;
        // Set before the first registration, so that the destructor withdraws handlers even when a
        // later one of the six fails.
        handlers_ = true;
        if (!ac_call(album_, err, [&] { return album_.when(kEvents[i], Callback(fns[i], queue->handle())); })) {
            set_error(ACC_FAILURE, err);
            return;
        }
    }
}

// The handlers are static because the album takes plain functions; the first argument is the queue
// handle given at registration, not a container.
void ACContainerImpl::object_created(void* q, void* e) {
    ac_run_handler(q, e, AC_CB_OBJECT_CREATED);
}
void ACContainerImpl::object_deleted(void* q, void* e) {
    ac_run_handler(q, e, AC_CB_OBJECT_DELETED);
}
void ACContainerImpl::object_changed(void* q, void* e) {
    ac_run_handler(q, e, AC_CB_OBJECT_CHANGED);
}
void ACContainerImpl::image_included(void* q, void* e) {
    ac_run_handler(q, e, AC_CB_IMAGE_INCLUDED);
}
void ACContainerImpl::image_excluded(void* q, void* e) {
    ac_run_handler(q, e, AC_CB_IMAGE_EXCLUDED);
}
void ACContainerImpl::raw_event(void* q, void* e) {
    ac_run_handler(q, e, AC_CB_RAW_EVENT);
}

RWTValSlist<RWCString> ACContainerImpl::member_names() {
    RWTValSlist<RWCString> out;
    // An error from an earlier call also ends up here, so the list stays empty until the error is
    // reset.
    if (in_error()) return out;
    try {
        for (AlbumImage c = album_.first_image(); c; c = c.next_image()) {
            Image img = c;
            if (img.get_error_type() != 0) {
                set_error(ACC_FAILURE, ac_image_error(img));
                // The names collected before the failing image are still returned, so a caller has
                // to check the error state to know whether the list is complete.
                return out;
            }
            out.append(ac_rw(img.get_objname()));
        }
    } catch (ExceptionType* e) {
        set_error(ACC_FAILURE, ac_reason(e));
    }
    return out;
}

RWTValSlist<RWCString> ACContainerImpl::member_short_names() {
    RWTValSlist<RWCString> out;
    // A failed container gives an empty list here as well, because member_names returns no names
    // while an error is set.
    for (const RWCString& n : member_names()) out.append(ACGlobal::ac_dn2name(n));
    return out;
}
