// What the implementations share: the lock of the registries and reference counts, the
// calls on images and albums with their failures turned into error texts, and the value
// texts of lists.
#pragma once

#include <mutex>
#include <string>

#include <rw/cstring.h>
#include <rw/tpslist.h>
#include <rw/tvslist.h>

#include "pmi/Album.h"
#include "pmi/Image.h"

// Guards the registries, the reference counts and the callback queues. Never held while
// a callback or a call that waits for the server runs.
std::mutex& ac_lock();

// The registries of implementations (objects and containers): a list of entries, each a
// name and an implementation (read with `get`), under ac_lock().
template <class Impl, class Data>
Impl* ac_registry_find(RWTPtrSlist<Data>& list, const RWCString& name, Impl* (Data::*get)() const) {
    for (Data* d : list)
        if (d->get_name() == name) return (d->*get)();
    return nullptr;
}

// The implementation registered under the name when it is of the facade's kind, with
// one more reference; `found` tells whether the name has an entry at all.
template <class Impl, class Data>
Impl* ac_registry_take(RWTPtrSlist<Data>& list, const RWCString& name, bool (*same_kind)(Impl*),
                       bool& found, Impl* (Data::*get)() const) {
    std::lock_guard<std::mutex> l(ac_lock());
    Impl* f = ac_registry_find(list, name, get);
    found = f != nullptr;
    if (!f || !same_kind(f)) return nullptr;
    ++f->ref_count;
    return f;
}

// Registers a new implementation, unless another thread registered the name meanwhile:
// then that one is shared (when of the kind) and the new one is handed back in `loser`
// to be deleted outside the lock.
template <class Impl, class Data>
Impl* ac_registry_enter(RWTPtrSlist<Data>& list, const RWCString& name, Impl* fresh,
                        bool (*same_kind)(Impl*), Impl*& loser, Impl* (Data::*get)() const) {
    std::lock_guard<std::mutex> l(ac_lock());
    if (Impl* f = ac_registry_find(list, name, get)) {
        loser = fresh;
        if (!same_kind(f)) return nullptr;
        ++f->ref_count;
        return f;
    }
    list.append(new Data(name, fresh));
    return fresh;
}

// One more reference on a shared implementation (null: nothing).
template <class Impl>
Impl* ac_registry_share(Impl* impl) {
    std::lock_guard<std::mutex> l(ac_lock());
    if (impl) ++impl->ref_count;
    return impl;
}

// Gives back a facade's reference; the last one takes the registry entry out and deletes
// the implementation, both outside the lock.
template <class Impl, class Data>
void ac_registry_release(RWTPtrSlist<Data>& list, Impl*& impl, Impl* (Data::*get)() const) {
    Impl* gone = nullptr;
    Data* entry = nullptr;
    {
        std::lock_guard<std::mutex> l(ac_lock());
        if (impl && impl->ref_count > 0 && --impl->ref_count == 0) {
            gone = impl;
            for (Data* d : list)
                if ((d->*get)() == gone) {
                    entry = d;
                    break;
                }
            if (entry) list.remove(entry);
        }
        impl = nullptr;
    }
    delete entry;
    delete gone;
}

// The platform every image and album of the API is made on.
Platform ac_platform();

// The text of a handle's last failure: its Error, else its LAST_ERROR property.
RWCString ac_image_error(Image& image);
RWCString ac_album_error(Album& album);

inline RWCString handle_error(Image& i) {
    return ac_image_error(i);
}
inline RWCString handle_error(Album& a) {
    return ac_album_error(a);
}
// The reason of a heap exception, which it deletes ("<name>" when it gives none).
RWCString ac_reason(ExceptionType* e);

// Runs a call on a handle: its answer, or false with `error` holding the text of the
// exception it raised or of the handle's failure.
template <class H, class F>
bool ac_call(H& handle, RWCString& error, F f) {
    try {
        if (f()) return true;
    } catch (ExceptionType* e) {
        error = ac_reason(e);
        return false;
    }
    error = handle_error(handle);
    return false;
}

// DataUnit and RWCString.
inline DataUnit ac_du(const RWCString& s) {
    return hi_du(std::string(s.data(), s.length()));
}
inline RWCString ac_rw(const DataUnit& d) {
    return RWCString(hi_str(d));
}

// "{" the entries, each as "\"<entry>\"" when quoted, separated by ",", "}".
RWCString ac_list_text(const RWTValSlist<RWCString>& entries, bool quoted);

// An event handler's work: marks the event handled and runs the callbacks of the type in
// the queue the handle names, with the short name of the event's object.
void ac_run_handler(void* queue_handle, void* event, int type);

// Keeps the first failure's text of a sequence of steps that all run.
struct ACFirstFailure {
    bool failed = false;
    RWCString text;
    void note(const RWCString& t) {
        if (!failed) {
            failed = true;
            text = t;
        }
    }
};
