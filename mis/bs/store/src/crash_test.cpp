// A child process runs a stream of transactions against a store and is killed with
// SIGKILL at some point; after reopening, the store holds exactly the transactions
// that committed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ifx/xa.h"
#include "mis/BlobBackingStore.h"
#include "pmi/PMIException.h"
#include "store_test_support.h"
#include "vx_test_require.h"

namespace {

std::string text(long n, const char* what, int i = 0) {
    return std::string(what) + std::to_string(n) + "-" + std::to_string(i);
}

Asn1ValueArray value_of(const std::string& s, size_t pad) {
    return one(s + std::string(pad, '.'));
}

std::string read_text(const BlobBackingStore& s, const std::string& key) {
    Asn1ValueArray a;
    PMIException frame;
    if (!s.fetch(DataUnit(key.c_str()), a) || a.size != 1) return "";
    std::string all = octets_text(a[0]);
    return all.substr(0, all.find('.'));
}

// A resource manager asked after the store in phase one: at transaction `stop_at` it
// reports -n and then waits to be killed, so the store's branch stays prepared.
class StopAfterPrepare : public PxactRmImpl {
  public:
    StopAfterPrepare(long stop_at, int report)
        : PxactRmImpl(POBJ_TYPE_REL_RM), stop_at_(stop_at), report_(report) {
        setpuid(Puid::new_puid(this, POBJ_TYPE_REL_RM));
        publish();
    }
    void* schema() override { return nullptr; }
    bool open(void*) override { return true; }
    bool precommit(const DataUnit&) override {
        if (++n_ == stop_at_) {
            long m = -n_;
            if (write(report_, &m, sizeof m) != sizeof m) _exit(5);
            for (;;) pause();
        }
        return true;
    }
    bool commit(const DataUnit&) override { return true; }
    bool abort(const DataUnit&) override { return true; }
    bool join() {
        DataUnit xid;
        return PxactTm::mgr().rm_join(puid(), xid);
    }

  private:
    long stop_at_, n_ = 0;
    int report_;
};

// Transaction n: five new rows (some larger than a page), the counter replaced, the
// previous transaction's marker removed and its own written. Reports n when committed.
[[noreturn]] void run_stream(const std::string& path, const std::string& backend, int report,
                             long stop_at) {
    BlobBackingStore s(path.c_str(), O_RDWR | O_CREAT, 0644, backend.c_str());
    s.set_bs_context(DataUnit("XA_Mode"));
    s.set_xact_mode(XACT_TRANSACTIONAL);
    StopAfterPrepare hook(stop_at, report);
    for (long n = 1;; ++n) {
        DataUnit x = PxactTm::mgr().ap_start();
        SchedContext prev = SchedContext::swtch(SchedContext(x));
        bool ok = hook.join();
        for (int i = 0; i < 5; ++i) {
            Asn1ValueArray v = value_of(text(n, "v", i), i * 700);
            ok = s.store(DataUnit(text(n, "k", i).c_str()), v) && ok;
        }
        Asn1ValueArray c = value_of(std::to_string(n), 0);
        ok = s.store(DataUnit("counter"), c) && ok;
        ok = s.destroy(DataUnit(text(n - 1, "tmp").c_str())) && ok;
        Asn1ValueArray t = value_of("marker", 0);
        ok = s.store(DataUnit(text(n, "tmp").c_str()), t) && ok;
        SchedContext::swtch(prev);
        if (!ok || !PxactTm::mgr().ap_end(x)) _exit(3);
        if (write(report, &n, sizeof n) != sizeof n) _exit(4);
    }
}

// The children run in a fresh process image (this program, started again), so that no
// database connection or transaction state is shared with the test.
TEST(CrashChild, Stream) {
    const char* path = std::getenv("VX_CRASH_PATH");
    if (!path) GTEST_SKIP() << "runs only as the child of the crash tests";
    run_stream(path, std::getenv("VX_CRASH_BACKEND"), std::atoi(std::getenv("VX_CRASH_FD")),
               std::atol(std::getenv("VX_CRASH_STOP")));
}

// Opens the store once (which recovers what a killed run left) and exits.
TEST(CrashChild, Reopen) {
    const char* path = std::getenv("VX_REOPEN_PATH");
    if (!path) GTEST_SKIP() << "runs only as the child of the crash tests";
    BlobBackingStore s(path, O_RDWR | O_CREAT, 0644, std::getenv("VX_CRASH_BACKEND"));
    _exit(0);
}

pid_t spawn(const char* test, const std::vector<std::string>& env) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    for (auto& e : env) putenv(strdup(e.c_str()));
    std::string filter = std::string("--gtest_filter=CrashChild.") + test;
    execl("/proc/self/exe", "crash_child", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

class CrashSafety : public ::testing::TestWithParam<const char*> {};

TEST_P(CrashSafety, KilledStreamLeavesOnlyCommittedTransactions) {
    std::unique_ptr<StoreTestEnv> env = store_test_env(GetParam());
    VX_REQUIRE(env, "the back end " << GetParam());
    for (int kill_after : {1, 4, 17}) {
        SCOPED_TRACE(kill_after);
        std::string path = env->store_name(("crash" + std::to_string(kill_after)).c_str());
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid =
            spawn("Stream", {"VX_CRASH_PATH=" + path, std::string("VX_CRASH_BACKEND=") + GetParam(),
                             "VX_CRASH_FD=" + std::to_string(fds[1]), "VX_CRASH_STOP=0"});
        ASSERT_GT(pid, 0);
        close(fds[1]);
        long last = 0;
        int seen = 0;
        while (seen < kill_after) {
            pollfd p{fds[0], POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 30000), 1) << "the child reports no progress";
            long n;
            ASSERT_EQ(read(fds[0], &n, sizeof n), static_cast<ssize_t>(sizeof n));
            last = n;
            ++seen;
        }
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself, status " << status;
        for (long n; read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n);) last = n;
        close(fds[0]);

        BlobBackingStore s(path.c_str(), O_RDWR | O_CREAT, 0644, GetParam());
        long c = std::atol(read_text(s, "counter").c_str());
        EXPECT_TRUE(c == last || c == last + 1) << "counter " << c << ", reported " << last;
        for (long n = 1; n <= c + 2; ++n)
            for (int i = 0; i < 5; ++i) {
                std::string got = read_text(s, text(n, "k", i));
                EXPECT_EQ(got, n <= c ? text(n, "v", i) : "") << text(n, "k", i);
            }
        EXPECT_EQ(read_text(s, text(c, "tmp")), "marker");
        EXPECT_EQ(read_text(s, text(c - 1, "tmp")), "");
        EXPECT_EQ(read_text(s, text(c + 1, "tmp")), "");
    }
}

