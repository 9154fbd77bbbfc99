// Tests of RWCString, RWCRegexp and RWCTokenizer: sub-strings, ranges, search, compare and
// hash, strip and case, line reads, regular-expression matches, and tokens.
#include "rw/cstring.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "rw/ctoken.h"
#include "rw/regexp.h"

TEST(RWCString, SubStringAssignmentReplacesTheWindow) {
    RWCString s("hello world");
    s(0, 5) = "goodbye";  // grows
    EXPECT_EQ(s, "goodbye world");
    s(8, 5) = "";  // shrinks to nothing
    EXPECT_EQ(s, "goodbye ");
    s.subString("bye") = RWCString("night");
    EXPECT_EQ(s, "goodnight ");
    s.subString("absent") = "x";  // a null substring ignores assignment
    EXPECT_EQ(s, "goodnight ");
    RWCString t("abc");
    t(1, 1) = t;  // replacing part of a string by itself
    EXPECT_EQ(t, "aabcc");
}

TEST(RWCString, RangesOutsideTheStringThrow) {
    RWCString s("abc");
    EXPECT_THROW(s(2, 2), std::out_of_range);
    EXPECT_THROW(s(4, 0), std::out_of_range);
    EXPECT_THROW(s[3], std::out_of_range);
    EXPECT_THROW(s.remove(1, 5), std::out_of_range);
    EXPECT_NO_THROW(s(3, 0));
    EXPECT_EQ(RWCString(s(1, 2)), "bc");
}

TEST(RWCString, SearchAndCompare) {
    RWCString s("Alpha Beta alpha");
    EXPECT_EQ(s.index("alpha"), 11u);
    EXPECT_EQ(s.index("alpha", 0, RWCString::ignoreCase), 0u);
    EXPECT_EQ(s.index("Beta", 7), RW_NPOS);
    EXPECT_EQ(s.index("a", 100), RW_NPOS);
    EXPECT_TRUE(s.contains("BETA", RWCString::ignoreCase));
    EXPECT_FALSE(s.contains("BETA"));
    EXPECT_EQ(s.first('a'), 4u);
    EXPECT_EQ(s.last('A'), 0u);
    EXPECT_EQ(s.first('z'), RW_NPOS);
    EXPECT_EQ(RWCString("abc").compareTo("ABC", RWCString::ignoreCase), 0);
    EXPECT_LT(RWCString("abc").compareTo("abd"), 0);
    EXPECT_TRUE(RWCString("a") < "b");
    EXPECT_EQ(RWCString(nullptr), "");
}

TEST(RWCString, HashFollowsTheComparisonMode) {
    RWCString a("Trusted.Host"), b("trusted.host");
    EXPECT_NE(a.hash(), b.hash());
    EXPECT_EQ(a.hash(RWCString::ignoreCase), b.hash(RWCString::ignoreCase));
    EXPECT_EQ(RWCString::hash(a), RWCString("Trusted.Host").hash());
}

TEST(RWCString, StripAndCaseOfAWindow) {
    RWCString s("  padded  ");
    EXPECT_EQ(RWCString(s.strip(RWCString::both)), "padded");
    EXPECT_EQ(RWCString(s.strip(RWCString::leading)), "padded  ");
    EXPECT_EQ(RWCString(s.strip()), "  padded");
    RWCString all("   ");
    EXPECT_EQ(RWCString(all.strip(RWCString::both)), "");
    RWCString w("mixed Case");
    w(0, 5).toUpper();
    EXPECT_EQ(w, "MIXED Case");
}

TEST(RWCString, ReadLineSkipsLeadingWhiteSpaceAndEmptyLines) {
    std::istringstream in("  first line  \n\n\n\tsecond\nlast");
    RWCString line;
    ASSERT_TRUE(line.readLine(in));
    EXPECT_EQ(line, "first line  ");
    ASSERT_TRUE(line.readLine(in));
    EXPECT_EQ(line, "second");
    line.readLine(in);
    EXPECT_EQ(line, "last");  // a last line without newline is read, with end of file set
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(line.readLine(in));
    EXPECT_TRUE(line.isNull());

    std::istringstream raw("  kept\n");
    line.readLine(raw, false);
    EXPECT_EQ(line, "  kept");
}

TEST(RWCRegexp, MatchPositionsAndLengths) {
    struct Case {
        const char* pattern;
        const char* text;
        size_t start;
        size_t pos;
        size_t len;
    };
    const Case cases[] = {
        {"b+", "abbbc", 0, 1, 3},                // longest at the leftmost position
        {"a*", "bbb", 0, 0, 0},                  // empty match at the start
        {"^x", "axbx", 1, RW_NPOS, 0},           // ^ anchors to the string, not to start
        {"x$", "axbx", 0, 3, 1},                 //
        {"[0-9][0-9]*", "port 5555.", 0, 5, 4},  //
        {"[^ ]+", "  word  ", 0, 2, 4},          //
        {"f(x)", "call f(x)", 0, 5, 4},          // parentheses are ordinary characters
        {"a|b", "b a|b", 0, 2, 3},               // so is the bar
        {"*star", "a *star", 0, 2, 5},           // a leading * stands for itself
        {"\\.", "a.b", 0, 1, 1},                 //
        {"\\$[A-Za-z0-9_\\-]+", "x $VX_HOME-2/y", 0, 2, 10},  //
        {"c.", "abcabcd", 3, 5, 2},                           // the search begins at start
    };
    for (const auto& c : cases) {
        RWCRegexp re(c.pattern);
        ASSERT_EQ(re.status(), RWCRegexp::OK) << c.pattern;
        size_t len = 99;
        size_t pos = re.index(RWCString(c.text), &len, c.start);
        EXPECT_EQ(pos, c.pos) << c.pattern << " in " << c.text;
        if (c.pos != RW_NPOS) {
            EXPECT_EQ(len, c.len) << c.pattern << " in " << c.text;
        }
    }
}

TEST(RWCRegexp, IllegalPatternsMatchNothing) {
    for (const char* p : {"[abc", "trailing\\"}) {
        RWCRegexp re(p);
        EXPECT_EQ(re.status(), RWCRegexp::ILLEGAL) << p;
        EXPECT_EQ(re.index(RWCString("[abc trailing\\")), RW_NPOS) << p;
    }
}

TEST(RWCRegexp, SubStringByExpressionCanBeReplaced) {
    RWCString s("pre$REF post");
    RWCRegexp ref("\\$[A-Za-z]+");
    s(ref) = "value";
    EXPECT_EQ(s, "prevalue post");
    EXPECT_TRUE(s(ref).isNull());
}

TEST(RWCTokenizer, SplitsOnRunsOfDelimiters) {
    RWCTokenizer next(RWCString("  one\ttwo \n three  "));
    EXPECT_EQ(RWCString(next()), "one");
    EXPECT_EQ(RWCString(next()), "two");
    EXPECT_EQ(RWCString(next()), "three");
    EXPECT_TRUE(next().isNull());
    EXPECT_TRUE(next().isNull());

    RWCTokenizer fields(RWCString("a::b:c"));
    EXPECT_EQ(RWCString(fields(":")), "a");
    EXPECT_EQ(RWCString(fields(":")), "b");
    EXPECT_EQ(RWCString(fields(" ")), ":c");  // delimiters may change between calls

    RWCTokenizer empty(RWCString(""));
    EXPECT_TRUE(empty().isNull());
}
