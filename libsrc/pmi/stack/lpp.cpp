// The lightweight presentation protocol (RFC 1085) over the TCP transport.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <new>

#include "lpp_internal.h"
#include "pmi/Config.h"
#include "pmi/HostAddr.h"
#include "pmi/PAddr.h"
#include "pmi/Presentation.h"
#include "stack_internal.h"
#include "transport_internal.h"

namespace {

// Outgoing connections use act_sap and fall back to pass_sap when there is none. Both objects
// belong to this file: lpp_pass_init replaces pass_sap, and lpp_shutdown deletes the two.
Lpp_TCP_SAP* act_sap = nullptr;
Lpp_TCP_SAP* pass_sap = nullptr;
// Filled by lpp_act_init alone. An empty unit means that no local address is known yet, and
// get_lpp_addr then fails.
DataUnit lpp_addr;
// Borrowed from the caller of set_p_ol_config and not deleted here. Without it lpp_act_init works
// out the local address itself.
Config* ol_config = nullptr;

const Asn1Tag kT61{CLASS_UNIV, 20};
const Asn1Tag kUtc{CLASS_UNIV, 23};

// encode_reference uses the result after the local buffer it was made from has gone out of scope,
// so the unit must hold its own copy of the text.
DataUnit owned_text(const char* s) {
    return DataUnit(const_cast<char*>(s));
}

// Absent user data counts as success and adds nothing. A PDU in which the field is mandatory
// therefore has to test for it before calling this.
bool add_user_data_field(Asn1Value& seq, const Asn1Value& ud) {
    if (!ud) return true;
    Asn1Value w;
    return w.make_explicit_tagged(TAG_CONT(5), ud, 0) && seq.add_component(w);
}

// Builds SEQUENCE { T61String, UTCTime, [0] optional } inside an explicit [0]. The first two
// fields are mandatory on the wire, so an empty one gets a default: the text vx, or the current
// time.
bool encode_reference(const s_conn_id& r, Asn1Value& out) {
    Asn1Value a, b, seq;
    DataUnit ss = r.ssuser_ref.size() ? r.ssuser_ref : owned_text("vx");
    DataUnit cr = r.common_ref;
    if (!cr.size()) {
        char t[20];
        time_t now = time(nullptr);
        struct tm tmv;
        // The trailing Z in the format marks the time as UTC, so the conversion must be gmtime_r
        // and not a local one. The text is 13 characters, such as 240131235959Z, and fits t with
        // its terminator.
        gmtime_r(&now, &tmv);
        strftime(t, sizeof t, "%y%m%d%H%M%SZ", &tmv);
        cr = owned_text(t);
    }
    if (!a.encode_octets(kT61, ss) || !b.encode_octets(kUtc, cr) ||
        !seq.start_construct(TAG_UNIV(16), 0) || !seq.add_component(a) || !seq.add_component(b))
        return false;
    // This [0] is a field inside the SEQUENCE and is distinct from the [0] that wraps the whole
    // reference below.
    if (r.add_ref.size()) {
        Asn1Value c;
        if (!c.encode_octets(TAG_CONT(0), r.add_ref) || !seq.add_component(c)) return false;
    }
    return out.make_explicit_tagged(TAG_CONT(0), seq, 0);
}

// Reads what encode_reference writes, in the same fixed order. On failure r may already hold the
// fields read so far, so callers must not use it then.
bool decode_reference(const Asn1Value& v, s_conn_id& r) {
    if (!v.constructed()) return false;
    Asn1Value seq, a, b, c;
    if (!v.tagged_component(seq) || !seq.constructed() || seq.tag() != TAG_UNIV(16)) return false;
    seq.first_component(a);
    if (!a || a.tag() != kT61 || !a.decode_octets(r.ssuser_ref)) return false;
    seq.next_component(a, b);
    if (!b || b.tag() != kUtc || !b.decode_octets(r.common_ref)) return false;
    seq.next_component(b, c);
    if (c) {
        Asn1Value d;
        if (c.tag() != TAG_CONT(0) || !c.decode_octets(r.add_ref)) return false;
        // A fourth component makes the whole reference invalid.
        seq.next_component(c, d);
        if (d) return false;
    }
    return true;
}

// The value inside a [5] user-data field.
bool user_data_of(const Asn1Value& v, Asn1Value& ud) {
    // The [5] is an explicit wrapper, so the user data is the value one level down. An empty
    // wrapper is refused.
    if (v.tag() != TAG_CONT(5) || !v.constructed()) return false;
    return v.tagged_component(ud) && ud;
}

}  // namespace

