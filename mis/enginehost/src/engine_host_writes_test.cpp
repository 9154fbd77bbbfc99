// M-SET, M-CREATE and M-DELETE on a real CMIS port: the engine host runs as a child
// process with the creatable class and prints the event reports it issues; this process
// is its manager over loopback. Each exchange is held to its exact replies and to the
// exact reports that followed it, in order, so a report too many shows up as the first
// line of the next case.
#include <gtest/gtest.h>

#include <fstream>

#include "erlang_test_support.h"
#include "host_writes.h"

namespace {

using hosttest::Manager;
using hosttest::Mod;
using hosttest::num;

class EngineHostWrites : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
        setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
        // The host's notification settings: creation reports carry the attributes.
        runtime = new erltest::TempDir("vx_engine_writes_");
        std::filesystem::create_directories(runtime->path / "conf");
        std::ofstream(runtime->path / "conf" / "vx_notif.cfg")
            << "CREATE " << kCrClass << " NOTIF_ATTRLIST\n";
        setenv("VX_RUNTIME", runtime->path.c_str(), 1);
        host = new hosttest::HostProcess();
        started = host->start(VX_TEST_BIN_DIR "/vx_engine_host", {"-creatable", "-events"});
    }
    static void TearDownTestSuite() {
        delete host;
        host = nullptr;
        delete runtime;
        runtime = nullptr;
        unsetenv("VX_RUNTIME");
    }
    void SetUp() override {
        ASSERT_TRUE(started) << "the engine host did not start";
        ASSERT_TRUE(Manager::get().ok()) << "no CMIS port for the manager";
    }

    struct Case {
        const char* what;
        Message* request;
        const char* replies;
        std::vector<const char*> reports;  // described by hosttest::event_text
    };
    // Runs the cases in order: each exchange's replies, then the reports it caused.
    static void run(std::vector<Case>& cases) {
        for (Case& c : cases) {
            SCOPED_TRACE(c.what);
            Manager::Exchange x = Manager::get().exchange(host->address(), c.request);
            EXPECT_TRUE(x.final_seen);
            EXPECT_TRUE(x.ids_match);
            EXPECT_EQ(hosttest::joined(x.replies), c.replies);
            for (const char* want : c.reports) {
                std::string line;
                ASSERT_TRUE(host->next_line(line)) << "no report: " << want;
                EXPECT_EQ(hosttest::event_text(line), want);
            }
        }
    }
    static erltest::TempDir* runtime;
    static hosttest::HostProcess* host;
    static bool started;
};
erltest::TempDir* EngineHostWrites::runtime = nullptr;
hosttest::HostProcess* EngineHostWrites::host = nullptr;
bool EngineHostWrites::started = false;

TEST_F(EngineHostWrites, SetRepliesAndChangeReports) {
    // d starts with count 4 and no tags; the cases change it in this order.
    std::vector<Case> cases = {
        {"replace without an operator",
         hosttest::set_req({"d"}, {{hosttest::kNoOperator, kHostCountAttr, num(10)}}),
         "set response sys/d count=10",
         {"avc sys/d count:4>10"}},
        {"add members",
         hosttest::set_req({"d"}, {{hosttest::kAdd, kHostTagsAttr, hosttest::int_set({1, 2, 3})}}),
         "set response sys/d tags={1,2,3}",
         {"avc sys/d tags:{}>{1,2,3}"}},
        {"remove members",
         hosttest::set_req({"d"}, {{hosttest::kRemove, kHostTagsAttr, hosttest::int_set({2})}}),
         "set response sys/d tags={1,3}",
         {"avc sys/d tags:{1,2,3}>{1,3}"}},
        {"replace the whole set and the count in one request",
         hosttest::set_req({"d"}, {{hosttest::kReplace, kHostTagsAttr, hosttest::int_set({7})},
                                   {hosttest::kReplace, kHostCountAttr, num(11)}}),
         "set response sys/d tags={7} count=11",
         {"avc sys/d tags:{1,3}>{7} count:10>11"}},
        {"an equal value changes nothing and is not reported",
         hosttest::set_req({"d"}, {{hosttest::kReplace, kHostCountAttr, num(11)}}),
         "set response sys/d count=11",
         {}},
        // Best effort: the label cannot be replaced, tags take no INTEGER, the class has
        // no such attribute; the count is set all the same.
        {"set-list error",
         hosttest::set_req({"d"}, {{hosttest::kReplace, kHostLabelAttr, hosttest::octets("l")},
                                   {hosttest::kReplace, kHostCountAttr, num(12)},
                                   {hosttest::kReplace, kHostTagsAttr, num(1)},
                                   {hosttest::kReplace, "1.3.6.1.4.1.32473.99.7.99", num(1)}}),
         "set_list_error sys/d E24:label count=12 E6:tags E5:1.3.6.1.4.1.32473.99.7.99",
         {"avc sys/d count:11>12"}},
        // Atomic: the same failure keeps the count as it was.
        {"atomic set with a failing modification",
         hosttest::set_req({"d"},
                           {{hosttest::kReplace, kHostCountAttr, num(13)},
                            {hosttest::kReplace, kHostLabelAttr, num(1)}},
                           ATOMIC),
         "processing_failure sys/d",
         {}},
        {"missing object",
         hosttest::set_req({"zz"}, {{hosttest::kReplace, kHostCountAttr, num(1)}}),
         "no_such_obj_instance sys/zz",
         {}},
        {"what is left",
         hosttest::get_req({"d"}, {kHostCountAttr, kHostTagsAttr}),
         "get response sys/d count=12 tags={7}",
         {}},
        // Its report comes next: none of the cases before left one more.
        {"a last change",
         hosttest::set_req({"d"}, {{hosttest::kReplace, kHostCountAttr, num(14)}}),
         "set response sys/d count=14",
         {"avc sys/d count:12>14"}},
    };
    run(cases);
}

