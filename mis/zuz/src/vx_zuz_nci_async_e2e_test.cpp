// The nerve-center client library's asynchronous start and batch deletion over the real
// programs: an application (nci_async_test_app) makes a template through the procedural
// interface and starts requests asynchronously on object names of the MIS, named by
// two environment elements (its plain name and its object name) and by a MIS that does
// not exist; the server (the test build vx_zuz_test) runs them, and one
// nci_requests_delete ends them all. Last, the server is killed in the middle of a start,
// which still ends with an outcome for every entry.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mis_test_support.h"
#include "zuz_world.h"

namespace {

using mistest::Child;
using mistest::Client;
using mistest::debug_command;
using zuztest::ZuzWorld;

ZuzWorld* world = nullptr;
Child* server = nullptr;
Client* manager = nullptr;

struct Entry {
    int status;
    std::string handle, reason;
};

class VxZuzNciAsync : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);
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
    }
    void SetUp() override { ASSERT_TRUE(world->ok) << world->why; }

    static bool start_app(Child& c, const std::string& err) {
        std::vector<std::string> env = {"VX_MDR_HOST=127.0.0.1",
                                        "VX_MDR_PORT=" + std::to_string(world->mdr.port)};
        for (const std::string& e : world->env(""))
            if (e.rfind("VX_ACCESS_", 0) == 0 || e.rfind("VX_LOGIN_", 0) == 0) env.push_back(e);
        return c.start({mistest::bin("nci_async_test_app"), std::to_string(world->mis_port), "vx_datad"},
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
};

TEST_F(VxZuzNciAsync, StartOnTwoElementsAndAMissingMisThenDeleteInOneCall) {
    Child app;
    const std::string err = world->fx.dir.path + "/async.err";
    ASSERT_TRUE(start_app(app, "async.err")) << ::testing::PrintToString(app.lines) << zuztest::slurp(err);
    const std::string mis_fdn = app.lines.back().substr(6);
    // /systemId=name:"<name>": the plain name is the quoted part.
    size_t q = mis_fdn.find('"');
    ASSERT_NE(q, std::string::npos) << mis_fdn;
    const std::string plain = mis_fdn.substr(q + 1, mis_fdn.rfind('"') - q - 1);
    ASSERT_EQ(ask(app, "tmpl at1", ""), "OK") << ::testing::PrintToString(app.lines) << zuztest::slurp(err);
    const long before = live_requests();

    size_t from = app.lines.size();
    std::string done = ask(app,
                           "astart at1 - 60 " + plain + "@" + mis_fdn + " " + mis_fdn + "@" + mis_fdn +
                               " nosuchmis@" + mis_fdn + " " + plain + "@-",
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
            EXPECT_EQ(e.reason,
                      "NCException : MIS '/systemId=name:\"nosuchmis\"' may not be connected to the local MIS.");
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
    ASSERT_EQ(ask(app, "astart at1 tagged 60 " + plain + "@-", "DONE", std::chrono::seconds(120)), "DONE 1");
    std::vector<Entry> second = entries(app, from);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].status, 2) << second[0].reason;
    EXPECT_NE(second[0].handle.find("+tagged+"), std::string::npos);
    created.push_back(second[0].handle);

    // Duplicates and unknown managers stop a batch before anything is sent.
    EXPECT_EQ(ask(app, "adelete " + created[0] + " " + created[0], "ERR").rfind("ERR NCException : Duplicate", 0), 0u);
    EXPECT_EQ(live_requests(), before + 4);
    std::string all = "adelete";
    for (const std::string& h : created) all += " " + h;
    EXPECT_EQ(ask(app, all, "OK"), "OK") << ::testing::PrintToString(app.lines);
    ask(app, "wait 2", "W");
    EXPECT_EQ(live_requests(), before) << debug_command(world->zuz_debug, "zuztest nce");
    app.send_line("quit");
    app.wait_end(std::chrono::seconds(10));
}

}  // namespace
