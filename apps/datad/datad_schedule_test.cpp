// Tests of the collector's schedule: its states and delays, a start that never fires, a
// locked entry, and changes or deletions that arrive during a pass or with a timer pending.
#include "datad_schedule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// An entry whose schedule the test sets, recording its passes and state writes.
struct FakeRequest : ScheduledRequest {
    bool locked = false;
    time_t start = 0, stop = 0;
    long interval = 0;
    int state = kRequestWaiting, op = 0;
    char del = 0;
    std::vector<std::pair<time_t, int>> passes;  // (time, more)
    std::vector<int> writes;
    std::function<void()> during_pass;
    time_t* clock = nullptr;

    bool entry_locked() override { return locked; }
    time_t request_start() override { return start; }
    time_t request_stop() override { return stop; }
    long request_interval() override { return interval; }
    int get_request_state() const override { return state; }
    void store_request_state(int s) override {
        state = s;
        writes.push_back(s);
    }
    int get_operation_state() const override { return op; }
    void set_operation_state(int s) override { op = s; }
    char get_delete_entry_flag() const override { return del; }
    void run_pass(int more) override {
        EXPECT_EQ(op, 1);
        passes.push_back({*clock, more});
        if (during_pass) during_pass();
    }
};

// A wall clock and timers the test moves by hand.
struct FakePort : SchedulerPort {
    time_t clock = 1000000;
    int64_t ms = 0;  // below the second, so that steps of a long delay add up
    bool unlocked = true;
    long pending = -1;  // the pending timer's delay, -1 for none
    int arms = 0, purges = 0, filed = 0, destroyed = 0;
    std::vector<long> delays;
    std::vector<std::string> lines;

    time_t now() override { return clock; }
    void arm(ScheduledRequest*, long ms) override {
        EXPECT_EQ(pending, -1) << "a second timer for one entry";
        EXPECT_GE(ms, 0);
        EXPECT_LE(ms, kMaxTimerStepMs);
        pending = ms;
        ++arms;
        delays.push_back(ms);
    }
    void purge(ScheduledRequest*) override {
        if (pending != -1) ++purges;
        pending = -1;
    }
    bool collector_unlocked() override { return unlocked; }
    void file(ScheduledRequest*) override { ++filed; }
    void destroy(ScheduledRequest*) override { ++destroyed; }
    void debug(const char* line, const void*) override { lines.push_back(line); }

    // Lets the pending timer expire: the clock moves by its delay (whole seconds).
    bool fire(ScheduledRequest* r) {
        if (pending < 0) return false;
        ms += pending;
        clock += ms / 1000;
        ms %= 1000;
        pending = -1;
        dc_request_timer(r, *this);
        return true;
    }
    void run_out(ScheduledRequest* r, int limit = 100) {
        while (limit-- > 0 && fire(r)) {
        }
    }
};

struct Row {
    const char* what;
    long start, stop, interval;  // relative to now
    bool collector_unlocked;
    std::vector<std::pair<long, int>> passes;  // (seconds after now, more)
    std::vector<int> writes;
    std::vector<long> delays;
};

