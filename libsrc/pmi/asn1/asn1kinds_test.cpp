// Operations across every kind: the views, value ordering, and the nesting guard of every
// operation that resolves a defined type.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "asn1type_test_util.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1SubType.h"

// This file's cases and helpers, apart from the other files built with it.
namespace asn1kinds_test_cases {

using namespace typetest;

namespace {

// A unit with its own copy of the bytes.
DataUnit owned(const std::string& s) {
    // This constructor takes a pointer to non-const bytes, hence the const_cast. The chain loop
    // needs such units because its strings die at the end of each round.
    return DataUnit(s.size(), reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())));
}

// Shorthand for an INTEGER without named numbers, the leaf type that most cases below are built
// from.
Asn1Type integer() {
    return Asn1TypeNN(AK_INTEGER);
}

// CHOICE { a INTEGER, b BOOLEAN }. The selection tests pick alternative "a", so that name has to
// stay.
Asn1Type choice_ab() {
    Asn1ChoiceElementArray a(2);
    a[0] = Asn1ChoiceElement(du("a"), integer());
    a[1] = Asn1ChoiceElement(du("b"), Asn1Type(AK_BOOLEAN));
    return Asn1TypeChoice(a);
}

// Builds a SEQUENCE or SET with a single element. With components_of left at 0 the element is
// named "a". With a nonzero value it becomes a COMPONENTS OF entry, which has no name of its own,
// so an empty one is passed.
Asn1Type sequence_of_elements(Asn1Kind kind, const Asn1Type& a, char components_of = 0) {
    Asn1ElementArray e(1);
    e[0] = Asn1Element(du(components_of ? "" : "a"), a, 0, Asn1ParsedValue(), components_of);
    return Asn1TypeEL(kind, e);
}

// A parent type restricted to lo..hi. Both flags are false, which closes the range at each end:
// (1, 5) admits 1 and 5 themselves.
Asn1Type subtype_range(const Asn1Type& parent, long lo, long hi) {
    Asn1SubTypeSpecArray s(1);
    s[0] = Asn1SubTypeRange(pnum(lo), false, pnum(hi), false);
    return Asn1TypeSubType(parent, s);
}

// Wraps a type in a context-specific tag. The number is a signed long on purpose: one test passes
// -1 to see it refused.
Asn1Type tagged(long n, Asn1Tagging t, const Asn1Type& inner) {
    return Asn1TypeTagged(CLASS_CONT, pnum(n), t, inner);
}

// Encodes the items in the order given, without sorting or dropping duplicates. The set operations
// therefore get exactly what the caller wrote.
Asn1Value set_of_ints(std::initializer_list<long> items) {
    Asn1Value v;
    v.start_construct(TAG_SET, 0);
    for (long n : items) v.add_component(int_value(n));
    return v;
}

// One type of every kind, in kind order (BOOLEAN first).
std::vector<Asn1Type> one_of_each_kind() {
    // The position in this list carries meaning: the entry at index i must have kind i + 1, and
    // its type value must carry context tag i. A new kind has to be inserted at its place in the
    // enumeration, not appended.
    return {Asn1Type(AK_BOOLEAN),
            integer(),
            Asn1TypeNN(AK_BIT_STRING),
            Asn1Type(AK_OCTET_STRING),
            Asn1Type(AK_NULL),
            sequence_of_elements(AK_SEQUENCE, integer()),
            Asn1TypeE(AK_SEQUENCE_OF, integer()),
            sequence_of_elements(AK_SET, integer()),
            Asn1TypeE(AK_SET_OF, integer()),
            choice_ab(),
            Asn1TypeSelection(du("a"), choice_ab()),
            tagged(1, EXPLICIT_TAGGING, integer()),
            Asn1TypeAny(du("id")),
            Asn1Type(AK_OBJECT_IDENTIFIER),
            Asn1TypeNN(AK_ENUMERATED),
            Asn1Type(AK_REAL),
            subtype_range(integer(), 1, 5),
            Asn1TypeDefinedType(du("Kinds"), du("T"))};
}

