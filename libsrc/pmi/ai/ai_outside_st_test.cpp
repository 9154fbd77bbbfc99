// The envelope against outside codecs. The user information of a real set-up (the
// request init_ai sends, the acceptance and refusal the server's builders make) must
// parse with openssl asn1parse, and decode with Erlang's ASN.1 compiler over the ACSE
// module (tests/fixtures/stack), CMIP-A-ASSOCIATE-Information of X.711 and VX-AI-1 as
// the module text gives it, with every field as written. Values encoded on that side
// must be read here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ai_test_support.h"
#include "erlang_test_support.h"
#include "stack_private.h"

using namespace aitest;
using namespace erltest;
namespace fs = std::filesystem;

namespace {

// The outside codec compiles this text, so it has to change together with the builders and
// readers. With implicit tags [0] becomes the single octet 80 in front of the contents. The "..."
// in AiRequest and AiAccept allows later components; AiLogin and AiRefuse have none and are
// closed. The arcs that tell the four types apart are not in the module but in type/1 of the
// driver below.
const char* const kVxAi1 = R"asn(VX-AI-1 { 1 3 6 1 4 1 32473 2 2 2 300 1 1 }
DEFINITIONS IMPLICIT TAGS ::= BEGIN
AiLogin ::= SEQUENCE {
  loginUser       [0] GraphicString (SIZE (1..99)),
  cookie          [1] OCTET STRING (SIZE (0..99)) }
AiRequest ::= SEQUENCE {
  applicationType [0] GraphicString (SIZE (1..255)),
  realUser        [1] GraphicString OPTIONAL,
  effectiveUser   [2] GraphicString OPTIONAL,
  ... }
AiAccept ::= SEQUENCE {
  associationTag  [0] INTEGER (1..2147483647),
  platformObjName [1] GraphicString,
  ticket          [2] OCTET STRING OPTIONAL,
  ... }
AiRefuse ::= SEQUENCE {
  errorType       [0] INTEGER (0..25),
  text            [1] GraphicString OPTIONAL }
END
)asn";

