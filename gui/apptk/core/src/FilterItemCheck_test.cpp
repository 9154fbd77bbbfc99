// The item dialog's check: fields that read back as the one item they say are taken,
// fields whose braces, commas, quotes or line breaks would close, extend or break the item
// are refused with the field named.
#include "apptk/FilterItemCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "filter_test_support.h"

namespace {

// The attribute is checked first, then the value, then the whole item text, so the field named is
// the first one refused. For present the value is passed over, which is why a value of "} ,
// anything" is accepted there. Control characters are refused before the parser sees the field, so
// quotes around a tab or a carriage return do not help.
TEST(FilterItemCheck, FieldsThatChangeTheItemAreRefusedByName) {
    // With its two quotes the field is 10,002 characters long, and it must still be read to its
    // end as one value.
    const std::string long_value = "\"" + std::string(10000, 'v') + "\"";
    // The value check appends one closing brace and wants nothing left over. "{ 1" becomes "{ 1
    // }", where that brace closes the value and none is left for the assertion; "{ 1 } }" becomes
    // "{ 1 } } }" and has one too many.
    struct Row {
        const char* name;
        const char* op;
        const char* kind;
        std::string attribute, value;
        ItemField refused;
    } rows[] = {
        {"a plain equality", "equality", "initialString", "a", "1", ItemField::NoField},
        {"keywords and a module name", "equality", "initialString",
         "attributeId globalForm : \"Rec. X.721 | ISO/IEC 10165-2 : 1992\" : objectClass",
         "attributeValue globalForm : \"m\" : system", ItemField::NoField},
        {"a nested value", "lessOrEqual", "initialString", "x", "{ 1 , { 2 } }", ItemField::NoField},
        {"braces and a comma inside quotes", "equality", "initialString", "userLabel", "\"a } b , {\"",
         ItemField::NoField},
        {"a value of 10,000 characters", "greaterOrEqual", "initialString", "x", long_value, ItemField::NoField},
        {"present ignores the value", "present", "initialString", "x", "} , anything", ItemField::NoField},
        {"a substring", "substrings", "finalString", "userLabel", "string \"yz\"", ItemField::NoField},
        {"a value that closes the item and adds a not", "equality", "initialString", "attributeId x",
         "attributeValue 1 } , not : item : present : y", ItemField::Value},
        {"a value with a brace too many", "equality", "initialString", "x", "{ 1 } }", ItemField::Value},
        {"a value with a brace too few", "equality", "initialString", "x", "{ 1", ItemField::Value},
        {"a value beginning with a closing brace", "equality", "initialString", "x", "} 1", ItemField::Value},
        {"a value with a quote never closed", "equality", "initialString", "x", "\"abc", ItemField::Value},
        {"a value with a newline", "equality", "initialString", "x", "1\n2", ItemField::Value},
        {"a value with a carriage return", "substrings", "anyString", "x", "\"a\rb\"", ItemField::Value},
        {"an empty value", "equality", "initialString", "x", "", ItemField::Value},
        {"a substring value that closes its list", "substrings", "initialString", "x", "\"a\" } } , y",
         ItemField::Value},
        {"an attribute with a comma", "equality", "initialString", "a, b", "1", ItemField::Attribute},
        {"an attribute that closes the present item", "present", "initialString", "x } , y", "", ItemField::Attribute},
        {"an attribute of two words", "present", "initialString", "x y", "", ItemField::Attribute},
        {"an attribute with a quote never closed", "equality", "initialString", "x \"", "1", ItemField::Attribute},
        {"an attribute with a newline", "present", "initialString", "x\ny", "", ItemField::Attribute},
        {"an attribute with a ctrl-A", "equality", "initialString", "x\x01", "1", ItemField::Attribute},
        {"a value with a tab", "equality", "initialString", "x", "\"a\tb\"", ItemField::Value},
        {"a value with a DEL", "lessOrEqual", "initialString", "x", "1\x7f", ItemField::Value},
        {"a value with an escape in a string", "substrings", "finalString", "x", "\"a\x1b\"", ItemField::Value},
        {"an empty attribute", "equality", "initialString", "", "1", ItemField::Attribute},
        {"the keyword alone", "present", "initialString", "attributeId", "", ItemField::Attribute},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(refused_item_field(r.op, r.kind, r.attribute, r.value), r.refused);
        // The text of a refused row need not be one item: "attributeValue 1 } , not : item :
        // present : y" would close the item early and put more text behind it. So only accepted
        // rows are parsed again.
        if (r.refused != ItemField::NoField) continue;
        // What is taken reads back as one item and nothing else.
        auto parsed = filtertest::parse(filter_item_text(r.op, r.kind, r.attribute, r.value));
        EXPECT_TRUE(parsed.accepted);
        // Checks the shape as well as the acceptance, since a set or a `not` would also be a
        // filter the parser can read.
        EXPECT_EQ(filtertest::shape(parsed.root.get()), "item");
    }
}

// The texts are compared exactly, blanks included: substrings has two blanks after its colon and
// one after the last brace. The kind appears just for substrings, where "item : substrings", " :
// { anyString", " : { a, x }" and " } " are joined in turn. For present the value is dropped and
// no braces are written. The fields go in as they stand, because checking them is the work of
// refused_item_field.
TEST(FilterItemCheck, ItemTextsOfTheFields) {
    struct Row {
        const char *op, *kind, *attribute, *value, *text;
    } rows[] = {
        {"equality", "initialString", "a", "1", "item : equality : { a, 1 }"},
        {"present", "initialString", "a", "ignored", "item : present : a"},
        {"substrings", "anyString", "a", "x", "item : substrings :  { anyString : { a, x } } "},
    };
    for (const auto& r : rows) EXPECT_EQ(filter_item_text(r.op, r.kind, r.attribute, r.value), r.text) << r.op;
}

}  // namespace
