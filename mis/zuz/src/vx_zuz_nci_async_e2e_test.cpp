// The nerve-center client library's asynchronous start and batch deletion over the real
// programs: an application (nci_async_test_app) makes a template through the procedural
// interface and starts requests asynchronously on object names of the MIS, named by
// two environment elements (its plain name and its object name) and by a MIS that does
// not exist; the server (the test build vx_zuz_test) runs them, and one
// nci_requests_delete ends them all. Then the server is killed in the middle of a start,
// which still ends with an outcome for every entry; last, a table kills or stops a server
// of its own at each point of a start.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mis_test_support.h"
#include "typing_relay.h"
#include "zuz_world.h"

namespace {

using mistest::Child;
using mistest::Client;
using mistest::debug_command;
using zuztest::ZuzWorld;

ZuzWorld* world = nullptr;
Child* server = nullptr;
Client* manager = nullptr;
// The stand-in's topology nodes: 12 and 14 stand for the system; 99 is absent.
zuztest::TopologyFixture* topology = nullptr;

struct Entry {
    int status;
    std::string handle, reason;
};

class VxZuzNciAsync : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);
        topology = new zuztest::TopologyFixture({12, 14});
        world = new ZuzWorld({topology->env()});
        if (!world->ok) return;
        if (!topology->ok) {
            world->why = "no topology fixture in " + topology->dir;
            world->ok = false;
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
            world->why = "no association with the stand-in";
            world->ok = false;
            return;
        }
        if (!ZuzWorld::make_nerve_center_containers(*manager, world->why)) world->ok = false;
    }
    static void TearDownTestSuite() {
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

    // The application on the server's port, or on `port` when given.
    static bool start_app(Child& c, const std::string& err, unsigned short port = 0) {
        std::vector<std::string> env = {"VX_MDR_HOST=127.0.0.1",
                                        "VX_MDR_PORT=" + std::to_string(world->mdr.port)};
        for (const std::string& e : world->env(""))
            if (e.rfind("VX_ACCESS_", 0) == 0 || e.rfind("VX_LOGIN_", 0) == 0) env.push_back(e);
        return c.start({mistest::bin("nci_async_test_app"), std::to_string(port ? port : world->mis_port),
                        "vx_datad"},
                       env, "READY", world->fx.dir.path + "/" + err);
    }
    static std::string ask(Child& c, const std::string& line, const std::string& prefix,
                           std::chrono::seconds bound = std::chrono::seconds(60)) {
        c.send_line(line);
        return c.wait_line(prefix, bound);
    }
    // The entries a start printed before its "DONE", from line `from` on.
    static std::vector<Entry> entries(const Child& c, size_t from) {
        std::vector<Entry> out;
        for (size_t i = from; i < c.lines.size(); ++i) {
            const std::string& l = c.lines[i];
            if (l.rfind("DONE", 0) == 0) break;
            if (l.rfind("E ", 0) != 0) continue;
            std::istringstream in(l.substr(2));
            Entry e;
            in >> e.status >> e.handle;
            std::getline(in, e.reason);
            if (!e.reason.empty() && e.reason[0] == ' ') e.reason.erase(0, 1);
            out.push_back(e);
        }
        return out;
    }
    static long live_requests() {
        std::string n = debug_command(world->zuz_debug, "zuztest nce");
        return n.rfind("mosis ", 0) == 0 ? std::atol(n.c_str() + 6) : -1;
    }
    // One nci_requests_delete of the handles leaves the server with the requests it had
    // before; then the application ends.
    static void delete_all_and_quit(Child& app, const std::vector<std::string>& created,
                                    long before) {
        std::string all = "adelete";
        for (const std::string& h : created) all += " " + h;
        EXPECT_EQ(ask(app, all, "OK"), "OK") << ::testing::PrintToString(app.lines);
        ask(app, "wait 2", "W");
        EXPECT_EQ(live_requests(), before) << debug_command(world->zuz_debug, "zuztest nce");
        app.send_line("quit");
        app.wait_end(std::chrono::seconds(10));
    }
};

