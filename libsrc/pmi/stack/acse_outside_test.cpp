// The ACSE APDUs and the RFC 1085 PDUs against an outside BER codec: Erlang's ASN.1
// compiler over the ACSE module of X.227 and the PDU module of RFC 1085, typed in as
// test data (tests/fixtures/stack). Every APDU and PDU the stack writes must decode
// there and re-encode to the same octets, with the fields named as written; values
// written on that side must decode here into the expected fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acse_internal.h"
#include "erlang_test_support.h"
#include "lpp_internal.h"
#include "pmi/Acse.h"
#include "stack_test_support.h"

using namespace erltest;
using stacktest::oid;
using stacktest::user_info;
namespace fs = std::filesystem;

namespace {

// in.txt lines "<A|L> <hex>": decode as an ACSE APDU or an RFC 1085 PDU and encode
// again; out.txt lines "<hex> <re-encoded> <term>" or "<hex> DECFAIL|ENCFAIL <why>".
// terms.txt holds {acse|lpp, Value}: out.txt gets "TERM <encoded>" for each.
const char* kDriver = R"erl(
codec("A") -> {'ACSE-1', 'ACSE-apdu'};
codec("V") -> {'ACSE-1', 'Authentication-value'};
codec("L") -> {'RFC1085-PS', 'PDUs'}.
line(L) ->
  [K, H] = string:split(L, " "),
  {M, T} = codec(K),
  try M:decode(T, unhex(H)) of
    {ok, V} ->
      case M:encode(T, V) of
        {ok, B} -> io_lib:format("~s ~s ~0p~n", [H, hex(B), V]);
        E -> io_lib:format("~s ENCFAIL ~0p~n", [H, E])
      end;
    E -> io_lib:format("~s DECFAIL ~0p~n", [H, E])
  catch C:X -> io_lib:format("~s DECFAIL ~0p~n", [H, {C, X}])
  end.
term({K, V}) ->
  {M, T} = case K of acse -> codec("A"); lpp -> codec("L") end,
  case M:encode(T, V) of
    {ok, B} -> io_lib:format("TERM ~s~n", [hex(B)]);
    E -> io_lib:format("TERM ENCFAIL ~0p~n", [E])
  end.
)erl";

// One value encoded by the stack, to be decoded and encoded again by the outside codec.
struct Written {
    const char* name;
    // Written at the start of the line in in.txt, where the driver's codec function uses it to
    // choose the ASN.1 module and type.
    char kind;  // 'A' ACSE APDU, 'V' an ACSE Authentication-value alone, 'L' RFC 1085 PDU
    Asn1Value value;
    // Fragments of the printed Erlang term; each must occur somewhere in it, in any order.
    std::vector<std::string> named;  // what the outside codec must have read
};

