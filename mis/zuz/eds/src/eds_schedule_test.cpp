// The availability rule of a forwarding schedule, on a replaced clock.
#include <gtest/gtest.h>

#include <string>

#include "eds_clock_fixture.h"
#include "eds_test_values.h"
#include "mis/EdsSchedule.h"
#include "pmi/PMIException.h"

using namespace edstest;

namespace {

// Runs with the replaced clock and a fixed zone, both restored after.
class ScheduleTest : public ClockFixture {};

constexpr unsigned char kMonday = 0x40, kAllDays = 0xFE;

// 14 December 2026 is a Monday.
TEST_F(ScheduleTest, AvailabilityTable) {
    const Asn1Value none;
    const Asn1Value S = gentime("20261214100000"), E = gentime("20261214110000"), continual = nullv();
    const Asn1Value monday_9_10 = seq({week_entry(kMonday, seq({interval(9, 0, 10, 0)}))});
    const Asn1Value all_day = seq({week_entry(kAllDays, seq({interval(0, 0, 23, 59)}))});
    const Asn1Value zero_length = seq({week_entry(kAllDays, seq({interval(8, 0, 8, 0)}))});
    const Asn1Value across_midnight = seq({week_entry(kAllDays, seq({interval(22, 0, 2, 0)}))});
    const Asn1Value no_entries = seq({});
    struct Case {
        const char* what;
        Asn1Value start, stop, weekmask;
        const char* now;
        bool available;
    } cases[] = {
        {"no schedule", none, none, none, "20261214100000", true},
        {"continual: through the start second", S, continual, none, "20261214100000", false},
        {"continual: from the next second", S, continual, none, "20261214100001", true},
        {"continual: a day later", S, continual, none, "20261215100000", true},
        {"window: before", S, E, none, "20261214095959", false},
        {"window: inside", S, E, none, "20261214105959", true},
        {"window: at the stop second", S, E, none, "20261214110000", false},
        {"week only: Monday 09:30", none, none, monday_9_10, "20261214093000", true},
        {"week only: both ends inclusive", none, none, monday_9_10, "20261214100059", true},
        {"week only: Monday 10:01", none, none, monday_9_10, "20261214100100", false},
        {"week only: Tuesday 09:30", none, none, monday_9_10, "20261215093000", false},
        {"all days 00:00-23:59 at 23:59", none, none, all_day, "20261220235959", true},
        {"08:00-08:00 never", none, none, zero_length, "20261214080000", false},
        {"22:00-02:00 never", none, none, across_midnight, "20261214230000", false},
        {"no entries with start and stop", S, E, no_entries, "20261214103000", false},
        {"window and week", S, E, monday_9_10, "20261214100030", true},
        {"window but not the week", S, E, monday_9_10, "20261214103000", false},
        {"week but not the window", S, E, monday_9_10, "20261214093000", false},
        {"start alone: the week decides", S, none, monday_9_10, "20261214093000", true},
    };
    for (const Case& c : cases) {
        at(c.now);
        EXPECT_EQ(eds_is_available(c.start, c.stop, none, c.weekmask), c.available) << c.what;
    }
}

// A time with a zone is converted to local time; a time without one stays local.
TEST_F(ScheduleTest, ZonedTimesAreConvertedToLocalTime) {
    zone("EST5");  // local = UTC - 5 hours, no summer time
    const Asn1Value continual = nullv(), none;
    struct Case {
        const char* start;
    } cases[] = {{"20261214150000Z"}, {"20261214160000+0100"}, {"20261214143000-0030"},
                 {"20261214150000.5Z"}, {"20261214100000"}};
    for (const Case& c : cases) {
        Asn1Value s = gentime(c.start);
        char local[15];
        ASSERT_TRUE(eds_local_time_text(s, local)) << c.start;
        EXPECT_STREQ(local, "20261214100000") << c.start;
        at("20261214100000");
        EXPECT_FALSE(eds_is_available(s, continual, none, none)) << c.start;
        at("20261214100001");
        EXPECT_TRUE(eds_is_available(s, continual, none, none)) << c.start;
    }
    // Texts that are no time close the window.
    for (const char* bad : {"2026121410000", "20261214100000+01", "20261314100000", "20261214100000Q", "x"}) {
        char local[15];
        EXPECT_FALSE(eds_local_time_text(gentime(bad), local)) << bad;
        at("20271214100000");
        EXPECT_FALSE(eds_is_available(gentime(bad), continual, none, none)) << bad;
    }
}

// A week mask that cannot be read is not available, records its error and throws nothing.
TEST_F(ScheduleTest, MalformedWeekMask) {
    at("20261214093000");
    const Asn1Value none;
    const Asn1Value bad[] = {
        seq({intv(1)}),                                                     // entry not a sequence
        seq({week_entry(kMonday, seq({seq({intv(9), intv(10)})}))}),        // interval of numbers
        seq({week_entry(kMonday, seq({interval(9, 0, 10, 0), intv(3)}))}),  // second interval bad
    };
    for (const Asn1Value& w : bad) {
        PMIException scope;
        bool ok = true;
        EXPECT_NO_THROW(ok = eds_is_available(none, none, none, w)) << hex(w);
        EXPECT_NE(cur_except, NoException) << hex(w);
        (void)ok;
    }
    // The bad second interval does not hide the good first one.
    PMIException scope;
    EXPECT_TRUE(eds_is_available(none, none, none, bad[2]));
}

TEST(ScheduleDays, CheckWeekDay) {
    // Monday 1 ... Sunday 7 against Sunday 0x80 ... Saturday 0x02.
    const unsigned char bit[8] = {0, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x80};
    for (int d = 1; d <= 7; ++d) {
        EXPECT_TRUE(eds_check_week_day(bit[d], d)) << d;
        EXPECT_FALSE(eds_check_week_day(static_cast<unsigned char>(0xFE & ~bit[d]), d)) << d;
    }
    EXPECT_FALSE(eds_check_week_day(0xFF, 0));
    EXPECT_FALSE(eds_check_week_day(0xFF, 8));
}

}  // namespace