TEST_F(VxZuzNciAsync, StartOnTwoElementsAndAMissingMisThenDeleteInOneCall) {
    Child app;
    const std::string err = world->fx.dir.path + "/async.err";
    ASSERT_TRUE(start_app(app, "async.err"))
        << ::testing::PrintToString(app.lines) << zuztest::slurp(err);
    const std::string mis_fdn = app.lines.back().substr(6);
    // /systemId=name:"<name>": the plain name is the quoted part.
    size_t q = mis_fdn.find('"');
    ASSERT_NE(q, std::string::npos) << mis_fdn;
    const std::string plain = mis_fdn.substr(q + 1, mis_fdn.rfind('"') - q - 1);
    ASSERT_EQ(ask(app, "tmpl at1", ""), "OK")
        << ::testing::PrintToString(app.lines) << zuztest::slurp(err);
    const long before = live_requests();

    size_t from = app.lines.size();
    std::string done = ask(app,
                           "astart at1 - 60 " + plain + "@" + mis_fdn + " " + mis_fdn + "@" +
                               mis_fdn + " nosuchmis@" + mis_fdn + " " + plain + "@-",
                           "DONE", std::chrono::seconds(120));
    ASSERT_EQ(done, "DONE 4") << ::testing::PrintToString(app.lines) << zuztest::slurp(err);
    std::vector<Entry> got = entries(app, from);
    ASSERT_EQ(got.size(), 4u);
    std::vector<std::string> created;
    std::map<std::string, int> by_mis;
    for (const Entry& e : got) {
        // <counter>+<tag>+<topology id>+<template>+<MIS>+<invoke id>+<pid>
        std::vector<std::string> f;
        std::istringstream hs(e.handle);
        for (std::string x; std::getline(hs, x, '+');) f.push_back(x);
        ASSERT_EQ(f.size(), 7u) << e.handle;
        EXPECT_EQ(f[3], "at1");
        EXPECT_NE(f[5], "0");  // the start's invoke id
        if (f[4] == "nosuchmis") {
            EXPECT_EQ(e.status, 3) << e.reason;
            EXPECT_EQ(e.reason, "/systemId=name:\"nosuchmis\" does not exist");
        } else {
            EXPECT_EQ(e.status, 2) << e.handle << " " << e.reason;
            created.push_back(e.handle);
        }
        ++by_mis[f[4]];
    }
    EXPECT_EQ(created.size(), 3u);
    EXPECT_EQ(live_requests(), before + 3) << debug_command(world->zuz_debug, "zuztest nce");

    // A second start of the same template finds the manager the first one made.
    from = app.lines.size();
    ASSERT_EQ(ask(app, "astart at1 tagged 60 " + plain + "@-", "DONE", std::chrono::seconds(120)),
              "DONE 1");
    std::vector<Entry> second = entries(app, from);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].status, 2) << second[0].reason;
    EXPECT_NE(second[0].handle.find("+tagged+"), std::string::npos);
    created.push_back(second[0].handle);

    // Duplicates and unknown managers stop a batch before anything is sent.
    EXPECT_EQ(ask(app, "adelete " + created[0] + " " + created[0], "ERR")
                  .rfind("ERR NCException : Duplicate", 0),
              0u);
    EXPECT_EQ(live_requests(), before + 4);
    delete_all_and_quit(app, created, before);
}

// A start over the nodes of the stand-in's topology, named by both environment elements:
// each node is looked up for its managed objects, the nodes present start, and an
// absent node, like a node of a MIS that does not exist, ends with status 3 and "does not
// exist".
TEST_F(VxZuzNciAsync, StartOverTopologyNodes) {
    Child app;
    const std::string err = world->fx.dir.path + "/asynctopo.err";
    ASSERT_TRUE(start_app(app, "asynctopo.err")) << ::testing::PrintToString(app.lines);
    const std::string mis_fdn = app.lines.back().substr(6);
    size_t q = mis_fdn.find('"');
    ASSERT_NE(q, std::string::npos) << mis_fdn;
    const std::string plain = mis_fdn.substr(q + 1, mis_fdn.rfind('"') - q - 1);
    ASSERT_EQ(ask(app, "tmpl tt1", ""), "OK") << zuztest::slurp(err);
    const long before = live_requests();
    size_t from = app.lines.size();
    ASSERT_EQ(ask(app, "astart tt1 - 60 " + plain + "#12 " + mis_fdn + "#14 " + plain + "#99 " + mis_fdn + "#12 nosuchmis#12",
                  "DONE", std::chrono::seconds(120)),
              "DONE 5")
        << ::testing::PrintToString(app.lines) << zuztest::slurp(err);
    std::vector<std::string> created;
    for (const Entry& e : entries(app, from)) {
        if (e.handle.find("+99+") != std::string::npos) {
            EXPECT_EQ(e.status, 3) << e.handle;
            EXPECT_EQ(e.reason, mis_fdn + "/topoNodeDBId=NULL/topoNodeId=99 does not exist");
        } else if (e.handle.find("+nosuchmis+") != std::string::npos) {
            EXPECT_EQ(e.status, 3) << e.handle;
            EXPECT_EQ(e.reason, "/systemId=name:\"nosuchmis\" does not exist");
        } else {
            EXPECT_EQ(e.status, 2) << e.handle << " " << e.reason;
            created.push_back(e.handle);
        }
    }
    ASSERT_EQ(created.size(), 3u);
    EXPECT_EQ(live_requests(), before + 3) << debug_command(world->zuz_debug, "zuztest nce");
    delete_all_and_quit(app, created, before);
}

