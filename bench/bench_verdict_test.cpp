// The verdicts of a benchmark's table (bench_verdict.h): a figure that beats its floor
// condemns every row divided by it in the same run, and the run is faulty.
#include "bench_verdict.h"

#include <gtest/gtest.h>

namespace {

using benchverdict::Figure;
using benchverdict::Row;
using benchverdict::Verdict;

struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<Verdict> want;
    bool faulty;
};

// Rates (higher is better) of the relay's rows: the relay is one more hop than direct.
const Figure kDirect{"direct 64", 75929.3};
const Figure kSlowRelay{"relay 64", 60000};
const Figure kFastRelay{"relay 64", 91874.5};  // 1.21 of direct: beats its floor
const Figure kStandin{"standin 64", 45962.6};  // 0.61 of direct

const std::vector<Case> kCases = {
    {"the relay beating direct leaves the stand-in's row against direct without a verdict",
     {{"Relay 64", kFastRelay, kDirect},
      {"Standin 64", kStandin, kDirect, false, 0.6},
      {"Standin 64 beside the relay", kStandin, kFastRelay, false, 0, false}},
     {Verdict::kBeatsFloor, Verdict::kFloorFailed, Verdict::kFloorFailed},
     true},
    {"a row judged before the row that condemns its floor gets no verdict either",
     {{"Standin 64", kStandin, kDirect, false, 0.6}, {"Relay 64", kFastRelay, kDirect}},
     {Verdict::kFloorFailed, Verdict::kBeatsFloor},
     true},
    {"a figure that beat its floor judges nothing as the measured side either",
     {{"Relay 64", kFastRelay, kDirect}, {"Relay beside the stand-in", kFastRelay, kStandin, false, 1.1, false}},
     {Verdict::kBeatsFloor, Verdict::kFigureFailed},
     true},
    {"a clean run judges each row by its target",
     {{"Relay 64", kSlowRelay, kDirect},
      {"Standin 64", kStandin, kDirect, false, 0.6},
      {"Standin 64 at 0.67", kStandin, kDirect, false, 0.67},
      {"Standin 64 beside the relay", kStandin, kSlowRelay, false, 0, false}},
     {Verdict::kShown, Verdict::kMet, Verdict::kNotMet, Verdict::kShown},
     false},
    {"a peer that is no floor may be beaten without a fault",
     {{"BootGet 64 beside the relay", {"api 64", 70000}, kSlowRelay, false, 0, false}},
     {Verdict::kShown},
     false},
    {"times: lower is better, below the floor is the fault",
     {{"Relay 1", {"relay 1", 40}, {"direct 1", 50}, true},
      {"BootGet 1", {"api 1", 90}, {"direct 1", 50}, true, 2.2}},
     {Verdict::kBeatsFloor, Verdict::kFloorFailed},
     true},
    {"times within their targets are met, at the target too",
     {{"BootGet 1", {"api 1", 110}, {"direct 1", 50}, true, 2.2},
      {"BootGet 1 beside the relay", {"api 1", 110}, {"relay 1", 70}, true, 1.5}},
     {Verdict::kMet, Verdict::kNotMet},
     false},
    {"a figure not measured judges nothing and condemns nothing",
     {{"Relay 64", {"relay 64", 0}, kDirect}, {"Standin 64", kStandin, kDirect, false, 0.6}},
     {Verdict::kNotMeasured, Verdict::kMet},
     false},
    {"a median ratio given with the row is judged instead of the figures' ratio",
     {{"parse 1 KB", {"parse 1000", 14.0}, {"floor 1000", 12.0}, true, 1.5, true, 0.98},
      {"parse 10 KB", {"parse 10000", 150.0}, {"floor 10000", 100.0}, true, 1.5, true, 1.49}},
     {Verdict::kBeatsFloor, Verdict::kMet},
     true},
};

TEST(BenchVerdict, RowsBesideTheirFloors) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<benchverdict::Judged> judged = benchverdict::judge(c.rows);
        ASSERT_EQ(judged.size(), c.want.size());
        for (size_t i = 0; i < judged.size(); ++i) EXPECT_EQ(judged[i].verdict, c.want[i]) << c.rows[i].name;
        EXPECT_EQ(benchverdict::faulty(judged), c.faulty);
    }
}

TEST(BenchVerdict, NoRowOfAFaultyRunSaysMet) {
    // A run that printed "met" for the stand-in: the relay at 1.21 of direct, the stand-in at
    // 0.61 of the same direct figure.
    const std::vector<Row> rows = {{"Relay 64", kFastRelay, kDirect}, {"Standin 64", kStandin, kDirect, false, 0.6}};
    const std::vector<benchverdict::Judged> judged = benchverdict::judge(rows);
    EXPECT_STREQ(benchverdict::text(judged[0].verdict, false), "BEATS ITS FLOOR: a fault of the measurement");
    EXPECT_STREQ(benchverdict::text(judged[1].verdict, true), "no verdict: its floor failed");
    EXPECT_NEAR(judged[1].ratio, 0.605, 0.001);
}

}  // namespace
