// The process utilities: lock files, the shutdown manager (one per process, so every
// case that builds one runs in a child) and detaching.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pmi/Scheduler.h"
#include "util/DetachProcess.h"
#include "util/FileFolder.h"
#include "util/LockFile.h"
#include "util/PortSetting.h"
#include "util/ShutdownManager.h"

namespace fs = std::filesystem;

namespace {

// Checks lock files, the shutdown manager, detaching, folder creation and port parsing against
// real files, signals and processes. Tests that need files work in a TempDir, which is removed
// with its contents at the end of the scope. Cases that end or detach the process run inside a
// death test's child, where say() callbacks write to stderr; the parent then matches that text and
// the exit status. Table-driven tests name the failing row in their messages.
class TempDir {
  public:
    TempDir() {
        // mkdtemp() writes the final name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/vx_util_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    fs::path path;
};

// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// in the comparison.
std::string slurp(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes to stderr because that is the stream a death test captures; the order of the letters
// there is the order of the callbacks.
void say(void* text, void*) {
    std::fputs(static_cast<const char*>(text), stderr);
}

}  // namespace

// --- lock files ----------------------------------------------------------------------

TEST(LockFile, LocksOnceAndRecordsTheHolder) {
    TempDir d;
    // A relative lock name is placed under the data folder of VX_RUNTIME, and the constructor does
    // that lookup, so the variable must be set before lf is built.
    ASSERT_EQ(setenv("VX_RUNTIME", d.path.c_str(), 1), 0);
    fs::create_directory(d.path / "data");
    LockFile lf("x.lock", 0);
    EXPECT_EQ(std::string(lf.path()), d / "data/x.lock");
    EXPECT_FALSE(lf.exists());
    ASSERT_EQ(lf.lock(), 0);
    EXPECT_TRUE(lf.exists());
    // The object keeps no record of holding the lock. The second lock() fails purely because
    // O_EXCL finds the file, just as it would for another process.
    errno = 0;
    EXPECT_EQ(lf.lock(), -1);
    EXPECT_EQ(errno, EEXIST);
    std::string text = slurp(lf.path());
    EXPECT_EQ(text.rfind("pid=" + std::to_string(getpid()) + ", locked ", 0), 0u) << text;
    // ctime_r() ends its text with a newline and lock() adds one more, hence two.
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    struct stat st;
    ASSERT_EQ(stat(lf.path(), &st), 0);
    // lock() asks for mode 0644 and the umask can only take bits away, so this holds under any
    // umask.
    EXPECT_EQ(st.st_mode & 0022, 0u);  // never writable by others
    EXPECT_EQ(lf.unlock(), 0);
    EXPECT_FALSE(lf.exists());
    EXPECT_EQ(lf.unlock(), -1);  // missing: the system call's answer, nothing else
    unsetenv("VX_RUNTIME");
}

TEST(LockFile, ASymbolicLinkIsNeverFollowed) {
    TempDir d;
    std::string target = d / "victim";
    std::string link = d / "planted.lock";
    // The target does not exist, so an open that followed the link would create it, and the last
    // check would notice.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    LockFile lf(link.c_str(), 0);
    errno = 0;
    EXPECT_EQ(lf.lock(), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(fs::exists(target));
}

TEST(LockFile, OfProcessesRacingExactlyOneWins) {
    TempDir d;
    std::string path = d / "race.lock";
    const int n = 8;
    // Nothing is ever written to this pipe. A child's read() returns only when the last write end
    // is closed, which makes the pipe a starting gate.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t kids[n];
    for (int i = 0; i < n; ++i) {
        kids[i] = fork();
        ASSERT_GE(kids[i], 0);
        if (kids[i] == 0) {
            // A child that kept its inherited write end would hold the gate shut for itself and
            // its siblings.
            close(go[1]);
            char b;
            (void)!read(go[0], &b, 1);  // all start together
            LockFile lf(path.c_str(), 0);
            // Status 2 means a failure other than a taken name. It is counted neither as won nor
            // as lost, so the totals would fall short of 8. _exit() also keeps the child from
            // running the test program's exit handlers.
            _exit(lf.lock() == 0 ? 0 : (errno == EEXIST ? 1 : 2));
        }
    }
    close(go[0]);
    close(go[1]);  // EOF releases every child at once
    int won = 0, lost = 0;
    for (pid_t k : kids) {
        int st = 0;
        ASSERT_EQ(waitpid(k, &st, 0), k);
        ASSERT_TRUE(WIFEXITED(st));
        if (WEXITSTATUS(st) == 0) ++won;
        if (WEXITSTATUS(st) == 1) ++lost;
    }
    EXPECT_EQ(won, 1);
    EXPECT_EQ(lost, n - 1);
}

// --- shutdown manager --------------------------------------------------------------

using ShutdownDeathTest = ::testing::Test;

// A new callback goes in front of the first entry whose priority is equal or higher. A (5) is
// alone, L (99) finds none and goes last, and B (5) lands before A, giving B, A, L. Equal
// priorities therefore run in reverse order of registration.
TEST_F(ShutdownDeathTest, CallbacksRunOnceInPriorityOrder) {
    EXPECT_EXIT(
        {
            ShutdownManager sm(ShutdownManager::STOP_NOW);
            ShutdownManager::register_callback(Callback(say, (void*)"A"), "first", 5);
            ShutdownManager::register_callback(Callback(say, (void*)"L"), "late", 99);
            ShutdownManager::register_callback(Callback(say, (void*)"B"), "second", 5);
            // The exit handlers run after shutdown and find nothing left.
            ShutdownManager::shutdown();
        },
        ::testing::ExitedWithCode(0), "^BAL$");
}

// A signal a single-threaded process sends itself is delivered before kill() returns, so the
// handler has finished before "loop:" is printed. Seeing "ran" after it shows that the callback
// ran from the dispatch hook and not in signal context.
TEST_F(ShutdownDeathTest, StopNowSignalEndsTheDispatchLoop) {
    EXPECT_EXIT(
        {
            ShutdownManager sm(ShutdownManager::STOP_NOW);
            ShutdownManager::register_callback(Callback(say, (void*)"ran"), "cb", 5);
            kill(getpid(), SIGTERM);
            // The handler only marked the stop; the loop's next pass does the work.
            std::fputs("loop:", stderr);
            dispatch_main_loop();
        },
        ::testing::ExitedWithCode(0), "^loop:ran$");
}

// With STOP_WHEN_READY the handler sets only the pending flag, and the dispatch hook ignores it.
// The dispatch pass therefore returns, and the callback runs later from the atexit handler, which
// leaves the status at 7.
TEST_F(ShutdownDeathTest, StopWhenReadySignalOnlyMarksTheShutdown) {
    EXPECT_EXIT(
        {
            ShutdownManager sm(ShutdownManager::STOP_WHEN_READY);
            ShutdownManager::register_callback(Callback(say, (void*)"ran"), "cb", 5);
            std::fputs(ShutdownManager::is_shutdown_pending() ? "early:" : "idle:", stderr);
            kill(getpid(), SIGTERM);
            dispatch_recursive(0);
            std::fputs(ShutdownManager::is_shutdown_pending() ? "pending:" : "lost:", stderr);
            std::exit(7);  // the program's own exit still runs the callbacks
        },
        ::testing::ExitedWithCode(7), "^idle:pending:ran$");
}

// lock() with auto-unlock on also lists the path for the abort handler, which unlinks it and calls
// _exit(1). That skips the exit handlers, so "never" must not appear. Status 9 would mean the lock
// failed, and 8 that the program survived the signal.
TEST_F(ShutdownDeathTest, AbortRemovesAutoUnlockFilesAndExitsOne) {
    TempDir d;
    std::string path = d / "auto.lock";
    EXPECT_EXIT(
        {
            ShutdownManager sm(ShutdownManager::STOP_NOW);
            LockFile lf(path.c_str(), 1);
            if (lf.lock() != 0) std::exit(9);
            ShutdownManager::register_callback(Callback(say, (void*)"never"), "cb", 5);
            kill(getpid(), SIGABRT);
            std::exit(8);
        },
        ::testing::ExitedWithCode(1), "^$");
    EXPECT_FALSE(fs::exists(path));
}

// The flag behind the assertion is not cleared by the destructor either, so one manager is the
// limit for the whole life of a process.
TEST_F(ShutdownDeathTest, ASecondManagerIsRefused) {
    EXPECT_DEATH(
        {
            ShutdownManager a(ShutdownManager::STOP_NOW);
            ShutdownManager b(ShutdownManager::STOP_NOW);
        },
        "!constructed");
}

// SIGRTMIN has no row in the manager's table and gets its action from the realtime range check.
// The last four rows match neither and fall through to the default.
TEST(SignalTable, ActionsByName) {
    const std::pair<int, ShutdownManager::SignalAction> rows[] = {
        {SIGHUP, ShutdownManager::SA_SHUTDOWN},  {SIGTERM, ShutdownManager::SA_SHUTDOWN},
        {SIGUSR2, ShutdownManager::SA_SHUTDOWN}, {SIGXFSZ, ShutdownManager::SA_SHUTDOWN},
        {SIGRTMIN, ShutdownManager::SA_SHUTDOWN}, {SIGABRT, ShutdownManager::SA_ABORT},
        {SIGPIPE, ShutdownManager::SA_DEFAULT},  {SIGSEGV, ShutdownManager::SA_DEFAULT},
        {SIGCHLD, ShutdownManager::SA_DEFAULT},  {0, ShutdownManager::SA_DEFAULT},
    };
    for (auto& r : rows) EXPECT_EQ(ShutdownManager::action_of(r.first), r.second) << r.first;
}

// --- detach ----------------------------------------------------------------------------

TEST_F(ShutdownDeathTest, DetachSendsOutputToTheLogAndReadsNothing) {
    // The variable is set, so its value wins and "unused.log" plays no part. In the child, read()
    // returning 0 shows that input is at end of file, and a session id equal to the pid shows that
    // setsid() worked. _Exit() does not flush stdio, hence the explicit fflush().
    TempDir d;
    std::string log = d / "daemon.log";
    EXPECT_EXIT(
        {
            setenv("VX_TEST_DETACH_LOG", log.c_str(), 1);
            detach_process("VX_TEST_DETACH_LOG", "unused.log");
            std::printf("to the log\n");
            std::fflush(stdout);
            char b;
            std::_Exit(read(0, &b, 1) == 0 && getsid(0) == getpid() ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(slurp(log), "to the log\n");
}

// With the variable unset and no default name the log path is empty, so detach_process() returns
// before touching descriptors 1 and 2, and the text still reaches the parent.
TEST_F(ShutdownDeathTest, DetachWithoutALogNameOnlyStartsASession) {
    EXPECT_EXIT(
        {
            unsetenv("VX_TEST_DETACH_NONE");
            detach_process("VX_TEST_DETACH_NONE", nullptr);
            std::fputs("still here", stderr);
            std::_Exit(getsid(0) == getpid() ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "^still here$");
}

// --- a server's own folder ---------------------------------------------------------------

TEST(FileFolder, OnlyAMissingLastLevelIsMade) {
    // The checks after the loop depend on the rows: the third makes "debug" with mode 0700, and
    // the fourth must fail without leaving "run" behind.
    TempDir d;
    std::ofstream(d / "plain") << "x";
    const struct {
        const char* what;
        std::string file;
        bool ok;
        std::string why;  // after a refusal
    } rows[] = {
        {"its folder there", d / "log", true, ""},
        {"no folder in the name", "log", true, ""},
        {"its folder missing", d / "debug/log", true, ""},
        {"two levels missing", d / "run/debug/log", false, d / "run/debug" + ": No such file or directory"},
        {"a file where the folder goes", d / "plain/log", false, d / "plain" + ": Not a directory"},
    };
    for (const auto& r : rows) {
        std::string why;
        EXPECT_EQ(make_file_folder(r.file, 0700, why), r.ok) << r.what;
        EXPECT_EQ(why, r.why) << r.what;
    }
    struct stat st {};
    ASSERT_EQ(::stat((d / "debug").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(d / "run"));
}

// A folder is writable when a file can be made in it; the try leaves nothing behind.
TEST(FileFolder, WritableIsTriedByMakingAFile) {
    TempDir d;
    std::ofstream(d / "plain") << "x";
    const struct {
        const char* what;
        std::string file;
        bool ok;
        std::string why;
    } rows[] = {
        {"its folder there", d / "data.ber", true, ""},
        {"its folder missing", d / "gone/data.ber", false, d / "gone" + ": No such file or directory"},
        {"a file where the folder goes", d / "plain/data.ber", false, d / "plain" + ": Not a directory"},
    };
    for (const auto& r : rows) {
        std::string why;
        EXPECT_EQ(file_folder_writable(r.file, why), r.ok) << r.what;
        EXPECT_EQ(why, r.why) << r.what;
    }
    // The one entry left is "plain"; a probe file that was not removed would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path), fs::directory_iterator()), 1);
}

// --- port settings -----------------------------------------------------------------------

// A port is taken as written or refused with the value quoted whole: never cut to 16 bits,
// never read up to the first letter, never an empty value taken for a default.
TEST(PortSetting, APortAsWrittenOrTheValueQuotedWhole) {
    // A minus sign is accepted only when lowest is below zero, so "-1" passes with -1 but fails
    // the digit test with 1. The twenty nines are refused at the fifth digit, when 99999 exceeds
    // 65535, long before the sum could overflow. Blanks around the number are skipped for parsing
    // but kept in the quoted text, and a null value is treated as an empty one.
    const struct {
        const char* value;
        int lowest;
        bool ok;
        int port;             // when taken
        const char* refused;  // the value as quoted after a refusal
    } rows[] = {
        {"5555", 1, true, 5555, ""},
        {"  65535\t", 1, true, 65535, ""},
        {"0", 0, true, 0, ""},
        {"-1", -1, true, -1, ""},
        {"007", 1, true, 7, ""},
        {"0", 1, false, 0, "\"0\""},
        {"-1", 1, false, 0, "\"-1\""},
        {"-2", -1, false, 0, "\"-2\""},
        {"65536", 0, false, 0, "\"65536\""},
        {"70000", 1, false, 0, "\"70000\""},
        {"12abc", 1, false, 0, "\"12abc\""},
        {"", 1, false, 0, "\"\""},
        {"   ", 1, false, 0, "\"   \""},
        {"-", -1, false, 0, "\"-\""},
        {"+80", 1, false, 0, "\"+80\""},
        {"99999999999999999999", 1, false, 0, "\"99999999999999999999\""},
        {"80\n81", 1, false, 0, "\"80\\x0A81\""},
        {"say \"80\\", 1, false, 0, "\"say \\\"80\\\\\""},
        {nullptr, 1, false, 0, "\"\""},
    };
    for (const auto& r : rows) {
        const std::string shown = r.value ? r.value : "(null)";
        // A value that no accepted row uses, so a refusal that wrote to port would be seen.
        int port = 12345;
        std::string why;
        EXPECT_EQ(port_setting("VX_TEST_PORT", r.value, r.lowest, port, why), r.ok) << shown;
        if (r.ok) {
            EXPECT_EQ(port, r.port) << shown;
            EXPECT_EQ(why, "") << shown;
            continue;
        }
        EXPECT_EQ(port, 12345) << shown;
        EXPECT_EQ(why, "VX_TEST_PORT is not a port number (" + std::to_string(r.lowest) + " to 65535): " + r.refused)
            << shown;
    }
}
