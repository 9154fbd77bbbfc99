// Tests of the high-level API's flush and pre-cache (HiFlush.h) against a far side that
// answers or stays silent, and of the event-descriptor sync rounds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "hi_fakes.h"
#include "hi_far_side.h"
#include "hi_test_support.h"
#include "pmi/Asn1Tag.h"
#include "pmi/HiFlush.h"
#include "pmi/MessageSAP.h"
#include "pmi/Scheduler.h"

namespace {

// The server: answers the queued-message count with `answer`, or stays silent when it
// is negative, and a root M-GET with an empty reply; records what it was asked.
struct FarSide : HiFarSide {
    int answer_count = 4;
    // Counts unanswered requests too, as it goes up before the silent return; `gets` counts only
    // root requests that got a reply.
    int requests = 0;
    int gets = 0;
    uint32_t flags = 0;
    FarSide() {
        // The lambda keeps `this`, so the object has to stay where it was constructed.
        answer = [this](Message* m) -> Message* {
            ++requests;
            if (answer_count < 0) return nullptr;
            if (m->type() == MessType::GetReq) {
                ++gets;
                return Message::new_message(MessType::GetRes);
            }
            // Whatever is not a GetReq is taken for an ActionReq, which covers the two kinds of
            // request flush.cpp builds.
            flags = static_cast<ActionReq*>(m)->flags;
            auto* res = static_cast<ActionRes*>(Message::new_message(MessType::ActionRes));
            res->action_reply.encode_int(Asn1Tag(CLASS_UNIV, 2), answer_count);
            return res;
        };
    }
};

TEST(HiFlush, QueuedCountWithoutPlatformSendsNothing) {
    // Without a default platform queued_outgoing_count() returns 0 at its first check, before it
    // builds a request.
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
        // A bare pointer into the fixture's own `side`; the flush functions get it from the
        // platform and send through it.
        static_cast<FakePlatformData*>(p.body())->raw_sap = &side.near;
    }
    void TearDown() override { Platform::cleanup_def_platform(); }
};

TEST_F(FlushTest, CountAnsweredByTheServer) {
    // Reading the property is itself an exchange with the server, hence one request.
    EXPECT_EQ(hi_str(p.get_prop(duNUMBER_OF_QUEUED_OUTGOING_MESSAGES)), "4");
    EXPECT_EQ(side.requests, 1);
    EXPECT_EQ(side.flags & 0x20u, 0x20u);
    // With 0 queued, the flush loop asks once and ends. A count that stayed above 0 would keep it
    // asking until the default timeout.
    side.answer_count = 0;
    flush_events_callbacks();
    EXPECT_EQ(side.requests, 2);
}

TEST_F(FlushTest, SilentServerEndsEachWaitAfterTheDefaultTimeout) {
    side.answer_count = -1;
    // Both calls below wait the full 0.2 seconds, about 0.4 together; the lower bound of 0.35
    // leaves room for timer rounding.
    p.set_prop(duDEFAULT_TIMEOUT, DataUnit("0.2"));
    auto start = std::chrono::steady_clock::now();
    // Silence gives the same 0 as an empty queue, because the count is only written when a reply
    // is decoded.
    EXPECT_EQ(queued_outgoing_count(), 0);
    flush_events_callbacks();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 0.35);
    EXPECT_LT(took, 5.0);
    // A late answer to a request whose caller has left reaches nothing.
    side.answer_count = 3;
    EXPECT_EQ(queued_outgoing_count(), 3);
}

TEST_F(FlushTest, FlushBufferMakesOneExchange) {
    side.answer_count = 0;  // nothing queued on the server
    // Without the flag the call ends after flush_events_callbacks(), so no M-GET goes out.
    flush_scheduler_buffer(0, p);
    EXPECT_EQ(side.gets, 0);
    flush_scheduler_buffer(1, p);
    EXPECT_EQ(side.gets, 1);
    // The count step treats a missing connection as nothing queued, so the flush passes and the
    // exception comes from the step after it.
    static_cast<FakePlatformData*>(p.body())->raw_sap = nullptr;
    EXPECT_EQ(hitest::thrown([&] { flush_scheduler_buffer(1, p); }),
              "NoSuchX: The platform has no connection");
}

TEST_F(FlushTest, PrecacheLoadsTheClassDescription) {
    // The class maker outlives the test, so it is reset at the end.
    hi_set_class_maker(&FakeHiClassData::make);
    int made = FakeHiClassData::made.load();
    EXPECT_TRUE(precache_class_mdr(DataUnit("widget")));
    EXPECT_TRUE(precache_class_mdr(DataUnit("widget")));  // one description per class
    EXPECT_EQ(FakeHiClassData::made.load(), made + 1);
    HiClass c(DataUnit("widget"), p);
    EXPECT_EQ(static_cast<FakeHiClassData*>(c.body())->loads, 2);  // an image each time
    hi_set_class_maker(nullptr);
}

