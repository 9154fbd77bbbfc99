// Tests of the database branches of server transactions (db_xact.h): the run's own
// branches, failures, joins once per transaction, and the start-up roll-back of earlier
// runs' branches.
#include "mis/db_xact.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mis/BlobInfx.h"
#include "mis/PxactLog.h"
#include "pmi/PMIException.h"
#include "pmi/Callback.h"

namespace {

// The store folder of the runs (the run identity lives there), and the run
// epoch of an earlier run of the same folder, taken by a child process
// before this process takes its own.
std::string store_dir;
uint32_t earlier_epoch = 0;

class StoreFolder : public ::testing::Environment {
  public:
    // The child is a separate process, so the epoch it takes and the one this process takes later
    // belong to two runs of one folder.
    void SetUp() override {
        char tmpl[] = "/tmp/vx_dbxact_XXXXXX";
        store_dir = mkdtemp(tmpl);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        if (child == 0) {
            PxactLog::set_folder(store_dir);
            uint32_t e = xa_run_epoch();
            // _exit leaves without running the test framework's teardown or static destructors in
            // the child. The exit status is 0 only after a complete write.
            _exit(write(fds[1], &e, sizeof e) == sizeof e ? 0 : 1);
        }
        // With the parent's write end closed, a child that dies before writing makes the read
        // return 0 and the assertion fail, instead of blocking for ever.
        close(fds[1]);
        ASSERT_EQ(read(fds[0], &earlier_epoch, sizeof earlier_epoch),
                  static_cast<ssize_t>(sizeof earlier_epoch));
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        PxactLog::set_folder(store_dir);
    }
    void TearDown() override { std::filesystem::remove_all(store_dir); }
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start; the framework then owns and deletes the environment.
const auto* const store_folder = ::testing::AddGlobalTestEnvironment(new StoreFolder);

// Every XA call and every channel word, in call order.
std::vector<std::string> journal;

// Decodes the XID apart from the code under test, whose own helper is local to its file.
uint32_t be32(const char* p) {
    auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

// A recording XA switch with scripted results.
struct Script {
    // The defaults let each call succeed, so a test sets only the result it wants to fail, and
    // assigning Script() undoes it.
    int start = XA_OK, end = XA_OK, prepare = XA_OK, commit = XA_OK, rollback = XA_OK;
    std::vector<XID> prepared;  // what xa_recover lists
} script;

// Writes the call and the branch number, such as "xa_start 1". The epoch is left out because it
// differs from run to run and would make the expected journals unstable.
void note(const char* call, const XID* x) {
    journal.push_back(std::string(call) + " " + std::to_string(be32(x->data + 4)));
}
int rec_open(char*, int, long) {
    return XA_OK;
}
int rec_start(XID* x, int, long) {
    // Noted before the scripted result is returned, so failing calls appear in the journal too.
    note("xa_start", x);
    return script.start;
}
int rec_end(XID* x, int, long) {
    note("xa_end", x);
    return script.end;
}
int rec_rollback(XID* x, int, long) {
    note("xa_rollback", x);
    return script.rollback;
}
int rec_prepare(XID* x, int, long) {
    note("xa_prepare", x);
    return script.prepare;
}
int rec_commit(XID* x, int, long) {
    note("xa_commit", x);
    return script.commit;
}
int rec_recover(XID* xids, long count, int, long flags) {
    // Only the call that opens a scan lists anything. The closing call passes a count of 0, and a
    // continuing call lacks TMSTARTRSCAN, so both get an empty answer.
    if (count == 0 || !(flags & TMSTARTRSCAN)) return 0;
    int n = 0;
    for (const XID& x : script.prepared) {
        // Never writes more than the caller's array holds; entries beyond count are not listed at
        // all.
        if (n == count) break;
        xids[n++] = x;
    }
    return n;
}
int rec_forget(XID*, int, long) {
    return XA_OK;
}
int rec_complete(int*, int*, int, long) {
    return XA_OK;
}
xa_switch_t recording = {"recording",  0,           0,          rec_open,    rec_open,
                         rec_start,    rec_end,     rec_rollback, rec_prepare, rec_commit,
                         rec_recover,  rec_forget,  rec_complete};

// The channel: records the words and refuses the ones it is told to.
class FakeIPC : public ClientIPC {
  public:
    std::set<std::string> refuse;
    bool broken = false;

    // Records the word without its database prefix: "vxdb:BEGIN WORK" becomes "BEGIN WORK". A line
    // without a colon is kept whole, since npos + 1 is 0. A broken channel returns before
    // recording, so its words are missing from the journal.
    bool send_command(const std::string& line) override {
        if (broken) return false;
        last_ = line.substr(line.find(':') + 1);
        journal.push_back(last_);
        return true;
    }
    bool receive_response(std::string& line) override {
        // Answers for the last word sent, so a refused word is still in the journal, unlike one
        // sent on a broken channel.
        line = refuse.count(last_) ? "ERROR:refused" : "OK";
        return true;
    }
    bool connection_status() override { return !broken; }

  private:
    std::string last_;
};

XID own_xid(uint32_t global, uint32_t branch, long format = 2) {
    XID x;
    make_XA_XID(static_cast<int>(global), static_cast<int>(branch), x);
    // Set after make_XA_XID has filled the XID, so that a test can build a branch with a foreign
    // format.
    x.formatID = format;
    return x;
}

class DbXactTest : public ::testing::Test {
  protected:
    // The switch and the script must be in place before the resource manager is created, because
    // creating it runs the recovery scan through xa. The journal is cleared last, so a test sees
    // only its own calls.
    void SetUp() override {
        xa.set_xa_intf(&recording);
        script = Script();
        auto ipc = std::make_unique<FakeIPC>();
        // The resource manager takes over the channel; this raw pointer lets a test script it and
        // is valid until remotedb_rm_release().
        fake = ipc.get();
        ASSERT_TRUE(remotedb_rm_init_with(std::move(ipc)));
        DbXATransactionManager::store_branch_open = [] { return false; };
        DbXATransactionManager::next_branch = 1;
        journal.clear();
    }
    void TearDown() override {
        // Released while the recording switch is still installed, the reverse of SetUp.
        remotedb_rm_release();
        xa.set_xa_intf(nullptr);
    }
    PMIException frame;
    FakeIPC* fake = nullptr;
};

// Runs three changes in one run: one committed, one rolled back and one simply dropped. The branch
// numbers go 1, 2, 3 under the same epoch, and the dropped change leaves the same calls as an
// explicit roll-back.
TEST_F(DbXactTest, OwnBranchesOfTheRunInOrder) {
    {
        DbXATransactionManager m("vxdb");
        ASSERT_TRUE(m.ok());
        EXPECT_FALSE(m.joined());
        EXPECT_EQ(m.xid().formatID, 2);
        EXPECT_EQ(m.xid().gtrid_length, 4);
        EXPECT_EQ(m.xid().bqual_length, 4);
        EXPECT_EQ(be32(m.xid().data), xa_run_epoch());
        EXPECT_EQ(be32(m.xid().data + 4), 1u);
        EXPECT_TRUE(m.commit());
    }
    {
        DbXATransactionManager m("vxdb");
        EXPECT_EQ(be32(m.xid().data), xa_run_epoch());
        EXPECT_EQ(be32(m.xid().data + 4), 2u);
        m.rollback();
    }
    { DbXATransactionManager forgotten("vxdb"); }  // neither committed nor rolled back
    // Another run of the same store folder has other global parts.
    EXPECT_NE(earlier_epoch, 0u);
    EXPECT_NE(earlier_epoch, xa_run_epoch());
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "BEGIN WORK", "xa_start 1", "xa_end 1", "xa_prepare 1", "COMMIT WORK",
                           "xa_commit 1",  //
                           "BEGIN WORK", "xa_start 2", "xa_end 2", "ROLLBACK WORK", "xa_rollback 2",
                           "BEGIN WORK", "xa_start 3", "xa_end 3", "ROLLBACK WORK",
                           "xa_rollback 3"}));
}

