// Fuzz target: arbitrary bytes through the transport framing, the RFC 1085 PDU decoder
// and the ACSE APDU decoders, and then, as the PDUs of one connection, through the
// presentation provider, the presentation-service user and the ACSE machine of a
// responder and of an initiator (with a transport stand-in instead of a socket).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "acse_internal.h"
#include "lpp_internal.h"
#include "pmi/Acse.h"
#include "pmi/PMIException.h"
#include "transport_internal.h"

namespace {

// The transport's upper half without a socket: sends succeed, closes and aborts end
// the pair at once as the socket half would report it.
class FuzzTcp : public Lpp_TCP_Connection {
  public:
    explicit FuzzTcp(bool* alive) : Lpp_TCP_Connection(nullptr, nullptr), alive_(alive) {
        *alive_ = true;
    }
    ~FuzzTcp() override { *alive_ = false; }
    bool tcp_send(DataUnit&, bool, bool, long, TCP_TimeoutAction) override { return true; }
    bool tcp_allocate(unsigned long) override { return true; }
    bool tcp_close(bool) override {
        delete this;
        return true;
    }
    bool tcp_abort() override { return tcp_terminate(TCP_LOCAL_ABORT); }

  private:
    bool* alive_;
};

class FuzzSap;

// An ACSE user that accepts, answers releases and echoes data.
class FuzzUser : public ACSE_Association {
  public:
    FuzzUser(FuzzSap* s, ConnectionCommon* c);
    ~FuzzUser() override;
    bool a_associate_ind(const Asn1Value& acn, const Asn1Value&, const Asn1Value&, long, long,
                         const Asn1Value&, const Asn1Value&, long, long, unsigned long,
                         const Asn1Value& ui, const DataUnit&, const DataUnit&, Asn1Value&,
                         Asn1Value& ctx_res, const Asn1Value&, s_qos& qos, unsigned long, P_Mode,
                         unsigned short, long, bool, bool, bool, s_conn_id& cid) override {
        Asn1Value none;
        return a_associate_res(acn, none, none, 0, 0, 0, ui, 0, 0, DataUnit(), ctx_res, 0, qos, 0,
                               2, 0, false, false, cid);
    }
    bool a_associate_cnf(const Asn1Value&, const Asn1Value&, const Asn1Value&, long, long,
                         unsigned long, const Asn1Value&, A_AssocResult, A_AssocResultSource,
                         A_AssocDiag, const DataUnit&, Asn1Value&, P_Result, s_qos&, unsigned long,
                         unsigned short, long, bool, bool, s_conn_id&) override {
        return true;
    }
    bool p_data_ind(Asn1Value& ud) override { return p_data_req(ud); }
    bool a_release_ind(A_RelReqReason, unsigned long, const Asn1Value&) override {
        return a_release_res(0, Asn1Value(), 0);
    }
    bool a_release_cnf(A_RelResReason, unsigned long, const Asn1Value&, P_ReleaseResult) override {
        return true;
    }
    bool a_abort_ind(A_AssocResultSource, const Asn1Value&) override { return true; }
    bool a_p_abort_ind(P_ProvAbortReason) override { return true; }

    FuzzSap* owner;
};

class FuzzSap : public A_SAP {
  public:
    explicit FuzzSap(const DataUnit& a) : A_SAP(a) {}
    ACSE_Association* alloc_upper_half(ConnectionCommon* c) override {
        auto* u = new FuzzUser(this, c);
        users.push_back(u);
        return u;
    }
    void free_users() {
        while (!users.empty()) delete users.back();
    }
    std::vector<FuzzUser*> users;
};

FuzzUser::FuzzUser(FuzzSap* s, ConnectionCommon* c) : ACSE_Association(s, c), owner(s) {}
FuzzUser::~FuzzUser() {
    auto& v = owner->users;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

struct World {
    World() {
        new_lower_pconn[2] = new_lpp_p_connection;
        nl_acse_init();
        listener = new FuzzSap(DataUnit());  // incoming connections find this one
        caller = new FuzzSap(DataUnit(const_cast<char*>("fuzz")));
    }
    FuzzSap* listener;
    FuzzSap* caller;
};

World& world() {
    static World* w = new World;
    return *w;
}

// Hands the PDUs to the connection one by one, as the transport would; then the peer
// goes away.
void run_connection(FuzzTcp* t, bool& alive, const std::vector<DataUnit>& pdus) {
    for (const DataUnit& p : pdus) {
        if (!alive) return;
        DataUnit copy = p;
        t->tcp_deliver(copy, false);
    }
    if (alive) t->tcp_closing();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VXMutexLock lock(stack_lock());
    World& w = world();
    std::vector<DataUnit> pdus;
    // Framing: cut the input into values as the transport would.
    size_t off = 0;
    while (off < size && pdus.size() < 64) {
        size_t len = 0;
        int r = ber_frame(data + off, size - off, 1u << 20, len);
        if (r != 1) break;
        if (len == 0 || len > size - off) __builtin_trap();
        DataUnit pdu(static_cast<unsigned long>(len), const_cast<unsigned char*>(data + off));
        pdus.push_back(pdu.copy());
        LppPdu p;
        if (decode_lpp_pdu(pdu, p) && p.user_data) {
            for (int kind = 0; kind <= 4; ++kind) {
                AcseApdu a;
                acse_decode(p.user_data, kind, a);
            }
        }
        // The value itself as an ACSE APDU.
        try {
            Asn1Value v(pdu);
            for (int kind = 0; kind <= 4; ++kind) {
                AcseApdu a;
                acse_decode(v, kind, a);
            }
        } catch (ExceptionType* e) {
            delete e;
        }
        off += len;
    }
    if (pdus.empty()) return 0;

    // A responder: the first PDU opens the connection.
    bool alive = false;
    run_connection(new FuzzTcp(&alive), alive, pdus);
    w.listener->free_users();

    // An initiator awaiting the connect response.
    auto* user = static_cast<FuzzUser*>(w.caller->new_connection(1, nullptr));
    if (user) {
        auto* nl = static_cast<NL_A_Association*>(user->peer);
        auto* lpp = static_cast<Lpp_P_Connection*>(nl->pconn->peer);
        auto* t = new FuzzTcp(&alive);
        t->lpp = lpp;
        lpp->tcp = t;
        lpp->initiator = true;
        nl->state = AcseState::awaiting_aare;
        run_connection(t, alive, pdus);
        if (alive) delete t;
    }
    w.caller->free_users();
    return 0;
}
