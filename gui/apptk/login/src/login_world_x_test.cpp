// Logging in through the login window against the real login daemon and the management
// information server stand-in (the ZUZ server's world), on an Xvfb of the program's own:
// a wrong password asks to retry, never after the last attempt, and keeps the error;
// Cancel gives up at once without a question; the right password connects.
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "login_world_x_support.h"
#include "vx_test_account.h"
#include "zuz_world.h"

// This file's cases and helpers, apart from the other files built with it.
namespace login_world_x_test_cases {

namespace {

using mistest::Child;

zuztest::ZuzWorld* world = nullptr;
bool xvfb_ok = false;
// The stand-in's users and groups: the world's, with daemon beside alice.
mistest::TempDir* access = nullptr;
// Where the account daemon reaches the application, when the test is root.
std::unique_ptr<vxtest::OtherAccount> daemon;

class LoginWorld : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        xvfb_ok = loginworld::start_xvfb();
        if (!xvfb_ok) return;
        access = new mistest::TempDir;
        std::string why;
        const std::string objects = access->path + "/objects.ber";
        if (!mistest::write_access_tree(objects, {"alice", "daemon"},
                                        {{"ops", {"alice", "daemon"}, {"vx_zuz", "vx_datad"}}}, why))
            std::fprintf(stderr, "access tree: %s\n", why.c_str());
        world = new zuztest::ZuzWorld({"VX_MIS_DATA_FILE=" + objects});
    }
    static void TearDownTestSuite() {
        daemon.reset();
        delete world;
        world = nullptr;
        delete access;
        access = nullptr;
        loginworld::stop_xvfb();
    }
    void SetUp() override {
        if (!xvfb_ok) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(world->ok) << world->why;
        if (geteuid() == 0 && !daemon) {
            auto account = std::make_unique<vxtest::OtherAccount>("daemon");
            account->program(mistest::bin("vx_login_gui_app"));
            if (!vxtest::account_ready(*account, "the application under the uid of daemon")) GTEST_SKIP();
            daemon = std::move(account);
        }
    }
    // The application, without a handed-down login, so that it asks. A process of root
    // logs in without a password: the application runs as daemon (a user of the login
    // daemon's password file) when the test is root, from where daemon reaches it.
    bool start(Child& app, int attempts) {
        std::vector<std::string> wrapper;
        std::string program = mistest::bin("vx_login_gui_app");
        if (geteuid() == 0) {
            if (!daemon) return false;
            program = daemon->program(program);
            wrapper = daemon->wrapper();
        }
        return app.start({program, std::to_string(world->mis_port), "vx_datad",
                          std::to_string(attempts)},
                         {"DISPLAY=" + loginworld::display(), "VX_ACCESS_COOKIE=",
                          "VX_LOGIN_SERVER_PORT=" + std::to_string(world->login_port)},
                         "READY", world->fx.dir.path + "/gui_app.err", wrapper);
    }
    // The id of the window whose title holds `name`, once it is there; "" when none came.
    static std::string window(const std::string& name) {
        std::string out;
        int status = loginworld::xdotool({"search", "--sync", "--limit", "1", "--name", name}, &out);
        return status == 0 ? out.substr(0, out.find('\n')) : "";
    }
    // What the application said and wrote on its error stream (for a failure's message).
    static std::string outcome(Child& app) {
        std::string said = app.wait_line("RESULT", std::chrono::seconds(1));
        return said + " / " + zuztest::slurp(world->fx.dir.path + "/gui_app.err");
    }
    static bool window_there(const std::string& name) {
        std::string out;
        return loginworld::xdotool({"search", "--name", name}, &out) == 0 && !out.empty();
    }
    // A click at a point of the window given in fractions of its size.
    static void click(const std::string& id, double fx, double fy) {
        std::string geometry;
        loginworld::xdotool({"getwindowgeometry", "--shell", id}, &geometry);
        int w = 0, h = 0;
        if (auto at = geometry.find("WIDTH="); at != std::string::npos) w = std::atoi(geometry.c_str() + at + 6);
        if (auto at = geometry.find("HEIGHT="); at != std::string::npos) h = std::atoi(geometry.c_str() + at + 7);
        loginworld::xdotool({"mousemove", "--window", id, std::to_string(static_cast<int>(w * fx)),
                             std::to_string(static_cast<int>(h * fy)), "click", "1"});
    }
    // Into the password field (right of its label, in the second row), then Enter.
    static void type_password(const std::string& id, const std::string& password) {
        loginworld::xdotool({"windowfocus", "--sync", id});
        click(id, 0.6, 0.4);
        loginworld::xdotool({"type", "--delay", "10", password});
        loginworld::xdotool({"key", "Return"});
    }
};

TEST_F(LoginWorld, AWrongPasswordAsksToRetryButNeverAfterTheLastAttempt) {
    Child app;
    ASSERT_TRUE(start(app, 3)) << zuztest::slurp(world->fx.dir.path + "/gui_app.err");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::string login = window("Login Window");
        ASSERT_FALSE(login.empty()) << "login window of attempt " << attempt << ": " << outcome(app);
        if (attempt == 1) loginworld::screenshot("login-world");
        type_password(login, "not-d43m0n");
        if (attempt == 3) break;
        std::string question = window("Error: Connection failed");
        ASSERT_FALSE(question.empty()) << "retry question after attempt " << attempt << ": " << outcome(app);
        if (attempt == 1) loginworld::screenshot("login-retry");
        loginworld::xdotool({"windowfocus", "--sync", question});
        loginworld::xdotool({"key", "Return"});  // Retry, the default
    }
    std::string result = app.wait_line("RESULT", std::chrono::seconds(60));
    EXPECT_EQ(result.rfind("RESULT 0 ", 0), 0u) << result;
    EXPECT_NE(result, "RESULT 0 0 ") << "the error stays after the last attempt";
    EXPECT_FALSE(window_there("Error: Connection failed")) << "no question after the last attempt";
}

TEST_F(LoginWorld, CancelGivesUpWithoutAQuestion) {
    Child app;
    ASSERT_TRUE(start(app, 5)) << zuztest::slurp(world->fx.dir.path + "/gui_app.err");
    std::string login = window("Login Window");
    ASSERT_FALSE(login.empty()) << outcome(app);
    click(login, 0.5, 0.8);  // Cancel, in the middle of the button row
    std::string result = app.wait_line("RESULT", std::chrono::seconds(60));
    EXPECT_EQ(result.rfind("RESULT 0 14 ", 0), 0u) << ::testing::PrintToString(app.lines) << zuztest::slurp(world->fx.dir.path + "/gui_app.err");
}

TEST_F(LoginWorld, TheRightPasswordConnects) {
    Child app;
    ASSERT_TRUE(start(app, 5)) << zuztest::slurp(world->fx.dir.path + "/gui_app.err");
    std::string login = window("Login Window");
    ASSERT_FALSE(login.empty()) << outcome(app);
    type_password(login, "d43m0n");
    std::string result = app.wait_line("RESULT", std::chrono::seconds(60));
    EXPECT_EQ(result, "RESULT 1") << zuztest::slurp(world->fx.dir.path + "/gui_app.err");
}

}  // namespace

}  // namespace login_world_x_test_cases
