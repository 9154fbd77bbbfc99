// Timer queue order, periodic grid and purges (on a queue of its own, with synthetic
// time); blockages and the run queue; live timers through the scheduler.

#include "pmi/Timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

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

// Removal against a plain model of the queue (a list searched whole for the first match
// in firing order): adds, removals by handler, by user data and by equal callbacks (the
// context decides among callbacks of one handler and user data), periodic re-queues and
// expiries, with few keys so that matches collide. After every step the queue holds as
// many timers as the model, and every expiry fires what the model fires, in its order.
struct ModelTimer {
    int64_t due_us;
    uint64_t seq;
    Timer t;
};

bool fires_before(const ModelTimer& a, const ModelTimer& b) {
    return a.due_us != b.due_us ? a.due_us < b.due_us : a.seq > b.seq;
}

void h3(void*, void*) {}

TEST(TimerQ, RemovalsAndExpiriesMatchAPlainModelOfTheQueue) {
    const CallbackFunc handlers[] = {&h1, &h2, &h3};
    static char data[4][2] = {"a", "b", "c", "d"};
    const char* contexts[] = {nullptr, "ctx"};
    auto callback = [&](unsigned n) {
        Timer t;
        t.callback.handler = handlers[n % 3];
        t.callback.data = data[(n / 3) % 4];
        if (const char* c = contexts[(n / 12) % 2]) t.callback.context = SchedContext(DataUnit(c));
        return t;
    };
    auto us = [](const TOD& t) { return static_cast<int64_t>(t.sec) * 1000000 + t.usec; };
    auto sig = [&](const Callback& c) {
        std::string s = static_cast<const char*>(c.data);
        for (int i = 0; i < 3; ++i)
            if (c.handler == handlers[i]) s += char('1' + i);
        return s + (c.context.value().size() ? "*" : "");
    };

    TimerQ q(false);
    std::vector<ModelTimer> model;
    uint64_t seq = 0;
    TOD now(1000, 0);
    uint32_t rnd = 12345;
    auto next = [&](uint32_t n) {
        rnd = rnd * 1103515245u + 12345u;
        return (rnd >> 8) % n;
    };
    auto remove_first = [&](const std::function<bool(const Timer&)>& match) {
        auto best = model.end();
        for (auto it = model.begin(); it != model.end(); ++it)
            if (match(it->t) && (best == model.end() || fires_before(*it, *best))) best = it;
        if (best != model.end()) model.erase(best);
    };
    for (int step = 0; step < 4000; ++step) {
        unsigned key = next(24);
        switch (next(6)) {
            case 0:
            case 1: {
                Timer t = callback(key);
                t.delay = static_cast<long>(next(4)) * 5;    // equal deadlines are common
                t.period = next(5) == 0 ? 7 + next(3) : 0;  // some periodic
                q.add_timer(t, now);
                model.push_back({us(now + t.delay), seq++, t});
                break;
            }
            case 2: {
                CallbackFunc h = handlers[key % 3];
                q.remove_timer(h);
                remove_first([&](const Timer& x) { return x.callback.handler == h; });
                break;
            }
            case 3: {
                void* d = data[key % 4];
                q.remove_timer(d);
                remove_first([&](const Timer& x) { return x.callback.data == d; });
                break;
            }
            case 4: {
                Timer t = callback(key);
                q.remove_timer(t);
                remove_first([&](const Timer& x) { return x == t; });
                break;
            }
            case 5: {
                now = now + static_cast<long>(next(12));
                std::vector<Callback> out;
                q.expire(now, out);
                std::sort(model.begin(), model.end(), fires_before);
                std::string expected, got;
                std::vector<ModelTimer> again;
                auto it = model.begin();
                for (; it != model.end() && it->due_us <= us(now); ++it) {
                    expected += sig(it->t.callback) + " ";
                    if (it->t.period > 0) again.push_back(*it);
                }
                model.erase(model.begin(), it);
                for (ModelTimer& m : again) {
                    m.due_us += m.t.period * 1000;
                    m.seq = seq++;
                    model.push_back(m);
                }
                for (const Callback& c : out) got += sig(c) + " ";
                ASSERT_EQ(got, expected) << "step " << step;
                break;
            }
        }
        ASSERT_EQ(q.size(), model.size()) << "step " << step;
        TOD head;
        bool any = q.next_deadline(head);
        ASSERT_EQ(any, !model.empty()) << "step " << step;
        if (any) {
            int64_t first = INT64_MAX;
            for (const ModelTimer& m : model) first = std::min(first, m.due_us);
            ASSERT_EQ(us(head), first) << "step " << step;
        }
    }
}