TEST_F(EngineHostWrites, CreateAndDelete) {
    std::vector<Case> cases = {
        {"create with the required attributes",
         hosttest::create_req(hosttest::cr_dn({"x"}), hosttest::cr_required()),
         "create response sys/x crname=x req=1 req2=2",
         {"created sys/x crname=x req=1 req2=2"}},
        {"duplicate create",
         hosttest::create_req(hosttest::cr_dn({"x"}), hosttest::cr_required()),
         "duplicate_managed_oi sys/x",
         {}},
        {"create from a reference object, named by superior and attribute",
         hosttest::create_req(Asn1Value(), {hosttest::attribute(kCrName, hosttest::octets("r"))},
                              hosttest::host_dn({}), hosttest::cr_dn({"m"})),
         "create response sys/r crname=r req=5 req2=6",
         {"created sys/r crname=r req=5 req2=6"}},
        {"missing reference object",
         hosttest::create_req(hosttest::cr_dn({"s"}), {}, Asn1Value(), hosttest::cr_dn({"nobody"})),
         "no_such_reference_oi sys/nobody",
         {}},
        {"missing attributes",
         hosttest::create_req(hosttest::cr_dn({"t"}), {}),
         "missing_attribute_value req req2",
         {}},
        {"delete", hosttest::delete_req({"x"}), "delete response sys/x", {"deleted sys/x"}},
        {"delete again", hosttest::delete_req({"x"}), "no_such_obj_instance sys/x", {}},
        {"delete of an object that may only go without subordinates",
         hosttest::delete_req({"o"}),
         "processing_failure sys/o",
         {}},
        {"delete with its subordinates",
         hosttest::delete_req({"k"}),
         "delete response sys/k",
         {"deleted sys/k/k1", "deleted sys/k/k2", "deleted sys/k"}},
        {"the subordinate first",
         hosttest::delete_req({"o", "o1"}),
         "delete response sys/o/o1",
         {"deleted sys/o/o1"}},
        {"then its superior",
         hosttest::delete_req({"o"}),
         "delete response sys/o",
         {"deleted sys/o"}},
        // Its report comes next: none of the cases before left one more.
        {"a last create",
         hosttest::create_req(hosttest::cr_dn({"z"}), hosttest::cr_required()),
         "create response sys/z crname=z req=1 req2=2",
         {"created sys/z crname=z req=1 req2=2"}},
    };
    run(cases);
}

// M-CREATEs the naming rules or the class refuse, with X.711's errors, and nothing made.
TEST_F(EngineHostWrites, CreateRefusals) {
    // The last RDN names the instance by two AVAs: the name and a required attribute.
    Asn1Value two_avas = hosttest::cr_dn({});
    Asn1Value req_ava;
    req_ava.start_construct(TAG_SEQ, 0);
    req_ava.add_component(hosttest::oid_value(TAG_OID, kCrReq));
    req_ava.add_component(num(1));
    two_avas.add_component(OamTree::rdn({CrClass::name_ava("w"), req_ava}));
    // Named by req, which no binding of the class names its instances by.
    Asn1Value by_req = hosttest::cr_dn({});
    by_req.add_component(OamTree::rdn({req_ava}));
    // An attribute neither the class nor this process knows (so no syntax either).
    const char* unknown = "1.3.6.1.4.1.32473.99.31.99";
    std::vector<Asn1Value> with_unknown = hosttest::cr_required();
    with_unknown.push_back(hosttest::attribute(unknown, num(3)));
    std::vector<Case> cases = {
        // noSuchAttribute (5), before the value is looked at.
        {"attribute the class does not have",
         hosttest::create_req(hosttest::cr_dn({"u"}), with_unknown),
         "no_such_attribute",
         {}},
        // invalidObjectInstance (17), naming the instance as asked.
        {"named by another attribute than its binding's",
         hosttest::create_req(by_req, hosttest::cr_required()),
         "invalid_oi sys/1",
         {}},
        {"last RDN of two AVAs",
         hosttest::create_req(two_avas, hosttest::cr_required()),
         "invalid_oi sys/w",
         {}},
        {"nothing was made", hosttest::delete_req({"w"}), "no_such_obj_instance sys/w", {}},
        {"nor here", hosttest::delete_req({"u"}), "no_such_obj_instance sys/u", {}},
    };
    run(cases);
}

}  // namespace