TEST(Scheduler, PassesStatesAndDelays) {
    const Row rows[] = {
        {"60/30/200", 60, 200, 30, true,
         {{60, 1}, {90, 1}, {120, 1}, {150, 1}, {180, 0}},
         {kRequestWaiting, kRequestRunning, kRequestFinished},
         {60000, 30000, 30000, 30000, 30000}},
        {"start now", 0, 100, 40, true, {{0, 1}, {40, 1}, {80, 0}}, {kRequestRunning, kRequestFinished}, {40000, 40000}},
        {"stop before start", 10, 5, 30, true, {{10, 0}}, {kRequestWaiting, kRequestFinished}, {10000}},
        {"all past", -100, -10, 30, true, {}, {kRequestFinished}, {}},
        {"stop equal to now", -100, 0, 30, true, {}, {kRequestFinished}, {}},
        {"stop equal to now + interval", 0, 30, 30, true, {{0, 0}}, {kRequestFinished}, {}},
        {"collector locked", 10, 70, 30, false, {}, {kRequestWaiting, kRequestRunning, kRequestFinished}, {10000, 30000}},
        {"interval 0", 0, 100, 0, true, {{0, 0}}, {kRequestFinished}, {}},
        {"negative interval", 5, 100, -3, true, {{5, 0}}, {kRequestWaiting, kRequestFinished}, {5000}},
        {"far future start", 30L * 86400, 30L * 86400 + 10, 5, true,
         {{30L * 86400, 1}, {30L * 86400 + 5, 0}},
         {kRequestWaiting, kRequestRunning, kRequestFinished},
         {kMaxTimerStepMs, 30L * 86400 * 1000 - kMaxTimerStepMs, 5000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakePort port;
        port.unlocked = row.collector_unlocked;
        const time_t t0 = port.clock;
        FakeRequest r;
        r.clock = &port.clock;
        r.start = t0 + row.start;
        r.stop = t0 + row.stop;
        r.interval = row.interval;
        dc_process_request(&r, port);
        EXPECT_EQ(port.filed, 1);
        port.run_out(&r);
        std::vector<std::pair<long, int>> passes;
        for (auto& p : r.passes) passes.push_back({static_cast<long>(p.first - t0), p.second});
        EXPECT_EQ(passes, row.passes);
        EXPECT_EQ(r.writes, row.writes);
        EXPECT_EQ(port.delays, row.delays);
        EXPECT_EQ(r.op, 0);
    }
}

TEST(Scheduler, TheUnreadableStartNeverFires) {
    FakePort port;
    FakeRequest r;
    r.clock = &port.clock;
    // 10 October 5555: about 112,000 days ahead, far beyond one timer step.
    r.start = port.clock + 112000L * 86400;
    r.stop = r.start + 100;
    r.interval = 10;
    dc_process_request(&r, port);
    EXPECT_EQ(r.state, kRequestWaiting);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(port.fire(&r));
    EXPECT_TRUE(r.passes.empty());
    EXPECT_EQ(r.writes, std::vector<int>{kRequestWaiting});
    EXPECT_EQ(port.pending, kMaxTimerStepMs);
}

TEST(Scheduler, LockedEntryIsDisabled) {
    FakePort port;
    FakeRequest r;
    r.clock = &port.clock;
    r.locked = true;
    r.start = port.clock;
    r.stop = port.clock + 100;
    r.interval = 10;
    dc_process_request(&r, port);
    EXPECT_EQ(r.writes, std::vector<int>{kRequestDisabled});
    EXPECT_EQ(port.pending, -1);
    EXPECT_TRUE(r.passes.empty());
    // A timer of a disabled entry (none should be pending) only writes a debug line.
    dc_request_timer(&r, port);
    EXPECT_EQ(port.lines.back(), "Request state error.\n");
    EXPECT_TRUE(r.passes.empty());
}

TEST(Scheduler, DeletionDuringAPassDeletesWhenThePassReturns) {
    for (bool from_timer : {false, true}) {
        SCOPED_TRACE(from_timer);
        FakePort port;
        FakeRequest r;
        r.clock = &port.clock;
        r.start = port.clock + (from_timer ? 10 : 0);
        r.stop = port.clock + 100;
        r.interval = 10;
        r.during_pass = [&] { r.del = 1; };
        dc_process_request(&r, port);
        if (from_timer) port.fire(&r);
        EXPECT_EQ(r.passes.size(), 1u);
        EXPECT_EQ(port.destroyed, 1);
        EXPECT_EQ(port.pending, -1);
        EXPECT_EQ(port.filed, 1);  // filed before its first pass, so that the deletion finds it
    }
}

TEST(Scheduler, AChangeWithATimerPendingDecidesAnew) {
    FakePort port;
    FakeRequest r;
    r.clock = &port.clock;
    r.start = port.clock + 60;
    r.stop = port.clock + 200;
    r.interval = 30;
    dc_process_request(&r, port);
    ASSERT_EQ(port.pending, 60000);
    r.start = port.clock + 10;
    dc_restart_request(&r, port);
    EXPECT_EQ(port.purges, 1);
    EXPECT_EQ(port.pending, 10000);
    EXPECT_EQ(r.writes, (std::vector<int>{kRequestWaiting, kRequestWaiting, kRequestWaiting}));
    port.fire(&r);
    ASSERT_EQ(r.passes.size(), 1u);
}

TEST(Scheduler, AChangeDuringAPassIsActedOnAfterIt) {
    FakePort port;
    FakeRequest r;
    r.clock = &port.clock;
    r.start = port.clock;
    r.stop = port.clock + 100;
    r.interval = 10;
    int nested = 0;
    r.during_pass = [&] {
        if (nested++ > 0) return;
        // A manager changes the interval while the pass waits in a blocking call.
        r.interval = 20;
        dc_restart_request(&r, port);
        EXPECT_EQ(r.op, 1);  // the running pass's state is left alone
    };
    dc_process_request(&r, port);
    // The first pass, then the decision anew: a second pass at once (the start has come),
    // then one timer of the new interval.
    ASSERT_EQ(r.passes.size(), 2u);
    EXPECT_EQ(port.arms, 1);
    EXPECT_EQ(port.pending, 20000);
    EXPECT_EQ(r.state, kRequestRunning);
    EXPECT_EQ(r.op, 0);
}

}  // namespace
