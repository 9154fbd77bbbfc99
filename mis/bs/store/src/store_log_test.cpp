// The folder log's group commit: commits that wait while a sync runs share the next one.
#include "store_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "mis/PxactLog.h"
#include "store_test_support.h"

namespace {

// Waits (bounded) until cond holds.
template <class F>
bool wait_for(F cond) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// The first commit's sync is held while two more commits append and wait: they share one
// sync after it, and every commit is durable when its sync_to returns.
TEST(StoreLogGroupCommit, CommitsWaitingTogetherShareOneSync) {
    TempDir dir;
    bool was = PxactLog::sync_enabled();
    PxactLog::set_sync(true);
    std::string err;
    auto log = vxbs::StoreLog::open(dir.path, err);
    ASSERT_TRUE(log) << err;

    std::mutex mu;
    std::condition_variable cv;
    bool in_first = false, release = false;
    int hooked = 0;
    log->set_sync_hook([&] {
        std::unique_lock<std::mutex> l(mu);
        if (++hooked > 1) return;
        in_first = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    });
    uint64_t before = log->syncs();
    auto commit = [&](const std::string& gtid, std::atomic<int>& ok) {
        uint64_t end = 0;
        ok = log->append(vxbs::StoreLog::encode('M', gtid, {}), end) && log->sync_to(end);
    };
    std::atomic<int> ok1{-1}, ok2{-1}, ok3{-1};
    std::thread first(commit, "first", std::ref(ok1));
    {
        std::unique_lock<std::mutex> l(mu);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return in_first; }));
    }
    std::thread second(commit, "second", std::ref(ok2)), third(commit, "third", std::ref(ok3));
    bool both_wait = wait_for([&] { return log->waiting() == 2; });
    {
        std::lock_guard<std::mutex> l(mu);
        release = true;
    }
    cv.notify_all();
    first.join();
    second.join();
    third.join();
    ASSERT_TRUE(both_wait) << "the later commits did not wait for the running sync";
    EXPECT_EQ(ok1, 1);
    EXPECT_EQ(ok2, 1);
    EXPECT_EQ(ok3, 1);
    EXPECT_EQ(log->syncs() - before, 2u) << "three commits, the two that waited together";
    EXPECT_EQ(hooked, 2);
    EXPECT_TRUE(vxbs::StoreLog::holds_prepared(log->path(), {"x"}) == false);
    log->set_sync_hook(nullptr);
    PxactLog::set_sync(was);
}

}  // namespace
