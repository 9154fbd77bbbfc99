// ACSE APDU encoders and decoders, and the RFC 1085 PDUs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "acse_internal.h"
#include "lpp_internal.h"
#include "pmi/Acse.h"
#include "pmi/PMIException.h"
#include "stack_test_support.h"
#include "vx_test_require.h"

using stacktest::bytes_of;
using stacktest::oid;
using stacktest::user_info;

namespace {

// One BER element with a short definite length.
std::string tlv(unsigned char id, const std::string& contents) {
    // The size goes into a single octet, so contents must stay below 128 octets; from 0x80 on,
    // that octet would read as a long or indefinite length. tlv(0x02, "\x03") gives 02 01 03. A
    // plain literal ends at its first zero octet, which is why callers pass zero octets as
    // std::string(1, '\0') or with a count.
    return std::string(1, static_cast<char>(id)) +
           std::string(1, static_cast<char>(contents.size())) + contents;
}

Asn1Value value_of(const std::string& s) {
    // The length is passed separately, so zero octets inside the string count as data. The casts
    // only fit the constructor's pointer type.
    DataUnit du(static_cast<unsigned long>(s.size()),
                reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())));
    return Asn1Value(du);
}

// The APDU goes through its octets and back, so b can only hold what was really written. Some
// optional fields stay unset on purpose, to show that an absent field comes back absent.
TEST(AcseApdu, AarqRoundTripKeepsEveryField) {
    AcseApdu a;
    a.acn = oid("2.9.0.0.2");
    a.called_apt = oid("1.3.6.1.4.1.99.1");
    a.calling_aeq.encode_int(TAG_INT, 7);
    a.called_apid = 1;
    a.called_aeid = 2;
    a.calling_apid = 3;
    a.calling_aeid = 4;
    // The four identifiers are plain integers with no undefined state, so these bits alone decide
    // whether [4], [5], [8] and [9] are written. Without them the values 1 to 4 would be left out
    // silently.
    a.presence = A_CALLING_APID | A_CALLING_AEID | A_CALLED_APID | A_CALLED_AEID;
    a.user_info = user_info();
    Asn1Value v;
    acse_encode_aarq(a, v);
    AcseApdu b;
    ASSERT_TRUE(acse_decode(value_of(bytes_of(v)), 0, b));
    // The encoder writes the one-bit string 0x80, and the decoder sets the flag by comparing the
    // first octet with exactly that.
    EXPECT_TRUE(b.version_ok);
    EXPECT_EQ(bytes_of(b.acn), bytes_of(a.acn));
    EXPECT_EQ(bytes_of(b.called_apt), bytes_of(a.called_apt));
    EXPECT_EQ(bytes_of(b.calling_aeq), bytes_of(a.calling_aeq));
    EXPECT_FALSE(b.calling_apt);
    EXPECT_EQ(b.presence, a.presence);
    EXPECT_EQ(b.called_apid, 1);
    EXPECT_EQ(b.called_aeid, 2);
    EXPECT_EQ(b.calling_apid, 3);
    EXPECT_EQ(b.calling_aeid, 4);
    EXPECT_EQ(bytes_of(b.user_info), bytes_of(a.user_info));
    Asn1Value ext;
    // The decoder keeps the whole [30] element as user_info, so the EXTERNAL is its first
    // component rather than the value itself.
    ASSERT_TRUE(first_a_user_info(b.user_info, ext));
    EXPECT_EQ(ext.tag(), TAG_EXT);
    EXPECT_FALSE(b.auth_value);
}

