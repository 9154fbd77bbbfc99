// OAM activities over scripted steps that leave linked replies and a result in their
// descriptors; the activity records what it would send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mis/OamAct.h"
#include "oam_fixture.h"
#include "pmi/Cmip.h"
#include "pmi/DebugCommand.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

namespace {

// Completion callbacks of steps still waiting, oldest first. Steps have no access to the fixture,
// so this list and `cancels` sit at namespace scope and SetUp empties both before a test.
std::vector<Callback> later;
std::vector<std::string> cancels;

// Leaves `linked` linked replies and (unless no_result) a result of type `res`.
class ReplyStep : public OamActXact {
  public:
    // A negative `res` means that the step leaves no result. With `later_` false the step finishes
    // inside perform; with true it stays pending until finish_all runs its callback.
    ReplyStep(ActXactDesc& d, MessType res, int linked, bool later_, bool selected = true)
        : OamActXact(d), res_(res), linked_(linked), later_(later_), selected_(selected) {}
    OamActXactType type() override { return OAM_XACT_REPLIES; }
    // Records the type number that the activity gives as the reason. The parked callback stays in
    // `later`, so a cancelled step still completes only when finish_all gets to it.
    void cancel(MessType t) override {
        OamActXact::cancel(t);
        cancels.push_back(std::to_string(static_cast<int>(t)));
        delete_cancel(cancel_);
    }
    // Needs a descriptor that is an OamActXactDesc under an OamActivity, because both casts are
    // unchecked. Replies, result and `selected` are all in place before `done` can run, since
    // completion may lead the activity to read them.
    bool perform(const Callback& done) override {
        auto* d = static_cast<OamActXactDesc*>(desc);
        const Message* req = static_cast<OamActivity*>(d->act)->request;
        for (int i = 0; i < linked_; ++i) {
            Message* m = Message::new_message(MessType::GetRes);
            // Takes the reply header from the request; without the matching id, RecordingActivity
            // would add "bad-id" to the record.
            oam_reply_header(m, req);
            d->replies.enq(m);
        }
        if (static_cast<int>(res_) >= 0) {
            d->res = Message::new_message(res_);
            oam_reply_header(d->res, req);
        }
        d->selected = selected_;
        // A waiting step already has its replies and result in the descriptor; only the completion
        // is held back. It also registers a cancel handle, which cancel or the destructor removes.
        if (later_) {
            add_cancel(cancel_);
            later.push_back(done);
        } else {
            done.exec(nullptr);
        }
        return true;
    }
    ~ReplyStep() override { delete_cancel(cancel_); }

