// Tests of NLRegex: matching as its syntax says, compile errors, nine groups, the empty
// pattern, a null subject, a huge program refused and long subjects.
#include "pmi/NLRegex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs pattern and subject pairs through NL_re_comp and NL_re_exec and checks the results. The two
// calls share one current expression that is never passed between them, so a test has to compile
// before it executes. NL_re_comp returns null on success and an error text otherwise; NL_re_exec
// returns 1 for a match, 0 for none and -1 when no valid expression is current. Tables hold the
// syntax and error cases, and the remaining tests cover state and size limits.
struct MatchCase {
    const char* pattern;
    const char* subject;
    int expected;
};

// The syntax, one behaviour per row.
const MatchCase kMatches[] = {
    {"a(b|c)*d", "xxabcbd", 1},
    {"a(b|c)*d", "xxad", 1},
    {"a(b|c)*d", "xxae", 0},
    {"^ab", "cab", 0},
    {"^ab", "abc", 1},
    {"ab$", "abab", 1},
    {"ab$", "aba", 0},
    {"[]a]", "x]y", 1},
    {"[]a]", "xyz", 0},
    {"[^]a]", "]]a", 0},
    {"[^]a]", "]b", 1},
    {"[a-c]x", "bx", 1},
    {"[a-c]x", "dx", 0},
    {"[a-]", "-", 1},
    {"[-a]", "-", 1},
    {"a.c", "abc", 1},
    {"a.c", "ac", 0},
    {"colou?r", "color", 1},
    {"colou?r", "colour", 1},
    {"colou?r", "colouur", 0},
    {"ab+c", "ac", 0},
    {"ab+c", "abbbc", 1},
    {"ab*c", "ac", 1},
    {"(ab)+c", "ababc", 1},
    {"(ab)+c", "c", 0},
    {"x(ab)?y", "xy", 1},
    {"x(ab)?y", "xaby", 1},
    {"x(ab)?y", "xay", 0},
    {"cat|dog", "hotdog", 1},
    {"cat|dog", "cow", 0},
    {"a\\.b", "a.b", 1},
    {"a\\.b", "axb", 0},
    {"\\*", "2*3", 1},
    {"a*b*c*", "", 1},  // matches the empty string at the end
    {"$", "", 1},
    {"x*abc", "zzabd", 0},  // required literal abc absent
    {"x*abc", "zzabc", 1},
    {"b*bc", "bbbc", 1},  // the star gives characters back
    {"(a|ab)(c|bcd)(d*)", "abcd", 1},
    {"a[bc]*d", "abcbcd", 1},
    {"((a))", "a", 1},
};

TEST(NLRegex, PatternsMatchAsTheSyntaxSays) {
    for (const MatchCase& c : kMatches) {
        // A failed compile ends the whole test, since the match below would have no expression to
        // run.
        ASSERT_EQ(NL_re_comp(c.pattern), nullptr) << c.pattern;
        EXPECT_EQ(NL_re_exec(c.subject), c.expected)
            << "pattern " << c.pattern << " subject " << c.subject;
    }
}

struct ErrorCase {
    const char* pattern;
    const char* error;
};

// Note that "x+?" is refused as a nested operator, not read as a non-greedy plus.
const ErrorCase kErrors[] = {
    {"x**", "nested *?+"},
    {"x+?", "nested *?+"},
    {"(a", "unmatched ()"},
    {"a)", "unmatched ()"},
    {"[a", "unmatched []"},
    {"[^", "unmatched []"},
    {"ab\\", "trailing \\"},
    {"*a", "?+* follows nothing"},
    {"a|?", "?+* follows nothing"},
    {"(a*)*", "*+ operand could be empty"},
    {"(a?)+", "*+ operand could be empty"},
    {"(^)*", "*+ operand could be empty"},
    {"[z-a]", "invalid [] range"},
    {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "too many ()"},
};

