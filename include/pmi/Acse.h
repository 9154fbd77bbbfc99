// The association control service element (ACSE, protocol version 1).
//
// An association is a pair of halves sharing one ConnectionCommon: the user's half
// (derived from ACSE_Association) and the protocol machine NL_A_Association. The user
// calls the A-requests on its half, which forwards them to the machine; the machine
// encodes the APDU and hands it to its presentation connection. Indications travel the
// other way. Peer bytes never throw out of an indication: a bad APDU ends in a
// provider abort.
#pragma once

#include <cstdint>

#include "pmi/CmipTrace.h"
#include "pmi/Debug.h"
#include "pmi/Presentation.h"
#include "pmi/Queue.h"

// Diagnostics of the protocol stack and of the association users above it (standard
// error): cmip_error on, cmip_debug off; the trace cmip_info (off) comes with the
// service access points.
extern DebugError cmip_error;
extern Debug cmip_debug;

typedef int32_t A_Mode;
typedef int32_t A_AssocResult;        // 0 accepted, 1 rejected permanent, 2 transient
typedef int32_t A_AssocResultSource;  // 0 ACSE user, 1 ACSE provider, 2 presentation
typedef int32_t A_AssocDiag;          // 0 .. 11, see acse_diag_to_wire
typedef int32_t A_RelReqReason;       // 0 normal, 1 urgent, 30 user defined, -1 absent
typedef int32_t A_RelResReason;       // 0 normal, 1 not finished, 30 user defined, -1 absent

// Presence bits of the associate operations.
constexpr unsigned long A_CALLING_APID = 0x80000000UL;  // also: release reason present
constexpr unsigned long A_CALLING_AEID = 0x40000000UL;
constexpr unsigned long A_CALLED_APID = 0x20000000UL;
constexpr unsigned long A_CALLED_AEID = 0x10000000UL;

// The mode every opening uses unless told otherwise.
extern A_Mode default_mode;

class A_SAP;
class UPPER_P_SAP;

class ACSE_Association : public QueueElem {
  public:
    ACSE_Association(A_SAP* sap, ConnectionCommon* common);
    virtual ~ACSE_Association();
    ACSE_Association(const ACSE_Association&) = delete;
    ACSE_Association& operator=(const ACSE_Association&) = delete;

    VX_P_LIST_OPS(VX_DECLARE_VIRTUAL)
    VX_P_PASS_REQUESTS(VX_DECLARE_VIRTUAL)
    VX_P_PASS_INDICATIONS(VX_DECLARE_VIRTUAL)

    virtual bool a_associate_req(const Asn1Value& acn, const Asn1Value& calling_apt,
                                 const Asn1Value& calling_aeq, long calling_apid, long calling_aeid,
                                 const Asn1Value& called_apt, const Asn1Value& called_aeq,
                                 long called_apid, long called_aeid, unsigned long presence,
                                 const Asn1Value& user_info, const DataUnit& calling_paddr,
                                 const DataUnit& called_paddr, Asn1Value& ctx_list,
                                 const Asn1Value& default_ctx, s_qos& qos, unsigned long p_req,
                                 P_Mode mode, unsigned short s_req, long isn, bool t1, bool t2,
                                 bool t3, s_conn_id& cid, int& result);
    virtual bool a_associate_res(const Asn1Value& acn, const Asn1Value& resp_apt,
                                 const Asn1Value& resp_aeq, long resp_apid, long resp_aeid,
                                 unsigned long presence, const Asn1Value& user_info,
                                 A_AssocResult result, A_AssocDiag diag, const DataUnit& resp_paddr,
                                 Asn1Value& ctx_res, P_Result p_result, s_qos& qos,
                                 unsigned long p_req, unsigned short s_req, long isn, bool t1,
                                 bool t2, s_conn_id& cid);
    virtual bool a_release_req(A_RelReqReason reason, const Asn1Value& user_info);
    virtual bool a_release_res(A_RelResReason reason, const Asn1Value& user_info,
                               P_ReleaseResult result);
    virtual bool a_abort_req(const Asn1Value& user_info);

