// Decoding BER through a type refuses elements whose tags the type does not allow.
#include <gtest/gtest.h>

#include <string>

#include "asn1_test_util.h"
#include "seq_test_util.h"

// This file's cases and helpers, apart from the other files built with it.
namespace asn1type_decode_test_cases {

using namespace seqtest;

namespace {

class DecodeThroughType : public ::testing::Test {
  protected:
    void TearDown() override { asn1_module_hash_cleanup(); }
};

TEST_F(DecodeThroughType, ElementsMustCarryATagTheTypeAllows) {
    const Asn1Type INT = integer();
    const Asn1Type BOOL(AK_BOOLEAN);
    Asn1ChoiceElementArray alts(2);
    alts[0] = Asn1ChoiceElement(du("a"), INT);
    alts[1] = Asn1ChoiceElement(du("b"), tagged(CLASS_CONT, 0, IMPLICIT_TAGGING, BOOL));
    const Asn1Type choice = Asn1TypeChoice(alts);
    const Asn1Type seq_of_int = Asn1TypeE(AK_SEQUENCE_OF, INT);
    Asn1Module m(du("Decoding"), Oid(), EXPLICIT_TAGGING);
    m.add_type(du("Ints"), seq_of_int);
    Asn1Module::add_module(m);
    struct Case {
        const char* name;
        Asn1Type type;
        const char* input;
        bool accepted;
    } cases[] = {
        {"SEQUENCE OF INTEGER", seq_of_int, "30 03 02 01 FF", true},
        {"BOOLEAN element", seq_of_int, "30 03 01 01 FF", false},
        {"SET where SEQUENCE OF", seq_of_int, "31 03 02 01 FF", false},
        {"bare INTEGER", seq_of_int, "02 01 05", false},
        {"element of an element", Asn1TypeE(AK_SEQUENCE_OF, seq_of_int), "30 05 30 03 01 01 FF",
         false},
        {"through a reference", Asn1TypeDefinedType(du("Decoding"), du("Ints")), "30 03 01 01 FF",
         false},
        {"SEQUENCE", el_type(AK_SEQUENCE, {el("a", INT), el("b", BOOL, true)}),
         "30 06 02 01 05 01 01 FF", true},
        {"SEQUENCE, optional absent", el_type(AK_SEQUENCE, {el("a", INT), el("b", BOOL, true)}),
         "30 03 02 01 05", true},
        {"SEQUENCE, element twice", el_type(AK_SEQUENCE, {el("a", INT), el("b", BOOL, true)}),
         "30 06 02 01 05 02 01 06", false},
        {"SEQUENCE, wrong element", el_type(AK_SEQUENCE, {el("a", INT), el("b", BOOL, true)}),
         "30 03 01 01 FF", false},
        {"explicit tag", tagged(CLASS_CONT, 1, EXPLICIT_TAGGING, INT), "A1 03 02 01 05", true},
        {"explicit tag, wrong inner", tagged(CLASS_CONT, 1, EXPLICIT_TAGGING, INT),
         "A1 03 01 01 FF", false},
        {"explicit tag, primitive", tagged(CLASS_CONT, 1, EXPLICIT_TAGGING, INT), "81 01 05",
         false},
        {"explicit tag, two inner", tagged(CLASS_CONT, 1, EXPLICIT_TAGGING, INT),
         "A1 06 02 01 05 02 01 06", false},
        {"implicit tag", tagged(CLASS_CONT, 1, IMPLICIT_TAGGING, INT), "81 01 05", true},
        {"CHOICE", choice, "80 01 FF", true},
        {"CHOICE, no alternative", choice, "01 01 FF", false},
        {"SEQUENCE OF CHOICE", Asn1TypeE(AK_SEQUENCE_OF, choice), "30 06 02 01 05 80 01 FF", true},
        {"SEQUENCE OF CHOICE, stranger", Asn1TypeE(AK_SEQUENCE_OF, choice), "30 03 04 01 00",
         false},
        {"ANY", Asn1TypeAny(DataUnit()), "01 01 FF", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExceptionValue kind = NoException;
        std::string why = reason([&] { c.type.encode(asn1test::hex(c.input), ASN1_BER); }, &kind);
        EXPECT_EQ(kind, c.accepted ? NoException : InvalidXValue) << why;
    }
    EXPECT_EQ(reason([&] { seq_of_int.encode(asn1test::hex("30 03 01 01 FF"), ASN1_BER); }),
              "BER: tag [UNIVERSAL 1] is not one the type allows (INTEGER)");
    Asn1Value v = seq_of_int.encode(asn1test::hex("30 06 02 01 01 02 01 02"), ASN1_BER);
    EXPECT_EQ(members_text(v), "1 2");
}

}  // namespace

}  // namespace asn1type_decode_test_cases
