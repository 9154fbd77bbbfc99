// The class cache's entry base and attribute layers: the logical clock, templates built
// from the repository's type descriptions (matching rules, sharing, refusal), default and
// initial values converted once, and the bounds of a class's attribute entries.
#include "mitclass.h"

#include <gtest/gtest.h>

#include <string>

#include "pmi/Asn1Module.h"
#include "pmi/Asn1Tag.h"
#include "pmi/PMIException.h"
#include "x3gpp_test_support.h"

// This file's cases and helpers, apart from the other files built with it.
namespace mitclass_test_cases {

using namespace x3gpp;

namespace {

using x3gpp_test::reason;

const char* const kModule = "Vx3gpp-Cache-Test";
const std::string kArc = "1.3.6.1.4.1.32473.86.300.";

Oid attr(int n) { return Oid((kArc + std::to_string(n)).c_str()); }

Asn1Value octets(const std::string& s) {
    Asn1Value v;
    v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

// The repository's description of a type: SEQUENCE { module, type notation }.
Asn1Value type_of(const std::string& module, const std::string& notation) {
    Asn1Value v;
    v.start_construct(TAG_SEQ, 0);
    v.add_component(octets(module));
    v.add_component(octets(notation));
    return v;
}

Asn1Value labels(const std::string& label) {
    Asn1Value all, one;
    all.start_construct(TAG_SEQ, 0);
    one.start_construct(TAG_SEQ, 0);
    one.add_component(octets("\"VX 3GPP TEST\""));
    one.add_component(octets(label));
    all.add_component(one);
    return all;
}

class Cache : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A module with type references: Count is an INTEGER, Names a SET OF.
        Asn1Module m(DataUnit(kModule), Oid(), IMPLICIT_TAGGING);
        m.add_type(DataUnit("Count"), Asn1Type(AK_INTEGER));
        m.add_type(DataUnit("Names"), Asn1Type(DataUnit(kModule), "SET OF GraphicString", 0));
        m.add_type(DataUnit("MoreNames"), Asn1Type(DataUnit(kModule), "Names", 0));
        Asn1Module::add_module(m);
    }
};

TEST_F(Cache, TheLogicalClockTicksAMicrosecondACall) {
    timeval tv{};
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(MT_Repository::gettimeofday(&tv), 0);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 100000);
    EXPECT_EQ(MT_Repository::gettimeofday(nullptr), 0);
    MT_Repository::gettimeofday(&tv);
    EXPECT_EQ(tv.tv_sec, 1);
    EXPECT_EQ(tv.tv_usec, 1);
}

TEST_F(Cache, MatchingRulesFollowTheSyntax) {
    struct Case {
        int n;
        const char* notation;
        unsigned long given, rules;
    } cases[] = {
        {1, "INTEGER", 1, 3},           {2, "BOOLEAN", 1, 3},       {3, "ENUMERATED { a(0), b(1) }", 1, 3},
        {4, "REAL", 1, 3},              {5, "Count", 1, 7},         {6, "GraphicString", 1, 7},
        {7, "SET OF INTEGER", 1, 31},   {8, "Names", 1, 31},        {9, "MoreNames", 1, 31},
        {10, "INTEGER", 0, 0},          {11, "SET OF INTEGER", 5, 5},
    };
    for (const Case& c : cases) {
        auto* t = new AttributeTmpl(attr(c.n), labels("a" + std::to_string(c.n)), type_of(kModule, c.notation), c.given);
        EXPECT_EQ(t->get_match_rules(), c.rules) << c.notation;
        EXPECT_EQ(t->get_state(), RESOLVE_DONE);
        EXPECT_EQ(AttributeTmpl::find_attribute(attr(c.n)), t);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(t->get_type_module())),
                              t->get_type_module().size()),
                  kModule);
        EXPECT_EQ(DataUnit(t->get_labels()), DataUnit(labels("a" + std::to_string(c.n))));
    }
}

