// One ACSE association carrying CMIP between a peer and a message SAP of this process.
//
// The association is the user half of an ACSE pair. On this side it talks to one
// MessageSAP (upper_sap): requests the SAP's user sends go out to the peer under the
// association's own invoke identifiers and their replies come back under the user's
// identifiers; requests from the peer reach the SAP under fresh identifiers of the SAP
// and the user's replies go back under the peer's. What the class keeps:
//
//   outgoing      messages waiting to be sent, in order; confirmed requests that wait
//                 here age like pending entries (age_pending)
//   out_pending   this side's confirmed requests awaiting the peer's replies, by the
//                 association's invoke identifier, with the user's identifier
//   in_pending    the peer's confirmed requests awaiting the user's replies, by the
//                 peer's invoke identifier, with the SAP's identifier
//
// An M-CANCEL-GET is mapped through this association's own tables only: the user's get
// identifier to the invoke identifier the get travelled with, and back.
//
// Flow control: messages leave only while the connection takes output (its output-busy
// flag is clear); the connection's unblock callback (ConnectionCommon::cb[2]) sends on.
// The peer's confirmed requests that the user has not answered are bounded
// (request_bound): past it the connection's input is not read. The transport's own
// limits (initial PDU, idle, output bound, stall; pmi/Transport.h) hold for every
// connection under it.
//
// Loss: purge_messages answers the user for everything queued or pending
// (AssocReleased for what the peer had, TimedOut or DestUnreach for what never left)
// and forgets what the peer asked. A derived class calls it from its destructor.
//
// Everything runs on the thread that runs the scheduler (under the stack's lock).
#pragma once

#include <memory>
#include <unordered_map>

#include "pmi/Acse.h"
#include "pmi/Address.h"
#include "pmi/Cmip.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/Queue.h"
#include "pmi/VXAssert.h"

// The association's queues: rings without the management API queues' lock (one
// thread; the lock would be taken a few times for every message).
template <class E>
using AssocQueue = LinkRing<E>;

// An out-pending entry with, for a CancelGetReq, the user's identifier of the get it
// cancels (replies carry it back).
class CmipOutPend : public OutPendElem {
  public:
    CmipOutPend(MessType t, long host, long invoke, const Address& source)
        : OutPendElem(t, host, invoke, source) {}
    long host_get_id = -1;
};

// An in-pending entry with, for a CancelGetReq, the peer's identifier of the get it
// cancels (the user sees the SAP's identifier instead).
class CmipInPend : public InPendElem {
  public:
    CmipInPend(MessType t, long peer, long kernel, const Address& address)
        : InPendElem(t, peer, kernel, address) {}
    long peer_get_id = -1;
};

class CmipAssociation : public ACSE_Association {
  public:
    static constexpr int kTimeToLive = 61;
    static constexpr long kDefaultRequestBound = 16;

    CmipAssociation(A_SAP* sap, ConnectionCommon* common);
    // Clears what the scheduler holds for the association. Does not purge: the derived
    // class purges first, while its own hooks still work.
    ~CmipAssociation() override;

    // The SAP on this side; null drops what would go to it (answers to the peer still go).
    virtual MessageSAP* upper_sap() const = 0;
    // The peer's confirmed requests handed to the SAP and not yet answered, past which the
    // input is not read.
    virtual long request_bound() const { return kDefaultRequestBound; }
    // Hooks: a reply that matched nothing pending (dropped); the outgoing queue has
    // drained; the association accepted the peer's release and may be freed once the
    // response has left (the default frees nothing).
    virtual void stray_reply(const Message&) {}
    virtual void output_drained() {}
    virtual void released() {}
    // Hook: a request of the peer (still under the peer's invoke id) that the association
    // answers itself, in the order the peer's requests arrive, without handing it to the
    // SAP; true when taken (answered with dn_reject, or dropped). The default takes none.
    virtual bool take_peer_request(MessagePtr&) { return false; }
    // The next invoke identifier of this side (a derived class may guard the counter).
    virtual long take_invoke_id() { return next_invoke_id++; }

    // Sends what the outgoing queue holds while the association can send, in order (at
    // most a batch per call, the rest in a posted call). False when the association was
    // freed meanwhile (the caller must not touch it then).
    bool send_outgoing();
    // Sends a user's request in its turn: at once when nothing is queued and the
    // association can send, else after what is queued.
    void send_request(MessagePtr m);
    // Sends a user's reply at once (taking it from m) when nothing is queued and the
    // association can send; else leaves it in m. False when the association was freed.
    bool send_reply_now(MessagePtr& m);
    // Queues a user's request; it ages like a pending entry until it leaves.
    void queue_request(MessagePtr m);
    // One ageing step: queued requests and out-pending entries whose time is up are
    // answered to the user with TimedOut.
    void age_pending();

