// libvxmpa: the CMIS port of a host process.
//
// The host calls init_mpa once with a TCP port and receives a MessageSAP. From then on
// the library listens on the port for ACSE associations that carry CMIP, accepts them
// after checking their CMIP user information and the peer's address, opens associations
// of its own when the host sends a request to a destination that has none, and passes
// CMIS messages between the associations and the host over an in-process pair of kernel
// SAPs. The host never sees an association:
//
//   - a request from a peer reaches the host's SAP under a fresh kernel identifier, with
//     the association's peer address as source; the host answers it on the same SAP;
//   - a request the host sends to a destination (tag 2 or 4, value the called
//     presentation address) goes out on that destination's association, and its
//     replies come back on the host's SAP under the host's own identifier.
//
// Everything runs on the thread that runs the scheduler; nothing is locked.
//
// Settings (read through the installation table, so from the environment or from the
// settings file the host has loaded before init_mpa):
//   VX_MPA_LISTEN_ADDRESS  host name or dotted IPv4 address to listen on (default: all)
//   VX_MPA_ALLOWED_PEERS   host names or addresses, separated by blanks or commas, whose
//                          associations are accepted (default: the local host and the
//                          VX_SERVER host); others are refused with result 1, diagnostic 1
//   VX_MPA_REPLY_TIMEOUT   seconds after which a request sent to a peer that has had no
//                          reply, or still waits to be sent, is answered to the host
//                          with TimedOut (default 600; 0 switches ageing off)
//   VX_MPA_SETUP_TIMEOUT   seconds an association this side opens may take to be
//                          confirmed; then it is aborted and what waits for it is
//                          answered with DestUnreach (default 30)
//   VX_MPA_IDLE_TIMEOUT    seconds a connection from a peer may stay without an
//                          association before it is closed (default 60)
//   VX_MPA_INITIAL_PDU_LIMIT  largest PDU in octets taken before an association is
//                          accepted; a larger one closes the connection (default 65536)
//   VX_MPA_OUTPUT_BOUND    octets of output queued for one connection past which its
//                          input is no longer read until the output drains (default
//                          4194304)
//   VX_MPA_STALL_TIMEOUT   seconds a connection may stay stopped that way before its
//                          association is aborted (default 120)
//   VX_MPA_REQUEST_BOUND   confirmed requests of one association the host may be
//                          working on at once; past it the association's input is not
//                          read until the host has answered one (default 16)
//
// The output bound holds for the host's replies too: mpa_output_held tells the host
// that the association a reply goes to has output waiting past its bound, and the host
// makes no more replies for it until the output has drained.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "pmi/Acse.h"
#include "pmi/Address.h"
#include "pmi/Asn1Value.h"
#include "pmi/Cmip.h"
#include "pmi/DebugI18n.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/Oid.h"

class MPA_Association;

// The library's queues (the list of associations and the queues of each): a ring through
// the elements' own queue links, as the management API's queues make, without their
// lock. Everything here runs on the scheduler's thread, and the lock would otherwise be
// taken and given back a few times for every message, and once for every association a
// request's destination is compared with.
template <class E>
class MpaQueue {
  public:
    MpaQueue() = default;
    MpaQueue(const MpaQueue&) = delete;
    MpaQueue& operator=(const MpaQueue&) = delete;

    // Appends e, which must be in no queue.
    E* enq(E* e) {
        VX_ASSERT(e->next == nullptr && e->prev == nullptr);
        if (!head_) {
            e->next = e->prev = e;
            head_ = e;
        } else {
            QueueElem* tail = head_->prev;
            e->next = head_;
            e->prev = tail;
            tail->next = e;
            head_->prev = e;
        }
        return e;
    }
    // Removes and returns the first element; null when empty.
    E* deq() { return head_ ? exq(fiq()) : nullptr; }
    // Removes e, which must be in this queue.
    E* exq(E* e) {
        VX_ASSERT(e->next != nullptr && e->prev != nullptr);
        if (e->next == e) {
            VX_ASSERT(head_ == e);
            head_ = nullptr;
        } else {
            e->prev->next = e->next;
            e->next->prev = e->prev;
            if (head_ == e) head_ = e->next;
        }
        e->next = e->prev = nullptr;
        return e;
    }
    E* fiq() const { return static_cast<E*>(head_); }
    E* liq() const { return head_ ? static_cast<E*>(head_->prev) : nullptr; }
    // The element after e; null after the last.
    E* niq(E* e) const {
        if (!e || !e->next || e->next == head_) return nullptr;
        return static_cast<E*>(e->next);
    }
    int nmq() const {
        int n = 0;
        if (QueueElem* e = head_) {
            do {
                ++n;
                e = e->next;
            } while (e != head_);
        }
        return n;
    }

  private:
    QueueElem* head_ = nullptr;
};

// The library's ACSE service access point.
class MPA_SAP : public A_SAP {
  public:
    // Registers the SAP under the address; the A_SAP base also makes the presentation
    // SAP that delivers incoming connections to it.
    explicit MPA_SAP(const DataUnit& paddr);
    ~MPA_SAP() override;

