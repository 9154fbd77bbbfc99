// The nerve-center client library over the real programs: a manager on the management
// information server stand-in makes the nerve-center containers and a few objects by
// M-CREATE; an application of the library (nci_test_app) makes its environment over the
// stand-in, follows what the manager creates and deletes, and creates, stores and deletes
// conditions, poll rates and severities of its own. One world and one server (the test
// build vx_zuz_test) for the program.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "erlang_test_support.h"
#include "mis_test_support.h"
#include "typing_relay.h"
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
const char* const kDefClass = "1.3.6.1.4.1.32473.2.2.2.8.3.3";
const char* const kDefName = "1.3.6.1.4.1.32473.2.2.2.8.7.1";
const char* const kDefDesc = "1.3.6.1.4.1.32473.2.2.2.8.7.2";
const char* const kMinigerClass = "1.3.6.1.4.1.32473.2.2.2.8.3.11";
const char* const kMinigerName = "1.3.6.1.4.1.32473.2.2.2.8.7.5";
const char* const kDefaultPoll = "1.3.6.1.4.1.32473.2.2.2.8.7.6";
const char* const kImplInfo = "1.3.6.1.4.1.32473.2.2.2.8.7.7";
const char* const kDefInstance = "1.3.6.1.4.1.32473.2.2.2.8.7.8";
const char* const kRequestInfoList = "1.3.6.1.4.1.32473.2.2.2.8.7.18";
const char* const kOperationalState = "2.9.3.2.7.35";
const char* const kAdministrativeState = "2.9.3.2.7.31";
const char* const kCreateRequests = "1.3.6.1.4.1.32473.2.2.2.8.9.1";
const char* const kSubsystemId = "2.9.3.5.7.11";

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

// subsystemId="VX-ZUZ"/vx-name="minigerImplementationContainer"/minigerName="<name>"
Asn1Value miniger(const std::string& name) {
    return cons(TAG_CONT(4), {mis::rdn(kSubsystemId, graphic("VX-ZUZ")),
                              mis::rdn(kVxName, graphic("minigerImplementationContainer")),
                              mis::rdn(kMinigerName, graphic(name))});
}
Asn1Value unhex(const std::string& h) {
    std::string bytes;
    for (size_t i = 0; i + 1 < h.size(); i += 2) bytes += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return Asn1Value(DataUnit(bytes.size(), reinterpret_cast<const unsigned char*>(bytes.data())).copy());
}
Asn1Value enumerated(long n) {
    Asn1Value v;
    v.encode_enum(TAG_ENUM, n);
    return v;
}

ZuzWorld* world = nullptr;
Child* server = nullptr;
Client* manager = nullptr;
Child* app = nullptr;
// The stand-in's topology nodes: 12 and 14 stand for the system; 99 is absent.
zuztest::TopologyFixture* topology = nullptr;

