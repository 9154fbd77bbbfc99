// The lexer of the condition language: tokens with their values and the lexical errors
// with their line and column, for texts as a condition may hold them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>

#include <string>
#include <vector>

#include "nc_lang_fixture.h"
#include "nce/NceLanguage.h"

namespace {

// Runs the lexer alone over a text, writing each token as the table below reads it.
class Lexer : public NCTextParser {
  public:
    explicit Lexer(std::string text) : text_(std::move(text)) { reset_lexer(); }
    // The cast keeps byte 0xFF apart from the end: it comes back as 255, not -1. Once the end is
    // reached, each further call gives -1 again until all() sets the position back.
    int nextchar() override {
        if (pos_ >= text_.size()) return -1;
        return static_cast<unsigned char>(text_[pos_++]);
    }
    // Has the layout of the condition parser's own message, but without the newline, so that it
    // can stand inside a table row. Only the last message is kept.
    void error(const char* text) override {
        err_ =
            "Line " + std::to_string(line()) + ", Column " + std::to_string(column()) + ": " + text;
    }
    // "TOKEN[value] ..." up to the end, or up to and with the error; the same whether
    // the characters come through nextchar or straight from the text in memory (as a
    // condition parser's do), else both outputs.
    std::string all() {
        // The first pass has no view set, so the lexer has to ask nextchar for its characters.
        const std::string by_char = run();
        // Lexer state, read position and error text all start afresh; anything left over from the
        // first pass would make the two outputs differ for no fault of the lexer.
        reset_lexer();
        pos_ = 0;
        err_.clear();
        const auto* b = reinterpret_cast<const unsigned char*>(text_.data());
        // The view points into text_, which therefore must not change until the view is taken away
        // after the second run.
        set_view(b, b + text_.size());
        const std::string in_memory = run();
        set_view(nullptr, nullptr);
        return by_char == in_memory ? by_char
                                    : "through nextchar: " + by_char + " | in memory: " + in_memory;
    }

  private:
    std::string run() {
        std::string out;
        // The bound stops a lexer that returns tokens without moving on from hanging the test. It
        // also means that a row can show no more than 100 tokens.
        for (int i = 0; i < 100; ++i) {
            int t = lex();
            // The value is taken after every call, so a token without one cannot show the value of
            // the token before it.
            NcYYValue v = take_value();
            if (t == -1) break;
            if (!out.empty()) out += ' ';
            out += name(t);
            // A builtin carries its table entry in bd, written as text#number, for example
            // [print#27]. Other tokens are written with a value only when tok is set, so operators
            // and keywords appear bare.
            if (t == TK_BUILTIN)
                out += "[" + std::string(v.bd->text()) + "#" + std::to_string(v.bd->number) + "]";
            else if (v.tok)
                out += "[" + nctest::constant_text(nc_lexeme_value(*v.tok)) + "]";
        }
        // Both the end and an error stop the loop with -1; only a stored message tells them apart.
        // It follows the tokens after " ! ", or opens the output with "! " when there were none,
        // as for the text 12a.
        if (!err_.empty()) out += (out.empty() ? "! " : " ! ") + err_;
        return out;
    }

