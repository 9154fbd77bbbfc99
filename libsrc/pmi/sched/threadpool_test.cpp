// Tests of the thread pool and its thread-safe queue: order, shutdown and joins, closed
// pools and queues, bounded writers, a failed start, and an escaping exception.
#include "pmi/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <new>
#include <thread>

#include "sched_internal.h"

namespace {

class RecordTask : public AvxTask {
  public:
    RecordTask(std::string* out, std::mutex* m, char c) : out_(out), m_(m), c_(c) {}
    void execute() override {
        std::lock_guard<std::mutex> l(*m_);
        *out_ += c_;
    }

  private:
    std::string* out_;
    std::mutex* m_;
    char c_;
};

class SignalTask : public AvxTask {
  public:
    explicit SignalTask(std::promise<void>* p) : p_(p) {}
    void execute() override { p_->set_value(); }

  private:
    std::promise<void>* p_;
};

TEST(AvxThreadPool, OneThreadRunsTasksInOrderAndShutdownJoins) {
    std::string out;
    std::mutex m;
    AvxThreadPool pool(1);
    pool.run_task_in_thread(nullptr);  // ignored
    for (char c : std::string("abcdef")) pool.run_task_in_thread(new RecordTask(&out, &m, c));
    std::promise<void> done;
    pool.run_task_in_thread(new SignalTask(&done));
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    {
        std::lock_guard<std::mutex> l(m);
        EXPECT_EQ(out, "abcdef");
    }
    pool.shutdown();
    EXPECT_TRUE(pool.isShutdown());
    auto refused = std::make_unique<RecordTask>(&out, &m, 'z');
    try {
        pool.run_task_in_thread(refused.get());
        refused.release();
        ADD_FAILURE() << "closed pool accepted a task";
    } catch (const AVXTHRPoolException& e) {
        EXPECT_STREQ(e.why(),
                     "MTVXException : AVXTHRPoolException: run_task_in_thread:MTVXException : "
                     "AVXTHRQueueClosedException: write_w():");
    }
}

// A task handed over as an owner to a pool that is closed is deleted as the refusal
// passes, so a caller that loses the race with shutdown leaks nothing.
TEST(AvxThreadPool, ClosedPoolDeletesAnOwnedTaskItRefuses) {
    struct CountedTask : AvxTask {
        explicit CountedTask(int* live) : live_(live) { ++*live_; }
        ~CountedTask() override { --*live_; }
        void execute() override {}
        int* live_;
    };
    int live = 0;
    AvxThreadPool pool(1);
    pool.shutdown();
    EXPECT_THROW(pool.run_task_in_thread(std::make_unique<CountedTask>(&live)),
                 AVXTHRPoolException);
    EXPECT_EQ(live, 0);
    pool.run_task_in_thread(std::unique_ptr<AvxTask>());  // ignored, as a null pointer is
}

TEST(AvxThSafeQueue, CloseWakesReadersAndRefusesWriters) {
    AvxThSafeQueue<int> q;
    std::promise<std::string> reader_saw;
    std::thread reader([&] {
        try {
            q.read_w();
            reader_saw.set_value("an entry");
        } catch (const AVXTHRQueueClosedException& e) {
            reader_saw.set_value(e.why());
        }
    });
    // The reader may or may not be waiting yet; closing wakes it or makes it throw.
    q.close();
    auto f = reader_saw.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(f.get(), "MTVXException : AVXTHRQueueClosedException: read_w():");
    reader.join();
    try {
        q.write_w(1);
        ADD_FAILURE();
    } catch (const AVXTHRQueueClosedException& e) {
        EXPECT_STREQ(e.why(), "MTVXException : AVXTHRQueueClosedException: write_w():");
    }
}

TEST(AvxThSafeQueue, EntriesLeftInAClosedQueueAreStillDelivered) {
    AvxThSafeQueue<int> q;
    q.write_w(7);
    q.close();
    EXPECT_EQ(q.read_w(), 7);
    EXPECT_THROW(q.read_w(), AVXTHRQueueClosedException);
}

TEST(AvxThSafeQueue, BoundedQueueMakesWritersWait) {
    AvxThSafeQueue<int> q(1);
    q.write_w(1);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        q.write_w(2);
        written = true;
    });
    EXPECT_EQ(q.read_w(), 1);  // makes room
    EXPECT_EQ(q.read_w(), 2);  // waits for the writer
    writer.join();
    EXPECT_TRUE(written.load());
}