TEST_P(CrashSafety, KillAfterPrepareIsRolledBackAtRestart) {
    std::unique_ptr<StoreTestEnv> env = store_test_env(GetParam());
    VX_REQUIRE(env, "the back end " << GetParam());
    std::string path = env->store_name("prepared");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const long stop_at = 3;
    std::string backend = std::string("VX_CRASH_BACKEND=") + GetParam();
    pid_t pid =
        spawn("Stream", {"VX_CRASH_PATH=" + path, backend, "VX_CRASH_FD=" + std::to_string(fds[1]),
                         "VX_CRASH_STOP=" + std::to_string(stop_at)});
    ASSERT_GT(pid, 0);
    close(fds[1]);
    long n = 0;
    while (n >= 0) {
        pollfd p{fds[0], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 30000), 1) << "the child reports no progress";
        ASSERT_EQ(read(fds[0], &n, sizeof n), static_cast<ssize_t>(sizeof n));
    }
    EXPECT_EQ(n, -stop_at);  // transaction 3 is prepared and the child waits
    int status = 0;
    if (std::string(GetParam()) == "informix") {
        // Another server (its own store folder) starting meanwhile leaves the live
        // process's prepared branch alone.
        std::string db = std::getenv("VX_MISDB_NAME");
        ASSERT_EQ(ifx_xa_open(db.data(), 1, TMNOFLAGS), XA_OK);
        XID left[64];
        int before = ifx_xa_recover(left, 64, 1, TMSTARTRSCAN | TMENDRSCAN);
        ASSERT_GE(before, 1);
        TempDir other;
        pid_t peer = spawn("Reopen", {"VX_REOPEN_PATH=" + path + "_other", backend,
                                      "VX_PAGEFILE_DIR=" + other.path});
        ASSERT_GT(peer, 0);
        ASSERT_EQ(waitpid(peer, &status, 0), peer);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(ifx_xa_recover(left, 64, 1, TMSTARTRSCAN | TMENDRSCAN), before)
            << "another instance's recovery touched the live branch";
    }
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fds[0]);

    pid_t again = spawn("Reopen", {"VX_REOPEN_PATH=" + path, backend});
    ASSERT_GT(again, 0);
    ASSERT_EQ(waitpid(again, &status, 0), again);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    if (std::string(GetParam()) == "informix") {
        std::string db = std::getenv("VX_MISDB_NAME");
        ASSERT_EQ(ifx_xa_open(db.data(), 1, TMNOFLAGS), XA_OK);
        XID left[8];
        int found = ifx_xa_recover(left, 8, 1, TMSTARTRSCAN | TMENDRSCAN);
        EXPECT_EQ(found, 0) << "prepared branches left in the database";
    }
    BlobBackingStore s(path.c_str(), O_RDWR | O_CREAT, 0644, GetParam());
    EXPECT_EQ(read_text(s, "counter"), std::to_string(stop_at - 1));
    EXPECT_EQ(read_text(s, text(stop_at, "k", 0)), "");
    EXPECT_EQ(read_text(s, text(stop_at - 1, "tmp")), "marker");
}

INSTANTIATE_TEST_SUITE_P(BackEnds, CrashSafety, ::testing::Values("DBM", "informix"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
