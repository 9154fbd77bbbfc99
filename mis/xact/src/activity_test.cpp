// Activities over scripted fake steps: a step finishes at once or when the test says
// so, and votes yes or no (through a resource manager that it joins). The journal shows
// the order of performs, commits, aborts, done reports and the completion.
#include "mis/Activity.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mis/Pxact.h"
#include "mis/PxactLog.h"
#include "mis/RsrcLock.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

namespace {

std::string journal;
void note(const std::string& s) {
    if (!journal.empty()) journal += " ";
    journal += s;
}

// Votes no at precommit for every transaction it joins.
class NoVoter : public PxactRmImpl {
  public:
    NoVoter() : PxactRmImpl(POBJ_TYPE_BS_RM) {
        setpuid(Puid::new_puid(this, POBJ_TYPE_BS_RM));
        publish();
        PxactTm::mgr().rm_register(puid());
    }
    void* schema() override { return nullptr; }
    bool open(void*) override { return true; }
    bool precommit(const DataUnit&) override { return false; }
    bool commit(const DataUnit&) override { return true; }
    bool abort(const DataUnit&) override { return true; }
};
NoVoter& no_voter() {
    static NoVoter* v = new NoVoter();
    return *v;
}

std::vector<Callback> later;  // continuations of steps that finish later
std::map<std::string, int> dones;

enum When { NOW, LATER };

class FakeStep : public ActXact {
  public:
    FakeStep(ActXactDesc& d, const char* n, When w, bool yes)
        : ActXact(d), name_(n), when_(w), yes_(yes) {}
    bool perform(const Callback& done) override {
        note(std::string("perform:") + name_);
        if (!yes_) {
            DataUnit xid;
            EXPECT_TRUE(PxactTm::mgr().rm_join(no_voter().puid(), xid));
        }
        bool fail = fail_after_done;  // finishing may end the activity and this step
        if (when_ == NOW)
            done.exec(nullptr);
        else
            later.push_back(done);
        return !fail;
    }
    bool commit() override {
        note(std::string("commit:") + name_);
        return ActXact::commit();
    }
    bool abort() override {
        note(std::string("abort:") + name_);
        return ActXact::abort();
    }
    const char* name() override { return name_; }
    // perform answers false after finishing (as a step that fails late would).
    bool fail_after_done = false;

  private:
    const char* name_;
    When when_;
    bool yes_;
};

class TestActivity : public Activity {
  public:
    explicit TestActivity(const Callback& cb) : Activity(cb) {}
    void done(ActXactDesc* d) override {
        std::string n = d ? d->name() : "activity";
        ++dones[n];
        if (!d) note("done:activity");
    }
    const char* name() override { return "test activity"; }
};

void completed(void*, void* r) {
    note("complete");
    delete static_cast<ActivityResult*>(r)->act;
}

ActXactDesc* add(Activity& a, ActXactDesc* sup, ActXactBond bond, const char* name, When w,
                 bool yes = true) {
    auto* d = new ActXactDesc(a, sup, bond, nullptr);
    d->xact = new FakeStep(*d, name, w, yes);
    return d;
}

void drain() {
    for (int i = 0; i < 100; ++i) dispatch_recursive(0);
}

// Finishes the step that is waiting longest.
void finish_next() {
    ASSERT_FALSE(later.empty());
    Callback cb = later.front();
    later.erase(later.begin());
    cb.exec(nullptr);
    drain();
}

class ActivityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        journal.clear();
        dones.clear();
        later.clear();
        no_voter();
    }
    void TearDown() override {
        drain();
        for (ActivityStatCounter c : {AS_A_ACT, AS_A_DESC, AS_A_XACT, AS_A_ACTCOLL})
            EXPECT_EQ(activity_stats().counter(c), 0u) << "counter " << c;
        for (auto& [name, n] : dones) EXPECT_EQ(n, 1) << "done reports for " << name;
        EXPECT_EQ(activity_queue().nmq(), 0);
        EXPECT_EQ(activitydesc_queue().nmq(), 0);
    }
    PMIException frame;
};

// An activity whose step S waits for its children c1 (finishing later) and c2, all
// bound BOND_COMMIT, performed until nothing more runs by itself.
TestActivity* superior_with_children(When c2) {
    auto* a = new TestActivity(Callback(&completed, nullptr));
    ActXactDesc* s = add(*a, &a->desc, BOND_COMMIT, "S", NOW);
    add(*a, s, BOND_COMMIT, "c1", LATER);
    add(*a, s, BOND_COMMIT, "c2", c2);
    a->perform(nullptr);
    drain();
    return a;
}

