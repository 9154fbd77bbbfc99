// Tests of the handles, Waiter and CurrentEvent: counting and ref() tokens, empty handles,
// the timeout table, completion, cancel and expiry on a controlled clock, and waits ended
// from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hi_test_support.h"
#include "hi_manual_clock.h"
#include "pmi/Message.h"
#include "pmi/Waiter.h"

namespace {

using namespace hitest;



// Drains the run queue on this thread.
void drain() {
    for (int i = 0; i < 4; ++i) dispatch_recursive(0);
}

struct Counter {
    std::atomic<int> calls{0};
    static void fn(void* d, void*) { static_cast<Counter*>(d)->calls++; }
    Callback cb() { return Callback(&fn, this); }
};

// --- Handles -----------------------------------------------------------------

TEST(HiHandles, CountingTable) {
    Waiter a(nullptr, hi_empty_callback, 5);
    WaiterData* b = a.body();
    EXPECT_EQ(b->hi_refs(), 1u);
    a = a;  // self-assignment keeps body and count
    EXPECT_EQ(a.body(), b);
    EXPECT_EQ(b->hi_refs(), 1u);
    {
        std::vector<Waiter> copies(5, a);
        EXPECT_EQ(b->hi_refs(), 6u);
        Waiter c;
        c = copies[0];
        EXPECT_EQ(b->hi_refs(), 7u);
    }
    EXPECT_EQ(b->hi_refs(), 1u);
    unsigned long before = WaiterData::response_entries();
    a = Waiter();  // the last reference deletes the body (its table entry goes with it)
    EXPECT_EQ(WaiterData::response_entries(), before - 1);
    EXPECT_FALSE(a);
}

TEST(HiHandles, TokenTable) {
    EXPECT_EQ(thrown([] { Waiter().ref(); }),
              "ProcessFailX: You can't make a ref() to a null Waiter");
    alignas(8) static char body_like[16];
    EXPECT_EQ(thrown([] { Waiter w(static_cast<void*>(body_like), 0); }),
              "ProcessFailX: You can't construct a Waiter from Ptr without using ref()");
    EXPECT_EQ(thrown([] { Waiter w(reinterpret_cast<void*>(1), 0); }),
              "ProcessFailX: You can't construct a Waiter from null Ptr");

    Waiter w(nullptr, hi_empty_callback, 5);
    WaiterData* b = w.body();
    void* t = w.ref();
    EXPECT_EQ(b->hi_refs(), 2u);
    EXPECT_EQ(b->tokens, 1u);
    {
        Waiter kept(t, 1);  // keep 1: a reference of its own, the token stays valid
        EXPECT_EQ(b->hi_refs(), 3u);
        EXPECT_EQ(b->tokens, 1u);
    }
    EXPECT_EQ(b->hi_refs(), 2u);
    {
        Waiter taken(t, 0);  // keep 0: takes the token's reference over
        EXPECT_EQ(b->hi_refs(), 2u);
        EXPECT_EQ(b->tokens, 0u);
    }
    EXPECT_EQ(b->hi_refs(), 1u);
}

TEST(HiHandles, EmptyHandleOperations) {
    Waiter w;
    EXPECT_EQ(thrown([&] { w.wait(1); }), "InvalidX: (no reason provided)");
    EXPECT_EQ(thrown([&] { w.cancel(); }), "InvalidX: (no reason provided)");
    EXPECT_EQ(w.get_data(), nullptr);
    EXPECT_EQ(w.get_except(), nullptr);
    EXPECT_EQ(w.inc(), 0u);
    EXPECT_EQ(w.dec(), 0u);
    CurrentEvent e;
    EXPECT_TRUE(e.handled());
    EXPECT_EQ(thrown([&] { e.get_name(); }), "InvalidX: (no reason provided)");
}

TEST(HiHandles, ArraysMoveAndCheckTheIndex) {
    HiArray<DataUnit> a(2);
    a[1] = DataUnit("x");
    HiArray<DataUnit> b(a);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(b.size, 2u);
    EXPECT_TRUE(b[1] == "x");
    EXPECT_EQ(thrown([&] { b[2]; }), "InvalidX: Index 2 is out of range (size 2)");
}

TEST(HiHandles, KeywordsInDeclarationOrder) {
    ASSERT_EQ(hi_keyword_count, 83u);
    EXPECT_TRUE(*hi_keywords[0] == "ACCESS");
    EXPECT_TRUE(*hi_keywords[39] == "");
    EXPECT_TRUE(*hi_keywords[46] == "VX");
    EXPECT_TRUE(*hi_keywords[82] == "NUMBER_OF_QUEUED_OUTGOING_MESSAGES");
    EXPECT_TRUE(duREQUEST_FAILED == "Request for Image issue a processing failure");
}

TEST(HiHandles, EightThreadsCopyAssignAndDestroy) {
    Waiter w(nullptr, hi_empty_callback, 5);
    CurrentEvent e = w.body()->get_current_event();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                Waiter c(w);
                Waiter d;
                d = c;
                c = d;
                CurrentEvent f(e);
                CurrentEvent g;
                g = f;
                Waiter k(w.ref(), 0);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(w.body()->hi_refs(), 1u);
    EXPECT_EQ(w.body()->tokens, 0u);
}

// --- Waiter on a manual clock -------------------------------------------------

struct WaiterClock : ::testing::Test {
    HiManualClock clock;
    void TearDown() override { drain(); }
    // Posts a callback that moves the clock on once wait has armed its timer.
    void advance_inside_wait(long ms) {
        post_callback(Callback(
                          [](void* d, void* ms) {
                              static_cast<HiManualClock*>(d)->advance(
                                  reinterpret_cast<long>(ms));
                          },
                          &clock),
                      reinterpret_cast<void*>(ms));
    }
};

TEST_F(WaiterClock, TimeoutTable) {
    struct Case {
        double created;
        const char* call;  // wait, waitmore
        double t;
        std::string outcome;
        long armed_ms;  // -1: no timer
    };
    const std::vector<Case> cases = {
        {5, "wait", kDefaultTimeout, "TimeoutX: No response after 5 seconds", 5000},
        {5, "wait", 2.5, "TimeoutX: No response after 2 seconds", 2500},
        {5, "wait", kCancelTimeout, "CanceledX: Canceled by application request", -1},
        {5, "wait", 0.0, "CanceledX: Canceled implicitly with null timeout", -1},
        {5, "wait", -7.0, "CanceledX: Canceled implicitly with null timeout", -1},
        {5, "waitmore", kDefaultTimeout, "", 5000},
        {5, "waitmore", 999999.0, "", 999999000},
        {5, "waitmore", 1000000.0, "", -1},
        {0.0, "waitmore", kDefaultTimeout, "", -1},  // 0.0 became 999999999.0: no timer
        {5, "waitmore", kCancelTimeout, "CanceledX: Canceled by application request", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.t));
        Waiter w(nullptr, hi_empty_callback, c.created);
        if (std::string(c.call) == "wait") {
            if (c.armed_ms > 0) advance_inside_wait(c.armed_ms);
            EXPECT_EQ(thrown([&] { w.wait(c.t); }), c.outcome);
        } else {
            w.waitmore(c.t);
            EXPECT_EQ(clock.next_in(), c.armed_ms);
            EXPECT_EQ(w.get_except() ? std::string(w.get_except()->name()) + ": " +
                                           reason_of(w.get_except())
                                     : std::string(),
                      c.outcome);
            if (c.armed_ms < 0 && c.outcome.empty()) {
                EXPECT_LE(w.time_remaining(), 0.0);
            }
        }
        EXPECT_EQ(clock.armed(), c.outcome.empty() ? (c.armed_ms < 0 ? 0u : 1u) : 0u);
        w.complete();
        drain();
    }
}