class VxZuzNci : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);  // an application that ended is reported, not fatal
        topology = new zuztest::TopologyFixture({12, 14});
        world = new ZuzWorld({topology->env()});
        if (!world->ok) return;
        if (!topology->ok) {
            fail("no topology fixture in " + topology->dir);
            return;
        }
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
        debug_command(world->debug_port, std::string("mis refuse-attr vx_datad ") + kSevColor);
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
        delete topology;
        topology = nullptr;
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
    // Sends a command and returns its answer: the first line that is no callback's.
    static std::string reply(Child& c, const std::string& line) {
        c.send_line(line);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            std::string l = c.wait_line("", left);
            if (l.empty() || (l.rfind("CB ", 0) != 0 && l.rfind("S ", 0) != 0)) return l;
        }
    }
    // The lines of a template as the application shows it.
    static std::vector<std::string> show(Child& c, const std::string& name) {
        std::vector<std::string> out = {reply(c, "defn-show " + name)};
        while (!out.back().empty() && out.back() != "END" && out.back().rfind("ERR", 0) != 0)
            out.push_back(c.wait_line("", std::chrono::seconds(30)));
        return out;
    }
    // The reply value of an action on a request manager.
    static Asn1Value act(const std::string& n, const char* action, const Asn1Value& arg) {
        auto* a = mistest::request<ActionReq>(MessType::ActionReq, oidv(TAG_CONT(0), kMinigerClass), miniger(n));
        a->action_type = oidv(TAG_CONT(2), action);
        a->action_info = arg;
        long id = manager->send(a);
        Message::delete_message(a);
        Asn1Value out;
        manager->wait_for(
            [&](auto& ms) {
                for (auto& r : ms)
                    if (r->id == id && !r->is_request()) {
                        if (r->type() == MessType::ActionRes)
                            out = static_cast<const ActionRes*>(r.get())->action_reply;
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(30));
        return out;
    }
    // Sends a command and returns the first line starting with `answer`.
    static std::string ask(Child& c, const std::string& line, const std::string& prefix,
                           std::chrono::seconds bound = std::chrono::seconds(60)) {
        c.send_line(line);
        return c.wait_line(prefix, bound);
    }
    // With the time-out of the blocking requests, the library started on the application's
    // platform, and a condition and a template on it made through the API.
    static void template_made(Child& a, int timeout, const std::string& cond, const std::string& tmpl) {
        ASSERT_EQ(ask(a, "timeout " + std::to_string(timeout), "OK"), "OK");
        std::string init = ask(a, "init", "INIT ");
        ASSERT_EQ(init.rfind("INIT OK /", 0), 0u) << init;
        ASSERT_EQ(ask(a, "api-cond " + cond + " $t = 1;", "OK"), "OK");
        ASSERT_EQ(ask(a, "api-tmpl " + tmpl + " " + cond + " default_rate Normal", "OK"), "OK")
            << ::testing::PrintToString(a.lines);
    }
    // The template and the condition deleted through the API, and the application ended.
    static void template_deleted(Child& a, const std::string& cond, const std::string& tmpl) {
        EXPECT_EQ(ask(a, "api-tdelete " + tmpl, ""), "OK");
        EXPECT_EQ(ask(a, "cond-delete " + cond, ""), "OK");
        a.send_line("quit");
        EXPECT_EQ(a.wait_end(std::chrono::seconds(10)), 0);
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
    // The stand-in refuses the colour (access denied): a failure with the attribute error.
    std::string refused = ask(*app, "sev-color Major blue", "ERR");
    EXPECT_EQ(refused, "ERR \"VX Nerve Center\":severityColor: Platform said \"access_denied\" for "
                       "\"VX Nerve Center\":severityColor")
        << refused;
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
    // The longest name the server stores (the library's NCI_MAX_NAME) is created; a longer
    // one is refused by the library before it is sent.
    EXPECT_EQ(ask(a, "api-cond " + std::string(214, 'n') + " $x = 1;", ""), "OK");
    EXPECT_EQ(ask(a, "api-cond " + std::string(215, 'n') + " $x = 1;", ""),
              "ERR Invalid arguments.");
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
    // The manager's own deletion event comes after its last request's: the application
    // sees it on a later turn of its dispatch loop.
    EXPECT_EQ(ask(a, "managers 0 30", "M ", std::chrono::seconds(45)), "M 0")
        << zuztest::slurp(world->fx.dir.path + "/api.err");
    a.send_line("quit");
    a.wait_end(std::chrono::seconds(10));
}

// Synchronous starts on topology nodes: the library reads a node's set of managed objects
// from the topology database and starts the request on it; a node the database does not
// hold gives an empty handle, and the other references of the same start still start.
TEST_F(VxZuzNci, RequestsOnTopologyNodes) {
    Child a;
    ASSERT_TRUE(start_app(a, "topo.err")) << ::testing::PrintToString(a.lines);
    std::string init = ask(a, "init", "INIT ");
    ASSERT_EQ(init.rfind("INIT OK /", 0), 0u) << init << zuztest::slurp(world->fx.dir.path + "/topo.err");
    const std::string mis_fdn = init.substr(8);
    ASSERT_EQ(ask(a, "api-cond topoCond $x = 1;", "OK"), "OK");
    ASSERT_EQ(ask(a, "api-rate topoRate 3600", "OK"), "OK");
    ASSERT_EQ(ask(a, "api-sev topoSev 2 red", "OK"), "OK");
    ASSERT_EQ(ask(a, "api-tmpl topoT topoCond topoRate topoSev", "OK"), "OK");

    std::string h = ask(a, "start topoT - " + mis_fdn + ":12", "H ");
    ASSERT_EQ(h.rfind("H - ", 0), std::string::npos)
        << h << zuztest::slurp(world->fx.dir.path + "/topo.err");
    h = h.substr(2);
    EXPECT_NE(h.find("+12+topoT+"), std::string::npos) << h;
    // Watching the manager the first start made.
    EXPECT_EQ(ask(a, "list watch", "L ").rfind("L ", 0), 0u);
    EXPECT_EQ(ask(a, "info " + h, "I ").rfind("I ok|", 0), 0u);

    EXPECT_EQ(ask(a, "start topoT - " + mis_fdn + ":99", "H ").rfind("H - ", 0), 0u);

    std::string hs = ask(a, "start-n topoT " + mis_fdn + ":14 " + mis_fdn + ":99 " + mis_fdn + ":12", "HS ");
    ASSERT_EQ(hs.rfind("HS ", 0), 0u) << hs;
    std::vector<std::string> three;
    std::istringstream in(hs.substr(3) + "|");
    for (std::string x; std::getline(in, x, '|');) three.push_back(x);
    ASSERT_EQ(three.size(), 3u) << hs;
    EXPECT_NE(three[0].find("+14+topoT+"), std::string::npos) << hs;
    EXPECT_TRUE(three[1].empty()) << hs;
    EXPECT_NE(three[2].find("+12+topoT+"), std::string::npos) << hs;
    for (const std::string& x : {three[0], three[2]}) EXPECT_TRUE(seen(a, "RQ " + x + " 1")) << x;

    for (const std::string& x : {h, three[0], three[2]}) {
        EXPECT_EQ(ask(a, "delete " + x, "OK"), "OK") << x;
        EXPECT_TRUE(seen(a, "RQ " + x + " 3")) << x;
    }
    a.send_line("quit");
    a.wait_end(std::chrono::seconds(10));
}

// A server that never answers the M-CREATE of a request manager: the start's wait ends at
// VX_NCI_MAX_WAIT (lowered here) with the API's time-out, which the start answers as its
// own failure (an empty handle) with the time-out as the reason.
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
    EXPECT_EQ(out.rfind("H - TimeoutX: No response after 2 seconds", 0), 0u)
        << out << ::testing::PrintToString(a.lines);
    EXPECT_LT(took, std::chrono::seconds(20));
    a.send_line("quit");
    a.wait_end(std::chrono::seconds(10));
}

// Replies that do not decode, and replies whose attribute values are of the wrong type
// (each an OCTET STRING, through a relay that retypes them), are no start: nci_init over
// the application's platform answers 0 saying which, and leaves nothing behind. With right replies again, a second
// nci_init in the same process succeeds, finds what the server holds (the severity
// Normal among it), and a template made on it is stored and started.
TEST_F(VxZuzNci, WronglyTypedRepliesAreNoStart) {
    zuztest::TypingRelay relay(world->mis_port);
    ASSERT_NE(relay.port, 0);
    Child a;
    ASSERT_TRUE(a.start({mistest::bin("nci_test_app"), std::to_string(relay.port), "vx_datad"},
                        app_env(), "READY", world->fx.dir.path + "/typed.err"))
        << ::testing::PrintToString(a.lines);
    ASSERT_EQ(ask(a, "timeout 20", "OK"), "OK");
    // A reply that does not decode is told as malformed, over the application's platform
    // as over a location.
    relay.malform = true;
    std::string spoilt = ask(a, "init", "INIT ");
    relay.malform = false;
    EXPECT_GT(relay.malformed.load(), 0);
    EXPECT_EQ(spoilt.rfind("INIT ERR ", 0), 0u) << spoilt;
    EXPECT_NE(spoilt.find("malformed"), std::string::npos) << spoilt;
    relay.retype = true;
    std::string init = ask(a, "init", "INIT ");
    relay.retype = false;
    EXPECT_GT(relay.retyped.load(), 0);
    EXPECT_EQ(init.rfind("INIT ERR ", 0), 0u) << init;
    EXPECT_NE(init.find("wrongly typed"), std::string::npos) << init;
    std::string again = ask(a, "init", "INIT ");
    ASSERT_EQ(again.rfind("INIT OK /", 0), 0u) << again << ::testing::PrintToString(a.lines);
    const std::string mis_fdn = again.substr(8);
    EXPECT_EQ(ask(a, "api-cond typedCond $t = 1;", "OK"), "OK");
    EXPECT_EQ(ask(a, "api-tmpl typedT typedCond default_rate Normal", "OK"), "OK")
        << ::testing::PrintToString(a.lines);
    std::string h = ask(a, "start typedT - - " + mis_fdn, "H ");
    ASSERT_EQ(h.rfind("H ", 0), 0u) << ::testing::PrintToString(a.lines);
    EXPECT_EQ(h.rfind("H - ", 0), std::string::npos) << h;
    if (h.rfind("H - ", 0) != 0) { EXPECT_EQ(ask(a, "delete " + h.substr(2), "OK"), "OK"); }
    a.send_line("quit");
    EXPECT_EQ(a.wait_end(std::chrono::seconds(10)), 0);
}

// Wrongly typed replies through the object API (an application of its own through a
// relay that rewrites the stand-in's replies): each request ends once with an error naming
// the value, the object and the type; the next request on the same image (kept from
// before, without a class yet) gets the right answer, so nothing of the wrong reply stayed.
// A class cut short to an identifier the repository does not name is not learned.
TEST_F(VxZuzNci, EachWronglyTypedReplyEndsItsRequestOnly) {
    zuztest::TypingRelay relay(world->mis_port);
    ASSERT_NE(relay.port, 0);
    std::vector<std::string> env = app_env();
    env.push_back("VX_MIS_PORT=" + std::to_string(relay.port));
    env.push_back("VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS);
    Child a;
    ASSERT_TRUE(a.start({mistest::bin("vx_hi_test_app"), "vx_datad"}, env, "",
                        world->fx.dir.path + "/hi_typed.err"));
    std::string first;
    ASSERT_TRUE(a.next_line(first, std::chrono::seconds(90)));
    ASSERT_EQ(first.rfind("CONNECTED", 0), 0u)
        << first << zuztest::slurp(world->fx.dir.path + "/hi_typed.err");
    ASSERT_EQ(mistest::ask_app(a, "timeout 20"), "TIMEOUT 20");
    const std::string sys =
        "/systemId=name:\"" + world->local_host + "\"/vxApplicationType=\"ZevodOdediv\"/vx-name=";
    const std::string severity = sys + "\"severityContainer\"/severityName=\"Normal\"";
    const std::string tmpl = sys + "\"actionTemplateContainer\"/actionTemplateName=\"nciPage\"";
    const std::string rate = sys + "\"pollRateContainer\"/pollRateName=\"default_rate\"";
    const std::string cond = sys + "\"conditionContainer\"/conditionName=\"before\"";
    struct Row {
        const char* what;
        std::atomic<bool> zuztest::TypingRelay::*on;
        std::string object, attrs;
        std::vector<std::string> said;  // parts of the error besides the object's name
        std::string right;              // the start of the right answer
    } rows[] = {
        {"an INTEGER for a string",
         &zuztest::TypingRelay::integers,
         severity,
         "severityColor",
         {"the value of", "severityColor", "(tag [UNIVERSAL 2])", "is not of the attribute's type"},
         "BOOT UP severityColor=green"},
        {"a SET for a SEQUENCE",
         &zuztest::TypingRelay::sets,
         tmpl,
         "actionTemplateFormats",
         {"the value of", "actionTemplateFormats", "(tag [UNIVERSAL 17])",
          "is not of the attribute's type"},
         "BOOT UP actionTemplateFormats={ { syntax \"GraphicString\", description \"who\" }, { "
         "syntax \"INTEGER\", "
         "description \"how often\" } }"},
        {"a class cut short",
         &zuztest::TypingRelay::cut_class,
         cond,
         "conditionDesc",
         {},  // no class the repository names: the values are taken, the class is not
         "BOOT UP conditionDesc=made by CMIS"},
        {"a class with a bit flipped",
         &zuztest::TypingRelay::flip_class,
         rate,
         "pollInterval",
         {"the object class", "(tag [0])", "is not of the type"},
         "BOOT UP pollInterval=60"},
        {"a name of the wrong type",
         &zuztest::TypingRelay::names,
         severity,
         "severityValue",
         {"in the object name", "(tag [UNIVERSAL 4])", "is not of the attribute's type"},
         "BOOT UP severityValue=0"},
    };
    // The answer to a boot, a value printed on several lines joined by blanks.
    auto boot = [&](const std::string& object, const std::string& attrs) {
        std::string got = mistest::ask_app(a, "boot " + object + " " + attrs);
        if (got.empty() || got.back() != '{') return got;
        for (std::string more; more != "}";) {
            if (!a.next_line(more, std::chrono::seconds(30))) break;
            got += " " + more.substr(more.find_first_not_of(' '));
        }
        return got;
    };
    for (const std::string& object : {severity, tmpl, rate, cond})
        ASSERT_EQ(mistest::ask_app(a, "keep " + object), "KEPT");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const int before = relay.retyped.load();
        relay.*r.on = true;
        std::string wrong = boot(r.object, r.attrs);
        relay.*r.on = false;
        EXPECT_GT(relay.retyped.load(), before);
        if (r.said.empty()) {
            EXPECT_EQ(wrong.rfind(r.right, 0), 0u) << wrong;
        } else {
            EXPECT_EQ(wrong.rfind("ERROR The server's reply is wrongly typed: ", 0), 0u) << wrong;
            for (const std::string& part : r.said)
                EXPECT_NE(wrong.find(part), std::string::npos) << wrong << "\n" << part;
            const std::string leaf = r.object.substr(r.object.rfind('/') + 1);
            EXPECT_NE(wrong.find(leaf), std::string::npos) << wrong;
        }
        std::string right = boot(r.object, r.attrs);
        EXPECT_EQ(right.rfind(r.right, 0), 0u) << right;
        // And the one after it: the class the image learned is the right one.
        EXPECT_EQ(boot(r.object, r.attrs), right);
    }
    a.send_line("quit");
    EXPECT_EQ(a.wait_end(std::chrono::seconds(10)), 0);
}

// Through a relay that rewrites the stand-in's replies, an application of its own on the
// object API. A create whose reply's class is cut short, has a bit flipped or is another
// class the repository knows, or whose reply's name is retyped, ends with the error saying
// so and that the object may exist on the server (it does: the delete after it, on the
// same association, finds it); the next create and delete work. A delete of a member of
// an album whose reply does not decode says that the object may have been deleted (it
// was) and leaves the member DOWN; the album's get of every member then finds it gone
// (existence NO). A reply that names
// another class the repository knows for an object whose class the image knows is refused,
// and the next request gets the right answer. An attributeValueChange whose old and new
// values (of a string attribute) are INTEGERs is not delivered and is said; the right one
// after it is delivered.
TEST_F(VxZuzNci, CreatesClassesAndEventsThroughARetypingRelay) {
    zuztest::TypingRelay relay(world->mis_port);
    ASSERT_NE(relay.port, 0);
    relay.other_class_oid = kSevClass;
    std::vector<std::string> env = app_env();
    env.push_back("VX_MIS_PORT=" + std::to_string(relay.port));
    env.push_back("VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS);
    const std::string err = world->fx.dir.path + "/hi_relay.err";
    Child a;
    ASSERT_TRUE(a.start({mistest::bin("vx_hi_test_app"), "vx_datad"}, env, "", err));
    std::string first;
    ASSERT_TRUE(a.next_line(first, std::chrono::seconds(90)));
    ASSERT_EQ(first.rfind("CONNECTED", 0), 0u) << first << zuztest::slurp(err);
    ASSERT_EQ(mistest::ask_app(a, "timeout 20"), "TIMEOUT 20");
    const std::string sys =
        "/systemId=name:\"" + world->local_host + "\"/vxApplicationType=\"ZevodOdediv\"/vx-name=";
    auto rate = [&](const std::string& n) { return sys + "\"pollRateContainer\"/pollRateName=\"" + n + "\""; };
    // A name as the application prints it: within its own system.
    auto local = [](const std::string& name) { return name.substr(name.find("vxApplicationType")); };
    const std::string may_exist = "The object may exist on the server.";
    const struct {
        const char* what;
        std::atomic<bool> zuztest::TypingRelay::*on;
        std::vector<std::string> said;  // parts of the error
        bool deleting = false;          // the spoilt reply is the delete's, not the create's
    } creates[] = {
        {"a class cut short", &zuztest::TypingRelay::cut_class,
         {"ERROR The server's reply to the create names the object class ", ", not the class ", " asked for. ",
          may_exist}},
        {"a class with a bit flipped", &zuztest::TypingRelay::flip_class,
         {"ERROR The server's reply is wrongly typed: the object class", "(tag [0])", may_exist}},
        {"another class the repository knows", &zuztest::TypingRelay::other_class,
         {"ERROR The server's reply to the create names the object class ", "severity", " asked for. ",
          may_exist}},
        {"a name of the wrong type", &zuztest::TypingRelay::names,
         {"ERROR The server's reply is wrongly typed: ", "in the object name", "(tag [UNIVERSAL 4])", may_exist}},
        {"a delete's reply that does not decode", &zuztest::TypingRelay::malform,
         {"ERROR The server's reply is malformed: ", "The object may have been deleted on the server."},
         true},
    };
    int n = 0;
    for (const auto& c : creates) {
        SCOPED_TRACE(c.what);
        const std::string bad = rate("relayed" + std::to_string(++n)), next = rate("relayed" + std::to_string(++n));
        const int before = relay.retyped.load() + relay.malformed.load();
        if (!c.deleting) {
            relay.*c.on = true;
            std::string wrong = mistest::ask_app(a, "create " + bad + " pollRate pollInterval=30");
            relay.*c.on = false;
            for (const std::string& part : c.said)
                EXPECT_NE(wrong.find(part), std::string::npos) << wrong << "\n" << part;
            EXPECT_EQ(mistest::ask_app(a, "destroy " + bad), "DESTROYED") << zuztest::slurp(err);
        } else {
            // The object, the member of an album (of the container's poll rates of its
            // name), held.
            ASSERT_EQ(mistest::ask_app(a, "create " + bad + " pollRate pollInterval=30"), "CREATED " + local(bad));
            const std::string nick = "relayed" + std::to_string(n - 1);  // the object's name
            a.send_line("album " + nick + " SNAP " + sys + "\"pollRateContainer\"/LV(1)/CMISFilter(item:equality:{pollRateName,\"" +
                        nick + "\"})");
            const std::string album = a.wait_line("ALBUM ", std::chrono::seconds(30));  // after its NOTE lines
            EXPECT_EQ(album, "ALBUM 1 " + local(bad));
            ASSERT_EQ(mistest::ask_app(a, "keep " + bad), "KEPT");
            relay.*c.on = true;
            std::string wrong = mistest::ask_app(a, "destroy " + bad);
            relay.*c.on = false;
            for (const std::string& part : c.said)
                EXPECT_NE(wrong.find(part), std::string::npos) << wrong << "\n" << part;
            const std::string left = mistest::ask_app(a, "look " + bad + " pollInterval");
            EXPECT_EQ(left.rfind("LOOK DOWN ", 0), 0u) << left;
            const std::string all = mistest::ask_app(a, "allboot " + nick);
            EXPECT_EQ(all.rfind("ALLBOOT ", 0), 0u) << all;
            EXPECT_EQ(mistest::ask_app(a, "look " + bad + " pollInterval"), "LOOK UP NO -");
        }
        EXPECT_GT(relay.retyped.load() + relay.malformed.load(), before);
        EXPECT_EQ(mistest::ask_app(a, "create " + next + " pollRate pollInterval=30"), "CREATED " + local(next));
        EXPECT_EQ(mistest::ask_app(a, "destroy " + next), "DESTROYED");
    }
    // Another class for an object whose class the image learned from a right reply.
    const std::string known = rate("default_rate");
    ASSERT_EQ(mistest::ask_app(a, "keep " + known), "KEPT");
    ASSERT_EQ(mistest::ask_app(a, "boot " + known + " pollInterval"), "BOOT UP pollInterval=60");
    relay.other_class = true;
    std::string claimed = mistest::ask_app(a, "boot " + known + " pollInterval");
    relay.other_class = false;
    EXPECT_EQ(claimed.rfind("ERROR The server's reply names the object class ", 0), 0u) << claimed;
    EXPECT_NE(claimed.find("severity"), std::string::npos) << claimed;
    EXPECT_NE(claimed.find(", whose class is "), std::string::npos) << claimed;
    EXPECT_EQ(mistest::ask_app(a, "boot " + known + " pollInterval"), "BOOT UP pollInterval=60");

    // A change of a severity's colour (a GraphicString), reported by the server.
    const std::string normal = sys + "\"severityContainer\"/severityName=\"Normal\"";
    ASSERT_EQ(mistest::ask_app(a, "hold " + normal + " TRACK severityColor"), "HELD UP YES");
    const Asn1Value oi = cons(TAG_CONT(2), {mis::rdn("2.9.3.2.7.4", graphic(world->local_host)),
                                            mis::rdn(kAppType, graphic("ZevodOdediv")),
                                            mis::rdn(kVxName, graphic("severityContainer")),
                                            mis::rdn(kSevName, graphic("Normal"))});
    auto report = [&](const char* before, const char* after) {
        const Asn1Value change = cons(TAG_SEQ, {oidv(TAG_CONT(0), kSevColor), cons(TAG_CONT(1), {graphic(before)}),
                                                cons(TAG_CONT(2), {graphic(after)})});
        const Asn1Value arg = cons(TAG_SEQ, {oidv(TAG_CONT(0), kSevClass), oi, oidv(TAG_CONT(6), "2.9.3.2.10.1"),
                                             cons(TAG_CONT(8), {cons(TAG_SEQ, {cons(TAG_SET, {change})})})});
        DataUnit d = static_cast<DataUnit>(arg);
        std::string hexed;
        char b[3];
        for (unsigned long i = 0; i < d.size(); ++i) {
            std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(d[i]));
            hexed += b;
        }
        return debug_command(world->debug_port, "mis inject " + hexed);
    };
    const int before = relay.retyped.load();
    relay.changes = true;
    ASSERT_EQ(report("green", "blue"), "injected\n");
    const std::string said = "Dropped an event report: ProcessFailX: The server's reply is wrongly typed: the old value of ";
    EXPECT_TRUE(mistest::holds_within([&] { return zuztest::slurp(err).find(said) != std::string::npos; },
                                      std::chrono::seconds(30), std::chrono::milliseconds(20)))
        << zuztest::slurp(err);
    relay.changes = false;
    EXPECT_EQ(relay.retyped.load(), before + 2);
    const std::string dropped = zuztest::slurp(err);
    EXPECT_NE(dropped.find("severityColor"), std::string::npos) << dropped;
    EXPECT_NE(dropped.find("(tag [UNIVERSAL 2])"), std::string::npos) << dropped;
    // The change was refused before anything took it: the first change the image takes
    // is the right one after it.
    ASSERT_EQ(report("green", "teal"), "injected\n");
    EXPECT_EQ(a.wait_line("TOOK ", std::chrono::seconds(30)), "TOOK " + local(normal) + " ")
        << ::testing::PrintToString(a.lines);
    EXPECT_EQ(mistest::ask_app(a, "look " + normal + " severityColor"), "LOOK UP YES teal");
    a.send_line("quit");
    EXPECT_EQ(a.wait_end(std::chrono::seconds(10)), 0);
}

// nci's creates and its template copy through a relay that gives every name of the
// replies the wrong type: each fails with the reason (the name wrongly typed, the object
// perhaps made on the server), none returns success; with right replies again, the next
// create and delete on the same association work.
TEST_F(VxZuzNci, NciCreatesFailWhereTheReplyIsRefused) {
    zuztest::TypingRelay relay(world->mis_port);
    ASSERT_NE(relay.port, 0);
    Child a;
    ASSERT_TRUE(a.start({mistest::bin("nci_test_app"), std::to_string(relay.port), "vx_datad"}, app_env(), "READY",
                        world->fx.dir.path + "/nci_relay.err"))
        << ::testing::PrintToString(a.lines);
    ASSERT_NO_FATAL_FAILURE(template_made(a, 20, "relayCond", "relayT"));
    const struct {
        const char* line;
        const char* cls;
        const char* container;
        const char* naming;
        const char* name;  // of the object the server made
    } calls[] = {
        {"api-cond relayCond2 $t = 2;", kCondClass, "conditionContainer", kCondName, "relayCond2"},
        {"api-rate relayRate 30", kRateClass, "pollRateContainer", kRateName, "relayRate"},
        {"api-sev relaySev 3 red", kSevClass, "severityContainer", kSevName, "relaySev"},
        {"api-copy relayT relayCopy", kDefClass, "minigerDefinitionContainer", kDefName, "relayCopy"},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.line);
        const int before = relay.retyped.load();
        relay.names = true;
        std::string got = ask(a, c.line, "");
        relay.names = false;
        EXPECT_GT(relay.retyped.load(), before);
        EXPECT_EQ(got.rfind("ERR ", 0), 0u) << got;
        EXPECT_NE(got.find("wrongly typed"), std::string::npos) << got;
        EXPECT_NE(got.find("may exist on the server"), std::string::npos) << got;
        // The object the server made goes, by the manager's request.
        EXPECT_TRUE(destroy(c.cls, in_container(c.container, c.naming, c.name)));
    }
    EXPECT_EQ(ask(a, "api-cond relayCond3 $t = 3;", "OK"), "OK");
    EXPECT_EQ(ask(a, "cond-delete relayCond3", ""), "OK");
    template_deleted(a, "relayCond", "relayT");
}

