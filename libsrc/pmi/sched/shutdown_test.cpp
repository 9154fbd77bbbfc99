// Test of the shutdown manager: SIGTERM runs the callback once and the process exits
// cleanly (a death test).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "pmi/ShutdownManager.h"

namespace {

class CountingCallback : public TSShutdownManagerCallback {
  public:
    void operator()() override {
        int n = ++calls;
        std::fprintf(stderr, "shutdown callback %d\n", n);
        std::fflush(stderr);
        TSShutdownManager::shutdown();  // a second shutdown does nothing
    }
    std::atomic<int> calls{0};
};

// The child process: SIGTERM reaches the signal thread, the callback runs once and the
// process ends with status 0.
TEST(TSShutdownManagerDeathTest, SigtermRunsTheCallbackOnceAndExitsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TSShutdownManager* m = TSShutdownManager::instance();
            static CountingCallback cb;
            m->add_callback(&cb);
            kill(getpid(), SIGTERM);
            for (;;) pause();
        },
        testing::ExitedWithCode(0), "^shutdown callback 1\n$");
}

}  // namespace
