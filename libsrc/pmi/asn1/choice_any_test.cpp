// ANY and ANY DEFINED BY types: the actual type found through the calling thread's ANY
// DEFINED BY context and the resolver registry.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "asn1type_test_util.h"
#include "pmi/Asn1Registry.h"

// This file's cases and helpers, apart from the other files built with it.
namespace choice_any_test_cases {

using namespace typetest;

namespace {

Asn1Value oid_value(const char* dotted, Asn1Tag tag = TAG_OID) {
    Asn1Value v;
    v.encode_oid(tag, Oid(dotted));
    return v;
}

// Resolver: 2.5 is an INTEGER with named numbers, 2.6 an implicitly tagged INTEGER; the
// integer 7 is a BOOLEAN. It keeps what it was asked.
struct Asked {
    std::string any_name, defining_name;
    Asn1Value value;
    int calls = 0;
};
thread_local Asked asked;

Asn1Type resolver(const DataUnit& any_name, const DataUnit& defining_name, const Asn1Value& v) {
    asked.any_name = text(any_name);
    asked.defining_name = text(defining_name);
    asked.value = v;
    ++asked.calls;
    Oid o;
    long n = 0;
    if (v.tag() == TAG_OID && v.decode_oid(o)) {
        if (o == Oid("2.5")) return nn_type(AK_INTEGER, {{"up", 1}, {"down", 2}});
        if (o == Oid("2.6"))
            return Asn1TypeTagged(CLASS_APPL, pnum(1), IMPLICIT_TAGGING, Asn1TypeNN(AK_INTEGER));
    }
    if (v.tag() == TAG_INT && v.decode_int(n) && n == 7) return Asn1Type(AK_BOOLEAN);
    return Asn1Type();
}

// One open context over { id <defining type>, value ANY DEFINED BY id }.
struct Context {
    Asn1ElementArray elements{2};
    Asn1ValueArray values{2};
    AnyContext* ctx = nullptr;
    Context(const Asn1Type& id_type, const Asn1Value& id_value) {
        elements[0] = Asn1Element(du("id"), id_type);
        elements[1] = Asn1Element(du("value"), Asn1TypeAny(du("id")));
        values[0] = id_value;
        ctx = new AnyContext(values, elements);
        ctx->name = du("value");
    }
    ~Context() { delete ctx; }
};

class AnyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Asn1Type::register_any_handler(du("value"), du("id"), &resolver);
        Asn1Module m(du("Implicit"), Oid(), IMPLICIT_TAGGING);
        m.add_type(du("Holder"), Asn1TypeAny(du("id")));
        Asn1Module::add_module(m);
    }
    void TearDown() override {
        asn1_type_hash_cleanup();
        asn1_module_hash_cleanup();
    }
    const Asn1Type any = Asn1TypeAny(du("id"));
    const Asn1Type plain = Asn1TypeAny(DataUnit());
};

// Runs f on a new thread, which has never opened a context.
template <class F>
void on_fresh_thread(F&& f) {
    std::thread t(f);
    t.join();
}

TEST_F(AnyTest, WithoutContext) {
    std::string why341, why_plain;
    bool answers[4] = {true, true, true, true};
    on_fresh_thread([&] {
        Asn1NamedNumberArray nn;
        answers[0] = any.validate(int_value(1));
        answers[1] = any.equivalent(int_value(1), int_value(1));
        answers[2] = any.get_enum_identifiers(nn);
        answers[3] = fvalue(any, int_value(1)) != "<false>";
        why341 = reason_of([&] { any.determine_real_val(asn1pv::number(1), false, 0); });
        why_plain = reason_of([&] { plain.determine_real_val(asn1pv::number(1), false, 0); });
    });
    for (bool a : answers) EXPECT_FALSE(a);
    EXPECT_TRUE(contains(why341,
                         "Found a signed number in an unqualified ANY value, without enough "
                         "context to determine type from \"id\""));
    EXPECT_TRUE(contains(why_plain, "without enough context to determine type from \"\""));

    // Contexts opened and closed before: the queue exists but is empty.
    { Context c(Asn1Type(AK_OBJECT_IDENTIFIER), oid_value("2.5")); }
    EXPECT_TRUE(contains(reason_of([&] { any.validate(int_value(1)); }), "Undefined type used"));
    EXPECT_TRUE(contains(reason_of([&] { any.equivalent(int_value(1), int_value(1)); }),
                         "Undefined type used"));
    EXPECT_EQ(fvalue(any, int_value(1)), "<false>");
    EXPECT_TRUE(contains(reason_of([&] { any.determine_real_val(asn1pv::number(1), false, 0); }),
                         "Found a signed number in an unqualified ANY value but can't determine "
                         "type from \"id\""));
}