  private:
    MessType res_;
    int linked_;
    bool later_;
    bool selected_;
    PobjHandle* cancel_ = nullptr;
};

// What the activity sends: "<type>" or "<type>L" for a linked reply.
class RecordingActivity : public OamActivity {
  public:
    using OamActivity::OamActivity;
    // Owns the message and deletes it once its type, linked flag and id are recorded. A wrong id
    // adds an extra "bad-id" entry, so the comparison with the expected string fails without an
    // expectation here.
    void process(Message* m) override {
        std::string s = std::to_string(static_cast<int>(m->type()));
        if (!m->is_request() && static_cast<ResMess*>(m)->linked) s += "L";
        sent->push_back(s);
        if (m->id != request->id) sent->push_back("bad-id");
        Message::delete_message(m);
    }
    // Refuses the cancel and leaves the callback uncalled.
    bool cancel(long, bool (*)(OamActivity*, OamActivity*), const Callback&) override {
        return false;
    }
    // Borrowed from the fixture. It must be set before perform, because process uses it without a
    // null check.
    std::vector<std::string>* sent = nullptr;
};

// Builds a get with id 9, the id that process expects in the replies. The scope decides whether
// the activity links its replies, the mode whether it answers at all.
Message* get_request(MessScopeType scope, MessMode mode) {
    auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    g->id = 9;
    g->mode = mode;
    g->scope = MessScope(scope, 0);
    g->oc.encode_oid(TAG_CONT(0), Oid("1.3.6.1.4.1.99.3.1"));
    return g;
}

class OamActivityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        later.clear();
        cancels.clear();
        sent.clear();
    }
    // Drains first, so that work still queued can finish before the counts are read. The tests
    // that perform an activity do not delete it; the zero counters show that it, its descriptors
    // and its steps have gone by themselves.
    void TearDown() override {
        drain();
        for (OamXactStatCounter c : {OX_A_ACT, OX_A_DESC, OX_A_XACT})
            EXPECT_EQ(oamxact_stats().counter(c), 0u) << "counter " << c;
        EXPECT_EQ(activity_queue().nmq(), 0);
    }
    RecordingActivity* start(Message* req) {
        auto* a = new RecordingActivity(req);
        a->sent = &sent;
        return a;
    }
    // Hangs one more step under the activity's root descriptor. Steps are added before perform,
    // and `wait` makes the step park its callback in `later`.
    void add(RecordingActivity* a, ActXactBond bond, MessType res, int linked, bool wait = false,
             bool selected = true) {
        auto* d = new OamActXactDesc(*a, &a->desc, bond, nullptr);
        d->xact = new ReplyStep(*d, res, linked, wait, selected);
    }
    // Completes waiting steps in the order they were performed. The callback is copied and erased
    // before it runs, because running it may start another step that appends to `later`. The drain
    // lets the effects of one completion settle before the next.
    void finish_all() {
        while (!later.empty()) {
            Callback cb = later.front();
            later.erase(later.begin());
            cb.exec(nullptr);
            drain();
        }
    }
    std::vector<std::string> sent;
    PMIException frame;
};

