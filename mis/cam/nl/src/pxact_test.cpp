// Tests of the server transactions (Pxact.h): XIDs, two-phase commit and abort over the
// joined managers, look-up by identity, contexts, the statistics record, and the decision
// logged before the second phase.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mis/InitConf.h"
#include "mis/Pxact.h"
#include "mis/PxactLog.h"
#include "pmi/DebugCommand.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

namespace {

std::vector<std::string> journal;  // "<name>:<phase>" in call order

// A resource manager that answers as scripted.
class ScriptedRm : public PxactRmImpl {
  public:
    enum Answer { YES, NO, THROW };
    ScriptedRm(const char* name, Answer pre = YES, Answer com = YES)
        : PxactRmImpl(POBJ_TYPE_BS_RM), name_(name), pre_(pre), com_(com) {
        setpuid(Puid::new_puid(this, POBJ_TYPE_BS_RM));
        publish();
    }
    void* schema() override { return nullptr; }
    bool open(void*) override { return true; }
    bool precommit(const DataUnit&) override { return answer("precommit", pre_); }
    bool commit(const DataUnit&) override { return answer("commit", com_); }
    bool abort(const DataUnit&) override { return answer("abort", YES); }
    bool join() {
        DataUnit xid;
        return PxactTm::mgr().rm_join(puid(), xid);
    }