TEST_F(ActivityTest, ChildrenFinishBeforeTheirSuperiorsStepRunsOnce) {
    superior_with_children(LATER);
    EXPECT_EQ(journal, "perform:c1 perform:c2");
    finish_next();  // BOND_COMMIT ends its own transaction as soon as its work is done
    EXPECT_EQ(journal, "perform:c1 perform:c2 commit:c1");
    finish_next();
    EXPECT_EQ(journal,
              "perform:c1 perform:c2 commit:c1 commit:c2 perform:S commit:S done:activity "
              "complete");
}

// A step that asks to report once its perform has returned (and finishes inside it)
// reports in that same turn while nothing waits in the run queue, and behind what waits
// there otherwise: where a posted report would have come.
TEST_F(ActivityTest, AStepFinishedInsideItsPerformReportsWhereAPostedReportWould) {
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued);
        journal.clear();
        dones.clear();
        auto* a = new TestActivity(Callback(&completed, nullptr));
        ActXactDesc* d = add(*a, &a->desc, BOND_COMMIT, "A", NOW);
        d->sync = ActXactDesc::SYNC_AFTER_PERFORM;
        if (queued) post_callback(Callback([](void*, void*) { note("queued"); }, nullptr), nullptr);
        a->perform(nullptr);
        note("returned");
        drain();
        EXPECT_EQ(journal, queued ? "perform:A commit:A returned queued done:activity complete"
                                  : "perform:A commit:A done:activity complete returned");
    }
}

