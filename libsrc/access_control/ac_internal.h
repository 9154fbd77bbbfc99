// What the implementations share: the lock of the registries and reference counts, the
// calls on images and albums with their failures turned into error texts, and the value
// texts of lists.
#pragma once

#include <mutex>
#include <string>

#include <rw/cstring.h>
#include <rw/tvslist.h>

#include "pmi/Album.h"
#include "pmi/Image.h"

// Guards the registries, the reference counts and the callback queues. Never held while
// a callback or a call that waits for the server runs.
std::mutex& ac_lock();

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
