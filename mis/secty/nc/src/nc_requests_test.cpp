// The requests of a miniger implementation through its four actions: batches with the
// engine refusing some, duplicate handles, malformed arguments refused whole, the list
// stored before each event, deletion of the last request, restarts exactly once, and
// exactly one answer per action.
#include "nc_requests.h"

#include <gtest/gtest.h>

#include "nce/Nce.h"

#include <string>
#include <vector>

#include "nc_log.h"
#include "nc_test_values.h"
#include "pmi/PMIException.h"
#include "pmi/Timer.h"

// This file's cases and helpers, apart from the other files built with it.
namespace nc_requests_test_cases {

using namespace ncv;

namespace {

// Drives MinigerRequests through action() with a built MinigerBuilder and hooks that write to one
// log, so the order of storing, event and self-deletion can be compared as text. The helpers
// flatten status sets and handle lists into strings. Recording of engine calls is switched on here
// during static initialisation, before a case runs. Created requests start only when a case calls
// sched_q.wakeup_now(), which separates being created from running. Logged message numbers and
// engine calls are taken and cleared between steps, so each expectation covers just the steps
// since the last take.
const bool kRecording = (nce_record_calls(true), true);

Asn1Value request(const char* handle, long info = 0) {
    return seq({str(handle), integer(info)});
}

// "h:1:" for a status { "h", TRUE, "" }: handle, success, text.
std::string statuses(const Asn1Value& set) {
    std::string out;
    Asn1Value s, c;
    // s is both the cursor and the current status, and c does the same inside it; the components
    // must be read in the order handle, success, text.
    for (bool more = set.first_component(s); more && s; more = set.next_component(s, s)) {
        DataUnit h, t;
        char ok = 0;
        s.first_component(c);
        c.decode_octets(h);
        s.next_component(c, c);
        c.decode_boolean(ok);
        s.next_component(c, c);
        c.decode_octets(t);
        if (!out.empty()) out += ' ';
        // chp() is used only for a non-empty unit; a success has an empty text and ends in a bare
        // colon.
        out += std::string(h.size() ? h.chp() : "") + ":" + (ok ? "1" : "0") + ":" +
               std::string(t.size() ? t.chp() : "");
    }
    return out;
}

std::vector<std::string> handles(const Asn1Value& set) {
    std::vector<std::string> out;
    Asn1Value s;
    for (bool more = set.first_component(s); more && s; more = set.next_component(s, s)) {
        DataUnit h;
        s.decode_octets(h);
        out.push_back(h.chp());
    }
    return out;
}

// Gives each case a built miniger, a fresh request object and a shared log of its hooks; store_ok
// set to false makes the store hook report failure.
class Requests : public ::testing::Test {
  protected:
    void SetUp() override {
        // Live objects are compared with this starting count, so what exists outside the case does
        // not matter.
        before = nce_live();
        nc_take_logged();
        ASSERT_TRUE(builder.create_miniger_impl(
            seq({seq({integer(1), integer(30, TAG_CONT(0)), seq({})})}), str("d")));
        make();
    }
    void TearDown() override {
        // The requests go first, while the builder they refer to still exists. The refusal is set
        // through a static function and would otherwise reach the next case; the last call runs
        // what is still posted.
        reqs.reset();
        Rurivav::set_refusal(nullptr);
        sched_q.wakeup_now();
    }
    void make() {
        MinigerRequests::Hooks h;
        h.store = [this](const Asn1Value& list) {
            stored = list;
            // Only the number of requests is logged: "store 2" means two were kept when the list
            // was stored.
            log.push_back("store " + std::to_string(list.num_comps()));
            return store_ok;
        };
        h.event = [this](bool creation, const Asn1Value& st) {
            log.push_back(std::string(creation ? "creation " : "deletion ") + statuses(st));
        };
        h.delete_self = [this] { log.push_back("delete_self"); };
        reqs = std::make_unique<MinigerRequests>(builder, h);
    }
    // Runs one action; exactly one answer is required.
    std::string act(long index, const Asn1Value& arg, Asn1Value* reply = nullptr) {
        int answers = 0, status = 0;
        Asn1Value got;
        PMIException frame;
        reqs->action(index, arg, [&](int s, const Asn1Value& v) {
            ++answers;
            status = s;
            got = v;
        });
        EXPECT_EQ(answers, 1) << "one answer per action";
        if (reply) *reply = got;
        // Status 3 becomes one word whatever its value. Only the replies of actions 0 and 1 are
        // status sets; for the others the caller looks at reply.
        if (status == 3) return "failure";
        return index == 0 || index == 1 ? statuses(got) : "ok";
    }
    std::string take_log() {
        std::string out;
        for (auto& l : log) out += (out.empty() ? "" : "; ") + l;
        log.clear();
        return out;
    }