// The authentication value goes out as the calling-authentication-value [12] with the
// authentication requirement [10] before it, and comes back as written.
TEST(AcseApdu, AarqCarriesTheAuthenticationValue) {
    AcseApdu a;
    a.acn = oid("2.9.0.0.2");
    a.calling_apid = 3;
    a.presence = A_CALLING_APID;
    a.user_info = user_info();
    const unsigned char secret[4] = {0xde, 0xad, 0xbe, 0xef};
    // The value must already carry one of the context tags [0] to [3], since the decoder refuses
    // any other alternative. 32 bits fill the four octets, so no bits are unused.
    a.auth_value.encode_bits(TAG_CONT(1), secret, 32);
    Asn1Value v;
    acse_encode_aarq(a, v);
    const std::string wire = bytes_of(v);
    // The requirement is one bit, hence 07 for seven unused bits and then 80. The value is 81 05
    // 00 de ad be ef inside the explicit [12]; its count of 5 is needed because the contents begin
    // with a zero octet.
    const std::string fields = tlv(0x8A, "\x07\x80") + tlv(0xAC, tlv(0x81, std::string("\x00\xde\xad\xbe\xef", 5)));
    // Searching for the joined string proves that the fields are adjacent: calling_apid as A8 03
    // 02 01 03, then [10], then [12]. No [9] or [11] comes between them, as the first is not
    // marked present and the encoder writes no mechanism name.
    EXPECT_NE(wire.find(tlv(0xA8, tlv(0x02, "\x03")) + fields), std::string::npos) << "after [8], before [29]";
    AcseApdu b;
    ASSERT_TRUE(acse_decode(value_of(wire), 0, b));
    EXPECT_EQ(bytes_of(b.auth_value), bytes_of(a.auth_value));
    EXPECT_EQ(bytes_of(b.user_info), bytes_of(a.user_info));
}

// Inside [3], tag A1 marks a diagnostic from the user and A2 one from the provider. User
// diagnostics from 3 up travel one lower, because the local value 2 exists only for the provider;
// provider values go out unchanged.
TEST(AcseApdu, AareCarriesResultAndDiagnostic) {
    struct Case {
        A_AssocResult result;
        A_AssocDiag diag;
        bool provider;
        std::string wire_rsd;  // the [3] field
    } cases[] = {
        {0, 0, false, tlv(0xA3, tlv(0xA1, tlv(0x02, std::string(1, '\0'))))},
        {1, 11, false, tlv(0xA3, tlv(0xA1, tlv(0x02, "\x0a")))},  // sent as 10
        {1, 3, false, tlv(0xA3, tlv(0xA1, tlv(0x02, "\x02")))},
        {1, 2, true, tlv(0xA3, tlv(0xA2, tlv(0x02, "\x02")))},  // no common version
    };
    for (const auto& c : cases) {
        AcseApdu a;
        a.acn = oid("2.9.0.0.2");
        a.result = c.result;
        a.diag = c.diag;
        Asn1Value v;
        acse_encode_aare(a, c.provider, v);
        EXPECT_NE(bytes_of(v).find(c.wire_rsd), std::string::npos) << c.diag;
        AcseApdu b;
        ASSERT_TRUE(acse_decode(value_of(bytes_of(v)), 1, b));
        EXPECT_EQ(b.result, c.result);
        EXPECT_EQ(b.diag, c.diag);
        // The source is not a field of its own: the decoder derives it from the tag inside [3],
        // where [1] gives 0 and [2] gives 1.
        EXPECT_EQ(b.source, c.provider ? 1 : 0);
    }
    AcseApdu bad;
    bad.acn = oid("2.9.0.0.2");
    bad.diag = 2;  // no user form
    Asn1Value v;
    // The mapping returns false for this pair, and the encoding step turns that into InvalidX.
    // Exceptions are thrown as pointers, so whoever catches one must delete it.
    try {
        acse_encode_aare(bad, false, v);
        ADD_FAILURE() << "no exception";
    } catch (ExceptionType* e) {
        EXPECT_EQ(e->type(), InvalidXValue);
        delete e;
    }
}

TEST(AcseApdu, ShortApdus) {
    Asn1Value v;
    ASSERT_TRUE(acse_encode_rlrq(-1, Asn1Value(), v));
    // A reason of -1 means that no reason is written, which leaves an empty constructed element.
    // The count of 2 keeps the zero length octet in the expected string.
    EXPECT_EQ(bytes_of(v), std::string("\x62\x00", 2));
    ASSERT_TRUE(acse_encode_rlre(30, Asn1Value(), v));
    // The reason replaces the INTEGER tag with [0] instead of being wrapped: 80 01 1e, where 1e is
    // 30.
    EXPECT_EQ(bytes_of(v), std::string("\x63\x03\x80\x01\x1e", 5));
    // An ABRT writes its source even when it is 0, since the decoder refuses an ABRT without one.
    ASSERT_TRUE(acse_encode_abrt(0, user_info(), v));
    AcseApdu a;
    ASSERT_TRUE(acse_decode(value_of(bytes_of(v)), 4, a));
    EXPECT_EQ(a.source, 0);
    EXPECT_EQ(bytes_of(a.user_info), bytes_of(user_info()));
}

