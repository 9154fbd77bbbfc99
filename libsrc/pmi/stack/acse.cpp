// ACSE association bases, ACSE SAPs and the ACSE protocol machine.
#include "pmi/Acse.h"

#include <memory>
#include <new>
#include <vector>

#include "acse_internal.h"
#include "stack_internal.h"

A_LowerFactory new_lower_aconn[2] = {nullptr, nullptr};

namespace {

#if VX_PMI_MT
VXMutex& conn_lock() {
    static VXMutex* m = new VXMutex;
    return *m;
}
#endif

// Holds the lock that lets the data requests of all associations reach the presentation
// layer one at a time; the single-threaded library has only one thread to order.
class [[maybe_unused]] ConnGuard {
  public:
#if VX_PMI_MT
    ConnGuard() : l_(conn_lock()) {}
#else
    ConnGuard() = default;
#endif
    ConnGuard(const ConnGuard&) = delete;
    ConnGuard& operator=(const ConnGuard&) = delete;

#if VX_PMI_MT
  private:
    VXMutexLock l_;
#endif
};

std::vector<A_SAP*>& a_saps() {
    static auto* v = new std::vector<A_SAP*>;
    return *v;
}

const Oid& acse_asn() {
    static const unsigned char acse_asn_data[4] = {0x52, 0x01, 0x00, 0x01};
    static const Oid o(4, acse_asn_data);
    return o;
}

}  // namespace

// ---------------------------------------------------------------------------
// ACSE_Association: every operation forwards to the peer.

ACSE_Association::ACSE_Association(A_SAP* s, ConnectionCommon* c) : sap(s), common(cc_join(c)) {}

ACSE_Association::~ACSE_Association() {
    delete_peer(peer);
    cc_drop(common);
}

#define VX_FORWARDING_CLASS ACSE_Association
VX_DEFINE_PEER_FORWARDING()
#undef VX_FORWARDING_CLASS

bool ACSE_Association::a_associate_req(const Asn1Value& a1, const Asn1Value& a2,
                                       const Asn1Value& a3, long a4, long a5, const Asn1Value& a6,
                                       const Asn1Value& a7, long a8, long a9, unsigned long a10,
                                       const Asn1Value& a11, const DataUnit& a12,
                                       const DataUnit& a13, Asn1Value& a14, const Asn1Value& a15,
                                       s_qos& a16, unsigned long a17, P_Mode a18,
                                       unsigned short a19, long a20, bool a21, bool a22, bool a23,
                                       s_conn_id& a24, int& a25) {
    return peer ? peer->a_associate_req(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14,
                                        a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25)
                : false;
}
bool ACSE_Association::a_associate_res(const Asn1Value& a1, const Asn1Value& a2,
                                       const Asn1Value& a3, long a4, long a5, unsigned long a6,
                                       const Asn1Value& a7, A_AssocResult a8, A_AssocDiag a9,
                                       const DataUnit& a10, Asn1Value& a11, P_Result a12,
                                       s_qos& a13, unsigned long a14, unsigned short a15, long a16,
                                       bool a17, bool a18, s_conn_id& a19) {
    return peer ? peer->a_associate_res(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14,
                                        a15, a16, a17, a18, a19)
                : false;
}
bool ACSE_Association::a_release_req(A_RelReqReason r, const Asn1Value& ui) {
    return peer ? peer->a_release_req(r, ui) : false;
}
bool ACSE_Association::a_release_res(A_RelResReason r, const Asn1Value& ui, P_ReleaseResult x) {
    return peer ? peer->a_release_res(r, ui, x) : false;
}
bool ACSE_Association::a_abort_req(const Asn1Value& ui) {
    return peer ? peer->a_abort_req(ui) : false;
}
bool ACSE_Association::a_associate_ind(const Asn1Value& a1, const Asn1Value& a2,
                                       const Asn1Value& a3, long a4, long a5, const Asn1Value& a6,
                                       const Asn1Value& a7, long a8, long a9, unsigned long a10,
                                       const Asn1Value& a11, const DataUnit& a12,
                                       const DataUnit& a13, Asn1Value& a14, Asn1Value& a15,
                                       const Asn1Value& a16, s_qos& a17, unsigned long a18,
                                       P_Mode a19, unsigned short a20, long a21, bool a22, bool a23,
                                       bool a24, s_conn_id& a25) {
    return peer ? peer->a_associate_ind(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14,
                                        a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25)
                : false;
}
bool ACSE_Association::a_associate_cnf(const Asn1Value& a1, const Asn1Value& a2,
                                       const Asn1Value& a3, long a4, long a5, unsigned long a6,
                                       const Asn1Value& a7, A_AssocResult a8,
                                       A_AssocResultSource a9, A_AssocDiag a10, const DataUnit& a11,
                                       Asn1Value& a12, P_Result a13, s_qos& a14, unsigned long a15,
                                       unsigned short a16, long a17, bool a18, bool a19,
                                       s_conn_id& a20) {
    return peer ? peer->a_associate_cnf(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14,
                                        a15, a16, a17, a18, a19, a20)
                : false;
}
bool ACSE_Association::a_release_ind(A_RelReqReason r, unsigned long p, const Asn1Value& ui) {
    return peer ? peer->a_release_ind(r, p, ui) : false;
}
bool ACSE_Association::a_release_cnf(A_RelResReason r, unsigned long p, const Asn1Value& ui,
                                     P_ReleaseResult x) {
    return peer ? peer->a_release_cnf(r, p, ui, x) : false;
}
bool ACSE_Association::a_abort_ind(A_AssocResultSource s, const Asn1Value& ui) {
    return peer ? peer->a_abort_ind(s, ui) : false;
}
bool ACSE_Association::a_p_abort_ind(P_ProvAbortReason r) {
    return peer ? peer->a_p_abort_ind(r) : false;
}

