// Manager request activities behind a recording access point: replies go back with the
// request's id, detach and cancel cut activities off, send failures end the activity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mis/OamMgmntAct.h"
#include "mis/PxactDurable.h"
#include "pmi/PMIException.h"
#include "recording_sap.h"

namespace {

using FakeSap = RecordingSap;

Message* get_req(long id) {
    Message* m = Message::new_message(MessType::GetReq);
    m->id = id;
    return m;
}

Message* reply() {
    return Message::new_message(MessType::GetRes);
}

void record_check(void* out, void* data) {
    auto* c = static_cast<CheckData*>(data);
    *static_cast<int*>(out) = c->status;
    Message::delete_message(c->message);
}

bool any(OamActivity*, OamActivity*) {
    return true;
}

TEST(OamMgmntActivityTest, RepliesGoBackUntilDetached) {
    FakeSap sap, other;
    size_t before = OamMgmntActivity::sap_records();
    auto* a = new OamMgmntActivity(get_req(5), sap);
    auto* b = new OamMgmntActivity(get_req(6), sap);
    auto* c = new OamMgmntActivity(get_req(7), other);
    EXPECT_EQ(OamMgmntActivity::sap_records(), before + 2);  // one record per access point
    a->process(reply());
    c->process(reply());
    EXPECT_EQ(sap.joined(), "8#5");
    EXPECT_EQ(other.joined(), "8#7");

    OamMgmntActivity::detach(sap);
    a->process(reply());
    b->process(reply());
    c->process(reply());
    EXPECT_EQ(sap.joined(), "8#5");  // late replies after the detach are dropped
    EXPECT_EQ(other.joined(), "8#7 8#7");

    unsigned long notfound = oam_mgmnt_stats().counter(OM_DET_NOTFOUND);
    FakeSap never;
    OamMgmntActivity::detach(never);
    EXPECT_EQ(oam_mgmnt_stats().counter(OM_DET_NOTFOUND), notfound + 1);

    delete a;
    EXPECT_EQ(OamMgmntActivity::sap_records(), before + 2);
    delete b;
    delete c;
    EXPECT_EQ(OamMgmntActivity::sap_records(), before);
}

// A reply made while a commit waits for its sync waits for it, and so does every reply
// after it (their order stays), until the commits made before each are durable; replies of
// an access point that goes meanwhile go with it.
TEST(OamMgmntActivityTest, RepliesWaitForTheCommitsMadeBeforeThem) {
    FakeSap sap, gone;
    auto* a = new OamMgmntActivity(get_req(5), sap);
    auto* b = new OamMgmntActivity(get_req(6), sap);
    auto* c = new OamMgmntActivity(get_req(7), gone);
    const uint64_t first = pxact_durable::begin();
    a->process(reply());
    const uint64_t second = pxact_durable::begin();
    b->process(reply());
    c->process(reply());
    EXPECT_TRUE(sap.sent.empty()) << "a reply before its commit was durable";
    OamMgmntActivity::detach(gone);
    pxact_durable::done(second);
    EXPECT_TRUE(sap.sent.empty()) << "the first commit is still waiting";
    pxact_durable::done(first);
    EXPECT_EQ(sap.joined(), "8#5 8#6");
    EXPECT_TRUE(gone.sent.empty());
    a->process(reply());
    EXPECT_EQ(sap.joined(), "8#5 8#6 8#5");  // nothing waiting: at once
    delete a;
    delete b;
    delete c;
}

TEST(OamMgmntActivityTest, CancelReachesOnlyTheSameAccessPoint) {
    FakeSap sap, other;
    auto* get = new OamMgmntActivity(get_req(5), sap);
    auto* get_other = new OamMgmntActivity(get_req(5), other);
    auto* canceller = new OamMgmntActivity(Message::new_message(MessType::CancelGetReq), sap);
    int status = -1;
    EXPECT_TRUE(canceller->cancel(5, any, Callback(record_check, &status)));
    EXPECT_EQ(status, 2);
    EXPECT_EQ(sap.joined(), "41#5");  // operation cancelled for the cancelled get
    EXPECT_TRUE(other.sent.empty());
    get->process(reply());  // its late reply is dropped
    EXPECT_EQ(sap.joined(), "41#5");
    // An identifier that no activity carries (a get that has just finished) is still {2}.
    status = -1;
    canceller->cancel(99, any, Callback(record_check, &status));
    EXPECT_EQ(status, 2);
    delete canceller;
    delete get_other;
    delete get;
}

// A get whose last reply is made is over for its manager even while its activity is
// still being taken down: a cancel-get behind it must not answer it a second time. One
// that has sent only linked replies is still running and is cancelled.
TEST(OamMgmntActivityTest, CancelPassesOverAGetAlreadyAnswered) {
    struct Case {
        const char* name;
        bool send;    // the get has made a reply before the cancel
        bool linked;  // ... one linked to more
        const char* wire;
    };
    const Case cases[] = {
        {"nothing sent yet", false, false, "41#5"},
        {"a linked reply sent", true, true, "8L#5 41#5"},
        {"the last reply sent", true, false, "8#5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSap sap;
        auto* get = new OamMgmntActivity(get_req(5), sap);
        auto* canceller = new OamMgmntActivity(Message::new_message(MessType::CancelGetReq), sap);
        if (c.send) {
            Message* r = reply();
            static_cast<ResMess*>(r)->linked = c.linked;
            get->process(r);
        }
        int status = -1;
        EXPECT_TRUE(canceller->cancel(5, any, Callback(record_check, &status)));
        EXPECT_EQ(status, 2);
        EXPECT_EQ(sap.joined(), c.wire);
        EXPECT_EQ(get->state, c.send && !c.linked ? Activity::STATE_OK : Activity::STATE_FATAL);
        delete canceller;
        delete get;
    }
}

TEST(OamMgmntActivityTest, FailedSendEndsTheActivity) {
    for (FakeSap::Mode mode : {FakeSap::REFUSE, FakeSap::GONE}) {
        SCOPED_TRACE(mode);
        FakeSap sap;
        sap.mode = mode;
        auto* a = new OamMgmntActivity(get_req(5), sap);
        a->process(reply());  // neither throws nor leaks the reply
        EXPECT_EQ(a->state, Activity::STATE_FATAL);
        delete a;
    }
}

}  // namespace