// A table of hand-built octets, so the decoder is tested apart from the encoders. Valid forms
// stand beside near misses, which shows that a refusal comes from the altered part.
TEST(AcseApdu, DecoderRefusesWhatX227DoesNotAllow) {
    const std::string acn = tlv(0xA1, tlv(0x06, "\x51\x00\x00\x02"));  // 2.1.0.0.2
    // 07 80 is a single bit, version 1; 06 c0 below sets two bits. Since c0 differs from 80, an
    // AARQ offering both is accepted with version_ok false, while an AARE carrying it is refused.
    const std::string ver1 = tlv(0x80, std::string("\x07\x80", 2));
    const std::string ver12 = tlv(0x80, std::string("\x06\xc0", 2));
    const std::string res0 = tlv(0xA2, tlv(0x02, std::string(1, '\0')));
    const std::string rsd = tlv(0xA3, tlv(0xA1, tlv(0x02, std::string(1, '\0'))));
    struct Case {
        const char* name;
        int kind;
        // The outer octet is 0x60 plus the kind, from 60 for AARQ to 64 for ABRT. 42 is the same
        // application tag as 62 without the constructed bit, so it is refused.
        std::string apdu;
        bool ok;
        bool version_ok;
    } cases[] = {
        {"aarq minimal", 0, tlv(0x60, acn), true, true},
        {"aarq versions 1 and 2", 0, tlv(0x60, ver12 + acn), true, false},
        // protocol-version in every BER form: primitive, constructed (definite and
        // indefinite, in segments), and empty, which offers no version at all.
        {"aarq constructed version 1", 0, tlv(0x60, tlv(0xA0, tlv(0x03, "\x07\x80")) + acn), true,
         true},
        {"aarq version 1 in two segments", 0,
         tlv(0x60, tlv(0xA0, tlv(0x03, std::string(1, '\0')) + tlv(0x03, "\x07\x80")) + acn), true,
         true},
        {"aarq indefinite version 1", 0,
         tlv(0x60, std::string("\xA0\x80\x03\x02\x07\x80\x00\x00", 8) + acn), true, true},
        {"aarq constructed versions 1 and 2", 0, tlv(0x60, tlv(0xA0, tlv(0x03, "\x06\xc0")) + acn),
         true, false},
        {"aarq empty version", 0, tlv(0x60, tlv(0x80, std::string(1, '\0')) + acn), true, false},
        {"aarq empty constructed version", 0, tlv(0x60, tlv(0xA0, "") + acn), true, false},
        {"aarq version without its unused-bits octet", 0, tlv(0x60, tlv(0x80, "") + acn), false,
         true},
        {"aare constructed version 1", 1,
         tlv(0x61, tlv(0xA0, tlv(0x03, "\x07\x80")) + acn + res0 + rsd), true, true},
        {"aare empty version", 1, tlv(0x61, tlv(0x80, std::string(1, '\0')) + acn + res0 + rsd),
         false, true},
        {"aarq without acn", 0, tlv(0x60, ver1), false, true},
        {"aarq empty", 0, tlv(0x60, ""), false, true},
        {"aarq acn not an oid", 0, tlv(0x60, tlv(0xA1, tlv(0x02, "\x01"))), false, true},
        {"aarq sender requirements", 0, tlv(0x60, acn + tlv(0x8A, "\x07\x80")), true, true},
        {"aarq authentication fields", 0,
         tlv(0x60, acn + tlv(0x8A, "\x07\x80") + tlv(0x8B, "\x2a\x03") + tlv(0xAC, tlv(0x80, "pw"))),
         true, true},
        {"aarq authentication value not an alternative", 0,
         tlv(0x60, acn + tlv(0xAC, tlv(0x04, "pw"))), false, true},
        {"aarq authentication value alternative 4", 0,
         tlv(0x60, acn + tlv(0xAC, tlv(0x84, "pw"))), false, true},
        {"aarq authentication value implicit", 0, tlv(0x60, acn + tlv(0x8C, "pw")), false, true},
        {"aarq mechanism not an oid", 0, tlv(0x60, acn + tlv(0xAB, tlv(0x06, "\x2a"))), false, true},
        {"aarq context-name list", 0, tlv(0x60, acn + tlv(0xAD, "")), false, true},
        {"aarq fields out of order", 0, tlv(0x60, acn + ver1), false, true},
        {"aarq field twice", 0, tlv(0x60, acn + acn), false, true},
        {"aarq apid not integer", 0, tlv(0x60, acn + tlv(0xA8, tlv(0x04, "x"))), false, true},
        {"aarq universal component", 0, tlv(0x60, acn + tlv(0x02, "\x01")), false, true},
        {"aare minimal", 1, tlv(0x61, acn + res0 + rsd), true, true},
        {"aare version 2 only", 1, tlv(0x61, ver12 + acn + res0 + rsd), false, true},
        {"aare result 3", 1, tlv(0x61, acn + tlv(0xA2, tlv(0x02, "\x03")) + rsd), false, true},
        {"aare user diag 11", 1, tlv(0x61, acn + res0 + tlv(0xA3, tlv(0xA1, tlv(0x02, "\x0b")))),
         false, true},
        {"aare provider diag 3", 1, tlv(0x61, acn + res0 + tlv(0xA3, tlv(0xA2, tlv(0x02, "\x03")))),
         false, true},
        {"aare without diagnostic", 1, tlv(0x61, acn + res0), false, true},
        {"rlrq reason 2", 2, tlv(0x62, tlv(0x80, "\x02")), false, true},
        {"rlrq trailing", 2, tlv(0x62, tlv(0x80, "\x01") + tlv(0x81, "\x01")), false, true},
        {"abrt without source", 4, tlv(0x64, ""), false, true},
        {"abrt source 2", 4, tlv(0x64, tlv(0x80, "\x02")), false, true},
        {"abrt source 1", 4, tlv(0x64, tlv(0x80, "\x01")), true, true},
        {"wrong apdu", 3, tlv(0x62, ""), false, true},
        {"primitive apdu", 2, tlv(0x42, ""), false, true},
    };
    for (const auto& c : cases) {
        AcseApdu a;
        EXPECT_EQ(acse_decode(value_of(c.apdu), c.kind, a), c.ok) << c.name;
        // A refused APDU may have been read in part before the failure, so its fields mean nothing
        // and only accepted ones are compared. Rows without a version field expect true, which is
        // what a fresh AcseApdu holds.
        if (c.ok) {
            EXPECT_EQ(a.version_ok, c.version_ok) << c.name;
        }
    }
}

