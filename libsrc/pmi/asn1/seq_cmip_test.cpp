// A hand-built CMIP-like module in the module store: a SEQUENCE with COMPONENTS OF, a SET OF
// attributes whose values are ANY DEFINED BY their identifiers, a CHOICE under an implicit
// tag, and explicit and implicit tags. Conversion of value notation, validation, printing,
// BER round trips, and two threads converting at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "pmi/Asn1Registry.h"
#include "pmi/Oid.h"
#include "seq_test_util.h"

// This file's cases and helpers, apart from the other files built with it.
namespace seq_cmip_test_cases {

using namespace seqtest;

namespace {

using namespace asn1pv;

const char* const kModule = "CMIP-Like";

Asn1Type ref(const char* name) {
    return Asn1TypeDefinedType(du(kModule), du(name));
}

Asn1Type tag(long n, Asn1Tagging t, const Asn1Type& inner) {
    return Asn1TypeTagged(CLASS_CONT, pnum(n), t, inner);
}

Asn1Value oid(std::initializer_list<long> arcs) {
    Asn1ValueArray a(arcs.size());
    unsigned long i = 0;
    for (long n : arcs) a[i++] = number(n);
    return list(PV_OID_LIST, a);
}

// 2.5.4.3 carries an INTEGER, 2.5.4.5 a BOOLEAN; other identifiers are unknown.
Asn1Type attribute_type(const DataUnit&, const DataUnit&, const Asn1Value& id) {
    Oid o;
    if (!id.decode_oid(o)) return Asn1Type();
    char text[64];
    o.format(text, sizeof text);
    std::string s = text;
    if (s.find("2.5.4.3") != std::string::npos) return integer();
    if (s.find("2.5.4.5") != std::string::npos) return Asn1Type(AK_BOOLEAN);
    return Asn1Type();
}

Asn1Value nv(const char* name, const Asn1Value& v) {
    return named(du(name), v);
}

Asn1Value attribute(long arc, const Asn1Value& value) {
    return structured({nv("attributeId", oid({2, 5, 4, arc})), nv("attributeValue", value)});
}

class CmipModule : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Asn1Type::register_any_handler(du("attributeValue"), du("attributeId"), &attribute_type);
    }
    static void TearDownTestSuite() {
        Asn1Type::unregister_any_handler(du("attributeValue"), du("attributeId"), &attribute_type);
    }
    void SetUp() override {
        Asn1Module m(du(kModule), Oid(), IMPLICIT_TAGGING);
        Asn1ChoiceElementArray alts(2);
        alts[0] = Asn1ChoiceElement(du("globalForm"),
                                    tag(0, IMPLICIT_TAGGING, Asn1Type(AK_OBJECT_IDENTIFIER)));
        alts[1] = Asn1ChoiceElement(du("localForm"), tag(1, IMPLICIT_TAGGING, integer()));
        m.add_type(du("ObjectClass"), Asn1TypeChoice(alts));
        m.add_type(du("Attribute"),
                   el_type(AK_SEQUENCE, {el("attributeId", Asn1Type(AK_OBJECT_IDENTIFIER)),
                                         el("attributeValue", Asn1TypeAny(du("attributeId")))}));
        m.add_type(du("AttributeList"), Asn1TypeE(AK_SET_OF, ref("Attribute")));
        // An implicit tag on a CHOICE is written as an explicit one.
        m.add_type(du("BaseHeader"),
                   el_type(AK_SEQUENCE, {el("baseManagedObjectClass",
                                            tag(3, IMPLICIT_TAGGING, ref("ObjectClass"))),
                                         el("invokeId", tag(5, IMPLICIT_TAGGING, integer()))}));
        m.add_type(
            du("CreateArgument"),
            el_type(
                AK_SEQUENCE,
                {components_of(ref("BaseHeader")),
                 el("accessControl", tag(17, EXPLICIT_TAGGING, Asn1Type(AK_OCTET_STRING)), true),
                 el("priority", tag(6, IMPLICIT_TAGGING, integer()), false, pnum(0)),
                 el("attributeList", tag(12, IMPLICIT_TAGGING, ref("AttributeList")), true)}));
        Asn1Module::add_module(m);
        create = ref("CreateArgument");
    }
    void TearDown() override { asn1_module_hash_cleanup(); }

