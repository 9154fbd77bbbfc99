// The asynchronous start on the in-process double of its steps towards the MIS: the
// waiter's counting, template, look-up and creation failures, time-outs, late and
// duplicated reports after or before retirement, reports of other starts, hierarchy
// MISes, and the invoke ids. The clock is manual: time moves only when a case says so.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hi_manual_clock.h"
#include "nci/NcApi.h"
#include "nci/NcAsyncReq.h"
#include "nci_async_double.h"
#include "nci_double.h"
#include "pmi/Scheduler.h"
#include "pmi/hi_d3.h"

namespace {

using namespace ncitest;

struct AsyncTest : ::testing::Test {
    HiManualClock clock;
    DoubleWorld w;
    AsyncDoubleIO io;
    Outcome out;

    void SetUp() override {
        w.add_containers();
        DataUnit err;
        ASSERT_TRUE(nci_init(w.p, err)) << str(err);
        NCAsyncIO::install(&io);
        nci_error_reason = DataUnit();
    }
    void TearDown() override {
        settle();
        EXPECT_EQ(NCAsyncReqMonitor::in_progress(), 0u);
        EXPECT_EQ(io.bad_args, 0);
        NCAsyncIO::install(nullptr);
        delete NCDefines::pNCIEnv;
        NCDefines::pNCIEnv = nullptr;
        NCDefines::pNCEnvElemInit = nullptr;
    }
    // Runs what is queued, and what that queues, until nothing changes.
    static void settle() {
        for (int i = 0; i < 20; ++i) dispatch_recursive(0);
    }
    Waiter start(NCTopoInfoList& l, double timeout = 60, const char* tag = nullptr) {
        return nci_async_request_start("t", l, Callback(&on_done, &out), tag, timeout);
    }
    void created(const std::string& h) { NCAsyncReqMonitor::process_mosi_create(NC_Mosi(du(h))); }
    void created_all() {
        for (auto& [mis, hs] : std::vector(io.sent))
            for (auto& h : hs) created(h);
    }
    using E = std::tuple<std::string, unsigned long, int, std::string>;
};

TEST_F(AsyncTest, WaiterCountsOneMisAndNRequests) {
    io.templates["m"] = {"t"};
    io.managers.insert({"m", "t"});
    NCTopoInfoList l;
    for (int i = 0; i < 3; ++i) l.add_topo_info(0, DataUnit("m"));  // NULL sets: no look-up
    Waiter wt = start(l);
    ASSERT_TRUE(wt);
    io.probe = wt;
    io.note();
    settle();
    ASSERT_EQ(io.sent.size(), 1u);
    for (const std::string& h : io.sent[0].second) {
        created(h);
        io.note();
    }
    // Called; scheduled (one for the MIS) at the template check; the MIS's count still
    // held while the manager is found (or made, without waiting); at sending one per
    // request in place of the MIS's; one back per outcome.
    EXPECT_EQ(io.counts, (std::vector<unsigned long>{0, 1, 1, 3, 2, 1, 0}));
    io.probe = Waiter();
    EXPECT_EQ(out.calls, 0);
    created(io.sent[0].second[0]);  // a duplicated report counts nothing
    settle();
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.entries, (std::vector<E>{{"m", 0, 2, ""}, {"m", 0, 2, ""}, {"m", 0, 2, ""}}));
}

