// The nerve-center client library's start (nci_init) against a platform that cannot yet
// give it its environment: a fresh server without the nerve-center objects, the
// condition container removed, and the server (the test build vx_zuz_test) serving
// another system than the stand-in's. Each form of nci_init (over the application's
// platform, over a location) answers 0 with its reason and the application lives on; once
// the objects are there, a second nci_init in the same process succeeds. One world for
// the program; the rows run in order on its one server.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mis_test_support.h"
#include "zuz_world.h"

namespace {

using mistest::Child;
using mistest::Client;
using zuztest::ZuzWorld;

const char* const kContainerClass = "1.3.6.1.4.1.32473.2.2.2.8.3.1";
const char* const kAppType = "1.3.6.1.4.1.32473.2.2.2.1.7.8";
const char* const kVxName = "1.3.6.1.4.1.32473.2.2.2.57.7.1";

ZuzWorld* world = nullptr;
Child* server = nullptr;

class VxZuzNciInit : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);  // an application that ended is reported, not fatal
        world = new ZuzWorld;
        if (!world->ok) return;
        std::filesystem::remove_all(world->runtime + "/data/DBM");
        server = new Child;
        if (!start_server(world->local_host)) world->ok = false;
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
        delete world;
        world = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(world->ok) << world->why; }

    // (Re)starts the server on the system named `system`, its stored objects kept.
    static bool start_server(const std::string& system) {
        server->stop(SIGTERM);
        world->write_config(world->mis_port, "", system);
        if (world->start(*server, {}, zuztest::current_user(), {}, "vx_zuz_test") &&
            world->ready(*server))
            return true;
        world->why = "vx_zuz_test did not start: " + world->errors();
        return false;
    }
    // An association of a manager to the stand-in, for the objects the rows make and
    // remove.
    static bool with_manager(const std::function<bool(Client&)>& work) {
        Client m;
        if (m.open(world->mis_port, "alice", world->fx.cookie("alice"), "vx_datad")
                .rfind("accept ", 0) != 0) {
            world->why = "no association with the stand-in";
            return false;
        }
        bool ok = work(m);
        m.release();
        return ok;
    }
    static Asn1Value condition_container() {
        auto text = [](const std::string& t) {
            Asn1Value v;
            v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(t.data()),
                            t.size());
            return v;
        };
        return mistest::dn(TAG_CONT(4), {mis::rdn(kAppType, text("ZevodOdediv")),
                                         mis::rdn(kVxName, text("conditionContainer"))});
    }
    static MessType on_condition_container(Client& m, MessType type) {
        Asn1Value oc;
        oc.encode_oid(TAG_CONT(0), Oid(kContainerClass));
        Message* r =
            type == MessType::DeleteReq
                ? static_cast<Message*>(
                      mistest::request<DeleteReq>(MessType::DeleteReq, oc, condition_container()))
                : mistest::request<CreateReq>(MessType::CreateReq, oc, condition_container());
        return zuztest::answer_type(m, r, std::chrono::seconds(30));
    }

    // An application of the library over the stand-in: over a platform of its own
    // (`location` empty) or letting nci_init connect to the location.
    static bool start_app(Child& c, const std::string& location, const std::string& err) {
        std::vector<std::string> env = {"VX_MDR_HOST=127.0.0.1",
                                        "VX_MDR_PORT=" + std::to_string(world->mdr.port)};
        for (const std::string& e : world->env(""))
            if (e.rfind("VX_ACCESS_", 0) == 0 || e.rfind("VX_LOGIN_", 0) == 0) env.push_back(e);
        std::vector<std::string> argv = {mistest::bin("nci_test_app"),
                                         std::to_string(world->mis_port), "vx_datad"};
        if (!location.empty()) argv.push_back(location);
        return c.start(argv, env, "READY", world->fx.dir.path + "/" + err);
    }
    // An application that connects its own platform and gives nci_init the location.
    static bool start_app_with_platform(Child& c, const std::string& location, const std::string& err) {
        return start_app(c, "+" + location, err);
    }
    static std::string ask(Child& c, const std::string& line, const std::string& prefix,
                           std::chrono::seconds bound = std::chrono::seconds(90)) {
        c.send_line(line);
        return c.wait_line(prefix, bound);
    }
};

