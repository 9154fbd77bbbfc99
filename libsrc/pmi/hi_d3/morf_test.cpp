// Syntax and value bodies over one fixture module with a type of every kind.
#include <gtest/gtest.h>

#include <thread>

#include "hi_d3_fixture.h"
#include "hi_test_support.h"
#include "pmi/Asn1Tag.h"

// This file's cases and helpers, apart from the other files built with it.
namespace morf_test_cases {

using hitest::s;
using hitest::thrown;

namespace {

D3MorfData* body(Morf& m) {
    return d3_morf(m);
}

// A body with a type but no value yet, for cases that set the value themselves or look at the
// empty results.
Morf make(const char* type) {
    Syntax sy = d3test::syntax(type);
    return Morf(new D3MorfData(sy));
}

// The text is parsed in the constructor, so text that doesn't fit the type fails here and not at
// the first read.
Morf parsed(const char* type, const char* text) {
    Syntax sy = d3test::syntax(type);
    return Morf(new D3MorfData(sy, DataUnit(text)));
}

// A SET OF counts as list and set, a SEQUENCE OF as list and sequence, while a CHOICE, an ANY and
// a scalar are no lists at all. Member lookup then differs by kind, as the checks after the table
// show.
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
    // A SEQUENCE has no member with an empty name and answers with an empty syntax, whereas for a
    // SET OF the empty name finds a syntax, since its elements have no names.
    EXPECT_FALSE(r->member(DataUnit("")));
    Syntax set = d3test::syntax("Fixture.Names");
    EXPECT_TRUE(d3_syntax(set, "t")->member(DataUnit("")));
    Syntax lvl = d3test::syntax("Fixture.Level");
    EXPECT_EQ(thrown([&] { d3_syntax(lvl, "t")->member(DataUnit("x")); }),
              "InvalidX: List function member() called on scalar value");
    EXPECT_EQ(thrown([&] { d3_syntax(lvl, "t")->get_members(); }),
              "InvalidX: List function member() called on scalar value");
    // A SEQUENCE without members is still a list: looking up one name gives an empty syntax
    // without throwing, but asking for the whole member list throws.
    Syntax empty = d3test::syntax("SEQUENCE {}");
    EXPECT_FALSE(d3_syntax(empty, "t")->member(DataUnit("")));
    EXPECT_EQ(thrown([&] { d3_syntax(empty, "t")->get_members(); }), "InvalidX: Couldn't init member list");
    EXPECT_EQ(s(r->get(2)), "SEQUENCE { id INTEGER, label GraphicString OPTIONAL, ok BOOLEAN }");
    // Expansion reaches a fixed point: expanding the already expanded syntax returns the very same
    // body, compared here by pointer.
    Syntax base = r->expansion(0);
    EXPECT_EQ(d3_syntax(d3_syntax(base, "t")->expansion(0), "t"), d3_syntax(base, "t"));
}

// Each text is parsed, printed, then the printed text is parsed again and compared with the first
// value. The printed form may differ from the input: "num : 4" prints as plain "4", and the bare
// label a comes back qualified with its document, yet both must still read as equal values.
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
        // An exception becomes text here, so a bad row is reported with its type and input and the
        // remaining rows still run.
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

// Declared ahead because the test that calls it stands before the definition.
void choice_cases();

// In the table an empty str means the text isn't compared, and -99 means the number isn't. For a
// Flag just the empty text, "false", "F" and "0" among these rows give FALSE; "no", "0.0" and even
// " 0" with its blank give TRUE, which reads as -1.
TEST(D3Morf, ScalarConversions) {
    struct Case {
        const char* type;
        const char* set;
        const char* str;
        long num;
    } cases[] = {
        {"Fixture.Flag", "", "FALSE", 0},         {"Fixture.Flag", "false", "FALSE", 0},
        {"Fixture.Flag", "F", "FALSE", 0},        {"Fixture.Flag", "0", "FALSE", 0},
        {"Fixture.Flag", "no", "TRUE", -1},       {"Fixture.Flag", "0.0", "TRUE", -1},
        {"Fixture.Flag", " 0", "TRUE", -1},       {"Fixture.Level", "high", "high", 9},
        {"Fixture.Level", "12", "12", 12},        {"Fixture.Colour", "green", "green", 1},
        {"Fixture.Ratio", "2.5abc", "", 2},       {"Fixture.Blob", "12", "12", 12},
        {"Fixture.Blob", "x/y", "x/y", 0},        {"Fixture.Bits", "1011", "1011", -99},
        {"Fixture.Wrapped", "42", "42", 42},
    };
    for (const Case& c : cases) {
        Morf m = make(c.type);
        std::string err = thrown([&] {
            body(m)->set_str(DataUnit(c.set), 0);
            if (*c.str) {
                EXPECT_EQ(s(body(m)->get_str(0)), c.str) << c.type << " " << c.set;
            }
            if (c.num != -99) {
                EXPECT_EQ(body(m)->get_long(), c.num) << c.type << " " << c.set;
            }
        });
        EXPECT_EQ(err, "") << c.type << " " << c.set;
    }
    Morf b = make("Fixture.Flag");
    // A BOOLEAN doesn't keep the number it was set from: 1 goes in and -1 comes out.
    body(b)->set_long(1);
    EXPECT_EQ(body(b)->get_long(), -1);
    EXPECT_EQ(s(body(b)->get_str(0)), "TRUE");
    Morf o = make("Fixture.Blob");
    body(o)->set_long(12);
    EXPECT_EQ(s(body(o)->get_str(0)), "12");
    Morf r = make("Fixture.Ratio");
    body(r)->set_dbl(2.5);
    EXPECT_EQ(body(r)->get_dbl(), 2.5);
    // 2.5 lies halfway between two integers, so either neighbour is accepted.
    EXPECT_TRUE(body(r)->get_gint() == GenInt("2") || body(r)->get_gint() == GenInt("3"));
    EXPECT_EQ(thrown([&] { body(r)->set_str(DataUnit("1e999"), 0); }), "InvalidX: Real number overflow");
    EXPECT_EQ(body(r)->get_dbl(), 2.5);  // a failed conversion keeps the value
    // An INTEGER beyond a long reads whole as a GenInt; as a long it is refused.
    Morf big = make("Fixture.Level");
    body(big)->set_str(DataUnit("123456789012345678901234567890"), 0);
    EXPECT_TRUE(body(big)->get_gint() == GenInt("123456789012345678901234567890"));
    EXPECT_EQ(thrown([&] { body(big)->get_long(); }), "InvalidX: Can't decode integer in get_long");
    Morf lvl = make("Fixture.Level");
    // Compares the first 17 characters only, the length of "InvalidX: Number ", leaving the rest
    // of the message open.
    EXPECT_EQ(thrown([&] { body(lvl)->set_dbl(1e300); }).substr(0, 17), "InvalidX: Number ");
    body(lvl)->set_gint(GenInt("-77"));
    EXPECT_EQ(body(lvl)->get_long(), -77);
    Morf rec = make("Fixture.Record");
    // Setting a scalar on a SEQUENCE throws, while the reads further down on the same body, still
    // empty, return 0 or an empty text instead.
    EXPECT_EQ(thrown([&] { body(rec)->set_long(1); }),
              "InvalidX: Scalar function set_long() called with incompatible value");
    // Nothing held: the empty results, before any check.
    EXPECT_EQ(body(rec)->get_long(), 0);
    EXPECT_EQ(s(body(rec)->get_str(0)), "");
    EXPECT_EQ(body(rec)->get_dbl(), 0.0);
}

// The steps run inside thrown(), so an unexpected exception from any of them shows up as its
// message.
TEST(D3Morf, ChoiceAlternatives) {
    EXPECT_EQ(thrown([] { choice_cases(); }), "");
}

// The steps on m build on each other and can't be reordered: it starts as text, turns to num with
// 5, then 6, survives a refused set, and loses its value when text is named again.
void choice_cases() {
    Morf m = parsed("Fixture.Either", "text : \"hi\"");
    EXPECT_EQ(s(body(m)->memname), "text");
    EXPECT_EQ(s(body(m)->get(0)), "\"hi\"");
    EXPECT_EQ(s(body(m)->get(FV_WHOLE_CHOICE)), "text : \"hi\"");
    body(m)->set_str(DataUnit("nu: 5"), 0);  // a prefix of two letters selects "num"
    EXPECT_EQ(s(body(m)->memname), "num");
    EXPECT_EQ(body(m)->get_long(), 5);
    // No alternative is given, so the number goes to num, chosen by the previous step.
    body(m)->set_long(6);  // the recorded alternative
    EXPECT_EQ(s(body(m)->get(FV_WHOLE_CHOICE)), "num : 6");
    // A one-letter prefix selects nothing: the text goes to the alternative as it is.
    EXPECT_NE(thrown([&] { body(m)->set_str(DataUnit("n: 7"), 0); }), "");
    // The refused set left both the alternative and its value 6 in place.
    EXPECT_EQ(body(m)->get_long(), 6);
    // Naming the alternative already recorded keeps its value; naming a different one, as done
    // next, leaves the body without a value.
    body(m)->set_memname(DataUnit("num"));
    EXPECT_EQ(body(m)->get_long(), 6);
    body(m)->set_memname(DataUnit("text"));
    EXPECT_FALSE(body(m)->has_value());
    EXPECT_EQ(thrown([&] { body(m)->set_memname(DataUnit("zz")); }), "InvalidX: No such choice: zz");
    Morf lvl = make("Fixture.Level");
    EXPECT_NE(thrown([&] { body(lvl)->set_memname(DataUnit("x")); }).find("non-choice"), std::string::npos);
    Morf rec = parsed("Fixture.Either", "rec : { id 1, ok TRUE }");
    // On a CHOICE the empty name extracts the chosen alternative, whose syntax carries the
    // alternative's name. Reading this SEQUENCE as a long gives 0 and doesn't throw.
    EXPECT_EQ(s(body(rec)->extract(DataUnit("")).get_syntax().body()->member_name), "rec");
    EXPECT_EQ(body(rec)->extract(DataUnit("")).body()->get_long(), 0);
}

// Covers building a list from parts, taking it apart again and reaching into it by name, together
// with the refusals of each operation.
TEST(D3Morf, ListsJoinSplitExtract) {
    Syntax rec = d3test::syntax("Fixture.Record");
    D3SyntaxData* r = d3_syntax(rec, "t");
    Syntax ok = r->member(DataUnit("ok")), id = r->member(DataUnit("id"));
    // The parts are given as ok, then id, the reverse of the type. They find their places by the
    // member name in their syntax, not by their position in the array.
    MorfArray parts(2);
    parts[0] = Morf(new D3MorfData(ok, DataUnit("TRUE")));
    parts[1] = Morf(new D3MorfData(id, DataUnit("3")));
    Morf joined(new D3MorfData(rec, parts));
    EXPECT_EQ(s(body(joined)->get(2)), "{ id 3, ok TRUE }");  // type order
    MorfArray split = body(joined)->split_array();
    // Three parts come back though two went in: each member of the type has its slot, so positions
    // stay fixed even when an optional one is missing.
    ASSERT_EQ(split.size, 3u);
    EXPECT_EQ(split[0].body()->get_long(), 3);
    EXPECT_FALSE(d3_morf(split[1])->has_value());  // the absent OPTIONAL label
    EXPECT_EQ(s(split[2].get_syntax().body()->member_name), "ok");
    MorfArray dup(2);
    dup[0] = Morf(new D3MorfData(ok, DataUnit("TRUE")));
    dup[1] = Morf(new D3MorfData(ok, DataUnit("FALSE")));
    EXPECT_EQ(thrown([&] { body(joined)->join_array(dup); }), "InvalidX: Duplicate member name: ok");
    EXPECT_EQ(s(body(joined)->get(2)), "{ id 3, ok TRUE }");  // a failed join keeps the value
    Platform p = d3test::platform();
    // Takes the record's own type but gives it the member name zz, so that the lookup by name is
    // what fails.
    Syntax named(new D3SyntaxData(p, r->get_type(), DataUnit("zz")));
    MorfArray stranger(1);
    stranger[0] = Morf(new D3MorfData(named));
    EXPECT_EQ(thrown([&] { body(joined)->join_array(stranger); }), "InvalidX: Unrecognized member name: zz");
    MorfArray holes(1);  // an element without a body
    Syntax names = d3test::syntax("Fixture.Names");
    Morf list(new D3MorfData(names));
    EXPECT_EQ(thrown([&] { body(list)->join_array(holes); }), "InvalidX: Can't add null component to Asn1Value");
    // The elements are deliberately out of order, for the comparison with "a", "b", "c" below.
    body(list)->set(DataUnit("{ \"c\", \"a\", \"b\" }"), 0);
    EXPECT_EQ(body(list)->num_elements(), 3u);
    EXPECT_EQ(body(list)->split_array().size, 3u);
    Morf other = parsed("Fixture.Names", "{ \"a\", \"b\", \"c\" }");
    EXPECT_TRUE(body(list)->operator==(other));  // a SET OF compares as a set
    EXPECT_FALSE(body(list)->operator==(Morf()));  // no body: false, nothing read
    Morf empty = parsed("Fixture.Names", "{ }");
    EXPECT_EQ(body(empty)->split_array().size, 0u);
    Morf outer = parsed("Fixture.Outer", "{ inner { id 8, ok FALSE }, count 2 }");
    // A dotted name descends one level for each part: first inner, then id within it.
    Morf inner_id = body(outer)->extract(DataUnit("inner.id"));
    EXPECT_EQ(inner_id.body()->get_long(), 8);
    EXPECT_EQ(s(inner_id.get_syntax().body()->member_name), "id");
    // Only the exception's name is compared, the 9 characters of "NoSuchX: ".
    EXPECT_EQ(thrown([&] { body(outer)->extract(DataUnit("nothing")); }).substr(0, 9), "NoSuchX: ");
    Morf l = make("Fixture.Level");
    EXPECT_EQ(thrown([&] { body(l)->split_array(); }), "InvalidX: List function split_array() called on scalar value");
    Morf typed = parsed("Fixture.Typed", "{ kind a, value 9 }");
    MorfArray tparts = body(typed)->split_array();
    ASSERT_EQ(tparts.size, 2u);
    EXPECT_EQ(tparts[1].body()->get_long(), 9);  // the ANY resolved to its type
}

// Prints one value twice, first whole and then under a size limit, to see both the growth of the
// buffer and the mark left on a text that was cut.
TEST(D3Morf, LongValuesPrintInGrowingBuffers) {
    Platform p = d3test::platform();
    // Two characters are left for the quotation marks, so the printed form comes to exactly 70000.
    std::string big(70000 - 2, 'x');
    Morf m = make("GraphicString");
    body(m)->set(hi_du("\"" + big + "\""), 0);
    std::string text = s(body(m)->get(0));
    EXPECT_EQ(text.size(), 70000u);
    EXPECT_EQ(text.substr(text.size() - 2), "x\"");
    // The limit is set through this platform handle after m was made and still affects it, so it
    // is read at printing time.
    p.set_prop(duMAX_GETSTR_SIZE, DataUnit("65536"));
    std::string cut = s(body(m)->get(0));
    // Cleared straight after the one print that needs it, so that later prints through this
    // platform aren't cut too.
    p.set_prop(duMAX_GETSTR_SIZE, DataUnit(""));
    EXPECT_LE(cut.size(), 65532u + 3);
    EXPECT_EQ(cut.substr(cut.size() - 3), "???");
}
}  // namespace

}  // namespace morf_test_cases
