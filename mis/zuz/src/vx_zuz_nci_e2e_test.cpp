// The nerve-center client library over the real programs: a manager on the management
// information server stand-in makes the nerve-center containers and a few objects by
// M-CREATE; an application of the library (nci_test_app) makes its environment over the
// stand-in, follows what the manager creates and deletes, and creates, stores and deletes
// conditions, poll rates and severities of its own. One world and one server (the test
// build vx_zuz_test) for the program.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "erlang_test_support.h"
#include "mis_test_support.h"
#include "zuz_world.h"

namespace {

using mistest::Child;
using mistest::Client;
using mistest::debug_command;
using zuztest::ZuzWorld;

const char* const kAppType = "1.3.6.1.4.1.32473.2.2.2.1.7.8";
const char* const kVxName = "1.3.6.1.4.1.32473.2.2.2.57.7.1";
const char* const kCondClass = "1.3.6.1.4.1.32473.2.2.2.8.3.10";
const char* const kCondName = "1.3.6.1.4.1.32473.2.2.2.8.7.3";
const char* const kCondDesc = "1.3.6.1.4.1.32473.2.2.2.8.7.4";
const char* const kCondExpr = "1.3.6.1.4.1.32473.2.2.2.8.7.21";
const char* const kRateClass = "1.3.6.1.4.1.32473.2.2.2.8.3.13";
const char* const kRateName = "1.3.6.1.4.1.32473.2.2.2.8.7.9";
const char* const kRateInterval = "1.3.6.1.4.1.32473.2.2.2.8.7.10";
const char* const kSevClass = "1.3.6.1.4.1.32473.2.2.2.8.3.15";
const char* const kSevName = "1.3.6.1.4.1.32473.2.2.2.8.7.13";
const char* const kSevValue = "1.3.6.1.4.1.32473.2.2.2.8.7.14";
const char* const kSevColor = "1.3.6.1.4.1.32473.2.2.2.8.7.24";
const char* const kTmplClass = "1.3.6.1.4.1.32473.2.2.2.8.3.17";
const char* const kTmplName = "1.3.6.1.4.1.32473.2.2.2.8.7.15";
const char* const kTmplDesc = "1.3.6.1.4.1.32473.2.2.2.8.7.16";
const char* const kTmplUsage = "1.3.6.1.4.1.32473.2.2.2.8.7.17";
const char* const kTmplFormats = "1.3.6.1.4.1.32473.2.2.2.8.7.19";
const char* const kTmplManager = "1.3.6.1.4.1.32473.2.2.2.8.7.20";

Asn1Value oidv(const Asn1Tag& tag, const char* dotted) {
    Asn1Value v;
    v.encode_oid(tag, Oid(dotted));
    return v;
}
Asn1Value octets(const std::string& s, const Asn1Tag& tag) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}
Asn1Value graphic(const std::string& s) {
    return octets(s, TAG_GRAPHSTR);
}
Asn1Value integer(long n) {
    Asn1Value v;
    v.encode_int(TAG_INT, n);
    return v;
}
Asn1Value cons(Asn1Tag tag, const std::vector<Asn1Value>& items) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& i : items) v.add_component(i);
    return v;
}
// vxApplicationType="ZevodOdediv"/vx-name="<container>"/<attr>="<name>"
Asn1Value in_container(const char* container, const char* attr, const std::string& name) {
    std::vector<Asn1Value> rdns = {mis::rdn(kAppType, graphic("ZevodOdediv")),
                                   mis::rdn(kVxName, graphic(container))};
    if (attr) rdns.push_back(mis::rdn(attr, graphic(name)));
    return cons(TAG_CONT(4), rdns);
}

ZuzWorld* world = nullptr;
Child* server = nullptr;
Client* manager = nullptr;
Child* app = nullptr;