// Gives the cases a common clean-up, since they all work on the one process-wide module store.
class KindsTest : public ::testing::Test {
  protected:
    // Empties the store after each test, so that a "Kinds" module added by one test can't answer a
    // look-up in the next. It leaves registered hooks and ANY handlers alone; a test that
    // registers one must remove it itself.
    void TearDown() override { asn1_module_hash_cleanup(); }
};

// Every kind survives its type value with the same notation; every viewing constructor
// shares the body of a type of its own kinds and refuses every other kind.
TEST_F(KindsTest, TypeValuesAndViewsOfEveryKind) {
    // One viewing constructor: the kinds it accepts, and a function that builds the view and hands
    // it back as a plain Asn1Type so that all of them fit one table.
    struct View {
        std::vector<Asn1Kind> kinds;
        std::function<Asn1Type(const Asn1Type&)> of;
    };
    // Three rows accept more than one kind, because the same view class serves, for example, both
    // SEQUENCE and SET. BOOLEAN, OCTET STRING, NULL, OBJECT IDENTIFIER and REAL are in no row, so
    // every view must refuse them.
    const View views[] = {
        {{AK_INTEGER, AK_BIT_STRING, AK_ENUMERATED},
         [](const Asn1Type& t) { return Asn1Type(Asn1TypeNN(t)); }},
        {{AK_SEQUENCE, AK_SET}, [](const Asn1Type& t) { return Asn1Type(Asn1TypeEL(t)); }},
        {{AK_SEQUENCE_OF, AK_SET_OF}, [](const Asn1Type& t) { return Asn1Type(Asn1TypeE(t)); }},
        {{AK_CHOICE}, [](const Asn1Type& t) { return Asn1Type(Asn1TypeChoice(t)); }},
        {{AK_SELECTION}, [](const Asn1Type& t) { return Asn1Type(Asn1TypeSelection(t)); }},
        {{AK_TAGGED}, [](const Asn1Type& t) { return Asn1Type(Asn1TypeTagged(t)); }},
        {{AK_ANY}, [](const Asn1Type& t) { return Asn1Type(Asn1TypeAny(t)); }},
        {{AK_SUBTYPE}, [](const Asn1Type& t) { return Asn1Type(Asn1TypeSubType(t)); }},
        {{AK_DEFINED_TYPE}, [](const Asn1Type& t) { return Asn1Type(Asn1TypeDefinedType(t)); }},
    };
    std::vector<Asn1Type> types = one_of_each_kind();
    // Kinds are numbered from 1, so the count is one less than AK_NUM_KINDS. A kind added to the
    // enumeration but not to the list stops the test here instead of going untested.
    ASSERT_EQ(types.size(), static_cast<size_t>(AK_NUM_KINDS - 1));
    for (size_t i = 0; i < types.size(); ++i) {
        const Asn1Type& t = types[i];
        SCOPED_TRACE(asn1_kind_name(t.kind()));
        // An assertion rather than an expectation: the tag check below derives its number from i
        // and means nothing once the list is out of order.
        ASSERT_EQ(t.kind(), static_cast<Asn1Kind>(i + 1));
        Asn1Value tv = t;
        ASSERT_TRUE(tv);
        // The context tag of a type value is the kind minus one: BOOLEAN, kind 1 at index 0, gets
        // tag 0, and INTEGER gets tag 1.
        EXPECT_EQ(tv.tag(), TAG_CONT(static_cast<uint32_t>(i)));
        Asn1Type back(tv);
        EXPECT_EQ(back.kind(), t.kind());
        EXPECT_EQ(ftype(back, FMT_ONE_LINE), ftype(t, FMT_ONE_LINE));
        // The notation might hide a difference, so the value of the rebuilt type must also encode
        // to the same octets as the first value.
        EXPECT_EQ(asn1test::enc(static_cast<Asn1Value>(back)), asn1test::enc(tv));
        for (const View& v : views) {
            bool own = false;
            for (Asn1Kind k : v.kinds) own |= k == t.kind();
            Asn1Type seen;
            // On refusal the assignment never happens, so seen stays empty and is looked at only
            // in the accepting branch.
            ExceptionValue x = thrown([&] { seen = v.of(t); });
            if (own) {
                EXPECT_EQ(x, NoException);
                // Comparing the body pointers shows that the view shares the type. An equal copy
                // would fail here.
                EXPECT_EQ(seen.atd, t.atd);
            } else {
                EXPECT_EQ(x, InvalidXValue);
            }
            // Every view accepts the empty type.
            EXPECT_EQ(thrown([&] { v.of(Asn1Type()); }), NoException);
        }
    }
}

