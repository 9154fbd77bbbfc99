// A sweep of injected faults over every file and database call of one transaction.
//
// A child process (this program started again, with the fault library preloaded)
// commits a first state, then runs a second transaction with the fault at its n-th
// call: killed before the call, killed in the middle of an append, or the call failing
// once (a full disk, too many open files). After the child, a second child reopens the
// stores (which recovers them) and reads every row back. The sweep requires, for every
// n: the reopen succeeds; the stores show one whole state, never part of a
// transaction; a transaction reported committed is there, one reported rolled back is
// not; and after a failed call the child's next transaction commits (the stores stay
// usable).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mis/BlobBackingStore.h"
#include "mis/PxactLog.h"
#include "pmi/PMIException.h"
#include "pmi/Sanitizer.h"
#include "store_test_support.h"
#include "vx_test_require.h"

namespace {

// What a child reports, one record per fact.
enum Fact : int32_t {
    kOutcome2 = 1,  // value: the outcome of the swept transaction (PxactTmImpl::Outcome)
    kCalls = 2,     // value: calls counted while armed
    kOutcome3 = 3,  // value: the outcome of the transaction after it
    kOpened = 4,    // value: 1 when every store opened
    kState = 5,     // value: the state a store shows (1, 2; 9: mixed)
    kLater = 6,     // value: 1 when a store holds the row of the transaction after
    kSeen = 7,      // value: the state a store shows in the child right after the fault
    kCommitted = 8,  // value: the number of a transaction reported committed
    kRow = 9,        // value: the number of the row a store shows (-1: none or damaged)
};
struct Report {
    int32_t fact;
    int32_t value;
};

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void report(int fd, Fact f, int v) {
    Report r{f, v};
    if (::write(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(6);
}

// The text of a row, "" when there is none, "?" when it does not read back.
std::string text(const BlobBackingStore& s, const char* key) {
    Asn1ValueArray a;
    PMIException frame;
    if (!s.probe(DataUnit(key))) return "";
    if (!s.fetch(DataUnit(key), a) || a.size != 1) return "?";
    return octets_text(a[0]);
}

// State n (1 or 2) of one store: a small row, a row larger than a page, a row added by
// state 2 and one removed by it. The transaction after the swept one adds a row "t3"
// of its own, so that the swept one's outcome can still be seen after it.
std::string big(int n) {
    return std::string(5000, static_cast<char>('a' + n));
}

int state_of(const BlobBackingStore& s) {
    std::string k1 = text(s, "k1"), b = text(s, "big"), added = text(s, "added"),
                gone = text(s, "gone");
    for (int n = 1; n <= 2; ++n) {
        bool later = n > 1;
        if (k1 == "v" + std::to_string(n) && b == big(n) && (added == "y") == later &&
            (gone == "x") == !later)
            return n;
    }
    return 9;
}

bool write_state(const std::vector<BlobBackingStore*>& stores, int n) {
    bool ok = true;
    for (auto* s : stores) {
        if (n == 3) {
            Asn1ValueArray t3 = one("v3");
            ok = s->store(DataUnit("t3"), t3) && ok;
            continue;
        }
        Asn1ValueArray k1 = one("v" + std::to_string(n)), b = one(big(n));
        ok = s->store(DataUnit("k1"), k1) && ok;
        ok = s->store(DataUnit("big"), b) && ok;
        if (n == 1) {
            Asn1ValueArray g = one("x");
            ok = s->store(DataUnit("gone"), g) && ok;
        } else {
            Asn1ValueArray y = one("y");
            ok = s->store(DataUnit("added"), y) && ok;
            if (s->probe(DataUnit("gone"))) ok = s->destroy(DataUnit("gone")) && ok;
        }
    }
    return ok;
}

constexpr int kLostWrite = 99;

// One transaction writing state n; its outcome.
int transaction(const std::vector<BlobBackingStore*>& stores, int n) {
    DataUnit x = PxactTm::mgr().ap_start();
    SchedContext prev = SchedContext::swtch(SchedContext(x));
    PMIException frame;
    bool ok = write_state(stores, n);
    SchedContext::swtch(prev);
    PxactTm::mgr().ap_end(x);
    if (!ok && PxactTmImpl::last_outcome() == PxactTmImpl::OUTCOME_COMMITTED)
        return kLostWrite;  // a write that failed, and yet the transaction committed
    return PxactTmImpl::last_outcome();
}

struct Stores {
    std::vector<std::unique_ptr<BlobBackingStore>> owned;
    std::vector<BlobBackingStore*> all;
    bool ok = true;
};

// The stores of a scenario: one page-file store; two in one directory; two in two
// directories; a page-file store and a database table.
Stores open_stores(const std::string& scenario, const std::string& dir, const std::string& table) {
    Stores s;
    auto add = [&](const std::string& name, const char* backend, const char* ctx) {
        auto st = std::make_unique<BlobBackingStore>(name.c_str(), O_RDWR | O_CREAT, 0644, backend);
        s.ok = st->ok() && s.ok;
        if (st->ok()) {
            st->set_bs_context(DataUnit(ctx));
            st->set_xact_mode(XACT_TRANSACTIONAL);
        }
        s.all.push_back(st.get());
        s.owned.push_back(std::move(st));
    };
    add(dir + "/a/s", "DBM", "Sweep_Pages");
    if (scenario == "two_stores") add(dir + "/a/t", "DBM", "Sweep_Pages");
    if (scenario == "two_dirs") add(dir + "/b/s", "DBM", "Sweep_Pages");
    if (scenario == "dbm_db") add(table, "informix", "XA_Mode");
    return s;
}

TEST(CrashSweepChild, Run) {
    std::string scenario = env("VX_SWEEP_SCENARIO");
    if (scenario.empty()) GTEST_SKIP() << "runs only as the child of the crash sweep";
    int fd = std::atoi(env("VX_SWEEP_FD").c_str());
    auto arm = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "vx_fault_arm"));
    auto disarm = reinterpret_cast<long (*)()>(dlsym(RTLD_DEFAULT, "vx_fault_disarm"));
    if (!arm || !disarm) _exit(7);
    Stores s = open_stores(scenario, env("VX_SWEEP_DIR"), env("VX_SWEEP_TABLE"));
    if (!s.ok || transaction(s.all, 1) != PxactTmImpl::OUTCOME_COMMITTED) _exit(8);
    arm();
    int outcome = transaction(s.all, 2);
    long calls = disarm();
    report(fd, kOutcome2, outcome);
    report(fd, kCalls, static_cast<int>(calls));
    for (auto* st : s.all) report(fd, kSeen, state_of(*st));
    report(fd, kOutcome3, transaction(s.all, 3));
    _exit(0);
}

// Replaces a row that lives in the overflow file until the folder's log has been cut by
// a checkpoint (its size fell), with every call traced; reports the number of commits.
TEST(CrashSweepChild, Checkpoint) {
    if (env("VX_CHECKPOINT_DIR").empty()) GTEST_SKIP() << "runs only as the child of the checkpoint test";
    int fd = std::atoi(env("VX_SWEEP_FD").c_str());
    auto arm = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "vx_fault_arm"));
    if (!arm) _exit(7);
    std::string dir = env("VX_CHECKPOINT_DIR");
    Stores s = open_stores("one", dir, "");
    if (!s.ok) _exit(8);
    arm();
    uint64_t before = 0;
    for (int n = 1; n <= 400; ++n) {
        DataUnit x = PxactTm::mgr().ap_start();
        SchedContext prev = SchedContext::swtch(SchedContext(x));
        bool ok;
        {
            PMIException frame;
            Asn1ValueArray b = one(std::string(256 * 1024, static_cast<char>('a' + n % 26)));
            ok = s.all[0]->store(DataUnit("big"), b);
        }
        SchedContext::swtch(prev);
        PxactTm::mgr().ap_end(x);
        if (!ok) _exit(9);
        uint64_t size = std::filesystem::file_size(dir + "/a/.vx_wal");
        if (size < before) {
            report(fd, kCalls, n);
            _exit(0);
        }
        before = size;
    }
    _exit(10);
}

