// The presentation service of the OSI upper-layer stack.
//
// A presentation connection is a pair of halves sharing one ConnectionCommon: the
// lower half is the provider (Lpp_P_Connection, the lightweight presentation protocol
// of RFC 1085 over the TCP transport) and the upper half the presentation-service user
// (Upper_P_Connection, which feeds the ACSE machine). Every operation a half does not
// override is forwarded to its peer. Context lists and user data are each one
// Asn1Value owned by the caller.
#pragma once

#include <cstdint>
#include <memory>

#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/Oid.h"
#include "pmi/Transport.h"

class Config;

typedef int32_t P_Mode;
typedef long P_Result;
typedef int32_t P_ProvAbortReason;
typedef int32_t P_ReleaseResult;
enum P_UserDataType : int32_t { P_SINGLE_ASN1 = 0, P_OCTET_ALIGNED = 1, P_ARBITRARY = 2 };

// Session quality of service and connection identifier: carried, never interpreted.
struct s_qos {
    long value = 0;
};
struct s_conn_id {
    DataUnit ssuser_ref;
    DataUnit common_ref;
    DataUnit add_ref;
};

// The list operations: (result, name, parameters, arguments).
#define VX_P_LIST_OPS(X)                                                                     \
    X(bool, init_context_def_list, (Asn1Value & l), (l))                                     \
    X(bool, add_context_def, (Asn1Value & l, long id, const Oid& asn), (l, id, asn))         \
    X(bool, first_context_def, (Asn1Value & l, Asn1Value & it, long& id, Oid& asn),          \
      (l, it, id, asn))                                                                      \
    X(bool, next_context_def, (Asn1Value & l, Asn1Value & it, long& id, Oid& asn),           \
      (l, it, id, asn))                                                                      \
    X(bool, init_context_def_res_list, (Asn1Value & l), (l))                                 \
    X(bool, add_context_def_res, (Asn1Value & l, long res), (l, res))                        \
    X(bool, first_context_def_res, (Asn1Value & l, Asn1Value & it, long& res), (l, it, res)) \
    X(bool, next_context_def_res, (Asn1Value & l, Asn1Value & it, long& res), (l, it, res))  \
    X(bool, init_context_del_list, (Asn1Value & l), (l))                                     \
    X(bool, add_context_del, (Asn1Value & l, long id), (l, id))                              \
    X(bool, first_context_del, (Asn1Value & l, Asn1Value & it, long& id), (l, it, id))       \
    X(bool, next_context_del, (Asn1Value & l, Asn1Value & it, long& id), (l, it, id))        \
    X(bool, init_context_del_res_list, (Asn1Value & l), (l))                                 \
    X(bool, add_context_del_res, (Asn1Value & l, long res), (l, res))                        \
    X(bool, first_context_del_res, (Asn1Value & l, Asn1Value & it, long& res), (l, it, res)) \
    X(bool, next_context_del_res, (Asn1Value & l, Asn1Value & it, long& res), (l, it, res))  \
    X(bool, first_context_id, (Asn1Value & l, Asn1Value & it, long& id), (l, it, id))        \
    X(bool, next_context_id, (Asn1Value & l, Asn1Value & it, long& id), (l, it, id))         \
    X(bool, init_default_context, (Asn1Value & l), (l))                                      \
    X(bool, get_default_context, (Asn1Value & l, Oid & asn), (l, asn))                       \
    X(bool, init_con_def_data, (Asn1Value & l), (l))                                         \
    X(bool, get_con_def_data, (Asn1Value & l, Asn1Value & data), (l, data))                  \
    X(bool, init_user_data, (Asn1Value & l), (l))                                            \
    X(bool, add_user_data, (Asn1Value & l, P_UserDataType t, long id, const Asn1Value& d),   \
      (l, t, id, d))                                                                         \
    X(bool, first_user_data,                                                                 \
      (Asn1Value & l, Asn1Value & it, P_UserDataType & t, long& id, Asn1Value& d),           \
      (l, it, t, id, d))                                                                     \
    X(bool, next_user_data,                                                                  \
      (Asn1Value & l, Asn1Value & it, P_UserDataType & t, long& id, Asn1Value& d),           \
      (l, it, t, id, d))

