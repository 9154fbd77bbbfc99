// CHOICE, selection and tagged-over-CHOICE types: type values, notation, value notation,
// checks, conversion of value notation, component look-up and ordering.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "asn1type_test_util.h"
#include "pmi/Asn1Registry.h"

// This file's cases and helpers, apart from the other files built with it.
namespace choice_types_test_cases {

using namespace typetest;

namespace {

// The reason of the exception f throws, without the line end the formatter adds.
template <class F>
std::string why(F&& f, ExceptionValue* kind = nullptr) {
    std::string r = reason_of(f, kind);
    while (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
}

Asn1Type choice(std::initializer_list<std::pair<const char*, Asn1Type>> alts) {
    Asn1ChoiceElementArray a(alts.size());
    unsigned long i = 0;
    for (const auto& p : alts) a[i++] = Asn1ChoiceElement(DataUnit(p.first), p.second);
    return Asn1TypeChoice(a);
}

Asn1Value boolean(bool b, Asn1Tag tag = TAG_BOOL) {
    Asn1Value v;
    v.encode_boolean(tag, b ? 1 : 0);
    return v;
}

Asn1Value null_value() {
    Asn1Value v;
    v.encode_null(TAG_NULL);
    return v;
}

Asn1Value wrapped(Asn1Tag tag, const Asn1Value& inner) {
    Asn1Value v;
    v.make_explicit_tagged(tag, inner, 0);
    return v;
}

const Asn1Type INT = Asn1TypeNN(AK_INTEGER);
const Asn1Type BOOL(AK_BOOLEAN);
const Asn1Type NUL(AK_NULL);

// CHOICE { a INTEGER, b [1] IMPLICIT BOOLEAN, c [2] INTEGER, d [3] IMPLICIT INTEGER, NULL }
Asn1Type sample_choice() {
    return choice({{"a", INT},
                   {"b", tagged(CLASS_CONT, 1, IMPLICIT_TAGGING, BOOL)},
                   {"c", tagged(CLASS_CONT, 2, EXPLICIT_TAGGING, INT)},
                   {"d", tagged(CLASS_CONT, 3, IMPLICIT_TAGGING, INT)},
                   {"", NUL}});
}

class ChoiceTest : public ::testing::Test {
  protected:
    void TearDown() override {
        asn1_module_hash_cleanup();
        OidNameRegistry::register_n2o(nullptr);
    }
};

TEST_F(ChoiceTest, TypeValuesRoundTrip) {
    Asn1Type c = sample_choice();
    Asn1Type types[] = {
        c,
        choice({}),
        Asn1TypeSelection(du("b"), c),
        Asn1TypeSelection(du("x"), Asn1TypeDefinedType(du("M"), du("C"))),
        Asn1TypeAny(DataUnit()),
        Asn1TypeAny(du("attributeId")),
        tagged(CLASS_CONT, 0, IMPLICIT_TAGGING, c),
    };
    for (const Asn1Type& t : types) {
        SCOPED_TRACE(ftype(t, FMT_ONE_LINE));
        Asn1Value tv = t;
        ASSERT_TRUE(tv);
        EXPECT_EQ(tv.tag(), TAG_CONT(t.kind() - 1));
        DataUnit ber = tv;
        Asn1Type back{Asn1Value(ber)};
        EXPECT_EQ(back.kind(), t.kind());
        EXPECT_EQ(ftype(back), ftype(t));
        EXPECT_EQ(asn1test::to_hex(static_cast<DataUnit>(static_cast<Asn1Value>(back))),
                  asn1test::to_hex(ber));
    }
    // The unnamed alternative has no PrintableString; names survive the round trip.
    Asn1TypeChoice back{Asn1Type(static_cast<Asn1Value>(c))};
    ASSERT_EQ(back.num_elems(), 5u);
    EXPECT_EQ(text(back.elems()[1].name), "b");
    EXPECT_EQ(back.elems()[4].name.size(), 0u);
    EXPECT_EQ(back.elems()[4].type.kind(), AK_NULL);
}

TEST_F(ChoiceTest, MalformedTypeValuesAreRefused) {
    Asn1Value alt, tv, junk;
    alt.start_construct(TAG_SEQ, 0);
    alt.add_component(static_cast<Asn1Value>(BOOL));
    alt.add_component(static_cast<Asn1Value>(BOOL));
    tv.start_construct(TAG_CONT(9), 0);
    tv.add_component(alt);
    EXPECT_TRUE(
        contains(reason_of([&] { Asn1Type t(tv); }), "Unexpected value at end of sequence"));
    junk.encode_null(TAG_INT);
    Asn1Value sel;
    sel.start_construct(TAG_CONT(10), 0);
    sel.add_component(junk);
    EXPECT_TRUE(contains(reason_of([&] { Asn1Type t(sel); }), "tag != PRINTSTR"));
}

TEST_F(ChoiceTest, TypeNotation) {
    Asn1Type c = choice({{"a", INT}, {"bb", BOOL}});
    struct Case {
        Asn1Type type;
        unsigned long flags;
        const char* text;
    } cases[] = {
        {c, 0, "CHOICE {\n    a  INTEGER,\n    bb BOOLEAN\n}"},
        {c, FMT_ONE_LINE, "CHOICE { a INTEGER, bb BOOLEAN }"},
        {c, FMT_ONE_LINE | FMT_SOFT_SPACES, "CHOICE{a INTEGER,bb BOOLEAN}"},
        {c, FMT_SOFT_SPACES, "CHOICE{\n    a  INTEGER,\n    bb BOOLEAN\n}"},
        {choice({{"x", choice({{"y", NUL}})}}), 0,
         "CHOICE {\n    x CHOICE {\n        y NULL\n    }\n}"},
        {choice({{"", NUL}, {"", INT}}), 0, "CHOICE {\n    NULL,\n    INTEGER\n}"},
        {choice({}), 0, "CHOICE {\n}"},
        {choice({}), FMT_ONE_LINE, "CHOICE { }"},
        {Asn1TypeSelection(du("bb"), c), FMT_ONE_LINE, "bb<CHOICE { a INTEGER, bb BOOLEAN }"},
        {tagged(CLASS_CONT, 0, IMPLICIT_TAGGING, c), FMT_ONE_LINE,
         "[0] IMPLICIT CHOICE { a INTEGER, bb BOOLEAN }"},
        {Asn1TypeAny(DataUnit()), 0, "ANY"},
        {Asn1TypeAny(du("id")), 0, "ANY DEFINED BY id"},
    };
    for (const Case& k : cases) EXPECT_EQ(ftype(k.type, k.flags), k.text);
}

// Every room short of the full text throws "Buffer overflow" and writes nothing past it.
TEST_F(ChoiceTest, NotationNeverWritesPastTheRoom) {
    Asn1Type types[] = {choice({{"a", INT}, {"bb", choice({{"", BOOL}})}}),
                        Asn1TypeSelection(du("a"), choice({{"a", INT}})), Asn1TypeAny(du("id"))};
    for (const Asn1Type& t : types) {
        std::string full = ftype(t);
        for (unsigned long room = 1; room < full.size(); ++room) {
            std::vector<char> buf(full.size() + 8, '#');
            char* p = buf.data();
            unsigned long r = room;
            EXPECT_EQ(why([&] { t.format_type(p, r, 0, EXPLICIT_TAGGING, DataUnit(), 0); }),
                      "Buffer overflow")
                << full << " room " << room;
            for (unsigned long i = room; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#');
        }
    }
}

TEST_F(ChoiceTest, ValuesBelongToTheFirstAlternativeAdmittingTheirTag) {
    Asn1Type c = sample_choice();
    struct Case {
        Asn1Value value;
        const char* text;       // value notation; "<false>" when no alternative admits it
        const char* component;  // alternative that find_component accepts
        Asn1Kind kind;          // and the kind of its type
    } cases[] = {
        {int_value(5), "a : 5", "a", AK_INTEGER},
        {boolean(true, TAG_CONT(1)), "b : TRUE", "b", AK_TAGGED},
        {wrapped(TAG_CONT(2), int_value(7)), "c : 7", "c", AK_TAGGED},
        {null_value(), "NULL", "", AK_NULL},
        {boolean(true), "<false>", nullptr, AK_NONE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        bool fits = k.component != nullptr;
        EXPECT_EQ(fvalue(c, k.value), k.text);
        EXPECT_EQ(c.validate_tag(k.value), fits);
        EXPECT_EQ(c.validate(k.value), fits);
        EXPECT_EQ(c.equivalent(k.value, k.value), fits);
        if (!fits) continue;
        Asn1Type ct;
        Asn1Value got = c.find_component(du(k.component), k.value, ct, false);
        EXPECT_EQ(asn1test::enc(got), asn1test::enc(k.value));
        EXPECT_EQ(ct.kind(), k.kind);
    }
    EXPECT_EQ(fvalue(c, int_value(5), FMT_SOFT_SPACES), "a:5");
    Asn1Type ct;
    EXPECT_TRUE(c.find_component(du("d"), int_value(5, TAG_CONT(3)), ct, false));
    ExceptionValue kind;
    EXPECT_EQ(why([&] { c.find_component(du("b"), int_value(5), ct, false); }, &kind),
              "Invalid tag on choice \"b\"");
    EXPECT_EQ(kind, InvalidXValue);
    EXPECT_EQ(why([&] { c.find_component(du("zz"), int_value(5), ct, false); }, &kind),
              "No choice named \"zz\"");
    EXPECT_EQ(kind, NoSuchXValue);
    // Different alternatives, or different values, are not equivalent.
    EXPECT_FALSE(c.equivalent(int_value(5), int_value(6)));
    EXPECT_FALSE(c.equivalent(int_value(1), boolean(true, TAG_CONT(1))));
    // A later alternative validates although an earlier one throws on the value, and a
    // value its alternative refuses is invalid without an exception.
    EXPECT_TRUE(c.validate(wrapped(TAG_CONT(2), int_value(7))));
    EXPECT_FALSE(c.validate(wrapped(TAG_CONT(2), boolean(true))));
    // The empty CHOICE admits nothing.
    EXPECT_FALSE(choice({}).validate_tag(int_value(1)));
    EXPECT_FALSE(choice({}).validate(int_value(1)));
}

TEST_F(ChoiceTest, Ordering) {
    Asn1Type c = sample_choice();
    EXPECT_EQ(c.cmp(int_value(5), int_value(7)), -1);
    EXPECT_EQ(c.cmp(wrapped(TAG_CONT(2), int_value(9)), wrapped(TAG_CONT(2), int_value(3))), 1);
    for (const auto& pair : {std::make_pair(int_value(1), boolean(true, TAG_CONT(1))),
                             std::make_pair(boolean(true), boolean(false))})
        EXPECT_EQ(why([&] { c.cmp(pair.first, pair.second); }),
                  "Can't compare values of this kind");
}

TEST_F(ChoiceTest, ConversionOfValueNotation) {
    Asn1Type c = sample_choice();
    Asn1Type anon = choice({{"a", BOOL}, {"", INT}});
    Asn1Module m(du("Choices"), Oid(), EXPLICIT_TAGGING);
    m.add_type(du("C"), c);
    m.add_value(du("five"), Asn1TypeDefinedType(du("Choices"), du("C")),
                Asn1ParsedValue(asn1pv::choice(du("a"), asn1pv::number(5))));
    m.add_value(du("three"), INT, pnum(3));
    Asn1Module::add_module(m);
    OidNameRegistry::register_n2o([](const DataUnit& name, Oid& oid) -> bool {
        if (name == "known") oid = Oid("1.2.3");
        return true;
    });
    Asn1Type with_oid =
        choice({{"n", INT},
                {"o", tagged(CLASS_CONT, 3, IMPLICIT_TAGGING, Asn1Type(AK_OBJECT_IDENTIFIER))}});
    struct Case {
        Asn1Type type;
        Asn1Value parsed;
        const char* result;  // BER of the result, or the reason of the failure
    } cases[] = {
        {c, asn1pv::choice(du("b"), asn1pv::boolean(true)), "81 01 FF"},
        {c, asn1pv::choice(du("c"), asn1pv::number(7)), "A2 03 02 01 07"},
        {c, asn1pv::choice(du("zz"), asn1pv::number(1)), "No such choice: \"zz\""},
        {c, asn1pv::null(), "05 00"},
        // Without an alternative name only unnamed alternatives are candidates, unless the
        // notation flag 0x08 lets every alternative try.
        {anon, asn1pv::number(5), "02 01 05"},
        {anon, asn1pv::boolean(true), "Can't resolve anonymous choice in any way"},
        {anon, asn1pv::flags(FMT_OMIT_ANY_TYPE, asn1pv::boolean(true)), "01 01 FF"},
        {choice({}), asn1pv::number(1), "Can't resolve anonymous choice in any way"},
        {c, asn1pv::defined(du("Choices"), du("five")), "02 01 05"},
        {c, asn1pv::defined(du("Choices"), du("three")), "kind != type.base_kind()"},
        {c, asn1pv::defined(du("Nowhere"), du("five")), "Can't find module Nowhere"},
        {with_oid, asn1pv::defined(du("Choices"), du("known")), "83 02 2A 03"},
        {with_oid, asn1pv::defined(du("Choices"), du("unknown")),
         "Can't find any registered oid for name \"unknown\""},
        {c, asn1pv::defined(du("Choices"), du("known")), "Can't find value Choices.known"},
    };
    for (const Case& k : cases) {
        std::string got;
        std::string failure =
            why([&] { got = asn1test::enc(k.type.determine_real_val(k.parsed, false, 0)); });
        if (!failure.empty()) got = failure;
        EXPECT_TRUE(contains(got, k.result)) << got << " / " << k.result;
    }
}

// An implicit tag on a CHOICE cannot replace a tag the CHOICE does not have: it behaves as an
// explicit tag everywhere, while its notation keeps the keyword it was written with.
TEST_F(ChoiceTest, ImplicitTagOverChoiceActsAsExplicit) {
    Asn1Type c = choice({{"a", INT}, {"b", BOOL}});
    for (const Asn1Type& inner : {c, Asn1Type(Asn1TypeAny(DataUnit()))}) {
        Asn1Type t = tagged(CLASS_CONT, 0, IMPLICIT_TAGGING, inner);
        Asn1Value v = t.add_tags(int_value(5), false);
        EXPECT_EQ(asn1test::enc(v), "A0 03 02 01 05");
        EXPECT_TRUE(t.validate(v));
        EXPECT_NE(thrown([&] { t.validate(int_value(5, TAG_CONT(0))); }), NoException);
    }
    Asn1Type t = tagged(CLASS_CONT, 0, IMPLICIT_TAGGING, c);
    Asn1Value five = t.add_tags(int_value(5), false);
    EXPECT_EQ(fvalue(t, five), "a : 5");
    EXPECT_EQ(asn1test::enc(t.remove_tags(five)), "02 01 05");
    EXPECT_EQ(t.cmp(five, t.add_tags(int_value(7), false)), -1);
    EXPECT_TRUE(t.equivalent(five, t.add_tags(int_value(5), false)));
    EXPECT_EQ(asn1test::enc(
                  t.determine_real_val(asn1pv::choice(du("b"), asn1pv::boolean(true)), false, 0)),
              "A0 03 01 01 FF");
    // A defined type naming a CHOICE needs the explicit tag too.
    Asn1Module m(du("Tagging"), Oid(), IMPLICIT_TAGGING);
    m.add_type(du("C"), c);
    Asn1Module::add_module(m);
    Asn1Type viaref =
        tagged(CLASS_CONT, 4, IMPLICIT_TAGGING, Asn1TypeDefinedType(du("Tagging"), du("C")));
    EXPECT_EQ(asn1test::enc(viaref.add_tags(boolean(false), false)), "A4 03 01 01 00");
}

TEST_F(ChoiceTest, Selections) {
    Asn1Type c = choice({{"a", INT}, {"b", tagged(CLASS_CONT, 1, IMPLICIT_TAGGING, BOOL)}});
    Asn1Module m(du("Sel"), Oid(), EXPLICIT_TAGGING);
    m.add_type(du("C"), c);
    m.add_type(du("I"), INT);
    Asn1Module::add_module(m);
    Asn1Type ref = Asn1TypeDefinedType(du("Sel"), du("C"));
    Asn1Value b_true = boolean(true, TAG_CONT(1));

    // b < C acts as b's type, directly or through a reference.
    for (const Asn1Type& from : {c, ref}) {
        Asn1Type sel = Asn1TypeSelection(du("b"), from);
        EXPECT_TRUE(sel.validate_tag(b_true));
        EXPECT_FALSE(sel.validate_tag(int_value(1)));
        EXPECT_EQ(asn1test::enc(sel.add_tags(boolean(true), false)), "81 01 FF");
        EXPECT_TRUE(sel.validate(b_true));
        EXPECT_EQ(fvalue(sel, b_true), " TRUE");
        EXPECT_EQ(fvalue(sel, b_true, FMT_SOFT_SPACES), "TRUE");
        EXPECT_EQ(sel.base_kind(), AK_BOOLEAN);
        EXPECT_FALSE(sel.needs_explicit());
        // A named value of the selected name converts like its inner value; another name
        // is handed on whole to b's type, which refuses it.
        EXPECT_EQ(asn1test::enc(sel.determine_real_val(
                      asn1pv::named(du("b"), asn1pv::boolean(false)), false, 0)),
                  "81 01 00");
        EXPECT_NE(thrown([&] {
                      sel.determine_real_val(asn1pv::named(du("a"), asn1pv::boolean(false)), false,
                                             0);
                  }),
                  NoException);
    }
    // An unknown name: nothing with the CHOICE held directly, the whole CHOICE through a
    // reference.
    Asn1Type lost = Asn1TypeSelection(du("zz"), c);
    EXPECT_EQ(fvalue(lost, int_value(1)), "<false>");
    EXPECT_FALSE(lost.base_type());
    for (auto op : {+[](const Asn1Type& t) { t.validate(int_value(1)); },
                    +[](const Asn1Type& t) { t.add_tags(int_value(1), false); },
                    +[](const Asn1Type& t) { t.validate_tag(int_value(1)); }})
        EXPECT_TRUE(contains(reason_of([&] { op(lost); }), "Undefined type used"));
    Asn1Type whole = Asn1TypeSelection(du("zz"), ref);
    EXPECT_EQ(whole.base_kind(), AK_CHOICE);
    EXPECT_TRUE(whole.needs_explicit());
    EXPECT_EQ(fvalue(whole, int_value(1)), " a : 1");
    // Of something that is not a CHOICE there is nothing to select.
    for (const Asn1Type& from : {Asn1Type(Asn1TypeDefinedType(du("Sel"), du("I"))),
                                 tagged(CLASS_CONT, 1, EXPLICIT_TAGGING, c)})
        EXPECT_TRUE(
            contains(reason_of([&] { Asn1TypeSelection(du("a"), from).validate(int_value(1)); }),
                     "Undefined type used"));
    // Views of other kinds are refused; empty views answer empty.
    EXPECT_EQ(thrown([&] { Asn1TypeChoice{INT}; }), InvalidXValue);
    EXPECT_EQ(Asn1TypeChoice().num_elems(), 0u);
    EXPECT_EQ(Asn1TypeSelection().elem_name().size(), 0u);
    EXPECT_FALSE(Asn1TypeSelection().elem());
    EXPECT_EQ(Asn1TypeAny().defined_by().size(), 0u);
}

// A value of an alternative whose tag an earlier alternative admits would be read back as
// the earlier one's, so such a CHOICE is refused where it is built, whether from
// alternatives or from its type value. What cannot be known yet (ANY, a type of a module
// not loaded) is not held against it.
TEST_F(ChoiceTest, AlternativesSharingATagAreRefused) {
    Asn1Module m(du("Shared"), Oid(), EXPLICIT_TAGGING);
    m.add_type(du("Int"), INT);
    Asn1Module::add_module(m);
    Asn1Type seq_of = Asn1TypeE(AK_SEQUENCE_OF, INT);
    Asn1Type seq = Asn1TypeEL(AK_SEQUENCE);
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, Asn1Type>> alts;
        const char* refused;  // the alternative named in the refusal, or null
    } cases[] = {
        {"same implicit tag",
         {{"a", tagged(CLASS_CONT, 0, IMPLICIT_TAGGING, INT)},
          {"b", tagged(CLASS_CONT, 0, IMPLICIT_TAGGING, BOOL)}},
         "b"},
        {"same universal type", {{"a", INT}, {"b", BOOL}, {"c", INT}}, "c"},
        {"inside a nested CHOICE", {{"a", BOOL}, {"b", choice({{"x", NUL}, {"y", BOOL}})}}, "b"},
        {"through a reference",
         {{"a", INT}, {"b", Asn1TypeDefinedType(du("Shared"), du("Int"))}},
         "b"},
        {"SEQUENCE and SEQUENCE OF", {{"s", seq}, {"t", seq_of}}, "t"},
        {"explicit and implicit [1]",
         {{"a", tagged(CLASS_CONT, 1, EXPLICIT_TAGGING, INT)},
          {"b", tagged(CLASS_CONT, 1, IMPLICIT_TAGGING, NUL)}},
         "b"},
        {"distinct tags",
         {{"a", INT}, {"b", tagged(CLASS_CONT, 2, IMPLICIT_TAGGING, INT)}},
         nullptr},
        {"a class apart",
         {{"a", tagged(CLASS_CONT, 2, IMPLICIT_TAGGING, INT)},
          {"b", tagged(CLASS_APPL, 2, IMPLICIT_TAGGING, INT)}},
         nullptr},
        {"ANY admits what it is given", {{"a", Asn1TypeAny(DataUnit())}, {"b", INT}}, nullptr},
        {"module not loaded",
         {{"a", INT}, {"b", Asn1TypeDefinedType(du("Later"), du("T"))}},
         nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // From alternatives.
        Asn1ChoiceElementArray a(k.alts.size());
        for (unsigned long i = 0; i < k.alts.size(); ++i)
            a[i] = Asn1ChoiceElement(du(k.alts[i].first), k.alts[i].second);
        ExceptionValue kind = NoException;
        std::string got = why([&] { Asn1TypeChoice c(a); }, &kind);
        // From the type value, written by hand as the metadata repository would send it.
        Asn1Value tv;
        tv.start_construct(TAG_CONT(9), 0);
        for (const auto& alt : k.alts) {
            Asn1Value seq_v, name;
            seq_v.start_construct(TAG_SEQ, 0);
            name.encode_octets(TAG_PRINTSTR, du(alt.first));
            seq_v.add_component(name);
            seq_v.add_component(static_cast<Asn1Value>(alt.second));
            tv.add_component(seq_v);
        }
        ExceptionValue tv_kind = NoException;
        std::string tv_got = why([&] { Asn1Type t(tv); }, &tv_kind);
        if (!k.refused) {
            EXPECT_EQ(got, "");
            EXPECT_EQ(tv_got, "");
            continue;
        }
        std::string expected = "Invalid tag on choice \"" + std::string(k.refused) + "\"";
        EXPECT_EQ(got, expected);
        EXPECT_EQ(kind, InvalidXValue);
        EXPECT_EQ(tv_got, expected);
        EXPECT_EQ(tv_kind, InvalidXValue);
    }
}

TEST_F(ChoiceTest, ViewTakesOverTheAlternatives) {
    Asn1ChoiceElementArray a(2);
    a[0] = Asn1ChoiceElement(du("x"), INT);
    a[1] = Asn1ChoiceElement(du("y"), BOOL);
    Asn1TypeChoice c(a);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(c.num_elems(), 2u);
    Asn1TypeChoice view{Asn1Type(c)};
    EXPECT_EQ(view.atd, c.atd);
    EXPECT_EQ(text(view.elems()[1].name), "y");
}

// A CHOICE that contains itself through a reference raises the recursion error instead of
// exhausting the stack.
TEST_F(ChoiceTest, CyclicChoiceRaisesTheRecursionError) {
    Asn1Module m(du("Cycle"), Oid(), EXPLICIT_TAGGING);
    m.add_type(du("C"), choice({{"", Asn1TypeDefinedType(du("Cycle"), du("C"))}, {"n", INT}}));
    Asn1Module::add_module(m);
    Asn1Type c = Asn1TypeDefinedType(du("Cycle"), du("C"));
    EXPECT_TRUE(contains(reason_of([&] { c.validate_tag(boolean(true)); }),
                         "Potential recursion detected"));
    EXPECT_TRUE(contains(reason_of([&] { c.determine_real_val(asn1pv::number(1), false, 0); }),
                         "Potential recursion detected"));
}

}  // namespace

namespace {

// Alternatives and selections that name types of a module not yet loaded start to work
// once the module is there: nothing is resolved ahead of use.
TEST_F(ChoiceTest, ReferencesResolveLate) {
    Asn1Type later = Asn1TypeDefinedType(du("LoadedLater"), du("Flag"));
    Asn1Type c = choice({{"n", INT}, {"flag", later}});
    Asn1Type sel = Asn1TypeSelection(du("b"), Asn1TypeDefinedType(du("LoadedLater"), du("C")));
    Asn1Value t = boolean(true, TAG_CONT(5));
    EXPECT_FALSE(c.validate_tag(t));
    EXPECT_EQ(fvalue(c, t), "<false>");
    EXPECT_TRUE(contains(reason_of([&] { sel.validate_tag(t); }), "Undefined type used"));

    Asn1Module m(du("LoadedLater"), Oid(), EXPLICIT_TAGGING);
    m.add_type(du("Flag"), tagged(CLASS_CONT, 5, IMPLICIT_TAGGING, BOOL));
    m.add_type(du("C"),
               choice({{"a", INT}, {"b", Asn1TypeDefinedType(du("LoadedLater"), du("Flag"))}}));
    Asn1Module::add_module(m);
    EXPECT_TRUE(c.validate_tag(t));
    EXPECT_EQ(fvalue(c, t), "flag : TRUE");
    EXPECT_TRUE(sel.validate(t));
    EXPECT_EQ(c.cmp(boolean(false, TAG_CONT(5)), t), -1);
}

}  // namespace

namespace {

// A tag number written as a reference to an INTEGER value prints as that reference and is
// evaluated through the module store when the tag is first needed.
TEST_F(ChoiceTest, TagNumberByReference) {
    Asn1ParsedValue number(asn1pv::defined(du("TagNumbers"), du("tagNo")));
    Asn1Type t = Asn1TypeTagged(CLASS_CONT, number, IMPLICIT_TAGGING, INT);
    EXPECT_EQ(ftype(t, 0, 1000, EXPLICIT_TAGGING, "TagNumbers"), "[tagNo] IMPLICIT INTEGER");
    EXPECT_EQ(ftype(t), "[TagNumbers.tagNo] IMPLICIT INTEGER");
    EXPECT_FALSE(t.validate_tag(int_value(5, TAG_CONT(4))));
    EXPECT_TRUE(
        contains(reason_of([&] { t.add_tags(int_value(5), false); }), "Can't decode unsigned"));
    Asn1Module m(du("TagNumbers"), Oid(), EXPLICIT_TAGGING);
    m.add_value(du("tagNo"), INT, pnum(4));
    Asn1Module::add_module(m);
    EXPECT_EQ(asn1test::enc(t.add_tags(int_value(5), false)), "84 01 05");
    EXPECT_TRUE(t.validate(int_value(5, TAG_CONT(4))));
    EXPECT_EQ(ftype(t, 0, 1000, IMPLICIT_TAGGING, "TagNumbers"), "[tagNo] INTEGER");
}

}  // namespace

}  // namespace choice_types_test_cases
