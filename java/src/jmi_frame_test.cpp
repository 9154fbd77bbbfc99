// The id tables of the bridge, its text conversions and the time its lock gives look-ups.
#include <gtest/gtest.h>

#include <climits>

#include "hi_manual_clock.h"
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

// The API's octets to Java: UTF-8 as it is, every maximal piece that is not UTF-8 one
// U+FFFD; and the modified form exception texts take.
TEST(JmiText, Utf8ToJavaReplacesWhatIsNotUtf8) {
    struct Case {
        std::string in;
        std::u16string units;
        std::string modified;
    } cases[] = {
        {"plain", u"plain", "plain"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3), "a\xC0\x80" "b"},
        {"\xC3\xA9", u"\u00E9", "\xC3\xA9"},
        {"\xE2\x82\xAC", u"\u20AC", "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
        {"\xE9t\xE9", u"\uFFFDt\uFFFD", "\xEF\xBF\xBDt\xEF\xBF\xBD"},  // Latin-1 octets
        {"\xE2\x82", u"\uFFFD", "\xEF\xBF\xBD"},                            // a cut sequence is one piece
        {"\xE2\x82x", u"\uFFFDx", "\xEF\xBF\xBDx"},
        {"\xC0\xAF", u"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong
        {"\xED\xA0\xBD", u"\uFFFD\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {"\x80\xFF", u"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        auto p = reinterpret_cast<const unsigned char*>(c.in.data());
        EXPECT_EQ(jma_utf16_of(p, c.in.size()), c.units) << c.modified;
        EXPECT_EQ(jmi::to_modified_utf8(p, c.in.size()), c.modified);
    }
}

// Java's UTF-16 to the API: standard UTF-8; a lone surrogate is refused at its index.
TEST(JmiText, JavaToUtf8RefusesLoneSurrogates) {
    struct Case {
        std::u16string in;
        std::string out;
        bool whole;
        size_t bad;
    } cases[] = {
        {u"plain", "plain", true, 0},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3), true, 0},
        {u"\u00C0\u20AC", "\xC3\x80\xE2\x82\xAC", true, 0},
        {u"x\U0001F600", "x\xF0\x9F\x98\x80", true, 0},
        {std::u16string(1, char16_t(0xD83D)) + u"x", "\xEF\xBF\xBDx", false, 0},
        {u"ab" + std::u16string(1, char16_t(0xDE00)), "ab\xEF\xBF\xBD", false, 2},
        {u"\U0001F600" + std::u16string(1, char16_t(0xDE00)), "\xF0\x9F\x98\x80\xEF\xBF\xBD", false, 2},
    };
    for (const Case& c : cases) {
        std::vector<jchar> units(c.in.begin(), c.in.end());
        std::string out;
        size_t bad = 0;
        EXPECT_EQ(jma_utf8_of(units.data(), units.size(), out, &bad), c.whole) << c.out;
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(bad, c.bad) << c.out;
    }
}

// The lock gives the look-ups of the calls it guards the time-out the bridge connected
// with: held outermost it starts that time, a native run inside another one's dispatch
// shares the outer one's time, a call's own time-out counts inside it, and without a
// connection's time-out (none yet, or kDefaultTimeout) nothing is chosen.
TEST(JmaLock, GivesTheLookUpsTheConnectionsTimeOut) {
    HiManualClock clock;
    double left = 0;
    struct Case {
        double connected;
        bool chosen;
    } cases[] = {{0, false}, {kDefaultTimeout, false}, {30, true}, {1e9, true}};
    for (const Case& c : cases) {
        jma_set_lookup_timeout(c.connected);
        PmiLock native;
        EXPECT_EQ(LookupTimeout::left(left), c.chosen) << c.connected;
        if (c.chosen) {
            EXPECT_DOUBLE_EQ(left, c.connected);
        }
    }
    jma_set_lookup_timeout(30);
    {
        PmiLock native;
        clock.advance(10000);
        {
            PmiLock listener;
            ASSERT_TRUE(LookupTimeout::left(left));
            EXPECT_DOUBLE_EQ(left, 20);
            LookupTimeout call(5);
            ASSERT_TRUE(LookupTimeout::left(left));
            EXPECT_DOUBLE_EQ(left, 5);
        }
        ASSERT_TRUE(LookupTimeout::left(left));
        EXPECT_DOUBLE_EQ(left, 20);
    }
    EXPECT_FALSE(LookupTimeout::left(left));
    jma_set_lookup_timeout(0);
}

}  // namespace
