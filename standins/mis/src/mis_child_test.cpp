// The child processes of the process tests: what a server that never became ready is
// reported with. A start that waits in vain must say whether the process still runs or
// how it ended, its last lines and, while it runs, where it waits; else the next such
// failure shows only the server's own last words (a warning printed before it hung).
#include <gtest/gtest.h>

#include "mis_test_support.h"

namespace mis_child_test_cases {

using mistest::Child;

struct Case {
    const char* name;
    const char* script;  // run by sh; prints "one" and "two" first
    int signal;          // sent once "two" is read (0: none)
    const char* state;   // what state() says of the process
    bool stack;          // whether it shows where the process waits
};

// The start waits for a marker that never comes: the process ends by itself (the start
// then returns at once), or runs on and is stopped by a signal (read with no marker).
TEST(MisChild, AStartThatWaitsInVainSaysWhereTheProcessIs) {
    const Case cases[] = {
        {"ends with a status", "echo one; echo two; exit 3", 0, "it ended with status 3", false},
        {"killed", "echo one; echo two; exec sleep 60", SIGKILL, "it ended by signal 9", false},
        {"still runs", "echo one; echo two; exec sleep 60", 0, "it still runs", true},
    };
    mistest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Child child;
        const bool waits_for_marker = c.signal == 0 && !c.stack;
        const bool started = child.start({"/bin/sh", "-c", c.script}, {}, waits_for_marker ? "READY" : "",
                                         dir.path + "/err");
        if (waits_for_marker) {
            ASSERT_FALSE(started);
            EXPECT_NE(child.failure.find("no line \"READY\""), std::string::npos) << child.failure;
            EXPECT_NE(child.failure.find(c.state), std::string::npos) << child.failure;
            EXPECT_NE(child.failure.find("its last lines:\n  one\n  two"), std::string::npos) << child.failure;
            continue;
        }
        ASSERT_TRUE(started);
        ASSERT_EQ(child.wait_line("two", std::chrono::seconds(30)), "two");
        if (c.signal) {
            kill(child.pid(), c.signal);
            // The end is seen once the pipe closes: the process has gone then.
            std::string line;
            EXPECT_FALSE(child.next_line(line, std::chrono::seconds(30)));
            ASSERT_TRUE(mistest::holds_within(
                [&] {
                    siginfo_t info{};
                    return waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                           info.si_pid != 0;
                },
                std::chrono::seconds(30), std::chrono::milliseconds(10)));
            // A line to the ended process fails, and this process goes on to report it.
            EXPECT_FALSE(child.send_line("more"));
        }
        if (c.stack) {
            // Where it waits is told once it waits: the shell has become sleep and sleeps
            // (eu-stack finds no frames in a process in the middle of its exec).
            const std::string stat = "/proc/" + std::to_string(child.pid()) + "/stat";
            EXPECT_TRUE(mistest::holds_within(
                [&] {
                    std::ifstream in(stat);
                    std::string line;
                    std::getline(in, line);
                    return line.find(" (sleep) S ") != std::string::npos;
                },
                std::chrono::seconds(30), std::chrono::milliseconds(10)))
                << "the process did not come to sleep";
        }
        const std::string state = child.state();
        EXPECT_NE(state.find(c.state), std::string::npos) << state;
        EXPECT_NE(state.find("its last lines:\n  one\n  two"), std::string::npos) << state;
        EXPECT_EQ(state.find("where it waits:") != std::string::npos, c.stack) << state;
        // eu-stack attaches to a process it did not start: allowed to root (the tests'
        // user in CI); an ordinary user's machine may forbid it.
        if (c.stack && geteuid() == 0) {
            EXPECT_NE(state.find("#0"), std::string::npos) << state;
        }
    }
}

}  // namespace mis_child_test_cases