// in.txt lines "<Q|E> <hex>", an AARQ or AARE APDU: out.txt gets "<Q|E> ok <CMIPUserInfo
// less its slots> <the AI values by direct-reference>" or "<Q|E> FAIL <why>"; then one
// "TERM <hex>" per AARE made on that side (an acceptance, a refusal) and per AARQ.
const char* const kDriver = R"erl(
-module(ai).
-export([main/0]).
unhex(H) -> << <<(list_to_integer([A,B],16))>> || <<A,B>> <= list_to_binary(H) >>.
hex(B) -> lists:flatten([io_lib:format("~2.16.0B",[X]) || <<X>> <= B]).
-define(ARC, 1,3,6,1,4,1,32473,2,2,2,300,1).
type({?ARC,2}) -> 'AiLogin';
type({?ARC,3}) -> 'AiRequest';
type({?ARC,4}) -> 'AiAccept';
type({?ARC,5}) -> 'AiRefuse'.
single(#{encoding := {'single-ASN1-type', B}}) -> B.
ai(Ext) ->
  Oid = maps:get('direct-reference', Ext),
  {ok, V} = 'VX-AI-1':decode(type(Oid), single(Ext)),
  {type(Oid), V}.
line(L) ->
  [K, H] = string:split(L, " "),
  try
    {ok, {_, F}} = 'ACSE-1':decode('ACSE-apdu', unhex(H)),
    [Ext] = maps:get('user-information', F),
    1 = maps:get('indirect-reference', Ext),
    {ok, Ui} = 'CMIP-A-ASSOCIATE-Information':decode('CMIPUserInfo', single(Ext)),
    Slots = [ai(maps:get(S, Ui)) || S <- [accessControl, userInfo], maps:is_key(S, Ui)],
    io_lib:format("~s ok ~0p ~0p~n", [K, maps:without([accessControl, userInfo], Ui), Slots])
  catch C:X -> io_lib:format("~s FAIL ~0p~n", [K, {C, X}])
  end.
ext(Oid, Type, V) ->
  {ok, B} = 'VX-AI-1':encode(Type, V),
  #{'direct-reference' => {?ARC, Oid}, encoding => {'single-ASN1-type', B}}.
ui(Slots) ->
  {ok, B} = 'CMIP-A-ASSOCIATE-Information':encode('CMIPUserInfo', Slots#{
      protocolVersion => [version2],
      functionalUnits => [multipleObjectSelection, filter, multipleReply, cancelGet]}),
  [#{'indirect-reference' => 1, encoding => {'single-ASN1-type', B}}].
apdu(T) -> {ok, B} = 'ACSE-1':encode('ACSE-apdu', T), io_lib:format("TERM ~s~n", [hex(B)]).
made() ->
  [apdu({aare, #{'application-context-name' => {2,9,0,0,2}, result => accepted,
      'result-source-diagnostic' => {'acse-service-user', null},
      'user-information' => ui(#{userInfo => ext(4, 'AiAccept',
          #{associationTag => 2147483647, platformObjName => "/systemId=name:\"erl\"",
            ticket => <<"t1">>})})}}),
   apdu({aare, #{'application-context-name' => {2,9,0,0,2}, result => 'rejected-permanent',
      'result-source-diagnostic' => {'acse-service-user', 'no-reason-given'},
      'user-information' => ui(#{userInfo => ext(5, 'AiRefuse',
          #{errorType => 21, text => "User does not belong to any group"})})}}),
   apdu({aarq, #{'application-context-name' => {2,9,0,0,2},
      'user-information' => ui(#{
          accessControl => ext(2, 'AiLogin', #{loginUser => "carol", cookie => <<"zzXk3">>}),
          userInfo => ext(3, 'AiRequest', #{applicationType => "vx_datad"})})}})].
main() ->
  {ok, Data} = file:read_file("in.txt"),
  Lines = [L || L <- string:split(binary_to_list(Data), "\n", all), L =/= ""],
  ok = file:write_file("out.txt", [line(L) || L <- Lines] ++ made()).
)erl";

// Takes the hex that the driver prints after "TERM ".
Asn1Value value_of(const std::string& h) {
    return Asn1Value(unhex(h));
}

// The [30] user information of the request a real init_ai sends.
Asn1Value request_of_a_set_up() {
    // Takes the user information from what the accepting side received, so the octets have gone
    // through init_ai and the association set-up and are not built by the test itself.
    Fixture f;
    f.sap->answer = Answer::accept;
    ApplMessageSAP app;
    // Just the two users are set. The login slot is still expected to carry "alice", with an empty
    // cookie, as the strings in sent() show.
    AiLoginParams login;
    login.real_user = "alice";
    login.effective_user = "alice";
    AiConnection c;
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns one. After a failure the code goes on, which is why the next line
    // allows for no association having arrived.
    EXPECT_GT(init_ai(DataUnit("vx_login"), f.server(f.port), &app, login, c), 0) << c.error_text;
    std::string ui = f.sap->last ? f.sap->last->last_ui : std::string();
    // The copy is needed because ui is a local string: without it the value would point to memory
    // that is gone after the return.
    return Asn1Value(DataUnit(ui.size(), reinterpret_cast<unsigned char*>(ui.data())).copy());
}

// One user information with what is needed to wrap it in an APDU and to check the answer. The
// result counts for kind E alone, 0 for an acceptance and 1 for a permanent refusal; apdu_of does
// not look at it for a request.
struct Sent {
    const char* name;
    char kind;  // Q an AARQ, E an AARE
    Asn1Value ui;
    A_AssocResult result;
    std::vector<std::string> named;  // what the outside codec must have read
};

// The strings in named are pieces of Erlang terms as the driver prints them, with the fields of a
// map in the order cookie, loginUser and not in that of the module. An OCTET STRING shows as a
// binary, <<"tk">>, and a GraphicString as a quoted string, so a field encoded under the other's
// tag does not match.
std::vector<Sent> sent() {
    std::vector<Sent> s;
    s.push_back({"request",
                 'Q',
                 request_of_a_set_up(),
                 0,
                 {"protocolVersion => [version2]",
                  "functionalUnits => [multipleObjectSelection,filter,multipleReply,cancelGet]",
                  "{'AiLogin',#{cookie => <<>>,loginUser => \"alice\"}}",
                  "{'AiRequest',#{applicationType => \"vx_login\",effectiveUser => \"alice\","
                  "realUser => \"alice\"}}"}});
    Asn1Value accept, refuse;
    ai_make_accept_ui(accept, AiAccept{7, "/systemId=name:\"hostA\"", std::string("tk")});
    s.push_back({"acceptance",
                 'E',
                 accept,
                 0,
                 {"{'AiAccept',#{associationTag => 7,platformObjName => "
                  "\"/systemId=name:\\\"hostA\\\"\",ticket => <<\"tk\">>}}"}});
    ai_make_refuse_ui(refuse, AiRefuse{19, "Invalid password on the MIS host"});
    s.push_back({"refusal",
                 'E',
                 refuse,
                 1,
                 {"{'AiRefuse',#{errorType => 19,text => \"Invalid password on the MIS host\"}}"}});
    return s;
}

// Wraps the user information in the smallest APDU the outside decoder accepts, under the same
// application context, 2.9.0.0.2, that the driver uses for its own.
Asn1Value apdu_of(const Sent& c) {
    AcseApdu a;
    a.acn = stacktest::oid("2.9.0.0.2");
    a.user_info = c.ui;
    Asn1Value out;
    if (c.kind == 'Q') {
        acse_encode_aarq(a, out);
    } else {
        a.result = c.result;
        // A refusal carries diagnostic 1, no reason given, and an acceptance 0, null.
        a.diag = c.result ? 1 : 0;
        acse_encode_aare(a, false, out);
    }
    return out;
}

// This looks at structure alone: openssl knows the tags and lengths but not the modules, so the
// meaning of the fields is left to the Erlang test.
TEST(AiOutsideCodec, OpensslParsesTheUserInformation) {
    VX_REQUIRE(std::system("openssl version >/dev/null 2>&1") == 0, "openssl");
    TempDir tmp("vx_ai_openssl_");
    ASSERT_FALSE(tmp.path.empty());
    for (const Sent& c : sent()) {
        SCOPED_TRACE(c.name);
        DataUnit du = c.ui;
        fs::path f = tmp.path / (std::string(c.name) + ".ber");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before openssl opens it. The inner cast asks DataUnit for its octets; the
        // outer one gives the stream the char pointer it takes.
        std::ofstream(f, std::ios::binary)
            .write(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)),
                   static_cast<std::streamsize>(du.size()));
        // Errors go to the same pipe as the listing, so that the search for "Error" sees them and
        // a failure prints them.
        std::string cmd = "openssl asn1parse -inform DER -i -in '" + f.string() + "' 2>&1";
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // The exit status is known only after the pipe has been read to its end and closed.
        EXPECT_EQ(pclose(p), 0) << out;
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        // BE is the context class, constructed, with number 30, which openssl lists as "cont [ 30
        // ]".
        EXPECT_NE(out.find("cont [ 30 ]"), std::string::npos) << out;
        // Stops before the last arc, which differs with the type: 2 and 3 in a request, 4 in an
        // acceptance, 5 in a refusal.
        EXPECT_NE(out.find(":1.3.6.1.4.1.32473.2.2.2.300.1."), std::string::npos) << out;
    }
}

// First the driver decodes the APDUs made here, then the APDUs it encodes are read here. Both go
// through files in one directory: in.txt has to be complete before Erlang runs, and out.txt holds
// the answers followed by the terms.
TEST(AiOutsideCodec, ErlangAsn1AgreesBothWays) {
    VX_REQUIRE_ERLANG();
    const fs::path fixtures = fs::path(VX_TEST_FIXTURES) / "stack";
    const fs::path x711 = fs::path(VX_TEST_STANDARDS) / "X.711.asn";
    ASSERT_TRUE(fs::exists(fixtures / "ACSE-1.asn")) << fixtures;
    ASSERT_TRUE(fs::exists(x711)) << x711;

    TempDir tmp("vx_ai_erl_");
    ASSERT_FALSE(tmp.path.empty());
    const fs::path& dir = tmp.path;
    fs::copy_file(fixtures / "ACSE-1.asn", dir / "ACSE-1.asn");
    {
        // CMIP-A-ASSOCIATE-Information, as X.711 gives it.
        std::ifstream in(x711);
        std::stringstream all;
        all << in.rdbuf();
        std::string text = all.str();
        // The line break in front pins the match to the start of a line, so a mention of the
        // module inside other text is passed over.
        size_t from = text.find("\nCMIP-A-ASSOCIATE-Information {");
        // When the start is not found the end becomes npos too, so the one assertion below covers
        // both.
        size_t to = from == std::string::npos ? from : text.find("\nEND", from);
        ASSERT_NE(to, std::string::npos);
        // Leaves out the line break found in front and runs through END and the character after
        // it. With from 10 and to 50 it takes 44 characters, 11 to 54, and END is at 51 to 53.
        std::ofstream(dir / "CMIP-A-ASSOCIATE-Information.asn") << text.substr(from + 1, to + 4 - from);
    }
    std::ofstream(dir / "VX-AI-1.asn") << kVxAi1;
    std::ofstream(dir / "ai.erl") << kDriver;
    // Kept in one list, since each call of sent() runs a new set-up and the answers are matched to
    // these cases by position.
    const std::vector<Sent> cases = sent();
    {
        std::ofstream in(dir / "in.txt");
        // The driver splits each line at its first blank, so the kind must come first and the hex
        // must follow in one piece.
        for (const Sent& c : cases) in << c.kind << " " << hex(apdu_of(c)) << "\n";
    }
    // The option +maps is essential: the driver reads and builds its values as maps, and without
    // it the compiled codecs would work with records.
    ASSERT_TRUE(run_erlang(dir,
                           {"-bber +maps ACSE-1.asn", "-bber +maps CMIP-A-ASSOCIATE-Information.asn",
                            "-bber +maps VX-AI-1.asn"},
                           "ai"))
        << "outside codec failed; see " << dir / "erlc.log";

    std::ifstream out(dir / "out.txt");
    std::vector<std::string> answers, terms;
    // Sorts the lines by their prefix and keeps the order within each group. The answers then
    // stand in the order of in.txt, and the terms as acceptance, refusal and request.
    for (std::string line; std::getline(out, line);)
        (line.rfind("TERM ", 0) == 0 ? terms : answers).push_back(line);
    // A case that fails to decode still gets a line, with FAIL, so a different count means that
    // the driver stopped or lost a line.
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // rfind from position 0 tests the start of the line, here "Q ok " or "E ok ". The whole
        // answer is printed on a mismatch, which shows the reason after FAIL.
        EXPECT_EQ(answers[i].rfind(std::string(1, cases[i].kind) + " ok ", 0), 0u) << answers[i];
        for (const std::string& s : cases[i].named)
            EXPECT_NE(nospace(answers[i]).find(nospace(s)), std::string::npos) << s << "\n" << answers[i];
    }

    // What that side wrote reads here.
    ASSERT_EQ(terms.size(), 3u);
    AcseApdu a;
    // The 5 characters cut off are "TERM ". The second argument is 1 for the two AAREs and 0 for
    // the AARQ further down.
    ASSERT_TRUE(acse_decode(value_of(terms[0].substr(5)), 1, a));
    AiAccept acc;
    ASSERT_EQ(ai_read_accept_ui(a.user_info, acc), AiParse::ok);
    // The upper end of the range in the module, which must come through without a change of sign.
    EXPECT_EQ(acc.association_tag, 2147483647);
    EXPECT_EQ(acc.platform_obj_name, "/systemId=name:\"erl\"");
    EXPECT_EQ(acc.ticket, "t1");
    AcseApdu r;
    ASSERT_TRUE(acse_decode(value_of(terms[1].substr(5)), 1, r));
    // The driver wrote 'rejected-permanent', which has the value 1 in ACSE.
    EXPECT_EQ(r.result, 1);
    AiRefuse ref;
    ASSERT_EQ(ai_read_refuse_ui(r.user_info, ref), AiParse::ok);
    EXPECT_EQ(ref.error_type, 21);
    EXPECT_EQ(ref.text, "User does not belong to any group");
    AcseApdu q;
    ASSERT_TRUE(acse_decode(value_of(terms[2].substr(5)), 0, q));
    AiLogin l;
    AiRequest req;
    ASSERT_EQ(ai_read_request_ui(q.user_info, l, req), AiParse::ok);
    EXPECT_EQ(l.login_user, "carol");
    EXPECT_EQ(l.cookie, "zzXk3");
    EXPECT_EQ(req.application_type, "vx_datad");
    // The driver left the real user out, so it must be absent here and not an empty string.
    EXPECT_FALSE(req.real_user);
}

}  // namespace
