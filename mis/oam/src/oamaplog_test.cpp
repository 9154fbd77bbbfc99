// The concise log of the access point against golden lines: requests on one object and
// scoped requests (with and without their filter), replies, peers that are not
// applications and names with unprintable bytes; and the lines the engine writes for a
// request it serves.
#include <gtest/gtest.h>

#include <string>

#include "mis/FdnCache.h"
#include "mis/ModuleLoader.h"
#include "mis/OamAp.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"
#include "recording_sap.h"

namespace {

// An application peer's number is what the log shows in brackets, so lines for this address start
// IN[3] or OUT[3].
const Address kManager(Address::APP, 3, DataUnit("manager"));
// Its number 9 must not show up in the log: the golden lines expect [-1] for a peer whose type is
// not APP.
const Address kNoApp(Address::DIR, 9, DataUnit("somewhere"));

// Both tests build their messages through these helpers and get a fresh object tree and exception
// frame each, while the standard module is loaded once for the whole suite.
class ConciseLogTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The filter prints with the CMIS filter type of the standard module.
        PMIException frame;
        // Keeps whatever the loader prints out of the test output; the captured text is dropped.
        testing::internal::CaptureStdout();
        asn1_load_module_dir(VX_TEST_STANDARDS);
        testing::internal::GetCapturedStdout();
    }
    // Builds a request without a filter. The cast is unchecked, so t must name a message type that
    // derives from ScopedReqMess. The caller has to delete the message or hand it on.
    static Message* scoped(MessType t, long id, MessScopeType st, unsigned long level,
                           const Asn1Value& oi, const Address& src) {
        auto* m = static_cast<ScopedReqMess*>(Message::new_message(t));
        m->id = id;
        m->src = src;
        m->scope = MessScope(st, level);
        m->oi = oi;
        return m;
    }
    // Sets dst rather than src, since an outgoing line shows the peer the reply goes to.
    static Message* reply(MessType t, long id, bool linked, const Address& dst) {
        auto* m = static_cast<ResMess*>(Message::new_message(t));
        m->id = id;
        m->dst = dst;
        m->linked = linked;
        return m;
    }
    // not (or {}): every object.
    static Asn1Value every_object_filter() {
        // Tag 11 is the not and tag 10 the or. An or without operands is false, so its negation is
        // true for whichever object is tested.
        Asn1Value f, none;
        f.start_construct(TAG_CONT(11), 0);
        none.start_construct(TAG_CONT(10), 0);
        f.add_component(none);
        return f;
    }
    OamTree tree;
    PMIException frame;
};

