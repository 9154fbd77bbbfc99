// Recovery of page-file stores at open: run identity, decisions of other runs, damage,
// and a disk that is still full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mis/BlobBackingStore.h"
#include "mis/PxactLog.h"
#include "pmi/PMIException.h"
#include "store_test_support.h"

namespace {

namespace fs = std::filesystem;

std::string text(const BlobBackingStore& s, const char* key) {
    Asn1ValueArray a;
    PMIException frame;
    if (!s.fetch(DataUnit(key), a) || a.size != 1) return "";
    return octets_text(a[0]);
}

// A store "s" in `dir` holding k = "old" (and a row larger than a page), and the files
// of a transaction that changed it to "new" and was killed before it committed: its
// undo file is left. Returns the transaction's gtid.
std::string leave_unfinished(const std::string& dir) {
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

    // A damaged identity file is refused, not replaced by a new instance.
    std::fstream f(folder.path + "/.vx_run", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(9);
    f.put('\x55');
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
// undo file: it is rolled back.
TEST(PageFileRecovery, ADecisionOfAnotherRunDoesNotCommitThisRunsUndo) {
    TempDir dir;
    std::string gtid = leave_unfinished(dir.path);
    ASSERT_TRUE(fs::exists(dir.path + "/s.undo." + gtid));
    std::string later = gtid;
    later[7] = later[7] == '9' ? '8' : '9';  // another epoch, the same xid
    std::string err;
    ASSERT_TRUE(PxactLog::record_commit(later, {PxactLog::file_part("/nowhere")}, &err)) << err;
    {
        BlobBackingStore s((dir.path + "/s").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(text(s, "k"), "old");
        EXPECT_EQ(text(s, "big"), std::string(3000, 'o'));
    }
    EXPECT_FALSE(fs::exists(dir.path + "/s.undo." + gtid));
    PxactLog::forget(later);
}

// Damage in an undo record or in the decision is refused at open, with the files left
// as they are, instead of applying part of the undo or guessing the outcome.
TEST(PageFileRecovery, DamagedUndoOrDecisionIsRefused) {
    struct Case {
        const char* what;
        bool decision;  // damage the decision instead of the undo file
        long offset;    // from the start of the undo file (past its header)
    };
    const Case cases[] = {
        {"undo record length", false, 13},
        {"undo record body", false, 30},
        {"undo file header", false, 3},
        {"decision", true, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string gtid = leave_unfinished(dir.path);
        std::string undo = dir.path + "/s.undo." + gtid;
        std::string victim = undo;
        if (c.decision) {
            std::string err;
            ASSERT_TRUE(PxactLog::record_commit(gtid, {PxactLog::file_part(undo)}, &err));
            victim = PxactLog::folder() + "/.vx_commit." + gtid;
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
    }
}

// A store whose undo file cannot be rolled back because the disk is still full is
// reported and left for the next open; the process goes on.
TEST(PageFileRecovery, AReopenOnAFullDiskIsReportedAndTheNextOneRecovers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the preloaded fault library cannot come before a sanitizer runtime";
#endif
    TempDir dir;
    std::string gtid = leave_unfinished(dir.path);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        std::string path = dir.path + "/s";
        setenv("LD_PRELOAD", VX_FAULT_LIB, 1);
        setenv("VX_FAULT_ARMED", "1", 1);
        setenv("VX_FAULT_ACTION", "full", 1);
        setenv("VX_FAULT_AT", "1", 1);
        setenv("VX_FAULT_CALLS", "pwrite,write", 1);
        setenv("VX_FULL_DISK_PATH", path.c_str(), 1);
        execl("/proc/self/exe", "full_disk_child",
              "--gtest_filter=PageFileRecoveryChild.OpenOnAFullDisk", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the open stopped the process: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the store opened although it could not recover";
    ASSERT_TRUE(fs::exists(dir.path + "/s.undo." + gtid));

    BlobBackingStore s((dir.path + "/s").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(text(s, "k"), "old");
    EXPECT_EQ(text(s, "big"), std::string(3000, 'o'));
    EXPECT_FALSE(fs::exists(dir.path + "/s.undo." + gtid));
}

TEST(PageFileRecoveryChild, OpenOnAFullDisk) {
    const char* path = std::getenv("VX_FULL_DISK_PATH");
    if (!path) GTEST_SKIP() << "runs only as the child of the full-disk test";
    BlobBackingStore s(path, O_RDWR | O_CREAT, 0644, "DBM");
    _exit(s.ok() ? 4 : 3);
}

}  // namespace
