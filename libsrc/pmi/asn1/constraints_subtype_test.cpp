// Subtype constraints and subtyped types: validation of ranges, single values, contained
// subtypes, SIZE, FROM and WITH COMPONENT; notation; constraint values and type values
// in both directions; the range and size queries; malformed stored forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "asn1type_test_util.h"
#include "pmi/Asn1SubType.h"

// This file's cases and helpers, apart from the other files built with it.
namespace constraints_subtype_test_cases {

using namespace typetest;

namespace {

using Specs = std::vector<Asn1SubTypeSpec>;

// Fills a list in the order given, which is the order the alternatives are printed and tried in.
// An empty specs gives an array of size 0. The constructors of constraints and subtyped types
// empty the array passed to them, so the helpers below build a new one for each call.
Asn1SubTypeSpecArray spec_array(const Specs& specs) {
    Asn1SubTypeSpecArray a(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) a[i] = specs[i];
    return a;
}

// A missing number becomes an empty parsed value, which a range takes as an unbounded end: it
// prints as MIN at the low end and MAX at the high end.
Asn1ParsedValue end_of(std::optional<long> n) {
    return n ? pnum(*n) : Asn1ParsedValue();
}

// Passing {} for an end leaves it unbounded, so range({}, 5) is MIN..5. An open end excludes its
// own bound: range(0, 10, true, true) refuses 0 and 10 but admits 1 and 9.
Asn1SubTypeSpec range(std::optional<long> lo, std::optional<long> hi, bool lo_open = false,
                      bool hi_open = false) {
    return Asn1SubTypeRange(end_of(lo), lo_open, end_of(hi), hi_open);
}

Asn1SubTypeSpec single(long n) {
    return Asn1SubTypeSingle(pnum(n));
}

// A string operand, as the alphabets of FROM need. Each single_str names one permitted character
// in these tests, so A or B takes two of them and not one "AB".
Asn1SubTypeSpec single_str(const char* s) {
    return Asn1SubTypeSingle(Asn1ParsedValue(asn1pv::string(du(s))));
}

// Builds the constraints that hold a list of further constraints: SIZE, FROM and WITH COMPONENT
// share one class and differ by kind. Another kind, such as ASTK_RANGE, makes the constructor
// throw. The array needs a name here because the constructor empties it.
Asn1SubTypeSpec nested(Asn1SubTypeKind kind, const Specs& specs) {
    Asn1SubTypeSpecArray a = spec_array(specs);
    return Asn1SubTypeSize(kind, a);
}

// The specs are alternatives, not conditions that must all hold: one that admits the value is
// enough. To demand two constraints together, nest the calls, since the parent's constraints are
// checked as well.
Asn1Type subtype(const Asn1Type& parent, const Specs& specs) {
    Asn1SubTypeSpecArray a = spec_array(specs);
    return Asn1TypeSubType(parent, a);
}

Asn1Type integer() {
    return Asn1TypeNN(AK_INTEGER);
}

// Goes through the stored form: the element's type value is wrapped in an explicit [6] and decoded
// again, so each list type in these tests also depends on the type value decoder.
Asn1Type sequence_of(const Asn1Type& elem) {
    Asn1Value tv;
    tv.make_explicit_tagged(TAG_CONT(6), elem, 0);
    return Asn1Type(tv);
}

// The length comes from strlen, so "" yields a value with no contents and a text with an embedded
// zero byte would be cut short.
Asn1Value octets(const char* s) {
    Asn1Value v;
    v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(s), std::strlen(s));
    return v;
}

// Encodes a REAL. Inside asn1pv::real_value(real_value(3)) the inner call is this helper and the
// outer one turns the encoded value into a parsed value for a range end.
Asn1Value real_value(double d) {
    Asn1Value v;
    v.encode_real(TAG_REAL, d);
    return v;
}

// An empty list still yields a constructed SEQUENCE, only without components, which is how the
// empty collection is written in the WITH COMPONENT case.
Asn1Value int_list(std::initializer_list<long> items) {
    Asn1Value v;
    v.start_construct(TAG_SEQ, 0);
    for (long n : items) v.add_component(int_value(n));
    return v;
}

// Cuts a reason down to the part that stays the same when source lines move: trailing line ends go
// first, then everything from the first " (in " on. A reason without that marker is returned
// whole, so tests can compare the result for equality instead of searching in it.
std::string reason_prefix(std::string why) {
    while (!why.empty() && why.back() == '\n') why.pop_back();
    size_t at = why.find(" (in ");
    return at == std::string::npos ? why : why.substr(0, at);
}

// "ok", "false" or the reason of the exception (without the source position).
std::string outcome(const Asn1Type& t, const Asn1Value& v) {
    // A refusal can take two forms, a false return or an exception, and the result keeps them
    // apart. An empty reason means that nothing was thrown, and only then is r looked at.
    bool r = false;
    std::string why = reason_of([&] { r = t.validate(v); });
    if (why.empty()) return r ? "ok" : "false";
    return reason_prefix(why);
}

// A value validated against a constrained type: "ok", "false" or the reason's start.
struct ValidateCase {
    const char* what;
    Asn1Type type;
    Asn1Value value;
    // Compared for equality with what outcome() returns, so a reason must be given in full up to
    // its source position.
    const char* expect;
};

// Uses EXPECT, so one failing row does not hide the later ones, and prints the row's label because
// the types and values themselves would not identify it.
void expect_outcomes(const std::vector<ValidateCase>& cases) {
    for (const ValidateCase& c : cases) EXPECT_EQ(outcome(c.type, c.value), c.expect) << c.what;
}

// Formats a constraint on its own, without the type around it. Formatting moves p forward as it
// writes, so the text is what lies between the start of buf and p. On a false answer the part
// already written is kept behind "<false>", which lets a test see how far it got before the room
// ran out.
std::string fspec(const Asn1SubTypeSpec& s, unsigned long flags = 0, unsigned long room = 1000,
                  const Asn1Type& parent = EMPTY_ASN1_TYPE) {
    std::string buf(room + 1, '\0');
    char* p = buf.data();
    unsigned long r = room;
    bool ok = s.format_subtype(parent, p, r, 0, EXPLICIT_TAGGING, DataUnit(), flags);
    std::string text(buf.data(), p - buf.data());
    return ok ? text : "<false>" + text;
}

}  // namespace