// A step that finishes inside its perform and ends its activity there (reporting at once,
// or after its perform) leaves nothing of the activity to be looked at afterwards; one that
// finishes and then fails reports once, with the error.
TEST_F(ActivityTest, AStepThatEndsItsActivityInsideItsPerformReportsOnce) {
    struct Case {
        const char* name;
        int32_t sync;
        bool fail_after_done;
        const char* journal;
    } cases[] = {
        {"at once", ActXactDesc::SYNC_AT_ONCE, false,
         "perform:A commit:A done:activity complete returned"},
        {"after perform", ActXactDesc::SYNC_AFTER_PERFORM, false,
         "perform:A commit:A done:activity complete returned"},
        {"at once, then failing", ActXactDesc::SYNC_AT_ONCE, true,
         "perform:A commit:A done:activity complete returned"},
        // The descriptor left in error aborts its step when it goes.
        {"after perform, then failing", ActXactDesc::SYNC_AFTER_PERFORM, true,
         "perform:A commit:A returned done:activity complete abort:A"},
        {"posted, then failing", ActXactDesc::SYNC_POSTED, true,
         "perform:A commit:A returned done:activity complete abort:A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        dones.clear();
        auto* a = new TestActivity(Callback(&completed, nullptr));
        ActXactDesc* d = add(*a, &a->desc, BOND_COMMIT, "A", NOW);
        d->sync = c.sync;
        static_cast<FakeStep*>(d->xact)->fail_after_done = c.fail_after_done;
        {
            PMIException frame;
            a->perform(nullptr);
        }
        note("returned");
        drain();
        EXPECT_EQ(journal, c.journal);
        EXPECT_EQ(dones["A"], 1);
        EXPECT_EQ(dones["activity"], 1);
    }
}

TEST_F(ActivityTest, AtomicMembersCommitAllOrAbortAll) {
    struct Case {
        bool yes1, yes2;
        const char* after_first;
        const char* at_end;
    } cases[] = {
        {true, true, "perform:a1 perform:a2",
         "perform:a1 perform:a2 commit:a1 commit:a2 done:activity complete"},
        {true, false, "perform:a1 perform:a2",
         "perform:a1 perform:a2 abort:a1 abort:a2 done:activity complete"},
        {false, true, "perform:a1 perform:a2",
         "perform:a1 perform:a2 abort:a1 abort:a2 done:activity complete"},
    };
    for (const Case& c : cases) {
        journal.clear();
        dones.clear();
        auto* a = new TestActivity(Callback(&completed, nullptr));
        add(*a, &a->desc, BOND_ATOMIC, "a1", LATER, c.yes1);
        add(*a, &a->desc, BOND_ATOMIC, "a2", LATER, c.yes2);
        a->perform(nullptr);
        finish_next();
        EXPECT_EQ(journal, c.after_first);  // nothing ends before the last member
        finish_next();
        EXPECT_EQ(journal, c.at_end);
        for (auto& [name, n] : dones) EXPECT_EQ(n, 1) << name;
    }
}

TEST_F(ActivityTest, AMemberWithoutTransactionFailsPrecommit) {
    auto* a = new TestActivity(Callback(&completed, nullptr));
    auto* bare = new ActXactDesc(*a, &a->desc, BOND_ATOMIC, nullptr);
    ActXactDesc* stepped = add(*a, &a->desc, BOND_ATOMIC, "m", LATER);
    auto* group = new ActXactCollection();
    for (ActXactDesc* d : {bare, stepped}) {
        a->desc.sub.start.exq(d);
        group->members.enq(d);
        d->table = ActXactDesc::TABLE_ATOMIC;
        d->atomic = group;
        d->state = ActXactDesc::STATE_ACTIVE;
    }
    EXPECT_FALSE(group->precommit());
    EXPECT_FALSE(group->all_ok);
    EXPECT_FALSE(group->commit());  // aborts every member instead
    EXPECT_EQ(journal, "abort:m");
    delete group;
    a->desc.todo = 0;
    delete a;
}

TEST_F(ActivityTest, AfterFatalLaterStepsNeverStartEndAbortedAndStillReport) {
    TestActivity* a = superior_with_children(NOW);
    a->fatal();
    finish_next();
    EXPECT_EQ(journal, "perform:c1 perform:c2 commit:c2 abort:c1 abort:S done:activity complete");
    EXPECT_EQ(dones["S"], 1);
}

TEST_F(ActivityTest, DestroyingAnActivityPurgesItsQueuedCallbacks) {
    auto* a = new TestActivity(Callback(&completed, nullptr));
    add(*a, &a->desc, BOND_COMMIT, "c1", NOW);
    add(*a, &a->desc, BOND_COMMIT, "c2", LATER);
    a->perform(nullptr);  // c1's report to the activity is queued, not yet run
    EXPECT_EQ(journal, "perform:c1 commit:c1 perform:c2");
    delete a;
    later.clear();
    drain();
    EXPECT_EQ(journal, "perform:c1 commit:c1 perform:c2 abort:c2");
    dones.clear();  // the reports of a destroyed activity are not counted
}

// Runs the scheduler until the activity reports complete (its completion deletes it).
bool run_to_completion(std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (journal.size() < 8 || journal.compare(journal.size() - 8, 8, "complete") != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        dispatch_recursive(0);
    }
    return true;
}

// A chain of steps each below the last, deeper than a stack could take one call per
// level: launched, worked off and taken apart level by level.
TEST_F(ActivityTest, AChainOfStepsDeeperThanTheStackCompletes) {
    const int kDepth = 50000;
    auto* a = new TestActivity(Callback(&completed, nullptr));
    ActXactDesc* sup = &a->desc;
    for (int i = 0; i < kDepth; ++i) sup = add(*a, sup, BOND_COMMIT, "link", NOW);
    a->perform(nullptr);
    ASSERT_TRUE(run_to_completion());
    EXPECT_EQ(dones["link"], kDepth);
    dones.erase("link");
}

// Many steps at one level start a slice at a time: between the slices the scheduler
// serves whatever else waits.
TEST_F(ActivityTest, ManyStepsStartASliceAtATime) {
    const int kSteps = 1000;
    auto* a = new TestActivity(Callback(&completed, nullptr));
    for (int i = 0; i < kSteps; ++i) add(*a, &a->desc, BOND_COMMIT, "leaf", NOW);
    a->perform(nullptr);
    auto performed = [] {
        size_t n = 0;
        for (size_t at = journal.find("perform:"); at != std::string::npos;
             at = journal.find("perform:", at + 1))
            ++n;
        return n;
    };
    size_t first = performed();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, static_cast<size_t>(kSteps));
    ASSERT_TRUE(run_to_completion());
    EXPECT_EQ(performed(), static_cast<size_t>(kSteps));
    dones.erase("leaf");
}

TEST_F(ActivityTest, TheEmptyActivityCompletesAtOnce) {
    auto* a = new TestActivity(Callback(&completed, nullptr));
    a->perform(nullptr);
    EXPECT_EQ(journal, "done:activity complete");
}

