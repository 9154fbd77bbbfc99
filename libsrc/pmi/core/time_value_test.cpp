// Time stamps, durations, UTC conversion and GeneralizedTime.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "pmi/Asn1Value.h"
#include "pmi/PMIException.h"
#include "pmi/TimeValue.h"

namespace {

std::string text_of(const DataUnit& du) {
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)),
                       du.size());
}

// Sets an environment variable for the scope of a test and restores it.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
        tzset();
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
        tzset();
    }

  private:
    std::string name_, old_;
    bool had_ = false;
};

TEST(GeneralizedTime, Validation) {
    struct Case {
        const char* text;
        int msg;            // 0: valid
        const char* after;  // text after a successful validation
    } cases[] = {
        {"20240229235959", 0, "20240229235959"},
        {"20240229235959.5Z", 0, "20240229235959.5Z"},
        {"20240229235959.5+0130", 0, "20240229235959.5+0130"},
        {"20240231000000", 0, "20240231000000"},
        {"00991231235959", 0, "19991231235959"},
        {"00681231235959", 0, "20681231235959"},
        {"01991231235959", 0, "20991231235959"},
        {"2024022923595", 211, nullptr},
        {"2024022923595x", 212, nullptr},
        {"20240229235959.", 213, nullptr},
        {"20240229235959,5", 214, nullptr},
        {"20240229235959.x", 214, nullptr},
        {"20240229235959.5X", 215, nullptr},
        {"20240229235959.5Z0", 216, nullptr},
        {"20240229235959.5+01300", 216, nullptr},
        {"20240229235959.5*0130", 216, nullptr},
        {"20240229235959.5+01x0", 217, nullptr},
        {"20240229235959.5+2460", 218, nullptr},
        {"20240229235959.5+0060", 219, nullptr},
        {"18991231235959", 220, nullptr},
        {"20241301000000", 221, nullptr},
        {"20240200000000", 222, nullptr},
        {"20240132000000", 222, nullptr},
        {"20240101240000", 223, nullptr},
        {"20240101236000", 224, nullptr},
        {"20240101235960", 225, nullptr},
    };
    for (const auto& c : cases) {
        // A wrapped literal: validation must not write into it.
        DataUnit text(c.text);
        GeneralizedTime gt(text);
        if (c.msg == 0) {
            EXPECT_EQ(gt.error().size(), 0u) << c.text << ": " << text_of(gt.error());
            EXPECT_EQ(text_of(gt.text()), c.after);
        } else {
            EXPECT_EQ(text_of(gt.error()), pmi_cat_text(c.msg)) << c.text;
        }
        EXPECT_EQ(text_of(text), c.text);
    }
    EXPECT_STREQ(pmi_cat_text(218), "Hour out of range in time differntial.");
}

TEST(GeneralizedTime, FromValue) {
    Asn1Value v;
    v.encode_octets(TAG_CONT(5), DataUnit("19991231235959.9Z"));
    GeneralizedTime gt(v);
    EXPECT_EQ(gt.error().size(), 0u);
    EXPECT_EQ(text_of(gt.text()), "19991231235959.9Z");
    Asn1Value back = gt;
    EXPECT_EQ(back.tag(), TAG_CONT(5));
    DataUnit d;
    back.decode_octets(d);
    EXPECT_TRUE(d == "19991231235959.9Z");
    EXPECT_FALSE(static_cast<Asn1Value>(GeneralizedTime()));
}

TEST(GeneralizedTime, ToTimeStamp) {
    struct Case {
        const char* text;
        int64_t sec;
        int32_t usec;
    } cases[] = {
        {"19700101000000", 0, 0},
        {"19700101000001.5", 1, 500000},
        {"20380119031407", 2147483647, 0},
        {"20380119031408", 2147483648LL, 0},  // past the 32-bit range
        {"21000301000000.0Z", 4107542400LL, 0},
        {"19011213204551", -2147483649LL, 0},
        {"20240101250000", 0, 0},  // invalid: the zero stamp
        {"2024", 0, 0},
    };
    for (const auto& c : cases) {
        GeneralizedTime gt{DataUnit(c.text)};
        TimeStamp ts = gt;
        EXPECT_EQ(ts.sec, c.sec) << c.text;
        EXPECT_EQ(ts.usec, c.usec) << c.text;
    }
}

TEST(GeneralizedTime, Utc) {
    ScopedEnv tz("TZ", "<+03>-3");
    struct Case {
        const char* text;
        const char* utc;  // as a UTC GeneralizedTime
    } cases[] = {
        {"20240101120000.0+0100", "20240101110000.0Z"},
        {"20240101120000.0-0500", "20240101170000.0Z"},
        {"20240101120000.0Z", "20240101120000.0Z"},
        {"20240101120000", "20240101090000.0Z"},  // local time three hours east
    };
    for (const auto& c : cases) {
        TimeStamp u = GeneralizedTime(DataUnit(c.text)).utc();
        EXPECT_EQ(text_of(GeneralizedTime(u, 1).text()), c.utc) << c.text;
    }
    EXPECT_STREQ(Pmi_local_utc_time_differential::current_differential(), "+0300");
}

