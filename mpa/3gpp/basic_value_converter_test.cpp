// Value conversion by an attribute's resolved type: round trips of the common kinds, the
// 1023-character limit of the text, parse errors, unresolved types, and converters on
// the translation records.
#include "BasicValueConverter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "OidTranslationInfo.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "x3gpp_test_support.h"

namespace {

const std::string kArc = "1.3.6.1.4.1.32473.86.";

Oid attr(int n) { return Oid((kArc + std::to_string(n)).c_str()); }

// Attribute types by identifier (160 for the derived converter); any other stays
// unresolved.
Asn1Type test_types(const DataUnit&, const DataUnit&, const Asn1Value& id) {
    Oid o;
    if (!id.decode_oid(o)) return Asn1Type();
    const DataUnit mod("Vx3gpp-Test");
    if (o == attr(100)) return Asn1Type(mod, "INTEGER", 0);
    if (o == attr(101) || o == attr(160)) return Asn1Type(mod, "ENUMERATED { up(0), down(1), testing(2) }", 0);
    if (o == attr(102))
        return Asn1Type(mod, "SEQUENCE { count INTEGER, name GraphicString, flag BOOLEAN OPTIONAL }", 0);
    if (o == attr(103)) return Asn1Type(mod, "OBJECT IDENTIFIER", 0);
    if (o == attr(104)) return Asn1Type(mod, "GraphicString", 0);
    return Asn1Type();
}

class Converter : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Asn1Type::register_any_handler(DataUnit("attributeValue"), DataUnit("attributeId"), &test_types);
        OidNameRegistry::register_n2o(&x3gpp_test::test_names);
        OidNameRegistry::register_o2n(&x3gpp_test::test_oid_names);
    }
    static void TearDownTestSuite() {
        Asn1Type::unregister_any_handler(DataUnit("attributeValue"), DataUnit("attributeId"), &test_types);
        OidNameRegistry::register_n2o(nullptr);
        OidNameRegistry::register_o2n(nullptr);
    }
    // Converters live as long as the process, as the adapter's do.
    static BasicValueConverter& conv(int n) {
        static std::vector<std::unique_ptr<BasicValueConverter>> made;
        made.push_back(std::make_unique<BasicValueConverter>(attr(n)));
        return *made.back();
    }
};

std::string str(const RWCString& s) { return std::string(s.data(), s.length()); }

TEST_F(Converter, TextRoundTrips) {
    struct Case {
        int attr;
        const char* in;   // value notation given
        const char* out;  // as printed
    } cases[] = {
        {100, "42", "42"},
        {100, "-7", "-7"},
        {101, "down", "down"},
        {102, "{ count 3, name \"ab c\", flag TRUE }", "{count 3,name\"ab c\",flag TRUE}"},
        {102, "{ count 0, name \"\" }", "{count 0,name\"\"}"},
        {103, "{ 1 2 840 10 }", "{1 2 840 10}"},
        {103, "{ 1 3 6 1 4 1 32473 86 5 }", "arc5"},
    };
    for (const Case& c : cases) try {
        BasicValueConverter& cv = conv(c.attr);
        Asn1Value v;
        ASSERT_TRUE(cv.str_to_asn1(RWCString(c.in), v)) << c.in;
        RWCString text;
        ASSERT_TRUE(cv.asn1_to_str(v, text)) << c.in;
        // Printing is one line, with the blanks that separate words only.
        EXPECT_EQ(str(text), c.out) << c.in;
        // And the printed text reads back as the same value.
        Asn1Value again;
        ASSERT_TRUE(cv.str_to_asn1(text, again)) << str(text);
        EXPECT_EQ(DataUnit(again), DataUnit(v)) << str(text);
    } catch (ExceptionType* e) {
        ADD_FAILURE() << c.in << ": " << e->name() << " " << e->reason();
        delete e;
    }
    // Named and numeric forms of an identifier give one value.
    Asn1Value by_name, numeric;
    ASSERT_TRUE(conv(103).str_to_asn1(RWCString("arc5"), by_name));
    ASSERT_TRUE(conv(103).str_to_asn1(RWCString("{ 1 3 6 1 4 1 32473 86 5 }"), numeric));
    EXPECT_EQ(DataUnit(by_name), DataUnit(numeric));
    Oid o;
    ASSERT_TRUE(by_name.decode_oid(o));
    EXPECT_EQ(o, attr(5));
}

