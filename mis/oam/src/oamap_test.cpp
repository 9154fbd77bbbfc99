// The access point behind a recording service access point: requests by type, requests
// that cannot be started, messages that are not requests, the detach of the server's
// own port, pending response callbacks, internal requests and the message prints.
#include "mis/OamAp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mis/FdnCache.h"
#include "mis/GetReqXact.h"
#include "mis/OamMgmntAct.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "recording_sap.h"

namespace {

int exit_status = -1;
void record_exit(int status) {
    exit_status = status;
}

class OamApTest : public ::testing::Test {
  protected:
    OamApTest() {
        a = tree.add(tree.system, OamTree::name_ava("a"));
        MisAccessControl::SetAce(&permit);
        fdn_cache_clear();
        saved_exit = OamAp::exit_process;
        OamAp::exit_process = record_exit;
        exit_status = -1;
    }
    ~OamApTest() override {
        drain();
        MisAccessControl::SetAce(nullptr);
        OamAp::exit_process = saved_exit;
        for (OamXactStatCounter k : {OX_A_ACT, OX_A_MGMNTACT, OX_A_INTERNACT, OX_A_DESC, OX_A_XACT,
                                     OX_A_REQXACT, OX_A_OBJXACT, OX_A_LOOKUP, OX_A_HREF})
            EXPECT_EQ(oamxact_stats().counter(k), 0u) << "counter " << k;
        EXPECT_EQ(oamap_stats().counter(AP_A_CALLBACK), 0u);
        EXPECT_EQ(oamap_stats().counter(AP_A_SAPS), 0u);
        EXPECT_EQ(RsrcLock::lock_count(), 0u);
        fdn_cache_clear();
    }
    Message* get(long id, MessMode mode = CONFIRMED, const char* name = "a") {
        auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
        g->id = id;
        g->mode = mode;
        g->oi = tree.dn({name});
        return g;
    }
    static Message* event(long id, MessMode mode) {
        auto* e = static_cast<EventReq*>(Message::new_message(MessType::EventReq));
        e->id = id;
        e->mode = mode;
        return e;
    }
    Message* action(long id) {
        auto* r = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
        r->id = id;
        r->oi = tree.dn({"a"});
        r->action_type.encode_oid(TAG_CONT(2), Oid("1.3.6.1.4.1.99999.8.1"));
        return r;
    }
    static Message* cancel_get(long id, long get_id) {
        auto* c = static_cast<CancelGetReq*>(Message::new_message(MessType::CancelGetReq));
        c->id = id;
        c->get_id = get_id;
        return c;
    }
    static unsigned long counter(OamXactStatCounter c) { return oamxact_stats().counter(c); }

