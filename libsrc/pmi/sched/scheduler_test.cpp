// The thread-safe scheduler on real socket pairs: interests, the connection gate,
// wake-ups of a blocked dispatcher and the priority registry.

#include "pmi/Scheduler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <future>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pmi/PMIException.h"
#include "pmi/ReservingCache.h"
#include "pmi/Timer.h"
#include "pmi/VXMutex.h"
#include "sched_internal.h"
#include "sched_test_support.h"

using namespace schedtest;

namespace {

class SchedulerTest : public testing::Test {
  protected:
    void SetUp() override { vx_mis_state = 1; }
    void TearDown() override { vx_mis_state = 1; }
};

TEST_F(SchedulerTest, InterestFiresOnceWithItsDescriptorAndRepostRearms) {
    SocketPair sp;
    Recorder rec;
    Tag tag{&rec, "r"};
    Callback cb(&record_handler, &tag);
    post_fd_read_callback(sp.fd[0], cb);
    sp.make_readable();  // and it stays readable: nothing reads it
    ASSERT_TRUE(dispatch_until([&] { return rec.count == 1; }));
    EXPECT_EQ(rec.last_arg.load(), sp.fd[0]);
    EXPECT_TRUE(rec.off_thread.load()) << "descriptor callbacks run on the pool threads";

    // The interest is used up: further passes over the readable descriptor call nothing.
    for (int i = 0; i < 5; ++i) dispatch_recursive(0);
    EXPECT_EQ(rec.count.load(), 1);

    post_fd_read_callback(sp.fd[0], cb);
    ASSERT_TRUE(dispatch_until([&] { return rec.count == 2; }));
}

TEST_F(SchedulerTest, SecondPostReplacesTheFirstCallback) {
    SocketPair sp;
    Recorder rec;
    Tag first{&rec, "first"}, second{&rec, "second"};
    post_fd_read_callback(sp.fd[0], Callback(&record_handler, &first));
    post_fd_read_callback(sp.fd[0], Callback(&record_handler, &second));
    sp.make_readable();
    ASSERT_TRUE(dispatch_until([&] { return rec.count == 1; }));
    for (int i = 0; i < 3; ++i) dispatch_recursive(0);
    EXPECT_EQ(rec.joined(), "second");
}

TEST_F(SchedulerTest, PurgedInterestIsNotCalled) {
    SocketPair sp;
    Recorder rec;
    Tag tag{&rec, "r"}, marker{&rec, "m"};
    post_fd_read_callback(sp.fd[0], Callback(&record_handler, &tag));
    purge_fd_read_callback(sp.fd[0]);
    sp.make_readable();
    // A second descriptor proves that passes over the ready set took place.
    SocketPair other;
    post_fd_read_callback(other.fd[0], Callback(&record_handler, &marker));
    other.make_readable();
    ASSERT_TRUE(dispatch_until([&] { return rec.count == 1; }));
    for (int i = 0; i < 3; ++i) dispatch_recursive(0);
    EXPECT_EQ(rec.joined(), "m");
}

TEST_F(SchedulerTest, DescriptorsWaitWhileNotConnectedButPostedCallbacksRun) {
    vx_mis_state = 0;
    SocketPair sp;
    Recorder rec;
    Tag fd_tag{&rec, "fd"}, posted{&rec, "posted"};
    post_fd_read_callback(sp.fd[0], Callback(&record_handler, &fd_tag));
    sp.make_readable();
    post_callback(Callback(&record_handler, &posted), nullptr);
    ASSERT_TRUE(dispatch_until([&] { return rec.count == 1; }));
    for (int i = 0; i < 5; ++i) dispatch_recursive(0);
    EXPECT_EQ(rec.joined(), "posted");

    vx_mis_state = 1;
    init_sched_pipe();  // what connecting does; it wakes a dispatcher that waits
    ASSERT_TRUE(dispatch_until([&] { return rec.count == 2; }));
    EXPECT_EQ(rec.joined(), "postedfd");
}

// A thread waiting for its reply calls dispatch_recursive(1) until the reply is there; the
// calls must sleep until work arrives instead of spinning, connected or not.
TEST_F(SchedulerTest, WaitingThreadSleepsUntilWorkArrives) {
    for (int connected : {0, 1}) {
        vx_mis_state = connected;
        std::atomic<int> done{0};
        post_timer(Timer(
            300, 0, [](void* d, void*) { static_cast<std::atomic<int>*>(d)->store(1); }, &done));
        long passes = 0;
        auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done.load() && std::chrono::steady_clock::now() < bound) {
            dispatch_recursive(1);
            ++passes;
        }
        EXPECT_EQ(done.load(), 1) << "connected " << connected;
        // A spinning wait makes millions of passes in 300 ms; a sleeping one a handful.
        EXPECT_LT(passes, 50) << "connected " << connected;
    }
}