TEST(ConstraintHandle, EmptyConstraintIsKindNoneAndRefusesUse) {
    Asn1SubTypeSpec empty;
    EXPECT_EQ(empty.kind(), ASTK_NONE);
    EXPECT_TRUE(!empty);
    Asn1Value v = int_value(1);
    char buf[16], *p = buf;
    unsigned long room = sizeof buf;
    // Validation, encoding and formatting must each refuse a constraint of kind none with the same
    // reason and exception kind. The operations sit in one list so that a new one can be held to
    // the same rule by adding a lambda.
    for (auto op : std::vector<std::function<void()>>{
             [&] { empty.validate(integer(), v, false); },
             [&] { (void)static_cast<Asn1Value>(empty); },
             [&] {
                 empty.format_subtype(integer(), p, room, 0, EXPLICIT_TAGGING, DataUnit(), 0);
             }}) {
        ExceptionValue kind;
        EXPECT_EQ(reason_prefix(reason_of(op, &kind)), "Undefined subtype used");
        EXPECT_EQ(kind, InvalidXValue);
    }
}

TEST(ConstraintValidate, RangesAndAlternativesOnNumbers) {
    // This number is above 9223372036854775807, the largest signed 64-bit value, so it cannot pass
    // through the long that int_value takes. It shows that bounds are compared at full precision:
    // a truncated value might slip into 0..10 or fall below 0.
    GenInt huge("12345678901234567890");
    Asn1Value huge_v;
    huge_v.encode_int(TAG_INT, huge);
    Asn1Type real(AK_REAL);
    // Both ends are encoded REAL values, and the refusals name dval, dlow and dup instead of val,
    // low and up, so REAL bounds go through a comparison of their own. The values tried, 2.5, -0.5
    // and 3.25, are exact in binary, which keeps rounding out of the result.
    Asn1SubTypeSpec real_range =
        Asn1SubTypeRange(Asn1ParsedValue(asn1pv::real_value(real_value(0))), false,
                         Asn1ParsedValue(asn1pv::real_value(real_value(3))), false);
    // When no alternative admits the value, an exception from one of them is what the caller sees,
    // whatever its position. For 3 against 1 | 5..10 the single value merely fails to match and
    // the range reports val < low; 11 against 5..10 | 1 still reports val > up. Only when none
    // throws, as with 3 against 1 | 2, is the answer false. In the last row 12 fits 5..20, so the
    // refusal comes from the parent's 0..10.
    expect_outcomes({
        {"MIN..MAX", subtype(integer(), {range({}, {})}), int_value(-99999), "ok"},
        {"open low end", subtype(integer(), {range(0, 10, true, true)}), int_value(0),
         "lower_open && val == low"},
        {"open high end", subtype(integer(), {range(0, 10, true, true)}), int_value(10),
         "upper_open && val == up"},
        {"inside open range", subtype(integer(), {range(0, 10, true, true)}), int_value(1), "ok"},
        {"inside open range high", subtype(integer(), {range(0, 10, true, true)}), int_value(9),
         "ok"},
        {"MIN..5", subtype(integer(), {range({}, 5)}), int_value(6), "val > up"},
        {"twenty digits", subtype(integer(), {range(0, 10)}), huge_v, "val > up"},
        {"twenty digits below MAX", subtype(integer(), {range(0, {})}), huge_v, "ok"},
        {"REAL inside", subtype(real, {real_range}), real_value(2.5), "ok"},
        {"REAL below", subtype(real, {real_range}), real_value(-0.5), "dval < dlow"},
        {"REAL above", subtype(real, {real_range}), real_value(3.25), "dval > dup"},
        {"ENUMERATED parent", subtype(Asn1TypeNN(AK_ENUMERATED), {range(0, 3)}),
         [] {
             // The value 1 lies within 0..3, so the expected refusal is owed to the kind of the
             // parent and not to the bounds.
             Asn1Value v;
             v.encode_enum(TAG_ENUM, 1);
             return v;
         }(),
         "Unexpected ENUMERATED"},
        {"1 | 5..10 with 1", subtype(integer(), {single(1), range(5, 10)}), int_value(1), "ok"},
        {"1 | 5..10 with 7", subtype(integer(), {single(1), range(5, 10)}), int_value(7), "ok"},
        {"1 | 5..10 with 3", subtype(integer(), {single(1), range(5, 10)}), int_value(3),
         "val < low"},
        // A violated bound of one alternative does not hide a later one that holds.
        {"5..10 | 1 with 1", subtype(integer(), {range(5, 10), single(1)}), int_value(1), "ok"},
        {"5..10 | 1 with 11", subtype(integer(), {range(5, 10), single(1)}), int_value(11),
         "val > up"},
        {"1 | 2 with 3", subtype(integer(), {single(1), single(2)}), int_value(3), "false"},
        {"empty list", subtype(integer(), {}), int_value(1), "false"},
        {"parent refuses first", subtype(integer(), {range({}, {})}), octets("x"),
         "!ignore_tag && av.tag() != TAG_INT"},
        {"INCLUDES", subtype(integer(), {Asn1SubTypeContained(subtype(integer(), {single(4)}))}),
         int_value(4), "ok"},
        {"subtype of subtype", subtype(subtype(integer(), {range(0, 10)}), {range(5, 20)}),
         int_value(12), "val > up"},
    });
}