TEST_F(ActivityTest, NumbersAndIdentities) {
    auto* a = new TestActivity(Callback(&completed, nullptr));
    auto* b = new TestActivity(Callback(&completed, nullptr));
    EXPECT_EQ(a->puid().value().size(), 8u);
    EXPECT_EQ(Activity::number_of(b->puid()), Activity::number_of(a->puid()) + 1);
    EXPECT_EQ(Activity::number_of(
                  PuidImpl(DataUnit(4, reinterpret_cast<const unsigned char*>("\1\2\3\4")), 200)),
              0u);
    EXPECT_EQ(activity_of(activity_queue().fiq()), a);
    delete a;
    delete b;
}

TEST_F(ActivityTest, DestroyedOwnersReleaseTheirLocks) {
    auto* a = new TestActivity(Callback(&completed, nullptr));
    ActXactDesc* d = add(*a, &a->desc, BOND_COMMIT, "c", LATER);
    PuidImpl r1(PuidImpl::make_bytes(POBJ_TYPE_MOI, 1), POBJ_TYPE_MOI);
    PuidImpl r2(PuidImpl::make_bytes(POBJ_TYPE_MOI, 2), POBJ_TYPE_MOI);
    EXPECT_EQ(RsrcLock::acquire(r1, a->puid(), LOCK_EXCL), LOCK_GRANTED);
    EXPECT_EQ(RsrcLock::acquire(r2, d->xact->puid(), LOCK_SHARE), LOCK_GRANTED);
    delete a;
    EXPECT_EQ(RsrcLock::lock_count(), 0u);
    EXPECT_EQ(RsrcLock::owner_count(), 0u);
}

// A manager whose participant keeps state until the second phase (an undo file, say);
// at its commit it notes whether the transaction's decision was on record.
class DurablePart : public PxactRmImpl {
  public:
    explicit DurablePart(std::string name) : PxactRmImpl(POBJ_TYPE_BS_RM), name_(std::move(name)) {
        setpuid(Puid::new_puid(this, POBJ_TYPE_BS_RM));
        publish();
    }
    void* schema() override { return nullptr; }
    bool open(void*) override { return true; }
    bool precommit(const DataUnit&) override { return true; }
    bool commit(const DataUnit& xid) override {
        gtid = PxactLog::gtid(xid);
        decided_at_commit = PxactLog::decision(gtid) == PxactLog::COMMITTED;
        return true;
    }
    bool abort(const DataUnit&) override { return true; }
    void durable_parts(const DataUnit&, std::vector<std::string>& parts) override {
        parts.push_back(PxactLog::file_part("/nowhere/" + name_));
    }
    std::string gtid;
    bool decided_at_commit = false;

  private:
    std::string name_;
};

std::vector<DurablePart*> g_parts;

// A step that joins every part of g_parts and finishes at once.
class DurableStep : public ActXact {
  public:
    explicit DurableStep(ActXactDesc& d) : ActXact(d) {}
    bool perform(const Callback& done) override {
        for (DurablePart* p : g_parts) {
            DataUnit xid;
            EXPECT_TRUE(PxactTm::mgr().rm_join(p->puid(), xid));
        }
        done.exec(nullptr);
        return true;
    }
    const char* name() override { return "durable"; }
};

// A step that wrote to several stores commits them all, or recovery does after a kill
// in between: its commit decision is on record before the first participant commits,
// and dropped once all have.
TEST_F(ActivityTest, AStepWithSeveralDurablePartsRecordsItsDecisionFirst) {
    char tmpl[] = "/tmp/vxactlog.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    PxactLog::reset_for_tests();
    PxactLog::set_sync(false);
    PxactLog::set_folder(tmpl);
    for (int parts : {1, 2, 3}) {
        SCOPED_TRACE(parts);
        std::vector<std::unique_ptr<DurablePart>> own;
        g_parts.clear();
        for (int i = 0; i < parts; ++i) {
            own.push_back(std::make_unique<DurablePart>("p" + std::to_string(i)));
            g_parts.push_back(own.back().get());
        }
        auto* a = new TestActivity(Callback(&completed, nullptr));
        // A member of an atomic group: its commit comes from the group.
        auto* d = new ActXactDesc(*a, &a->desc, BOND_ATOMIC, nullptr);
        d->xact = new DurableStep(*d);
        a->perform(nullptr);
        drain();
        for (DurablePart* p : g_parts) {
            EXPECT_EQ(p->decided_at_commit, parts > 1);
            EXPECT_EQ(PxactLog::decision(p->gtid), PxactLog::NONE);
        }
        dones.clear();
    }
    g_parts.clear();
    PxactLog::reset_for_tests();
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}

