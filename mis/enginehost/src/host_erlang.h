// The engine host against an outside codec: requests written as Erlang terms of the CMIP
// modules of the standard are encoded by Erlang's ASN.1 compiler, travel as the user
// data of a real association to a host, and every reply the host sends is decoded
// there and compared with the term expected.
//
//   std::vector<hosttest::ErlExchange> xs = {{"what", "{invoke,...}.", {"{returnResult,...}"}}};
//   hosttest::check_erlang_exchanges(xs, {"-creatable"});   // host arguments
//
// The VX_ macros write the host's names as that codec does.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "erlang_test_support.h"
#include "host_process.h"
#include "mpa_test_support.h"

// Names of the host's objects as the CMIP module writes them.
#define VX_CLASS "{globalForm,{1,3,6,1,4,1,32473,99,3,2}}"
#define VX_SYS "[#{id=>{2,9,3,2,7,4},value=>{asn1_OPENTYPE,<<25,3,115,121,115>>}}]"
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

namespace hosttest {

// The lines of a file that are not empty.
inline std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream f(path);
    for (std::string l; std::getline(f, l);)
        if (!l.empty()) lines.push_back(l);
    return lines;
}

struct ErlExchange {
    const char* what;
    const char* request;               // an Erlang term of ROSEapdus
    std::vector<const char*> replies;  // the terms the replies that follow it decode into
};

// Runs the exchanges in order, one request at a time, each until its replies are in,
// against a new host started with `host_args`; fails the current test where a reply
// differs. Needs Erlang (the test is skipped without it).
inline void check_erlang_exchanges(const std::vector<ErlExchange>& xs,
                                   const std::vector<std::string>& host_args) {
    namespace fs = std::filesystem;
    using namespace erltest;
    VX_REQUIRE_ERLANG();
    ASSERT_TRUE(fs::exists(cmip_standards() / "CMIP-1.asn")) << cmip_standards();
    TempDir tmp("vx_engine_erl_");
    ASSERT_FALSE(tmp.path.empty());
    const fs::path& dir = tmp.path;
    copy_cmip_modules(dir);
    // Encodes each request; decodes each reply of in.txt ("<hex> ok <term>").
    std::ofstream(dir / "rt.erl") << rose_driver(kRoseDecoded, kRoseTerm);
    {
        std::ofstream(dir / "in.txt");
        std::ofstream terms(dir / "terms.txt");
        for (const ErlExchange& x : xs) terms << x.request << "\n";
    }
    ASSERT_TRUE(run_erlang(dir, {"-bber +der +maps cmip.set.asn"}, "rt"))
        << "outside codec failed; see " << dir / "erlc.log";
    DriverOutput encoded = read_driver_output(dir);
    ASSERT_EQ(encoded.terms.size(), xs.size());

    setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
    setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
    HostProcess host;
    ASSERT_TRUE(host.start(VX_TEST_BIN_DIR "/vx_engine_host", host_args));
    // This process's own CMIS port gives its stack the presentation address it calls from.
    ASSERT_TRUE(Manager::get().ok());
    mpatest::RawSap sap(DataUnit("erlang-peer"));
    std::unique_ptr<mpatest::RawUser> user = mpatest::associate_cmip(sap, host.port);
    ASSERT_TRUE(user);

    for (size_t i = 0; i < xs.size(); ++i) {
        SCOPED_TRACE(xs[i].what);
        ASSERT_EQ(encoded.terms[i].find("ENCFAIL"), std::string::npos) << encoded.terms[i];
        size_t before = user->raw.size();
        ASSERT_TRUE(user->send_apdu(mpatest::hex_value(encoded.terms[i].c_str())));
        size_t want = xs[i].replies.size();
        if (want) {
            EXPECT_TRUE(
                stacktest::dispatch_until([&] { return user->raw.size() >= before + want; }));
        }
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
    for (const ErlExchange& x : xs) {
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

// The lines of a recording of the host's CMIS port (host_record.h) decoded by the outside
// codec: one entry per line, "IN <term>" or "OUT <term>" with the term written without
// spaces, or "IN DECFAIL ..." for an APDU the codec refuses. Fails the current test when
// Erlang cannot run; the caller requires Erlang first (VX_REQUIRE_ERLANG).
inline std::vector<std::string> decode_recording(const std::vector<std::string>& lines) {
    namespace fs = std::filesystem;
    using namespace erltest;
    std::vector<std::string> out;
    TempDir tmp("vx_engine_rec_");
    EXPECT_FALSE(tmp.path.empty());
    if (tmp.path.empty()) return out;
    const fs::path& dir = tmp.path;
    copy_cmip_modules(dir);
    std::ofstream(dir / "rt.erl") << rose_driver(kRoseDecoded, kNoTerms);
    std::vector<std::string> sides;
    {
        std::ofstream in(dir / "in.txt");
        for (const std::string& l : lines) {
            size_t sp = l.find(' ');
            sides.push_back(l.substr(0, sp));
            in << (sp == std::string::npos ? "" : l.substr(sp + 1)) << "\n";
        }
        std::ofstream(dir / "terms.txt");
    }
    bool ran = run_erlang(dir, {"-bber +der +maps cmip.set.asn"}, "rt");
    EXPECT_TRUE(ran) << "outside codec failed; see " << dir / "erlc.log";
    if (!ran) return out;
    DriverOutput decoded = read_driver_output(dir);
    EXPECT_EQ(decoded.answers.size(), lines.size());
    for (size_t i = 0; i < decoded.answers.size() && i < sides.size(); ++i) {
        const RoundTrip& r = decoded.answers[i];
        out.push_back(sides[i] + " " + (r.re_hex == "ok" ? nospace(r.term) : r.re_hex + " " + r.term));
    }
    return out;
}

}  // namespace hosttest