// Builds the values in sequence, reusing a few variables. The order matters: the connect PDUs
// further down carry whatever aarq and aare hold by then.
std::vector<Written> written() {
    std::vector<Written> w;
    AcseApdu full;
    full.acn = oid("2.9.0.0.2");
    full.called_apt = oid("1.3.6.1.4.1.99.1");
    full.called_aeq.encode_int(TAG_INT, 17);
    full.calling_apt = oid("1.3.6.1.4.1.99.2");
    full.calling_aeq.encode_int(TAG_INT, 18);
    full.called_apid = 1;
    full.called_aeid = 2;
    full.calling_apid = 3;
    full.calling_aeid = 4;
    // The presence bits go with the four invocation identifiers set above. On the reading side
    // they tell an identifier that was sent from one left at its default of 0.
    full.presence = A_CALLING_APID | A_CALLING_AEID | A_CALLED_APID | A_CALLED_AEID;
    full.user_info = user_info();
    Asn1Value aarq;
    acse_encode_aarq(full, aarq);
    w.push_back(
        {"aarq",
         'A',
         aarq,
         {"{aarq,", "'application-context-name' => {2,9,0,0,2}",
          "'called-AP-invocation-identifier' => 1", "'called-AE-invocation-identifier' => 2",
          "'calling-AP-invocation-identifier' => 3", "'calling-AE-invocation-identifier' => 4",
          "'implementation-information'", "'direct-reference' => {2,9,0,2,1}",
          "'protocol-version' => [version1]"}});
    // The authentication value of the stand-in's associations: 32 octets as a BIT STRING.
    AcseApdu proven;
    proven.acn = oid("2.9.0.0.2");
    proven.user_info = user_info();
    unsigned char secret[32];
    std::fill(std::begin(secret), std::end(secret), 0x01);
    // The size is given in bits: 32 octets are 256. The context tag 1 is the CHOICE's own tag,
    // which the outside codec reads as the bitstring alternative.
    proven.auth_value.encode_bits(TAG_CONT(1), secret, 256);
    // Overwrites the first AARQ, so the connect request below carries this one with the
    // authentication value.
    acse_encode_aarq(proven, aarq);
    w.push_back({"aarq with an authentication value",
                 'A',
                 aarq,
                 {"'sender-acse-requirements' => [authentication]",
                  "'calling-authentication-value' => {bitstring,<<1,1,1,"}});

    AcseApdu accept;
    accept.acn = oid("2.9.0.0.2");
    accept.resp_apt = oid("1.3.6.1.4.1.99.1");
    // An AARE has no presence bits of its own: the calling bit marks the responding AP invocation
    // identifier, here 9. In the same way the table of hand-made values expects 40000000 for a
    // responding AE identifier.
    accept.presence = A_CALLING_APID;
    accept.resp_apid = 9;
    accept.user_info = user_info();
    Asn1Value aare;
    // Result, source and diagnostic stay at their default of 0, which must come out as accepted
    // with a null diagnostic from the service user. The false selects the user forms.
    acse_encode_aare(accept, false, aare);
    w.push_back({"aare accepted",
                 'A',
                 aare,
                 {"{aare,", "result => accepted", "{'acse-service-user',null}",
                  "'responding-AP-invocation-identifier' => 9"}});
    // The object server's answer to the relay's challenge: 64 octets as a BIT STRING, and
    // the relay's confirmation (an M-ACTION's information) as the bare CHOICE.
    AcseApdu answered = accept;
    unsigned char answer[64];
    std::fill(std::begin(answer), std::end(answer), 0x02);
    // 64 octets are 512 bits. Nothing here sets the authentication requirement; the encoder has to
    // add it because auth_value is filled, and the expected fragments check that it did.
    answered.auth_value.encode_bits(TAG_CONT(1), answer, 512);
    acse_encode_aare(answered, false, aare);
    w.push_back({"aare with a responding authentication value",
                 'A',
                 aare,
                 {"{aare,", "result => accepted", "'responder-acse-requirements' => [authentication]",
                  "'responding-authentication-value' => {bitstring,<<2,2,2,"}});
    // A bare Authentication-value with no APDU around it, hence the separate kind 'V'.
    Asn1Value confirm;
    confirm.encode_bits(TAG_CONT(1), secret, 256);
    w.push_back({"a confirmation", 'V', confirm, {"{bitstring,<<1,1,1,"}});
    // Copied from the accepted AARE, so the refusals differ from it just in result, diagnostic and
    // source.
    AcseApdu refuse = accept;
    refuse.result = 1;
    refuse.diag = 11;  // called AE invocation identifier not recognized: wire 10
    acse_encode_aare(refuse, false, aare);
    w.push_back({"aare refused",
                 'A',
                 aare,
                 {"result => 'rejected-permanent'",
                  "{'acse-service-user','called-AE-invocation-identifier-not-recognized'}"}});
    refuse.diag = 2;
    // With true the diagnostic is written in the provider's form, where internal value 2 means no
    // common version. This is also the last value given to aare, so both connect responses below
    // carry it.
    acse_encode_aare(refuse, true, aare);
    w.push_back({"aare no common version",
                 'A',
                 aare,
                 {"{'acse-service-provider','no-common-acse-version'}"}});

    Asn1Value v;
    // A reason of -1 means that the field is absent. The expected term is an empty map, so a field
    // written by mistake would show.
    acse_encode_rlrq(-1, Asn1Value(), v);
    w.push_back({"rlrq without fields", 'A', v, {"{rlrq,#{}}"}});
    acse_encode_rlrq(30, user_info(), v);
    w.push_back({"rlrq user defined",
                 'A',
                 v,
                 {"{rlrq,", "reason => 'user-defined'", "'user-information'"}});
    acse_encode_rlre(1, Asn1Value(), v);
    w.push_back({"rlre not finished", 'A', v, {"{rlre,#{reason => 'not-finished'}}"}});
    acse_encode_abrt(1, Asn1Value(), v);
    w.push_back({"abrt provider", 'A', v, {"{abrt,#{'abort-source' => 'acse-service-provider'}}"}});
    acse_encode_abrt(0, user_info(), v);
    w.push_back(
        {"abrt user", 'A', v, {"'abort-source' => 'acse-service-user'", "'user-information'"}});

    LppPdu cr;
    cr.kind = LPP_CONNECT_REQ;
    cr.calling_psel = DataUnit(const_cast<char*>("Kernel"));
    cr.called_psel = DataUnit(const_cast<char*>("P"));
    cr.asn = Oid("2.9.1.1.4");
    cr.reference.ssuser_ref = DataUnit(const_cast<char*>("vx"));
    cr.reference.common_ref = DataUnit(const_cast<char*>("261212120000Z"));
    // The user data is the encoded AARQ, whose first octet 0x60 appears as 96 in the expected
    // term. An AARE likewise begins with 97 (0x61).
    cr.user_data = aarq;
    encode_lpp_pdu(cr, v);
    w.push_back({"connect request",
                 'L',
                 v,
                 {"{connectRequest,", "version => 'version-1'", "calling => <<\"Kernel\">>",
                  "called => <<\"P\">>", "asn => {2,9,1,1,4}", "callingSSUserReference",
                  "commonReference => \"261212120000Z\"", "'user-data' => <<96,"}});
    LppPdu resp;
    resp.kind = LPP_CONNECT_RES;
    resp.user_data = aare;
    encode_lpp_pdu(resp, v);
    w.push_back({"connect response", 'L', v, {"{connectResponse,", "'user-data' => <<97,"}});
    // Reason 0 is a real value, rejected-by-responder, and not an absent field, which reads back
    // as -1. Setting it turns the same response into a refusal.
    resp.reason = 0;
    encode_lpp_pdu(resp, v);
    w.push_back(
        {"connect refusal", 'L', v, {"reason => 'rejected-by-responder'", "'user-data' => <<97,"}});
    LppPdu rel;
    rel.kind = LPP_RELEASE_REQ;
    // The APDU is encoded straight into the PDU's user data. The term prints its octets in
    // decimal: 98,3,128,1,0 is 62 03 80 01 00, an RLRQ with reason 0.
    acse_encode_rlrq(0, Asn1Value(), rel.user_data);
    encode_lpp_pdu(rel, v);
    w.push_back({"release request", 'L', v, {"{releaseRequest,", "<<98,3,128,1,0>>"}});
    rel.kind = LPP_RELEASE_RES;
    acse_encode_rlre(0, Asn1Value(), rel.user_data);
    encode_lpp_pdu(rel, v);
    w.push_back({"release response", 'L', v, {"{releaseResponse,", "<<99,3,128,1,0>>"}});
    LppPdu ab;
    ab.kind = LPP_ABORT;
    acse_encode_abrt(0, Asn1Value(), ab.user_data);
    encode_lpp_pdu(ab, v);
    w.push_back({"user abort", 'L', v, {"{abort,", "'user-data' => <<100,3,128,1,0>>"}});
    // The user data has to be cleared when ab is reused: a provider abort carries just a reason,
    // and the expected fragment is the complete term.
    ab.user_data = Asn1Value();
    ab.reason = LPP_UNEXPECTED_PPDU;
    encode_lpp_pdu(ab, v);
    w.push_back({"provider abort", 'L', v, {"{abort,#{reason => 'unexpected-ppdu'}}"}});
    LppPdu data;
    data.kind = LPP_USER_DATA;
    // 300 is 0x012C, so the INTEGER is 2,2,1,44 in decimal: tag, length and two octets of content.
    data.user_data.encode_int(TAG_INT, 300);
    encode_lpp_pdu(data, v);
    w.push_back({"data", 'L', v, {"{userData,<<2,2,1,44>>}"}});
    return w;
}