// Stands in for sleeping: two sync rounds would otherwise pause for 1 + 10 seconds. It is global
// because the hook is a plain function pointer.
std::vector<unsigned> pauses;
void record_pause(unsigned s) {
    pauses.push_back(s);
}

// The application object with its discriminator, and the event server's synchronisation.
struct EdsSyncTest : ::testing::Test {
    FakeBodies bodies;
    Platform p{duVX, DataUnit("p")};
    Image app;
    const DataUnit construct{"discriminatorConstruct"};
    void SetUp() override {
        p.connect(DataUnit("hostA"), DataUnit("app"), 5);
        // pmi_sched_get_fds() finds the application's image through this name, so it must match
        // the image made on the next line.
        p.body()->application_objname = DataUnit("app-object");
        app = Image(DataUnit("app-object"), duEMPTY, p);
        static_cast<FakeImageData*>(app.body())->label = "app";
        app.body()->existence = ImageData::YES;
        // Creates the attribute record that find_attr() returns next; its result is used without a
        // check, so the order matters.
        app.set_str(construct, DataUnit("mine"), duIGNORE, 0);
        AttrTracker* rec = app.body()->find_attr(construct, 0);
        rec->value = fake_text(p, "mine");
        rec->pending = rec->value;
        FakeImageData::journal().clear();
        pauses.clear();
        hi_set_eds_pause(&record_pause);
        // The pending flag is shared by the whole process, and an earlier sync may have cleared
        // it.
        hi_reset_eds_sync();
    }
    void TearDown() override {
        hi_set_eds_pause(nullptr);
        app = Image();
        Platform::cleanup_def_platform();
    }
    // Counts the journal lines that contain the text; a line counts once however often the text
    // occurs in it.
    int count(const std::string& what) {
        int n = 0;
        for (const std::string& l : FakeImageData::journal()) n += l.find(what) != std::string::npos;
        return n;
    }
};

TEST_F(EdsSyncTest, TwoRoundsThenTheSetsAlone) {
    fd_set rd, wr, ex;
    pmi_sched_get_fds(rd, wr, ex);
    // Too few read descriptors means a round is run, and the attempt counter goes from 2 to 0, so
    // the second round is the last.
    EXPECT_EQ(count("send_event objectCreation"), 2);
    EXPECT_EQ(pauses, (std::vector<unsigned>{1, 10}));
    // Each round lets everything through, then puts the application's own back.
    EXPECT_EQ(count("app store"), 4);
    EXPECT_EQ(hitest::s(app.get_set(construct, 0)), "mine");
    // The kept value is put back with set_raw() in REPLACE mode, which is what the attribute then
    // reports.
    EXPECT_EQ(hitest::s(app.get_attr_prop(construct, duMOD_PENDING)), "REPLACE");
    EXPECT_FALSE(hi_eds_sync_pending());
    FakeImageData::journal().clear();
    // With the flag cleared, the call only fetches the descriptor sets.
    pmi_sched_get_fds(rd, wr, ex);
    EXPECT_TRUE(FakeImageData::journal().empty());
}

TEST_F(EdsSyncTest, ThreeReadDescriptorsNeedNoSync) {
    int fds[3][2];
    for (auto& f : fds) ASSERT_EQ(pipe(f), 0);
    // Only descriptors 0 to 31 count towards the three, so higher ones would start a round and
    // spoil the test.
    for (auto& f : fds) ASSERT_LT(f[0], 32);
    for (auto& f : fds) post_fd_read_callback(f[0], noop_callback);
    fd_set rd, wr, ex;
    pmi_sched_get_fds(rd, wr, ex);
    EXPECT_EQ(count("send_event"), 0);
    EXPECT_FALSE(hi_eds_sync_pending());
    for (auto& f : fds) EXPECT_TRUE(FD_ISSET(f[0], &rd));
    for (auto& f : fds) {
        // Removed from the scheduler before closing, so that it does not go on selecting on a
        // closed descriptor.
        purge_fd_callbacks(f[0]);
        close(f[0]);
        close(f[1]);
    }
}

TEST_F(EdsSyncTest, FailedRestoreLeavesTheSyncPending) {
    // The function returns after the first round, ahead of both the clearing of the flag and the
    // final fetch of the sets.
    static_cast<FakeImageData*>(app.body())->fail = true;  // store fails
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_SET(31, &rd);  // untouched on failure
    pmi_sched_get_fds(rd, wr, ex);
    EXPECT_TRUE(FD_ISSET(31, &rd));
    EXPECT_EQ(count("send_event objectCreation"), 1);
    EXPECT_TRUE(hi_eds_sync_pending());
    Platform::cleanup_def_platform();
    app = Image();
    EXPECT_NE(hitest::thrown([&] { pmi_sched_get_fds(rd, wr, ex); }), "");  // needs a platform
    EXPECT_TRUE(hi_eds_sync_pending());
}

}  // namespace
