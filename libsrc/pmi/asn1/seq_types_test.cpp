// SEQUENCE and SET types: type values, notation, matching of components to elements,
// COMPONENTS OF, validation, comparison and component access.
#include <gtest/gtest.h>

#include <string>

#include "pmi/Asn1Registry.h"
#include "seq_test_util.h"

using namespace seqtest;

namespace {

class SeqTypes : public ::testing::Test {
  protected:
    void TearDown() override { asn1_module_hash_cleanup(); }
};

Asn1Module module_with(const char* name,
                       std::initializer_list<std::pair<const char*, Asn1Type>> types) {
    Asn1Module m(du(name), Oid(), EXPLICIT_TAGGING);
    for (const auto& t : types) m.add_type(du(t.first), t.second);
    Asn1Module::add_module(m);
    return m;
}

TEST_F(SeqTypes, TypeValuesRoundTripWithNotation) {
    Asn1Type inner = el_type(AK_SEQUENCE, {el("x", integer()), el("y", Asn1Type(AK_BOOLEAN))});
    struct Case {
        Asn1Type type;
        const char* one_line;
    } cases[] = {
        {el_type(AK_SEQUENCE, {}), "SEQUENCE { }"},
        {el_type(AK_SET, {el("a", integer()), el("b", Asn1Type(AK_BOOLEAN), true)}),
         "SET { a INTEGER, b BOOLEAN OPTIONAL }"},
        {el_type(AK_SEQUENCE, {el("count", integer(), false, pnum(5)), components_of(inner),
                               el("", Asn1Type(AK_NULL))}),
         "SEQUENCE { count INTEGER DEFAULT 5,  COMPONENTS OF SEQUENCE { x INTEGER, y BOOLEAN },"
         "  NULL }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.one_line);
        EXPECT_EQ(ftype(c.type, FMT_ONE_LINE), c.one_line);
        Asn1Value tv = c.type;
        ASSERT_TRUE(tv);
        Asn1Type back{Asn1Value(static_cast<DataUnit>(tv))};
        EXPECT_EQ(back.kind(), c.type.kind());
        EXPECT_EQ(ftype(back, FMT_ONE_LINE), c.one_line);
        EXPECT_EQ(asn1test::enc(static_cast<Asn1Value>(back)), asn1test::enc(tv));
    }
    // Multi-line: element types start in one column.
    Asn1Type t = el_type(AK_SEQUENCE, {el("a", integer()), el("count", Asn1Type(AK_BOOLEAN))});
    EXPECT_EQ(ftype(t), "SEQUENCE {\n    a     INTEGER,\n    count BOOLEAN\n}");
    EXPECT_EQ(ftype(t, FMT_ONE_LINE | FMT_SOFT_SPACES), "SEQUENCE{a INTEGER,count BOOLEAN}");
}

TEST_F(SeqTypes, Views) {
    Asn1ElementArray a(2);
    a[0] = el("a", integer());
    a[1] = el("b", integer());
    Asn1TypeEL t(AK_SET, a);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(t.num_elems(), 2u);
    Asn1TypeEL view{static_cast<Asn1Type>(t)};
    EXPECT_EQ(&view.elems(), &t.elems());
    // Empty views answer empty; views of other kinds are refused.
    Asn1TypeEL none;
    EXPECT_EQ(none.num_elems() + none.total_num_elems() + none.total_elems().size, 0u);
    EXPECT_EQ(none.components(ints(TAG_SEQ, {1})).size, 0u);
    unsigned long pos = 0;
    EXPECT_EQ(reason([&] { none.add_elems(a, pos); }).rfind("Undefined type used", 0), 0u);
    EXPECT_NE(reason([] { Asn1TypeEL x(AK_SET_OF); }), "");
    EXPECT_NE(reason([] { Asn1TypeEL x{Asn1Type(AK_NULL)}; }), "");
    // add_elems checks the room it is given.
    Asn1ElementArray small(1);
    pos = 0;
    EXPECT_EQ(reason([&] { t.add_elems(small, pos); }).rfind("Can't add elems", 0), 0u);
}

TEST_F(SeqTypes, MalformedTypeValuesAreRefused) {
    struct Case {
        const char* what;
        Asn1Value tv;
        const char* reason;
    } cases[] = {
        {"no type", cons(TAG_CONT(5), {cons(TAG_SEQ, {boolean(false)})}), nullptr},
        {"missing flags", cons(TAG_CONT(7), {cons(TAG_SEQ, {static_cast<Asn1Value>(integer())})}),
         "Can't decode boolean"},
        {"extra component",
         cons(TAG_CONT(5), {cons(TAG_SEQ, {static_cast<Asn1Value>(integer()), boolean(false),
                                           boolean(false), asn1pv::number(1), boolean(true)})}),
         "Unexpected value at end of sequence"},
        {"primitive element", cons(TAG_CONT(5), {boolean(true)}), "Invalid elem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExceptionValue k;
        std::string r = reason([&] { Asn1Type t(c.tv); }, &k);
        EXPECT_NE(k, NoException);
        if (c.reason) {
            EXPECT_NE(r.find(c.reason), std::string::npos) << r;
        }
    }
}

TEST_F(SeqTypes, MatchingAndValidation) {
    Asn1Type opt_then_int = el_type(AK_SEQUENCE, {el("a", integer(), true), el("b", integer())});
    Asn1Type int_bool = el_type(AK_SEQUENCE, {el("a", integer()), el("b", Asn1Type(AK_BOOLEAN))});
    Asn1Type set_int_int = el_type(AK_SET, {el("a", integer()), el("b", integer())});
    Asn1Type set_int_bool = el_type(AK_SET, {el("a", integer()), el("b", Asn1Type(AK_BOOLEAN))});
    Asn1Type opt_int = el_type(AK_SEQUENCE, {el("a", integer(), true)});
    Asn1Type nested = el_type(AK_SEQUENCE, {el("s", int_bool)});
    struct Case {
        const char* what;
        Asn1Type type;
        Asn1Value value;
        const char* reason;  // null: valid
    } cases[] = {
        {"optional first takes the only INTEGER", opt_then_int, ints(TAG_SEQ, {1}),
         "!relems[i].optional && !relems[i].dflt"},
        {"both present", opt_then_int, ints(TAG_SEQ, {1, 2}), nullptr},
        {"mandatory skipped", int_bool, cons(TAG_SEQ, {boolean(true)}),
         "Missing sequence component is neither optional nor default"},
        {"more components than elements", opt_int, ints(TAG_SEQ, {1, 2}), "i >= relems.size"},
        {"no element admits the tag", opt_int, cons(TAG_SEQ, {boolean(true)}), "i == relems.size"},
        {"set in any order", set_int_bool, cons(TAG_SET, {boolean(true), int_value(4)}), nullptr},
        {"set duplicate", set_int_int, ints(TAG_SET, {1, 2}), "Duplicate set component"},
        {"set foreign tag", set_int_bool, cons(TAG_SET, {asn1pv::null()}), "i == elems.size"},
        {"SET tag on a SEQUENCE", int_bool, cons(TAG_SET, {int_value(1), boolean(false)}), nullptr},
        {"foreign outer tag", int_bool, cons(TAG_CONT(1), {int_value(1), boolean(false)}),
         "(!ignore_tag && av.tag() != TAG_SEQ)"},
        {"primitive value", int_bool, int_value(3), "!av.constructed()"},
        {"nested misfit", nested, cons(TAG_SEQ, {cons(TAG_SEQ, {int_value(1)})}),
         "!relems[i].optional && !relems[i].dflt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExceptionValue k;
        std::string r = reason([&] { EXPECT_TRUE(c.type.validate(c.value)); }, &k);
        if (!c.reason) {
            EXPECT_EQ(k, NoException) << r;
        } else {
            EXPECT_EQ(k, InvalidXValue);
            EXPECT_NE(r.find(c.reason), std::string::npos) << r;
        }
    }
    // The other universal tag validates but does not pass validate_tag; a foreign outer tag
    // is accepted when the caller ignores tags.
    Asn1Value as_set = cons(TAG_SET, {int_value(1), boolean(false)});
    EXPECT_FALSE(int_bool.validate_tag(as_set));
    EXPECT_TRUE(set_int_bool.validate_tag(as_set));
    EXPECT_TRUE(int_bool.validate(cons(TAG_CONT(1), {int_value(1), boolean(false)}), true));
    Asn1Value retagged = int_bool.add_tags(as_set, false);
    EXPECT_EQ(retagged.tag(), TAG_SEQ);
    EXPECT_EQ(as_set.tag(), TAG_SET);
}

TEST_F(SeqTypes, ComponentsOfIsFlattenedAndResolvedLate) {
    Asn1Type three = el_type(
        AK_SEQUENCE, {el("x", integer()), el("y", integer(), true), el("z", Asn1Type(AK_BOOLEAN))});
    Asn1TypeEL outer = el_type(AK_SEQUENCE, {components_of(three), el("w", Asn1Type(AK_NULL))});
    EXPECT_EQ(outer.num_elems(), 2u);
    EXPECT_EQ(outer.total_num_elems(), 4u);
    Asn1ElementArray flat = outer.total_elems();
    ASSERT_EQ(flat.size, 4u);
    EXPECT_EQ(text(flat[1].name), "y");
    EXPECT_EQ(text(flat[3].name), "w");

    Asn1Value v = cons(TAG_SEQ, {int_value(7), boolean(true), [] {
                                     Asn1Value n;
                                     n.encode_null(TAG_NULL);
                                     return n;
                                 }()});
    EXPECT_TRUE(outer.validate(v));
    Asn1Type ct;
    EXPECT_TRUE(outer.find_component(du("z"), v, ct, false));
    EXPECT_EQ(ct.kind(), AK_BOOLEAN);
    Asn1ValueArray comps = outer.components(v);
    ASSERT_EQ(comps.size, 4u);
    EXPECT_FALSE(comps[1]);

    // A SET included in a SEQUENCE.
    Asn1TypeEL wrong = el_type(AK_SEQUENCE, {components_of(el_type(AK_SET, {el("s", integer())}))});
    std::string r = reason([&] { wrong.total_num_elems(); });
    EXPECT_EQ(r, "Impossible components-of");
    EXPECT_EQ(wrong.total_elems().size, 0u);
    EXPECT_EQ(wrong.components(ints(TAG_SEQ, {1})).size, 0u);
    EXPECT_NE(reason([&] { wrong.validate(ints(TAG_SEQ, {1})); }), "");

    // Included by name: the module appears after the type was built, and a type that
    // includes itself ends with the recursion error instead of running away.
    Asn1TypeEL late = el_type(AK_SEQUENCE, {components_of(Asn1TypeDefinedType(du("Late"), du("T"))),
                                            el("n", Asn1Type(AK_NULL))});
    EXPECT_EQ(reason([&] { late.total_num_elems(); }), "Impossible components-of");
    module_with("Late", {{"T", three}});
    EXPECT_EQ(late.total_num_elems(), 4u);
    module_with(
        "Loop",
        {{"L", el_type(AK_SEQUENCE, {components_of(Asn1TypeDefinedType(du("Loop"), du("L")))})}});
    Asn1TypeEL loop(Asn1Module::find_module_by_name(du("Loop")).find_type(du("L")));
    ExceptionValue k;
    r = reason([&] { loop.total_num_elems(); }, &k);
    EXPECT_EQ(k, ProcessFailXValue);
    EXPECT_NE(r.find("Potential recursion detected"), std::string::npos) << r;
}

TEST_F(SeqTypes, ValuesPrintPresentElementsOnly) {
    Asn1Type t = el_type(AK_SEQUENCE, {el("a", integer(), true), el("flag", Asn1Type(AK_BOOLEAN)),
                                       el("", integer(), true)});
    // The INTEGER goes to `a` (the first element whose type admits it).
    Asn1Value w = cons(TAG_SEQ, {int_value(3), boolean(false)});
    EXPECT_EQ(fvalue(t, w, FMT_ONE_LINE), "{ a 3, flag FALSE }");
    EXPECT_EQ(fvalue(t, w), "{\n    a 3,\n    flag FALSE\n}");
    EXPECT_EQ(fvalue(t, cons(TAG_SEQ, {boolean(true), int_value(9)}), FMT_ONE_LINE),
              "{ flag TRUE, 9 }");
    EXPECT_EQ(fvalue(el_type(AK_SEQUENCE, {}), cons(TAG_SEQ, {}), FMT_ONE_LINE), "{ }");
    // A short buffer is reported, not overrun.
    EXPECT_EQ(reason([&] { fvalue(t, w, FMT_ONE_LINE, 6); }), "Buffer overflow");
}

TEST_F(SeqTypes, EquivalenceComparesAbsentDefaults) {
    Asn1Type t = el_type(AK_SEQUENCE, {el("a", integer()), el("d", integer(), false, pnum(5)),
                                       el("o", Asn1Type(AK_BOOLEAN), true)});
    Asn1Value base = ints(TAG_SEQ, {1});
    struct Case {
        const char* what;
        Asn1Value other;
        bool equal;
    } cases[] = {
        {"same", ints(TAG_SEQ, {1}), true},
        {"default given explicitly", ints(TAG_SEQ, {1, 5}), true},
        {"default given otherwise", ints(TAG_SEQ, {1, 6}), false},
        {"optional present on one side", cons(TAG_SEQ, {int_value(1), boolean(false)}), false},
        {"other value", ints(TAG_SEQ, {2}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(t.equivalent(base, c.other), c.equal);
        EXPECT_EQ(t.equivalent(c.other, base), c.equal);
    }
    // Neither SEQUENCE nor SET values have an order.
    EXPECT_EQ(reason([&] { t.cmp(base, base); }), "Can't compare values of this kind");
}

TEST_F(SeqTypes, ComponentsByName) {
    Asn1Type t = el_type(AK_SET, {el("a", integer()), el("d", integer(), false, pnum(5)),
                                  el("o", Asn1Type(AK_BOOLEAN), true)});
    // In a SET two INTEGER elements cannot both be filled: the first admits every INTEGER.
    Asn1Value v = ints(TAG_SET, {4});
    Asn1Type ct;
    long n = 0;
    EXPECT_TRUE(t.find_component(du("a"), v, ct, false).decode_int(n));
    EXPECT_EQ(n, 4);
    EXPECT_TRUE(t.find_component(du("d"), v, ct, false).decode_int(n));
    EXPECT_EQ(n, 5);
    EXPECT_EQ(ct.kind(), AK_INTEGER);
    ExceptionValue k;
    EXPECT_EQ(reason([&] { t.find_component(du("o"), v, ct, false); }, &k),
              "No value for element named \"o\"");
    EXPECT_EQ(k, NoSuchXValue);
    EXPECT_EQ(reason([&] { t.find_component(du("q"), v, ct, false); }, &k),
              "No element named \"q\"");
    EXPECT_EQ(k, NoSuchXValue);

    DataUnitArray names;
    Asn1TypeArray types;
    Asn1ValueArray values;
    ASSERT_TRUE(t.find_all_components(v, names, types, values, false));
    ASSERT_EQ(names.size, 3u);
    EXPECT_EQ(text(names[2]), "o");
    EXPECT_TRUE(values[1]);
    EXPECT_FALSE(values[2]);
    EXPECT_EQ(types[2].kind(), AK_BOOLEAN);
}

}  // namespace