TEST_F(WaiterClock, TimeRemainingFollowsTheClock) {
    Waiter w(nullptr, hi_empty_callback, 5);
    w.waitmore(10);
    clock.advance(4000);
    EXPECT_DOUBLE_EQ(w.time_remaining(), 6.0);
    clock.advance(7000);
    drain();
    EXPECT_LT(w.time_remaining(), 0.0);
    ASSERT_NE(w.get_except(), nullptr);
    EXPECT_EQ(reason_of(w.get_except()), "No response after 10 seconds");
}

TEST_F(WaiterClock, FirstClobberWinsAndCallbackRunsOnce) {
    Counter c;
    Waiter w(nullptr, c.cb(), 5);
    EXPECT_EQ(clock.armed(), 1u);  // the start_ form arms the creation timeout
    w.clobber(new InvalidX("first"));
    w.clobber(new InvalidX("second"));  // freed, not kept
    w.complete();
    w.complete();
    clock.advance(10000);
    drain();
    EXPECT_EQ(c.calls.load(), 1);
    EXPECT_EQ(reason_of(w.get_except()), "first");
    EXPECT_EQ(thrown([&] { w.wait(1); }), "InvalidX: first");
}

TEST_F(WaiterClock, CallbackOnDoneListAfterNormalCompletion) {
    Counter done, canceled;
    Waiter w(nullptr, done.cb(), 5);
    w.when_canceled(done.cb(), 1);  // removed from the canceled list
    w.when_canceled(canceled.cb(), 0);
    w.complete();
    drain();
    EXPECT_EQ(done.calls.load(), 1);
    EXPECT_EQ(canceled.calls.load(), 0);
    EXPECT_EQ(clock.armed(), 0u);
}