// Row n of the checkpoint sweep: its number, then enough to go to the overflow file.
std::string numbered(int n) {
    return std::to_string(n) + ":" + std::string(256 * 1024, static_cast<char>('a' + n % 26));
}

// The number of the row "big" of a store when it is a whole numbered row, else -1.
int row_number(const BlobBackingStore& s) {
    std::string v = text(s, "big");
    size_t colon = v.find(':');
    if (colon == std::string::npos || colon == 0) return -1;
    int n = std::atoi(v.substr(0, colon).c_str());
    return v == numbered(n) ? n : -1;
}

// Replaces the row "big" of both stores of a folder, one transaction a time, until a
// checkpoint has cut the folder's log (the two stores are synced side by side), counting
// calls from transaction VX_CHECKPOINT_ARM_AT on (that whose commit starts the
// checkpoint, in the sweep); reports each
// transaction committed and, at the cut, the calls counted (the reports' own writes among
// them).
TEST(CrashSweepChild, CheckpointOfTwoStores) {
    std::string dir = env("VX_CHECKPOINT_SWEEP_DIR");
    if (dir.empty()) GTEST_SKIP() << "runs only as the child of the checkpoint sweep";
    int fd = std::atoi(env("VX_SWEEP_FD").c_str());
    auto arm = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "vx_fault_arm"));
    auto disarm = reinterpret_cast<long (*)()>(dlsym(RTLD_DEFAULT, "vx_fault_disarm"));
    if (!arm || !disarm) _exit(7);
    Stores s = open_stores("two_stores", dir, "");
    if (!s.ok) _exit(8);
    const int arm_at = std::atoi(env("VX_CHECKPOINT_ARM_AT").c_str());
    uint64_t before = 0;
    for (int n = 1; n <= 100; ++n) {
        if (n == arm_at) arm();
        DataUnit x = PxactTm::mgr().ap_start();
        SchedContext prev = SchedContext::swtch(SchedContext(x));
        bool ok = true;
        {
            PMIException frame;
            for (auto* st : s.all) {
                Asn1ValueArray b = one(numbered(n));
                ok = st->store(DataUnit("big"), b) && ok;
            }
        }
        SchedContext::swtch(prev);
        PxactTm::mgr().ap_end(x);
        if (!ok || PxactTmImpl::last_outcome() != PxactTmImpl::OUTCOME_COMMITTED) _exit(9);
        // A kill at this report's write leaves a commit unreported: the parent allows it.
        report(fd, kCommitted, n);
        uint64_t size = std::filesystem::file_size(dir + "/a/.vx_wal");
        if (size < before) {
            long calls = disarm();
            report(fd, kCalls, static_cast<int>(calls));
            _exit(0);
        }
        before = size;
    }
    _exit(10);
}