  private:
    bool answer(const char* phase, Answer a) {
        journal.push_back(std::string(name_) + ":" + phase);
        if (a == THROW) throw new ProcessFailX("scripted failure");
        return a == YES;
    }
    const char* name_;
    Answer pre_, com_;
};

unsigned long stat(const char* name) {
    unsigned long v = 0;
    char* d;
    pxact_stats().getvalue(const_cast<char*>(name), v, d);
    return v;
}

class PxactTest : public ::testing::Test {
  protected:
    void SetUp() override {
        journal.clear();
        // No transaction is left current by an earlier test.
        ASSERT_EQ(PxactImplCurrent, nullptr);
    }
    PMIException frame;
};

std::vector<std::string> phases_of(const char* phase) {
    std::vector<std::string> out;
    for (auto& j : journal)
        if (j.find(phase) != std::string::npos) out.push_back(j.substr(0, j.find(':')));
    return out;
}

TEST_F(PxactTest, XidLayoutAndSerials) {
    DataUnit a = PxactTm::mgr().ap_start();
    DataUnit b = PxactTm::mgr().ap_start();
    ASSERT_EQ(a.size(), 8u);
    ASSERT_EQ(b.size(), 8u);
    EXPECT_EQ(std::memcmp(a, "\x00\x00\x00\x8D", 4), 0);
    EXPECT_EQ(b[7], static_cast<unsigned char>(a[7] + 1));
    EXPECT_EQ(PxactTm::mgr().xid(), b);  // the fallback is the last started
    EXPECT_TRUE(PxactTm::mgr().ap_end(a));
    EXPECT_TRUE(PxactTm::mgr().ap_end(b));
    EXPECT_EQ(PxactTm::mgr().xid().size(), 0u);
}

TEST_F(PxactTest, AllYesCommitsEveryJoinedManagerOnce) {
    ScriptedRm r1("r1"), r2("r2");
    DataUnit xid = PxactTm::mgr().ap_start();
    ASSERT_TRUE(r1.join());
    unsigned long already = stat("join_already");
    ASSERT_TRUE(r1.join());
    EXPECT_EQ(stat("join_already"), already + 1);
    ASSERT_TRUE(r2.join());
    ASSERT_TRUE(PxactTm::mgr().ap_end(xid));
    EXPECT_EQ(phases_of("precommit").size(), 2u);
    EXPECT_EQ(phases_of(":commit").size(), 2u);
    EXPECT_TRUE(phases_of("abort").empty());
    EXPECT_EQ(PxactImplCurrent, nullptr);
    EXPECT_EQ(PxactImpl::lookup(xid), nullptr);  // the transaction is gone
}

// Transactions are published in their own table: the published-object look-up and a
// handle made from a transaction's identity (how the request code finds the transaction
// of the current context) reach it there, and nothing once it has ended; identities that
// are no transaction's are not found.
TEST_F(PxactTest, ATransactionIsFoundByItsIdentityWhileItLives) {
    DataUnit xid = PxactTm::mgr().ap_start();
    ASSERT_EQ(xid.size(), 8u);
    PobjHandle* h = PxactImpl::lookup(xid);
    ASSERT_NE(h, nullptr);
    Pobject* x = h->obj();
    ASSERT_NE(x, nullptr);
    PuidImpl id(xid, POBJ_TYPE_XACT);
    EXPECT_EQ(pobj_published(id), h);
    PobjHandleImpl by_identity(id);
    EXPECT_EQ(by_identity.obj(), x);
    EXPECT_EQ(PxactImpl::lookup(DataUnit(3, reinterpret_cast<const unsigned char*>("abc"))),
              nullptr);
    ASSERT_TRUE(PxactTm::mgr().ap_end(xid));
    EXPECT_EQ(PxactImpl::lookup(xid), nullptr);
    EXPECT_EQ(pobj_published(id), nullptr);
    EXPECT_EQ(PobjHandleImpl(id).obj(), nullptr);
}

TEST_F(PxactTest, NoVoteOrExceptionAbortsEveryoneAfterAskingAll) {
    for (auto bad : {ScriptedRm::NO, ScriptedRm::THROW}) {
        journal.clear();
        ScriptedRm r1("r1"), r2("r2", bad), r3("r3");
        DataUnit xid = PxactTm::mgr().ap_start();
        r1.join();
        r2.join();
        r3.join();
        unsigned long voteno = stat("pre_voteno");
        EXPECT_TRUE(PxactTm::mgr().ap_end(xid));  // a no vote is a normal end
        EXPECT_EQ(stat("pre_voteno"), voteno + 1);
        EXPECT_EQ(phases_of("precommit").size(), 3u);
        EXPECT_EQ(phases_of("abort").size(), 3u);
        EXPECT_TRUE(phases_of(":commit").empty());
        EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
    }
}

TEST_F(PxactTest, CommitFailureAfterYesIsReportedNotSwallowed) {
    ScriptedRm good("good"), bad("bad", ScriptedRm::YES, ScriptedRm::NO);
    DataUnit xid = PxactTm::mgr().ap_start();
    good.join();
    bad.join();
    unsigned long failed = stat("end_xactfail");
    EXPECT_FALSE(PxactTm::mgr().ap_end(xid));
    EXPECT_EQ(stat("end_xactfail"), failed + 1);
    EXPECT_EQ(static_cast<ExceptionValue>(frame), InvalidXValue);
    EXPECT_EQ(phases_of(":commit").size(), 2u);  // the other manager still committed
    EXPECT_EQ(PxactImplCurrent, nullptr);
}

TEST_F(PxactTest, ContextSelectsTheTransactionAndCallbacksCarryIt) {
    ScriptedRm r("r");
    DataUnit first = PxactTm::mgr().ap_start();
    DataUnit second = PxactTm::mgr().ap_start();

    // Built under the first transaction's context: runs under it later.
    SchedContext prev = SchedContext::swtch(SchedContext(first));
    static DataUnit seen;
    Callback cb([](void*, void*) { seen = SchedContext::current().value(); }, nullptr);
    Callback join_cb(
        [](void* rm, void*) {
            DataUnit x;
            static_cast<ScriptedRm*>(rm)->join();
            (void)x;
        },
        &r);
    SchedContext inner = SchedContext::swtch(SchedContext(second));
    EXPECT_EQ(inner.value(), first);  // swtch hands back the previous context
    cb.exec(nullptr);
    EXPECT_EQ(seen, first);
    EXPECT_EQ(SchedContext::current().value(), second);  // restored after the callback
    join_cb.exec(nullptr);
    SchedContext::swtch(inner);
    SchedContext::swtch(prev);
    EXPECT_EQ(SchedContext::current().value().size(), 0u);

    // Built with no context: runs with none, whatever is current when it runs.
    Callback plain([](void*, void*) { seen = SchedContext::current().value(); }, nullptr);
    SchedContext p2 = SchedContext::swtch(SchedContext(second));
    plain.exec(nullptr);
    EXPECT_EQ(seen.size(), 0u);
    SchedContext::swtch(p2);

    // A step that goes on from the run queue (a deletion after its children were
    // counted): made inside a callback that runs under the first transaction, run by a
    // dispatch pass while the second is current. It runs under the first and joins it.
    ScriptedRm r2("r2");
    static ScriptedRm* later;
    later = &r2;
    SchedContext p3 = SchedContext::swtch(SchedContext(first));
    Callback step(
        [](void*, void*) {
            post_callback(Callback(
                              [](void*, void*) {
                                  seen = SchedContext::current().value();
                                  later->join();
                              },
                              nullptr),
                          nullptr);
        },
        nullptr);
    SchedContext::swtch(SchedContext(second));
    step.exec(nullptr);
    seen = DataUnit();
    dispatch_recursive(0);
    EXPECT_EQ(seen, first);
    SchedContext::swtch(p3);

    PxactImpl* x1 = dynamic_cast<PxactImpl*>(PxactImpl::lookup(first)->obj());
    PxactImpl* x2 = dynamic_cast<PxactImpl*>(PxactImpl::lookup(second)->obj());
    EXPECT_TRUE(x1->joined(r.puid()));
    EXPECT_FALSE(x2->joined(r.puid()));
    EXPECT_TRUE(x1->joined(r2.puid()));
    EXPECT_FALSE(x2->joined(r2.puid()));
    EXPECT_TRUE(PxactTm::mgr().ap_end(second));
    // Ending any transaction clears the fallback: an empty context finds none.
    EXPECT_EQ(PxactTm::mgr().xid().size(), 0u);
    EXPECT_FALSE(r.join());
    EXPECT_NE(std::strstr(frame.get()->reason(), "Failed \"xact()\""), nullptr);
    frame.set(nullptr);
    EXPECT_TRUE(PxactTm::mgr().ap_end(first));
    EXPECT_EQ(phases_of(":commit").size(), 2u);  // r and r2
}

TEST_F(PxactTest, EndOfUnknownXidAndUnregisterOfUnknownManager) {
    DataUnit empty;
    DataUnit other = PuidImpl::make_bytes(POBJ_TYPE_BS_RM, 1);
    for (const DataUnit* x : {&empty, &other}) {
        unsigned long lost = stat("end_xactlost");
        EXPECT_FALSE(PxactTm::mgr().ap_end(*x));
        EXPECT_EQ(stat("end_xactlost"), lost + 1);
        frame.set(nullptr);
    }
    ScriptedRm r("r");
    unsigned long nf = stat("unr_notfound");
    EXPECT_TRUE(PxactTm::mgr().rm_unregister(r.puid()));
    EXPECT_EQ(stat("unr_notfound"), nf + 1);
    EXPECT_TRUE(PxactTm::mgr().rm_register(r.puid()));
    EXPECT_TRUE(PxactTm::mgr().rm_unregister(r.puid()));
    EXPECT_EQ(stat("unr_notfound"), nf + 1);
}

TEST_F(PxactTest, StatisticsRecordLayout) {
    ASSERT_TRUE(InitConf::run_all(2));
    DbgStatsNode* node = DbgStatsNode::lookup_node("pxactimpl");
    ASSERT_NE(node, nullptr);
    ASSERT_NE(DbgStatsNode::lookup_node("pobj"), nullptr);
    char* words[] = {const_cast<char*>("pxactimpl")};
    DbgStatsArgv args(words, 1, 1);
    node->handler.exec(&args);
    ASSERT_EQ(args.stat, &pxact_stats());

    DataUnit values;
    PstatTmpl* tmpl = nullptr;
    unsigned long n = 0;
    ASSERT_TRUE(pxact_stats().getallvalues(values, tmpl, n));
    ASSERT_EQ(n, 40u);
    struct {
        unsigned long index;
        const char* name;
        const char* descr;
    } spots[] = {{0, "a_tm", "Active transaction mgrs"},
                 {8, "call_register", "Call rm_register"},
                 {28, "end_objfail", "End, object failed"},
                 {39, "ab_error", "Abort, error"}};
    for (auto& s : spots) {
        EXPECT_STREQ(tmpl[s.index].name, s.name);
        EXPECT_STREQ(tmpl[s.index].descr, s.descr);
    }
    char* name;
    char* title;
    ASSERT_TRUE(pxact_stats().info(name, title));
    EXPECT_STREQ(name, "PxactImplStats");
    EXPECT_EQ(stat("a_tm"), 1u);
}

}  // namespace