// Each kind has its own context tag, and decode_lpp_pdu picks the kind from that tag. A negative
// reason stands for an absent one throughout. Optional fields are left out when empty, while a
// missing mandatory field makes the call fail.
bool encode_lpp_pdu(const LppPdu& in, Asn1Value& out) {
    Asn1Value seq, f;
    switch (in.kind) {
        case LPP_CONNECT_REQ:
            // The version (always 0) and the reference both carry tag [0]. The decoder tells them
            // apart by position and by form: the version is primitive, the reference constructed.
            if (!seq.start_construct(TAG_CONT(0), 0) || !f.encode_int(TAG_CONT(0), 0) ||
                !seq.add_component(f) || !encode_reference(in.reference, f) ||
                !seq.add_component(f))
                return false;
            if (in.calling_psel.size() &&
                (!f.encode_octets(TAG_CONT(1), in.calling_psel) || !seq.add_component(f)))
                return false;
            if (in.called_psel.size() &&
                (!f.encode_octets(TAG_CONT(2), in.called_psel) || !seq.add_component(f)))
                return false;
            if (!f.encode_oid(TAG_CONT(3), in.asn) || !seq.add_component(f)) return false;
            // Tested here because add_user_data_field would accept absent user data and produce a
            // request that decode_lpp_pdu refuses.
            if (!in.user_data) return false;
            if (!add_user_data_field(seq, in.user_data)) return false;
            out = seq;
            return true;
        case LPP_CONNECT_RES:
            if (!seq.start_construct(TAG_CONT(1), 0)) return false;
            if (in.called_psel.size() &&
                (!f.encode_octets(TAG_CONT(1), in.called_psel) || !seq.add_component(f)))
                return false;
            // Zero is a real reason and is written, so an acceptance must pass a negative value to
            // leave the field out.
            if (in.reason >= 0 && (!f.encode_int(TAG_CONT(2), in.reason) || !seq.add_component(f)))
                return false;
            if (!add_user_data_field(seq, in.user_data)) return false;
            out = seq;
            return true;
        case LPP_RELEASE_REQ:
        case LPP_RELEASE_RES:
            // The kind itself serves as the tag number, so the enumerator values of the two
            // release PDUs are part of the wire format.
            if (!in.user_data || !seq.start_construct(TAG_CONT(in.kind), 0) ||
                !add_user_data_field(seq, in.user_data))
                return false;
            out = seq;
            return true;
        case LPP_ABORT: {
            Asn1Value inner;
            // Unlike the connect and release PDUs, whose own tag replaces that of the SEQUENCE,
            // the abort keeps a full SEQUENCE inside an explicit [4]. User data goes in before the
            // reason, which is the order the decoder expects.
            if (!inner.start_construct(TAG_UNIV(16), 0) ||
                !add_user_data_field(inner, in.user_data))
                return false;
            // reason [1] IMPLICIT Abort-reason: present on a provider abort.
            if (in.reason >= 0 &&
                (!f.encode_int(TAG_CONT(1), in.reason) || !inner.add_component(f)))
                return false;
            return out.make_explicit_tagged(TAG_CONT(4), inner, 0);
        }
        case LPP_USER_DATA:
            return in.user_data && out.make_explicit_tagged(TAG_CONT(5), in.user_data, 0);
    }
    return false;
}

namespace {

// The user data of a user-data PDU (the PDU of every message once connected), taken
// apart without the record the other PDUs need; false for anything else.
bool decode_lpp_user_data(const DataUnit& octets, Asn1Value& ud) {
    const auto* p = static_cast<const unsigned char*>(octets);
    // 0xA5 is the context class (0x80) plus the constructed bit (0x20) plus tag 5. Testing one
    // octet turns away other PDUs before any ASN.1 value is built, and the size test comes first
    // so that an empty unit is not read.
    if (!octets.size() || p[0] != 0xA5) return false;
    return false_on_throw([&] {
        Asn1Value v(octets);
        // The size comparison refuses octets that follow the PDU: the unit must hold exactly one
        // value.
        return v && v.size() == octets.size() && v.tag() == TAG_CONT(5) && v.constructed() &&
               user_data_of(v, ud);
    });
}

}  // namespace

