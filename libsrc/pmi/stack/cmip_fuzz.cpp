// Fuzz target of the CMIP decoder: any octets a peer may send. CmipDecode must never
// throw; a false answer carries a reject and no message; a decoded message encodes again.
#include <cstddef>
#include <cstdint>

#include "pmi/Cmip.h"
#include "pmi/PMIException.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Pending requests: the invoke id picks one of the seven request types, or none.
MessType pending(void*, void* key, Lookup*) {
    long id = *static_cast<long*>(key);
    return static_cast<MessType>(id % 8 == 7 ? -1 : id % 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Asn1Value pdu;
    try {
        pdu = Asn1Value(DataUnit(static_cast<unsigned long>(size), data));
    } catch (ExceptionType* e) {
        delete e;  // not one BER element: the transport never hands this on
        return 0;
    }
    Lookup lk(pending, nullptr);
    Message* m = nullptr;
    Asn1Value reject;
    bool ok = CmipDecode(pdu, m, reject, lk, false);
    if (!ok) {
        check(m == nullptr);
        check(static_cast<bool>(reject));
        DataUnit out = reject;
        check(out.size() > 0);
        return 0;
    }
    if (m) {
        // Override flags never come from a peer.
        if (m->is_request())
            check((static_cast<ReqMess*>(m)->flags &
                   (ReqMess::OVERRIDE_NB_PERMS | ReqMess::OVERRIDE_ATTR_CHECKS)) == 0);
        Asn1Value again;
        Message* complaint = nullptr;
        CmipEncode(m->id, m, again, complaint);
        if (again) {
            DataUnit out = again;
            check(out.size() > 0);
        }
        Message::delete_message(complaint);
        Message::delete_message(m);
    }
    return 0;
}