// 300 requests of three templates, started by three starts (one of them with a tag the
// engine refuses), end in one nci_requests_delete that sends one deleteNCRequests per
// template, as the stand-in's record of what the application sent shows.
TEST_F(VxZuzNciAsync, ThreeHundredRequestsOfThreeTemplatesInOneDelete) {
    Child app;
    const std::string err = world->fx.dir.path + "/async300.err";
    ASSERT_TRUE(start_app(app, "async300.err")) << ::testing::PrintToString(app.lines);
    const std::string mis_fdn = app.lines.back().substr(6);
    const long before = live_requests();
    std::vector<std::string> handles;
    for (const char* t : {"bt1", "bt2", "bt3"}) {
        ASSERT_EQ(ask(app, std::string("tmpl ") + t, ""), "OK") << zuztest::slurp(err);
        std::string places;
        for (int i = 0; i < 100; ++i) places += " " + mis_fdn + "@-";
        size_t from = app.lines.size();
        ASSERT_EQ(ask(app, std::string("astart ") + t + " - 60" + places, "DONE",
                      std::chrono::seconds(120)),
                  "DONE 100")
            << zuztest::slurp(err);
        for (const Entry& e : entries(app, from)) {
            EXPECT_EQ(e.status, 2) << e.handle << " " << e.reason;
            handles.push_back(e.handle);
        }
    }
    // A tag the test engine refuses: status 3 with the engine's reason.
    size_t from = app.lines.size();
    ASSERT_EQ(
        ask(app, "astart bt1 refuseMe 60 " + mis_fdn + "@-", "DONE", std::chrono::seconds(120)),
        "DONE 1");
    std::vector<Entry> refused = entries(app, from);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].status, 3);
    EXPECT_FALSE(refused[0].reason.empty());
    ASSERT_EQ(handles.size(), 300u);
    EXPECT_EQ(live_requests(), before + 300) << debug_command(world->zuz_debug, "zuztest nce");

    std::string on = debug_command(world->debug_port, "mis record on");
    ASSERT_EQ(on.rfind("recording to ", 0), 0u) << on;
    const std::string file = on.substr(13, on.find_last_not_of("\r\n") - 12);
    std::ofstream(file, std::ios::trunc).flush();
    std::string all = "adelete";
    for (size_t i = 0; i < handles.size(); ++i) all += " " + handles[(i * 7) % handles.size()];
    EXPECT_EQ(ask(app, all, ""), "OK");
    debug_command(world->debug_port, "mis record off");
    ask(app, "wait 2", "W");
    EXPECT_EQ(live_requests(), before) << debug_command(world->zuz_debug, "zuztest nce");
    // The action requests the stand-in received that name deleteNCRequests.
    std::ifstream rec(file);
    int deletes = 0;
    std::string block, line;
    auto count = [&] {
        // deleteNCRequests is { 1 3 6 1 4 1 32473 2 2 2 8 9 2 }.
        if (block.rfind("in ", 0) == 0 && block.find("action request") != std::string::npos &&
            block.find("action_type: [2] '2B0601040181FD59020202080902'H") != std::string::npos)
            ++deletes;
        block.clear();
    };
    while (std::getline(rec, line)) {
        if (line.rfind("in tag", 0) == 0 || line.rfind("out tag", 0) == 0) count();
        block += line + "\n";
    }
    count();
    EXPECT_EQ(deletes, 3) << zuztest::slurp(file).substr(0, 4000);
    app.send_line("quit");
    app.wait_end(std::chrono::seconds(10));
}