// Opens the stores of the checkpoint sweep and reports the row each shows.
TEST(CrashSweepChild, CheckpointVerify) {
    std::string dir = env("VX_CHECKPOINT_VERIFY_DIR");
    if (dir.empty()) GTEST_SKIP() << "runs only as the child of the checkpoint sweep";
    int fd = std::atoi(env("VX_SWEEP_FD").c_str());
    Stores s = open_stores("two_stores", dir, "");
    report(fd, kOpened, s.ok ? 1 : 0);
    if (s.ok)
        for (auto* st : s.all) report(fd, kRow, row_number(*st));
    _exit(0);
}

TEST(CrashSweepChild, Verify) {
    std::string scenario = env("VX_VERIFY_SCENARIO");
    if (scenario.empty()) GTEST_SKIP() << "runs only as the child of the crash sweep";
    int fd = std::atoi(env("VX_SWEEP_FD").c_str());
    Stores s = open_stores(scenario, env("VX_SWEEP_DIR"), env("VX_SWEEP_TABLE"));
    report(fd, kOpened, s.ok ? 1 : 0);
    if (s.ok)
        for (auto* st : s.all) {
            report(fd, kState, state_of(*st));
            report(fd, kLater, text(*st, "t3") == "v3" ? 1 : 0);
        }
    _exit(0);
}