TEST(ConstraintValidate, SizeAlphabetAndInnerTypeConstraints) {
    Asn1Type octs(AK_OCTET_STRING);
    Asn1Type bits = Asn1TypeNN(AK_BIT_STRING);
    // Serves as the element constraint of the WITH COMPONENT rows by way of INCLUDES: each element
    // is validated against this whole type, so 19 in the list 0, 19 fails with val > up.
    Asn1Type small_int = subtype(integer(), {range(0, 9)});
    Asn1Type a_or_b = subtype(octs, {nested(ASTK_FROM, {single_str("A"), single_str("B")})});
    // A mixed alphabet is tried character by character. In FACEz the first four letters fall into
    // A..F and z matches the single value. In FACEy the y matches neither, and since the range
    // throws where the single value only fails to match, the reason is val > up rather than a
    // plain false.
    Asn1Type a_to_f_or_z = subtype(
        octs, {nested(ASTK_FROM, {Asn1SubTypeRange(Asn1ParsedValue(asn1pv::string(du("A"))), false,
                                                   Asn1ParsedValue(asn1pv::string(du("F"))), false),
                                  single_str("z")})});
    // What SIZE counts depends on the parent: octets for OCTET STRING, bits for BIT STRING (12
    // here, though they fill only two octets), elements for SEQUENCE OF; INTEGER has no size and
    // is refused. An empty value breaks SIZE (1..4) because 0 < 1, but satisfies FROM and WITH
    // COMPONENT, as there is no character or element to object to.
    expect_outcomes({
        {"SIZE (1..4), 4 octets", subtype(octs, {nested(ASTK_SIZE, {range(1, 4)})}), octets("abcd"),
         "ok"},
        {"SIZE (1..4), 5 octets", subtype(octs, {nested(ASTK_SIZE, {range(1, 4)})}),
         octets("abcde"), "val > up"},
        {"SIZE (1..4), empty", subtype(octs, {nested(ASTK_SIZE, {range(1, 4)})}), octets(""),
         "val < low"},
        {"SIZE (1 | 4 | 8), 4",
         subtype(octs, {nested(ASTK_SIZE, {single(1), single(4), single(8)})}), octets("abcd"),
         "ok"},
        {"SIZE (1 | 4 | 8), 3",
         subtype(octs, {nested(ASTK_SIZE, {single(1), single(4), single(8)})}), octets("abc"),
         "false"},
        {"SIZE (1..2 | 8), 8", subtype(octs, {nested(ASTK_SIZE, {range(1, 2), single(8)})}),
         octets("abcdefgh"), "ok"},
        {"SIZE counts bits", subtype(bits, {nested(ASTK_SIZE, {single(12)})}),
         bits_value("101010101010"), "ok"},
        {"SIZE on SEQUENCE OF", subtype(sequence_of(integer()), {nested(ASTK_SIZE, {single(3)})}),
         int_list({1, 2, 3}), "ok"},
        {"SIZE on SEQUENCE OF, 2",
         subtype(sequence_of(integer()), {nested(ASTK_SIZE, {single(3)})}), int_list({1, 2}),
         "false"},
        {"SIZE on INTEGER", subtype(integer(), {nested(ASTK_SIZE, {single(1)})}), int_value(5),
         "Unexpected INTEGER"},
        {"FROM A|B, AB", a_or_b, octets("AB"), "ok"},
        {"FROM A|B, ABC", a_or_b, octets("ABC"), "false"},
        {"FROM A|B, empty", a_or_b, octets(""), "ok"},
        // A character range in a permitted alphabet compares octets.
        {"FROM (\"A\"..\"F\" | \"z\"), FACEz", a_to_f_or_z, octets("FACEz"), "ok"},
        {"FROM (\"A\"..\"F\" | \"z\"), FACEy", a_to_f_or_z, octets("FACEy"), "val > up"},
        {"WITH COMPONENT, all valid",
         subtype(sequence_of(integer()),
                 {nested(ASTK_WITH_COMPONENT, {Asn1SubTypeContained(small_int)})}),
         int_list({0, 9, 3}), "ok"},
        {"WITH COMPONENT, one too big",
         subtype(sequence_of(integer()),
                 {nested(ASTK_WITH_COMPONENT, {Asn1SubTypeContained(small_int)})}),
         int_list({0, 19}), "val > up"},
        {"WITH COMPONENT, empty collection",
         subtype(sequence_of(integer()),
                 {nested(ASTK_WITH_COMPONENT, {Asn1SubTypeContained(small_int)})}),
         int_list({}), "ok"},
        {"WITH COMPONENT on OCTET STRING",
         subtype(octs, {nested(ASTK_WITH_COMPONENT, {single(1)})}), octets("a"),
         "Unexpected OCTET_STRING"},
    });
}

