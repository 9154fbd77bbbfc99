// Private declarations of ACSE: the presentation-service user that feeds the protocol
// machine, the machine itself, and the APDU codec.
#pragma once

#include <cstdint>

#include "pmi/Acse.h"
#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/Presentation.h"

class A_SAP;
class NL_A_Association;

// The presentation SAP of an ACSE SAP.
class UPPER_P_SAP : public P_SAP {
  public:
    UPPER_P_SAP(A_SAP* asap, const DataUnit& paddr) : P_SAP(paddr), a_sap(asap) {}
    P_Connection* alloc_upper_half(ConnectionCommon* common) override;
    A_SAP* a_sap;
};
UPPER_P_SAP* make_upper_p_sap(A_SAP* asap, const DataUnit& paddr);

// The presentation-service user: turns the indications that carry ACSE APDUs into
// steps of the ACSE machine and passes all others to the association.
class Upper_P_Connection : public P_Connection {
  public:
    Upper_P_Connection(P_SAP* sap, ConnectionCommon* common) : P_Connection(sap, common) {}
    ~Upper_P_Connection() override;

    bool p_connect_ind(const DataUnit& calling, const DataUnit& called, Asn1Value& ctx_list,
                       Asn1Value& ctx_res, const Asn1Value& default_ctx, s_qos& qos,
                       unsigned long p_req, P_Mode mode, unsigned short s_req, long isn, bool t1,
                       bool t2, bool t3, s_conn_id& cid, Asn1Value& ud) override;
    bool p_connect_cnf(const DataUnit& responding, Asn1Value& ctx_res, P_Result result, s_qos& qos,
                       unsigned long p_req, unsigned short s_req, long isn, bool t1, bool t2,
                       s_conn_id& cid, Asn1Value& ud, long connect_result) override;
    bool p_u_abort_ind(Asn1Value& ud) override;
    bool p_p_abort_ind(P_ProvAbortReason reason) override;
    bool p_release_ind(Asn1Value& ud) override;
    bool p_release_cnf(P_ReleaseResult result, Asn1Value& ud) override;
    VX_P_PASS_INDICATIONS(VX_DECLARE_OVERRIDE)

    // Provider abort of the ACSE machine.
    void a_p_abort_req();
    // The ACSE APDU of a user-data list; false (after a provider abort) when unusable.
    bool extract_apdu(Asn1Value& ud, Asn1Value& apdu);

    bool owns_association = true;
    NL_A_Association* association = nullptr;
};

// The states of the protocol machine (the values are those of the state table).
enum class AcseState : int32_t {
    idle = 0,
    awaiting_aare = 1,         // an AARQ was sent
    awaiting_response = 2,     // an AARQ was indicated to the user
    awaiting_rlre = 3,         // an RLRQ was sent
    awaiting_release_res = 4,  // an RLRQ was indicated to the user
    associated = 5,
};

// ---------------------------------------------------------------------------
// APDUs

// The fields of every ACSE APDU (those that an APDU lacks stay at their defaults).
struct AcseApdu {
    int kind = -1;           // 0 AARQ, 1 AARE, 2 RLRQ, 3 RLRE, 4 ABRT
    bool version_ok = true;  // protocol version 1 offered (or field absent)
    Asn1Value acn;           // application-context name (OBJECT IDENTIFIER)
    Asn1Value called_apt, called_aeq, calling_apt, calling_aeq;  // AARQ
    Asn1Value resp_apt, resp_aeq;                                // AARE
    long called_apid = 0, called_aeid = 0, calling_apid = 0, calling_aeid = 0;
    long resp_apid = 0, resp_aeid = 0;
    unsigned long presence = 0;
    A_AssocResult result = 0;        // AARE
    A_AssocResultSource source = 0;  // AARE (0 user, 1 provider), ABRT abort-source
    A_AssocDiag diag = 0;            // AARE, internal value
    long reason = -1;                // RLRQ / RLRE
    Asn1Value user_info;             // the [30] value with its tag, or empty
    // AARQ: the calling-authentication-value, the Authentication-value CHOICE with its
    // own tag ([0] to [3]), or empty. Encoding it also sets the authentication
    // requirement ([10]); decoding accepts [10] and the mechanism name [11] beside it.
    // AARE: the responding-authentication-value alike ([10], with the requirement [8]
    // and the mechanism name [9]).
    Asn1Value auth_value;
};