struct Child {
    int status = 0;
    std::multimap<int32_t, int32_t> facts;
};

// Runs the child test `which` with the given settings; its reports and exit status. The
// fault library is loaded into every child: it acts only where the settings arm it, and
// its syncs do not wait on the disk (a reopen after a sweep's point syncs too).
Child run_child(const char* which, std::vector<std::string> settings) {
    int fds[2];
    Child out;
    if (pipe(fds) != 0) return out;
    settings.push_back("VX_SWEEP_FD=" + std::to_string(fds[1]));
    settings.push_back(std::string("LD_PRELOAD=") + VX_FAULT_LIB);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);  // the child's own test report is of no interest
        for (auto& e : settings) putenv(strdup(e.c_str()));
        std::string filter = std::string("--gtest_filter=CrashSweepChild.") + which;
        execl("/proc/self/exe", "crash_sweep_child", filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 60000) != 1) {
            kill(pid, SIGKILL);
            break;
        }
        Report r;
        if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) break;
        out.facts.emplace(r.fact, r.value);
    }
    close(fds[0]);
    waitpid(pid, &out.status, 0);
    return out;
}

int fact(const Child& c, Fact f) {
    auto it = c.facts.find(f);
    return it == c.facts.end() ? -1 : it->second;
}

bool committed(int outcome) {
    return outcome == PxactTmImpl::OUTCOME_COMMITTED ||
           outcome == PxactTmImpl::OUTCOME_COMMITTED_PENDING;
}

struct Sweep {
    const char* scenario;
    const char* action;  // kill, tear, fail or full
    const char* calls;   // the kinds of call swept
    int max_points;      // the sweep takes at most this many n, spread over all calls
};

class CrashSweep : public ::testing::TestWithParam<Sweep> {};