// Removals that run while the timers fire: the callbacks of an expiry remove timers
// themselves (their own re-queued periodic timer, the next one of their user data,
// another handler's), as callbacks on the run queue do.
TEST(TimerQ, RemovalsFromTheCallbacksOfAnExpiryLeaveTheOthersInOrder) {
    TOD t0(100, 0);
    struct Case {
        const char* what;
        std::vector<Timer> timers;  // all posted at t0
        std::function<void(TimerQ&, const Callback&)> on_fire;
        long first_pass;  // ms after t0
        const char* fired_first;
        const char* fired_later;  // by t0 + 1000
    };
    static char self[] = "p", other[] = "o", same[] = "s";
    Case cases[] = {
        {"a periodic timer removes itself when it fires",
         {Timer(10, 10, &h1, self), Timer(10, 0, &h1, other), Timer(25, 0, &h2, other)},
         [](TimerQ& q, const Callback& c) {
             if (c.data == self) q.remove_timer(c.data);
         },
         10, "op", "o"},
        {"a one-shot's removal by its user data takes the next timer of that user data",
         {Timer(30, 0, &h1, same), Timer(10, 0, &h1, same), Timer(20, 0, &h2, other)},
         [](TimerQ& q, const Callback& c) {
             if (c.data == same) q.remove_timer(c.data);
         },
         10, "s", "o"},
        {"a firing timer removes the head of another handler",
         {Timer(10, 0, &h1, self), Timer(15, 0, &h2, other), Timer(20, 0, &h2, same),
          Timer(20, 0, &h1, other)},
         [](TimerQ& q, const Callback& c) {
             if (c.data == self) q.remove_timer(&h2);
         },
         10, "p", "os"},
        {"removing every timer of a handler while equal deadlines fire",
         {Timer(10, 0, &h2, same), Timer(10, 0, &h1, self), Timer(10, 0, &h2, other),
          Timer(40, 5, &h2, other), Timer(50, 0, &h1, same)},
         [](TimerQ& q, const Callback& c) {
             if (c.handler == &h1)
                 for (int i = 0; i < 3; ++i) q.remove_timer(&h2);
         },
         10, "ops", "s"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimerQ q(false);
        for (const Timer& t : c.timers) q.add_timer(t, t0);
        std::vector<Callback> out;
        q.expire(t0 + c.first_pass, out);
        for (const Callback& cb : out) c.on_fire(q, cb);
        EXPECT_EQ(labels(out), c.fired_first);
        out.clear();
        q.expire(t0 + 1000, out);
        EXPECT_EQ(labels(out), c.fired_later);
    }
}

// Threads posting and purging their own timers on the scheduler's queue while its
// timer thread (or the dispatcher) expires others: each purge takes its own timer, and
// the queue ends as it began.
TEST(Timers, ThreadsPostAndPurgeTheirOwnTimersConcurrently) {
    std::atomic<int> fired{0};
    auto count = [](void* d, void*) { static_cast<std::atomic<int>*>(d)->fetch_add(1); };
    constexpr int kThreads = 4, kEach = 300;
    static char marks[kThreads][kEach];
    size_t before = timer_q.size();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                post_timer(Timer(3600000, 0, &h1, &marks[t][i]));
                if (i % 10 == 0) post_timer(Timer(0, 0, count, &fired));
            }
            for (int i = kEach - 1; i >= 0; --i) purge_timer_data(&marks[t][i]);
        });
    for (std::thread& th : threads) th.join();
    ASSERT_TRUE(dispatch_until([&] { return fired.load() == kThreads * kEach / 10; }));
    EXPECT_EQ(timer_q.size(), before);
}