// While another thread runs the posted callbacks (one of them long, another queued behind
// it), a thread waiting for its reply has nothing of them to run: it must sleep between
// its looks, not spin on the queue that is not its own (on a CPU the two threads share,
// a spin keeps the running thread off the CPU for the rest of its time slice).
TEST_F(SchedulerTest, WaitingThreadSleepsWhileAnotherRunsThePostedCallbacks) {
    struct Hold {
        std::promise<void> holding, let_go;
        std::shared_future<void> go{let_go.get_future().share()};
        std::atomic<int> behind_ran{0};
    } h;
    post_callback(Callback(
                      [](void* d, void*) {
                          auto* h = static_cast<Hold*>(d);
                          h->holding.set_value();
                          h->go.wait_for(std::chrono::seconds(10));
                      },
                      &h),
                  nullptr);
    post_callback(
        Callback([](void* d, void*) { ++static_cast<Hold*>(d)->behind_ran; }, &h), nullptr);
    std::thread runner([] { sched_q.wakeup_queued(); });
    ASSERT_EQ(h.holding.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    long passes = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < until) {
        dispatch_recursive(1);
        ++passes;
    }
    h.let_go.set_value();
    runner.join();
    EXPECT_EQ(h.behind_ran.load(), 1);
    // A spinning wait makes tens of thousands of passes in 100 ms; a sleeping one a few
    // hundred at most.
    EXPECT_LT(passes, 2000);
}

// A waiting pass after fresh activity may run the posted callbacks only, but a caller
// that posts work before every pass (as a manager sending its next request does) must
// not keep a ready descriptor from its pool: it is handed over within two passes.
TEST_F(SchedulerTest, WorkPostedBeforeEveryPassDoesNotHoldDescriptorsBack) {
    SocketPair sp;
    std::promise<void> called;
    std::future<void> f = called.get_future();
    post_fd_read_callback(
        sp.fd[0],
        Callback([](void* d, void*) { static_cast<std::promise<void>*>(d)->set_value(); },
                 &called));
    sp.make_readable();
    std::atomic<int> posted_ran{0};
    for (int pass = 0; pass < 2; ++pass) {
        post_callback(Callback([](void* d, void*) { ++*static_cast<std::atomic<int>*>(d); },
                               &posted_ran),
                      nullptr);
        dispatch_recursive(1);
    }
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(posted_ran.load(), 2);
}

// A read callback that waits (an application's blocking request made from a callback)
// holds the read pool's only thread: the read callback of its reply, queued behind it,
// runs on the waiting thread, whichever thread's pass found it ready.
TEST_F(SchedulerTest, AWaitingReadCallbackGetsTheReadCallbacksQueuedBehindIt) {
    SocketPair request, reply;
    struct State {
        SocketPair* reply;
        std::atomic<int> reply_read{0};
        std::atomic<int> waited{0};  // 1: the reply came, 2: it did not
    } st;
    st.reply = &reply;
    post_fd_read_callback(
        request.fd[0],
        Callback(
            [](void* d, void*) {
                auto* s = static_cast<State*>(d);
                post_fd_read_callback(s->reply->fd[0],
                                      Callback([](void* d2, void*) { ++static_cast<State*>(d2)->reply_read; }, s));
                s->reply->make_readable();
                auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (!s->reply_read.load() && std::chrono::steady_clock::now() < bound) dispatch_recursive(1);
                s->waited = s->reply_read.load() ? 1 : 2;
            },
            &st));
    request.make_readable();
    ASSERT_TRUE(dispatch_until([&] { return st.waited.load() != 0; }));
    EXPECT_EQ(st.waited.load(), 1) << "the reply's callback waited behind the callback waiting for it";
    EXPECT_EQ(st.reply_read.load(), 1);
}

