// The flow of one CMIP association: the user's requests to the peer, the peer's
// requests to the user, the replies both ways, the pending entries, local answers,
// release, purge and ageing.
#include "pmi/CmipAssociation.h"

#include <cstdint>
#include <new>

#include "pmi/Callback.h"
#include "pmi/CmipTrace.h"
#include "pmi/PMIException.h"
#include "pmi/Presentation.h"
#include "pmi/Rose.h"
#include "pmi/Timer.h"
#include "stack_internal.h"

namespace {

// At most this many messages leave one association per call of send_outgoing; the
// rest follow in a posted call, so one busy association cannot hold the scheduler.
constexpr int kBatch = 256;
// Turns of the run queue a linked reply's hold on the output waits at most for the
// replies that follow it.
constexpr int kLinkedHoldTurns = 8;

unsigned hex_of(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

bool is_confirmed_request(const Message* m) {
    return m->is_request() && static_cast<const ReqMess*>(m)->mode == CONFIRMED;
}

// A new message of type t answering m: m's id, source and destination exchanged, and a
// cancel-get's get identifier.
MessagePtr answer_to(MessType t, const Message* m) {
    MessagePtr n(Message::new_message(t));
    if (!n) return nullptr;
    n->id = m->id;
    n->src = m->dst;
    n->dst = m->src;
    if (m->type() == MessType::CancelGetReq && !n->is_request())
        static_cast<ResMess*>(n.get())->get_id = static_cast<const CancelGetReq*>(m)->get_id;
    return n;
}

MessType lookup_fn(void* user, void* key, Lookup*) {
    return static_cast<CmipAssociation*>(user)->lookup(*static_cast<long*>(key));
}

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

// The octets of the presentation PDU that carries an APDU of n octets: the user-data
// PDU wraps it in a tag and a definite length.
unsigned long pdu_octets(unsigned long n) {
    unsigned long length_octets = 1;  // the short form, or the count of the long form
    if (n >= 128)
        for (unsigned long l = n; l; l >>= 8) ++length_octets;
    return 1 + length_octets + n;
}

// errorId of the specific error information of the processing failure that stands in
// for a reply over the association's PDU limit; its errorInfo is the octets of the PDU
// the reply would have been (INTEGER).
const char* const kReplyOverLimitError = "1.3.6.1.4.1.32473.2.9.2";

// Encodes a reply made here in place of another; false when it cannot be encoded.
bool encode_stand_in(long invoke_id, Message* m, Asn1Value& apdu) {
    try {
        Message* complaint = nullptr;
        bool encoded = CmipEncode(invoke_id, m, apdu, complaint);
        Message::delete_message(complaint);
        return encoded;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

bool within_pdu_limit(const Asn1Value& apdu) {
    return pdu_octets(apdu.size()) <= tcp_max_pdu();
}

// Leaves out the attribute list of a create or set result: the result still tells the
// manager that the operation took effect. False for any other reply, or one without the
// list.
bool drop_attribute_list(Message& m) {
    Asn1Value* list = nullptr;
    if (m.type() == MessType::CreateRes) list = &static_cast<CreateRes&>(m).attr_list;
    if (m.type() == MessType::SetRes) list = &static_cast<SetRes&>(m).attr_list;
    if (!list || !*list) return false;
    *list = Asn1Value();
    return true;
}

}  // namespace

// The processing failure that stands in for reply `r` when `r` cannot be encoded. A final
// reply's stand-in carries no parameter, so that it always encodes; a linked one must
// carry the class and error information, and takes the class and instance of `r`.
MessagePtr cmip_processing_failure_for(const ResMess& r) {
    MessagePtr n(Message::new_message(MessType::ProcessFailure));
    if (!n) return nullptr;
    auto* pf = static_cast<ProcessFailure*>(n.get());
    pf->id = r.id;
    pf->src = r.src;
    pf->dst = r.dst;
    // A linked reply of a type without a linked form travels as the final reply.
    pf->linked = r.linked && cmip_has_linked_form(&r);
    if (pf->linked) {
        Asn1Value id, null, info;
        if (!id.encode_oid(TAG_UNIV(6), Oid("2.9.3.2.5.1")) || !null.encode_null(TAG_UNIV(5)) ||
            !info.start_construct(TAG_UNIV(16), 0) || !info.add_component(id) ||
            !info.add_component(null))
            return nullptr;
        pf->oc = r.oc;
        pf->oi = r.oi;
        pf->spec_err_info = info;
    }
    return n;
}

// ---------------------------------------------------------------------------
// Life

CmipAssociation::CmipAssociation(A_SAP* s, ConnectionCommon* c) : ACSE_Association(s, c) {
    if (c) c->cb[2] = Callback(cmip_association_unblock, this);
}

CmipAssociation::~CmipAssociation() {
    *alive_ = false;
    // Nothing posted for this association may run once it is gone.
    purge_callback_data(this);
    end_linked_hold();
    if (common && common->cb[2].handler == cmip_association_unblock && common->cb[2].data == this)
        common->cb[2] = Callback();
}

// Posted when a linked reply's hold began: once the run queue holds nothing else (the
// callbacks that may make the rest of the request's replies have run), or after
// kLinkedHoldTurns turns of it, what is held goes out.
void cmip_association_end_linked_hold(void* association, void*) {
    StackGuard l;
    auto* a = static_cast<CmipAssociation*>(association);
    if (a->linked_hold_ && sched_q.size() != 0 && ++a->linked_hold_turns_ < kLinkedHoldTurns) {
        post_callback(Callback(cmip_association_end_linked_hold, a), nullptr);
        return;
    }
    a->end_linked_hold();
}

void CmipAssociation::hold_for_linked() {
    if (linked_hold_ || !common) return;
    linked_hold_ = true;
    linked_hold_turns_ = 0;
    tcp_hold_output(common);
    post_callback(Callback(cmip_association_end_linked_hold, this), nullptr);
}

void CmipAssociation::end_linked_hold() {
    if (!linked_hold_) return;
    linked_hold_ = false;
    purge_callback(Callback(cmip_association_end_linked_hold, this));
    tcp_release_output(common);
}

void cmip_association_unblock(void* association, void*) {
    StackGuard l;
    auto* a = static_cast<CmipAssociation*>(association);
    // A batch of queued replies leaves in one write.
    OutputHold hold(a->common);
    a->send_outgoing();
}

bool CmipAssociation::to_upper(MessagePtr& m, bool with_reply_callback) {
    MessageSAP* u = upper_sap();
    if (!u || !m) return false;
    try {
        bool taken = with_reply_callback
                         ? u->send(m.get(), Callback(cmip_association_receive_response, this),
                                   MessageSAP::NO_BLOCK_LIMIT)
                         : u->send(m.get(), MessageSAP::NO_BLOCK_LIMIT);
        if (!taken) return false;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
    m.release();  // the user's now
    return true;
}

// ---------------------------------------------------------------------------
// Local answers

void CmipAssociation::reject_to_local(MessType t, MessagePtr m) {
    MessagePtr n = answer_to(t, m.get());
    m.reset();
    to_upper(n, false);  // an answer the user refuses is dropped
}

void CmipAssociation::reject_out_pending(MessType t, OutPendElem* e) {
    MessagePtr n(Message::new_message(t));
    if (!n) return;
    n->id = static_cast<int32_t>(e->host_id);
    n->src = peer_addr;
    n->dst = e->src;
    if (e->type == MessType::CancelGetReq && !n->is_request())
        static_cast<ResMess*>(n.get())->get_id =
            static_cast<int32_t>(static_cast<CmipOutPend*>(e)->host_get_id);
    to_upper(n, false);
}

void CmipAssociation::dn_reject(MessType t, MessagePtr m) {
    // A reply is never answered with a reply: two ends would answer each other's
    // answers for ever.
    if (!m->is_request()) return;
    MessagePtr n = answer_to(t, m.get());
    m.reset();
    if (!n) return;
    outgoing.enq(n.release());
    send_outgoing();
}

// ---------------------------------------------------------------------------
// Pending entries

CmipOutPend* CmipAssociation::add_out_pending(Message* m) {
    auto* e = new (std::nothrow) CmipOutPend(m->type(), 0, m->id, m->src);
    if (e) out_pending.enq(e);
    return e;
}

CmipOutPend* CmipAssociation::find_out_pending(long invoke_id) {
    for (OutPendElem* e = out_pending.fiq(); e; e = out_pending.niq(e))
        if (e->invoke_id == invoke_id) return static_cast<CmipOutPend*>(e);
    return nullptr;
}

void CmipAssociation::remove_out_pending(CmipOutPend* e) {
    out_pending.exq(e);
    delete e;
}

CmipInPend* CmipAssociation::add_in_pending(Message* m) {
    auto* e = new (std::nothrow) CmipInPend(m->type(), m->id, 0, Address());
    if (!e) return nullptr;
    try {
        in_by_peer_.emplace(e->peer_id, e);
    } catch (const std::bad_alloc&) {
        delete e;
        return nullptr;
    }
    in_pending.enq(e);
    // The user works on enough of this peer's requests: the rest wait in the socket
    // (nothing more of the input is taken) until it has answered one.
    if (++requests_open >= request_bound() && common) common->input_paused = 1;
    return e;
}

CmipInPend* CmipAssociation::find_in_pending(long kernel_id) {
    for (InPendElem* e = in_pending.fiq(); e; e = in_pending.niq(e))
        if (e->kernel_id == kernel_id) return static_cast<CmipInPend*>(e);
    return nullptr;
}

CmipInPend* CmipAssociation::find_in_pending_by_peer(long peer_id) const {
    auto it = in_by_peer_.find(peer_id);
    return it == in_by_peer_.end() ? nullptr : it->second;
}

void CmipAssociation::remove_in_pending(CmipInPend* e) {
    auto it = in_by_peer_.find(e->peer_id);
    if (it != in_by_peer_.end() && it->second == e) in_by_peer_.erase(it);
    in_pending.exq(e);
    delete e;
    --requests_open;
    if (common && common->input_paused && requests_open < request_bound()) {
        common->input_paused = 0;
        post_callback(common->cb[0], nullptr);  // the transport reads on
    }
}

MessType CmipAssociation::lookup(long invoke_id) {
    OutPendElem* e = find_out_pending(invoke_id);
    return e ? e->type : MessType::TimedOut;
}

// ---------------------------------------------------------------------------
// Sending

bool CmipAssociation::send_outgoing() {
    std::shared_ptr<bool> alive = alive_;
    for (int sent = 0;; ++sent) {
        if (!can_send()) {
            cmip_info.print("send_outgoing this=%x is blocked\n", hex_of(this));
            return true;
        }
        if (!outgoing.fiq()) {
            if (sent == 0) cmip_info.print("send_outgoing this=%x nothing queued\n", hex_of(this));
            output_drained();
            if (state == 3) finish_release();
            return *alive;
        }
        if (sent == kBatch) {
            post_callback(Callback(cmip_association_unblock, this), nullptr);
            return true;
        }
        MessagePtr m(outgoing.deq());
        queued_ttl.erase(m.get());
        if (!send_one(std::move(m)) || !*alive) return false;
    }
}

// One message on the wire; false when the association was freed meanwhile.
bool CmipAssociation::send_one(MessagePtr m) {
    std::shared_ptr<bool> alive = alive_;
    ttl = kTimeToLive;
    bool request = m->is_request();
    long host_id = m->id;
    long host_get_id = -1;
    if (m->type() == MessType::CancelGetReq) {
        // The user names the get by its own identifier; the peer knows it by the invoke
        // identifier it travelled with.
        auto* c = static_cast<CancelGetReq*>(m.get());
        CmipOutPend* g = nullptr;
        for (OutPendElem* e = out_pending.fiq(); e; e = out_pending.niq(e))
            if (e->type == MessType::GetReq && e->host_id == c->get_id && e->src == m->src) {
                g = static_cast<CmipOutPend*>(e);
                break;
            }
        if (!g) {
            reject_to_local(MessType::NoSuchMessageId, std::move(m));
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
        m->id = static_cast<int32_t>(take_invoke_id());
        invoke_id = m->id;
    } else if (static_cast<ResMess*>(m.get())->linked && cmip_has_linked_form(m.get())) {
        invoke_id = take_invoke_id();
    }
    Asn1Value apdu;
    MessagePtr complaint;
    bool encoded = false;
    try {
        Message* c = nullptr;
        encoded = CmipEncode(invoke_id, m.get(), apdu, c);
        complaint.reset(c);
    } catch (ExceptionType* e) {
        delete e;
        encoded = false;
    }
    if (encoded && !request && !within_pdu_limit(apdu)) {
        // The transport would refuse the reply, and the manager would wait for it in
        // vain: a create or set result goes without its attribute list, any other reply
        // becomes a processing failure that says why.
        const unsigned long octets = pdu_octets(apdu.size());
        const unsigned long limit = static_cast<unsigned long>(tcp_max_pdu());
        const bool trimmed = drop_attribute_list(*m) &&
                             encode_stand_in(invoke_id, m.get(), apdu) && within_pdu_limit(apdu);
        cmip_error.print(
            "association: a %s for invoke id %ld would be a PDU of %lu octets, over the limit "
            "of %lu; %s\n",
            mess_type_text(static_cast<int>(m->type())), static_cast<long>(m->id), octets, limit,
            trimmed ? "sent without its attribute list" : "processing failure sent instead");
        if (!trimmed) {
            const auto* over = static_cast<const ResMess*>(m.get());
            MessagePtr failure = cmip_processing_failure_for(*over);
            Asn1Value id, size, info;
            if (failure && over->oc && id.encode_oid(TAG_UNIV(6), Oid(kReplyOverLimitError)) &&
                size.encode_int(TAG_UNIV(2), static_cast<long>(octets)) &&
                info.start_construct(TAG_UNIV(16), 0) && info.add_component(id) &&
                info.add_component(size)) {
                auto* pf = static_cast<ProcessFailure*>(failure.get());
                pf->oc = over->oc;
                pf->oi = over->oi;
                pf->spec_err_info = info;
            }
            m = std::move(failure);
            if (!m || !encode_stand_in(invoke_id, m.get(), apdu)) {
                m.reset();
                assoc_error();
                return true;
            }
            assoc_error();
        }
    }
    if (!encoded) {
        if (!request) {
            // Dropped, the reply would leave the manager waiting until its own time-out:
            // it is told processing failure under the same identifiers instead.
            cmip_error.print(
                "association: a %s for invoke id %ld cannot be encoded; processing failure "
                "sent instead\n",
                mess_type_text(static_cast<int>(m->type())), static_cast<long>(m->id));
            MessagePtr failed = std::move(m);
            m = cmip_processing_failure_for(*static_cast<ResMess*>(failed.get()));
            encoded = m && encode_stand_in(invoke_id, m.get(), apdu);
        }
        if (!encoded) {
            m.reset();
            if (complaint && request) {
                complaint->id = static_cast<int32_t>(host_id);
                to_upper(complaint, false);
            }
            assoc_error();
            return true;
        }
        assoc_error();
    }
    complaint.reset();
    CmipOutPend* entry = nullptr;
    if (is_confirmed_request(m.get())) {
        entry = add_out_pending(m.get());
        if (!entry) {
            m->id = static_cast<int32_t>(host_id);
            if (host_get_id >= 0) static_cast<CancelGetReq*>(m.get())->get_id = host_get_id;
            reject_to_local(MessType::ResourceLimit, std::move(m));
            assoc_error();
            return true;
        }
        entry->host_id = host_id;
        entry->host_get_id = host_get_id;
    }
    bool sent = send_apdu(apdu);
    if (!*alive) {
        // The connection failed inside the send and its abort freed the association,
        // whose purge has answered the user for the entry.
        return false;
    }
    if (!sent) {
        if (entry) {
            remove_out_pending(entry);
            m->id = static_cast<int32_t>(host_id);
            if (host_get_id >= 0) static_cast<CancelGetReq*>(m.get())->get_id = host_get_id;
            reject_to_local(MessType::ResourceLimit, std::move(m));
        }
        assoc_error();
        return true;
    }
    return true;
}

CmipApduTap cmip_apdu_tap = nullptr;

bool CmipAssociation::send_apdu(const Asn1Value& apdu) {
    if (cmip_apdu_tap) cmip_apdu_tap(*this, true, apdu);
    try {
        Asn1Value ud;
        return init_user_data(ud) && add_user_data(ud, P_SINGLE_ASN1, 1, apdu) && p_data_req(ud);
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

void CmipAssociation::send_request(MessagePtr m) {
    // Nothing waits before it and the connection takes output: it goes out at once, as
    // the queue would send it, without a stay in the queue and the ageing table.
    if (can_send() && !outgoing.fiq()) {
        send_one(std::move(m));
        return;
    }
    queue_request(std::move(m));
    send_outgoing();
}

bool CmipAssociation::send_reply_now(MessagePtr& m) {
    if (!can_send() || outgoing.fiq()) return true;
    return send_one(std::move(m));
}

void CmipAssociation::queue_request(MessagePtr m) {
    if (is_confirmed_request(m.get())) queued_ttl[m.get()] = OutPendElem::kTimeToLive;
    outgoing.enq(m.release());
}

void CmipAssociation::age_pending() {
    if (!queued_ttl.empty()) {
        Message* m = outgoing.fiq();
        while (m) {
            Message* next = outgoing.niq(m);
            auto it = queued_ttl.find(m);
            if (it != queued_ttl.end() && --it->second <= 0) {
                queued_ttl.erase(it);
                outgoing.exq(m);
                cmip_info.print("age_pending: aa = %x queued mid = %d timed out\n", hex_of(this),
                                static_cast<int>(m->id));
                reject_to_local(MessType::TimedOut, MessagePtr(m));
            }
            m = next;
        }
    }
    OutPendElem* e = out_pending.fiq();
    while (e) {
        OutPendElem* next = out_pending.niq(e);
        if (--e->ttl <= 0) {
            cmip_info.print("age_pending: aa = %x mid = %d timed out\n", hex_of(this),
                            static_cast<int>(e->host_id));
            out_pending.exq(e);
            reject_out_pending(MessType::TimedOut, e);
            delete static_cast<CmipOutPend*>(e);
        }
        e = next;
    }
}

// ---------------------------------------------------------------------------
// Receiving

bool CmipAssociation::answer_undecodable(const Asn1Value& apdu, const Asn1Value& reject) {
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
    if (!acse_provider_abort(peer)) a_abort_req(Asn1Value());
    return false;
}

void CmipAssociation::end_unreadable_reply(const Asn1Value& apdu) {
    // Left pending, the request would wait for its time-out and be told it timed out,
    // though its reply came: it is ended now with the reply it could not read. What
    // the peer still sends for it is stray.
    long id = 0;
    if (!CmipAnsweredInvokeId(apdu, id)) return;
    CmipOutPend* e = find_out_pending(id);
    if (!e) return;
    cmip_info.print("am::p_data_ind aa=%x reply to mid=%d unreadable: the request ends\n",
                    hex_of(this), static_cast<int>(e->host_id));
    out_pending.exq(e);
    reject_out_pending(MessType::MistypedRes, e);
    delete e;
}

bool CmipAssociation::p_data_ind(Asn1Value& ud) {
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
    if (cmip_apdu_tap) cmip_apdu_tap(*this, false, apdu);
    MessagePtr m;
    Asn1Value reject;
    Lookup lk(lookup_fn, this);
    bool decoded = false;
    try {
        Message* got = nullptr;
        decoded = CmipDecode(apdu, got, reject, lk, true);
        m.reset(got);
    } catch (ExceptionType* e) {
        delete e;
        decoded = false;
    }
    if (!decoded) {
        m.reset();
        cmip_info.print("am::p_data_ind aa=%x undecodable PDU\n", hex_of(this));
        assoc_error();
        end_unreadable_reply(apdu);
        answer_undecodable(apdu, reject);
        return false;
    }
    if (!m) return true;  // a reject the codec ignores
    long peer_id = m->id;
    m->src = peer_addr;
    if (m->is_request()) return handle_peer_request(std::move(m), peer_id);
    handle_peer_reply(std::move(m));
    return true;
}

bool CmipAssociation::handle_peer_request(MessagePtr m, long peer_id) {
    auto* r = static_cast<ReqMess*>(m.get());
    // What a peer may not ask for: overriding name-binding permissions and attribute checks.
    r->flags &= ~(ReqMess::OVERRIDE_NB_PERMS | ReqMess::OVERRIDE_ATTR_CHECKS | ReqMess::PEER_PROVEN);
    // A peer that has asked for the release invokes nothing more: ROSE's
    // initiatorReleasing.
    if (state == 3) {
        dn_reject(MessType::AssocReleased, std::move(m));
        return true;
    }
    // An invoke id is the peer's name for one outstanding operation: a second invoke
    // under the name of one still outstanding is ROSE's duplicateInvocation.
    if (find_in_pending_by_peer(peer_id)) {
        cmip_info.print("am::p_data_ind aa=%x duplicate mid=%d rejected\n", hex_of(this),
                        static_cast<int>(peer_id));
        dn_reject(MessType::DupMessageId, std::move(m));
        return true;
    }
    // Requests the association answers itself never reach the SAP.
    if (take_peer_request(m)) return true;
    long peer_get_id = -1;
    if (m->type() == MessType::CancelGetReq) {
        auto* c = static_cast<CancelGetReq*>(m.get());
        CmipInPend* g = find_in_pending_by_peer(c->get_id);
        if (!g || g->type != MessType::GetReq) {
            // Only an M-GET is cancelled: another outstanding operation is a mistyped one.
            dn_reject(g ? MessType::MistypedOp : MessType::NoSuchMessageId, std::move(m));
            return true;
        }
        // The user knows the get by the kernel identifier it was handed over with.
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
            static_cast<CancelGetReq*>(m.get())->get_id = static_cast<int32_t>(peer_get_id);
    };
    if (r->mode != CONFIRMED) {
        m->id = static_cast<int32_t>(upper_sap() ? upper_sap()->new_id() : 0);
        if (!to_upper(m, false)) {
            restore();
            dn_reject(MessType::ProcessFailure, std::move(m));
        }
        return true;
    }
    CmipInPend* e = add_in_pending(m.get());
    if (!e) {
        dn_reject(MessType::ProcessFailure, std::move(m));
        return true;
    }
    long kernel_id = upper_sap() ? upper_sap()->new_id() : 0;
    e->kernel_id = kernel_id;
    e->peer_get_id = peer_get_id;
    m->id = static_cast<int32_t>(kernel_id);
    if (m->type() == MessType::GetReq) e->addr = m->dst;
    if (!to_upper(m, true)) {
        // The user never saw the request: nothing will answer the entry.
        remove_in_pending(e);
        restore();
        dn_reject(MessType::ProcessFailure, std::move(m));
    }
    return true;
}

void CmipAssociation::handle_peer_reply(MessagePtr m) {
    CmipOutPend* e = find_out_pending(m->id);
    if (!e) {
        // A reply, reject or ROSE problem that answers nothing pending here (a late
        // reply, a duplicate, or a peer answering our answers): dropped, never answered.
        stray_reply(*m);
        assoc_error();
        cmip_info.print("am::p_data_ind aa=%x stray reply type=%d mid=%d dropped\n", hex_of(this),
                        static_cast<int>(m->type()), static_cast<int>(m->id));
        return;
    }
    auto* r = static_cast<ResMess*>(m.get());
    m->dst = e->src;
    m->id = static_cast<int32_t>(e->host_id);
    // Every reply to a cancel-get names the get in the user's terms (the protocol
    // carries it only in some of them).
    if (e->type == MessType::CancelGetReq) r->get_id = static_cast<int32_t>(e->host_get_id);
    if (r->linked)
        e->reset_time_to_live();
    else
        remove_out_pending(e);
    if (!to_upper(m, false)) {
        assoc_error();
        cmip_info.print("am::p_data_ind aa=%x reply mid=%d refused by the user, dropped\n",
                        hex_of(this), static_cast<int>(m->id));
    }
}

// ---------------------------------------------------------------------------
// User reply to a peer

void cmip_association_receive_response(void* association, void* handle) {
    // A posted callback: in the thread-safe library it may run on any thread, beside the
    // stack's own work on the association.
    StackGuard l;
    auto* a = static_cast<CmipAssociation*>(association);
    // The replies taken here (a linked reply's successors, the end of a scoped get) leave
    // in one write, so that the peer is woken once for them.
    OutputHold hold(a->common);
    MessageSAP* u = a->upper_sap();
    int taken = 0;
    bool more_follow = false;  // the last reply taken was a linked one
    Message* got = nullptr;
    // Every reply already queued on the entry goes at once (a scoped get may have queued
    // thousands of linked replies), so they leave in one batch.
    while (u && u->receive_response(ResponseHandle(handle), got) && got) {
        MessagePtr m(got);
        got = nullptr;
        ++taken;
        CmipInPend* e = a->find_in_pending(m->id);
        if (!e) {
            cmip_info.print("receive_response: not in pending queue aa = %x mid = %x\n",
                            hex_of(a), static_cast<unsigned>(m->id));
            continue;
        }
        auto* r = static_cast<ResMess*>(m.get());
        more_follow = r->linked;
        m->id = static_cast<int32_t>(e->peer_id);
        if (e->type == MessType::CancelGetReq && r->get_id >= 0 && e->peer_get_id >= 0)
            r->get_id = static_cast<int32_t>(e->peer_get_id);
        if (!r->linked) a->remove_in_pending(e);
        // The first reply of a call goes straight out when it can; what follows it is
        // queued and sent below in batches, as before.
        if (taken == 1 && !a->send_reply_now(m)) return;
        if (m) a->outgoing.enq(m.release());
    }
    if (taken == 0) {
        cmip_info.print("receive_response: no message\n");
        return;
    }
    if (a->can_send()) {
        cmip_info.print("receive_response: Sending Response Message\n");
        if (!a->send_outgoing()) return;
    }
    // A linked reply holds the output for the replies that follow it; the reply that
    // ends a request lets out what was held. So does a reply while the peer has other
    // requests outstanding and the run queue has work (their commits may be answered in
    // the same pass): their replies leave together and wake the peer once.
    if (more_follow || (a->in_pending.fiq() && sched_q.size() != 0))
        a->hold_for_linked();
    else
        a->end_linked_hold();
    cmip_info.print("receive_response: Leaving Now\n");
}

// ---------------------------------------------------------------------------
// Release

namespace {

bool holds_request(const AssocQueue<Message>& q) {
    for (Message* m = q.fiq(); m; m = q.niq(m))
        if (m->is_request()) return true;
    return false;
}

}  // namespace

bool CmipAssociation::a_release_ind(A_RelReqReason, unsigned long, const Asn1Value&) {
    Asn1Value none;
    // What this side awaits from the peer, or has yet to ask of it, holds the release back.
    if (out_pending.fiq() || holds_request(outgoing)) return a_release_res(1, none, 1);
    state = 3;
    if (in_pending.fiq() || outgoing.fiq()) {
        // Requests that came before the release are answered first: the response
        // follows the last of their replies (finish_release).
        cmip_info.print("am::a_release_ind aa=%x release waits for the replies owed\n",
                        hex_of(this));
        return true;
    }
    return finish_release();
}

bool CmipAssociation::finish_release() {
    if (state != 3 || in_pending.fiq() || outgoing.fiq()) return false;
    state = 2;
    std::shared_ptr<bool> alive = alive_;
    Asn1Value none;
    bool ok = a_release_res(0, none, 0);
    if (!*alive) return false;
    released();
    return ok;
}

// ---------------------------------------------------------------------------
// Purge

void CmipAssociation::purge_messages() {
    queued_ttl.clear();
    while (MessagePtr m{outgoing.deq()}) {
        // A reply for the peer, which has gone, is dropped.
        if (m->is_request())
            reject_to_local(state == 1 ? MessType::TimedOut : MessType::DestUnreach, std::move(m));
    }
    while (OutPendElem* e = out_pending.deq()) {
        reject_out_pending(MessType::AssocReleased, e);
        delete static_cast<CmipOutPend*>(e);
    }
    in_by_peer_.clear();
    while (InPendElem* e = in_pending.deq()) {
        if (MessageSAP* u = upper_sap()) u->cancel_callback(e->kernel_id);
        delete static_cast<CmipInPend*>(e);
    }
    if (MessageSAP* u = upper_sap()) u->cancel_callback(Callback(cmip_association_receive_response, this));
    requests_open = 0;
    output_drained();
}