// A timer is stopped as a request's time limit is at its reply, from another thread than
// the one expiring it: purged from the timer queue, then its callback from the run queue.
// An expiry taken off the timer queue just before the purge is on its way to the run
// queue: the purge returns only once it has arrived there, so that the second purge finds
// it and nothing runs for a request whose owner may be gone.
TEST(TimerQ, AnExpiryOnItsWayToTheRunQueueIsFoundByThePurgesThatFollow) {
    constexpr int kRounds = 20000;
    static std::atomic<char> stopped[kRounds];
    static std::atomic<int> late{0}, fired{0};
    auto fire = [](void* d, void*) {
        fired.fetch_add(1);
        if (static_cast<std::atomic<char>*>(d)->load()) late.fetch_add(1);
    };
    for (auto& s : stopped) s.store(0);
    TimerQ q(false);
    std::atomic<int> armed{-1}, done{-1};
    // The stopping side: as soon as round i's timer is queued, both purges, then the mark.
    std::thread stopper([&] {
        for (int i = 0; i < kRounds; ++i) {
            while (armed.load() < i) std::this_thread::yield();
            q.remove_timer(Timer(0, 0, fire, &stopped[i]));
            purge_callback(Callback(fire, &stopped[i]));
            stopped[i].store(1);
            done.store(i);
        }
    });
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int rounds = 0;
    for (; rounds < kRounds && std::chrono::steady_clock::now() < bound; ++rounds) {
        q.add_timer(Timer(0, 0, fire, &stopped[rounds]), TOD::now());
        armed.store(rounds);
        q.process_expired_timers(TOD::now() + 1);
        while (done.load() < rounds) std::this_thread::yield();
    }
    for (int i = rounds; i < kRounds; ++i) {
        stopped[i].store(1);
        armed.store(i);
    }
    stopper.join();
    // What was posted before its purges runs now; a late one ran for a stopped timer.
    ASSERT_TRUE(dispatch_until([&] { return !sched_q.size(); }));
    EXPECT_EQ(late.load(), 0) << "of " << rounds << " rounds, " << fired.load() << " fired";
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

// A blockage finds one object's entries (those whose user data it is) without walking the
// others: purging or waking them must still take exactly its entries, in queue order, and
// leave every other entry where it stood.
void numbered(void* data, void* arg) {
    Tag* t = static_cast<Tag*>(data);
    t->rec->record(std::string(t->label) + std::to_string(reinterpret_cast<intptr_t>(arg)) + " ",
                   arg);
}
void numbered_too(void* data, void* arg) {
    numbered(data, arg);
}
void* nth(intptr_t i) {
    return reinterpret_cast<void*>(i);
}

TEST(Blockage, OneObjectsEntriesGoAndTheOthersStayInOrder) {
    Recorder rec;
    Tag a{&rec, "a"}, b{&rec, "b"}, c{&rec, "c"};
    struct Case {
        const char* what;
        std::function<void(Blockage&)> op;
        const char* moved;  // what the run queue ran, in order
        const char* left;   // what the blockage still held, in order
    } cases[] = {
        {"purge of a's user data", [&](Blockage& q) { q.purge(static_cast<void*>(&a)); }, "",
         "b2 c4 b5 "},
        {"purge of a's callback: the same handler and user data only",
         [&](Blockage& q) { q.purge(Callback(&numbered, &a)); }, "", "b2 c4 b5 a6 "},
        {"purge of an object with nothing queued",
         [&](Blockage& q) { q.purge(static_cast<void*>(&rec)); }, "", "a1 b2 a3 c4 b5 a6 "},
        {"purge by call data", [&](Blockage& q) { q.purge_call(nth(3)); }, "",
         "a1 b2 c4 b5 a6 "},
        {"purge by handler", [&](Blockage& q) { q.purge(&numbered_too); }, "", "a1 b2 a3 c4 b5 "},
        {"purge of a, then of b, then a posting of a again",
         [&](Blockage& q) {
             q.purge(static_cast<void*>(&a));
             q.purge(static_cast<void*>(&b));
             q.sleep(Callback(&numbered, &a), nth(7));
         },
         "", "c4 a7 "},
        {"wakeup of a's user data", [&](Blockage& q) { q.wakeup(static_cast<void*>(&a)); },
         "a1 a3 a6 ", "b2 c4 b5 "},
        {"wakeup of b's callback", [&](Blockage& q) { q.wakeup(Callback(&numbered, &b)); },
         "b2 b5 ", "a1 a3 c4 a6 "},
        {"wakeup of a's first entry", [&](Blockage& q) { q.wakeup_first(static_cast<void*>(&a)); },
         "a1 ", "b2 a3 c4 b5 a6 "},
        {"wakeup of the first of a's callback, a6 having another handler",
         [&](Blockage& q) {
             q.purge(Callback(&numbered, &a));
             q.wakeup_first(Callback(&numbered_too, &a));
         },
         "a6 ", "b2 c4 b5 "},
    };
    // A short queue is walked; a long one (here after entries of another object) is
    // found through its index.
    Tag z{&rec, "z"};
    for (const Case& k : cases)
        for (const bool long_queue : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (long_queue ? ", on a long queue" : ""));
            rec.calls.clear();
            rec.count = 0;
            Blockage q;
            std::string left;
            if (long_queue)
                for (unsigned long i = 0; i < Blockage::kIndexFrom; ++i) {
                    q.sleep(Callback(&numbered, &z), nth(0));
                    left += "z0 ";
                }
            left += k.left;
            q.sleep(Callback(&numbered, &a), nth(1));
            q.sleep(Callback(&numbered, &b), nth(2));
            q.sleep(Callback(&numbered, &a), nth(3));
            q.sleep(Callback(&numbered, &c), nth(4));
            q.sleep(Callback(&numbered, &b), nth(5));
            q.sleep(Callback(&numbered_too, &a), nth(6));
            k.op(q);
            const int moved = static_cast<int>(std::count(k.moved, k.moved + strlen(k.moved), ' '));
            ASSERT_TRUE(dispatch_until([&] { return rec.count == moved; }));
            EXPECT_EQ(rec.joined(), k.moved);
            rec.calls.clear();
            const unsigned long n = std::count(left.begin(), left.end(), ' ');
            EXPECT_EQ(q.size(), n);
            EXPECT_EQ(q.wakeup_now(), n);
            EXPECT_EQ(rec.joined(), left);
        }
}

