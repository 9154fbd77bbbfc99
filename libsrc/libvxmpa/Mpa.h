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
#include <string>
#include <unordered_map>
#include <vector>

#include "pmi/Acse.h"
#include "pmi/CmipAssociation.h"
#include "pmi/Address.h"
#include "pmi/Asn1Value.h"
#include "pmi/Cmip.h"
#include "pmi/DebugI18n.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/Oid.h"

class MPA_Association;

// The library's queues and pending entries are the stack's (pmi/CmipAssociation.h).
template <class E>
using MpaQueue = AssocQueue<E>;
using MpaOutPend = CmipOutPend;
using MpaInPend = CmipInPend;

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

// One association of the CMIS port: the stack's CMIP association whose user is the
// host's SAP, on the list of the port's associations.
class MPA_Association : public CmipAssociation {
  public:
    MPA_Association(MPA_SAP* sap, ConnectionCommon* common);
    // Removes the association from aa_list and purges its queues.
    ~MPA_Association() override;

    // The association on which `m` is to be sent; for a request, one is opened when none
    // exists. Null when there is none and none could be opened.
    static MPA_Association* find_association(Message* m);

    MessageSAP* upper_sap() const override;
    long request_bound() const override;
    void stray_reply(const Message& m) override;
    void output_drained() override;
    void released() override;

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
    bool a_release_cnf(A_RelResReason reason, unsigned long presence, const Asn1Value& user_info,
                       P_ReleaseResult result) override;
    bool a_abort_ind(A_AssocResultSource source, const Asn1Value& user_info) override;
    bool a_p_abort_ind(P_ProvAbortReason reason) override;

    // Posts the output waiters.
    void wake_output_waiters();

    // Never destroyed: a process may exit with associations still open, and the list
    // must outlive every static destructor that could still walk or unlink them.
    static MpaQueue<MPA_Association>& aa_list;

    // Posted when the output has drained (mpa_output_held).
    std::vector<Callback> output_waiters;
    Address called_addr;
    // The peer proved itself (mpa_set_peer_proof); until it has, what it must confirm with.
    bool proven = false;
    std::string proof_expected;
    bool proof_pending = false;
    bool take_peer_request(MessagePtr& m) override;
    // Its place on aa_list (rising as associations are made) and the key of the address
    // it is filed under in the index by peer (mpa_associations_with_peer).
    uint64_t list_order = 0;
    std::string peer_key;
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
// The associations whose peer has the address `peer`, in the order of aa_list: an index
// by address, so that the look-ups made for every request (find_association,
// mpa_output_held, mpa_request_proven) do not compare the address with every
// association's. An association is filed as it is made and taken out as it goes; whoever
// sets an association's peer_addr files it again with mpa_peer_set, or has the whole
// index rebuilt at the next look-up with mpa_peers_changed. Callers still compare each
// one's peer_addr. Valid until the next change.
const std::vector<MPA_Association*>& mpa_associations_with_peer(const Address& peer);
void mpa_peer_set(MPA_Association* a);
void mpa_peers_changed();
// Answers the host with a new message of type t for the message it sent.
void reject_to_local(MessType t, MessagePtr m);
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

// Proof of a peer, in two steps. As an association is accepted, `challenge` sees the ACSE
// authentication value of its request (`auth`, empty when it carried none) and may give
// the value the accepting AARE carries (`answer`) and keep what the peer must confirm
// with (`expect`, octets the association holds until the confirmation and then
// overwrites); false when the peer offers nothing it can answer. Then the peer's
// confirmed M-ACTION of type `action` (any object) carries, as its information, what
// `confirm` checks against `expect`: only then is the peer proven. The association
// answers that action itself (an empty result, or accessDenied) and takes one per
// association: a second, or one without a challenge, is refused. Null, the default: no
// peer is proven.
struct MpaPeerProof {
    bool (*challenge)(const Asn1Value& auth, const DataUnit& calling_paddr, Asn1Value& answer,
                      std::string& expect);
    bool (*confirm)(const std::string& expect, const Asn1Value& shown, const DataUnit& calling_paddr);
    const char* action;  // the confirming action's type, dotted
};
void mpa_set_peer_proof(const MpaPeerProof* proof);
// Whether the request came over an accepted association, still there, whose peer had
// proved itself when the request arrived (a request read ahead of the proof is not).
bool mpa_request_proven(const Message* request);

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