// A start whose manager does not exist yet, and a synchronous start of the same
// template made while it is under way, make one manager between them.
TEST_F(VxZuzNciAsync, OneManagerForAnAsynchronousAndASynchronousStart) {
    Child app;
    const std::string err = world->fx.dir.path + "/asyncsync.err";
    ASSERT_TRUE(start_app(app, "asyncsync.err")) << ::testing::PrintToString(app.lines);
    const std::string mis_fdn = app.lines.back().substr(6);
    ASSERT_EQ(ask(app, "tmpl st1", ""), "OK") << zuztest::slurp(err);
    std::string m0 = ask(app, "managers", "M ");
    size_t from = app.lines.size();
    ASSERT_EQ(ask(app, "astart-bg st1 - 60 " + mis_fdn + "@-", "STARTED"), "STARTED");
    std::string h = ask(app, "sstart st1 " + mis_fdn, "H ");
    ASSERT_EQ(h.rfind("H ", 0), 0u);
    EXPECT_NE(h.rfind("H - ", 0), 0u) << h;
    EXPECT_EQ(ask(app, "wait-done 60", "W ", std::chrono::seconds(90)), "W 1");
    std::vector<Entry> got = entries(app, from);
    ASSERT_EQ(got.size(), 1u) << ::testing::PrintToString(app.lines);
    EXPECT_EQ(got[0].status, 2) << got[0].reason;
    const long m_before = std::atol(m0.c_str() + 2);
    EXPECT_EQ(ask(app, "managers", "M "), "M " + std::to_string(m_before + 1));
    EXPECT_EQ(ask(app, "adelete " + got[0].handle + " " + h.substr(2), ""), "OK");
    app.send_line("quit");
    app.wait_end(std::chrono::seconds(10));
}

// A start whose request manager is made while a relay gives the names of the server's
// replies the wrong type: the manager's create is refused, and the entry fails saying so
// and that the manager may exist on the server (it does, and is deleted); with right
// replies again, a start of the template works.
TEST_F(VxZuzNciAsync, AManagerWhoseCreateReplyIsRefusedFailsTheStart) {
    zuztest::TypingRelay relay(world->mis_port);
    ASSERT_NE(relay.port, 0);
    Child app;
    const std::string err = world->fx.dir.path + "/refused.err";
    ASSERT_TRUE(start_app(app, "refused.err", relay.port)) << ::testing::PrintToString(app.lines);
    const std::string mis_fdn = app.lines.back().substr(6);
    ASSERT_EQ(ask(app, "tmpl rf1", ""), "OK") << zuztest::slurp(err);
    size_t from = app.lines.size();
    relay.names = true;
    std::string done = ask(app, "astart rf1 - 60 " + mis_fdn + "@-", "DONE", std::chrono::seconds(90));
    relay.names = false;
    ASSERT_EQ(done, "DONE 1") << ::testing::PrintToString(app.lines);
    std::vector<Entry> got = entries(app, from);
    ASSERT_EQ(got.size(), 1u) << ::testing::PrintToString(app.lines);
    EXPECT_EQ(got[0].status, 3) << got[0].reason;
    EXPECT_NE(got[0].reason.find("wrongly typed"), std::string::npos) << got[0].reason;
    EXPECT_NE(got[0].reason.find("The object may exist on the server."), std::string::npos) << got[0].reason;
    // The manager the server made goes, by the manager association's request.
    auto text = [](const std::string& t) {
        Asn1Value v;
        v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(t.data()), t.size());
        return v;
    };
    Asn1Value oc;
    oc.encode_oid(TAG_CONT(0), Oid("1.3.6.1.4.1.32473.2.2.2.8.3.11"));  // minigerImplementation
    const Asn1Value oi = mistest::dn(
        TAG_CONT(4), {mis::rdn("2.9.3.5.7.11", text("VX-ZUZ")),
                      mis::rdn("1.3.6.1.4.1.32473.2.2.2.57.7.1", text("minigerImplementationContainer")),
                      mis::rdn("1.3.6.1.4.1.32473.2.2.2.8.7.5", text("rf1"))});
    EXPECT_EQ(zuztest::answer_type(*manager, mistest::request<DeleteReq>(MessType::DeleteReq, oc, oi),
                                   std::chrono::seconds(30)),
              MessType::DeleteRes);
    from = app.lines.size();
    ASSERT_EQ(ask(app, "astart rf1 - 60 " + mis_fdn + "@-", "DONE", std::chrono::seconds(90)), "DONE 1");
    got = entries(app, from);
    ASSERT_EQ(got.size(), 1u) << ::testing::PrintToString(app.lines);
    EXPECT_EQ(got[0].status, 2) << got[0].reason;
    EXPECT_EQ(ask(app, "adelete " + got[0].handle, ""), "OK");
    app.send_line("quit");
    app.wait_end(std::chrono::seconds(10));
}

