// vx_login beside the whole platform of host_platform.h when the server refuses to store
// the special events of its application object: the daemon ends, and says why.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "host_platform.h"
#include "mis_store.h"

namespace {

// A second daemon, on a port of its own, makes the next association of "vx_login"; the
// stand-in answers its M-SET of vxSpecialEvents with accessDenied. The daemon ends with
// -1 and its last words on the error stream; the first daemon and its association are
// untouched, so applications still log in.
TEST(LoginRefusedWriteTest, ARefusedSpecialEventsStoreEndsTheDaemon) {
    hostplatform::World w;
    ASSERT_TRUE(w.ok) << w.why;
    ASSERT_NE(w.debug(std::string("mis refuse-set vx_login ") + mis::kSpecialEventsAttr).find("refusing"),
              std::string::npos);
    unsigned short port = mdrx721::free_port();
    ASSERT_NE(port, 0);
    const std::string err = w.fx.dir.path + "/login2.err";
    mistest::Child second;
    ASSERT_TRUE(second.start({mistest::bin("vx_login")},
                             {"VX_LOGIN_SERVER_PORT=" + std::to_string(port), "VX_MIS_PORT=" + std::to_string(w.mis_port),
                              "VX_LOGIN_PASSWORD_FILE=" + w.fx.passwords},
                             "vx_login: connected to the management information server", err))
        << mistest::slurp(err) << w.errors("standin");
    int status = second.wait_end(std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    std::string said = mistest::slurp(err);
    const std::string last = "LoginServer: Unable to set vxSpecialEvents discriminator";
    ASSERT_GE(said.size(), last.size()) << said;
    EXPECT_EQ(said.substr(said.size() - last.size()), last) << said;
    // Its reason on standard output, its last words there: the refusal of that store.
    std::string l, reason;
    for (int i = 0; i < 20 && second.next_line(l, std::chrono::seconds(5)); ++i)
        if (!l.empty()) reason = l;
    EXPECT_EQ(reason, "vx_login: Can't do this operation: access denied");

    mistest::Child app;
    EXPECT_TRUE(w.start_client(app, "vx_datad")) << (app.lines.empty() ? "" : app.lines.back());
    EXPECT_EQ(w.login.wait_end(std::chrono::milliseconds(50)), -1) << "the first daemon ended";
}

}  // namespace
