// The server's request handler in this process: password checks by the stored hash's
// kind, the empty-password setting, the super-user hook and who gets its answer, and the
// counters of what was refused.
#include <gtest/gtest.h>

#include "login_test_support.h"
#include "pmi/HostAddr.h"
#include "pmi/LoginChecks.h"
#include "pmi/LoginServer.h"
#include "pmi/PasswordTty.h"

using namespace logintest;

namespace {

class LoginHandlerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        std::string pw = dir_->file("pw",
                                    "alice:abJnggxhB/yWI\n"  // "wonder1"
                                    "empty:\n"
                                    "star:*\n"
                                    "bang:!abJnggxhB/yWI\n"
                                    "yes:$y$j9T$abc$def\n");
        setenv("VX_LOGIN_PASSWORD_FILE", pw.c_str(), 1);
        set_login_access_control(nullptr);  // no super user, no trusted host, switch on
        server_ = LoginServer::prepare(0);
    }
    static void TearDownTestSuite() {
        set_login_access_control(nullptr);
        set_decrypted_passwd_hook(nullptr);
        unsetenv("VX_LOGIN_PASSWORD_FILE");
        delete dir_;
        dir_ = nullptr;
    }
    // The reply, or "none".
    std::string ask(const std::string& packet, const char* from = "127.0.0.1") {
        sockaddr_in sender = loopback(40000, from);
        unsigned char reply[1024];
        size_t n = 0;
        if (!server_->handle_request(reinterpret_cast<const unsigned char*>(packet.data()),
                                     packet.size(), sender, reply, n))
            return n == 0 ? "none" : "reply length without a reply";
        return std::string(reinterpret_cast<char*>(reply), n);
    }
    static std::string verify(const std::string& user, const std::string& pw) {
        return std::string("\x83") + user + '\0' + pw + '\0';
    }
    static std::string result(unsigned code) { return bytes({0, 0, 0, int(code)}); }

    static TempDir* dir_;
    static LoginServer* server_;
};

TempDir* LoginHandlerTest::dir_ = nullptr;
LoginServer* LoginHandlerTest::server_ = nullptr;

TEST_F(LoginHandlerTest, PasswordChecksByKindOfHash) {
    struct Case {
        const char* allow_empty;
        std::string packet;
        unsigned want;
    } cases[] = {
        {nullptr, verify("alice", "abJnggxhB/yWI"), 0},
        {nullptr, verify("alice", "abJnggxhB/yWIx"), 19},
        {nullptr, verify("alice", "abJnggxhB/yW"), 19},
        {nullptr, verify("alice", ""), 19},
        {nullptr, verify("star", "*"), 19},
        {nullptr, verify("bang", "!abJnggxhB/yWI"), 19},
        {nullptr, verify("yes", "$y$j9T$abc$def"), 19},
        {nullptr, verify("empty", ""), 19},
        {"TRUE", verify("empty", ""), 0},
        {"TRUE", verify("empty", "x"), 19},
        {"TRUE", verify("star", ""), 19},
        {nullptr, verify(std::string(100, 'a'), "abJnggxhB/yWI"), 18},
        {nullptr, std::string("\x83" "alice", 6), 18},  // no NUL after the name
        {nullptr, std::string("\x83" "alice\0", 7), 19},  // no password at all
    };
    for (auto& k : cases) {
        if (k.allow_empty) setenv("VX_LOGIN_ALLOW_EMPTY_PASSWORD", k.allow_empty, 1);
        else unsetenv("VX_LOGIN_ALLOW_EMPTY_PASSWORD");
        EXPECT_EQ(ask(k.packet), result(k.want)) << k.packet.substr(1);
    }
    unsetenv("VX_LOGIN_ALLOW_EMPTY_PASSWORD");
}

// The hook of a daemon that has the super-user password.
unsigned fixture_password(RWCString& pw) {
    pw = RWCString("s3cret");
    return 1;
}

TEST_F(LoginHandlerTest, SuperUserTextOnlyWithAHookAndForATrustedSender) {
    set_decrypted_passwd_hook(nullptr);
    auto refused = server_->counters().refused_super_user.load();
    EXPECT_EQ(ask(std::string("\x85localhost\0", 11)), "none");
    EXPECT_EQ(server_->counters().refused_super_user.load(), refused + 1);

    set_decrypted_passwd_hook(fixture_password);
    std::string want = std::string(LoginServer::SUPER_USER_MARKER) + "s3cret";
    login_scramble(want.data(), want.size());
    want += '\0';
    char local[256];
    ASSERT_TRUE(get_local_host(local));
    // The local host under its names and addresses answers itself, never forwarding.
    for (std::string host : {std::string("localhost"), std::string(local), std::string("127.0.0.1")})
        EXPECT_EQ(ask("\x85" + host + '\0'), want) << host;
    // A sender without a name gets nothing.
    EXPECT_EQ(ask(std::string("\x85localhost\0", 11), "127.0.0.2"), "none");
    // Unscrambled, the text is the marker and the password.
    std::string plain = want.substr(0, want.size() - 1);
    login_scramble(plain.data(), plain.size());
    EXPECT_EQ(plain, "vxsuper s3cret");
    set_decrypted_passwd_hook(nullptr);
}

TEST_F(LoginHandlerTest, CountsWhatItRefuses) {
    auto before_unknown = server_->counters().unknown_codes.load();
    auto before_switch = server_->counters().refused_switches.load();
    auto before_short = server_->counters().short_packets.load();
    for (int code : {0x86, 0x9f, 0xff}) EXPECT_EQ(ask(std::string(1, char(code)) + "alice"), "none");
    EXPECT_EQ(server_->counters().unknown_codes.load(), before_unknown + 3);
    EXPECT_EQ(ask(std::string("\x82" "0\0", 3), "127.0.0.2"), "none");
    EXPECT_EQ(server_->counters().refused_switches.load(), before_switch + 1);
    EXPECT_EQ(server_->services_enabled(), 1);
    EXPECT_EQ(ask(std::string("\x80" "a", 2)), "none");
    EXPECT_EQ(server_->counters().short_packets.load(), before_short + 1);
    // 1024 bytes: the last one is taken for NUL; more than 1024 are never read.
    std::string full = std::string("\x84") + std::string(1023, 'a');
    EXPECT_EQ(ask(full), result(18));
    std::string exists = std::string("\x84" "alice\0", 7);
    exists.resize(1024, 'q');
    EXPECT_EQ(ask(exists), result(0));
}

// The daemon asks itself nothing: only the existing server, on the port the settings
// name, makes the call a super user's without an exchange.
TEST_F(LoginHandlerTest, TheDaemonItselfNeedsNoPassword) {
    char local[256];
    ASSERT_TRUE(get_local_host(local));
    struct Case {
        std::string port;
        int rc;
        char super_user;
        unsigned error;
    } cases[] = {
        {std::to_string(server_->get_port()), 1, 1, 0},
        {"vx", 0, -1, 1},  // not a port: refused, never taken for the daemon
    };
    for (auto& k : cases) {
        setenv("VX_LOGIN_SERVER_PORT", k.port.c_str(), 1);
        char lu[100], ck[100];
        char su = -1;
        unsigned error = 0;
        DataUnit text;
        EXPECT_EQ(PasswordTty::get_password("anyone", "anyone", "vx_login", local, lu, ck, su,
                                            error, text),
                  k.rc)
            << k.port;
        EXPECT_EQ(su, k.super_user) << k.port;
        EXPECT_EQ(error, k.error) << k.port;
    }
    unsetenv("VX_LOGIN_SERVER_PORT");
}

}  // namespace