    Asn1Value convert(const Asn1Value& tree) { return create.determine_real_val(tree, false, 0); }

    Asn1Type create;
};

Asn1Value full_argument() {
    return structured({nv("baseManagedObjectClass", choice(du("globalForm"), oid({2, 9, 3, 2}))),
                       nv("invokeId", number(3)), nv("accessControl", string(du("secret"))),
                       nv("attributeList", structured({attribute(3, number(42)),
                                                       attribute(5, asn1pv::boolean(true))}))});
}

TEST_F(CmipModule, ConvertsValidatesPrintsAndRoundTrips) {
    Asn1Value v = convert(full_argument());
    ASSERT_TRUE(create.validate(v));
    // [3] over the CHOICE is a constructed wrapper around the alternative's [0].
    Asn1Value header;
    ASSERT_TRUE(v.first_component(header));
    EXPECT_EQ(header.tag(), TAG_CONT(3));
    EXPECT_TRUE(header.constructed());
    Asn1Value alt;
    ASSERT_TRUE(header.first_component(alt));
    EXPECT_EQ(alt.tag(), TAG_CONT(0));
    // The absent DEFAULT priority prints nothing; ANY values print through their actual type.
    std::string text = fvalue(create, v, FMT_ONE_LINE | FMT_OMIT_ANY_TYPE);
    for (const char* part : {"invokeId 3", "attributeValue 42", "attributeValue TRUE"})
        EXPECT_NE(text.find(part), std::string::npos) << text;
    EXPECT_EQ(text.find("priority"), std::string::npos) << text;
    EXPECT_NE(fvalue(create, v, FMT_ONE_LINE).find("INTEGER : 42"), std::string::npos);

    // From BER octets, as a peer sends it.
    Asn1Value back(static_cast<DataUnit>(v));
    EXPECT_TRUE(create.validate(back));
    EXPECT_TRUE(create.equivalent(v, back));
    EXPECT_EQ(fvalue(create, back), fvalue(create, v));

    // Paths through the SET OF into the ANY value give the actual value and type.
    Asn1Type ct;
    long n = 0;
    Asn1Value av = create.find_subcomponent(du("attributeList.1.attributeValue"), back, ct, true);
    EXPECT_TRUE(av.decode_int(n));
    EXPECT_EQ(n, 42);
    EXPECT_EQ(ct.kind(), AK_INTEGER);
    create.find_subcomponent(du("attributeList.2.attributeValue"), back, ct, true);
    EXPECT_EQ(ct.kind(), AK_BOOLEAN);
    Asn1Value prio = create.find_component(du("priority"), back, ct, false);
    EXPECT_TRUE(prio.decode_int(n));
    EXPECT_EQ(n, 0);

    // The view resolves ANY members of a single attribute.
    Asn1TypeEL attr(Asn1Module::find_module_by_name(du(kModule)).find_type(du("Attribute")));
    Asn1Value first = create.find_subcomponent(du("attributeList.2"), back, ct, false);
    Asn1ElementArray elems;
    Asn1ValueArray comps = attr.components(first, elems, true);
    ASSERT_EQ(comps.size, 2u);
    EXPECT_EQ(elems[1].type.kind(), AK_BOOLEAN);
}