// What the stack reads from a value written on the other side.
std::string read_acse(const DataUnit& du, int kind) {
    AcseApdu a;
    if (!acse_decode(Asn1Value(du), kind, a)) return "refused";
    std::ostringstream s;
    // The digit after v is the version_ok flag and not a version number: v1 means acceptable.
    // Presence is printed in hexadecimal, and the stream has to go back to decimal before the
    // identifiers and reasons that follow.
    s << "v" << a.version_ok << " acn=" << hex(a.acn) << " presence=" << std::hex << a.presence
      << std::dec;
    if (kind == 0) s << " calling_apid=" << a.calling_apid << " called_aeq=" << hex(a.called_aeq);
    if (kind == 1) s << " result=" << a.result << " source=" << a.source << " diag=" << a.diag;
    if (kind == 2 || kind == 3) s << " reason=" << a.reason;
    if (kind == 4) s << " source=" << a.source;
    s << " ui=" << (a.user_info ? "yes" : "no");
    // Added just when a value is present, so the other expected texts need no empty auth field.
    // For the octets 18,52 it reads 8103001234: tag 81, length 3, no unused bits, then 12 34.
    if (a.auth_value) s << " auth=" << hex(a.auth_value);
    return s.str();
}

// The counterpart of read_acse for RFC 1085 PDUs. It prints the same fields for all kinds, so
// fields that a PDU lacks show as empty, and a missing reason as -1.
std::string read_lpp(const DataUnit& du) {
    LppPdu p;
    if (!decode_lpp_pdu(du, p)) return "refused";
    std::ostringstream s;
    // A DataUnit without data may yield a null pointer, from which a std::string must not be
    // built.
    auto text = [](const DataUnit& d) {
        const unsigned char* b = d;
        return b ? std::string(reinterpret_cast<const char*>(b), d.size()) : std::string();
    };
    s << "kind=" << p.kind << " reason=" << p.reason << " calling=" << text(p.calling_psel)
      << " called=" << text(p.called_psel) << " ref=" << text(p.reference.ssuser_ref) << "/"
      << text(p.reference.common_ref) << " ud=" << hex(p.user_data);
    return s.str();
}