TEST(ConstraintNotation, ConstraintsAndSubtypedTypesPrint) {
    Asn1Type octs(AK_OCTET_STRING);
    struct Case {
        Asn1Type type;
        unsigned long flags;
        const char* expect;
    };
    // The brackets depend on the parent and the list. OCTET STRING puts its SIZE in an outer pair,
    // while on SEQUENCE OF a lone SIZE stands without one. In the last row the inner subtype's
    // SIZE(3) comes first and the outer list, which mixes a single value with a SIZE, keeps its
    // brackets as (1|SIZE(2)).
    const Case cases[] = {
        {subtype(integer(), {range(0, 255)}), 0, "INTEGER (0 .. 255)"},
        {subtype(integer(), {range(0, 255)}), FMT_SOFT_SPACES, "INTEGER(0..255)"},
        {subtype(integer(), {range({}, {})}), 0, "INTEGER (MIN .. MAX)"},
        {subtype(integer(), {range(0, 10, true, true)}), 0, "INTEGER (0 < .. < 10)"},
        {subtype(integer(), {range(0, 10, true, true)}), FMT_SOFT_SPACES, "INTEGER(0<..<10)"},
        {subtype(integer(), {single(1), range(5, 10)}), 0, "INTEGER (1 | 5 .. 10)"},
        {subtype(octs, {nested(ASTK_SIZE, {range(0, 64)})}), 0, "OCTET STRING (SIZE (0 .. 64))"},
        {subtype(octs, {nested(ASTK_SIZE, {range(0, 64)})}), FMT_SOFT_SPACES,
         "OCTET STRING(SIZE(0..64))"},
        {subtype(octs, {nested(ASTK_FROM, {single_str("A"), single_str("B")})}), 0,
         "OCTET STRING (FROM (\"A\" | \"B\"))"},
        {subtype(integer(), {Asn1SubTypeContained(Asn1Type(AK_BOOLEAN))}), FMT_SOFT_SPACES,
         "INTEGER(INCLUDES BOOLEAN)"},
        // Behind "SEQUENCE OF T" a constraint would read back as one on T: the constraints
        // of a list type go before OF.
        {subtype(sequence_of(integer()), {nested(ASTK_WITH_COMPONENT, {range(1, 2)})}), 0,
         "SEQUENCE (WITH COMPONENT (1 .. 2)) OF INTEGER"},
        {subtype(sequence_of(integer()), {nested(ASTK_SIZE, {range(1, 2)})}), 0,
         "SEQUENCE SIZE (1 .. 2) OF INTEGER"},
        {subtype(subtype(sequence_of(integer()), {nested(ASTK_SIZE, {single(3)})}),
                 {single(1), nested(ASTK_SIZE, {single(2)})}),
         FMT_SOFT_SPACES, "SEQUENCE SIZE(3)(1|SIZE(2)) OF INTEGER"},
    };
    for (const Case& c : cases) EXPECT_EQ(ftype(c.type, c.flags), c.expect);

    // The constraint's own characters answer false when the room runs out; the subtype's
    // own characters raise "Buffer overflow".
    EXPECT_EQ(fspec(Asn1SubTypeContained(Asn1Type(AK_BOOLEAN)), 0, 7), "<false>");
    // The text "0 .." fills the four characters exactly and the upper end no longer fits. In the
    // check before it, seven characters are one too few for INCLUDES, and nothing of the word is
    // written.
    EXPECT_EQ(fspec(range(0, 10), 0, 4), "<false>0 ..");
    Asn1Type t = subtype(integer(), {range(0, 255)});
    // INTEGER takes up all seven characters, so the parent prints completely and the first
    // character added by the subtype is the one that fails.
    EXPECT_EQ(reason_prefix(reason_of([&] { ftype(t, 0, 7); })), "Buffer overflow");
}