// Each row arranges one failure or special result and gives the whole expected journal, so a
// missing, extra or misplaced call shows up. began is the expected ok() after construction,
// committed the expected result of commit().
TEST_F(DbXactTest, FailuresFailTheChangeAndLeaveNothingOpen) {
    struct Row {
        const char* what;
        // A plain function pointer is enough: the lambdas capture nothing and reach the script as
        // a global.
        void (*arrange)(FakeIPC&);
        bool began;
        bool committed;
        std::vector<std::string> journal;
    };
    const std::vector<Row> rows = {
        {"BEGIN WORK refused", [](FakeIPC& f) { f.refuse.insert("BEGIN WORK"); }, false, false,
         {"BEGIN WORK"}},
        {"channel down", [](FakeIPC& f) { f.broken = true; }, false, false, {}},
        {"xa_start fails", [](FakeIPC&) { script.start = XAER_RMERR; }, false, false,
         {"BEGIN WORK", "xa_start 1", "ROLLBACK WORK"}},
        {"xa_end fails", [](FakeIPC&) { script.end = XAER_PROTO; }, true, false,
         {"BEGIN WORK", "xa_start 1", "xa_end 1", "ROLLBACK WORK", "xa_rollback 1"}},
        {"xa_prepare fails", [](FakeIPC&) { script.prepare = XAER_RMERR; }, true, false,
         {"BEGIN WORK", "xa_start 1", "xa_end 1", "xa_prepare 1", "ROLLBACK WORK",
          "xa_rollback 1"}},
        {"xa_prepare rolls back", [](FakeIPC&) { script.prepare = XA_RBROLLBACK; }, true, false,
         {"BEGIN WORK", "xa_start 1", "xa_end 1", "xa_prepare 1", "ROLLBACK WORK",
          "xa_rollback 1"}},
        {"read-only branch", [](FakeIPC&) { script.prepare = XA_RDONLY; }, true, true,
         {"BEGIN WORK", "xa_start 1", "xa_end 1", "xa_prepare 1", "COMMIT WORK"}},
        {"COMMIT WORK refused", [](FakeIPC& f) { f.refuse.insert("COMMIT WORK"); }, true, false,
         {"BEGIN WORK", "xa_start 1", "xa_end 1", "xa_prepare 1", "COMMIT WORK", "ROLLBACK WORK",
          "xa_rollback 1"}},
        {"xa_commit fails", [](FakeIPC&) { script.commit = XAER_RMFAIL; }, true, false,
         {"BEGIN WORK", "xa_start 1", "xa_end 1", "xa_prepare 1", "COMMIT WORK", "xa_commit 1"}},
    };
    for (const Row& r : rows) {
        // Everything a row may have changed is reset before the next one is arranged; next_branch
        // goes back to 1 because the journals name branch 1.
        script = Script();
        fake->refuse.clear();
        fake->broken = false;
        DbXATransactionManager::next_branch = 1;
        journal.clear();
        r.arrange(*fake);
        {
            DbXATransactionManager m("vxdb");
            EXPECT_EQ(m.ok(), r.began) << r.what;
            EXPECT_EQ(m.commit(), r.committed) << r.what;
            m.rollback();  // after commit: nothing more
        }
        // Compared after the manager has left its scope, so calls made by its destructor would
        // count as well.
        EXPECT_EQ(journal, r.journal) << r.what;
    }
}

