// Arbitrary octets as CMIP from a peer, handed to the request engine over the host's
// objects: whatever decodes as a request goes to the access point as the CMIS port would
// hand it over. Nothing may crash or abort, every confirmed request is answered exactly
// once (its linked replies before its one final reply), an unconfirmed one never, and
// once the engine is idle no activity, descriptor, transaction, look-up or lock is left.
//
// Input: one byte of settings (the access-control answer, and whether the slow
// attribute answers at once), then up to eight APDUs, each after a two-byte length.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "inproc_engine.h"
#include "mis/OamMgmntAct.h"
#include "mis/RsrcLock.h"
#include "pmi/Cmip.h"
#include "pmi/PMIException.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Nothing is pending on this side: replies from the peer decode as strays.
MessType nothing_pending(void*, void*, Lookup*) {
    return MessType::TimedOut;
}

const ACEPolicy& policy(uint8_t which) {
    static const ACEPolicy policies[] = {
        ace_policy::fixed(ACE_PERMIT),
        ace_policy::fixed(ACE_PERMIT_CHECK_EACH),
        ace_policy::fixed(static_cast<ACEEnforcementAction>(1)),
        ace_policy::fixed(static_cast<ACEEnforcementAction>(1), false),
        ace_policy::fixed(static_cast<ACEEnforcementAction>(3)),
        ace_policy::throwing("no engine"),
    };
    return policies[which % (sizeof policies / sizeof policies[0])];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    InProcEngine& e = InProcEngine::get();
    if (!e.failure.empty()) {
        std::fprintf(stderr, "engine_fuzz: %s\n", e.failure.c_str());
        __builtin_trap();
    }
    e.ace->set_policy(policy(data[0] & 0x7));
    HostModel::slow_ms = 0;  // answers on the next pass: no timers outlive an input
    PMIException frame;

    struct Sent {
        bool confirmed;
        int finals = 0;
    };
    std::map<int32_t, Sent> sent;
    static int32_t next_id = 1;
    size_t at = 1;
    for (int n = 0; n < 8 && at + 2 <= size; ++n) {
        size_t len = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        if (len == 0 || len > size - at) break;
        Asn1Value pdu;
        try {
            pdu = Asn1Value(DataUnit(static_cast<unsigned long>(len), data + at));
        } catch (ExceptionType* x) {
            delete x;  // not one BER element: the transport never hands this on
            pdu = Asn1Value();
        }
        at += len;
        if (!pdu) continue;
        Lookup lk(nothing_pending, nullptr);
        Message* m = nullptr;
        Asn1Value reject;
        if (!CmipDecode(pdu, m, reject, lk, false) || !m) continue;
        if (!m->is_request()) {
            Message::delete_message(m);
            continue;
        }
        // The port hands requests over under identifiers of its own; a cancel names
        // one of the gets handed over before it.
        m->id = next_id;
        next_id = next_id % 0x3fffffff + 1;  // stays positive however long the run
        if (m->type() == MessType::CancelGetReq && !sent.empty()) {
            auto* c = static_cast<CancelGetReq*>(m);
            auto it = sent.begin();
            std::advance(it, static_cast<long>(static_cast<uint32_t>(c->get_id) % sent.size()));
            c->get_id = it->first;
        }
        sent[m->id] = Sent{static_cast<ReqMess*>(m)->mode == CONFIRMED};
        e.submit(m);
    }
    check(e.drain());

    for (const Message* r : e.sap.kept) {
        auto it = sent.find(r->id);
        check(it != sent.end());        // a reply to a request that was made
        check(it->second.confirmed);    // and that asked for replies
        check(it->second.finals == 0);  // nothing after the final reply
        if (r->is_request() || !static_cast<const ResMess*>(r)->linked) ++it->second.finals;
    }
    for (const auto& [id, s] : sent) check(!s.confirmed || s.finals == 1);
    e.sap.clear();

    for (OamXactStatCounter k : {OX_A_ACT, OX_A_MGMNTACT, OX_A_INTERNACT, OX_A_DESC, OX_A_XACT,
                                 OX_A_REQXACT, OX_A_OBJXACT, OX_A_LOOKUP, OX_A_HREF})
        check(oamxact_stats().counter(k) == 0);
    check(RsrcLock::lock_count() == 0);
    check(OamMgmntActivity::sap_records() == 0);
    check(HostModel::slow_pending() == 0);
    frame.set(nullptr);
    return 0;
}