TEST(ConstraintNotation, WithComponentsLayouts) {
    Asn1SubTypeInnerArray items(2);
    items[0].name = du("a");
    items[0].constraints = spec_array({range(1, 5)});
    items[0].presence = Asn1SubTypeInner::PC_PRESENT;
    items[1].name = du("b");
    items[1].presence = Asn1SubTypeInner::PC_ABSENT;
    // The first argument decides whether the leading "..., " is printed. The second is taken over,
    // leaving items empty, so the entries must be filled in before this line and cannot be read
    // through items after it.
    Asn1SubTypeInnerMultiple wc(true, items);
    EXPECT_EQ(items.size, 0u);
    EXPECT_EQ(fspec(wc), "WITH COMPONENTS {\n    ...,     a (1 .. 5 ) PRESENT,\n    b ABSENT\n}");
    // In this layout the separators that remain are the byte 0x7F. The literal is split after some
    // of them because a hex escape takes in every hex digit that follows: written together, \x7f
    // and the a of a(1..5), or the AB of ABSENT, would be read as one larger number.
    EXPECT_EQ(fspec(wc, FMT_ONE_LINE | FMT_SOFT_SPACES),
              "WITH COMPONENTS{\x7f...,\x7f"
              "a(1..5)\x7fPRESENT,\x7f"
              "b\x7f"
              "ABSENT\x7f}");
    EXPECT_EQ(fspec(wc, 0, 14), "<false>");
    // Accepts every value.
    EXPECT_TRUE(wc.validate(integer(), int_value(3), false));
}

