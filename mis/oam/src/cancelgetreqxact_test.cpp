// M-CANCEL-GET through the access point behind recording service access points: the
// cancelled M-GET's manager gets operation cancelled and the canceller its result;
// only M-GETs of the same access point are cancelled; late replies after a cancel or a
// detach are dropped; and the answers of a cancel map onto the cancel-get's outcome.
#include "mis/CancelGetReqXact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mis/ActionReqXact.h"
#include "mis/FdnCache.h"
#include "mis/GetReqXact.h"
#include "mis/OamAp.h"
#include "mis/OamMgmntAct.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "recording_sap.h"

namespace {

const char* const kSlowAttr = "1.3.6.1.4.1.99999.9.1";    // its fetch answers when told
const char* const kSlowAction = "1.3.6.1.4.1.99999.9.2";  // its check answers when told

std::vector<Callback> fetches;
std::vector<Callback> checks;

void slow_fetch(LocalMOI*, const AttributeInfo&, const Callback& done) {
    fetches.push_back(done);
}
void read_value(LocalMOI*, const AttributeInfo&, Asn1Value& out) {
    out.encode_int(TAG_INT, 1);
}
void slow_check(LocalMOI*, const ActionInfo*, const Asn1Value&, Callback& done) {
    checks.push_back(done);
}
void no_perform(LocalMOI*, const ActionInfo*, const Asn1Value&, Asn1Value&) {}

// Lets every waiting fetch and check answer (successfully), then runs what follows.
void answer_all() {
    std::vector<Callback> f;
    f.swap(fetches);
    for (const Callback& c : f) c.exec(nullptr);
    std::vector<Callback> k;
    k.swap(checks);
    for (const Callback& c : k) {
        CheckData d;
        d.status = 1;
        c.exec(&d);
    }
    drain();
}

class CancelGetTest : public ::testing::Test {
  protected:
    CancelGetTest() {
        static AttributeInfo attrs[1];
        static ActionInfo actions[1];
        static bool made = false;
        if (!made) {
            made = true;
            AttrAccessFuncs afs;
            afs.fetch = slow_fetch;
            afs.read = read_value;
            attrs[0].initialize(new AttributeTmpl(Oid(kSlowAttr), Asn1Type(AK_BOOLEAN), 0),
                                U32PackageIndexDict(), AP_GET, Asn1Value(), Asn1Value(), Asn1Type(),
                                Asn1Type(), afs, nullptr, nullptr);
            actions[0].initialize(Oid(kSlowAction), Asn1Type(), Asn1Type(), slow_check, no_perform,
                                  nullptr);
        }
        saved_attrs = tree.test_class->attrs;
        saved_actions = tree.test_class->actions;
        tree.test_class->attrs = OidAttributeInfoDict(attrs, 1);
        tree.test_class->actions = OidActionInfoDict(actions, 1);
        a = tree.add(tree.system, OamTree::name_ava("a"));
        tree.add(a, OamTree::name_ava("b"));
        tree.add(a, OamTree::name_ava("c"));
        MisAccessControl::SetAce(&permit);
        fdn_cache_clear();
        fetches.clear();
        checks.clear();
    }
    ~CancelGetTest() override {
        answer_all();
        expect_idle();
        MisAccessControl::SetAce(nullptr);
        fdn_cache_clear();
        tree.test_class->attrs = saved_attrs;
        tree.test_class->actions = saved_actions;
    }
    // No activity, transaction, lock or access point record is left.
    static void expect_idle() {
        for (OamXactStatCounter k : {OX_A_ACT, OX_A_MGMNTACT, OX_A_INTERNACT, OX_A_DESC, OX_A_XACT,
                                     OX_A_REQXACT, OX_A_OBJXACT, OX_A_LOOKUP, OX_A_HREF})
            EXPECT_EQ(oamxact_stats().counter(k), 0u) << "counter " << k;
        EXPECT_EQ(cancel_get_req_stats().counter(CG_A_XACT), 0u);
        EXPECT_EQ(get_req_stats().counter(GR_A_XACT), 0u);
        EXPECT_EQ(action_req_stats().counter(AR_A_XACT), 0u);
        EXPECT_EQ(RsrcLock::lock_count(), 0u);
        EXPECT_EQ(OamMgmntActivity::sap_records(), 0u);
    }
    // A slow M-GET of everything below a.
    Message* scoped_get(long id) {
        auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
        g->id = id;
        g->oi = tree.dn({"a"});
        g->scope = MessScope(ALL_LEVELS_EXCEPT_BASE, 0);
        return g;
    }
    Message* slow_action(long id) {
        auto* r = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
        r->id = id;
        r->oi = tree.dn({"a"});
        r->action_type.encode_oid(TAG_CONT(2), Oid(kSlowAction));
        return r;
    }
    static Message* cancel_get(long id, long get_id, MessMode mode = CONFIRMED) {
        auto* c = static_cast<CancelGetReq*>(Message::new_message(MessType::CancelGetReq));
        c->id = id;
        c->get_id = get_id;
        c->mode = mode;
        return c;
    }