  private:
    // Gives each token the spelling that the table's rows use. Keywords come out in capitals,
    // however the text wrote them.
    static std::string name(int t) {
        switch (t) {
            case TK_ASSIGN:
                return "=";
            case TK_INTEGER:
                return "INT";
            case TK_REAL:
                return "REAL";
            case TK_STRING:
                return "STR";
            case TK_NULL:
                return "NULL";
            case TK_EQ:
                return "==";
            case TK_NE:
                return "!=";
            case TK_LT:
                return "<";
            case TK_LE:
                return "<=";
            case TK_GT:
                return ">";
            case TK_GE:
                return ">=";
            case TK_PLUS:
                return "+";
            case TK_MINUS:
                return "-";
            case TK_TIMES:
                return "*";
            case TK_DIVIDE:
                return "/";
            case TK_MODULO:
                return "%";
            case TK_RPAREN:
                return ")";
            case TK_LPAREN:
                return "(";
            case TK_VARIABLE:
                return "VAR";
            case TK_LABEL:
                return "LABEL";
            case TK_BUILTIN:
                return "BUILTIN";
            case TK_IF:
                return "IF";
            case TK_ELSE:
                return "ELSE";
            case TK_LBRACE:
                return "{";
            case TK_RBRACE:
                return "}";
            case TK_FOREACH:
                return "FOREACH";
            case TK_IN:
                return "IN";
            case TK_WHILE:
                return "WHILE";
            case TK_AND:
                return "AND";
            case TK_OR:
                return "OR";
            case TK_NOT:
                return "NOT";
            case TK_AMPERSAND:
                return "&";
            case TK_BAR:
                return "|";
            case TK_CARET:
                return "^";
            case TK_TILDE:
                return "~";
            case TK_TRUE:
                return "TRUE";
            case TK_FALSE:
                return "FALSE";
            case TK_COLON:
                return ":";
            case TK_SEMICOLON:
                return ";";
            case TK_COMMA:
                return ",";
        }
        // A token missing from the switch shows up by its number and so fails the comparison
        // visibly.
        return "?" + std::to_string(t);
    }
    std::string text_;
    // Moved by nextchar alone; a run over the view leaves it where it is.
    size_t pos_ = 0;
    std::string err_;
};

struct LexCase {
    // A std::string rather than a C string, because a row may hold a NUL inside its text.
    std::string text;
    std::string tokens;
};

// A case is named by its text (ctest's names come from it): control characters, ';', '#',
// '\\' and brackets as \xNN.
void PrintTo(const LexCase& c, std::ostream* os) {
    static const char kHex[] = "0123456789ABCDEF";
    // Taken as unsigned char, so that byte 0xFF is a valid argument for isalnum and its upper half
    // indexes kHex within 0 to 15.
    for (unsigned char ch : c.text) {
        // The test for a nonzero ch is needed because strchr also finds the terminator of its
        // string, which would let a NUL through unescaped. A newline, 0x0A, is written as \x0A.
        if (std::isalnum(ch) || (ch && std::strchr(" $(){}.,&|^~:'\"+-!=<>*/%?@_", ch)))
            *os << static_cast<char>(ch);
        else
            *os << "\\x" << kHex[ch >> 4] << kHex[ch & 15];
    }
}

class LexTable : public ::testing::TestWithParam<LexCase> {
  protected:
    // Sets up the builtins before each row, since the row with StrCat and print expects BUILTIN
    // tokens. Each row can thus run alone, but the call is repeated within one process.
    void SetUp() override { NCEBuiltin_init(nullptr); }
};

// One comparison covers both ways of reading: if they disagree, all() returns a text naming both,
// which matches no row.
TEST_P(LexTable, TokensValuesAndErrors) {
    Lexer l(GetParam().text);
    EXPECT_EQ(l.all(), GetParam().tokens) << "text: " << GetParam().text;
}

// Shared by the rows on minus; each adds the position before it and the offending character after
// it.
const char kMinus[] = "Illegal characterMinus should be surrounded by spaces.";

// Columns count from 1 and name the character at which the lexer gave up. In "$a -1" the minus at
// column 4 has its space before it, so the error falls on the '1' at column 5; in "$a-1" the minus
// itself, at column 3, is refused. Hexadecimals fill 32 bits and are then read as signed, so
// 0xFFFFFFFF is -1, while the ninth digit of 0x100000000, at column 11, is out of range. The end
// of the text inside a string is reported as '\777', which keeps it distinct from byte 0xFF,
// '\377'.
INSTANTIATE_TEST_SUITE_P(
    Lexer, LexTable,
    ::testing::Values(
        // Minus: a space on either side; words may hold '-'.
        LexCase{"$a - 1", "VAR[\"a\"] - INT[1]"},
        LexCase{"$a -1", std::string("VAR[\"a\"] ! Line 1, Column 5: ") + kMinus + ": '1'"},
        LexCase{"$a-1", std::string("VAR[\"a\"] ! Line 1, Column 3: ") + kMinus + ": '-'"},
        LexCase{"( - 5)", "( - INT[5] )"},
        LexCase{"x\t- 5", std::string("LABEL[\"x\"] ! Line 1, Column 3: ") + kMinus + ": '-'"},
        LexCase{"ifIndex-1 a-b", "LABEL[\"ifIndex-1\"] LABEL[\"a-b\"]"},
        // Numbers: only the second character marks hexadecimal.
        LexCase{"0x1F 7x10 0XfF", "INT[31] INT[16] INT[255]"},
        LexCase{"{1 31}", "{ INT[1] INT[31] }"},
        LexCase{"{0x1F}", "{ ! Line 1, Column 6: Illegal character: '}'"},
        LexCase{"1.5 .5 5. . ;", "REAL[r1.5] REAL[r0.5] REAL[r5] REAL[r0] ;"},
        LexCase{"1.2.3", "! Line 1, Column 4: Illegal character: '.'"},
        LexCase{"1.5e3", "! Line 1, Column 4: Illegal character: 'e'"},
        LexCase{"1e5", "INT[1] LABEL[\"e5\"]"}, LexCase{"5a", "INT[5] LABEL[\"a\"]"},
        LexCase{"12a", "! Line 1, Column 3: Illegal character: 'a'"},
        LexCase{"12&", "! Line 1, Column 3: Illegal character: '&'"},
        LexCase{"12) 12; 12, 12", "INT[12] ) INT[12] ; INT[12] , INT[12]"},
        // Integers are read in 64 bits; decimals fit 32 signed bits, hexadecimals 32 bits.
        LexCase{"2147483647", "INT[2147483647]"},
        LexCase{"2147483648", "! Line 1, Column 10: Integer out of range."},
        LexCase{"99999999999999999999999", "! Line 1, Column 23: Integer out of range."},
        LexCase{"0xFFFFFFFF 0x80000000", "INT[-1] INT[-2147483648]"},
        LexCase{"0x100000000", "! Line 1, Column 11: Integer out of range."},
        // Strings: backslash-quote, joined literals, newlines kept.
        LexCase{"\"ab\\\"c\"", "STR[\"ab\"c\"]"}, LexCase{"\"ab\"  \n \"cd\" ;", "STR[\"abcd\"] ;"},
        LexCase{"\"a\nb\"", "STR[\"a\nb\"]"},
        LexCase{"\"abc", "! Line 1, Column 5: Illegal character: '\\777'"},
        // Keywords and builtins in any case; other words are labels as written.
        LexCase{"IF If if ElSe NULL true FALSE and OR Not in WHILE foreach",
                "IF IF IF ELSE NULL TRUE FALSE AND OR NOT IN WHILE FOREACH"},
        LexCase{"StrCat print Exclude", "BUILTIN[StrCat#29] BUILTIN[print#27] LABEL[\"Exclude\"]"},
        // Document-qualified labels, & references, operators.
        LexCase{"\"doc\":label", "STR[\"doc\"] : LABEL[\"label\"]"},
        LexCase{"&$v &x", "& VAR[\"v\"] & LABEL[\"x\"]"},
        LexCase{"== != < <= > >= = + * / % | ^ ~ ,", "== != < <= > >= = + * / % | ^ ~ ,"},
        LexCase{"!x", "! Line 1, Column 2: Illegal character: 'x'"},
        LexCase{"a\n  #", "LABEL[\"a\"] ! Line 2, Column 3: Illegal character: '#'"},
        // A byte 0xFF is an ordinary byte in a string and an illegal one elsewhere.
        LexCase{"\"a\xff\" \xff", "STR[\"a\xff\"] ! Line 1, Column 6: Illegal character: '\\377'"},
        LexCase{std::string("a\0b", 3),
                "LABEL[\"a\"] ! Line 1, Column 2: Illegal character: '\\000'"}));

// A minus directly after an opening parenthesis has no space before it.
TEST(Lexer, MinusNeedsTheSpaceBeforeItInTheSameCall) {
    // The parenthesis is at column 1 and the minus at column 2. The table's row "( - 5)" differs
    // only by the space between them, and is accepted.
    EXPECT_EQ(Lexer("(- 5)").all(), std::string("( ! Line 1, Column 2: ") + kMinus + ": '-'");
}

// The limit is 10240 characters and counts neither the '$' nor the opening quote. A label
// therefore fails at column 10241, but a variable or string at 10242, because its first counted
// character stands at column 2.
TEST(Lexer, TokensOfTheLimitAndOneMore) {
    NCEBuiltin_init(nullptr);
    const std::string word(NCTextParser::kTokenLimit, 'w');
    EXPECT_EQ(Lexer(word + ";").all(), "LABEL[\"" + word + "\"] ;");
    EXPECT_EQ(Lexer(word + "w").all(), "! Line 1, Column 10241: Too Long in Label Name");
    EXPECT_EQ(Lexer("$" + word).all(), "VAR[\"" + word + "\"]");
    EXPECT_EQ(Lexer("$" + word + "v").all(), "! Line 1, Column 10242: Too Long in variable name");
    EXPECT_EQ(Lexer("\"" + word + "\"").all(), "STR[\"" + word + "\"]");
    EXPECT_EQ(Lexer("\"" + word + "s\"").all(), "! Line 1, Column 10242: Too Long");
    const std::string digits(NCTextParser::kTokenLimit, '0');
    // The digits alone fill the limit, so the point at column 10241 is already one character too
    // many.
    EXPECT_EQ(Lexer(digits + ".5").all(), "! Line 1, Column 10241: Too Long");
}

TEST(Lexer, KeywordTableIsSearchedWithoutCase) {
    const NCTextParser::_kwtable t[] = {{"and", 1}, {"if", 2}, {"or", 3}};
    // The result is the number stored with the word, not its index: "if" stands at index 1 and
    // gives 2. The last argument switches case off, and a word not found gives -1.
    EXPECT_EQ(NCTextParser::lookup("IF", t, 3, 1), 2);
    EXPECT_EQ(NCTextParser::lookup("IF", t, 3, 0), -1);
    EXPECT_EQ(NCTextParser::lookup("zz", t, 3, 1), -1);
    // A word that is the beginning of a longer one compares as less.
    EXPECT_EQ(NCTextParser::caseicmp("ab", "abc", 0), -1);
    EXPECT_EQ(NCTextParser::caseicmp("AbC", "aBc", 1), 0);
    EXPECT_FALSE(NCTextParser::is_delimiter('\0'));
    EXPECT_TRUE(NCTextParser::is_delimiter('\''));
    // The closing brace does not count as a delimiter; the row "{0x1F}" likewise fails at that
    // character.
    EXPECT_FALSE(NCTextParser::is_delimiter('}'));
}

}  // namespace
