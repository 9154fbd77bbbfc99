// The VX-AI-1 envelope: the four values round trip, the reference encodings are made
// byte for byte, and the readers refuse every value of the wrong shape.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "pmi/Acse.h"
#include "pmi/AiEnvelope.h"
#include "pmi/PMIException.h"

namespace {

// Reads hex digits in pairs and skips every other character, so expected encodings can be laid out
// with blanks and line breaks. A last digit without a partner is dropped without an error.
std::vector<unsigned char> hex(const std::string& text) {
    std::vector<unsigned char> out;
    // Holds the high digit of the octet being read; -1 means the next digit starts a new octet.
    // For "2B" it becomes 2, then B completes 2 * 16 + 11 = 43 and it goes back to -1.
    int hi = -1;
    for (char ch : text) {
        if (!std::isxdigit(static_cast<unsigned char>(ch))) continue;
        int v = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                                                             : (std::tolower(ch) - 'a' + 10);
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<unsigned char>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

// Gives the encoded octets as a vector, which gtest can compare and print. The DataUnit is a named
// local because the pointer taken from it has to stay valid until the vector has copied the range.
std::vector<unsigned char> bytes(const Asn1Value& v) {
    DataUnit du = v;
    const unsigned char* p = du;
    return std::vector<unsigned char>(p, p + du.size());
}

// The way back from octets to a value. The cast is there because DataUnit takes a non-const
// pointer, while the tests hold their octets as const.
Asn1Value value(const std::vector<unsigned char>& b) {
    return Asn1Value(DataUnit(b.size(), const_cast<unsigned char*>(b.data())));
}

// Turns plain text into hex that hex() reads back, so a long string can be appended to an expected
// encoding. Iterating as unsigned char keeps an octet above 7F from being sign-extended into eight
// digits, which would not fit buf: two digits, a blank and the terminator.
std::string text_hex(const std::string& s) {
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// The user information with its CMIPUserInfo components after the functional units
// replaced by `slots` (hex), lengths computed.
std::string len(size_t n) {
    // Lengths below 128 take the short form of one octet; from 128 on, 81 announces one length
    // octet. 127 gives "7F" and 128 gives "8180". The second form holds up to 255 only, so a test
    // value whose contents reach 256 octets needs a further form here.
    char buf[24];
    if (n < 128) snprintf(buf, sizeof buf, "%02zX", n);
    else snprintf(buf, sizeof buf, "81%02zX", n);
    return buf;
}
// The length is counted on the decoded octets and not on the characters, because contents may hold
// blanks, as kArc does. tlv("30", "80 01 07") gives 30, 03 and then the contents as written.
std::string tlv(const std::string& tag, const std::string& contents) {
    return tag + len(hex(contents).size()) + contents;
}
// Wraps inside out: the SEQUENCE, the [0] of the EXTERNAL after its indirect reference 1, the
// EXTERNAL (28) and the [30] (BE). The default version is a BIT STRING with 6 unused bits and 40,
// so bit 1 is set, version 2; "80020780" sets bit 0, version 1. With no slots the result is the
// same 19 octets that make_cmip_ui is expected to give below.
std::string with_slots(const std::string& slots, const std::string& version = "80020640") {
    std::string seq = tlv("30", version + "810203E8" + slots);
    return tlv("BE", tlv("28", "020101" + tlv("A0", seq)));
}
// One slot under the explicit tag n: an EXTERNAL that names its type by the direct reference
// oid_hex and carries a SEQUENCE in the single-ASN1-type choice (A0). The OID and the tag are
// separate arguments so that a case can pair a slot with the wrong type.
std::string slot(const char* n, const std::string& oid_hex, const std::string& seq_contents) {
    return tlv(n, tlv("28", tlv("06", oid_hex) + tlv("A0", tlv("30", seq_contents))));
}
// The contents octets of 1.3.6.1.4.1.32473.2.2.2.300.1, without tag and length. Arcs above 127
// take several octets of seven bits: 32473 is 81 FD 59 (16384 + 125 * 128 + 89) and 300 is 82 2C
// (2 * 128 + 44). The last arc, 02 to 05, picks the type.
const std::string kArc = "2B0601040181FD5902020282 2C01";
const std::string kLogin = kArc + "02", kRequest = kArc + "03", kAccept = kArc + "04",
                  kRefuse = kArc + "05";

// The expected octets are written out by hand and not made by tlv() and its helpers, so a builder
// and a reader that share the same mistake still fail here. A round trip alone would not show
// that.
TEST(AiEnvelopeTest, ReferenceEncodingsByteForByte) {
    AiLogin login{"alice", "abNANd1rDfiNc"};
    AiRequest request{"vx_datad", "alice", "alice"};
    Asn1Value ui;
    ASSERT_TRUE(ai_make_request_ui(ui, login, request));
    EXPECT_EQ(bytes(ui), hex(R"(
        BE 71 28 6F 02 01 01 A0 6A 30 68 80 02 06 40 81 02 03 E8
        A2 2D 28 2B 06 0F 2B 06 01 04 01 81 FD 59 02 02 02 82 2C 01 02
        A0 18 30 16 80 05 61 6C 69 63 65 81 0D 61 62 4E 41 4E 64 31 72 44 66 69 4E 63
        A3 2F 28 2D 06 0F 2B 06 01 04 01 81 FD 59 02 02 02 82 2C 01 03
        A0 1A 30 18 80 08 76 78 5F 64 61 74 61 64 81 05 61 6C 69 63 65 82 05 61 6C 69 63 65)"));

    // The ticket is left unset and must leave no trace: the SEQUENCE ends after the object name,
    // whose length 16 is its 22 characters.
    ASSERT_TRUE(ai_make_accept_ui(ui, AiAccept{7, "/systemId=name:\"hostA\"", std::nullopt}));
    EXPECT_EQ(bytes(ui), hex(R"(
        BE 45 28 43 02 01 01 A0 3E 30 3C 80 02 06 40 81 02 03 E8
        A3 32 28 30 06 0F 2B 06 01 04 01 81 FD 59 02 02 02 82 2C 01 04
        A0 1D 30 1B 80 01 07 81 16 2F 73 79 73 74 65 6D 49 64 3D 6E 61 6D 65 3A 22 68 6F 73 74 41 22)"));

    ASSERT_TRUE(ai_make_refuse_ui(ui, AiRefuse{19, "Invalid password on the MIS host"}));
    EXPECT_EQ(bytes(ui), hex(R"(
        BE 4F 28 4D 02 01 01 A0 48 30 46 80 02 06 40 81 02 03 E8
        A3 3C 28 3A 06 0F 2B 06 01 04 01 81 FD 59 02 02 02 82 2C 01 05
        A0 27 30 25 80 01 13 81 20)" + text_hex("Invalid password on the MIS host")));

    // The first octets keep the layout of the adapters' CMIP user information.
    Asn1Value plain;
    // The same version and functional units with no slot after them. Apart from the enclosing
    // lengths, these octets must also begin the three envelopes above.
    make_cmip_ui(plain, AI_FUNCTIONAL_UNITS);
    EXPECT_EQ(bytes(plain), hex("BE 11 28 0F 02 01 01 A0 0A 30 08 80 02 06 40 81 02 03 E8"));
}

// Each value is built, flattened to octets and decoded again before it is read, so the reader
// works from the encoding and not from the object the builder left.
TEST(AiEnvelopeTest, ValuesRoundTrip) {
    struct Req {
        AiLogin login;
        AiRequest request;
    };
    std::vector<Req> requests;
    requests.push_back({{"alice", "abNANd1rDfiNc"}, {"vx_datad", "alice", "alice"}});
    requests.push_back({{"root", ""}, {"vx_login", std::nullopt, std::nullopt}});
    // The longest values allowed: 99 octets for login user and cookie, 255 for the application
    // type. The cookie of FF octets shows that it is free of the character rules for names, and
    // the empty real user must come back as present and empty, not as absent.
    requests.push_back({{std::string(99, 'u'), std::string(99, '\xff')},
                        {std::string(255, 'a'), "", "bob"}});
    for (auto& k : requests) {
        SCOPED_TRACE(k.request.application_type);
        Asn1Value ui;
        ASSERT_TRUE(ai_make_request_ui(ui, k.login, k.request));
        AiLogin l;
        AiRequest r;
        ASSERT_EQ(ai_read_request_ui(value(bytes(ui)), l, r), AiParse::ok);
        EXPECT_EQ(l.login_user, k.login.login_user);
        EXPECT_EQ(l.cookie, k.login.cookie);
        EXPECT_EQ(r.application_type, k.request.application_type);
        EXPECT_EQ(r.real_user, k.request.real_user);
        EXPECT_EQ(r.effective_user, k.request.effective_user);
    }
    // The lowest and the highest tag. The empty object name is valid, and the ticket is given its
    // length 3 because it has a zero octet inside, where a C string would end after "t".
    for (const AiAccept& k : {AiAccept{1, "/systemId=name:\"h\"", std::nullopt},
                              AiAccept{AI_MAX_TAG, "", std::string("t\0k", 3)}}) {
        Asn1Value ui;
        ASSERT_TRUE(ai_make_accept_ui(ui, k));
        AiAccept a;
        ASSERT_EQ(ai_read_accept_ui(value(bytes(ui)), a), AiParse::ok);
        EXPECT_EQ(a.association_tag, k.association_tag);
        EXPECT_EQ(a.platform_obj_name, k.platform_obj_name);
        EXPECT_EQ(a.ticket, k.ticket);
    }
    // Every refusal the server gives, with and without its text.
    for (long code : {15L, 17L, 18L, 19L, 20L, 21L, 22L, 24L, 25L, 0L}) {
        for (bool with_text : {true, false}) {
            AiRefuse k{code, with_text ? std::optional<std::string>(Error::error_to_string(
                                             static_cast<ErrorType>(code)))
                                       : std::nullopt};
            Asn1Value ui;
            ASSERT_TRUE(ai_make_refuse_ui(ui, k));
            AiRefuse r;
            ASSERT_EQ(ai_read_refuse_ui(value(bytes(ui)), r), AiParse::ok);
            EXPECT_EQ(r.error_type, code);
            // Comparing the optionals tells a missing text from an empty one, so the reader may
            // not fill in a text of its own.
            EXPECT_EQ(r.text, k.text);
        }
    }
}

// Each call breaks one bound by the smallest step: 100 octets where 99 fit, 256 where 255 fit, tag
// 0 and one past the maximum, error types -1 and 26 around the range 0 to 25. A line feed or an
// escape character in a name is refused too, also in an optional one.
TEST(AiEnvelopeTest, BuildersRefuseValuesOutOfBounds) {
    // Shared by all the calls, so the check at the end holds only if no refused build left a value
    // behind.
    Asn1Value ui;
    EXPECT_FALSE(ai_make_request_ui(ui, {"", "c"}, {"app", {}, {}}));
    EXPECT_FALSE(ai_make_request_ui(ui, {std::string(100, 'u'), ""}, {"app", {}, {}}));
    EXPECT_FALSE(ai_make_request_ui(ui, {"u", std::string(100, 'c')}, {"app", {}, {}}));
    EXPECT_FALSE(ai_make_request_ui(ui, {"u", ""}, {"", {}, {}}));
    EXPECT_FALSE(ai_make_request_ui(ui, {"u", ""}, {std::string(256, 'a'), {}, {}}));
    EXPECT_FALSE(ai_make_request_ui(ui, {"u\n", ""}, {"app", {}, {}}));
    EXPECT_FALSE(ai_make_request_ui(ui, {"u", ""}, {"app", "x\x1b", {}}));
    EXPECT_FALSE(ai_make_accept_ui(ui, {0, "n", {}}));
    EXPECT_FALSE(ai_make_accept_ui(ui, {AI_MAX_TAG + 1, "n", {}}));
    EXPECT_FALSE(ai_make_refuse_ui(ui, {26, {}}));
    EXPECT_FALSE(ai_make_refuse_ui(ui, {-1, {}}));
    EXPECT_FALSE(!!ui);
}

// Each reader over user informations of the wrong shape.
TEST(AiEnvelopeTest, ReadersRefuseWrongShapes) {
    // Login user "alice" (tag 80, length 5) and an empty cookie (81 00). The cookie must be
    // present even when empty; a case below leaves it out and is refused.
    const std::string login = slot("A2", kLogin, "8005616C696365" "8100");
    // Application type "app" and neither of the optional users, the shortest form the request
    // needs.
    const std::string request = slot("A3", kRequest, "80036170 70");
    enum Reader { kReq, kAcc, kRef };
    // The outcome wanted depends on how far the reading gets: bad_cmip when the CMIP part itself
    // does not hold, no_ai when it holds and has no slots, bad_ai when slots are there but are not
    // exactly what this reader expects. Unknown further components are skipped in a request and an
    // acceptance, but refused in a login and a refusal. Tag 2147483648 takes five octets, 00 80 00
    // 00 00, because without the leading zero it would be negative.
    struct Case {
        const char* what;
        Reader reader;
        std::string ui;
        AiParse want;
    } cases[] = {
        {"plain CMIP user information", kReq, with_slots(""), AiParse::no_ai},
        {"plain CMIP user information", kAcc, with_slots(""), AiParse::no_ai},
        {"plain CMIP user information", kRef, with_slots(""), AiParse::no_ai},
        {"no user information", kReq, "", AiParse::bad_cmip},
        {"empty [30]", kReq, "BE00", AiParse::bad_cmip},
        {"protocol version 1 only", kReq, with_slots(login + request, "80020780"),
         AiParse::bad_cmip},
        {"not an EXTERNAL", kAcc, "BE03020101", AiParse::bad_cmip},
        {"request well formed", kReq, with_slots(login + request), AiParse::ok},
        {"login slot only", kReq, with_slots(login), AiParse::bad_ai},
        {"request slot only", kReq, with_slots(request), AiParse::bad_ai},
        {"slots swapped in order", kReq, with_slots(request + login), AiParse::bad_ai},
        {"slot twice", kReq, with_slots(login + request + request), AiParse::bad_ai},
        {"wrong direct-reference on login", kReq,
         with_slots(slot("A2", kRequest, "8005616C696365" "8100") + request), AiParse::bad_ai},
        {"wrong direct-reference on request", kReq,
         with_slots(login + slot("A3", kAccept, "8003617070")), AiParse::bad_ai},
        {"empty login user", kReq, with_slots(slot("A2", kLogin, "8000" "8100") + request),
         AiParse::bad_ai},
        {"control character in login user", kReq,
         with_slots(slot("A2", kLogin, "8002610A" "8100") + request), AiParse::bad_ai},
        {"cookie missing", kReq, with_slots(slot("A2", kLogin, "800161") + request),
         AiParse::bad_ai},
        {"cookie of 100 octets", kReq,
         with_slots(slot("A2", kLogin, "800161" "8164" + std::string(200, '4')) + request),
         AiParse::bad_ai},
        {"login with a third component", kReq,
         with_slots(slot("A2", kLogin, "800161" "8100" "8200") + request), AiParse::bad_ai},
        {"empty application type", kReq, with_slots(login + slot("A3", kRequest, "8000")),
         AiParse::bad_ai},
        {"request extension skipped", kReq,
         with_slots(login + slot("A3", kRequest, "800161" "820162" "9F630100")), AiParse::ok},
        {"constructed application type", kReq,
         with_slots(login + slot("A3", kRequest, "A003040161")), AiParse::bad_ai},
        {"echoed request read as acceptance", kAcc, with_slots(login + request),
         AiParse::bad_ai},
        {"refusal read as acceptance", kAcc, with_slots(slot("A3", kRefuse, "800113")),
         AiParse::bad_ai},
        {"acceptance read as refusal", kRef, with_slots(slot("A3", kAccept, "800107" "8100")),
         AiParse::bad_ai},
        {"tag 0", kAcc, with_slots(slot("A3", kAccept, "800100" "8100")), AiParse::bad_ai},
        {"tag 2147483648", kAcc, with_slots(slot("A3", kAccept, "80050080000000" "8100")),
         AiParse::bad_ai},
        {"tag of 20 octets", kAcc,
         with_slots(slot("A3", kAccept, "8014" + std::string(40, '7') + "8100")),
         AiParse::bad_ai},
        {"no object name", kAcc, with_slots(slot("A3", kAccept, "800107")), AiParse::bad_ai},
        {"acceptance extension skipped", kAcc,
         with_slots(slot("A3", kAccept, "800107" "8100" "820174" "830100")), AiParse::ok},
        {"error type 26", kRef, with_slots(slot("A3", kRefuse, "80011A")), AiParse::bad_ai},
        {"negative error type", kRef, with_slots(slot("A3", kRefuse, "8001FF")),
         AiParse::bad_ai},
        {"refusal with a third component", kRef,
         with_slots(slot("A3", kRefuse, "800113" "8100" "8200")), AiParse::bad_ai},
        {"slot not explicit", kAcc, with_slots(tlv("83", "0500")), AiParse::bad_ai},
        {"two values in the slot", kRef,
         with_slots(tlv("A3", tlv("28", tlv("06", kRefuse) + tlv("A0", "3003800113")) +
                                  tlv("28", tlv("06", kRefuse) + tlv("A0", "3003800113")))),
         AiParse::bad_ai},
        {"octet-aligned encoding", kRef,
         with_slots(tlv("A3", tlv("28", tlv("06", kRefuse) + tlv("81", "3003800113")))),
         AiParse::bad_ai},
        {"slot longer than its room", kRef, with_slots(tlv("A3", "28FF0601")), AiParse::bad_ai},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        // An empty string stands for an association without user information, a null value. "BE00"
        // is the other case, an element that is there but has nothing in it.
        Asn1Value ui = k.ui.empty() ? Asn1Value() : value(hex(k.ui));
        // Starts as ok so that a row wanting a refusal fails if its reader has no case in the
        // switch.
        AiParse got = AiParse::ok;
        AiLogin l;
        AiRequest r;
        AiAccept a;
        AiRefuse f;
        switch (k.reader) {
            case kReq:
                got = ai_read_request_ui(ui, l, r);
                break;
            case kAcc:
                got = ai_read_accept_ui(ui, a);
                break;
            case kRef:
                got = ai_read_refuse_ui(ui, f);
                break;
        }
        EXPECT_EQ(static_cast<int>(got), static_cast<int>(k.want));
    }
}

// The array keeps its size, so all 8 octets are looked at, the terminator and the padding
// included. The string form also has to leave the string empty.
TEST(AiEnvelopeTest, WipeClearsTheSecret) {
    char buf[8] = "secret";
    ai_wipe(buf, sizeof buf);
    for (char c : buf) EXPECT_EQ(c, 0);
    std::string s = "abNANd1rDfiNc";
    ai_wipe(s);
    EXPECT_TRUE(s.empty());
}

}  // namespace
