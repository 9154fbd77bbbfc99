// A real vx_login and its port: started on a port another account holds, it ends naming
// the holder.
#include <gtest/gtest.h>
#include <pwd.h>

#include <string>

#include "login_test_support.h"

using namespace logintest;

namespace {

constexpr uid_t kOther = 65534;

// A port free on every address for UDP and TCP alike, as the daemon binds it.
unsigned short free_port() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int udp = bound_socket(SOCK_DGRAM, "0.0.0.0", 0);
        if (udp < 0) continue;
        const unsigned short port = port_of(udp);
        int tcp = bound_socket(SOCK_STREAM, "0.0.0.0", port);
        close(udp);
        if (tcp >= 0) {
            close(tcp);
            return port;
        }
    }
    return 0;
}

// How the daemon names a user: "uid N (name)", or "uid N" without a name.
std::string user_text(uid_t uid) {
    const passwd* pw = getpwuid(uid);
    return "uid " + std::to_string(uid) + (pw && pw->pw_name ? std::string(" (") + pw->pw_name + ")" : "");
}

// vx_login started on a port another account holds ends at once, non-zero, and says which
// port of which protocol is taken and by whom: bound before the daemon ever started, or
// taken while the daemon was down, on any address or only the loopback one.
TEST(LoginDaemonPortTest, ATakenPortIsNamedWithItsHolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hold the port as uid " << kOther;
    TempDir dir;
    struct Row {
        const char* what;
        int type;
        const char* addr;  // the holder's address
        bool daemon_ran;   // the daemon ran on the port and was killed before the holder bound it
    } rows[] = {
        {"UDP held before the daemon ever started", SOCK_DGRAM, "0.0.0.0", false},
        {"TCP held before the daemon ever started", SOCK_STREAM, "0.0.0.0", false},
        {"UDP taken after the daemon was killed", SOCK_DGRAM, "127.0.0.1", true},
        {"TCP taken after the daemon was killed", SOCK_STREAM, "127.0.0.1", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        unsigned short port = 0;
        if (r.daemon_ran) {
            Daemon first;
            ASSERT_TRUE(first.start({}, dir.path + "/first.err")) << first.output();
            port = first.port();
            const int status = first.stop(SIGKILL);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        } else {
            port = free_port();
            ASSERT_NE(port, 0);
        }
        HeldBy holder(kOther, [&] {
            int fd = bound_socket(r.type, r.addr, port);
            if (fd >= 0 && r.type == SOCK_STREAM && listen(fd, 4) != 0) return -1;
            return fd;
        });
        ASSERT_TRUE(holder.bound());
        Daemon d;
        EXPECT_FALSE(d.start({"VX_LOGIN_SERVER_PORT=" + std::to_string(port)}, dir.path + "/taken.err"))
            << d.output();
        const int status = d.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
        const std::string said = std::string("Can't bind local address: ") +
                                 (r.type == SOCK_DGRAM ? "UDP" : "TCP") + " port " + std::to_string(port) +
                                 " is held by " + user_text(kOther) + "\n";
        EXPECT_NE(d.output().find(said), std::string::npos) << d.output();
        EXPECT_EQ(holder.release(), 0);
    }
}

}  // namespace
