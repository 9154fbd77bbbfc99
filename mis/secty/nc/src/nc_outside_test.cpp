// The nerve-center values against outside readers: the request lists, statuses, handle
// sets and run-time information that the actions answer, and a miniger definition, are
// decoded by Erlang's ASN.1 compiler from the module VX-NC-ASN1 and re-encoded to the
// same octets; a definition Erlang encodes builds the engine objects it describes; and
// dumpasn1 reads every value without an error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "erlang_test_support.h"
#include "nc_builder.h"
#include "nc_log.h"
#include "nc_requests.h"
#include "nc_test_values.h"
#include "nce/Nce.h"
#include "pmi/Oid.h"
#include "pmi/PMIException.h"
#include "pmi/Timer.h"

// This file's cases and helpers, apart from the other files built with it.
namespace nc_outside_test_cases {

using namespace ncv;
namespace fs = std::filesystem;

namespace {

const bool kRecording = (nce_record_calls(true), true);

// The values the actions answer for a batch of three requests (B refused by the engine),
// one poll of each running request, and the deletion of A: by type of the module.
std::vector<std::pair<std::string, Asn1Value>> answered_values() {
    std::vector<std::pair<std::string, Asn1Value>> out;
    MinigerBuilder builder;
    EXPECT_TRUE(builder.create_miniger_impl(
        seq({seq({integer(1), integer(30, TAG_CONT(0)), seq({})})}), str("default")));
    MinigerRequests::Hooks hooks;
    Asn1Value stored;
    hooks.store = [&](const Asn1Value& list) {
        stored = list;
        return true;
    };
    hooks.event = [](bool, const Asn1Value&) {};
    hooks.delete_self = [] {};
    MinigerRequests reqs(builder, hooks);
    auto act = [&](long index, const Asn1Value& arg) {
        Asn1Value reply;
        reqs.action(index, arg, [&](int status, const Asn1Value& v) {
            EXPECT_EQ(status, 2);
            reply = v;
        });
        return reply;
    };
    Rurivav::set_refusal([](const Asn1Value& h) { return nc_key(h) == nc_key(str("B")); });
    Asn1Value created = act(0, seq({seq({str("A"), str("poll ifInOctets")}),
                                    seq({str("B"), str("refused")}),
                                    seq({str("C"), str("poll sysUpTime")})}));
    Rurivav::set_refusal(nullptr);
    nc_take_logged();
    out.push_back({"RequestStatusList", created});
    out.push_back({"RequestInfoList", stored});
    sched_q.wakeup_now();  // the requests start
    timer_q.process_expired_timers(TOD::now() + 30000);
    sched_q.wakeup_now();  // their first poll
    out.push_back({"RequestHandleSet", act(2, Asn1Value())});
    out.push_back({"RuntimeInfoList", act(3, seq({str("A"), str("C")}))});
    out.push_back({"RequestStatusList", act(1, seq({str("A")}))});
    out.push_back({"RequestInfoList", stored});
    return out;
}

// A definition of two states: polled by interval with a severity value, and by a poll rate;
// a transition with a text condition, an action bound to an attribute and a target.
Asn1Value definition() {
    Asn1Value attr;
    attr.encode_oid(TAG_OID, Oid("1.3.6.1.4.1.32473.2.2.2.8.7.18"));
    return seq({seq({integer(1), integer(30, TAG_CONT(0)), integer(3, TAG_CONT(1)),
                     seq({transition({expl(TAG_CONT(1), text_cond("x = 1")),
                                      expl(TAG_CONT(2), cons(TAG_CONT(1), {attr, str("y < 2")})),
                                      integer(2, TAG_CONT(3))})})}),
                seq({integer(2), str("fast", TAG_CONT(2)), seq({})})});
}
// The same definition as an Erlang term of the module.
const char* const kDefinitionTerm =
    "{'MinigerImplementationInfo', {setOfStates, [#{zevodOdedivStateID => 1, pollInterval => 30,"
    " defaultSeverity => 3, zevodOdedivStateImpl => [{defTrans, #{conditionExpr => {attrExpr,"
    " <<\"x = 1\">>}, actionExpr => {attributeCondition, #{attribute => {1,3,6,1,4,1,32473,2,2,2,8,7,18},"
    " expression => <<\"y < 2\">>}}, toStateID => 2}}]}, #{zevodOdedivStateID => 2,"
    " defaultPollRateName => \"fast\", zevodOdedivStateImpl => []}]}}.\n";

// line/1: "<Type>:<hex>" decoded as that type and encoded again (typed_line);
// term/1: {Type, Value} encoded: "TERM <hex>".
const char* const kNcTerm = R"erl(
term({Type, V}) ->
  case 'VX-NC-ASN1':encode(Type, V) of
    {ok, B} -> io_lib:format("TERM ~s~n", [hex(B)]);
    E -> io_lib:format("TERM ENCFAIL ~0p~n", [E])
  end.
)erl";

TEST(NcOutside, ErlangReadsTheAnsweredValuesAndTheDefinitionBothWays) {
    VX_REQUIRE_ERLANG();
    erltest::TempDir dir("vx_nc_outside_");
    ASSERT_FALSE(dir.path.empty());
    fs::copy_file(VX_NC_ASN1_MODULE, dir.path / "VX-NC-ASN1.asn");
    erltest::copy_cmip_modules(dir.path);  // the module imports ObjectInstance from CMIP-1
    auto values = answered_values();
    values.push_back({"MinigerImplementationInfo", definition()});
    {
        std::ofstream in(dir.path / "in.txt");
        for (auto& [type, v] : values) in << type << ":" << erltest::hex(v) << "\n";
        std::ofstream(dir.path / "terms.txt") << kDefinitionTerm;
        std::ofstream(dir.path / "rt.erl") << erltest::kRoundTripHead << erltest::typed_line("VX-NC-ASN1") << kNcTerm;
    }
    ASSERT_TRUE(erltest::run_erlang(dir.path, {"-bber +maps VX-NC-ASN1.asn"}, "rt"))
        << "the outside codec failed; see " << dir.path / "erlc.log";
    erltest::DriverOutput out = erltest::read_driver_output(dir.path);
    ASSERT_EQ(out.answers.size(), values.size());
    ASSERT_EQ(out.terms.size(), 1u);

    // What each value holds, as Erlang prints it (maps print their keys in order).
    const std::vector<std::vector<const char*>> holds = {
        {"#{handle => <<\"A\">>,success => true,text => []}",
         "#{handle => <<\"B\">>,success => false,text => \"Mosi creation failed.\\n\"}",
         "#{handle => <<\"C\">>,success => true,text => []}"},
        {"#{handle => <<\"A\">>,information => <<\"poll ifInOctets\">>}",
         "#{handle => <<\"C\">>,information => <<\"poll sysUpTime\">>}"},
        {"<<\"A\">>", "<<\"C\">>"},  // in table order
        {"#{handle => <<\"A\">>,polls => 1,running => true,stateId => 1}",
         "#{handle => <<\"C\">>,polls => 1,running => true,stateId => 1}"},
        {"[#{handle => <<\"A\">>,success => true,text => []}]"},
        {"[#{handle => <<\"C\">>,information => <<\"poll sysUpTime\">>}]"},
        {"defaultSeverity => 3", "{attrExpr,<<\"x = 1\">>}", "expression => <<\"y < 2\">>",
         "defaultPollRateName => \"fast\""},
    };
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i].first + " " + std::to_string(i));
        const erltest::RoundTrip& r = out.answers[i];
        ASSERT_NE(r.re_hex, "DECFAIL") << r.term;
        ASSERT_NE(r.re_hex, "ENCFAIL") << r.term;
        EXPECT_EQ(r.re_hex, erltest::hex(values[i].second)) << "the same octets again";
        for (const char* part : holds[i]) EXPECT_NE(r.term.find(part), std::string::npos) << part << " in " << r.term;
    }

    // Erlang's encoding of the definition is ours, and builds the engine objects.
    EXPECT_EQ(out.terms[0], erltest::hex(definition()));
    MinigerBuilder builder;
    nce_take_calls();
    PMIException frame;
    ASSERT_TRUE(builder.create_miniger_impl(Asn1Value(erltest::unhex(out.terms[0])), str("default")))
        << (frame.get() ? frame.get()->reason() : "");
    std::string calls = nce_take_calls();
    for (const char* part : {"NCState 1 interval 30 stmts 1", "NCState 2 rate \"fast\" stmts 0",
                             "set_cond", "set_action", "set_transition 2", "validate_defn 1"})
        EXPECT_NE(calls.find(part), std::string::npos) << part << " in " << calls;
}

