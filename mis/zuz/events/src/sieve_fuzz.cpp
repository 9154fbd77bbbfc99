// Fuzz target of the event sieves: any octets a peer may send, decoded as CMIP; an event
// report among them is offered to sieves that decide by their fast path, sieves that
// evaluate their filter in full, and a sieve whose construct is the octets themselves.
// Nothing may crash, and the active queue keeps its sieves in order.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mis/ZuzVxm.h"
#include "pmi/Cmip.h"
#include "pmi/PMIException.h"
#include "sieve_fixture.h"

using namespace sieve_test;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

MessType pending(void*, void*, Lookup*) {
    return static_cast<MessType>(-1);
}

std::vector<std::unique_ptr<Probe>>& standing() {
    static auto* v = [] {
        define_event_attributes();
        auto* s = new std::vector<std::unique_ptr<Probe>>;
        const Asn1Value classA = eq(moc_OID, oc_value(kClassA));
        const Asn1Value level = eq(kLevelAttr, int_value(TAG_INT, 3));
        const Asn1Value constructs[] = {
            or_of({classA, eq(eventType_OID, type_value(kTestNotif))}),
            or_of({}),
            and_of({classA, not_of(level)}),
            or_of({level, eq(eventTime_OID, int_value(TAG_CONT(5), 1))}),
            not_of(and_of({})),
            Asn1Value(),
        };
        for (const Asn1Value& c : constructs) s->push_back(std::make_unique<Probe>(c));
        (*s)[2]->SetAccessControlEvent(1);
        (*s)[3]->SetLogRecordEvent(1);
        return s;
    }();
    return *v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<std::unique_ptr<Probe>>& sieves = standing();
    Asn1Value pdu;
    try {
        pdu = Asn1Value(DataUnit(static_cast<unsigned long>(size), data));
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
    // The octets as a discriminator construct of one more sieve.
    Probe own(pdu);
    auto* q = OmniSieveQ::p_omni_active_sieve_q;
    const int count = q->nmq();
    check(count == static_cast<int>(sieves.size()) + 1);

    Lookup lk(pending, nullptr);
    Message* m = nullptr;
    Asn1Value reject;
    if (!CmipDecode(pdu, m, reject, lk, false) || !m) return 0;
    if (m->type() == MessType::EventReq) {
        auto* ev = static_cast<EventReq*>(m);
        PMIException frame;
        offer_to_active_sieves(ev, find_notification_info(ev), zuz_info, "%d\n", "");
        acc_check_event_filter(pdu, ev);
        frame.set(nullptr);
    }
    Message::delete_message(m);
    // Every sieve still stands, in its order.
    check(q->nmq() == count);
    OmniSieveQ* s = q->fiq();
    for (auto& p : sieves) {
        check(s == p.get());
        s = q->niq(s);
    }
    check(s == &own);
    return 0;
}
