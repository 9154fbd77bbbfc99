// The engine host against an outside codec: requests encoded by Erlang's ASN.1 compiler
// from the CMIP modules of the standard travel as the user data of a real association
// to the host, and every reply the host sends decodes there into the expected values.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "erlang_test_support.h"
#include "host_process.h"
#include "mpa_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace erltest;

// Encodes each term of terms.txt; decodes each reply of in.txt ("<hex> ok <term>").
const char* kDriver = R"erl(
line(L) ->
  try cmip:decode('ROSEapdus', unhex(L)) of
    {ok, T} -> io_lib:format("~s ok ~0p~n", [L, T]);
    E -> io_lib:format("~s DECFAIL ~0p~n", [L, E])
  catch C:X -> io_lib:format("~s DECFAIL ~0p~n", [L, {C, X}])
  end.
term(T) ->
  case cmip:encode('ROSEapdus', T) of
    {ok, B} -> io_lib:format("TERM ~s~n", [hex(B)]);
    E -> io_lib:format("TERM ENCFAIL ~0p~n", [E])
  end.
)erl";

// Names of the host's objects as the CMIP module writes them.
#define VX_CLASS "{globalForm,{1,3,6,1,4,1,32473,99,3,2}}"
#define VX_SYS "[#{id=>{2,9,3,2,7,4},value=>{asn1_OPENTYPE,<<4,3,115,121,115>>}}]"
#define VX_RDN(c) "[#{id=>{1,3,6,1,4,1,32473,99,7,1},value=>{asn1_OPENTYPE,<<4,1," c ">>}}]"
#define VX_COUNT "{globalForm,{1,3,6,1,4,1,32473,99,7,20}}"
#define VX_LABEL "{globalForm,{1,3,6,1,4,1,32473,99,7,21}}"
#define VX_BUMP "{globalForm,{1,3,6,1,4,1,32473,99,9,1}}"
#define VX_INT(n) "{asn1_OPENTYPE,<<2,1," n ">>}"
#define VX_OBJECT(dn) \
    "managedObjectClass=>" VX_CLASS ",managedObjectInstance=>{distinguishedName,[" dn "]}"
#define VX_LINKED(id, attrs, dn)                              \
    "{invoke,#{argument=>{getResult,#{attributeList=>[" attrs \
    "]," VX_OBJECT(dn) "}},invokeId=>{present," id "},linkedId=>{present,2},opcode=>{local,2}}}"

struct Exchange {
    const char* what;
    const char* request;               // an Erlang term of ROSEapdus
    std::vector<const char*> replies;  // the terms the replies that follow it decode into
};

std::vector<Exchange> exchanges() {
    return {
        {"M-GET of one object",
         "{invoke,#{invokeId=>{present,1},opcode=>{local,3},argument=>#{"
         "baseManagedObjectClass=>" VX_CLASS
         ",baseManagedObjectInstance=>{distinguishedName,[" VX_SYS
         "," VX_RDN("97") "]},attributeIdList=>[" VX_COUNT "," VX_LABEL "]}}}.",
         {"{returnResult,#{invokeId=>{present,1},result=>#{opcode=>{local,3},result=>#{"
          "attributeList=>[#{id=>" VX_COUNT ",value=>" VX_INT(
              "1") "},#{id=>" VX_LABEL
                   ",value=>{asn1_OPENTYPE,<<4,7,97,45,108,97,98,101,108>>}}]," VX_OBJECT(
                       VX_SYS "," VX_RDN("97")) "}}}}"}},
        {"scoped M-GET with a filter",
         "{invoke,#{invokeId=>{present,2},opcode=>{local,3},argument=>#{"
         "baseManagedObjectClass=>" VX_CLASS
         ",baseManagedObjectInstance=>{distinguishedName,[" VX_SYS "," VX_RDN(
             "97") "]},scope=>{namedNumbers,2},filter=>{'not',{item,{equality,#{id=>" VX_COUNT
                   ",value=>{asn1_OPENTYPE,<<2,1,3>>}}}}},attributeIdList=>[" VX_COUNT "]}}}.",
         // b, then its superior a (c is filtered out), then the empty final result.
         {VX_LINKED("0", "#{id=>" VX_COUNT ",value=>" VX_INT("2") "}",
                    VX_SYS "," VX_RDN("97") "," VX_RDN("98")),
          VX_LINKED("1", "#{id=>" VX_COUNT ",value=>" VX_INT("1") "}", VX_SYS "," VX_RDN("97")),
          "{returnResult,#{invokeId=>{present,2}}}"}},
        {"M-GET of a missing object",
         "{invoke,#{invokeId=>{present,3},opcode=>{local,3},argument=>#{"
         "baseManagedObjectClass=>" VX_CLASS
         ",baseManagedObjectInstance=>{distinguishedName,[" VX_SYS
         "," VX_RDN("122") "]},attributeIdList=>[" VX_COUNT "]}}}.",
         // noSuchObjectInstance (1) naming the instance.
         {"{returnError,#{errcode=>{local,1},invokeId=>{present,3},parameter=>"
          "{distinguishedName,[" VX_SYS "," VX_RDN("122") "]}}}"}},
        {"M-ACTION",
         "{invoke,#{invokeId=>{present,4},opcode=>{local,7},argument=>#{"
         "baseManagedObjectClass=>" VX_CLASS
         ",baseManagedObjectInstance=>{distinguishedName,[" VX_SYS "," VX_RDN(
             "100") "]},actionInfo=>#{actionType=>" VX_BUMP ",actionInfoArg=>" VX_INT("5") "}}}}.",
         // d's count 4, bumped by 5.
         {"{returnResult,#{invokeId=>{present,4},result=>#{opcode=>{local,7},result=>#{"
          "actionReply=>#{actionReplyInfo=>" VX_INT("9") ",actionType=>" VX_BUMP "}," VX_OBJECT(
              VX_SYS "," VX_RDN("100")) "}}}}"}},
        // Every object of the subtree reads the slow attribute: nothing comes back
        // until the cancel.
        {"scoped M-GET that stays open",
         "{invoke,#{invokeId=>{present,5},opcode=>{local,3},argument=>#{"
         "baseManagedObjectClass=>{globalForm,{2,9,3,2,3,13}},baseManagedObjectInstance=>"
         "{distinguishedName,[" VX_SYS "]},scope=>{namedNumbers,2}}}}.",
         {}},
        {"M-CANCEL-GET of it",
         "{invoke,#{invokeId=>{present,6},opcode=>{local,10},argument=>{present,5}}}.",
         // operationCancelled (23) for the get, then the cancel's own result.
         {"{returnError,#{errcode=>{local,23},invokeId=>{present,5}}}",
          "{returnResult,#{invokeId=>{present,6}}}"}},
    };
}