// A pool whose start fails part-way must not leave the workers it did start running on
// an object the caller never gets: the failing start is injected through the pool's
// thread-start function, and every worker counts itself alive while its body runs.
namespace failing_start {

enum class Failure { ErrorCode, Allocation };

unsigned fail_at;   // 1-based number of the start that fails
unsigned calls;
Failure failure;
std::atomic<int> live{0};
std::atomic<int> started{0};

struct Body {
    void* (*fn)(void*);
    void* arg;
};

void* counted_body(void* p) {
    std::unique_ptr<Body> b(static_cast<Body*>(p));
    live.fetch_add(1);
    struct Leave {
        ~Leave() { live.fetch_sub(1); }
    } leave;
    return b->fn(b->arg);
}

int start(pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
    if (++calls == fail_at) {
        if (failure == Failure::Allocation) throw std::bad_alloc();
        return EAGAIN;
    }
    auto* b = new Body{fn, arg};
    int rc = pthread_create(t, attr, &counted_body, b);
    if (rc != 0) {
        delete b;
        return rc;
    }
    started.fetch_add(1);
    return 0;
}

}  // namespace failing_start

TEST(AvxThreadPool, FailedStartJoinsTheWorkersItStarted) {
    using namespace failing_start;
    struct Case {
        unsigned fail_at;
        Failure failure;
    };
    const Case cases[] = {{1, Failure::ErrorCode},  {2, Failure::ErrorCode},
                          {3, Failure::ErrorCode},  {1, Failure::Allocation},
                          {2, Failure::Allocation}, {3, Failure::Allocation}};
    sched_thread_start_fn saved = sched_pool_thread_start;
    sched_pool_thread_start = &start;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.fail_at << " fails"
                                        << (c.failure == Failure::Allocation ? " by throwing" : ""));
        fail_at = c.fail_at;
        failure = c.failure;
        calls = 0;
        started = 0;
        try {
            AvxThreadPool pool(3);
            ADD_FAILURE() << "the pool reported a start that failed as made";
        } catch (const AVXTHRPoolException& e) {
            EXPECT_EQ(c.failure, Failure::ErrorCode);
            EXPECT_STREQ(e.why(), "MTVXException : AVXTHRPoolException: pthread_create failed");
        } catch (const std::bad_alloc&) {
            EXPECT_EQ(c.failure, Failure::Allocation);
        }
        EXPECT_EQ(started.load(), static_cast<int>(c.fail_at) - 1);
        // Joined before the exception left: no worker may still be running.
        EXPECT_EQ(live.load(), 0);
    }
    // Starts that all succeed still make a working pool.
    fail_at = 0;
    calls = 0;
    {
        AvxThreadPool pool(3);
        std::promise<void> done;
        pool.run_task_in_thread(new SignalTask(&done));
        EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    EXPECT_EQ(live.load(), 0);
    sched_pool_thread_start = saved;
}

class ThrowingTask : public AvxTask {
  public:
    void execute() override { throw 1; }
};

// A task that lets an exception escape ends the process with a failure status.
TEST(AvxThreadPoolDeathTest, EscapingExceptionEndsTheProcessWithFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            AvxThreadPool pool(1);
            pool.run_task_in_thread(new ThrowingTask);
            for (;;) pause();
        },
        testing::ExitedWithCode(1), "");
}

}  // namespace
