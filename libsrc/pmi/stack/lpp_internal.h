// Private declarations of the lightweight presentation protocol (RFC 1085) over TCP:
// the transport's upper half, the presentation provider and the PDU codec.
#pragma once

#include <cstdint>

#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/Oid.h"
#include "pmi/Presentation.h"
#include "pmi/Transport.h"

class Lpp_P_Connection;

class Lpp_TCP_Connection : public TCP_Connection {
  public:
    Lpp_TCP_Connection(TCP_SAP* sap, ConnectionCommon* common) : TCP_Connection(sap, common) {}
    ~Lpp_TCP_Connection() override;

    bool tcp_passive_open_success(unsigned long addr, unsigned short port) override;
    bool tcp_active_open_success() override;
    int tcp_active_open_failure() override;
    bool tcp_deliver(DataUnit& data, bool more) override;
    bool tcp_closing() override;
    bool tcp_terminate(TCP_TerminateReason reason) override;
    bool tcp_error(TCP_Error error) override;

    Lpp_P_Connection* lpp = nullptr;
    unsigned long peer_addr = 0;
    unsigned short peer_port = 0;
    bool abort_reported = false;
};

class Lpp_P_Connection : public P_Connection {
  public:
    Lpp_P_Connection(P_SAP* sap, ConnectionCommon* common) : P_Connection(sap, common) {}
    ~Lpp_P_Connection() override;

    VX_P_LIST_OPS(VX_DECLARE_OVERRIDE)

    int p_connect_req(const DataUnit& calling, const DataUnit& called, Asn1Value& ctx_list,
                      const Asn1Value& default_ctx, s_qos& qos, unsigned long p_req, P_Mode mode,
                      unsigned short s_req, long isn, bool t1, bool t2, bool t3, s_conn_id& cid,
                      Asn1Value& ud) override;
    bool p_connect_res(const DataUnit& responding, Asn1Value& ctx_res, P_Result& result, s_qos& qos,
                       unsigned long p_req, unsigned short s_req, long isn, bool t1, bool t2,
                       s_conn_id& cid, Asn1Value& ud, int reject) override;
    bool p_release_req(Asn1Value& ud) override;
    bool p_release_res(P_ReleaseResult result, Asn1Value& ud) override;
    bool p_u_abort_req(Asn1Value& ud) override;
    bool p_data_req(Asn1Value& ud) override;

    // One received PDU; false when it was refused (the transport is then aborted).
    bool receive(const DataUnit& pdu);
    // Sends one PDU; false when the transport refused it.
    bool send_pdu(const Asn1Value& pdu);
    // Lets go of the transport pair (closing it after its queued output).
    void detach_transport(bool abort);
    // Sends an abort PDU with the reason (LppAbortReason) and lets go of the transport.
    void provider_abort(long reason);

    Lpp_TCP_Connection* tcp = nullptr;  // the transport's upper half
    int ctx_pos = 0;                    // context-definition walk position
    long received_ctx = 0;              // context of the last received user data
    bool connected = false;             // the connect exchange is over
    bool initiator = false;
    bool in_connect_req = false;  // inside p_connect_req
    bool failed_at_once = false;  // the transport refused inside p_connect_req
    s_conn_id reference;
};

P_Connection* new_lpp_p_connection(P_SAP* sap, ConnectionCommon* common);

// The RFC 1085 PDUs. Each encoder builds one PDU value; decode_lpp_pdu takes one
// apart. A user-data argument that is empty is left out where the PDU allows it.
enum LppPduKind : int32_t {
    LPP_CONNECT_REQ = 0,
    LPP_CONNECT_RES = 1,
    LPP_RELEASE_REQ = 2,
    LPP_RELEASE_RES = 3,
    LPP_ABORT = 4,
    LPP_USER_DATA = 5,
};
// Abort-reason of the abort PDU.
enum LppAbortReason : int32_t {
    LPP_REASON_NOT_SPECIFIED = 0,
    LPP_UNRECOGNIZED_PPDU = 1,
    LPP_UNEXPECTED_PPDU = 2,
    LPP_UNRECOGNIZED_PPDU_PARAMETER = 4,
    LPP_INVALID_PPDU_PARAMETER = 5,
    LPP_REFERENCE_MISMATCH = 9,
};
struct LppPdu {
    LppPduKind kind = LPP_USER_DATA;
    DataUnit calling_psel;  // connect request
    DataUnit called_psel;   // connect request; responding selector of a response
    Oid asn;                // connect request
    s_conn_id reference;
    long reason = -1;     // connect response (refusal) or abort; -1: absent
    Asn1Value user_data;  // the single ASN.1 value carried, or empty
};
bool encode_lpp_pdu(const LppPdu& in, Asn1Value& out);
// False for anything that is not one well-formed PDU; never throws.
bool decode_lpp_pdu(const DataUnit& octets, LppPdu& out);
