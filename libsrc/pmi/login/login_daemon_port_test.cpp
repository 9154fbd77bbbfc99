// A real vx_login and the addresses of its port: started on a port another account holds,
// it ends naming the holder on its error stream; asked at any address of this host over UDP, it answers from
// that address, so that the client's connected socket takes the answer.
#include <gtest/gtest.h>
#include <pwd.h>

#include <string>

#include "login_test_support.h"
#include "pmi/LoginClient.h"
#include "vx_test_port.h"

using namespace logintest;

namespace {

constexpr uid_t kOther = 65534;

// How the daemon names a user: "uid N (name)", or "uid N" without a name.
std::string user_text(uid_t uid) {
    const passwd* pw = getpwuid(uid);
    return "uid " + std::to_string(uid) + (pw && pw->pw_name ? std::string(" (") + pw->pw_name + ")" : "");
}

// vx_login started on a port another account holds ends at once, non-zero, and says on its
// error stream which port of which protocol is taken and by whom: bound before the daemon ever started, or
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
        // Not a port the kernel picked: once the killed daemon let go of one, another
        // process could be given it before the holder binds it.
        const unsigned short port = vxtest::free_port();
        ASSERT_NE(port, 0);
        if (r.daemon_ran) {
            Daemon first;
            ASSERT_TRUE(first.start({"VX_LOGIN_SERVER_PORT=" + std::to_string(port)}, dir.path + "/first.err"))
                << first.output();
            ASSERT_EQ(first.port(), port);
            const int status = first.stop(SIGKILL);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
        HeldBy holder(kOther, [&] {
            int fd = bound_socket(r.type, r.addr, port);
            if (fd >= 0 && r.type == SOCK_STREAM && listen(fd, 4) != 0) return -1;
            return fd;
        });
        ASSERT_TRUE(holder.bound());
        // The reason on the daemon's error stream, where the operator who started it looks.
        const std::string err = dir.path + "/taken-" + std::to_string(port) + ".err";
        Daemon d;
        EXPECT_FALSE(d.start({"VX_LOGIN_SERVER_PORT=" + std::to_string(port)}, err)) << d.output();
        const int status = d.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
        const std::string said = std::string("Can't bind local address: ") +
                                 (r.type == SOCK_DGRAM ? "UDP" : "TCP") + " port " + std::to_string(port) +
                                 " is held by " + user_text(kOther) + "\n";
        EXPECT_EQ(file_text(err), said) << d.output();
        EXPECT_EQ(d.output().find("Can't bind"), std::string::npos) << d.output();
        EXPECT_EQ(holder.release(), 0);
    }
}

// A check over UDP to any address of this host gets the daemon's answer on the client's
// socket, connected to that address: from any port and from a reserved one (root's
// checks, read into a queue of their own), a check answered at once and one held back by
// its user's pace (answered later, from what was kept of it). The failures through each
// address are counted under the user owning the client's socket, as through 127.0.0.1.
TEST(LoginDaemonPortTest, EachDatagramIsAnsweredFromTheAddressItWasSentTo) {
    TempDir dir;
    std::vector<std::string> addresses = {"127.0.0.1", "127.0.0.2", "127.0.1.1"};
    if (!outside_address().empty()) addresses.push_back(outside_address());
    // A user for each address, the stored hash its right cookie.
    const std::string cookie = "abJnggxhB/yWI";
    std::string users;
    for (size_t i = 0; i < addresses.size(); ++i) users += "user" + std::to_string(i) + ":" + cookie + "\n";
    const std::string err = dir.path + "/daemon.err";
    Daemon d;
    ASSERT_TRUE(d.start({"VX_LOGIN_PASSWORD_FILE=" + dir.file("passwords", users)}, err)) << d.output();
    LoginClient::set_protocol("UDP");
    LoginClient::set_recv_timeout(5);
    for (size_t i = 0; i < addresses.size(); ++i) {
        const std::string& host = addresses[i];
        const std::string user = "user" + std::to_string(i);
        for (const bool reserved : {false, true}) {
            SCOPED_TRACE(host + (reserved ? " from a reserved port" : " from any port"));
            unsigned error = 0;
            DataUnit text;
            LoginClient c(host.c_str(), error, text, d.port());
            c.prefer_reserved_port(reserved);
            EXPECT_EQ(c.is_valid_user(user.c_str(), error, text), 1) << text.chp();
            EXPECT_EQ(c.verify_password(user.c_str(), cookie.c_str(), error, text), 1) << text.chp();
            EXPECT_EQ(error, 0u) << text.chp();
        }
        // Ten failures start the user's pace for their sender; of the two checks after
        // them, the second waits for the sender's next turn.
        SCOPED_TRACE(host + ", wrong cookies");
        for (int k = 0; k < 12; ++k) {
            unsigned error = 0;
            DataUnit text;
            LoginClient c(host.c_str(), error, text, d.port());
            EXPECT_EQ(c.verify_password(user.c_str(), ("abWRONGcook" + std::to_string(10 + k)).c_str(), error, text), 0);
            EXPECT_EQ(error, 19u) << k << ": " << text.chp();
        }
        EXPECT_TRUE(wait_for_text(err, "for user " + user + ": its checks from uid " + std::to_string(geteuid()) + ",",
                                  std::chrono::seconds(5)))
            << file_text(err);
    }
    LoginClient::set_recv_timeout(20);
    LoginClient::set_protocol(nullptr);
}

}  // namespace
