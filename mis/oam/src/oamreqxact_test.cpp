// Per-object request transactions over the fixture tree: locks, deletion while waiting,
// access refusals, the commit rule and the object registry.
#include "mis/OamReqXact.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "oam_fixture.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

namespace {

std::vector<std::string> touched;  // objects a step read under its lock

// A get-like step: locks its object, then answers `answer` (or a get result).
class ProbeXact : public OamReqXact {
  public:
    // Gives no steps, so the counting calls of the base class do nothing for this probe.
    ProbeXact(ActXactDesc& d, LookupData& ld, RsrcLockType t, MessType answer)
        : OamReqXact(d, nullptr, ld), type_(t), answer_(answer) {}
    bool perform(const Callback& done) override {
        cont = done;
        // With the object gone there is nothing to lock: the reply is set first, then done tells
        // the activity that the step is over.
        if (!GetMOI()) {
            deleted_moi();
            done.exec(nullptr);
            return true;
        }
        return lock_object(type_, Callback(&ProbeXact::locked, this));
    }
    // Runs from lock_answer() once the lock is granted. The reply must be in place before the
    // continuation, which may go straight on to the commit decision.
    static void locked(void* me, void*) {
        auto* x = static_cast<ProbeXact*>(me);
        touched.push_back("touched");
        Message* m = Message::new_message(x->answer_);
        oam_reply_header(m, x->_req());
        *x->reply = m;
        x->cont.exec(nullptr);
    }

