// The filter notation's reader: which texts it accepts, the tree it builds, the normal
// form of the item texts, what a failure leaves the caller, and the round trip through
// printing (also with the line breaks taken out, as a file load joins the lines).
#include "apptk/CMISFilterParser.h"

#include <gtest/gtest.h>

#include <random>

#include "filter_test_support.h"

namespace {

using filtertest::items;
using filtertest::parse;
using filtertest::print;
using filtertest::shape;

const char kX721[] = "\"Rec. X.721 | ISO/IEC 10165-2 : 1992\"";

struct Row {
    const char* name;
    std::string text;
    bool accepted;
    std::string shape;  // of the tree, or of what a failure left the caller ("" for none)
    std::vector<std::string> items;
};

std::vector<Row> rows() {
    const std::string x721 = kX721;
    return {
        {"an empty and", "and : { }", true, "and()", {}},
        {"an empty or", "or:{}", true, "or()", {}},
        {"a set of a lone comma", "and : { , }", false, "and()", {}},
        {"a comma before the closing brace", "and : { item : present : x , }", false, "and(item)",
         {"item : present : x"}},
        {"a set left open", "or : { item : present : x", false, "or(item)", {"item : present : x"}},
        {"nested not", "not : not : item : present : x", true, "not(not(item))", {"item : present : x"}},
        {"a not without its colon", "not item : present : x", false, "not()", {}},
        {"AND is a word, not a keyword", "AND : { }", false, "", {}},
        {"the empty text", "", false, "", {}},
        {"blanks only", " \n\t ", false, "", {}},
        {"present without an identifier", "item : present : attributeId", false, "", {}},
        {"end of text inside a value", "item : equality : { attributeId x , attributeValue { 1 , { 2 }", false, "",
         {}},
        {"end of text right after the keyword", "item : equality : { attributeId x , attributeValue", false, "", {}},
        {"quoted braces and commas stay in the value",
         "item : equality : { attributeId userLabel , attributeValue \"a } b , {\" }", true, "item",
         {"item : equality : { attributeId userLabel, attributeValue \"a } b , {\" }"}},
        {"a quote never closed in a value", "item : equality : { attributeId x , attributeValue \"abc }", false, "",
         {}},
        {"a quote never closed as the identifier", "item : present : \"abc", false, "", {}},
        {"localForm is read as a name, then its colon fails",
         "item : equality : { attributeId localForm : 5 , attributeValue 1 }", false, "", {}},
        {"subsetOf is not read", "item : subsetOf : { attributeId x , attributeValue { 1 } }", false, "", {}},
        {"supersetOf is not read", "item : supersetOf : { attributeId x , attributeValue { 1 } }", false, "", {}},
        {"nonNullSetIntersection is not read",
         "item : nonNullSetIntersection : { attributeId x , attributeValue { 1 } }", false, "", {}},
        {"trailing text is not read", "item : present : x y z", true, "item", {"item : present : x"}},
        {"no blanks needed around separators", "item:present:x", true, "item", {"item : present : x"}},
        {"a carriage return belongs to the word", "item : present : attributeId oper\rState", true, "item",
         {"item : present : attributeId oper\rState"}},
        {"a carriage return makes item another word", "item\r : present : x", false, "", {}},
        {"the normalised example",
         "and : {\n   item : equality : { attributeId globalForm : " + x721 +
             " : objectClass ,\n                       attributeValue globalForm : " + x721 +
             " : system } ,\n   not : item : present : attributeId operationalState }",
         true, "and(item,not(item))",
         {"item : equality : { attributeId globalForm:" + x721 + ":objectClass, attributeValue globalForm:" + x721 +
              ":system }",
          "item : present : attributeId operationalState"}},
        {"substrings",
         "item : substrings : { initialString : { attributeId userLabel , string \"ab\" } , finalString : { "
         "attributeId userLabel , string \"yz\" } }",
         true, "item",
         {"item : substrings : { initialString : { attributeId userLabel, string \"ab\" }, finalString: { "
          "attributeId userLabel, string \"yz\" }} "}},
        {"a substring list must not be empty", "item : substrings : { }", false, "", {}},
        {"an unknown substring kind", "item : substrings : { middleString : { attributeId x , string \"a\" } }",
         false, "", {}},
        {"a nested value taken whole", "item : lessOrEqual : { attributeId x , attributeValue{1,{2}}}", true, "item",
         {"item : lessOrEqual : { attributeId x, attributeValue { 1 , { 2 } } }"}},
        {"a value that begins with a closing brace", "item : equality : { attributeId x , attributeValue } y }",
         false, "", {}},
        {"a value of a closing brace alone", "item : equality : { attributeId x , }", false, "", {}},
        {"a value without its keyword", "item : greaterOrEqual : { attributeId 2.9.3.2.7.35 , 5 }", true, "item",
         {"item : greaterOrEqual : { attributeId 2.9.3.2.7.35, 5 }"}},
        {"a quoted globalForm value ends the value",
         "item : equality : { attributeId objectClass , attributeValue globalForm : \"m\" }", true, "item",
         {"item : equality : { attributeId objectClass, attributeValue globalForm:\"m\" }"}},
        {"something between a quoted globalForm value and the brace",
         "item : equality : { attributeId objectClass , attributeValue globalForm : \"m\" y }", false, "", {}},
        {"a globalForm value must end the assertion",
         "item : equality : { attributeId objectClass , attributeValue globalForm : system , x }", false, "", {}},
        // The failed member goes, with what it had read.
        {"a set with a failing member keeps the members before it",
         "and : { item : present : x , or : { item : present : y , item : subsetOf : z } }", false, "and(item)",
         {"item : present : x"}},
        {"a not whose child fails", "not : item : present :", false, "not()", {}},
        {"sets inside sets", "or : { and : { } , not : or : { item : present : a } , item : present : b }", true,
         "or(and(),not(or(item)),item)", {"item : present : a", "item : present : b"}},
    };
}

TEST(CMISFilterParser, TextsTheirTreesAndItemTexts) {
    for (const Row& r : rows()) {
        SCOPED_TRACE(r.name);
        filtertest::Parsed p = parse(r.text);
        EXPECT_EQ(p.accepted, r.accepted);
        EXPECT_EQ(shape(p.root.get()), r.shape);
        EXPECT_EQ(items(p.root.get()), r.items);
    }
}

// Print, parse, print is a fixed point; so is the printed text joined into one line.
void expect_round_trip(CMISFilterTreeNode* tree) {
    const std::string printed = print(tree);
    if (printed.empty()) return;  // a lone `not` without a child prints nothing
    filtertest::Parsed again = parse(printed);
    ASSERT_TRUE(again.accepted) << printed;
    EXPECT_EQ(print(again.root.get()), printed);
    filtertest::Parsed joined = parse(filtertest::without_newlines(printed));
    ASSERT_TRUE(joined.accepted) << printed;
    EXPECT_EQ(print(joined.root.get()), printed);
}

TEST(CMISFilterParser, PrintingTheAcceptedTextsIsAFixedPoint) {
    for (const Row& r : rows()) {
        if (!r.accepted) continue;
        SCOPED_TRACE(r.name);
        filtertest::Parsed p = parse(r.text);
        expect_round_trip(p.root.get());
    }
}

TEST(CMISFilterParser, PrintingRandomTreesIsAFixedPoint) {
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int i = 0; i < 300; ++i) {
        auto tree = filtertest::random_tree(rng, 5);
        expect_round_trip(tree.get());
        if (HasFatalFailure()) return;
    }
}

