// Shared helpers of the implementations.
#include "ac_internal.h"

#include "pmi/accallbackqueue.h"
#include "pmi/acglobal.h"

// Supplies the shared lock and platform, turns failures of images and albums into error texts,
// builds list texts and dispatches events to callback queues. The error helpers look at the
// handle's own error first, then at whether it is usable, and only then ask for the last error, a
// call that may itself raise an exception.
std::mutex& ac_lock() {
    static auto* m = new std::mutex;  // outlives every static implementation
    return *m;
}

Platform ac_platform() {
    return Platform::default_platform();
}

RWCString ac_reason(ExceptionType* e) {
    RWCString r = e->reason();
    // Drops one closing newline before the emptiness test, so a reason of just "\n" also falls
    // back to the exception's name.
    if (r.length() && r.data()[r.length() - 1] == '\n') r = RWCString(r.data(), r.length() - 1);
    if (!r.length()) r = e->name();
    // Takes ownership: the caller must not touch the exception afterwards.
    delete e;
    return r;
}

RWCString ac_image_error(Image& image) {
    if (image.get_error_type() != 0) return RWCString(image.get_error_string());
    if (!image) return RWCString("No image");
    try {
        return ac_rw(image.get_last_error());
    } catch (ExceptionType* e) {
        return ac_reason(e);
    }
}

RWCString ac_album_error(Album& album) {
    if (album.get_error_type() != 0) return RWCString(album.get_error_string());
    if (!album) return RWCString("No album");
    try {
        return ac_rw(album.get_prop(duLAST_ERROR));
    } catch (ExceptionType* e) {
        return ac_reason(e);
    }
}

RWCString ac_list_text(const RWTValSlist<RWCString>& entries, bool quoted) {
    // Entries are not escaped, so they must be checked beforehand. Quoted a and b give {"a","b"},
    // and no entries give {}.
    RWCString out = "{";
    bool first = true;
    for (const RWCString& e : entries) {
        if (!first) out += ",";
        first = false;
        if (quoted) out += "\"";
        out += e;
        if (quoted) out += "\"";
    }
    out += "}";
    return out;
}

void ac_run_handler(void* queue_handle, void* event, int type) {
    RWCString name;
    try {
        CurrentEvent ev(event);
        if (!ev) return;
        ev.do_something();
        name = ACGlobal::ac_dn2name(ac_rw(ev.get_objname()));
    } catch (ExceptionType* e) {
        delete e;
        // An event that raises an exception runs no callbacks, and the exception does not reach
        // the caller.
        return;
    }
    if (queue_handle)
        ACCallbackQueue::exec_handle(queue_handle, &name, static_cast<ACCallbackType>(type));
}
