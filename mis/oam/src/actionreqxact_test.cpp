// M-ACTION over the fixture tree through the access point: the action type and the
// argument, the answers of the check, the perform step, the filter, the lock level and
// the per-object access check, behind a recording service access point.
#include "mis/ActionReqXact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mis/FdnCache.h"
#include "mis/OamAp.h"
#include "mis/OamLock.h"
#include "mis/OamMgmntAct.h"
#include "oam_fixture.h"
#include "pmi/Asn1Views.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "recording_sap.h"

namespace {

const char* const kWithArg = "1.3.6.1.4.1.99999.8.1";    // INTEGER argument
const char* const kNoArg = "1.3.6.1.4.1.99999.8.2";      // no argument
const char* const kUnchecked = "1.3.6.1.4.1.99999.8.3";  // no check function
// Has no entry in the fixture's dictionary, so the lookup gives null.
const char* const kUnknown = "1.3.6.1.4.1.99999.8.9";

// What the check of the test actions does.
struct CheckScript {
    // With 1 perform runs, with 2 the check supplies the result itself, and the refusal cases use
    // 3.
    int status = 1;
    bool with_message = false;     // a refusal carries an invalid-argument reply
    bool request_message = false;  // ... or, wrongly, a request
    bool throws = false;
    bool later = false;  // answers when the test says so
    bool perform_throws = false;
    long value = 0;  // the reply information of status 2
};
CheckScript script;
// Each entry keeps a transaction open. A test has to answer them before it ends, because the
// fixture's destructor expects no active transaction.
std::vector<Callback> waiting;  // checks that answer later
int performs = 0;

// The message flags are alternatives: with both set, the second message would replace the first
// without freeing it.
void answer(const Callback& done, const Asn1Value& arg) {
    CheckData c;
    c.status = script.status;
    if (script.with_message) {
        auto* m = static_cast<InvalidActionArg*>(Message::new_message(MessType::InvalidActionArg));
        m->action_info = arg;
        c.message = m;
    }
    if (script.request_message) c.message = Message::new_message(MessType::GetReq);
    if (script.status == 2) c.value.encode_int(TAG_INT, script.value);
    // The data lives on this stack frame, which is enough because done_check() uses it up during
    // the call. Any message in it passes to the transaction.
    done.exec(&c);
}

void check(LocalMOI*, const ActionInfo*, const Asn1Value& arg, Callback& done) {
    // Thrown before an answer is given, so start_operation() finds checked_ still false and takes
    // its failure path.
    if (script.throws) throw new ProcessFailX("check failed");
    if (script.later) {
        waiting.push_back(done);
        return;
    }
    answer(done, arg);
}

// The reply information: the argument plus 100, or 7 without argument.
void perform(LocalMOI*, const ActionInfo*, const Asn1Value& arg, Asn1Value& reply) {
    // Counted before the scripted failure, which is why the failing case expects one perform and
    // still the reply 24.
    ++performs;
    if (script.perform_throws) {
        // Raised through pobj_raise instead of thrown directly as in check(), so both ways of
        // reporting an error are covered.
        pobj_raise(new ProcessFailX("perform failed"));
        return;
    }
    long v = 7;
    // The comma keeps both steps under the condition: an argument of 5 gives 105, and no argument
    // leaves 7.
    if (arg) arg.decode_int(v), v += 100;
    reply.encode_int(TAG_INT, v);
}

// "<type>[L][ r=<reply information>]".
std::string describe(Message* m) {
    std::string s = std::to_string(static_cast<int>(m->type()));
    // Requests stop here because the cast to ResMess below holds for replies only.
    if (m->is_request()) return s;
    if (static_cast<ResMess*>(m)->linked) s += "L";
    if (m->type() == MessType::ActionRes) {
        const Asn1Value& info = static_cast<ActionRes*>(m)->action_reply;
        long v;
        // A reply without integer information shows its type alone, as the closing "10" of a
        // scoped request does.
        if (info && info.decode_int(v)) s += " r=" + std::to_string(v);
    }
    return s;
}

class ActionReqXactTest : public ::testing::Test {
  protected:
    ActionReqXactTest() {
        // The entries are static and filled once, then shared by the dictionaries of all tests in
        // this fixture.
        static ActionInfo infos[3];
        static bool made = false;
        if (!made) {
            made = true;
            // Only this entry has an argument syntax; the empty Asn1Type of the other two makes
            // start_operation() refuse an argument. The third also has no check function, so its
            // action goes straight to perform.
            infos[0].initialize(Oid(kWithArg), Asn1TypeNN(AK_INTEGER), Asn1Type(), check, perform,
                                nullptr);
            infos[1].initialize(Oid(kNoArg), Asn1Type(), Asn1Type(), check, perform, nullptr);
            infos[2].initialize(Oid(kUnchecked), Asn1Type(), Asn1Type(), nullptr, perform, nullptr);
        }
        // The class's own dictionary is put aside here and put back by the destructor.
        saved_actions = tree.test_class->actions;
        tree.test_class->actions = OidActionInfoDict(infos, 3);
        // The tree is a with the children b and c, so a scope below the base a selects exactly two
        // objects.
        a = tree.add(tree.system, OamTree::name_ava("a"));
        b = tree.add(a, OamTree::name_ava("b"));
        c = tree.add(a, OamTree::name_ava("c"));
        MisAccessControl::SetAce(&permit);
        fdn_cache_clear();
        script = CheckScript();
        waiting.clear();
        performs = 0;
    }
    ~ActionReqXactTest() override {
        // Outstanding work has to run first, because transactions still scheduled would show up in
        // the counters below.
        drain();
        // permit is a member of the fixture, so it must be uninstalled before it is destroyed.
        MisAccessControl::SetAce(nullptr);
        // The active counts must all be back at zero; a remainder means that a test left an
        // activity, transaction or lookup behind.
        for (OamXactStatCounter k : {OX_A_ACT, OX_A_MGMNTACT, OX_A_DESC, OX_A_XACT, OX_A_REQXACT,
                                     OX_A_OBJXACT, OX_A_LOOKUP, OX_A_HREF})
            EXPECT_EQ(oamxact_stats().counter(k), 0u) << "counter " << k;
        EXPECT_EQ(action_req_stats().counter(AR_A_XACT), 0u);
        EXPECT_EQ(RsrcLock::lock_count(), 0u);
        fdn_cache_clear();
        tree.test_class->actions = saved_actions;
    }
    // Wraps the identifier in the primitive [2] form, the one perform() decodes as an object
    // identifier.
    static Asn1Value type_of(const char* oid) {
        Asn1Value t;
        t.encode_oid(TAG_CONT(2), Oid(oid));
        return t;
    }
    static Asn1Value integer(long v) {
        Asn1Value i;
        i.encode_int(TAG_INT, v);
        return i;
    }
    ActionReq* request(const Asn1Value& type, const Asn1Value& arg, MessScopeType st = BASE_OBJECT,
                       MessSync sync = BEST_EFFORT, Asn1Value filter = Asn1Value()) {
        auto* r = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
        // The replies must carry this id; TypeArgumentAndCheck compares the last one with it.
        r->id = 17;
        r->oi = tree.dn({"a"});
        r->scope = MessScope(st, 0);
        r->sync = sync;
        r->filter = filter;
        r->action_type = type;
        r->action_info = arg;
        return r;
    }
    // The replies, each described, separated by " | ".
    std::string replies() {
        std::string s;
        for (Message* m : sap.kept) s += (s.empty() ? "" : " | ") + describe(m);
        return s;
    }
    // Replies may come only once the scheduler has run, hence the drain before they are read. They
    // stay in sap.kept for further checks until the next run clears them.
    std::string run(ActionReq* r) {
        sap.clear();
        OamAp::receive_req(r, sap);
        drain();
        return replies();
    }