TEST_F(ConciseLogTest, GoldenLines) {
    // Quotes inside a name are not escaped in the log, so a quoted name that ends in a string
    // value closes with two quotes in a row, as in ="a"".
    const std::string sys = "/2.9.3.2.7.4=name:\"sys\"";  // the SystemId choice
    const std::string a = "1.3.6.1.4.1.32473.99.7.1=\"a\"";
    // Shared by the first two cases, which differ only in with_filter: the same message must give
    // a line with and without the filter text.
    Message* filtered = scoped(MessType::GetReq, 11, ALL_LEVELS, 0, tree.dn({"a"}), kManager);
    static_cast<GetReq*>(filtered)->filter = every_object_filter();
    // Carries no scope, hence the empty field between two commas in its golden line.
    auto* create = static_cast<CreateReq*>(Message::new_message(MessType::CreateReq));
    create->id = 13;
    create->src = kManager;
    create->oi = tree.dn({"a", "n"});
    auto* cancel = static_cast<CancelGetReq*>(Message::new_message(MessType::CancelGetReq));
    cancel->id = 15;
    cancel->src = kManager;
    struct Case {
        const char* what;
        Message* m;
        const char* tag;
        bool with_filter;
        std::string want;
    } cases[] = {
        {"scoped get", filtered, "IN", false,
         "IN[3]:11,get request,ALL_LEVELS-0,\"" + sys + "/" + a + "\"\n"},
        {"scoped get with its filter", filtered, "IN", true,
         "IN[3]:11,get request,ALL_LEVELS-0,\"" + sys + "/" + a + "\",\"not:or:{}\"\n"},
        {"peer that is no application",
         scoped(MessType::ActionReq, 12, BASE_OBJECT, 0, tree.dn({"a"}), kNoApp), "IN", false,
         "IN[-1]:12,action request,BASE_OBJECT-0,\"" + sys + "/" + a + "\"\n"},
        {"request on one object", create, "IN", false,
         "IN[3]:13,create request,,\"" + sys + "/" + a + "/1.3.6.1.4.1.32473.99.7.1=\"n\"\"\n"},
        {"local name",
         scoped(MessType::DeleteReq, 14, BASE_TO_NTH_LEVEL, 2, OamTree::local_dn({"a"}), kManager),
         "IN", false, "IN[3]:14,delete request,BASE_TO_NTH_LEVEL-2,\"" + a + "\"\n"},
        {"octets that are no text",
         scoped(MessType::GetReq, 16, BASE_OBJECT, 0, tree.dn({std::string("a\x01", 2)}), kManager),
         "IN", false,
         "IN[3]:16,get request,BASE_OBJECT-0,\"" + sys + "/1.3.6.1.4.1.32473.99.7.1='6101'H\"\n"},
        {"linked reply", reply(MessType::GetRes, 11, true, kManager), "OUT", false,
         "OUT[3]:11,get response,TRUE\n"},
        {"final error", reply(MessType::ProcessFailure, 11, false, kNoApp), "OUT", false,
         "OUT[-1]:11,processing_failure,FALSE\n"},
        {"cancel-get has no concise form", cancel, "IN", false, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(oam_concise_text(c.m, c.tag, c.with_filter), c.want);
    }
    // The filtered message stands in the table twice, so the loop skips it and it is deleted once
    // afterwards; deleting it per case would free it twice.
    for (auto& c : cases)
        if (c.m != filtered) Message::delete_message(c.m);
    Message::delete_message(filtered);
}

// Serves the same request with the concise_debug switch off and then on. The reply must be the
// same both times, and the log lines must appear only in the second pass.
TEST_F(ConciseLogTest, TheEngineLogsWhatComesInAndGoesOut) {
    tree.add(tree.system, OamTree::name_ava("a"));
    // Lives on the stack while access control holds its address, so SetAce(nullptr) has to run
    // before the test returns.
    ACE permit{ace_policy::fixed(ACE_PERMIT)};
    MisAccessControl::SetAce(&permit);
    // Drops cached names, so that the look-up cannot meet entries left from another test's tree.
    fdn_cache_clear();
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        Debug::able("concise_debug", on, Debug::ableizer, nullptr);
        RecordingSap sap;
        testing::internal::CaptureStderr();
        OamAp::receive_req(scoped(MessType::GetReq, 21, BASE_OBJECT, 0, tree.dn({"a"}), kManager),
                           sap);
        // Runs before the capture ends, so that output written while pending work completes is
        // still collected.
        drain();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sap.joined(), "8#21");
        // Comparing the search result with on checks both directions: the line is present when the
        // switch is on and absent when it is off. Only the start of the line is matched, up to the
        // system's name.
        EXPECT_EQ(err.find("IN[3]:21,get request,BASE_OBJECT-0,\"/2.9.3.2.7.4=name:\"sys\"") !=
                      std::string::npos,
                  on)
            << err;
        EXPECT_EQ(err.find("OUT[3]:21,get response,FALSE\n") != std::string::npos, on) << err;
    }
    // The loop ends with the switch on, and it would stay on for later tests.
    Debug::able("concise_debug", 0, Debug::ableizer, nullptr);
    MisAccessControl::SetAce(nullptr);
    fdn_cache_clear();
}

}  // namespace