TEST(EngineHostOutside, ErlangRequestsAndReplies) {
    VX_REQUIRE_ERLANG();
    ASSERT_TRUE(fs::exists(cmip_standards() / "CMIP-1.asn")) << cmip_standards();
    TempDir tmp("vx_engine_erl_");
    ASSERT_FALSE(tmp.path.empty());
    const fs::path& dir = tmp.path;
    copy_cmip_modules(dir);
    std::ofstream(dir / "rt.erl") << kRoundTripHead << kDriver;
    const std::vector<Exchange> xs = exchanges();
    {
        std::ofstream(dir / "in.txt");
        std::ofstream terms(dir / "terms.txt");
        for (const Exchange& x : xs) terms << x.request << "\n";
    }
    ASSERT_TRUE(run_erlang(dir, {"-bber +der +maps cmip.set.asn"}, "rt"))
        << "outside codec failed; see " << dir / "erlc.log";
    DriverOutput encoded = read_driver_output(dir);
    ASSERT_EQ(encoded.terms.size(), xs.size());

    setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
    setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
    hosttest::HostProcess host;
    ASSERT_TRUE(host.start(VX_TEST_BIN_DIR "/vx_engine_host", {"-slow", "60000"}));
    // This process's own CMIS port gives its stack the presentation address it calls from.
    ASSERT_TRUE(hosttest::Manager::get().ok());
    mpatest::RawSap sap(DataUnit("erlang-peer"));
    mpatest::Request rq;
    make_cmip_ui(rq.user_info, 0xE8);
    std::unique_ptr<mpatest::RawUser> user(mpatest::open_raw(sap, host.port, rq));
    ASSERT_TRUE(user);
    ASSERT_TRUE(stacktest::dispatch_until([&] { return user->confirmed; }));
    ASSERT_EQ(user->result, 0);

    // One request at a time, each until its replies are in.
    std::vector<std::string> replies;
    for (size_t i = 0; i < xs.size(); ++i) {
        SCOPED_TRACE(xs[i].what);
        ASSERT_EQ(encoded.terms[i].find("ENCFAIL"), std::string::npos) << encoded.terms[i];
        size_t before = user->raw.size();
        ASSERT_TRUE(user->send_apdu(mpatest::hex_value(encoded.terms[i].c_str())));
        size_t want = xs[i].replies.size();
        if (want)
            EXPECT_TRUE(
                stacktest::dispatch_until([&] { return user->raw.size() >= before + want; }));
    }
    {
        std::ofstream in(dir / "in.txt");
        for (const std::string& r : user->raw) {
            std::string h;
            char b[3];
            for (unsigned char c : r) {
                std::snprintf(b, sizeof b, "%02X", c);
                h += b;
            }
            in << h << "\n";
        }
        std::ofstream(dir / "terms.txt");
    }
    ASSERT_TRUE(run_erlang(dir, {}, "rt")) << "see " << dir / "erlc.log";
    DriverOutput decoded = read_driver_output(dir);
    size_t n = 0;
    for (const Exchange& x : xs) {
        SCOPED_TRACE(x.what);
        for (const char* want : x.replies) {
            ASSERT_LT(n, decoded.answers.size());
            const RoundTrip& got = decoded.answers[n++];
            EXPECT_EQ(got.re_hex, "ok") << got.term;
            EXPECT_EQ(nospace(got.term), want);
        }
    }
    EXPECT_EQ(n, decoded.answers.size());
}

}  // namespace