TEST_F(AsyncTest, OutcomesPerMis) {
    // m1 runs the template without a manager; m2 lacks the template; m3's manager
    // cannot be created; topology nodes on m1: 1 exists, 2 does not, 3 does not start.
    io.templates = {{"m1", {"t"}}, {"m3", {"t"}}};
    io.nodes = {"m1:1"};
    io.empty_waiter = {"m1:3"};
    io.refuse_create = {"m3"};
    NCTopoInfoList l;
    for (unsigned long id : {1, 2, 3}) l.add_topo_info(id, DataUnit("m1"));
    l.add_topo_info(0, DataUnit("m2"));
    l.add_topo_info(0, DataUnit("m3"));
    l.add_topo_info(0, DataUnit("m1"));
    l.add_topo_info(0, DataUnit("m1"));
    start(l, 30);
    settle();
    ASSERT_EQ(io.lookups.size(), 2u);
    io.reply(0);
    io.reply(1);
    settle();
    EXPECT_EQ(io.creates, 2);
    ASSERT_EQ(io.sent.size(), 1u);
    ASSERT_EQ(io.sent[0].second.size(), 3u);
    created(io.sent[0].second[0]);
    io.report_failure(io.sent[0].second[1], "refused by the engine");
    settle();
    EXPECT_EQ(out.calls, 0);  // one request still has no outcome
    clock.advance(30 * 1000);
    settle();
    ASSERT_EQ(out.calls, 1);
    const std::string tnf = "NCException : Template 't' not found.";
    const std::string nocreate =
        "NCException : Cannot create MinigerImplementaion object : refused";
    EXPECT_EQ(out.entries, (std::vector<E>{{"m1", 1, 2, ""},
                                           {"m1", 2, 3, "m1:2 does not exist"},
                                           {"m1", 3, 3, "Boot of Toponode Image failed"},
                                           {"m1", 0, 3, "refused by the engine"},
                                           {"m1", 0, 0, "outcome not known: no report within the start's time-out of 30 seconds"},
                                           {"m2", 0, 3, tnf},
                                           {"m3", 0, 3, nocreate}}));
}