// A read callback that waits for a value another thread is building (a cache entry that
// thread reserved) while that thread waits for a reply whose read callback is queued
// behind the waiting one: the waiting callback runs it, so the builder gets its reply,
// stores the value, and both go on.
TEST_F(SchedulerTest, AReadCallbackWaitingForAReservationRunsTheCallbacksQueuedBehindIt) {
    ReservingCache<std::string, int> cache;
    int built = 0;
    ASSERT_FALSE(cache.fetch("type", true, built));  // this thread builds it
    struct State {
        ReservingCache<std::string, int>* cache;
        std::atomic<int> started{0}, value{-1}, replied{0};
    } st;
    st.cache = &cache;
    SocketPair command, reply;
    post_fd_read_callback(command.fd[0], Callback(
                                             [](void* d, void*) {
                                                 auto* s = static_cast<State*>(d);
                                                 s->started = 1;
                                                 post_callback(Callback(&noop_handler, nullptr),
                                                               nullptr);  // wakes the test thread
                                                 int v = 0;
                                                 s->value = s->cache->fetch("type", true, v) ? v : 0;
                                             },
                                             &st));
    command.make_readable();
    ASSERT_TRUE(dispatch_until([&] { return st.started.load() == 1; }));
    // The builder's request: its reply's callback goes to the read pool, behind the
    // callback waiting for the value.
    post_fd_read_callback(reply.fd[0], Callback([](void* d, void*) { static_cast<State*>(d)->replied = 1; }, &st));
    reply.make_readable();
    bool replied = dispatch_until([&] { return st.replied.load() == 1; });
    cache.store("type", 42);  // the value, and the waiting callback's release either way
    EXPECT_TRUE(replied) << "the reply waited behind the callback waiting for its value";
    ASSERT_TRUE(dispatch_until([&] { return st.value.load() != -1; }));
    EXPECT_EQ(st.value.load(), 42);
}

// A descriptor reported ready for reading while its write interest waits for room: the
// write interest stays watched, whether the read goes to its pool or was purged before
// the report, so that the write callback runs once the peer makes room.
TEST_F(SchedulerTest, AWriteInterestOutlivesAReadReportedBesideIt) {
    for (bool purge_read : {false, true}) {
        SCOPED_TRACE(purge_read ? "read purged" : "read handed over");
        SocketPair sp;
        ASSERT_GE(sp.fd[0], 0);
        fcntl(sp.fd[0], F_SETFL, fcntl(sp.fd[0], F_GETFL) | O_NONBLOCK);
        char block[4096] = {};
        while (write(sp.fd[0], block, sizeof block) > 0) {
        }
        Recorder rec;
        Tag rt{&rec, "r"}, wt{&rec, "w"};
        post_fd_write_callback(sp.fd[0], Callback(&record_handler, &wt));
        post_fd_read_callback(sp.fd[0], Callback(&record_handler, &rt));
        if (purge_read) purge_fd_read_callback(sp.fd[0]);
        sp.make_readable();
        if (purge_read)
            dispatch_recursive(0);  // reports the descriptor readable; nothing to call
        else
            ASSERT_TRUE(dispatch_until([&] { return rec.count == 1; }));
        EXPECT_EQ(rec.joined(), purge_read ? "" : "r");
        // Room for the writer: the peer drains what was written.
        fcntl(sp.fd[1], F_SETFL, fcntl(sp.fd[1], F_GETFL) | O_NONBLOCK);
        while (read(sp.fd[1], block, sizeof block) > 0) {
        }
        ASSERT_TRUE(dispatch_until([&] { return rec.joined().find('w') != std::string::npos; }));
        EXPECT_EQ(rec.joined(), purge_read ? "w" : "rw");
    }
}