TEST_F(AnyTest, PlainAnyAdmitsEverythingButCannotPrintOrConvert) {
    for (const Asn1Value& v : {int_value(1), oid_value("1.2"), int_value(3, TAG_CONT(9))}) {
        EXPECT_TRUE(plain.validate_tag(v));
        EXPECT_TRUE(plain.validate(v));
        EXPECT_EQ(fvalue(plain, v), "<false>");
        EXPECT_EQ(asn1test::enc(plain.add_tags(v, false)), asn1test::enc(v));
    }
    EXPECT_TRUE(
        contains(reason_of([&] { plain.remove_tags(int_value(1)); }), "Impossible Asn1Type"));
    Context c(Asn1Type(AK_OBJECT_IDENTIFIER), oid_value("2.5"));
    EXPECT_TRUE(contains(reason_of([&] { plain.determine_real_val(asn1pv::number(1), false, 0); }),
                         "but can't determine type from \"\""));
}

TEST_F(AnyTest, ResolvedThroughTheContext) {
    Context c(Asn1Type(AK_OBJECT_IDENTIFIER), oid_value("2.5"));
    Asn1Value one = int_value(1);
    EXPECT_EQ(fvalue(any, one, FMT_ONE_LINE), "INTEGER { up(1), down(2) } : up");
    EXPECT_EQ(fvalue(any, one, FMT_SOFT_SPACES | FMT_ONE_LINE), "INTEGER{up(1),down(2)}:up");
    EXPECT_EQ(fvalue(any, one, FMT_OMIT_ANY_TYPE), "up");
    EXPECT_EQ(asked.any_name, "value");
    EXPECT_EQ(asked.defining_name, "id");
    EXPECT_TRUE(any.validate(one));
    EXPECT_NE(thrown([&] { any.validate(oid_value("1.2")); }), NoException);
    EXPECT_TRUE(any.equivalent(one, int_value(1)));
    EXPECT_FALSE(any.equivalent(one, int_value(2)));
    Asn1NamedNumberArray nn;
    EXPECT_TRUE(any.get_enum_identifiers(nn));
    EXPECT_EQ(nn.size, 2u);
    Asn1Type actual;
    EXPECT_EQ(asn1test::enc(any.find_component(DataUnit(), one, actual, true)), "02 01 01");
    EXPECT_EQ(actual.kind(), AK_INTEGER);
    EXPECT_EQ(asn1test::enc(any.determine_real_val(asn1pv::number(2), false, 0)), "02 01 02");

    // The actual type is printed under the default tagging of the module in which the ANY
    // is defined, which a reference hands down.
    c.values[0] = oid_value("2.6");
    Asn1Value counter = int_value(5, Asn1Tag(CLASS_APPL, 1));
    EXPECT_EQ(fvalue(any, counter), "[APPLICATION 1] IMPLICIT INTEGER : 5");
    EXPECT_EQ(fvalue(Asn1TypeDefinedType(du("Implicit"), du("Holder")), counter),
              "[APPLICATION 1] INTEGER : 5");

    // No resolver answer: checks and look-ups throw, printing answers false.
    c.values[0] = oid_value("2.99");
    EXPECT_TRUE(contains(reason_of([&] { any.validate(one); }), "Undefined type used"));
    EXPECT_TRUE(contains(reason_of([&] { any.find_component(DataUnit(), one, actual, true); }),
                         "Undefined type used"));
    EXPECT_EQ(fvalue(any, one), "<false>");
    // An absent defining value gives no type either.
    c.values[0] = Asn1Value();
    EXPECT_EQ(fvalue(any, one), "<false>");
}

TEST_F(AnyTest, TypedValuesNeedNoContext) {
    Asn1Value typed = asn1pv::typed(Asn1TypeNN(AK_INTEGER), asn1pv::number(9));
    std::string got;
    on_fresh_thread([&] { got = asn1test::enc(any.determine_real_val(typed, false, 0)); });
    EXPECT_EQ(got, "02 01 09");
    // The written type wins over the context's.
    Context c(Asn1Type(AK_OBJECT_IDENTIFIER), oid_value("2.5"));
    Asn1Value tb = asn1pv::typed(Asn1Type(AK_BOOLEAN), asn1pv::boolean(true));
    EXPECT_EQ(asn1test::enc(any.determine_real_val(tb, false, 0)), "01 01 FF");
    EXPECT_EQ(asn1test::enc(plain.determine_real_val(tb, false, 0)), "01 01 FF");
    Asn1Value bad;
    bad.encode_null(TAG_CONT(20));
    EXPECT_TRUE(contains(reason_of([&] { any.determine_real_val(bad, false, 0); }),
                         "Found impossible parse tag 20, expected ANY"));
}

