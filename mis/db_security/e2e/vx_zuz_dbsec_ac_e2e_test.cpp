// Database objects through the access-control API, served by the real server: two
// applications on the API (vx_ac_test_app, A and B) reach vx_zuz's database and auxiliary
// objects through the stand-in. One application writes, the other follows from the
// events; a group's destruction takes it out of rules and access lists; a database
// object's creation event makes its auxiliary object. The program's installation
// (dbsec_installation.h) is shared with the other cases; each case takes away the
// database objects it made.
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "cmis_request_test_support.h"
#include "dbsec_installation.h"

// This file's cases and helpers, apart from the other files built with it.
namespace vx_zuz_dbsec_ac_e2e_test_cases {

namespace {

using namespace dbsectest;
using mistest::ask_until;
using mistest::Child;

std::string ask(Child& app, const std::string& line) {
    return mistest::ask_app(app, line);
}

const char* const kDbObjectClass = "1.3.6.1.4.1.32473.2.2.2.56.3.2";
const char* const kDbObjectName = "1.3.6.1.4.1.32473.2.2.2.56.7.4";
const char* const kAuxClass = "1.3.6.1.4.1.32473.2.2.2.56.3.3";
const char* const kAuxName = "1.3.6.1.4.1.32473.2.2.2.56.7.7";

// True once `app` printed `want` (lines already read first), bounded.
bool saw(Child& app, const std::string& want) {
    for (const std::string& l : app.lines)
        if (l == want) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!app.next_line(got, left)) return false;
        app.lines.push_back(got);
        if (got == want) return true;
    }
    return false;
}

class DbSecurityApi : public ::testing::Test {
  protected:
    Installation& in = Installation::get();
    Child a, b;

    void SetUp() override {
        ASSERT_TRUE(in.ok) << in.why;
        ASSERT_TRUE(in.container()) << in.why << errors();
        ASSERT_TRUE(start(a)) << why(a);
        ASSERT_TRUE(start(b)) << why(b);
    }
    void TearDown() override {
        for (Child* app : {&a, &b}) {
            app->send_line("quit");
            app->wait_end(std::chrono::seconds(30));
        }
        // The database objects the case made and their auxiliary objects go, so that the
        // other cases find the catalogue as it was.
        for (const std::string& n : made) {
            for (auto [cls, attr] : {std::pair{kAuxClass, kAuxName}, std::pair{kDbObjectClass, kDbObjectName}}) {
                cmistest::Name name = in.container_name();
                name.push_back({attr, n});
                (void)in.request(cmistest::delete_req(cls, cmistest::dn(name)));
            }
        }
    }
    bool start(Child& app) {
        std::vector<std::string> env = in.w.env(zuztest::current_user());
        env.push_back("VX_MIS_PORT=" + std::to_string(in.w.mis_port));
        return app.start({mistest::bin("vx_ac_test_app"), "vx_datad"}, env, "CONNECTED",
                         in.w.fx.dir.path + "/app.err");
    }
    std::string why(Child& app) {
        return ::testing::PrintToString(app.lines) + " " + slurp(in.w.fx.dir.path + "/app.err");
    }
    std::string errors() {
        return in.w.errors() + slurp(in.w.fx.dir.path + "/dbaux.err") + slurp(in.w.fx.dir.path + "/standin.err");
    }
    // The database objects the case makes, taken away at its end.
    std::vector<std::string> made;
};

// A makes a database object open to a group it made; B, holding the container before,
// reads the object's access list.
TEST_F(DbSecurityApi, ADatabaseObjectOneApplicationWritesAnotherFollows) {
    made = {"e1"};
    EXPECT_EQ(ask(a, "group e2e"), "OK") << errors();
    EXPECT_EQ(ask(b, "watch dbobjects"), "OK") << errors();
    EXPECT_EQ(ask(a, "dbobject e1 e2e"), "OK") << errors();
    EXPECT_EQ(ask(b, "db-access e1"), "LIST e2e") << errors();
    // The group goes as well.
    EXPECT_EQ(ask(a, "destroy-group e2e"), "OK") << errors();
    EXPECT_EQ(ask_until(b, "db-access e1", "LIST -"), "LIST -");
}