    OamTree tree;
    OidActionInfoDict saved_actions;
    ACE permit{ace_policy::fixed(ACE_PERMIT)};
    RecordingSap sap;
    LocalMOI *a, *b, *c;
    PMIException frame;
};

TEST_F(ActionReqXactTest, TypeArgumentAndCheck) {
    Asn1Value local, empty_local;
    // A well-formed local form names no action and gives 23. The empty one below fails to decode,
    // is no identifier form either, and gives 44.
    local.encode_int(TAG_CONT(3), 1);
    empty_local.encode_octets(TAG_CONT(3), nullptr, 0);  // an INTEGER without contents
    Asn1Value text;
    text.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>("x"), 1);
    // The expected text has the format of describe(): "10 r=105" is an action reply with the
    // information 105, and a bare number is a reply of that type. performs tells whether the
    // object was really acted on, which the reply alone does not show when the check did the work.
    struct Case {
        const char* what;
        Asn1Value type, arg;
        CheckScript script;
        const char* want;
        int performs;
    } cases[] = {
        // The class names no action in the local form; one that is no INTEGER is malformed.
        {"local form", local, Asn1Value(), {}, "23", 0},
        {"local form without contents", empty_local, Asn1Value(), {}, "44", 0},
        {"unknown action", type_of(kUnknown), Asn1Value(), {}, "23", 0},
        {"missing argument", type_of(kWithArg), Asn1Value(), {}, "28", 0},
        {"argument against the syntax", type_of(kWithArg), text, {}, "28", 0},
        {"argument to an action without one", type_of(kNoArg), integer(1), {}, "28", 0},
        {"no argument", type_of(kNoArg), Asn1Value(), {}, "10 r=7", 1},
        {"checked and performed", type_of(kWithArg), integer(5), {}, "10 r=105", 1},
        {"done by the check",
         type_of(kWithArg),
         integer(5),
         {.status = 2, .value = 42},
         "10 r=42",
         0},
        {"refused with a message",
         type_of(kWithArg),
         integer(5),
         {.status = 3, .with_message = true},
         "30",
         0},
        {"refused without a message", type_of(kWithArg), integer(5), {.status = 3}, "24", 0},
        {"refused with a request",
         type_of(kWithArg),
         integer(5),
         {.status = 3, .request_message = true},
         "24",
         0},
        {"no check", type_of(kUnchecked), Asn1Value(), {.status = 3}, "10 r=7", 1},
        {"check throws", type_of(kWithArg), integer(5), {.throws = true}, "24", 0},
        {"perform fails", type_of(kWithArg), integer(5), {.perform_throws = true}, "24", 1},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        script = k.script;
        // The counter adds up over calls, so it restarts for each case.
        performs = 0;
        EXPECT_EQ(run(request(k.type, k.arg)), k.want);
        EXPECT_EQ(performs, k.performs);
        // A failed expectation above does not stop the loop, so back() is guarded against an empty
        // list.
        if (!sap.kept.empty()) {
            EXPECT_EQ(sap.kept.back()->id, 17);
        }
    }
}