TEST_F(AsyncTest, StartsThatEndAtOnce) {
    struct Case {
        const char* name;
        bool empty_list;
        double timeout;
        bool before_init;
        std::vector<E> want;
    };
    // Before nci_init nothing can be sent: the start ends at once, its entries failed with
    // the refusal, which is the reason of a start without entries too; no time passes.
    const std::string noinit =
        "NCException : nci_init() must be called before calling nci_async_request_start()";
    const std::vector<Case> cases = {
        {"empty list", true, 10, false, {}},
        {"empty list without time limit", true, 0, false, {}},
        {"before nci_init", false, 5, true, {{"m", 4, 3, noinit}}},
        {"before nci_init, empty list", true, 5, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out = Outcome();
        nci_error_reason = DataUnit();
        NCTopoInfoList l;
        if (!c.empty_list) l.add_topo_info(4, DataUnit("m"));
        NCEnv* env = NCDefines::pNCIEnv;
        if (c.before_init) NCDefines::pNCIEnv = nullptr;
        start(l, c.timeout);
        settle();
        NCDefines::pNCIEnv = env;
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(out.entries, c.want);
        if (c.before_init) {
            EXPECT_EQ(str(nci_error_reason), noinit);
        }
    }
    EXPECT_FALSE(nci_async_request_start("", NCTopoInfoList(), Callback(&on_done, &out), 1));
    EXPECT_FALSE(nci_async_request_start(nullptr, NCTopoInfoList(), Callback(&on_done, &out), 1));
    EXPECT_EQ(str(nci_error_reason), "Invalid arguments.");
    settle();
    EXPECT_EQ(out.calls, 1);
}

TEST_F(AsyncTest, RefusedLookupFailsOnlyItsPart) {
    for (const char* m : {"a", "b", "c"}) {
        io.templates[m] = {"t"};
        io.managers.insert({m, "t"});
    }
    io.nodes = {"a:1", "b:1", "c:1", "b:3"};
    io.refuse = {"b:2"};
    NCTopoInfoList l;
    for (const char* m : {"a", "b", "c"})
        for (unsigned long id : {1, 2, 3}) l.add_topo_info(id, DataUnit(m));
    start(l, 0);  // no time limit: the start must end by itself
    settle();
    for (size_t i = 0; i < io.lookups.size(); ++i) io.reply(i);
    settle();
    created_all();
    io.report_failure(io.sent.empty() ? "" : io.sent[0].second[0], "late");  // already created
    settle();
    ASSERT_EQ(out.calls, 1);
    // a and c: node 1 exists, 2 and 3 do not; b: the refusal fails the whole part, the
    // parts after it go on.
    ASSERT_EQ(out.entries.size(), 9u);
    for (size_t i : {0, 6}) {
        std::string m = i ? "c" : "a";
        EXPECT_EQ(out.entries[i], (E{m, 1, 2, ""}));
        EXPECT_EQ(out.entries[i + 1], (E{m, 2, 3, m + ":2 does not exist"}));
        EXPECT_EQ(out.entries[i + 2], (E{m, 3, 3, m + ":3 does not exist"}));
    }
    for (size_t i = 3; i < 6; ++i) {
        EXPECT_EQ(std::get<0>(out.entries[i]), "b");
        EXPECT_EQ(std::get<2>(out.entries[i]), 3);
        EXPECT_EQ(std::get<3>(out.entries[i]).rfind("NoSuchX: refused b:2", 0), 0u);
    }
}

// A look-up that ends with an error is told by that error: a node the server does not
// have does not exist, a look-up that ran out timed out, and a reply the API could not
// read is malformed, not a missing node nor a time-out.
TEST_F(AsyncTest, ALookupsErrorIsToldAsItself) {
    io.templates["m"] = {"t"};
    io.managers.insert({"m", "t"});
    struct Case {
        ExceptionType* error;
        const char* reason;
    } cases[] = {
        {new NoSuchX("no such object"), "m:1 does not exist"},
        {new TimeoutX("No response after 9 seconds"), "timed out"},
        {new ProcessFailX("The server's reply is malformed: an attribute of the get reply"),
         "ProcessFailX: The server's reply is malformed: an attribute of the get reply"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.reason);
        io.lookups.clear();
        out = Outcome();
        NCTopoInfoList l;
        l.add_topo_info(1, DataUnit("m"));
        start(l, 0);
        settle();
        ASSERT_EQ(io.lookups.size(), 1u);
        io.lookups[0].w.clobber(c.error);
        io.lookups[0].w.complete();
        settle();
        ASSERT_EQ(out.calls, 1);
        EXPECT_EQ(out.entries, (std::vector<E>{{"m", 1, 3, c.reason}}));
    }
}

TEST_F(AsyncTest, TagIsCopiedAndLateReportsFindNothing) {
    io.templates["m"] = {"t"};
    io.managers.insert({"m", "t"});
    io.nodes = {"m:1"};
    NCTopoInfoList l;
    l.add_topo_info(1, DataUnit("m"));
    l.add_topo_info(2, DataUnit("m"));
    char* tag = strdup("mytag");
    start(l, 5, tag);
    std::memset(tag, 'X', 5);
    free(tag);  // the caller's text goes at once
    settle();
    ASSERT_EQ(io.lookups.size(), 2u);
    io.reply(0);
    clock.advance(5000);  // times out with look-up 2 outstanding
    settle();
    ASSERT_EQ(out.calls, 1);
    // An entry the start's time-out ends keeps status 0, its reason saying that the
    // outcome is not known.
    const std::string late = "outcome not known: no report within the start's time-out of 5 seconds";
    EXPECT_EQ(out.entries, (std::vector<E>{{"m", 1, 0, late}, {"m", 2, 0, late}}));
    EXPECT_EQ(NCParsedReqHandle(du(out.handles[0])).get_tag(), "mytag");
    // Retired: its look-up was cancelled and its failure callback removed; a late
    // reply and a late creation report change nothing.
    EXPECT_TRUE(io.failed.empty());
    io.reply(1);
    created(out.handles[0]);
    settle();
    EXPECT_EQ(out.calls, 1);
}

TEST_F(AsyncTest, ReportsOfOtherStartsAndHierarchyMis) {
    const std::string hier = "/systemId=name:\"top\"/serverTableType=1/systemId=name:\"sub\"";
    const std::string server = str(strip_nc_obj(du(hier)));
    io.templates[hier] = {"t"};
    io.managers.insert({hier, "t"});
    NCTopoInfoList l1, l2;
    l1.add_topo_info(0, du(hier));
    l2.add_topo_info(0, du(hier));
    Outcome out2;
    start(l1, 0);
    nci_async_request_start("t", l2, Callback(&on_done, &out2), nullptr, 0);
    settle();
    ASSERT_EQ(io.sent.size(), 2u);
    ASSERT_EQ(io.failed.size(), 2u);
    const std::string h1 = io.sent[0].second[0], h2 = io.sent[1].second[0];
    // Sent in the server's form.
    EXPECT_EQ(NCParsedReqHandle(du(h1)).get_mis_name(), server);
    // Both starts hear the failure of the second's request; only the second takes it.
    // A report with a foreign handle of the first's invoke id changes nothing.
    std::string foreign =
        str(NCReqHandle("t", "elsewhere", 0, "", NCParsedReqHandle(du(h1)).get_invoke_id())
                .get_req_handle());
    io.report_failure(foreign, "x");
    io.report_failure("garbage", "x");
    io.report_failure(h2, "refused");
    // The creation report comes back in the client's form.
    std::string client = h1;
    client.replace(client.find(server), server.size(), hier);
    created(client);
    settle();
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out2.calls, 1);
    EXPECT_EQ(out.entries, (std::vector<E>{{server, 0, 2, ""}}));
    EXPECT_EQ(out2.entries, (std::vector<E>{{server, 0, 3, "refused"}}));
}