TEST(ConstraintValue, EveryKindRoundTrips) {
    // The three entries cover the optional parts of an item: everything present, a name alone, and
    // a presence without name or constraints. Reading them back must tell a part left out from one
    // that was given.
    Asn1SubTypeInnerArray items(3);
    items[0].name = du("full");
    items[0].constraints = spec_array({single(2), range({}, 4)});
    items[0].presence = Asn1SubTypeInner::PC_OPTIONAL;
    items[1].name = du("onlyName");
    items[2].presence = Asn1SubTypeInner::PC_ABSENT;
    struct Case {
        Asn1SubTypeSpec spec;
        Asn1Tag tag;
        // The number of components in the stored constraint. A range has two even when both ends
        // are unbounded, the list kinds have one for each alternative, and WITH COMPONENTS has two
        // however many items it holds.
        unsigned long comps;
    };
    const Case cases[] = {
        {single(7), TAG_CONT(0), 1},
        {Asn1SubTypeContained(integer()), TAG_CONT(1), 1},
        {range({}, {}), TAG_CONT(2), 2},
        {range(-3, 8, true, false), TAG_CONT(2), 2},
        {nested(ASTK_SIZE, {range(1, 4), single(8)}), TAG_CONT(3), 2},
        {nested(ASTK_FROM, {single_str("A")}), TAG_CONT(4), 1},
        {nested(ASTK_WITH_COMPONENT, {single(1)}), TAG_CONT(5), 1},
        {Asn1SubTypeInnerMultiple(false, items), TAG_CONT(6), 2},
    };
    // Keeps the decoded WITH COMPONENTS constraint beyond the loop, since equal notation and equal
    // octets do not check its items field by field.
    Asn1SubTypeSpec inner_back;
    for (const Case& c : cases) {
        Asn1Value cv = c.spec;
        ASSERT_TRUE(cv);
        EXPECT_EQ(cv.tag(), c.tag);
        EXPECT_EQ(cv.num_comps(), c.comps);
        // As part of a subtyped type's type value, through octets as a peer would send it.
        Asn1Type t = subtype(sequence_of(integer()), {c.spec});
        // Reads the type back from a copy of its octets instead of from the value just built, so
        // the decoder has to work from the encoding alone. The constraint need not suit the
        // SEQUENCE OF parent, because no value is validated here.
        Asn1Type back{Asn1Value(static_cast<DataUnit>(static_cast<Asn1Value>(t)).copy())};
        const Asn1SubTypeSpecArray& got = Asn1TypeSubType(back).subtypes();
        ASSERT_EQ(got.size, 1u);
        EXPECT_EQ(got[0].kind(), c.spec.kind());
        EXPECT_EQ(ftype(back), ftype(t));
        EXPECT_EQ(asn1test::enc(static_cast<Asn1Value>(got[0])), asn1test::enc(cv));
        if (got[0].kind() == ASTK_WITH_COMPONENTS) inner_back = got[0];
    }
    // An unbounded range stores [1] with no contents at both ends.
    Asn1Value mm = range({}, {});
    // Each end is a SEQUENCE of seven octets: 30 05, then 81 00 for the missing bound and 01 01 00
    // for the open flag, FALSE. Two of them make 14 octets, the 0E behind the outer tag A2.
    EXPECT_EQ(asn1test::enc(mm), "A2 0E 30 05 81 00 01 01 00 30 05 81 00 01 01 00");

    // The cast holds only because inner_back was set from a constraint whose kind is
    // ASTK_WITH_COMPONENTS. If that case is taken out of the table, this part has to go with it.
    const auto& back_items = static_cast<const Asn1SubTypeInnerMultiple&>(inner_back).constraints();
    ASSERT_EQ(back_items.size, 3u);
    EXPECT_EQ(text(back_items[0].name), "full");
    EXPECT_EQ(back_items[0].constraints.size, 2u);
    EXPECT_EQ(back_items[0].presence, Asn1SubTypeInner::PC_OPTIONAL);
    EXPECT_EQ(text(back_items[1].name), "onlyName");
    EXPECT_EQ(back_items[1].constraints.size, 0u);
    EXPECT_EQ(back_items[1].presence, Asn1SubTypeInner::PC_NONE);
    EXPECT_EQ(back_items[2].name.size(), 0u);
    EXPECT_EQ(back_items[2].presence, Asn1SubTypeInner::PC_ABSENT);
}

