// The values of the fixture module against an outside BER codec: Erlang's ASN.1 compiler
// decodes every value the value bodies encode, and the value bodies read what it encodes.
#include <gtest/gtest.h>

#include <fstream>

#include "erlang_test_support.h"
#include "hi_d3_fixture.h"
#include "hi_test_support.h"

// This file's cases and helpers, apart from the other files built with it.
namespace morf_outside_test_cases {

using erltest::hex;
using erltest::TempDir;
using erltest::unhex;

namespace {

// A module written out as fx.erl and run against the compiled Fixture module. main/0 takes in.txt,
// one "Type HEX" pair to a line, and writes "Type ok Term" or "Type DECFAIL reason" for each in
// input order. After these come the TERM lines, made by encoding the values of terms(). The test
// counts the first group with an index into its own table, so the order of the output matters.
const char* const kDriver = R"erl(
-module(fx).
-export([main/0]).
unhex(H) -> << <<(list_to_integer([A,B],16))>> || <<A,B>> <= list_to_binary(H) >>.
hex(B) -> lists:flatten([io_lib:format("~2.16.0B",[X]) || <<X>> <= B]).
main() ->
  {ok, Data} = file:read_file("in.txt"),
  Out = [line(L) || L <- string:tokens(binary_to_list(Data), "\n")],
  Terms = [term(T) || T <- terms()],
  ok = file:write_file("out.txt", [Out, Terms]).
line(L) ->
  [T, H] = string:tokens(L, " "),
  case catch 'Fixture':decode(list_to_atom(T), unhex(H)) of
    {ok, V} -> io_lib:format("~s ok ~0p~n", [T, V]);
    E -> io_lib:format("~s DECFAIL ~0p~n", [T, E])
  end.
terms() ->
  [{'Flag', true}, {'Level', 9}, {'Colour', blue}, {'Blob', <<1,2>>}, {'Bits', <<5:3>>},
   {'Record', {'Record', 5, asn1_NOVALUE, false}}, {'Names', ["x", "y"]},
   {'Either', {text, "hi"}}, {'Wrapped', 3}, {'Bag', {'Bag', 4, true}}].
term({T, V}) ->
  case catch 'Fixture':encode(T, V) of
    {ok, B} -> io_lib:format("TERM ~s ~s~n", [T, hex(B)]);
    E -> io_lib:format("TERM ~s ENCFAIL ~0p~n", [T, E])
  end.
)erl";

// Works in both directions through files in a temporary directory: values parsed from notation go
// out as hex for Erlang to decode, and Erlang's own encodings come back to be read by a value
// body.
TEST(MorfOutside, ErlangReadsAndWritesTheFixtureValues) {
    VX_REQUIRE_ERLANG();
    d3test::install();
    TempDir tmp("vx_hi_d3_erl_");
    ASSERT_FALSE(tmp.path.empty());
    std::ofstream(tmp.path / "Fixture.asn") << d3test::kFixtureModule;
    std::ofstream(tmp.path / "fx.erl") << kDriver;
    struct Case {
        const char* type;
        const char* text;
        const char* erlang;  // the term Erlang decodes
    } cases[] = {
        {"Flag", "TRUE", "true"},
        {"Level", "high", "high"},
        {"Colour", "green", "green"},
        {"Ratio", "{ 25, 10, -1 }", nullptr},
        {"Blob", "'0102'H", "<<1,2>>"},
        {"Bits", "'101'B", "<<5:3>>"},
        {"Record", "{ id 5, label \"n\", ok TRUE }", "{'Record',5,\"n\",true}"},
        {"Bag", "{ b TRUE, a 4 }", "{'Bag',4,true}"},
        {"Names", "{ \"x\", \"y\" }", "[\"x\",\"y\"]"},
        {"Either", "rec : { id 1, ok FALSE }", "{rec,{'Record',1,asn1_NOVALUE,false}}"},
        {"Wrapped", "3", "3"},
        {"Outer", "{ inner { id 8, ok FALSE }, count 2 }", "{'Outer',{'Record',8,asn1_NOVALUE,false},2}"},
    };
    {
        // The enclosing block ends before Erlang is started, which closes the stream and so
        // flushes in.txt; without it the driver could read a short file.
        std::ofstream in(tmp.path / "in.txt");
        for (const Case& c : cases) {
            Syntax sy = d3test::syntax(("Fixture." + std::string(c.type)).c_str());
            Morf m;
            ASSERT_EQ(hitest::thrown([&] { m = Morf(new D3MorfData(sy, DataUnit(c.text))); }), "") << c.type;
            D3MorfData* b = d3_morf(m);
            Asn1Value v = b->get_value();
            // Only a value with a recorded alternative passes through add_tags before its bytes
            // are written; the others go out as they are held.
            if (b->memname.size()) v = d3_syntax(m.get_syntax(), "t")->get_type().add_tags(v, false);
            in << c.type << " " << hex(v) << "\n";
        }
    }
    // When the Erlang step fails, its compile log is added to the failure message.
    ASSERT_TRUE(erltest::run_erlang(tmp.path, {"-bber Fixture.asn"}, "fx"))
        << std::ifstream(tmp.path / "erlc.log").rdbuf();
    std::ifstream out(tmp.path / "out.txt");
    std::string line;
    size_t i = 0;
    while (std::getline(out, line)) {
        if (line.rfind("TERM ", 0) == 0) {
            // Erlang's encoding of a term, read by a value body and printed.
            std::istringstream ls(line.substr(5));
            std::string type, h;
            ls >> type >> h;
            // The driver puts ENCFAIL where the hex would stand, so this has to stop the test
            // before unhex is given that word.
            ASSERT_NE(h, "ENCFAIL") << line;
            Syntax sy = d3test::syntax(("Fixture." + type).c_str());
            Morf m(new D3MorfData(sy, Asn1Value(unhex(h))));
            EXPECT_NE(hitest::s(d3_morf(m)->get(FV_WHOLE_CHOICE | 2)), "") << line;
            EXPECT_TRUE(d3_syntax(sy, "t")->get_type().validate(d3_morf(m)->get_value())) << line;
            continue;
        }
        // Guards the table index: more decode lines than cases would otherwise read past the
        // array.
        ASSERT_LT(i, sizeof cases / sizeof cases[0]);
        const Case& c = cases[i++];
        EXPECT_NE(line.find(" ok "), std::string::npos) << line;
        // Ratio, 25 * 10^-1 = 2.5, has no expected term, so for it only the decoding itself is
        // checked.
        if (c.erlang) {
            EXPECT_EQ(line.substr(line.find(" ok ") + 4), c.erlang) << line;
        }
    }
    // Catches output that ended early, which the loop alone would accept.
    EXPECT_EQ(i, sizeof cases / sizeof cases[0]);
}

}  // namespace

}  // namespace morf_outside_test_cases