namespace {

// A resource manager with a participant that keeps state until the second phase; at
// its commit it notes whether the transaction's decision was on record.
class DurableRm : public PxactRmImpl {
  public:
    DurableRm(std::string name, bool commit_ok = true)
        : PxactRmImpl(POBJ_TYPE_BS_RM), name_(std::move(name)), commit_ok_(commit_ok) {
        setpuid(Puid::new_puid(this, POBJ_TYPE_BS_RM));
        publish();
    }
    void* schema() override { return nullptr; }
    bool open(void*) override { return true; }
    bool precommit(const DataUnit&) override { return true; }
    bool commit(const DataUnit& xid) override {
        decided_at_commit = PxactLog::decision(PxactLog::gtid(xid)) == PxactLog::COMMITTED;
        journal.push_back(name_ + ":commit");
        return commit_ok_;
    }
    bool abort(const DataUnit&) override {
        journal.push_back(name_ + ":abort");
        return true;
    }
    void durable_parts(const DataUnit&, std::vector<std::string>& parts) override {
        parts.push_back(PxactLog::file_part("/nowhere/" + name_));
    }
    bool join() {
        DataUnit xid;
        return PxactTm::mgr().rm_join(puid(), xid);
    }
    bool decided_at_commit = false;

  private:
    std::string name_;
    bool commit_ok_;
};

// The commit decision: recorded before the second phase when more than one participant
// keeps state, dropped when all committed, kept when one could not; a decision that
// cannot be recorded rolls the transaction back and says so.
TEST_F(PxactTest, TheDecisionIsRecordedBeforeTheSecondPhase) {
    char tmpl[] = "/tmp/vxpxlog.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string folder = tmpl;
    struct Case {
        const char* what;
        int participants;
        bool last_commit_ok;
        bool folder_ok;
        bool ended;  // what ap_end returns
        PxactTmImpl::Outcome outcome;
        bool decided_at_commit, decision_kept;
    };
    const Case cases[] = {
        {"two participants", 2, true, true, true, PxactTmImpl::OUTCOME_COMMITTED, true, false},
        {"one participant", 1, true, true, true, PxactTmImpl::OUTCOME_COMMITTED, false, false},
        {"a commit fails after the decision", 2, false, true, true,
         PxactTmImpl::OUTCOME_COMMITTED_PENDING, true, true},
        {"a commit fails without a decision", 1, false, true, false, PxactTmImpl::OUTCOME_FAILED,
         false, false},
        {"the decision cannot be recorded", 2, true, false, false, PxactTmImpl::OUTCOME_ABORTED,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        journal.clear();
        PxactLog::reset_for_tests();
        PxactLog::set_sync(false);
        PxactLog::set_folder(folder);
        uint32_t inst, epoch;
        ASSERT_TRUE(PxactLog::run_identity(inst, epoch));  // known before the folder goes
        if (!c.folder_ok) PxactLog::set_folder(folder + "/missing");
        std::vector<std::unique_ptr<DurableRm>> rms;
        for (int i = 0; i < c.participants; i++)
            rms.push_back(std::make_unique<DurableRm>("rm" + std::to_string(i),
                                                      i + 1 < c.participants || c.last_commit_ok));
        DataUnit x = PxactTm::mgr().ap_start();
        for (auto& rm : rms) ASSERT_TRUE(rm->join());
        std::string gtid = PxactLog::gtid(x);
        bool ended;
        {
            PMIException scope;
            ended = PxactTm::mgr().ap_end(x);
        }
        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ(PxactTmImpl::last_outcome(), c.outcome);
        for (auto& rm : rms) EXPECT_EQ(rm->decided_at_commit, c.decided_at_commit);
        if (c.outcome == PxactTmImpl::OUTCOME_ABORTED) {
            EXPECT_EQ(phases_of("commit").size(), 0u);
            EXPECT_EQ(phases_of("abort").size(), rms.size());
        }
        PxactLog::set_folder(folder);
        EXPECT_EQ(PxactLog::decision(gtid) == PxactLog::COMMITTED, c.decision_kept);
        PxactLog::forget(gtid);
    }
    PxactLog::reset_for_tests();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// One decision for a group of transactions: each member finds it under its own id, it
// stays until every file participant is gone, and an unreadable decision file makes
// the answer for a member unknown rather than "not committed".
TEST_F(PxactTest, AGroupDecisionAnswersForEveryMember) {
    char tmpl[] = "/tmp/vxgroupdec.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, a = dir + "/a.undo", b = dir + "/b.undo";
    PxactLog::reset_for_tests();
    PxactLog::set_sync(false);
    PxactLog::set_folder(dir);
    std::ofstream(a) << "u";
    std::ofstream(b) << "u";
    std::string err;
    ASSERT_TRUE(PxactLog::record_commit("g",
                                        {PxactLog::file_part(a), PxactLog::file_part(b),
                                         PxactLog::member_part("m1"), PxactLog::member_part("m2")},
                                        &err))
        << err;
    std::vector<std::string> parts;
    EXPECT_EQ(PxactLog::decision("m1", &parts), PxactLog::COMMITTED);
    EXPECT_EQ(parts.size(), 4u);
    EXPECT_EQ(PxactLog::decision("m2"), PxactLog::COMMITTED);
    EXPECT_EQ(PxactLog::decision("m3"), PxactLog::NONE);

    std::filesystem::remove(a);
    PxactLog::settle("m1", nullptr);  // b still has work: kept
    EXPECT_EQ(PxactLog::decision("g"), PxactLog::COMMITTED);

    std::ofstream(dir + "/.vx_commit.x") << "not a decision";
    EXPECT_EQ(PxactLog::decision("m3", nullptr, &err), PxactLog::DAMAGED);
    EXPECT_EQ(PxactLog::decision("m2"), PxactLog::COMMITTED);  // found before it matters
    std::filesystem::remove(dir + "/.vx_commit.x");

    std::filesystem::remove(b);
    PxactLog::settle("m2", nullptr);
    EXPECT_TRUE(PxactLog::decided().empty());
    PxactLog::reset_for_tests();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
