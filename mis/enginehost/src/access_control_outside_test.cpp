// The access-control API with the whole platform of host_platform.h, seen from outside the
// applications: what survives the stand-in's end, and what the API puts on the wire.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "host_erlang.h"
#include "host_platform.h"
#include "mis_access.h"

// This file's cases and helpers, apart from the other files built with it.
namespace access_control_outside_test_cases {

namespace {

const char* const kType = "vx_hi_test_app";

std::string ask(mistest::Child& app, const std::string& line) {
    return hostplatform::World::ask(app, line);
}

// Objects an application makes through the API are in the stand-in's data file once each
// call returns: a stand-in ended normally, or killed without a chance to write anything
// more, comes back with them, and a new application reads them there. vx_login ends with
// the stand-in and is started again after it, as an installation's start-up does.
TEST(AccessControlOutsideTest, ARestartedStandinKeepsTheTree) {
    hostplatform::World w({}, {}, true);
    ASSERT_TRUE(w.ok) << w.why;
    struct Case {
        const char* how;
        int sig;
        const char* group;
        const char* member;
    } cases[] = {{"normal end", SIGTERM, "kept", "carol"}, {"killed", SIGKILL, "survivor", "dave"}};
    std::string groups = "ops";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        {
            mistest::Child a;
            ASSERT_TRUE(w.start_program(a, "vx_ac_test_app", kType)) << (a.lines.empty() ? "" : a.lines.back());
            ASSERT_EQ(ask(a, std::string("group ") + c.group), "OK") << w.errors("standin");
            ASSERT_EQ(ask(a, std::string("member ") + c.group + " " + c.member), "OK");
            groups += std::string(",") + c.group;
            ASSERT_TRUE(w.restart_standin(c.sig)) << w.why << "\n" << w.errors("standin");
        }
        mistest::Child b;
        ASSERT_TRUE(w.start_program(b, "vx_ac_test_app", kType, "bob")) << (b.lines.empty() ? "" : b.lines.back());
        EXPECT_EQ(ask(b, "groups"), "LIST " + groups);
    }
}

// The name of an object of the tree as the stand-in's debug port writes it.
std::string tree_name(const std::vector<std::pair<const char*, const char*>>& below) {
    std::string out = std::string("/") + mis::kVxNameAttr + "=\"accessControlContainer\"";
    for (const auto& [attr, value] : below) out += std::string("/") + attr + "=\"" + value + "\"";
    return out;
}

// Writes through the API, recorded at the stand-in: every request the application sent
// (and every reply) decodes with Erlang's CMIP-1 (cmip:decode over the 1997 modules), and
// every value it wrote, read back from the stand-in as stored, decodes with the module
// VX-GMI-ASN1 of the repository's documents into the term expected.
TEST(AccessControlOutsideTest, WhatTheApiWritesDecodesWithAnOutsideCodec) {
    namespace fs = std::filesystem;
    using namespace erltest;
    VX_REQUIRE_ERLANG();
    hostplatform::World w({}, {}, true);
    ASSERT_TRUE(w.ok) << w.why;
    ASSERT_NE(w.debug("mis record on").find("recording"), std::string::npos);
    {
        mistest::Child a;
        ASSERT_TRUE(w.start_program(a, "vx_ac_test_app", kType)) << (a.lines.empty() ? "" : a.lines.back());
        for (const char* line : {"superuser root", "trusted h1.example", "group rec", "member rec carol"})
            ASSERT_EQ(ask(a, line), "OK") << line << "\n" << w.errors("standin");
        a.send_line("quit");
        a.wait_end(std::chrono::seconds(20));
    }
    w.debug("mis record off");

    // The requests and replies on the application's association.
    std::vector<std::string> lines;
    {
        std::ifstream in(w.fx.dir.path + "/debug/vx_mis_standin.apdu");
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    ASSERT_FALSE(lines.empty());
    std::vector<std::string> decoded = hosttest::decode_recording(lines);
    ASSERT_EQ(decoded.size(), lines.size());
    int creates = 0, sets = 0;
    for (const std::string& d : decoded) {
        EXPECT_EQ(d.find("DECFAIL"), std::string::npos) << d;
        if (d.rfind("IN ", 0) == 0 && d.find("opcode=>{local,8}") != std::string::npos) ++creates;
        if (d.rfind("IN ", 0) == 0 && d.find("opcode=>{local,5}") != std::string::npos) ++sets;
    }
    EXPECT_GE(creates, 1) << "the group";
    EXPECT_GE(sets, 3) << "super users, hosts, members";

    // The values as the stand-in holds them.
    std::string users = tree_name({{mis::kAccessUserListIdAttr, "accessUserList"}});
    std::string rules = tree_name({{mis::kAcObjectNameAttr, "accessControlRules"}});
    std::string group = tree_name({{mis::kVxNameAttr, "groupContainer"}, {mis::kAcObjectNameAttr, "rec"}});
    struct Case {
        const char* kind;
        const char* type;  // of VX-GMI-ASN1
        std::string object;
        std::string attr;
        std::vector<std::string> terms;  // in the decoded value, as Erlang prints it
    } cases[] = {
        {"super users", "NameList", users, mis::kSuperUserListAttr, {"\"root\""}},
        {"trusted hosts", "NameList", rules, mis::kTrustedHostListAttr, {"[\"h1.example\"]"}},
        {"group members", "NameList", group, mis::kGroupMemberListAttr, {"[\"carol\"]"}},
    };
    std::vector<std::string> values;
    for (const Case& c : cases) {
        std::string attrs = w.debug("mis attrs " + c.object);
        std::string hex;
        std::istringstream in(attrs);
        for (std::string l; std::getline(in, l);)
            if (l.rfind(c.attr + " ", 0) == 0) hex = l.substr(c.attr.size() + 1);
        ASSERT_FALSE(hex.empty()) << c.kind << ": " << attrs;
        values.push_back(std::string(c.type) + ":" + hex);
    }
    TempDir tmp("vx_ac_outside_erl_");
    ASSERT_FALSE(tmp.path.empty());
    const fs::path& dir = tmp.path;
    copy_cmip_modules(dir);
    // The module as the repository holds it, DistinguishedName taken from the 1997 CMIP-1.
    std::string module = mistest::slurp(fs::path(VX_HOST_MDR_DOCUMENTS) / "VX-GMI-ASN1.asn");
    module = std::regex_replace(module, std::regex("ObjectInstance, CMISFilter FROM CMIP-1"),
                                "ObjectInstance, CMISFilter, DistinguishedName FROM CMIP-1");
    module = std::regex_replace(
        module, std::regex("protocol\\(3\\) \\}\\n\\s*DistinguishedName FROM InformationFramework[^;]*;"),
        "protocol(3) };");
    std::ofstream(dir / "VX-GMI-ASN1.asn") << module;
    std::ofstream(dir / "cmip.set.asn", std::ios::app) << "VX-GMI-ASN1.asn\n";
    {
        std::ofstream in(dir / "in.txt");
        for (const std::string& v : values) in << v << "\n";
        std::ofstream(dir / "terms.txt");
    }
    std::ofstream(dir / "rt.erl") << kRoundTripHead << kTypedLineDecoder << kNoTerms;
    ASSERT_TRUE(run_erlang(dir, {"-bber +maps cmip.set.asn"}, "rt")) << mistest::slurp(dir / "erlc.log");
    DriverOutput out = read_driver_output(dir);
    ASSERT_EQ(out.answers.size(), std::size(cases)) << mistest::slurp(dir / "out.txt");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].kind);
        EXPECT_EQ(out.answers[i].re_hex, "ok") << out.answers[i].term;
        for (const std::string& t : cases[i].terms) EXPECT_NE(out.answers[i].term.find(t), std::string::npos) << out.answers[i].term;
    }
}

}  // namespace

}  // namespace access_control_outside_test_cases