// Accessors of empty views give empty results without throwing (the views the other
// tests do not cover).
TEST_F(KindsTest, EmptyViewsAnswerEmpty) {
    // The elements of an empty view can be counted, listed and matched against a value, and each
    // answer is an empty result.
    Asn1TypeEL el;
    EXPECT_EQ(el.num_elems(), 0u);
    EXPECT_EQ(el.elems().size, 0u);
    EXPECT_EQ(el.total_num_elems(), 0u);
    EXPECT_EQ(el.total_elems().size, 0u);
    EXPECT_EQ(el.components(int_value(1)).size, 0u);
    Asn1ElementArray out(1);
    unsigned long pos = 0;
    // add_elems is the exception among these calls: it writes into the caller's array, and on an
    // undefined type it throws instead of leaving the array quietly unfilled.
    EXPECT_TRUE(contains(reason_of([&] { el.add_elems(out, pos); }), "Undefined type used"));
    // Walking up from an empty subtype ends at once. Parent, base type and primitive type all come
    // back as empty types.
    Asn1TypeSubType st;
    EXPECT_EQ(st.subtypes().size, 0u);
    EXPECT_FALSE(st.parent());
    EXPECT_FALSE(st.base_type());
    EXPECT_FALSE(st.primitive_type());
    EXPECT_EQ(Asn1TypeDefinedType().module().size(), 0u);
    EXPECT_FALSE(Asn1TypeTagged().tvalue());
}

// The names a view is built with belong to the type, whatever becomes of the caller's bytes.
TEST_F(KindsTest, ViewsKeepTheirOwnNames) {
    char module[] = "Kinds", name[] = "T", alt[] = "a", by[] = "id";
    auto wrap = [](const char* s) { return DataUnit(s); };  // wraps without copying
    Asn1TypeDefinedType ref(wrap(module), wrap(name));
    Asn1TypeSelection sel(wrap(alt), choice_ab());
    Asn1TypeAny any(wrap(by));
    // Overwrites the first byte of each buffer after the views exist. A view that had kept the
    // caller's pointer would now read "#inds" where "Kinds" is expected.
    for (char* s : {module, name, alt, by}) s[0] = '#';
    EXPECT_TRUE(ref.module() == "Kinds");
    EXPECT_TRUE(ref.name() == "T");
    EXPECT_TRUE(sel.elem_name() == "a");
    EXPECT_TRUE(any.defined_by() == "id");
}

// Numbers that must not be negative (OID arcs, tag numbers, bit numbers) refuse a negative
// number instead of reading its octets as an unsigned magnitude.
TEST_F(KindsTest, NegativeNumbersAreRefusedWhereOnlyUnsignedOnesFit) {
    using namespace asn1pv;
    Asn1Module m(du("Kinds"), Oid(), EXPLICIT_TAGGING);
    // A named value of -3, so that the negative number can also arrive through a reference, where
    // the OID notation itself shows no sign.
    m.add_value(du("minus"), integer(), pnum(-3));
    Asn1Module::add_module(m);
    Asn1Type oid(AK_OBJECT_IDENTIFIER);
    // The same bad arc is given twice, once as a literal and once as a reference to Kinds.minus.
    // Both paths must end in the same error.
    for (const Asn1Value& tree : {oid_list({number(1), number(-3)}),
                                  oid_list({number(1), defined(du("Kinds"), du("minus"))})}) {
        EXPECT_TRUE(contains(reason_of([&] { oid.determine_real_val(tree, false, 0); }),
                             "Can't decode unsigned"));
    }
    Asn1Type neg_tag = tagged(-1, IMPLICIT_TAGGING, integer());
    // Adding tags has to encode the tag number, so it throws. The tag check below has a yes or no
    // answer and says no instead.
    EXPECT_TRUE(contains(reason_of([&] { neg_tag.add_tags(int_value(1), false); }),
                         "Can't decode unsigned"));
    // The octet of -1 is 0xFF, which read as unsigned would be 255. A value tagged 255 would then
    // match by mistake, so this is the tag to try.
    EXPECT_FALSE(neg_tag.validate_tag(int_value(1, TAG_CONT(255))));
}

