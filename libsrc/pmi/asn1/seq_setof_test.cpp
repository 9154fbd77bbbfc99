// SEQUENCE OF and SET OF types: type values, notation, validation, conversion, member
// access and the SET OF multiset algebra.
#include <gtest/gtest.h>

#include <string>

#include "seq_test_util.h"

using namespace seqtest;

namespace {

Asn1Type set_of_int() {
    return Asn1TypeE(AK_SET_OF, integer());
}
Asn1Type seq_of_int() {
    return Asn1TypeE(AK_SEQUENCE_OF, integer());
}

TEST(SeqOf, TypeValuesNotationAndViews) {
    Asn1Type inner = integer();
    uint32_t refs = inner.atd->refs;
    Asn1TypeE so(AK_SET_OF, inner);
    EXPECT_EQ(inner.atd->refs, refs + 1);
    EXPECT_EQ(so.elem().atd, inner.atd);
    EXPECT_FALSE(Asn1TypeE().elem());

    Asn1Type nested = Asn1TypeE(AK_SEQUENCE_OF, el_type(AK_SEQUENCE, {el("a", so)}));
    for (const Asn1Type& t : {static_cast<Asn1Type>(so), nested}) {
        Asn1Value tv = t;
        Asn1Type back{Asn1Value(static_cast<DataUnit>(tv))};
        EXPECT_EQ(back.kind(), t.kind());
        EXPECT_EQ(ftype(back, FMT_ONE_LINE), ftype(t, FMT_ONE_LINE));
        EXPECT_EQ(asn1test::enc(static_cast<Asn1Value>(back)), asn1test::enc(tv));
    }
    EXPECT_EQ(ftype(nested, FMT_ONE_LINE), "SEQUENCE OF SEQUENCE { a SET OF INTEGER }");
    EXPECT_EQ(fvalue(seq_of_int(), ints(TAG_SEQ, {1, 2}), FMT_ONE_LINE), "{ 1, 2 }");
    EXPECT_EQ(fvalue(seq_of_int(), ints(TAG_SEQ, {}), FMT_ONE_LINE), "{ }");
    EXPECT_EQ(fvalue(seq_of_int(), ints(TAG_SEQ, {1, 2})), "{\n    1,\n    2\n}");

    EXPECT_NE(reason([] { Asn1Type t(cons(TAG_CONT(6), {})); }), "");
    EXPECT_EQ(reason([] {
                  Asn1Type t(cons(TAG_CONT(8), {static_cast<Asn1Value>(integer()),
                                                static_cast<Asn1Value>(integer())}));
              }).find("Unexpected value at end of sequence"),
              0u);
    EXPECT_NE(reason([] { Asn1TypeE t(AK_SET, integer()); }), "");
    EXPECT_NE(reason([] { Asn1TypeE t{Asn1Type(AK_BOOLEAN)}; }), "");
}

TEST(SeqOf, Validation) {
    struct Case {
        const char* what;
        Asn1Type type;
        Asn1Value value;
        bool ignore_tag;
        const char* reason;  // null: valid
    } cases[] = {
        {"empty set", set_of_int(), ints(TAG_SET, {}), false, nullptr},
        {"set", set_of_int(), ints(TAG_SET, {1, 1, 2}), false, nullptr},
        {"set tagged SEQ", set_of_int(), ints(TAG_SEQ, {1}), false,
         "!ignore_tag && av.tag() != TAG_SET"},
        {"set tagged SEQ, tag ignored", set_of_int(), ints(TAG_SEQ, {1}), true, nullptr},
        {"sequence tagged SET", seq_of_int(), ints(TAG_SET, {1}), false,
         "!ignore_tag && av.tag() != TAG_SEQ"},
        {"primitive", seq_of_int(), int_value(1, TAG_SEQ), false, "!av.constructed()"},
        {"bad member", seq_of_int(), cons(TAG_SEQ, {int_value(1), boolean(true)}), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExceptionValue k;
        std::string r = reason([&] { EXPECT_TRUE(c.type.validate(c.value, c.ignore_tag)); }, &k);
        if (!c.reason) {
            EXPECT_EQ(k, NoException) << r;
        } else {
            EXPECT_EQ(k, InvalidXValue);
            EXPECT_NE(r.find(c.reason), std::string::npos) << r;
        }
    }
    EXPECT_EQ(reason([&] { seq_of_int().cmp(ints(TAG_SEQ, {}), ints(TAG_SEQ, {})); }),
              "Can't compare values of this kind");
}

TEST(SeqOf, MembersByNumber) {
    Asn1Value v = ints(TAG_SET, {7, 8, 9});
    Asn1Type ct;
    unsigned long n = 0;
    Asn1Value count = set_of_int().find_component(du("0"), v, ct, false);
    EXPECT_TRUE(count.decode_unsigned(n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(ct.atd, asn1_plain_integer_type().atd);
    long m = 0;
    EXPECT_TRUE(set_of_int().find_component(du("2"), v, ct, false).decode_int(m));
    EXPECT_EQ(m, 8);
    EXPECT_EQ(ct.kind(), AK_INTEGER);
    struct Case {
        const char* name;
        ExceptionValue kind;
        const char* reason;
    } cases[] = {
        {"4", NoSuchXValue, "Subscript too large: 4"},
        {"x1", InvalidXValue, "Invalid number: x1"},
        {"-1", InvalidXValue, "Invalid number: -1"},
        // Past the range of the counter: refused, not wrapped round to a small number.
        {"18446744073709551617", InvalidXValue, "Invalid number: 18446744073709551617"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExceptionValue k;
        EXPECT_EQ(reason([&] { set_of_int().find_component(du(c.name), v, ct, false); }, &k),
                  c.reason);
        EXPECT_EQ(k, c.kind);
    }
    // Paths go through members.
    Asn1Type outer = el_type(AK_SEQUENCE, {el("list", seq_of_int())});
    Asn1Value ov = cons(TAG_SEQ, {ints(TAG_SEQ, {4, 5})});
    EXPECT_TRUE(outer.find_subcomponent(du("list.2"), ov, ct, false).decode_int(m));
    EXPECT_EQ(m, 5);
}

TEST(SeqOf, ConversionKeepsItemOrder) {
    Asn1Value tree = asn1pv::structured({asn1pv::number(3), asn1pv::number(1), asn1pv::number(3)});
    Asn1Value r = set_of_int().determine_real_val(tree, false, 0);
    EXPECT_EQ(r.tag(), TAG_SET);
    EXPECT_EQ(members_text(r), "3 1 3");
    r = seq_of_int().determine_real_val(asn1pv::flags(0, asn1pv::structured({})), false, 0);
    EXPECT_EQ(r.tag(), TAG_SEQ);
    EXPECT_EQ(r.num_comps(), 0u);
    EXPECT_EQ(reason([] { seq_of_int().determine_real_val(asn1pv::number(1), false, 0); }),
              "Expected SEQUENCE_OF but found a signed number instead");
    EXPECT_NE(reason([] {
                  seq_of_int().determine_real_val(asn1pv::structured({asn1pv::boolean(true)}),
                                                  false, 0);
              }),
              "");
}

TEST(SeqOf, EquivalenceOfSetsIgnoresOrder) {
    EXPECT_TRUE(set_of_int().equivalent(ints(TAG_SET, {1, 2, 2}), ints(TAG_SET, {2, 1, 2})));
    EXPECT_FALSE(set_of_int().equivalent(ints(TAG_SET, {1, 1, 2}), ints(TAG_SET, {2, 1, 2})));
    EXPECT_FALSE(seq_of_int().equivalent(ints(TAG_SEQ, {1, 2}), ints(TAG_SEQ, {2, 1})));
    EXPECT_TRUE(seq_of_int().equivalent(ints(TAG_SEQ, {1, 2}), ints(TAG_SEQ, {1, 2})));
    EXPECT_FALSE(seq_of_int().equivalent(ints(TAG_SEQ, {1, 2}), ints(TAG_SEQ, {1, 2, 3})));
}

// INTEGER members are matched by their numbers; the same INTEGER under a tag is compared
// pair by pair. Both must give the same answers.
class SetAlgebra : public ::testing::TestWithParam<bool> {
  protected:
    Asn1Type t = GetParam()
                     ? set_of_int()
                     : Asn1Type(Asn1TypeE(AK_SET_OF, Asn1TypeTagged(CLASS_UNIV, pnum(2),
                                                                    IMPLICIT_TAGGING, integer())));
};

TEST_P(SetAlgebra, Table) {
    struct Subset {
        std::initializer_list<long> a, b;
        bool same_size, result;
    } subsets[] = {
        {{1, 2, 2}, {2, 1, 2, 3}, false, true},
        {{1, 2, 2}, {2, 1, 2, 3}, true, false},
        {{2, 2}, {2, 3}, false, false},
        {{}, {}, true, true},
        {{}, {4}, false, true},
        {{4}, {}, false, false},
    };
    for (const Subset& c : subsets) {
        Asn1Value a = ints(TAG_SET, c.a), b = ints(TAG_SET, c.b);
        SCOPED_TRACE(members_text(a) + " in " + members_text(b));
        EXPECT_EQ(t.set_is_subset(a, b, c.same_size), c.result);
    }
    struct Intersect {
        std::initializer_list<long> a, b;
        bool result;
    } intersects[] = {{{1, 5}, {7, 5}, true},
                      {{1, 2}, {3}, false},
                      {{}, {1}, false},
                      {{-5, 0}, {5, 256}, false},
                      {{-256}, {1, -256}, true}};
    for (const Intersect& c : intersects)
        EXPECT_EQ(t.set_intersects_with(ints(TAG_SET, c.a), ints(TAG_SET, c.b)), c.result);
    // Members are the same by number, whatever their encodings.
    Asn1Value long_form(asn1test::hex("31 04 02 02 00 05"));
    EXPECT_TRUE(t.set_is_subset(long_form, ints(TAG_SET, {5}), true));

    enum Op { ADD, REMOVE, DEDUP };
    struct Edit {
        Op op;
        std::initializer_list<long> arg, target;
        const char* result;
    } edits[] = {
        {ADD, {2, 4, 4}, {1, 2}, "1 2 4 4"},
        {ADD, {}, {1}, "1"},
        {REMOVE, {2, 2}, {1, 2, 3, 2}, "1 3"},
        {REMOVE, {5}, {1}, "1"},
        {REMOVE, {2}, {2, 2}, "2"},
        {REMOVE, {3, 1}, {1, 2, 3, 1}, "2 1"},
        {DEDUP, {}, {1, 2, 1, 3, 2}, "1 3 2"},
        {DEDUP, {}, {-1, 1, -1}, "1 -1"},
        {DEDUP, {}, {}, ""},
    };
    for (const Edit& e : edits) {
        Asn1Value arg = ints(TAG_SET, e.arg), target = ints(TAG_SET, e.target);
        Asn1Value before = target;
        SCOPED_TRACE(std::to_string(e.op) + ": " + members_text(arg) + " / " +
                     members_text(target));
        bool ok = e.op == ADD      ? t.set_add_members(arg, target)
                  : e.op == REMOVE ? t.set_remove_members(arg, target)
                                   : t.set_remove_dup_members(target);
        EXPECT_TRUE(ok);
        EXPECT_EQ(members_text(target), e.result);
        // The edited value still encodes and validates; other handles keep the old value.
        EXPECT_EQ(Asn1Value(static_cast<DataUnit>(target)).num_comps(), target.num_comps());
        EXPECT_EQ(members_text(before), members_text(ints(TAG_SET, e.target)));
    }
}

INSTANTIATE_TEST_SUITE_P(SeqOf, SetAlgebra, ::testing::Bool());

TEST(SeqOf, SetAlgebraNeedsASetOfBase) {
    Asn1Value a = ints(TAG_SET, {1}), b = ints(TAG_SET, {1, 2});
    // Through a tagged and a defined type the base type decides.
    Asn1Type tagged = Asn1TypeTagged(CLASS_CONT, pnum(2), IMPLICIT_TAGGING, set_of_int());
    EXPECT_TRUE(tagged.set_is_subset(a, b, false));
    for (const Asn1Type& t : {seq_of_int(), integer()}) {
        SCOPED_TRACE(ftype(t, FMT_ONE_LINE));
        EXPECT_EQ(reason([&] { t.set_is_subset(a, b, false); }).rfind("kind != AK_SET_OF", 0), 0u);
        EXPECT_EQ(reason([&] { t.set_remove_dup_members(b); }).rfind("kind != AK_SET_OF", 0), 0u);
    }
    EXPECT_EQ(reason([&] { Asn1Type().set_add_members(a, b); }).rfind("Undefined type used", 0),
              0u);
    EXPECT_EQ(reason([&] {
                  Asn1TypeDefinedType(du("Nowhere"), du("T")).set_intersects_with(a, b);
              }).rfind("Undefined basetype used", 0),
              0u);
}

}  // namespace