// Many objects, their entries interleaved: half of them purged in a scattered order, with
// new entries queued in between (the blockage's table of objects grows, shrinks and
// reuses places; the objects are random addresses, so that many share a place's
// neighbourhood); each purge takes its object's entries alone, and the rest run in the
// order they were queued.
struct Keyed {
    static std::string* log;
    static std::unordered_map<void*, int>* names;
    static void run(void* data, void* arg) {
        *log += std::to_string(names->at(data)) + "." +
                std::to_string(reinterpret_cast<intptr_t>(arg)) + " ";
    }
};
std::string* Keyed::log = nullptr;
std::unordered_map<void*, int>* Keyed::names = nullptr;

TEST(Blockage, PurgesOfManyObjectsLeaveTheOthersInOrder) {
    constexpr int kObjects = 3000;
    std::string log;
    std::unordered_map<void*, int> names;
    Keyed::log = &log;
    Keyed::names = &names;
    std::vector<void*> objects;
    std::mt19937_64 random(107);
    while (objects.size() < kObjects) {
        void* o = nth(static_cast<intptr_t>(random() & ~uint64_t(7) & INTPTR_MAX));
        if (names.emplace(o, static_cast<int>(objects.size())).second) objects.push_back(o);
    }
    Blockage q;
    std::vector<std::pair<int, intptr_t>> queued;  // (object, argument) in queue order
    auto post = [&](int o, intptr_t arg) {
        q.sleep(Callback(&Keyed::run, objects[o]), nth(arg));
        queued.emplace_back(o, arg);
    };
    for (intptr_t round = 0; round < 3; ++round)
        for (int o = 0; o < kObjects; ++o) post(o, round);
    std::vector<bool> purged(kObjects, false);
    for (int k = 0; k < kObjects / 2; ++k) {
        const int o = static_cast<int>((k * 7919L) % kObjects);  // 7919 is prime: all distinct
        const unsigned long before = q.size();
        q.purge(objects[o]);
        ASSERT_EQ(before - q.size(), 3u) << "object " << o;
        purged[o] = true;
        if (k % 100 == 0) post((o + 1) % kObjects, 100 + k);  // maybe one purged already
    }
    std::string want;
    for (const auto& [o, arg] : queued)
        if (!purged[o] || arg >= 100) want += std::to_string(o) + "." + std::to_string(arg) + " ";
    // The entries posted for an object after its purge stay.
    EXPECT_EQ(q.wakeup_now(), static_cast<unsigned long>(std::count(want.begin(), want.end(), ' ')));
    EXPECT_EQ(log, want);
    EXPECT_EQ(q.size(), 0u);
}