// With the object server killed, a template read again or deleted through nci fails,
// naming the object server; once it runs again both work.
TEST_F(VxZuzNci, TemplateCallsWithTheObjectServerGone) {
    Child a;
    ASSERT_TRUE(start_app(a, "gone.err")) << ::testing::PrintToString(a.lines);
    ASSERT_NO_FATAL_FAILURE(template_made(a, 5, "goneCond", "goneT"));
    server->stop(SIGKILL);
    std::string revert = ask(a, "api-revert goneT", "");
    std::string del = ask(a, "api-tdelete goneT", "");
    delete server;
    server = new Child;
    ASSERT_TRUE(world->start(*server, {}, zuztest::current_user(), {}, "vx_zuz_test") && world->ready(*server))
        << world->errors();
    for (const std::string& got : {revert, del}) {
        EXPECT_EQ(got.rfind("ERR ", 0), 0u) << got;
        EXPECT_NE(got.find("the object server"), std::string::npos) << got;
    }
    EXPECT_EQ(ask(a, "api-revert goneT", ""), "OK");
    template_deleted(a, "goneCond", "goneT");
}

// A start against names of the wrong type (every value of the replies' object names an
// OCTET STRING, where the names are GraphicStrings) is no start, in either form: nci_init
// answers 0 saying so, and a later start in the same process succeeds. A location start
// that failed before the application connected leaves it the process as it was: the
// application connects and boots its image, a second location start (over its association
// now) fails the same way and leaves the boot working, and a third one succeeds.
TEST_F(VxZuzNci, WronglyTypedNamesAreNoStartInEitherForm) {
    zuztest::TypingRelay relay(world->mis_port);
    ASSERT_NE(relay.port, 0);
    const struct {
        const char* form;
        const char* location;
    } forms[] = {{"over the application's platform", nullptr},
                 {"over a location, the application connected", "+127.0.0.1"},
                 {"over a location", "127.0.0.1"}};
    int n = 0;
    for (const auto& f : forms) {
        SCOPED_TRACE(f.form);
        const std::string err = "names" + std::to_string(++n) + ".err";
        std::vector<std::string> argv = {mistest::bin("nci_test_app"), std::to_string(relay.port),
                                         "vx_datad"};
        if (f.location) argv.push_back(f.location);
        Child a;
        ASSERT_TRUE(a.start(argv, app_env(), "READY", world->fx.dir.path + "/" + err))
            << ::testing::PrintToString(a.lines);
        ASSERT_EQ(ask(a, "timeout 20", "OK"), "OK");
        const bool own_platform = !f.location || f.location[0] == '+';
        const int before = relay.retyped.load();
        relay.names = true;
        std::string init = ask(a, "init", "INIT ");
        relay.names = false;
        EXPECT_GT(relay.retyped.load(), before);
        EXPECT_EQ(init.rfind("INIT ERR ", 0), 0u) << init;
        EXPECT_NE(init.find("wrongly typed"), std::string::npos) << init;
        EXPECT_NE(init.find("in the object name"), std::string::npos) << init;
        if (!own_platform) {
            // The application connects now, and its association is the process's.
            ASSERT_EQ(ask(a, "connect", "CONNECT"), "CONNECTED")
                << zuztest::slurp(world->fx.dir.path + "/" + err);
            ASSERT_EQ(ask(a, "boot", "BOOT"), "BOOT 1");
            relay.names = true;
            init = ask(a, "init", "INIT ");
            relay.names = false;
            EXPECT_EQ(init.rfind("INIT ERR ", 0), 0u) << init;
            EXPECT_NE(init.find("wrongly typed"), std::string::npos) << init;
        }
        EXPECT_EQ(ask(a, "boot", "BOOT"), "BOOT 1")
            << zuztest::slurp(world->fx.dir.path + "/" + err);
        init = ask(a, "init", "INIT ");
        EXPECT_EQ(init.rfind("INIT OK /", 0), 0u) << init << ::testing::PrintToString(a.lines);
        EXPECT_EQ(ask(a, "boot", "BOOT"), "BOOT 1");
        a.send_line("quit");
        EXPECT_EQ(a.wait_end(std::chrono::seconds(10)), 0);
    }
}

