// The CMIP codec against an outside BER codec: Erlang's ASN.1 compiler over the CMIP-1
// and ROS modules of the public standard, compiled into a temporary folder. Every PDU
// the codec writes must decode there and re-encode (DER) to the same octets; the
// octets that codec writes must decode here to the same fields; and PDUs written from
// hand-made values on that side must decode here as expected.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "cmip_test_util.h"
#include "erlang_test_support.h"

// This file's cases and helpers, apart from the other files built with it.
namespace cmip_outside_test_cases {

using namespace cmiptest;
using namespace erltest;
namespace fs = std::filesystem;

namespace {

struct HandMade {
    const char* term;
    const char* summary;
};

// Values written on the Erlang side, as X.711 names them.
const HandMade kHandMade[] = {
    {"{invoke,#{invokeId => {present,21}, opcode => {local,3}, argument => "
     "#{baseManagedObjectClass => {localForm,5}, baseManagedObjectInstance => "
     "{nonSpecificForm,<<\"abc\">>}, synchronization => atomic, scope => {individualLevels,2}, "
     "filter => {'and',[{item,{present,{localForm,1}}},{'not',{item,{present,{globalForm,{1,2,"
     "3}}}}}]}, attributeIdList => [{localForm,9}]}}}.",
     "type=1 id=21 mode=0 flags=0 oc=81 01 05 oi=83 03 61 62 63 scope=1/2 sync=1 filter=A9 11 "
     "A8 05 A4 03 81 01 01 AB 08 A8 06 A4 04 80 02 2A 03 attr_id_list=AC 03 81 01 09"},
    {"{invoke,#{invokeId => {present,30}, linkedId => {present,21}, opcode => {local,2}, "
     "argument => {deleteError, #{managedObjectClass => {localForm,5}, deleteErrorInfo => "
     "accessDenied}}}}.",
     "type=16 id=21 linked=1 get_id=-1 oc=81 01 05"},
    {"{returnError,#{invokeId => {present,32}, errcode => {local,14}, parameter => "
     "{eventId,#{eventType => {localForm,4}}}}}.",
     "type=29 id=32 linked=0 get_id=-1 event_type=87 01 04"},
    {"{reject,#{invokeId => {absent,'NULL'}, problem => {returnError,mistypedParameter}}}.",
     "type=56 id=-1 linked=0 get_id=-1"},
    {"{invoke,#{invokeId=>{present,33}, opcode=>{local,0}, argument=>#{managedObjectClass=>"
     "{globalForm,{2,9,3}}, managedObjectInstance=>{localDistinguishedName,[]}, eventType=>"
     "{localForm,2}, eventInfo=>{asn1_OPENTYPE,<<2,1,1>>}}}}.",
     "type=0 id=33 mode=1 flags=0 oc=80 02 59 03 oi=A4 00 event_type=87 01 02 event_info=02 01 "
     "01"},
    {"{returnResult,#{invokeId=>{present,34}, result=>#{opcode=>{local,7}, result=>"
     "#{actionReply=>#{actionType=>{localForm,3}, actionReplyInfo=>{asn1_OPENTYPE,<<5,0>>}}}}}}.",
     "type=10 id=34 linked=0 get_id=-1 action_type=83 01 03 action_reply=05 00"},
    {"{invoke,#{invokeId=>{present,35}, opcode=>{local,8}, argument=>#{managedObjectClass=>"
     "{localForm,5}, managedOrSuperiorObjectInstance=>{superiorObjectInstance,{nonSpecificForm,"
     "<<\"s\">>}}, referenceObjectInstance=>{nonSpecificForm,<<\"r\">>}}}}.",
     "type=4 id=35 mode=0 flags=0 oc=81 01 05 superior_oi=83 01 73 reference_oi=83 01 72"},
};

// Errors whose CMIP form carries less than the message: invalidOperation and
// invalidOperator travel inside a processingFailure, which needs the object class.
bool defined_by_module(const Message* m) {
    bool attribute_status =
        m->type() == MessType::InvalidOperation || m->type() == MessType::InvalidOperator;
    return !attribute_status || static_cast<const ResMess*>(m)->oc;
}

std::string spaced(const std::string& h) {
    std::string r;
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        if (i) r += ' ';
        r += h.substr(i, 2);
    }
    return r;
}

TEST(CmipOutsideCodec, ErlangAsn1AgreesBothWays) {
    VX_REQUIRE_ERLANG();
    ASSERT_TRUE(fs::exists(cmip_standards() / "CMIP-1.asn")) << cmip_standards();

    TempDir tmp("vx_cmip_erl_");
    ASSERT_FALSE(tmp.path.empty());
    const fs::path& dir = tmp.path;
    copy_cmip_modules(dir);
    // Decodes each PDU of in.txt (hex lines) and re-encodes it; encodes each value of
    // terms.txt.
    std::ofstream(dir / "rt.erl") << rose_driver(kRoseReencoded, kRoseTerm);

    // Our encodings of every case the module defines, then the hand encodings, each with
    // the fields it must decode into.
    struct Probe {
        std::string name;
        std::string hex;  // no spaces
        MessType pending;
        std::string fields;
    };
    std::vector<Probe> probes;
    {
        std::ofstream in(dir / "in.txt");
        for (const Case& c : all_cases()) {
            MessagePtr m(c.make());
            if (!defined_by_module(m.get())) continue;
            Asn1Value apdu;
            Message* complaint = nullptr;
            bool encoded = CmipEncode(m->is_request() ? m->id : 999, m.get(), apdu, complaint);
            MessagePtr dropped(complaint);
            ASSERT_TRUE(encoded) << c.name;
            probes.push_back({c.name, nospace(enc(apdu)), request_of(m->type()), summary(m.get())});
        }
        for (const Golden& g : golden_vectors()) {
            MessagePtr m(g.make());
            PendingType p;
            p.type = request_of(m->type());
            Lookup lk = p.lookup();
            Message* d = nullptr;
            Asn1Value rej;
            ASSERT_TRUE(CmipDecode(val(g.bytes), d, rej, lk, false)) << g.name;
            MessagePtr got(d);
            probes.push_back({g.name, nospace(g.bytes), p.type, summary(got.get())});
        }
        for (const Probe& p : probes) in << p.hex << "\n";
        std::ofstream terms(dir / "terms.txt");
        for (const HandMade& h : kHandMade) terms << h.term << "\n";
    }

    ASSERT_TRUE(run_erlang(dir, {"-bber +der +maps cmip.set.asn"}, "rt"))
        << "outside codec failed; see " << dir / "erlc.log";

    const DriverOutput out = read_driver_output(dir);
    ASSERT_EQ(out.terms.size(), std::size(kHandMade));
    for (size_t h = 0; h < out.terms.size(); ++h) {
        SCOPED_TRACE(kHandMade[h].term);
        const std::string& bytes = out.terms[h];
        ASSERT_EQ(bytes.find("ENCFAIL"), std::string::npos) << bytes;
        PendingType p;
        Lookup lk = p.lookup();
        Message* m = nullptr;
        Asn1Value rej;
        bool ok = CmipDecode(Asn1Value(hex(bytes.c_str())), m, rej, lk, false);
        MessagePtr got(m);
        EXPECT_TRUE(ok) << (rej ? enc(rej) : "");
        EXPECT_EQ(summary(got.get()), kHandMade[h].summary);
    }
    ASSERT_EQ(out.answers.size(), probes.size());
    for (size_t i = 0; i < probes.size(); ++i) {
        const Probe& pr = probes[i];
        SCOPED_TRACE(pr.name);
        const auto& [in_hex, re_hex, term] = out.answers[i];
        EXPECT_EQ(in_hex, pr.hex);
        ASSERT_NE(re_hex, "DECFAIL") << term;
        ASSERT_NE(re_hex, "ENCFAIL") << term;
        // The outside codec writes the same octets back from what it read (DER: so no
        // DEFAULT value was written out).
        EXPECT_EQ(spaced(re_hex), spaced(pr.hex)) << term;
        // And we read its octets into the expected fields.
        PendingType p;
        p.type = pr.pending;
        Lookup lk = p.lookup();
        Message* m = nullptr;
        Asn1Value rej;
        EXPECT_TRUE(CmipDecode(Asn1Value(hex(re_hex.c_str())), m, rej, lk, false));
        MessagePtr got(m);
        EXPECT_EQ(summary(got.get()), pr.fields);
        // Spot checks of how it named what it read.
        static const std::map<std::string, std::vector<std::string>> kNamed = {
            {"get_scoped",
             {"opcode => {local,3}", "scope => {baseToNthLevel,3}", "synchronization => atomic",
              "filter => {item,{present,{globalForm,{1,2,3}}}}", "accessControl"}},
            {"get_result_linked", {"linkedId => {present,14}", "{getResult,", "attributeList"}},
            {"set_list_error", {"errcode => {local,8}", "setInfoList", "{attributeError,"}},
            {"invalid_action_arg_linked",
             {"{actionError,", "errorStatus => invalidArgumentValue", "{argumentValue,"}},
            {"mistyped argument", {"{reject,", "{invoke,mistypedArgument}"}},
            {"no_such_action_arg", {"errcode => {local,14}", "{actionId,"}},
            {"complexity_limitation", {"errcode => {local,20}", "{namedNumbers,wholeSubtree}"}},
            {"M-GET with scope, filter and attribute ids",
             {"opcode => {local,3}", "scope => {namedNumbers,wholeSubtree}", "attributeIdList"}},
            {"linked get reply", {"linkedId => {present,5}", "{getResult,"}},
            {"action error noSuchAction", {"errcode => {local,9}", "actionType"}},
            {"reject mistypedArgument", {"{invoke,mistypedArgument}"}},
            {"invalid_operator", {"errcode => {local,10}", "specificErrorInfo"}},
            {"invalid_operation", {"errcode => {local,10}", "specificErrorInfo"}},
        };
        auto it = kNamed.find(pr.name);
        if (it != kNamed.end()) {
            for (const std::string& s : it->second) {
                EXPECT_NE(term.find(s), std::string::npos) << s << " in " << term;
            }
        }
    }
}

}  // namespace

}  // namespace cmip_outside_test_cases