// ---------------------------------------------------------------------------
// A_SAP

A_SAP::A_SAP(const DataUnit& a) : paddr(a.copy()) {
    {
        StackGuard l;
        register_sap(a_saps(), this);
    }
    p_sap = make_upper_p_sap(this, paddr);
}

A_SAP::~A_SAP() {
    StackGuard l;
    delete p_sap;
    unregister_sap(a_saps(), this);
}

A_SAP* A_SAP::find_a_sap(const DataUnit& a) {
    StackGuard l;
    return find_sap(a_saps(), a);
}

ACSE_Association* A_SAP::new_connection(A_Mode mode, ConnectionCommon* common) {
    StackGuard l;
    return new_pair<ACSE_Association>(this, mode, common, new_lower_aconn);
}

ACSE_Association* make_new_a_connection(A_SAP* sap, ConnectionCommon* common, A_Mode mode) {
    if (!sap) return nullptr;
    ACSE_Association* up = sap->new_connection(mode, common);
    return up ? up->peer : nullptr;
}

// ---------------------------------------------------------------------------
// NL_A_Association

ACSE_Association* make_new_nl_a_association(A_SAP* sap, ConnectionCommon* common) {
    auto* a = new (std::nothrow) NL_A_Association(sap, common);
    if (a && !a->pconn) {
        delete a;
        return nullptr;
    }
    return a;
}

void nl_acse_init() {
    new_lower_aconn[1] = make_new_nl_a_association;
}

bool acse_provider_abort(ACSE_Association* lower) {
    StackGuard l;
    auto* nl = dynamic_cast<NL_A_Association*>(lower);
    if (!nl || !nl->pconn) return false;
    nl->pconn->a_p_abort_req();
    return true;
}

NL_A_Association::NL_A_Association(A_SAP* s, ConnectionCommon* c) : ACSE_Association(s, c) {
    P_SAP* ps = s ? P_SAP::find_p_sap(s->paddr) : nullptr;
    P_Connection* pc = ps ? ps->new_connection(2, common) : nullptr;
    if (pc) {
        pconn = static_cast<Upper_P_Connection*>(pc);
        pconn->association = this;
    }
}

NL_A_Association::~NL_A_Association() {
    StackGuard l;
    destroying = true;
    if (pconn && state != AcseState::idle && peer) a_abort_req(Asn1Value());
    if (pconn) {
        Upper_P_Connection* p = pconn;
        pconn = nullptr;
        p->owns_association = false;
        p->association = nullptr;
        delete p;
    }
}

#define VX_NL_FORWARD(R, N, P, A)        \
    R NL_A_Association::N P {            \
        StackGuard lk_;                  \
        return pconn ? pconn->N A : R(); \
    }
VX_P_LIST_OPS(VX_NL_FORWARD)
#undef VX_NL_FORWARD
// Data requests of all associations reach the presentation layer one at a time. They
// need an association (associated, or releasing: the responder may still send before it
// answers a release).
#define VX_NL_FORWARD(R, N, P, A)                                   \
    R NL_A_Association::N P {                                       \
        StackGuard lk_;                                             \
        ConnGuard c_;                                               \
        if (!pconn || state < AcseState::awaiting_rlre) return R(); \
        return pconn->N A;                                          \
    }
VX_P_PASS_REQUESTS(VX_NL_FORWARD)
#undef VX_NL_FORWARD

// The user-data list of an APDU, sent with `send`.
bool NL_A_Association::send_with(Asn1Value& apdu, Asn1Value& ud) {
    return pconn && pconn->init_user_data(ud) &&
           pconn->add_user_data(ud, P_SINGLE_ASN1, acse_ctx, apdu);
}