// The server is killed while a start is under way: the start still ends, every entry
// with an outcome, and the application goes on.
TEST_F(VxZuzNciAsync, TheServerKilledInTheMiddleOfAStart) {
    Child app;
    const std::string err = world->fx.dir.path + "/asynckill.err";
    ASSERT_TRUE(start_app(app, "asynckill.err")) << ::testing::PrintToString(app.lines);
    const std::string mis_fdn = app.lines.back().substr(6);
    ASSERT_EQ(ask(app, "tmpl kt1", ""), "OK") << zuztest::slurp(err);
    std::string places;
    for (int i = 0; i < 50; ++i) places += " " + mis_fdn + "@-";
    size_t from = app.lines.size();
    ASSERT_EQ(ask(app, "astart-bg kt1 - 120" + places, "STARTED"), "STARTED");
    server->stop(SIGKILL);
    world->ok = false;  // nothing after this test has a server
    world->why = "the server was killed";
    EXPECT_EQ(ask(app, "wait-done 120", "W ", std::chrono::seconds(180)), "W 1");
    std::string done;
    for (const std::string& l : app.lines)
        if (l.rfind("DONE", 0) == 0) done = l;
    ASSERT_EQ(done, "DONE 50") << ::testing::PrintToString(app.lines) << zuztest::slurp(err);
    for (const Entry& e : entries(app, from)) {
        EXPECT_TRUE(e.status == 2 || e.status == 3) << e.handle;
        // A failed entry says the server ended or is gone, whole: not the relay's bare
        // code cut after its first 100 characters.
        if (e.status != 3) continue;
        EXPECT_TRUE(
            e.reason.find("the object server ended before it answered (relay code 1002)") !=
                std::string::npos ||
            e.reason.find("the object server is not running or cannot be reached (relay code "
                          "1001)") != std::string::npos)
            << e.reason;
        EXPECT_EQ(e.reason.find("errorInfo"), std::string::npos) << e.reason;
        EXPECT_EQ(e.reason.find("..."), std::string::npos) << e.reason;
    }
    EXPECT_EQ(ask(app, "adelete", ""), "OK");  // still answering
    app.send_line("quit");
    EXPECT_EQ(app.wait_end(std::chrono::seconds(10)), 0);
}

// The server killed (SIGKILL) or stopped (SIGSTOP) at each point of a start, each row on
// a server of its own: the callback runs once; a killed server ends every entry at once,
// with status 2 or 3; a stopped one ends the start at its own time-out; and the
// application's thread is never held meanwhile (a timer on it keeps ticking).
class VxZuzNciAsyncSignals : public VxZuzNciAsync {
  protected:
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);
        world = new ZuzWorld;
        if (!world->ok) return;
        world->write_config(world->mis_port, "", world->local_host);
    }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }
};

