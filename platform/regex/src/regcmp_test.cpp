// Tests of regcmp/regex: matches and their extent, concatenated arguments, bad
// expressions, $-marked groups, and many expressions in turn.
#include "regcmp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct Compiled {
    explicit Compiled(char* p) : re(p) {}
    ~Compiled() { std::free(re); }
    char* re;
};

TEST(Regcmp, MatchesAndMatchExtent) {
    struct Case {
        const char* pattern;
        const char* subject;
        int start;  // -1: no match
        int end;
    } cases[] = {
        {"^cfm_.*$", "cfm_trace", 0, 9},
        {"^cfm_.*$", "xcfm_trace", -1, 0},
        {"^cfm_.rror$", "cfm_error", 0, 9},
        {"^cfm$", "cfm_error", -1, 0},
        {"^$", "", 0, 0},
        {"^$", "a", -1, 0},
        {"b+", "aabbbc", 2, 5},
        {"a{2,3}", "caaaa", 1, 4},
        {"[0-9][^0-9]", "ab1c", 2, 4},
        {"x?y", "x?y", 0, 3},  // "?" is an ordinary character
        {"x?y", "xy", -1, 0},
        {"a|b", "a|b", 0, 3},  // so is "|"
        {"a\\.b", "a.b", 0, 3},
        {"a\\.b", "axb", -1, 0},
        {"(ab)*c", "ababc", 0, 5},
    };
    for (const auto& c : cases) {
        Compiled re(regcmp(c.pattern, static_cast<char*>(nullptr)));
        ASSERT_NE(re.re, nullptr) << c.pattern;
        char* end = regex(re.re, c.subject);
        if (c.start < 0) {
            EXPECT_EQ(end, nullptr) << c.pattern << " / " << c.subject;
            continue;
        }
        ASSERT_NE(end, nullptr) << c.pattern << " / " << c.subject;
        EXPECT_EQ(end - c.subject, c.end) << c.pattern << " / " << c.subject;
        EXPECT_EQ(__loc1 - c.subject, c.start) << c.pattern << " / " << c.subject;
    }
}

TEST(Regcmp, ArgumentsAreConcatenatedAndBadExpressionsRejected) {
    Compiled re(regcmp("^ab", "c", "d$", static_cast<char*>(nullptr)));
    ASSERT_NE(re.re, nullptr);
    EXPECT_NE(regex(re.re, "abcd"), nullptr);
    EXPECT_EQ(regex(re.re, "abc"), nullptr);

    for (const char* bad : {"[abc", "(ab", "ab)", "a{x}", "a\\", "a{}"})
        EXPECT_EQ(regcmp(bad, static_cast<char*>(nullptr)), nullptr) << bad;
    EXPECT_EQ(regex("not compiled by regcmp", "x"), nullptr);
    EXPECT_EQ(regex(nullptr, "x"), nullptr);
}

TEST(Regcmp, GroupsMarkedWithDollarAreReturned) {
    Compiled re(regcmp("([a-z]+)$0=([0-9]+)$1", static_cast<char*>(nullptr)));
    ASSERT_NE(re.re, nullptr);
    char name[16] = "old", value[16] = "old";
    char* end = regex(re.re, "  key=42;", name, value);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(name, "key");
    EXPECT_STREQ(value, "42");
    EXPECT_STREQ(end, ";");

    // "$" not behind a group is the end anchor.
    Compiled anchored(regcmp("(ab)$", static_cast<char*>(nullptr)));
    ASSERT_NE(anchored.re, nullptr);
    EXPECT_NE(regex(anchored.re, "xab"), nullptr);
    EXPECT_EQ(regex(anchored.re, "abx"), nullptr);
}

TEST(Regcmp, ManyExpressionsInTurn) {
    // More expressions than the per-thread cache holds, used alternately.
    std::string names[20];
    char* res[20];
    for (int i = 0; i < 20; ++i) {
        names[i] = "^n" + std::to_string(i) + "$";
        res[i] = regcmp(names[i].c_str(), static_cast<char*>(nullptr));
        ASSERT_NE(res[i], nullptr);
    }
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 20; ++i) {
            std::string good = "n" + std::to_string(i);
            EXPECT_NE(regex(res[i], good.c_str()), nullptr);
            EXPECT_EQ(regex(res[i], "n99"), nullptr);
        }
    for (char* r : res) std::free(r);
}

}  // namespace
