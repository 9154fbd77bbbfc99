// The access-control API end to end on loopback, second part: connection privileges as
// the server, the login daemon and the API see them.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host_platform.h"
#include "vx_test_account.h"

namespace {

const char* const kType = "vx_hi_test_app";

std::string ask(mistest::Child& app, const std::string& line) {
    return hostplatform::World::ask(app, line);
}

using mistest::ask_until;

struct Apps {
    hostplatform::World w{{}, {}, true};
    mistest::Child a, b;
    bool start() {
        return w.ok && w.start_program(a, "vx_ac_test_app", kType) &&
               w.start_program(b, "vx_ac_test_app", kType, "bob");
    }
    std::string why() {
        return w.why + (a.lines.empty() ? "" : a.lines.back()) + (b.lines.empty() ? "" : "\n" + b.lines.back());
    }
};

// A user the login daemon knows joins the access user list (one it does not know is
// refused); in a group without the application and then in one that grants it,
// ac_get_user_appl_privileges and Platform::get_authorized_applications agree, asked
// by other users' applications, and the user then connects as the application. A user
// whose groups do not grant the application is refused until they do.
TEST(AccessControlGrantsTest, PrivilegeQueriesAgreeAndAGrantedUserConnects) {
    Apps x;
    ASSERT_TRUE(x.start()) << x.why();
    mistest::Child &a = x.a, &b = x.b;
    hostplatform::World& w = x.w;
    const std::string both = "PRIV vx_other," + std::string(kType);

    EXPECT_NE(ask(a, "user nosuchuser No Body"), "OK");
    EXPECT_EQ(ask(a, "user carol Carol C"), "OK") << w.errors("standin") << w.errors("login");
    ASSERT_EQ(ask(a, "group readers"), "OK");
    ASSERT_EQ(ask(a, "member readers carol"), "OK");
    ASSERT_EQ(ask(a, "grant readers vx_other"), "OK");
    for (mistest::Child* app : {&a, &b}) {
        EXPECT_EQ(ask_until(*app, "privileges carol", "PRIV vx_other"), "PRIV vx_other");
        EXPECT_EQ(ask(*app, "authorized carol"), "PRIV vx_other") << w.errors("login");
    }
    ASSERT_EQ(ask(a, "grant readers " + std::string(kType)), "OK");
    for (mistest::Child* app : {&a, &b}) {
        EXPECT_EQ(ask_until(*app, "privileges carol", both), both);
        EXPECT_EQ(ask(*app, "authorized carol"), both) << w.errors("login");
    }
    mistest::Child c;
    ASSERT_TRUE(w.start_program(c, "vx_ac_test_app", kType, "carol")) << (c.lines.empty() ? "" : c.lines.back());
    EXPECT_EQ(ask(c, "privileges carol"), both);
    // Asked about oneself, the platform answers from the connection's own user.
    EXPECT_EQ(ask(c, "authorized carol"), both);
    // The fixture's group, asked by another user's application.
    EXPECT_EQ(ask(b, "authorized alice"), ask(b, "privileges alice"));
    EXPECT_NE(ask(b, "authorized alice"), "PRIV NONE") << w.errors("login");
    EXPECT_EQ(ask(b, "authorized nobody"), "PRIV NONE");

    // An application logs in as the Unix user of its process, and this one's may be
    // privileged. Under the uid of "daemon": refused with error 22 while its groups grant
    // only another application; once granted it connects, not privileged.
    if (geteuid() != 0 || getpwnam("daemon") == nullptr || getpwnam("daemon")->pw_uid == 0) {
        std::fprintf(stderr, "AccessControlGrantsTest: not root or no user daemon: no application under another uid\n");
        return;
    }
    vxtest::OtherAccount daemon("daemon");
    const std::string program = daemon.program(mistest::bin("vx_ac_test_app"));
    if (!vxtest::account_ready(daemon, "AccessControlGrantsTest: the application under another uid")) return;
    const std::vector<std::string> as_daemon = daemon.wrapper();

    ASSERT_EQ(ask(a, "user daemon Daemon D"), "OK") << w.errors("standin") << w.errors("login");
    ASSERT_EQ(ask(a, "group others"), "OK");
    ASSERT_EQ(ask(a, "member others daemon"), "OK");
    ASSERT_EQ(ask(a, "grant others vx_other"), "OK");
    ASSERT_EQ(ask_until(a, "authorized daemon", "PRIV vx_other"), "PRIV vx_other") << w.errors("login");

    mistest::Child refused;
    EXPECT_FALSE(w.start_program(refused, program, kType, "daemon", as_daemon));
    ASSERT_FALSE(refused.lines.empty()) << w.errors("app");
    // The refusal reaches the application's platform handle as error 22, with its text.
    const std::string& why = refused.lines.back();
    EXPECT_EQ(why.rfind("ERROR connect 22:", 0), 0u) << why;
    EXPECT_NE(why.find("User does not have connection privilege"), std::string::npos) << why;
    refused.stop();

    ASSERT_EQ(ask(a, "grant others " + std::string(kType)), "OK");
    ASSERT_EQ(ask_until(a, "authorized daemon", both), both) << w.errors("login");
    mistest::Child d;
    ASSERT_TRUE(w.start_program(d, program, kType, "daemon", as_daemon))
        << (d.lines.empty() ? "" : d.lines.back()) << w.errors("app");
    EXPECT_EQ(ask(d, "authorized daemon"), both);
    std::string assoc = w.debug("mis assoc");
    EXPECT_NE(assoc.find("application " + std::string(kType) + " user daemon privileged 0"), std::string::npos)
        << assoc;
}

}  // namespace
