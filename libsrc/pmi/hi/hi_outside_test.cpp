// What the library sends on its own, and the instances it completes with the local
// system, against an outside codec: Erlang's ASN.1 compiler over the CMIP-1 module of
// the public standard must read our encodings into the expected values.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "erlang_test_support.h"
#include "hi_fakes.h"
#include "pmi/Cmip.h"
#include "pmi/HiFlush.h"
#include "pmi/HiIdentity.h"

using namespace erltest;
namespace fs = std::filesystem;

namespace {

// One encoding for the outside codec. The type and hex form one input line; expect holds fragments
// looked for in the printed term, so a field that is not listed goes unchecked. The name serves
// failure messages only.
struct Probe {
    const char* name;
    const char* type;  // the module's type the octets are read as
    std::string hex;
    std::vector<std::string> expect;  // in the term Erlang prints
};

// Takes ownership of m and frees it on return, whether or not encoding worked. A failure gives an
// empty string, which the test turns into a named failure before the codec runs.
std::string apdu_hex(Message* m) {
    std::unique_ptr<Message, void (*)(Message*)> own(m, [](Message* x) { Message::delete_message(x); });
    Asn1Value apdu;
    Message* complaint = nullptr;
    bool ok = CmipEncode(m->id, m, apdu, complaint);
    if (complaint) Message::delete_message(complaint);
    return ok ? nospace(hex(apdu)) : "";
}

TEST(HiOutside, RequestsAndLocalInstancesReadByErlang) {
    VX_REQUIRE_ERLANG();
    // Must come before the probes are built: both the completed instance and the system RDN are
    // read from the current local system.
    set_local_name(DataUnit("hostA"));
    Asn1Value local = FakePlatformData::fake_local_name("obj");
    // The local name has one RDN, "obj"; completing it puts the system RDN in front and turns it
    // into a full name, hence the two RDNs expected below.
    DataUnit full = hi_canonical_oi(static_cast<DataUnit>(local));
    std::vector<Probe> probes = {
        {"queued count", "ROSEapdus", apdu_hex(hi_queued_count_request(7)),
         {"invokeId => {present,7}", "opcode => {local,7}",
          "baseManagedObjectClass => {globalForm,{2,9,3,4,3,42}}",
          "baseManagedObjectInstance => {localDistinguishedName,[]}",
          "actionType => {globalForm,{1,3,6,1,4,1,32473,2,2,2,1,9,11}}",
          "actionInfoArg => {asn1_OPENTYPE,<<2,1,0>>}"}},
        {"flush get", "ROSEapdus", apdu_hex(hi_flush_request(8)),
         {"invokeId => {present,8}", "opcode => {local,3}",
          "baseManagedObjectClass => {globalForm,{1,3,6,1,2,1,32473,0,3,999}}",
          "baseManagedObjectInstance => {distinguishedName,[]}", "attributeIdList => []"}},
        {"local system", "ObjectInstance", nospace(hex(Asn1Value(full))),
         // systemId GraphicString "hostA" first, then the local name's RDN.
         {"{distinguishedName,[[#{id => {2,9,3,2,7,4},value => "
          "{asn1_OPENTYPE,<<25,5,104,111,115,116,65>>}}],[#{id => {2,9,3,2,7,9},value => "
          "{asn1_OPENTYPE,<<25,3,111,98,106>>}}]]}"}},
        {"system RDN", "RelativeDistinguishedName", nospace(hex(hi_local_system_rdn())),
         {"[#{id => {2,9,3,2,7,4},value => {asn1_OPENTYPE,<<25,5,104,111,115,116,65>>}}]"}},
    };
    for (const Probe& p : probes) ASSERT_FALSE(p.hex.empty()) << p.name;

    TempDir tmp("vx_hi_erl_");
    ASSERT_FALSE(tmp.path.empty());
    copy_cmip_modules(tmp.path);
    {
        // The enclosing block closes the stream, so the input is on disk before the Erlang run
        // reads it. Each line is the type, a space and the hex, split again at that space by
        // line/1.
        std::ofstream in(tmp.path / "in.txt");
        for (const Probe& p : probes) in << p.type << " " << p.hex << "\n";
        std::ofstream(tmp.path / "terms.txt") << "";
    }
    // A caught exception is answered as DECFAIL as well, so one bad value does not cost the other
    // answers. The 0 in ~0p keeps a term on one line, which lets the fragments be found by plain
    // substring search.
    std::ofstream(tmp.path / "rt.erl") << kRoundTripHead << R"erl(
line(L) ->
  [Type, H] = string:split(L, " "),
  try cmip:decode(list_to_atom(Type), unhex(H)) of
    {ok, T} -> io_lib:format("~s ok ~0p~n", [H, T]);
    E -> io_lib:format("~s DECFAIL ~0p~n", [H, E])
  catch C:X -> io_lib:format("~s DECFAIL ~0p~n", [H, {C, X}])
  end.
term(_) -> "".
)erl";
    ASSERT_TRUE(run_erlang(tmp.path, {"-bber +maps cmip.set.asn"}, "rt"))
        << "outside codec failed; see " << tmp.path / "erlc.log";
    DriverOutput out = read_driver_output(tmp.path);
    // Answers are matched to probes by position, so a missing one must stop the test before the
    // loop indexes them.
    ASSERT_EQ(out.answers.size(), probes.size());
    for (size_t i = 0; i < probes.size(); ++i) {
        SCOPED_TRACE(probes[i].name);
        // In this test the second word of an answer is the verdict, ok or DECFAIL, not hex.
        EXPECT_EQ(out.answers[i].re_hex, "ok") << out.answers[i].term;
        for (const std::string& e : probes[i].expect)
            EXPECT_NE(out.answers[i].term.find(e), std::string::npos)
                << e << " in " << out.answers[i].term;
    }
}

}  // namespace
