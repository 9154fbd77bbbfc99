// Helpers of the tests that hold a codec against an outside one, Erlang's ASN.1
// compiler: finding the tools, a temporary folder, the CMIP modules of the standard, and
// compiling and running a driver module there.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "pmi/Asn1Value.h"
#include "vx_test_require.h"

namespace erltest {

inline bool on_path(const char* prog) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':'))
        if (!dir.empty() && access((dir + "/" + prog).c_str(), X_OK) == 0) return true;
    return false;
}

// Skips the test where Erlang is missing (fails under CI, which installs it).
#define VX_REQUIRE_ERLANG() \
    VX_REQUIRE(::erltest::on_path("erlc") && ::erltest::on_path("erl"), "Erlang (erlc, erl)")

// A new folder /tmp/<prefix>XXXXXX, removed with all it holds when this goes; `path` is
// empty when it could not be made.
class TempDir {
  public:
    explicit TempDir(const char* prefix) {
        std::string t = std::string("/tmp/") + prefix + "XXXXXX";
        if (mkdtemp(t.data())) path = t;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path path;
};

// The folder of the 1997 CMIP modules among the standards.
inline std::filesystem::path cmip_standards() {
    return std::filesystem::path(VX_TEST_STANDARDS) / "cmip-1997";
}

// Copies the CMIP-1 module and the ROS modules it imports into dir, with the set file
// cmip.set.asn that compiles them as one module `cmip`.
inline void copy_cmip_modules(const std::filesystem::path& dir) {
    const char* modules[] = {"CMIP-1.asn", "Remote-Operations-Generic-ROS-PDUs.asn",
                             "Remote-Operations-Information-Objects.asn",
                             "Remote-Operations-Useful-Definitions.asn"};
    std::ofstream set(dir / "cmip.set.asn");
    for (const char* m : modules) {
        std::filesystem::copy_file(cmip_standards() / m, dir / m);
        set << m << "\n";
    }
}

// The start of a round-trip driver, module rt: hex/1 and unhex/1, and main/0, which
// writes to out.txt line(L) for each line of in.txt, then term(T) for each term of
// terms.txt. The test adds line/1 and term/1, which return the text to write.
inline const char* const kRoundTripHead = R"erl(
-module(rt).
-export([main/0]).
unhex(H) -> << <<(list_to_integer([A,B],16))>> || <<A,B>> <= list_to_binary(H) >>.
hex(B) -> lists:flatten([io_lib:format("~2.16.0B",[X]) || <<X>> <= B]).
main() ->
  {ok, Data} = file:read_file("in.txt"),
  Lines = [L || L <- string:split(binary_to_list(Data), "\n", all), L =/= ""],
  {ok, Terms} = file:consult("terms.txt"),
  R = [line(L) || L <- Lines] ++ [term(T) || T <- Terms],
  ok = file:write_file("out.txt", R).
)erl";

// The line/1 of a driver over the types of one module: "<Type>:<hex>" decoded as that
// type and encoded again: "<in> <re-encoded> <term>" ("<in> DECFAIL <why>" or
// "<in> ENCFAIL <why>" on failure).
inline std::string typed_line(const char* module) {
    std::string m = std::string("'") + module + "'";
    return R"erl(
line(L) ->
  [Type, H] = string:split(L, ":"),
  T = list_to_atom(Type),
  try )erl" + m + R"erl(:decode(T, unhex(H)) of
    {ok, V} ->
      case )erl" + m + R"erl(:encode(T, V) of
        {ok, B} -> io_lib:format("~s ~s ~0p~n", [L, hex(B), V]);
        E -> io_lib:format("~s ENCFAIL ~0p~n", [L, E])
      end;
    E -> io_lib:format("~s DECFAIL ~0p~n", [L, E])
  catch C:X -> io_lib:format("~s DECFAIL ~0p~n", [L, {C, X}])
  end.
)erl";
}

// The line/1 of a driver over the ROSE APDUs of module cmip: decodes each input line;
// `on_decoded` is the text written for a decoded T (L being the input), a failure gives
// "<in> DECFAIL <why>".
inline std::string rose_line(const char* on_decoded) {
    return std::string(R"erl(
line(L) ->
  try cmip:decode('ROSEapdus', unhex(L)) of
    {ok, T} -> )erl") +
           on_decoded + R"erl(;
    E -> io_lib:format("~s DECFAIL ~0p~n", [L, E])
  catch C:X -> io_lib:format("~s DECFAIL ~0p~n", [L, {C, X}])
  end.
)erl";
}

