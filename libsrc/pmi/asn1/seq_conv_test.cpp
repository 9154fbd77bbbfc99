// Conversion of value notation into SEQUENCE and SET values.
#include <gtest/gtest.h>

#include <string>

#include "seq_test_util.h"

// This file's cases and helpers, apart from the other files built with it.
namespace seq_conv_test_cases {

using namespace seqtest;

namespace {

using namespace asn1pv;

Asn1Value nv(const char* name, const Asn1Value& v) {
    return named(du(name), v);
}
// Builds a reference with an empty module name, the form in which a bare identifier reaches the
// converter. The one-element list cases use it to supply an element name inside an OID-style list.
Asn1Value sym(const char* name) {
    return defined(DataUnit(), du(name));
}

// Tags of the components of a value, as text: "INT BOOL".
std::string tags_of(const Asn1Value& v) {
    // The tags keep the brackets that format_tag writes, so an INTEGER followed by a BOOLEAN gives
    // "[INT] [BOOL]". The order is that of the encoded components, which lets callers check
    // placement as well as type.
    std::string s;
    Asn1ValueArray m;
    v.get_components(m);
    for (const Asn1Value& c : m) {
        char* t = format_tag(c.tag());
        if (!s.empty()) s += ' ';
        s += t;
        // format_tag hands over a C string that the caller must free, so its text is appended
        // first.
        free(t);
    }
    return s;
}

class SeqConv : public ::testing::Test {
  protected:
    // Modules live in a table shared by the whole process. Clearing it after each test keeps the
    // "Vals" module of ValueReferences from being visible to later tests.
    void TearDown() override { asn1_module_hash_cleanup(); }
};

TEST_F(SeqConv, NotationTable) {
    Asn1Type bool_t(AK_BOOLEAN);
    // A name and a bare value treat the optional `a` differently. `{ b TRUE }` skips `a` because
    // the name does not match, while an unnamed TRUE is offered to `a` and its refusal is thrown,
    // although `b` could have taken it.
    Asn1Type opt_a = el_type(AK_SEQUENCE, {el("a", integer(), true), el("b", bool_t)});
    Asn1Type seq_ab = el_type(AK_SEQUENCE, {el("a", integer()), el("b", bool_t)});
    // `{ a 1 }` leaves out the mandatory `b` at the end, and conversion still succeeds with
    // "[INT]". Only a mandatory element passed over in favour of a later one is refused at this
    // stage.
    Asn1Type seq_ii = el_type(AK_SEQUENCE, {el("a", integer()), el("b", integer())});
    // The result follows the order of the notation, not of the type: `{ b TRUE, 5 }` gives "[BOOL]
    // [INT]", with the unnamed 5 going to `a`, the only element left. An unnamed TRUE in first
    // place meets `a` first and ends the conversion by throwing.
    Asn1Type set_ab = el_type(AK_SET, {el("a", integer()), el("b", bool_t)});
    Asn1Type set_a = el_type(AK_SET, {el("a", integer())});
    // In value notation `{ count 5 }` looks the same as an object identifier list, so a
    // one-component SEQUENCE must also accept that form. The list has to be the element's name
    // followed by its value: two numbers, or a name other than `count`, are refused.
    Asn1Type count = el_type(AK_SEQUENCE, {el("count", integer())});
    // Neither element has to be supplied, as `a` has a default and `b` is optional. An empty list
    // therefore converts without components, yet an unknown name is still an error.
    Asn1Type dflt =
        el_type(AK_SEQUENCE, {el("a", integer(), false, pnum(1)), el("b", bool_t, true)});
    struct Case {
        const char* what;
        Asn1Type type;
        Asn1Value tree;
        const char* result;  // component tags, or the failure reason (prefix)
        ExceptionValue kind;
    } cases[] = {
        {"optional passed over by name", opt_a, structured({nv("b", asn1pv::boolean(true))}),
         "[BOOL]", NoException},
        {"mandatory passed over", seq_ab, structured({nv("b", asn1pv::boolean(true))}),
         "Unexpected sequence element \"b\" before element \"a\", which is neither optional nor "
         "default",
         InvalidXValue},
        {"missing last element converts", seq_ii, structured({nv("a", number(1))}), "[INT]",
         NoException},
        {"set by position", set_ab, structured({number(5), asn1pv::boolean(true)}), "[INT] [BOOL]",
         NoException},
        {"set element refusing by throwing", set_ab, structured({asn1pv::boolean(true), number(5)}),
         "Expected INTEGER but found a Boolean instead", InvalidXValue},
        {"set named first", set_ab, structured({nv("b", asn1pv::boolean(true)), number(5)}),
         "[BOOL] [INT]", NoException},
        {"unnamed refusal ends the conversion", opt_a, structured({asn1pv::boolean(true)}),
         "Expected INTEGER but found a Boolean instead", InvalidXValue},
        {"set duplicate", set_a, structured({nv("a", number(1)), nv("a", number(2))}),
         "Duplicate element \"a\" in set", InvalidXValue},
        {"set unknown name", set_a, structured({nv("c", number(1))}), "Element \"c\" not in set",
         NoSuchXValue},
        {"set missing element", set_ab, structured({number(1)}),
         "Element \"b\" is missing from set", InvalidXValue},
        {"unknown name at the end", dflt, structured({nv("z", number(1))}),
         "Unrecognized sequence element \"z\"", InvalidXValue},
        {"too many items", count, structured({number(1), number(2)}), "i == relems.size",
         InvalidXValue},
        {"empty list, mandatory element", count, structured({}),
         "A required sequence element not supplied", InvalidXValue},
        {"empty list, all absent-capable", dflt, structured({}), "", NoException},
        {"one-element list", count, oid_list({sym("count"), number(5)}), "[INT]", NoException},
        {"one-element list of numbers", count, oid_list({number(4), number(5)}),
         "Unrecognizable single component sequence", InvalidXValue},
        {"one-element list, unknown name", count, oid_list({sym("other"), number(5)}),
         "Unrecognized sequence element \"other\"", InvalidXValue},
        {"flags wrapper", seq_ab, flags(0, structured({number(1), asn1pv::boolean(false)})),
         "[INT] [BOOL]", NoException},
        {"other form", seq_ab, number(1), "Expected SEQUENCE but found a signed number instead",
         InvalidXValue},
        {"named value with extra part", seq_ab,
         structured({list(PV_NAMED,
                          [] {
                              // A named value normally holds a name and a value. The array is
                              // filled by hand to add a third part, which the converter must
                              // refuse once it has used the first two.
                              Asn1ValueArray a(3);
                              a[0].encode_octets(TAG_PRINTSTR, du("a"));
                              a[1] = number(1);
                              a[2] = number(2);
                              return a;
                          }())}),
         "Unexpected value at end of sequence", InvalidXValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Asn1Value r;
        ExceptionValue k;
        // The lambda stores the converted value in `r`, so it remains available after the call.
        // `k` is compared for successful cases too, so reason() has to set it whether or not
        // something was thrown.
        std::string why = reason([&] { r = c.type.determine_real_val(c.tree, false, 0); }, &k);
        EXPECT_EQ(k, c.kind) << why;
        if (c.kind == NoException) {
            EXPECT_EQ(tags_of(r), c.result);
            // The outer tag is checked separately because tags_of looks only at the components.
            EXPECT_EQ(r.tag(), c.type.kind() == AK_SET ? TAG_SET : TAG_SEQ);
        } else {
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            // Text after the listed reason may change without failing the case.
            EXPECT_EQ(why.rfind(c.result, 0), 0u) << why;
        }
    }
    // A value converted without its last mandatory element is refused by validation.
    Asn1Value partial = seq_ii.determine_real_val(structured({nv("a", number(1))}), false, 0);
    // The return value of validate is dropped, so the check passes only if validation reports its
    // refusal by throwing.
    EXPECT_NE(reason([&] { seq_ii.validate(partial); }), "");
}

TEST_F(SeqConv, ConvertedValuesRoundTripThroughNotation) {
    Asn1Type t = el_type(AK_SEQUENCE, {el("id", integer()), el("flag", Asn1Type(AK_BOOLEAN), true),
                                       el("list", Asn1TypeE(AK_SET_OF, integer()))});
    // Mixes both styles: the unnamed 7 goes to `id` by position, then the name `list` moves past
    // the optional `flag`. The printed text names each element, whichever way it was supplied.
    Asn1Value r = t.determine_real_val(
        structured({number(7), nv("list", structured({number(2), number(3)}))}), false, 0);
    ASSERT_TRUE(t.validate(r));
    EXPECT_EQ(fvalue(t, r, FMT_ONE_LINE), "{ id 7, list { 2, 3 } }");
    // Through BER and back.
    Asn1Value back(static_cast<DataUnit>(r));
    EXPECT_TRUE(t.equivalent(r, back));
}

TEST_F(SeqConv, ValueReferences) {
    Asn1Type t = el_type(AK_SEQUENCE, {el("a", integer())});
    Asn1Module m(du("Vals"), Oid(), EXPLICIT_TAGGING);
    m.add_type(du("T"), t);
    // The value is stored as unconverted notation beside a reference to its type. The unnamed 42
    // becomes the INTEGER component only through conversion.
    m.add_value(du("v1"), Asn1TypeDefinedType(du("Vals"), du("T")),
                Asn1ParsedValue(structured({number(42)})));
    m.add_value(du("flag"), Asn1Type(AK_BOOLEAN), Asn1ParsedValue(asn1pv::boolean(true)));
    Asn1Module::add_module(m);
    Asn1Value r = t.determine_real_val(defined(du("Vals"), du("v1")), false, 0);
    EXPECT_EQ(tags_of(r), "[INT]");
    // The cases fail at successive steps: finding the module, finding the value in it, and
    // matching kinds. `flag` does exist, but a BOOLEAN cannot stand for a SEQUENCE.
    struct Case {
        const char* module;
        const char* name;
        const char* reason;
        ExceptionValue kind;
    } cases[] = {
        {"Nowhere", "v1", "Can't find module Nowhere", NoSuchXValue},
        {"Vals", "v9", "Can't find value Vals.v9", NoSuchXValue},
        {"Vals", "flag", "kind != type.base_kind()", InvalidXValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExceptionValue k;
        std::string why =
            reason([&] { t.determine_real_val(defined(du(c.module), du(c.name)), false, 0); }, &k);
        EXPECT_EQ(k, c.kind);
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
    }
}

// An element type whose conversion answers empty a given number of times first, and counts
// the items it is offered.
struct Reluctant : ATData {
    // Both counters change inside the const determine_real_val, hence mutable.
    mutable int refusals;
    mutable int offers = 0;
    explicit Reluctant(int n) : ATData(AK_INTEGER), refusals(n) {}
    bool validate_tag(const Asn1Value& v) const override { return v.tag() == TAG_INT; }
    Asn1Value determine_real_val(const Asn1Value& p, bool, unsigned long) const override {
        // Counted before the refusal check, so refused offers are included.
        ++offers;
        if (refusals > 0) {
            --refusals;
            // An empty value means "not taken, try again later", unlike an exception, which ends
            // the whole conversion.
            return Asn1Value();
        }
        return retag_int(p);
    }
    static Asn1Value retag_int(const Asn1Value& p) {
        // The tag is changed on a copy, leaving the offered item in its notation form. The new tag
        // is the one validate_tag accepts.
        Asn1Value c(p.copy());
        c.retag(TAG_INT);
        return c;
    }
};

TEST_F(SeqConv, RepeatedSetPassesOfferOnlyUntakenItems) {
    // The types adopt these objects, so the test does not delete them. The raw pointers are kept
    // only to read the counters while `t` is alive.
    auto* eager = new Reluctant(0);
    auto* late = new Reluctant(1);
    Asn1Type t = el_type(AK_SET, {el("a", Asn1Type::adopt(eager)), el("b", Asn1Type::adopt(late))});
    Asn1Value r = t.determine_real_val(structured({number(1), number(2)}), false, 0);
    EXPECT_EQ(members_text(r), "1 2");
    // The first item went to `a` in the first pass and was never offered again.
    EXPECT_EQ(eager->offers, 1);
    // `late` refuses item 2 in the first pass and takes it in the second, which makes two offers.
    EXPECT_EQ(late->offers, 2);
    // Nothing taken in a pass ends the conversion.
    auto* never = new Reluctant(1000);
    // The refusals far outnumber the single item. A converter that kept repeating fruitless passes
    // would eventually see the item accepted, and the expected error would not appear.
    Asn1Type u = el_type(AK_SET, {el("a", Asn1Type::adopt(never))});
    EXPECT_EQ(reason([&] {
                  u.determine_real_val(structured({number(1)}), false, 0);
              }).rfind("Couldn't resolve all set elements", 0),
              0u);
}

}  // namespace

namespace {

TEST_F(SeqConv, UnnamedSelectionElementsGoByTheirAlternativeName) {
    Asn1ChoiceElementArray alts(2);
    alts[0] = Asn1ChoiceElement(du("num"), integer());
    alts[1] = Asn1ChoiceElement(du("text"), Asn1Type(AK_OCTET_STRING));
    Asn1Type sel = Asn1TypeSelection(du("num"), Asn1TypeChoice(alts));
    // The selection element has no name of its own, so `num` from the chosen alternative serves
    // both to match the notation and to label the printed value.
    Asn1Type t = el_type(AK_SEQUENCE, {el("", sel, true), el("b", Asn1Type(AK_BOOLEAN))});
    Asn1Value r = t.determine_real_val(
        structured({nv("num", number(5)), nv("b", asn1pv::boolean(true))}), false, 0);
    EXPECT_EQ(tags_of(r), "[INT] [BOOL]");
    EXPECT_EQ(fvalue(t, r, FMT_ONE_LINE), "{ num 5, b TRUE }");
    // Another name passes the optional selection element over.
    r = t.determine_real_val(structured({nv("b", asn1pv::boolean(false))}), false, 0);
    EXPECT_EQ(tags_of(r), "[BOOL]");
}

}  // namespace

}  // namespace seq_conv_test_cases