// Runs requests whose steps finish at once and compares everything sent, in order. In the expected
// strings 8 is a GetRes, 24 a ProcessFailure, and an empty string means that nothing was sent.
TEST_F(OamActivityTest, ReplyShapes) {
    struct Obj {
        // What one step leaves: its result type, the number of linked replies ahead of the result,
        // and whether the filter selected the object. In the second case the unselected object
        // adds nothing, so three objects give two "8L" and the final "8".
        MessType res;
        int linked;
        bool selected;
    };
    struct Case {
        const char* name;
        MessScopeType scope;
        MessMode mode;
        // True when the test prepares the closing response in `resp`. With two linked replies and
        // one result, the three go out as "8L" and the prepared response follows as the plain "8".
        bool final_resp;
        std::vector<Obj> objs;
        const char* want;
    } cases[] = {
        {"single get", BASE_OBJECT, CONFIRMED, false, {{MessType::GetRes, 0, true}}, "8"},
        {"scoped, one filtered out",
         ALL_LEVELS,
         CONFIRMED,
         true,
         {{MessType::GetRes, 0, true}, {MessType::GetRes, 0, false}, {MessType::GetRes, 0, true}},
         "8L 8L 8"},
        {"linked replies before the result",
         ALL_LEVELS,
         CONFIRMED,
         true,
         {{MessType::GetRes, 2, true}},
         "8L 8L 8L 8"},
        {"unconfirmed scoped",
         ALL_LEVELS,
         UNCONFIRMED,
         true,
         {{MessType::GetRes, 1, true}, {MessType::GetRes, 0, true}},
         ""},
        {"unconfirmed single", BASE_OBJECT, UNCONFIRMED, false, {{MessType::GetRes, 0, true}}, ""},
        {"error for one object of a scope",
         ALL_LEVELS,
         CONFIRMED,
         true,
         {{MessType::ProcessFailure, 0, true}, {MessType::GetRes, 0, true}},
         "24L 8L 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so the record is emptied here for each case.
        sent.clear();
        auto* a = start(get_request(c.scope, c.mode));
        EXPECT_EQ(a->linked, c.scope != BASE_OBJECT);
        EXPECT_EQ(a->confirmed, c.mode == CONFIRMED);
        // The closing response needs the request's header as well, or its id would be recorded as
        // bad.
        if (c.final_resp) {
            a->resp = Message::new_message(MessType::GetRes);
            oam_reply_header(a->resp, a->request);
        }
        for (const auto& o : c.objs)
            add(a, c.scope == BASE_OBJECT ? BOND_ATOMIC : BOND_COMMIT, o.res, o.linked, false,
                o.selected);
        // After the drain the steps are complete and the activity may be gone, so only `sent` and
        // the case are read from here on.
        a->perform(nullptr);
        drain();
        EXPECT_EQ(joined(sent), c.want);
    }
}

// Two steps wait with a GetRes already in their descriptors when the error arrives. Both are
// cancelled with type 45, the ResourceLimit, and their results are not sent: the record ends as a
// single unlinked "45", although the request is scoped.
TEST_F(OamActivityTest, FatalKeepsTheFirstErrorAndSendsItLast) {
    auto* a = start(get_request(ALL_LEVELS, CONFIRMED));
    a->resp = Message::new_message(MessType::GetRes);
    oam_reply_header(a->resp, a->request);
    add(a, BOND_COMMIT, MessType::GetRes, 0, true);
    add(a, BOND_COMMIT, MessType::GetRes, 0, true);
    a->perform(nullptr);
    drain();
    // The prepared final response is dropped; pending steps are told why.
    a->fatal(a->bad_news(MessType::ResourceLimit, nullptr), false, false);
    EXPECT_TRUE(a->error());
    EXPECT_EQ(joined(cancels), "45 45");
    // A second error does not replace the first.
    a->fatal(a->bad_news(MessType::ProcessFailure, nullptr), false, false);
    // Reading `a` is still possible because both callbacks are parked and the activity has not
    // ended. After finish_all it must not be touched.
    EXPECT_EQ(a->resp->type(), MessType::ResourceLimit);
    finish_all();
    EXPECT_EQ(joined(sent), "45");
}

// Without a message there is no error to send: the prepared response is dropped, the waiting step
// is cancelled with type 41, and even a confirmed request gets no answer.
TEST_F(OamActivityTest, FatalWithoutMessageEndsTheRequestSilently) {
    auto* a = start(get_request(ALL_LEVELS, CONFIRMED));
    a->resp = Message::new_message(MessType::GetRes);
    add(a, BOND_COMMIT, MessType::GetRes, 0, true);
    a->perform(nullptr);
    drain();
    a->fatal();
    EXPECT_EQ(a->state, Activity::STATE_FATAL);
    EXPECT_EQ(a->resp, nullptr);
    EXPECT_EQ(joined(cancels), "41");
    finish_all();
    EXPECT_EQ(joined(sent), "");
}

TEST_F(OamActivityTest, SingleRequestWithoutResultIsAnsweredProcessingFailure) {
    for (bool confirmed : {true, false}) {
        sent.clear();
        auto* a = start(get_request(BASE_OBJECT, confirmed ? CONFIRMED : UNCONFIRMED));
        // The negative type makes the step finish without a result. With no prepared response
        // either, the activity has to make up the answer itself: 24 when confirmed, nothing when
        // not.
        add(a, BOND_ATOMIC, static_cast<MessType>(-1), 0);
        a->perform(nullptr);
        drain();
        EXPECT_EQ(joined(sent), confirmed ? "24" : "");
    }
}

TEST_F(OamActivityTest, CancelGetRequestIsAnsweredWithItsResponse) {
    auto* cg = static_cast<CancelGetReq*>(Message::new_message(MessType::CancelGetReq));
    // The request's own id, which the answer must repeat; `get_id` names the get to be cancelled
    // and has to differ from it only in meaning, as the step here ignores it.
    cg->id = 9;
    cg->get_id = 4;
    auto* a = start(cg);
    // The cancel-get step is a plain step: the activity answers for it.
    struct CancelStep : public ActXact {
        using ActXact::ActXact;
        bool perform(const Callback& done) override {
            done.exec(nullptr);
            return true;
        }
    };
    // A plain descriptor has no place for replies or a result, so the "13" can only come from the
    // activity.
    auto* d = new ActXactDesc(*a, &a->desc, BOND_ATOMIC, nullptr);
    d->xact = new CancelStep(*d);
    a->perform(nullptr);
    drain();
    EXPECT_EQ(joined(sent), "13");
}

// The object of an error reply, its fields and the processing failure's information.
TEST_F(OamActivityTest, BadNewsFillsTheParametersOfItsType) {
    // The activity is used only to build replies and is not performed. The descriptor's class and
    // instance differ from the request's, which lets the checks tell the source of a copied field.
    auto* req = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    req->id = 5;
    req->src = Address(Address::APP, 1, DataUnit("mgr"));
    req->dst = Address(Address::APP, 2, DataUnit("agt"));
    req->oc.encode_oid(TAG_CONT(0), Oid("1.3.6.1.4.1.99.3.1"));
    req->oi.encode_null(TAG_CONT(3));
    req->action_type.encode_oid(TAG_CONT(2), Oid("1.3.6.1.4.1.99.5.1"));
    req->action_info.encode_int(TAG_UNIV(2), 3);
    req->scope = MessScope(ALL_LEVELS, 0);
    auto* a = start(req);
    auto* d = new OamActXactDesc(*a, &a->desc, BOND_COMMIT, nullptr);
    d->oc.encode_oid(TAG_CONT(0), Oid("1.3.6.1.4.1.99.3.2"));
    d->oi.encode_null(TAG_CONT(4));

    for (int t = 14; t <= 56; ++t) {
        SCOPED_TRACE(t);
        MessagePtr m(a->bad_news(static_cast<MessType>(t), d));
        // For these types bad_news returns null, so a caller has to check before using the reply.
        // The other types in the range must give a message with the request's id and with source
        // and destination swapped.
        bool unbuilt = t == 19 || t == 20 || t == 21 || t == 22 || t == 34 || t == 36 || t == 39;
        if (unbuilt) {
            EXPECT_EQ(m, nullptr);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->id, 5);
        EXPECT_TRUE(m->src == req->dst);
        EXPECT_TRUE(m->dst == req->src);
    }
    // With a descriptor, class and instance come from the object it names, while the action type
    // comes from the request.
    MessagePtr ad(a->bad_news(MessType::AccessDenied, d));
    auto* adm = static_cast<AccessDenied*>(ad.get());
    EXPECT_EQ(DataUnit(adm->oc), DataUnit(d->oc));
    EXPECT_EQ(DataUnit(adm->oi), DataUnit(d->oi));
    EXPECT_EQ(DataUnit(adm->action_type), DataUnit(req->action_type));
    MessagePtr nsoc(a->bad_news(MessType::NoSuchOC, nullptr));  // from the request
    EXPECT_EQ(DataUnit(static_cast<ResMess*>(nsoc.get())->oc), DataUnit(req->oc));
    // An invalid argument carries the whole ActionInfo {[2] type, [4] argument}, with or
    // without an argument, and the reply goes out on the wire.
    for (bool with_arg : {true, false}) {
        SCOPED_TRACE(with_arg);
        // The argument is taken out of the request only while the reply is built, then put back,
        // so that the comparison below and the later checks see the request unchanged.
        Asn1Value arg = req->action_info;
        if (!with_arg) req->action_info = Asn1Value();
        MessagePtr iaa(a->bad_news(MessType::InvalidActionArg, d));
        req->action_info = arg;
        ASSERT_NE(iaa, nullptr);
        Asn1ValueArray parts;
        ASSERT_TRUE(static_cast<InvalidActionArg*>(iaa.get())->action_info.get_components(parts));
        ASSERT_EQ(parts.size, with_arg ? 2u : 1u);
        EXPECT_EQ(DataUnit(parts[0]), DataUnit(req->action_type));
        if (with_arg) {
            Asn1Value inner;
            EXPECT_TRUE(parts[1].tag() == TAG_CONT(4));
            // The argument sits inside the [4] tag, so one layer is opened before it can be
            // compared with the integer from the request.
            ASSERT_TRUE(parts[1].first_component(inner));
            EXPECT_EQ(DataUnit(inner), DataUnit(req->action_info));
        }
        Asn1Value apdu;
        Message* complaint = nullptr;
        EXPECT_TRUE(CmipEncode(5, iaa.get(), apdu, complaint));
        EXPECT_EQ(complaint, nullptr);
        // Expected to be null here, but a failed EXPECT does not stop the test, so a complaint is
        // still released.
        Message::delete_message(complaint);
    }
    MessagePtr scope(a->bad_news(MessType::InvalidScope, nullptr));
    EXPECT_EQ(static_cast<InvalidScope*>(scope.get())->scope.type, ALL_LEVELS);

    // Splits the error information into its identifier and value. The message must be a
    // ProcessFailure, since the cast is unchecked. EXPECT is used because gtest's ASSERT macros
    // need a function that returns void.
    auto info_of = [](Message* m) {
        Asn1Value v = static_cast<ProcessFailure*>(m)->spec_err_info;
        Asn1ValueArray parts;
        EXPECT_TRUE(v.get_components(parts));
        EXPECT_EQ(parts.size, 2u);
        Oid id;
        EXPECT_TRUE(parts[0].decode_oid(id));
        return std::make_pair(id, parts[1]);
    };
    // Without a specific code the information is a general identifier with an ASN.1 NULL as its
    // value.
    MessagePtr pf(a->bad_news(MessType::ProcessFailure, d));
    auto [pid, pnull] = info_of(pf.get());
    EXPECT_EQ(pid, Oid("2.9.3.2.5.1"));
    EXPECT_TRUE(pnull.tag() == TAG_UNIV(5));

    // An integer error code also becomes a ProcessFailure, but under a different identifier and
    // with the code itself, 77, as the value.
    MessagePtr code(a->Operr_bad_news(new Operr(int32_t{77}), d));
    ASSERT_EQ(code->type(), MessType::ProcessFailure);
    auto [cid, cval] = info_of(code.get());
    EXPECT_EQ(cid, Oid("2.9.3.2.7.18"));
    long n = 0;
    EXPECT_TRUE(cval.decode_int(n));
    EXPECT_EQ(n, 77);
    EXPECT_EQ(code->id, 5);

    // A reply record keeps its type and takes the object's names.
    MessagePtr reply(
        a->Operr_bad_news(new Operr(Message::new_message(MessType::NoSuchActionArg)), d));
    ASSERT_EQ(reply->type(), MessType::NoSuchActionArg);
    EXPECT_EQ(DataUnit(static_cast<ResMess*>(reply.get())->oi), DataUnit(d->oi));
    delete a;  // never performed: its descriptor goes with it
}

// Depends on being the first caller of oamxact_init in the process. Registration is not undone
// here, so an earlier call, or repeating the test in the same process, would fail the first
// expectation.
TEST(OamXactStart, RegistersItsStatisticsNodeOnce) {
    PMIException frame;
    EXPECT_TRUE(oamxact_init());
    // Checked between the two calls, to show that the exception found at the end comes from the
    // second one.
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
    EXPECT_NE(DbgStatsNode::lookup_node("oamxact"), nullptr);
    EXPECT_FALSE(oamxact_init());  // a second registration fails
    EXPECT_EQ(static_cast<ExceptionValue>(frame), InvalidXValue);
}

}  // namespace