// Ordering by the kind of the type itself, for the kinds the other tests leave out.
TEST_F(KindsTest, OrderingOfTheRemainingKinds) {
    Asn1Module m(du("Kinds"), Oid(), EXPLICIT_TAGGING);
    // T is a reference target for the table below: comparing through it must give the order of
    // INTEGER.
    m.add_type(du("T"), integer());
    Asn1Module::add_module(m);
    Asn1Value e1, e3;
    e1.encode_enum(TAG_ENUM, 1L);
    e3.encode_enum(TAG_ENUM, 3L);
    // The contents 2A, 2B and 2A 01 stand for 1.2, 1.3 and 1.2.1, since the first octet holds 40 *
    // 1 + the second arc. They cover a differing arc and an OID that is a prefix of a longer one,
    // which sorts first.
    const Asn1Value oid12 = Asn1Value(asn1test::hex("06 01 2A")),
                    oid13 = Asn1Value(asn1test::hex("06 01 2B")),
                    oid1231 = Asn1Value(asn1test::hex("06 02 2A 01"));
    Asn1Type implicit2 = tagged(2, IMPLICIT_TAGGING, integer());
    Asn1Type explicit1 = tagged(1, EXPLICIT_TAGGING, integer());
    // want is the exact result of cmp(a, b), not merely its sign, as it is compared with
    // EXPECT_EQ.
    struct Case {
        Asn1Type type;
        Asn1Value a, b;
        int want;
    } cases[] = {
        {Asn1TypeNN(AK_ENUMERATED), e1, e3, -1},
        {Asn1Type(AK_OBJECT_IDENTIFIER), oid12, oid13, -1},
        {Asn1Type(AK_OBJECT_IDENTIFIER), oid12, oid1231, -1},
        {Asn1TypeDefinedType(du("Kinds"), du("T")), int_value(9), int_value(2), 1},
        {implicit2, int_value(5, TAG_CONT(2)), int_value(7, TAG_CONT(2)), -1},
        // An explicit tag without inner value compares equal to anything.
        {explicit1, Asn1Value(asn1test::hex("A1 00")), explicit1.add_tags(int_value(5), false), 0},
        {subtype_range(integer(), 1, 5), int_value(4), int_value(4), 0},
        {subtype_range(Asn1TypeDefinedType(du("Kinds"), du("T")), 1, 5), int_value(2), int_value(3),
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(asn1_kind_name(c.type.kind()));
        EXPECT_EQ(c.type.cmp(c.a, c.b), c.want);
        // Swapping the operands must negate the result, and 0 must stay 0. Each row thus checks
        // both directions.
        EXPECT_EQ(c.type.cmp(c.b, c.a), -c.want);
    }
    // Kinds without an order.
    const Asn1Value any = int_value(1);
    // Takes the types from the full list and keeps the six kinds that have no order. Here the
    // comparison must throw even for a value compared with itself.
    for (const Asn1Type& t : one_of_each_kind()) {
        Asn1Kind k = t.kind();
        if (k != AK_SEQUENCE && k != AK_SET && k != AK_SEQUENCE_OF && k != AK_SET_OF &&
            k != AK_SELECTION && k != AK_ANY)
            continue;
        SCOPED_TRACE(asn1_kind_name(k));
        // SET and SET OF get a constructed SET value and the others a plain INTEGER. The expected
        // refusal depends on the kind, not on the value.
        Asn1Value v = k == AK_SET_OF || k == AK_SET ? set_of_ints({1}) : any;
        ExceptionValue x;
        EXPECT_TRUE(
            contains(reason_of([&] { t.cmp(v, v); }, &x), "Can't compare values of this kind"));
        EXPECT_EQ(x, InvalidXValue);
    }
    // INTEGER does have an order, so this refusal comes from the missing operand alone.
    EXPECT_TRUE(contains(reason_of([&] { integer().cmp(Asn1Value(), any); }),
                         "Undefined ASN-1 value used"));
    // A reference to a missing module or type is NoSuchX.
    ExceptionValue x;
    EXPECT_TRUE(
        contains(reason_of([&] { Asn1TypeDefinedType(du("Nowhere"), du("T")).cmp(any, any); }, &x),
                 "Can't find module Nowhere"));
    EXPECT_EQ(x, NoSuchXValue);
}

// A cyclic module (A ::= B, B ::= A, S ::= a < S) raises the recursion error from every
// operation that resolves names, also through the kinds that wrap a reference, and leaves
// the per-thread count where it was.
TEST_F(KindsTest, EveryResolvingOperationStopsAtTheNestingLimit) {
    Asn1Module m(du("Cyc"), Oid(), EXPLICIT_TAGGING);
    // A and B refer only to each other, so following either name never reaches a real type. S
    // needs its own definition to find the alternative it selects.
    m.add_type(du("A"), Asn1TypeDefinedType(du("Cyc"), du("B")));
    m.add_type(du("B"), Asn1TypeDefinedType(du("Cyc"), du("A")));
    m.add_type(du("S"), Asn1TypeSelection(du("a"), Asn1TypeDefinedType(du("Cyc"), du("S"))));
    Asn1Module::add_module(m);
    const Asn1Type a = Asn1TypeDefinedType(du("Cyc"), du("A"));
    const Asn1Value one = int_value(1), set = set_of_ints({1});

    // Each operation is wrapped to take just the type. Its other arguments are captured, and its
    // result is dropped, as the cases look only at the exception.
    typedef std::function<void(const Asn1Type&)> Op;
    struct Case {
        const char* what;
        Asn1Type type;
        Op op;
    };
    // Output arguments shared by several cases. Nothing reads them afterwards, so what an
    // interrupted call leaves in them doesn't matter.
    Asn1ParsedValue lo, hi;
    bool lo_open = false, hi_open = false;
    Asn1NamedNumberArray names;
    const std::vector<Case> cases = {
        {"base_type", a, [](const Asn1Type& t) { t.base_type(); }},
        {"primitive_type", a, [](const Asn1Type& t) { t.primitive_type(); }},
        {"needs_explicit", a, [](const Asn1Type& t) { t.needs_explicit(); }},
        {"format_value", a, [&](const Asn1Type& t) { fvalue(t, one); }},
        {"add_tags", a, [&](const Asn1Type& t) { t.add_tags(one, false); }},
        {"remove_tags", a, [&](const Asn1Type& t) { t.remove_tags(one); }},
        {"validate_tag", a, [&](const Asn1Type& t) { t.validate_tag(one); }},
        {"validate", a, [&](const Asn1Type& t) { t.validate(one); }},
        {"get_range", a, [&](const Asn1Type& t) { t.get_range(lo, lo_open, hi, hi_open); }},
        {"get_size_constraint", a,
         [&](const Asn1Type& t) { t.get_size_constraint(lo, lo_open, hi, hi_open); }},
        {"get_enum_identifiers", a, [&](const Asn1Type& t) { t.get_enum_identifiers(names); }},
        {"equivalent", a, [&](const Asn1Type& t) { t.equivalent(one, one); }},
        {"cmp", a, [&](const Asn1Type& t) { t.cmp(one, one); }},
        {"determine_real_val", a,
         [](const Asn1Type& t) { t.determine_real_val(asn1pv::number(1), false, 0); }},
        {"find_component", a,
         [&](const Asn1Type& t) {
             Asn1Type ct;
             t.find_component(du("x"), one, ct, false);
         }},
        {"find_all_components", a,
         [&](const Asn1Type& t) {
             DataUnitArray n;
             Asn1TypeArray ty;
             Asn1ValueArray v;
             t.find_all_components(one, n, ty, v, false);
         }},
        {"set_is_subset", a, [&](const Asn1Type& t) { t.set_is_subset(set, set, false); }},
        {"set_add_members", a,
         [&](const Asn1Type& t) {
             // Works on a copy, because set is captured by reference and used by the set_is_subset
             // case too.
             Asn1Value to = set;
             t.set_add_members(set, to);
         }},
        {"selection validate", Asn1TypeDefinedType(du("Cyc"), du("S")),
         [&](const Asn1Type& t) { t.validate(one); }},
        {"selection base_type", Asn1TypeSelection(du("a"), a),
         [](const Asn1Type& t) { t.base_type(); }},
        {"tagged validate", tagged(1, IMPLICIT_TAGGING, a),
         [&](const Asn1Type& t) { t.validate(int_value(1, TAG_CONT(1))); }},
        {"subtype validate", subtype_range(a, 1, 5), [&](const Asn1Type& t) { t.validate(one); }},
        {"sequence of validate", Asn1TypeE(AK_SEQUENCE_OF, a),
         [&](const Asn1Type& t) {
             // The list needs at least one component: it is the component that has to be checked
             // against the cyclic element type.
             Asn1Value v;
             v.start_construct(TAG_SEQ, 0);
             v.add_component(one);
             t.validate(v);
         }},
        {"components of", sequence_of_elements(AK_SEQUENCE, a, 1),
         [](const Asn1Type& t) { Asn1TypeEL(t).total_num_elems(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExceptionValue x;
        // Both the text and the exception type are checked, so an unrelated failure, such as a
        // name that isn't found, can't pass for the nesting limit.
        EXPECT_TRUE(contains(reason_of([&] { c.op(c.type); }, &x), "Potential recursion detected"));
        EXPECT_EQ(x, ProcessFailXValue);
    }
    // A resolver that answers with an ANY DEFINED BY type again.
    auto again = [](const DataUnit&, const DataUnit&, const Asn1Value&) -> Asn1Type {
        return Asn1TypeAny(du("id"));
    };
    ASSERT_TRUE(Asn1Type::register_any_handler(du("value"), du("id"), again));
    // SEQUENCE { id INTEGER, value ANY DEFINED BY id }. The handler is registered for exactly
    // these two names, so resolving "value" calls it, gets another ANY defined by "id", and
    // resolves again.
    Asn1ElementArray e(2);
    e[0] = Asn1Element(du("id"), integer());
    e[1] = Asn1Element(du("value"), Asn1TypeAny(du("id")));
    Asn1Type seq = Asn1TypeEL(AK_SEQUENCE, e);
    Asn1Value v;
    v.start_construct(TAG_SEQ, 0);
    // The first 1 is the id, the second the value whose type the handler is asked for.
    v.add_component(one);
    v.add_component(one);
    const std::vector<std::pair<const char*, Op>> any_ops = {
        {"validate", [&](const Asn1Type& t) { t.validate(v); }},
        {"format_value", [&](const Asn1Type& t) { fvalue(t, v, FMT_OMIT_ANY_TYPE); }},
        {"equivalent", [&](const Asn1Type& t) { t.equivalent(v, v); }},
        {"convert",
         [&](const Asn1Type& t) {
             t.determine_real_val(asn1pv::structured({asn1pv::number(1), asn1pv::number(1)}), false,
                                  0);
         }},
    };
    for (const auto& c : any_ops) {
        SCOPED_TRACE(c.first);
        ExceptionValue x;
        EXPECT_TRUE(
            contains(reason_of([&] { c.second(seq); }, &x), "Potential recursion detected"));
        EXPECT_EQ(x, ProcessFailXValue);
    }
    // Must be undone here, since the clean-up after the test empties the module store and not the
    // handler table.
    Asn1Type::unregister_any_handler(du("value"), du("id"), again);

    // Nothing stays counted: a chain of 199 references still resolves.
    Asn1Module chain(du("Chain"), Oid(), EXPLICIT_TAGGING);
    // Builds T0 -> T1 -> ... -> T199, which is 199 references, with T199 as the INTEGER at the
    // end.
    for (int i = 0; i < 199; ++i) {
        std::string from = "T" + std::to_string(i), to = "T" + std::to_string(i + 1);
        chain.add_type(owned(from), Asn1TypeDefinedType(du("Chain"), owned(to)));
    }
    chain.add_type(du("T199"), integer());
    Asn1Module::add_module(chain);
    // This runs after all the failures above on the same thread. Counts left behind by them would
    // use up part of the limit, and this long chain would then fail.
    EXPECT_EQ(Asn1TypeDefinedType(du("Chain"), du("T0")).base_kind(), AK_INTEGER);
    EXPECT_TRUE(Asn1TypeDefinedType(du("Chain"), du("T0")).validate(one));
}

}  // namespace

}  // namespace asn1kinds_test_cases