TEST_F(VxZuzNciAsyncSignals, TheServerKilledOrStoppedAtEachPointOfAStart) {
    struct Row {
        const char* point;       // where the start pauses for the signal
        bool manager_exists;     // a first start made the manager
        int sig;
    } rows[] = {
        {"template", false, SIGKILL}, {"create", false, SIGKILL}, {"send", true, SIGKILL},
        {"sent", true, SIGKILL},      {"template", false, SIGSTOP}, {"create", false, SIGSTOP},
        {"send", true, SIGSTOP},      {"sent", true, SIGSTOP},
    };
    const int kRequests = 100;
    const int kStopTimeout = 6;  // seconds: the start's own time-out in the SIGSTOP rows
    int n = 0;
    for (const Row& r : rows) {
        const std::string what = std::string(r.point) + (r.sig == SIGKILL ? " SIGKILL" : " SIGSTOP");
        SCOPED_TRACE(what);
        ++n;
        std::filesystem::remove_all(world->runtime + "/data/DBM");
        Child zuz;
        // A stopped server is let go on and killed whatever the row's outcome.
        struct Reap {
            Child& c;
            ~Reap() {
                if (c.pid() > 0) kill(c.pid(), SIGCONT);
                c.stop(SIGKILL);
            }
        } reap{zuz};
        ASSERT_TRUE(world->start(zuz, {}, zuztest::current_user(), {}, "vx_zuz_test") && world->ready(zuz))
            << world->errors();
        Client mgr;
        ASSERT_EQ(mgr.open(world->mis_port, "alice", world->fx.cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
        std::string why;
        ASSERT_TRUE(ZuzWorld::make_nerve_center_containers(mgr, why)) << why;
        mgr.release();

        Child app;
        const std::string err = "signal" + std::to_string(n) + ".err";
        ASSERT_TRUE(start_app(app, err)) << ::testing::PrintToString(app.lines);
        const std::string mis_fdn = app.lines.back().substr(6);
        const std::string templ = "sg" + std::to_string(n);
        ASSERT_EQ(ask(app, "tmpl " + templ, ""), "OK") << zuztest::slurp(world->fx.dir.path + "/" + err);
        if (r.manager_exists) {
            size_t from = app.lines.size();
            ASSERT_EQ(ask(app, "astart " + templ + " - 60 " + mis_fdn + "@-", "DONE", std::chrono::seconds(120)),
                      "DONE 1");
            std::vector<Entry> first = entries(app, from);
            ASSERT_EQ(first.size(), 1u);
            ASSERT_EQ(first[0].status, 2) << first[0].reason;
        }
        const int timeout = r.sig == SIGKILL ? 120 : kStopTimeout;
        std::string places;
        for (int i = 0; i < kRequests; ++i) places += " " + mis_fdn + "@-";
        size_t from = app.lines.size();
        ASSERT_EQ(ask(app, "astart-at " + std::string(r.point) + " " + templ + " - " + std::to_string(timeout) + places,
                      "STARTED"),
                  "STARTED");
        app.send_line("wait-done " + std::to_string(timeout + 60));
        ASSERT_EQ(app.wait_line("AT ", std::chrono::seconds(60)), std::string("AT ") + r.point)
            << ::testing::PrintToString(app.lines);
        ASSERT_EQ(kill(zuz.pid(), r.sig), 0);
        app.send_line("go");
        ASSERT_EQ(app.wait_line("W ", std::chrono::seconds(timeout + 90)), r.manager_exists ? "W 2" : "W 1")
            << ::testing::PrintToString(app.lines) << zuztest::slurp(world->fx.dir.path + "/" + err);
        // One callback: one AFTER and one DONE since the start.
        long after = -1, gap = -1, back = -1;
        int dones = 0;
        for (size_t i = from; i < app.lines.size(); ++i) {
            if (std::sscanf(app.lines[i].c_str(), "AFTER %ld GAP %ld", &after, &gap) == 2) continue;
            if (std::sscanf(app.lines[i].c_str(), "BACK %ld", &back) == 1) continue;
            if (app.lines[i].rfind("DONE", 0) == 0) ++dones;
        }
        EXPECT_EQ(dones, 1);
        std::vector<Entry> got = entries(app, from);
        ASSERT_EQ(got.size(), static_cast<size_t>(kRequests));
        std::printf("[ figure ] %s: callback %ld ms after the signal, longest tick gap %ld ms, "
                    "back in the command loop after %ld ms\n",
                    what.c_str(), after, gap, back);
        std::fflush(stdout);
        // The application's thread went on: its 50 ms timer never waited half the stop
        // rows' 6 s time-out (what a held thread shows), and no wait of the start's own
        // held it past the callback; the bounds leave a loaded machine seconds (a
        // callback came 1.4 s after the kill beside a second run of the suite).
        EXPECT_LT(gap, 3000) << "the start held the caller's thread";
        EXPECT_LT(back - after, 3000) << "a wait inside the start outlasted its callback";
        if (r.sig == SIGKILL) {
            EXPECT_LT(after, 10000) << "the callback waited for the start's 120 s time-out";
            size_t open = 0;
            std::string example;
            for (const Entry& e : got)
                if (e.status != 2 && e.status != 3 && open++ == 0) example = e.handle + " " + std::to_string(e.status);
            EXPECT_EQ(open, 0u) << "entries without outcome, as " << example;
        } else {
            // Ended by the start's own time-out, not by a wait of its own.
            EXPECT_GE(after, kStopTimeout * 1000 - 500);
            EXPECT_LT(after, kStopTimeout * 1000 + 3000);
            // Each entry the time-out ended keeps status 0 (its request may yet be created),
            // its reason saying that the outcome is not known.
            for (const Entry& e : got) {
                EXPECT_EQ(e.status, 0) << e.handle << " " << e.reason;
                EXPECT_NE(e.reason.find("outcome not known"), std::string::npos) << e.handle << " " << e.reason;
            }
        }
        app.send_line("quit");
        app.wait_end(std::chrono::seconds(10));
    }
}

}  // namespace