TEST(ConstraintValue, MalformedStoredFormsAreRefused) {
    // Assembles a constructed value component by component without any check of its own, which is
    // what allows forms that encoding a constraint would not produce.
    auto make = [](const Asn1Tag& tag, std::initializer_list<Asn1Value> comps) {
        Asn1Value v;
        v.start_construct(tag, 0);
        for (const Asn1Value& c : comps) v.add_component(c);
        return v;
    };
    auto boolean = [](bool b) {
        Asn1Value v;
        v.encode_boolean(TAG_BOOL, b);
        return v;
    };
    // The stored form of an unbounded range end, [1] without contents.
    auto null1 = [] {
        Asn1Value v;
        v.encode_null(TAG_CONT(1));
        return v;
    };
    // Stores the presence of an item. Only 0 to 2 are accepted, so 3 is the first value above the
    // range.
    auto enumerated = [](long n) {
        Asn1Value v;
        v.encode_enum(TAG_ENUM, n);
        return v;
    };
    // A correct range end. It is paired with a bad one, or left alone, so that the reason can come
    // only from the defect the row is about.
    Asn1Value end_ok = make(TAG_SEQ, {null1(), boolean(false)});
    struct Case {
        const char* what;
        Asn1Value value;
        const char* expect;
    };
    // The rows go from the outside in: no value, wrong tag class, unknown tag, then the contents
    // of single kinds. In the row for [3] an integer is encoded under the tag, which gives a
    // primitive value where a list of components is needed. In the presence row the lone
    // ENUMERATED is enough to reach the check, as an item may lack its name and constraints.
    const Case cases[] = {
        {"undefined", Asn1Value(), "Undefined ASN-1 value used"},
        {"application class", make(Asn1Tag(CLASS_APPL, 0), {}),
         "Bad type value, tag class != CONTEXT"},
        {"tag [7]", make(TAG_CONT(7), {}), "Impossible subtype value tag 7"},
        {"range end with a third part",
         make(TAG_CONT(2), {make(TAG_SEQ, {null1(), boolean(false), boolean(true)}), end_ok}),
         "Unexpected value at end of sequence"},
        {"range end of another tag",
         make(TAG_CONT(2), {make(TAG_SEQ, {int_value(1), boolean(false)}), end_ok}),
         "Impossible tag on data range"},
        {"range without upper end", make(TAG_CONT(2), {end_ok}), "Can't find next component"},
        {"single value without value", make(TAG_CONT(0), {}), "Can't get tagged component"},
        {"size with primitive list", int_value(1, TAG_CONT(3)), "Can't find first component"},
        {"presence 3",
         make(TAG_CONT(6), {boolean(false), make(TAG_SEQ, {make(TAG_SEQ, {enumerated(3)})})}),
         "k < 0 || k > 2"},
        {"item not a SEQUENCE", make(TAG_CONT(6), {boolean(false), make(TAG_SEQ, {int_value(1)})}),
         "tag != SEQ"},
    };
    for (const Case& c : cases) {
        // Decoding happens in the constructor, so a bad form is refused there and no half-read
        // constraint is left to fail later in validation.
        std::string why = reason_of([&] { Asn1SubTypeSpec s(c.value); });
        EXPECT_EQ(reason_prefix(why), c.expect) << c.what;
    }
}

TEST(SubtypedType, TypeValueRangeAndSizeQueries) {
    Asn1Type t = subtype(integer(), {range(0, 255)});
    Asn1Value tv = t;
    ASSERT_TRUE(tv);
    EXPECT_EQ(tv.tag(), TAG_CONT(16));
    ASSERT_EQ(tv.num_comps(), 2u);
    Asn1Type back{Asn1Value(static_cast<DataUnit>(tv).copy())};
    EXPECT_EQ(back.kind(), AK_SUBTYPE);
    EXPECT_EQ(ftype(back), "INTEGER (0 .. 255)");
    EXPECT_EQ(outcome(back, int_value(256)), "val > up");
    EXPECT_EQ(back.base_kind(), AK_INTEGER);

    Asn1Type octs(AK_OCTET_STRING);
    struct Case {
        const char* what;
        Asn1Type type;
        bool range_answer;
        bool size_answer;
        std::string bounds;  // of the first query that answers true
    };
    // Shows an end without a value as "-", so that the bounds of a query can be compared as one
    // string.
    auto fb = [](const Asn1ParsedValue& p) { return p ? fparsed(p.get_parsed_val()) : "-"; };
    // Only a range supplies bounds: 1 | 2 answers false although its smallest and largest values
    // are plain to see. SIZE (2) | SIZE (1..8) gives 1 and 8, so the first alternative, having no
    // range, is passed over. The FROM row shows that the size query can answer true with both ends
    // empty, so a caller has to test the ends before using them.
    const Case cases[] = {
        {"INTEGER (0..255)", t, true, false, "0 255"},
        {"INTEGER (1 | 2)", subtype(integer(), {single(1), single(2)}), false, false, ""},
        {"OCTET STRING (SIZE (1..8))", subtype(octs, {nested(ASTK_SIZE, {range(1, 8)})}), false,
         true, "1 8"},
        {"OCTET STRING (SIZE (2) | SIZE (1..8))",
         subtype(octs, {nested(ASTK_SIZE, {single(2)}), nested(ASTK_SIZE, {range(1, 8)})}), false,
         true, "1 8"},
        {"SEQUENCE OF subtyped by a single value", subtype(sequence_of(integer()), {single(1)}),
         false, false, ""},
        {"OCTET STRING (FROM (\"A\"))", subtype(octs, {nested(ASTK_FROM, {single_str("A")})}),
         false, true, "- -"},
    };
    for (const Case& c : cases) {
        Asn1ParsedValue lo, hi;
        // Both flags start out true so that the check for closed ends proves the query has written
        // them; starting from false it would pass even if they were left alone.
        bool lo_open = true, hi_open = true;
        EXPECT_EQ(c.type.get_range(lo, lo_open, hi, hi_open), c.range_answer) << c.what;
        if (c.range_answer) {
            EXPECT_EQ(fb(lo) + " " + fb(hi), c.bounds) << c.what;
            EXPECT_FALSE(lo_open || hi_open) << c.what;
        }
        // Clears what the range query may have stored. Otherwise bounds left from it could be
        // taken for an answer of the size query.
        lo = hi = Asn1ParsedValue();
        EXPECT_EQ(c.type.get_size_constraint(lo, lo_open, hi, hi_open), c.size_answer) << c.what;
        if (c.size_answer) {
            EXPECT_EQ(fb(lo) + " " + fb(hi), c.bounds) << c.what;
        }
    }
}