TEST(GeneralizedTime, Differential) {
    char dir[] = "/tmp/vx_time_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::filesystem::create_directories(std::string(dir) + "/conf");
    ScopedEnv rt("VX_RUNTIME", dir);
    ScopedEnv tz("TZ", "<-0530>5:30");

    Pmi_local_utc_time_differential::reset();
    EXPECT_EQ(Pmi_local_utc_time_differential::get_local_utc_time_differential(), nullptr);
    Asn1Value v;
    getGeneralizedTime(v, TAG_GENTIME);
    DataUnit d;
    v.decode_octets(d);
    EXPECT_EQ(d.size(), 14u);
    EXPECT_EQ(v.tag(), TAG_GENTIME);

    FILE* f = fopen((std::string(dir) + "/conf/VX-config").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("# settings\nVX_LOCAL_UTC_TIME_DIFFERENTIAL: ENABLED\n", f);
    fclose(f);
    Pmi_local_utc_time_differential::reset();
    ASSERT_STREQ(Pmi_local_utc_time_differential::get_local_utc_time_differential(), "-0530");
    getGeneralizedTime(86400, v, TAG_CONT(5));
    v.decode_octets(d);
    EXPECT_EQ(text_of(d), "19700101183000.0-0530");
    EXPECT_TRUE(GeneralizedTime(d).error().size() == 0);
    EXPECT_EQ(GeneralizedTime(d).utc().sec, 86400);

    Pmi_local_utc_time_differential::reset();
    std::filesystem::remove_all(dir);
}

// Every month from 1902 to 2100 against the C library's conversions.
TEST(TimeGm, AgreesWithTheCLibrary) {
    for (int year = 1902; year <= 2100; ++year) {
        for (int mon = 0; mon < 12; ++mon) {
            for (int mday : {1, 15, 28}) {
                struct tm t = {};
                t.tm_year = year - 1900;
                t.tm_mon = mon;
                t.tm_mday = mday;
                t.tm_hour = 23;
                t.tm_min = 59;
                t.tm_sec = 58;
                struct tm c = t;
                int64_t ours = TimeGm::timegm(t);
                ASSERT_EQ(ours, static_cast<int64_t>(::timegm(&c))) << year << "-" << mon + 1;
                Tm back = TimeStamp(ours, 0);
                ASSERT_EQ(back.tm_year, t.tm_year);
                ASSERT_EQ(back.tm_mon, mon);
                ASSERT_EQ(back.tm_mday, mday);
                ASSERT_EQ(back.tm_sec, 58);
            }
        }
    }
    struct tm t = {};
    t.tm_year = 100, t.tm_mon = 2, t.tm_mday = 1;
    EXPECT_EQ(TimeGm::timegm(t), 951868800);
    t.tm_year = 70, t.tm_mon = 0;
    EXPECT_EQ(TimeGm::timegm(t), 0);
    for (int bad : {12, -1, 1000000}) {
        t.tm_mon = bad;
        try {
            TimeGm::timegm(t);
            ADD_FAILURE() << bad;
        } catch (ExceptionType* e) {
            EXPECT_EQ(e->type(), InvalidXValue);
            delete e;
        }
    }
}

TEST(TimeValues, DurationsAndStamps) {
    struct Case {
        Duration d;
        int64_t sec;
        int32_t usec;
    } cases[] = {
        {Duration(-1500L), -2, 500000},
        {Duration(-1000L), -2, 1000000},
        {Duration(-1500.0), -2, 500000},
        {Duration(2500L), 2, 500000},
        {Duration(TimeVal{1, 1500000}), 2, 500000},
        {Duration(TimeVal{1, -1}), 0, 999999},
        {Duration(700L) + Duration(600L), 1, 300000},
        {Duration(100L) - Duration(600L), -1, 500000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.d.sec, c.sec);
        EXPECT_EQ(c.d.usec, c.usec);
    }
    TimeVal tv = Duration(-1500L);
    EXPECT_EQ(tv.tv_sec, -1);
    EXPECT_EQ(tv.tv_usec, -500000);

    TimeStamp t(100, 900000);
    TimeStamp a = t + 250L, b = t - 950L, c = t + Duration(-1500L);
    EXPECT_EQ(a.sec, 101);
    EXPECT_EQ(a.usec, 150000);
    EXPECT_EQ(b.sec, 99);
    EXPECT_EQ(b.usec, 950000);
    EXPECT_EQ(c.sec, 99);
    EXPECT_EQ(c.usec, 400000);
    Duration diff = a - b;
    EXPECT_EQ(diff.sec, 1);
    EXPECT_EQ(diff.usec, 200000);

    // Relative stamps: a stamp 10 s ahead lies between 9 and 10 s from now.
    long ms = TimeStamp(10000L);
    EXPECT_GT(ms, 9000);
    EXPECT_LE(ms, 10000);

    GeneralizedTime g(TimeStamp(4107542400LL, 700000), 1);
    EXPECT_EQ(text_of(g.text()), "21000301000000.7Z");
    TimeStamp round = g;
    EXPECT_EQ(round.sec, 4107542400LL);
    EXPECT_EQ(round.usec, 700000);
}

}  // namespace
