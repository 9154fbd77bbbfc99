// The adapter's settings before initialize, and its lock file: content, placement, a
// name that is taken, a planted link, auto-unlock at exit and two processes racing.
#include "Globals3gpp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "util/ShutdownManager.h"
#include "x3gpp_test_support.h"

using x3gpp_test::Runtime;

namespace {

// Checks the settings' initial values and the lock file's behaviour against real files. Each lock
// test makes its own Runtime, under whose data directory a relative lock name lands. What depends
// on a fresh process, on process exit or on true concurrency runs in forked children, which answer
// by exit status or through a pipe while the parent asserts.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat examines the name itself, so even a link that points nowhere counts as present.
bool present(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// In a child of its own, so that no earlier test has run initialize there.
TEST(Globals3gppDeathTest, DefaultsBeforeInitialize) {
    EXPECT_EXIT(
        {
            bool fresh = !Globals_3GPP::basicCM_IRP_oi && !Globals_3GPP::kernelCM_IRP_oi &&
                         !Globals_3GPP::alarm_IRP_oi && Globals_3GPP::notif_IRP_nc.size() == 0 &&
                         Globals_3GPP::alarm_IRP_nc.size() == 0 && Globals_3GPP::config_IRP_nc.size() == 0 &&
                         Globals_3GPP::converter_lib_name.size() == 0 &&
                         !Globals_3GPP::vx_discard_unconfigured_oid;
            std::_Exit(fresh ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

TEST(LockFile3gpp, LockWritesWhoHoldsItAndRefusesATakenName) {
    Runtime rt;
    LockFile3gpp lf("adapter.lock", 0);
    const std::string path = rt.dir() + "/data/adapter.lock";
    EXPECT_EQ(lf.path(), path);
    EXPECT_FALSE(lf.exists());
    ASSERT_EQ(lf.lock(), 0);
    EXPECT_TRUE(lf.exists());
    const std::string held = read_file(path);
    // The pattern "[ 0-9]\d" admits a one-digit day padded with a blank, and the record must end
    // in two newlines.
    EXPECT_TRUE(std::regex_match(held, std::regex("pid=" + std::to_string(getpid()) +
                                                  ", locked [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d "
                                                  "\\d\\d:\\d\\d:\\d\\d \\d{4}\n\n")))
        << held;
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 leaves
    // 0644, one of 077 leaves 0600.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);

    // A second lock on the same name, through another handle: EEXIST, file unchanged.
    LockFile3gpp other(path.c_str(), 0);
    // Cleared first, so that EEXIST can only come from this attempt.
    errno = 0;
    EXPECT_EQ(other.lock(), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(path), held);

    EXPECT_EQ(lf.unlock(), 0);
    EXPECT_FALSE(lf.exists());
    // With the file already gone, a second unlock reports failure. The handle refused earlier can
    // then take the name, so a refusal does not spoil it.
    EXPECT_EQ(lf.unlock(), -1);
    EXPECT_EQ(other.lock(), 0);
    EXPECT_EQ(other.unlock(), 0);
}

TEST(LockFile3gpp, AnAbsoluteNameIsUsedAsItStands) {
    Runtime rt;
    const std::string path = rt.dir() + "/elsewhere.lock";
    LockFile3gpp lf(path.c_str(), 0);
    EXPECT_EQ(lf.path(), path);
    ASSERT_EQ(lf.lock(), 0);
    EXPECT_TRUE(present(path));
    EXPECT_FALSE(present(rt.dir() + "/data/elsewhere.lock"));
    lf.unlock();
}

TEST(LockFile3gpp, APlantedLinkIsRefusedNotFollowed) {
    Runtime rt;
    const std::string target = rt.dir() + "/victim";
    const std::string path = rt.dir() + "/data/adapter.lock";
    // The link's target does not exist, so a lock that followed the link would create it; the last
    // check would then find it.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    LockFile3gpp lf("adapter.lock", 0);
    errno = 0;
    EXPECT_EQ(lf.lock(), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(present(target));
}

TEST(LockFile3gpp, AutoUnlockRemovesTheFileWhenTheProcessExits) {
    Runtime rt;
    const std::string path = rt.dir() + "/data/auto.lock";
    for (char auto_unlock : {1, 0}) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // As the adapter does at start: the process's shutdown manager.
            new ShutdownManager(ShutdownManager::STOP_NOW);
            LockFile3gpp lf("auto.lock", auto_unlock);
            // std::exit runs the exit handlers but does not destroy the local lf, so a removal has
            // to come from the exit-time work and not from a destructor.
            std::exit(lf.lock() == 0 ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The file must be gone for auto_unlock 1 and still there for 0; the unlink then clears
        // the name whatever the outcome.
        EXPECT_EQ(present(path), auto_unlock == 0) << int(auto_unlock);
        ::unlink(path.c_str());
    }
}

// Two processes take the lock at the same moment, 1,000 times: exactly one wins each
// round.
TEST(LockFile3gpp, TwoProcessesRacingNeverBothWin) {
    Runtime rt;
    constexpr int kRounds = 1000;
    const std::string path = rt.dir() + "/data/race.lock";
    // Per round: each child waits on its start pipe, locks and reports 'W' or 'L'.
    int wins[2] = {0, 0};
    for (int round = 0; round < kRounds; ++round) {
        int go[2], res[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(res), 0);
        pid_t kids[2];
        for (int k = 0; k < 2; ++k) {
            kids[k] = ::fork();
            if (kids[k] == 0) {
                ::close(go[1]);
                ::close(res[0]);
                char c;
                // End of file arrives only when no process holds the write end, which is why each
                // child closes its own copy first. Both then stay blocked until the parent closes
                // the last one.
                if (::read(go[0], &c, 1) != 0) std::_Exit(4);  // released when the pipe closes
                LockFile3gpp lf(path.c_str(), 0);
                // Any failure other than EEXIST reports 'E', which breaks the count of one 'L'
                // below.
                char r = lf.lock() == 0 ? 'W' : (errno == EEXIST ? 'L' : 'E');
                if (::write(res[1], &r, 1) != 1) std::_Exit(5);
                std::_Exit(0);
            }
        }
        ::close(go[0]);
        ::close(res[1]);
        ::close(go[1]);  // both start at once
        std::string got;
        char buf[4];
        // The loop ends when both children have exited, as the parent has closed its own write
        // end. A child that died early shows up as fewer than two letters.
        for (ssize_t n; (n = ::read(res[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        ::close(res[0]);
        for (pid_t k : kids) ::waitpid(k, nullptr, 0);
        ASSERT_EQ(got.size(), 2u) << "round " << round;
        ASSERT_EQ(std::count(got.begin(), got.end(), 'W'), 1) << "round " << round << ": " << got;
        ASSERT_EQ(std::count(got.begin(), got.end(), 'L'), 1) << "round " << round << ": " << got;
        // Counts by order of arrival, not by child: "WL" adds to wins[0], "LW" to wins[1].
        ++wins[got[0] == 'W' ? 0 : 1];
        // The winner exits through _Exit without unlocking, so its file is still there. Removing
        // it proves that and frees the name for the next round.
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
    EXPECT_EQ(wins[0] + wins[1], kRounds);
}

}  // namespace
