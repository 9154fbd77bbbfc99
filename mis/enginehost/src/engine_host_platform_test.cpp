// The engine host as the object server of the whole platform on loopback (host_platform.h):
// its event reports reach the applications through the management information server,
// requests of applications reach it through the server's relay, and its recording of the
// CMIS port's traffic decodes with the outside codec into the requests and replies that
// passed.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>

#include "host_erlang.h"
#include "host_platform.h"
#include "host_writes.h"

namespace {

using hosttest::Manager;

TEST(EngineHostPlatform, EventsReachApplicationsAndTheRecordingDecodesOutside) {
    VX_REQUIRE_ERLANG();
    erltest::TempDir rec_dir("vx_engine_platform_");
    ASSERT_FALSE(rec_dir.path.empty());
    std::string rec = (rec_dir.path / "traffic").string();
    hostplatform::World w({"-record", rec});
    ASSERT_TRUE(w.ok) << w.why;
    ASSERT_TRUE(Manager::get().ok());

    mistest::Child app;
    ASSERT_TRUE(w.start_client(app, "vx_datad")) << (app.lines.empty() ? "" : app.lines.back());
    app.send_line("events");
    ASSERT_NE(app.wait_line("EVENTS"), "");

    // A scoped get of an application, relayed to the host: the system, a, b, c, d.
    app.send_line("get 2.9.3.2.7.4=sys");
    std::string got = app.wait_line("GET ", std::chrono::seconds(20));
    ASSERT_NE(got, "");
    std::istringstream gs(got.substr(4));
    long id = 0, linked = 0, final_type = 0;
    gs >> id >> linked >> final_type;
    EXPECT_EQ(linked, 5) << got;

    // A manager changes d straight on the host's port: its attributeValueChange goes up the
    // host's association to the server and out to the application.
    Manager::Exchange x = Manager::get().exchange(
        Address(Address::PRIM, 2, stacktest::loopback_paddr(w.host_port)),
        hosttest::set_req({"d"}, {{hosttest::kReplace, kHostCountAttr, hosttest::num(10)}}));
    EXPECT_EQ(hosttest::joined(x.replies), "set response sys/d count=10");
    std::string d_hex = erltest::hex(hosttest::host_dn({"d"}));
    for (char& c : d_hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(app.wait_line("EVENT 2.9.3.2.10.1 " + d_hex, std::chrono::seconds(20)), "")
        << "the host's report did not reach the application";

    // The recording: the relay's proof and its result, the relayed get and its six
    // replies, then the set and its result.
    std::vector<std::string> lines = hosttest::read_lines(rec);
    ASSERT_EQ(lines.size(), 11u);
    std::vector<std::string> terms = hosttest::decode_recording(lines);
    ASSERT_EQ(terms.size(), lines.size());
    struct Want {
        size_t line;
        const char* side;
        std::vector<const char*> parts;
    } wants[] = {
        {0, "IN", {"{invoke,", "opcode=>{local,7}", "{1,3,6,1,4,1,32473,2,2,2,15,20,2}"}},
        {1, "OUT", {"{returnResult,"}},
        {2, "IN", {"{invoke,", "opcode=>{local,3}", "scope=>{namedNumbers,wholeSubtree}"}},
        {3, "OUT", {"{invoke,", "opcode=>{local,2}", "linkedId=>{present,"}},
        {8, "OUT", {"{returnResult,"}},
        {9, "IN", {"{invoke,", "opcode=>{local,5}", "modificationList=>"}},
        {10, "OUT", {"{returnResult,", "{local,5}"}},
    };
    for (const Want& want : wants) {
        SCOPED_TRACE(terms[want.line]);
        EXPECT_EQ(terms[want.line].rfind(std::string(want.side) + " ", 0), 0u);
        for (const char* part : want.parts) EXPECT_NE(terms[want.line].find(part), std::string::npos) << part;
    }
    for (const std::string& t : terms) EXPECT_EQ(t.find("DECFAIL"), std::string::npos) << t;
}

}  // namespace

namespace {

// The login daemon's application object, a pending request when the object server dies,
// and the daemon's end when the server aborts its association.
TEST(EngineHostPlatform, LoginDaemonObjectAndLosses) {
    hostplatform::World w({"-slow", "60000"});
    ASSERT_TRUE(w.ok) << w.why;

    // The daemon's object: a filter that matches no event, and the access-control events.
    std::string assoc = w.debug("mis assoc");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(assoc, m, std::regex("tag ([0-9]+) application vx_login "))) << assoc;
    std::string tag = m[1];
    // Privileged by the login daemon rule (its own user, from this host, no cookie).
    EXPECT_TRUE(std::regex_search(assoc, std::regex("application vx_login user [^ ]+ privileged 1"))) << assoc;
    std::string objects = w.debug("mis objects"), name;
    for (std::istringstream in(objects); std::getline(in, name);)
        if (name.size() > tag.size() + 1 && name.compare(name.size() - tag.size() - 1, std::string::npos, "=" + tag) == 0)
            break;
    ASSERT_NE(name.find("1.3.6.1.4.1.32473.2.2.2.1.7.1=" + tag), std::string::npos) << objects;
    std::string attrs = w.debug("mis attrs " + name.substr(name.find(' ') + 1));
    EXPECT_NE(attrs.find("2.9.3.2.7.56 aa00\n"), std::string::npos) << "discriminatorConstruct or : {}\n" << attrs;
    EXPECT_NE(attrs.find("1.3.6.1.4.1.32473.2.2.2.1.7.2 31030a0100\n"), std::string::npos)
        << "vxSpecialEvents {accessControlEvent}\n" << attrs;