TEST_F(VxZuzNciInit, EachFormAnswersWithItsReasonAndSucceedsOnceTheObjectsAreThere) {
    struct Row {
        const char* name;
        std::function<bool()> spoil, mend;
    } rows[] = {
        {"a fresh platform, no nerve-center objects yet", [] { return true; },
         [] {
             return with_manager(
                 [](Client& m) { return ZuzWorld::make_nerve_center_containers(m, world->why); });
         }},
        {"the condition container removed",
         [] {
             return with_manager([](Client& m) {
                 return on_condition_container(m, MessType::DeleteReq) == MessType::DeleteRes;
             });
         },
         [] {
             return with_manager([](Client& m) {
                 return on_condition_container(m, MessType::CreateReq) == MessType::CreateRes;
             });
         }},
        {"the server serving another system than the stand-in's",
         [] { return start_server("sys"); }, [] { return start_server(world->local_host); }},
    };
    const struct {
        const char* name;
        const char* location;
    } forms[] = {{"over the application's platform", ""}, {"over a location", "127.0.0.1"}};
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(r.spoil()) << world->why;
        Child apps[2];
        for (int f = 0; f < 2; ++f) {
            SCOPED_TRACE(forms[f].name);
            const std::string err = "init" + std::to_string(++n) + ".err";
            ASSERT_TRUE(start_app(apps[f], forms[f].location, err))
                << ::testing::PrintToString(apps[f].lines);
            ASSERT_EQ(ask(apps[f], "timeout 20", "OK"), "OK");
            std::string init = ask(apps[f], "init", "INIT ");
            EXPECT_EQ(init.rfind("INIT ERR ", 0), 0u)
                << init << "\n"
                << ::testing::PrintToString(apps[f].lines)
                << zuztest::slurp(world->fx.dir.path + "/" + err);
            // The reason names the container the server could not give.
            EXPECT_NE(init.find("Can't locate base object (/systemId="), std::string::npos) << init;
            EXPECT_NE(init.find("conditionContainer"), std::string::npos) << init;
            // Still answering after the failure.
            EXPECT_EQ(ask(apps[f], "timeout 20", "OK"), "OK");
            EXPECT_TRUE(apps[f].running());
        }
        ASSERT_TRUE(r.mend()) << world->why;
        for (int f = 0; f < 2; ++f) {
            SCOPED_TRACE(forms[f].name);
            std::string init = ask(apps[f], "init", "INIT ");
            EXPECT_EQ(init.rfind("INIT OK /", 0), 0u) << init << "\n"
                                                      << ::testing::PrintToString(apps[f].lines);
            apps[f].send_line("quit");
            EXPECT_EQ(apps[f].wait_end(std::chrono::seconds(10)), 0);
        }
    }
}

// The process holds one association to its server. nci_init(location) in an application
// whose own platform is connected works over that association when it serves the
// location, and refuses another host; failing either way, it leaves the association to the
// application: its next boot works, and nci_init over it succeeds once the objects are
// there. The application booted an object first, and the reason names the missing
// container.
TEST_F(VxZuzNciInit, AFailedLocationStartLeavesTheApplicationsOwnAssociation) {
    ASSERT_TRUE(with_manager([](Client& m) {
        return on_condition_container(m, MessType::DeleteReq) == MessType::DeleteRes;
    })) << world->why;
    const struct {
        const char* name;
        const char* location;
        const char* reason;  // a part of the reason
    } rows[] = {
        {"the location of the application's server", "127.0.0.1", "conditionContainer"},
        {"another host", "127.0.0.2",
         "this process is connected to the MIS at 127.0.0.1, and a second connection would end "
         "that one"},
    };
    Child apps[2];
    int n = 0;
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(rows[k].name);
        const std::string err = "own" + std::to_string(++n) + ".err";
        ASSERT_TRUE(start_app_with_platform(apps[k], rows[k].location, err))
            << ::testing::PrintToString(apps[k].lines);
        ASSERT_EQ(ask(apps[k], "timeout 20", "OK"), "OK");
        ASSERT_EQ(ask(apps[k], "boot", "BOOT"), "BOOT 1");
        std::string init = ask(apps[k], "init", "INIT ");
        EXPECT_EQ(init.rfind("INIT ERR ", 0), 0u) << init;
        EXPECT_NE(init.find(rows[k].reason), std::string::npos) << init;
        EXPECT_EQ(init.find("Cannot boot"), std::string::npos) << init;
        // The application's own association is as it was.
        EXPECT_EQ(ask(apps[k], "boot", "BOOT"), "BOOT 1")
            << zuztest::slurp(world->fx.dir.path + "/" + err);
    }
    ASSERT_TRUE(with_manager([](Client& m) {
        return on_condition_container(m, MessType::CreateReq) == MessType::CreateRes;
    })) << world->why;
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(rows[k].name);
        std::string init = ask(apps[k], "init-platform", "INIT ");
        EXPECT_EQ(init.rfind("INIT OK /", 0), 0u) << init << "\n"
                                                  << ::testing::PrintToString(apps[k].lines);
        EXPECT_EQ(ask(apps[k], "boot", "BOOT"), "BOOT 1");
        apps[k].send_line("quit");
        EXPECT_EQ(apps[k].wait_end(std::chrono::seconds(10)), 0);
    }
    // Over a location again, in a process of its own platform: the environment works over
    // that association and the start succeeds.
    Child app;
    ASSERT_TRUE(start_app_with_platform(app, "127.0.0.1", "own3.err"));
    ASSERT_EQ(ask(app, "timeout 20", "OK"), "OK");
    std::string init = ask(app, "init", "INIT ");
    EXPECT_EQ(init.rfind("INIT OK /", 0), 0u) << init;
    EXPECT_EQ(ask(app, "boot", "BOOT"), "BOOT 1");
    app.send_line("quit");
    EXPECT_EQ(app.wait_end(std::chrono::seconds(10)), 0);
}

}  // namespace