// Checks the outer value, then walks its components in their fixed order with c as the cursor,
// which turns empty past the last one. A component that is unknown, repeated or out of order
// matches no step and fails the PDU. The contents of out count only when the result is true.
bool decode_lpp_pdu(const DataUnit& octets, LppPdu& out) {
    return false_on_throw([&] {
        Asn1Value v(octets);
        if (!v || v.size() != octets.size() || v.tag().tclass != CLASS_CONT || !v.constructed())
            return false;
        // Clears what an earlier use left behind, so that fields absent from this PDU keep their
        // defaults. receive depends on this to see a missing reason as negative.
        out = LppPdu();
        unsigned long k = v.tag().value;
        Asn1Value c, n;
        switch (k) {
            case LPP_CONNECT_REQ: {
                out.kind = LPP_CONNECT_REQ;
                long ver = -1;
                v.first_component(c);
                if (!c || c.tag() != TAG_CONT(0) || c.constructed() || !c.decode_int(ver) ||
                    ver != 0)
                    return false;
                v.next_component(c, c);
                if (!c || c.tag() != TAG_CONT(0) || !decode_reference(c, out.reference))
                    return false;
                v.next_component(c, c);
                // The selectors are optional. When [1] is missing, c stays on the same component
                // and the next test looks at it again.
                if (c && c.tag() == TAG_CONT(1)) {
                    if (c.constructed() || !c.decode_octets(out.calling_psel)) return false;
                    v.next_component(c, c);
                }
                if (c && c.tag() == TAG_CONT(2)) {
                    if (c.constructed() || !c.decode_octets(out.called_psel)) return false;
                    v.next_component(c, c);
                }
                // The abstract syntax is mandatory, and an empty object identifier is refused as
                // well.
                if (!c || c.tag() != TAG_CONT(3) || c.constructed() || !c.decode_oid(out.asn) ||
                    out.asn.size() == 0)
                    return false;
                v.next_component(c, c);
                if (!c || !user_data_of(c, out.user_data)) return false;
                v.next_component(c, n);
                return !n;
            }
            case LPP_CONNECT_RES:
                out.kind = LPP_CONNECT_RES;
                v.first_component(c);
                // A reference is accepted here although encode_lpp_pdu writes none into a
                // response. The release and abort cases accept one in the same way.
                if (c && c.tag() == TAG_CONT(0)) {
                    if (!decode_reference(c, out.reference)) return false;
                    v.next_component(c, c);
                }
                if (c && c.tag() == TAG_CONT(1)) {
                    if (c.constructed() || !c.decode_octets(out.called_psel)) return false;
                    v.next_component(c, c);
                }
                if (c && c.tag() == TAG_CONT(2)) {
                    // A negative reason has to be refused because negative means absent in LppPdu:
                    // an encoded -1 would otherwise be taken for an acceptance.
                    if (c.constructed() || !c.decode_int(out.reason) || out.reason < 0)
                        return false;
                    v.next_component(c, c);
                }
                if (c) {
                    if (!user_data_of(c, out.user_data)) return false;
                    v.next_component(c, n);
                    if (n) return false;
                }
                return true;
            case LPP_RELEASE_REQ:
            case LPP_RELEASE_RES:
                out.kind = static_cast<LppPduKind>(k);
                v.first_component(c);
                if (c && c.tag() == TAG_CONT(0)) {
                    if (!decode_reference(c, out.reference)) return false;
                    v.next_component(c, c);
                }
                if (!c || !user_data_of(c, out.user_data)) return false;
                v.next_component(c, n);
                return !n;
            case LPP_ABORT: {
                out.kind = LPP_ABORT;
                Asn1Value inner;
                if (!v.tagged_component(inner) || !inner.constructed() ||
                    inner.tag() != TAG_UNIV(16))
                    return false;
                inner.first_component(c);
                if (c && c.tag() == TAG_CONT(0)) {
                    if (!decode_reference(c, out.reference)) return false;
                    inner.next_component(c, c);
                }
                if (c && c.tag() == TAG_CONT(5)) {
                    if (!user_data_of(c, out.user_data)) return false;
                    inner.next_component(c, c);
                }
                if (c && c.tag() == TAG_CONT(1)) {
                    if (c.constructed() || !c.decode_int(out.reason) || out.reason < 0)
                        return false;
                    inner.next_component(c, c);
                }
                // All known fields have been stepped over by now, so anything left is an error. An
                // abort with neither user data nor reason is valid.
                return !c;
            }
            case LPP_USER_DATA:
                out.kind = LPP_USER_DATA;
                return user_data_of(v, out.user_data);
            default:
                return false;
        }
    });
}

// ---------------------------------------------------------------------------
// The transport's upper half.

TCP_Connection* Lpp_TCP_SAP::alloc_upper_half(ConnectionCommon* common) {
    return new (std::nothrow) Lpp_TCP_Connection(this, common);
}

// The two halves point at each other, and whichever dies first clears the other's pointer. Without
// this the presentation half would go on sending through a freed object.
Lpp_TCP_Connection::~Lpp_TCP_Connection() {
    if (lpp) lpp->tcp = nullptr;
}

// The address is kept for the connect indication. No presentation connection exists yet:
// tcp_deliver creates it when the first PDU arrives.
bool Lpp_TCP_Connection::tcp_passive_open_success(unsigned long addr, unsigned short port) {
    peer_addr = addr;
    peer_port = port;
    return tcp_allocate(0);
}

bool Lpp_TCP_Connection::tcp_active_open_success() {
    return tcp_allocate(0);
}