// The presentation requests that ACSE passes through unchanged.
#define VX_P_PASS_REQUESTS(X)                                                                      \
    X(bool, p_data_req, (Asn1Value & ud), (ud))                                                    \
    X(bool, p_exp_data_req, (Asn1Value & ud), (ud))                                                \
    X(bool, p_typed_data_req, (Asn1Value & ud), (ud))                                              \
    X(bool, p_cap_data_req, (Asn1Value & ud), (ud))                                                \
    X(bool, p_cap_data_res, (Asn1Value & ud), (ud))                                                \
    X(bool, p_token_give_req, (unsigned long tokens), (tokens))                                    \
    X(bool, p_token_please_req, (unsigned long tokens, Asn1Value& ud), (tokens, ud))               \
    X(bool, p_control_give_req, (Asn1Value & ud), (ud))                                            \
    X(bool, p_minor_sync_req, (int type, long& sp, Asn1Value& ud), (type, sp, ud))                 \
    X(bool, p_minor_sync_res, (long sp, Asn1Value& ud), (sp, ud))                                  \
    X(bool, p_major_sync_req, (long& sp, Asn1Value& ud), (sp, ud))                                 \
    X(bool, p_major_sync_res, (Asn1Value & ud), (ud))                                              \
    X(bool, p_resynchronize_req, (int type, long sp, unsigned long tokens, Asn1Value& ud),         \
      (type, sp, tokens, ud))                                                                      \
    X(bool, p_resynchronize_res, (long sp, unsigned long tokens, Asn1Value& ud), (sp, tokens, ud)) \
    X(bool, p_u_exception_req, (int reason, Asn1Value& ud), (reason, ud))                          \
    X(bool, p_activity_start_req, (const DataUnit& id, Asn1Value& ud), (id, ud))                   \
    X(bool, p_activity_resume_req,                                                                 \
      (const DataUnit& id, const DataUnit& old_id, long sp, Asn1Value& ud), (id, old_id, sp, ud))  \
    X(bool, p_activity_interrupt_req, (int reason, Asn1Value& ud), (reason, ud))                   \
    X(bool, p_activity_interrupt_res, (Asn1Value & ud), (ud))                                      \
    X(bool, p_activity_discard_req, (int reason, Asn1Value& ud), (reason, ud))                     \
    X(bool, p_activity_discard_res, (Asn1Value & ud), (ud))                                        \
    X(bool, p_activity_end_req, (long& sp, Asn1Value& ud), (sp, ud))                               \
    X(bool, p_activity_end_res, (Asn1Value & ud), (ud))                                            \
    X(bool, p_alter_context_req, (Asn1Value & defs, Asn1Value & dels, Asn1Value & ud),             \
      (defs, dels, ud))                                                                            \
    X(bool, p_alter_context_res, (Asn1Value & res, Asn1Value & del_res, Asn1Value & ud),           \
      (res, del_res, ud))

// The indications that the presentation-service user passes on to the association.
#define VX_P_PASS_INDICATIONS(X)                                                                   \
    X(bool, p_alter_context_ind, (Asn1Value & defs, Asn1Value & dels, Asn1Value & ud),             \
      (defs, dels, ud))                                                                            \
    X(bool, p_alter_context_cnf, (Asn1Value & res, Asn1Value & del_res, Asn1Value & ud),           \
      (res, del_res, ud))                                                                          \
    X(bool, p_typed_data_ind, (Asn1Value & ud), (ud))                                              \
    X(bool, p_data_ind, (Asn1Value & ud), (ud))                                                    \
    X(bool, p_resynchronize_ind, (int type, long sp, unsigned long tokens, Asn1Value& ud),         \
      (type, sp, tokens, ud))                                                                      \
    X(bool, p_resynchronize_cnf, (long sp, unsigned long tokens, Asn1Value& ud), (sp, tokens, ud)) \
    X(bool, p_activity_start_ind, (const DataUnit& id, Asn1Value& ud), (id, ud))                   \
    X(bool, p_activity_resume_ind,                                                                 \
      (const DataUnit& id, const DataUnit& old_id, long sp, Asn1Value& ud), (id, old_id, sp, ud))  \
    X(bool, p_activity_interrupt_ind, (int reason, Asn1Value& ud), (reason, ud))                   \
    X(bool, p_activity_interrupt_cnf, (Asn1Value & ud), (ud))                                      \
    X(bool, p_activity_discard_ind, (int reason, Asn1Value& ud), (reason, ud))                     \
    X(bool, p_activity_discard_cnf, (Asn1Value & ud), (ud))                                        \
    X(bool, p_activity_end_ind, (long sp, Asn1Value& ud), (sp, ud))                                \
    X(bool, p_activity_end_cnf, (Asn1Value & ud), (ud))                                            \
    X(bool, p_cap_data_ind, (Asn1Value & ud), (ud))                                                \
    X(bool, p_cap_data_cnf, (Asn1Value & ud), (ud))                                                \
    X(bool, p_control_give_ind, (Asn1Value & ud), (ud))                                            \
    X(bool, p_token_give_ind, (unsigned long tokens), (tokens))                                    \
    X(bool, p_token_please_ind, (unsigned long tokens, Asn1Value& ud), (tokens, ud))               \
    X(bool, p_u_exception_ind, (int reason, Asn1Value& ud), (reason, ud))                          \
    X(bool, p_p_exception_ind, (int reason), (reason))                                             \
    X(bool, p_minor_sync_ind, (int type, long sp, Asn1Value& ud), (type, sp, ud))                  \
    X(bool, p_minor_sync_cnf, (long sp, Asn1Value& ud), (sp, ud))                                  \
    X(bool, p_major_sync_ind, (long sp, Asn1Value& ud), (sp, ud))                                  \
    X(bool, p_major_sync_cnf, (Asn1Value & ud), (ud))                                              \
    X(bool, p_exp_data_ind, (Asn1Value & ud), (ud))

