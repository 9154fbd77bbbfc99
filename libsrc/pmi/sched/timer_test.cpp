// Timer queue order, periodic grid and purges (on a queue of its own, with synthetic
// time); blockages and the run queue; live timers through the scheduler.

#include "pmi/Timer.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "sched_test_support.h"

using namespace schedtest;

namespace {

void h1(void*, void*) {}
void h2(void*, void*) {}

std::string labels(const std::vector<Callback>& cbs) {
    std::string s;
    for (const Callback& c : cbs) s += static_cast<const char*>(c.data);
    return s;
}

Timer timer(long delay, long period, const char* label, CallbackFunc h = &h1) {
    return Timer(delay, period, h, const_cast<char*>(label));
}

TEST(TOD, AddsMillisecondsWithCarry) {
    struct {
        TOD start;
        long ms;
        TOD expected;
    } cases[] = {
        {TOD(5, 999500), 1, TOD(6, 500)},
        {TOD(5, 999500), 1500, TOD(7, 499500)},
        {TOD(1, 0), 0, TOD(1, 0)},
        {TOD(1, 200), -1, TOD(0, 999200)},
    };
    for (auto& c : cases) {
        TOD r = c.start + c.ms;
        EXPECT_EQ(r.sec, c.expected.sec) << c.ms;
        EXPECT_EQ(r.usec, c.expected.usec) << c.ms;
    }
    EXPECT_TRUE(TOD(2, 5) >= TOD(2, 5));
    EXPECT_FALSE(TOD(2, 4) >= TOD(2, 5));
    EXPECT_TRUE(TOD(3, 0) >= TOD(2, 999999));
}

TEST(TimerQ, EqualDeadlinesFireNewestFirstAndEarlierDeadlinesBeforeLater) {
    TimerQ q(false);
    TOD t0(100, 0);
    q.add_timer(timer(10, 0, "a"), t0);
    q.add_timer(timer(10, 0, "b"), t0);
    q.add_timer(timer(5, 0, "c"), t0);
    q.add_timer(timer(10, 0, "d"), t0);
    std::vector<Callback> out;
    q.expire(t0 + 4, out);
    EXPECT_EQ(labels(out), "");
    q.expire(t0 + 10, out);
    EXPECT_EQ(labels(out), "cdba");
    EXPECT_EQ(q.size(), 0u);
}

TEST(TimerQ, PeriodicTimerStaysOnItsGridAndCatchesUpOnePeriodPerPass) {
    TimerQ q(false);
    TOD t0(100, 0);
    q.add_timer(timer(50, 100, "p"), t0);
    std::vector<Callback> out;
    q.expire(t0 + 50, out);  // first deadline t0+50
    EXPECT_EQ(labels(out), "p");
    TOD next;
    ASSERT_TRUE(q.next_deadline(next));
    EXPECT_TRUE(next == t0 + 150);
    // Handled late: the deadlines stay t0+150, t0+250, t0+350; each pass fires once.
    out.clear();
    for (int i = 0; i < 4; ++i) q.expire(t0 + 390, out);
    EXPECT_EQ(labels(out), "ppp");
    ASSERT_TRUE(q.next_deadline(next));
    EXPECT_TRUE(next == t0 + 450);
}

TEST(TimerQ, PurgesRemoveOnlyTheFirstMatch) {
    TimerQ q(false);
    TOD t0(100, 0);
    q.add_timer(timer(30, 0, "x"), t0);
    q.add_timer(timer(10, 0, "e", &h2), t0);
    q.add_timer(timer(20, 0, "l", &h2), t0);
    q.remove_timer(&h2);                          // the earlier of the two with that handler
    q.remove_timer(&h1);                          // and the first (only) one with this one
    q.remove_timer(static_cast<void*>(nullptr));  // matches nothing
    std::vector<Callback> out;
    q.expire(t0 + 1000, out);
    EXPECT_EQ(labels(out), "l");

    const char* shared = "s";
    q.add_timer(timer(10, 0, shared), t0);
    q.add_timer(timer(20, 0, shared), t0);
    q.add_timer(timer(5, 0, "k"), t0);
    q.remove_timer(const_cast<char*>(shared));  // by user data: the one due at t0+10
    q.remove_timer(timer(0, 0, "k"));           // by equality of the callbacks
    out.clear();
    q.expire(t0 + 1000, out);
    EXPECT_EQ(labels(out), "s");
}

// The next deadline and the look for expired timers read the head without the lock:
// they must follow every change of the heap.
TEST(TimerQ, TheNextDeadlineFollowsEveryChangeOfTheHead) {
    TimerQ q(false);
    TOD t0(100, 0);
    struct Step {
        const char* what;
        std::function<void()> op;
        long next_ms;  // the next deadline after t0, -1 for none
    } steps[] = {
        {"empty", [] {}, -1},
        {"first", [&] { q.add_timer(timer(30, 0, "a"), t0); }, 30},
        {"earlier", [&] { q.add_timer(timer(10, 0, "b", &h2), t0); }, 10},
        {"later", [&] { q.add_timer(timer(50, 0, "c"), t0); }, 10},
        {"head removed", [&] { q.remove_timer(&h2); }, 30},
        {"looked too early", [&] { q.process_expired_timers(t0 + 29); }, 30},
        {"head expired", [&] { q.process_expired_timers(t0 + 30); }, 50},
        {"periodic", [&] { q.add_timer(timer(40, 100, "p"), t0); }, 40},
        {"periodic expired", [&] { q.process_expired_timers(t0 + 45); }, 50},
        {"all expired", [&] { q.process_expired_timers(t0 + 60); }, 140},
        {"stopped", [&] { q.stop(); }, -1},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        st.op();
        TOD next;
        bool any = q.next_deadline(next);
        EXPECT_EQ(any, st.next_ms >= 0);
        if (any && st.next_ms >= 0) {
            EXPECT_TRUE(next == t0 + st.next_ms) << next.sec << "." << next.usec;
        }
    }
    // The expired timers' callbacks (h1, which does nothing) went to the run queue,
    // where a dispatcher thread of the thread-safe library may already have run them.
    sched_q.purge(&h1);
}

TEST(TimerQ, EmptyQueueSleepsAMillionSeconds) {
    TimerQ q(false);
    timespec ts = q.time_to_sleep(TOD(10, 7));
    EXPECT_EQ(ts.tv_sec, 1000010);
    EXPECT_EQ(ts.tv_nsec, 7000);
}

TEST(Blockage, EntriesQueuedWhileRunningAreRunToo) {
    Blockage b;
    Recorder rec;
    struct Ctx {
        Blockage* b;
        Recorder* rec;
        int left;
    } ctx{&b, &rec, 3};
    Callback again(
        [](void* d, void* arg) {
            Ctx* c = static_cast<Ctx*>(d);
            c->rec->record("x", arg);
            if (--c->left > 0)
                c->b->sleep(Callback(
                                +[](void* d2, void* a2) {
                                    Ctx* c2 = static_cast<Ctx*>(d2);
                                    c2->rec->record("y", a2);
                                },
                                d),
                            nullptr);
        },
        &ctx);
    b.sleep(again, nullptr);
    b.sleep(again, nullptr);
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(b.wakeup_now(), 4u);
    EXPECT_EQ(rec.joined(), "xxyy");
    EXPECT_EQ(b.size(), 0u);
}

// The run queue's form: a callback that posts itself again runs once per call, so a
// dispatch pass gets to the descriptors between its runs.
struct Reposting {
    Blockage* b;
    int runs;
    static void run(void* d, void*) {
        auto* r = static_cast<Reposting*>(d);
        ++r->runs;
        r->b->sleep(Callback(&Reposting::run, d), nullptr);
    }
};

TEST(Blockage, WakeupQueuedRunsOnlyWhatWasQueuedWhenItStarted) {
    Blockage b;
    Reposting r{&b, 0};
    b.sleep(Callback(&Reposting::run, &r), nullptr);
    b.sleep(Callback(&Reposting::run, &r), nullptr);
    for (int call = 1; call <= 3; ++call) {
        EXPECT_EQ(b.wakeup_queued(), 2u);
        EXPECT_EQ(r.runs, 2 * call);
        EXPECT_EQ(b.size(), 2u);
    }
    b.purge();
    EXPECT_EQ(b.wakeup_queued(), 0u);
}

// A blockage keeps the entry it ran for the next posting: each posting must still run
// its own callback with its own argument, also one posted from inside a callback (while
// the entry that runs it is not yet kept) and one posted from another thread.
TEST(Blockage, EntriesRunOneAtATimeEachRunTheirOwnCallbackAndArgument) {
    Blockage b;
    Recorder rec;
    Tag ta{&rec, "a"}, tb{&rec, "b"};
    Callback ca(&record_handler, &ta), cb(&record_handler, &tb);
    struct Step {
        const Callback* cb;
        intptr_t arg;
        bool other_thread;
    } steps[] = {{&ca, 1, false}, {&cb, 2, false}, {&ca, 3, true}, {&cb, 4, true}, {&cb, 5, false}};
    std::string expected;
    for (const Step& s : steps) {
        if (s.other_thread)
            std::thread([&] { b.sleep(*s.cb, reinterpret_cast<void*>(s.arg)); }).join();
        else
            b.sleep(*s.cb, reinterpret_cast<void*>(s.arg));
        EXPECT_EQ(b.wakeup_now(), 1u);
        EXPECT_EQ(rec.last_arg.load(), s.arg);
        expected += static_cast<Tag*>(s.cb->data)->label;
    }
    EXPECT_EQ(rec.joined(), expected);

    struct Nested {
        Blockage* b;
        Callback* inner;
    } nested{&b, &cb};
    b.sleep(Callback(
                [](void* d, void*) {
                    auto* n = static_cast<Nested*>(d);
                    n->b->sleep(*n->inner, reinterpret_cast<void*>(7));
                },
                &nested),
            nullptr);
    EXPECT_EQ(b.wakeup_now(), 2u);
    EXPECT_EQ(rec.last_arg.load(), 7);
    EXPECT_EQ(rec.joined(), expected + "b");
}

TEST(Blockage, PurgesAndPartialWakeupsMatchTheirEntries) {
    Blockage b;
    Recorder rec;
    Tag ta{&rec, "a"}, tb{&rec, "b"};
    Callback ca(&record_handler, &ta), cb(&record_handler, &tb);
    int call1, call2;
    b.sleep(ca, &call1);
    b.sleep(cb, &call1);
    b.sleep(ca, &call2);
    b.sleep(Callback(), nullptr);  // an empty callback is not queued
    EXPECT_EQ(b.size(), 3u);
    b.purge(static_cast<void*>(&rec));  // no entry has that user data
    EXPECT_EQ(b.size(), 3u);
    b.purge_call(&call2);
    EXPECT_EQ(b.size(), 2u);
    b.purge(ca);
    EXPECT_EQ(b.size(), 1u);
    b.wakeup_first_now();
    EXPECT_EQ(rec.joined(), "b");
    EXPECT_EQ(b.size(), 0u);
}

// Entries moved by wakeup run behind those already on the run queue, in order, each
// once with its own argument.
TEST(RunQueue, WakeupAppendsBehindPostedEntries) {
    Recorder rec;
    Tag ta{&rec, "a"}, tb{&rec, "b"}, tc{&rec, "c"}, td{&rec, "d"};
    Blockage b;
    b.sleep(Callback(&record_handler, &tb), nullptr);
    b.sleep(Callback(&record_handler, &tc), nullptr);
    b.sleep(Callback(&record_handler, &td), nullptr);
    post_callback(Callback(&record_handler, &ta), nullptr);
    b.wakeup();
    EXPECT_EQ(b.size(), 0u);
    ASSERT_TRUE(dispatch_until([&] { return rec.count == 4; }));
    EXPECT_EQ(rec.joined(), "abcd");
}

TEST(RunQueue, EachPostingRunsOnceAndPurgesRemoveAllMatches) {
    Recorder rec;
    Tag tx{&rec, "x"}, ty{&rec, "y"};
    int arg1, arg2;
    vx_mis_state = 0;  // keeps a dispatcher thread of another test off the descriptors
    Callback cx(&record_handler, &tx), cy(&record_handler, &ty);
    // Queued and purged without a pass in between: posted from inside a callback that
    // runs on the run queue itself, so no other thread runs the queue meanwhile.
    struct Ctx {
        Callback cx, cy;
        int *a1, *a2;
    } ctx{cx, cy, &arg1, &arg2};
    post_callback(Callback(
                      [](void* d, void*) {
                          Ctx* c = static_cast<Ctx*>(d);
                          post_callback(c->cx, c->a1);
                          post_callback(c->cx, c->a2);
                          post_callback(c->cy, c->a1);
                          post_callback(c->cy, c->a2);
                          purge_callback(c->cx);
                          purge_callback_data(&c);  // nothing uses that pointer
                      },
                      &ctx),
                  nullptr);
    ASSERT_TRUE(dispatch_until([&] { return rec.count == 2; }));
    EXPECT_EQ(rec.joined(), "yy");
    EXPECT_EQ(rec.last_arg.load(), reinterpret_cast<intptr_t>(&arg2));
    vx_mis_state = 1;
}

// Live timers: they fire through the run queue, never before their deadline.
TEST(Timers, OneShotAndPeriodicTimersFireNoEarlierThanTheirDeadlines) {
    struct Fires {
        std::mutex m;
        std::vector<TOD> at;
    } fires;
    auto record = [](void* d, void*) {
        Fires* f = static_cast<Fires*>(d);
        std::lock_guard<std::mutex> l(f->m);
        f->at.push_back(TOD::now());
    };
    auto count = [&] {
        std::lock_guard<std::mutex> l(fires.m);
        return fires.at.size();
    };

    TOD posted = TOD::now();
    post_timer(Timer(0, 0, record, &fires));
    ASSERT_TRUE(dispatch_until([&] { return count() == 1; }));

    Fires periodic;
    Timer p(30, 20, record, &periodic);
    posted = TOD::now();
    post_timer(p);
    ASSERT_TRUE(dispatch_until([&] {
        std::lock_guard<std::mutex> l(periodic.m);
        return periodic.at.size() >= 3;
    }));
    purge_timer(p);
    std::lock_guard<std::mutex> l(periodic.m);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_TRUE(periodic.at[k] >= posted + static_cast<long>(30 + 20 * k)) << "fire " << k;
}

}  // namespace