TEST_P(CrashSweep, EveryCallOfACommit) {
#if VX_ASAN || VX_TSAN
    GTEST_SKIP() << "the preloaded fault library cannot come before a sanitizer runtime";
#endif
    const Sweep& sw = GetParam();
    std::unique_ptr<StoreTestEnv> db;
    if (std::string(sw.scenario) == "dbm_db") {
        db = store_test_env("informix");
        VX_REQUIRE(db, "the database back end");
    }
    long calls = 0;
    auto run = [&](long at, std::string& why) -> bool {
        TempDir dir;
        std::filesystem::create_directories(dir.path + "/a");
        std::filesystem::create_directories(dir.path + "/b");
        std::filesystem::create_directories(dir.path + "/folder");
        std::string table = db ? db->store_name("sweep") : "";
        std::vector<std::string> common = {
            "VX_SWEEP_DIR=" + dir.path, "VX_SWEEP_TABLE=" + table,
            // The store folder of this run, and commits synced as in production.
            "VX_PAGEFILE_DIR=" + dir.path + "/folder", "VX_STORE_SYNC=1"};
        std::vector<std::string> child = common;
        child.push_back(std::string("VX_SWEEP_SCENARIO=") + sw.scenario);
        child.push_back("VX_FAULT_AT=" + std::to_string(at));
        child.push_back(std::string("VX_FAULT_ACTION=") + sw.action);
        child.push_back(std::string("VX_FAULT_CALLS=") + sw.calls);
        Child c = run_child("Run", child);
        std::vector<std::string> verify = common;
        verify.push_back(std::string("VX_VERIFY_SCENARIO=") + sw.scenario);
        Child v = run_child("Verify", verify);
        calls = fact(c, kCalls);

        int o2 = fact(c, kOutcome2), o3 = fact(c, kOutcome3);
        why = "at call " + std::to_string(at) + ": outcome " + std::to_string(o2) + "/" +
              std::to_string(o3) + ", child status " + std::to_string(c.status);
        if (fact(v, kOpened) != 1) {
            why += ": the reopen failed";
            return false;
        }
        // Half-written files (a decision killed before its rename) went with the reopen.
        for (auto& e : std::filesystem::recursive_directory_iterator(dir.path)) {
            std::string n = e.path().filename().string();
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0) {
                why += ": " + n + " was left";
                return false;
            }
        }
        if (o2 == kLostWrite || o3 == kLostWrite) {
            why += ": a failed write was committed";
            return false;
        }
        std::vector<int> states, later;
        for (auto [f, val] : v.facts) {
            if (f == kState) states.push_back(val);
            if (f == kLater) later.push_back(val);
        }
        for (int st : states) {
            why += ", state " + std::to_string(st);
            if (st != states.front() || st == 9) return false;  // mixed or half there
        }
        int st = states.front();
        bool killed = WIFSIGNALED(c.status);
        if (!killed && !(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0)) return false;
        if (killed) {
            // Died in the swept transaction: either state, unless it was reported.
            if (o2 >= 0) return st == (committed(o2) ? 2 : 1);
            return st == 1 || st == 2;
        }
        // A disk that stays full: what was reported is what the reopen finds (a commit
        // whose log record is durable is reported committed) and what the child read.
        if (std::string(sw.action) == "full") {
            for (auto [f, val] : c.facts)
                if (f == kSeen && val != (committed(o2) ? 2 : 1)) {
                    why += ": the child read state " + std::to_string(val);
                    return false;
                }
            return st == (committed(o2) ? 2 : 1);
        }
        // A failed call: what was reported is what is there, and the next transaction
        // commits.
        if (!committed(o3)) {
            why += ": the next transaction did not commit";
            return false;
        }
        for (int l : later)
            if (l != 1) {
                why += ": the next transaction is missing";
                return false;
            }
        // The process that saw the failure reads what it reported, too.
        for (auto [f, val] : c.facts)
            if (f == kSeen && val != (committed(o2) ? 2 : 1)) {
                why += ": the child read state " + std::to_string(val);
                return false;
            }
        return st == (committed(o2) ? 2 : 1);
    };

    // The calls of the swept transaction, counted in a run with no fault (which must
    // end with every transaction committed).
    std::string why;
    ASSERT_TRUE(run(0, why)) << why;
    long total = calls;
    ASSERT_GT(total, 0) << "no calls counted";
    long step = std::max<long>(1, (total + sw.max_points - 1) / sw.max_points);
    int failures = 0;
    for (long at = 1; at <= total; at += step) {
        if (!run(at, why)) {
            ADD_FAILURE() << sw.scenario << " " << sw.action << " of " << total << " calls, "
                          << why;
            if (++failures > 5) break;
        }
    }
    RecordProperty("calls", static_cast<int>(total));
    std::printf("%s %s: %ld calls, %ld swept\n", sw.scenario, sw.action, total,
                (total + step - 1) / step);
}

// The syncs (fsync and fdatasync) of one synced commit, counted by the fault library
// with no fault. The stores of one folder commit with one sync of the folder's log,
// however many stores and rows the transaction wrote (the page files are synced at
// checkpoints). Stores in two folders commit in two phases: each log's prepared record,
// the decision (the file and its folder), each log's mark.
TEST(CommitSyncs, ASyncedCommitSyncsOnlyWhatItNeeds) {
#if VX_ASAN || VX_TSAN
    GTEST_SKIP() << "the preloaded fault library cannot come before a sanitizer runtime";
#endif
    struct Case {
        const char* scenario;
        long syncs;
    };
    for (const Case& cs : {Case{"one", 1}, Case{"two_stores", 1}, Case{"two_dirs", 6}}) {
        TempDir dir;
        for (const char* sub : {"/a", "/b", "/folder"})
            std::filesystem::create_directories(dir.path + sub);
        Child c = run_child("Run",
                            {"VX_SWEEP_DIR=" + dir.path, "VX_SWEEP_TABLE=",
                             "VX_PAGEFILE_DIR=" + dir.path + "/folder", "VX_STORE_SYNC=1",
                             std::string("VX_SWEEP_SCENARIO=") + cs.scenario, "VX_FAULT_AT=0",
                             "VX_FAULT_ACTION=kill", "VX_FAULT_CALLS=sync"});
        ASSERT_TRUE(committed(fact(c, kOutcome2))) << cs.scenario;
        long syncs = fact(c, kCalls);
        std::printf("%s: %ld syncs per commit\n", cs.scenario, syncs);
        EXPECT_EQ(syncs, cs.syncs) << cs.scenario;
    }
}