// The start's time runs out while its manager is being created (the create waits in
// the dispatch loop): the callback runs once, and the record goes only after the create
// returned into the step that made it.
TEST_F(AsyncTest, RetirementWaitsForABlockedStep) {
    io.templates["m"] = {"t"};
    NCTopoInfoList l;
    l.add_topo_info(0, DataUnit("m"));
    bool inside = false;
    io.during_create = [&] {
        clock.advance(10 * 1000);
        settle();
        inside = out.calls == 1 && NCAsyncReqMonitor::in_progress() == 1;
    };
    start(l, 10);
    settle();
    EXPECT_TRUE(inside);
    EXPECT_EQ(io.creates, 1);
    EXPECT_TRUE(io.sent.empty());  // nothing is sent for a start that has ended
    EXPECT_EQ(out.entries, (std::vector<E>{{"m", 0, 0, "outcome not known: no report within the start's time-out of 10 seconds"}}));
}

// The action of a MIS fails (its server is gone, or it answers an error): the entries
// without outcome fail with that error at once, and those that have one keep it.
TEST_F(AsyncTest, AFailedActionFailsWhatHasNoOutcome) {
    io.follow_actions = true;
    for (const char* m : {"m1", "m2"}) {
        io.templates[m] = {"t"};
        io.managers.insert({m, "t"});
    }
    NCTopoInfoList l;
    l.add_topo_info(0, DataUnit("m1"));
    l.add_topo_info(0, DataUnit("m1"));
    l.add_topo_info(0, DataUnit("m2"));
    start(l, 0);
    settle();
    ASSERT_EQ(io.actions.size(), 2u);
    created(io.sent[0].second[0]);
    io.actions[0].clobber(new ProcessFailX("connection lost"));
    io.actions[0].complete();
    io.actions[1].complete();  // a reply without error: the outcome comes by the event
    settle();
    EXPECT_EQ(out.calls, 0);
    created(io.sent[1].second[0]);
    settle();
    ASSERT_EQ(out.calls, 1);
    ASSERT_EQ(out.entries.size(), 3u);
    EXPECT_EQ(out.entries[0], (E{"m1", 0, 2, ""}));
    EXPECT_EQ(std::get<2>(out.entries[1]), 3);
    EXPECT_EQ(std::get<3>(out.entries[1]).rfind("ProcessFailX: connection lost", 0), 0u)
        << std::get<3>(out.entries[1]);
    EXPECT_EQ(out.entries[2], (E{"m2", 0, 2, ""}));
}