// Entries moved from a blockage to the run queue are found there by their object too:
// moved onto a short run queue (which they make long) and onto one already long.
TEST(RunQueue, PurgesFindEntriesMovedFromABlockage) {
    Recorder rec;
    Tag ta{&rec, "a"}, tb{&rec, "b"}, tc{&rec, "c"};
    vx_mis_state = 0;  // keeps a dispatcher thread of another test off the descriptors
    struct Ctx {
        Blockage b;
        Tag *a, *c;
        bool already_long;
    };
    for (const bool already_long : {false, true}) {
        SCOPED_TRACE(already_long ? "run queue already long" : "run queue short");
        rec.calls.clear();
        rec.count = 0;
        Ctx ctx{{}, &ta, &tc, already_long};
        constexpr intptr_t kEntries = 2 * Blockage::kIndexFrom;
        std::string want;
        if (already_long)
            for (unsigned long i = 0; i < Blockage::kIndexFrom + 1; ++i) want += "c0 ";
        for (intptr_t i = 1; i <= kEntries; ++i) {
            ctx.b.sleep(Callback(&numbered, i % 2 ? &ta : &tb), nth(i));
            if (i % 2 == 0) want += "b" + std::to_string(i) + " ";
        }
        // Moved and purged without a pass in between: from inside a callback that runs on
        // the run queue itself.
        post_callback(Callback(
                          [](void* d, void*) {
                              auto* c = static_cast<Ctx*>(d);
                              if (c->already_long)
                                  for (unsigned long i = 0; i < Blockage::kIndexFrom + 1; ++i)
                                      post_callback(Callback(&numbered, c->c), nth(0));
                              c->b.wakeup();
                              purge_callback_data(c->a);
                          },
                          &ctx),
                      nullptr);
        const int runs = static_cast<int>(std::count(want.begin(), want.end(), ' '));
        ASSERT_TRUE(dispatch_until([&] { return rec.count == runs; }));
        EXPECT_EQ(rec.joined(), want);
        EXPECT_EQ(ctx.b.size(), 0u);
    }
    vx_mis_state = 1;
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

// A queue's own timer thread sleeps until the earliest deadline and is woken only for an
// earlier one: a timer that comes before it fires at its own deadline, and one that comes
// after (the earlier timer purged meanwhile, as a request's time limit is at its reply)
// leaves the thread asleep and is found when the thread wakes at the old deadline.
TEST(TimerQ, TheTimerThreadWakesOnlyForAnEarlierDeadlineAndFiresEachOnTime) {
    struct Case {
        const char* what;
        long first_ms;
        bool purge_first;
        long second_ms;
        bool wakes;  // the second timer ends the thread's sleep
    } cases[] = {
        {"earlier than the one it sleeps to", 3600000, false, 20, true},
        // A second or more: the thread must be seen asleep before the first deadline,
        // also on a loaded machine.
        {"later, the earlier one purged", 1000, true, 1100, false},
        {"later, behind a queued one", 1000, false, 1100, false},
    };
    struct Fires {
        std::mutex m;
        std::vector<TOD> at;
        size_t count() {
            std::lock_guard<std::mutex> l(m);
            return at.size();
        }
    };
    auto record = [](void* d, void*) {
        auto* f = static_cast<Fires*>(d);
        std::lock_guard<std::mutex> l(f->m);
        f->at.push_back(TOD::now());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fires first, second;
        TimerQ q(true);
        const TOD t0 = TOD::now();
        q.add_timer(Timer(c.first_ms, 0, record, &first), t0);
        // Nothing is posted when the thread goes to sleep: looked for without dispatching.
        TOD asleep;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(q.thread_sleeps_until(asleep) && asleep == t0 + c.first_ms) &&
               std::chrono::steady_clock::now() < bound)
            std::this_thread::yield();
        ASSERT_TRUE(asleep == t0 + c.first_ms);
        if (c.purge_first) q.remove_timer(&first);
        const TOD t1 = TOD::now();
        q.add_timer(Timer(c.second_ms, 0, record, &second), t1);
        TOD now_asleep;
        const bool still = q.thread_sleeps_until(now_asleep) && now_asleep == asleep;
        // The old deadline may pass before this look on a loaded machine.
        if (!c.wakes && TOD::now() < asleep) {
            EXPECT_TRUE(still) << "woken for a later deadline";
        }
        ASSERT_TRUE(dispatch_until([&] { return second.count() == 1; }));
        EXPECT_TRUE(second.at[0] >= t1 + c.second_ms);
        if (!c.purge_first && c.first_ms < c.second_ms) {
            ASSERT_EQ(first.count(), 1u);
            EXPECT_TRUE(first.at[0] >= t0 + c.first_ms);
        } else {
            EXPECT_EQ(first.count(), 0u);
        }
        q.stop();
        // What the thread posted and no pass ran yet.
        sched_q.purge(&first);
        sched_q.purge(&second);
    }
}

}  // namespace