// A checkpoint makes every file it wrote durable before it cuts the log: no write to a
// page or overflow file of the folder comes after that file's last sync and before the
// cut of the log (the overflow map's marks of the runs a checkpoint gives back included).
TEST(CommitSyncs, ACheckpointSyncsWhatItWroteBeforeCuttingTheLog) {
#if VX_ASAN || VX_TSAN
    GTEST_SKIP() << "the preloaded fault library cannot come before a sanitizer runtime";
#endif
    TempDir dir;
    for (const char* sub : {"/a", "/folder"}) std::filesystem::create_directories(dir.path + sub);
    std::string trace = dir.path + "/trace";
    Child c = run_child("Checkpoint",
                        {"VX_CHECKPOINT_DIR=" + dir.path, "VX_PAGEFILE_DIR=" + dir.path + "/folder",
                         "VX_STORE_SYNC=1", "VX_FAULT_AT=0", "VX_FAULT_ARMED=1", "VX_FAULT_TRACE=" + trace});
    ASSERT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << "status " << c.status;
    ASSERT_GT(fact(c, kCalls), 0) << "no checkpoint";
    // The checkpoint's cut is the last cut of the log in the trace (the child stops once
    // the log is smaller); the files of the store are its page and overflow files.
    std::ifstream in(trace);
    std::map<int, std::string> path;  // descriptor -> file
    std::map<std::string, long> wrote, synced;  // file -> line of its last write, last sync
    std::vector<std::string> unsynced;  // at the last cut
    long line = 0, cut = 0;
    for (std::string kind, rest; in >> kind && std::getline(in, rest); ++line) {
        std::istringstream words(rest);
        int fd = -1;
        std::string p;
        words >> fd >> p;
        if (kind == "open") {
            path[fd] = p;
            continue;
        }
        const std::string& f = path[fd];
        if (kind == "write" || kind == "pwrite") wrote[f] = line;
        if (kind == "sync") synced[f] = line;
        if (kind == "truncate" && f.ends_with("/.vx_wal")) {
            cut = line;
            unsynced.clear();
            for (auto& [file, at] : wrote)
                if ((file.ends_with(".pag") || file.ends_with(".dir") || file.ends_with(".ovf") ||
                     file.ends_with(".ovm")) &&
                    (!synced.count(file) || synced[file] < at))
                    unsynced.push_back(file + " (written at line " + std::to_string(at) + ")");
        }
    }
    ASSERT_GT(cut, 0) << "the trace holds no cut of the log";
    EXPECT_TRUE(unsynced.empty()) << "not synced before the log is cut at line " << cut << ": "
                                  << ::testing::PrintToString(unsynced);
}