// A request template made by the library is read back by another application in the
// order of its stored states, changed, and refused while a request manager of its name
// exists; its implementation value builds in the request manager's server, which starts
// a request from it. The objects it names cannot be deleted while it names them.
TEST_F(VxZuzNci, RequestTemplatesAndTheirImplementation) {
    for (auto [name, expr] : {std::pair{"tc1", "$t = 1;"}, {"tc2", "$t = 2;"}, {"tc3", "$t = 3;"}})
        ASSERT_TRUE(create(kCondClass, in_container("conditionContainer", kCondName, name),
                           {{kCondDesc, graphic("")}, {kCondExpr, octets(expr, TAG_UNIV(19))}}));
    ASSERT_TRUE(create(kRateClass, in_container("pollRateContainer", kRateName, "tmplrate"),
                       {{kRateInterval, integer(30)}}));
    ASSERT_TRUE(create(kSevClass, in_container("severityContainer", kSevName, "Minor"),
                       {{kSevValue, integer(2)}, {kSevColor, graphic("yellow")}}));
    ASSERT_TRUE(create(kTmplClass, in_container("actionTemplateContainer", kTmplName, "CONDITION"),
                       {{kTmplDesc, graphic("fires a condition")},
                        {kTmplUsage, graphic("CONDITION(name)")},
                        {kTmplManager, graphic("nerve center")},
                        {kTmplFormats, cons(TAG_SEQ, {cons(TAG_SEQ, {octets("GraphicString", TAG_OCTSTR),
                                                                     graphic("condition")})})}}));
    Child maker;
    ASSERT_TRUE(start_app(maker, "maker.err")) << ::testing::PrintToString(maker.lines);
    ASSERT_EQ(ask(maker, "env 20 60", "ENV ").rfind("ENV OK", 0), 0u) << world->errors();
    ASSERT_EQ(reply(maker, "defn t3"), "OK") << zuztest::slurp(world->fx.dir.path + "/maker.err");
    // The ground state ("idle") is stored first and keeps its number.
    const std::vector<std::string> stored = {
        "D t3|three states",
        "ST idle -2 default_rate Normal state idle",
        "ST warn 1 tmplrate Minor state warn",
        "ST down 3 default_rate Minor state down",
        "TR idle tc1 warn CONDITION(tc2)",
        "TR warn tc2 down ",
        "TR warn tc3 idle ",
        "TR down tc3 idle CONDITION(tc1)",
        "END"};
    EXPECT_EQ(show(maker, "t3"), stored);

    Child reader;
    ASSERT_TRUE(start_app(reader, "reader.err"));
    ASSERT_EQ(ask(reader, "env 20 60", "ENV ").rfind("ENV OK", 0), 0u);
    EXPECT_EQ(show(reader, "t3"), stored);
    EXPECT_EQ(reply(maker, "defn-descr t3 changed once"), "OK");

    // The implementation value becomes a request manager in vx_zuz, which starts a
    // request from it.
    std::string impl = reply(maker, "defn-impl t3");
    ASSERT_EQ(impl.rfind("I ", 0), 0u) << impl;
    ASSERT_NE(impl, "I ERR");
    debug_command(world->zuz_debug, "zuztest nce calls");
    ASSERT_TRUE(create(kMinigerClass, miniger("t3"),
                       {{kDefaultPoll, graphic("default_rate")},
                        {kImplInfo, unhex(impl.substr(2))},
                        {kRequestInfoList, cons(TAG_SET, {})},
                        {kOperationalState, enumerated(1)},
                        {kAdministrativeState, enumerated(1)},
                        {kDefInstance, graphic("instance")}}))
        << last_failure << world->errors();
    Asn1Value made = act("t3", kCreateRequests,
                         cons(TAG_SET, {cons(TAG_SEQ, {octets("R1", TAG_OCTSTR), octets("run t3", TAG_OCTSTR)})}));
    ASSERT_TRUE(made);
    std::vector<Asn1Value> st;
    Asn1Value c;
    for (bool more = made.constructed() && made.first_component(c); more && c; more = made.next_component(c, c))
        st.push_back(c);
    ASSERT_EQ(st.size(), 1u);
    std::string built = debug_command(world->zuz_debug, "zuztest nce calls");
    for (const char* part : {"NCState 0 rate \"default_rate\" stmts 1", "NCState 1 rate \"tmplrate\" stmts 2",
                             "NCState 3 rate \"default_rate\" stmts 1", "set_cond \"$t = 1;\"",
                             "set_action \"$t = 2;\"", "set_cond \"$t = 3;\"", "set_action \"$t = 1;\""})
        EXPECT_NE(built.find(part), std::string::npos) << part << " in " << built;

    // While the request manager exists the template is neither stored nor deleted.
    const std::string in_use = "ERR The template is in use by a running Nerve Center request.";
    std::string refused;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do refused = reply(maker, "defn-store t3");
    while (refused != in_use && std::chrono::steady_clock::now() < deadline && (poll(nullptr, 0, 50), true));
    EXPECT_EQ(refused, in_use);
    EXPECT_EQ(reply(maker, "defn-delete t3"), in_use);

    // What the template names is not deleted under it.
    EXPECT_EQ(reply(maker, "rate-delete tmplrate"),
              "ERR PollRate 'tmplrate' is being used by atleast one template (t3)");
    EXPECT_EQ(reply(maker, "sev-delete Minor"),
              "ERR Severity 'Minor' is being used by atleast one template (t3)");
    maker.send_line("quit");
    maker.wait_end(std::chrono::seconds(10));

    // The stand-in refuses the next application's M-SET of the description.
    Child refused_app;
    ASSERT_EQ(debug_command(world->debug_port, std::string("mis refuse-attr vx_datad ") + kDefDesc).rfind("refus", 0), 0u);
    ASSERT_TRUE(start_app(refused_app, "refused.err"));
    ASSERT_EQ(ask(refused_app, "env 20 60", "ENV ").rfind("ENV OK", 0), 0u);
    EXPECT_EQ(show(refused_app, "t3")[0], "D t3|changed once");
    ASSERT_TRUE(destroy(kMinigerClass, miniger("t3")));
    std::string denied;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do denied = reply(refused_app, "defn-descr t3 changed twice");
    while (denied == in_use && std::chrono::steady_clock::now() < deadline && (poll(nullptr, 0, 50), true));
    EXPECT_EQ(denied, "ERR \"VX Nerve Center\":minigerDefDesc: Platform said \"access_denied\" for "
                      "\"VX Nerve Center\":minigerDefDesc");
    refused_app.send_line("quit");
    refused_app.wait_end(std::chrono::seconds(10));
    reader.send_line("quit");
    reader.wait_end(std::chrono::seconds(10));
}