    OamTree tree;
    LocalMOI* a;
    ACE permit{ace_policy::fixed(ACE_PERMIT)};
    void (*saved_exit)(int);
    PMIException frame;
};

TEST_F(OamApTest, RequestsByType) {
    struct Case {
        const char* what;
        std::vector<Message*> in;
        const char* want;
        OamXactStatCounter by_type;
        unsigned long errors;  // requests that could not be started
        unsigned long not_requests;
    } cases[] = {
        {"get", {get(1)}, "8#1", OX_REQ_GET, 0, 0},
        // The fixture's class has no actions.
        {"action", {action(8)}, "23#8", OX_REQ_ACTION, 0, 0},
        {"cancel-get of no get", {cancel_get(6, 99)}, "13#6", OX_REQ_CGT, 0, 0},
        {"unconfirmed get", {get(2, UNCONFIRMED)}, "", OX_REQ_GET, 0, 0},
        // The server takes no event reports on its port: no transaction, resource limit.
        {"event report", {event(3, CONFIRMED)}, "45#3", OX_REQ_EVR, 1, 0},
        {"unconfirmed event report", {event(4, UNCONFIRMED)}, "", OX_REQ_EVR, 1, 0},
        // A reply arriving as a request is dropped; the next request is still served.
        {"not a request",
         {Message::new_message(MessType::GetRes), get(5)},
         "8#5",
         OX_REQ_GET,
         0,
         1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSap sap;
        OamAp::attach(&sap);
        unsigned long by_type = counter(c.by_type), errors = counter(OX_RQS_ERROR);
        unsigned long notreq = oamap_stats().counter(AP_R_NOTREQ);
        for (Message* m : c.in) sap.incoming.push_back(m);
        oam_receive_msgs(&sap, nullptr);
        drain();
        EXPECT_EQ(sap.joined(), c.want);
        EXPECT_TRUE(sap.incoming.empty());
        EXPECT_EQ(counter(c.by_type), by_type + 1);
        EXPECT_EQ(counter(OX_RQS_ERROR), errors + c.errors);
        EXPECT_EQ(oamap_stats().counter(AP_R_NOTREQ), notreq + c.not_requests);
        OamAp::attach(nullptr);
    }
}

TEST_F(OamApTest, AnswerToAFailedStartThatCannotBeSent) {
    for (RecordingSap::Mode mode : {RecordingSap::REFUSE, RecordingSap::GONE}) {
        SCOPED_TRACE(mode);
        RecordingSap sap;
        sap.mode = mode;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(OamAp::receive_req(event(7, CONFIRMED), sap));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Couldn't send message"), std::string::npos) << err;
    }
}

TEST_F(OamApTest, DetachOfTheServersPortEndsTheProcess) {
    RecordingSap sap;
    OamAp::attach(&sap);
    // A get that waits for its lock when the port goes away.
    auto* writer = new OamMgmntActivity(Message::new_message(MessType::SetReq), sap);
    ASSERT_EQ(RsrcLock::acquire(a->puid(), writer->puid(), LOCK_EXCL), LOCK_GRANTED);
    sap.incoming.push_back(get(9));
    oam_receive_msgs(&sap, nullptr);
    drain();
    EXPECT_EQ(sap.joined(), "");
    testing::internal::CaptureStderr();
    sap.detach_cb.exec(&sap);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("DETACH RECEIVED ON OAM_SAP!!!!"), std::string::npos) << err;
    EXPECT_EQ(exit_status, 1);
    EXPECT_EQ(oam_sap, nullptr);
    RsrcOwner::release(writer->puid());
    drain();
    EXPECT_EQ(sap.joined(), "");  // the late reply is dropped
    delete writer;
}

void record_response(void* out, void* m) {
    auto* v = static_cast<std::vector<std::string>*>(out);
    auto* msg = static_cast<Message*>(m);
    v->push_back(msg ? RecordingSap::describe(msg) : "null");
    Message::delete_message(msg);
}

TEST_F(OamApTest, PendingResponseCallbacks) {
    RecordingSap sap;
    std::vector<std::string> got;
    PuidImpl p1 = LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 901));
    PuidImpl p2 = LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 902));
    Callback cb(record_response, &got);

    // One callback per party: a second registration keeps the first.
    OamApCallback* c1 = OamApCallback::new_cb(sap, p1, 11, cb);
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(OamApCallback::new_cb(sap, p1, 12, Callback()), c1);
    EXPECT_EQ(c1->handle, 11);

    // A reply is delivered; a request, or a response that cannot be taken, posts null.
    Message* r = Message::new_message(MessType::GetRes);
    r->id = 3;
    sap.responses[ResponseHandle(1)] = r;
    sap.responses[ResponseHandle(2)] = Message::new_message(MessType::GetReq);
    OamAp::receive_resp(c1, ResponseHandle(1));
    OamAp::receive_resp(c1, ResponseHandle(2));
    OamAp::receive_resp(c1, ResponseHandle(3));
    drain();
    EXPECT_EQ(joined(got), "8#3 null null");

    // Withdrawn one by one: nobody is called; the SAP's record goes with the last.
    got.clear();
    ASSERT_NE(OamApCallback::new_cb(sap, p2, 12, cb), nullptr);
    EXPECT_EQ(oamap_stats().counter(AP_A_SAPS), 1u);
    OamAp::unpost_req(p1);
    OamAp::unpost_req(p2);
    drain();
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(sap.cancelled, (std::vector<long>{11, 12}));
    EXPECT_EQ(OamApCallback::live(), 0u);

    // The SAP goes away: every waiting party hears of it with null.
    OamApCallback::new_cb(sap, p1, 13, cb);
    OamApCallback::new_cb(sap, p2, 14, cb);
    OamAp::detach(sap);
    drain();
    EXPECT_EQ(joined(got), "null null");
    EXPECT_EQ(OamApCallback::live(), 0u);
}

struct InternalDone {
    std::vector<std::string> replies;
    int calls = 0;
};

void collect_internal(void* me, void* result) {
    auto* d = static_cast<InternalDone*>(me);
    auto* act = static_cast<OamInternActivity*>(static_cast<ActivityResult*>(result)->act);
    ++d->calls;
    for (Message* m = act->replies.fiq(); m; m = act->replies.niq(m))
        d->replies.push_back(RecordingSap::describe(m));
    delete act;
}

TEST_F(OamApTest, InternalRequestKeepsItsReplies) {
    RecordingSap sap;
    // The caller's own activity and the descriptor the request runs under.
    auto* caller = new OamMgmntActivity(Message::new_message(MessType::SetReq), sap);
    InternalDone done;
    ASSERT_TRUE(
        OamAp::receive_req(get(21), &caller->desc, BOND_COMMIT, Callback(collect_internal, &done)));
    drain();
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(joined(done.replies), "8#21");
    EXPECT_EQ(sap.joined(), "");  // nothing leaves on a SAP
    // A reply handed in as a request never runs: the caller hears of it at once.
    {
        PMIException scope;
        EXPECT_FALSE(OamAp::receive_req(Message::new_message(MessType::GetRes), &caller->desc,
                                        BOND_COMMIT, Callback(collect_internal, &done)));
        EXPECT_EQ(static_cast<ExceptionValue>(scope), InvalidXValue);
    }
    delete caller;

    // Without a descriptor the request runs under the current transaction; outside any
    // it cannot start, and the caller hears of it at once.
    {
        PMIException scope;
        EXPECT_FALSE(
            OamAp::receive_req(get(22), nullptr, BOND_COMMIT, Callback(collect_internal, &done)));
        EXPECT_EQ(static_cast<ExceptionValue>(scope), InvalidXValue);
    }
    EXPECT_EQ(done.calls, 1);
}