// A field that cannot be written names itself in the failure.
TEST(AcseApdu, EncodingFailuresNameTheField) {
    AcseApdu a;
    a.acn = oid("2.1.0.0.2");
    // Its acn stays undefined, and the step that wraps [1] tests for that before it encodes
    // anything.
    AcseApdu no_acn;
    AcseApdu bad_diag = a;
    // User diagnostics end at 11, so 12 has no wire form.
    bad_diag.diag = 12;
    struct Case {
        const char* name;
        std::function<void()> encode;
        // The text must match what the encoder passes to its step, character for character, so
        // renaming an argument there changes the expected string here.
        const char* expression;
    } cases[] = {
        {"AARQ without acn",
         [&] {
             Asn1Value v;
             acse_encode_aarq(no_acn, v);
         },
         "comp.make_explicit_tagged(TAG_CONT(1), acn)"},
        {"AARE without acn",
         [&] {
             Asn1Value v;
             acse_encode_aare(no_acn, false, v);
         },
         "comp.make_explicit_tagged(TAG_CONT(1), acn)"},
        {"AARE diagnostic out of range",
         [&] {
             Asn1Value v;
             acse_encode_aare(bad_diag, false, v);
         },
         "acse_diag_to_wire(in.diag, rej_provider ? 1 : 0, diag)"},
    };
    for (const auto& c : cases) {
        std::string reason;
        // Starting from NoException makes an encoder that throws nothing fail the comparison
        // below.
        ExceptionValue kind = NoException;
        try {
            c.encode();
        } catch (ExceptionType* e) {
            kind = e->type();
            // A std::string must not be built from a null pointer, and the text has to be copied
            // before the exception is deleted.
            reason = e->reason() ? e->reason() : "";
            delete e;
        }
        EXPECT_EQ(kind, InvalidXValue) << c.name;
        // rfind at position 0 tests for a prefix; the rest of the reason holds the file and line,
        // which may change.
        EXPECT_EQ(reason.rfind("Failed \"" + std::string(c.expression) + "\" in ", 0), 0u)
            << c.name << ": " << reason;
    }
    // The counterpart to the failures: the same APDU with an acn encodes without throwing.
    Asn1Value ok;
    acse_encode_aarq(a, ok);
    EXPECT_TRUE(ok);
}