// What rose_line writes for a decoded APDU: "<in> <re-encoded> <term>" (or
// "<in> ENCFAIL <why>"), read back by read_driver_output...
inline const char* const kRoseReencoded = R"erl(
      case cmip:encode('ROSEapdus', T) of
        {ok, B} -> io_lib:format("~s ~s ~0p~n", [L, hex(B), T]);
        E -> io_lib:format("~s ENCFAIL ~0p~n", [L, E])
      end)erl";
// ...or "<in> ok <term>", the decoding alone.
inline const char* const kRoseDecoded = R"erl(io_lib:format("~s ok ~0p~n", [L, T]))erl";

// The term/1 of a driver that encodes each term as a ROSE APDU: "TERM <hex>" or
// "TERM ENCFAIL <why>"; kNoTerms when there are none to encode.
inline const char* const kRoseTerm = R"erl(
term(T) ->
  case cmip:encode('ROSEapdus', T) of
    {ok, B} -> io_lib:format("TERM ~s~n", [hex(B)]);
    E -> io_lib:format("TERM ENCFAIL ~0p~n", [E])
  end.
)erl";
inline const char* const kNoTerms = "term(_) -> \"\".\n";

// line/1 for input lines "<type>:<hex>": the hex decoded as that type of the compiled
// module `cmip`, written after the line as "ok <term>" or "DECFAIL <why>".
inline const char* const kTypedLineDecoder = R"erl(
line(L) ->
  [Type, H] = string:split(L, ":"),
  try cmip:decode(list_to_atom(Type), unhex(H)) of
    {ok, T} -> io_lib:format("~s ok ~0p~n", [L, T]);
    E -> io_lib:format("~s DECFAIL ~0p~n", [L, E])
  catch C:X -> io_lib:format("~s DECFAIL ~0p~n", [L, {C, X}])
  end.
)erl";

// A whole round-trip driver over the ROSE APDUs (module rt, see kRoundTripHead).
inline std::string rose_driver(const char* on_decoded, const char* term) {
    return kRoundTripHead + rose_line(on_decoded) + term;
}

// In dir: runs erlc with each of `asn1` (its arguments), compiles <module>.erl and runs
// <module>:main(). All they print goes to dir/erlc.log. True when every step succeeded.
inline bool run_erlang(const std::filesystem::path& dir, std::initializer_list<const char*> asn1,
                       const std::string& module) {
    std::string cmd = "cd '" + dir.string() + "'";
    const char* log = " >erlc.log 2>&1";
    for (const char* args : asn1) {
        cmd += std::string(" && erlc ") + args + log;
        log = " >>erlc.log 2>&1";
    }
    cmd += " && erlc " + module + ".erl" + log;
    cmd += " && erl -noshell -pa . -eval '" + module + ":main(), halt().' >>erlc.log 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// A line of the driver's out.txt that answers an input: "<in> <re-encoded> <term>", or
// "<in> DECFAIL|ENCFAIL <why>" (the reason then stands in `term`).
struct RoundTrip {
    std::string in_hex, re_hex, term;
};
inline RoundTrip round_trip(const std::string& line) {
    RoundTrip r;
    std::istringstream ls(line);
    ls >> r.in_hex >> r.re_hex;
    std::getline(ls, r.term);
    return r;
}

// The driver's out.txt, parted: the encodings of the terms ("TERM <hex>" lines) and
// the answers to the inputs, each in order.
struct DriverOutput {
    std::vector<std::string> terms;
    std::vector<RoundTrip> answers;
};
inline DriverOutput read_driver_output(const std::filesystem::path& dir) {
    DriverOutput out;
    std::ifstream f(dir / "out.txt");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("TERM ", 0) == 0)
            out.terms.push_back(line.substr(5));
        else
            out.answers.push_back(round_trip(line));
    }
    return out;
}

// The BER octets of a value in upper-case hex, and back (a copy of the octets).
inline std::string hex(const Asn1Value& v) {
    DataUnit du = v;
    const unsigned char* p = du;
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned long i = 0; i < du.size(); ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline DataUnit unhex(const std::string& h) {
    std::string b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return DataUnit(static_cast<unsigned long>(b.size()),
                    reinterpret_cast<unsigned char*>(const_cast<char*>(b.data())))
        .copy();
}

inline std::string nospace(const std::string& s) {
    std::string r;
    for (char c : s)
        if (c != ' ') r += c;
    return r;
}

}  // namespace erltest
