// Type model, simple kinds, tagged and defined types: type values, notation, validation,
// conversion of value notation, ordering and the nesting guards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "asn1type_test_util.h"
#include "pmi/Asn1Comparing.h"
#include "pmi/Asn1Registry.h"

// This file's cases and helpers, apart from the other files built with it.
namespace asn1type_test_cases {

using namespace typetest;

namespace {

// The length is passed in so that the text may hold bytes that are not printable; n counts bytes
// after escapes, so "a\"b" is 3.
Asn1Value octets(const char* s, unsigned long n) {
    Asn1Value v;
    v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(s), n);
    return v;
}

// A body whose conversion is given by a function, for the cache and nesting tests.
struct FnBody : ATData {
    // May be empty in tests that need just a body of some kind. Such a body must not be asked to
    // convert, as calling an empty std::function throws.
    std::function<Asn1Value(const Asn1Value&)> fn;
    // The kind can be chosen freely, so a body can pose as CHOICE, ANY or SEQUENCE without having
    // their parts.
    explicit FnBody(Asn1Kind k, std::function<Asn1Value(const Asn1Value&)> f)
        : ATData(k), fn(std::move(f)) {}
    Asn1Value determine_real_val(const Asn1Value& p, bool, unsigned long) const override {
        return fn(p);
    }
};

// Modules and the name registry's callbacks are shared by the whole process, so what one case
// registers would be seen by the next. Cases that expect a missing module or an unknown name
// depend on this clean-up.
class TypeTest : public ::testing::Test {
  protected:
    void TearDown() override {
        asn1_module_hash_cleanup();
        Asn1Module::register_lookup(nullptr);
        OidNameRegistry::register_n2o(nullptr);
        OidNameRegistry::register_o2n(nullptr);
    }
};

// Takes each type through its encoded type value and back, then compares kind, notation in two
// layouts and bytes.
TEST_F(TypeTest, TypeValuesRoundTripAndPrintTheSameNotation) {
    Asn1Type types[] = {
        Asn1Type(AK_BOOLEAN),
        Asn1Type(AK_OCTET_STRING),
        Asn1Type(AK_NULL),
        Asn1Type(AK_OBJECT_IDENTIFIER),
        Asn1Type(AK_REAL),
        Asn1TypeNN(AK_INTEGER),
        nn_type(AK_INTEGER, {{"low", 1}, {"high", -2}}),
        nn_type(AK_BIT_STRING, {{"read", 0}, {"write", 1}}),
        nn_type(AK_ENUMERATED, {{"off", 0}, {"on", 1}}),
        tagged(CLASS_CONT, 3, IMPLICIT_TAGGING, Asn1Type(AK_BOOLEAN)),
        tagged(CLASS_APPL, 7, EXPLICIT_TAGGING, nn_type(AK_INTEGER, {{"x", 5}})),
        tagged(CLASS_PRIV, 2, IMPLICIT_TAGGING, Asn1TypeDefinedType(du("M"), du("T"))),
        Asn1TypeDefinedType(du("Other-Module"), du("Some-Type")),
        NumericStringType,
    };
    for (const Asn1Type& t : types) {
        SCOPED_TRACE(ftype(t));
        Asn1Value tv = t;
        ASSERT_EQ(tv.tag().tclass, CLASS_CONT);
        // The tag number of a type value is the kind minus one: BOOLEAN gives [0] and NULL gives
        // [4]. Renumbering the kinds would therefore change the encoding of stored types.
        EXPECT_EQ(tv.tag().value, static_cast<uint32_t>(t.kind() - 1));
        // Going through bytes makes the reader decode a real encoding, not a value structure still
        // in memory.
        DataUnit ber = tv;
        Asn1Type back{Asn1Value(ber)};
        EXPECT_EQ(back.kind(), t.kind());
        EXPECT_EQ(ftype(back), ftype(t));
        EXPECT_EQ(ftype(back, FMT_ONE_LINE | FMT_SOFT_SPACES),
                  ftype(t, FMT_ONE_LINE | FMT_SOFT_SPACES));
        // Equal bytes also cover what the notation might not show.
        EXPECT_EQ(asn1test::to_hex(static_cast<DataUnit>(static_cast<Asn1Value>(back))),
                  asn1test::to_hex(ber));
    }
}

// The three values fail for different reasons: a tag of the wrong class though its number is in
// range, a context tag beyond the known kinds, and no value at all.
TEST_F(TypeTest, TypeValueReaderRefusesForeignTags) {
    struct Case {
        Asn1Value tv;
        const char* reason;
    };
    Asn1Value appl(Asn1Tag(CLASS_APPL, 3), 0, DataUnit());
    Asn1Value eighteen(TAG_CONT(18), 1, DataUnit());
    Asn1Value seq(TAG_CONT(5), 1, DataUnit());
    Case cases[] = {
        {appl, "Bad type value, tag class != CONTEXT"},
        {eighteen, "Impossible type value tag 18"},
        {Asn1Value(), "Undefined ASN-1 value used"},
    };
    for (const Case& c : cases) {
        ExceptionValue k;
        // reason_of runs the lambda and gives the exception's text, empty if nothing is thrown;
        // the exception's kind goes into k.
        std::string r = reason_of([&] { Asn1Type t(c.tv); }, &k);
        EXPECT_EQ(k, InvalidXValue);
        EXPECT_TRUE(contains(r, c.reason)) << r;
    }
    // A NULL type value with contents reads as NULL; BOOLEAN's type value has no contents.
    Asn1Type n(Asn1Value(TAG_CONT(4), 0, du("xyz")));
    EXPECT_EQ(n.kind(), AK_NULL);
    // In BER, 80 is context tag 0 and 84 context tag 4, both primitive; 00 is the length.
    EXPECT_EQ(asn1test::enc(Asn1Value(Asn1Type(AK_BOOLEAN))), "80 00");
    EXPECT_EQ(asn1test::enc(Asn1Value(Asn1Type(AK_NULL))), "84 00");
    // A plain Asn1Type of INTEGER is empty. Kinds with named numbers are built with Asn1TypeNN,
    // even when there are no names.
    EXPECT_FALSE(Asn1Type(AK_INTEGER));
}

// Questions to an empty type get neutral answers; an operation that has to produce a value, such
// as add_tags, throws.
TEST_F(TypeTest, EmptyTypeAnswersWithoutThrowing) {
    Asn1Type e;
    EXPECT_EQ(e.kind(), AK_NONE);
    EXPECT_EQ(e.base_kind(), AK_NONE);
    // "<false>" is the helper's text for a formatter that returned false.
    EXPECT_EQ(ftype(e), "<false>");
    EXPECT_FALSE(static_cast<Asn1Value>(e));
    EXPECT_FALSE(e.validate_tag(int_value(1)));
    EXPECT_TRUE(
        contains(reason_of([&] { e.add_tags(int_value(1), false); }), "Undefined type used"));
    // Views of the empty type give empty parts.
    EXPECT_EQ(Asn1TypeNN().num_named(), 0u);
    EXPECT_EQ(Asn1TypeTagged().tagging(), EXPLICIT_TAGGING);
    EXPECT_EQ(Asn1TypeTagged().tclass(), CLASS_UNIV);
    EXPECT_FALSE(Asn1TypeTagged().elem());
    EXPECT_EQ(Asn1TypeDefinedType().name().size(), 0u);
    // A view of a type of another kind is refused.
    EXPECT_EQ(thrown([] { Asn1TypeNN v{Asn1Type(AK_BOOLEAN)}; }), InvalidXValue);
    // The constructor from a kind refuses kinds without named numbers too, not just the view of an
    // existing type.
    EXPECT_EQ(thrown([] { Asn1TypeNN v(AK_REAL); }), InvalidXValue);
}

// The same type is printed under different flags and default taggings. imp3 shows that IMPLICIT
// appears under an explicit default and vanishes under an implicit one.
TEST_F(TypeTest, TypeNotationGoldens) {
    Asn1Type nn = nn_type(AK_INTEGER, {{"low", 1}, {"high", 2}});
    Asn1Type imp3 = tagged(CLASS_CONT, 3, IMPLICIT_TAGGING, Asn1TypeNN(AK_INTEGER));
    struct Case {
        Asn1Type t;
        unsigned long flags;
        Asn1Tagging dt;
        const char* want;
    } cases[] = {
        {nn, 0, EXPLICIT_TAGGING, "INTEGER {\n    low(1),\n    high(2)\n}"},
        {nn, FMT_ONE_LINE, EXPLICIT_TAGGING, "INTEGER { low(1), high(2) }"},
        {nn, FMT_ONE_LINE | FMT_SOFT_SPACES, EXPLICIT_TAGGING, "INTEGER{low(1),high(2)}"},
        {imp3, 0, EXPLICIT_TAGGING, "[3] IMPLICIT INTEGER"},
        {imp3, 0, IMPLICIT_TAGGING, "[3] INTEGER"},
        {imp3, FMT_SOFT_SPACES, EXPLICIT_TAGGING, "[3]IMPLICIT INTEGER"},
        {tagged(CLASS_UNIV, 18, IMPLICIT_TAGGING, Asn1Type(AK_OCTET_STRING)), 0, EXPLICIT_TAGGING,
         "[UNIVERSAL 18] IMPLICIT OCTET STRING"},
        {tagged(CLASS_APPL, 1, EXPLICIT_TAGGING, Asn1Type(AK_REAL)), 0, IMPLICIT_TAGGING,
         "[APPLICATION 1] EXPLICIT REAL"},
        {Asn1TypeDefinedType(du("M"), du("T")), 0, EXPLICIT_TAGGING, "M.T"},
        {NumericStringType, 0, EXPLICIT_TAGGING, "NumericString"},
    };
    // Room 1000 is ample, so these cases depend on the layout and not on the buffer.
    for (const Case& c : cases) EXPECT_EQ(ftype(c.t, c.flags, 1000, c.dt), c.want);
    // Inside its own module a reference prints its bare name.
    EXPECT_EQ(ftype(Asn1TypeDefinedType(du("M"), du("T")), 0, 1000, EXPLICIT_TAGGING, "M"), "T");
    // A tag number given as a value reference prints as the reference.
    Asn1TypeTagged byref(CLASS_CONT, Asn1ParsedValue(asn1pv::defined(du("M"), du("tagNo"))),
                         EXPLICIT_TAGGING, Asn1Type(AK_NULL));
    // The module passed in is the one the text is printed for, and it shortens references inside
    // the tag brackets as well.
    EXPECT_EQ(ftype(byref, 0, 1000, EXPLICIT_TAGGING, "M"), "[tagNo] NULL");
    EXPECT_EQ(ftype(byref), "[M.tagNo] NULL");
}

// Each text must fit in exactly its own length and overflow with one less, so no room is spent on
// a terminating zero. BOOLEAN takes 7, -123 takes 4, and the value 2 takes 4 because it prints as
// its name, high.
TEST_F(TypeTest, BufferOverflowAtExactRoom) {
    Asn1Type nn = nn_type(AK_INTEGER, {{"low", 1}, {"high", 2}});
    Asn1Type b(AK_BOOLEAN);
    std::string one_line = "INTEGER { low(1), high(2) }";
    struct Case {
        std::function<std::string(unsigned long)> run;
        unsigned long exact;
    } cases[] = {
        {[&](unsigned long r) { return ftype(b, 0, r); }, 7},
        {[&](unsigned long r) { return ftype(nn, FMT_ONE_LINE, r); }, one_line.size()},
        {[&](unsigned long r) { return fvalue(nn, int_value(-123), 0, r); }, 4},
        {[&](unsigned long r) { return fvalue(nn, int_value(2), 0, r); }, 4},
        {[&](unsigned long r) { return fvalue(Asn1Type(AK_NULL), asn1test::hex("05 00"), 0, r); },
         4},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(thrown([&] { text = c.run(c.exact); }), NoException);
        EXPECT_EQ(text.size(), c.exact);
        // One character less has to raise the overflow, which shows that exact is the true limit
        // and not just enough.
        std::string r = reason_of([&] { c.run(c.exact - 1); });
        EXPECT_TRUE(contains(r, "Buffer overflow")) << text << ": " << r;
    }
    // A whole octet string that does not fit is a false answer, not an exception.
    EXPECT_EQ(fvalue(Asn1Type(AK_OCTET_STRING), octets("abc", 3), 0, 4), "<false>");
    // Three characters and two quotes make 5, so room 4 is one short.
    EXPECT_EQ(fvalue(Asn1Type(AK_OCTET_STRING), octets("abc", 3), 0, 5), "\"abc\"");
}

// 7F marks a soft space. It becomes a blank between two word characters, vanishes beside
// punctuation, and a run of them counts as one. The literals are split because a hex escape would
// otherwise take the following a or b as another digit.
TEST_F(TypeTest, SoftSpacesAreSqueezed) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"a\x7f"
                  "b",
                  "a b"},
                 {"{\x7f"
                  "a",
                  "{a"},
                 {"a\x7f,", "a,"},
                 {"x\x7f\x7fy", "x y"}};
    for (const Case& c : cases) {
        char buf[32];
        std::strcpy(buf, c.in);
        char* end = buf + std::strlen(buf);
        unsigned long room = 10;
        squeeze_soft_spaces(buf, end, room);
        EXPECT_EQ(std::string(buf, end - buf), c.out);
        // Characters squeezed out are given back to room. "x", two marks and "y" shrink from 4 to
        // 3, so room goes from 10 to 11.
        EXPECT_EQ(room, 10 + std::strlen(c.in) - std::strlen(c.out));
    }
    char bad[] =
        "\x7f"
        "a";
    char* end = bad + 2;
    unsigned long room = 5;
    // A soft space at the very start has no character before it to judge by and is refused.
    EXPECT_EQ(thrown([&] { squeeze_soft_spaces(bad, end, room); }), InvalidXValue);
}

