// The fixture of the tests that ask whether a schedule is open: the rule's clock replaced
// by one the test sets, in a time zone the test chooses (UTC by default); both restored
// after each test.
//
//   class MyTest : public edstest::ClockFixture {};
//   TEST_F(MyTest, X) { zone("EST5"); at("20261214100000"); ... }
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "mis/EdsSchedule.h"

namespace edstest {

class ClockFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (tz) old_tz_ = tz;
        zone("UTC0");
        old_clock_ = eds_set_clock(&ClockFixture::clock);
    }
    void TearDown() override {
        eds_set_clock(old_clock_);
        if (had_tz_)
            setenv("TZ", old_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    // The clock at a local time "YYYYMMDDhhmmss".
    static void at(const std::string& s) {
        struct tm t {};
        t.tm_year = std::stoi(s.substr(0, 4)) - 1900;
        t.tm_mon = std::stoi(s.substr(4, 2)) - 1;
        t.tm_mday = std::stoi(s.substr(6, 2));
        t.tm_hour = std::stoi(s.substr(8, 2));
        t.tm_min = std::stoi(s.substr(10, 2));
        t.tm_sec = std::stoi(s.substr(12, 2));
        t.tm_isdst = -1;
        now() = mktime(&t);
    }

  private:
    static time_t& now() {
        static time_t n = 0;
        return n;
    }
    static time_t clock() { return now(); }
    bool had_tz_ = false;
    std::string old_tz_;
    EdsClock old_clock_ = nullptr;
};

}  // namespace edstest