// A store-like participant: at precommit it writes an undo file named after the
// transaction, and its commit point is the removal of that file. The process ends at
// the commit numbered kill_at (counting from 1 over all parts), as a kill would.
int commits_seen = 0;
int kill_at = 0;

class UndoPart : public PxactRmImpl {
  public:
    UndoPart(std::string dir, std::string name)
        : PxactRmImpl(POBJ_TYPE_BS_RM), dir_(std::move(dir)), name_(std::move(name)) {
        setpuid(Puid::new_puid(this, POBJ_TYPE_BS_RM));
        publish();
    }
    void* schema() override { return nullptr; }
    bool open(void*) override { return true; }
    bool precommit(const DataUnit& xid) override {
        return static_cast<bool>(std::ofstream(path(xid)) << "undo");
    }
    bool commit(const DataUnit& xid) override {
        if (++commits_seen == kill_at) _exit(9);
        return std::filesystem::remove(path(xid));
    }
    bool abort(const DataUnit& xid) override {
        std::filesystem::remove(path(xid));
        return true;
    }
    void durable_parts(const DataUnit& xid, std::vector<std::string>& parts) override {
        parts.push_back(PxactLog::file_part(path(xid)));
    }
    std::string path(const DataUnit& xid) const {
        return dir_ + "/" + name_ + ".undo." + PxactLog::gtid(xid);
    }

  private:
    std::string dir_, name_;
};

class UndoStep : public ActXact {
  public:
    UndoStep(ActXactDesc& d, UndoPart& p) : ActXact(d), part_(p) {}
    bool perform(const Callback& done) override {
        DataUnit xid;
        EXPECT_TRUE(PxactTm::mgr().rm_join(part_.puid(), xid));
        done.exec(nullptr);
        return true;
    }
    const char* name() override { return "undo"; }

  private:
    UndoPart& part_;
};

// Recovery of what a killed process left of a part: the leftover undo file of a
// transaction recorded as committed is dropped (committed), any other is rolled back.
// Returns whether the part's transaction ended committed.
bool recover_part(const std::string& dir, const std::string& name) {
    std::string prefix = name + ".undo.";
    bool committed = true;  // no undo file left: its commit point was reached
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        std::string f = e.path().filename().string();
        if (f.compare(0, prefix.size(), prefix) != 0) continue;
        std::string gtid = f.substr(prefix.size()), err;
        PxactLog::Decision d = PxactLog::decision(gtid, nullptr, &err);
        EXPECT_NE(d, PxactLog::DAMAGED) << err;
        committed = d == PxactLog::COMMITTED;
        std::filesystem::remove(e.path());
        PxactLog::settle(gtid, nullptr);
    }
    return committed;
}

// An atomic group of two members, each with a store of its own, killed before or
// between the members' commits: after recovery both members are committed or neither
// is, and no decision is left behind.
TEST_F(ActivityTest, AnAtomicGroupKilledBetweenMembersCommitsIsRecoveredAllOrNothing) {
    char tmpl[] = "/tmp/vxgroup.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    // 0: no kill; 1: before the first member's store commits; 2: between the two.
    for (int kill : {0, 1, 2}) {
        SCOPED_TRACE(kill);
        PxactLog::reset_for_tests();
        PxactLog::set_sync(false);
        PxactLog::set_folder(dir);
        std::fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            commits_seen = 0;
            kill_at = kill;
            UndoPart p1(dir, "one"), p2(dir, "two");
            auto* a = new TestActivity(Callback(&completed, nullptr));
            auto* d1 = new ActXactDesc(*a, &a->desc, BOND_ATOMIC, nullptr);
            d1->xact = new UndoStep(*d1, p1);
            auto* d2 = new ActXactDesc(*a, &a->desc, BOND_ATOMIC, nullptr);
            d2->xact = new UndoStep(*d2, p2);
            a->perform(nullptr);
            drain();
            _exit(journal.find("complete") != std::string::npos ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), kill ? 9 : 0);
        // Both voted yes and the group's decision was made: both are committed.
        EXPECT_TRUE(recover_part(dir, "one"));
        EXPECT_TRUE(recover_part(dir, "two"));
        EXPECT_TRUE(PxactLog::decided().empty());
        for (auto& e : std::filesystem::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".undo."), std::string::npos) << e.path();
    }
    PxactLog::reset_for_tests();
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}

}  // namespace
