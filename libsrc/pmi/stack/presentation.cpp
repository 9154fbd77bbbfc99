// Presentation bases, presentation SAPs and the presentation-service user.
#include <memory>
#include <new>
#include <vector>

#include "acse_internal.h"
#include "pmi/Acse.h"
#include "pmi/Debug.h"
#include "stack_internal.h"

P_LowerFactory new_lower_pconn[3] = {nullptr, nullptr, nullptr};

// ---------------------------------------------------------------------------
// P_Connection: every operation forwards to the peer.

P_Connection::P_Connection(P_SAP* s, ConnectionCommon* c) : sap(s), common(cc_join(c)) {}

P_Connection::~P_Connection() {
    *alive = false;
    delete_peer(peer);
    cc_drop(common);
}

#define VX_FORWARDING_CLASS P_Connection
VX_DEFINE_PEER_FORWARDING()
#undef VX_FORWARDING_CLASS

int P_Connection::p_connect_req(const DataUnit& a, const DataUnit& b, Asn1Value& c,
                                const Asn1Value& d, s_qos& e, unsigned long f, P_Mode g,
                                unsigned short h, long i, bool j, bool k, bool l, s_conn_id& m,
                                Asn1Value& n) {
    return peer ? peer->p_connect_req(a, b, c, d, e, f, g, h, i, j, k, l, m, n) : 0;
}
bool P_Connection::p_connect_res(const DataUnit& a, Asn1Value& b, P_Result& c, s_qos& d,
                                 unsigned long e, unsigned short f, long g, bool h, bool i,
                                 s_conn_id& j, Asn1Value& k, int l) {
    return peer ? peer->p_connect_res(a, b, c, d, e, f, g, h, i, j, k, l) : false;
}
bool P_Connection::p_release_req(Asn1Value& ud) {
    return peer ? peer->p_release_req(ud) : false;
}
bool P_Connection::p_release_res(P_ReleaseResult r, Asn1Value& ud) {
    return peer ? peer->p_release_res(r, ud) : false;
}
bool P_Connection::p_u_abort_req(Asn1Value& ud) {
    return peer ? peer->p_u_abort_req(ud) : false;
}
bool P_Connection::p_connect_ind(const DataUnit& a, const DataUnit& b, Asn1Value& c, Asn1Value& d,
                                 const Asn1Value& e, s_qos& f, unsigned long g, P_Mode h,
                                 unsigned short i, long j, bool k, bool l, bool m, s_conn_id& n,
                                 Asn1Value& o) {
    return peer ? peer->p_connect_ind(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o) : false;
}
bool P_Connection::p_connect_cnf(const DataUnit& a, Asn1Value& b, P_Result c, s_qos& d,
                                 unsigned long e, unsigned short f, long g, bool h, bool i,
                                 s_conn_id& j, Asn1Value& k, long l) {
    return peer ? peer->p_connect_cnf(a, b, c, d, e, f, g, h, i, j, k, l) : false;
}
bool P_Connection::p_u_abort_ind(Asn1Value& ud) {
    return peer ? peer->p_u_abort_ind(ud) : false;
}
bool P_Connection::p_p_abort_ind(P_ProvAbortReason r) {
    return peer ? peer->p_p_abort_ind(r) : false;
}
bool P_Connection::p_release_ind(Asn1Value& ud) {
    return peer ? peer->p_release_ind(ud) : false;
}
bool P_Connection::p_release_cnf(P_ReleaseResult r, Asn1Value& ud) {
    return peer ? peer->p_release_cnf(r, ud) : false;
}

// ---------------------------------------------------------------------------
// P_SAP

namespace {
std::vector<P_SAP*>& p_saps() {
    static auto* v = new std::vector<P_SAP*>;
    return *v;
}
}  // namespace

P_SAP::P_SAP(const DataUnit& a) : paddr(a.copy()) {
    StackGuard l;
    register_sap(p_saps(), this);
}

P_SAP::~P_SAP() {
    StackGuard l;
    unregister_sap(p_saps(), this);
}

P_SAP* P_SAP::find_p_sap(const DataUnit& a) {
    StackGuard l;
    return find_sap(p_saps(), a);
}

P_Connection* P_SAP::new_connection(P_Mode mode, ConnectionCommon* common) {
    return new_pair<P_Connection>(this, mode, common, new_lower_pconn);
}

P_Connection* UPPER_P_SAP::alloc_upper_half(ConnectionCommon* common) {
    cmip_info.print("Alloc Upper Half Presentation\n");
    return new (std::nothrow) Upper_P_Connection(this, common);
}

UPPER_P_SAP* make_upper_p_sap(A_SAP* asap, const DataUnit& paddr) {
    return new (std::nothrow) UPPER_P_SAP(asap, paddr);
}

// ---------------------------------------------------------------------------
// Upper_P_Connection

Upper_P_Connection::~Upper_P_Connection() {
    NL_A_Association* a = association;
    association = nullptr;
    if (a) {
        a->pconn = nullptr;
        if (owns_association) delete a;
    }
}

#define VX_UP_FORWARD(R, N, P, A)                    \
    R Upper_P_Connection::N P {                      \
        return association ? association->N A : R(); \
    }
VX_P_PASS_INDICATIONS(VX_UP_FORWARD)
#undef VX_UP_FORWARD

bool Upper_P_Connection::extract_apdu(Asn1Value& ud, Asn1Value& apdu) {
    Asn1Value item;
    P_UserDataType t = P_ARBITRARY;
    long id = -1;
    bool ok = false;
    try {
        ok = first_user_data(ud, item, t, id, apdu);
    } catch (ExceptionType* e) {
        delete e;
        ok = false;
    }
    if (!ok || !association || id != association->acse_ctx || t != P_SINGLE_ASN1 || !apdu) {
        a_p_abort_req();
        return false;
    }
    return true;
}