// A defining element of CHOICE type reaches the registry with the bare value of the
// alternative it belongs to.
TEST_F(AnyTest, ChoiceDefiningElementIsStrippedToItsAlternative) {
    Asn1ChoiceElementArray alts(2);
    alts[0] = Asn1ChoiceElement(du("global"), Asn1Type(AK_OBJECT_IDENTIFIER));
    alts[1] = Asn1ChoiceElement(du("local"),
                                tagged(CLASS_CONT, 3, IMPLICIT_TAGGING, Asn1TypeNN(AK_INTEGER)));
    Asn1TypeChoice id_type(alts);
    struct Case {
        Asn1Value id;
        Asn1Value value;
        const char* printed;
        const char* asked;  // BER of the value the resolver saw
    } cases[] = {
        {oid_value("2.5"), int_value(2), "INTEGER { up(1), down(2) } : down", "06 01 55"},
        {int_value(7, TAG_CONT(3)), Asn1Value(), "BOOLEAN : TRUE", "02 01 07"},
    };
    cases[1].value.encode_boolean(TAG_BOOL, 1);
    for (const Case& k : cases) {
        Context c(id_type, k.id);
        EXPECT_EQ(fvalue(any, k.value, FMT_ONE_LINE), k.printed);
        EXPECT_EQ(asn1test::enc(asked.value), k.asked);
    }
    // A defining value no alternative admits gives no type.
    Context c(id_type, int_value(7));
    EXPECT_EQ(fvalue(any, int_value(1)), "<false>");
}

TEST_F(AnyTest, InnermostContextWins) {
    Context outer(Asn1Type(AK_OBJECT_IDENTIFIER), oid_value("2.5"));
    {
        Context inner(Asn1TypeNN(AK_INTEGER), int_value(7));
        Asn1Value t;
        t.encode_boolean(TAG_BOOL, 0);
        EXPECT_EQ(fvalue(any, t), "BOOLEAN : FALSE");
    }
    EXPECT_EQ(fvalue(any, int_value(2), FMT_OMIT_ANY_TYPE), "down");
}

}  // namespace