// Internal diagnostic <-> wire value for a source (0 user, 1 provider). False when the
// value has no wire form.
bool acse_diag_to_wire(A_AssocDiag diag, int source, long& wire);
bool acse_diag_from_wire(long wire, int source, A_AssocDiag& diag);

// Encoders: AARQ and AARE throw ResourceLimX / InvalidX as the ACSE requests do; the
// others return false on failure. `no_common_version` selects the provider forms.
void acse_encode_aarq(const AcseApdu& in, Asn1Value& out);
void acse_encode_aare(const AcseApdu& in, bool no_common_version, Asn1Value& out);
bool acse_encode_rlrq(long reason, const Asn1Value& user_info, Asn1Value& out);
bool acse_encode_rlre(long reason, const Asn1Value& user_info, Asn1Value& out);
bool acse_encode_abrt(int source, const Asn1Value& user_info, Asn1Value& out);
// Decodes an APDU of the expected kind; false for anything malformed, misplaced or out
// of range. Never throws.
bool acse_decode(const Asn1Value& apdu, int kind, AcseApdu& out);

// The protocol machine.
class NL_A_Association : public ACSE_Association {
  public:
    NL_A_Association(A_SAP* sap, ConnectionCommon* common);
    ~NL_A_Association() override;

    VX_P_LIST_OPS(VX_DECLARE_OVERRIDE)
    VX_P_PASS_REQUESTS(VX_DECLARE_OVERRIDE)

    bool a_associate_req(const Asn1Value& acn, const Asn1Value& calling_apt,
                         const Asn1Value& calling_aeq, long calling_apid, long calling_aeid,
                         const Asn1Value& called_apt, const Asn1Value& called_aeq, long called_apid,
                         long called_aeid, unsigned long presence, const Asn1Value& user_info,
                         const DataUnit& calling_paddr, const DataUnit& called_paddr,
                         Asn1Value& ctx_list, const Asn1Value& default_ctx, s_qos& qos,
                         unsigned long p_req, P_Mode mode, unsigned short s_req, long isn, bool t1,
                         bool t2, bool t3, s_conn_id& cid, int& result) override;
    bool a_associate_res(const Asn1Value& acn, const Asn1Value& resp_apt, const Asn1Value& resp_aeq,
                         long resp_apid, long resp_aeid, unsigned long presence,
                         const Asn1Value& user_info, A_AssocResult result, A_AssocDiag diag,
                         const DataUnit& resp_paddr, Asn1Value& ctx_res, P_Result p_result,
                         s_qos& qos, unsigned long p_req, unsigned short s_req, long isn, bool t1,
                         bool t2, s_conn_id& cid) override;
    bool a_release_req(A_RelReqReason reason, const Asn1Value& user_info) override;
    bool a_release_res(A_RelResReason reason, const Asn1Value& user_info,
                       P_ReleaseResult result) override;
    bool a_abort_req(const Asn1Value& user_info) override;

    // Receptions, called by the presentation-service user.
    bool recv_aarq(const Asn1Value& apdu, const DataUnit& calling, const DataUnit& called,
                   Asn1Value& ctx_list, Asn1Value& ctx_res, const Asn1Value& default_ctx,
                   s_qos& qos, unsigned long p_req, P_Mode mode, unsigned short s_req, long isn,
                   bool t1, bool t2, bool t3, s_conn_id& cid);
    bool recv_aare(const Asn1Value& apdu, long connect_result, const DataUnit& responding,
                   Asn1Value& ctx_res, P_Result p_result, s_qos& qos, unsigned long p_req,
                   unsigned short s_req, long isn, bool t1, bool t2, s_conn_id& cid);
    bool recv_rlrq(const Asn1Value& apdu);
    bool recv_rlre(const Asn1Value& apdu, P_ReleaseResult result);
    bool recv_abrt(const Asn1Value& apdu);

    AcseState state = AcseState::idle;
    long acse_ctx = 3;
    bool no_common_version = false;
    bool destroying = false;
    Upper_P_Connection* pconn = nullptr;

  private:
    bool send_with(Asn1Value& apdu, Asn1Value& ud);
};

ACSE_Association* make_new_nl_a_association(A_SAP* sap, ConnectionCommon* common);