// The demonstration's nerve-center program runs through in the world.
TEST_F(VxZuzNci, TheDemonstrationProgram) {
    Child demo;
    const std::string err = world->fx.dir.path + "/ncdemo.err";
    ASSERT_TRUE(demo.start({mistest::bin("vx_nc_demo"), std::to_string(world->mis_port), "vx_datad"}, app_env(),
                           "nerve center: connected", err))
        << ::testing::PrintToString(demo.lines) << zuztest::slurp(err);
    std::string done = demo.wait_line("nerve center: all deleted", std::chrono::seconds(90));
    EXPECT_EQ(done, "nerve center: all deleted") << ::testing::PrintToString(demo.lines) << zuztest::slurp(err);
    bool running = false, on_node = false;
    for (const std::string& l : demo.lines) {
        running = running || l == "nerve center: 1 request running";
        on_node = on_node || l.rfind("nerve center: 2 requests started on topology node /", 0) == 0;
    }
    EXPECT_TRUE(running) << ::testing::PrintToString(demo.lines);
    // Node 12 of the world's topology fixture.
    EXPECT_TRUE(on_node) << ::testing::PrintToString(demo.lines);
    EXPECT_EQ(demo.wait_end(std::chrono::seconds(10)), 0);
}

// The arguments the library sends to a request manager decode with Erlang's codec over
// VX-NC-ASN1 and encode again to the same octets, and openssl reads them as DER.
TEST_F(VxZuzNci, RequestArgumentsDecodeWithAnOutsideCodec) {
    namespace fs = std::filesystem;
    using namespace erltest;
    VX_REQUIRE_ERLANG();
    Child a;
    ASSERT_TRUE(start_app(a, "args.err"));
    std::string init = ask(a, "init", "INIT ");
    ASSERT_EQ(init.rfind("INIT OK /", 0), 0u) << init;
    const std::string handle = "1+t+12+apiT+vm+0+4711";
    std::string args = ask(a, "args " + handle + " " + init.substr(8), "A ");
    a.send_line("quit");
    a.wait_end(std::chrono::seconds(10));
    std::istringstream in(args);
    std::string tag, create, del;
    in >> tag >> create >> del;
    ASSERT_EQ(tag, "A") << args;
    TempDir nc("vx_nci_args_");
    ASSERT_FALSE(nc.path.empty());
    fs::copy_file(VX_NC_ASN1_MODULE, nc.path / "VX-NC-ASN1.asn");
    copy_cmip_modules(nc.path);  // the module imports ObjectInstance from CMIP-1
    {
        std::ofstream lines(nc.path / "in.txt");
        lines << "RequestInfoList:" << create << "\nRequestHandleList:" << del << "\n";
        std::ofstream(nc.path / "terms.txt");
        std::ofstream(nc.path / "rt.erl") << kRoundTripHead << typed_line("VX-NC-ASN1") << "term(_) -> \"\".\n";
    }
    ASSERT_TRUE(run_erlang(nc.path, {"-bber +maps VX-NC-ASN1.asn"}, "rt")) << "see " << nc.path / "erlc.log";
    DriverOutput out = read_driver_output(nc.path);
    ASSERT_EQ(out.answers.size(), 2u);
    EXPECT_EQ(out.answers[0].re_hex, create) << out.answers[0].term;
    EXPECT_EQ(out.answers[1].re_hex, del) << out.answers[1].term;
    EXPECT_NE(out.answers[0].term.find("handle => <<\"" + handle + "\">>"), std::string::npos)
        << out.answers[0].term;
    EXPECT_NE(out.answers[1].term.find("<<\"" + handle + "\">>"), std::string::npos) << out.answers[1].term;
    // openssl reads both as DER.
    for (const std::string& hexed : {create, del}) {
        std::string bytes;
        for (size_t i = 0; i + 1 < hexed.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hexed.substr(i, 2), nullptr, 16));
        std::ofstream(nc.path / "v.der", std::ios::binary) << bytes;
        std::string cmd = "openssl asn1parse -inform DER -in " + (nc.path / "v.der").string() + " >" +
                          (nc.path / "parse.txt").string() + " 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << zuztest::slurp((nc.path / "parse.txt").string());
    }
}

