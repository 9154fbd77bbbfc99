// Helpers of the CMIS port tests: bounded waiting, message building, a raw ACSE user
// that speaks to the port with hand-made association requests and PDUs.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Mpa.h"
#include "pmi/PAddr.h"
#include "pmi/Presentation.h"
#include "pmi/Rose.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"
#include "stack_test_support.h"

namespace mpatest {

using stacktest::bytes_of;
using stacktest::loopback_paddr;

using stacktest::dispatch_until;

// Runs dispatch passes for a while (only to let things that must NOT happen show up).
inline void dispatch_for(std::chrono::milliseconds d) {
    dispatch_until([] { return false; }, d);
}

inline std::string hex_bytes(const char* h) {
    std::string b;
    for (const char* p = h; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        b += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
        p += 2;
    }
    return b;
}

// The value whose BER octets are written in hex.
inline Asn1Value hex_value(const char* h) {
    std::string b = hex_bytes(h);
    return Asn1Value(DataUnit(b.size(), reinterpret_cast<const unsigned char*>(b.data())).copy());
}

inline DataUnit paddr_of(const char* dotted, unsigned short port) {
    DataUnit out, psel, ssel;
    unsigned long ip = inet_addr(dotted);
    make_up_paddr(out, psel, ssel, &ip, &port);
    return out;
}

// Object class [1] localForm 5; object instance nonSpecificForm holding `marker`.
inline Asn1Value oc_local() {
    Asn1Value v;
    v.encode_int(TAG_CONT(1), 5);
    return v;
}
inline Asn1Value oi_marker(const std::string& marker) {
    Asn1Value v;
    v.encode_octets(TAG_CONT(3), reinterpret_cast<const unsigned char*>(marker.data()),
                    marker.size());
    return v;
}
inline std::string marker_of(const Asn1Value& oi) {
    DataUnit d;
    try {
        if (!oi || !oi.decode_octets(d)) return "";
    } catch (ExceptionType* e) {
        delete e;
        return "";
    }
    const unsigned char* p = d;
    return p ? std::string(reinterpret_cast<const char*>(p), d.size()) : "";
}

// A request of type t to an object with the marker.
inline Message* request(MessType t, const std::string& marker) {
    Message* m = Message::new_message(t);
    if (t == MessType::CancelGetReq) return m;
    auto* o = static_cast<ObjReqMess*>(m);
    o->oc = oc_local();
    o->oi = oi_marker(marker);
    if (t == MessType::ActionReq)
        static_cast<ActionReq*>(m)->action_type.encode_int(TAG_CONT(3), 5);
    if (t == MessType::EventReq) static_cast<EventReq*>(m)->event_type.encode_int(TAG_CONT(7), 1);
    return m;
}

// The reply of type t to a request: its id, the addresses exchanged, its object.
inline Message* reply_to(const Message* req, MessType t, bool linked = false) {
    Message* r = Message::new_message(t);
    r->id = req->id;
    r->src = req->dst;
    r->dst = req->src;
    auto* rr = static_cast<ResMess*>(r);
    rr->linked = linked;
    if (req->type() != MessType::CancelGetReq && req->type() != MessType::EventReq) {
        auto* o = static_cast<const ObjReqMess*>(req);
        rr->oc = o->oc;
        rr->oi = o->oi;
    }
    if (t == MessType::ActionRes)
        static_cast<ActionRes*>(r)->action_type.encode_int(TAG_CONT(3), 5);
    return r;
}

// The CMIPUserInfo EXTERNAL wrapped in [30] with the given protocol-version and
// functional-units contents (hex of the whole SEQUENCE body).
inline Asn1Value user_info_with(const char* seq_body_hex) {
    std::string body = hex_bytes(seq_body_hex);
    std::string seq = std::string("\x30", 1) + static_cast<char>(body.size()) + body;
    std::string single = std::string("\xA0", 1) + static_cast<char>(seq.size()) + seq;
    std::string ext = std::string("\x28", 1) + static_cast<char>(single.size() + 3) +
                      std::string("\x02\x01\x01", 3) + single;
    std::string ui = std::string("\xBE", 1) + static_cast<char>(ext.size()) + ext;
    return Asn1Value(DataUnit(ui.size(), reinterpret_cast<const unsigned char*>(ui.data())).copy());
}

// Stands in for the library's half of the kernel SAP pair: records what the library
// hands the host, so that purge and ageing can be looked at without a scheduler.
class RecordingSap : public MessageSAP {
  public:
    struct Sent {
        MessType type;
        int32_t id;
        int32_t get_id;
        Address src, dst;
    };
    ~RecordingSap() override = default;
    bool send(Message* m, long) override {
        int32_t g = m->is_request() ? -1 : static_cast<ResMess*>(m)->get_id;
        sent.push_back({m->type(), m->id, g, m->src, m->dst});
        Message::delete_message(m);
        return true;
    }
    bool send(Message* m, const Callback&, long block) override { return send(m, block); }
    bool receive_request(Message*&) override { return false; }
    bool receive_response(ResponseHandle, Message*&) override { return false; }
    void cancel_callback(long id) override { cancelled_ids.push_back(id); }
    void cancel_callback(const Callback&) override { ++cancelled_callbacks; }

    std::vector<Sent> sent;
    std::vector<long> cancelled_ids;
    int cancelled_callbacks = 0;
};

// Installs a RecordingSap as the library's SAP for the life of the object.
class RecordingScope {
  public:
    RecordingScope() : saved_(mpa_sap) { mpa_sap = &rec; }
    ~RecordingScope() { mpa_sap = saved_; }
    RecordingSap rec;

