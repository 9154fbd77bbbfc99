// The single-threaded library (libvxpmi): descriptor callbacks run on the dispatching
// thread, in the order exceptions, writes, reads; there is no connection gate; a
// blocking dispatch_recursive(1) returns for a posted callback or a timer.
// This program links libvxpmi, not libvxpmi_mt.

#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "pmi/Timer.h"
#include "sched_test_support.h"

using namespace schedtest;

namespace {

static_assert(VX_PMI_MT == 0, "this program tests the single-threaded library");

// The calls under test, under the names the tests use.
struct StLibrary {
    static void post_read(int fd, const Callback& cb) { post_fd_read_callback(fd, cb); }
    static void post_write(int fd, const Callback& cb) { post_fd_write_callback(fd, cb); }
    static void purge_read(int fd) { purge_fd_read_callback(fd); }
    static void purge_all(int fd) { purge_fd_callbacks(fd); }
    static void dispatch(char block) { dispatch_recursive(block); }
    static void post_cb(const Callback& cb, void* arg) { post_callback(cb, arg); }
    static void post_tmr(const Timer& t) { post_timer(t); }
    std::atomic<int>* mis_state = &vx_mis_state;
};

StLibrary& st_lib() {
    static StLibrary lib;
    return lib;
}

using SingleThreadedScheduler = testing::Test;

TEST_F(SingleThreadedScheduler, RunsDescriptorsInlineWithoutAConnection) {
    StLibrary& L = st_lib();
    ASSERT_EQ(L.mis_state->load(), 0);
    SocketPair sp;
    Recorder rec;
    Tag tag{&rec, "r"};
    L.post_read(sp.fd[0], Callback(&record_handler, &tag));
    sp.make_readable();
    L.dispatch(0);
    EXPECT_EQ(rec.joined(), "r");
    EXPECT_FALSE(rec.off_thread.load());
    EXPECT_EQ(rec.last_arg.load(), sp.fd[0]);
    L.dispatch(0);  // used up
    EXPECT_EQ(rec.count.load(), 1);
    L.purge_all(sp.fd[0]);
}

// One select reports a descriptor writable and two readable: the write callback runs
// first and purges one read interest, whose callback then does not run.
TEST_F(SingleThreadedScheduler, WritesBeforeReadsAndPurgeAfterSelectPreventsTheCall) {
    StLibrary& L = st_lib();
    SocketPair a, b;
    Recorder rec;
    struct WriteCtx {
        StLibrary* lib;
        Recorder* rec;
        int victim;
    } wctx{&L, &rec, b.fd[0]};
    Tag ra{&rec, "r"}, rb{&rec, "x"};
    L.post_read(a.fd[0], Callback(&record_handler, &ra));
    L.post_read(b.fd[0], Callback(&record_handler, &rb));
    L.post_write(a.fd[0], Callback(
                              [](void* d, void* arg) {
                                  WriteCtx* c = static_cast<WriteCtx*>(d);
                                  c->rec->record("w", arg);
                                  c->lib->purge_read(c->victim);
                              },
                              &wctx));
    a.make_readable();
    b.make_readable();
    L.dispatch(0);
    EXPECT_EQ(rec.joined(), "wr");
    L.purge_all(a.fd[0]);
    L.purge_all(b.fd[0]);
}

// Descriptors the readiness wait does not serve the usual way: a regular file is always
// ready; interests left on a descriptor closed without a purge never run for the file
// that gets its number next.
TEST_F(SingleThreadedScheduler, RegularFilesAreReadyAndStaleInterestsAreDropped) {
    StLibrary& L = st_lib();
    Recorder rec;
    Tag file_tag{&rec, "f"}, stale{&rec, "s"}, fresh{&rec, "w"};

    // Passes that have waited with the wake-up pipe and nothing unpollable first: the
    // wait must still look at a regular file posted after them.
    ASSERT_NE(init_sched_pipe(), 0);
    L.dispatch(0);
    L.dispatch(0);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    L.post_read(fileno(f), Callback(&record_handler, &file_tag));
    L.dispatch(0);
    L.dispatch(0);  // used up
    EXPECT_EQ(rec.joined(), "f");
    L.purge_all(fileno(f));
    fclose(f);

    SocketPair a, b;
    int num = a.fd[0];
    L.post_read(num, Callback(&record_handler, &stale));
    L.dispatch(0);
    close(num);  // no purge
    L.dispatch(0);
    ASSERT_EQ(dup2(b.fd[0], num), num);
    a.fd[0] = -1;
    L.post_write(num, Callback(&record_handler, &fresh));
    b.make_readable();
    L.dispatch(0);
    L.dispatch(0);
    EXPECT_EQ(rec.joined(), "fw");
    L.purge_all(num);
    close(num);
}

TEST_F(SingleThreadedScheduler, BlockingDispatchReturnsForPostedCallbacksAndTimers) {
    StLibrary& L = st_lib();
    Recorder rec;
    Tag posted{&rec, "p"}, timed{&rec, "t"};
    std::thread poster([&] { L.post_cb(Callback(&record_handler, &posted), nullptr); });
    for (int i = 0; i < 100 && rec.count == 0; ++i) L.dispatch(1);
    poster.join();
    EXPECT_EQ(rec.joined(), "p");

    L.post_tmr(Timer(20, 0, &record_handler, &timed));
    for (int i = 0; i < 100 && rec.count == 1; ++i) L.dispatch(1);
    EXPECT_EQ(rec.joined(), "pt");
}

// A waiting pass that ran posted callbacks may return before it looks at the
// descriptors, but a caller that posts work before every pass (as a manager sending its
// next request does) must not keep a ready descriptor waiting: its callback runs within
// four passes (at most three in a row skip the look).
TEST_F(SingleThreadedScheduler, WorkPostedBeforeEveryPassDoesNotHoldDescriptorsBack) {
    StLibrary& L = st_lib();
    SocketPair sp;
    Recorder rec;
    Tag tag{&rec, "r"};
    int posted_ran = 0;
    L.post_read(sp.fd[0], Callback(&record_handler, &tag));
    sp.make_readable();
    for (int pass = 0; pass < 4 && rec.count == 0; ++pass) {
        L.post_cb(Callback([](void* d, void*) { ++*static_cast<int*>(d); }, &posted_ran),
                  nullptr);
        L.dispatch(1);
    }
    EXPECT_EQ(rec.joined(), "r");
    EXPECT_GE(posted_ran, 1);
    L.dispatch(0);
    L.purge_all(sp.fd[0]);
}

// Whether anything waits (a commit about to sync on the dispatching thread asks): a posted
// callback, a due timer or a ready descriptor says so, and looking takes nothing from the
// pass that follows (the descriptor's callback still runs).
TEST_F(SingleThreadedScheduler, NothingPendingSeesWaitingWorkAndTakesNothing) {
    StLibrary& L = st_lib();
    for (int i = 0; i < 3; ++i) L.dispatch(0);  // what earlier tests left
    EXPECT_TRUE(sched_nothing_pending());

    Recorder rec;
    Tag posted{&rec, "p"}, timed{&rec, "t"}, ready{&rec, "r"};
    L.post_cb(Callback(&record_handler, &posted), nullptr);
    EXPECT_FALSE(sched_nothing_pending()) << "a posted callback";
    L.dispatch(0);
    EXPECT_TRUE(sched_nothing_pending());

    L.post_tmr(Timer(0, 0, &record_handler, &timed));
    EXPECT_FALSE(sched_nothing_pending()) << "a timer due";
    L.dispatch(0);
    EXPECT_TRUE(sched_nothing_pending());

    SocketPair sp;
    L.post_read(sp.fd[0], Callback(&record_handler, &ready));
    EXPECT_TRUE(sched_nothing_pending()) << "an interest in a descriptor not ready";
    sp.make_readable();
    EXPECT_FALSE(sched_nothing_pending()) << "a ready descriptor";
    EXPECT_FALSE(sched_nothing_pending()) << "the look took its readiness";
    L.dispatch(0);
    EXPECT_EQ(rec.joined(), "ptr");
    char c;
    ASSERT_EQ(read(sp.fd[0], &c, 1), 1);
    EXPECT_TRUE(sched_nothing_pending());
    L.purge_all(sp.fd[0]);
}

// CPU time of the calling thread, in milliseconds.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Reads the byte that made the descriptor readable, then records the call.
void drain_and_record(void* data, void* arg) {
    char c;
    (void)!read(static_cast<int>(reinterpret_cast<intptr_t>(arg)), &c, 1);
    record_handler(data, arg);
}

// Spin-then-block: a waiting pass right after one that served a descriptor looks again
// without blocking for up to the spin's time. What comes meanwhile is served as from a
// blocking wait, a timer due before the spin's end ends it, and a loop with nothing to do
// sleeps once the spin is over: the thread's CPU over a wait stays within the spin (or the
// timer's delay, when that is shorter), not the whole wait.
TEST_F(SingleThreadedScheduler, SpinningWaitsServeWhatComesAndSleepWhenTheSpinEnds) {
    if (std::getenv("VX_SCHED_SPIN_US")) GTEST_SKIP() << "VX_SCHED_SPIN_US is set";
    StLibrary& L = st_lib();
    for (int i = 0; i < 3; ++i) L.dispatch(0);  // what earlier tests left

    sched_set_spin_us(-5);
    EXPECT_EQ(sched_spin_us(), 0);
    sched_set_spin_us(1000000000L);
    EXPECT_EQ(sched_spin_us(), 10000) << "bounded";

    enum Arrives { kDescriptor, kPosted, kTimerOnly };
    struct Case {
        const char* name;
        long spin_us;
        Arrives what;
        long timer_ms;       // kTimerOnly: the timer's delay
        double max_cpu_ms;   // the thread's CPU over the wait, at most
    };
    const Case cases[] = {
        {"a descriptor ready from another thread", 20000, kDescriptor, 0, 1e9},
        {"a callback posted from another thread", 20000, kPosted, 0, 1e9},
        {"a timer due within the spin ends it", 10000, kTimerOnly, 2, 7},
        {"an idle wait sleeps after the spin", 2000, kTimerOnly, 60, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sched_set_spin_us(c.spin_us);
        SocketPair sp;
        Recorder rec;
        Tag served{&rec, "s"}, came{&rec, "c"};
        // A descriptor served: the next wait spins.
        L.post_read(sp.fd[0], Callback(&drain_and_record, &served));
        sp.make_readable();
        ASSERT_TRUE(dispatch_until([&] { return rec.count == 1; }));
        std::thread other;
        const double cpu0 = thread_cpu_ms();
        switch (c.what) {
            case kDescriptor:
                L.post_read(sp.fd[0], Callback(&drain_and_record, &came));
                other = std::thread([&] { sp.make_readable(); });
                break;
            case kPosted:
                other = std::thread([&] { L.post_cb(Callback(&record_handler, &came), nullptr); });
                break;
            case kTimerOnly:
                L.post_tmr(Timer(c.timer_ms, 0, &record_handler, &came));
                break;
        }
        EXPECT_TRUE(dispatch_until([&] { return rec.count == 2; }));
        const double cpu = thread_cpu_ms() - cpu0;
        if (other.joinable()) other.join();
        EXPECT_EQ(rec.joined(), "sc");
        EXPECT_LE(cpu, c.max_cpu_ms);
    }
    sched_set_spin_us(0);
}

}  // namespace