// A kill at any call from the commit that starts a checkpoint of two stores (synced side
// by side) to the cut of the log: the stores reopen, each showing the same whole row,
// that of the last transaction reported committed or of the one after it (committed,
// the kill before its report).
TEST(CheckpointSweep, AKillAtAnyCallOfACheckpointKeepsEveryCommittedRow) {
#if VX_ASAN || VX_TSAN
    GTEST_SKIP() << "the preloaded fault library cannot come before a sanitizer runtime";
#endif
    auto run = [](int arm_at, long at, Child& c, Child& v) {
        TempDir dir;
        for (const char* sub : {"/a", "/folder"}) std::filesystem::create_directories(dir.path + sub);
        std::vector<std::string> common = {"VX_PAGEFILE_DIR=" + dir.path + "/folder",
                                           "VX_STORE_SYNC=1"};
        std::vector<std::string> child = common;
        child.push_back("VX_CHECKPOINT_SWEEP_DIR=" + dir.path);
        child.push_back("VX_CHECKPOINT_ARM_AT=" + std::to_string(arm_at));
        child.push_back("VX_FAULT_AT=" + std::to_string(at));
        child.push_back("VX_FAULT_ACTION=kill");
        child.push_back("VX_FAULT_CALLS=open,write,pwrite,sync,unlink,rename,truncate");
        c = run_child("CheckpointOfTwoStores", child);
        std::vector<std::string> verify = common;
        verify.push_back("VX_CHECKPOINT_VERIFY_DIR=" + dir.path);
        v = run_child("CheckpointVerify", verify);
    };
    // The transaction whose commit cuts the log, then the calls from it to the cut.
    Child counting, after;
    run(1, 0, counting, after);
    ASSERT_TRUE(WIFEXITED(counting.status) && WEXITSTATUS(counting.status) == 0)
        << "status " << counting.status;
    int cut = 0;
    for (auto [it, end] = counting.facts.equal_range(kCommitted); it != end; ++it)
        cut = std::max(cut, it->second);
    run(cut, 0, counting, after);
    const long calls = fact(counting, kCalls);
    ASSERT_GT(calls, 0) << "no checkpoint";
    // At most this many kill points, spread over every call.
    constexpr long kPoints = 20;
    const long step = std::max(1L, calls / kPoints);
    for (long at = 1; at <= calls; at += step) {
        Child c, v;
        run(cut, at, c, v);
        int last = 0;
        for (auto [it, end] = c.facts.equal_range(kCommitted); it != end; ++it)
            last = std::max(last, it->second);
        SCOPED_TRACE("killed at call " + std::to_string(at) + " of " + std::to_string(calls) +
                     ", last commit reported " + std::to_string(last) + ", child status " +
                     std::to_string(c.status));
        ASSERT_EQ(fact(v, kOpened), 1) << "the reopen failed";
        std::vector<int> rows;
        for (auto [it, end] = v.facts.equal_range(kRow); it != end; ++it) rows.push_back(it->second);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], rows[1]) << "the stores show different transactions";
        EXPECT_GE(rows[0], last) << "a committed row was lost";
        EXPECT_LE(rows[0], last + 1) << "a row of no transaction";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashSweep,
    ::testing::Values(
        Sweep{"one", "kill", "open,write,pwrite,sync,unlink,rename,truncate", 200},
        Sweep{"two_stores", "kill", "open,write,pwrite,sync,unlink,rename,truncate", 8},
        Sweep{"two_dirs", "kill", "open,write,pwrite,sync,unlink,rename,truncate", 200},
        Sweep{"dbm_db", "kill", "open,write,pwrite,sync,unlink,rename,truncate,db", 200},
        // Appends (undo records, decisions) cut short. A page is written
        // with one call, which a kill does not cut.
        Sweep{"two_dirs", "tear", "write", 60},
        Sweep{"one", "fail", "open,write,pwrite,sync,unlink,rename,truncate", 120},
        Sweep{"two_dirs", "fail", "open,write,pwrite,sync,unlink,rename,truncate", 120},
        Sweep{"dbm_db", "fail", "open,write,pwrite,sync,unlink,rename,truncate", 120},
        // The disk fills at a call and stays full, the log record of the commit durable
        // or not.
        Sweep{"one", "full", "write,pwrite,sync", 60},
        Sweep{"two_stores", "full", "write,pwrite,sync", 60}),
    [](const auto& info) { return std::string(info.param.scenario) + "_" + info.param.action; });

}  // namespace
