// Any bytes as the replies and linked replies of a pending album request of each kind
// (derivation with and without AUTOIMAGE, scoped M-GET, M-SET, M-ACTION and M-DELETE):
// no crash, the request's waiter completes exactly once, and once the album is dropped
// nothing is left over: no request record, no image, and the event counts at rest.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "album_internal.h"
#include "hi_d3_fixture.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Scheduler.h"

namespace {

D3PlatformData* body;
ApplMessageSAP* server;
int completions;

void completed(void*, void*) {
    ++completions;
}

// The scripted server answers the images' own requests (base-object M-GETs of booting
// images) at once with noSuchObjectInstance; the album's requests wait for the input.
std::vector<int32_t> album_ids;
void serve(void*, void*) {
    Message* m = nullptr;
    while (server->receive_request(m)) {
        auto* g = dynamic_cast<ScopedReqMess*>(m);
        if (g && g->scope.type == BASE_OBJECT && m->type() == MessType::GetReq) {
            auto* r = new NoSuchOI;
            r->id = m->id;
            server->send(r);
        } else if (m->type() != MessType::CancelGetReq) {
            album_ids.push_back(m->id);
        }
        Message::delete_message(m);
    }
}

void drain() {
    for (int i = 0; i < 4; ++i) dispatch_recursive(0);
}

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    bool more() const { return at < size; }
    Asn1Value value() {
        size_t n = byte();
        if (at + n > size) n = size - at;
        Asn1Value v;
        try {
            v = Asn1Value(DataUnit(n, const_cast<unsigned char*>(data + at)).copy());
        } catch (ExceptionType* e) {  // not one BER element: the field stays empty
            delete e;
        }
        at += n;
        return v;
    }
};

ResMess* reply_from(Input& in, int32_t id) {
    int type = 7 + in.byte() % 53;
    auto* r = dynamic_cast<ResMess*>(Message::new_message(type));
    if (!r) return nullptr;
    r->id = id;
    uint8_t flags = in.byte();
    r->linked = flags & 1;
    if (flags & 2) r->oc = in.value();
    if (flags & 4) r->oi = in.value();
    if (flags & 8) {
        Asn1Value v = in.value();
        if (auto* g = dynamic_cast<GetRes*>(r)) g->attr_list = v;
        if (auto* g = dynamic_cast<GetListErr*>(r)) g->get_info_list = v;
        if (auto* g = dynamic_cast<SetRes*>(r)) g->attr_list = v;
        if (auto* g = dynamic_cast<SetListErr*>(r)) g->set_info_list = v;
        if (auto* g = dynamic_cast<ProcessFailure*>(r)) g->spec_err_info = v;
        if (auto* g = dynamic_cast<ActionRes*>(r)) {
            g->action_type = v;
            g->action_reply = in.value();
        }
    }
    return r;
}

Waiter start(Album& a, int kind) {
    Callback cb(completed, nullptr);
    switch (kind) {
        case 0:
        case 1: return a.start_derive(cb);
        case 2: return a.start_m_get(HiDUArray(), cb);
        case 3: {
            AttrModifierQueue q;
            return a.start_m_set(q, cb, DataUnit());
        }
        case 4: return a.start_m_action(DataUnit("a"), DataUnit("NONE"), cb, DataUnit());
        default: return a.start_m_delete(cb);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        Platform p = d3test::platform();
        init_mirel3g_types(p);
        body = new D3PlatformData(DataUnit("fuzz"));
        body->hi_take();
        Platform plat(body);
        Platform::set_default_platform(plat);
        body->set_system_id("/s=1");
        plat.set_prop(duDEFAULT_TIMEOUT, DataUnit("2"));
        auto* client = new ApplMessageSAP;
        server = new ApplMessageSAP;
        client->set_peer(server);
        server->request_cb = Callback(serve, nullptr);
        body->attach_sap(client);
        return true;
    }();
    (void)ready;
    Input in{data, size};
    int kind = in.byte() % 6;
    int rest[13];
    for (int i = 0; i < 13; ++i) rest[i] = when_list_vars[i];
    completions = 0;
    album_ids.clear();
    {
        Platform plat(body);
        Album a(DataUnit(""), plat);
        a.set_derivation(DataUnit("/s=1/LV(1)"));
        if (kind == 1) a.set_prop(duAUTOIMAGE, duYES);
        if (in.byte() & 1) a.set_prop(duREPORT_ANY_ERROR, duYES);
        Waiter w;
        try {
            w = start(a, kind);
        } catch (ExceptionType* e) {  // M-ACTION of an unregistered action
            delete e;
            return 0;
        }
        drain();
        if (album_ids.empty()) std::abort();
        int32_t id = album_ids[0];
        while (in.more()) {
            if (ResMess* r = reply_from(in, id)) server->send(r);
            drain();
        }
        // The last reply, when the input did not end the request.
        auto* last = new DeleteRes;
        last->id = id;
        server->send(last);
        drain();
        if (!w.body()->done || completions != 1) std::abort();
    }
    drain();
    if (D3AlbumOp::live.load() != 0) std::abort();
    if (hi_image_table_size(body) != 0) std::abort();
    for (int i = 0; i < 13; ++i)
        if (when_list_vars[i] != rest[i]) std::abort();
    return 0;
}
