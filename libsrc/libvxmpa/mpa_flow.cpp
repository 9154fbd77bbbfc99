// The message flow of the CMIS port around its associations: host requests to the
// association of their destination, the output waiters, ageing; the flow of one
// association is the stack's (pmi/CmipAssociation.h).
#include <cstdint>
#include <new>

#include "Mpa.h"
#include "pmi/CmipTrace.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

// ---------------------------------------------------------------------------
// Local answers

void reject_to_local(MessType t, MessagePtr m) {
    MessagePtr n(Message::new_message(t));
    if (n) {
        n->id = m->id;
        n->src = m->dst;
        n->dst = m->src;
        if (m->type() == MessType::CancelGetReq && !n->is_request())
            static_cast<ResMess*>(n.get())->get_id = static_cast<const CancelGetReq*>(m.get())->get_id;
    }
    m.reset();
    if (!mpa_sap || !n) return;
    try {
        if (mpa_sap->send(n.get(), MessageSAP::NO_BLOCK_LIMIT)) n.release();
    } catch (ExceptionType* e) {
        delete e;  // an answer the host refuses is dropped
    }
}

void MPA_Association::wake_output_waiters() {
    std::vector<Callback> waiters = std::move(output_waiters);
    output_waiters.clear();
    for (const Callback& w : waiters) post_callback(w, nullptr);
}

bool mpa_output_held(const Address& peer, const Callback& drained) {
    for (MPA_Association* a : mpa_associations_with_peer(peer)) {
        if (!(a->peer_addr == peer)) continue;
        if (!a->output_held()) return false;
        for (const Callback& w : a->output_waiters)
            if (w == drained) return true;
        a->output_waiters.push_back(drained);
        return true;
    }
    return false;
}

void mpa_forget_output_waiter(const Callback& drained) {
    for (MPA_Association* a = MPA_Association::aa_list.fiq(); a;
         a = MPA_Association::aa_list.niq(a))
        std::erase(a->output_waiters, drained);
    purge_callback(drained);
}

MessType lookup(MPA_Association* a, long invoke_id) {
    return a ? a->lookup(invoke_id) : MessType::TimedOut;
}

// ---------------------------------------------------------------------------
// Host request to a peer

// The SAP runs it after requests have been queued: it takes every queued request.
void mpa_request_callback(void*, void*) {
    Message* taken = nullptr;
    while (mpa_sap && mpa_sap->receive_request(taken) && taken) {
        MessagePtr m(taken);
        taken = nullptr;
        MPA_Association* a = nullptr;
        if (m->dst.atag == 2 || m->dst.atag == 4) a = MPA_Association::find_association(m.get());
        if (a) {
            a->send_request(std::move(m));
        } else {
            reject_to_local(MessType::DestUnreach, std::move(m));
        }
    }
}

void mpa_receive_response(void* association, void* handle) {
    cmip_association_receive_response(association, handle);
}

// ---------------------------------------------------------------------------
// Ageing

void mpa_age_pending(void*, void*) {
    for (MPA_Association* a = MPA_Association::aa_list.fiq(); a;
         a = MPA_Association::aa_list.niq(a))
        a->age_pending();
}