TEST_F(ActionReqXactTest, ScopedActionsAndTheFilter) {
    // An empty `or` matches nothing, an empty `and` everything.
    Asn1Value none, all;
    none.start_construct(TAG_CONT(10), 0);
    all.start_construct(TAG_CONT(9), 0);
    struct Case {
        const char* what;
        MessScopeType scope;
        Asn1Value filter;
        const char* want;
        // The default lets the cases about the filter alone leave the action out.
        const char* action = kWithArg;
    } cases[] = {
        {"every object below", ALL_LEVELS_EXCEPT_BASE, all, "10L r=105 | 10L r=105 | 10"},
        {"none matches below", ALL_LEVELS_EXCEPT_BASE, none, "10"},
        {"base matches", BASE_OBJECT, all, "10 r=105"},
        // A confirmed request is answered even when its one object does not match.
        {"base does not match", BASE_OBJECT, none, "10"},
        // Objects the filter leaves out are not answered, not even that they lack the
        // action; those it chooses are.
        {"unknown action, none matches below", ALL_LEVELS_EXCEPT_BASE, none, "10", kUnknown},
        {"unknown action, base does not match", BASE_OBJECT, none, "10", kUnknown},
        {"unknown action, every object below", ALL_LEVELS_EXCEPT_BASE, all, "23L | 23L | 10",
         kUnknown},
        {"unknown action, base matches", BASE_OBJECT, all, "23", kUnknown},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The argument is sent with the unknown action too. start_operation() looks at info before
        // the argument, so the answer is 23 and not 28. For the scope below the base, b and c each
        // give a linked reply and an unlinked "10" closes the series.
        EXPECT_EQ(run(request(type_of(k.action), integer(5), k.scope, BEST_EFFORT, k.filter)),
                  k.want);
    }
}

TEST_F(ActionReqXactTest, LockLevelFromTheTableOrExclusive) {
    // A lock owner that exists only as a name; it competes with the action for the object.
    PuidImpl other = LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 990));
    // Sends one action whose check is held open and returns whether another owner could share the
    // object meanwhile. True means that the action holds a shared lock, false an exclusive one.
    auto held_shared_by_action = [&](bool shared_level, bool free_first) {
        if (shared_level) oamlockif::set_action_lock_level(Oid(kWithArg), OAM_LOCK_SHARE);
        script.later = true;
        if (free_first) {
            // Someone else holds the object: the action waits, and asks again when freed.
            EXPECT_EQ(RsrcLock::acquire(a->puid(), other, LOCK_EXCL), LOCK_GRANTED);
        }
        sap.clear();
        OamAp::receive_req(request(type_of(kWithArg), integer(5)), sap);
        drain();
        if (free_first) {
            // The check must not have been reached while the other owner holds the object.
            EXPECT_TRUE(waiting.empty());
            // The release frees the object, and the drain after it lets the waiting action ask
            // again and reach its check.
            RsrcLock::release(a->puid(), other);
            drain();
        }
        EXPECT_EQ(waiting.size(), 1u);
        // While the check runs the action holds the object's lock.
        bool shared = RsrcLock::test(a->puid(), other, LOCK_SHARE) == LOCK_GRANTED;
        script.later = false;
        for (const Callback& w : waiting) answer(w, integer(5));
        waiting.clear();
        drain();
        EXPECT_EQ(replies(), "10 r=105");
        // Takes the table entry away again, so that the next call starts without an override.
        oamlockif::set_action_lock_level(Oid(kWithArg), OAM_LOCK_NO_OVERRIDE);
        return shared;
    };
    EXPECT_FALSE(held_shared_by_action(false, false));  // no entry: exclusive
    EXPECT_TRUE(held_shared_by_action(true, false));    // the table's level
    // The table says shared, but the constructor set excl_after_free, so the second request after
    // the wait is exclusive.
    EXPECT_FALSE(held_shared_by_action(true, true));    // after a freed lock: exclusive
}