TEST_F(WaiterClock, TokenHoldsCompletionUntilLastDec) {
    Counter done;
    Waiter w(nullptr, done.cb(), 5);
    w.inc();
    w.complete();  // a reply is still expected
    drain();
    EXPECT_EQ(done.calls.load(), 0);
    EXPECT_EQ(w.dec(), 0u);
    w.complete();
    drain();
    EXPECT_EQ(done.calls.load(), 1);
}

TEST_F(WaiterClock, TimeoutRunsCanceledListOnce) {
    Counter c;
    Waiter w(nullptr, c.cb(), 3);
    clock.advance(3000);
    drain();
    clock.advance(3000);
    drain();
    EXPECT_EQ(c.calls.load(), 1);
    EXPECT_EQ(reason_of(w.get_except()), "No response after 3 seconds");
}

TEST_F(WaiterClock, ResponsesAndTicks) {
    Waiter w(nullptr, hi_empty_callback, 5);
    // No response callback: the response is freed (the leak check would see it).
    w.send_resp(Message::new_message(0));
    w.send_resp(nullptr);
    Counter resp;
    w.when_resp(resp.cb());
    w.when_resp(hi_empty_callback);  // keeps the registered one
    w.send_resp(nullptr);
    drain();
    EXPECT_EQ(resp.calls.load(), 1);

    Counter tick;
    w.when_tick(tick.cb(), 1);
    clock.advance(1000);
    clock.advance(1000);
    drain();
    EXPECT_EQ(tick.calls.load(), 2);
    w.complete();  // ends the tick
    clock.advance(1000);
    drain();
    EXPECT_EQ(tick.calls.load(), 2);
}

TEST_F(WaiterClock, BodyFreedWithExpiryQueued) {
    {
        Waiter w(nullptr, hi_empty_callback, 5);
        w.waitmore(1);
        clock.advance(1000);  // expiry posted, not yet run
    }
    drain();  // the purge at destruction keeps it from reaching the freed body
    SUCCEED();
}

// Threads of the pool wait on their requests (re-arming the timers first, as a reply
// asking for more time does) while another thread completes or cancels them: every wait
// ends with its request's outcome, every request's callback runs once and no timer is
// left armed. Under ThreadSanitizer this shows the flags and the timer state handed
// between the threads without the body's mutex.
TEST_F(WaiterClock, WaitsCompletedAndCanceledFromAnotherThread) {
    constexpr int kThreads = 8;
    std::vector<Counter> calls(kThreads);
    std::vector<Waiter> waiters;
    for (int i = 0; i < kThreads; ++i) waiters.emplace_back(nullptr, calls[i].cb(), 30);
    std::vector<std::string> outcome(kThreads);
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            started++;
            outcome[i] = thrown([&] {
                for (int k = 0; k < 50; ++k) waiters[i].waitmore(30);
                waiters[i].wait(30);
            });
        });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started.load() < kThreads && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    for (int i = 0; i < kThreads; ++i) {
        if (i % 2)
            waiters[i].cancel();
        else
            waiters[i].complete();
    }
    for (auto& t : threads) t.join();
    drain();
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcome[i], i % 2 ? "CanceledX: Canceled by application request" : "");
        EXPECT_EQ(calls[i].calls.load(), 1);
    }
    EXPECT_EQ(clock.armed(), 0u);
}

// --- CurrentEvent -------------------------------------------------------------

TEST(HiCurrentEvent, PointerChecks) {
    CurrentEventData* b = new CurrentEventData(nullptr, nullptr);
    void* p = b;
    {
        CurrentEvent a(b);
        CurrentEvent c(p);
        CurrentEvent d(p);
        EXPECT_EQ(b->hi_refs(), 3u);
        EXPECT_FALSE(c.handled());
        c.do_nothing();
        EXPECT_TRUE(d.handled());
    }
    EXPECT_EQ(thrown([&] { CurrentEvent e(p); }),
              "InvalidX: CurrentEvent freed before callback!!!");
    int not_a_body = 0;
    EXPECT_EQ(thrown([&] { CurrentEvent e(static_cast<void*>(&not_a_body)); }),
              "InvalidX: Attempt to initialize CurrentEvent with bad pointer");
    EXPECT_FALSE(CurrentEvent(static_cast<void*>(nullptr)));
}

TEST(HiCurrentEvent, DeferredWork) {
    Counter work;
    {
        CurrentEvent e(new CurrentEventData(nullptr, nullptr));
        e.something_to_do(work.cb(), nullptr);
        e.do_something();
        e.do_something();
        EXPECT_EQ(work.calls.load(), 1);
        e.something_to_do(work.cb(), nullptr);  // left: runs after the event is gone
    }
    drain();
    EXPECT_EQ(work.calls.load(), 2);
}

}  // namespace
