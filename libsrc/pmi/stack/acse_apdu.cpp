// ACSE APDUs: AARQ, AARE, RLRQ, RLRE and ABRT (protocol version 1).
#include <cstring>
#include <new>

#include "acse_internal.h"
#include "pmi/PMIException.h"
#include "stack_internal.h"

namespace {

const unsigned char acpm_versions[1] = {0x80};  // version1
const unsigned long acpm_versions_len = 1;
// ACSE-requirements with authentication(0) alone.
const unsigned char acse_authentication_bit[1] = {0x80};
const char impl_info[] = "vx OSI stack 1.0";

constexpr Asn1Tag appl(unsigned long n) {
    return Asn1Tag(CLASS_APPL, n);
}

// One encoding step: false, or a refusal from the value layer (an undefined value, a
// value that cannot be wrapped), becomes InvalidX with the failed-check reason of the
// step's expression, so that a failed request tells which field could not be written.
// Running out of memory stays ResourceLimX.
template <class F>
void enc_step(F&& f, const char* expr, int line) {
    bool ok;
    try {
        ok = f();
    } catch (ExceptionType* e) {
        if (e->type() == ResourceLimXValue) throw;
        delete e;
        ok = false;
    }
    if (!ok) pmi_throw_failed_invalid(expr, __FILE__, line);
}
#define ACSE_STEP(expr, text) enc_step([&]() -> bool { return (expr); }, text, __LINE__)
#define ACSE_ENC(expr) ACSE_STEP(expr, #expr)

void start_apdu(Asn1Value& apdu, unsigned long kind) {
    if (!apdu.start_construct(appl(kind), 0)) throw new ResourceLimX();
}

// Writes one explicitly tagged field; the reasons name the field as `name`. An undefined
// value has no encoding to wrap, which fails the step like any other failure of it.
#define ADD_EXPLICIT(apdu, n, v, name)                                      \
    do {                                                                    \
        Asn1Value comp;                                                     \
        ACSE_STEP((v) && comp.make_explicit_tagged(TAG_CONT(n), (v), 0),    \
                  "comp.make_explicit_tagged(TAG_CONT(" #n "), " name ")"); \
        ACSE_STEP(apdu.add_component(comp), "apdu.add_component(comp)");    \
    } while (0)
#define ADD_EXPLICIT_INT(apdu, n, v, name)                                                \
    do {                                                                                  \
        Asn1Value comp, comp1;                                                            \
        ACSE_STEP(comp1.encode_int(TAG_INT, (v)), "comp1.encode_int(TAG_INT, " name ")"); \
        ACSE_STEP(comp.make_explicit_tagged(TAG_CONT(n), comp1, 0),                       \
                  "comp.make_explicit_tagged(TAG_CONT(" #n "), comp1)");                  \
        ACSE_STEP(apdu.add_component(comp), "apdu.add_component(comp)");                  \
    } while (0)

// protocol-version: version1 alone.
void add_version(Asn1Value& apdu) {
    Asn1Value comp;
    ACSE_STEP(comp.encode_bits(TAG_CONT(0), acpm_versions, acpm_versions_len),
              "comp.encode_bits(TAG_CONT(0), acpm_versions, acpm_versions_len)");
    ACSE_STEP(apdu.add_component(comp), "apdu.add_component(comp)");
}

// implementation-information, then the user information when there is any.
void add_tail(Asn1Value& apdu, const Asn1Value& ui) {
    Asn1Value comp;
    ACSE_STEP(comp.encode_octets(TAG_CONT(29), (const unsigned char*)impl_info, strlen(impl_info)),
              "comp.encode_octets(TAG_CONT(29), (Octet *)impl_info, strlen(impl_info))");
    ACSE_STEP(apdu.add_component(comp), "apdu.add_component(comp)");
    if (ui) ACSE_STEP(apdu.add_component(ui), "apdu.add_component(ui)");
}

bool read_int(const Asn1Value& v, long& out) {
    return !v.constructed() && v.decode_int(out);
}

// The INTEGER inside an explicit tag.
bool explicit_int(const Asn1Value& c, long& out) {
    if (!c.constructed()) return false;
    Asn1Value in;
    return c.tagged_component(in) && in.tag() == TAG_INT && read_int(in, out);
}

bool explicit_any(const Asn1Value& c, Asn1Value& out) {
    return c.constructed() && c.tagged_component(out) && out;
}

// The first octet of the protocol-version bits, 0 when no bit is given. BER lets the
// BIT STRING come primitive or constructed (in segments); both are read.
bool version_bits(const Asn1Value& c, unsigned char& first) {
    unsigned char bits[16] = {0};
    unsigned long len = sizeof bits * 8;
    if (!c.decode_bits(bits, len)) return false;
    first = len ? bits[0] : 0;
    return true;
}

// Walks the components of an AARQ or AARE: context tags only, each at most once and in
// ascending order. field(n, c) reads component [n]; false from it refuses the APDU.
template <class F>
bool for_each_field(const Asn1Value& apdu, F&& field) {
    Asn1Value c;
    long last = -1;
    for (apdu.first_component(c); c; apdu.next_component(c, c)) {
        const Asn1Tag& t = c.tag();
        if (t.tclass != CLASS_CONT) return false;
        long n = t.value;
        if (n <= last) return false;
        last = n;
        if (!field(n, c)) return false;
    }
    return true;
}

bool read_acn(const Asn1Value& c, AcseApdu& a) {
    return explicit_any(c, a.acn) && a.acn.tag() == TAG_OID && !a.acn.constructed();
}

// An invocation identifier, marked present in `presence`.
bool read_id(const Asn1Value& c, long& id, unsigned long& presence, unsigned long bit) {
    if (!explicit_int(c, id)) return false;
    presence |= bit;
    return true;
}

bool read_user_info(const Asn1Value& c, AcseApdu& a) {
    if (!c.constructed()) return false;
    a.user_info = c;
    return true;
}

// The parts of an AE title, components [first] to [first + 3]: AP title, AE qualifier,
// AP and AE invocation identifiers (marked present with their bits).
struct AeTitle {
    Asn1Value& apt;
    Asn1Value& aeq;
    long& apid;
    long& aeid;
    unsigned long apid_bit;
    unsigned long aeid_bit;
};

// Reads component [n] when it is part of the AE title: 1 read, 0 refused, -1 not a part.
int read_ae_title(long n, long first, const Asn1Value& c, const AeTitle& t,
                  unsigned long& presence) {
    switch (n - first) {
        case 0:
            return explicit_any(c, t.apt);
        case 1:
            return explicit_any(c, t.aeq);
        case 2:
            return read_id(c, t.apid, presence, t.apid_bit);
        case 3:
            return read_id(c, t.aeid, presence, t.aeid_bit);
        default:
            return -1;
    }
}

// Reads the components AARQ and AARE share: [1] the context name, [29] implementation
// information (skipped) and [30] user information. 1 read, 0 refused, -1 none of them.
int read_shared_field(long n, const Asn1Value& c, AcseApdu& a, bool& have_acn) {
    switch (n) {
        case 1:
            have_acn = read_acn(c, a);
            return have_acn;
        case 29:
            return 1;
        case 30:
            return read_user_info(c, a);
        default:
            return -1;
    }
}

// The authentication fields of an AARQ: [10] sender-acse-requirements (a BIT STRING),
// [11] mechanism-name (an OBJECT IDENTIFIER, not kept) and [12] the
// calling-authentication-value, one of the CHOICE's alternatives [0] to [3]; an AARE's
// are the same three from [8] (`first`). 1 read, 0 refused, -1 none of them.
int read_authentication(long n, const Asn1Value& c, AcseApdu& a, long first = 10) {
    switch (n - first) {
        case 0: {
            unsigned char bits[16];
            unsigned long len = sizeof bits * 8;
            return c.decode_bits(bits, len) ? 1 : 0;
        }
        case 1: {
            Oid mechanism;
            return !c.constructed() && c.decode_oid(mechanism) ? 1 : 0;
        }
        case 2: {
            Asn1Value v;
            if (!explicit_any(c, v) || v.tag().tclass != CLASS_CONT || v.tag().value > 3) return 0;
            a.auth_value = v;
            return 1;
        }
        default:
            return -1;
    }
}

bool decode_aarq(const Asn1Value& apdu, AcseApdu& a) {
    bool have_acn = false;
    const AeTitle called{a.called_apt,  a.called_aeq,  a.called_apid,
                         a.called_aeid, A_CALLED_APID, A_CALLED_AEID};
    const AeTitle calling{a.calling_apt,  a.calling_aeq,  a.calling_apid,
                          a.calling_aeid, A_CALLING_APID, A_CALLING_AEID};
    bool ok = for_each_field(apdu, [&](long n, const Asn1Value& c) {
        if (n == 0) {
            unsigned char first;
            if (!version_bits(c, first)) return false;
            a.version_ok = first == 0x80;
            return true;
        }
        int r = read_shared_field(n, c, a, have_acn);
        if (r < 0) r = read_ae_title(n, 2, c, called, a.presence);
        if (r < 0) r = read_ae_title(n, 6, c, calling, a.presence);
        if (r < 0) r = read_authentication(n, c, a);
        return r == 1;
    });
    return ok && have_acn;
}

bool decode_aare(const Asn1Value& apdu, AcseApdu& a) {
    bool have_acn = false, have_result = false, have_diag = false;
    const AeTitle responding{a.resp_apt,  a.resp_aeq,     a.resp_apid,
                             a.resp_aeid, A_CALLING_APID, A_CALLING_AEID};
    bool ok = for_each_field(apdu, [&](long n, const Asn1Value& c) {
        switch (n) {
            case 0: {
                unsigned char first;
                return version_bits(c, first) && first == 0x80;
            }
            case 2: {
                long r;
                if (!explicit_int(c, r) || r < 0 || r > 2) return false;
                a.result = static_cast<A_AssocResult>(r);
                have_result = true;
                return true;
            }
            case 3: {
                Asn1Value ch;
                long d;
                if (!explicit_any(c, ch) || ch.tag().tclass != CLASS_CONT) return false;
                int src = ch.tag().value == 1 ? 0 : ch.tag().value == 2 ? 1 : -1;
                if (src < 0 || !explicit_int(ch, d) || !acse_diag_from_wire(d, src, a.diag))
                    return false;
                a.source = src;
                have_diag = true;
                return true;
            }
            default: {
                int r = read_shared_field(n, c, a, have_acn);
                if (r < 0) r = read_ae_title(n, 4, c, responding, a.presence);
                if (r < 0) r = read_authentication(n, c, a, 8);
                return r == 1;
            }
        }
    });
    return ok && have_acn && have_result && have_diag;
}

// RLRQ, RLRE (reason) and ABRT (mandatory source).
bool decode_short(const Asn1Value& apdu, bool abrt, AcseApdu& a) {
    Asn1Value c;
    apdu.first_component(c);
    if (c && c.tag() == TAG_CONT(0)) {
        long v;
        if (!read_int(c, v)) return false;
        if (abrt) {
            if (v != 0 && v != 1) return false;
            a.source = static_cast<A_AssocResultSource>(v);
        } else {
            if (v != 0 && v != 1 && v != 30) return false;
            a.reason = v;
            a.presence |= A_CALLING_APID;
        }
        apdu.next_component(c, c);
    } else if (abrt) {
        return false;
    }
    if (c && c.tag() == TAG_CONT(30) && c.constructed()) {
        a.user_info = c;
        apdu.next_component(c, c);
    }
    return !c;
}

}  // namespace

bool acse_diag_to_wire(A_AssocDiag diag, int source, long& wire) {
    if (source == 1) {
        if (diag < 0 || diag > 2) return false;
        wire = diag;
        return true;
    }
    if (diag == 0 || diag == 1) {
        wire = diag;
        return true;
    }
    if (diag >= 3 && diag <= 11) {
        wire = diag - 1;
        return true;
    }
    return false;
}

bool acse_diag_from_wire(long wire, int source, A_AssocDiag& diag) {
    if (source == 1) {
        if (wire < 0 || wire > 2) return false;
        diag = static_cast<A_AssocDiag>(wire);
        return true;
    }
    if (wire < 0 || wire > 10) return false;
    diag = static_cast<A_AssocDiag>(wire <= 1 ? wire : wire + 1);
    return true;
}

void acse_encode_aarq(const AcseApdu& in, Asn1Value& apdu) {
    start_apdu(apdu, 0);
    add_version(apdu);
    ADD_EXPLICIT(apdu, 1, in.acn, "acn");
    if (in.called_apt) ADD_EXPLICIT(apdu, 2, in.called_apt, "called_apt");
    if (in.called_aeq) ADD_EXPLICIT(apdu, 3, in.called_aeq, "called_aeq");
    if (in.presence & A_CALLED_APID) ADD_EXPLICIT_INT(apdu, 4, in.called_apid, "called_apid");
    if (in.presence & A_CALLED_AEID) ADD_EXPLICIT_INT(apdu, 5, in.called_aeid, "called_aeid");
    if (in.calling_apt) ADD_EXPLICIT(apdu, 6, in.calling_apt, "calling_apt");
    if (in.calling_aeq) ADD_EXPLICIT(apdu, 7, in.calling_aeq, "calling_aeq");
    if (in.presence & A_CALLING_APID) ADD_EXPLICIT_INT(apdu, 8, in.calling_apid, "calling_apid");
    if (in.presence & A_CALLING_AEID) ADD_EXPLICIT_INT(apdu, 9, in.calling_aeid, "calling_aeid");
    if (in.auth_value) {
        Asn1Value req;
        ACSE_STEP(req.encode_bits(TAG_CONT(10), acse_authentication_bit, 1),
                  "req.encode_bits(TAG_CONT(10), acse_authentication_bit, 1)");
        ACSE_STEP(apdu.add_component(req), "apdu.add_component(req)");
        ADD_EXPLICIT(apdu, 12, in.auth_value, "auth_value");
    }
    add_tail(apdu, in.user_info);
}

void acse_encode_aare(const AcseApdu& in, bool rej_provider, Asn1Value& apdu) {
    start_apdu(apdu, 1);
    add_version(apdu);
    ADD_EXPLICIT(apdu, 1, in.acn, "acn");
    ADD_EXPLICIT_INT(apdu, 2, in.result, "a_result");
    Asn1Value comp, comp1;
    long diag = 0;
    ACSE_ENC(acse_diag_to_wire(in.diag, rej_provider ? 1 : 0, diag));
    ACSE_STEP(comp.encode_int(TAG_INT, diag), "comp.encode_int(TAG_INT, diag)");
    ACSE_STEP(comp1.make_explicit_tagged(TAG_CONT(rej_provider ? 2 : 1), comp, 0),
              "comp1.make_explicit_tagged(TAG_CONT(rej_provider?2:1), comp)");
    ACSE_STEP(comp.make_explicit_tagged(TAG_CONT(3), comp1, 0),
              "comp.make_explicit_tagged(TAG_CONT(3), comp1)");
    ACSE_STEP(apdu.add_component(comp), "apdu.add_component(comp)");
    if (in.resp_apt) ADD_EXPLICIT(apdu, 4, in.resp_apt, "responding_apt");
    if (in.resp_aeq) ADD_EXPLICIT(apdu, 5, in.resp_aeq, "responding_aeq");
    if (in.presence & A_CALLING_APID) ADD_EXPLICIT_INT(apdu, 6, in.resp_apid, "responding_apid");
    if (in.presence & A_CALLING_AEID) ADD_EXPLICIT_INT(apdu, 7, in.resp_aeid, "responding_aeid");
    if (in.auth_value) {
        Asn1Value req;
        ACSE_STEP(req.encode_bits(TAG_CONT(8), acse_authentication_bit, 1),
                  "req.encode_bits(TAG_CONT(8), acse_authentication_bit, 1)");
        ACSE_STEP(apdu.add_component(req), "apdu.add_component(req)");
        ADD_EXPLICIT(apdu, 10, in.auth_value, "auth_value");
    }
    add_tail(apdu, in.user_info);
}

namespace {
bool encode_short(unsigned long kind, long first, bool write_first, const Asn1Value& ui,
                  Asn1Value& out) {
    try {
        Asn1Value apdu, comp;
        if (!apdu.start_construct(appl(kind), 0)) return false;
        if (write_first && (!comp.encode_int(TAG_CONT(0), first) || !apdu.add_component(comp)))
            return false;
        if (ui && !apdu.add_component(ui)) return false;
        out = apdu;
        return true;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}
}  // namespace

bool acse_encode_rlrq(long reason, const Asn1Value& ui, Asn1Value& out) {
    return encode_short(2, reason, reason != -1, ui, out);
}
bool acse_encode_rlre(long reason, const Asn1Value& ui, Asn1Value& out) {
    return encode_short(3, reason, reason != -1, ui, out);
}
bool acse_encode_abrt(int source, const Asn1Value& ui, Asn1Value& out) {
    return encode_short(4, source, true, ui, out);
}

bool acse_decode(const Asn1Value& apdu, int kind, AcseApdu& out) {
    return false_on_throw([&] {
        out = AcseApdu();
        out.kind = kind;
        if (!apdu || apdu.tag() != appl(kind) || !apdu.constructed()) return false;
        switch (kind) {
            case 0:
                return decode_aarq(apdu, out);
            case 1:
                return decode_aare(apdu, out);
            case 2:
            case 3:
                return decode_short(apdu, false, out);
            case 4:
                return decode_short(apdu, true, out);
            default:
                return false;
        }
    });
}

bool init_a_user_info(Asn1Value& ui) {
    return ui.start_construct(TAG_CONT(30), 0);
}
bool add_a_user_info(Asn1Value& ui, const Asn1Value& external) {
    return ui.add_component(external);
}
bool first_a_user_info(const Asn1Value& ui, Asn1Value& external) {
    return ui.first_component(external);
}
bool next_a_user_info(const Asn1Value& ui, const Asn1Value& prev, Asn1Value& external) {
    return ui.next_component(prev, external);
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef ACSE_STEP
#undef ACSE_ENC
#undef ADD_EXPLICIT
#undef ADD_EXPLICIT_INT