TEST_F(ActionReqXactTest, PerObjectAccessCheck) {
    struct Case {
        const char* what;
        // Each policy is run with best-effort and with atomic synchronisation. Only one object is
        // addressed, so both columns expect the same: 16 for a refusal, 24 where the access check
        // ends in a processing failure, and "10 r=105" where the action is carried out.
        ACEPolicy policy;
        const char* best_effort;
        const char* atomic;
    } cases[] = {
        {"0", ace_policy::fixed(0), "16", "16"},
        {"1", ace_policy::fixed(1), "16", "16"},
        {"2", ace_policy::fixed(2), "16", "16"},
        {"3", ace_policy::fixed(3), "24", "24"},
        {"4", ace_policy::fixed(4), "10 r=105", "10 r=105"},
        {"5", ace_policy::fixed(5), "24", "24"},
        {"refusal without response", ace_policy::fixed(1, false), "24", "24"},
        {"throw", ace_policy::throwing("no rules"), "24", "24"},
        {"unknown throw", ace_policy::throwing_unknown(), "24", "24"},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The policy is exchanged inside the installed engine, so SetAce need not be called for
        // each row.
        permit.set_policy(ace_policy::checking_each(k.policy));
        EXPECT_EQ(run(request(type_of(kWithArg), integer(5))), k.best_effort);
        EXPECT_EQ(run(request(type_of(kWithArg), integer(5), BASE_OBJECT, ATOMIC)), k.atomic);
    }
}

// Receives the finished internal activity and deletes it. The replies are turned into strings
// first because they are read from the activity's own queue.
void keep_replies(void* out, void* result) {
    auto* act = static_cast<OamInternActivity*>(static_cast<ActivityResult*>(result)->act);
    for (Message* m = act->replies.fiq(); m; m = act->replies.niq(m))
        static_cast<std::vector<std::string>*>(out)->push_back(describe(m));
    delete act;
}

TEST_F(ActionReqXactTest, ALockThatCannotBeHadLeavesTheObjectAlone) {
    // The caller shares the object with another activity; its action asks for the object
    // exclusively, which can never be granted.
    auto* caller = new OamMgmntActivity(Message::new_message(MessType::SetReq), sap);
    auto* other = new OamMgmntActivity(Message::new_message(MessType::GetReq), sap);
    // Two shared locks can stand side by side, so both are granted. The exclusive lock the action
    // needs then conflicts with the one held by other.
    ASSERT_EQ(RsrcLock::acquire(a->puid(), caller->puid(), LOCK_SHARE), LOCK_GRANTED);
    ASSERT_EQ(RsrcLock::acquire(a->puid(), other->puid(), LOCK_SHARE), LOCK_GRANTED);
    std::vector<std::string> got;
    // The request runs under the caller's descriptor, so its replies come through the callback and
    // not through sap.
    ASSERT_TRUE(OamAp::receive_req(request(type_of(kWithArg), integer(5)), &caller->desc,
                                   BOND_COMMIT, Callback(keep_replies, &got)));
    drain();
    EXPECT_EQ(joined(got), "45");
    // The script would let the check pass, so a count of zero shows that the action stopped at the
    // lock.
    EXPECT_EQ(performs, 0);
    EXPECT_TRUE(waiting.empty());
    // Nothing else in this test releases the two shared locks; they have to go with their
    // activities, since the destructor expects a lock count of zero.
    delete other;
    delete caller;
}

TEST_F(ActionReqXactTest, ObjectDeletedWhileTheCheckRuns) {
    // Holding the check back opens the gap between start_operation() and finish_operation() in
    // which the object disappears.
    script.later = true;
    sap.clear();
    OamAp::receive_req(request(type_of(kWithArg), integer(5)), sap);
    drain();
    ASSERT_EQ(waiting.size(), 1u);
    MOIHandle h(a->puid());
    OamReqXact::notify_delete(h);
    script.later = false;
    // The check passes with status 1, yet finish_operation() asks for the object again, finds it
    // gone and answers 15 without calling perform.
    answer(waiting.front(), integer(5));
    waiting.clear();
    drain();
    EXPECT_EQ(replies(), "15");
    EXPECT_EQ(performs, 0);
}

}  // namespace