// Handles a failed open in two ways, depending on whether p_connect_req is still running. A return
// of 0 leaves this object to p_connect_req, while on the reporting path it has been deleted by the
// time 2 is returned.
int Lpp_TCP_Connection::tcp_active_open_failure() {
    Lpp_P_Connection* l = lpp;
    if (!l || l->connected) return 2;
    // The failure came from inside tcp_active_open. p_connect_req sees the flag, deletes this
    // object and returns 0 to its caller, so a confirmation or a delete here would be a second
    // one.
    if (l->in_connect_req) {
        l->failed_at_once = true;
        return 0;
    }
    // The pair is freed once the user has been told.
    l->tcp = nullptr;
    // The halves are separated before the user is called, because the user may destroy its
    // connection during the confirmation. That destructor then finds no transport and leaves this
    // object for the delete below.
    lpp = nullptr;
    l->connected = true;
    abort_reported = true;
    if (l->peer) {
        Asn1Value none, ud;
        s_qos q;
        s_conn_id cid;
        // The final 2 is the result for a provider that could not connect, the same value receive
        // gives for a refusal by the peer provider.
        l->peer->p_connect_cnf(DataUnit(), none, 0, q, 0, 2, 0, false, false, cid, ud, 2);
    }
    delete this;  // the transport touches the pair no more after this report
    return 2;
}

bool Lpp_TCP_Connection::tcp_deliver(DataUnit& data, bool) {
    // The transport hands up a unit of its own: values decoded from it may keep it.
    DataUnit pdu = data;
    // Once the halves are linked, every PDU goes to the presentation half. The rest of this method
    // deals with a transport that has no presentation connection.
    if (lpp) return lpp->receive(pdu);
    // Input after the presentation connection let go is dropped.
    if (abort_reported) return true;
    // The first PDU of an incoming connection must be a connect request.
    LppPdu p;
    if (!decode_lpp_pdu(pdu, p) || p.kind != LPP_CONNECT_REQ) {
        LppPdu r;
        r.kind = LPP_ABORT;
        r.reason = LPP_UNEXPECTED_PPDU;
        Asn1Value v;
        // Set before sending, so that input still arriving is dropped by the test above and not
        // answered with a second abort.
        abort_reported = true;
        if (encode_lpp_pdu(r, v)) {
            DataUnit du = v;
            if (tcp_send(du, false, false, 0, TCP_TIMEOUT_NONE)) {
                tcp_close(false);  // after the abort PDU has gone out
                return false;
            }
        }
        // Reached when the abort PDU could not be encoded or sent: there is nothing to wait for,
        // so the connection is reset.
        tcp_abort();
        return false;
    }
    // The SAP of the called presentation selector, else the one of the empty address.
    P_SAP* psap = nullptr;
    if (p.called_psel.size()) {
        DataUnit selector, none;
        if (make_up_paddr(selector, p.called_psel, none, nullptr, nullptr))
            psap = P_SAP::find_p_sap(selector);
    }
    // Covers a request without a selector as well as one whose selector matched no SAP.
    if (!psap) psap = P_SAP::find_p_sap(DataUnit());
    P_Connection* up = psap ? psap->new_connection(2, common) : nullptr;
    if (!up) {
        // This refusal carries no user data. The calling side's receive turns its reason 1 into
        // result 2, whereas a refusal by the user itself travels as reason 0 and becomes result 1.
        LppPdu r;
        r.kind = LPP_CONNECT_RES;
        r.reason = 1;  // called presentation address unknown
        Asn1Value v;
        if (encode_lpp_pdu(r, v)) {
            DataUnit du = v;
            tcp_send(du, false, false, 0, TCP_TIMEOUT_NONE);
        }
        abort_reported = true;
        tcp_close(false);
        return false;
    }
    // The kind 2 requested above is the slot in which the init functions register
    // new_lpp_p_connection, and the cast relies on that.
    auto* l = static_cast<Lpp_P_Connection*>(up->peer);
    // Both pointers must be set before the indication below, since the user may answer from within
    // it and p_connect_res sends through tcp.
    l->tcp = this;
    lpp = l;
    l->reference = p.reference;
    // User data of connect, release and abort PDUs is reported under context 3, that of data PDUs
    // under context 1.
    l->received_ctx = 3;
    DataUnit calling, called, empty;
    unsigned long ip = peer_addr;
    unsigned short port = peer_port;
    make_up_paddr(calling, p.calling_psel, empty, &ip, &port);
    make_up_paddr(called, p.called_psel, empty, nullptr, nullptr);
    Asn1Value ctx_list, ctx_res, default_ctx;
    // The context list is a single [3] object identifier, the form that first_context_def decodes.
    ctx_list.encode_oid(TAG_CONT(3), p.asn);
    s_qos q;
    s_conn_id cid = p.reference;
    return up->p_connect_ind(calling, called, ctx_list, ctx_res, default_ctx, q, 0, 2, 2, 0, false,
                             false, false, cid, p.user_data);
}

namespace {

// The transport is ending: lets go of the presentation half. Returns the presentation
// user that is to hear of it as a provider abort, or null.
P_Connection* let_go_of_lpp(Lpp_TCP_Connection& t) {
    Lpp_P_Connection* l = t.lpp;
    t.lpp = nullptr;
    if (l) l->tcp = nullptr;
    // Worked out before the flag is set on the next line. This order lets the user hear of the end
    // once, and not at all if a release, refusal or abort has already been dealt with.
    bool report = l && !t.abort_reported;
    t.abort_reported = true;
    return report ? l->peer : nullptr;
}

}  // namespace