TEST_F(OamApTest, MessagePrintsHideTheAccessControlField) {
    auto* g = static_cast<GetReq*>(get(31));
    g->access.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>("s3cr3t"), 6);
    auto* act = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    act->id = 32;
    act->access = g->access;
    struct Case {
        bool oammsg, actmsg;
        bool get_printed, action_printed;
    } cases[] = {
        {true, false, true, false},
        {false, true, false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.oammsg);
        Debug::able("oammsg_debug", c.oammsg, Debug::ableizer, nullptr);
        Debug::able("actmsg_debug", c.actmsg, Debug::ableizer, nullptr);
        RecordingSap sap;
        testing::internal::CaptureStderr();
        OamAp::receive_req(g->dup(), sap);
        OamAp::receive_req(act->dup(), sap);
        drain();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("s3cr3t"), std::string::npos) << err;
        EXPECT_EQ(err.find("get request id=31") != std::string::npos, c.get_printed) << err;
        EXPECT_EQ(err.find("action request id=32") != std::string::npos, c.action_printed) << err;
        EXPECT_NE(err.find("access: <hidden>"), std::string::npos) << err;
        EXPECT_NE(err.find("received by OAM"), std::string::npos) << err;
    }
    Debug::able("oammsg_debug", 0, Debug::ableizer, nullptr);
    Debug::able("actmsg_debug", 0, Debug::ableizer, nullptr);
    Message::delete_message(g);
    Message::delete_message(act);
}

}  // namespace

namespace {

std::vector<std::string>* turn_log = nullptr;
void log_turn(void* what, void*) {
    turn_log->push_back(static_cast<const char*>(what));
}

// A best-effort get of one object that the look-up cache knows, or that a look-up finds
// within the call (in memory), needs no object request: its step starts in the turn it
// arrives, unless something waits in the run queue (the steps of a request received
// before it may be there, and they go first), and then it ends in that turn too; the
// cache then knows the object. A name that finds nothing takes the object request, which
// answers it. A cancel-get right behind a get answered at once finds it answered and
// leaves it so.
TEST_F(OamApTest, AGetOfOneObjectFoundAtOnceStartsWhereNothingWaits) {
    struct Case {
        const char* what;
        const char* name;
        bool warm;    // the name cache knows the object
        bool queued;  // a callback waits in the run queue when the get arrives
        bool cancel;  // a cancel-get of it arrives right behind it
        const char* at_once;
        const char* in_the_end;
        bool object_request;  // the get made an object request transaction
        bool gone_at_once;    // its activity has ended when the turn is over
        size_t cached;        // names the cache knows in the end
    } cases[] = {
        {"known, nothing waits", "a", true, false, false, "8#1", "8#1", false, true, 1},
        {"unknown to the cache, in memory", "a", false, false, false, "8#1", "8#1", false, true, 1},
        {"no such object", "zz", false, false, false, "", "15#1", true, false, 0},
        {"known, a turn waits", "a", true, true, false, "", "queued 8#1", true, false, 1},
        {"unknown, a turn waits", "a", false, true, false, "", "queued 8#1", true, false, 1},
        {"known, cancelled behind it", "a", true, false, true, "8#1 13#2", "8#1 13#2", false,
         false, 1},
        {"unknown, in memory, cancelled behind it", "a", false, false, true, "8#1 13#2",
         "8#1 13#2", false, false, 1},
        {"no such object, cancelled behind it", "zz", false, false, true, "41#1 13#2",
         "41#1 13#2", true, false, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fdn_cache_clear();
        RecordingSap sap;
        OamAp::attach(&sap);
        if (c.warm) {
            sap.incoming.push_back(get(9));
            oam_receive_msgs(&sap, nullptr);
            drain();
            sap.clear();
        }
        std::vector<std::string> log;
        turn_log = &log;
        if (c.queued) post_callback(Callback(log_turn, const_cast<char*>("queued")), nullptr);
        unsigned long objreqs = counter(OX_T_OBJXACT);
        sap.incoming.push_back(get(1, CONFIRMED, c.name));
        if (c.cancel) sap.incoming.push_back(cancel_get(2, 1));
        oam_receive_msgs(&sap, nullptr);
        EXPECT_EQ(sap.joined(), c.at_once);
        if (c.gone_at_once) {
            EXPECT_EQ(counter(OX_A_ACT), 0u);
        } else {
            EXPECT_NE(counter(OX_A_ACT), 0u);
        }
        drain();
        for (const std::string& s : sap.sent) log.push_back(s);
        std::string all;
        for (const std::string& s : log) all += (all.empty() ? "" : " ") + s;
        EXPECT_EQ(all, c.in_the_end);
        EXPECT_EQ(counter(OX_T_OBJXACT) > objreqs, c.object_request);
        EXPECT_EQ(fdn_cache_size(), c.cached);
        turn_log = nullptr;
        OamAp::attach(nullptr);
    }
}

}  // namespace