    OamTree tree;
    OidAttributeInfoDict saved_attrs;
    OidActionInfoDict saved_actions;
    ACE permit{ace_policy::fixed(ACE_PERMIT)};
    LocalMOI* a;
    PMIException frame;
};

TEST_F(CancelGetTest, CancelsOnlyTheGetsOfTheSameAccessPoint) {
    struct Case {
        const char* what;
        bool action;       // the running request is an M-ACTION, not an M-GET
        bool other_sap;    // the cancel-get comes from another association
        long get_id;       // what the cancel-get names
        MessMode mode;     // of the cancel-get
        const char* mine;  // what the running request's manager receives
        const char* theirs;
    } cases[] = {
        {"cancelled", false, false, 5, CONFIRMED, "41#5 13#6", ""},
        {"unconfirmed cancel", false, false, 5, UNCONFIRMED, "41#5", ""},
        {"another association", false, true, 5, CONFIRMED, "8L#5 8L#5 8#5", "13#6"},
        {"no such identifier", false, false, 99, CONFIRMED, "13#6 8L#5 8L#5 8#5", ""},
        {"an action is not cancelled", true, false, 5, CONFIRMED, "13#6 10#5", ""},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        RecordingSap sap, other;
        OamAp::receive_req(k.action ? slow_action(5) : scoped_get(5), sap);
        drain();
        ASSERT_EQ(fetches.size() + checks.size(), k.action ? 1u : 2u);
        OamAp::receive_req(cancel_get(6, k.get_id, k.mode), k.other_sap ? other : sap);
        drain();
        answer_all();  // the late replies of a cancelled get are dropped
        EXPECT_EQ(sap.joined(), k.mine);
        EXPECT_EQ(other.joined(), k.theirs);
        expect_idle();
    }
}

// A cancelled get lets go of everything it held once its fetches answer, however its
// objects were reached: the walk of every level, or a filtered level whose objects are
// served as they are found. A later get of the same objects is answered.
TEST_F(CancelGetTest, ACancelledGetReleasesItsObjects) {
    Asn1Value all;  // an empty `and`: every object
    ASSERT_TRUE(all.start_construct(TAG_CONT(9), 0));
    struct Case {
        const char* what;
        MessScope scope;
        Asn1Value filter;
    } cases[] = {
        {"every level", MessScope(ALL_LEVELS_EXCEPT_BASE, 0), Asn1Value()},
        {"one level, filtered", MessScope(NTH_LEVEL, 1), all},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        RecordingSap sap;
        auto* g = static_cast<GetReq*>(scoped_get(5));
        g->scope = k.scope;
        g->filter = k.filter;
        OamAp::receive_req(g, sap);
        drain();
        ASSERT_EQ(fetches.size(), 2u);
        OamAp::receive_req(cancel_get(6, 5), sap);
        drain();
        EXPECT_EQ(sap.joined(), "41#5 13#6");
        answer_all();
        EXPECT_EQ(request_engine_leftovers(), "");
        OamAp::receive_req(scoped_get(7), sap);
        drain();
        answer_all();
        EXPECT_EQ(sap.joined(), "41#5 13#6 8L#7 8L#7 8#7");
        expect_idle();
    }
}

TEST_F(CancelGetTest, LateRepliesAfterADetachAreDropped) {
    RecordingSap sap;
    OamAp::receive_req(scoped_get(5), sap);
    drain();
    ASSERT_EQ(fetches.size(), 2u);
    OamAp::detach(sap);
    answer_all();
    EXPECT_EQ(sap.joined(), "");
}

// An activity whose cancel answers from a script, to see how the cancel-get reads each
// answer.
class ScriptedCancel : public OamActivity {
  public:
    using OamActivity::OamActivity;
    void process(Message* m) override {
        sent->push_back(std::to_string(static_cast<int>(m->type())));
        Message::delete_message(m);
    }
    bool cancel(long, bool (*)(OamActivity*, OamActivity*), const Callback& cb) override {
        if (!answers) return false;
        CheckData c;
        c.status = status;
        if (with_message == REPLY) {
            c.message = Message::new_message(MessType::NoSuchMessageId);
            static_cast<ResMess*>(c.message)->get_id = 5;
        } else if (with_message == REQUEST) {
            c.message = Message::new_message(MessType::GetReq);
        }
        cb.exec(&c);
        return true;
    }
    enum Carried { NONE, REPLY, REQUEST };
    int status = 2;
    Carried with_message = NONE;
    bool answers = true;
    std::vector<std::string>* sent = nullptr;
};

TEST_F(CancelGetTest, AnswersOfTheCancel) {
    struct Case {
        int status;
        ScriptedCancel::Carried with_message;
        bool answers;
        const char* want;
    } cases[] = {
        {0, ScriptedCancel::NONE, true, "24"},
        {1, ScriptedCancel::NONE, true, "24"},
        {5, ScriptedCancel::REPLY, true, "24"},
        {2, ScriptedCancel::NONE, true, "13"},
        {6, ScriptedCancel::REPLY, true, "13"},
        {3, ScriptedCancel::REPLY, true, "40"},
        {4, ScriptedCancel::REPLY, true, "40"},
        {7, ScriptedCancel::REPLY, true, "40"},
        {3, ScriptedCancel::NONE, true, "24"},
        {3, ScriptedCancel::REQUEST, true, "24"},  // only a reply can answer
        {2, ScriptedCancel::NONE, false, "24"},    // the cancel could not be asked
    };
    for (auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.status) + " carrying " + std::to_string(k.with_message) +
                     (k.answers ? "" : " refused"));
        auto* act = new ScriptedCancel(cancel_get(6, 5));
        act->status = k.status;
        act->with_message = k.with_message;
        act->answers = k.answers;
        std::vector<std::string> sent;
        act->sent = &sent;
        Activity::Guard alive(act);
        auto* d = new ActXactDesc(*act, &act->desc, BOND_COMMIT, nullptr);
        d->xact = CancelGetReqXact::new_xact(*d);
        act->perform(nullptr);
        drain();
        ASSERT_FALSE(alive.alive);
        EXPECT_EQ(joined(sent), k.want);
    }
}

TEST_F(CancelGetTest, InternalActivityCancelsNothing) {
    RecordingSap sap;
    auto* caller = new OamMgmntActivity(Message::new_message(MessType::SetReq), sap);
    OamAp::receive_req(scoped_get(5), sap);
    drain();
    std::vector<std::string> replies;
    auto done = [](void* out, void* result) {
        auto* act = static_cast<OamInternActivity*>(static_cast<ActivityResult*>(result)->act);
        for (Message* m = act->replies.fiq(); m; m = act->replies.niq(m))
            static_cast<std::vector<std::string>*>(out)->push_back(RecordingSap::describe(m));
        delete act;
    };
    ASSERT_TRUE(
        OamAp::receive_req(cancel_get(6, 5), &caller->desc, BOND_COMMIT, Callback(done, &replies)));
    drain();
    EXPECT_EQ(joined(replies), "13#6");
    answer_all();
    EXPECT_EQ(sap.joined(), "8L#5 8L#5 8#5");
    delete caller;
}

}  // namespace