bool Lpp_TCP_Connection::tcp_closing() {
    // The user is fetched first because tcp_close(true) frees this object. After that call only
    // the local variable may be used.
    P_Connection* up = let_go_of_lpp(*this);
    tcp_close(true);  // frees this pair
    if (up) up->p_p_abort_ind(0);
    return true;
}

bool Lpp_TCP_Connection::tcp_terminate(TCP_TerminateReason reason) {
    P_Connection* up = let_go_of_lpp(*this);
    // Deleting before the report means the user can destroy its own connection in the indication
    // without meeting this half again.
    delete this;  // frees the socket half too
    if (up) up->p_p_abort_ind(reason);
    return true;
}

bool Lpp_TCP_Connection::tcp_error(TCP_Error) {
    return true;
}

// ---------------------------------------------------------------------------
// The provider half.

P_Connection* new_lpp_p_connection(P_SAP* sap, ConnectionCommon* common) {
    return new (std::nothrow) Lpp_P_Connection(sap, common);
}

Lpp_P_Connection::~Lpp_P_Connection() {
    detach_transport(false);
}

// Separates the halves and ends the transport, by reset if abort is set and by an orderly close
// otherwise. The pointers are cleared first, so transport events raised by the calls below no
// longer reach this connection. It does nothing when no transport is attached.
void Lpp_P_Connection::detach_transport(bool abort) {
    Lpp_TCP_Connection* t = tcp;
    if (!t) return;
    tcp = nullptr;
    t->lpp = nullptr;
    t->abort_reported = true;
    if (abort) {
        // If the transport does not take on the abort, nobody else will free the pair, so it is
        // deleted here.
        if (!t->tcp_abort()) delete t;
        return;
    }
    // Closing lets queued output (a release response, an abort) reach the peer first.
    if (!t->tcp_close(true)) {
        // Never connected or already closed: nothing to finish.
        SOCK_TCP_Connection* s = static_cast<SOCK_TCP_Connection*>(t->peer);
        // With a socket half that is not yet closed, the pair is left to the transport to finish.
        if (!s || s->state == SockState::closed) delete t;
    }
}

bool Lpp_P_Connection::send_pdu(const Asn1Value& pdu) {
    if (!tcp) return false;
    DataUnit du = pdu;
    return tcp->tcp_send(du, false, false, 0, TCP_TIMEOUT_NONE);
}

bool Lpp_P_Connection::receive(const DataUnit& octets) {
    // User data is by far the usual PDU of an open connection, so it is tried first. Anything
    // else, including user data that arrives before the connection is up, goes through the full
    // decoder.
    if (connected && peer) {
        Asn1Value ud;
        if (decode_lpp_user_data(octets, ud)) {
            received_ctx = 1;
            return peer->p_data_ind(ud);
        }
    }
    LppPdu p;
    // provider_abort may lead to the end of this object. The local copies of the flag and of the
    // user pointer remain readable afterwards, and the user is called only if the flag still
    // holds.
    std::shared_ptr<bool> keep = alive;
    P_Connection* up = peer;
    if (!decode_lpp_pdu(octets, p) || !up) {
        // Not one of ours: the connection cannot go on.
        provider_abort(LPP_UNRECOGNIZED_PPDU);
        if (*keep && up) up->p_p_abort_ind(LPP_UNRECOGNIZED_PPDU);
        return false;
    }
    switch (p.kind) {
        case LPP_CONNECT_RES: {
            // Only the side that sent the request may get a response, and only one. Leaving the
            // switch by break leads to the abort for a PDU out of place.
            if (!initiator || connected) break;
            // Set for a refusal too, so a second response counts as out of place.
            connected = true;
            received_ctx = 3;
            // Accepted (no reason), refused by the responder (reason 0, with its AARE),
            // or refused by the peer provider, which carries no AARE: for the user that is
            // a provider that could not connect.
            long result = p.reason < 0 ? 0 : (p.reason == 0 ? 1 : 2);
            DataUnit resp, empty;
            make_up_paddr(resp, p.called_psel, empty, nullptr, nullptr);
            Asn1Value res;
            s_qos q;
            // After a refusal the transport is going to end, and that end must not reach the user
            // as an abort on top of the negative confirmation.
            if (result != 0 && tcp) tcp->abort_reported = true;
            if (result == 0 && tcp) tcp_mark_established(tcp);
            return up->p_connect_cnf(resp, res, result == 0 ? 0 : 1, q, 0, 2, 0, false, false,
                                     reference, p.user_data, result);
        }
        case LPP_RELEASE_REQ:
            if (!connected) break;
            received_ctx = 3;
            return up->p_release_ind(p.user_data);
        case LPP_RELEASE_RES:
            if (!connected) break;
            received_ctx = 3;
            // The release is complete, so the transport closing after it is expected and must not
            // be reported.
            if (tcp) tcp->abort_reported = true;
            return up->p_release_cnf(0, p.user_data);
        case LPP_ABORT:
            received_ctx = 3;
            // There is no test of connected in this case: an abort may also arrive in place of the
            // connect response.
            if (tcp) tcp->abort_reported = true;
            // A reason without user data is the peer provider's abort.
            if (p.reason >= 0 && !p.user_data) return up->p_p_abort_ind(p.reason);
            return up->p_u_abort_ind(p.user_data);
        case LPP_USER_DATA:
            if (!connected) break;
            received_ctx = 1;
            return up->p_data_ind(p.user_data);
        default:
            break;
    }
    // A PDU out of place.
    provider_abort(LPP_UNEXPECTED_PPDU);
    if (*keep) up->p_p_abort_ind(LPP_UNEXPECTED_PPDU);
    return false;
}