    // The engine host killed under an application's relayed get: processing failure 1002.
    mistest::Child app;
    ASSERT_TRUE(w.start_client(app, "vx_datad")) << (app.lines.empty() ? "" : app.lines.back());
    app.send_line("slow 2.9.3.2.7.4=sys");
    std::string started = app.wait_line("STARTED ");
    ASSERT_NE(started, "");
    ASSERT_TRUE(mistest::holds_within(
        [&] { return w.debug("mis routes").find("up in-flight 1") != std::string::npos; }, std::chrono::seconds(30)))
        << w.debug("mis routes");
    w.host.stop(SIGKILL);
    std::string id = started.substr(8);
    EXPECT_EQ(app.wait_line("GET " + id + " ", std::chrono::seconds(20)), "GET " + id + " 0 24 1002");

    // The server aborts the daemon's association: the daemon ends with status -1.
    EXPECT_EQ(w.debug("mis abort " + tag), "aborted " + tag + "\n");
    int status = w.login.wait_end(std::chrono::seconds(20));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_NE(w.errors("login").find("LoginServer:: Platform disconected\n"), std::string::npos) << w.errors("login");
}

}  // namespace

namespace {

// An application on the object API reaches the host's objects through the server's relay.
// Its commands run in a read callback of the thread-safe library, so every blocking call
// below (the label look-ups of a name included) waits inside a callback for replies that
// the same kind of callback reads.
TEST(EngineHostPlatform, ApiApplicationWorksOnTheHostsObjectsThroughTheServer) {
    hostplatform::World w({"-objects", "3"});
    ASSERT_TRUE(w.ok) << w.why;
    mistest::Child app;
    ASSERT_TRUE(w.start_api_app(app, "vx_hi_test_app")) << (app.lines.empty() ? "" : app.lines.back());
    const std::string sys = "/systemId=name:\"sys\"";
    auto ask = [&](const std::string& line) {
        return hostplatform::World::ask(app, line, std::chrono::seconds(30));
    };
    struct Step {
        std::string line, want;
    } steps[] = {
        {"boot " + sys + "/hostName=\"n1\" count", "BOOT UP count=1"},
        {"set " + sys + "/hostName=\"n1\" count 42", "STORED"},
        {"boot " + sys + "/hostName=\"n1\" count", "BOOT UP count=42"},
        {"derive nodes count " + sys + "/LV(1)", "DERIVED "},
    };
    for (const Step& step : steps) {
        std::string got = ask(step.line);
        EXPECT_EQ(got.rfind(step.want, 0), 0u) << step.line << "\n got: " << got << "\n" << w.errors("app");
    }
}

}  // namespace