TEST_F(CmipModule, MisfitsAreReported) {
    struct Case {
        const char* what;
        Asn1Value tree;
        const char* reason;
    } cases[] = {
        {"unknown attribute identifier",
         structured({nv("baseManagedObjectClass", choice(du("localForm"), number(1))),
                     nv("invokeId", number(1)),
                     nv("attributeList", structured({attribute(99, number(1))}))}),
         "Found a signed number in an unqualified ANY value but can't determine type from "
         "\"attributeId\""},
        {"attribute value of the wrong type",
         structured({nv("baseManagedObjectClass", choice(du("localForm"), number(1))),
                     nv("invokeId", number(1)),
                     nv("attributeList", structured({attribute(5, number(1))}))}),
         "Expected BOOLEAN but found a signed number instead"},
        {"header element missing", structured({nv("invokeId", number(1))}),
         "Unexpected sequence element \"invokeId\" before element \"baseManagedObjectClass\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why = reason([&] { convert(c.tree); });
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
    }
    // Outside any SEQUENCE (here: on a thread that never opened a context) an ANY DEFINED
    // BY has no context to look in.
    Asn1Type lone = Asn1TypeAny(du("attributeId"));
    std::string why;
    std::thread fresh([&] { why = reason([&] { lone.determine_real_val(number(1), false, 0); }); });
    fresh.join();
    EXPECT_EQ(why.rfind("Found a signed number in an unqualified ANY value, without enough", 0), 0u)
        << why;
    // A decoded value whose ANY member does not fit its identifier.
    Asn1Value v = convert(full_argument());
    Asn1Value bad = convert(structured(
        {nv("baseManagedObjectClass", choice(du("localForm"), number(1))),
         nv("invokeId", number(1)), nv("attributeList", structured({attribute(3, number(7))}))}));
    EXPECT_TRUE(create.validate(bad));
    EXPECT_FALSE(create.equivalent(v, bad));
}

TEST_F(CmipModule, TwoThreadsConvertWithoutCrosstalk) {
    // Each thread converts attributes whose values only its own context can type: an
    // INTEGER under 2.5.4.3 in one, a BOOLEAN under 2.5.4.5 in the other.
    std::atomic<int> failures{0};
    auto worker = [&](long arc, const Asn1Value& value, Asn1Kind expect) {
        for (int i = 0; i < 500; ++i) {
            try {
                Asn1Value tree =
                    structured({nv("baseManagedObjectClass", choice(du("localForm"), number(i))),
                                nv("invokeId", number(i)),
                                nv("attributeList", structured({attribute(arc, value)}))});
                Asn1Value v = create.determine_real_val(tree, false, 0);
                Asn1Type ct;
                create.find_subcomponent(du("attributeList.1.attributeValue"), v, ct, true);
                if (!create.validate(v) || ct.kind() != expect) ++failures;
            } catch (ExceptionType* e) {
                delete e;
                ++failures;
            }
        }
    };
    std::thread a(worker, 3L, number(5), AK_INTEGER);
    std::thread b(worker, 5L, asn1pv::boolean(false), AK_BOOLEAN);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace

namespace {

// The predefined module holds EXTERNAL whether or not the notation parser is installed, and
// both ways give the same type.
TEST(PredefinedExternal, SameWithAndWithoutTheParser) {
    const Asn1NotationParser* parser = asn1_notation_parser();
    auto external_text = [] {
        asn1_module_hash_cleanup();
        Asn1Type t = Asn1Module::find_module_by_name(DataUnit()).find_type(du("EXTERNAL"));
        return ftype(t, FMT_ONE_LINE);
    };
    asn1_set_notation_parser(nullptr);
    std::string built = external_text();
    asn1_set_notation_parser(parser);
    EXPECT_EQ(built,
              "[UNIVERSAL 8] IMPLICIT SEQUENCE { direct-reference OBJECT IDENTIFIER OPTIONAL, "
              "indirect-reference INTEGER OPTIONAL, data-value-descriptor ObjectDescriptor "
              "OPTIONAL, encoding CHOICE { single-ASN1-type [0] ANY, octet-aligned [1] IMPLICIT "
              "OCTET STRING, arbitrary [2] IMPLICIT BIT STRING } }")
        << built;
    if (parser) {
        EXPECT_EQ(external_text(), built);
    }
    asn1_module_hash_cleanup();

    // An EXTERNAL value: the encoding is an octet-aligned alternative.
    Asn1Value v;
    Asn1Value octets;
    octets.encode_octets(TAG_CONT(1), du("abc"));
    v.start_construct(Asn1Tag(CLASS_UNIV, 8), 0);
    v.add_component(int_value(5));
    v.add_component(octets);
    EXPECT_TRUE(EXTERNALType.validate(v));
    Asn1Type ct;
    long n = 0;
    EXPECT_TRUE(EXTERNALType.find_component(du("indirect-reference"), v, ct, false).decode_int(n));
    EXPECT_EQ(n, 5);
}

}  // namespace

}  // namespace seq_cmip_test_cases