// The reply of createNCRequests carries the statuses the creation report does: what the
// report did not give (it was lost, or could not be read) the reply gives at once, and a
// reply that cannot be read ends what still has no outcome at once, told as malformed;
// the clock never moves. A reply without statuses leaves the outcomes to the report.
TEST_F(AsyncTest, TheCreateReplyGivesWhatTheReportDidNot) {
    const std::string malformed = "ProcessFailX: The server's reply is malformed: statuses";
    struct Case {
        const char* name;
        bool report_first;  // the report of the first entry came before the reply
        std::function<void(AsyncTest&)> reply;
        std::vector<E> want;
        bool ended_by_reply;
    } cases[] = {
        {"the report lost, the reply read",
         false,
         [](AsyncTest& t) {
             t.created(t.io.sent[0].second[0]);
             t.io.report_failure(t.io.sent[0].second[1], "refused");
         },
         {{"m1", 0, 2, ""}, {"m1", 0, 3, "refused"}},
         true},
        {"the reply unreadable after one status",
         true,
         [](AsyncTest&) { throw hi_malformed_reply("statuses"); },
         {{"m1", 0, 2, ""}, {"m1", 0, 3, malformed}},
         true},
        {"the reply unreadable before any",
         false,
         [](AsyncTest&) { throw hi_malformed_reply("statuses"); },
         {{"m1", 0, 3, malformed}, {"m1", 0, 3, malformed}},
         true},
        {"a reply without statuses",
         true,
         [](AsyncTest&) {},
         {{"m1", 0, 2, ""}, {"m1", 0, 2, ""}},
         false},
    };
    io.follow_actions = true;
    io.templates["m1"] = {"t"};
    io.managers.insert({"m1", "t"});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        io.sent.clear();
        io.actions.clear();
        out = Outcome();
        io.on_create_reply = [&](Waiter&) { k.reply(*this); };
        NCTopoInfoList l;
        l.add_topo_info(0, DataUnit("m1"));
        l.add_topo_info(0, DataUnit("m1"));
        start(l, 0);
        settle();
        ASSERT_EQ(io.actions.size(), 1u);
        if (k.report_first) created(io.sent[0].second[0]);
        io.actions[0].complete();
        settle();
        EXPECT_EQ(out.calls, k.ended_by_reply ? 1 : 0);
        if (!k.ended_by_reply) created(io.sent[0].second[1]);
        settle();
        ASSERT_EQ(out.calls, 1);
        EXPECT_EQ(out.entries, k.want);
    }
    io.on_create_reply = nullptr;
}