TEST(AcseApdu, DiagnosticMapping) {
    for (A_AssocDiag d = 0; d <= 11; ++d) {
        long w;
        A_AssocDiag back;
        // The user numbering has a gap at 2. Around it 0 and 1 map to themselves, 3 goes out as 2
        // and 11 as 10, and decoding adds the one back.
        if (d == 2) {
            EXPECT_FALSE(acse_diag_to_wire(d, 0, w));
            continue;
        }
        ASSERT_TRUE(acse_diag_to_wire(d, 0, w));
        EXPECT_EQ(w, d <= 1 ? d : d - 1);
        ASSERT_TRUE(acse_diag_from_wire(w, 0, back));
        EXPECT_EQ(back, d);
    }
    long w;
    // For the provider the range is 0 to 2 without a shift, so 2 is valid here and 3 is not.
    EXPECT_TRUE(acse_diag_to_wire(2, 1, w));
    EXPECT_FALSE(acse_diag_to_wire(3, 1, w));
}

// The APDUs as an independent decoder sees them.
TEST(AcseApdu, OutsideDecoderAcceptsAarqAndAare) {
    VX_REQUIRE(system("openssl version >/dev/null 2>&1") == 0, "openssl");
    AcseApdu a;
    a.acn = oid("2.9.0.0.2");
    a.calling_apt = oid("1.3.6.1.4.1.99.1");
    a.presence = A_CALLING_APID;
    a.calling_apid = 5;
    a.user_info = user_info();
    Asn1Value aarq, aare;
    acse_encode_aarq(a, aarq);
    // The AARQ is already encoded, so the structure can be reused. The AARE ignores calling_apt,
    // but the A_CALLING_APID bit makes it write resp_apid as [6]. User diagnostic 4 goes out as 3.
    a.result = 1;
    a.diag = 4;
    acse_encode_aare(a, false, aare);
    for (const Asn1Value* v : {&aarq, &aare}) {
        // mkstemp overwrites the X characters in place, so the name must be a writable array and
        // be renewed on each pass.
        char path[] = "/tmp/vx_acse_XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        std::string b = bytes_of(*v);
        ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
        close(fd);
        // Standard error is merged into the output, so that the checks and the failure messages
        // see the parser's complaints too.
        std::string cmd = std::string("openssl asn1parse -inform DER -in ") + path + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        std::string out;
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        // pclose waits for the parser to end and returns its status, so the file may only be
        // removed after it.
        int rc = pclose(p);
        unlink(path);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("appl [ "), std::string::npos) << out;
        // The shortened word matches both "Error" and "error".
        EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    }
}

TEST(LppPdu, EveryKindRoundTrips) {
    Asn1Value ud;
    ud.encode_int(TAG_INT, 42);
    // Fields that a kind does not use keep their defaults, and the loop compares them as well:
    // decoding must not invent a value for them.
    LppPdu cases[6];
    cases[0].kind = LPP_CONNECT_REQ;
    cases[0].calling_psel = DataUnit(const_cast<char*>("Kernel"));
    cases[0].asn = Oid("2.9.1.1.4");
    cases[0].reference.ssuser_ref = DataUnit(const_cast<char*>("me"));
    cases[0].reference.common_ref = DataUnit(const_cast<char*>("261212120000Z"));
    cases[1].kind = LPP_CONNECT_RES;
    cases[1].reason = 0;
    cases[2].kind = LPP_RELEASE_REQ;
    cases[3].kind = LPP_RELEASE_RES;
    cases[4].kind = LPP_ABORT;
    cases[4].reason = 1;
    cases[5].kind = LPP_USER_DATA;
    for (auto& c : cases) {
        c.user_data = ud;
        Asn1Value v;
        ASSERT_TRUE(encode_lpp_pdu(c, v)) << c.kind;
        LppPdu back;
        ASSERT_TRUE(decode_lpp_pdu(DataUnit(v), back)) << c.kind;
        EXPECT_EQ(back.kind, c.kind);
        EXPECT_EQ(bytes_of(back.user_data), bytes_of(ud));
        EXPECT_EQ(back.reason, c.reason);
        EXPECT_TRUE(back.calling_psel == c.calling_psel);
        EXPECT_TRUE(back.asn == c.asn);
        EXPECT_TRUE(back.reference.ssuser_ref == c.reference.ssuser_ref);
    }
    // User data is [5] around the value: the RFC's framing of a data PDU.
    Asn1Value v;
    ASSERT_TRUE(encode_lpp_pdu(cases[5], v));
    EXPECT_EQ(bytes_of(v), std::string("\xa5\x03\x02\x01\x2a", 5));
}