// Two changes inside one server transaction must lead to one BEGIN WORK and at most one closing
// word, sent when the server transaction ends and not by the changes themselves.
TEST_F(DbXactTest, JoinedChangesBeginAndJoinOncePerServerTransaction) {
    DbXATransactionManager::store_branch_open = [] { return true; };
    struct Row {
        const char* what;
        bool veto;          // another participant votes no
        bool break_channel; // the channel fails before the end
        // Null when no closing word is expected, because a broken channel records nothing.
        const char* end_word;
        PxactTmImpl::Outcome outcome;
    };
    const std::vector<Row> rows = {
        {"commit", false, false, "COMMIT WORK", PxactTmImpl::OUTCOME_COMMITTED},
        {"abort by another participant", true, false, "ROLLBACK WORK",
         PxactTmImpl::OUTCOME_ABORTED},
        {"channel failed before the end", false, true, nullptr, PxactTmImpl::OUTCOME_ABORTED},
    };
    for (const Row& r : rows) {
        journal.clear();
        fake->broken = false;
        DataUnit x = PxactTm::mgr().ap_start();
        ASSERT_GT(x.size(), 0u);
        // Makes x the current transaction of this context, so that the join finds it.
        SchedContext prev = SchedContext::swtch(SchedContext(x));
        {
            DbXATransactionManager a("vxdb"), b("vxdb");
            EXPECT_TRUE(a.ok() && b.ok()) << r.what;
            EXPECT_TRUE(a.joined() && b.joined()) << r.what;
            EXPECT_TRUE(PxactImplCurrent->joined(remotedb_rm->puid())) << r.what;
            EXPECT_TRUE(a.commit()) << r.what;
            // Rolling back a joined change does not touch the shared transaction: the first row
            // still ends committed after it.
            b.rollback();
        }
        // Declared outside the if, so that it is still alive when ap_end asks the participants to
        // vote.
        PxactVetoRm veto;
        if (r.veto) {
            DataUnit j = x;
            PxactTm::mgr().rm_join(veto.puid(), j);
        }
        // Broken only now, after BEGIN WORK went through, so the failure is met first by the vote
        // in precommit().
        fake->broken = r.break_channel;
        SchedContext::swtch(prev);
        PxactTm::mgr().ap_end(x);
        EXPECT_EQ(PxactTmImpl::last_outcome(), r.outcome) << r.what;
        std::vector<std::string> want = {"BEGIN WORK"};
        if (r.end_word != nullptr) want.push_back(r.end_word);
        EXPECT_EQ(journal, want) << r.what;
        // Empty in the failed row too, since the xid is forgotten before the closing word is
        // tried.
        EXPECT_EQ(remotedb_rm->joined_xid().size(), 0u) << r.what;
    }
}