    // A new MPA_Association on this SAP and that common state.
    ACSE_Association* alloc_upper_half(ConnectionCommon* common) override;
    MPA_Association* new_connection(A_Mode mode, ConnectionCommon* common);
};

// An out-pending entry with what the library adds: for a CancelGetReq, the host's
// identifier of the get it cancels (replies carry it back).
class MpaOutPend : public OutPendElem {
  public:
    MpaOutPend(MessType t, long host, long invoke, const Address& source)
        : OutPendElem(t, host, invoke, source) {}
    long host_get_id = -1;
};

// An in-pending entry with, for a CancelGetReq, the peer's identifier of the get it
// cancels (the host sees the kernel identifier instead).
class MpaInPend : public InPendElem {
  public:
    MpaInPend(MessType t, long peer, long kernel, const Address& address)
        : InPendElem(t, peer, kernel, address) {}
    long peer_get_id = -1;
};

// One association of the CMIS port: the user half of an ACSE association.
class MPA_Association : public ACSE_Association {
  public:
    static constexpr int kTimeToLive = 61;

    MPA_Association(MPA_SAP* sap, ConnectionCommon* common);
    // Removes the association from aa_list and purges its queues.
    ~MPA_Association() override;

    // The association on which `m` is to be sent; for a request, one is opened when none
    // exists. Null when there is none and none could be opened.
    static MPA_Association* find_association(Message* m);

    // Sends what the outgoing queue holds while the association is associated and its
    // connection not blocked, in order. False when the association was freed meanwhile
    // (the caller must not touch it then).
    bool send_outgoing();

    bool p_data_ind(Asn1Value& ud) override;
    bool a_associate_ind(const Asn1Value& acn, const Asn1Value& calling_apt,
                         const Asn1Value& calling_aeq, long calling_apid, long calling_aeid,
                         const Asn1Value& called_apt, const Asn1Value& called_aeq, long called_apid,
                         long called_aeid, unsigned long presence, const Asn1Value& user_info,
                         const DataUnit& calling_paddr, const DataUnit& called_paddr,
                         Asn1Value& ctx_list, Asn1Value& ctx_res, const Asn1Value& default_ctx,
                         s_qos& qos, unsigned long p_req, P_Mode mode, unsigned short s_req,
                         long isn, bool t1, bool t2, bool t3, s_conn_id& cid) override;
    bool a_associate_cnf(const Asn1Value& acn, const Asn1Value& resp_apt, const Asn1Value& resp_aeq,
                         long resp_apid, long resp_aeid, unsigned long presence,
                         const Asn1Value& user_info, A_AssocResult result,
                         A_AssocResultSource source, A_AssocDiag diag, const DataUnit& resp_paddr,
                         Asn1Value& ctx_res, P_Result p_result, s_qos& qos, unsigned long p_req,
                         unsigned short s_req, long isn, bool t1, bool t2, s_conn_id& cid) override;
    bool a_release_ind(A_RelReqReason reason, unsigned long presence,
                       const Asn1Value& user_info) override;
    bool a_release_cnf(A_RelResReason reason, unsigned long presence, const Asn1Value& user_info,
                       P_ReleaseResult result) override;
    bool a_abort_ind(A_AssocResultSource source, const Asn1Value& user_info) override;
    bool a_p_abort_ind(P_ProvAbortReason reason) override;

    // Answers a peer's request on this association with a new message of type t and
    // consumes the request. Replies are never answered: they are only deleted.
    void dn_reject(MessType t, MessagePtr m);
    // Answers the host for every queued message and pending entry and empties the
    // queues (the destructor calls it).
    void purge_messages();

    MpaOutPend* add_out_pending(Message* m);
    MpaOutPend* find_out_pending(long invoke_id);
    void remove_out_pending(MpaOutPend* e);
    MpaInPend* add_in_pending(Message* m);
    MpaInPend* find_in_pending(long kernel_id);
    // The in-pending entry of the peer's outstanding request with that invoke id.
    MpaInPend* find_in_pending_by_peer(long peer_id) const;
    void remove_in_pending(MpaInPend* e);

    void refresh_time_to_live() { ttl = kTimeToLive; }
    void assoc_error() {
        ++error_count1;
        ++error_count2;
    }
    // True while the connection may take no output.
    bool blocked() const { return common && common->output_busy; }
    // Whether messages may leave now: associated (or answering what it owes before it
    // confirms a release) and not blocked.
    bool can_send() const { return (state == 1 || state == 3) && !blocked(); }
    // Replies to the peer wait: output over the bound, or queued here.
    bool output_held() const { return (state == 1 || state == 3) && (blocked() || outgoing.fiq()); }
    // Posts the output waiters.
    void wake_output_waiters();

    // Never destroyed: a process may exit with associations still open, and the list
    // must outlive every static destructor that could still walk or unlink them.
    static MpaQueue<MPA_Association>& aa_list;