// A group named by two rules and two database objects: destroying it stores each of
// them without the group, then deletes the group; B's held facades and containers
// follow, and the other group stays where it was.
TEST_F(DbSecurityApi, DestroyingAGroupTakesItOutOfRulesAndAccessLists) {
    made = {"g1", "g2", "g3"};
    for (const char* line : {"group gone", "group stays", "targets t1 group", "rule r1 gone t1", "rule r2 gone",
                             "rule r3 stays", "dbobject g1 gone", "dbobject g2 gone", "dbobject g3 stays"})
        ASSERT_EQ(ask(a, line), "OK") << line << "\n" << errors();
    EXPECT_EQ(ask(b, "watch groups"), "OK");
    EXPECT_EQ(ask(b, "watch dbobjects"), "OK");
    EXPECT_EQ(ask(b, "hold rule r1"), "OK");
    EXPECT_EQ(ask(b, "hold dbobject g1"), "OK");
    EXPECT_EQ(ask(b, "rule-groups r1"), "LIST gone");
    EXPECT_EQ(ask(b, "db-access g1"), "LIST gone");

    EXPECT_EQ(ask(a, "destroy-group gone"), "OK") << errors();
    EXPECT_TRUE(saw(b, "CHANGED groups-deleted gone"));
    // B reads from what it tracked; A reads afresh.
    EXPECT_EQ(ask_until(b, "rule-groups r1", "LIST -"), "LIST -");
    EXPECT_EQ(ask_until(b, "db-access g1", "LIST -"), "LIST -");
    EXPECT_EQ(ask(b, "rule-targets r1"), "LIST t1");
    EXPECT_EQ(ask(b, "list groups"), "LIST ops,stays");
    for (auto [line, want] : std::initializer_list<std::pair<const char*, const char*>>{
             {"rule-groups r1", "LIST -"},
             {"rule-groups r2", "LIST -"},
             {"rule-groups r3", "LIST stays"},
             {"db-access g1", "LIST -"},
             {"db-access g2", "LIST -"},
             {"db-access g3", "LIST stays"}})
        EXPECT_EQ(ask(a, line), want) << line;
    // A group that is gone cannot be destroyed twice.
    EXPECT_NE(ask(a, "destroy-group gone"), "OK");
    EXPECT_EQ(ask(a, "destroy-group stays"), "OK") << errors();
}

// The creation event of a database object makes its auxiliary object; B's container
// hears of the object without reading again, and B's facade finds the owner.
TEST_F(DbSecurityApi, DatabaseObjectCreationEventsMakeAuxiliaryObjectsAndReachTheContainer) {
    made = {"c1"};
    EXPECT_EQ(ask(b, "watch dbobjects"), "OK") << errors();
    // What the other cases left (none, unless one of them failed to take its objects away).
    const std::string before = ask(b, "list dbobjects");
    ASSERT_EQ(before.rfind("LIST ", 0), 0u) << before;
    EXPECT_EQ(ask(b, "aux c1"), "AUX NONE");
    ASSERT_EQ(ask(a, "dbobject c1 ops"), "OK") << errors();
    EXPECT_TRUE(saw(b, "CHANGED dbobjects-created c1")) << errors();
    EXPECT_EQ(ask(b, "list dbobjects"), before == "LIST -" ? "LIST c1" : before + ",c1");
    const std::string owner = "AUX { owner-type user, owner-id \"root\" }";
    EXPECT_EQ(ask_until(a, "aux c1", owner), owner) << errors();
    EXPECT_EQ(ask(b, "aux c1"), owner);
    EXPECT_EQ(ask(b, "db-access c1"), "LIST ops");
}

}  // namespace

}  // namespace vx_zuz_dbsec_ac_e2e_test_cases