void Upper_P_Connection::a_p_abort_req() {
    // The peer is told first: the user may let go of the association (and with it of
    // this connection) on the indication.
    NL_A_Association* a = association;
    long ctx = a ? a->acse_ctx : 3;
    AcseState old_state = a ? a->state : AcseState::idle;
    if (a) a->state = AcseState::idle;
    Asn1Value abrt, ud;
    bool built = false;
    try {
        built = acse_encode_abrt(1, Asn1Value(), abrt);
        init_user_data(ud);
        if (built) add_user_data(ud, P_SINGLE_ASN1, ctx, abrt);
    } catch (ExceptionType* e) {
        delete e;
    }
    std::shared_ptr<bool> keep = alive;
    p_u_abort_req(ud);
    if (!*keep || !a || old_state == AcseState::idle || association != a) return;
    owns_association = false;
    Asn1Value none;
    a->a_abort_ind(1, none);
}

bool Upper_P_Connection::p_connect_ind(const DataUnit& calling, const DataUnit& called,
                                       Asn1Value& ctx_list, Asn1Value& ctx_res,
                                       const Asn1Value& default_ctx, s_qos& qos,
                                       unsigned long p_req, P_Mode mode, unsigned short s_req,
                                       long isn, bool t1, bool t2, bool t3, s_conn_id& cid,
                                       Asn1Value& ud) {
    if (association) return false;
    auto* asap = static_cast<UPPER_P_SAP*>(sap)->a_sap;
    ACSE_Association* low = make_new_a_connection(asap, common, 1);
    if (!low) {
        delete this;  // frees the provider half too
        return false;
    }
    auto* a = static_cast<NL_A_Association*>(low);
    if (a->pconn) {
        Upper_P_Connection* own = a->pconn;
        own->owns_association = false;
        own->association = nullptr;
        a->pconn = nullptr;
        delete own;
    }
    a->pconn = this;
    association = a;
    owns_association = true;
    if (a->state != AcseState::idle) {
        a_p_abort_req();
        return false;
    }
    // Find the ACSE context among the offered definitions.
    static const Oid acse_oid("2.2.1.0.1");
    bool found = false;
    try {
        Asn1Value it, rit;
        long id = 0, res = -1;
        Oid asn;
        bool more =
            first_context_def(ctx_list, it, id, asn) && first_context_def_res(ctx_res, rit, res);
        while (more) {
            if (asn == acse_oid && res == 0) {
                a->acse_ctx = id;
                found = true;
                break;
            }
            more =
                next_context_def(ctx_list, it, id, asn) && next_context_def_res(ctx_res, rit, res);
        }
    } catch (ExceptionType* e) {
        delete e;
        found = false;
    }
    if (!found) {
        a_p_abort_req();
        return false;
    }
    Asn1Value apdu;
    if (!extract_apdu(ud, apdu)) return false;
    return a->recv_aarq(apdu, calling, called, ctx_list, ctx_res, default_ctx, qos, p_req, mode,
                        s_req, isn, t1, t2, t3, cid);
}

bool Upper_P_Connection::p_connect_cnf(const DataUnit& responding, Asn1Value& ctx_res,
                                       P_Result result, s_qos& qos, unsigned long p_req,
                                       unsigned short s_req, long isn, bool t1, bool t2,
                                       s_conn_id& cid, Asn1Value& ud, long connect_result) {
    NL_A_Association* a = association;
    if (!a || a->state != AcseState::awaiting_aare) {
        a_p_abort_req();
        return false;
    }
    if (connect_result == 2) {
        Asn1Value none;
        return a->a_associate_cnf(none, none, none, 0, 0, 0, none, 1, 2, 0, responding, ctx_res,
                                  result, qos, p_req, s_req, isn, t1, t2, cid);
    }
    Asn1Value apdu;
    if (!extract_apdu(ud, apdu)) return false;
    return a->recv_aare(apdu, connect_result, responding, ctx_res, result, qos, p_req, s_req, isn,
                        t1, t2, cid);
}

bool Upper_P_Connection::p_u_abort_ind(Asn1Value& ud) {
    NL_A_Association* a = association;
    if (!a) return false;
    if (!ud) {
        owns_association = false;
        Asn1Value none;
        return a->a_abort_ind(0, none);
    }
    Asn1Value apdu;
    if (!extract_apdu(ud, apdu)) return false;
    return a->recv_abrt(apdu);
}

bool Upper_P_Connection::p_p_abort_ind(P_ProvAbortReason reason) {
    owns_association = false;
    NL_A_Association* a = association;
    if (!a) return false;
    a->state = AcseState::idle;
    return a->a_p_abort_ind(reason);
}

bool Upper_P_Connection::p_release_ind(Asn1Value& ud) {
    NL_A_Association* a = association;
    if (!a || a->state != AcseState::associated) {
        a_p_abort_req();
        return false;
    }
    Asn1Value apdu;
    if (!extract_apdu(ud, apdu)) return false;
    return a->recv_rlrq(apdu);
}

bool Upper_P_Connection::p_release_cnf(P_ReleaseResult result, Asn1Value& ud) {
    NL_A_Association* a = association;
    if (!a || a->state != AcseState::awaiting_rlre) {
        a_p_abort_req();
        return false;
    }
    Asn1Value apdu;
    if (!extract_apdu(ud, apdu)) return false;
    return a->recv_rlre(apdu, result);
}