TEST_F(DbXactTest, FailedJoinRollsBackAndFails) {
    DbXATransactionManager::store_branch_open = [] { return true; };
    // A branch but no server transaction to join.
    {
        PMIException scope;
        DbXATransactionManager m("vxdb");
        EXPECT_FALSE(m.ok());
        EXPECT_EQ(cur_except, ProcessFailXValue);
        EXPECT_FALSE(m.commit());
    }
    // BEGIN WORK goes out before the missing xid is noticed, hence the pair: the join has to take
    // its own begin back.
    EXPECT_EQ(journal, (std::vector<std::string>{"BEGIN WORK", "ROLLBACK WORK"}));
}

TEST_F(DbXactTest, StartUpRollsBackOnlyEarlierRunsOwnBranches) {
    // SetUp has already created the resource manager, and a second creation would return at once
    // without scanning.
    remotedb_rm_release();
    uint32_t now = xa_run_epoch();
    // Branches 5 and 8 carry another epoch, one higher and one lower, and must go. Branch 6
    // belongs to this run, 7 has another format and a longer global part, and 9, added below, has
    // a longer branch part; these three must stay.
    script.prepared = {own_xid(now + 1, 5), own_xid(now, 6), own_xid(now + 2, 7, 99),
                       own_xid(now - 1, 8)};
    script.prepared[2].gtrid_length = 8;
    XID odd = own_xid(now + 3, 9);
    odd.bqual_length = 8;
    script.prepared.push_back(odd);
    journal.clear();
    ASSERT_TRUE(remotedb_rm_init_with(std::make_unique<FakeIPC>()));
    EXPECT_EQ(journal, (std::vector<std::string>{"xa_rollback 5", "xa_rollback 8"}));
}

}  // namespace