// The APDU without a protocol-version of version1 alone.
Asn1Value without_default_version(const Asn1Value& apdu) {
    Asn1Value out, c;
    out.start_construct(apdu.tag(), 0);
    // The same variable is the position and the result of each step; the loop ends when it comes
    // back empty.
    for (apdu.first_component(c); c; apdu.next_component(c, c)) {
        // 80 02 07 80 is tag [0], length 2, 7 unused bits and the first bit set, which is version1
        // alone. A field that offers further versions has other octets and is kept.
        if (c.tag() == TAG_CONT(0) && hex(c) == "80020780") continue;
        out.add_component(c);
    }
    return out;
}

// A value written as an Erlang term, which the outside codec encodes and the stack then reads.
struct HandMade {
    // Goes into terms.txt as it stands, so it needs the full stop that ends an Erlang term.
    const char* term;
    char kind;  // 'A' with acse_kind, or 'L'
    // The APDU kind that acse_decode is told to expect; not used for 'L'.
    int acse_kind;
    const char* read;
};

// The maps leave out many optional fields, so the expected texts also check the defaults. For
// example, the AARE refused for its called AE invocation identifier has wire diagnostic 10 and
// must read as 11.
const HandMade kHandMade[] = {
    {"{acse,{aarq,#{'application-context-name' => {2,9,0,0,2}, "
     "'called-AE-qualifier' => <<2,1,5>>, 'calling-AP-invocation-identifier' => 7}}}.",
     'A', 0, "v1 acn=06045900000 2 presence=80000000 calling_apid=7 called_aeq=020105 ui=no"},
    {"{acse,{aarq,#{'protocol-version' => [version1], 'application-context-name' => {1,2,3}, "
     "'user-information' => [#{'direct-reference' => {2,1,1}, encoding => "
     "{'single-ASN1-type', <<5,0>>}}]}}}.",
     'A', 0, "v1 acn=06022A03 presence=0 calling_apid=0 called_aeq= ui=yes"},
    {"{acse,{aare,#{'application-context-name' => {2,9,0,0,2}, result => 'rejected-transient', "
     "'result-source-diagnostic' => {'acse-service-user', "
     "'called-AE-invocation-identifier-not-recognized'}}}}.",
     'A', 1, "v1 acn=060459000002 presence=0 result=2 source=0 diag=11 ui=no"},
    {"{acse,{aare,#{'application-context-name' => {2,9,0,0,2}, result => accepted, "
     "'result-source-diagnostic' => {'acse-service-provider', 'no-common-acse-version'}, "
     "'responding-AE-invocation-identifier' => 4}}}.",
     'A', 1, "v1 acn=060459000002 presence=40000000 result=0 source=1 diag=2 ui=no"},
    {"{acse,{aare,#{'application-context-name' => {2,9,0,0,2}, result => accepted, "
     "'result-source-diagnostic' => {'acse-service-user', null}, "
     "'responder-acse-requirements' => [authentication], "
     "'responding-authentication-value' => {bitstring, <<18,52>>}}}}.",
     'A', 1, "v1 acn=060459000002 presence=0 result=0 source=0 diag=0 ui=no auth=8103001234"},
    {"{acse,{rlrq,#{reason => 'user-defined'}}}.", 'A', 2,
     "v1 acn= presence=80000000 reason=30 ui=no"},
    {"{acse,{rlre,#{}}}.", 'A', 3, "v1 acn= presence=0 reason=-1 ui=no"},
    {"{acse,{abrt,#{'abort-source' => 'acse-service-provider'}}}.", 'A', 4,
     "v1 acn= presence=0 source=1 ui=no"},
    {"{lpp,{connectRequest,#{version => 'version-1', reference => #{callingSSUserReference => "
     "\"peer\", commonReference => \"261212120000Z\"}, calling => <<\"Kernel\">>, asn => "
     "{2,9,1,1,4}, 'user-data' => <<96,8,161,6,6,4,89,0,0,2>>}}}.",
     'L', 0,
     "kind=0 reason=-1 calling=Kernel called= ref=peer/261212120000Z ud=6008A10606045900000 2"},
    {"{lpp,{connectResponse,#{reason => 'called-presentation-address-unknown'}}}.", 'L', 0,
     "kind=1 reason=1 calling= called= ref=/ ud="},
    {"{lpp,{abort,#{reason => 'unrecognized-ppdu'}}}.", 'L', 0,
     "kind=4 reason=1 calling= called= ref=/ ud="},
    {"{lpp,{userData,<<48,0>>}}.", 'L', 0, "kind=5 reason=-1 calling= called= ref=/ ud=3000"},
};

