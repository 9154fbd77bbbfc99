// The application's association to the metadata repository server (vx_mdr).
//
// init_mdr_ai asks the management information server, on the application's SAP, for the
// repository's presentation address (an M-GET of its FDN-table entry), opens one ACSE
// association carrying CMIP to that address and links it with a pair of in-process SAPs:
// the look-up side (ti_mdrsap, get_mdr_sap) on which the repository client sends its
// requests, and the association side (td_mdrsap). Requests sent on ti_mdrsap go out under
// the association's own invoke identifiers and their replies come back under the look-up
// side's identifiers. Once up, the association's descriptor is served only by
// mdr_dispatch_recursive (pmi/Scheduler.h): a caller that waits for a reply dispatches
// nothing else.
//
// Time limits: the address query and the association set-up together end after
// VX_MDR_CONNECT_TIMEOUT seconds (default 30); a request of the repository client waits
// at most VX_MDR_REQUEST_TIMEOUT seconds (default 60, see mdr_request_timeout_ms).
//
// Loss: a provider abort or an abort of the peer leaves the association in state 2,
// vx_mdr_state 0 and mdr_fd_mask empty; waiting look-ups then fail with ProcessFailX
// "MDR Disconnected". A link that was up and is lost (so noticed, or its connection closed
// by the repository since the last look-up) is set up again to the same address by the
// next request sent on the look-up side, within VX_MDR_CONNECT_TIMEOUT, before that
// request goes out; when that fails the request is answered DestUnreach at once, and the
// next attempt waits as long as the failed one took. A link that never came up is not
// set up again: that takes another init_mdr_ai.
#pragma once

#include "pmi/Acse.h"
#include "pmi/Address.h"
#include "pmi/CmipAssociation.h"
#include "pmi/MessageSAP.h"
#include "pmi/VXMutex.h"

// The SAP of the association (outgoing only, on the presentation address "MDRSap").
class A_MDR_SAP : public A_SAP {
  public:
    explicit A_MDR_SAP(const DataUnit& paddr) : A_SAP(paddr) {}
    ACSE_Association* alloc_upper_half(ConnectionCommon* common) override;
};

class A_MDR_Association : public CmipAssociation {
  public:
    A_MDR_Association(A_SAP* sap, ConnectionCommon* common);
    ~A_MDR_Association() override;

    MessageSAP* upper_sap() const override;
    // A reply that answers nothing pending: a ProcessFailure is dropped, any other is
    // answered with UnexpRes.
    void stray_reply(const Message& m) override;
    long take_invoke_id() override;
    bool p_data_ind(Asn1Value& ud) override;

    bool a_associate_cnf(const Asn1Value& acn, const Asn1Value& resp_apt,
                         const Asn1Value& resp_aeq, long resp_apid, long resp_aeid,
                         unsigned long presence, const Asn1Value& user_info, A_AssocResult result,
                         A_AssocResultSource source, A_AssocDiag diag, const DataUnit& resp_paddr,
                         Asn1Value& ctx_res, P_Result p_result, s_qos& qos, unsigned long p_req,
                         unsigned short s_req, long isn, bool t1, bool t2, s_conn_id& cid) override;
    bool a_release_cnf(A_RelResReason reason, unsigned long presence, const Asn1Value& user_info,
                       P_ReleaseResult result) override;
    bool a_abort_ind(A_AssocResultSource source, const Asn1Value& user_info) override;
    bool a_p_abort_ind(P_ProvAbortReason reason) override;

    // Set when the peer refused the association (it is deleted once the set-up wait
    // has seen that).
    bool refused = false;

  private:
    void lost();
};

// Process-wide state of the link.
extern MessageSAP* ti_mdrsap;  // look-up side of the SAP pair (get_mdr_sap)
extern MessageSAP* td_mdrsap;  // association side
extern Address mdr_addr;       // the server's binary presentation address
extern A_MDR_Association* mdr_association;
extern A_MDR_SAP* mdr_a_sap;
extern VXMutex IdMdrLock;  // guards the association's invoke identifier counter
// When on, every PDU received on the link is printed ("apdu_info", off, standard error).
extern Debug apdu_info;

// Opens the link, asking the server on `app_sap` (the application's SAP linked with its
// association to the management information server) for the repository's address. The
// descriptor of the association's connection (non-zero) when it is up; 0 otherwise, with
// a line on cmip_error saying why. Never throws. A `limit_ms` above 0 shortens the connect
// time-out to that (a caller's own bound on its whole set-up); it never lengthens it.
int init_mdr_ai(MessageSAP* app_sap, long limit_ms = 0);
// Opens the link to the repository at a presentation address known already (the
// management information server knows it from its settings); otherwise as init_mdr_ai.
int open_mdr_link(const DataUnit& paddr);
// Asks the server on `app_sap` for the repository's address and waits, up to `limit_ms`
// (the connect time-out when 0 or less), for the reply; mdr_addr is set from an
// acceptable reply and left empty otherwise. False when the query could not be sent or
// no reply came in time. Never throws.
bool get_mdr_server_address(MessageSAP* app_sap, long limit_ms = 0);
// The look-up side of the link; null while no link is open.
MessageSAP* get_mdr_sap();
// Tears the link down (aborting the association when it is still up).
void cleanup_mdrsap();
// Makes ti_mdrsap and td_mdrsap a pair of kernel SAPs instead (no association); true on
// success. A process that serves the repository's requests itself links them this way.
bool create_kern_pair_for_mis();

// The time limits in milliseconds, from VX_MDR_CONNECT_TIMEOUT and VX_MDR_REQUEST_TIMEOUT
// (seconds, fractions allowed).
long mdr_connect_timeout_ms();
long mdr_request_timeout_ms();