// The runtime information a request manager returns for a running request, recorded at
// the stand-in, decodes with Erlang's codec (the reply's ROSE APDU over CMIP-1, its
// action reply over VX-NC-ASN1) and encodes again to the same octets; openssl reads it.
TEST_F(VxZuzNci, ARuntimeInformationReplyDecodesWithAnOutsideCodec) {
    namespace fs = std::filesystem;
    using namespace erltest;
    VX_REQUIRE_ERLANG();
    Child a;
    ASSERT_TRUE(start_app(a, "runtime.err"));
    std::string init = ask(a, "init", "INIT ");
    ASSERT_EQ(init.rfind("INIT OK /", 0), 0u) << init;
    EXPECT_EQ(ask(a, "api-cond rtCond $x = 1;", "OK"), "OK");
    EXPECT_EQ(ask(a, "api-rate rtRate 3600", "OK"), "OK");
    EXPECT_EQ(ask(a, "api-sev rtSev 2 red", "OK"), "OK");
    ASSERT_EQ(ask(a, "api-tmpl rtT rtCond rtRate rtSev", "OK"), "OK") << ::testing::PrintToString(a.lines);
    std::string h = ask(a, "start rtT - - " + init.substr(8), "H ");
    ASSERT_EQ(h.rfind("H ", 0), 0u) << h;
    h = h.substr(2);
    const std::string rec = world->fx.dir.path + "/debug/vx_mis_standin.apdu";
    fs::remove(rec);
    ASSERT_NE(debug_command(world->debug_port, "mis record on").find("recording"), std::string::npos);
    std::string info = ask(a, "info " + h, "I ");
    debug_command(world->debug_port, "mis record off");
    EXPECT_EQ(info.rfind("I ok|", 0), 0u) << info;
    EXPECT_EQ(ask(a, "delete " + h, "OK"), "OK");
    a.send_line("quit");
    a.wait_end(std::chrono::seconds(10));

    TempDir tmp("vx_nci_runtime_");
    ASSERT_FALSE(tmp.path.empty());
    const fs::path& dir = tmp.path;
    copy_cmip_modules(dir);
    fs::copy_file(VX_NC_ASN1_MODULE, dir / "VX-NC-ASN1.asn");
    {
        std::ifstream in(rec);
        std::ofstream out(dir / "in.txt");
        for (std::string l; std::getline(in, l);)
            if (size_t sp = l.find(' '); sp != std::string::npos) out << l.substr(sp + 1) << "\n";
        std::ofstream(dir / "terms.txt");
        // Every binary of a decoded APDU that decodes as a RuntimeInfoList: "RT <its hex>
        // <re-encoded hex> <term>".
        std::ofstream(dir / "rt.erl") << kRoundTripHead << R"erl(
line(L) ->
  case catch cmip:decode('ROSEapdus', unhex(L)) of
    {ok, T} ->
      [io_lib:format("RT ~s ~s ~0p~n", [hex(B), hex(R), V])
       || B <- bins(T), {ok, V} <- [catch 'VX-NC-ASN1':decode('RuntimeInfoList', B)],
          {ok, R} <- [catch 'VX-NC-ASN1':encode('RuntimeInfoList', V)]];
    E -> io_lib:format("DECFAIL ~0p~n", [E])
  end.
bins(B) when is_binary(B) -> [B];
bins(T) when is_tuple(T) -> bins(tuple_to_list(T));
bins(M) when is_map(M) -> bins(maps:values(M));
bins(L) when is_list(L) -> lists:append([bins(X) || X <- L]);
bins(_) -> [].
term(_) -> "".
)erl";
    }
    ASSERT_TRUE(run_erlang(dir, {"-bber +der +maps cmip.set.asn", "-bber +maps VX-NC-ASN1.asn"}, "rt"))
        << "see " << dir / "erlc.log";
    std::vector<std::string> replies;
    std::ifstream outf(dir / "out.txt");
    for (std::string l; std::getline(outf, l);) {
        EXPECT_NE(l.rfind("DECFAIL", 0), 0u) << l;
        if (l.rfind("RT ", 0) == 0) replies.push_back(l.substr(3));
    }
    // The reply as the stand-in received it and as it passed it on.
    ASSERT_FALSE(replies.empty()) << zuztest::slurp(rec);
    for (const std::string& r : replies) {
        std::istringstream rs(r);
        std::string in_hex, re_hex, term;
        rs >> in_hex >> re_hex;
        std::getline(rs, term);
        EXPECT_EQ(re_hex, in_hex) << term;
        EXPECT_NE(nospace(term).find(nospace("handle => <<\"" + h + "\">>")), std::string::npos) << term;
        EXPECT_NE(term.find("running => true"), std::string::npos) << term;
        std::string bytes;
        for (size_t i = 0; i + 1 < in_hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(in_hex.substr(i, 2), nullptr, 16));
        std::ofstream(dir / "r.der", std::ios::binary) << bytes;
        std::string cmd = "openssl asn1parse -inform DER -in " + (dir / "r.der").string() + " >" +
                          (dir / "parse.txt").string() + " 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << zuztest::slurp((dir / "parse.txt").string());
        const std::string parsed = zuztest::slurp((dir / "parse.txt").string());
        for (const char* part : {"cons: SET", "cons: SEQUENCE", "OCTET STRING", "BOOLEAN"})
            EXPECT_NE(parsed.find(part), std::string::npos) << part << " in " << parsed;
    }
}