  private:
    MessageSAP* saved_;
};

// An ACSE user of its own SAP that associates with the CMIS port the way a peer stack
// would, and records what comes back.
class RawUser : public ACSE_Association {
  public:
    RawUser(A_SAP* sap, ConnectionCommon* c) : ACSE_Association(sap, c) {}

    bool a_associate_cnf(const Asn1Value& acn_, const Asn1Value&, const Asn1Value&, long, long aeid,
                         unsigned long presence_, const Asn1Value& ui, A_AssocResult r,
                         A_AssocResultSource s, A_AssocDiag d, const DataUnit&, Asn1Value&,
                         P_Result, s_qos&, unsigned long, unsigned short, long, bool, bool,
                         s_conn_id&) override {
        confirmed = true;
        result = r;
        source = s;
        diag = d;
        resp_acn = bytes_of(acn_);
        resp_ui = bytes_of(ui);
        resp_presence = presence_;
        resp_aeid = aeid;
        return true;
    }
    bool p_data_ind(Asn1Value& ud) override {
        Asn1Value item, apdu;
        P_UserDataType t;
        long ctx;
        if (!first_user_data(ud, item, t, ctx, apdu)) return false;
        Message* m = nullptr;
        Asn1Value rej;
        Lookup lk(&RawUser::lookup_fn, this);
        if (CmipDecode(apdu, m, rej, lk, false) && m) received.push_back(m);
        raw.push_back(bytes_of(apdu));
        ++pdus;
        return true;
    }
    bool a_release_cnf(A_RelResReason, unsigned long, const Asn1Value&,
                       P_ReleaseResult r) override {
        released = true;
        release_result = r;
        return true;
    }
    bool a_abort_ind(A_AssocResultSource s, const Asn1Value&) override {
        aborted = true;
        abort_source = s;
        return true;
    }
    bool a_p_abort_ind(P_ProvAbortReason) override {
        aborted = true;
        return true;
    }
    ~RawUser() override {
        for (Message* m : received) Message::delete_message(m);
    }

    // Sends m encoded as the CMIP codec writes it, with the invoke identifier.
    bool send(Message* m, long invoke_id) {
        Asn1Value apdu, ud;
        Message* complaint = nullptr;
        bool ok = CmipEncode(invoke_id, m, apdu, complaint);
        Message::delete_message(complaint);
        if (m->is_request()) pending[invoke_id] = m->type();
        Message::delete_message(m);
        return ok && send_apdu(apdu);
    }
    // Sends one APDU, waiting while the connection is busy with earlier output.
    bool send_apdu(const Asn1Value& apdu) {
        return dispatch_until([&] {
            Asn1Value ud;
            return init_user_data(ud) && add_user_data(ud, P_SINGLE_ASN1, 1, apdu) &&
                   p_data_req(ud);
        });
    }

    static MessType lookup_fn(void* user, void* key, Lookup*) {
        auto* self = static_cast<RawUser*>(user);
        auto it = self->pending.find(*static_cast<long*>(key));
        return it == self->pending.end() ? MessType::TimedOut : it->second;
    }

    bool confirmed = false;
    A_AssocResult result = -1;
    A_AssocResultSource source = -1;
    A_AssocDiag diag = -1;
    std::string resp_acn, resp_ui;
    unsigned long resp_presence = 0;
    long resp_aeid = 0;
    int pdus = 0;
    bool released = false;
    P_ReleaseResult release_result = -1;
    bool aborted = false;
    A_AssocResultSource abort_source = -1;  // of an ABRT: 0 the ACSE user, 1 the provider
    std::vector<Message*> received;
    std::vector<std::string> raw;  // every APDU received, as its octets
    std::map<long, MessType> pending;
};

class RawSap : public A_SAP {
  public:
    explicit RawSap(const DataUnit& a) : A_SAP(a) {}
    ACSE_Association* alloc_upper_half(ConnectionCommon* c) override {
        return new RawUser(this, c);
    }
};

// What an association request carries.
struct Request {
    Asn1Value user_info;
    Asn1Value authentication;  // the ACSE authentication value (empty: none)
    const char* acn = "2.9.0.0.2";
    long called_aeid = 0;
    unsigned long presence = 0;
};

// Opens a raw association to the port; the user (null when the request failed at once).
inline RawUser* open_raw(RawSap& sap, unsigned short port, const Request& rq) {
    auto* u = static_cast<RawUser*>(sap.new_connection(1, nullptr));
    if (!u) return nullptr;
    u->authentication = rq.authentication;
    Asn1Value ctx, acn, none, dflt;
    u->init_context_def_list(ctx);
    u->add_context_def(ctx, 1, Oid("2.9.1.1.4"));
    acn.encode_oidstr(reinterpret_cast<const unsigned char*>(rq.acn), TAG_OID);
    DataUnit calling;
    get_lpp_addr(calling);
    s_qos q;
    s_conn_id cid;
    int fd = 0;
    if (!u->a_associate_req(acn, none, none, 0, 0, none, none, 0, rq.called_aeid, rq.presence,
                            rq.user_info, calling, loopback_paddr(port), ctx, dflt, q, 0, 2, 2, 0,
                            false, false, false, cid, fd)) {
        delete u;
        return nullptr;
    }
    return u;
}

// Opens a raw association for CMIP (functional units E8) to the port and waits (bounded,
// by a minute: a sanitized server on a loaded machine may be busy with another peer) for
// it to be accepted; null when it was not.
inline std::unique_ptr<RawUser> associate_cmip(RawSap& sap, unsigned short port) {
    Request rq;
    make_cmip_ui(rq.user_info, 0xE8);
    std::unique_ptr<RawUser> u(open_raw(sap, port, rq));
    if (!u || !dispatch_until([&] { return u->confirmed; }, std::chrono::seconds(60)) ||
        u->result != 0)
        return nullptr;
    return u;
}

}  // namespace mpatest