TEST_F(SchedulerTest, NegativeDescriptorsAreRefused) {
    try {
        post_fd_read_callback(-1, Callback(&noop_handler, nullptr));
        ADD_FAILURE() << "descriptor -1 accepted";
    } catch (const ExceptionType* e) {
        EXPECT_EQ(e->type(), InvalidXValue);
        delete e;
    }
    purge_fd_callbacks(-1);  // nothing to purge, nothing thrown
}

// A process with thousands of connections holds descriptors far above what an fd_set
// can carry: they are served like any other.
TEST_F(SchedulerTest, DescriptorsAboveFdSetSizeAreServed) {
    rlimit rl{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    const int high = FD_SETSIZE + 500;
    if (rl.rlim_cur <= static_cast<rlim_t>(high)) {
        rlimit raised = rl;
        raised.rlim_cur = std::min<rlim_t>(rl.rlim_max, high + 100);
        if (raised.rlim_cur <= static_cast<rlim_t>(high) || setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "descriptor limit " << rl.rlim_max << " is too low";
    }
    SocketPair sp;
    ASSERT_EQ(dup2(sp.fd[0], high), high);
    Recorder rec;
    Tag r{&rec, "r"}, w{&rec, "w"};
    post_fd_read_callback(high, Callback(&record_handler, &r));
    post_fd_write_callback(high, Callback(&record_handler, &w));
    ASSERT_TRUE(dispatch_until([&] { return rec.joined() == "w"; }));
    EXPECT_EQ(rec.last_arg.load(), high);
    sp.make_readable();
    ASSERT_TRUE(dispatch_until([&] { return rec.count == 2; }));
    EXPECT_EQ(rec.joined(), "wr");
    purge_fd_callbacks(high);
    close(high);
    if (rl.rlim_cur <= static_cast<rlim_t>(high)) setrlimit(RLIMIT_NOFILE, &rl);
}

TEST_F(SchedulerTest, ClearAllDiscardsInterests) {
    SocketPair sp;
    Recorder rec;
    Tag tag{&rec, "x"}, marker{&rec, "m"};
    vx_mis_state = 0;  // no pass may dispatch between the posting and the clear
    post_fd_read_callback(sp.fd[0], Callback(&record_handler, &tag));
    sp.make_readable();
    clear_all_sched_fds();
    vx_mis_state = 1;
    post_callback(Callback(&record_handler, &marker), nullptr);
    ASSERT_TRUE(dispatch_until([&] { return rec.count >= 1; }));
    for (int i = 0; i < 3; ++i) dispatch_recursive(0);
    EXPECT_EQ(rec.joined(), "m");
}

// The metadata-repository pass serves its descriptor with the read callback left in the
// table, although the interest itself was taken out of the masks.
TEST_F(SchedulerTest, MdrPassUsesTheTableAfterThePurge) {
    SocketPair sp;
    Recorder rec;
    Tag tag{&rec, "mdr"};
    post_fd_read_callback(sp.fd[0], Callback(&record_handler, &tag));
    purge_fd_callbacks(sp.fd[0]);
    set_mdr_fd(sp.fd[0]);
    vx_mdr_state = 1;
    sp.make_readable();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rec.count == 0 && std::chrono::steady_clock::now() < deadline) mdr_dispatch_recursive(1);
    EXPECT_GE(rec.count.load(), 1);
    EXPECT_EQ(rec.last_arg.load(), sp.fd[0]);

    vx_mdr_state = 0;
    clear_mdr_fd_mask();
    try {
        mdr_dispatch_recursive(1);
        ADD_FAILURE() << "no exception while disconnected";
    } catch (const ExceptionType* e) {
        EXPECT_EQ(e->type(), ProcessFailXValue);
        EXPECT_STREQ(e->reason(), "MDR Disconnected\n");
        delete e;
    }
}

// A brief read callback (the stack's input) runs on the thread whose pass finds it
// ready, so that a waiting thread gets its reply without a hand-over, whether it waits
// in the scheduler's passes or in the repository's; it still never runs beside another
// read callback, and never on a thread holding a VXMutex.
TEST_F(SchedulerTest, BriefReadCallbackRunsOnTheWaitingThread) {
    for (bool mdr : {false, true}) {
        SCOPED_TRACE(mdr ? "repository's descriptor" : "scheduler");
        SocketPair sp;
        Recorder rec;
        Tag tag{&rec, "b"};
        sched_post_fd_read_callback_brief(sp.fd[0], Callback(&record_handler, &tag));
        if (mdr) {
            set_mdr_fd(sp.fd[0]);
            vx_mdr_state = 1;
        }
        sp.make_readable();
        if (mdr) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (rec.count == 0 && std::chrono::steady_clock::now() < deadline)
                mdr_dispatch_recursive(1);
            vx_mdr_state = 0;
            clear_mdr_fd_mask();
        }
        ASSERT_TRUE(dispatch_until([&] { return rec.count == 1; }));
        EXPECT_FALSE(rec.off_thread.load());
        EXPECT_EQ(rec.last_arg.load(), sp.fd[0]);
    }
}

