// Album membership from events: the events of a tracking album's platform and of its
// member images, the test of an event's object against the derivation, and the
// IMAGE_INCLUDED and IMAGE_EXCLUDED events.
#include <string>
#include <vector>

#include "album_internal.h"
#include "pmi/Asn1Tag.h"
#include "pmi/HiIdentity.h"
#include "pmi/Scheduler.h"

// ---------------------------------------------------------------------------
// The event's image and album

D3CurrentEventData::D3CurrentEventData(Platform& p, Album& a, Image& i)
    : CurrentEventData(nullptr, nullptr), platform(p), album(a) {
    set_image(i);
}

// ---------------------------------------------------------------------------
// Events on the album

char D3AlbumData::when(const DataUnit& event, const Callback& cb) {
    when_list.when(event, cb);
    return 1;
}

Syntax D3AlbumData::get_when_syntax(const DataUnit& event) {
    return WhenList::syntax(event, platform);
}

namespace {

// The relative names of an instance on its full name.
bool full_rdns(const Asn1Value& oi, std::vector<Asn1Value>& out) {
    // An instance in local form ([4]) leaves out the system's own name, so that name goes in
    // front: a local instance of two components gives three relative names, comparable with a full
    // one. False when the system's name cannot be had.
    out.clear();
    if (oi.tag() == TAG_CONT(4)) {
        Asn1Value sys = hi_local_system_rdn();
        if (!sys) return false;
        out.push_back(sys);
    }
    for (const Asn1Value& rdn : d3_components(oi)) out.push_back(rdn);
    return true;
}

// The first assertion of a relative name.
Asn1Value first_ava(const Asn1Value& rdn) {
    std::vector<Asn1Value> avas = d3_components(rdn);
    return avas.empty() ? Asn1Value() : avas[0];
}

}  // namespace

// True when the object's depth lies within min_depth to max_depth, both inclusive, the base's
// relative names begin the object's, and the filter holds. An album that is DOWN or has no base
// matches nothing.
char D3AlbumData::matches_derivation(CurrentEvent& ev) {
    Asn1Value b, f;
    unsigned long lo, hi;
    {
        // Copies are taken so that count_mutex is free while the filter runs: the wait below
        // dispatches other callbacks, which may need the lock.
        VXMutexLock l(count_mutex);
        if (state == DOWN || base.size() == 0) return 0;
        b = Asn1Value(base);
        f = filter;
        lo = min_depth;
        hi = max_depth;
    }
    auto* m = static_cast<Message*>(ev.get_message());
    auto* er = dynamic_cast<EventReq*>(m);
    if (!er || !er->oi) return 0;
    unsigned long depth = d3_full_depth(er->oi);
    if (depth < lo || depth > hi) return 0;
    std::vector<Asn1Value> base_rdns, obj_rdns;
    if (!full_rdns(b, base_rdns) || !full_rdns(er->oi, obj_rdns)) return 0;
    // A base a/b matches an object a/b/c; a base longer than the object's name cannot begin it.
    // Only the first assertion of each relative name is compared.
    if (base_rdns.size() > obj_rdns.size()) return 0;
    for (size_t i = 0; i < base_rdns.size(); ++i) {
        Asn1Value x = first_ava(base_rdns[i]), y = first_ava(obj_rdns[i]);
        if (!x || !y || !ava_type || !ava_type.equivalent(x, y)) return 0;
    }
    if (!f) return 1;
    // The filter finishes while the scheduler runs, so the album may have changed when this call
    // returns. A result other than FR_TRUE counts as no match.
    D3HiFilter filt(f, ev);
    if (!filt.start_filter()) throw hi_exc<ProcessFailX>(190, "libsrc/pmi/hi_d3/album_events.cpp", __LINE__);
    while (filt.running) dispatch_recursive(1);
    return filt.result == FR_TRUE ? 1 : 0;
}

void D3AlbumData::do_objcreated(void* album, void* event) {
    auto* a = static_cast<D3AlbumData*>(album);
    CurrentEvent ev(event);
    Image image = ev.get_image(1);
    if (image) a->include(image);
}

void D3AlbumData::do_objdestroyed(void* album, void* event) {
    auto* a = static_cast<D3AlbumData*>(album);
    CurrentEvent ev(event);
    Image image = ev.get_image(0);
    if (image) a->exclude(image);
}

void D3AlbumData::process_event(const DataUnit& name, CurrentEvent& ev) {
    // The album stays alive while its deferred actions may run.
    Album self(this);
    bool tracking;
    {
        VXMutexLock l(count_mutex);
        tracking = trackmode == 3 && state == UP;
    }
    if (tracking) {
        std::string n = hi_str(name);
        // The membership change is attached to the event, not made at once: the handlers below see
        // the event first, and do_something at the end runs the change unless one of them handled
        // the event.
        if (n == "OBJECT_DESTROYED") {
            ev.something_to_do(Callback(&do_objdestroyed, this), ev.body());
        } else if (n == "OBJECT_CREATED") {
            // An object outside the derivation ends here, so the album's handlers do not hear of
            // its creation either.
            if (!matches_derivation(ev)) return;
            ev.something_to_do(Callback(&do_objcreated, this), ev.body());
        } else if (n == "ATTR_CHANGED" || n == "STATE_CHANGED" || n == "RELATIONSHIP_CHANGED") {
            // A change can move an object in or out: one that now passes the filter is included, a
            // member that no longer passes is excluded, and one that is neither is dropped before
            // the handlers.
            if (matches_derivation(ev)) {
                ev.something_to_do(Callback(&do_objcreated, this), ev.body());
            } else {
                Image image = ev.get_image(0);
                if (!image || !image.is_in_album(self)) return;
                ev.something_to_do(Callback(&do_objdestroyed, this), ev.body());
            }
        }
    }
    if (when_list_vars[0] && name == duOBJECT_CREATED) when_list.dispatch(duRAW_EVENT, ev);
    when_list.dispatch(name, ev);
    if (!ev.handled()) ev.do_something();
}

void D3AlbumData::clude_event(const DataUnit& name, Image& image) {
    if (!when_list_vars[6] && !when_list_vars[7]) return;
    Album self(this);
    CurrentEvent ev(new D3CurrentEventData(platform, self, image));
    // The image's own handlers come first; if they handle the event, the album's do not get it.
    if (WhenList* images = d3_image_when_list(image)) {
        images->dispatch(name, ev);
        if (ev.handled()) return;
    }
    when_list.dispatch(name, ev);
}

WhenList* d3_image_when_list(Image& image) {
    auto* ib = dynamic_cast<D3ImageData*>(ImageData::imdata(image));
    return ib ? &ib->when_list : nullptr;
}