TEST_F(TypeTest, SimpleValueNotation) {
    Asn1Value t, oid, empty_oid, zero, plus, minus, r15;
    t.encode_boolean(TAG_BOOL, 1);
    oid.encode_oidstr(reinterpret_cast<const unsigned char*>("1.3.6.1"), TAG_OID);
    // An identifier without content octets cannot be written as arcs, so it is built by hand. It
    // prints as NULL.
    empty_oid = Asn1Value(TAG_OID, 0, DataUnit());
    zero.encode_real(TAG_REAL, 0.0);
    plus.encode_plus_infinity(TAG_REAL);
    minus.encode_minus_infinity(TAG_REAL);
    // 1.5 is expected as { 192, 2, -7 }, that is mantissa, base and exponent: 192 / 128 = 1.5.
    r15.encode_real(TAG_REAL, 1.5);
    Asn1Type os(AK_OCTET_STRING), oidt(AK_OBJECT_IDENTIFIER), real(AK_REAL);
    // The octet string cases show how the form is chosen. Printable text is quoted with inner
    // quotes doubled, and a tab still counts as text. The byte 01 turns the whole string into
    // hexadecimal, unless FMT_ESCAPED allows \001 within quotes.
    struct Case {
        Asn1Type type;
        Asn1Value v;
        unsigned long flags;
        const char* want;
    } cases[] = {
        {Asn1Type(AK_BOOLEAN), t, 0, "TRUE"},
        {Asn1Type(AK_NULL), asn1test::hex("05 00"), 0, "NULL"},
        {oidt, oid, 0, "{ 1 3 6 1 }"},
        {oidt, oid, FMT_SOFT_SPACES, "{1 3 6 1}"},
        {oidt, empty_oid, 0, "NULL"},
        {real, zero, 0, "0"},
        {real, plus, 0, "PLUS-INFINITY"},
        {real, minus, 0, "MINUS-INFINITY"},
        {real, r15, 0, "{ 192, 2, -7 }"},
        {os, octets("a\"b", 3), 0, "\"a\"\"b\""},
        {os, octets("a\"b", 3), FMT_ESCAPED, "\"a\\\"b\""},
        {os, octets("a\"b", 3), FMT_HEX_OCTETS, "\"0x612262\""},
        {os, octets("a\x01", 2), 0, "'6101'H"},
        {os, octets("a\x01\n", 3), FMT_ESCAPED, "\"a\\001\\n\""},
        {os, octets("\t", 1), 0, "\"\t\""},
        {os, octets("", 0), 0, "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(fvalue(c.type, c.v, c.flags), c.want);
    // With flag 0x01 a registered name replaces the arcs.
    OidNameRegistry::register_o2n([](const Oid&, DataUnit& name) {
        name = DataUnit("internet");
        return true;
    });
    EXPECT_EQ(fvalue(oidt, oid, FMT_OID_NAMES), "internet");
    // The name is used on request only: without the flag the arcs are printed although a name is
    // registered.
    EXPECT_EQ(fvalue(oidt, oid, 0), "{ 1 3 6 1 }");
}

// The encodings are written out by hand because several could not come from an encoder that works
// properly. 24 03 04 01 41 is a constructed string with one segment, 82 01 01 a boolean under a
// foreign tag, and 25 00 a NULL with the constructed bit set.
TEST_F(TypeTest, SimpleValidation) {
    struct Case {
        Asn1Kind kind;
        const char* ber;
        bool ignore_tag;
        const char* reason;  // null: valid
    } cases[] = {
        {AK_BOOLEAN, "01 00", false, nullptr},
        {AK_BOOLEAN, "01 02 FF FF", false, "size > 1"},
        {AK_BOOLEAN, "02 01 01", false, "!ignore_tag && av.tag() != TAG_BOOL"},
        {AK_BOOLEAN, "82 01 01", true, nullptr},
        {AK_NULL, "05 01 00", false, "size > 0"},
        {AK_NULL, "25 00", false, "av.constructed()"},
        {AK_OBJECT_IDENTIFIER, "06 00", false, "size == 0"},
        {AK_OCTET_STRING, "24 03 04 01 41", false, nullptr},
        {AK_OCTET_STRING, "13 01 41", true, nullptr},
        {AK_REAL, "09 01 41", false, nullptr},
        {AK_REAL, "09 01 05", false, "av.real_type() == REAL_NOT_REAL"},
    };
    // For REAL, 41 is the contents octet of minus infinity. 05 announces a decimal form numbered
    // 5, but BER knows forms 1 to 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ber);
        Asn1Type t(c.kind);
        Asn1Value v(asn1test::hex(c.ber));
        // Valid cases must both return true and throw nothing, so the reason has to be empty.
        std::string r = reason_of([&] { EXPECT_TRUE(t.validate(v, c.ignore_tag)); });
        if (c.reason)
            EXPECT_TRUE(contains(r, c.reason)) << r;
        else
            EXPECT_EQ(r, "");
    }
}

// An INTEGER carried under [1] gets its universal tag back. A CHOICE leaves the tag alone, since
// it may be what tells the alternatives apart.
TEST_F(TypeTest, RemoveTagsByKind) {
    Asn1Value v = int_value(5, TAG_CONT(1));
    EXPECT_EQ(Asn1TypeNN(AK_INTEGER).remove_tags(v).tag(), TAG_INT);
    EXPECT_EQ(v.tag(), TAG_CONT(1));  // the caller's value keeps its tag
    // The kind alone matters here, so the bodies have no conversion function.
    auto body_of_kind = [](Asn1Kind k) { return Asn1Type::adopt(new FnBody(k, nullptr)); };
    EXPECT_EQ(body_of_kind(AK_CHOICE).remove_tags(v).tag(), TAG_CONT(1));
    EXPECT_TRUE(
        contains(reason_of([&] { body_of_kind(AK_ANY).remove_tags(v); }), "Impossible Asn1Type"));
}

// Tags with a known universal meaning print a short name, the others their class and number.
// Context tags again go without a class word.
TEST_F(TypeTest, FormatTag) {
    struct Case {
        Asn1Tag tag;
        const char* want;
    } cases[] = {{TAG_SEQ, "[SEQ]"},
                 {TAG_UNIV(30), "[UNIVERSAL 30]"},
                 {TAG_CONT(5), "[5]"},
                 {Asn1Tag(CLASS_APPL, 1), "[APPLICATION 1]"},
                 {Asn1Tag(CLASS_PRIV, 9), "[PRIVATE 9]"},
                 {TAG_GENSTR, "[GENS]"}};
    for (const Case& c : cases) {
        char* s = format_tag(c.tag);
        EXPECT_STREQ(s, c.want);
        // The text is allocated with malloc and belongs to the caller.
        std::free(s);
    }
}

TEST_F(TypeTest, OidValueNotation) {
    using namespace asn1pv;
    Asn1Type oid(AK_OBJECT_IDENTIFIER);
    // A bare identifier is parsed as a reference with an empty module name.
    auto sym = [](const char* n) { return defined(du(""), du(n)); };
    // Under 0.0 a letter stands for its place in the alphabet, so x is 24. Elsewhere it is an
    // unknown name, as the case with a after iso 3 shows. The second number must be below 40 under
    // 0 and 1, because BER packs the first two as 40 * first + second; under 2 it may be larger,
    // hence 2.999.3.
    struct Case {
        Asn1Value tree;
        const char* want;  // dotted OID, or a reason part when it fails
        bool ok;
    } cases[] = {
        {oid_list({number(1), number(3), number(6), number(1)}), "1.3.6.1", true},
        {oid_list({sym("iso"), number(3), number(6), number(1)}), "1.3.6.1", true},
        {oid_list({sym("iso"), sym("org"), number(6), number(1)}), "1.3.6.1", true},
        {oid_list({sym("ccitt"), sym("recommendation"), sym("x"), number(5)}), "0.0.24.5", true},
        {oid_list({named(du("iso"), number(1)), named(du("member-body"), number(2))}), "1.2", true},
        {oid_list({number(2), number(999), number(3)}), "2.999.3", true},
        {oid_list({number(3), number(1)}), "Invalid OID: first number must be 0, 1 or 2", false},
        {oid_list({number(1)}), "parsed_val.num_comps() < 2", false},
        {oid_list({number(1), number(40)}), "second number must be below 40", false},
        // The top names by the arcs before them, whatever form those arcs were written in.
        {oid_list({named(du("itu-t"), number(0)), sym("recommendation"), sym("x"), number(25)}),
         "0.0.24.25", true},
        {oid_list({sym("iso"), sym("member-body"), number(840)}), "1.2.840", true},
        {oid_list({number(1), sym("identified-organization"), number(6)}), "1.3.6", true},
        {oid_list({sym("itu-t"), sym("identified-organization"), number(4)}), "0.4.4", true},
        {oid_list({sym("joint-iso-itu-t"), number(9), number(3)}), "2.9.3", true},
        {oid_list({sym("iso"), sym("recommendation")}),
         "Unknown identifier recommendation in object identifier value", false},
        {oid_list({number(2), sym("standard")}),
         "Unknown identifier standard in object identifier value", false},
        {oid_list({sym("iso"), number(3), sym("a")}),
         "Unknown identifier a in object identifier value", false},
        {oid_list({sym("iso"), sym("nowhere")}),
         "Unknown identifier nowhere in object identifier value", false},
        {oid_list({number(1), gdmo(du("doc"), du("label"))}), "GDMO form not first element", false},
        {null(), "Expected OBJECT_IDENTIFIER but found a null value instead", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        Asn1Value r;
        // r stays empty when the conversion throws, so it is examined only in the branch for cases
        // that succeed.
        std::string why = reason_of([&] { r = oid.determine_real_val(c.tree, false, 0); });
        if (c.ok) {
            EXPECT_EQ(why, "");
            EXPECT_EQ(oid_text(r), c.want);
            EXPECT_EQ(r.tag(), TAG_OID);
        } else {
            EXPECT_TRUE(contains(why, c.want)) << why;
        }
    }
    // Names known to the OID-name registry supply a prefix; gdmo templates are looked up by
    // document and label.
    OidNameRegistry::register_n2o([](const DataUnit& name, Oid& o) {
        // A template is asked for under one combined name, the quoted document, a colon and the
        // label, so both kinds of name go through this callback.
        if (name == "internet")
            o = Oid("1.3.6.1");
        else if (name == "\"doc\":label")
            o = Oid("2.9.3");
        // An unknown name leaves o empty, and that makes the answer false.
        return o.size() != 0;
    });
    EXPECT_EQ(oid_text(oid.determine_real_val(oid_list({sym("internet"), number(4)}), false, 0)),
              "1.3.6.1.4");
    EXPECT_EQ(oid_text(oid.determine_real_val(oid_list({gdmo(du("doc"), du("label")), number(7)}),
                                              false, 0)),
              "2.9.3.7");
    // A lone identifier outside braces is looked up in the registry too and must name a complete
    // identifier.
    EXPECT_EQ(oid_text(oid.determine_real_val(sym("internet"), false, 0)), "1.3.6.1");
    EXPECT_TRUE(contains(reason_of([&] { oid.determine_real_val(sym("unknown"), false, 0); }),
                         "Can't find any registered oid for name \"unknown\""));
}

TEST_F(TypeTest, OtherSimpleValueNotation) {
    using namespace asn1pv;
    Asn1Type real(AK_REAL), os(AK_OCTET_STRING), b(AK_BOOLEAN);
    // Zero is the one plain number REAL accepts; others need mantissa, base and exponent, which is
    // why 5 is refused below.
    EXPECT_EQ(fvalue(real, real.determine_real_val(number(0), false, 0)), "0");
    EXPECT_EQ(fvalue(real, real.determine_real_val(infinity(true), false, 0)), "MINUS-INFINITY");
    // The parts survive encoding as written: { 3, 2, -1 } is also 1.5, yet it does not turn into {
    // 192, 2, -7 }.
    EXPECT_EQ(fvalue(real, real.determine_real_val(structured({number(3), number(2), number(-1)}),
                                                   false, 0)),
              "{ 3, 2, -1 }");
    EXPECT_TRUE(
        contains(reason_of([&] { real.determine_real_val(number(5), false, 0); }), "i != 0"));
    EXPECT_TRUE(contains(
        reason_of([&] {
            real.determine_real_val(structured({number(1), number(8), number(2)}), false, 0);
        }),
        "(base != 2 && base != 10)"));
    // Incomplete octets are filled with zero bits on the right: 101 becomes 1010 0000, or A0, and
    // the hex digits A1F become A1 F0.
    EXPECT_EQ(asn1test::enc(os.determine_real_val(binary("101"), false, 0)), "04 01 A0");
    EXPECT_EQ(asn1test::enc(os.determine_real_val(hex("A1F"), false, 0)), "04 02 A1 F0");
    EXPECT_EQ(asn1test::enc(os.determine_real_val(string(du("hi")), false, 0)), "04 02 68 69");
    // The flags wrapper does not change the value; the boolean inside it is converted.
    EXPECT_EQ(asn1test::enc(b.determine_real_val(flags(8, boolean(true)), false, 0)), "01 01 FF");
    EXPECT_TRUE(contains(reason_of([&] { b.determine_real_val(number(1), false, 0); }),
                         "Expected BOOLEAN but found a signed number instead"));
    // Tag 21 belongs to no parsed form, so the message gives the number where it would otherwise
    // describe the form.
    Asn1Value odd(TAG_CONT(21), 0, DataUnit());
    EXPECT_TRUE(contains(reason_of([&] { b.determine_real_val(odd, false, 0); }),
                         "Found impossible parse tag 21, expected BOOLEAN"));
}

TEST_F(TypeTest, ParsedValueCacheAndStickyBadFlag) {
    using namespace asn1pv;
    // A parsed value made without a tree is bad from the start and gives the same message as one
    // marked bad later.
    Asn1ParsedValue empty;
    EXPECT_TRUE(contains(reason_of([&] { empty.get_real_val(Asn1TypeNN(AK_INTEGER), false); }),
                         "Can't determine real value for bad INTEGER value"));

    // Converted once as INTEGER, the value stays that INTEGER when asked for as REAL.
    Asn1ParsedValue five(number(5));
    EXPECT_EQ(asn1test::enc(five.get_real_val(Asn1TypeNN(AK_INTEGER), false)), "02 01 05");
    EXPECT_EQ(asn1test::enc(five.get_real_val(Asn1Type(AK_REAL), false)), "02 01 05");

    // A conversion yielding nothing marks the value bad for good.
    int calls = 0;
    // calls counts how often the conversion really runs, which tells a refused call from a
    // repeated one.
    Asn1Type nothing = Asn1Type::adopt(new FnBody(AK_INTEGER, [&](const Asn1Value&) {
        ++calls;
        return Asn1Value();
    }));
    Asn1ParsedValue p(number(1));
    EXPECT_TRUE(
        contains(reason_of([&] { p.get_real_val(nothing, false); }),
                 "Can't determine real value for INTEGER that parsed like a signed number"));
    EXPECT_TRUE(contains(reason_of([&] { p.get_real_val(nothing, false); }),
                         "Can't determine real value for bad INTEGER value"));
    // The second request was refused because of the mark, without running the conversion again.
    EXPECT_EQ(calls, 1);

    // An exception of the conversion leaves the value unmarked: a later call tries again.
    Asn1ParsedValue ref(defined(du("Late"), du("v")));
    ExceptionValue k;
    reason_of([&] { ref.get_real_val(Asn1TypeNN(AK_INTEGER), false); }, &k);
    EXPECT_EQ(k, InvalidXValue);  // 312: no module Late
    Asn1Module late(du("Late"), Oid(), EXPLICIT_TAGGING);
    // The same parsed value now converts to 9. A reference may thus be created, and even tried,
    // before its module is registered.
    late.add_value(du("v"), Asn1TypeNN(AK_INTEGER), pnum(9));
    Asn1Module::add_module(late);
    EXPECT_EQ(asn1test::enc(ref.get_real_val(Asn1TypeNN(AK_INTEGER), false)), "02 01 09");
}

// Every kind reads a reference to a module value the same way; what differs is what a kind
// does with a name the module lacks (its own named numbers, its inner type's names) and so
// how it refuses one that names nothing.
TEST_F(TypeTest, DefinedValueReferencesAcrossKinds) {
    using namespace asn1pv;
    Asn1Module m(du("Refs"), Oid(), EXPLICIT_TAGGING);
    m.add_value(du("five"), Asn1TypeNN(AK_INTEGER), pnum(5));
    Asn1Module::add_module(m);
    // integer and level differ in their names alone, so a case that succeeds for level and fails
    // for integer shows the effect of the named number.
    Asn1Type integer = Asn1TypeNN(AK_INTEGER);
    Asn1Type level = nn_type(AK_INTEGER, {{"low", 1}});
    Asn1ChoiceElementArray alts(1);
    alts[0] = Asn1ChoiceElement(du("a"), integer);
    Asn1Type choice = Asn1TypeChoice(alts);
    auto ref = [](const char* mod, const char* name) { return defined(du(mod), du(name)); };
    // For level the reference Nowhere.low gives 1: the module does not exist, but low is one of
    // the type's own numbers. The same holds through the implicit tag, as 81 01 01.
    struct Case {
        Asn1Type t;
        Asn1Value tree;
        const char* want;  // encoding, or a reason part
        // The exception kind is part of what is checked. BOOLEAN and CHOICE report a missing
        // module as NoSuchX, while INTEGER and the tagged type, which first try names of their
        // own, report InvalidX. A value found with the wrong type is InvalidX in both groups.
        ExceptionValue kind;
    } cases[] = {
        {Asn1Type(AK_BOOLEAN), ref("Nowhere", "five"), "Can't find module Nowhere", NoSuchXValue},
        {Asn1Type(AK_BOOLEAN), ref("Refs", "none"), "Can't find value Refs.none", NoSuchXValue},
        {Asn1Type(AK_BOOLEAN), ref("Refs", "five"), "kind != type.base_kind()", InvalidXValue},
        {Asn1Type(AK_OBJECT_IDENTIFIER), ref("Refs", "none"),
         "Can't find any registered oid for name \"none\"", InvalidXValue},
        // INTEGER is a kind with named numbers, even when it has none.
        {integer, ref("Refs", "five"), "02 01 05", NoException},
        {integer, ref("Nowhere", "five"), "Can't find module Nowhere", InvalidXValue},
        {level, ref("Refs", "five"), "02 01 05", NoException},
        {level, ref("Nowhere", "low"), "02 01 01", NoException},
        {level, ref("Refs", "none"), "Can't find value Refs.none", InvalidXValue},
        {level, ref("Nowhere", "none"), "Can't find module Nowhere", InvalidXValue},
        {tagged(CLASS_CONT, 1, IMPLICIT_TAGGING, integer), ref("Refs", "five"), "81 01 05",
         NoException},
        {tagged(CLASS_CONT, 1, IMPLICIT_TAGGING, level), ref("Nowhere", "low"), "81 01 01",
         NoException},
        {tagged(CLASS_CONT, 1, IMPLICIT_TAGGING, level), ref("Refs", "none"),
         "Can't find value Refs.none", InvalidXValue},
        {choice, ref("Nowhere", "five"), "Can't find module Nowhere", NoSuchXValue},
        {choice, ref("Refs", "five"), "kind != type.base_kind()", InvalidXValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.want));
        Asn1Value r;
        ExceptionValue k;
        // Conversion starts from the bare tree, not from an Asn1ParsedValue, so no cached result
        // can carry over from one case to the next.
        std::string why = reason_of([&] { r = c.t.determine_real_val(c.tree, false, 0); }, &k);
        EXPECT_EQ(k, c.kind) << why;
        if (c.kind == NoException)
            EXPECT_EQ(asn1test::enc(r), c.want);
        else
            EXPECT_TRUE(contains(why, c.want)) << why;
    }
}

// Prints trees that have not been converted to a type. An odd count of hex digits stays as
// written, a reference loses its module name inside that module, and a flags wrapper has no
// notation and gives false.
TEST_F(TypeTest, ParsedValueNotation) {
    using namespace asn1pv;
    struct Case {
        Asn1Value tree;
        unsigned long flags;
        const char* module;
        const char* want;
    } cases[] = {
        {defined(du("M"), du("x")), 0, "M", "x"},
        {defined(du("M"), du("x")), 0, "N", "M.x"},
        {hex("A0F"), 0, "", "'a0f'H"},
        {binary("0110"), 0, "", "'0110'B"},
        {binary("011011"), 0, "", "'011011'B"},
        {number(-42), 0, "", "-42"},
        {infinity(false), 0, "", "PLUS-INFINITY"},
        {named(du("a"), number(1)), 0, "", "a 1"},
        {choice(du("c"), null()), 0, "", "c : NULL"},
        {choice(du("c"), null()), FMT_SOFT_SPACES, "", "c:NULL"},
        {oid_list({number(1), number(3)}), 0, "", "{ 1 3 }"},
        {oid_list({number(1), number(3)}), FMT_SOFT_SPACES, "", "{1 3}"},
        {structured({number(1), boolean(false)}), 0, "", "{\n    1,\n    FALSE\n}"},
        {structured({number(1), boolean(false)}), FMT_ONE_LINE, "", "{ 1, FALSE }"},
        {typed(Asn1Type(AK_NULL), null()), 0, "", "NULL : NULL"},
        {flags(8, number(1)), 0, "", "<false>"},
    };
    for (const Case& c : cases) EXPECT_EQ(fparsed(c.tree, c.flags, 1000, c.module), c.want);
    // 6 bits cannot be written in hexadecimal.
    Asn1Value six = binary("101010");
    // Just the form's tag changes and the six bits stay. Hex digits need a multiple of 4 bits.
    six.retag(TAG_CONT(PV_HEX));
    EXPECT_EQ(fparsed(six), "<false>");
    // Soft spaces inside a type's output are squeezed by the type printer.
    Asn1Type nn = nn_type(AK_INTEGER, {{"a", 1}});
    // The blanks go, but the line breaks stay, since FMT_ONE_LINE was not given.
    EXPECT_EQ(ftype(nn, FMT_SOFT_SPACES), "INTEGER{\n    a(1)\n}");
}

TEST_F(TypeTest, ConversionNestingLimit) {
    // Each conversion converts the same tree once more, until `left` reaches 0.
    int left = 0;
    // The function needs the type it belongs to, which does not exist until adopt returns, so the
    // pointer is filled in afterwards and read at call time.
    Asn1Type* self = nullptr;
    Asn1Type t = Asn1Type::adopt(new FnBody(AK_INTEGER, [&](const Asn1Value& p) {
        if (--left <= 0) return int_value(1);
        return self->determine_real_val(p, false, 0);
    }));
    self = &t;
    Asn1Value tree = asn1pv::number(1);
    // Each nested call takes one off, so with 200 the 200th call reaches 0 and returns. With 201 a
    // 201st level would be needed, and the guard refuses it.
    left = 200;
    EXPECT_EQ(thrown([&] { t.determine_real_val(tree, false, 0); }), NoException);
    left = 201;
    EXPECT_TRUE(contains(reason_of([&] { t.determine_real_val(tree, false, 0); }),
                         "Potential recursion detected"));
    // The failed run stopped with left at 1, so it is set again to reach the full depth once more.
    left = 200;  // the failed attempt left nothing counted
    EXPECT_EQ(thrown([&] { t.determine_real_val(tree, false, 0); }), NoException);
}

// A reference holds names and looks them up when used. While the module is missing, queries give
// empty or false answers, whereas validate and add_tags throw.
TEST_F(TypeTest, DefinedTypesResolveLateAndCyclesAreStopped) {
    Asn1TypeDefinedType ref(du("Later"), du("T"));
    EXPECT_FALSE(ref.base_type());
    EXPECT_EQ(fvalue(ref, int_value(1)), "<false>");
    EXPECT_FALSE(ref.validate_tag(int_value(1)));
    EXPECT_TRUE(
        contains(reason_of([&] { ref.validate(int_value(1)); }), "Can't find module by name"));
    ExceptionValue k;
    EXPECT_TRUE(contains(reason_of([&] { ref.add_tags(int_value(1), false); }, &k),
                         "Can't find module Later"));
    EXPECT_EQ(k, NoSuchXValue);

    Asn1Module later(du("Later"), Oid(), IMPLICIT_TAGGING);
    later.add_type(du("T"), nn_type(AK_INTEGER, {{"one", 1}}));
    // A and B refer to each other, so resolving either would go on forever without the guard.
    later.add_type(du("A"), Asn1TypeDefinedType(du("Later"), du("B")));
    later.add_type(du("B"), Asn1TypeDefinedType(du("Later"), du("A")));
    Asn1Module::add_module(later);
    // This is the same object that failed above; the earlier failures have left nothing behind.
    EXPECT_EQ(ref.base_kind(), AK_INTEGER);
    EXPECT_EQ(fvalue(ref, int_value(1)), "one");
    EXPECT_TRUE(
        contains(reason_of([&] {
                     Asn1TypeDefinedType(du("Later"), du("X")).cmp(int_value(1), int_value(2));
                 }),
                 "Can't find type Later.X"));
    // A loop is reported as an error and not as an unresolved type, for lookups and validation
    // alike.
    Asn1TypeDefinedType cyc(du("Later"), du("A"));
    EXPECT_TRUE(contains(reason_of([&] { cyc.base_type(); }), "Potential recursion detected"));
    EXPECT_TRUE(
        contains(reason_of([&] { cyc.validate(int_value(1)); }), "Potential recursion detected"));

    // The predefined types are defined types of the predefined module.
    EXPECT_EQ(NumericStringType.primitive_type().atd, NumericStringType.atd);
    EXPECT_EQ(NumericStringType.base_kind(), AK_OCTET_STRING);
    // Under a tag the predefined type is resolved all the way: the tagged type's
    // primitive type is the base of its inner type, not the inner type itself.
    Asn1Type tagged_numstr = tagged(CLASS_CONT, 1, IMPLICIT_TAGGING, NumericStringType);
    EXPECT_EQ(tagged_numstr.primitive_type().kind(), AK_OCTET_STRING);
    EXPECT_EQ(tagged(CLASS_CONT, 2, EXPLICIT_TAGGING, tagged_numstr).primitive_type().kind(),
              AK_OCTET_STRING);
    Asn1Value ns = octets("123", 3);
    Asn1Value tagged_ns = NumericStringType.add_tags(ns, false);
    // Adding tags gives the string its own universal tag, and removing them brings back that of
    // OCTET STRING, the type it is built on.
    EXPECT_EQ(tagged_ns.tag(), TAG_NUMSTR);
    EXPECT_TRUE(NumericStringType.validate(tagged_ns));
    EXPECT_EQ(NumericStringType.remove_tags(tagged_ns).tag(), TAG_OCTSTR);
    EXPECT_EQ(fvalue(NumericStringType, tagged_ns), "\"123\"");
}

// The type a filter compares in is found once below references, whatever their number;
// it compares as the reference does, a tag stops it (an explicit tag changes what is
// compared), and a reference to nothing or a loop of references gives the type itself, so
// that comparing through it fails as before.
TEST_F(TypeTest, ComparingTypeLiesBelowEveryReference) {
    Asn1Module m(du("Cmp"), Oid(), IMPLICIT_TAGGING);
    Asn1Type t = nn_type(AK_INTEGER, {{"one", 1}});
    m.add_type(du("T"), t);
    m.add_type(du("R"), Asn1TypeDefinedType(du("Cmp"), du("T")));
    // RR leads to R and R to T, so finding T takes two steps.
    m.add_type(du("RR"), Asn1TypeDefinedType(du("Cmp"), du("R")));
    m.add_type(du("A"), Asn1TypeDefinedType(du("Cmp"), du("B")));
    m.add_type(du("B"), Asn1TypeDefinedType(du("Cmp"), du("A")));
    Asn1Module::add_module(m);
    Asn1TypeDefinedType rr(du("Cmp"), du("RR"));
    // Comparing the bodies' addresses shows that it is the very type stored in the module, not an
    // equal copy.
    EXPECT_EQ(asn1_comparing_type(rr).atd, m.find_type(du("T")).atd);
    // Runs through the four pairs of 1 and 2, so both equal and unequal values are compared.
    for (long a : {1, 2})
        for (long b : {1, 2})
            EXPECT_EQ(asn1_comparing_type(rr).equivalent(int_value(a), int_value(b)),
                      rr.equivalent(int_value(a), int_value(b)));
    Asn1Type tag = tagged(CLASS_CONT, 1, EXPLICIT_TAGGING, rr);
    EXPECT_EQ(asn1_comparing_type(tag).atd, tag.atd);
    // X is not defined and A leads back to itself through B. Both references come back unchanged,
    // which leaves the error to the comparison.
    Asn1TypeDefinedType nothing(du("Cmp"), du("X")), loop(du("Cmp"), du("A"));
    EXPECT_EQ(asn1_comparing_type(nothing).atd, nothing.atd);
    EXPECT_EQ(asn1_comparing_type(loop).atd, loop.atd);
    EXPECT_TRUE(contains(
        reason_of([&] { asn1_comparing_type(loop).equivalent(int_value(1), int_value(1)); }),
        "Potential recursion detected"));
}

// Equality told from encodings agrees with the type's own comparison wherever it tells,
// and tells nothing where the encodings are not the one form of their value.
TEST_F(TypeTest, EqualityFromEncodings) {
    Asn1Type ints = Asn1TypeNN(AK_INTEGER), octets(AK_OCTET_STRING);
    // Integers are kept apart from plain contents because their octets have to be checked for
    // shortest form first. An implicit tag changes the identifier alone, so the contents still
    // decide; explicit tags and BOOLEAN are left to the type.
    EXPECT_EQ(asn1_equal_by(ints), ASN1_EQUAL_BY_INTEGER);
    EXPECT_EQ(asn1_equal_by(octets), ASN1_EQUAL_BY_CONTENTS);
    EXPECT_EQ(asn1_equal_by(Asn1Type(AK_OBJECT_IDENTIFIER)), ASN1_EQUAL_BY_CONTENTS);
    EXPECT_EQ(asn1_equal_by(tagged(CLASS_UNIV, 25, IMPLICIT_TAGGING, octets)),
              ASN1_EQUAL_BY_CONTENTS);
    EXPECT_EQ(asn1_equal_by(tagged(CLASS_CONT, 1, EXPLICIT_TAGGING, ints)), ASN1_EQUAL_BY_TYPE);
    EXPECT_EQ(asn1_equal_by(Asn1Type(AK_BOOLEAN)), ASN1_EQUAL_BY_TYPE);
    struct Case {
        const char *a, *b;
        bool integer;
        // Not told means that the bytes cannot decide. FF and FF FF both encode -1, so different
        // bytes need not mean different values. 00 80 is the shortest form of 128, since 80 alone
        // would be -128, and can be compared.
        int told;  // -1: not told; otherwise whether equal
    } cases[] = {
        {"02 01 05", "02 01 05", true, 1},
        {"02 01 05", "02 01 06", true, 0},
        {"02 01 FF", "02 02 FF FF", true, -1},  // not minimal
        {"02 02 00 05", "02 01 05", true, -1},
        {"02 02 00 80", "02 02 00 80", true, 1},
        {"02 01 05", "0A 01 05", true, -1},                 // another identifier
        {"04 03 61 62 63", "04 81 03 61 62 63", false, 1},  // long length form
        {"04 03 61 62 63", "04 03 61 62 64", false, 0},
        {"04 00", "04 00", false, 1},
        {"04 03 61 62 63", "24 05 04 03 61 62 63", false, -1},  // constructed
        {"04 03 61 62 63", "04 04 61 62 63", false, -1},        // truncated
        {"04 03 61 62 63", "04 02 61 62 63", false, -1},        // bytes left over
        {"04 03 61 62 63", "04 80 61 62 63 00 00", false, -1},  // indefinite
        {"9F 81 01 01 61", "9F 81 01 01 61", false, 1},         // a high tag number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        DataUnit a = asn1test::hex(c.a), b = asn1test::hex(c.b);
        bool equal = false;
        const bool told =
            asn1_equal_encodings(c.integer ? ASN1_EQUAL_BY_INTEGER : ASN1_EQUAL_BY_CONTENTS, a,
                                 a.size(), b, b.size(), equal);
        EXPECT_EQ(told ? int(equal) : -1, c.told);
        // BY_TYPE leaves the decision to the type, even for identical bytes.
        EXPECT_FALSE(asn1_equal_encodings(ASN1_EQUAL_BY_TYPE, a, a.size(), b, b.size(), equal));
        if (told) {
            // Wherever the bytes decide, the slower comparison of decoded values must agree.
            EXPECT_EQ(equal, (c.integer ? ints : octets).equivalent(Asn1Value(a), Asn1Value(b)));
        }
    }
}

// Equality told from encodings' bytes answers what the type's own comparison answers,
// or leaves it to that comparison where the bytes of equal values may differ.
TEST_F(TypeTest, EqualityFromEncodingsAgreesWithTheType) {
    const Asn1Type integer = Asn1TypeNN(AK_INTEGER), enumerated = Asn1TypeNN(AK_ENUMERATED);
    const Asn1Type octets(AK_OCTET_STRING), oid(AK_OBJECT_IDENTIFIER), boolean(AK_BOOLEAN);
    // The two types differ in tagging alone. The implicit one has the string's octets directly as
    // contents, so bytes can decide. The explicit one contains a complete inner encoding and is
    // left to the type.
    const Asn1Type implicit = tagged(CLASS_CONT, 3, IMPLICIT_TAGGING, octets);
    const Asn1Type explicit_tag = tagged(CLASS_CONT, 3, EXPLICIT_TAGGING, octets);
    Asn1Module m(du("Bytes"), Oid(), IMPLICIT_TAGGING);
    m.add_type(du("Text"), implicit);
    Asn1Module::add_module(m);
    const Asn1Type text = Asn1TypeDefinedType(du("Bytes"), du("Text"));
    struct Case {
        const char* what;
        const Asn1Type* type;
        const char *a, *b;
        // 01 and FF are both TRUE in BER, which is why BOOLEAN is left to the type. An integer
        // padded from 05 to 00 05 is not told, but 00 85 is minimal and stands for 133, so it is
        // known to differ from 5.
        int bytes;  // what the bytes tell: 1 equal, 0 unequal, -1 left to the type
    };
    const Case cases[] = {
        {"the same integer", &integer, "02 01 05", "02 01 05", 1},
        {"an integer with a long-form length", &integer, "02 01 05", "02 81 01 05", 1},
        {"an integer padded with a zero octet", &integer, "02 01 05", "02 02 00 05", -1},
        {"a negative one padded with ones", &integer, "02 01 FF", "02 02 FF FF", -1},
        {"another integer", &integer, "02 01 05", "02 01 06", 0},
        {"a longer integer", &integer, "02 01 05", "02 02 00 85", 0},
        {"an enumeration", &enumerated, "0A 01 02", "0A 01 03", 0},
        {"the same octets", &octets, "04 02 61 62", "04 02 61 62", 1},
        {"octets under another tag", &octets, "04 02 61 62", "80 02 61 62", -1},
        {"octets in segments", &octets, "04 02 61 62", "24 08 04 01 61 04 01 62 00 00", -1},
        {"octets of indefinite length", &octets, "04 02 61 62", "24 80 04 02 61 62 00 00", -1},
        {"other octets", &octets, "04 02 61 62", "04 02 61 63", 0},
        {"more octets", &octets, "04 02 61 62", "04 03 61 62 63", 0},
        {"no octets", &octets, "04 00", "04 00", 1},
        {"the same identifier", &oid, "06 02 2A 03", "06 02 2A 03", 1},
        {"another identifier", &oid, "06 02 2A 03", "06 02 2A 04", 0},
        {"an implicitly tagged string", &implicit, "83 02 61 62", "83 81 02 61 62", 1},
        {"the same through a reference", &text, "83 02 61 62", "83 02 61 63", 0},
        {"an explicitly tagged string", &explicit_tag, "A3 04 04 02 61 62",
         "A3 04 04 02 61 62", -1},
        {"truth in two encodings", &boolean, "01 01 01", "01 01 FF", -1},
    };
    // 1 equal, 0 unequal, -1 left to the type.
    auto by_encodings = [](Asn1EqualBy by, const DataUnit& x, const DataUnit& y) {
        bool equal = false;
        return asn1_equal_encodings(by, x, x.size(), y, y.size(), equal) ? int(equal) : -1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reference is resolved for the comparison by value, while asn1_equal_by gets the
        // original type and has to see through the reference itself.
        const Asn1Type cmp = asn1_comparing_type(*c.type);
        const DataUnit a = asn1test::hex(c.a), b = asn1test::hex(c.b);
        const int told = by_encodings(asn1_equal_by(*c.type), a, b);
        EXPECT_EQ(told, c.bytes);
        // Swapping the operands must not change the answer, including the answer that nothing can
        // be told.
        EXPECT_EQ(by_encodings(asn1_equal_by(*c.type), b, a), told);
        if (told >= 0) {
            EXPECT_EQ(told == 1, cmp.equivalent(Asn1Value(a), Asn1Value(b)));
        }
    }
    // Bytes that are no whole encoding are not told.
    const DataUnit five = asn1test::hex("02 01 05"), cut = asn1test::hex("02 02 05");
    // 89 announces nine length octets, here the number 2^64 + 1. Cut to 64 bits that would be 1,
    // and the value would wrongly look like a 5. cut claims two content octets but has one.
    const DataUnit huge = asn1test::hex("02 89 01 00 00 00 00 00 00 00 01 05");
    for (const DataUnit* d : {&cut, &huge})
        EXPECT_EQ(by_encodings(ASN1_EQUAL_BY_INTEGER, five, *d), -1);
    bool equal = false;
    // A null pointer with size 0 counts as no encoding and is not told.
    EXPECT_FALSE(asn1_equal_encodings(ASN1_EQUAL_BY_CONTENTS, five, five.size(), nullptr, 0, equal));
}

// Follows the value 5 through both taggings. Explicit [1] wraps it, A1 03 around 02 01 05, while
// implicit [2] replaces the tag, 82 01 05. Removing the explicit tag gives the first encoding
// back.
TEST_F(TypeTest, TaggedTypes) {
    Asn1Type exp1 = tagged(CLASS_CONT, 1, EXPLICIT_TAGGING, Asn1TypeNN(AK_INTEGER));
    Asn1Type imp2 = tagged(CLASS_CONT, 2, IMPLICIT_TAGGING, Asn1TypeNN(AK_INTEGER));
    Asn1Value e5 = exp1.add_tags(int_value(5), false);
    EXPECT_EQ(asn1test::enc(e5), "A1 03 02 01 05");
    EXPECT_EQ(asn1test::enc(imp2.add_tags(int_value(5), false)), "82 01 05");
    EXPECT_TRUE(exp1.validate(e5));
    EXPECT_EQ(fvalue(exp1, e5), "5");
    EXPECT_EQ(asn1test::enc(exp1.remove_tags(e5)), "02 01 05");
    // The bare integer is a valid inner value but lacks the [1] wrapper, and the tag check comes
    // first.
    EXPECT_TRUE(contains(reason_of([&] { exp1.validate(int_value(5)); }),
                         "!ignore_tag && !validate_tag(av)"));
    // A value reference of another tagging is stripped and re-tagged.
    Asn1Module m(du("Tags"), Oid(), EXPLICIT_TAGGING);
    m.add_value(du("one"), tagged(CLASS_CONT, 1, IMPLICIT_TAGGING, Asn1TypeNN(AK_INTEGER)),
                pnum(1));
    Asn1Module::add_module(m);
    // The value one is stored under implicit [1] and wanted under implicit [2]. The result has the
    // new tag in place of the old one, 82 01 01, and not one around the other.
    EXPECT_EQ(
        asn1test::enc(imp2.determine_real_val(asn1pv::defined(du("Tags"), du("one")), false, 0)),
        "82 01 01");
    EXPECT_EQ(asn1test::enc(exp1.determine_real_val(asn1pv::number(7), false, 0)),
              "A1 03 02 01 07");
}

TEST_F(TypeTest, Ordering) {
    Asn1Type bits(AK_BIT_STRING);
    bits = Asn1TypeNN(AK_BIT_STRING);
    Asn1Type exp1 = tagged(CLASS_CONT, 1, EXPLICIT_TAGGING, Asn1TypeNN(AK_INTEGER));
    Asn1Type real(AK_REAL);
    Asn1Value plus, minus, num;
    plus.encode_plus_infinity(TAG_REAL);
    minus.encode_minus_infinity(TAG_REAL);
    // A number of huge size still has to sort above minus infinity and below plus infinity.
    num.encode_real(TAG_REAL, -1e300);
    Asn1Value t, f;
    t.encode_boolean(TAG_BOOL, 1);
    f.encode_boolean(TAG_BOOL, 0);
    // Bit strings compare bit by bit, and when one is the start of the other the shorter sorts
    // first, so 101 comes before 1010. Octet strings follow their bytes and not their length: "ab"
    // comes before "b".
    struct Case {
        Asn1Type type;
        Asn1Value a, b;
        int want;
    } cases[] = {
        {bits, bits_value("1010"), bits_value("1011"), -1},
        {bits, bits_value("101"), bits_value("1010"), -1},
        {bits, bits_value("0"), bits_value("1"), -1},
        {bits, bits_value("1010"), bits_value("1010"), 0},
        {exp1, exp1.add_tags(int_value(5), false), exp1.add_tags(int_value(7), false), -1},
        {exp1, exp1.add_tags(int_value(7), false), exp1.add_tags(int_value(5), false), 1},
        {Asn1TypeNN(AK_INTEGER), int_value(-300), int_value(2), -1},
        {Asn1Type(AK_NULL), asn1test::hex("05 00"), asn1test::hex("05 00"), 0},
        {real, minus, num, -1},
        {real, plus, plus, 0},
        {real, num, plus, -1},
        {Asn1Type(AK_BOOLEAN), f, t, -1},
        {Asn1Type(AK_OCTET_STRING), octets("ab", 2), octets("b", 1), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.type.cmp(c.a, c.b), c.want);
        // Swapping the operands must negate the result, which also pins the answers to exactly -1,
        // 0 and 1.
        EXPECT_EQ(c.type.cmp(c.b, c.a), -c.want);
    }
    // A kind without an order is refused even for identical values; it does not answer 0.
    Asn1Type seq = Asn1Type::adopt(new FnBody(AK_SEQUENCE, nullptr));
    EXPECT_TRUE(contains(reason_of([&] { seq.cmp(int_value(1), int_value(1)); }),
                         "Can't compare values of this kind"));
    EXPECT_TRUE(contains(reason_of([&] { Asn1Type().cmp(int_value(1), int_value(1)); }),
                         "Undefined type used"));
    // A value that cannot be read as a BOOLEAN is a processing failure, not a place in the order.
    EXPECT_EQ(thrown([&] { Asn1Type(AK_BOOLEAN).cmp(int_value(1, TAG_BOOL), octets("", 0)); }),
              ProcessFailXValue);
}

TEST_F(TypeTest, EncodeAcceptsOnlyBer) {
    Asn1Type b(AK_BOOLEAN);
    EXPECT_TRUE(contains(reason_of([&] { b.encode(int_value(1), static_cast<Asn1Encoding>(2)); }),
                         "Invalid encoding: 2"));
    // encode does not validate: an INTEGER value given to the BOOLEAN type comes out unchanged as
    // 02 01 01.
    EXPECT_EQ(asn1test::to_hex(b.encode(int_value(1), ASN1_BER)), "02 01 01");
}

// The parser is a pointer shared by the whole process. It is saved first and put back at the end,
// since TearDown does not restore it and later cases would fail to parse.
TEST_F(TypeTest, NotationConstructorsNeedTheParser) {
    // The parser installs itself with the library: the notation constructors work at once.
    const Asn1NotationParser* installed = asn1_notation_parser();
    // The case stops here if no parser is installed, as there would be nothing to put back.
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(Asn1Type(du(""), "BOOLEAN", 0).kind(), AK_BOOLEAN);
    // Taken out, they fail with "Parse error"; put back, they work again.
    asn1_set_notation_parser(nullptr);
    EXPECT_TRUE(contains(reason_of([] { Asn1Type t(du(""), "BOOLEAN", 0); }), "Parse error"));
    EXPECT_TRUE(
        contains(reason_of([] { Asn1Type().parse_value(du(""), "TRUE", 9); }), "Parse error"));
    asn1_set_notation_parser(installed);
    EXPECT_EQ(Asn1Type(du(""), "BOOLEAN", 0).kind(), AK_BOOLEAN);
}

// The switch is read once per process, so it needs a process in which validate has not run. The
// child accepts an INTEGER as BOOLEAN while the variable is set, then a BOOLEAN of five octets
// after it is removed. It exits with 0 only if both were accepted.
TEST(TypeValidationSwitch, OffOnceFoundSetStaysOff) {
    // The threadsafe style starts the test program anew for the child and does not just fork, so a
    // switch already read in this process is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process: the switch is read from the environment at the first validate.
    EXPECT_EXIT(
        {
            setenv("VX_NO_ASN1_VALIDATE", "1", 1);
            Asn1Type b(AK_BOOLEAN);
            bool first = b.validate(int_value(1));  // wrong tag, but validation is off
            unsetenv("VX_NO_ASN1_VALIDATE");
            bool later = b.validate(asn1test::hex("01 05 00 00 00 00 00"));
            std::exit(first && later ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace asn1type_test_cases
