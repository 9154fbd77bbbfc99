// The id tables of the bridge and its text conversions.
#include <gtest/gtest.h>

#include <climits>

#include "jmi_frame.h"

namespace {

using jmi::IdTable;

TEST(JmiIdTable, IssuesFromOneSkipsZeroNegativeAndLiveIds) {
    IdTable<int> t;
    EXPECT_EQ(t.issue(std::make_unique<int>(1)), 1);
    EXPECT_EQ(t.issue(std::make_unique<int>(2)), 2);
    EXPECT_TRUE(t.erase(1));
    EXPECT_FALSE(t.erase(1));
    EXPECT_EQ(t.issue(std::make_unique<int>(3)), 3) << "a released id is not issued again at once";
    t.set_counter(INT_MAX - 1);
    EXPECT_EQ(t.issue(std::make_unique<int>(4)), INT_MAX);
    // Past the end: 1 is free again, 2 and 3 are live.
    EXPECT_EQ(t.issue(std::make_unique<int>(5)), 1);
    EXPECT_EQ(t.issue(std::make_unique<int>(6)), 4);
    EXPECT_EQ(*t.find(4), 6);
    EXPECT_EQ(t.find(0), nullptr);
    EXPECT_EQ(t.find(-1), nullptr);
    t.clear();
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.issue(std::make_unique<int>(7)), 5) << "the counter survives clearing";
}

TEST(JmiText, LongsAreCutToTheirLow32BitsWithSign) {
    struct Case {
        jlong in;
        long out;
    } cases[] = {{(1LL << 32) + 5, 5}, {-1, -1}, {0x7fffffffLL, 0x7fffffffL}, {0x80000000LL, -2147483648L},
                 {-(1LL << 40), 0}};
    for (const Case& c : cases) EXPECT_EQ(jmi::low32(c.in), c.out) << c.in;
}

TEST(JmiText, ModifiedUtf8KeepsUtf8AndTakesOtherBytesAsLatin1) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {std::string("a\0b", 3), "a\xC0\x80" "b"},
        {"\xC3\xA9", "\xC3\xA9"},              // é as UTF-8 stays
        {"\xE9", "\xC3\xA9"},                  // é as Latin-1 becomes UTF-8
        {"\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80"},  // a supplementary character: surrogates
        {"\xE2\x82", "\xC3\xA2\xC2\x82"},      // a cut sequence: its bytes as Latin-1
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},      // an overlong form is not taken as UTF-8
    };
    for (const Case& c : cases)
        EXPECT_EQ(jmi::to_modified_utf8(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size()), c.out);
}

}  // namespace
