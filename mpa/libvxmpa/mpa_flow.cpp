// The message flow of the CMIS port: host requests to peers, peer requests to the host,
// the replies both ways, the pending entries, local answers, purge and ageing.
#include <cstdint>

#include "Mpa.h"
#include "pmi/PMIException.h"
#include "pmi/Presentation.h"
#include "pmi/Rose.h"
#include "pmi/Scheduler.h"

namespace {

// At most this many messages leave one association per call of send_outgoing; the
// rest follow in a posted call, so one busy association cannot hold the scheduler.
constexpr int kBatch = 256;

unsigned hex_of(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

bool is_confirmed_request(const Message* m) {
    return m->is_request() && static_cast<const ReqMess*>(m)->mode == CONFIRMED;
}

// Hands a message to the host; false when the host's SAP did not take it.
bool to_host(Message* m) {
    if (!mpa_sap) return false;
    try {
        return mpa_sap->send(m, MessageSAP::NO_BLOCK_LIMIT);
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// Hands a confirmed request to the host with the reply callback of the association.
bool to_host(Message* m, MPA_Association* a) {
    if (!mpa_sap) return false;
    try {
        return mpa_sap->send(m, Callback(mpa_receive_response, a), MessageSAP::NO_BLOCK_LIMIT);
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// A new message of type t answering m: m's id, source and destination exchanged, and a
// cancel-get's get identifier.
Message* answer_to(MessType t, const Message* m) {
    Message* n = Message::new_message(t);
    if (!n) return nullptr;
    n->id = m->id;
    n->src = m->dst;
    n->dst = m->src;
    if (m->type() == MessType::CancelGetReq && !n->is_request())
        static_cast<ResMess*>(n)->get_id = static_cast<const CancelGetReq*>(m)->get_id;
    return n;
}

MessType lookup_fn(void* user, void* key, Lookup*) {
    return lookup(static_cast<MPA_Association*>(user), *static_cast<long*>(key));
}

}  // namespace

// ---------------------------------------------------------------------------
// Local answers

void reject_to_local(MessType t, Message* m) {
    Message* n = answer_to(t, m);
    Message::delete_message(m);
    if (n && !to_host(n)) Message::delete_message(n);
}

void reject_out_pending(MessType t, OutPendElem* e, const Address& src) {
    Message* n = Message::new_message(t);
    if (!n) return;
    n->id = static_cast<int32_t>(e->host_id);
    n->src = src;
    n->dst = e->src;
    if (e->type == MessType::CancelGetReq && !n->is_request())
        static_cast<ResMess*>(n)->get_id =
            static_cast<int32_t>(static_cast<MpaOutPend*>(e)->host_get_id);
    if (!to_host(n)) Message::delete_message(n);
}

void MPA_Association::dn_reject(MessType t, Message* m) {
    if (!m->is_request()) {
        // A reply is never answered with a reply: two ends would answer each other's
        // answers for ever.
        Message::delete_message(m);
        return;
    }
    Message* n = answer_to(t, m);
    Message::delete_message(m);
    if (!n) return;
    outgoing.enq(n);
    send_outgoing();
}

// ---------------------------------------------------------------------------
// Pending entries

MpaOutPend* MPA_Association::add_out_pending(Message* m) {
    auto* e = new (std::nothrow) MpaOutPend(m->type(), 0, m->id, m->src);
    if (e) out_pending.enq(e);
    return e;
}

MpaOutPend* MPA_Association::find_out_pending(long invoke_id) {
    for (OutPendElem* e = out_pending.fiq(); e; e = out_pending.niq(e))
        if (e->invoke_id == invoke_id) return static_cast<MpaOutPend*>(e);
    return nullptr;
}

void MPA_Association::remove_out_pending(MpaOutPend* e) {
    out_pending.exq(e);
    delete e;
}

MpaInPend* MPA_Association::add_in_pending(Message* m) {
    auto* e = new (std::nothrow) MpaInPend(m->type(), m->id, 0, Address());
    if (e) in_pending.enq(e);
    return e;
}

MpaInPend* MPA_Association::find_in_pending(long kernel_id) {
    for (InPendElem* e = in_pending.fiq(); e; e = in_pending.niq(e))
        if (e->kernel_id == kernel_id) return static_cast<MpaInPend*>(e);
    return nullptr;
}

void MPA_Association::remove_in_pending(MpaInPend* e) {
    in_pending.exq(e);
    delete e;
}

MessType lookup(MPA_Association* a, long invoke_id) {
    OutPendElem* e = a ? a->find_out_pending(invoke_id) : nullptr;
    return e ? e->type : MessType::TimedOut;
}

// ---------------------------------------------------------------------------
// Host request to a peer

// The SAP runs it after requests have been queued: it takes every queued request.
void mpa_request_callback(void*, void*) {
    Message* m = nullptr;
    while (mpa_sap && mpa_sap->receive_request(m) && m) {
        MPA_Association* a = nullptr;
        if (m->dst.atag == 2 || m->dst.atag == 4) a = MPA_Association::find_association(m);
        if (a) {
            a->queue_request(m);
            a->send_outgoing();
        } else {
            reject_to_local(MessType::DestUnreach, m);
        }
        m = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Sending

bool MPA_Association::send_outgoing() {
    std::shared_ptr<bool> alive = alive_;
    for (int sent = 0;; ++sent) {
        if (state != 1 || blocked()) {
            cmip_info.print("send_outgoing this=%x is blocked\n", hex_of(this));
            return true;
        }
        if (!outgoing.fiq()) {
            if (sent == 0) cmip_info.print("send_outgoing this=%x nothing queued\n", hex_of(this));
            return true;
        }
        if (sent == kBatch) {
            post_callback(Callback(mpa_unblock_callback, this), nullptr);
            return true;
        }
        Message* m = outgoing.deq();
        queued_ttl.erase(m);
        if (!send_one(m) || !*alive) return false;
    }
}

// One message on the wire; false when the association was freed meanwhile.
bool MPA_Association::send_one(Message* m) {
    std::shared_ptr<bool> alive = alive_;
    ttl = kTimeToLive;
    bool request = m->is_request();
    long host_id = m->id;
    long host_get_id = -1;
    if (m->type() == MessType::CancelGetReq) {
        // The host names the get by its own identifier; the peer knows it by the invoke
        // identifier it travelled with.
        auto* c = static_cast<CancelGetReq*>(m);
        MpaOutPend* g = nullptr;
        for (OutPendElem* e = out_pending.fiq(); e; e = out_pending.niq(e))
            if (e->type == MessType::GetReq && e->host_id == c->get_id && e->src == m->src) {
                g = static_cast<MpaOutPend*>(e);
                break;
            }
        if (!g) {
            reject_to_local(MessType::NoSuchMessageId, m);
            return true;
        }
        host_get_id = c->get_id;
        c->get_id = static_cast<int32_t>(g->invoke_id);
    }
    // Requests and linked replies are invocations of this side: each takes the next
    // invoke identifier of the association (a linked reply names the request it
    // answers in its linked identifier, which is the id it carries).
    long invoke_id = m->id;
    if (request) {
        m->id = static_cast<int32_t>(next_invoke_id++);
        invoke_id = m->id;
    } else if (static_cast<ResMess*>(m)->linked && cmip_has_linked_form(m)) {
        invoke_id = next_invoke_id++;
    }
    Asn1Value apdu;
    Message* complaint = nullptr;
    bool encoded = false;
    try {
        encoded = CmipEncode(invoke_id, m, apdu, complaint);
    } catch (ExceptionType* e) {
        delete e;
        encoded = false;
    }
    if (!encoded) {
        Message::delete_message(m);
        if (complaint && request) {
            complaint->id = static_cast<int32_t>(host_id);
            if (!to_host(complaint)) Message::delete_message(complaint);
        } else {
            Message::delete_message(complaint);
        }
        assoc_error();
        return true;
    }
    Message::delete_message(complaint);
    MpaOutPend* entry = nullptr;
    if (is_confirmed_request(m)) {
        entry = add_out_pending(m);
        if (!entry) {
            m->id = static_cast<int32_t>(host_id);
            if (host_get_id >= 0) static_cast<CancelGetReq*>(m)->get_id = host_get_id;
            reject_to_local(MessType::ResourceLimit, m);
            assoc_error();
            return true;
        }
        entry->host_id = host_id;
        entry->host_get_id = host_get_id;
    }
    bool sent = send_apdu(apdu);
    if (!*alive) {
        // The connection failed inside the send and its abort freed the association,
        // whose purge has answered the host for the entry.
        Message::delete_message(m);
        return false;
    }
    if (!sent) {
        if (entry) {
            remove_out_pending(entry);
            m->id = static_cast<int32_t>(host_id);
            if (host_get_id >= 0) static_cast<CancelGetReq*>(m)->get_id = host_get_id;
            reject_to_local(MessType::ResourceLimit, m);
        } else {
            Message::delete_message(m);
        }
        assoc_error();
        return true;
    }
    Message::delete_message(m);
    return true;
}

bool MPA_Association::send_apdu(const Asn1Value& apdu) {
    try {
        Asn1Value ud;
        return init_user_data(ud) && add_user_data(ud, P_SINGLE_ASN1, 1, apdu) && p_data_req(ud);
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

void MPA_Association::queue_request(Message* m) {
    if (is_confirmed_request(m)) queued_ttl[m] = OutPendElem::kTimeToLive;
    outgoing.enq(m);
}

void MPA_Association::age_queued() {
    if (queued_ttl.empty()) return;
    Message* m = outgoing.fiq();
    while (m) {
        Message* next = outgoing.niq(m);
        auto it = queued_ttl.find(m);
        if (it != queued_ttl.end() && --it->second <= 0) {
            queued_ttl.erase(it);
            outgoing.exq(m);
            cmip_info.print("mpa_age_pending: aa = %x queued mid = %d timed out\n", hex_of(this),
                            static_cast<int>(m->id));
            reject_to_local(MessType::TimedOut, m);
        }
        m = next;
    }
}

// ---------------------------------------------------------------------------
// Receiving

namespace {

// Whether the value is a ROSE APDU at all (possibly inside the wrappers the codec
// accepts), whatever its contents.
bool is_rose_apdu(Asn1Value v) {
    try {
        for (int i = 0; i < 4 && v && v.constructed() && v.tag().tclass == CLASS_CONT &&
                        (v.tag().value == 5 || v.tag().value == 21 || v.tag().value == 101);
             ++i) {
            Asn1Value inner;
            v.first_component(inner);
            v = inner;
        }
        return v && v.constructed() && v.tag().tclass == CLASS_CONT && v.tag().value >= 1 &&
               v.tag().value <= 4;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

}  // namespace

bool MPA_Association::answer_undecodable(const Asn1Value& apdu, const Asn1Value& reject) {
    if (is_rose_apdu(apdu)) {
        // ROSE requires an answer to what it cannot take: the reject the codec built
        // (nothing for a malformed reject, which is never answered).
        if (reject && !send_apdu(reject))
            cmip_info.print("am::p_data_ind aa=%x reject not sent\n", hex_of(this));
        return true;
    }
    // Not ROSE at all: nothing on this association can be trusted to follow.
    cmip_info.print("am::p_data_ind aa=%x user data is no ROSE APDU: provider abort\n",
                    hex_of(this));
    auto* nl = dynamic_cast<NL_A_Association*>(peer);
    if (nl && nl->pconn)
        nl->pconn->a_p_abort_req();
    else
        a_abort_req(Asn1Value());
    return false;
}

bool MPA_Association::p_data_ind(Asn1Value& ud) {
    ttl = kTimeToLive;
    Asn1Value apdu;
    bool have = false;
    try {
        Asn1Value item;
        P_UserDataType t = P_ARBITRARY;
        long ctx = 0;
        have = first_user_data(ud, item, t, ctx, apdu) && apdu;
    } catch (ExceptionType* e) {
        delete e;
        have = false;
    }
    if (!have) {
        assoc_error();
        return false;
    }
    Message* m = nullptr;
    Asn1Value reject;
    Lookup lk(lookup_fn, this);
    bool decoded = false;
    try {
        decoded = CmipDecode(apdu, m, reject, lk, true);
    } catch (ExceptionType* e) {
        delete e;
        decoded = false;
    }
    if (!decoded) {
        Message::delete_message(m);
        cmip_info.print("am::p_data_ind aa=%x undecodable PDU\n", hex_of(this));
        assoc_error();
        answer_undecodable(apdu, reject);
        return false;
    }
    if (!m) return true;  // a reject the codec ignores
    long peer_id = m->id;
    m->src = peer_addr;
    if (m->is_request()) return handle_peer_request(m, peer_id);
    handle_peer_reply(m);
    return true;
}

bool MPA_Association::handle_peer_request(Message* m, long peer_id) {
    auto* r = static_cast<ReqMess*>(m);
    // What a peer may not ask for: overriding name-binding permissions and attribute checks.
    r->flags &= ~(ReqMess::OVERRIDE_NB_PERMS | ReqMess::OVERRIDE_ATTR_CHECKS);
    long peer_get_id = -1;
    if (m->type() == MessType::CancelGetReq) {
        auto* c = static_cast<CancelGetReq*>(m);
        MpaInPend* g = nullptr;
        for (InPendElem* e = in_pending.fiq(); e; e = in_pending.niq(e))
            if (e->type == MessType::GetReq && e->peer_id == c->get_id) {
                g = static_cast<MpaInPend*>(e);
                break;
            }
        if (!g) {
            dn_reject(MessType::NoSuchMessageId, m);
            return true;
        }
        // The host knows the get by the kernel identifier it was handed over with.
        m->dst = g->addr;
        peer_get_id = c->get_id;
        c->get_id = static_cast<int32_t>(g->kernel_id);
    } else {
        m->dst = Address();
    }
    cmip_info.print("am::p_data_ind aa=%x adding mid=%d\n", hex_of(this),
                    static_cast<int>(peer_id));
    auto restore = [&]() {
        m->id = static_cast<int32_t>(peer_id);
        if (peer_get_id >= 0)
            static_cast<CancelGetReq*>(m)->get_id = static_cast<int32_t>(peer_get_id);
    };
    if (r->mode != CONFIRMED) {
        m->id = static_cast<int32_t>(mpa_sap ? mpa_sap->new_id() : 0);
        if (!to_host(m)) {
            restore();
            dn_reject(MessType::ProcessFailure, m);
        }
        return true;
    }
    MpaInPend* e = add_in_pending(m);
    if (!e) {
        dn_reject(MessType::ProcessFailure, m);
        return true;
    }
    long kernel_id = mpa_sap ? mpa_sap->new_id() : 0;
    e->kernel_id = kernel_id;
    e->peer_get_id = peer_get_id;
    m->id = static_cast<int32_t>(kernel_id);
    if (m->type() == MessType::GetReq) e->addr = m->dst;
    if (!to_host(m, this)) {
        // The host never saw the request: nothing will answer the entry.
        remove_in_pending(e);
        restore();
        dn_reject(MessType::ProcessFailure, m);
    }
    return true;
}

void MPA_Association::handle_peer_reply(Message* m) {
    MpaOutPend* e = find_out_pending(m->id);
    if (!e) {
        // A reply, reject or ROSE problem that answers nothing pending here (a late
        // reply, a duplicate, or a peer answering our answers): dropped, never answered.
        ++mpa_stray_replies;
        assoc_error();
        cmip_info.print("am::p_data_ind aa=%x stray reply type=%d mid=%d dropped\n", hex_of(this),
                        static_cast<int>(m->type()), static_cast<int>(m->id));
        Message::delete_message(m);
        return;
    }
    auto* r = static_cast<ResMess*>(m);
    m->dst = e->src;
    m->id = static_cast<int32_t>(e->host_id);
    // Every reply to a cancel-get names the get in the host's terms (the protocol
    // carries it only in some of them).
    if (e->type == MessType::CancelGetReq) r->get_id = static_cast<int32_t>(e->host_get_id);
    if (r->linked)
        e->reset_time_to_live();
    else
        remove_out_pending(e);
    if (!to_host(m)) {
        assoc_error();
        cmip_info.print("am::p_data_ind aa=%x reply mid=%d refused by the host, dropped\n",
                        hex_of(this), static_cast<int>(m->id));
        Message::delete_message(m);
    }
}

// ---------------------------------------------------------------------------
// Host reply to a peer

void mpa_receive_response(void* association, void* handle) {
    auto* a = static_cast<MPA_Association*>(association);
    int taken = 0;
    Message* m = nullptr;
    // Every reply already queued on the entry goes at once (a scoped get may have queued
    // thousands of linked replies), so they leave in one batch.
    while (mpa_sap && mpa_sap->receive_response(ResponseHandle(handle), m) && m) {
        ++taken;
        MpaInPend* e = a->find_in_pending(m->id);
        if (!e) {
            cmip_info.print("mpa_receive_response: not in pending queue aa = %x mid = %x\n",
                            hex_of(a), static_cast<unsigned>(m->id));
            Message::delete_message(m);
            m = nullptr;
            continue;
        }
        auto* r = static_cast<ResMess*>(m);
        m->id = static_cast<int32_t>(e->peer_id);
        if (e->type == MessType::CancelGetReq && r->get_id >= 0 && e->peer_get_id >= 0)
            r->get_id = static_cast<int32_t>(e->peer_get_id);
        if (!r->linked) a->remove_in_pending(e);
        a->outgoing.enq(m);
        m = nullptr;
    }
    if (taken == 0) {
        cmip_info.print("mpa_receive_response: no message\n");
        return;
    }
    if (a->state == 1 && !a->blocked()) {
        cmip_info.print("mpa_receive_response: Sending Response Message\n");
        if (!a->send_outgoing()) return;
    }
    cmip_info.print("mpa_receive_response: Leaving Now\n");
}

// ---------------------------------------------------------------------------
// Purge

void MPA_Association::purge_messages() {
    queued_ttl.clear();
    while (Message* m = outgoing.deq()) {
        if (m->is_request())
            reject_to_local(state == 1 ? MessType::TimedOut : MessType::DestUnreach, m);
        else
            Message::delete_message(m);  // a reply for the peer, which has gone
    }
    while (OutPendElem* e = out_pending.deq()) {
        reject_out_pending(MessType::AssocReleased, e, peer_addr);
        delete static_cast<MpaOutPend*>(e);
    }
    while (InPendElem* e = in_pending.deq()) {
        if (mpa_sap) mpa_sap->cancel_callback(e->kernel_id);
        delete static_cast<MpaInPend*>(e);
    }
    if (mpa_sap) mpa_sap->cancel_callback(Callback(mpa_receive_response, this));
}

// ---------------------------------------------------------------------------
// Ageing

void mpa_age_pending(void*, void*) {
    for (MPA_Association* a = MPA_Association::aa_list.fiq(); a;
         a = MPA_Association::aa_list.niq(a)) {
        a->age_queued();
        OutPendElem* e = a->out_pending.fiq();
        while (e) {
            OutPendElem* next = a->out_pending.niq(e);
            if (--e->ttl <= 0) {
                cmip_info.print("mpa_age_pending: aa = %x mid = %d timed out\n", hex_of(a),
                                static_cast<int>(e->host_id));
                a->out_pending.exq(e);
                reject_out_pending(MessType::TimedOut, e, a->peer_addr);
                delete static_cast<MpaOutPend*>(e);
            }
            e = next;
        }
    }
}