    bool p_data_ind(Asn1Value& ud) override;
    // A received APDU the codec refused that answers a request of this side (a result,
    // an error or a linked reply): that request ends at once, answered to the user with
    // MistypedRes (its reply could not be read).
    void end_unreadable_reply(const Asn1Value& apdu);
    // A release from the peer: refused while this side awaits replies or has requests
    // to send; otherwise accepted once the replies owed to the peer have left (state 3,
    // then released()).
    bool a_release_ind(A_RelReqReason reason, unsigned long presence,
                       const Asn1Value& user_info) override;

    // Answers a peer's request on this association with a new message of type t and
    // consumes the request. Replies are never answered: they are only deleted.
    void dn_reject(MessType t, MessagePtr m);
    // Answers the user with a new message of type t for the message it sent.
    void reject_to_local(MessType t, MessagePtr m);
    void reject_out_pending(MessType t, OutPendElem* e);
    // Answers the user for every queued message and pending entry and empties the queues.
    void purge_messages();

    CmipOutPend* add_out_pending(Message* m);
    CmipOutPend* find_out_pending(long invoke_id);
    void remove_out_pending(CmipOutPend* e);
    CmipInPend* add_in_pending(Message* m);
    CmipInPend* find_in_pending(long kernel_id);
    // The in-pending entry of the peer's outstanding request with that invoke id.
    CmipInPend* find_in_pending_by_peer(long peer_id) const;
    void remove_in_pending(CmipInPend* e);
    // The type of this side's pending request with that invoke id, else TimedOut (the
    // decoder's look-up for results that name no operation).
    MessType lookup(long invoke_id);

    void refresh_time_to_live() { ttl = kTimeToLive; }
    void assoc_error() {
        ++error_count1;
        ++error_count2;
    }
    // True while the connection may take no output.
    bool blocked() const { return common && common->output_busy; }
    // Whether messages may leave now: associated (or answering what it owes before it
    // accepts a release) and not blocked.
    bool can_send() const { return (state == 1 || state == 3) && !blocked(); }
    // Replies to the peer wait: output over the bound, or queued here.
    bool output_held() const { return (state == 1 || state == 3) && (blocked() || outgoing.fiq()); }
    // Whether the association is still alive (not freed since `alive_token` was taken).
    std::shared_ptr<bool> alive_token() const { return alive_; }

    int ttl = kTimeToLive;
    // 0 not yet associated, 1 associated, 2 released or lost, 3 release requested by the
    // peer while replies are still owed to it: they go first, then the release is accepted
    int state = 0;
    AssocQueue<OutPendElem> out_pending;
    AssocQueue<InPendElem> in_pending;
    AssocQueue<Message> outgoing;
    // The peer: source of the peer's messages as the user sees them.
    Address peer_addr;
    // Confirmed requests of the peer handed to the SAP and not yet answered.
    long requests_open = 0;
    long next_invoke_id = 0;
    long error_count1 = 0;
    long error_count2 = 0;
    // Ageing ticks left of the queued requests.
    std::unordered_map<Message*, int> queued_ttl;

  protected:
    // Cleared when the association is freed, so that code which called out (and may
    // have freed it through an indication) can tell.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  private:
    friend void cmip_association_end_linked_hold(void*, void*);
    // Between a linked reply and the reply that ends its request (or the end of the
    // scheduler pass, whichever comes first) the connection's output is held, so that
    // the replies of one request leave in one write and wake the peer once.
    void hold_for_linked();
    void end_linked_hold();
    bool linked_hold_ = false;
    int linked_hold_turns_ = 0;  // turns of the run queue the hold has waited
    bool send_one(MessagePtr m);
    // Sends one ROSE APDU as presentation user data; false when it could not be sent.
    bool send_apdu(const Asn1Value& apdu);
    // Answers an APDU that could not be decoded; false when the association went.
    bool answer_undecodable(const Asn1Value& apdu, const Asn1Value& reject);
    bool handle_peer_request(MessagePtr m, long peer_id);
    void handle_peer_reply(MessagePtr m);
    // In state 3, once every reply owed has left: accepts the release. False while
    // replies are still owed.
    bool finish_release();
    // Hands a message to the SAP (with the reply callback for a confirmed request of the
    // peer); false, with `m` still owned here, when the SAP did not take it.
    bool to_upper(MessagePtr& m, bool with_reply_callback);
    friend void cmip_association_receive_response(void* association, void* handle);
    // The in-pending entries by the peer's invoke id.
    std::unordered_map<long, CmipInPend*> in_by_peer_;
};

// The reply callback of the peer's requests handed to the SAP: sends the user's replies.
void cmip_association_receive_response(void* association, void* handle);
// The unblock callback of the connection: sends on.
void cmip_association_unblock(void* association, void* arg);
// The processing failure that stands in for reply `r` when `r` cannot be encoded.
MessagePtr cmip_processing_failure_for(const ResMess& r);

// Sees every ROSE APDU of every association of the process: `sent` the ones this side
// sends, else the ones the peer sent, before they are decoded (a recording of the traffic
// for an outside decoder). Null, the default: none. Set it before associations exist.
using CmipApduTap = void (*)(const CmipAssociation& a, bool sent, const Asn1Value& apdu);
extern CmipApduTap cmip_apdu_tap;
