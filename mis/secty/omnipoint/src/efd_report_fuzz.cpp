// Any bytes as the information of an active-destination report offered to the sieve of
// the forwarding discriminators (the first byte picks the instance the report names and
// how its event type is tagged). Nothing may crash, leak or throw out of the sieve; with
// no discriminator of that name the report is refused.
#include <cstdint>
#include <cstdlib>

#include "mis/Efd.h"
#include "pmi/Message.h"
#include "pmi/PMIException.h"

namespace {

EfdOmniSieveQ& sieve() {
    static EfdOmniSieveQ* s = [] {
        Asn1Value any;
        any.start_construct(TAG_CONT(10), 0);
        return new EfdOmniSieveQ(OPER_ENABLED, ADMIN_UNLOCKED, any);
    }();
    return *s;
}

Asn1Value decode(const uint8_t* data, size_t size) {
    try {
        return Asn1Value(DataUnit(size, data).copy());
    } catch (ExceptionType* x) {
        delete x;
        return Asn1Value();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    PMIException scope;
    auto* e = static_cast<EventReq*>(Message::new_message(MessType::EventReq));
    MessagePtr owned(e);
    if (!e) return 0;
    e->mode = UNCONFIRMED;
    e->event_type.encode_oid((data[0] & 1) ? TAG_OID : TAG_CONT(6), Oid(ACTIVE_DEST_EVENT_OID));
    e->oc.encode_oid(TAG_CONT(0), Oid("2.9.3.2.3.4"));
    if (data[0] & 2) {
        e->oi.start_construct(TAG_CONT(2), 0);
    } else {
        e->oi = decode(data + 1, size - 1);
    }
    e->event_info = decode(data + 1, size - 1);
    sieve().deliver_event(e, nullptr);
    scope.set(nullptr);
    return 0;
}