TEST(LppPdu, MalformedInputIsRefused) {
    // Explicit counts keep the zero octets in these strings. In the last one, 84 announces four
    // length octets, which claim 4294967295 octets of contents while none follow.
    const std::string cases[] = {
        "",
        std::string("\xa5\x00", 2),                          // data without a value
        std::string("\xa5\x06\x02\x01\x01\x02\x01\x02", 8),  // two values
        std::string("\xa7\x03\x02\x01\x01", 5),              // unknown PDU
        std::string("\x85\x01\x00", 3),                      // primitive
        std::string("\xa5\x03\x02\x01\x2a\x00", 6),          // trailing octet
        std::string("\xa0\x03\x80\x01\x01", 5),              // version 1, nothing else
        std::string("\xa5\x84\xff\xff\xff\xff", 6),          // huge length
    };
    for (const auto& s : cases) {
        LppPdu p;
        DataUnit du(static_cast<unsigned long>(s.size()),
                    reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())));
        EXPECT_FALSE(decode_lpp_pdu(du, p)) << s.size();
    }
}

// The provider's answers to the list operations through which ACSE reads and writes.
TEST(LppLists, ContextsAndUserData) {
    Lpp_P_Connection lpp(nullptr, nullptr);
    Asn1Value list, item;
    // Starting a list succeeds although the list stays undefined; it gains a value only when a
    // context is stored.
    ASSERT_TRUE(lpp.init_context_def_list(list));
    EXPECT_FALSE(list);
    EXPECT_TRUE(lpp.add_context_def(list, 3, Oid("2.2.1.0.1")));  // implied: nothing stored
    EXPECT_FALSE(list);
    EXPECT_FALSE(lpp.add_context_def(list, 5, Oid("1.2.3")));
    ASSERT_TRUE(lpp.add_context_def(list, 1, Oid("2.9.1.1.4")));
    // The first two arcs share an octet, 2 * 40 + 9 = 89 or 0x59, followed by 01 01 04. The
    // context id 1 is not part of the stored field.
    EXPECT_EQ(bytes_of(list), std::string("\x83\x04\x59\x01\x01\x04", 6));  // the asn field
    long id = 0;
    Oid asn;
    ASSERT_TRUE(lpp.first_context_def(list, item, id, asn));
    EXPECT_EQ(id, 1);
    EXPECT_TRUE(asn == Oid("2.9.1.1.4"));
    // Context 3 was never stored, yet the walk reports it after the stored one.
    ASSERT_TRUE(lpp.next_context_def(list, item, id, asn));
    EXPECT_EQ(id, 3);
    EXPECT_TRUE(asn == Oid("2.2.1.0.1"));
    EXPECT_FALSE(lpp.next_context_def(list, item, id, asn));  // the end of the list
    // Set to -1 so that the 0 expected below must come from the call.
    long res = -1;
    EXPECT_TRUE(lpp.first_context_def_res(list, item, res));
    EXPECT_EQ(res, 0);
    EXPECT_FALSE(lpp.init_context_del_list(list));
    EXPECT_FALSE(lpp.get_default_context(list, asn));

    Asn1Value ud, v, got;
    v.encode_int(TAG_INT, 7);
    ASSERT_TRUE(lpp.init_user_data(ud));
    ASSERT_TRUE(lpp.add_user_data(ud, P_OCTET_ALIGNED, 9, v));
    // The stored form is the bare value: neither the context 9 nor the requested alignment leaves
    // a trace in it.
    EXPECT_EQ(bytes_of(ud), bytes_of(v));
    // Reading takes the context id from this member, which is why 1 comes back below and not the 9
    // given when the value was added.
    lpp.received_ctx = 1;
    // Starts at another value than the expected one, to show that the call sets it.
    P_UserDataType t = P_ARBITRARY;
    ASSERT_TRUE(lpp.first_user_data(ud, item, t, id, got));
    EXPECT_EQ(t, P_SINGLE_ASN1);
    EXPECT_EQ(id, 1);  // the context the received PDU named
    EXPECT_EQ(bytes_of(got), bytes_of(v));
    // The user data holds a single value, so the walk ends after the first.
    EXPECT_FALSE(lpp.next_user_data(ud, item, t, id, got));
}

}  // namespace