bool NL_A_Association::a_associate_req(
    const Asn1Value& acn, const Asn1Value& calling_apt, const Asn1Value& calling_aeq,
    long calling_apid, long calling_aeid, const Asn1Value& called_apt, const Asn1Value& called_aeq,
    long called_apid, long called_aeid, unsigned long presence, const Asn1Value& user_info,
    const DataUnit& calling_paddr, const DataUnit& called_paddr, Asn1Value& ctx_list,
    const Asn1Value& default_ctx, s_qos& qos, unsigned long p_req, P_Mode mode,
    unsigned short s_req, long isn, bool t1, bool t2, bool t3, s_conn_id& cid, int& result) {
    StackGuard l;
    result = 0;
    if (state != AcseState::idle || !pconn) return false;
    // Find (or add) the ACSE presentation context.
    long highest = 1;
    bool found = false;
    Asn1Value item;
    long id = 0;
    Oid asn;
    bool ok = pconn->first_context_def(ctx_list, item, id, asn);
    while (item) {
        if (!ok) return false;
        if (id > highest) highest = id;
        if (asn == acse_asn()) {
            acse_ctx = id;
            found = true;
            break;
        }
        ok = pconn->next_context_def(ctx_list, item, id, asn);
    }
    if (!found) {
        acse_ctx = highest + 2;
        if (!pconn->add_context_def(ctx_list, acse_ctx, acse_asn())) return false;
    }
    AcseApdu a;
    a.acn = acn;
    a.calling_apt = calling_apt;
    a.calling_aeq = calling_aeq;
    a.calling_apid = calling_apid;
    a.calling_aeid = calling_aeid;
    a.called_apt = called_apt;
    a.called_aeq = called_aeq;
    a.called_apid = called_apid;
    a.called_aeid = called_aeid;
    a.presence = presence;
    a.user_info = user_info;
    if (peer) a.auth_value = peer->authentication;
    Asn1Value apdu, ud;
    acse_encode_aarq(a, apdu);
    if (!pconn->init_user_data(ud))
        pmi_throw_failed_invalid("init_user_data(comp)", __FILE__, __LINE__);
    if (!pconn->add_user_data(ud, P_SINGLE_ASN1, acse_ctx, apdu))
        pmi_throw_failed_invalid("add_user_data(comp, P_SINGLE_ASN1, acse_pci, apdu)", __FILE__,
                                 __LINE__);
    result = pconn->p_connect_req(calling_paddr, called_paddr, ctx_list, default_ctx, qos, p_req,
                                  mode, s_req, isn, t1, t2, t3, cid, ud);
    if (result == 0) return false;
    state = AcseState::awaiting_aare;
    return true;
}

bool NL_A_Association::a_associate_res(
    const Asn1Value& acn, const Asn1Value& resp_apt, const Asn1Value& resp_aeq, long resp_apid,
    long resp_aeid, unsigned long presence, const Asn1Value& user_info, A_AssocResult result,
    A_AssocDiag diag, const DataUnit& resp_paddr, Asn1Value& ctx_res, P_Result p_result, s_qos& qos,
    unsigned long p_req, unsigned short s_req, long isn, bool t1, bool t2, s_conn_id& cid) {
    StackGuard l;
    if (state != AcseState::awaiting_response || !pconn) return false;
    AcseApdu a;
    a.acn = acn;
    a.resp_apt = resp_apt;
    a.resp_aeq = resp_aeq;
    a.resp_apid = resp_apid;
    a.resp_aeid = resp_aeid;
    a.presence = presence;
    a.user_info = user_info;
    a.result = result;
    a.diag = diag;
    if (peer && result == 0) a.auth_value = peer->responding_authentication;
    Asn1Value apdu, ud;
    acse_encode_aare(a, no_common_version, apdu);
    if (!pconn->init_user_data(ud)) throw new ResourceLimX();
    if (!pconn->add_user_data(ud, P_SINGLE_ASN1, acse_ctx, apdu))
        pmi_throw_failed_invalid("add_user_data(comp, P_SINGLE_ASN1, acse_pci, apdu)", __FILE__,
                                 __LINE__);
    P_Result pr = p_result;
    if (!pconn->p_connect_res(resp_paddr, ctx_res, pr, qos, p_req, s_req, isn, t1, t2, cid, ud,
                              result != 0 ? 1 : 0))
        return false;
    state = result == 0 ? AcseState::associated : AcseState::idle;
    return true;
}

bool NL_A_Association::a_release_req(A_RelReqReason reason, const Asn1Value& user_info) {
    StackGuard l;
    if (state != AcseState::associated || !pconn) return false;
    Asn1Value apdu, ud;
    if (!acse_encode_rlrq(reason, user_info, apdu) || !send_with(apdu, ud)) return false;
    if (!pconn->p_release_req(ud)) return false;
    state = AcseState::awaiting_rlre;
    return true;
}