TEST_F(Converter, TheTextHoldsAtMost1023Characters) {
    BasicValueConverter& cv = conv(104);
    // A GraphicString prints as its text in double quotes.
    // Past the text's room, and past the room of the printer's probe too.
    for (size_t len : {1021u, 1022u, 1100u, 70000u, 300000u}) {
        const std::string s(len, 'x');
        Asn1Value v;
        v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(s.data()), s.size());
        RWCString text("untouched");
        if (len + 2 <= 1023) {
            ASSERT_TRUE(cv.asn1_to_str(v, text)) << len;
            EXPECT_EQ(str(text), "\"" + s + "\"");
        } else {
            std::string why;
            try {
                cv.asn1_to_str(v, text);
            } catch (InvalidX* e) {
                why = e->reason();
                delete e;
            }
            EXPECT_EQ(why.rfind("Buffer overflow", 0), 0u) << len << ": " << why;
        }
    }
}

TEST_F(Converter, ParseErrorsThrowAndUnresolvedTypesAnswerFalse) {
    // A NUL inside the text is refused, not read as the end of the text.
    const std::vector<std::pair<int, std::string>> bad = {{102, "{ count"},
                                                          {102, "notANumber!"},
                                                          {102, ""},
                                                          {100, std::string("5\0garbage", 9)},
                                                          {100, std::string("5\0", 2)},
                                                          {104, std::string("\"a\0b\"", 6)}};
    for (const auto& [id, text] : bad) {
        Asn1Value v;
        v.encode_int(TAG_INT, 1);
        const DataUnit before = v;
        bool thrown = false;
        try {
            conv(id).str_to_asn1(RWCString(text.data(), text.size()), v);
        } catch (ExceptionType* e) {
            thrown = e->type() == InvalidXValue;
            delete e;
        }
        EXPECT_TRUE(thrown) << text;
        EXPECT_EQ(DataUnit(v), before) << text;
    }
    // An identifier no resolver knows: false, and both outputs stay as they were.
    BasicValueConverter& none = conv(199);
    Asn1Value v;
    v.encode_int(TAG_INT, 5);
    const DataUnit before = v;
    EXPECT_FALSE(none.str_to_asn1(RWCString("7"), v));
    EXPECT_EQ(DataUnit(v), before);
    RWCString text("untouched");
    EXPECT_FALSE(none.asn1_to_str(v, text));
    EXPECT_EQ(str(text), "untouched");
}

TEST_F(Converter, AConverterAttachesToItsRecordAndTheLastOneWins) {
    const Oid id = attr(150);
    ASSERT_EQ(OidTranslationInfo::getObjectInfo(id), nullptr);
    auto first = std::make_unique<BasicValueConverter>(id);
    OidTranslationInfo* r = OidTranslationInfo::getObjectInfo(id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->translator(), first.get());
    EXPECT_EQ(r->corbaName().size(), 0u);
    EXPECT_FALSE(r->isMultiAttribute());
    auto second = std::make_unique<BasicValueConverter>(id);
    EXPECT_EQ(OidTranslationInfo::getObjectInfo(id), r);
    EXPECT_EQ(r->translator(), second.get());
    // A converter no longer attached leaves the record alone when it goes; the attached
    // one detaches itself, so the record never names a freed converter.
    first.reset();
    EXPECT_EQ(r->translator(), second.get());
    second.reset();
    EXPECT_EQ(OidTranslationInfo::getObjectInfo(id), r);
    EXPECT_EQ(r->translator(), nullptr);
}

// A derived converter with state of its own, deleted through the base (the sanitizer
// build sees the leak or mismatch a missing virtual destructor would make).
TEST_F(Converter, ADerivedConverterIsDeletedThroughItsBase) {
    static_assert(std::has_virtual_destructor_v<BasicValueConverter>);
    struct Upper : BasicValueConverter {
        explicit Upper(const Oid& o) : BasicValueConverter(o), note(100, 'n') {}
        bool asn1_to_str(const Asn1Value& v, RWCString& text) override {
            if (!BasicValueConverter::asn1_to_str(v, text)) return false;
            text = RWCString(note.substr(0, 1) + text.data());
            return true;
        }
        std::string note;
    };
    BasicValueConverter* c = new Upper(attr(160));
    Asn1Value v;
    ASSERT_TRUE(c->str_to_asn1(RWCString("down"), v));
    RWCString text;
    ASSERT_TRUE(c->asn1_to_str(v, text));
    EXPECT_EQ(str(text), "ndown");
    delete c;
    EXPECT_EQ(OidTranslationInfo::getObjectInfo(attr(160))->translator(), nullptr);
}

}  // namespace