    NceLive before{};
    MinigerBuilder builder;
    // Declared after builder and so destroyed before it, as it holds a reference to it.
    std::unique_ptr<MinigerRequests> reqs;
    std::vector<std::string> log;
    Asn1Value stored;
    bool store_ok = true;
};

TEST_F(Requests, ABatchStoresItsListBeforeItsEventAndCarriesTheRefusals) {
    Rurivav::set_refusal([](const Asn1Value& h) { return nc_key(h) == nc_key(str("B")); });
    EXPECT_EQ(act(0, seq({request("A"), request("B"), request("C")})),
              "A:1: B:0:Mosi creation failed.\n C:1:");
    // The list has two requests though the batch had three: B was refused before it was kept. Its
    // status is still in the event.
    EXPECT_EQ(take_log(), "store 2; creation A:1: B:0:Mosi creation failed.\n C:1:");
    // 479 comes from create_mosi() for the engine's refusal, 488 from the batch loop for the same
    // element.
    EXPECT_EQ(nc_take_logged(), "479 488");
    EXPECT_EQ(reqs->running(), 2u);
    EXPECT_FALSE(reqs->get_mosi_p(str("A"))->running()) << "starts from the dispatch loop";
    sched_q.wakeup_now();
    EXPECT_TRUE(reqs->get_mosi_p(str("A"))->running());

    // A handle that runs already, also twice in one batch: refused before the engine.
    nce_take_calls();
    // A runs from the first batch and the second D repeats the first, so one engine call is left.
    // The live count is then three above the start: A, C and D.
    EXPECT_EQ(act(0, seq({request("A"), request("D"), request("D")})),
              "A:0:Request handle already in use.\n D:1: D:0:Request handle already in use.\n");
    EXPECT_EQ(nce_take_calls(), "create_mosi");
    EXPECT_EQ(nce_live().mosis, before.mosis + 3);
    EXPECT_EQ(take_log(), "store 3; creation A:0:Request handle already in use.\n D:1: "
                          "D:0:Request handle already in use.\n");
    nc_take_logged();

    // A malformed element refuses the whole batch: nothing made, stored or reported, and
    // no status is carried into the next batch.
    EXPECT_EQ(act(0, seq({request("E"), str("not a request")})), "failure");
    EXPECT_EQ(act(0, seq({request("F"), seq({str("G")})})), "failure");
    EXPECT_EQ(act(0, str("no list")), "failure");
    EXPECT_EQ(act(0, seq({})), "failure");
    // 489 stands for each batch with a bad element, 487 for the argument that is no list and for
    // the empty one.
    EXPECT_EQ(nc_take_logged(), "489 489 487 487");
    EXPECT_EQ(take_log(), "");
    EXPECT_EQ(reqs->running(), 3u);
    EXPECT_EQ(act(0, seq({request("H")})), "H:1:");
    // Four are kept: A, C, D and H. E and F left no trace.
    EXPECT_EQ(take_log(), "store 4; creation H:1:");
}

TEST_F(Requests, DeletionsReportOnlyRunningHandlesAndTheLastDeletesTheInstance) {
    act(0, seq({request("A"), request("B")}));
    take_log();
    EXPECT_EQ(act(1, seq({str("nope")})), "") << "no status for a handle that does not run";
    EXPECT_EQ(nc_take_logged(), "491");
    // The list is stored and the event sent even when nothing was deleted; the event then carries
    // an empty set.
    EXPECT_EQ(take_log(), "store 2; deletion ");
    EXPECT_EQ(act(1, seq({str("A")})), "A:1:");
    EXPECT_EQ(take_log(), "store 1; deletion A:1:");
    // A bare handle is not a list of handles, so it is refused and B keeps running.
    EXPECT_EQ(act(1, str("B")), "failure");
    EXPECT_EQ(act(1, seq({})), "failure");
    EXPECT_EQ(reqs->running(), 1u);
    take_log();
    // The emptied list is stored first: a restart does not bring the request back.
    EXPECT_EQ(act(1, seq({str("B")})), "B:1:");
    EXPECT_EQ(take_log(), "store 0; deletion B:1:; delete_self");
    EXPECT_EQ(stored.num_comps(), 0u);
    EXPECT_EQ(nce_live().mosis, before.mosis);
}

TEST_F(Requests, ListsAndRuntimeInformationCoverRunningRequestsOnly) {
    act(0, seq({request("A"), request("C")}));
    sched_q.wakeup_now();
    Asn1Value reply;
    act(2, Asn1Value(), &reply);
    auto h = handles(reply);
    // The handles come from an unordered map, so they are sorted before the comparison.
    std::sort(h.begin(), h.end());
    EXPECT_EQ(h, (std::vector<std::string>{"A", "C"}));

    // B does not run: the answer holds A's information and stops there.
    nc_take_logged();
    // C runs too, but it stands after B and is not reached.
    EXPECT_EQ(act(3, seq({str("A"), str("B"), str("C")}), &reply), "ok");
    ASSERT_EQ(reply.num_comps(), 1u);
    Asn1Value info, c;
    reply.first_component(info);
    info.first_component(c);
    DataUnit first;
    c.decode_octets(first);
    EXPECT_TRUE(first == "A");
    EXPECT_EQ(nc_take_logged(), "494");
    EXPECT_EQ(act(3, integer(1)), "failure");
    EXPECT_EQ(act(7, seq({})), "failure") << "an unknown action";
    EXPECT_EQ(act(-1, seq({})), "failure");
}

TEST_F(Requests, StoredRequestsRestartOnceAndOnlyFromTheDispatchLoop) {
    // The fourth element repeats handle A with other information and is dropped.
    ASSERT_TRUE(reqs->set_request_info_list(
        cons(TAG_SET, {request("A"), request("B"), request("C"), request("A", 9)})));
    EXPECT_EQ(reqs->kept(), 3u) << "one request per handle";
    EXPECT_FALSE(reqs->set_request_info_list(cons(TAG_SET, {str("junk")})));
    EXPECT_EQ(reqs->kept(), 3u) << "a bad list keeps what was held";

    Rurivav::set_refusal([](const Asn1Value& h) { return nc_key(h) == nc_key(str("B")); });
    reqs->restart_mosis();
    reqs->restart_mosis();  // a second build: nothing more
    // A and C were created once each; B was refused. The single 509 shows that the second call did
    // not try B again.
    EXPECT_EQ(nce_live().mosis, before.mosis + 2);
    EXPECT_EQ(nc_take_logged(), "509");
    EXPECT_FALSE(reqs->get_mosi_p(str("A"))->running());
    sched_q.wakeup_now();
    EXPECT_TRUE(reqs->get_mosi_p(str("A"))->running());
    EXPECT_TRUE(reqs->get_mosi_p(str("C"))->running());
    EXPECT_EQ(reqs->kept(), 3u) << "the refused request stays stored";
    Asn1Value reply;
    act(2, Asn1Value(), &reply);
    EXPECT_EQ(reply.num_comps(), 2u);
    EXPECT_EQ(take_log(), "") << "a restart stores nothing and reports nothing";
}

TEST_F(Requests, AMinigerNeverBuiltAnswersWithoutTheEngine) {
    MinigerBuilder unbuilt;
    // The hooks are empty functions, so this also covers a batch with nothing to store to or send
    // events through.
    MinigerRequests r(unbuilt, MinigerRequests::Hooks{});
    nce_take_calls();
    Asn1Value reply;
    r.action(0, seq({request("A")}), [&](int s, const Asn1Value& v) {
        EXPECT_EQ(s, 2);
        reply = v;
    });
    EXPECT_EQ(statuses(reply), "A:0:miniger not built");
    EXPECT_EQ(nce_take_calls(), "");
    EXPECT_EQ(r.running(), 0u);
    r.restart_mosis();
    // The call came before a build and must not count, or the stored requests would never start.
    EXPECT_FALSE(r.restarted()) << "restarted by the first build that succeeds";
    // The failed creation and the missing store hook left messages; they are cleared for the next
    // case.
    nc_take_logged();
}

TEST_F(Requests, AListThatCannotBeStoredIsReportedAndTheBatchStillAnswers) {
    store_ok = false;
    // The request is created and answered as a success; the failed store shows only in the log.
    EXPECT_EQ(act(0, seq({request("A")})), "A:1:");
    EXPECT_EQ(nc_take_logged(), "480");
    EXPECT_EQ(act(1, seq({str("A")})), "A:1:");
    EXPECT_EQ(nc_take_logged(), "484");
}

}  // namespace

}  // namespace nc_requests_test_cases