bool NL_A_Association::a_release_res(A_RelResReason reason, const Asn1Value& user_info,
                                     P_ReleaseResult result) {
    StackGuard l;
    if (state != AcseState::awaiting_release_res || !pconn) return false;
    Asn1Value apdu, ud;
    bool ok = acse_encode_rlre(reason, user_info, apdu) && send_with(apdu, ud) &&
              pconn->p_release_res(result, ud);
    if (ok || result == 0) {
        state = AcseState::idle;
        return true;
    }
    return false;
}

bool NL_A_Association::a_abort_req(const Asn1Value& user_info) {
    StackGuard l;
    if (state == AcseState::idle || !pconn) return false;
    Asn1Value apdu, ud;
    bool ok = acse_encode_abrt(no_common_version ? 1 : 0, user_info, apdu) && send_with(apdu, ud);
    pconn->owns_association = false;
    if (ok && pconn->p_u_abort_req(ud)) {
        state = AcseState::idle;
        return true;
    }
    // The presentation connection is of no further use; the association stays with its
    // user, who frees it.
    Upper_P_Connection* p = pconn;
    pconn = nullptr;
    p->association = nullptr;
    delete p;
    state = AcseState::idle;
    return false;
}

namespace {

// A received APDU that is malformed or out of place aborts the presentation connection.
bool fits_or_abort(Upper_P_Connection* pconn, bool fits) {
    if (!fits && pconn) pconn->a_p_abort_req();
    return fits;
}

}  // namespace

bool NL_A_Association::recv_aarq(const Asn1Value& apdu, const DataUnit& calling,
                                 const DataUnit& called, Asn1Value& ctx_list, Asn1Value& ctx_res,
                                 const Asn1Value& default_ctx, s_qos& qos, unsigned long p_req,
                                 P_Mode mode, unsigned short s_req, long isn, bool t1, bool t2,
                                 bool t3, s_conn_id& cid) {
    AcseApdu a;
    if (!fits_or_abort(pconn, state == AcseState::idle && acse_decode(apdu, 0, a))) return false;
    no_common_version = !a.version_ok;
    state = AcseState::awaiting_response;
    if (peer) peer->authentication = a.auth_value;
    return a_associate_ind(a.acn, a.calling_apt, a.calling_aeq, a.calling_apid, a.calling_aeid,
                           a.called_apt, a.called_aeq, a.called_apid, a.called_aeid, a.presence,
                           a.user_info, calling, called, ctx_list, ctx_res, default_ctx, qos, p_req,
                           mode, s_req, isn, t1, t2, t3, cid);
}

bool NL_A_Association::recv_aare(const Asn1Value& apdu, long connect_result,
                                 const DataUnit& responding, Asn1Value& ctx_res, P_Result p_result,
                                 s_qos& qos, unsigned long p_req, unsigned short s_req, long isn,
                                 bool t1, bool t2, s_conn_id& cid) {
    AcseApdu a;
    if (!fits_or_abort(pconn, state == AcseState::awaiting_aare && acse_decode(apdu, 1, a) &&
                                  (connect_result == 0) == (a.result == 0)))
        return false;
    state = a.result == 0 ? AcseState::associated : AcseState::idle;
    if (peer) peer->responding_authentication = a.auth_value;
    return a_associate_cnf(a.acn, a.resp_apt, a.resp_aeq, a.resp_apid, a.resp_aeid, a.presence,
                           a.user_info, a.result, a.source, a.diag, responding, ctx_res, p_result,
                           qos, p_req, s_req, isn, t1, t2, cid);
}

bool NL_A_Association::recv_rlrq(const Asn1Value& apdu) {
    AcseApdu a;
    if (!fits_or_abort(pconn, state == AcseState::associated && acse_decode(apdu, 2, a)))
        return false;
    state = AcseState::awaiting_release_res;
    return a_release_ind(static_cast<A_RelReqReason>(a.reason), a.presence, a.user_info);
}

bool NL_A_Association::recv_rlre(const Asn1Value& apdu, P_ReleaseResult result) {
    AcseApdu a;
    if (!fits_or_abort(pconn, state == AcseState::awaiting_rlre && acse_decode(apdu, 3, a)))
        return false;
    bool ok = a_release_cnf(static_cast<A_RelResReason>(a.reason), a.presence, a.user_info, result);
    return ok && result == 0;
}

bool NL_A_Association::recv_abrt(const Asn1Value& apdu) {
    AcseApdu a;
    if (!fits_or_abort(pconn, acse_decode(apdu, 4, a))) return false;
    if (pconn) pconn->owns_association = false;
    return a_abort_ind(a.source, a.user_info);
}