// Tells the peer only. Callers that want the local user to know must make the indication
// themselves, as receive does.
void Lpp_P_Connection::provider_abort(long reason) {
    if (!tcp) return;
    LppPdu r;
    r.kind = LPP_ABORT;
    r.reason = reason;
    Asn1Value pdu;
    bool sent = encode_lpp_pdu(r, pdu) && send_pdu(pdu);
    // The abort PDU goes out before the close; without it the transport is reset.
    detach_transport(!sent);
}

bool Lpp_P_Connection::init_context_def_list(Asn1Value&) {
    return true;
}
// Context 1, the application's syntax, is the one entry stored. Context 3 is implied by the
// protocol, so it is accepted without being recorded, and other identifiers are refused.
bool Lpp_P_Connection::add_context_def(Asn1Value& l, long id, const Oid& asn) {
    if (id == 1) return l.encode_oid(TAG_CONT(3), asn);
    return id == 3;
}
bool Lpp_P_Connection::first_context_def(Asn1Value& l, Asn1Value&, long& id, Oid& asn) {
    ctx_pos = 1;
    id = 1;
    return l && l.decode_oid(asn);
}
// The position is kept in ctx_pos and not in the iterator, so one connection supports one walk at
// a time. A walk gives id 1 with the stored syntax, then id 3 with 2.2.1.0.1, then false.
bool Lpp_P_Connection::next_context_def(Asn1Value& l, Asn1Value& it, long& id, Oid& asn) {
    if (ctx_pos == 0) return first_context_def(l, it, id, asn);
    if (ctx_pos == 1) {
        id = 3;
        asn = Oid("2.2.1.0.1");
        ctx_pos = 2;
        return true;
    }
    return false;
}
bool Lpp_P_Connection::init_context_def_res_list(Asn1Value&) {
    return true;
}
bool Lpp_P_Connection::add_context_def_res(Asn1Value&, long) {
    return true;
}
// The answer is 0 for each context, without looking at the list. next_context_def_res does the
// same and signals no end, so the caller has to count the contexts itself.
bool Lpp_P_Connection::first_context_def_res(Asn1Value&, Asn1Value&, long& res) {
    res = 0;
    return true;
}
bool Lpp_P_Connection::next_context_def_res(Asn1Value&, Asn1Value&, long& res) {
    res = 0;
    return true;
}
#define VX_LPP_UNSUPPORTED(R, N, P, A) \
    R Lpp_P_Connection::N P {          \
        return false;                  \
    }
// This protocol has a fixed set of contexts, so the operations for deleting them, for a default
// context and for further user data all return false and leave their output arguments untouched.
VX_LPP_UNSUPPORTED(bool, init_context_del_list, (Asn1Value&), ())
VX_LPP_UNSUPPORTED(bool, add_context_del, (Asn1Value&, long), ())
VX_LPP_UNSUPPORTED(bool, first_context_del, (Asn1Value&, Asn1Value&, long&), ())
VX_LPP_UNSUPPORTED(bool, next_context_del, (Asn1Value&, Asn1Value&, long&), ())
VX_LPP_UNSUPPORTED(bool, init_context_del_res_list, (Asn1Value&), ())
VX_LPP_UNSUPPORTED(bool, add_context_del_res, (Asn1Value&, long), ())
VX_LPP_UNSUPPORTED(bool, first_context_del_res, (Asn1Value&, Asn1Value&, long&), ())
VX_LPP_UNSUPPORTED(bool, next_context_del_res, (Asn1Value&, Asn1Value&, long&), ())
VX_LPP_UNSUPPORTED(bool, first_context_id, (Asn1Value&, Asn1Value&, long&), ())
VX_LPP_UNSUPPORTED(bool, next_context_id, (Asn1Value&, Asn1Value&, long&), ())
VX_LPP_UNSUPPORTED(bool, init_default_context, (Asn1Value&), ())
VX_LPP_UNSUPPORTED(bool, get_default_context, (Asn1Value&, Oid&), ())
VX_LPP_UNSUPPORTED(bool, init_con_def_data, (Asn1Value&), ())
VX_LPP_UNSUPPORTED(bool, get_con_def_data, (Asn1Value&, Asn1Value&), ())
VX_LPP_UNSUPPORTED(bool, next_user_data,
                   (Asn1Value&, Asn1Value&, P_UserDataType&, long&, Asn1Value&), ())