TEST_F(SchedulerTest, BriefReadCallbackGoesToThePoolWhileTheThreadHoldsAVXMutex) {
    SocketPair sp;
    Recorder rec;
    Tag tag{&rec, "b"};
    VXMutex held;
    VXMutexLock l(held);
    sched_post_fd_read_callback_brief(sp.fd[0], Callback(&record_handler, &tag));
    sp.make_readable();
    ASSERT_TRUE(dispatch_until([&] { return rec.count == 1; }));
    EXPECT_TRUE(rec.off_thread.load());
}

TEST_F(SchedulerTest, BriefReadCallbackWaitsForAReadCallbackOnThePool) {
    struct Slow {
        std::atomic<int> inside{0}, started{0};
        std::promise<void> release;
        std::shared_future<void> go = release.get_future().share();
    } slow;
    auto slow_handler = [](void* d, void*) {
        auto* s = static_cast<Slow*>(d);
        s->inside = 1;
        s->started = 1;
        post_callback(Callback(&noop_handler, nullptr), nullptr);  // wakes the test thread
        s->go.wait();
        s->inside = 0;
    };
    struct Quick {
        Slow* slow;
        std::atomic<int> ran{0}, overlapped{0};
    } quick{&slow};
    auto quick_handler = [](void* d, void*) {
        auto* q = static_cast<Quick*>(d);
        if (q->slow->inside.load()) q->overlapped = 1;
        q->ran = 1;
    };
    SocketPair a, b;
    post_fd_read_callback(a.fd[0], Callback(slow_handler, &slow));
    a.make_readable();
    ASSERT_TRUE(dispatch_until([&] { return slow.started == 1; }));
    sched_post_fd_read_callback_brief(b.fd[0], Callback(quick_handler, &quick));
    b.make_readable();
    for (int i = 0; i < 20; ++i) dispatch_recursive(0);
    EXPECT_EQ(quick.ran.load(), 0) << "ran beside the read callback on the pool";
    slow.release.set_value();
    ASSERT_TRUE(dispatch_until([&] { return quick.ran == 1; }));
    EXPECT_EQ(quick.overlapped.load(), 0);
}

// A brief callback that lets an exception out hands it to the caller of the pass; the
// others found ready with it are still served and the next one runs on the thread again.
TEST_F(SchedulerTest, BriefReadCallbackThatThrowsLosesNoOtherDescriptor) {
    SocketPair x, y, z;
    Recorder rec;
    Tag ty{&rec, "y"};
    auto thrower = [](void*, void*) { throw std::runtime_error("brief callback failed"); };
    sched_post_fd_read_callback_brief(x.fd[0], Callback(thrower, nullptr));
    sched_post_fd_read_callback_brief(y.fd[0], Callback(&record_handler, &ty));
    x.make_readable();
    y.make_readable();
    int thrown = 0;
    auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((rec.count < 1 || thrown < 1) && std::chrono::steady_clock::now() < bound) {
        try {
            dispatch_until([&] { return rec.count >= 1 && thrown >= 1; });
        } catch (const std::runtime_error&) {
            ++thrown;
        }
    }
    EXPECT_EQ(thrown, 1);
    ASSERT_EQ(rec.joined(), "y");

    Recorder after;
    Tag ta{&after, "z"};
    sched_post_fd_read_callback_brief(z.fd[0], Callback(&record_handler, &ta));
    z.make_readable();
    ASSERT_TRUE(dispatch_until([&] { return after.count == 1; }));
    EXPECT_FALSE(after.off_thread.load()) << "the read gate was left taken";
}