namespace {

// SEQUENCE { id OBJECT IDENTIFIER, value ANY DEFINED BY id }: the SEQUENCE operations open
// the context through which the ANY finds its type.
TEST_F(AnyTest, InsideASequence) {
    Asn1ElementArray el(2);
    el[0] = Asn1Element(du("id"), Asn1Type(AK_OBJECT_IDENTIFIER));
    el[1] = Asn1Element(du("value"), Asn1TypeAny(du("id")));
    Asn1TypeEL seq(AK_SEQUENCE, el);
    auto notation = [](long arc, const Asn1Value& v) {
        return asn1pv::structured(
            {asn1pv::named(du("id"), asn1pv::oid_list({asn1pv::number(2), asn1pv::number(arc)})),
             asn1pv::named(du("value"), v)});
    };
    Asn1Value v = seq.determine_real_val(notation(5, asn1pv::number(2)), false, 0);
    EXPECT_EQ(asn1test::enc(v), "30 06 06 01 55 02 01 02");
    EXPECT_TRUE(seq.validate(v));
    EXPECT_EQ(fvalue(seq, v, FMT_ONE_LINE | FMT_OMIT_ANY_TYPE), "{ id { 2 5 }, value down }");
    Asn1Type actual;
    EXPECT_EQ(asn1test::enc(seq.find_subcomponent(du("value"), v, actual, true)), "02 01 02");
    EXPECT_EQ(actual.kind(), AK_INTEGER);
    // No resolver answer for 2.99, unless the value says its type itself.
    EXPECT_TRUE(contains(
        reason_of([&] { seq.determine_real_val(notation(99, asn1pv::number(2)), false, 0); }),
        "Found a signed number in an unqualified ANY value but can't determine type from \"id\""));
    Asn1Value typed = seq.determine_real_val(
        notation(99, asn1pv::typed(Asn1Type(AK_BOOLEAN), asn1pv::boolean(true))), false, 0);
    EXPECT_EQ(asn1test::enc(typed), "30 07 06 02 81 33 01 01 FF");
    EXPECT_NE(thrown([&] { seq.validate(typed); }), NoException);
    // Nothing of the SEQUENCE's context is left behind on the thread.
    EXPECT_EQ(_any_context()->nmq(), 0);
}

// The 1988 notation of X.501: AttributeValueAssertion ::= SEQUENCE { AttributeType,
// AttributeValue }, AttributeValue ::= ANY, both elements unnamed and referenced by name.
// The plain ANY takes the type of the identifier before it from the resolvers registered
// for no names; a plain ANY anywhere else stays plain (admits everything, asks nobody).
class OpenTypeTest : public AnyTest {
  protected:
    void SetUp() override {
        AnyTest::SetUp();
        Asn1Type::register_any_handler(DataUnit(), DataUnit(), &resolver);
        Asn1Module m(du("InformationFramework"), Oid(), EXPLICIT_TAGGING);
        m.add_type(du("AttributeType"), Asn1Type(AK_OBJECT_IDENTIFIER));
        m.add_type(du("AttributeValue"), Asn1TypeAny(DataUnit()));
        Asn1Module::add_module(m);
        asked = Asked();
    }
    static Asn1Type seq(const char* first_name, const Asn1Type& first, const char* second_name) {
        Asn1ElementArray el(2);
        el[0] = Asn1Element(du(first_name), first);
        el[1] = Asn1Element(du(second_name), Asn1TypeDefinedType(du("InformationFramework"), du("AttributeValue")));
        return Asn1TypeEL(AK_SEQUENCE, el);
    }
    static Asn1Value positional(const Asn1Value& first, const Asn1Value& second) {
        return asn1pv::structured({first, second});
    }
    const Asn1Type attribute_type = Asn1TypeDefinedType(du("InformationFramework"), du("AttributeType"));
};

TEST_F(OpenTypeTest, UnnamedAnyAfterAnUnnamedIdentifierTakesItsType) {
    const Asn1Type ava = seq("", attribute_type, "");
    auto id = [](long arc) { return asn1pv::oid_list({asn1pv::number(2), asn1pv::number(arc)}); };
    Asn1Value v = ava.determine_real_val(positional(id(5), asn1pv::number(2)), false, 0);
    EXPECT_EQ(asn1test::enc(v), "30 06 06 01 55 02 01 02");
    EXPECT_EQ(asked.any_name, "");
    EXPECT_EQ(asked.defining_name, "");
    EXPECT_EQ(asn1test::enc(asked.value), "06 01 55");
    EXPECT_TRUE(ava.validate(v));
    EXPECT_EQ(fvalue(ava, v, FMT_ONE_LINE | FMT_OMIT_ANY_TYPE), "{ { 2 5 }, down }");
    Asn1Value other = ava.determine_real_val(positional(id(5), asn1pv::number(1)), false, 0);
    EXPECT_TRUE(ava.equivalent(v, v));
    EXPECT_FALSE(ava.equivalent(v, other));
    DataUnitArray names;
    Asn1TypeArray types;
    Asn1ValueArray values;
    ASSERT_TRUE(ava.find_all_components(v, names, types, values, true));
    EXPECT_EQ(types[1].kind(), AK_INTEGER);
    // An identifier no resolver knows: the value is admitted, not printed or converted.
    Asn1Value unknown;
    ASSERT_TRUE(unknown.start_construct(TAG_SEQ, 0));
    Asn1Value uid = oid_value("2.99"), uval = int_value(2);
    ASSERT_TRUE(unknown.add_component(uid) && unknown.add_component(uval));
    EXPECT_TRUE(ava.validate(unknown));
    EXPECT_EQ(fvalue(ava, unknown), "<false>");
    EXPECT_TRUE(contains(reason_of([&] { ava.determine_real_val(positional(id(99), asn1pv::number(2)), false, 0); }),
                         "can't determine type from \"\""));
    EXPECT_EQ(_any_context()->nmq(), 0);
}

TEST_F(OpenTypeTest, AnyOtherPlainAnyStaysPlain) {
    struct Case {
        const char* what;
        Asn1Type type;
        Asn1Value first;
    } cases[] = {
        {"a named ANY after an identifier", seq("id", attribute_type, "value"), oid_value("2.5")},
        {"an unnamed ANY after a named identifier", seq("id", attribute_type, ""), oid_value("2.5")},
        {"an unnamed ANY after an unnamed INTEGER", seq("", Asn1TypeNN(AK_INTEGER), ""), int_value(5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Asn1Value v, first = c.first, any = int_value(2);
        ASSERT_TRUE(v.start_construct(TAG_SEQ, 0) && v.add_component(first) && v.add_component(any));
        asked = Asked();
        EXPECT_TRUE(c.type.validate(v));
        EXPECT_EQ(fvalue(c.type, v), "<false>");
        EXPECT_EQ(asked.calls, 0);
    }
}

}  // namespace

}  // namespace choice_any_test_cases