#undef VX_LPP_UNSUPPORTED
bool Lpp_P_Connection::init_user_data(Asn1Value&) {
    return true;
}
// The list is the value itself, so a second call replaces the first value.
bool Lpp_P_Connection::add_user_data(Asn1Value& l, P_UserDataType, long, const Asn1Value& d) {
    l = d;
    return true;
}
bool Lpp_P_Connection::first_user_data(Asn1Value& l, Asn1Value&, P_UserDataType& t, long& id,
                                       Asn1Value& d) {
    t = P_SINGLE_ASN1;
    // received_ctx describes the PDU received last, so this must be called before the next one is
    // handled.
    id = received_ctx;
    d = l;
    return true;
}

// Checks and encodes the whole request before a transport is created, then opens the connection
// with the PDU as its initial data. It returns the descriptor, or 0 on refusal. The peer's answer
// comes later through p_connect_cnf.
int Lpp_P_Connection::p_connect_req(const DataUnit& calling, const DataUnit& called,
                                    Asn1Value& ctx_list, const Asn1Value&, s_qos&,
                                    unsigned long p_req, P_Mode, unsigned short s_req, long, bool,
                                    bool, bool, s_conn_id& cid, Asn1Value& ud) {
    StackGuard lk;
    // A connection object carries one attempt at a time: an attached transport or an earlier
    // answer rules out another request.
    if (p_req != 0 || s_req != 2 || called.size() == 0 || tcp || connected) return 0;
    DataUnit cpsel, cssel, psel, ssel;
    unsigned long ip = 0, cip = 0;
    unsigned short port = 0, cport = 0;
    bool has_ip = false, has_port = false, c_ip, c_port;
    // A refusal here returns 0 without a confirmation: the caller learns it at once.
    if (!act_sap && !pass_sap) return 0;
    if (!parse_paddr(called, psel, ssel, ip, has_ip, port, has_port) || !has_ip || !has_port)
        return 0;
    // A calling address that cannot be parsed is no reason to refuse. The request then goes out
    // without a calling selector.
    if (calling.size() && !parse_paddr(calling, cpsel, cssel, cip, c_ip, cport, c_port))
        cpsel = DataUnit();
    LppPdu r;
    r.kind = LPP_CONNECT_REQ;
    r.calling_psel = cpsel;
    r.called_psel = psel;
    r.reference = cid;
    r.user_data = ud;
    Asn1Value pdu;
    try {
        if (!ctx_list || !ctx_list.decode_oid(r.asn) || !encode_lpp_pdu(r, pdu)) return 0;
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
    TCP_SAP* ts = act_sap ? static_cast<TCP_SAP*>(act_sap) : static_cast<TCP_SAP*>(pass_sap);
    auto* t = static_cast<Lpp_TCP_Connection*>(ts->new_connection(common));
    if (!t) return 0;
    // Linked before the open, because the transport may report failure from within
    // tcp_active_open, and tcp_active_open_failure finds this object through lpp.
    t->lpp = this;
    tcp = t;
    initiator = true;
    reference = cid;
    DataUnit init = pdu;
    in_connect_req = true;
    failed_at_once = false;
    int fd = t->tcp_active_open(ip, port, 0, TCP_TIMEOUT_NONE, init, false, false);
    in_connect_req = false;
    // Either sign of failure ends here. The halves are unlinked before the delete, and tcp and
    // initiator are reset so that the caller may try again with this object.
    if (fd <= 0 || failed_at_once) {
        tcp = nullptr;
        t->lpp = nullptr;
        delete t;
        initiator = false;
        return 0;
    }
    t->tcp_allocate(0);
    return fd;
}

bool Lpp_P_Connection::p_connect_res(const DataUnit& responding, Asn1Value&, P_Result&, s_qos&,
                                     unsigned long, unsigned short, long, bool, bool, s_conn_id&,
                                     Asn1Value& ud, int reject) {
    StackGuard lk;
    // Only the responding side may answer, and only once.
    if (connected || initiator) return false;
    LppPdu r;
    r.kind = LPP_CONNECT_RES;
    DataUnit psel, ssel;
    unsigned long ip;
    unsigned short port;
    bool hi, hp;
    if (responding.size() && parse_paddr(responding, psel, ssel, ip, hi, port, hp))
        r.called_psel = psel;
    // A refusal by the user is sent as reason 0. For an acceptance, -1 makes the encoder omit the
    // field.
    r.reason = reject ? 0 : -1;
    r.user_data = ud;
    Asn1Value pdu;
    if (!encode_lpp_pdu(r, pdu) || !send_pdu(pdu)) return false;
    // Set only after the PDU was accepted for sending, so a failed call leaves the connection
    // unanswered.
    connected = true;
    if (reject && tcp) tcp->abort_reported = true;
    if (!reject && tcp) tcp_mark_established(tcp);
    return true;
}

namespace {

// Sends a PDU that carries the user data alone.
bool send_user_pdu(Lpp_P_Connection& c, LppPduKind kind, const Asn1Value& ud) {
    if (kind == LPP_USER_DATA) {
        // The PDU of every message: wrapped as it stands, without the record of a PDU.
        Asn1Value pdu;
        return ud && pdu.make_explicit_tagged(TAG_CONT(5), ud, 0) && c.send_pdu(pdu);
    }
    // The reason keeps its default. An abort sent this way carries none, which is how the peer's
    // receive tells a user abort from a provider abort.
    LppPdu r;
    r.kind = kind;
    r.user_data = ud;
    Asn1Value pdu;
    return encode_lpp_pdu(r, pdu) && c.send_pdu(pdu);
}

}  // namespace

bool Lpp_P_Connection::p_release_req(Asn1Value& ud) {
    StackGuard lk;
    return connected && send_user_pdu(*this, LPP_RELEASE_REQ, ud);
}

bool Lpp_P_Connection::p_release_res(P_ReleaseResult result, Asn1Value& ud) {
    StackGuard lk;
    // The result is not part of the PDU. It only decides below whether the coming end of the
    // transport counts as an abort.
    if (!connected || !send_user_pdu(*this, LPP_RELEASE_RES, ud)) return false;
    // After an affirmative release the peer closes the transport: that is no abort.
    if (result == 0 && tcp) tcp->abort_reported = true;
    return true;
}

// Allowed in any state, also before the connection is up. The return value says whether there was
// a transport to abort, not whether the PDU was sent.
bool Lpp_P_Connection::p_u_abort_req(Asn1Value& ud) {
    StackGuard lk;
    bool sent = send_user_pdu(*this, LPP_ABORT, ud);
    // Must be read before detach_transport, which clears tcp.
    bool had = tcp != nullptr;
    detach_transport(!sent);
    return had;
}

bool Lpp_P_Connection::p_data_req(Asn1Value& ud) {
    StackGuard lk;
    return connected && send_user_pdu(*this, LPP_USER_DATA, ud);
}

// ---------------------------------------------------------------------------
// Set-up.

bool lpp_act_init(unsigned short port) {
    StackGuard lk;
    // A repeated call keeps the existing SAP but works out the address again.
    if (!act_sap) act_sap = new (std::nothrow) Lpp_TCP_SAP(port, TCP_ACTIVE);
    if (!act_sap) return false;
    new_lower_pconn[2] = new_lpp_p_connection;
    // A configured LOCAL_ADDR takes precedence over the address derived from the host name. If it
    // cannot be parsed, the call fails without trying the host name.
    const char* text = ol_config ? ol_config->fetch("LOCAL_ADDR", nullptr) : nullptr;
    DataUnit addr;
    if (text && *text) {
        if (!create_paddr(text, addr)) return false;
    } else {
        char host[256];
        unsigned long ip = 0;
        DataUnit psel, ssel;
        if (!get_local_host(host) || !pmi_get_ip_addr(host, ip)) {
            // A host without a resolvable name still has its loopback address.
            ip = htonl(INADDR_LOOPBACK);
        }
        if (!make_up_paddr(addr, psel, ssel, &ip, &port)) return false;
    }
    // Stored only at the end, so a failed call leaves the previous address in place.
    lpp_addr = addr;
    return true;
}

bool lpp_pass_init(unsigned short port) {
    StackGuard lk;
    // The new SAP is built and checked before the old one is deleted, so a failure leaves the
    // current listener as it was.
    auto* s = new (std::nothrow) Lpp_TCP_SAP(port, TCP_PASSIVE);
    if (!s) return false;
    // Port 0 marks a SAP that could not be set up. errno is saved because the delete may overwrite
    // it.
    if (s->port() == 0) {
        int error = errno;  // the socket's, for the caller's report
        delete s;
        errno = error;
        return false;
    }
    delete pass_sap;
    pass_sap = s;
    new_lower_pconn[2] = new_lpp_p_connection;
    return true;
}

// lpp_pass_init does not set the address, so this fails until lpp_act_init has succeeded, and
// again after lpp_shutdown.
bool get_lpp_addr(DataUnit& paddr) {
    StackGuard lk;
    if (lpp_addr.size() == 0) return false;
    paddr = lpp_addr;
    return true;
}

// The pointer is kept and read later by lpp_act_init, so it must be set before that call and
// remain valid until then.
void set_p_ol_config(Config* config) {
    ol_config = config;
}

// Null before lpp_pass_init and after lpp_shutdown. The caller does not own the result, and
// another successful lpp_pass_init deletes it.
Lpp_TCP_SAP* lpp_listen_sap() {
    return pass_sap;
}

// Clearing the pointers allows the init functions to run again. The configuration pointer and the
// registered provider function are left as they are.
void lpp_shutdown() {
    StackGuard lk;
    delete pass_sap;
    pass_sap = nullptr;
    delete act_sap;
    act_sap = nullptr;
    lpp_addr = DataUnit();
}