TEST(SubtypedType, EverythingElseIsTheParents) {
    // Two levels of constraints, so each query has to pass through both to reach INTEGER. A single
    // level would not show whether the delegation continues.
    Asn1Type t = subtype(subtype(integer(), {range(0, 100)}), {range(0, 50)});
    EXPECT_EQ(t.base_kind(), AK_INTEGER);
    EXPECT_EQ(t.primitive_type().kind(), AK_INTEGER);
    EXPECT_EQ(t.cmp(int_value(3), int_value(40)), -1);
    EXPECT_TRUE(t.equivalent(int_value(7), int_value(7)));
    EXPECT_EQ(fvalue(t, int_value(42)), "42");
    Asn1Value real = t.determine_real_val(asn1pv::number(12), false, 0);
    EXPECT_EQ(asn1test::enc(real), "02 01 0C");
    // parent() goes up one level only and gives the inner subtype, in contrast to base_kind() and
    // primitive_type(), which go down to INTEGER.
    EXPECT_EQ(Asn1TypeSubType(t).parent().kind(), AK_SUBTYPE);
    EXPECT_EQ(reason_prefix(reason_of([] { Asn1TypeSubType v{Asn1Type(AK_BOOLEAN)}; })),
              "Asn1TypeSubType view of a type of kind BOOLEAN");

    // The views take over the caller's lists.
    Asn1SubTypeSpecArray list = spec_array({range(1, 2), single(5)});
    Asn1SubTypeSize size(ASTK_SIZE, list);
    EXPECT_EQ(list.size, 0u);
    EXPECT_EQ(size.constraints().size, 2u);
    // A second list is needed because the first one was emptied by the constructor above; the
    // refusal is thus tested with a list that has contents, and the kind alone is at fault.
    Asn1SubTypeSpecArray list2 = spec_array({range(1, 2)});
    EXPECT_EQ(reason_prefix(reason_of([&] { Asn1SubTypeSize bad(ASTK_RANGE, list2); })),
              "Impossible DataSize kind: RANGE");
}

TEST(SubtypedType, NamesResolveLateAndCyclesAreCaught) {
    // INTEGER (0 .. limit) where limit is assigned only after the type was built.
    Asn1Type t = subtype(
        integer(),
        {Asn1SubTypeRange(pnum(0), false,
                          Asn1ParsedValue(asn1pv::defined(du("CstLate"), du("limit"))), false)});
    // Printing works before the module exists because the reference is written by name and not
    // looked up. With CstLate given as the current module, the prefix is left out and only limit
    // remains.
    EXPECT_EQ(ftype(t, 0, 1000, EXPLICIT_TAGGING, "CstLate"), "INTEGER (0 .. limit)");
    Asn1Module late(du("CstLate"), Oid(), EXPLICIT_TAGGING);
    late.add_value(du("limit"), integer(), pnum(20));
    // Loop ::= INTEGER (INCLUDES Loop)
    late.add_type(
        du("Loop"),
        subtype(integer(), {Asn1SubTypeContained(Asn1TypeDefinedType(du("CstLate"), du("Loop")))}));
    // From here on the names can be found. The same t, built earlier and not touched since, now
    // takes 20 as its upper end: it admits 20 and refuses 21.
    Asn1Module::add_module(late);
    EXPECT_EQ(outcome(t, int_value(20)), "ok");
    EXPECT_EQ(outcome(t, int_value(21)), "val > up");

    ExceptionValue kind;
    // INTEGER admits 1, but INCLUDES asks Loop again about the same value, and that would never
    // end. The recursion check stops it with ProcessFailXValue, a different kind from the
    // InvalidXValue of an undefined constraint, and the exception reaches the caller instead of
    // counting as a mere mismatch of the alternative.
    std::string why = reason_of(
        [] { Asn1TypeDefinedType(du("CstLate"), du("Loop")).validate(int_value(1)); }, &kind);
    EXPECT_EQ(kind, ProcessFailXValue);
    EXPECT_EQ(reason_prefix(why), "Potential recursion detected");
}

}  // namespace constraints_subtype_test_cases