// With the server stopped, the environment's fetch ends with the time-out of its lowered
// waits; an environment that made its own connection reports the loss of it once.
TEST_F(VxZuzNci, AStoppedServerAndALostConnection) {
    Child stalled;
    ASSERT_TRUE(start_app(stalled, "stalled.err")) << ::testing::PrintToString(stalled.lines);
    ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
    std::string env = ask(stalled, "env 2 1", "ENV ");
    kill(server->pid(), SIGCONT);
    // The element's failure, naming the container whose fetch ran out.
    EXPECT_EQ(env.rfind("ENV ERR NCException : TimeoutX Exception caught when deriving "
                        "containers:|\tNo response after 2 seconds (",
                        0),
              0u)
        << env;
    EXPECT_NE(env.find("conditionContainer"), std::string::npos) << env;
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
    // What a template names (made by the program's template test, when it ran).
    for (auto [name, expr] : {std::pair{"tc1", "$t = 1;"}, {"tc2", "$t = 2;"}, {"tc3", "$t = 3;"}})
        create(kCondClass, in_container("conditionContainer", kCondName, name),
               {{kCondDesc, graphic("")}, {kCondExpr, octets(expr, TAG_UNIV(19))}});
    create(kRateClass, in_container("pollRateContainer", kRateName, "tmplrate"), {{kRateInterval, integer(30)}});
    create(kSevClass, in_container("severityContainer", kSevName, "Minor"),
           {{kSevValue, integer(2)}, {kSevColor, graphic("yellow")}});
    create(kTmplClass, in_container("actionTemplateContainer", kTmplName, "CONDITION"),
           {{kTmplDesc, graphic("")}, {kTmplUsage, graphic("")}, {kTmplManager, graphic("")},
            {kTmplFormats, cons(TAG_SEQ, {cons(TAG_SEQ, {octets("GraphicString", TAG_OCTSTR), graphic("c")})})}});
    const std::string rec = world->fx.dir.path + "/debug/vx_mis_standin.apdu";
    fs::remove(rec);
    ASSERT_NE(debug_command(world->debug_port, "mis record on").find("recording"),
              std::string::npos);
    std::string values, impl;
    {
        Child a;
        ASSERT_TRUE(start_app(a, "outside.err"));
        ASSERT_EQ(ask(a, "env 20 60", "ENV ").rfind("ENV OK", 0), 0u);
        EXPECT_EQ(ask(a, "cond recorded $r = \"x\";", "OK"), "OK");
        EXPECT_EQ(ask(a, "cond-store recorded $r = 2;", "OK"), "OK");
        EXPECT_EQ(ask(a, "cond-delete recorded", "OK"), "OK");
        EXPECT_EQ(reply(a, "defn tout"), "OK");
        EXPECT_EQ(reply(a, "defn-descr tout stored again"), "OK");
        values = reply(a, "defn-values tout");
        impl = reply(a, "defn-impl tout");
        EXPECT_EQ(reply(a, "defn-delete tout"), "OK");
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
    // The template's M-CREATE carries its states and transitions; its M-SET its description.
    int defn_creates = 0, defn_sets = 0;
    for (const RoundTrip& r : decoded.answers) {
        std::string t = nospace(r.term);
        if (t.find("{invoke,") != 0) continue;
        if (t.find("opcode=>{local,8}") != std::string::npos &&
            t.find("{1,3,6,1,4,1,32473,2,2,2,8,7,22}") != std::string::npos &&
            t.find("{1,3,6,1,4,1,32473,2,2,2,8,7,23}") != std::string::npos)
            ++defn_creates;
        if (t.find("opcode=>{local,5}") != std::string::npos &&
            t.find("{1,3,6,1,4,1,32473,2,2,2,8,7,2}") != std::string::npos)
            ++defn_sets;
    }
    EXPECT_EQ(defn_creates, 1);
    EXPECT_GE(defn_sets, 1);

    // Its values and its implementation value decode with VX-NC-ASN1 and encode again to
    // the same octets.
    std::istringstream v(values);
    std::string tag, states, trans;
    v >> tag >> states >> trans;
    ASSERT_EQ(tag, "V") << values;
    ASSERT_EQ(impl.rfind("I ", 0), 0u) << impl;
    TempDir nc("vx_nci_values_");
    ASSERT_FALSE(nc.path.empty());
    fs::copy_file(VX_NC_ASN1_MODULE, nc.path / "VX-NC-ASN1.asn");
    copy_cmip_modules(nc.path);  // the module imports ObjectInstance from CMIP-1
    {
        std::ofstream in(nc.path / "in.txt");
        in << "DefStates:" << states << "\nDefTrans:" << trans << "\nMinigerImplementationInfo:" << impl.substr(2)
           << "\n";
        std::ofstream(nc.path / "terms.txt");
        std::ofstream(nc.path / "rt.erl") << kRoundTripHead << typed_line("VX-NC-ASN1") << "term(_) -> \"\".\n";
    }
    ASSERT_TRUE(run_erlang(nc.path, {"-bber +maps VX-NC-ASN1.asn"}, "rt")) << "see " << nc.path / "erlc.log";
    DriverOutput out = read_driver_output(nc.path);
    ASSERT_EQ(out.answers.size(), 3u);
    const std::vector<std::string> hexes = {states, trans, impl.substr(2)};
    const std::vector<std::vector<const char*>> holds = {
        {"zevodOdedivStateName => \"idle\"", "zevodOdedivStateID => 0", "defaultSeverityName => \"Minor\""},
        {"fromStateName => \"down\"", "{conditionName,\"tc2\"}", "toStateName => \"idle\""},
        {"setOfStates", "{attrExpr,<<\"$t = 1;\">>}", "defaultSeverity => 2", "toStateID => 0"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(out.answers[i].re_hex, "DECFAIL") << out.answers[i].term;
        std::string upper = hexes[i];
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(out.answers[i].re_hex, upper) << out.answers[i].term;
        for (const char* part : holds[i])
            EXPECT_NE(nospace(out.answers[i].term).find(nospace(part)), std::string::npos) << part << " in "
                                                                                             << out.answers[i].term;
    }
}

// With the stand-in stopped, the procedural interface's blocking calls fail with the
// environment's time-out instead of hanging; once the stand-in goes on, so do they. Last
// in the program: requests sent while it was stopped may still arrive at the server.
TEST_F(VxZuzNci, AStoppedStandInGivesFailuresNotHangs) {
    Child a;
    ASSERT_TRUE(start_app(a, "stopped.err")) << ::testing::PrintToString(a.lines);
    std::string init = ask(a, "init", "INIT ");
    ASSERT_EQ(init.rfind("INIT OK /", 0), 0u) << init;
    const std::string mis_fdn = init.substr(8);
    ASSERT_EQ(ask(a, "api-cond stopCond $x = 1;", "OK"), "OK");
    ASSERT_EQ(ask(a, "api-rate stopRate 3600", "OK"), "OK");
    ASSERT_EQ(ask(a, "api-sev stopSev 2 red", "OK"), "OK");
    ASSERT_EQ(ask(a, "api-tmpl stopT stopCond stopRate stopSev", "OK"), "OK");
    std::string h = ask(a, "start stopT - - " + mis_fdn, "H ");
    ASSERT_EQ(h.rfind("H ", 0), 0u) << ::testing::PrintToString(a.lines)
                                    << zuztest::slurp(world->fx.dir.path + "/stopped.err");
    ASSERT_EQ(h.rfind("H - ", 0), std::string::npos) << h;
    h = h.substr(2);
    ASSERT_EQ(ask(a, "timeout 3", "OK"), "OK");

    ASSERT_EQ(kill(world->standin.pid(), SIGSTOP), 0);
    const auto began = std::chrono::steady_clock::now();
    std::string started = ask(a, "start stopT - - " + mis_fdn, "H ", std::chrono::seconds(30));
    std::string info = ask(a, "info " + h, "I ", std::chrono::seconds(30));
    a.send_line("api-cond stopCond2 $x = 2;");
    std::string cond = a.wait_line("", std::chrono::seconds(30));
    // A severity's creation waits the same bound, not the platform's default (20 s).
    a.send_line("api-sev stopSev2 3 red");
    std::string sev = a.wait_line("", std::chrono::seconds(60));
    const auto spent = std::chrono::steady_clock::now() - began;
    kill(world->standin.pid(), SIGCONT);
    // Each with the time-out as its reason.
    EXPECT_EQ(started, "H - NCException : TimeoutX: No response after 3 seconds");
    EXPECT_EQ(info, "I ERR NCException : TimeoutX: No response after 3 seconds");
    EXPECT_EQ(cond.rfind("ERR ", 0), 0u) << cond;
    EXPECT_NE(cond.find("TimeoutX"), std::string::npos) << cond;
    EXPECT_EQ(sev.rfind("ERR ", 0), 0u) << sev;
    EXPECT_NE(sev.find("No response after 3 seconds"), std::string::npos) << sev;
    EXPECT_LT(spent, std::chrono::seconds(40));

    // Going on: the request started before the stop ends.
    ASSERT_EQ(ask(a, "timeout 60", "OK"), "OK");
    EXPECT_EQ(ask(a, "delete " + h, "OK"), "OK") << ::testing::PrintToString(a.lines);
    a.send_line("quit");
    a.wait_end(std::chrono::seconds(10));
}

// A login daemon that keeps silent (a real vx_login stopped with SIGSTOP) is named, once,
// within the bound of the program that logs in, not after a wait per question: the
// object API's connect (DEFAULT_TIMEOUT 3), the library's start over a connection of its
// own (its time-out 3) and the stand-in's login check (VX_MIS_LOGIN_TIMEOUT 2, its
// refusal's text the application shows). The stand-in and the daemon are this test's own.
TEST(SilentLoginDaemon, EachLoginStepNamesItWithinItsOwnBound) {
    mistest::Fixture fx;
    Child login;
    const long login_port = fx.start_login(login);
    ASSERT_NE(login_port, 0) << zuztest::slurp(fx.dir.path + "/login.err");
    Child standin;
    ASSERT_TRUE(standin.start({mistest::bin("vx_mis_standin")},
                              fx.standin_env(login_port, {"VX_MIS_LOGIN_TIMEOUT=2",
                                                          "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS}),
                              "vx_mis ready", fx.dir.path + "/standin.err"))
        << standin.failure << zuztest::slurp(fx.dir.path + "/standin.err");
    const auto mis_port = static_cast<unsigned short>(standin.number_after("vx_mis port "));
    const std::vector<std::string> env = {"VX_LOGIN_SERVER_PORT=" + std::to_string(login_port)};

    ASSERT_EQ(kill(login.pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{login.pid()};

    struct Row {
        const char* name;
        int bound;  // seconds
        // Logs in and gives the failure's text ("" when none came).
        std::function<std::string()> run;
    } rows[] = {
        {"the object API's connect", 3,
         [&] {
             Child app;
             if (!app.start({mistest::bin("vx_api_test_app"), std::to_string(mis_port), "vx_datad",
                             "stateChange", "3"},
                            env, "", fx.dir.path + "/api.err"))
                 return std::string();
             return app.wait_line("ERROR ", std::chrono::seconds(30));
         }},
        {"the library's start over its own connection", 3,
         [&] {
             Child app;
             if (!app.start({mistest::bin("nci_test_app"), std::to_string(mis_port), "vx_datad",
                             "127.0.0.1"},
                            env, "READY", fx.dir.path + "/nci.err") ||
                 !app.send_line("timeout 3") || app.wait_line("OK").empty() ||
                 !app.send_line("init"))
                 return std::string();
             return app.wait_line("INIT ", std::chrono::seconds(30));
         }},
        {"the stand-in's check of an association", 2,
         [&] {
             mistest::RawAnswer a =
                 mistest::raw_associate(mis_port, mistest::login_ui("alice", fx.cookie("alice")));
             AiRefuse refused;
             if (!a.answered || a.result != 2 ||
                 ai_read_refuse_ui(a.user_info, refused) != AiParse::ok ||
                 refused.error_type != 15 || !refused.text)
                 return std::string();
             return *refused.text;
         }},
    };
    const std::string named =
        "The login daemon vx_login on port " + std::to_string(login_port) + " did not answer";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto began = std::chrono::steady_clock::now();
        const std::string said = r.run();
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::printf("%s: %.2f s: %s\n", r.name, took, said.c_str());
        EXPECT_NE(said.find(named + " within " + std::to_string(r.bound) + " seconds"),
                  std::string::npos)
            << said << "\n"
            << zuztest::slurp(fx.dir.path + "/standin.err");
        // The bound once, not once per question (twice it).
        EXPECT_LT(took, r.bound * 1.5) << said;
    }
}

}  // namespace