class VxZuzNci : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);  // an application that ended is reported, not fatal
        world = new ZuzWorld();
        if (!world->ok) return;
        std::filesystem::remove_all(world->runtime + "/data/DBM");
        world->write_config(world->mis_port, "", world->local_host);
        server = new Child;
        if (!world->start(*server, {}, zuztest::current_user(), {}, "vx_zuz_test") ||
            !world->ready(*server)) {
            world->why = "vx_zuz_test did not start: " + world->errors();
            world->ok = false;
            return;
        }
        manager = new Client;
        if (manager->open(world->mis_port, "alice", world->fx.cookie("alice"), "vx_datad")
                .rfind("accept ", 0) != 0) {
            fail("no association with the stand-in");
            return;
        }
        if (!ZuzWorld::make_nerve_center_containers(*manager, world->why)) {
            world->ok = false;
            return;
        }
        // Objects made beforehand, which the environment finds.
        if (!create(kCondClass, in_container("conditionContainer", kCondName, "before"),
                    {{kCondDesc, graphic("made by CMIS")},
                     {kCondExpr, octets("$a = 1;", TAG_UNIV(19))}}) ||
            !create(kRateClass, in_container("pollRateContainer", kRateName, "default_rate"),
                    {{kRateInterval, integer(60)}}) ||
            !create(kSevClass, in_container("severityContainer", kSevName, "Normal"),
                    {{kSevValue, integer(0)}, {kSevColor, graphic("green")}}) ||
            !create(
                kTmplClass, in_container("actionTemplateContainer", kTmplName, "nciPage"),
                {{kTmplDesc, graphic("pages someone")},
                 {kTmplUsage, graphic("nciPage(who, how often)")},
                 {kTmplManager, graphic("pager")},
                 {kTmplFormats,
                  cons(TAG_SEQ,
                       {cons(TAG_SEQ, {octets("GraphicString", TAG_OCTSTR), graphic("who")}),
                        cons(TAG_SEQ, {octets("INTEGER", TAG_OCTSTR), graphic("how often")})})}})) {
            fail("the objects made beforehand: " + last_failure + " " + world->errors());
            return;
        }
        // The application's sets of a severity's colour are refused.
        debug_command(world->debug_port, std::string("mis refuse-set vx_datad ") + kSevColor);
    }
    static void fail(const std::string& why) {
        world->why = why;
        world->ok = false;
    }
    static bool create(const char* cls, const Asn1Value& oi,
                       const std::vector<std::pair<const char*, Asn1Value>>& values) {
        auto* c = mistest::request<CreateReq>(MessType::CreateReq, oidv(TAG_CONT(0), cls), oi);
        std::vector<Asn1Value> items;
        for (const auto& [attr, v] : values)
            items.push_back(cons(TAG_SEQ, {oidv(TAG_CONT(0), attr), v}));
        if (!items.empty()) c->attr_list = cons(TAG_CONT(7), items);
        MessType got = answer(c);
        if (got != MessType::CreateRes)
            last_failure = std::string(cls) + " " + std::to_string(static_cast<int>(got));
        return got == MessType::CreateRes;
    }
    static inline std::string last_failure;
    static bool destroy(const char* cls, const Asn1Value& oi) {
        auto* d = mistest::request<DeleteReq>(MessType::DeleteReq, oidv(TAG_CONT(0), cls), oi);
        return answer(d) == MessType::DeleteRes;
    }
    static MessType answer(Message* m) {
        return zuztest::answer_type(*manager, m, std::chrono::seconds(30));
    }
    static void TearDownTestSuite() {
        if (app) {
            app->stop(SIGKILL);
            delete app;
            app = nullptr;
        }
        if (manager && manager->u) manager->release();
        delete manager;
        manager = nullptr;
        delete server;
        server = nullptr;
        delete world;
        world = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(world->ok) << world->why; }

    static std::vector<std::string> app_env() {
        std::vector<std::string> env = {"VX_MDR_HOST=127.0.0.1",
                                        "VX_MDR_PORT=" + std::to_string(world->mdr.port)};
        for (const std::string& e : world->env(""))
            if (e.rfind("VX_ACCESS_", 0) == 0 || e.rfind("VX_LOGIN_", 0) == 0) env.push_back(e);
        return env;
    }
    static bool start_app(Child& c, const std::string& err) {
        return c.start({mistest::bin("nci_test_app"), std::to_string(world->mis_port), "vx_datad"},
                       app_env(), "READY", world->fx.dir.path + "/" + err);
    }
    // Whether the line came already or comes within the bound: callbacks run inside the
    // blocking calls, so a line may come before the answer of the command.
    static bool seen(Child& c, const std::string& line,
                     std::chrono::seconds bound = std::chrono::seconds(30)) {
        for (const std::string& l : c.lines)
            if (l == line) return true;
        return c.wait_line(line, bound) == line;
    }
    // Sends a command and returns the first line starting with `answer`.
    static std::string ask(Child& c, const std::string& line, const std::string& prefix,
                           std::chrono::seconds bound = std::chrono::seconds(60)) {
        c.send_line(line);
        return c.wait_line(prefix, bound);
    }
};

