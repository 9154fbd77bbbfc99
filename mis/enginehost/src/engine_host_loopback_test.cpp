// The engine on a real CMIS port: the engine host runs as a child process and this
// process is its manager, on its own CMIS port over loopback. Every exchange is held to
// the exact sequence of replies: types, linked flags, objects, values and order, each
// reply carrying the request's identifier.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_process.h"

namespace {

using hosttest::Manager;

class EngineHostLoopback : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
        setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
        host = new hosttest::HostProcess();
        // The slow attribute holds a get open far longer than any test takes.
        started = host->start(VX_TEST_BIN_DIR "/vx_engine_host", {"-slow", "60000"});
    }
    static void TearDownTestSuite() {
        delete host;
        host = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(started) << "the engine host did not start";
        ASSERT_TRUE(Manager::get().ok()) << "no CMIS port for the manager";
    }
    static Manager::Exchange run(Message* request) {
        return Manager::get().exchange(host->address(), request);
    }
    static hosttest::HostProcess* host;
    static bool started;
};
hosttest::HostProcess* EngineHostLoopback::host = nullptr;
bool EngineHostLoopback::started = false;

TEST_F(EngineHostLoopback, GetRepliesInOrder) {
    struct Case {
        const char* what;
        Message* request;
        const char* want;
    } cases[] = {
        {"one object, one unlinked reply",
         hosttest::get_req({"a"}, {kHostCountAttr, kHostLabelAttr}),
         "get response sys/a count=1 label=a-label"},
        // Children report before their superior; c is filtered out; the empty final
        // response closes the scoped get.
        {"whole subtree with a filter",
         hosttest::get_req({"a"}, {kHostCountAttr}, MessScope(ALL_LEVELS, 0),
                           hosttest::filter_not(hosttest::filter_equal(kHostCountAttr, 3))),
         "get response L sys/a/b count=2 | get response L sys/a count=1 | get response"},
        {"first level only", hosttest::get_req({}, {kTestNameAttr}, MessScope(NTH_LEVEL, 1)),
         "get response L sys/a name=a | get response L sys/d name=d | get response"},
        {"missing object", hosttest::get_req({"zz"}, {kHostCountAttr}),
         "no_such_obj_instance sys/zz"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Manager::Exchange x = run(c.request);
        EXPECT_TRUE(x.final_seen);
        EXPECT_TRUE(x.ids_match);
        EXPECT_EQ(hosttest::joined(x.replies), c.want);
    }
}

TEST_F(EngineHostLoopback, ActionRepliesInOrder) {
    // Actions change d's count, so the cases run in this order.
    ActionReq* unknown = hosttest::bump_req({"d"}, 1);
    unknown->action_type = hosttest::oid_value(TAG_CONT(2), "1.3.6.1.4.1.32473.99.9.99");
    ActionReq* mistyped = hosttest::bump_req({"d"}, 1);
    mistyped->action_info.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>("x"),
                                        1);
    ActionReq* scoped = hosttest::bump_req({"a"}, 10);
    scoped->scope = MessScope(ALL_LEVELS, 0);
    struct Case {
        const char* what;
        Message* request;
        const char* want;
    } cases[] = {
        {"one object", hosttest::bump_req({"d"}, 5), "action response sys/d reply=9"},
        {"again: the count is kept", hosttest::bump_req({"d"}, -2),
         "action response sys/d reply=7"},
        {"unknown action", unknown, "no_such_action"},
        // Peers rely on no-such-argument for an argument that does not fit the syntax.
        {"argument of the wrong type", mistyped, "no_such_argument (action_id choice)"},
        {"whole subtree: children first, then the empty final result", scoped,
         "action response L sys/a/b reply=12 | action response L sys/a/c reply=13 | "
         "action response L sys/a reply=11 | action response"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Manager::Exchange x = run(c.request);
        EXPECT_TRUE(x.final_seen);
        EXPECT_TRUE(x.ids_match);
        EXPECT_EQ(hosttest::joined(x.replies), c.want);
    }
    // An unconfirmed action is performed and answered with nothing: the get after it on
    // the same association sees its effect and is the only exchange with replies.
    ActionReq* quiet = hosttest::bump_req({"d"}, 100);
    quiet->mode = UNCONFIRMED;
    Manager::Exchange* q = Manager::get().send(host->address(), quiet);
    Manager::Exchange x = run(hosttest::get_req({"d"}, {kHostCountAttr}));
    EXPECT_EQ(hosttest::joined(x.replies), "get response sys/d count=107");
    EXPECT_TRUE(q->replies.empty());
}

TEST_F(EngineHostLoopback, EventReportIsNotTakenHere) {
    auto* ev = static_cast<EventReq*>(Message::new_message(MessType::EventReq));
    ev->mode = CONFIRMED;
    ev->oc = hosttest::oid_value(TAG_CONT(0), kTestClass);
    ev->oi = hosttest::host_dn({"a"});
    ev->event_type = hosttest::oid_value(TAG_CONT(6), "2.9.3.2.10.1");
    Manager::Exchange x = run(ev);
    EXPECT_TRUE(x.ids_match);
    EXPECT_EQ(hosttest::joined(x.replies), "resource limitation");
}

TEST_F(EngineHostLoopback, CancelGetOfASlowScopedGet) {
    // Every object of the subtree reads the slow attribute, so the get is still open
    // when the cancel (on the same association, so after it) arrives.
    Manager& mgr = Manager::get();
    Manager::Exchange* get =
        mgr.send(host->address(), hosttest::get_req({}, {}, MessScope(ALL_LEVELS, 0)));
    Manager::Exchange* cg = mgr.send(host->address(), hosttest::cancel_get_req(get->id));
    EXPECT_TRUE(Manager::wait_final(*get));
    EXPECT_TRUE(Manager::wait_final(*cg));
    EXPECT_EQ(hosttest::joined(get->replies), "operation_cancelled");
    EXPECT_EQ(hosttest::joined(cg->replies), "cancel_get response");
    EXPECT_TRUE(get->ids_match && cg->ids_match);
    // A get that is no longer there (this one has been answered) is not this
    // manager's to cancel.
    Manager::Exchange late = run(hosttest::cancel_get_req(get->id));
    EXPECT_EQ(hosttest::joined(late.replies), "no_such_message_id");
}

// Many scoped gets, each cancelled at once and then named by more cancels, while every
// object's slow attribute holds an operation of each get open: each get ends
// operationCancelled, its first cancel has the result, each later one one answer, and an
// association opened right after is served.
TEST(EngineHostCancelStorm, ANewAssociationIsServedRightAfterCancelledScopedGets) {
    setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
    setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
    hosttest::HostProcess host;
    ASSERT_TRUE(host.start(VX_TEST_BIN_DIR "/vx_engine_host", {"-objects", "1000", "-slow", "3600000"}));
    Manager& mgr = Manager::get();
    ASSERT_TRUE(mgr.ok());
    constexpr int kGets = 20, kCancels = 5;
    std::vector<Manager::Exchange*> gets, cancels;
    for (int g = 0; g < kGets; ++g) {
        gets.push_back(mgr.send(host.address(1), hosttest::get_req({}, {}, MessScope(ALL_LEVELS, 0))));
        for (int c = 0; c < kCancels; ++c)
            cancels.push_back(mgr.send(host.address(1), hosttest::cancel_get_req(gets.back()->id)));
    }
    for (Manager::Exchange* x : gets) ASSERT_TRUE(Manager::wait_final(*x, std::chrono::seconds(60)));
    for (Manager::Exchange* x : cancels) ASSERT_TRUE(Manager::wait_final(*x, std::chrono::seconds(60)));
    Manager::Exchange fresh = mgr.exchange(host.address(2), hosttest::get_req({"a"}, {kHostCountAttr}));
    EXPECT_EQ(hosttest::joined(fresh.replies), "get response sys/a count=1");
    for (int g = 0; g < kGets; ++g) {
        SCOPED_TRACE(g);
        EXPECT_EQ(hosttest::joined(gets[g]->replies), "operation_cancelled");
        EXPECT_EQ(hosttest::joined(cancels[g * kCancels]->replies), "cancel_get response");
        // The later ones find the get still ending, or answered.
        for (int c = 1; c < kCancels; ++c)
            EXPECT_THAT(hosttest::joined(cancels[g * kCancels + c]->replies),
                        testing::AnyOf("cancel_get response", "no_such_message_id"));
    }
}

TEST_F(EngineHostLoopback, OverrideFlagsFromAPeerAreIgnored) {
    // In process the two flags let a request pass name-binding and attribute checks; a
    // peer cannot set them, so the attribute stays unreadable.
    GetReq* g = hosttest::get_req({"a"}, {kHostSecretAttr});
    g->flags = ReqMess::OVERRIDE_NB_PERMS | ReqMess::OVERRIDE_ATTR_CHECKS;
    Manager::Exchange x = run(g);
    // accessDenied (2): the attribute exists, managers may not read it.
    EXPECT_EQ(hosttest::joined(x.replies), "get_list_error sys/a E2:secret");
}

// An attribute the class does not let managers read (secret, value 7 on every object)
// stays out of sight: a get without a list leaves it out, naming it is refused as access
// denied (X.711 attribute error 2, not noSuchAttribute 5), and a filter item on it
// evaluates as on an attribute the object does not have.
TEST(EngineHostReadable, UnreadableAttributesStayUnseen) {
    setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
    setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
    hosttest::HostProcess host;
    // The slow attribute answers at once: a get without a list reads it.
    ASSERT_TRUE(host.start(VX_TEST_BIN_DIR "/vx_engine_host", {"-slow", "0"}));
    ASSERT_TRUE(Manager::get().ok());
    // item [8] { present [4] { attributeId [0] } }
    Asn1Value present, present_secret;
    present.start_construct(TAG_CONT(4), 0);
    present.add_component(hosttest::oid_value(TAG_CONT(0), kHostSecretAttr));
    present_secret.start_construct(TAG_CONT(8), 0);
    present_secret.add_component(present);
    struct Case {
        const char* what;
        Message* request;
        const char* want;
    } cases[] = {
        {"no attribute list", hosttest::get_req({"d"}, {}),
         "get response sys/d name=d count=4 label=d-label slow=4 tags={}"},
        {"named beside a readable one", hosttest::get_req({"d"}, {kHostCountAttr, kHostSecretAttr}),
         "get_list_error sys/d count=4 E2:secret"},
        {"equality on it selects nothing",
         hosttest::get_req({}, {kHostCountAttr}, MessScope(NTH_LEVEL, 1),
                           hosttest::filter_equal(kHostSecretAttr, 7)),
         "get response"},
        {"nor does its presence",
         hosttest::get_req({}, {kHostCountAttr}, MessScope(NTH_LEVEL, 1), present_secret),
         "get response"},
        {"a readable attribute's filter still selects",
         hosttest::get_req({}, {kHostCountAttr}, MessScope(NTH_LEVEL, 1),
                           hosttest::filter_equal(kHostCountAttr, 4)),
         "get response L sys/d count=4 | get response"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Manager::Exchange x = Manager::get().exchange(host.address(), c.request);
        EXPECT_TRUE(x.final_seen);
        EXPECT_TRUE(x.ids_match);
        EXPECT_EQ(hosttest::joined(x.replies), c.want);
    }
}

}  // namespace
