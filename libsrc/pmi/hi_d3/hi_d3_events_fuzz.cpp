// Any bytes as the fields of event reports (class, instance, type, time and information),
// dispatched by a platform with a callback on every event name that reads every field of
// the event: no crash, and every report is taken off the backlog.
#include <cstdint>
#include <cstdlib>

#include "hi_d3_fixture.h"
#include "pmi/Asn1Tag.h"

namespace {
void read_all(void*, void* arg) {
    CurrentEvent ev(arg);
    auto* b = static_cast<D3CurrentEventData*>(ev.body());
    try {
        b->get_objname();
        b->get_objclass();
        b->get_time();
        b->get_label();
    } catch (ExceptionType* e) {
        delete e;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static D3PlatformData* body = [] {
        Platform p = d3test::platform();
        Platform::set_default_platform(p);
        auto* b = new D3PlatformData(DataUnit("fuzz"));
        b->hi_take();
        auto* client = new ApplMessageSAP;
        b->attach_sap(client);
        const char* names[] = {"RAW_EVENT", "ATTR_CHANGED", "STATE_CHANGED", "RELATIONSHIP_CHANGED",
                               "OBJECT_CREATED", "OBJECT_DESTROYED", "MISC_EVENT",
                               "\"Doc : 1\":attributeValueChange", "2.9.3.2.10.1", "2.9.3.2.10.6"};
        for (const char* n : names) b->when(DataUnit(n), Callback(read_all, nullptr));
        return b;
    }();
    static ApplMessageSAP* server = [] {
        auto* s = new ApplMessageSAP;
        s->set_peer(static_cast<ApplMessageSAP*>(body->get_raw_sap()));
        return s;
    }();
    // Five fields cut from the input at the lengths its first bytes give.
    Asn1Value fields[5];
    size_t at = size >= 5 ? 5 : size;
    for (int i = 0; i < 5; ++i) {
        size_t n = i < static_cast<int>(size) ? data[i] : 0;
        if (at + n > size) n = size - at;
        try {
            fields[i] = Asn1Value(DataUnit(n, const_cast<unsigned char*>(data + at)).copy());
        } catch (ExceptionType* e) {  // not one BER element: the field stays empty
            delete e;
        }
        at += n;
    }
    auto* e = new EventReq;
    e->flags = ReqMess::DELIVER_NOW;
    e->oc = fields[0];
    e->oi = fields[1];
    e->event_type = fields[2];
    e->event_time = fields[3];
    e->event_info = fields[4];
    try {
        server->send(e);
    } catch (ExceptionType* x) {
        delete x;
    }
    return 0;
}