TEST(NLRegex, CompileErrorsAreReportedAndLeaveNoExpression) {
    for (const ErrorCase& c : kErrors) {
        // Makes a valid expression current first: had it survived the failed compile, "ok" would
        // match below and give 1 instead of -1.
        ASSERT_EQ(NL_re_comp("ok"), nullptr);
        const char* err = NL_re_comp(c.pattern);
        ASSERT_NE(err, nullptr) << c.pattern;
        EXPECT_STREQ(err, c.error) << c.pattern;
        // GoogleTest allows one stderr capture at a time, so each row must fetch its own before
        // the next begins.
        testing::internal::CaptureStderr();
        EXPECT_EQ(NL_re_exec("ok"), -1) << c.pattern;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid regular expression\n");
    }
}

TEST(NLRegex, NineGroupsAreAccepted) {
    // Nine is the limit: the ten groups in kErrors give "too many ()".
    ASSERT_EQ(NL_re_comp("(a)(b)(c)(d)(e)(f)(g)(h)(i)"), nullptr);
    EXPECT_EQ(NL_re_exec("abcdefghi"), 1);
    EXPECT_EQ(NL_re_exec("abcdefgh"), 0);
}

TEST(NLRegex, EmptyPatternKeepsTheCurrentExpression) {
    // The std::string makes this compare text rather than addresses. The failure leaves no
    // expression for the empty pattern to keep.
    ASSERT_EQ(NL_re_comp("(x"), std::string("unmatched ()"));
    EXPECT_STREQ(NL_re_comp(""), "No previous regular expression");
    EXPECT_STREQ(NL_re_comp(nullptr), "No previous regular expression");
    ASSERT_EQ(NL_re_comp("ab"), nullptr);
    EXPECT_EQ(NL_re_comp(""), nullptr);
    EXPECT_EQ(NL_re_exec("xab"), 1);
    // Shows that "ab" is still in force: an empty expression would match here too.
    EXPECT_EQ(NL_re_exec("xa"), 0);
}

TEST(NLRegex, NullSubjectIsReportedAndDoesNotMatch) {
    ASSERT_EQ(NL_re_comp("a"), nullptr);
    testing::internal::CaptureStderr();
    // With a valid expression current, a null subject gives 0, not -1.
    EXPECT_EQ(NL_re_exec(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "NULL string\n");
}

TEST(NLRegex, HugeProgramIsRefused) {
    std::string big(40000, 'a');
    EXPECT_STREQ(NL_re_comp(big.c_str()), "regexp too big");
}

// Loops over groups and alternatives keep one choice point per iteration: long subjects
// get the right answer (never -1, which a caller testing the result as a truth value
// would take for a match), whether they match, fail at the end or fail everywhere.
TEST(NLRegex, LongSubjectsGetTheRightAnswer) {
    // For example, ("ab", 3, "c") gives "abababc".
    auto repeated = [](const char* unit, int times, const char* tail) {
        std::string s;
        for (int i = 0; i < times; ++i) s += unit;
        return s + tail;
    };
    struct Case {
        const char* pattern;
        // Owns its text, because repeated returns a temporary that a plain pointer would outlive.
        std::string subject;
        int expected;
    };
    // In the last row a* takes the leading "aa", then the group runs 50000 times: 49999 times on
    // "baa" and once on the final "ba".
    const Case cases[] = {
        {"^(ab)*c", repeated("ab", 8000, "c"), 1},
        {"^(ab)*c", repeated("ab", 8000, "d"), 0},
        {"(ab)*c", repeated("ab", 200000, "c"), 1},
        {"^(ab)+c", repeated("ab", 200000, ""), 0},
        {"^(a|b)*$", repeated("ab", 100000, ""), 1},
        {"^(a|b)*$", repeated("ab", 100000, "c"), 0},
        {"^(x?y)+z", repeated("xy", 50000, "yz"), 1},
        {"^a*(ba*)*$", repeated("aab", 50000, "a"), 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(NL_re_comp(c.pattern), nullptr) << c.pattern;
        EXPECT_EQ(NL_re_exec(c.subject.c_str()), c.expected) << c.pattern;
    }
    // One compile serves both short subjects, so a match must leave the expression usable.
    ASSERT_EQ(NL_re_comp("(ab)*c"), nullptr);
    EXPECT_EQ(NL_re_exec("ababc"), 1);
    EXPECT_EQ(NL_re_exec("ababd"), 0);
}

}  // namespace