TEST_F(Cache, ATypeTheParserRefusesRegistersNothing) {
    EXPECT_EQ(AttributeTmpl::find_attribute(attr(20)), nullptr);
    for (const Asn1Value& type : {type_of(kModule, "SEQUENCE {"), type_of(kModule, ""), Asn1Value()}) {
        std::string why = reason([&] { new AttributeTmpl(attr(20), labels("bad"), type, 1); });
        EXPECT_EQ(why.rfind("InvalidX", 0), 0u) << why;
        EXPECT_EQ(AttributeTmpl::find_attribute(attr(20)), nullptr);
    }
}

TEST_F(Cache, DefaultAndInitialValuesAreConvertedOnce) {
    auto* t = new AttributeTmpl(attr(30), labels("count"), type_of(kModule, "INTEGER"), 1);
    AttributeInfo info;
    info.tmpl = t;
    info.props = ATTR_PROP_GET | ATTR_PROP_MANDATORY;
    EXPECT_EQ(info.props, 0x42u);
    EXPECT_EQ(info.get_oid(), attr(30));

    // No default: TRUE and an empty value, nothing converted.
    Asn1Value v;
    v.encode_int(TAG_INT, 9);
    EXPECT_EQ(info.get_the_def_val(v), 1);
    EXPECT_FALSE(v);

    info.default_val = t->get_syntax().parse_value(DataUnit(kModule), "5", 0);
    info.initial_val = t->get_syntax().parse_value(DataUnit(kModule), "7", 0);
    long n = 0;
    ASSERT_EQ(info.get_the_def_val(v), 1);
    ASSERT_TRUE(v.decode_int(n));
    EXPECT_EQ(n, 5);
    ASSERT_EQ(info.get_the_init_val(v), 1);
    ASSERT_TRUE(v.decode_int(n));
    EXPECT_EQ(n, 7);
    // Kept: a later change of what was sent is not converted again.
    info.default_val = t->get_syntax().parse_value(DataUnit(kModule), "6", 0);
    ASSERT_EQ(info.get_the_def_val(v), 1);
    ASSERT_TRUE(v.decode_int(n));
    EXPECT_EQ(n, 5);

    // A value of another syntax fails each time, and nothing is kept.
    AttributeInfo wrong;
    wrong.tmpl = t;
    wrong.initial_val = Asn1Type(DataUnit(kModule), "GraphicString", 0).parse_value(DataUnit(kModule), "\"x\"", 0);
    for (int i = 0; i < 2; ++i) {
        std::string why = reason([&] { wrong.get_the_init_val(v); });
        EXPECT_EQ(why.rfind("InvalidX", 0), 0u) << why;
    }
}

TEST_F(Cache, AttributeEntriesAreBoundsChecked) {
    OidAttributeInfoVDict d(new AttributeInfo[3], 3);
    EXPECT_EQ(d.num_elems(), 3u);
    EXPECT_NO_THROW(d[2]);
    for (unsigned long i : {3UL, 4UL, ~0UL}) EXPECT_EQ(reason([&] { d[i]; }).rfind("InvalidX", 0), 0u) << i;
    d.set_smaller_len(1);
    EXPECT_EQ(d.num_elems(), 1u);
    EXPECT_EQ(reason([&] { d[1]; }).rfind("InvalidX", 0), 0u);
    // A new table: entries handed out from the old one stay valid until the dictionary goes.
    const AttributeInfo* old = &d[0];
    d.set_table(new AttributeInfo[2], 2);
    EXPECT_EQ(d.num_elems(), 2u);
    EXPECT_EQ(old->props, 0u);
    OidAttributeInfoDict empty(nullptr, 0);
    EXPECT_EQ(reason([&] { empty[0]; }).rfind("InvalidX", 0), 0u);
}

// FNV-1a over every octet: identifiers whose octets differ in order alone hash apart.
TEST_F(Cache, TheTablesHashEveryOctetInOrder) {
    Oid a("1.3.6.1.4.1.32473.86.1.2"), b("1.3.6.1.4.1.32473.86.2.1");
    EXPECT_NE(OidFnvKeyOps::hash(&a), OidFnvKeyOps::hash(&b));
    EXPECT_EQ(hashOid(&a), hashOid(&b));
}

}  // namespace

}  // namespace mitclass_test_cases
