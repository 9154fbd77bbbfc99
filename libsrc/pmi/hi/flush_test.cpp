#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "hi_fakes.h"
#include "pmi/Asn1Tag.h"
#include "pmi/HiFlush.h"
#include "pmi/MessageSAP.h"
#include "pmi/Scheduler.h"

namespace {

// The far side of the application's SAP: answers the queued-message count with `answer`,
// or stays silent when it is negative; records what it was asked.
struct FarSide {
    ApplMessageSAP near, far;
    int answer = 4;
    int requests = 0;
    uint32_t flags = 0;
    FarSide() {
        near.set_peer(&far);
        far.request_cb = Callback(&on_request, this);
    }
    ~FarSide() { near.set_peer(nullptr); }
    static void on_request(void* d, void*) {
        auto* f = static_cast<FarSide*>(d);
        Message* m = nullptr;
        while (f->far.receive_request(m) && m) {
            ++f->requests;
            auto* req = static_cast<ActionReq*>(m);
            f->flags = req->flags;
            if (f->answer >= 0) {
                auto* res = static_cast<ActionRes*>(Message::new_message(MessType::ActionRes));
                res->id = req->id;
                res->action_reply.encode_int(Asn1Tag(CLASS_UNIV, 2), f->answer);
                if (!f->far.send(res)) Message::delete_message(res);
            }
            Message::delete_message(m);
            m = nullptr;
        }
    }
};

TEST(HiFlush, QueuedCountWithoutPlatformSendsNothing) {
    Platform::cleanup_def_platform();
    EXPECT_EQ(queued_outgoing_count(), 0);
    flush_events_callbacks();  // nothing queued, nothing asked
}

struct FlushTest : ::testing::Test {
    FakeBodies bodies;
    Platform p{duVX, DataUnit("p")};
    FarSide side;
    void SetUp() override {
        p.connect(DataUnit("hostA"), DataUnit("app"), 5);
        static_cast<FakePlatformData*>(p.body())->raw_sap = &side.near;
    }
    void TearDown() override { Platform::cleanup_def_platform(); }
};

TEST_F(FlushTest, CountAnsweredByTheServer) {
    EXPECT_EQ(hi_str(p.get_prop(duNUMBER_OF_QUEUED_OUTGOING_MESSAGES)), "4");
    EXPECT_EQ(side.requests, 1);
    EXPECT_EQ(side.flags & 0x20u, 0x20u);
    side.answer = 0;
    flush_events_callbacks();
    EXPECT_EQ(side.requests, 2);
}

TEST_F(FlushTest, SilentServerEndsEachWaitAfterTheDefaultTimeout) {
    side.answer = -1;
    p.set_prop(duDEFAULT_TIMEOUT, DataUnit("0.2"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(queued_outgoing_count(), 0);
    flush_events_callbacks();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 0.35);
    EXPECT_LT(took, 5.0);
    // A late answer to a request whose caller has left reaches nothing.
    side.answer = 3;
    EXPECT_EQ(queued_outgoing_count(), 3);
}

}  // namespace
