// Any bytes as the replies of the metaMgr actions: the label, identifier, ANY-type and
// module look-ups, and class descriptions read and filed. No crash, and every wait ends.
#include <cstdint>
#include <cstdlib>

#include "hi_d3_fixture.h"
#include "pmi/Asn1Tag.h"

namespace {
DataUnit reply_bytes;

void serve(void* self, void*) {
    auto* s = static_cast<ApplMessageSAP*>(self);
    Message* m = nullptr;
    while (s->receive_request(m)) {
        MessagePtr own(m);
        auto* r = new ActionRes;
        r->id = m->id;
        try {
            r->action_reply = Asn1Value(reply_bytes.copy());
        } catch (ExceptionType* e) {
            delete e;
        }
        s->send(r);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ApplMessageSAP* client = [] {
        d3test::install();
        auto* c = new ApplMessageSAP;
        auto* s = new ApplMessageSAP;
        c->set_peer(s);
        s->request_cb = Callback(serve, s);
        init_oidname(c);
        return c;
    }();
    (void)client;
    reply_bytes = DataUnit(size, const_cast<unsigned char*>(data));
    hook_appl_hash_cleanup();
    Oid oid;
    DataUnit name;
    Asn1Value any;
    any.encode_oid(TAG_OID, Oid("1.2.3"));
    try {
        name_to_oid_hook(DataUnit("label"), oid);
    } catch (ExceptionType* e) {
        delete e;
    }
    try {
        oid_to_name_hook(Oid("1.2.3"), name);
        any_type_hook(DataUnit("a"), DataUnit("b"), any);
        module_lookup_hook(Oid(), DataUnit("M"));
        Asn1Value v(reply_bytes.copy());  // not one BER element: InvalidX, caught below
        scavenge_objectclass(v);
        Platform p = d3test::platform();
        D3HiClassData cls(DataUnit("\"Doc : 1\":someClass"), p);
        cls.parse_objectclass(v);
    } catch (ExceptionType* e) {
        delete e;
    }
    return 0;
}
