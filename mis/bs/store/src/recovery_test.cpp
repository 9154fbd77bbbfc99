// Recovery of page-file stores at open: run identity, decisions of other runs, damage,
// and a disk that is still full.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mis/BlobBackingStore.h"
#include "mis/Pxact.h"
#include "mis/PxactLog.h"
#include "pmi/PMIException.h"
#include "pmi/Sanitizer.h"
#include "store_test_support.h"

// This file's cases and helpers, apart from the other files built with it.
namespace recovery_test_cases {

namespace {

namespace fs = std::filesystem;

std::string text(const BlobBackingStore& s, const char* key) {
    Asn1ValueArray a;
    PMIException frame;
    if (!s.fetch(DataUnit(key), a) || a.size != 1) return "";
    return octets_text(a[0]);
}

// A store "s" in `dir` holding k = "old" (and a row larger than a page), and the files
// of a transaction that changed it to "new" and was killed after its changes were
// prepared, before any decision: the folder's log holds its prepared record. Returns the
// transaction's gtid.
std::string leave_prepared(const std::string& dir) {
    std::string gtid;
    TempDir live;
    {
        BlobBackingStore s((live.path + "/s").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
        Asn1ValueArray old_v = one("old"), big = one(std::string(3000, 'o'));
        EXPECT_TRUE(s.store(DataUnit("k"), old_v) && s.store(DataUnit("big"), big));
        EXPECT_TRUE(s.set_bs_context(DataUnit("Unfinished")));
        EXPECT_TRUE(s.set_xact_mode(XACT_TRANSACTIONAL));
        DataUnit x = PxactTm::mgr().ap_start();
        SchedContext prev = SchedContext::swtch(SchedContext(x));
        Asn1ValueArray new_v = one("new"), big2 = one(std::string(3000, 'n'));
        EXPECT_TRUE(s.store(DataUnit("k"), new_v) && s.store(DataUnit("big"), big2));
        SchedContext::swtch(prev);
        gtid = PxactLog::gtid(x);
        EXPECT_TRUE(s.prepare_durably(x));
        for (auto& e : fs::directory_iterator(live.path))
            fs::copy(e.path(), dir + "/" + e.path().filename().string());
        PxactTm::mgr().ap_end(x);
    }
    return gtid;
}

TEST(RunIdentity, EveryRunHasItsOwnEpochAndKeepsTheInstance) {
    TempDir folder;
    std::string was = PxactLog::folder();
    PxactLog::set_folder(folder.path);
    uint32_t inst1, epoch1, inst2, epoch2;
    ASSERT_TRUE(PxactLog::run_identity(inst1, epoch1));
    PxactLog::reset_for_tests();  // as a new process would start
    PxactLog::set_folder(folder.path);
    ASSERT_TRUE(PxactLog::run_identity(inst2, epoch2));
    EXPECT_EQ(inst1, inst2);
    EXPECT_EQ(epoch2, epoch1 + 1);
    const unsigned char xid[8] = {0, 0, 0, 141, 0, 0, 0, 1};  // the first xid of every run
    EXPECT_NE(PxactLog::gtid(epoch1, xid), PxactLog::gtid(epoch2, xid));

    // A damaged identity file is refused, not replaced by a new instance. The byte is
    // flipped: written with a fixed value it was no damage where it held that value already.
    std::fstream f(folder.path + "/.vx_run", std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(9);
    const int was_byte = f.get();
    ASSERT_NE(was_byte, EOF);
    f.seekp(9);
    f.put(static_cast<char>(was_byte ^ 0xff));
    f.close();
    PxactLog::reset_for_tests();
    PxactLog::set_folder(folder.path);
    std::string err;
    EXPECT_FALSE(PxactLog::run_identity(inst2, epoch2, &err));
    EXPECT_NE(err.find("damaged"), std::string::npos) << err;
    PxactLog::reset_for_tests();
    PxactLog::set_folder(was);
}

// A decision of a later run for a transaction with the same xid says nothing about this
// prepared record: it is dropped, and the log emptied.
TEST(PageFileRecovery, ADecisionOfAnotherRunDoesNotCommitThisRunsPreparedWork) {
    TempDir dir;
    std::string gtid = leave_prepared(dir.path);
    ASSERT_GT(fs::file_size(dir.path + "/.vx_wal"), 8u);
    std::string later = gtid;
    later[7] = later[7] == '9' ? '8' : '9';  // another epoch, the same xid
    PxactLog::set_folder(dir.path);  // the folder of the store, where its recovery looks
    std::string err;
    ASSERT_TRUE(PxactLog::record_commit(later, {PxactLog::file_part("/nowhere")}, &err)) << err;
    {
        BlobBackingStore s((dir.path + "/s").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(text(s, "k"), "old");
        EXPECT_EQ(text(s, "big"), std::string(3000, 'o'));
    }
    EXPECT_EQ(fs::file_size(dir.path + "/.vx_wal"), 8u);
    PxactLog::forget(later);
    PxactLog::set_folder("");
}

// A row changed outside transactions after a commit changed it keeps its later value when
// a kill leaves both in the log: the replay keeps the order of the changes.
TEST(PageFileRecovery, AChangeOutsideTransactionsStaysAfterTheCommitsBeforeIt) {
    TempDir live, dir;
    {
        BlobBackingStore s((live.path + "/s").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
        ASSERT_TRUE(s.set_bs_context(DataUnit("Ordering")));
        ASSERT_TRUE(s.set_xact_mode(XACT_TRANSACTIONAL));
        DataUnit x = PxactTm::mgr().ap_start();
        SchedContext prev = SchedContext::swtch(SchedContext(x));
        Asn1ValueArray v1 = one("v1"), v2 = one("v2");
        EXPECT_TRUE(s.store(DataUnit("k"), v1));
        SchedContext::swtch(prev);
        ASSERT_TRUE(PxactTm::mgr().ap_end(x));
        ASSERT_TRUE(s.set_xact_mode(XACT_AUTOCOMMIT));
        EXPECT_TRUE(s.store(DataUnit("k"), v2));
        for (auto& e : fs::directory_iterator(live.path))  // as a kill leaves them
            fs::copy(e.path(), dir.path + "/" + e.path().filename().string());
    }
    BlobBackingStore s((dir.path + "/s").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(text(s, "k"), "v2");
}

// Enough rows that the page files split many times (their splits wait in memory for the
// next checkpoint), rows replaced and removed, and rows larger than a page replaced again
// and again: a kill leaves the page files as the last checkpoint left them, and the
// folder's log puts every commit after it back.
TEST(PageFileRecovery, AKillAfterManySplitsKeepsEveryCommit) {
    TempDir live, dir;
    std::map<std::string, std::string> want;
    {
        BlobBackingStore s((live.path + "/s").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
        ASSERT_TRUE(s.set_bs_context(DataUnit("Splits")));
        ASSERT_TRUE(s.set_xact_mode(XACT_TRANSACTIONAL));
        for (int round = 0; round < 30; ++round) {
            DataUnit x = PxactTm::mgr().ap_start();
            SchedContext prev = SchedContext::swtch(SchedContext(x));
            for (int i = 0; i < 100; ++i) {
                int n = round * 100 + i;
                std::string k = "row" + std::to_string(n * 7919 % 3001);
                std::string v = std::string(100 + n % 80, char('a' + n % 26));
                if (n % 11 == 3) v = std::string(2500 + round, char('A' + round % 26));
                Asn1ValueArray a = one(v);
                ASSERT_TRUE(s.store(DataUnit(k.c_str()), a)) << k;
                want[k] = v;
                if (n % 13 == 5 && n > 200) {
                    std::string gone = "row" + std::to_string((n - 150) * 7919 % 3001);
                    if (want.count(gone) && s.destroy(DataUnit(gone.c_str()))) want.erase(gone);
                }
            }
            SchedContext::swtch(prev);
            ASSERT_TRUE(PxactTm::mgr().ap_end(x));
        }
        for (auto& e : fs::directory_iterator(live.path))  // as a kill leaves them
            fs::copy(e.path(), dir.path + "/" + e.path().filename().string());
    }
    BlobBackingStore s((dir.path + "/s").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
    ASSERT_TRUE(s.ok());
    for (auto& [k, v] : want) ASSERT_EQ(text(s, k.c_str()), v) << k;
    for (int n = 0; n < 3001; ++n) {
        std::string k = "row" + std::to_string(n);
        if (!want.count(k)) {
            ASSERT_EQ(text(s, k.c_str()), "") << k;
        }
    }
}

// Rows larger than a page written over two checkpoints of the log and commits after
// them, then a kill: the store opens with every commit whether the copy of the overflow
// map that the last checkpoint left is used, missing, damaged or one of the checkpoint
// before (these last three rebuild the map from the rows), and rows written after the
// open take no run a row still names.
TEST(PageFileRecovery, AKillKeepsEveryRowWhateverTheCopyOfTheOverflowMap) {
    TempDir live;
    std::map<std::string, std::string> want;
    std::string earlier_copy, last_copy;
    std::vector<std::unique_ptr<TempDir>> dirs;
    {
        BlobBackingStore s((live.path + "/s").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
        ASSERT_TRUE(s.set_bs_context(DataUnit("Copies")));
        ASSERT_TRUE(s.set_xact_mode(XACT_TRANSACTIONAL));
        auto slurp = [](const std::string& f) {
            std::ifstream in(f, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        // Each round's rows replace some of the round before; the log passes its
        // checkpoint bound (4 MiB) about every 20 rounds.
        for (int round = 0; round < 50; ++round) {
            DataUnit x = PxactTm::mgr().ap_start();
            SchedContext prev = SchedContext::swtch(SchedContext(x));
            for (int i = 0; i < 10; ++i) {
                std::string k = "row" + std::to_string((round * 10 + i) * 7 % 137);
                std::string v(18000 + round * 10 + i, char('a' + (round + i) % 26));
                Asn1ValueArray a = one(v);
                ASSERT_TRUE(s.store(DataUnit(k.c_str()), a)) << k;
                want[k] = v;
            }
            SchedContext::swtch(prev);
            ASSERT_TRUE(PxactTm::mgr().ap_end(x));
            std::string c = slurp(live.path + "/s.ovc");
            if (c != last_copy) {
                earlier_copy = last_copy;
                last_copy = c;
            }
        }
        ASSERT_FALSE(earlier_copy.empty()) << "fewer than two checkpoints";
        for (int d = 0; d < 4; ++d) {  // as a kill leaves them
            dirs.push_back(std::make_unique<TempDir>());
            for (auto& e : fs::directory_iterator(live.path))
                fs::copy(e.path(), dirs.back()->path + "/" + e.path().filename().string());
        }
    }
    auto put = [](const std::string& f, const std::string& bytes) {
        std::ofstream out(f, std::ios::binary | std::ios::trunc);
        out << bytes;
    };
    std::string flipped = last_copy;
    flipped[flipped.size() / 2] ^= 0x01;
    fs::remove(dirs[1]->path + "/s.ovc");
    put(dirs[2]->path + "/s.ovc", flipped);
    put(dirs[3]->path + "/s.ovc", earlier_copy);
    const char* cases[] = {"the last copy", "no copy", "a damaged copy", "the copy before"};
    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE(cases[d]);
        BlobBackingStore s((dirs[d]->path + "/s").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
        ASSERT_TRUE(s.ok());
        // (compared whole, not printed: the values are 18 kB)
        for (auto& [k, v] : want) ASSERT_TRUE(text(s, k.c_str()) == v) << k;
        std::map<std::string, std::string> more = want;
        // As much again as the rows hold: every block a wrong map would call free is
        // taken by one of these.
        for (int i = 0; i < 150; ++i) {
            std::string k = "new" + std::to_string(i), v(18000 + i, char('A' + i % 26));
            Asn1ValueArray a = one(v);
            ASSERT_TRUE(s.store(DataUnit(k.c_str()), a));
            more[k] = v;
        }
        for (auto& [k, v] : more) ASSERT_TRUE(text(s, k.c_str()) == v) << k;
    }
}

// After a kill the open replays a log of 512 KiB or more without writing the pages
// again: the log keeps
// its records (a record cut short at its end cut off) and the commits after the open are
// appended to them, so that a second kill before any checkpoint loses nothing, old or new;
// closing the store writes the pages and empties the log.
TEST(PageFileRecovery, TheReplayedLogStaysUntilTheNextCheckpoint) {
    TempDir live, first, second;
    std::map<std::string, std::string> want;
    auto commit = [&](BlobBackingStore& s, int from, int to, char c) {
        DataUnit x = PxactTm::mgr().ap_start();
        SchedContext prev = SchedContext::swtch(SchedContext(x));
        for (int i = from; i < to; ++i) {
            std::string k = "row" + std::to_string(i), v(1500 + i % 3000, c);
            Asn1ValueArray a = one(v);
            ASSERT_TRUE(s.store(DataUnit(k.c_str()), a)) << k;
            want[k] = v;
        }
        SchedContext::swtch(prev);
        ASSERT_TRUE(PxactTm::mgr().ap_end(x));
    };
    auto copy_all = [](const TempDir& from, const TempDir& to) {  // as a kill leaves them
        for (auto& e : fs::directory_iterator(from.path))
            fs::copy(e.path(), to.path + "/" + e.path().filename().string());
    };
    {
        BlobBackingStore s((live.path + "/s").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
        ASSERT_TRUE(s.set_bs_context(DataUnit("Kept")));
        ASSERT_TRUE(s.set_xact_mode(XACT_TRANSACTIONAL));
        for (int r = 0; r < 10; ++r) commit(s, r * 30, r * 30 + 40, char('a' + r));
        copy_all(live, first);
    }
    const std::string wal = first.path + "/.vx_wal";
    uint64_t logged = fs::file_size(wal);
    {
        // An append the kill cut short: the first bytes of a record's header.
        std::ifstream in(wal, std::ios::binary);
        std::string all(std::istreambuf_iterator<char>(in), {});
        std::ofstream(wal, std::ios::binary | std::ios::app) << all.substr(8, 6);
    }
    {
        BlobBackingStore s((first.path + "/s").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(fs::file_size(wal), logged) << "the open wrote the pages, or kept the cut record";
        for (auto& [k, v] : want) ASSERT_TRUE(text(s, k.c_str()) == v) << k;
        ASSERT_TRUE(s.set_bs_context(DataUnit("Kept")));
        ASSERT_TRUE(s.set_xact_mode(XACT_TRANSACTIONAL));
        commit(s, 250, 400, 'z');
        EXPECT_GT(fs::file_size(wal), logged);
        copy_all(first, second);
    }
    EXPECT_EQ(fs::file_size(wal), 8u) << "closing the store wrote its pages and emptied the log";
    ASSERT_TRUE(fs::exists(first.path + "/s.ovc"));
    EXPECT_EQ(fs::status(first.path + "/s.ovc").permissions(),
              fs::status(first.path + "/s.ovm").permissions())
        << "the copy of the overflow map has the store's mode";
    for (const TempDir* d : {&first, &second}) {
        BlobBackingStore s((d->path + "/s").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
        ASSERT_TRUE(s.ok());
        for (auto& [k, v] : want) ASSERT_TRUE(text(s, k.c_str()) == v) << k;
        EXPECT_EQ(text(s, "row400"), "");
    }
}

// Damage in a log record or in the decision is refused at open, with the files left
// as they are, instead of replaying part of the log or guessing the outcome. A record
// cut short at the end of the log (an append a kill interrupted) is where the log ends.
TEST(PageFileRecovery, DamagedLogOrDecisionIsRefused) {
    struct Case {
        const char* what;
        bool decision;  // damage the decision instead of the log
        long offset;    // from the start of the log
        bool refused;
    };
    const Case cases[] = {
        {"log record length", false, 13, true},
        {"log record body", false, 30, true},
        {"log header", false, 3, true},
        {"decision", true, 12, true},
        {"last record cut short", false, -1, false},
        // Its write into room the file held already never finished: its end is zeros.
        {"last record's end never written", false, -2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string gtid = leave_prepared(dir.path);
        std::string undo = dir.path + "/.vx_wal";
        std::string victim = undo;
        PxactLog::set_folder(dir.path);  // the folder of the store, where its recovery looks
        std::string err;
        ASSERT_TRUE(PxactLog::record_commit(gtid, {PxactLog::log_part(undo)}, &err));
        if (c.decision) victim = PxactLog::folder() + "/.vx_commit." + gtid;
        if (c.offset < 0) {
            // The records end at the last byte that is not zero (a file grown ahead of its
            // records holds zeros after them).
            std::string bytes;
            {
                std::ifstream in(undo, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            const size_t end = bytes.find_last_not_of('\0') + 1;
            ASSERT_GT(end, 8u);
            if (c.offset == -1) {
                fs::resize_file(undo, end - 3);
            } else {
                std::fstream f(undo, std::ios::in | std::ios::out | std::ios::binary);
                f.seekp(long(end) - 3);
                f.write("\0\0\0", 3);
                f.seekp(0, std::ios::end);
                f.write(std::string(4096, '\0').data(), 4096);
            }
            {
                BlobBackingStore s((dir.path + "/s").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
                EXPECT_TRUE(s.ok());
                EXPECT_EQ(text(s, "k"), "old");  // never committed: its record is not whole
            }
            EXPECT_EQ(fs::file_size(undo), 8u);
            PxactLog::forget(gtid);
            PxactLog::set_folder("");
            continue;
        }
        {
            std::fstream f(victim, std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(c.offset);
            char b = 0;
            f.get(b);
            f.seekp(c.offset);
            f.put(static_cast<char>(b ^ 0x10));
        }
        auto size_before = fs::file_size(undo);
        {
            BlobBackingStore s((dir.path + "/s").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
            EXPECT_FALSE(s.ok());
            EXPECT_EQ(text(s, "k"), "");  // an unusable store reads nothing
        }
        ASSERT_TRUE(fs::exists(undo));
        EXPECT_EQ(fs::file_size(undo), size_before);
        PxactLog::forget(gtid);
        PxactLog::set_folder("");
    }
}

// A store whose log cannot be replayed because the disk is still full opens all the same,
// reading what the log holds, and the log is left for the next open, which finishes it:
// with every write refused, and with writes taken but every sync refused.
TEST(PageFileRecovery, AReopenOnAFullDiskReadsWhatTheLogHoldsAndTheNextOneFinishesIt) {
#if VX_ASAN || VX_TSAN
    GTEST_SKIP() << "the preloaded fault library cannot come before a sanitizer runtime";
#endif
    for (const char* calls : {"pwrite,write", "sync"}) {
        SCOPED_TRACE(calls);
        TempDir dir;
        std::string gtid = leave_prepared(dir.path);
        // Decided: the open has to write the prepared changes into the page files.
        PxactLog::set_folder(dir.path);
        std::string err;
        ASSERT_TRUE(PxactLog::record_commit(gtid, {PxactLog::log_part(dir.path + "/.vx_wal")}, &err))
            << err;
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 1);
            std::string path = dir.path + "/s";
            setenv("LD_PRELOAD", VX_FAULT_LIB, 1);
            setenv("VX_FAULT_ARMED", "1", 1);
            setenv("VX_FAULT_ACTION", "full", 1);
            setenv("VX_FAULT_AT", "1", 1);
            setenv("VX_FAULT_CALLS", calls, 1);
            setenv("VX_STORE_SYNC", "1", 1);
            setenv("VX_FULL_DISK_PATH", path.c_str(), 1);
            setenv("VX_PAGEFILE_DIR", dir.path.c_str(), 1);  // where the decision is
            execl("/proc/self/exe", "full_disk_child",
                  "--gtest_filter=PageFileRecoveryChild.OpenOnAFullDisk", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "the open stopped the process: " << status;
        EXPECT_EQ(WEXITSTATUS(status), 4) << (WEXITSTATUS(status) == 3 ? "the store did not open"
                                                                        : "the store did not read what the log holds");
        ASSERT_GT(fs::file_size(dir.path + "/.vx_wal"), 8u) << "the log was emptied without its work done";

        {
            BlobBackingStore s((dir.path + "/s").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
            ASSERT_TRUE(s.ok());
            EXPECT_EQ(text(s, "k"), "new");
            EXPECT_EQ(text(s, "big"), std::string(3000, 'n'));
        }
        EXPECT_EQ(fs::file_size(dir.path + "/.vx_wal"), 8u);
        EXPECT_EQ(PxactLog::decision(gtid), PxactLog::NONE) << "the decision outlived its work";
        PxactLog::set_folder("");
    }
}

// ---------------------------------------------------------------------------
// The store folder: where the run identity and the decisions live, and who may use it.

// A program on the stores of VX_CHILD_STORES ("<dir>/a" and "<dir>/b", opened by
// absolute path), started as a process of its own:
//   decide   k = "old" in both, then a transaction that writes "new" into both; it
//            ends as a kill right after the commit decision would leave it (decided,
//            its prepared record in the folder's log, nothing applied yet);
//   read     prints "<a's k> <b's k>" (the open recovers what a killed run left);
//   hold     a transaction that writes "new" into a and waits for a line on standard
//            input; then it commits and prints "committed" (or "failed").
// A store that cannot be opened ends it with status 3.
TEST(StoreFolderChild, Run) {
    const char* dir = std::getenv("VX_CHILD_STORES");
    if (!dir) GTEST_SKIP() << "runs only as the child of the store folder tests";
    std::string action = std::getenv("VX_CHILD_ACTION");
    BlobBackingStore a((std::string(dir) + "/a").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
    if (!a.ok()) _exit(3);
    if (action == "hold") {
        a.set_bs_context(DataUnit("Held"));
        a.set_xact_mode(XACT_TRANSACTIONAL);
        DataUnit x = PxactTm::mgr().ap_start();
        SchedContext prev = SchedContext::swtch(SchedContext(x));
        Asn1ValueArray new_v = one("new");
        bool ok = a.store(DataUnit("k"), new_v);
        SchedContext::swtch(prev);
        std::printf("written\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) _exit(5);
        ok = PxactTm::mgr().ap_end(x) && ok &&
             PxactTmImpl::last_outcome() == PxactTmImpl::OUTCOME_COMMITTED;
        std::printf("%s\n", ok ? "committed" : "failed");
        std::fflush(stdout);
        _exit(0);
    }
    BlobBackingStore b((std::string(dir) + "/b").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
    if (!b.ok()) _exit(3);
    if (action == "read") {
        std::printf("%s %s\n", text(a, "k").c_str(), text(b, "k").c_str());
        std::fflush(stdout);
        _exit(0);
    }
    Asn1ValueArray old_v = one("old"), new_v = one("new");
    if (!a.store(DataUnit("k"), old_v) || !b.store(DataUnit("k"), old_v)) _exit(4);
    a.set_bs_context(DataUnit("Decide"));
    b.set_bs_context(DataUnit("Decide"));
    a.set_xact_mode(XACT_TRANSACTIONAL);
    b.set_xact_mode(XACT_TRANSACTIONAL);
    DataUnit x = PxactTm::mgr().ap_start();
    SchedContext prev = SchedContext::swtch(SchedContext(x));
    if (!a.store(DataUnit("k"), new_v) || !b.store(DataUnit("k"), new_v)) _exit(4);
    SchedContext::swtch(prev);
    std::vector<std::string> parts;
    a.durable_parts(x, parts);
    std::sort(parts.begin(), parts.end());
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    std::string err;
    if (parts.size() != 1 || !a.prepare_durably(x) ||
        !PxactLog::record_commit(PxactLog::gtid(x), parts, &err))
        _exit(5);
    _exit(0);
}

struct ChildRun {
    int status = -1;
    std::string out, err;
};

// Runs StoreFolderChild.Run with `action` in the working directory `cwd`, on the stores
// of `stores`; `input` is written to its standard input once it prints its first line.
ChildRun run_store_child(const std::string& cwd, const std::string& stores, const char* action,
                         const std::function<void()>& meanwhile = nullptr) {
    ChildRun r;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        setenv("VX_PAGEFILE_DIR", "", 1);  // none (and the test environment sets none)
        setenv("VX_CHILD_STORES", stores.c_str(), 1);
        setenv("VX_CHILD_ACTION", action, 1);
        execl("/proc/self/exe", "store_folder_child", "--gtest_filter=StoreFolderChild.Run",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    FILE* from = fdopen(out[0], "r");
    char line[256];
    bool first = true;
    while (from && std::fgets(line, sizeof line, from)) {
        std::string l = line;
        if (l.rfind("[", 0) == 0 || l.rfind("Note:", 0) == 0 || l.rfind("Running main", 0) == 0 ||
            l.find_first_not_of(" \n") == std::string::npos)
            continue;  // the child's own test report
        r.out += l;
        if (first && meanwhile) {
            first = false;
            meanwhile();
            if (write(in[1], "go\n", 3) != 3) break;
        }
    }
    close(in[1]);
    if (from) fclose(from);
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) r.err.append(buf, size_t(n));
    close(err[0]);
    waitpid(pid, &r.status, 0);
    return r;
}

std::vector<std::string> dot_files(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// A program started in one working directory leaves the run identity and its decision
// beside the stores it opened by absolute path, and a program started in a third
// directory finds them there and finishes the transaction.
TEST(StoreFolder, DecisionsStayWithStoresOpenedByAbsolutePath) {
    TempDir stores, first, third;
    ChildRun d = run_store_child(first.path, stores.path, "decide");
    ASSERT_TRUE(WIFEXITED(d.status) && WEXITSTATUS(d.status) == 0) << d.status << " " << d.err;
    EXPECT_TRUE(dot_files(first.path).empty()) << dot_files(first.path)[0];
    EXPECT_TRUE(fs::exists(stores.path + "/.vx_run"));
    int decisions = 0;
    for (auto& n : dot_files(stores.path)) decisions += n.rfind(".vx_commit.", 0) == 0;
    EXPECT_EQ(decisions, 1);
    EXPECT_GT(fs::file_size(stores.path + "/.vx_wal"), 8u);

    ChildRun r = run_store_child(third.path, stores.path, "read");
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << " " << r.err;
    EXPECT_EQ(r.out, "new new\n");
    EXPECT_TRUE(dot_files(third.path).empty());
    for (auto& n : dot_files(stores.path)) {
        EXPECT_NE(n.rfind(".vx_commit.", 0), 0u) << "the decision outlived its work";
    }
    EXPECT_EQ(fs::file_size(stores.path + "/.vx_wal"), 8u);
}

// While one process has a store of a folder open (here with a transaction written and
// not yet committed), a second process is refused with a message naming the folder and
// the first process, and leaves the first one's work alone; the first one commits.
TEST(StoreFolder, ASecondProcessIsRefusedWhileTheFirstCommits) {
    TempDir stores, cwd;
    ChildRun second;
    ChildRun first = run_store_child(cwd.path, stores.path, "hold", [&] {
        second = run_store_child(cwd.path, stores.path, "read");
    });
    ASSERT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0) << first.err;
    EXPECT_EQ(first.out, "written\ncommitted\n");
    ASSERT_TRUE(WIFEXITED(second.status)) << second.status;
    EXPECT_EQ(WEXITSTATUS(second.status), 3) << "the second process opened the store";
    std::string real = fs::canonical(stores.path).string();
    EXPECT_NE(second.err.find("the store folder " + real + " is in use by another process ("),
              std::string::npos)
        << second.err;
    ChildRun after = run_store_child(cwd.path, stores.path, "read");
    EXPECT_EQ(after.out, "new \n");  // a's commit is there; b was never written
}

// A decision's temporary file left by a kill before its rename is removed when the
// folder is next used; a decision named in full stays for recovery.
TEST(StoreFolder, TemporaryFilesOfAKilledProcessAreRemoved) {
    TempDir stores, cwd;
    ChildRun d = run_store_child(cwd.path, stores.path, "decide");
    ASSERT_TRUE(WIFEXITED(d.status) && WEXITSTATUS(d.status) == 0) << d.err;
    for (const char* left : {".vx_commit.0000002a-0000008d00000001.tmp", ".vx_run.tmp"})
        std::ofstream(stores.path + "/" + left) << "half";
    ChildRun r = run_store_child(cwd.path, stores.path, "read");
    EXPECT_EQ(r.out, "new new\n");
    for (auto& n : dot_files(stores.path))
        EXPECT_EQ(n.find(".tmp"), std::string::npos) << n << " was left";
}

// ---------------------------------------------------------------------------
// Damage found by a read

// A flipped byte in a row, and one in a page, fail the caller's read with an error that
// names the store, the key or page and the damage, written on the error log with the
// default settings; a key walk that meets the damaged page ends with that error instead
// of passing for the end of the store.
TEST(StoreDamage, ReachesTheCallerAndTheErrorLog) {
    struct Case {
        const char* what;
        bool page;  // the page's free space instead of the row's value
        const char* reason;
    } cases[] = {
        {"a byte of a row", false, "damaged record (checksum) for key \"k\""},
        {"a byte of a page", true, ""},
    };
    const int kRows = 200;  // enough for many pages
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string path = dir.path + "/s";
        {
            BlobBackingStore s(path.c_str(), O_RDWR | O_CREAT, 0644, "DBM");
            Asn1ValueArray v = one("the-marked-value");
            ASSERT_TRUE(s.store(DataUnit("k"), v));
            for (int i = 0; i < kRows; ++i) {
                Asn1ValueArray w = one(std::string(60, 'w'));
                ASSERT_TRUE(s.store(DataUnit(("r" + std::to_string(i)).c_str()), w));
            }
        }
        std::string page_no;
        {
            std::fstream f(path + ".pag", std::ios::in | std::ios::out | std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            size_t at = bytes.find("the-marked-value");
            ASSERT_NE(at, std::string::npos);
            if (c.page) {
                // The page of the row (not that of the format record, which the open
                // reads): a byte of its free space, which is kept zero.
                size_t page = at / 1024 * 1024;
                ASSERT_EQ(std::string(bytes, page, 1024).find("VXPFBLOB"), std::string::npos)
                    << "the row shares the page of the format record";
                auto u = [&](size_t i) { return size_t(uint8_t(bytes[page + i])); };
                size_t n = u(0) << 8 | u(1), last = u(2 * n) << 8 | u(2 * n + 1);
                ASSERT_LT(2 * (n + 1), last);
                at = page + 2 * (n + 1);
                page_no = "page " + std::to_string(page / 1024) + " is damaged";
            }
            f.seekp(static_cast<std::streamoff>(at));
            f.put(static_cast<char>(bytes[at] ^ 0x20));
        }
        BlobBackingStore s(path.c_str(), O_RDWR | O_CREAT, 0644, "DBM");
        ASSERT_TRUE(s.ok());
        ::testing::internal::CaptureStderr();
        std::string fetched, walked;
        {
            PMIException frame;
            Asn1ValueArray a;
            EXPECT_FALSE(s.fetch(DataUnit("k"), a));
            if (frame.get()) fetched = frame.get()->reason();
            frame.set(nullptr);
            EXPECT_TRUE(s.probe(DataUnit("k"))) << "a damaged row is still there";
            frame.set(nullptr);
            int keys = 0;
            for (BlobDatum k = s.get_BlobDB()->firstkey(); k.dptr; k = s.get_BlobDB()->nextkey())
                ++keys;
            if (frame.get()) walked = frame.get()->reason();
            if (c.page) {
                EXPECT_LT(keys, kRows + 1);
            } else {
                EXPECT_EQ(keys, kRows + 1);
            }
        }
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(fetched.find(path), std::string::npos) << fetched;
        EXPECT_NE(fetched.find(c.page ? page_no : c.reason), std::string::npos) << fetched;
        EXPECT_NE(log.find(fetched), std::string::npos) << fetched << "\n" << log;
        if (c.page) {
            EXPECT_NE(walked.find("the key walk stopped"), std::string::npos) << walked;
            EXPECT_NE(walked.find(page_no), std::string::npos) << walked;
            EXPECT_NE(log.find(walked), std::string::npos) << log;
        } else {
            EXPECT_EQ(walked, "");
        }
    }
}

// The stores of the full-disk sweep: "a" (and "b") in VX_FDR_DIR, rows below parents.
//   make  twenty-three transactions over both, then the stores close, the fault library
//         armed for the close (it prints the calls it counted on standard error);
//   dump  opens them and prints what every read path gives: each row by key, the key
//         walk, and each parent's child walk and whether it has children. A store that
//         does not open ends it with status 3.
constexpr int kFdrRows = 72;
TEST(FullDiskReopenChild, Run) {
    const char* dir = std::getenv("VX_FDR_DIR");
    if (!dir) GTEST_SKIP() << "runs only as the child of the full-disk sweep";
    const int count = std::atoi(std::getenv("VX_FDR_STORES"));
    const std::string phase = std::getenv("VX_FDR_PHASE");
    std::vector<std::unique_ptr<Type2BlobBackingStore>> stores;
    for (int i = 0; i < count; ++i) {
        stores.push_back(std::make_unique<Type2BlobBackingStore>((std::string(dir) + "/" + "ab"[i]).c_str(), "DBM"));
        if (!stores.back()->ok()) _exit(3);
    }
    char key[8];
    auto k = [&](int n) {
        std::snprintf(key, sizeof key, "k%03d", n);
        return DataUnit(key);
    };
    if (phase == "make") {
        for (auto& s : stores)
            if (!s->set_bs_context(DataUnit("FullDisk")) || !s->set_xact_mode(XACT_TRANSACTIONAL)) _exit(4);
        for (int t = 1; t <= 23; ++t) {
            DataUnit x = PxactTm::mgr().ap_start();
            SchedContext prev = SchedContext::swtch(SchedContext(x));
            {
                PMIException frame;
                for (auto& s : stores) {
                    for (int n = 3 * t - 3; n < 3 * t; ++n) {
                        Asn1ValueArray v = one("v" + std::to_string(t) + std::string(n % 7 == 0 ? 3000 : 20, 'x'));
                        const std::string parent = "p" + std::to_string(n % 3);
                        if (!s->store(k(n), DataUnit(parent.c_str()), v)) _exit(5);
                    }
                    if (t % 4 == 0 && !s->destroy(k(t))) _exit(6);
                    if (t % 5 == 0) {
                        Asn1ValueArray v = one("again" + std::to_string(t));
                        if (!s->store(k(t + 1), DataUnit("p9"), v)) _exit(7);
                    }
                }
            }
            SchedContext::swtch(prev);
            if (!PxactTm::mgr().ap_end(x)) _exit(8);
        }
        auto arm = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "vx_fault_arm"));
        auto disarm = reinterpret_cast<long (*)()>(dlsym(RTLD_DEFAULT, "vx_fault_disarm"));
        if (arm) arm();
        stores.clear();
        if (disarm) std::fprintf(stderr, "calls %ld\n", disarm());
        _exit(0);
    }
    PMIException frame;
    for (int i = 0; i < count; ++i) {
        Type2BlobBackingStore& s = *stores[static_cast<size_t>(i)];
        std::printf("store %c\n", "ab"[i]);
        for (int n = 0; n < kFdrRows; ++n) {
            k(n);
            std::printf(" %s=%s", key, text(s, key).substr(0, 8).c_str());
        }
        std::vector<std::string> walk;
        BlobDB* db = s.get_BlobDB();
        for (BlobDatum d = db->firstkey(); d.dptr; d = db->nextkey()) walk.emplace_back(reinterpret_cast<const char*>(d.dptr), d.dsize);
        std::sort(walk.begin(), walk.end());
        std::printf("\nwalk");
        for (auto& w : walk) std::printf(" %s", w.c_str());
        for (const char* parent : {"p0", "p1", "p2", "p9"}) {
            std::vector<std::string> kids;
            Asn1ValueArray v;
            for (bool ok = s.fetch_sec_key(DataUnit(parent), v); ok; ok = s.next_sec_key(v))
                kids.push_back(v.size == 1 ? octets_text(v[0]).substr(0, 8) : "?");
            std::sort(kids.begin(), kids.end());
            std::printf("\n%s %d", parent, s.row_exists(DataUnit(parent)) ? 1 : 0);
            for (auto& c : kids) std::printf(" %s", c.c_str());
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    auto disarm = reinterpret_cast<long (*)()>(dlsym(RTLD_DEFAULT, "vx_fault_disarm"));
    if (disarm) std::fprintf(stderr, "calls %ld\n", disarm());
    _exit(0);
}

struct FdrRun {
    int status = -1;
    std::string out, err;
};

// Runs the sweep's child with the fault library loaded; `fault` holds its settings (none:
// it only counts, and its syncs skip the disk as always).
FdrRun fdr_child(const std::string& dir, int stores, const char* phase, const std::vector<std::string>& fault) {
    TempDir io;
    FdrRun r;
    pid_t pid = fork();
    if (pid == 0) {
        int out = open((io.path + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((io.path + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0) _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        setenv("VX_FDR_DIR", dir.c_str(), 1);
        setenv("VX_FDR_STORES", std::to_string(stores).c_str(), 1);
        setenv("VX_FDR_PHASE", phase, 1);
        setenv("VX_STORE_SYNC", "1", 1);
        setenv("VX_PAGEFILE_DIR", dir.c_str(), 1);
        for (const std::string& kv : fault) putenv(strdup(kv.c_str()));
        setenv("LD_PRELOAD", VX_FAULT_LIB, 1);
        execl("/proc/self/exe", "full_disk_reopen_child", "--gtest_filter=FullDiskReopenChild.Run", static_cast<char*>(nullptr));
        _exit(127);
    }
    waitpid(pid, &r.status, 0);
    std::ifstream o(io.path + "/out"), e(io.path + "/err");
    r.out.assign(std::istreambuf_iterator<char>(o), {});
    r.err.assign(std::istreambuf_iterator<char>(e), {});
    return r;
}

void copy_folder(const std::string& from, const std::string& to) {
    for (auto& e : fs::directory_iterator(from)) fs::copy(e.path(), to + "/" + e.path().filename().string());
}

// The disk fills at a write or sync of the stores' close and stays full through the
// reopen, or the close is cut at its first and the disk fills at a write or sync of the
// reopen: every reopen is refused with an error (and then opens with space, losing
// nothing), or every read path gives what a reopen with space gives.
TEST(PageFileRecovery, AReopenOnAFullDiskReadsAsTheReopenWithSpace) {
#if VX_ASAN || VX_TSAN
    GTEST_SKIP() << "the preloaded fault library cannot come before a sanitizer runtime";
#endif
    const std::string calls = "VX_FAULT_CALLS=write,pwrite,sync";
    auto full_from = [&](long at, bool armed) {
        std::vector<std::string> f = {"VX_FAULT_AT=" + std::to_string(at), "VX_FAULT_ACTION=full", calls};
        if (armed) f.push_back("VX_FAULT_ARMED=1");
        return f;
    };
    auto count_of = [](const FdrRun& r) { return std::atol(r.err.substr(r.err.find("calls ") + 6).c_str()); };
    for (int stores : {1, 2}) {
        SCOPED_TRACE(stores);
        // What every reopen with space reads: the stores after a close that went through.
        TempDir whole;
        FdrRun made = fdr_child(whole.path, stores, "make", {"VX_FAULT_AT=0", calls});
        ASSERT_EQ(made.status, 0) << made.err;
        const long close_calls = count_of(made);
        ASSERT_GT(close_calls, 0) << made.err;
        FdrRun want = fdr_child(whole.path, stores, "dump", {});
        ASSERT_EQ(want.status, 0) << want.err;
        // The folder as a close cut at its first write leaves it, and the calls of its reopen.
        TempDir cut;
        ASSERT_EQ(fdr_child(cut.path, stores, "make", full_from(1, false)).status, 0);
        long reopen_calls = 0;
        {
            TempDir probe;
            copy_folder(cut.path, probe.path);
            FdrRun r = fdr_child(probe.path, stores, "dump", {"VX_FAULT_AT=0", "VX_FAULT_ARMED=1", calls});
            ASSERT_EQ(r.out, want.out) << r.err;
            reopen_calls = count_of(r);
        }
        int same = 0, refused = 0;
        // Each case: the folder, and the fault library's settings of its reopen.
        auto check = [&](const std::string& dir, const std::vector<std::string>& fault, const std::string& what) {
            SCOPED_TRACE(what);
            FdrRun full = fdr_child(dir, stores, "dump", fault);
            if (WIFEXITED(full.status) && WEXITSTATUS(full.status) == 3) {
                ++refused;
                EXPECT_NE(full.err, "") << "refused without a word";
                if (std::getenv("VX_FDR_SHOW")) std::printf("%s refused: %s", what.c_str(), full.err.c_str());
                FdrRun space = fdr_child(dir, stores, "dump", {});
                EXPECT_EQ(space.out, want.out) << space.err;
                return;
            }
            ASSERT_EQ(full.status, 0) << full.err;
            EXPECT_EQ(full.out, want.out) << full.err;
            same += full.out == want.out;
        };
        for (long at = 1; at <= close_calls; ++at) {
            TempDir dir;
            ASSERT_EQ(fdr_child(dir.path, stores, "make", full_from(at, false)).status, 0);
            check(dir.path, full_from(1, true), "close full from " + std::to_string(at));
        }
        for (long at = 1; at <= reopen_calls; ++at) {
            TempDir dir;
            copy_folder(cut.path, dir.path);
            check(dir.path, full_from(at, true), "reopen full from " + std::to_string(at));
        }
        std::printf("%d stores, %ld close and %ld reopen points: %d read as with space, %d refused\n", stores,
                    close_calls, reopen_calls, same, refused);
    }
}

TEST(PageFileRecoveryChild, OpenOnAFullDisk) {
    const char* path = std::getenv("VX_FULL_DISK_PATH");
    if (!path) GTEST_SKIP() << "runs only as the child of the full-disk test";
    BlobBackingStore s(path, O_RDWR | O_CREAT, 0644, "DBM");
    if (!s.ok()) _exit(3);
    _exit(text(s, "k") == "new" && text(s, "big") == std::string(3000, 'n') ? 4 : 5);
}

}  // namespace

// The replay writes each parent's member segments once for all the children the log adds
// below it. A log of children of two parents, past several segments each, with a child
// removed after its create, a child moved to the other parent, rows written twice and
// every child of a parent removed then new ones added: after a kill, each parent lists
// exactly its live children, each once, with their last values.
TEST(PageFileRecovery, AReplayOfManyChildrenListsEachLiveChildOnce) {
    TempDir live, dir;
    std::map<std::string, std::map<std::string, std::string>> want;  // parent, child, value
    auto parent_of = [&](const std::string& c) -> std::string {
        for (auto& [p, kids] : want)
            if (kids.count(c)) return p;
        return "";
    };
    {
        Type2BlobBackingStore s((live.path + "/children").c_str(), "DBM");
        ASSERT_TRUE(s.ok());
        ASSERT_TRUE(s.set_bs_context(DataUnit("Replay")));
        ASSERT_TRUE(s.set_xact_mode(XACT_TRANSACTIONAL));
        auto put = [&](const std::string& c, const std::string& p, const std::string& v) {
            Asn1ValueArray a = one(v);
            ASSERT_TRUE(s.store(DataUnit(c.c_str()), DataUnit(p.c_str()), a)) << c;
            want[parent_of(c).empty() ? p : parent_of(c)][c] = v;  // a row keeps its parent
        };
        auto drop = [&](const std::string& c) {
            ASSERT_TRUE(s.destroy(DataUnit(c.c_str()))) << c;
            want[parent_of(c)].erase(c);
        };
        struct Step {
            const char* what;
            std::function<void()> run;
        } steps[] = {
            {"150 children of p1 and 70 of p2, interleaved",
             [&] {
                 for (int i = 0; i < 150; ++i) {
                     put("a" + std::to_string(i), "p1", "a" + std::to_string(i) + "/1");
                     if (i < 70) put("b" + std::to_string(i), "p2", "b" + std::to_string(i) + "/1");
                 }
             }},
            {"children removed, one of them from the first segment",
             [&] {
                 for (int i : {3, 64, 100, 149}) drop("a" + std::to_string(i));
             }},
            {"rows written twice", [&] {
                 put("a5", "p1", "a5/2");
                 put("a5", "p1", "a5/3");
                 put("b7", "p2", "b7/2");
             }},
            {"a removed child created again below the other parent",
             [&] { put("a64", "p2", "a64/2"); }},
            {"every child of p2 removed, then new ones",
             [&] {
                 ASSERT_TRUE(s.destroy_keyval(DataUnit("p2")));
                 want["p2"].clear();
                 for (int i = 0; i < 70; ++i)
                     put("c" + std::to_string(i), "p2", "c" + std::to_string(i) + "/1");
             }},
            {"a child created and removed in one log, a later one kept", [&] {
                 put("d1", "p1", "d1/1");
                 drop("d1");
                 put("d2", "p1", "d2/1");
             }},
        };
        for (auto& step : steps) {
            SCOPED_TRACE(step.what);
            DataUnit x = PxactTm::mgr().ap_start();
            SchedContext prev = SchedContext::swtch(SchedContext(x));
            step.run();
            SchedContext::swtch(prev);
            ASSERT_TRUE(PxactTm::mgr().ap_end(x));
        }
        for (auto& e : fs::directory_iterator(live.path))  // as a kill leaves them
            fs::copy(e.path(), dir.path + "/" + e.path().filename().string());
    }
    Type2BlobBackingStore s((dir.path + "/children").c_str(), "DBM");
    ASSERT_TRUE(s.ok());
    PMIException frame;
    for (auto& [p, kids] : want) {
        std::vector<std::string> got, expect;
        Asn1ValueArray v;
        for (bool ok = s.fetch_sec_key(DataUnit(p.c_str()), v); ok; ok = s.next_sec_key(v))
            got.push_back(v.size == 1 ? octets_text(v[0]) : "?");
        // The walk in the order of the files hands out the same rows, and their places
        // give back the order of the walk above.
        std::vector<std::pair<long, std::string>> by_place;
        BlobDatum row;
        for (bool ok = s.first_sec_row(DataUnit(p.c_str()), row); ok; ok = s.next_sec_row(row)) {
            BlobDatum e[1];
            uint32_t n = 0;
            ASSERT_TRUE(row_values(row, e, 1, n));
            by_place.emplace_back(s.walk_place(),
                                  n == 1 && e[0].dptr
                                      ? octets_text(Asn1Value(DataUnit(e[0].dsize, e[0].dptr)))
                                      : "?");
        }
        std::sort(by_place.begin(), by_place.end());
        std::vector<std::string> in_place;
        for (auto& [place, value] : by_place) in_place.push_back(value);
        EXPECT_EQ(in_place, got) << p;
        for (auto& [c, value] : kids) {
            expect.push_back(value);
            EXPECT_EQ(text(s, c.c_str()), value) << c;
        }
        std::sort(got.begin(), got.end());
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(got, expect) << p;
    }
    for (const char* gone : {"a3", "a100", "a149", "b0", "b69", "d1"})
        EXPECT_EQ(text(s, gone), "") << gone;
}

}  // namespace recovery_test_cases