// A read callback on the pool that makes a blocking call gets its reply, whose read
// callback is queued behind it on the same pool: the reply's callback runs inside the
// wait on the same thread (so never beside another read callback), whether the wait
// dispatches the scheduler or the repository's descriptor.
TEST_F(SchedulerTest, BlockingCallInsideAReadCallbackGetsItsReply) {
    struct Wait {
        int reply_fd;
        bool mdr;
        std::atomic<int> answered{0}, got{0}, done{0};
        std::thread::id outer{}, inner{};
    };
    auto outer_handler = [](void* d, void*) {
        auto* w = static_cast<Wait*>(d);
        w->outer = std::this_thread::get_id();
        // The request: its answer is waiting on the other descriptor.
        auto reply_handler = [](void* d2, void*) {
            auto* w2 = static_cast<Wait*>(d2);
            w2->inner = std::this_thread::get_id();
            w2->answered = 1;
        };
        post_fd_read_callback(w->reply_fd, Callback(reply_handler, w));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!w->answered && std::chrono::steady_clock::now() < deadline) {
            if (w->mdr)
                mdr_dispatch_recursive(1);
            else
                dispatch_recursive(1);
        }
        w->got = w->answered.load();
        w->done = 1;
        post_callback(Callback(&noop_handler, nullptr), nullptr);  // wakes the test thread
    };
    for (bool mdr : {false, true}) {
        SCOPED_TRACE(mdr ? "repository's descriptor" : "scheduler");
        SocketPair request, reply;
        Wait w{.reply_fd = reply.fd[0], .mdr = mdr};
        if (mdr) {
            set_mdr_fd(reply.fd[0]);
            vx_mdr_state = 1;
        }
        reply.make_readable();  // the answer is there when the request's callback asks
        post_fd_read_callback(request.fd[0], Callback(outer_handler, &w));
        request.make_readable();
        ASSERT_TRUE(dispatch_until([&] { return w.done == 1; }));
        EXPECT_EQ(w.got.load(), 1) << "the wait ended without its reply";
        EXPECT_EQ(w.inner, w.outer);
        if (mdr) {
            vx_mdr_state = 0;
            clear_mdr_fd_mask();
        }
        // The next round's pairs may get these descriptor numbers, and its Wait this
        // address: nothing of this round may stay watched.
        purge_fd_read_callback(request.fd[0]);
        purge_fd_read_callback(reply.fd[0]);
    }
}