TEST_F(VxZuzNci, TheEnvironmentFollowsTheServer) {
    app = new Child;
    ASSERT_TRUE(start_app(*app, "nci.err"))
        << ::testing::PrintToString(app->lines) << zuztest::slurp(world->fx.dir.path + "/nci.err");
    std::string env = ask(*app, "env 20 60", "ENV ");
    std::vector<std::string> statuses;
    for (const std::string& l : app->lines)
        if (l.rfind("S ", 0) == 0) statuses.push_back(l.substr(2));
    EXPECT_EQ(statuses,
              (std::vector<std::string>{
                  "Fetching Conditions.", "Fetching Action Templates.", "Fetching Poll Rates.",
                  "Fetching Severities.", "Fetching Sensor Templates.", "Fetching Actions.",
                  "Fetching Sensor Managers and Sensors.", "Fetching of Objects complete."}));
    ASSERT_EQ(env, "ENV OK 1 1 1 1") << ::testing::PrintToString(app->lines) << world->errors();

    // The action template made by CMIS is callable, with its count of arguments.
    EXPECT_EQ(ask(*app, "parse nciPage(\"ops\", 3);", "P "), "P OK");
    EXPECT_EQ(ask(*app, "parse nciPage(\"ops\");", "P ").rfind("P ERR Line ", 0), 0u);

    // A condition another process creates arrives (1) and leaves (3).
    ASSERT_TRUE(create(kCondClass, in_container("conditionContainer", kCondName, "other"),
                       {{kCondDesc, graphic("")}, {kCondExpr, octets("$b = 2;", TAG_UNIV(19))}}));
    EXPECT_EQ(ask(*app, "wait 1 30", "W "), "W 1");
    ASSERT_TRUE(destroy(kCondClass, in_container("conditionContainer", kCondName, "other")));
    EXPECT_EQ(ask(*app, "wait 1 30", "W "), "W 1");
    std::vector<std::string> cbs;
    for (const std::string& l : app->lines)
        if (l.rfind("CB cond other", 0) == 0) cbs.push_back(l);
    EXPECT_EQ(cbs, (std::vector<std::string>{"CB cond other 1", "CB cond other 3"}));

    // The application's own objects.
    EXPECT_EQ(ask(*app, "cond mine $c = 3;", "OK"), "OK");
    EXPECT_EQ(ask(*app, "cond-store mine $c = 4;", "OK"), "OK");
    EXPECT_EQ(ask(*app, "cond-delete mine", "OK"), "OK");
    EXPECT_EQ(ask(*app, "rate fast 5", "OK"), "OK");
    EXPECT_EQ(ask(*app, "rate-store fast 7", "OK"), "OK");
    EXPECT_EQ(ask(*app, "rate-delete fast", "OK"), "OK");
    EXPECT_EQ(ask(*app, "sev Major 3 orange", "OK"), "OK");
    // The stand-in refuses the colour's M-SET (access denied): a failure with its reason.
    std::string refused = ask(*app, "sev-color Major blue", "ERR");
    EXPECT_EQ(refused.rfind("ERR Exception ProcessFailX caught in Severity Store :", 0), 0u)
        << refused;
    EXPECT_NE(refused.find("access denied"), std::string::npos) << refused;
    EXPECT_EQ(ask(*app, "sev-delete Major", "OK"), "OK");
}