#define VX_DECLARE_VIRTUAL(R, N, P, A) virtual R N P;
#define VX_DECLARE_OVERRIDE(R, N, P, A) R N P override;

class P_SAP;

class P_Connection {
  public:
    P_Connection(P_SAP* sap, ConnectionCommon* common);
    virtual ~P_Connection();
    P_Connection(const P_Connection&) = delete;
    P_Connection& operator=(const P_Connection&) = delete;

    VX_P_LIST_OPS(VX_DECLARE_VIRTUAL)

    virtual int p_connect_req(const DataUnit& calling, const DataUnit& called, Asn1Value& ctx_list,
                              const Asn1Value& default_ctx, s_qos& qos, unsigned long p_req,
                              P_Mode mode, unsigned short s_req, long isn, bool t1, bool t2,
                              bool t3, s_conn_id& cid, Asn1Value& ud);
    virtual bool p_connect_res(const DataUnit& responding, Asn1Value& ctx_res, P_Result& result,
                               s_qos& qos, unsigned long p_req, unsigned short s_req, long isn,
                               bool t1, bool t2, s_conn_id& cid, Asn1Value& ud, int reject);
    virtual bool p_release_req(Asn1Value& ud);
    virtual bool p_release_res(P_ReleaseResult result, Asn1Value& ud);
    virtual bool p_u_abort_req(Asn1Value& ud);
    VX_P_PASS_REQUESTS(VX_DECLARE_VIRTUAL)

    virtual bool p_connect_ind(const DataUnit& calling, const DataUnit& called, Asn1Value& ctx_list,
                               Asn1Value& ctx_res, const Asn1Value& default_ctx, s_qos& qos,
                               unsigned long p_req, P_Mode mode, unsigned short s_req, long isn,
                               bool t1, bool t2, bool t3, s_conn_id& cid, Asn1Value& ud);
    virtual bool p_connect_cnf(const DataUnit& responding, Asn1Value& ctx_res, P_Result result,
                               s_qos& qos, unsigned long p_req, unsigned short s_req, long isn,
                               bool t1, bool t2, s_conn_id& cid, Asn1Value& ud,
                               long connect_result);
    virtual bool p_u_abort_ind(Asn1Value& ud);
    virtual bool p_p_abort_ind(P_ProvAbortReason reason);
    virtual bool p_release_ind(Asn1Value& ud);
    virtual bool p_release_cnf(P_ReleaseResult result, Asn1Value& ud);
    VX_P_PASS_INDICATIONS(VX_DECLARE_VIRTUAL)

    P_SAP* sap;
    ConnectionCommon* common;
    P_Connection* peer = nullptr;
    // Cleared when the half is freed: lets a caller see that an indication it gave
    // freed the connection.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

typedef P_Connection* (*P_LowerFactory)(P_SAP* sap, ConnectionCommon* common);
// Provider factories by P_Mode; only entry 2 (the lightweight provider) is ever set.
extern P_LowerFactory new_lower_pconn[3];

class P_SAP {
  public:
    // Registers the SAP under its address, replacing an earlier SAP with that address.
    explicit P_SAP(const DataUnit& paddr);
    virtual ~P_SAP();
    P_SAP(const P_SAP&) = delete;
    P_SAP& operator=(const P_SAP&) = delete;

    static P_SAP* find_p_sap(const DataUnit& paddr);
    // The upper half of a new pair on the common state, or null.
    P_Connection* new_connection(P_Mode mode, ConnectionCommon* common);
    virtual P_Connection* alloc_upper_half(ConnectionCommon* common) = 0;

    DataUnit paddr;
};

// ---------------------------------------------------------------------------
// The lightweight presentation protocol (RFC 1085) over TCP.

class Lpp_TCP_SAP : public TCP_SAP {
  public:
    explicit Lpp_TCP_SAP(unsigned short port, TCP_Mode mode = TCP_PASSIVE) : TCP_SAP(mode, port) {}
    TCP_Connection* alloc_upper_half(ConnectionCommon* common) override;
};

// Set-up of the lightweight provider.
bool lpp_act_init(unsigned short port);
bool lpp_pass_init(unsigned short port);
bool get_lpp_addr(DataUnit& paddr);
void set_p_ol_config(Config* config);
// The listening SAP made by lpp_pass_init (null when none); its port.
Lpp_TCP_SAP* lpp_listen_sap();
// Closes the provider's SAPs (for tests and orderly shutdown).
void lpp_shutdown();