// The statuses a report or reply carries: a set of (handle, BOOLEAN, ...), maybe empty;
// anything else does not read whole.
TEST(NciRequestStatuses, ReadWholeOrNot) {
    auto octets = [](const char* t) {
        Asn1Value v;
        v.encode_octets(TAG_OCTSTR, DataUnit(t));
        return v;
    };
    auto boolean = [](bool b) {
        Asn1Value v;
        v.encode_boolean(TAG_BOOL, b ? 1 : 0);
        return v;
    };
    auto of = [](const Asn1Tag& tag, std::vector<Asn1Value> comps) {
        Asn1Value v;
        v.start_construct(tag, 0);
        for (const Asn1Value& c : comps) v.add_component(c);
        return v;
    };
    Asn1Value reason;
    reason.encode_octets(TAG_GRAPHSTR, DataUnit("Mosi creation failed."));
    struct Case {
        const char* name;
        Asn1Value set;
        bool whole;
    } cases[] = {
        {"two statuses, one with its reason",
         of(TAG_SET, {of(TAG_SEQ, {octets("h1"), boolean(true), octets("")}),
                      of(TAG_SEQ, {octets("h2"), boolean(false), reason})}),
         true},
        {"an empty set", of(TAG_SET, {}), true},
        {"no set at all", octets("h1"), false},
        {"a status without its BOOLEAN", of(TAG_SET, {of(TAG_SEQ, {octets("h1")})}), false},
        {"a status whose status is no BOOLEAN",
         of(TAG_SET, {of(TAG_SEQ, {octets("h1"), octets("yes")})}), false},
        {"a status with an empty handle", of(TAG_SET, {of(TAG_SEQ, {octets(""), boolean(true)})}),
         false},
        {"a status that is no sequence", of(TAG_SET, {boolean(true)}), false},
        {"nothing", Asn1Value(), false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(NC_Alarm::req_statuses_readable(k.set), k.whole) << k.name;
}

// The server goes while a start waits for it, at each point of the start: the platform
// tells the library's listener that its connection is lost (the library initialised
// over the application's platform, whose DISCONNECTED callback is the application's),
// the library's own DISCONNECTED callback runs (over a platform of its own), or the relay
// answers another request to that MIS with its report that the server is gone. Every
// entry without outcome ends at once (the clock never moves), the callback runs once, the
// loss of another platform changes nothing, and a start on another MIS is untouched by the
// relay's report.
TEST_F(AsyncTest, ALostServerEndsWhatHasNoOutcomeAtOnce) {
    enum class Kill { BeforeSend, AfterReply, AfterEvents };
    enum class Signal { PlatformListener, OwnCallback, Relay };
    struct Case {
        const char* name;
        Kill at;
        Signal by;
    };
    const std::vector<Case> cases = {
        {"platform's loss before the send", Kill::BeforeSend, Signal::PlatformListener},
        {"platform's loss after a successful reply", Kill::AfterReply, Signal::PlatformListener},
        {"platform's loss after some events", Kill::AfterEvents, Signal::PlatformListener},
        {"association lost before the send", Kill::BeforeSend, Signal::OwnCallback},
        {"association lost after a successful reply", Kill::AfterReply, Signal::OwnCallback},
        {"association lost after some events", Kill::AfterEvents, Signal::OwnCallback},
        {"relay's report before the send", Kill::BeforeSend, Signal::Relay},
        {"relay's report after a successful reply", Kill::AfterReply, Signal::Relay},
        {"relay's report after some events", Kill::AfterEvents, Signal::Relay},
    };
    Platform other(duVX, DataUnit("other"));
    const std::string gone = "Processing Failure: { errorId 2.9.3.2.7.18, errorInfo 1002 }";
    io.follow_actions = true;
    for (const char* m : {"m", "other"}) {
        io.templates[m] = {"t"};
        io.managers.insert({m, "t"});
    }
    io.nodes = {"m:1", "m:2", "m:3"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        io.lookups.clear();
        io.sent.clear();
        io.actions.clear();
        out = Outcome();
        Outcome second, elsewhere;
        NCTopoInfoList l, l2, l3;
        for (unsigned long id : {1, 2, 3})
            l.add_topo_info(c.at == Kill::BeforeSend ? id : 0, DataUnit("m"));
        l2.add_topo_info(0, DataUnit("m"));
        l3.add_topo_info(0, DataUnit("other"));
        start(l, 60);
        nci_async_request_start("t", l2, Callback(&on_done, &second), nullptr, 60);
        nci_async_request_start("t", l3, Callback(&on_done, &elsewhere), nullptr, 60);
        settle();
        // The first start's look-ups are out, or its action is answered without error.
        if (c.at == Kill::BeforeSend) {
            ASSERT_EQ(io.lookups.size(), 3u);
            io.reply(0);
        } else {
            io.actions[0].complete();
        }
        settle();
        if (c.at == Kill::AfterEvents) created(io.sent[0].second[0]);
        settle();
        ASSERT_EQ(out.calls, 0);
        std::string why = "Lost connection to Platform.";
        if (c.by == Signal::PlatformListener) {
            hi_d3_connection_lost(other.body());
            settle();
            ASSERT_EQ(out.calls, 0);
            hi_d3_connection_lost(w.p.body());
        } else if (c.by == Signal::OwnCallback) {
            disconnected_cb(nullptr, nullptr);
        } else {
            // The second start's action on the same MIS comes back with the relay's report.
            Waiter& a = io.actions[c.at == Kill::BeforeSend ? 0 : 1];
            a.clobber(new ProcessFailX("%s", gone.c_str()));
            a.complete();
            // Told in words, whole: not the relay's bare code cut after 100 characters.
            why = "ProcessFailX: the object server ended before it answered (relay code 1002)";
        }
        settle();
        ASSERT_EQ(out.calls, 1);
        EXPECT_EQ(second.calls, 1);
        int created_before = c.at == Kill::AfterEvents ? 1 : 0;
        int had_outcome = c.at == Kill::BeforeSend ? 0 : created_before;
        ASSERT_EQ(out.entries.size(), 3u);
        int two = 0;
        for (const E& e : out.entries) {
            if (std::get<2>(e) == 2) {
                ++two;
                continue;
            }
            EXPECT_EQ(std::get<2>(e), 3);
            EXPECT_EQ(std::get<3>(e).rfind(why, 0), 0u) << std::get<3>(e);
        }
        EXPECT_EQ(two, had_outcome);
        ASSERT_EQ(second.entries.size(), 1u);
        EXPECT_EQ(std::get<2>(second.entries[0]), 3);
        bool relay = c.by == Signal::Relay;
        if (relay) {
            // The other MIS still runs: its outcome arrives as usual.
            EXPECT_EQ(elsewhere.calls, 0);
            created(io.sent.back().second[0]);
            settle();
        }
        ASSERT_EQ(elsewhere.calls, 1);
        EXPECT_EQ(std::get<2>(elsewhere.entries[0]), relay ? 2 : 3);
        created_all();  // late reports find nothing
        settle();
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(second.calls, 1);
        EXPECT_TRUE(io.failed.empty());
        EXPECT_EQ(NCAsyncReqMonitor::in_progress(), 0u);
    }
}

TEST_F(AsyncTest, LookupsAreCappedAndThrottled) {
    io.templates["m"] = {"t"};
    io.managers.insert({"m", "t"});
    setenv("VX_NCI_MAX_WAIT", "20", 1);
    setenv("VX_NCI_MAX_LOOKUPS", "2", 1);
    NCTopoInfoList l;
    for (unsigned long id = 1; id <= 5; ++id) l.add_topo_info(id, DataUnit("m"));
    start(l, 0);
    settle();
    EXPECT_EQ(io.lookups.size(), 2u);  // two at a time
    for (int s = 0; s < 5; ++s) {
        clock.advance(5000);  // ticks; at 20 s the outstanding ones fail
        settle();
    }
    EXPECT_EQ(io.lookups.size(), 4u);
    for (int s = 0; s < 10; ++s) {
        clock.advance(5000);
        settle();
    }
    unsetenv("VX_NCI_MAX_WAIT");
    unsetenv("VX_NCI_MAX_LOOKUPS");
    ASSERT_EQ(out.calls, 1);
    for (const E& e : out.entries) EXPECT_EQ(std::get<3>(e), "timed out");
    EXPECT_EQ(out.entries.size(), 5u);
    EXPECT_TRUE(io.sent.empty());
}

// The library's own steps on the API's double: the template check, a node look-up the
// double answers without the object, and a manager the double cannot create.
// Look-ups are capped at 64 outstanding unless VX_NCI_MAX_LOOKUPS says otherwise (0:
// no cap; a value that is not a number keeps the default).
TEST_F(AsyncTest, DefaultLookupCap) {
    io.templates["m"] = {"t"};
    io.managers.insert({"m", "t"});
    io.nodes.clear();
    for (unsigned long id = 1; id <= 70; ++id) io.nodes.insert("m:" + std::to_string(id));
    const std::vector<std::pair<const char*, size_t>> cases = {
        {nullptr, 64}, {"0", 70}, {"10", 10}, {"ten", 64}};
    for (const auto& [setting, first] : cases) {
        SCOPED_TRACE(setting ? setting : "unset");
        if (setting)
            setenv("VX_NCI_MAX_LOOKUPS", setting, 1);
        else
            unsetenv("VX_NCI_MAX_LOOKUPS");
        io.lookups.clear();
        io.sent.clear();
        out = Outcome();
        NCTopoInfoList l;
        for (unsigned long id = 1; id <= 70; ++id) l.add_topo_info(id, DataUnit("m"));
        start(l, 0);
        settle();
        EXPECT_EQ(io.lookups.size(), first);
        for (size_t i = 0; i < io.lookups.size(); ++i) {
            io.reply(i);
            settle();
        }
        ASSERT_EQ(io.sent.size(), 1u);
        EXPECT_EQ(io.sent[0].second.size(), 70u);
        created_all();
        settle();
        EXPECT_EQ(out.calls, 1);
    }
    unsetenv("VX_NCI_MAX_LOOKUPS");
}

TEST(NciAsyncLibrarySteps, OnTheDouble) {
    HiManualClock clock;
    DoubleWorld w;
    w.add_containers();
    std::string t = DoubleWorld::container(NCDefines::NC_DEF_FDN) + "/minigerDefName=\"t\"";
    w.add(t, "minigerDef", {{"minigerDefName", "t"}, {"minigerDefDesc", "d"}});
    DataUnit err;
    ASSERT_TRUE(nci_init(w.p, err)) << str(err);
    NCTopoInfoList l;
    l.add_topo_info(3, DataUnit(DoubleWorld::kMis));
    l.add_topo_info(0, DataUnit(DoubleWorld::kMis));
    Outcome out, missing;
    nci_async_request_start("t", l, Callback(&on_done, &out), nullptr, 0);
    nci_async_request_start("nosuch", l, Callback(&on_done, &missing), nullptr, 0);
    for (int i = 0; i < 20; ++i) dispatch_recursive(0);
    ASSERT_EQ(out.calls, 1);
    ASSERT_EQ(missing.calls, 1);
    using E = std::tuple<std::string, unsigned long, int, std::string>;
    const std::string mis = DoubleWorld::kMis;
    ASSERT_EQ(out.entries.size(), 2u);
    EXPECT_EQ(out.entries[0],
              (E{mis, 3, 3, mis + "/topoNodeDBId=NULL/topoNodeId=3 does not exist"}));
    EXPECT_EQ(std::get<2>(out.entries[1]), 3);
    EXPECT_EQ(std::get<3>(out.entries[1])
                  .rfind("NCException : Cannot create MinigerImplementaion object : ", 0),
              0u)
        << std::get<3>(out.entries[1]);
    const std::string tnf = "NCException : Template 'nosuch' not found.";
    EXPECT_EQ(missing.entries, (std::vector<E>{{mis, 3, 3, tnf}, {mis, 0, 3, tnf}}));
    EXPECT_EQ(NCAsyncReqMonitor::in_progress(), 0u);
    delete NCDefines::pNCIEnv;
    NCDefines::pNCIEnv = nullptr;
    NCDefines::pNCEnvElemInit = nullptr;
}

TEST(NciInvokeIds, CountFromOneAndSkipZeroOnWrap) {
    unsigned long saved = NCAsyncReqMonitor::invoke_id_counter;
    NCAsyncReqMonitor::invoke_id_counter = 0;
    EXPECT_EQ(NCAsyncReqMonitor::next_invoke_id(), 1u);
    EXPECT_EQ(NCAsyncReqMonitor::next_invoke_id(), 2u);
    NCAsyncReqMonitor::invoke_id_counter = 0xFFFFFFFEul;
    EXPECT_EQ(NCAsyncReqMonitor::next_invoke_id(), 0xFFFFFFFFul);
    EXPECT_EQ(NCAsyncReqMonitor::next_invoke_id(), 1u);
    // A start still in progress keeps its id: the wrap passes over it.
    auto* live = new NCAsyncReqData("t", 2, nullptr, Callback(), NCTopoInfoList());
    NCAsyncReqMonitor::store(live);
    NCAsyncReqMonitor::invoke_id_counter = 0xFFFFFFFFul;
    EXPECT_EQ(NCAsyncReqMonitor::next_invoke_id(), 1u);
    EXPECT_EQ(NCAsyncReqMonitor::next_invoke_id(), 3u);
    NCAsyncReqMonitor::destroy(2);
    EXPECT_EQ(NCAsyncReqMonitor::fetch(2), nullptr);
    NCAsyncReqMonitor::invoke_id_counter = saved;
}

}  // namespace