// The procedural interface end to end: definitions made with the nci_ functions, requests
// started synchronously on object names and on NULL values, their creation and deletion
// events filling and emptying the manager's container, their runtime information, and
// the manager made by the first start only.
TEST_F(VxZuzNci, RequestsThroughTheProceduralInterface) {
    Child a;
    ASSERT_TRUE(start_app(a, "api.err")) << ::testing::PrintToString(a.lines);
    std::string init = ask(a, "init", "INIT ");
    ASSERT_EQ(init.rfind("INIT OK /", 0), 0u)
        << init << ::testing::PrintToString(a.lines) << zuztest::slurp(world->fx.dir.path + "/api.err");
    const std::string mis_fdn = init.substr(8);
    EXPECT_EQ(ask(a, "init", "INIT "), "INIT ERR nci_init() already invoked and NCI is initialized");
    EXPECT_EQ(ask(a, "api-cond apiCond $x = 1;", "OK"), "OK");
    EXPECT_EQ(ask(a, "api-cond apiCond $x = 2;", "ERR"), "ERR Condition apiCond already exists.");
    EXPECT_EQ(ask(a, "api-rate apiRate 3600", "OK"), "OK");
    EXPECT_EQ(ask(a, "api-sev apiSev 2 red", "OK"), "OK");
    ASSERT_EQ(ask(a, "api-tmpl apiT apiCond apiRate apiSev", "OK"), "OK")
        << ::testing::PrintToString(a.lines);
    EXPECT_EQ(ask(a, "list watch", "L "), "L 0");
    EXPECT_EQ(ask(a, "managers", "M "), "M 0");

    // The first start creates the manager; its creation event adds the request.
    std::string h1 = ask(a, "start apiT - - " + mis_fdn, "H ");
    ASSERT_EQ(h1.rfind("H 1+", 0), 0u) << h1 << ::testing::PrintToString(a.lines)
                                        << zuztest::slurp(world->fx.dir.path + "/api.err");
    h1 = h1.substr(2);
    EXPECT_NE(h1.find("+0+apiT+"), std::string::npos) << h1;
    EXPECT_EQ(ask(a, "managers", "M "), "M 1");
    // Watching the manager's requests from now on.
    EXPECT_EQ(ask(a, "list watch", "L ").rfind("L ", 0), 0u);
    std::string h2 = ask(a, "start apiT tagged 0", "H ");
    ASSERT_EQ(h2.rfind("H 2+tagged+0+apiT+", 0), 0u) << h2;
    h2 = h2.substr(2);
    EXPECT_TRUE(seen(a, "RQ " + h2 + " 1")) << ::testing::PrintToString(a.lines)
                                            << zuztest::slurp(world->fx.dir.path + "/api.err");
    EXPECT_EQ(ask(a, "managers", "M "), "M 1");  // no second M-CREATE

    // A request the engine refuses gets a handle but never runs.
    std::string refused = ask(a, "start apiT refuseMe 0", "H ").substr(2);
    EXPECT_EQ(refused.rfind("3+refuseMe+", 0), 0u) << refused;
    EXPECT_EQ(ask(a, "info " + refused, "I "), "I ERR NCException : No such request found.");

    // Runtime information of a running request: the state and the severity.
    std::string info = ask(a, "info " + h1, "I ");
    EXPECT_EQ(info.rfind("I ok|", 0), 0u) << info;
    std::string dump = ask(a, "dump " + h1, "D ");
    EXPECT_EQ(dump.rfind("D 2|ok|", 0), 0u) << dump;
    std::string list = ask(a, "list", "L ");
    EXPECT_EQ(list.rfind("L 2 ", 0), 0u) << list;
    EXPECT_NE(list.find(h1), std::string::npos);
    EXPECT_NE(list.find(h2), std::string::npos);

    // A template missing on the MIS of element 2 of 4: the first two start.
    ASSERT_EQ(ask(a, "start-n apiT 0 0 nosuchmis:0 0", "HS ").rfind("HS 4+", 0), 0u);
    std::string why = a.wait_line("R ", std::chrono::seconds(30));
    EXPECT_EQ(why, "R Template apiT not found on mis nosuchmis") << ::testing::PrintToString(a.lines);
    std::string hs;
    for (const std::string& l : a.lines)
        if (l.rfind("HS ", 0) == 0) hs = l.substr(3);
    std::vector<std::string> four;
    {
        std::string cur;
        for (char c : hs + "|") {
            if (c == '|') {
                four.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
    }
    ASSERT_EQ(four.size(), 4u) << hs;
    EXPECT_FALSE(four[0].empty());
    EXPECT_FALSE(four[1].empty());
    EXPECT_TRUE(four[2].empty());
    EXPECT_TRUE(four[3].empty());
    EXPECT_TRUE(seen(a, "RQ " + four[0] + " 1"));
    EXPECT_TRUE(seen(a, "RQ " + four[1] + " 1"));

    // Deleting every request: the deletion events empty the container, and the server
    // deletes the manager with its last request.
    for (const std::string& h : {h1, h2, four[0], four[1]}) {
        EXPECT_EQ(ask(a, "delete " + h, "OK"), "OK") << h;
        EXPECT_TRUE(seen(a, "RQ " + h + " 3")) << h;
    }
    EXPECT_EQ(ask(a, "list", "L "), "L 0");
    a.send_line("quit");
    a.wait_end(std::chrono::seconds(10));
}

// A server that never answers the M-CREATE of a request manager: the start's wait ends at
// VX_NCI_MAX_WAIT (lowered here) with the API's time-out, which passes to the application.
TEST_F(VxZuzNci, ASilentServerEndsTheManagersCreationAtTheCap) {
    Child a;
    std::vector<std::string> env = app_env();
    env.push_back("VX_NCI_MAX_WAIT=2");
    ASSERT_TRUE(a.start({mistest::bin("nci_test_app"), std::to_string(world->mis_port), "vx_datad"},
                        env, "READY", world->fx.dir.path + "/cap.err"));
    ASSERT_EQ(ask(a, "init", "INIT ").rfind("INIT OK", 0), 0u) << ::testing::PrintToString(a.lines);
    ASSERT_EQ(ask(a, "api-cond capCond $y = 1;", "OK"), "OK");
    ASSERT_EQ(ask(a, "api-tmpl capT capCond default_rate Normal", "OK"), "OK")
        << ::testing::PrintToString(a.lines);
    ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
    auto started = std::chrono::steady_clock::now();
    a.send_line("start capT - 0");
    std::string out;
    for (std::string l; (l = a.wait_line("", std::chrono::seconds(30))) != "";)
        if (l.rfind("X ", 0) == 0 || l.rfind("H ", 0) == 0) {
            out = l;
            break;
        }
    auto took = std::chrono::steady_clock::now() - started;
    kill(server->pid(), SIGCONT);
    EXPECT_EQ(out.rfind("X TimeoutX", 0), 0u) << out << ::testing::PrintToString(a.lines);
    EXPECT_LT(took, std::chrono::seconds(20));
    a.send_line("quit");
    a.wait_end(std::chrono::seconds(10));
}

// With the server stopped, the environment's fetch ends with the time-out of its lowered
// waits; an environment that made its own connection reports the loss of it once.
TEST_F(VxZuzNci, AStoppedServerAndALostConnection) {
    Child stalled;
    ASSERT_TRUE(start_app(stalled, "stalled.err")) << ::testing::PrintToString(stalled.lines);
    ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
    std::string env = ask(stalled, "env 2 1", "ENV ");
    kill(server->pid(), SIGCONT);
    EXPECT_EQ(env.rfind("ENV ERR TimeoutX: No response after ", 0), 0u) << env;
    stalled.send_line("quit");
    stalled.wait_end(std::chrono::seconds(10));

    Child own;
    const std::string err = world->fx.dir.path + "/own.err";
    ASSERT_TRUE(own.start(
        {mistest::bin("nci_test_app"), std::to_string(world->mis_port), "vx_datad", "127.0.0.1"},
        app_env(), "READY", err));
    std::string made = ask(own, "env 20 60", "ENV ");
    ASSERT_EQ(made.rfind("ENV OK", 0), 0u)
        << made << ::testing::PrintToString(own.lines) << zuztest::slurp(err);
    std::string tag;
    std::istringstream assocs(debug_command(world->debug_port, "mis assoc"));
    for (std::string l; std::getline(assocs, l);)
        if (l.find(" application ZevodOdediv ") != std::string::npos) {
            std::istringstream w(l);
            std::string word;
            w >> word >> tag;
        }
    ASSERT_FALSE(tag.empty()) << debug_command(world->debug_port, "mis assoc");
    EXPECT_EQ(debug_command(world->debug_port, "mis abort " + tag), "aborted " + tag + "\n");
    EXPECT_EQ(ask(own, "wait 0 20", "DISCONNECTED", std::chrono::seconds(30)), "DISCONNECTED");
    EXPECT_EQ(own.wait_line("W ", std::chrono::seconds(30)), "W 0");
    int disconnected = 0;
    for (const std::string& l : own.lines) disconnected += l == "DISCONNECTED";
    EXPECT_EQ(disconnected, 1);
    own.send_line("quit");
    own.wait_end(std::chrono::seconds(10));
    std::string lost = zuztest::slurp(err);
    EXPECT_NE(lost.find("Lost connection to Platform."), std::string::npos) << lost;
}

// What the library sends, recorded at the stand-in, decodes with Erlang's CMIP-1 (over
// the 1997 modules): its M-CREATEs of a condition carry the expression as the attrExpr
// alternative, and its M-SETs decode too.
TEST_F(VxZuzNci, WhatTheLibrarySendsDecodesWithAnOutsideCodec) {
    namespace fs = std::filesystem;
    using namespace erltest;
    VX_REQUIRE_ERLANG();
    const std::string rec = world->fx.dir.path + "/debug/vx_mis_standin.apdu";
    fs::remove(rec);
    ASSERT_NE(debug_command(world->debug_port, "mis record on").find("recording"),
              std::string::npos);
    {
        Child a;
        ASSERT_TRUE(start_app(a, "outside.err"));
        ASSERT_EQ(ask(a, "env 20 60", "ENV ").rfind("ENV OK", 0), 0u);
        EXPECT_EQ(ask(a, "cond recorded $r = \"x\";", "OK"), "OK");
        EXPECT_EQ(ask(a, "cond-store recorded $r = 2;", "OK"), "OK");
        EXPECT_EQ(ask(a, "cond-delete recorded", "OK"), "OK");
        a.send_line("quit");
        a.wait_end(std::chrono::seconds(10));
    }
    debug_command(world->debug_port, "mis record off");
    std::vector<std::string> lines;
    {
        std::ifstream in(rec);
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) lines.push_back(l);
    }
    ASSERT_FALSE(lines.empty()) << rec;
    TempDir tmp("vx_nci_outside_");
    ASSERT_FALSE(tmp.path.empty());
    const fs::path& dir = tmp.path;
    copy_cmip_modules(dir);
    std::ofstream(dir / "rt.erl") << rose_driver(kRoseDecoded, kNoTerms);
    {
        std::ofstream in(dir / "in.txt");
        for (const std::string& l : lines) {
            size_t sp = l.find(' ');
            in << (sp == std::string::npos ? "" : l.substr(sp + 1)) << "\n";
        }
        std::ofstream(dir / "terms.txt");
    }
    ASSERT_TRUE(run_erlang(dir, {"-bber +der +maps cmip.set.asn"}, "rt"))
        << "see " << dir / "erlc.log";
    DriverOutput decoded = read_driver_output(dir);
    ASSERT_EQ(decoded.answers.size(), lines.size());
    int creates = 0, sets = 0;
    const std::string expr_attr = "{1,3,6,1,4,1,32473,2,2,2,8,7,21}";
    for (const RoundTrip& r : decoded.answers) {
        EXPECT_EQ(r.re_hex, "ok") << r.term;
        std::string t = nospace(r.term);
        if (t.find("opcode=>{local,8}") != std::string::npos &&
            t.find(expr_attr) != std::string::npos && t.find("{invoke,") == 0) {
            ++creates;
            // The expression as [UNIVERSAL 19] (19 = 0x13) holding its bytes.
            EXPECT_NE(t.find("<<19,9,36,114,32,61,32,34,120,34,59>>"), std::string::npos) << t;
        }
        if (t.find("opcode=>{local,5}") != std::string::npos &&
            t.find(expr_attr) != std::string::npos)
            ++sets;
    }
    EXPECT_EQ(creates, 1);
    EXPECT_GE(sets, 1);
}

}  // namespace