  private:
    RsrcLockType type_;
    MessType answer_;
};

using Recorder = ReplyRecorder;

// An operation made of the shared steps alone: its own counters, an empty delete result
// for a base object its filter does not match, and an operation that answers a delete
// result.
enum : unsigned long {
    // These are indexes into the counters, and S_N is their number. The rows of kStepsTmpl must
    // keep this order, because moved() looks up names by the same index.
    S_PERFORM,
    S_LOCK,
    S_GRANTED,
    S_FILTER,
    S_FILTERFAIL,
    S_DONEFILTER,
    S_MATCH,
    S_NOMATCH,
    S_INVALID,
    S_RESLIM,
    S_PROCFAIL,
    S_N
};
const PstatTmpl kStepsTmpl[] = {
    {"perform", "", S_PERFORM},       {"lock", "", S_LOCK},
    {"granted", "", S_GRANTED},       {"filter", "", S_FILTER},
    {"filterfail", "", S_FILTERFAIL}, {"donefilter", "", S_DONEFILTER},
    {"match", "", S_MATCH},           {"nomatch", "", S_NOMATCH},
    {"invalid", "", S_INVALID},       {"reslim", "", S_RESLIM},
    {"procfail", "", S_PROCFAIL},
};
Pstatistic& steps_stats() {
    static auto* s = new Pstatistic("StepsProbe", "Shared steps", kStepsTmpl, S_N);
    return *s;
}
// The values go by position: the record, the reply for no match, then the counter indexes. No
// counters for lock answers are given, so just the shared steps are counted.
const ReqSteps kProbeSteps = {
    &steps_stats, MessType::DeleteRes, S_PERFORM, S_LOCK,    S_GRANTED, S_FILTER,
    S_FILTERFAIL, S_DONEFILTER,        S_MATCH,   S_NOMATCH, S_INVALID, S_RESLIM,
    S_PROCFAIL};

class StepsXact : public OamReqXact {
  public:
    StepsXact(ActXactDesc& d, LookupData& ld) : OamReqXact(d, nullptr, ld, &kProbeSteps) {}
    bool perform(const Callback& done) override {
        // False means that the request has been answered and done has run, so this step is over
        // and true is returned without locking.
        if (!begin_steps(done)) return true;
        return lock_then_filter(LOCK_EXCL);
    }
    void start_operation() override {
        touched.push_back("operation");
        Message* m = Message::new_message(MessType::DeleteRes);
        oam_reply_header(m, _req());
        set_reply(m);
        // A match leaves the finish to the operation. Without this call the continuation would not
        // run and the activity would wait for good.
        finish_steps();
    }
};

// The counters of the probe that moved since `before`, "name=n ...".
std::string moved(const std::vector<unsigned long>& before) {
    std::string s;
    for (unsigned long i = 0; i < S_N; ++i) {
        // The record lives as long as the process, so the difference from the snapshot is what
        // counts. Counters that did not move are left out, so an unexpected one shows up as extra
        // text.
        unsigned long n = steps_stats().counter(i) - before[i];
        if (n)
            s += (s.empty() ? "" : " ") + std::string(kStepsTmpl[i].name) + "=" + std::to_string(n);
    }
    return s;
}

class OamReqXactTest : public ::testing::Test {
  protected:
    OamReqXactTest() {
        a = tree.add(tree.system, OamTree::name_ava("a"));
        touched.clear();
    }
    // Pending work is run first, since an activity may still be finishing. After that each test
    // must leave no activity, descriptor, transaction, registry record or lock behind.
    ~OamReqXactTest() override {
        drain();
        for (OamXactStatCounter c : {OX_A_ACT, OX_A_DESC, OX_A_XACT, OX_A_REQXACT, OX_A_HREF})
            EXPECT_EQ(oamxact_stats().counter(c), 0u) << "counter " << c;
        EXPECT_EQ(OamReqXact::href_records(), 0u);
        EXPECT_EQ(RsrcLock::lock_count(), 0u);
    }
    Message* request(MessType t, MessScopeType scope) {
        auto* r = static_cast<ScopedReqMess*>(Message::new_message(t));
        // AccessRefusalsByActionBondAndScope looks for this id in the replies, which shows that
        // the header was taken from the request.
        r->id = 3;
        r->scope = MessScope(scope, 1);
        r->oc.encode_oid(TAG_CONT(0), Oid(kTestClass));
        r->oi = tree.dn({"a"});
        return r;
    }
    Recorder* activity(MessType t, MessScopeType scope) {
        auto* act = new Recorder(request(t, scope));
        act->sent = &sent;
        // A wider scope ends with a final response of its own, so it is set up here. It is the
        // last "8" the tests expect in `sent`, after the replies for single objects.
        if (scope != BASE_OBJECT) act->resp = Message::new_message(MessType::GetRes);
        return act;
    }
    // Hangs one transaction on object `a` under the activity. The activity owns it from then on:
    // deleting the activity also removes the transaction from the registry.
    ProbeXact* step(Recorder* act, RsrcLockType lt, MessType answer = MessType::GetRes,
                    ActXactBond bond = BOND_ATOMIC) {
        auto* d = new OamActXactDesc(*act, &act->desc, bond, nullptr);
        LookupData ld;
        ld.type = LOOKUP_LOCAL;
        ld.local = MOIHandle(a->puid());
        auto* x = new ProbeXact(*d, ld, lt, answer);
        d->xact = x;
        return x;
    }
    OamTree tree;
    LocalMOI* a;
    std::vector<std::string> sent;
    PMIException frame;
};

TEST_F(OamReqXactTest, ObjectIsTouchedOnlyUnderItsGrantedLock) {
    // Both lock types must wait for an exclusive holder, so the same sequence is expected for
    // each.
    for (RsrcLockType lt : {LOCK_SHARE, LOCK_EXCL}) {
        SCOPED_TRACE(lt);
        // Free: granted at once.
        sent.clear();
        touched.clear();
        Recorder* act = activity(MessType::GetReq, BASE_OBJECT);
        step(act, lt);
        act->perform(nullptr);
        drain();
        EXPECT_EQ(joined(sent), "8");
        EXPECT_EQ(touched.size(), 1u);

        // Held exclusively by another request: waits, then asks again and is granted.
        sent.clear();
        touched.clear();
        Recorder* other = activity(MessType::SetReq, BASE_OBJECT);
        // Taken directly in the name of an activity that is not performed. That is why `other` has
        // to be deleted by hand below, while `act` goes once it has answered.
        ASSERT_EQ(RsrcLock::acquire(a->puid(), other->puid(), LOCK_EXCL), LOCK_GRANTED);
        act = activity(MessType::GetReq, BASE_OBJECT);
        step(act, lt);
        act->perform(nullptr);
        drain();
        EXPECT_EQ(joined(sent), "");
        EXPECT_TRUE(touched.empty());
        // The release sends LOCK_FREE to the waiting transaction, which asks again and is then
        // granted. One touch in the end shows that the operation did not run on the first of these
        // two answers.
        RsrcOwner::release(other->puid());
        drain();
        EXPECT_EQ(joined(sent), "8");
        EXPECT_EQ(touched.size(), 1u);
        delete other;
    }
}

TEST_F(OamReqXactTest, LockRefusalsAnswerWithoutTouchingTheObject) {
    // Deadlock in earnest: the request's activity shares the object with another one
    // and asks for it exclusively.
    Recorder* other = activity(MessType::GetReq, BASE_OBJECT);
    ASSERT_EQ(RsrcLock::acquire(a->puid(), other->puid(), LOCK_SHARE), LOCK_GRANTED);
    Recorder* act = activity(MessType::SetReq, BASE_OBJECT);
    // The request now waits for `other` to give up its share while holding one itself. The lock
    // table answers LOCK_DEADLOCK, which becomes ResourceLimit, sent as "45".
    ASSERT_EQ(RsrcLock::acquire(a->puid(), act->puid(), LOCK_SHARE), LOCK_GRANTED);
    step(act, LOCK_EXCL, MessType::SetRes);
    act->perform(nullptr);
    drain();
    EXPECT_EQ(joined(sent), "45");
    EXPECT_TRUE(touched.empty());
    delete other;

    // Every answer of the lock table that is not a grant.
    struct Case {
        RsrcLockResult result;
        MessType reply;
    } cases[] = {
        {LOCK_DEADLOCK, MessType::ResourceLimit},
        {LOCK_CONFLICT, MessType::ProcessFailure},
        {LOCK_INVALID, MessType::ProcessFailure},
        {LOCK_PROCESSERR, MessType::ProcessFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        Recorder* act2 = activity(MessType::GetReq, BASE_OBJECT);
        ProbeXact* x = step(act2, LOCK_SHARE);
        int conts = 0;
        // perform() is not run here, so the continuation is put in by hand. It counts its calls,
        // because each refusal must finish the steps exactly once.
        x->cont = Callback([](void* n, void*) { ++*static_cast<int*>(n); }, &conts);
        RsrcLockData d{c.result, PuidImpl(), LOCK_SHARE};
        // Handing the answer over directly reaches results that are hard to bring about with real
        // locks.
        OamReqXact::lock_answer(x, &d);
        EXPECT_EQ(conts, 1);
        ASSERT_NE(*x->reply, nullptr);
        EXPECT_EQ((*x->reply)->type(), c.reply);
        EXPECT_TRUE(touched.empty());
        delete act2;
    }
}

TEST_F(OamReqXactTest, ObjectDeletedWhileWaitingForItsLock) {
    struct Case {
        MessScopeType scope;
        // The bond goes with the scope: the single request is atomic, while the scoped one commits
        // object by object.
        ActXactBond bond;
        const char* want;  // a single request hears of it, a scoped one skips the object
    } cases[] = {{BASE_OBJECT, BOND_ATOMIC, "15"}, {ALL_LEVELS, BOND_COMMIT, "8"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope);
        sent.clear();
        Recorder* deleter = activity(MessType::DeleteReq, BASE_OBJECT);
        ASSERT_EQ(RsrcLock::acquire(a->puid(), deleter->puid(), LOCK_EXCL), LOCK_GRANTED);
        Recorder* act = activity(MessType::GetReq, c.scope);
        step(act, LOCK_SHARE, MessType::GetRes, c.bond);
        act->perform(nullptr);
        drain();
        MOIHandle h(a->puid());
        // Just the transactions are told; object `a` itself stays in the tree. So the later null
        // from GetMOI() comes from the cleared paged_out_, not from a handle that finds nothing.
        OamReqXact::notify_delete(h);
        // LOCK_FREE now reaches a transaction without an object. The base request gets NoSuchOI,
        // "15"; the scoped one sends just its final "8".
        RsrcOwner::release(deleter->puid());
        drain();
        EXPECT_EQ(joined(sent), c.want);
        EXPECT_TRUE(touched.empty());
        delete deleter;
    }
}

TEST_F(OamReqXactTest, ErrorRepliesAbortAndListErrorsCommit) {
    struct Case {
        MessType answer;
        int state;
    } cases[] = {
        {MessType::GetRes, ActXactDesc::STATE_COMMIT},
        {MessType::GetListErr, ActXactDesc::STATE_COMMIT},
        {MessType::SetListErr, ActXactDesc::STATE_COMMIT},
        {MessType::ProcessFailure, ActXactDesc::STATE_ABORT},
        {MessType::NoSuchAction, ActXactDesc::STATE_ABORT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        sent.clear();
        Recorder* act = activity(MessType::GetReq, ALL_LEVELS);
        step(act, LOCK_SHARE, c.answer, BOND_COMMIT);
        // These counters keep running from one case to the next, so the differences are compared.
        // Exactly one of commit and abort must move by one.
        unsigned long commits = oamxact_stats().counter(OX_RXX_COMMIT);
        unsigned long aborts = oamxact_stats().counter(OX_RXX_ABORT);
        act->perform(nullptr);
        drain();
        bool committed = c.state == ActXactDesc::STATE_COMMIT;
        EXPECT_EQ(oamxact_stats().counter(OX_RXX_COMMIT) - commits, committed ? 1u : 0u);
        EXPECT_EQ(oamxact_stats().counter(OX_RXX_ABORT) - aborts, committed ? 0u : 1u);
        // The reply leaves either way, then the final response.
        EXPECT_EQ(joined(sent), std::to_string(static_cast<int>(c.answer)) + " 8");
    }
}

TEST_F(OamReqXactTest, AccessRefusalsByActionBondAndScope) {
    struct Case {
        int action;
        bool with_response;
        ActXactBond bond;
        MessScopeType scope;
        // A fatal refusal shows up in resp and leaves the object without a reply; otherwise it is
        // the other way round. For example, action 1 gives -1 and 16 when atomic, but 16 and the
        // prepared 8 with BOND_COMMIT.
        int reply;  // the object's reply type, -1 none
        int resp;   // the activity's final message type, -1 none
    } cases[] = {
        {0, true, BOND_ATOMIC, BASE_OBJECT, -1, 16},  {0, true, BOND_COMMIT, ALL_LEVELS, 16, 8},
        {0, true, BOND_COMMIT, BASE_OBJECT, 16, -1},  {1, true, BOND_ATOMIC, ALL_LEVELS, -1, 16},
        {1, true, BOND_COMMIT, ALL_LEVELS, 16, 8},    {2, true, BOND_COMMIT, ALL_LEVELS, -1, 16},
        {3, true, BOND_COMMIT, ALL_LEVELS, 24, 8},    {1, false, BOND_COMMIT, ALL_LEVELS, 24, 8},
        {1, false, BOND_ATOMIC, BASE_OBJECT, 24, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "action " << c.action << " bond " << c.bond << " scope " << c.scope);
        Recorder* act = activity(MessType::GetReq, c.scope);
        ProbeXact* x = step(act, LOCK_SHARE, MessType::GetRes, c.bond);
        // The policy gives the same action for every question, and with_response decides whether
        // the decision has a message to offer. Without one the reply is 24, ProcessFailure, even
        // when atomic.
        ACE ace(ace_policy::fixed(c.action, c.with_response));
        ACEDecision d = ace.check_access(act->request, act, ACEGlobals::null_oc_component_list,
                                         ACEGlobals::null_ace_context, 1);
        x->access_denied(d, c.action);
        EXPECT_EQ(*x->reply ? static_cast<int>((*x->reply)->type()) : -1, c.reply);
        if (*x->reply) {
            EXPECT_EQ((*x->reply)->id, 3);
        }
        EXPECT_EQ(act->resp ? static_cast<int>(act->resp->type()) : -1, c.resp);
        // The activity was not performed, so nothing else would free it.
        delete act;
    }
}

// The per-object question names the object the transaction found, and a rule on its
// class and name decides it.
TEST_F(OamReqXactTest, PerObjectAccessQuestionNamesTheObject) {
    Recorder* act = activity(MessType::SetReq, ALL_LEVELS);
    // An arbitrary value, there just to show that the activity's access data reaches the question
    // unchanged.
    act->access_data.encode_int(TAG_UNIV(2), 5);
    ProbeXact* x = step(act, LOCK_EXCL, MessType::SetRes, BOND_COMMIT);
    ACEReqData q = x->ace_req_data(ACE_OP_SET);
    EXPECT_EQ(q.operation, ACE_OP_SET);
    // The request itself names `a` too, but the question takes the name from the descriptor, where
    // the constructor put the name of the object found.
    EXPECT_EQ(DataUnit(q.oi), DataUnit(a->fdn()));
    Oid oc;
    ASSERT_TRUE(q.oc.tag() == TAG_CONT(0));
    ASSERT_TRUE(q.oc.decode_oid(oc));
    EXPECT_EQ(oc, a->object_class());
    EXPECT_EQ(DataUnit(q.access), DataUnit(act->access_data));
    EXPECT_EQ(q.request, act->request) << "who asked comes from the request";
    EXPECT_FALSE(q.value);
    EXPECT_EQ(q.scope.type, BASE_OBJECT);

    ACERuleTable rules;
    std::string error;
    // The rule covers one operation on the class, with any name, and gives action 4. The same
    // question asked for a delete falls outside it and gets 1.
    ASSERT_TRUE(rules.parse(std::string("set ") + kTestClass + " * 4\n", error)) << error;
    ACE ace(rules.policy());
    EXPECT_EQ(ace.check_access(q).get_enforcement_action(), 4);
    q.operation = ACE_OP_DELETE;
    EXPECT_EQ(ace.check_access(q).get_enforcement_action(), 1);
    delete act;
}

TEST_F(OamReqXactTest, RegistryRecordsFollowTheirTransactions) {
    Recorder* act = activity(MessType::GetReq, ALL_LEVELS);
    ProbeXact* x1 = step(act, LOCK_SHARE);
    ProbeXact* x2 = step(act, LOCK_SHARE);
    // Both transactions are on the same object and so share one record.
    EXPECT_EQ(OamReqXact::href_records(), 1u);
    EXPECT_EQ(x1->moi, a);
    MOIHandle h(a->puid());
    // This plays the notice alone, without a real page-out. The descriptor must then hold the key
    // instead of the full name.
    OamReqXact::notify_pageOut(h);
    EXPECT_EQ(x1->moi, nullptr);
    EXPECT_EQ(x2->moi, nullptr);
    EXPECT_EQ(DataUnit(x1->odesc()->oi), DataUnit(a->key()));
    // The object is still published, so resolving its identity brings it back, to the
    // asking transaction and to the other one that lost it.
    EXPECT_EQ(x1->GetMOI(), a);
    EXPECT_EQ(x2->moi, a);
    EXPECT_EQ(DataUnit(x2->odesc()->oi), DataUnit(a->fdn()));
    EXPECT_EQ(OamReqXact::href_records(), 1u);
    delete act;
    EXPECT_EQ(OamReqXact::href_records(), 0u);
}

// An instance of a pageable class that leaves memory while a request's transaction is
// registered on it (looked up, not yet locked): the transaction must let go of it, and
// without a way back the request hears that the object is gone.
TEST_F(OamReqXactTest, PageOutLeavesNoTransactionHoldingTheInstance) {
    constexpr const char* kPaged = "1.3.6.1.4.1.32473.99.3.51";
    PageableClass rec{};
    // The record was zeroed and the copy stops one short of its size, so the text stays
    // terminated. The table ends with a null pointer.
    rec.hint = 1;
    std::strncpy(rec.oid, kPaged, sizeof rec.oid - 1);
    const PageableClass* table[2] = {&rec, nullptr};
    ManagedObjectClass::set_pageable_classes(table);
    static PackageInfo none[1];
    auto cls = std::make_unique<LocalMOC>(Oid(kPaged), U32PackageInfoDict(none, 0),
                                          OidAttributeInfoDict(), OidAttributeGroupInfoDict(),
                                          OidActionInfoDict(), 0);
    ASSERT_EQ(cls->is_pageable(), PAGING_ON);
    Asn1Value ava = OamTree::name_ava("p");
    Asn1Value fdn = tree.system->fdn().copy();
    fdn.add_component(OamTree::rdn({ava}));
    // Built by hand rather than through the tree, because the object needs this pageable class.
    // Registering it makes its identity resolvable, and pageListCreate() puts it on the list that
    // pageOut() takes from.
    auto* p = new LocalMOI(fdn, ava, tree.system->puid(), Oid(), *cls,
                           LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 7001)));
    LookupData pl;
    pl.type = LOOKUP_LOCAL;
    pl.ava = ava;
    p->init_moh(pl.local);
    p->register_self(pl);
    cls->pageListCreate(p);

    Recorder* act = activity(MessType::GetReq, BASE_OBJECT);
    auto* d = new OamActXactDesc(*act, &act->desc, BOND_ATOMIC, nullptr);
    LookupData ld;
    ld.type = LOOKUP_LOCAL;
    ld.local = MOIHandle(p->puid());
    auto* x = new ProbeXact(*d, ld, LOCK_SHARE, MessType::GetRes);
    d->xact = x;
    // The transaction must really hold the instance first, otherwise the null expected after the
    // page-out would prove nothing.
    ASSERT_EQ(x->moi, p);

    // A real page-out this time, reaching the transaction through the hook installed at start-up.
    ASSERT_TRUE(cls->pageOut());
    EXPECT_TRUE(cls->page_list().empty());
    EXPECT_EQ(x->moi, nullptr);
    // GetMOI() does try the handle here, since the object was paged out and not deleted. It gets
    // nothing back, so the base request hears NoSuchOI, "15".
    act->perform(nullptr);
    drain();
    EXPECT_EQ(joined(sent), "15");
    EXPECT_TRUE(touched.empty());
    // The class goes while the table is still installed, and the table is withdrawn before `rec`,
    // which lives on this stack, disappears.
    cls.reset();
    ManagedObjectClass::set_pageable_classes(nullptr);
}

TEST_F(OamReqXactTest, SharedStepsAnswerTheFilterAndCountInTheOperationsRecord) {
    Asn1Value nothing;  // an empty `or` matches nothing
    // A construct with no parts, so no alternative can be true. It is still a filter, unlike the
    // empty value of the first case, for which start_filter() makes none.
    nothing.start_construct(TAG_CONT(10), 0);
    struct Case {
        const char* what;
        MessScopeType scope;
        Asn1Value filter;
        const char* want;
        // Needed because the first two cases both send "12": one from the operation, the other as
        // the empty result for no match. This and the counters tell them apart.
        bool operation;
        const char* counted;
    } cases[] = {
        {"match", BASE_OBJECT, Asn1Value(), "12", true,
         "perform=1 lock=1 granted=1 filter=1 donefilter=1 match=1"},
        {"no match on the base object: the empty result", BASE_OBJECT, nothing, "12", false,
         "perform=1 lock=1 granted=1 filter=1 donefilter=1 nomatch=1"},
        // Only the scoped request's own final reply (set up by activity()).
        {"no match in a wider scope: nothing for the object", NTH_LEVEL, nothing, "8", false,
         "perform=1 lock=1 granted=1 filter=1 donefilter=1 nomatch=1"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        touched.clear();
        std::vector<unsigned long> before;
        // Taken anew for each case, as the counters still carry what the earlier cases added.
        for (unsigned long i = 0; i < S_N; ++i) before.push_back(steps_stats().counter(i));
        Recorder* act = activity(MessType::DeleteReq, c.scope);
        static_cast<ScopedReqMess*>(act->request)->filter = c.filter;
        auto* d = new OamActXactDesc(*act, &act->desc, BOND_ATOMIC, nullptr);
        LookupData ld;
        ld.type = LOOKUP_LOCAL;
        ld.local = MOIHandle(a->puid());
        d->xact = new StepsXact(*d, ld);
        act->perform(nullptr);
        drain();
        EXPECT_EQ(joined(sent), c.want);
        EXPECT_EQ(touched.size(), c.operation ? 1u : 0u);
        EXPECT_EQ(moved(before), c.counted);
    }
}

}  // namespace
