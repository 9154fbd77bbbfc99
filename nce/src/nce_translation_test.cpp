// The grammar and the translation: node lists of the statement shapes, precedence,
// syntax and translation errors with their line and column, the nesting limit, and the
// lists emptied by every failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nc_lang_fixture.h"
#include "nce/NceLanguage.h"
#include "pmi/Sanitizer.h"

namespace {

using nctest::Parse;
using nctest::shape;

// Parses condition texts and compares the resulting node list, written out as a string, together
// with the return code, the error text and the numbers of live nodes. A Parse holds a parser with
// its own definition and global tables and parses its text at once, so indices start at 0 in each
// case; some tests then empty the lists and parse again on the same tables, where the names keep
// their indices. Builtins are registered before each test of this fixture, since calls and
// assignments are translated through them. The arena that hands out memory blocks is tested
// directly.
class Translation : public ::testing::Test {
  protected:
    void SetUp() override { NCEBuiltin_init(nullptr); }
    nctest::LabelRegistry labels_;
};

// nodes is the translation in the order it is run, operands before operators: in the first case
// the 1, then the target, then the assignment. A $ marks a variable, @ an attribute label and & an
// lvalue or reference, with the table index after #. L1: is a jump mark, and GO_FALSE>L2 leaves
// for L2 when the value before it is false.
struct ShapeCase {
    const char* text;
    const char* nodes;
};

// The node lists written by hand from the shapes the language gives its statements.
const ShapeCase kShapes[] = {
    {"$x = 1;", "1 &$x#0 =() ;"},
    {"if ($a) { $b = 1; } else { $c = 2; }",
     "$a#0 GO_FALSE>L2 L1: 1 &$b#1 =() ; GOTO>L4 L2: L3: 2 &$c#2 =() ; GOTO>L4 L4:"},
    {"if ($a) { $b = 1; }", "$a#0 GO_FALSE>L2 L1: 1 &$b#1 =() ; GOTO>L2 L2:"},
    {"while ($i < 3) { $i = $i + 1; }",
     "L1: $i#0 3 < GO_FALSE>L4 L2: $i#0 1 + &$i#0 =() ; GOTO>L3 L3: GOTO>L1 L4:"},
    {"foreach $v in ($l) { print($v); }",
     "$l#0 LOOP$v>L3 L1: $v#1 print() ; GOTO>L2 L2: GOTO>LOOP L3:"},
    {"if ($a) { while ($b) { $c = 1; } } else { foreach $d in ($e) { $c = 2; } }",
     "$a#0 GO_FALSE>L6 L1: L2: $b#1 GO_FALSE>L5 L3: 1 &$c#2 =() ; GOTO>L4 L4: GOTO>L2 L5: "
     "GOTO>L11 L6: L7: $e#3 LOOP$d>L10 L8: 2 &$c#2 =() ; GOTO>L9 L9: GOTO>LOOP L10: GOTO>L11 L11:"},
    // Builtin arguments (labels, constants, variables) come before the call, in order.
    {"$r = 1 + strcat(operationalState, \"x\");",
     "1 @operationalState#0 \"x\" strcat() + &$r#1 =() ;"},
    {"gettimestamp(); sendevent(1, 2.5, $a, &$b);",
     "gettimestamp() ; 1 r2.5 $a#0 &$b#1 sendevent() ;"},
    {"print(,7);", "7 print() ;"},
    // Precedence: relational looser than equality; or, and, |, ^, &; prefix nests.
    {"operationalState == usageState < 3;", "@operationalState#0 @usageState#1 == 3 < ;"},
    {"$x or $y and $z;", "$x#0 $y#1 $z#2 and or ;"},
    {"$x | $y ^ $z & $w;", "$x#0 $y#1 $z#2 $w#3 & ^ | ;"},
    {"$a = - not ~ 1;", "1 ~ not neg &$a#0 =() ;"},
    {"$a = 1 - 2 * 3 % 4 / 5 + 6;", "1 2 3 * 4 % 5 / - 6 + &$a#0 =() ;"},
    {"$a = (1 - 2) * 3 >= 4 != 5 <= 6 > 7;", "1 2 - 3 * 4 5 != >= 6 <= 7 > &$a#0 =() ;"},
    // Operands: references, qualified labels, constants.
    {"&operationalState; &$v;", "&@operationalState#0 ; &$v#1 ;"},
    {"\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":administrativeState;",
     "@\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":administrativeState#0 ;"},
    {"ifIndex-1 + 1;", "@ifIndex-1#0 1 + ;"},
    {"$o = {1 3 6 1 4 1 32473 85};", "{1.3.6.1.4.1.32473.85} &$o#0 =() ;"},
    {"\"s\"; true; FALSE; Null; 0x10; .5;", "\"s\" ; true ; false ; null ; 16 ; r0.5 ;"},
};

TEST_F(Translation, ShapesOfEveryStatement) {
    for (const ShapeCase& c : kShapes) {
        Parse p(c.text);
        EXPECT_EQ(p.rc, 0) << c.text << "\n" << p.error();
        EXPECT_EQ(shape(p.p), c.nodes) << c.text;
        EXPECT_EQ(p.error(), "") << c.text;
    }
}

// declare is handed on to the parse: with 0 a variable the tables do not know is an error, with 1
// it is entered.
struct ErrorCase {
    const char* text;
    char declare;
    const char* error;
};

// The column is that of the last character read when the error is found. For the if with an empty
// block that is the closing brace, 10; where the text ends too soon it is one past the end, 7 for
// the six characters of $x = 1. An undeclared $x is reported at column 3 because the semicolon
// after it has been read by then.
const ErrorCase kErrors[] = {
    // Syntax.
    {"   ", 1, "Line 1, Column 4: syntax error"},
    {"if (1) { }", 1, "Line 1, Column 10: syntax error"},
    {"$x = 1", 1, "Line 1, Column 7: syntax error"},
    {"$x = 1\n$y = 2;", 1, "Line 2, Column 2: syntax error"},
    {"strcat($a + 1, 2);", 1, "Line 1, Column 11: syntax error"},
    {"strcat(print($a), 2);", 1, "Line 1, Column 12: syntax error"},
    {"$x = {1};", 1, "Line 1, Column 8: syntax error"},
    {"$x = {1 2.5};", 1, "Line 1, Column 11: syntax error"},
    {"1 = 2;", 1, "Line 1, Column 3: syntax error"},
    {"if ($a) $b = 1;", 1, "Line 1, Column 10: syntax error"},
    // A lexical error fails the parse wherever it stands, and its report stands.
    {"$x = 1; #", 1, "Line 1, Column 9: Illegal character: '#'"},
    {"$x = 1;\n$y = 2 # 3;", 1, "Line 2, Column 8: Illegal character: '#'"},
    {"$x = $a -b;", 1,
     "Line 1, Column 10: Illegal characterMinus should be surrounded by spaces.: 'b'"},
    {"$x = 4294967296;", 1, "Line 1, Column 15: Integer out of range."},
    {"$x = 1;\xff", 1, "Line 1, Column 8: Illegal character: '\\377'"},
    // Translation.
    {"$x;", 0, "Line 1, Column 3: x:Variable not declared."},
    {"foreach $v in (1) { print(1); }", 0, "Line 1, Column 17: v:Variable not declared."},
    {"foreach $v in ($l) { $v = 1; }", 1,
     "Line 1, Column 28: v:Iteration variable cannot be used as lvalue within block."},
    {"foreach $v in ($l) { print(&$v); }", 1,
     "Line 1, Column 30: v:Iteration variable cannot be used as lvalue within block."},
    {"foreach $v in ($l) { foreach $v in ($m) { print(1); } }", 1,
     "Line 1, Column 39: v:Iteration variable cannot be used as lvalue within block."},
    {"nosuch;", 1, "Line 1, Column 6:  Unable to lookup oid:nosuch."},
    {"\"Doc\":operationalState;", 1,
     "Line 1, Column 22:  Unable to lookup oid:\"Doc\":operationalState."},
    {"strcat($a);", 1, "Line 1, Column 10: Invalid number of arguments."},
    {"$x = 1 + gettimestamp(1);", 1, "Line 1, Column 24: Invalid number of arguments."},
    {"$x = {1 99999 5};", 1, "Line 1, Column 16:  Invalid object identifier."},
    {"$x = {3 1};", 1, "Line 1, Column 10:  Invalid object identifier."},
    {"$x = {0xFFFFFFFF 1};", 1, "Line 1, Column 19:  Invalid object identifier."},
};

TEST_F(Translation, ErrorsEmptyTheListsAndReportWhere) {
    for (const ErrorCase& c : kErrors) {
        // The counters belong to the whole process, so the test compares with their values from
        // before the parse, not with 0. p is still alive at the comparison, so the failing parse
        // itself has to free its nodes.
        long nodes = NCTranslator::live();
        long consts = NCConstValues::live();
        Parse p(c.text, c.declare);
        EXPECT_EQ(p.rc, 1) << c.text;
        EXPECT_EQ(p.error(), c.error) << c.text;
        EXPECT_EQ(p.p.translation().nmq(), 0) << c.text;
        EXPECT_EQ(p.p.arguments_pending(), 0) << c.text;
        EXPECT_EQ(NCTranslator::live(), nodes) << c.text;
        EXPECT_EQ(NCConstValues::live(), consts) << c.text;
        EXPECT_STREQ(p.p.get_cond(), c.text) << "the text stays";
    }
}

TEST_F(Translation, ForeachMarksAreClearedWhenTheParseFails) {
    // The first parse fails inside the block; the variable must not stay marked, so the
    // second parse of the same text fails at the same place with the same report.
    Parse p("foreach $v in ($l) { nosuch; }");
    ASSERT_EQ(p.rc, 1);
    std::string first = p.error();
    p.p.flushstk();
    // v is still in defs from the first parse. If its mark had stayed, this foreach would stop at
    // v with the iteration variable message and never reach nosuch.
    EXPECT_EQ(p.p.parse_exprn(&p.defs, &p.globals, 1), 1);
    EXPECT_EQ(p.error(), first);
    DefnSymTab probe;
    Asn1Value key;
    DefnSymTab::get_var_asn1("v", key);
    ASSERT_NE(p.defs.lookup(key), nullptr);
    EXPECT_FALSE(p.defs.lookup(key)->is_for_var());
}

TEST_F(Translation, AliasesStandForTheirTargetInTheGlobalTable) {
    Asn1Value target;
    ASSERT_TRUE(target.encode_oid(TAG_OID, Oid("1.3.6.1.4.1.32473.85.1")));
    Asn1Value alias, orphan, missing;
    DefnSymTab::get_var_asn1("st", alias);
    DefnSymTab::get_var_asn1("lost", orphan);
    ASSERT_TRUE(missing.encode_oid(TAG_OID, Oid("1.3.6.1.4.1.32473.85.99")));

    DefnSymTab defs, globals;
    // The indices in defs are 0 for the target, 1 for st and 2 for lost, whose target is entered
    // in neither table.
    ASSERT_EQ(defs.create_table(target, 1, nc_int_type), 0);
    ASSERT_EQ(defs.create_alias(alias, nc_int_type, target), 1);
    ASSERT_EQ(defs.create_alias(orphan, nc_int_type, missing), 2);
    ASSERT_EQ(globals.create_table(DataUnit() ? target : target), 0);  // target at 0
    Asn1Value other;
    DefnSymTab::get_var_asn1("other", other);
    globals.create_table(other);

    NCConditionParser p(DataUnit("$st + 1;"));
    ASSERT_EQ(p.parse_exprn(&defs, &globals, 0), 0) << nctest::Parse("").error();
    // The node keeps the name st from the text but carries 0, the target's index in globals. The
    // alias has index 1 in defs and no entry in globals.
    EXPECT_EQ(shape(p), "$st#0 1 + ;");

    NCConditionParser q(DataUnit("$lost;"));
    EXPECT_EQ(q.parse_exprn(&defs, &globals, 0), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(
                  static_cast<const unsigned char*>(q.get_prev_error()))),
              "Line 1, Column 6: lost:Attribute alias not initialized.\n");
    EXPECT_EQ(defs.lookup(orphan), nullptr) << "the alias without its target is dropped";
}

TEST_F(Translation, ParsingAgainNeedsTheListsEmptied) {
    Parse p("if ($a) { print(operationalState); }");
    ASSERT_EQ(p.rc, 0);
    std::string first = shape(p.p);
    long nodes = NCTranslator::live();
    // Without flushstk the translation stands and nothing is parsed.
    EXPECT_EQ(p.p.parse_exprn(&p.defs, &p.globals, 1), 0);
    EXPECT_EQ(shape(p.p), first);
    EXPECT_EQ(NCTranslator::live(), nodes);
    // flushstk drops the nodes but keeps the text. The tables are not touched, so the names find
    // their old entries and the second translation has the same indices.
    p.p.flushstk();
    EXPECT_EQ(p.p.translation().nmq(), 0);
    EXPECT_EQ(p.p.parse_exprn(&p.defs, &p.globals, 1), 0);
    EXPECT_EQ(shape(p.p), first);

    // set_cond replaces the text and empties the lists; copies take the text only.
    NCConditionParser copy(p.p);
    EXPECT_STREQ(copy.get_cond(), p.p.get_cond());
    EXPECT_EQ(copy.translation().nmq(), 0);
    p.p.set_cond(DataUnit("$z = 2;"));
    EXPECT_EQ(p.p.translation().nmq(), 0);
    EXPECT_EQ(p.p.parse_exprn(&p.defs, &p.globals, 1), 0);
    // The tables still hold $a at 0 and operationalState at 1 from the first text, so $z becomes
    // 2.
    EXPECT_EQ(shape(p.p), "2 &$z#2 =() ;");
    copy = p.p;
    EXPECT_STREQ(copy.get_cond(), "$z = 2;");
    EXPECT_EQ(copy.translation().nmq(), 0);
}

TEST_F(Translation, NestingUpToTheStackLimit) {
    // Each opening parenthesis holds one automaton state; with the statement's own states
    // the deepest text that fits has 9,993 of them.
    auto nested = [](int n) {
        return "$x = " + std::string(n, '(') + "1" + std::string(n, ')') + ";";
    };
    Parse deep(nested(9993));
    EXPECT_EQ(deep.rc, 0) << deep.error();
    Parse deeper(nested(9994));
    EXPECT_EQ(deeper.rc, 1);
    // Column 10001 is the first closing parenthesis: 5 characters before the nest, 9,994 opening
    // ones and the 1 make 10,000. The depth is reached there, not at the last opening one.
    EXPECT_EQ(deeper.error(), "Line 1, Column 10001: yacc stack overflow");
    // 600 states do not fit into the first 500 entries, so this parse passes only if the stacks
    // keep their contents while growing.
    Parse grown(nested(600));
    EXPECT_EQ(grown.rc, 0) << "past the first 500 entries the stacks grow";
}

TEST_F(Translation, ExternalCallsTakeTheTemplatesArgumentCount) {
    Asn1TypeArray args;
    ASSERT_TRUE(args.alloc(2));
    args[0] = nc_int_type;
    args[1] = nc_string_type;
    // The template is not handed to Parse: constructing it is enough for the calls below to find
    // its name, whatever the case of its letters.
    NCEActionTemplate t(DataUnit("SendAlarm"), args, nc_no_type);
    Parse ok("SENDALARM($a, \"x\");");
    EXPECT_EQ(ok.rc, 0) << ok.error();
    EXPECT_EQ(shape(ok.p), "$a#0 \"x\" SENDALARM() ;");
    NCTransIter it(&ok.p);
    // The last node is the end of the statement, so the one before it is the call.
    NCTranslator* call = it.piq(ok.p.translation().liq());
    ASSERT_EQ(call->kind(), LT_BUILTIN);
    auto* b = static_cast<NCTransBuiltin*>(call);
    EXPECT_EQ(b->number(), t.Id());
    EXPECT_EQ(b->num_args(), 2u);
    // The call's builtin is the external one; number(), checked above, tells which template is
    // meant.
    EXPECT_EQ(b->op()->Id(), NCERegisterBuiltin::GetBuiltinType(duexternal));

    // The template was given two argument types, so a call with one is refused at its closing
    // parenthesis, column 12.
    Parse wrong("sendalarm(1);");
    EXPECT_EQ(wrong.error(), "Line 1, Column 12: Invalid number of arguments.");
}

TEST(TranslationFreshProcess, AssignmentWithoutItsBuiltinFails) {
    // In this style the child process starts the test program anew and runs only this test. A
    // plain fork would carry over builtins registered by tests that ran before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failed expectations inside the child do not reach the parent, so the checks are gathered in
    // ok and handed back as the exit code.
    EXPECT_EXIT(
        {
            // No builtin is registered in this process: no assignment, and a template's
            // name without "external" is an attribute label like any other word.
            Parse p("$x = 1;");
            bool ok = p.rc == 1 &&
                      p.error() == "Line 1, Column 4: Assignment Operator not present." &&
                      NCTranslator::live() == 0;
            Asn1TypeArray none;
            NCEActionTemplate t(DataUnit("raise"), none, nc_no_type);
            Parse q("raise;");
            ok = ok && q.rc == 1 && q.error() == "Line 1, Column 5:  Unable to lookup oid:raise.";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TranslationArena, BlocksAreAlignedApartAndKeptWithinTheirBound) {
    // Sizes around the first chunk and past the largest: every block aligned, none
    // overlapping another (each filled with its own byte and read back).
    NCArena arena;
    // The 7 at the end shows that a small block still gets a place of its own after one larger
    // than the largest chunk.
    const std::size_t sizes[] = {1, 16, 17, 500, NCArena::kFirstChunk, NCArena::kFirstChunk + 1,
                                 3000, NCArena::kLargestChunk + 100, 7};
    // All blocks are taken and filled before the first is read back; checked one at a time, a
    // later block written over an earlier one would go unseen.
    auto fill = [&] {
        std::vector<std::pair<unsigned char*, std::size_t>> blocks;
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            auto* p = static_cast<unsigned char*>(arena.take(sizes[i]));
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
            // Counting from 1 keeps the first block's filling apart from memory that happens to be
            // zero.
            std::memset(p, static_cast<int>(i + 1), sizes[i]);
            blocks.emplace_back(p, sizes[i]);
        }
        for (std::size_t i = 0; i < blocks.size(); ++i)
            for (std::size_t k = 0; k < blocks[i].second; ++k)
                ASSERT_EQ(blocks[i].first[k], i + 1) << "block " << i << " overwritten";
    };
    fill();
    const std::size_t held = arena.held();
    EXPECT_GE(held, NCArena::kLargestChunk + 100 + 3000);
    arena.rewind();
    fill();
    if (!VX_ASAN) {
        EXPECT_EQ(arena.held(), held) << "a second translation of the same size reuses the chunks";
    }
    EXPECT_EQ(arena.copy("abc", 3), "abc");
    EXPECT_TRUE(arena.copy("abc", 0).empty());

    // Past the bound, a rewind gives the chunks back but the first.
    for (std::size_t n = 0; n <= NCArena::kKeepBytes; n += NCArena::kLargestChunk)
        arena.take(NCArena::kLargestChunk);
    // The loop takes one largest chunk more than fit whole into kKeepBytes, so the total is above
    // the bound whatever the two constants are.
    EXPECT_GT(arena.held(), NCArena::kKeepBytes);
    arena.rewind();
    EXPECT_LE(arena.held(), NCArena::kFirstChunk);
}

TEST_F(Translation, NodesKeepTheirBytesPastTheTokensAfterThem) {
    // A string the lexer builds (escapes, literals joined) and the tokens read after it
    // share the lexer's buffer: each node keeps its own bytes. Dropped and parsed again,
    // the same nodes.
    Parse p("$long_name_of_a_variable = strcat(\"a \\\"quoted\\\" string\" \"joined\", \"x\");"
            " $r = 1.5 + 0x10;");
    ASSERT_EQ(p.rc, 0) << p.error();
    const std::string first = shape(p.p);
    // Joined literals get no space between them, and the escaped quotes come out without their
    // backslashes.
    EXPECT_EQ(first,
              "\"a \"quoted\" stringjoined\" \"x\" strcat() &$long_name_of_a_variable#0 =() ; "
              "r1.5 16 + &$r#1 =() ;");
    long nodes = NCTranslator::live();
    p.p.flushstk();
    // Twelve nodes: the two strings, strcat, the target, the assignment and the statement end,
    // then 1.5, 16, the sum, its target, the assignment and the statement end.
    EXPECT_EQ(NCTranslator::live(), nodes - 12) << "every node of the list is dropped";
    ASSERT_EQ(p.p.parse_exprn(&p.defs, &p.globals, 1), 0);
    EXPECT_EQ(shape(p.p), first);
}

TEST_F(Translation, IteratorsWalkBothWays) {
    Parse p("$x = 1;");
    ASSERT_EQ(p.rc, 0);
    NCTransIter it(&p.p);
    NCTranslator* first = it.fiq();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind(), LT_CONSTANT);
    // Stepping past either end answers null, which is what ends the loops over the list.
    EXPECT_EQ(it.piq(first), nullptr);
    NCTranslator* last = p.p.translation().liq();
    EXPECT_EQ(last->kind(), LT_EOS);
    EXPECT_EQ(it.niq(last), nullptr);

    YaccIterator y(&p.p);
    EXPECT_EQ(y(), nullptr) << "the first call moves to the first node";
    int n = 0;
    while (y()) ++n;
    // The first call, made above, is not counted. The four are the constant, the lvalue, the
    // assignment and the statement end.
    EXPECT_EQ(n, 4);
}

TEST_F(Translation, NodesPrintAsTheDebugListingShowsThem) {
    Parse p("while ($i) { print(1); }");
    ASSERT_EQ(p.rc, 0);
    std::string all;
    NCTransIter it(&p.p);
    for (NCTranslator* n = it.fiq(); n; n = it.niq(n)) n->print_to(all, 1);
    // Read as control flow: L1 tests $i and leaves for L4 when it is false, L2 is the block and
    // goes on to L3, and L3 jumps back to L1.
    EXPECT_EQ(all,
              " LABEL: L1\nVAR\t   \t0\n\nGO_FALSE LABEL: L4\n LABEL: L2\n"
              "CON\tTag  Len Value\nINT    1 = 1\nBTI\t print\n\n;\n\nGOTO LABEL: L3\n LABEL: L3\n"
              "\nGOTO LABEL: L1\n LABEL: L4\n");
    // The short form is checked only for the variable's index and the builtin's name, not for its
    // exact layout.
    std::string brief;
    for (NCTranslator* n = it.fiq(); n; n = it.niq(n))
        if (n->kind() != LT_CONSTANT) n->print_to(brief, 0);
    EXPECT_NE(brief.find(" 0"), std::string::npos);
    EXPECT_NE(brief.find(" print"), std::string::npos);
}

}  // namespace
