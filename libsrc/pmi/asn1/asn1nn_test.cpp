// Named-number types: printing, validation, equality and conversion of value notation.
#include <gtest/gtest.h>

#include <string>

#include "asn1type_test_util.h"

// This file's cases and helpers, apart from the other files built with it.
namespace asn1nn_test_cases {

using namespace typetest;

namespace {

class NamedNumberTest : public ::testing::Test {
  protected:
    void TearDown() override { asn1_module_hash_cleanup(); }
};

TEST_F(NamedNumberTest, ValuesPrintByFirstMatchingName) {
    Asn1Type twice = nn_type(AK_INTEGER, {{"a", 1}, {"b", 1}});
    Asn1Type colours = nn_type(AK_ENUMERATED, {{"red", 0}, {"green", 1}, {"blue", 3}});
    Asn1Type bits = nn_type(AK_BIT_STRING, {{"b0", 0}, {"b2", 2}});
    Asn1Value e1, e5;
    e1.encode_enum(TAG_ENUM, 1L);
    e5.encode_enum(TAG_ENUM, 5L);
    struct Case {
        Asn1Type t;
        Asn1Value v;
        const char* want;
    } cases[] = {
        {twice, int_value(1), "a"},
        {twice, int_value(2), "2"},
        {twice, int_value(-70000), "-70000"},
        {colours, e1, "green"},
        {colours, e5, "<false>"},
        {bits, bits_value("101"), "'101'B"},
        {bits, bits_value(""), "''B"},
    };
    for (const Case& c : cases) EXPECT_EQ(fvalue(c.t, c.v), c.want);
    // The number is not checked against the names.
    EXPECT_TRUE(colours.validate(e5));
}

TEST_F(NamedNumberTest, Validation) {
    struct Case {
        Asn1Kind kind;
        const char* ber;
        bool ignore_tag;
        const char* reason;
    } cases[] = {
        {AK_INTEGER, "02 01 05", false, nullptr},
        {AK_INTEGER, "0A 01 05", false, "!ignore_tag && av.tag() != TAG_INT"},
        {AK_INTEGER, "82 01 05", true, nullptr},
        {AK_INTEGER, "22 03 02 01 05", false, "av.constructed()"},
        {AK_ENUMERATED, "02 01 05", false, "!ignore_tag && av.tag() != TAG_ENUM"},
        {AK_BIT_STRING, "23 04 03 02 00 A0", false, nullptr},
        {AK_BIT_STRING, "04 01 00", false, "!ignore_tag && av.tag() != TAG_BITSTR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ber);
        Asn1TypeNN t(c.kind);
        std::string r =
            reason_of([&] { t.validate(Asn1Value(asn1test::hex(c.ber)), c.ignore_tag); });
        if (c.reason)
            EXPECT_TRUE(contains(r, c.reason)) << r;
        else
            EXPECT_EQ(r, "");
    }
}

TEST_F(NamedNumberTest, Equivalence) {
    Asn1TypeNN bits(AK_BIT_STRING), ints(AK_INTEGER);
    // 1010 with different unused trailing bits, and 10100.
    Asn1Value a(asn1test::hex("03 02 04 A0")), b(asn1test::hex("03 02 04 AF")),
        c(asn1test::hex("03 02 03 A0"));
    EXPECT_TRUE(bits.equivalent(a, b));
    EXPECT_FALSE(bits.equivalent(a, c));
    EXPECT_TRUE(bits.equivalent(bits_value(""), bits_value("")));
    // Same number, different encoding lengths.
    EXPECT_TRUE(ints.equivalent(Asn1Value(asn1test::hex("02 01 05")),
                                Asn1Value(asn1test::hex("02 02 00 05"))));
    EXPECT_EQ(thrown([&] { ints.equivalent(int_value(1), Asn1Value(asn1test::hex("02 00"))); }),
              ProcessFailXValue);
}

TEST_F(NamedNumberTest, ValueNotationConversion) {
    using namespace asn1pv;
    Asn1Type level = nn_type(AK_INTEGER, {{"low", 1}, {"shared", 2}});
    Asn1Type colours = nn_type(AK_ENUMERATED, {{"red", 0}, {"green", 1}});
    Asn1Type bits = nn_type(AK_BIT_STRING, {{"b0", 0},
                                            {"b2", 2},
                                            {"b9", 9},
                                            {"top", (1L << 20) - 1},
                                            {"huge", 1L << 20},
                                            {"neg", -1}});
    Asn1Module m(du("NN"), Oid(), EXPLICIT_TAGGING);
    m.add_value(du("shared"), Asn1TypeNN(AK_INTEGER), pnum(42));
    Asn1Module::add_module(m);
    auto sym = [](const char* n) { return defined(du("NN"), du(n)); };
    struct Case {
        Asn1Type t;
        Asn1Value tree;
        const char* want;  // encoding, or a reason part
        bool ok;
    } cases[] = {
        {level, number(-3), "02 01 FD", true},
        {level, sym("low"), "02 01 01", true},
        {level, sym("shared"), "02 01 2A", true},  // the module's value wins
        {colours, sym("green"), "0A 01 01", true},
        {bits, structured({sym("b0"), sym("b2")}), "03 02 05 A0", true},
        {bits, structured({sym("b2")}), "03 02 05 20", true},
        {bits, structured({sym("b2"), sym("b2"), sym("b0")}), "03 02 05 A0", true},
        {bits, structured({sym("b9")}), "03 03 06 00 40", true},
        {bits, structured({}), "03 01 00", true},
        {bits, binary("0110"), "03 02 04 60", true},
        {colours, number(1), "Expected ENUMERATED but found a signed number instead", false},
        {level, sym("none"), "Can't find value NN.none", false},
        {level, defined(du("Nowhere"), du("x")), "Can't find module Nowhere", false},
        {bits, sym("b0"), "Expected BIT_STRING but found a defined symbol instead", false},
        {bits, structured({sym("b5")}), "i == named.size", false},
        {bits, structured({number(1)}), "tag != [3]", false},
        // Bit numbers are capped at 2^20 so that a list cannot make the buffer absurdly large.
        {bits, structured({sym("huge")}), "Can't set bit", false},
        {bits, structured({sym("neg")}), "Can't decode unsigned", false},
        {level, binary("1"), "Expected INTEGER but found a binary string instead", false},
    };
    Asn1Value top = bits.determine_real_val(structured({sym("top")}), false, 0);
    DataUnit top_bits;
    unsigned long top_count = 0;
    ASSERT_TRUE(top.decode_bits(top_bits, top_count));
    EXPECT_EQ(top_count, 1ul << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        Asn1Value r;
        std::string why = reason_of([&] { r = c.t.determine_real_val(c.tree, false, 0); });
        if (c.ok) {
            EXPECT_EQ(why, "");
            EXPECT_EQ(asn1test::enc(r), c.want);
        } else {
            EXPECT_TRUE(contains(why, c.want)) << why;
        }
    }
}

TEST_F(NamedNumberTest, IdentifiersAreCopiedOut) {
    Asn1TypeNN t = nn_type(AK_ENUMERATED, {{"a", 0}, {"b", 1}});
    Asn1NamedNumberArray out;
    ASSERT_TRUE(t.get_enum_identifiers(out));
    ASSERT_EQ(out.size, 2u);
    EXPECT_TRUE(out[1].name == "b");
    EXPECT_EQ(t.num_named(), 2u);
    // Through a tagged type as well; a simple kind refuses.
    Asn1TypeTagged tt(CLASS_CONT, pnum(0), IMPLICIT_TAGGING, t);
    Asn1NamedNumberArray via;
    EXPECT_TRUE(tt.get_bit_string_identifiers(via));
    EXPECT_EQ(via.size, 2u);
    EXPECT_TRUE(contains(reason_of([&] { Asn1Type(AK_BOOLEAN).get_enum_identifiers(out); }),
                         "Unexpected BOOLEAN"));
    // The building constructor takes over the array.
    Asn1NamedNumberArray given(1);
    given[0] = Asn1NamedNumber(du("x"), pnum(3));
    Asn1TypeNN built(AK_INTEGER, given);
    EXPECT_EQ(given.size, 0u);
    EXPECT_EQ(built.num_named(), 1u);
}

}  // namespace

}  // namespace asn1nn_test_cases
