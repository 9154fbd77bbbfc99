// Syntax and value bodies over one fixture module with a type of every kind.
#include <gtest/gtest.h>

#include <thread>

#include "hi_d3_fixture.h"
#include "hi_test_support.h"
#include "pmi/Asn1Tag.h"

using hitest::s;
using hitest::thrown;

namespace {

D3MorfData* body(Morf& m) {
    return d3_morf(m);
}

Morf make(const char* type) {
    Syntax sy = d3test::syntax(type);
    return Morf(new D3MorfData(sy));
}

Morf parsed(const char* type, const char* text) {
    Syntax sy = d3test::syntax(type);
    return Morf(new D3MorfData(sy, DataUnit(text)));
}

TEST(D3Syntax, KindsAndMembers) {
    struct Case {
        const char* type;
        int list, set, seq, choice, any;
    } cases[] = {
        {"Fixture.Record", 1, 0, 1, 0, 0}, {"Fixture.Names", 1, 1, 0, 0, 0},
        {"Fixture.Bag", 1, 1, 0, 0, 0},    {"SEQUENCE OF INTEGER", 1, 0, 1, 0, 0},
        {"Fixture.Either", 0, 0, 0, 1, 0}, {"ANY", 0, 0, 0, 0, 1},
        {"Fixture.Level", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Syntax sy = d3test::syntax(c.type);
        D3SyntaxData* d = d3_syntax(sy, "t");
        EXPECT_EQ(d->is_list(), c.list) << c.type;
        EXPECT_EQ(d->is_set(), c.set) << c.type;
        EXPECT_EQ(d->is_sequence(), c.seq) << c.type;
        EXPECT_EQ(d->is_choice(), c.choice) << c.type;
        EXPECT_EQ(d->is_any(), c.any) << c.type;
    }
    Syntax rec = d3test::syntax("Fixture.Record");
    D3SyntaxData* r = d3_syntax(rec, "t");
    DataUnitArray names = r->get_member_names();
    ASSERT_EQ(names.size, 3u);
    EXPECT_EQ(s(names[1]), "label");
    EXPECT_EQ(s(r->member(DataUnit("ok")).body()->member_name), "ok");
    EXPECT_FALSE(r->member(DataUnit("")));
    Syntax set = d3test::syntax("Fixture.Names");
    EXPECT_TRUE(d3_syntax(set, "t")->member(DataUnit("")));
    Syntax lvl = d3test::syntax("Fixture.Level");
    EXPECT_EQ(thrown([&] { d3_syntax(lvl, "t")->member(DataUnit("x")); }),
              "InvalidX: List function member...() called on scalar value");
    EXPECT_EQ(thrown([&] { d3_syntax(lvl, "t")->get_members(); }),
              "InvalidX: List function member...() called on scalar value");
    Syntax empty = d3test::syntax("SEQUENCE {}");
    EXPECT_FALSE(d3_syntax(empty, "t")->member(DataUnit("")));
    EXPECT_EQ(thrown([&] { d3_syntax(empty, "t")->get_members(); }), "InvalidX: Couldn't init member list");
    EXPECT_EQ(s(r->get(2)), "SEQUENCE { id INTEGER, label GraphicString OPTIONAL, ok BOOLEAN }");
    Syntax base = r->expansion(0);
    EXPECT_EQ(d3_syntax(d3_syntax(base, "t")->expansion(0), "t"), d3_syntax(base, "t"));
}

TEST(D3Morf, ValueNotationRoundTrips) {
    struct Case {
        const char* type;
        const char* text;
        const char* printed;
    } cases[] = {
        {"Fixture.Flag", "TRUE", "TRUE"},
        {"Fixture.Level", "high", "high"},
        {"Fixture.Level", "7", "7"},
        {"Fixture.Colour", "blue", "blue"},
        {"Fixture.Blob", "'0102'H", "'0102'H"},
        {"Fixture.Bits", "'101'B", "'101'B"},
        {"Fixture.Record", "{ id 5, ok FALSE }", "{ id 5, ok FALSE }"},
        {"Fixture.Names", "{ \"x\", \"y\" }", "{ \"x\", \"y\" }"},
        {"Fixture.Either", "num : 4", "4"},
        {"Fixture.Wrapped", "3", "3"},
        {"Fixture.Typed", "{ kind a, value 9 }", "{ kind \"Doc : 1\":a, value 9 }"},
    };
    for (const Case& c : cases) {
        std::string err = thrown([&] {
            Morf m = parsed(c.type, c.text);
            std::string got = s(body(m)->get(2));
            EXPECT_EQ(got, c.printed) << c.type << " " << c.text;
            Morf back = parsed(c.type, got.c_str());
            EXPECT_TRUE(body(back)->operator==(m)) << c.type;
        });
        EXPECT_EQ(err, "") << c.type << " " << c.text;
    }
}
}  // namespace