    virtual bool a_associate_ind(const Asn1Value& acn, const Asn1Value& calling_apt,
                                 const Asn1Value& calling_aeq, long calling_apid, long calling_aeid,
                                 const Asn1Value& called_apt, const Asn1Value& called_aeq,
                                 long called_apid, long called_aeid, unsigned long presence,
                                 const Asn1Value& user_info, const DataUnit& calling_paddr,
                                 const DataUnit& called_paddr, Asn1Value& ctx_list,
                                 Asn1Value& ctx_res, const Asn1Value& default_ctx, s_qos& qos,
                                 unsigned long p_req, P_Mode mode, unsigned short s_req, long isn,
                                 bool t1, bool t2, bool t3, s_conn_id& cid);
    virtual bool a_associate_cnf(const Asn1Value& acn, const Asn1Value& resp_apt,
                                 const Asn1Value& resp_aeq, long resp_apid, long resp_aeid,
                                 unsigned long presence, const Asn1Value& user_info,
                                 A_AssocResult result, A_AssocResultSource source, A_AssocDiag diag,
                                 const DataUnit& resp_paddr, Asn1Value& ctx_res, P_Result p_result,
                                 s_qos& qos, unsigned long p_req, unsigned short s_req, long isn,
                                 bool t1, bool t2, s_conn_id& cid);
    virtual bool a_release_ind(A_RelReqReason reason, unsigned long presence,
                               const Asn1Value& user_info);
    virtual bool a_release_cnf(A_RelResReason reason, unsigned long presence,
                               const Asn1Value& user_info, P_ReleaseResult result);
    virtual bool a_abort_ind(A_AssocResultSource source, const Asn1Value& user_info);
    virtual bool a_p_abort_ind(P_ProvAbortReason reason);

    A_SAP* sap;
    ACSE_Association* peer = nullptr;
    ConnectionCommon* common;
    unsigned char flag = 0;
    // The ACSE authentication value (X.227 Authentication-value, the CHOICE with its own
    // tag) of the user half. Calling side: what the AARQ carries, set before
    // a_associate_req (empty: none). Called side: what the peer's AARQ carried, set
    // before a_associate_ind (empty: none).
    Asn1Value authentication;
    // The AARE's responding-authentication-value, alike. Called side: what the AARE of an
    // accepted association carries, set before a_associate_res (empty: none). Calling
    // side: what the peer's AARE carried, set before a_associate_cnf.
    Asn1Value responding_authentication;
};

typedef ACSE_Association* (*A_LowerFactory)(A_SAP* sap, ConnectionCommon* common);
extern A_LowerFactory new_lower_aconn[2];

class A_SAP {
  public:
    // Registers under the address (replacing an earlier SAP with it) and makes the
    // presentation SAP of the address.
    explicit A_SAP(const DataUnit& paddr);
    virtual ~A_SAP();
    A_SAP(const A_SAP&) = delete;
    A_SAP& operator=(const A_SAP&) = delete;

    static A_SAP* find_a_sap(const DataUnit& paddr);
    // The user half of a new pair, or null.
    ACSE_Association* new_connection(A_Mode mode, ConnectionCommon* common);
    virtual ACSE_Association* alloc_upper_half(ConnectionCommon* common) = 0;

    DataUnit paddr;
    UPPER_P_SAP* p_sap = nullptr;
};

// The pair for an incoming association; returns the lower half, or null.
ACSE_Association* make_new_a_connection(A_SAP* sap, ConnectionCommon* common, A_Mode mode);

// ACSE user information: a [30] value whose components are EXTERNALs.
bool init_a_user_info(Asn1Value& ui);
bool add_a_user_info(Asn1Value& ui, const Asn1Value& external);
bool first_a_user_info(const Asn1Value& ui, Asn1Value& external);
bool next_a_user_info(const Asn1Value& ui, const Asn1Value& prev, Asn1Value& external);

// The CMIP user information (CMIP-A-ASSOCIATE-Information) every association of the
// system carries as the first EXTERNAL of its user information, indirect reference 1.
// make_cmip_ui_info makes the CMIPUserInfo sequence (protocol version 2, the functional
// units the five high bits of `functional_units`); wrap_cmip_ui puts a sequence into the
// [30] user information; make_cmip_ui does both (always true).
bool make_cmip_ui_info(Asn1Value& info, uint8_t functional_units);
bool wrap_cmip_ui(Asn1Value& out, const Asn1Value& info);
bool make_cmip_ui(Asn1Value& out, uint8_t functional_units);
// 0 and the CMIPUserInfo sequence in `info` when the user information of an association
// request carries an acceptable one; otherwise the value of the failure:
// ResourceLimXValue for a missing or undecodable component, InvalidXValue for any other.
int cmip_ui_info(const Asn1Value& user_info, Asn1Value& info);
int check_cmip_ui(const Asn1Value& user_info);

// Ends the association of which `lower` is the protocol machine (the lower half of
// a user's pair) with a provider abort: the peer receives an abort PDU and the user a
// p-abort indication. False, with nothing done, when `lower` is no protocol machine
// with a presentation connection.
bool acse_provider_abort(ACSE_Association* lower);

// Sets up the protocol machine as the lower half of new associations.
void nl_acse_init();