    int ttl = kTimeToLive;
    // 0 not yet associated, 1 associated, 2 release accepted, 3 release requested by the
    // peer while replies are still owed to it: they go first, then the release is accepted
    int state = 0;
    MpaQueue<OutPendElem> out_pending;
    MpaQueue<InPendElem> in_pending;
    MpaQueue<Message> outgoing;
    Address peer_addr;
    // Confirmed requests of the peer handed to the host and not yet answered (the
    // in-pending entries); input stops at mpa_request_bound.
    long requests_open = 0;
    // Posted when the output has drained (mpa_output_held).
    std::vector<Callback> output_waiters;
    long next_invoke_id = 0;
    long error_count1 = 0;
    long error_count2 = 0;
    Address called_addr;

  private:
    bool send_one(MessagePtr m);
    // Sends one ROSE APDU as presentation user data; false when it could not be sent.
    bool send_apdu(const Asn1Value& apdu);
    // Answers an APDU that could not be decoded; false when the association went.
    bool answer_undecodable(const Asn1Value& apdu, const Asn1Value& reject);
    // In state 3, once every reply owed has left: accepts the release (the response's
    // result). False while replies are still owed.
    bool finish_release();
    // The in-pending entries by the peer's invoke id.
    std::unordered_map<long, MpaInPend*> in_by_peer_;

  public:
    // Sends a host request for the peer in its turn: at once when nothing is queued and
    // the association can send, else after what is queued.
    void send_request(MessagePtr m);
    // Sends a host reply for the peer at once (taking it from m) when nothing is queued
    // and the association can send; else leaves it in m. False when the association was
    // freed meanwhile (the caller must not touch it then).
    bool send_reply_now(MessagePtr& m);
    // Queues a host request for the peer; it ages like a pending entry until it leaves.
    void queue_request(MessagePtr m);
    // One ageing step over the requests still queued; those whose time is up are
    // answered to the host with TimedOut.
    void age_queued();
    // Ageing ticks left of the queued requests.
    std::unordered_map<Message*, int> queued_ttl;

  private:
    bool handle_peer_request(MessagePtr m, long peer_id);
    void handle_peer_reply(MessagePtr m);
    // Cleared when the association is freed, so that code which called out (and may
    // have freed it through an indication) can tell.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Opens the CMIS port on `port` (0: any free port) and stores the host's SAP in *out.
// Failures become the current exception (ResourceLimX).
void init_mpa(uint16_t port, MessageSAP** out);
// The port the CMIS port listens on (0 before init_mpa or when listening failed).
unsigned short mpa_listen_port();

// make_cmip_ui and check_cmip_ui come with the stack (pmi/Acse.h).
bool get_calling_parms(Asn1Value& ap_title, Asn1Value& ae_qual);

// Kernel SAP callbacks and local answers.
void mpa_request_callback(void* ctx, void* sap);
void mpa_detach_callback(void* ctx, void* sap);
void mpa_receive_response(void* association, void* handle);
void mpa_unblock_callback(void* association, void* arg);
// Frees an association that the stack no longer uses (refused or released).
void mpa_reap_callback(void* association, void* arg);
// Aborts an association this side opened that is still not confirmed.
void mpa_setup_expired(void* association, void* arg);
// The association set-up limit in milliseconds.
long mpa_setup_timeout_ms();
// Confirmed requests of one association handed to the host and not yet answered, past
// which its input is not read.
long mpa_request_bound();

// True when replies to `peer` (the source address of a request the host received) wait
// for the association's output to drain: its connection has output over the bound, or
// replies are still queued for it. `drained` is then posted once, when they have gone
// out or the association has gone; a waiter that goes first takes it back with
// mpa_forget_output_waiter. False, and nothing kept, for any other address.
bool mpa_output_held(const Address& peer, const Callback& drained);
void mpa_forget_output_waiter(const Callback& drained);
void reject_to_local(MessType t, MessagePtr m);
void reject_out_pending(MessType t, OutPendElem* e, const Address& src);
MessType lookup(MPA_Association* a, long invoke_id);

// Settings: (re)read them from the installation table; whether the peer of a calling
// presentation address may associate.
void mpa_load_settings();
bool mpa_peer_allowed(const DataUnit& calling_paddr);
// The reply timeout in milliseconds (0: no ageing).
long mpa_reply_timeout_ms();
// (Re)starts the ageing timer with the reply timeout of the settings (init_mpa does).
void mpa_start_ageing();
// One ageing step over all out-pending entries (the ageing timer runs it).
void mpa_age_pending(void* ctx, void* arg);

// Process-wide state.
extern MessageSAP* mpa_sap;
extern Oid acn_oid;
extern Oid forum_acn_oid;
extern int use_forum_acn;
extern Asn1Value my_ap_title;
extern Asn1Value my_ae_qual;
// Replies, rejects and ROSE problems from peers that matched no pending entry and were
// dropped.
extern long mpa_stray_replies;
// Association requests refused (user information or peer address).
extern long mpa_refused_associations;

extern DTDebugI18n mpa_debug;
extern Debug mpa_info;
extern DTErrorI18n mpa_error;