TEST(NcOutside, Dumpasn1ReadsTheStoredListAndTheStatusLists) {
    VX_REQUIRE(erltest::on_path("dumpasn1"), "dumpasn1");
    erltest::TempDir dir("vx_nc_dumpasn1_");
    ASSERT_FALSE(dir.path.empty());
    auto values = answered_values();
    values.push_back({"MinigerImplementationInfo", definition()});
    // Lines of the dump that each value must show (a success's text is empty: -z; a
    // handle of one octet shows as hex).
    const std::map<std::string, std::vector<const char*>> shows = {
        {"RequestStatusList", {"SET {", "BOOLEAN TRUE", "OCTET STRING 41"}},
        {"RequestInfoList", {"SET {", "OCTET STRING 'poll sysUpTime'"}},
        {"RequestHandleSet", {"SET {", "OCTET STRING 43"}},
        {"RuntimeInfoList", {"SET {", "BOOLEAN TRUE", "INTEGER 1"}},
        {"MinigerImplementationInfo", {"OBJECT IDENTIFIER", "PrintableString 'x = 1'", "[2]"}},
    };
    int n = 0;
    for (auto& [type, v] : values) {
        SCOPED_TRACE(type + " " + std::to_string(n));
        fs::path file = dir.path / ("v" + std::to_string(n++) + ".ber");
        DataUnit bytes = v;
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(static_cast<const unsigned char*>(bytes)),
                   static_cast<std::streamsize>(bytes.size()));
        fs::path dump = file.string() + ".txt";
        std::string cmd = "dumpasn1 -z -e '" + file.string() + "' >'" + dump.string() + "' 2>&1";
        int rc = std::system(cmd.c_str());
        std::ifstream f(dump);
        std::string text, line, last;
        // The one complaint allowed: the refusal's text ends in a new line, a control
        // character that the character set of GraphicString does not hold.
        int errors = 0, refusals = 0;
        while (std::getline(f, line)) {
            text += line + "\n";
            if (line.find("Error:") != std::string::npos) {
                ++errors;
                if (line.find("illegal character") != std::string::npos &&
                    last.find("GraphicString 'Mosi creation failed..'") != std::string::npos)
                    ++refusals;
            }
            last = line;
        }
        EXPECT_EQ(errors, refusals) << text;
        EXPECT_EQ(rc == 0, errors == 0) << text;
        EXPECT_NE(text.find(" warnings, " + std::to_string(errors) + " error"), std::string::npos)
            << text;
        for (const char* line : shows.at(type)) EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
}

}  // namespace

}  // namespace nc_outside_test_cases
