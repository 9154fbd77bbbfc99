// BER identifier, length and contents octets; the decoder's handling of bad input.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "asn1_test_util.h"
#include "pmi/Asn1Value.h"
#include "pmi/GenInt.h"

// This file's cases and helpers, apart from the other files built with it.
namespace asn1_ber_test_cases {

using namespace asn1test;

namespace {

// A canonical text of a value tree: tag, then the components or the contents octets.
std::string describe(const Asn1Value& v) {
    // An empty value gives "-" instead of being asked for a tag. A value holding INTEGER 5 in a
    // SEQUENCE gives "0:16{0:2=05,}". Lengths are left out of the text, so two encodings that
    // differ only in their length octets describe alike.
    if (!v) return "-";
    std::string s = std::to_string(v.tag().tclass) + ":" + std::to_string(v.tag().value);
    if (v.constructed()) {
        s += "{";
        Asn1Value c;
        // The component just read is also the place where the next one is put. The walk ends when
        // that value comes back empty. Reading components is what makes a definite-length body
        // decode them, so bad input further in throws from here.
        for (v.first_component(c); c; v.next_component(c, c)) s += describe(c) + ",";
        return s + "}";
    }
    DataUnit d;
    v.decode_octets(d);
    return s + "=" + to_hex(d);
}

TEST(Asn1Tag, IdentifierOctets) {
    // Numbers up to 30 fit in the first octet. From 31 on its low five bits are all set and the
    // number follows in groups of seven bits, the high bit marking that more follow. Application
    // tag 200 is 1 * 128 + 72, hence 5F 81 48.
    struct Case {
        Asn1Tag tag;
        char cons;
        const char* octets;
    } cases[] = {
        {TAG_SEQ, 1, "30"},
        {TAG_CONT(3), 0, "83"},
        {TAG_CONT(30), 0, "9E"},
        {TAG_CONT(31), 1, "BF 1F"},
        {Asn1Tag(CLASS_APPL, 200), 0, "5F 81 48"},
        {Asn1Tag(CLASS_PRIV, 127), 0, "DF 7F"},
        {TAG_UNIV(128), 0, "1F 81 00"},
        {TAG_UNIV(16383), 0, "1F FF 7F"},
        {TAG_UNIV(16384), 0, "1F 81 80 00"},
        {TAG_UNIV(268435455), 0, "1F FF FF FF 7F"},
        {TAG_UNIV(268435456), 0, "1F 81 80 80 80 00"},
        {Asn1Tag(CLASS_APPL, 4294967295ul), 0, "5F 8F FF FF FF 7F"},
    };
    for (const auto& c : cases) {
        DataUnit want = hex(c.octets);
        ASSERT_EQ(c.tag.size(), want.size()) << c.octets;
        // Filled with EE so that an octet encode_tag leaves unwritten shows up in the comparison
        // below.
        DataUnit out(c.tag.size(), 0xEE);
        encode_tag(out, c.tag, c.cons);
        EXPECT_EQ(to_hex(out), to_hex(want));
    }
    // A default tag is universal 0, the one number AVData::decode refuses as the tag of a value.
    EXPECT_EQ(Asn1Tag(), TAG_EOC);
    EXPECT_NE(Asn1Tag(CLASS_APPL, 5), Asn1Tag(CLASS_CONT, 5));
}

TEST(Asn1Ber, LengthOctets) {
    // Lengths on both sides of each step in the size of the length field: up to 127 the length is
    // one octet by itself, from 128 on a count octet (81, 82, ...) comes first.
    struct Case {
        unsigned long len;
        const char* header;
    } cases[] = {{0, "04 00"},
                 {127, "04 7F"},
                 {128, "04 81 80"},
                 {255, "04 81 FF"},
                 {256, "04 82 01 00"},
                 {65535, "04 82 FF FF"},
                 {65536, "04 83 01 00 00"},
                 {16777216, "04 84 01 00 00 00"}};
    for (const auto& c : cases) {
        Asn1Value v;
        v.encode_octets(TAG_OCTSTR, DataUnit(c.len, 'x'));
        // Taking the value as a DataUnit yields its encoding; the size it reports afterwards must
        // agree with the octets written.
        DataUnit enc = v;
        DataUnit h = hex(c.header);
        ASSERT_EQ(enc.size(), h.size() + c.len);
        EXPECT_EQ(v.size(), enc.size());
        // The header alone is compared as text, since the contents run up to 16 MB; their amount
        // is checked by the sizes before and after.
        EXPECT_EQ(to_hex(enc.fragment(0, h.size())), to_hex(h)) << c.len;
        Asn1Value back(enc);
        unsigned long sz = 0;
        back.contents_size(sz, 1);
        EXPECT_EQ(sz, c.len);
    }
}

// The decoder over good and bad input: every accepted value keeps its octets, walks,
// and re-encodes (after its octets are dropped) to a value of the same tree.
TEST(Asn1Ber, DecoderTable) {
    // The error type tells how the input failed. FF FF FF FF as a length fails as running past the
    // input because the sum is taken in 64 bits; in 32 bits 6 + FFFFFFFF would wrap to 5 and pass.
    // A length of 01 00 00 00 00 is a resource limit: after four octets it is already 0x1000000,
    // and a fifth would push it beyond 32 bits.
    struct Case {
        const char* name;
        const char* input;
        ExceptionValue err;
        unsigned long size;  // accepted: octets of the value
        const char* tree;    // accepted: describe() of the value, or null
        bool indefinite;
    } cases[] = {
        {"indefinite sequence", "30 80 02 01 05 00 00", NoException, 7, "0:16{0:2=05,}", true},
        {"nested indefinite", "30 80 30 80 02 01 01 00 00 00 00", NoException, 11,
         "0:16{0:16{0:2=01,},}", true},
        {"long form, one length octet", "04 81 03 41 42 43", NoException, 6, "0:4=41 42 43", false},
        {"long form, four length octets", "04 84 00 00 00 03 41 42 43", NoException, 9,
         "0:4=41 42 43", false},
        {"trailing octets", "02 01 05 FF FF", NoException, 3, "0:2=05", false},
        {"tag number 128, no contents", "1F 81 00 00", NoException, 4, "0:128=", false},
        {"tag number 2^31-1", "5F 87 FF FF FF 7F 00", NoException, 7, "1:2147483647=", false},
        {"tag number 2^32-1", "5F 8F FF FF FF 7F 00", NoException, 7, "1:4294967295=", false},
        {"constructed string", "24 80 04 01 41 04 02 42 43 00 00", NoException, 11,
         "0:4{0:4=41,0:4=42 43,}", true},
        {"contents beyond the input", "04 05 41 42", ProcessFailXValue, 0, nullptr, false},
        {"component beyond its parent", "30 03 04 05 41", ProcessFailXValue, 0, nullptr, false},
        {"long-form count beyond the input", "04 84 00 00", ProcessFailXValue, 0, nullptr, false},
        {"length sum wraps 32 bits", "04 84 FF FF FF FF 00", ProcessFailXValue, 0, nullptr, false},
        {"length beyond 32 bits", "04 85 01 00 00 00 00 00", ResourceLimXValue, 0, nullptr, false},
        {"identifier without length", "1F 81 00", ProcessFailXValue, 0, nullptr, false},
        {"tag number runs past the input", "5F 8F FF", ProcessFailXValue, 0, nullptr, false},
        {"tag number beyond 32 bits", "5F 8F FF FF FF FF 7F 00", InvalidXValue, 0, nullptr, false},
        {"single octet", "30", InvalidXValue, 0, nullptr, false},
        {"indefinite primitive", "04 80 00 00", InvalidXValue, 0, nullptr, false},
        {"missing end-of-contents", "30 80 02 01 05", ProcessFailXValue, 0, nullptr, false},
        {"one octet left in indefinite contents", "30 80 02 01 05 00", InvalidXValue, 0, nullptr,
         false},
        {"indefinite component without end", "30 80 30 80 02 01 05 00 00", ProcessFailXValue, 0,
         nullptr, false},
    };
    // Two neighbouring cases fail differently. "30 80 02 01 05" runs out of contents with no end
    // marker, a ProcessFailX. One more 00 is too short to be the marker, so it is decoded as a
    // component, and fewer than two octets is an InvalidX.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataUnit in = hex(c.input);
        std::string reason;
        Asn1Value v;
        // Lazy components: walk the tree so that every octet is looked at.
        ExceptionValue got = thrown(
            [&] {
                // Constructing the value reads a definite-length header and stops there, so "30 03
                // 04 05 41" is accepted here and refused in describe(). An indefinite-length value
                // must decode its components at once to find its end.
                v = Asn1Value(in);
                (void)describe(v);
            },
            &reason);
        ASSERT_EQ(got, c.err) << reason;
        // This refusal carries the text of the failed condition as its reason, and that text is
        // part of what is tested.
        if (c.err == InvalidXValue && std::string(c.input) == "04 80 00 00") {
            EXPECT_NE(reason.find("\"encoded[0] & 0x20\""), std::string::npos) << reason;
        }
        if (c.err != NoException) continue;
        // Decoding cuts the value's octets down to its own length: for "02 01 05 FF FF" the size
        // is 3, and the two trailing octets are neither an error nor part of the value.
        EXPECT_EQ(v.size(), c.size);
        EXPECT_EQ(v.indefinite_length(), c.indefinite);
        EXPECT_EQ(describe(v), c.tree);
        EXPECT_EQ(enc(v), to_hex(in.fragment(0, c.size)));  // the octets are kept
        // The octets are dropped from a copy, and taking it as a DataUnit then has to build them
        // anew from the tree.
        Asn1Value again = v.copy();
        again.drop_encoding();
        DataUnit fresh = again;
        EXPECT_EQ(again.size(), fresh.size());
        // Trees are compared rather than octets because the new encoding may differ from the
        // input: the length 81 03 is written back in its short form, 03.
        EXPECT_EQ(describe(Asn1Value(fresh)), c.tree) << to_hex(fresh);
    }
    // No octets at all give an empty value without an exception, unlike the single octet in the
    // table.
    EXPECT_FALSE(Asn1Value(DataUnit()));
}

// Only the primitive octets 00 00 end an indefinite-length value; universal tag 0 in any
// other place, and the marker inside a definite length, are refused, so that no reader
// sees fewer components than the octets hold.
TEST(Asn1Ber, EndOfContentsOnlyEndsIndefiniteValues) {
    // A null reason means the input is accepted. The marker is recognised by its two octets alone:
    // 20 00 (constructed), 00 01 (non-zero length) and 00 81 00 (long-form length) all carry tag 0
    // without being 00 00, so they are decoded as components and refused for their tag.
    struct Case {
        const char* input;
        const char* reason;
    } cases[] = {
        {"30 05 00 00 02 01 05", "end-of-contents inside a definite-length value"},
        {"30 06 02 01 01 00 00 05", "end-of-contents inside a definite-length value"},
        {"31 03 00 00 0A", "end-of-contents inside a definite-length value"},
        {"30 04 30 80 00 00", nullptr},  // the inner indefinite value is fine: no error
        {"30 80 20 00 00 00", "universal tag 0 outside end-of-contents"},
        {"30 80 00 01 00 00 00", "universal tag 0 outside end-of-contents"},
        {"30 80 02 01 05 00 81 00", "universal tag 0 outside end-of-contents"},
        {"00 00", "universal tag 0 outside end-of-contents"},
        {"1F 00 00", "universal tag 0 outside end-of-contents"},
        {"20 00", "universal tag 0 outside end-of-contents"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::string reason;
        ExceptionValue got = thrown(
            [&] {
                Asn1Value v(hex(c.input));
                (void)describe(v);
            },
            &reason);
        if (!c.reason) {
            EXPECT_EQ(got, NoException) << reason;
            continue;
        }
        EXPECT_EQ(got, InvalidXValue);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

// Returns, as hex text for hex(), INTEGER 7 wrapped in the given number of SEQUENCEs. With 0
// levels it is the bare INTEGER.
std::string nested(int levels, bool indefinite) {
    std::string s;
    if (indefinite) {
        for (int i = 0; i < levels; ++i) s += "30 80 ";
        s += "02 01 07 ";
        for (int i = 0; i < levels; ++i) s += "00 00 ";
        return s;
    }
    // definite: build from the inside out
    std::string v("\x02\x01\x07", 3);
    // Each pass puts one SEQUENCE header before what is built so far, since a definite length has
    // to be known before it can be written.
    for (int i = 0; i < levels; ++i) {
        size_t n = v.size();
        std::string w("\x30", 1);
        // The INTEGER has 3 octets and each short header adds 2, so the 63rd level still encloses
        // 127 octets. The 64th encloses 129 and gets 82 00 81. The two length octets hold sizes up
        // to 65535.
        if (n < 128) {
            w += static_cast<char>(n);
        } else {
            w += '\x82';
            w += static_cast<char>(n >> 8);
            w += static_cast<char>(n & 0xFF);
        }
        v = w + v;
    }
    return to_hex(DataUnit(v.size(), reinterpret_cast<const unsigned char*>(v.data())));
}

// Counts the levels of components below a value: 0 for a primitive and also for a constructed
// value without components, and n for the output of nested(n).
int walk_depth(const Asn1Value& v) {
    if (!v.constructed()) return 0;
    Asn1Value c;
    int d = 0;
    for (v.first_component(c); c; v.next_component(c, c)) d = std::max(d, 1 + walk_depth(c));
    return d;
}

TEST(Asn1Ber, NestingIsLimited) {
    for (bool indef : {true, false}) {
        SCOPED_TRACE(indef ? "indefinite" : "definite");
        // Exactly at the limit: with the outermost body at depth 0, the innermost SEQUENCE is at
        // kAsn1MaxDepth - 1 and may still decode its INTEGER. One more level would make
        // decode_component refuse.
        DataUnit ok = hex(nested(kAsn1MaxDepth, indef).c_str());
        Asn1Value v(ok);
        EXPECT_EQ(walk_depth(v), static_cast<int>(kAsn1MaxDepth));
        EXPECT_EQ(enc(v), to_hex(ok));

        DataUnit deep = hex(nested(kAsn1MaxDepth + 50, indef).c_str());
        std::string reason;
        EXPECT_EQ(thrown(
                      [&] {
                          // Both steps belong inside the guarded call. The indefinite form already
                          // throws while being constructed, as it decodes its components to find
                          // its end; the definite form throws when the walk reaches the limit.
                          Asn1Value w(deep);
                          walk_depth(w);
                      },
                      &reason),
                  InvalidXValue);
        EXPECT_NE(reason.find("nested"), std::string::npos) << reason;
    }
}

TEST(Asn1Ber, Integers) {
    // Contents are the shortest two's complement form. 128 needs a leading 00 because 80 alone
    // means -128, and -129 needs a leading FF because 7F alone means 127.
    struct Enc {
        long v;
        const char* contents;
    } encs[] = {{0, "00"},
                {127, "7F"},
                {128, "00 80"},
                {-128, "80"},
                {-129, "FF 7F"},
                {-1, "FF"},
                {255, "00 FF"},
                {256, "01 00"},
                {32767, "7F FF"},
                {32768, "00 80 00"},
                {-32768, "80 00"},
                {-32769, "FF 7F FF"},
                {8388607, "7F FF FF"},
                {-8388609, "FF 7F FF FF"},
                {2147483647, "7F FF FF FF"},
                {-2147483648L, "80 00 00 00"}};
    for (const auto& c : encs) {
        Asn1Value v;
        v.encode_int(TAG_INT, c.v);
        DataUnit d;
        // Going through the octets makes a new value that knows nothing of the number encoded, so
        // the reader has to work from the contents.
        Asn1Value(static_cast<DataUnit>(v)).decode_octets(d);
        EXPECT_EQ(to_hex(d), c.contents) << c.v;
        long back = 0;
        Asn1Value(static_cast<DataUnit>(v)).decode_int(back);
        EXPECT_EQ(back, c.v);
    }
    struct Uns {
        unsigned long v;
        const char* contents;
    } uns[] = {{0ul, "00"},
               {127ul, "7F"},
               {128ul, "00 80"},
               {2147483647ul, "7F FF FF FF"},
               {2147483648ul, "00 80 00 00 00"},
               {4294967295ul, "00 FF FF FF FF"}};
    for (const auto& c : uns) {
        Asn1Value v;
        v.encode_unsigned(TAG_INT, c.v);
        // Skips the identifier and the length, two octets of three characters each in the hex
        // text.
        EXPECT_EQ(enc(v).substr(6), c.contents) << c.v;
    }
    Asn1Value big;
    // The range is that of 32 bits even where a long is wider: 2^31 is the first signed value
    // refused, 2^32 the first unsigned one.
    EXPECT_EQ(thrown([&] { big.encode_int(TAG_INT, 2147483648L); }), InvalidXValue);
    EXPECT_EQ(thrown([&] { big.encode_unsigned(TAG_INT, 4294967296ul); }), InvalidXValue);

    // Redundant sign octets are accepted, so five FF octets read as -1: the range counts, not the
    // number of octets. 00 80 00 00 00 is 2^31 and just out of range. Contents without octets are
    // refused here, while the unsigned reader below takes them as 0.
    struct Dec {
        const char* contents;
        ExceptionValue err;
        long v;
    } decs[] = {{"FF FF FF FF FF", NoException, -1},
                {"00 00 00 00 00 01", NoException, 1},
                {"80 00 00 00", NoException, -2147483648L},
                {"01 00 00 00 00", InvalidXValue, 0},
                {"00 80 00 00 00", InvalidXValue, 0},
                {"FF 7F FF FF FF", InvalidXValue, 0},
                {"", InvalidXValue, 0}};
    for (const auto& c : decs) {
        Asn1Value v(TAG_INT, 0, hex(c.contents));
        long got = 0;
        ASSERT_EQ(thrown([&] { v.decode_int(got); }), c.err) << c.contents;
        if (c.err == NoException) {
            EXPECT_EQ(got, c.v) << c.contents;
        }
    }

    // The unsigned reader gives the first bit no sign meaning, so FF is 255 and not -1.
    struct UDec {
        const char* contents;
        ExceptionValue err;
        unsigned long v;
    } udecs[] = {{"00 FF FF FF FF", NoException, 4294967295ul},
                 {"FF", NoException, 255},
                 {"", NoException, 0},
                 {"01 00 00 00 00", InvalidXValue, 0}};
    for (const auto& c : udecs) {
        Asn1Value v(TAG_INT, 0, hex(c.contents));
        unsigned long got = 0;
        ASSERT_EQ(thrown([&] { v.decode_unsigned(got); }), c.err) << c.contents;
        if (c.err == NoException) {
            EXPECT_EQ(got, c.v) << c.contents;
        }
    }
    // Here the value was made from a number and not from octets, and -1 comes back as 2^32 - 1.
    // The contents FF, given as octets in the table above, read as 255.
    Asn1Value m1;
    m1.encode_int(TAG_INT, -1);
    unsigned long u = 0;
    m1.decode_unsigned(u);
    EXPECT_EQ(u, 4294967295ul);

    // GenInt INTEGERs of any length.
    GenInt g("-123456789012345678901234567890");
    Asn1Value gv;
    gv.encode_int(TAG_INT, g);
    GenInt back;
    Asn1Value(static_cast<DataUnit>(gv)).decode_int(back);
    EXPECT_TRUE(back == g);
}

TEST(Asn1Ber, ReadingDoesNotChangeTheEncoding) {
    // Readers keep what they read; dropping the octets afterwards must encode the same
    // number again.
    struct Case {
        // The reader number selects the call in the switch below: 0 decode_int, 1 decode_unsigned,
        // 2 decode_boolean, 3 decode_real.
        const char* input;
        int reader;
    } cases[] = {{"02 01 FF", 0},
                 {"02 01 FF", 1},
                 {"02 03 00 00 05", 0},
                 {"01 01 07", 2},
                 {"09 03 90 00 01", 3}};
    for (const auto& c : cases) {
        // The octets FF show the danger: decode_unsigned reads 255, and if that were kept as the
        // value's number, the new encoding would be 00 FF and no longer -1.
        Asn1Value v(hex(c.input));
        long l;
        unsigned long u;
        char b;
        double d;
        switch (c.reader) {
            case 0:
                v.decode_int(l);
                break;
            case 1:
                v.decode_unsigned(u);
                break;
            case 2:
                v.decode_boolean(b);
                break;
            default:
                v.decode_real(d);
                break;
        }
        EXPECT_EQ(enc(v), to_hex(hex(c.input)));
        v.drop_encoding();
        Asn1Value fresh(static_cast<DataUnit>(v));
        // A value straight from the input gives the expected number. Numbers are compared and not
        // octets, because 00 00 05 or a base 8 REAL need not be written back in the form received.
        Asn1Value orig(hex(c.input));
        if (c.reader == 3) {
            double a, e;
            fresh.decode_real(a);
            orig.decode_real(e);
            EXPECT_EQ(a, e);
        } else if (c.reader == 2) {
            char a, e;
            fresh.decode_boolean(a);
            orig.decode_boolean(e);
            EXPECT_EQ(a, e);
        } else {
            long a, e;
            fresh.decode_int(a);
            orig.decode_int(e);
            EXPECT_EQ(a, e) << c.input;
        }
    }
}

TEST(Asn1Ber, Booleans) {
    struct Case {
        const char* contents;
        ExceptionValue err;
        char v;
    } cases[] = {{"01", NoException, 1}, {"00", NoException, 0}, {"01 02", InvalidXValue, 0}};
    for (const auto& c : cases) {
        Asn1Value v(TAG_BOOL, 0, hex(c.contents));
        // Starts at a value that is neither 0 nor 1, so a reader that leaves it untouched fails
        // the comparison.
        char got = 5;
        ASSERT_EQ(thrown([&] { v.decode_boolean(got); }), c.err);
        if (!c.err) {
            EXPECT_EQ(got, c.v);
        }
    }
    Asn1Value t;
    t.encode_boolean(TAG_BOOL, 7);
    // Any non-zero argument is written as FF.
    EXPECT_EQ(enc(t), "01 01 FF");
}

TEST(Asn1Ber, RealWritten) {
    // The mantissa is cut off in whole octets. For 1.0, frexp gives 0.5 and exponent 1; times 256
    // that is 80, with exponent 1 - 8 = -7, or F9. For 2^200 the exponent is 193, which needs two
    // octets, so the first octet becomes 81. Both zeros have no contents, so the sign of -0.0 is
    // lost.
    struct Case {
        double d;
        const char* octets;
    } cases[] = {
        {1.0, "09 03 80 F9 80"},
        {0.0, "09 00"},
        {-0.0, "09 00"},
        {-0.75, "09 03 C0 F8 C0"},
        {std::ldexp(1.0, 200), "09 04 81 00 C1 80"},
        {HUGE_VAL, "09 01 40"},
        {-HUGE_VAL, "09 01 41"},
    };
    for (const auto& c : cases) {
        Asn1Value v;
        v.encode_real(TAG_REAL, c.d);
        EXPECT_EQ(enc(v), c.octets) << c.d;
        // The size is computed by real_size and the octets by put_real; the two must agree or
        // encoding throws.
        EXPECT_EQ(v.size(), hex(c.octets).size());
    }
    Asn1Value v;
    EXPECT_EQ(thrown([&] { v.encode_real(TAG_REAL, std::nan("")); }), InvalidXValue);

    // Doubles of every magnitude come back bit for bit from the octets.
    for (double d :
         {0.1, -1e300, 1e-310, 5e-324, DBL_MAX, -DBL_MIN, 3.141592653589793, 123456789.0, -2.5}) {
        Asn1Value w;
        w.encode_real(TAG_REAL, d);
        double back = 0;
        Asn1Value(static_cast<DataUnit>(w)).decode_real(back);
        EXPECT_EQ(back, d);
    }

    // In base 2 the mantissa and exponent are written as given: 3 and -2 become 03 and FE. 15 *
    // 10^-1 comes out as the double 1.5, mantissa C0 and exponent -7. 10^400 is beyond a double,
    // and base 3 is refused.
    struct Parts {
        long m;
        unsigned char base;
        long e;
        ExceptionValue err;
        const char* octets;
    } parts[] = {
        {3, 2, -2, NoException, "09 03 80 FE 03"}, {-1, 2, 300, NoException, "09 04 C1 01 2C 01"},
        {0, 2, 5, NoException, "09 00"},           {15, 10, -1, NoException, "09 03 80 F9 C0"},
        {1, 10, 400, InvalidXValue, nullptr},      {1, 3, 1, InvalidXValue, nullptr},
    };
    for (const auto& c : parts) {
        Asn1Value w;
        std::string reason;
        ASSERT_EQ(thrown([&] { w.encode_real(TAG_REAL, c.m, c.base, c.e); }, &reason), c.err);
        if (c.octets) {
            EXPECT_EQ(enc(w), c.octets);
        }
        if (c.base == 10 && c.err) {
            EXPECT_EQ(reason, "Real number overflow\n");
        }
    }
    Asn1Value g;
    g.encode_real(TAG_REAL, GenInt(3L), 2, GenInt(-2L));
    EXPECT_EQ(enc(g), "09 03 80 FE 03");
}

TEST(Asn1Ber, RealRead) {
    // The first octet holds sign, base, scale factor and exponent format. A0 FF 10 is 16 * 16^-1 =
    // 1. Format 3 adds a count octet, so in 83 04 00 00 00 01 03 four octets give the exponent 1
    // and 03 is the mantissa: 3 * 2 = 6.
    struct Case {
        const char* contents;
        ExceptionValue err;
        double d;
    } cases[] = {
        {"80 F9 80", NoException, 1.0},
        {"C0 F8 C0", NoException, -0.75},
        {"90 00 01", NoException, 1.0},  // base 8
        {"A0 FF 10", NoException, 1.0},  // base 16
        {"84 00 01", NoException, 2.0},  // scale factor 1
        {"83 04 00 00 00 01 03", NoException, 6.0},
        {"", NoException, 0.0},
        {"40", ProcessFailXValue, 0},           // special value in the contents
        {"03 31 2E 35", ProcessFailXValue, 0},  // decimal form
        {"80 01", InvalidXValue, 0},
        {"B0 00 01", InvalidXValue, 0},  // reserved base
        {"83 05 00 00 00 00 00 01", ResourceLimXValue, 0},
        {"83 03 00", InvalidXValue, 0},  // exponent past the contents
        {"83 01 00 01", NoException, 1.0},
        {"83 01 00", InvalidXValue, 0},  // no mantissa octet: zero has its own form
        {"80 00", InvalidXValue, 0},     // the same in exponent format 0
    };
    for (const auto& c : cases) {
        Asn1Value v(TAG_REAL, 0, hex(c.contents));
        double got = -99;
        ASSERT_EQ(thrown([&] { v.decode_real(got); }), c.err) << c.contents;
        if (!c.err) {
            EXPECT_EQ(got, c.d) << c.contents;
        }
    }
    // Every reader refuses a binary REAL without mantissa octets, as pyasn1 does.
    {
        Asn1Value v(TAG_REAL, 0, hex("83 01 00"));
        long m, e;
        unsigned char base;
        GenInt gm, ge;
        EXPECT_EQ(thrown([&] { v.decode_real(m, base, e); }), InvalidXValue);
        EXPECT_EQ(thrown([&] { v.decode_real(gm, base, ge); }), InvalidXValue);
    }
    // These readers report base 2 whatever the base in the octets: the exponent -1 of base 16
    // becomes -4. The scale factor goes into the mantissa, so C4 00 03 is -(3 * 2) = -6. A
    // mantissa of five octets is an InvalidX, while 80 00 00 00, just above the signed range, is a
    // ResourceLimX.
    struct Long {
        const char* contents;
        ExceptionValue err;
        long m, e;
    } longs[] = {
        {"80 F9 80", NoException, 128, -7},
        {"90 00 01", NoException, 1, 0},
        {"A0 FF 10", NoException, 16, -4},
        {"C4 00 03", NoException, -6, 0},
        {"80 00 01 02 03 04 05", InvalidXValue, 0, 0},
        {"80 00 80 00 00 00", ResourceLimXValue, 0, 0},
    };
    for (const auto& c : longs) {
        Asn1Value v(TAG_REAL, 0, hex(c.contents));
        long m = 0, e = 0;
        unsigned char b = 0;
        ASSERT_EQ(thrown([&] { v.decode_real(m, b, e); }), c.err) << c.contents;
        if (c.err) continue;
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(b, 2);
        EXPECT_EQ(e, c.e);
        GenInt gm, ge;
        v.decode_real(gm, b, ge);
        EXPECT_EQ(static_cast<long>(gm), c.m);
        EXPECT_EQ(static_cast<long>(ge), c.e);
    }
    Asn1Value inf;
    inf.encode_plus_infinity(TAG_REAL);
    double d;
    // An infinity has no number to return, so callers must ask real_type() first. Zero counts as a
    // normal REAL although it has no contents, and a SEQUENCE is reported as not a REAL.
    EXPECT_EQ(thrown([&] { inf.decode_real(d); }), InvalidXValue);
    EXPECT_EQ(inf.real_type(), REAL_PLUS_INFINITY);
    EXPECT_EQ(Asn1Value(hex("09 01 41")).real_type(), REAL_MINUS_INFINITY);
    Asn1Value zero;
    zero.encode_real(TAG_REAL, 0.0);
    EXPECT_EQ(zero.real_type(), REAL_NORMAL);
    EXPECT_EQ(Asn1Value(hex("30 00")).real_type(), REAL_NOT_REAL);
}

TEST(Asn1Ber, BitStrings) {
    Asn1Value ten;
    const unsigned char bits[] = {0xBF, 0xFF};
    // Ten bits take two octets with 6 unused, so the FF is written as C0.
    ten.encode_bits(TAG_BITSTR, bits, 10);
    EXPECT_EQ(enc(ten), "03 03 06 BF C0");  // unused bits cleared

    // In the first case the segments hold 2 and 8 bits. The 10 of the first is carried over, the
    // FF joins it, and the bits 1011111111 come out as BF C0, shifted across the octet boundary.
    struct Case {
        const char* input;
        unsigned long room;
        ExceptionValue err;
        const char* octets;
        unsigned long bits;
    } cases[] = {
        {"23 80 03 02 06 80 03 02 00 FF 00 00", 64, NoException, "BF C0", 10},
        {"03 03 06 BF C0", 64, NoException, "BF C0", 10},
        {"03 03 00 12 34", 10, NoException, "12 34", 10},  // room cuts the bits
        {"03 01 00", 64, NoException, "", 0},
        {"23 06 03 01 00 03 01 00", 64, NoException, "", 0},
        {"03 02 08 FF", 64, InvalidXValue, nullptr, 0},  // unused bits above 7
        {"03 00", 64, InvalidXValue, nullptr, 0},        // no unused-bits octet
        {"23 02 03 00", 64, InvalidXValue, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Asn1Value v(hex(c.input));
        unsigned char out[8] = {};
        // Room in bits on the way in, bits delivered on the way out. With room for 10 of 16 bits
        // the last octet is still delivered whole, 34, so bits beyond the count are not cleared.
        unsigned long len = c.room;
        ASSERT_EQ(thrown([&] { v.decode_bits(out, len); }), c.err);
        if (c.err) continue;
        EXPECT_EQ(len, c.bits);
        EXPECT_EQ(to_hex(DataUnit((len + 7) / 8, out)), c.octets);
        DataUnit du;
        unsigned long n = 0;
        Asn1Value(hex(c.input)).decode_bits(du, n);
        // The DataUnit overload takes no room and returns all the bits, so it is comparable only
        // where the room did not cut them.
        if (c.room >= 64) {
            EXPECT_EQ(n, c.bits);
            EXPECT_EQ(to_hex(du), c.octets);
        }
    }
}

TEST(Asn1Ber, ConstructedStringsJoin) {
    Asn1Value v(hex("24 08 04 02 41 42 04 02 43 44"));
    unsigned char out[10];
    unsigned long len = sizeof out;
    v.decode_octets(out, len);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "ABCD");
    // Too little room is no error: the octets are cut to what fits and the length says 3. A caller
    // that must notice the cut has to compare sizes itself.
    unsigned long small = 3;
    Asn1Value(hex("04 05 41 42 43 44 45")).decode_octets(out, small);
    EXPECT_EQ(small, 3u);

    DataUnit joined;
    v.decode_octets(joined);
    EXPECT_TRUE(joined == "ABCD");
    // The value still encodes as it was received, and after dropping its octets it
    // encodes the joined string it now holds.
    EXPECT_EQ(enc(v), "24 08 04 02 41 42 04 02 43 44");
    v.drop_encoding();
    // The identifier changes from 24 to 04, as the value is now one primitive string of four
    // octets.
    EXPECT_EQ(enc(v), "04 04 41 42 43 44");
}

}  // namespace

}  // namespace asn1_ber_test_cases