TEST(AcseOutsideCodec, ErlangAsn1AgreesBothWays) {
    VX_REQUIRE_ERLANG();
    const fs::path fixtures = fs::path(VX_TEST_FIXTURES) / "stack";
    ASSERT_TRUE(fs::exists(fixtures / "ACSE-1.asn")) << fixtures;

    TempDir tmp("vx_acse_erl_");
    ASSERT_FALSE(tmp.path.empty());
    const fs::path& dir = tmp.path;

    // The modules are compiled from copies in the temporary directory, next to the driver and its
    // input and output files.
    fs::copy_file(fixtures / "ACSE-1.asn", dir / "ACSE-1.asn");
    fs::copy_file(fixtures / "RFC1085-PS.asn", dir / "RFC1085-PS.asn");
    // The head and the driver form one Erlang module; the driver relies on the head for hex and
    // unhex. The temporary stream closes at the end of this statement, so the file is complete
    // before Erlang runs.
    std::ofstream(dir / "rt.erl") << kRoundTripHead << kDriver;
    const std::vector<Written> cases = written();
    {
        // The block closes both input files, and so flushes them, before run_erlang reads them.
        std::ofstream in(dir / "in.txt");
        for (const Written& c : cases) in << c.kind << " " << hex(c.value) << "\n";
        std::ofstream terms(dir / "terms.txt");
        for (const HandMade& h : kHandMade) terms << h.term << "\n";
    }
    // The maps option makes the codec return SEQUENCE values as maps, the form in which both the
    // expected fragments and the hand-made terms are written.
    ASSERT_TRUE(run_erlang(dir, {"-bber +maps ACSE-1.asn", "-bber +maps RFC1085-PS.asn"}, "rt"))
        << "outside codec failed; see " << dir / "erlc.log";

    const DriverOutput out = read_driver_output(dir);
    // Results are matched to the table by position, so a missing line has to stop the test before
    // any comparison. The same holds for the answers below.
    ASSERT_EQ(out.terms.size(), std::size(kHandMade));
    for (size_t h = 0; h < out.terms.size(); ++h) {
        const HandMade& hm = kHandMade[h];
        SCOPED_TRACE(hm.term);
        const std::string& bytes = out.terms[h];
        // ENCFAIL means that the outside codec rejected the term itself, so there are no octets
        // for the stack to read.
        ASSERT_EQ(bytes.find("ENCFAIL"), std::string::npos) << bytes;
        DataUnit du = unhex(bytes);
        std::string got = hm.kind == 'A' ? read_acse(du, hm.acse_kind) : read_lpp(du);
        EXPECT_EQ(nospace(got), nospace(hm.read));
    }
    ASSERT_EQ(out.answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Written& c = cases[i];
        SCOPED_TRACE(c.name);
        // After a failure the second column holds DECFAIL or ENCFAIL and the third the reason,
        // which is why the assertions below print term.
        const auto& [in_hex, re_hex, term] = out.answers[i];
        // The driver repeats its input, which proves that this answer belongs to this case.
        EXPECT_EQ(in_hex, hex(c.value));
        ASSERT_NE(re_hex, "DECFAIL") << term;
        ASSERT_NE(re_hex, "ENCFAIL") << term;
        // The outside codec writes back the same octets from what it read (less the
        // protocol-version that equals its DEFAULT, which it leaves out).
        EXPECT_EQ(re_hex, c.kind == 'A' ? hex(without_default_version(c.value)) : in_hex) << term;
        // Equal octets do not prove that the fields are right: two identifiers of the same type
        // under swapped tags would survive the round trip. The names and distinct values in the
        // term would reveal it.
        for (const std::string& s : c.named) EXPECT_NE(term.find(s), std::string::npos) << s << "\n" << term;
    }
}

}  // namespace