// With the dispatcher thread blocked in select, the test thread never dispatches: what
// runs was woken by the posting alone. The thread, once started, runs for the rest of its
// process and finds every descriptor ready before a waiting thread does, which would change
// what the other cases see (in any order, and when repeated): the case runs in a process of
// its own. What failed is written on standard error and ends that process with status 1.
void posting_wakes_the_blocked_dispatcher_thread() {
    launch_dispatch_recursive();
    bool ok = true;
    auto wait_for = [&ok](std::future<void>& f, const char* what) {
        if (f.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return;
        std::fprintf(stderr, "not woken: %s\n", what);
        ok = false;
    };

    std::promise<void> posted_ran;
    post_callback(Callback([](void* p, void*) { static_cast<std::promise<void>*>(p)->set_value(); },
                           &posted_ran),
                  nullptr);
    auto f1 = posted_ran.get_future();
    wait_for(f1, "posted callback");

    std::promise<void> timer_ran;
    post_timer(Timer(
        0, 0, [](void* p, void*) { static_cast<std::promise<void>*>(p)->set_value(); },
        &timer_ran));
    auto f2 = timer_ran.get_future();
    wait_for(f2, "timer");

    SocketPair sp;
    std::promise<void> fd_ran;
    post_fd_read_callback(
        sp.fd[0], Callback([](void* p, void*) { static_cast<std::promise<void>*>(p)->set_value(); },
                           &fd_ran));
    sp.make_readable();
    auto f3 = fd_ran.get_future();
    wait_for(f3, "descriptor");
    std::fflush(stderr);
    _exit(ok ? 0 : 1);
}

TEST_F(SchedulerTest, PostingWakesTheBlockedDispatcherThread) {
    // A fresh process of this program: this one has the pool's threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(posting_wakes_the_blocked_dispatcher_thread(), testing::ExitedWithCode(0), "");
}

// With the dispatcher thread running, a thread that waits in dispatch_recursive(1) for a
// reply reads it on its own thread, and input that comes right after its wait has ended,
// while nobody else dispatches, is read by the dispatcher thread at once: it is not kept
// aside for a while after a wait. A fresh process, as above.
void waiting_thread_reads_its_reply_and_the_dispatcher_thread_serves_the_rest() {
    launch_dispatch_recursive();
    bool ok = true;
    // The peer answers each request octet with one octet, once the waiting thread is
    // blocked in its wait, as a server's answer comes (an answer that comes before it
    // waits goes to the thread already waiting, the dispatcher thread, as it should).
    SocketPair link;
    const long waiter_tid = syscall(SYS_gettid);
    std::thread peer([fd = link.fd[1], waiter_tid] {
        const std::string path = "/proc/self/task/" + std::to_string(waiter_tid) + "/syscall";
        // Blocked in the dispatcher's wait: a poll or epoll call with a time to wait, not
        // any call (a thread that a busy machine holds in a write or on a lock is not yet
        // waiting, and an answer then goes to the dispatcher thread).
        auto blocked = [&path] {
            std::FILE* f = std::fopen(path.c_str(), "r");
            if (!f) return true;  // not to be seen: answer at once
            long nr = -1;
            unsigned long arg[6] = {};
            int got = std::fscanf(f, "%ld %lx %lx %lx %lx %lx %lx", &nr, &arg[0], &arg[1],
                                  &arg[2], &arg[3], &arg[4], &arg[5]);
            std::fclose(f);
            if (got < 1) return false;  // "running"
            switch (nr) {
                case SYS_poll: return got >= 4 && arg[2] != 0;
                case SYS_ppoll: return true;
                case SYS_epoll_wait:
                case SYS_epoll_pwait: return got >= 5 && static_cast<int>(arg[3]) != 0;
                default: return false;
            }
        };
        char c;
        while (read(fd, &c, 1) == 1) {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!blocked() && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            if (write(fd, &c, 1) != 1) break;
        }
    });
    struct Reply {
        std::atomic<int> read{0};
        std::atomic<int> here{0};  // read on the waiting thread
        std::thread::id waiter = std::this_thread::get_id();
        int fd;
    } reply;
    reply.fd = link.fd[0];
    auto on_reply = [](void* d, void*) {
        auto* r = static_cast<Reply*>(d);
        char c;
        if (read(r->fd, &c, 1) == 1) {
            if (std::this_thread::get_id() == r->waiter) ++r->here;
            ++r->read;
        }
    };
    // Other input, made ready as each wait ends; the waiting thread does not dispatch
    // until it has been read.
    struct Other {
        std::promise<std::thread::id> ran;
        int fd;
    };
    auto on_other = [](void* d, void*) {
        auto* o = static_cast<Other*>(d);
        char c;
        (void)!read(o->fd, &c, 1);
        o->ran.set_value(std::this_thread::get_id());
    };
    // Makes other input ready and waits for it to be read; false when it was not read
    // within the bound or was read on this thread.
    auto serve_other = [&](int i) {
        SocketPair sp;
        Other other;
        other.fd = sp.fd[0];
        auto ran = other.ran.get_future();
        sched_post_fd_read_callback_brief(sp.fd[0], Callback(on_other, &other));
        sp.make_readable();
        if (ran.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            std::fprintf(stderr, "input after wait %d was not read\n", i);
            return false;
        }
        if (ran.get() == reply.waiter) {
            std::fprintf(stderr, "input after wait %d was read on the waiting thread\n", i);
            return false;
        }
        return true;
    };
    constexpr int kRequests = 20;
    for (int i = 0; i < kRequests && ok; ++i) {
        sched_post_fd_read_callback_brief(link.fd[0], Callback(on_reply, &reply));
        if (write(link.fd[0], "q", 1) != 1 ||
            !dispatch_until([&] { return reply.read.load() == i + 1; })) {
            std::fprintf(stderr, "no reply to request %d\n", i);
            ok = false;
            break;
        }
        ok = serve_other(i);
    }
    if (ok && reply.here.load() < kRequests / 2) {
        std::fprintf(stderr, "%d of %d replies read on the waiting thread\n", reply.here.load(),
                     kRequests);
        ok = false;
    }
    // How soon the dispatcher thread reads input after a wait is not asserted here: on a
    // loaded machine a thread that has just run waits a time slice when woken, which a
    // bound in this test cannot tell from a nap (3gpp_cache_bench shows the effect).
    shutdown(link.fd[1], SHUT_RDWR);
    peer.join();
    std::fflush(stderr);
    _exit(ok ? 0 : 1);
}

TEST_F(SchedulerTest, AWaitingThreadReadsItsReplyAndTheDispatcherThreadServesTheRest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(waiting_thread_reads_its_reply_and_the_dispatcher_thread_serves_the_rest(),
                testing::ExitedWithCode(0), "");
}

struct PriorityCase {
    const char* name;
    std::vector<std::pair<int, int>> registrations;  // (descriptor index, priority)
    int ceiling;
    int expected;  // index of the descriptor run, or -1
};

TEST(PriorityRegistry, LeastImportantRegistrationIsRunAndDropped) {
    const PriorityCase cases[] = {
        {"negative ceiling", {{0, 0}}, -1, -1},
        {"lowest priority within the ceiling", {{0, 3}, {1, 1}}, 2, 1},
        {"nothing within the ceiling", {{0, 3}}, 2, -1},
        {"earliest of one priority", {{0, 2}, {1, 2}}, 6, 0},
        {"re-registration moves the descriptor", {{0, 1}, {1, 2}, {0, 4}}, 6, 1},
        {"ceiling above the highest priority", {{0, 6}}, 100, 0},
    };
    for (const PriorityCase& c : cases) {
        SocketPair a, b;
        int fds[2] = {a.fd[0], b.fd[0]};
        Recorder rec;
        Tag tags[2] = {{&rec, "0"}, {&rec, "1"}};
        for (auto [idx, prio] : c.registrations)
            manage_fd(fds[idx], prio, Callback(&record_handler, &tags[idx]));
        int got = dispatch_least_important_fd(c.ceiling);
        if (c.expected < 0) {
            EXPECT_EQ(got, -1) << c.name;
            EXPECT_EQ(rec.count.load(), 0) << c.name;
        } else {
            EXPECT_EQ(got, fds[c.expected]) << c.name;
            EXPECT_EQ(rec.joined(), std::to_string(c.expected)) << c.name;
            EXPECT_EQ(rec.last_arg.load(), fds[c.expected]) << c.name;
        }
        unmanage_fd(fds[0]);
        unmanage_fd(fds[1]);
        EXPECT_EQ(dispatch_least_important_fd(fdpr_highest), -1) << c.name << ": registry left";
    }
}

TEST(PriorityRegistry, PrioritiesOutsideTheRangeAreRefused) {
    SocketPair sp;
    for (int prio : {-1, fdpr_highest + 1}) {
        try {
            manage_fd(sp.fd[0], prio, Callback(&noop_handler, nullptr));
            ADD_FAILURE() << "priority " << prio << " accepted";
        } catch (const ExceptionType* e) {
            EXPECT_EQ(e->type(), InvalidXValue);
            delete e;
        }
    }
    EXPECT_EQ(dispatch_least_important_fd(fdpr_highest), -1);
}

}  // namespace