// Nesting deeper than the bound is refused instead of running the reader's stack out; the
// partial tree is still the caller's and goes with it.
TEST(CMISFilterParser, NestingBeyondTheBoundFails) {
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "not:";
    deep += "item:present:x";
    filtertest::Parsed p = parse(deep);
    EXPECT_FALSE(p.accepted);
    EXPECT_EQ(p.root->get_type(), CMISFilterTreeNode::NOT_NODE);

    std::string fits;
    for (int i = 0; i < CMISFilterParser::kMaxDepth - 1; ++i) fits += "and:{";
    fits += "item:present:x";
    for (int i = 0; i < CMISFilterParser::kMaxDepth - 1; ++i) fits += "}";
    EXPECT_TRUE(parse(fits).accepted);
}

TEST(CMISFilterParser, TokensAndPeeking) {
    CMISFilterParser p(" \t\nword{\"a \n,}\" :x\r,\"open");
    EXPECT_EQ(p.get_next_token(1), "word");
    EXPECT_EQ(p.get_next_token(0), "word");
    EXPECT_EQ(p.get_next_token(0), "{");
    EXPECT_EQ(p.get_next_token(0), "\"a \n,}\"");
    EXPECT_EQ(p.get_next_token(0), ":");
    EXPECT_EQ(p.get_next_token(0), "x\r");
    EXPECT_EQ(p.get_next_token(0), ",");
    // A quote never closed: the empty token, at the end for good.
    EXPECT_EQ(p.get_next_token(0), "");
    EXPECT_EQ(p.get_next_token(0), "");

    for (const char* sep : {",", ":", "{", "}", ""}) EXPECT_EQ(p.is_string(sep), 0) << sep;
    for (const char* s : {"a", "\"\"", "::", "1"}) EXPECT_EQ(p.is_string(s), 1) << s;
}

TEST(CMISFilterParser, NullTextReadsAsEmpty) {
    CMISFilterParser p(nullptr);
    CMISFilterTreeNode* root = nullptr;
    EXPECT_EQ(p.is_cmisfilter(root), 0);
    EXPECT_EQ(root, nullptr);
}

}  // namespace
