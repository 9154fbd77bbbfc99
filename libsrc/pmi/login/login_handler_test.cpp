// The server's request handler in this process: password checks by the stored hash's
// kind, the empty-password setting, the super-user hook and who gets its answer, the
// counters of what was refused, who may switch, the pace after failed checks (on a
// clock of the test's), the host-name look-ups beside the serving thread (by a resolver
// of the test's) and the buffers that held a password.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "pmi/LoginFailures.h"
#include "login_test_support.h"
#include "pmi/Config.h"
#include "pmi/HostAddr.h"
#include "pmi/LoginChecks.h"
#include "pmi/LoginServer.h"
#include "pmi/PasswordTty.h"
#include "pmi/Timer.h"

using namespace logintest;

namespace {

class LoginHandlerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        std::string pw = dir_->file("pw",
                                    "alice:abJnggxhB/yWI\n"  // "wonder1"
                                    "zuzdb:abJnggxhB/yWI\n"  // the object server's account
                                    "empty:\n"
                                    "star:*\n"
                                    "bang:!abJnggxhB/yWI\n"
                                    "yes:$y$j9T$abc$def\n");
        setenv("VX_LOGIN_PASSWORD_FILE", pw.c_str(), 1);
        set_login_access_control(nullptr);  // no super user, no trusted host, switch on
        server_ = LoginServer::prepare(0);
        server_->set_clock([] { return now_; });
    }
    // Every test starts a day after the last: no window or pause of another reaches it.
    void SetUp() override { now_ += std::chrono::hours(24); }
    static void TearDownTestSuite() {
        server_->set_clock(nullptr);
        server_->set_name_resolver(nullptr);
        set_login_access_control(nullptr);
        set_decrypted_passwd_hook(nullptr);
        unsetenv("VX_LOGIN_PASSWORD_FILE");
        delete dir_;
        dir_ = nullptr;
    }
    // The reply, or "none".
    std::string ask(const std::string& packet, const char* from = "127.0.0.1",
                    unsigned short port = 40000) {
        sockaddr_in sender = loopback(port, from);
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
    // A wrong password of its own for each i (a guess never tried before in the test).
    static std::string guess(int i) { return "x" + std::to_string(i); }

    static TempDir* dir_;
    static LoginServer* server_;
    static std::chrono::steady_clock::time_point now_;
};

TempDir* LoginHandlerTest::dir_ = nullptr;
LoginServer* LoginHandlerTest::server_ = nullptr;
std::chrono::steady_clock::time_point LoginHandlerTest::now_ = std::chrono::steady_clock::now();

// A reserved port of the local host: root's, as the stand-in's checks come.
constexpr unsigned short kRootPort = 700;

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
    // Each case from a port of its own: a failed check repeated from the same port within
    // a minute is answered as before, whatever the setting now says.
    unsigned short port = kRootPort;
    for (auto& k : cases) {
        if (k.allow_empty) setenv("VX_LOGIN_ALLOW_EMPTY_PASSWORD", k.allow_empty, 1);
        else unsetenv("VX_LOGIN_ALLOW_EMPTY_PASSWORD");
        EXPECT_EQ(ask(k.packet, "127.0.0.1", port--), result(k.want)) << k.packet.substr(1);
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

// What a sender's datagrams make the daemon write is at most a line a second, with the
// number left out since the last one: a flood of one-octet datagrams and of super-user
// requests without a hook.
TEST_F(LoginHandlerTest, LinesCausedByDatagramsComeAtMostOnceASecond) {
    struct Flood {
        const char* what;
        std::string packet;
        const char* line;
    } floods[] = {
        {"one octet", std::string("\x80", 1), "less than 3"},
        {"a super-user request without a hook", std::string("\x85localhost\0", 11), "No-Op"},
    };
    for (const Flood& f : floods) {
        SCOPED_TRACE(f.what);
        now_ += std::chrono::seconds(5);
        testing::internal::CaptureStderr();
        for (int i = 0; i < 1000; ++i) ask(f.packet);
        now_ += std::chrono::milliseconds(999);
        ask(f.packet);
        now_ += std::chrono::milliseconds(1);
        ask(f.packet);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), f.packet.size() == 1 ? 2 : 3) << said;
        size_t first = said.find(f.line), second = said.find(f.line, first + 1);
        ASSERT_NE(second, std::string::npos) << said;
        EXPECT_NE(said.find("1000 more since the last line", first), std::string::npos) << said;
    }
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

// The switches count only from root: a reserved port of this host. Every other sender is
// refused, counted and logged with its address and port.
TEST_F(LoginHandlerTest, SwitchesOnlyFromRoot) {
    if (LoginServer::unprivileged_port_start() != 1024)
        GTEST_SKIP() << "its rows are the ports the kernel reserves by default (below 1024); here below "
                     << LoginServer::unprivileged_port_start();
    const char* kSetting = "VX_ACCESS_CONNECTION_CONTROL";
    unsetenv(kSetting);
    struct Case {
        const char* what;
        const char* from;
        unsigned short port;
        std::string packet;
        bool honoured;
        int services;          // services_enabled() afterwards
        const char* setting;   // the access setting afterwards
    } cases[] = {
        {"services off, local host, any port", "127.0.0.1", 40000, std::string("\x82" "0\0", 3), false, 1, nullptr},
        {"services off, other loopback address", "127.0.0.2", 40000, std::string("\x82" "0\0", 3), false, 1, nullptr},
        {"services off, port 1024", "127.0.0.1", 1024, std::string("\x82" "0\0", 3), false, 1, nullptr},
        {"services off, port 0", "127.0.0.1", 0, std::string("\x82" "0\0", 3), false, 1, nullptr},
        {"services off, reserved port elsewhere", "192.0.2.7", 700, std::string("\x82" "0\0", 3), false, 1, nullptr},
        {"services off, root", "127.0.0.1", 1023, std::string("\x82" "0\0", 3), true, 0, nullptr},
        {"services on, any port", "127.0.0.1", 40000, std::string("\x82" "1\0", 3), false, 0, nullptr},
        {"services on, root", "127.0.0.2", 600, std::string("\x82" "1\0", 3), true, 1, nullptr},
        {"access off, any port", "127.0.0.1", 40000, std::string("\x81" "0\0", 3), false, 1, nullptr},
        {"access off, root", "127.0.0.1", 1, std::string("\x81" "0\0", 3), true, 1, "FALSE"},
        {"access on, any port", "127.0.0.1", 5000, std::string("\x81" "1\0", 3), false, 1, "FALSE"},
        {"access on, root", "127.0.0.1", 999, std::string("\x81" "1\0", 3), true, 1, "TRUE"},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        now_ += std::chrono::seconds(2);  // each refusal gets its own line
        auto refused = server_->counters().refused_switches.load();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ask(k.packet, k.from, k.port), "none");
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(server_->counters().refused_switches.load(), refused + (k.honoured ? 0 : 1));
        EXPECT_EQ(server_->services_enabled(), k.services);
        const char* v = Installation::theInstallationObject.getenv(kSetting);
        if (k.setting) EXPECT_STREQ(v, k.setting);
        else EXPECT_TRUE(v == nullptr || *v == '\0') << v;
        std::string sender = std::string(k.from) + " port " + std::to_string(k.port);
        EXPECT_NE(log.find(k.honoured ? "by root at " : "refused "), std::string::npos) << log;
        EXPECT_NE(log.find(sender), std::string::npos) << log;
    }
    // A flood of refusals writes one line a second.
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 50; ++i) ask(std::string("\x82" "0\0", 3), "127.0.0.1", 40000);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(server_->services_enabled(), 1);
    Installation::theInstallationObject.store(kSetting, "");
    Installation::theInstallationObject.store("VX_ACCESS_PASSWORD_CONTROL", "");
}

// The pace of one user's checks: after 10 failures within a minute from all senders
// together, each sender that failed is checked once a second on turns of its own (one
// sender's turn never delays another's); a sender that never failed, fewer failures,
// failures spread wider or forgotten by a success pace nothing. Each paced sender is told
// once a window, and the record keeps to its bound.
TEST(UserPaceTest, SendersThatFailedTakeTurnsOfTheirOwn) {
    using login_detail::UserPace;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    UserPace pace;
    // Nine failures, from two senders: nothing is paced.
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(pace.fail("alice", i % 2 ? "a" : "b", t));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pace.turn("alice", "a", t));
    // The tenth: both senders that failed are paced, and "a" (whose failure made it) told.
    EXPECT_TRUE(pace.fail("alice", "a", t));
    EXPECT_FALSE(pace.fail("alice", "a", t)) << "told once a window";
    EXPECT_TRUE(pace.fail("alice", "b", t)) << "each sender is told";
    struct Turn {
        int at_ms;
        const char* sender;
        bool made;
        const char* why;
    };
    const Turn turns[] = {
        {0, "a", true, "the first check of a paced sender is made"},
        {0, "a", false, "the next waits a second"},
        {0, "b", true, "another paced sender has turns of its own"},
        {0, "c", true, "a sender that never failed is not paced"},
        {999, "a", false, "within the second"},
        {1000, "a", true, "a second later"},
        {1000, "b", true, "b's turn came meanwhile too"},
        {1500, "a", false, "half a second after its turn"},
    };
    for (const Turn& k : turns) {
        const auto now = t + milliseconds(k.at_ms);
        if (!k.made) {
            EXPECT_GT(pace.next_turn("alice", k.sender, now), now) << k.why;
        }
        EXPECT_EQ(pace.turn("alice", k.sender, now), k.made) << k.why;
    }
    EXPECT_EQ(pace.next_turn("alice", "a", t + milliseconds(1500)), t + seconds(2));
    EXPECT_TRUE(pace.turn("bob", "a", t + milliseconds(1500))) << "the failures of another user";
    // A success forgets the sender's failures; the window's end forgets the user's.
    pace.succeed("alice", "b");
    EXPECT_TRUE(pace.turn("alice", "b", t + milliseconds(1001)));
    EXPECT_TRUE(pace.turn("alice", "b", t + milliseconds(1002)));
    EXPECT_TRUE(pace.turn("alice", "a", t + seconds(60)));
    EXPECT_TRUE(pace.turn("alice", "a", t + seconds(60)));
    // Failures spread over more than a minute pace nothing.
    for (int i = 0; i < 30; ++i) EXPECT_FALSE(pace.fail("slow", "a", t + seconds(7 * i)));
    EXPECT_TRUE(pace.turn("slow", "a", t + seconds(7 * 29)));
    EXPECT_TRUE(pace.turn("slow", "a", t + seconds(7 * 29)));
    // Bounded: at most `capacity` users, and as many senders of one user.
    UserPace small(3);
    for (int i = 0; i < 10; ++i) small.fail("u" + std::to_string(i), "s" + std::to_string(i), t);
    EXPECT_EQ(small.size(), 3u);
    for (int i = 0; i < 10; ++i) small.fail("u", "s" + std::to_string(i), t + milliseconds(i));
    const auto after = t + milliseconds(10);
    EXPECT_TRUE(small.turn("u", "s9", after));
    EXPECT_FALSE(small.turn("u", "s9", after)) << "the latest senders are kept";
    EXPECT_TRUE(small.turn("u", "s0", after)) << "the oldest made room";
    EXPECT_TRUE(small.turn("u", "s0", after));
}

// Password guessing, on the test's clock, with senders of this host told apart by the
// user owning their port: ten wrong checks of a user from the guesser pace the guesser's
// checks of that user to one a second (held back, never answered unchecked), for alice as
// for the account the object server logs in as; no other sender's right password waits,
// nor the guesser's checks of another user. Root (the stand-in) is never paced.
TEST_F(LoginHandlerTest, GuessingPacesOnlyTheGuesser) {
    server_->set_port_owner([](const sockaddr_in& s, uint32_t& uid) {
        switch (ntohs(s.sin_port)) {
            case 40001: uid = 65534; return true;  // the guesser
            case 40002: uid = 1000; return true;   // another local user
            case 40003: uid = 65534; return true;  // the guesser from another port
            default: return false;
        }
    });
    struct Ask {
        int advance_ms;
        const char* from;
        unsigned short port;
        const char* want;  // the answer, or "none": held back
        const char* why;
    };
    for (const char* user : {"alice", "zuzdb"}) {
        SCOPED_TRACE(user);
        now_ += std::chrono::hours(1);
        ::testing::internal::CaptureStderr();
        // Ten wrong checks of another user from the guesser, then ten of this one.
        // (Each guess differs: a repeat of the same packet is not counted again.)
        for (int i = 0; i < 10; ++i) EXPECT_EQ(ask(verify("bang", guess(i)), "127.0.0.1", 40001), result(19));
        now_ += std::chrono::hours(1);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(ask(verify(user, guess(i)), "127.0.0.1", 40003), result(19));
        const size_t held = server_->held_back();
        const Ask asks[] = {
            {0, "127.0.0.1", 40001, "19", "the guesser's turn: its check is made"},
            {0, "127.0.0.1", 40001, "none", "then the guesser waits for its next turn"},
            {0, "127.0.0.1", 40003, "none", "from any of its ports"},
            {0, "127.0.0.1", 40002, "0", "another local user"},
            {0, "127.0.0.1", kRootPort, "0", "root"},
            {0, "192.0.2.7", 40001, "0", "another host"},
            {0, "127.0.0.1", 40004, "0", "a sender whose owner is unknown"},
        };
        int n = 0;
        for (const Ask& a : asks) {
            now_ += std::chrono::milliseconds(a.advance_ms);
            // Each check a packet of its own (a repeat would wait with the first).
            std::string pw = "abJnggxhB/yWI";
            if (std::string(a.want) != "0") pw = guess(100 + n);
            ++n;
            std::string got = ask(verify(user, pw), a.from, a.port);
            EXPECT_EQ(got, std::string(a.want) == "none" ? "none" : result(std::stoi(a.want))) << a.why;
        }
        EXPECT_EQ(server_->held_back(), held + 2);
        // The held-back guesses are made at the guesser's next turns, one a second.
        now_ += std::chrono::seconds(1);
        EXPECT_EQ(server_->serve_held_back(), 1u);
        now_ += std::chrono::seconds(1);
        EXPECT_EQ(server_->serve_held_back(), 1u);
        EXPECT_EQ(server_->held_back(), held);
        // The guesser's right password too waits for its turn, and is then checked.
        EXPECT_EQ(ask(verify(user, "abJnggxhB/yWI"), "127.0.0.1", 40001), "none");
        now_ += std::chrono::seconds(1);
        EXPECT_EQ(server_->serve_held_back(), 1u);
        EXPECT_EQ(server_->held_back(), held);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(std::string("failed password checks within 60 s for user ") + user +
                           ": its checks from uid 65534, which failed, are made one a second"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("unchecked"), std::string::npos) << log;
        EXPECT_EQ(log.find("abJnggxhB"), std::string::npos) << log;
    }

    // A guesser's failures for one user pace none of its checks of another.
    now_ += std::chrono::hours(1);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ask(verify("bang", guess(i)), "192.0.2.9"), result(19));
    EXPECT_EQ(ask(verify("bang", guess(11)), "192.0.2.9"), result(19));
    EXPECT_EQ(ask(verify("alice", "abJnggxhB/yWI"), "192.0.2.9"), result(0));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("for user bang: its checks from 192.0.2.9"),
              std::string::npos);

    server_->set_port_owner(nullptr);
}

// Ten failures a minute from many senders together: the senders that failed are paced to
// a check a second each, a check that must wait is held back and answered at its sender's
// turn (never refused unchecked, never behind another sender's held-back checks), and a
// sender that never failed, or root, is checked at once. At most 4 checks of one sender
// wait, its newest first; a fifth drops the oldest (as the kernel drops a datagram: the
// client sends it again).
TEST_F(LoginHandlerTest, PacedChecksAreHeldBackNotRefused) {
    // A client of this host with a socket of its own: its held-back answer comes there.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in me = loopback(0);
    socklen_t len = sizeof me;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&me), len), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len), 0);
    const unsigned short client = ntohs(me.sin_port);
    server_->set_port_owner([client](const sockaddr_in& s, uint32_t& uid) {
        unsigned short p = ntohs(s.sin_port);
        uid = p == client ? 1001 : p >= 40001 && p <= 40009 ? 65534 : 1000;
        return true;
    });
    const std::string right = "abJnggxhB/yWI";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ask(verify("alice", guess(i)), "127.0.0.1", 40001), result(19));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ask(verify("alice", guess(i)), "127.0.0.1", client), result(19));
    const auto dropped = server_->counters().pace_queue_full.load();
    struct Ask {
        std::string password;
        unsigned short port;
        const char* want;  // the answer, or "none": held back or dropped
        size_t held;       // checks held back after it
        const char* why;
    };
    const Ask asks[] = {
        {guess(5), 40001, "19", 0, "the guesser's first check after ten failures is made"},
        {guess(6), 40002, "none", 1, "then it waits, from any of its ports"},
        {guess(7), 40003, "none", 2, ""},
        {guess(8), 40004, "none", 3, ""},
        {guess(9), 40005, "none", 4, ""},
        {guess(10), 40006, "none", 4, "a fifth takes the place of the oldest, which is dropped"},
        {guess(5), client, "19", 4, "the client's first turn: checked at once, not behind the guesser's"},
        {right, client, "none", 5, "within the second: held back"},
        {right, client, "none", 5, "its repeat waits with it"},
        {right, 40010, "0", 5, "a sender that never failed is checked at once"},
        {right, kRootPort, "0", 5, "so is root"},
    };
    for (const Ask& a : asks) {
        std::string got = ask(verify("alice", a.password), "127.0.0.1", a.port);
        EXPECT_EQ(got, a.want == std::string("none") ? "none" : result(std::stoi(a.want))) << a.why;
        EXPECT_EQ(server_->held_back(), a.held) << a.why;
    }
    EXPECT_EQ(server_->counters().pace_queue_full.load(), dropped + 1);
    EXPECT_EQ(server_->serve_held_back(), 0u) << "no turn has come";
    // A second later each sender has its turn: the guesser's first held-back guess, and
    // the client's right password, answered over its socket.
    now_ += std::chrono::seconds(1);
    EXPECT_EQ(server_->serve_held_back(), 2u);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    unsigned char reply[16];
    ASSERT_EQ(recv(fd, reply, sizeof reply, 0), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 4), result(0));
    EXPECT_EQ(server_->held_back(), 3u);
    for (size_t left = 3; left > 0; --left) {
        now_ += std::chrono::seconds(1);
        EXPECT_EQ(server_->serve_held_back(), 1u) << "the guesser's, one a second";
        EXPECT_EQ(server_->held_back(), left - 1);
    }
    close(fd);
    server_->set_port_owner(nullptr);
}

// Holding checks costs a bounded store and one timer: thirty paced senders of three users
// sending a fresh wrong check every 7 ms, the server's timers fired at every step as though
// their time had come, never have more than one timer pending for them, nor more checks
// held than four a sender; once their turns have come nothing is held and no timer is left.
TEST_F(LoginHandlerTest, HeldChecksKeepOneTimerAndABoundedStore) {
    server_->set_port_owner([](const sockaddr_in& s, uint32_t& uid) {
        uid = ntohs(s.sin_port);
        return true;
    });
    // Runs the server's pending timers (queued, or already expired to the run queue) at
    // once; how many were pending.
    auto fire = [] {
        const size_t pending = timer_q.size() + sched_q.size();
        std::vector<Callback> due;
        timer_q.expire(TOD::now() + 1000000L, due);
        for (const Callback& cb : due)
            if (cb.data == server_) cb.exec(nullptr);
        sched_q.wakeup_now();
        return pending;
    };
    fire();
    const char* users[] = {"alice", "zuzdb", "bang"};
    for (const char* user : users)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(ask(verify(user, guess(i)), "127.0.0.1", static_cast<unsigned short>(41000 + i)), result(19));
    size_t most_timers = 0, most_held = 0;
    for (int step = 0; step < 600; ++step) {
        now_ += std::chrono::milliseconds(7);
        ask(verify(users[step % 3], guess(1000 + step)), "127.0.0.1", static_cast<unsigned short>(41000 + step % 10));
        most_held = std::max(most_held, server_->held_back());
        most_timers = std::max(most_timers, fire());
        if (most_timers > 64) break;  // multiplying: each would fire and post again
    }
    EXPECT_LE(most_timers, 1u);
    EXPECT_GT(most_held, 0u) << "no check was held back: the case tests nothing";
    EXPECT_LE(most_held, 30u * 4) << "four of each sender at most";
    for (int turn = 0; turn < 6; ++turn) {
        now_ += std::chrono::seconds(1);
        fire();
    }
    EXPECT_EQ(server_->held_back(), 0u);
    EXPECT_EQ(server_->pace_timers_pending(), 0u);
    EXPECT_EQ(fire(), 0u);
    server_->set_port_owner(nullptr);
}

// A held-back check is counted, at its turn, under the sender it was held back under (the
// kernel's answer when it came): its port may have been bound by another user since, whose
// checks must not pay for it.
TEST_F(LoginHandlerTest, AHeldBackCheckKeepsItsSender) {
    uint32_t owner_of_40001 = 65534;
    server_->set_port_owner([&owner_of_40001](const sockaddr_in& s, uint32_t& uid) {
        uid = ntohs(s.sin_port) == 40001 ? owner_of_40001 : 1000;
        return true;
    });
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 11; ++i) EXPECT_EQ(ask(verify("alice", guess(i)), "127.0.0.1", 40001), result(19));
    EXPECT_EQ(ask(verify("alice", guess(11)), "127.0.0.1", 40001), "none") << "held back";
    owner_of_40001 = 4242;  // the guesser's port, bound again by uid 4242
    now_ += std::chrono::seconds(1);
    EXPECT_EQ(server_->serve_held_back(), 1u);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("its checks from uid 65534"), std::string::npos) << log;
    EXPECT_EQ(log.find("uid 4242"), std::string::npos) << log;
    server_->set_port_owner(nullptr);
}

// A client sends a check again while no answer reaches it (a datagram the kernel dropped,
// or an answer that was late). A repeat of a failed check, the same packet from the same
// address and port within the counting window, is checked again (answered as before) but
// neither counted nor paced again; a repeat from another port, or after the window, is a
// check of its own, and a right password is always checked. Ten repeats of one guess pace
// nothing; ten guesses do.
TEST_F(LoginHandlerTest, ARepeatedCheckIsAnsweredAsBeforeAndCountedOnce) {
    server_->set_port_owner([](const sockaddr_in&, uint32_t& uid) {
        uid = 65534;
        return true;
    });
    const std::string right = "abJnggxhB/yWI";
    constexpr unsigned kHeld = ~0u;  // held back for the sender's next turn
    struct Step {
        int advance_ms;
        std::string password;
        unsigned short port;
        unsigned want;
        bool repeat;  // answered from the record of its first
        const char* why;
    };
    std::vector<Step> steps;
    for (int i = 0; i < 10; ++i)
        steps.push_back({0, "r0", 41001, 19, i > 0, "one guess sent ten times"});
    const Step rest[] = {
        {0, right, 41001, 0, false, "one failure counted: not paused"},
        {0, right, 41001, 0, false, "a right password is checked again"},
        {0, "s", 41003, 19, false, "a guess"},
        {0, "s", 41004, 19, false, "the same guess from another port"},
        {0, "s", 41003, 19, true, "a repeat"},
        {61000, "s", 41003, 19, false, "a repeat after the window"},
    };
    steps.insert(steps.end(), std::begin(rest), std::end(rest));
    for (int i = 1; i < 10; ++i) steps.push_back({0, guess(i), 41001, 19, false, "nine more guesses"});
    steps.push_back({0, guess(10), 41001, 19, false, "ten guesses in the window pace the sender: its turn"});
    steps.push_back({0, guess(9), 41001, 19, true, "a repeat is answered as before, not held back"});
    steps.push_back({0, right, 41001, kHeld, false, "its next check waits for its next turn"});
    ::testing::internal::CaptureStderr();
    for (const Step& k : steps) {
        now_ += std::chrono::milliseconds(k.advance_ms);
        const auto repeats = server_->counters().repeated_checks.load();
        EXPECT_EQ(ask(verify("alice", k.password), "127.0.0.1", k.port), k.want == kHeld ? "none" : result(k.want))
            << k.why;
        EXPECT_EQ(server_->counters().repeated_checks.load(), repeats + (k.repeat ? 1 : 0)) << k.why;
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("for user alice: its checks from uid 65534"), std::string::npos) << log;
    now_ += std::chrono::seconds(1);
    EXPECT_EQ(server_->serve_held_back(), 1u);
    server_->set_port_owner(nullptr);
}

// Host names are looked up beside the serving thread, at most 8 at a time, and their
// answers (found or not) kept for a minute; a local sender is answered while they run.
TEST_F(LoginHandlerTest, NamesAreLookedUpBesideAndKept) {
    struct Resolver {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        int running = 0, most = 0, calls = 0;
    };
    auto r = std::make_shared<Resolver>();
    server_->set_name_resolver([r](uint32_t addr, std::string& name, bool& local) {
        std::unique_lock<std::mutex> l(r->m);
        ++r->calls;
        r->most = std::max(r->most, ++r->running);
        r->cv.notify_all();
        r->cv.wait(l, [&] { return r->open; });
        --r->running;
        unsigned last = ntohl(addr) & 0xFF;
        if (last % 2) return false;  // odd addresses have no name
        name = "peer" + std::to_string(last) + ".example";
        local = false;
        return true;
    });
    const std::string services = std::string("\x80" "alice\0", 7);
    // Look-ups of earlier tests finish first.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server_->lookups_running() && std::chrono::steady_clock::now() < deadline)
        server_->collect_names();
    ASSERT_EQ(server_->lookups_running(), 0u);
    auto lookups = server_->counters().name_lookups.load();
    // Twenty senders ask; none is answered yet, eight look-ups run.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ask(services, ("127.0.3." + std::to_string(10 + i)).c_str()), "none");
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->lookups_running() < 8 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    {
        std::unique_lock<std::mutex> l(r->m);
        r->cv.wait_until(l, deadline, [&] { return r->running == 8; });
        EXPECT_EQ(r->running, 8);
    }
    EXPECT_EQ(server_->lookups_running(), 8u);
    // Meanwhile the local host is answered.
    EXPECT_EQ(ask(services).size(), 7u);
    {
        std::lock_guard<std::mutex> l(r->m);
        r->open = true;
    }
    r->cv.notify_all();
    // Every name comes in; the senders with a name are answered, the others not.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((server_->lookups_running() || server_->counters().name_lookups.load() < lookups + 20) &&
           std::chrono::steady_clock::now() < deadline) {
        server_->collect_names();
        std::this_thread::yield();
    }
    EXPECT_EQ(server_->counters().name_lookups.load(), lookups + 20);
    EXPECT_EQ(r->most, 8);
    EXPECT_EQ(r->calls, 20);
    auto unnamed = server_->counters().unnamed_senders.load();
    for (int i = 0; i < 20; ++i) {
        std::string from = "127.0.3." + std::to_string(10 + i);
        std::string got = ask(services, from.c_str());
        if (i % 2) EXPECT_EQ(got, "none") << from;
        else EXPECT_EQ(got.size(), 7u) << from;
    }
    EXPECT_EQ(server_->counters().unnamed_senders.load(), unnamed + 10);
    EXPECT_EQ(r->calls, 20) << "answers are kept, found or not";
    // A minute later they are asked again.
    now_ += std::chrono::seconds(LoginServer::NAME_CACHE_SECONDS + 1);
    EXPECT_EQ(ask(services, "127.0.3.10"), "none");
    while (server_->lookups_running() && std::chrono::steady_clock::now() < deadline)
        server_->collect_names();
    EXPECT_EQ(r->calls, 21);
    EXPECT_EQ(ask(services, "127.0.3.10").size(), 7u);
    server_->set_name_resolver(nullptr);
}

// A request that needs a name waits in a bounded queue, over the server's own socket,
// and is answered once the name is in; requests past the bound are dropped and counted.
TEST_F(LoginHandlerTest, RequestsWaitForTheirNamesInABoundedQueue) {
    auto gate = std::make_shared<std::atomic<bool>>(false);
    server_->set_name_resolver([gate](uint32_t, std::string& name, bool& local) {
        while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        name = "waiting.example";
        local = false;
        return true;
    });
    // Bound to any address, sending from 127.0.4.1: a port the kernel places.
    int fd = bound_socket(SOCK_DGRAM, "0.0.0.0", 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to = loopback(server_->get_port());
    const std::string services = std::string("\x80" "alice\0", 7);
    auto full = server_->counters().name_queue_full.load();
    int sent = 0;
    // In rounds the socket's buffer holds.
    while (sent < LoginServer::MAX_WAITING_FOR_NAME + 5) {
        int round = std::min(50, LoginServer::MAX_WAITING_FOR_NAME + 5 - sent);
        for (int i = 0; i < round; ++i)
            ASSERT_EQ(send_from(fd, "127.0.4.1", services, to), ssize_t(services.size()));
        for (int i = 0; i < round; ++i) LoginServer::process_udp_service_request(server_, nullptr);
        sent += round;
    }
    EXPECT_EQ(server_->waiting_for_names(), size_t(LoginServer::MAX_WAITING_FOR_NAME));
    EXPECT_EQ(server_->counters().name_queue_full.load(), full + 5);
    gate->store(true);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->waiting_for_names() && std::chrono::steady_clock::now() < deadline) server_->collect_names();
    EXPECT_EQ(server_->waiting_for_names(), 0u);
    int replies = 0;
    char buf[64];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) == 7) ++replies;
    EXPECT_EQ(replies, LoginServer::MAX_WAITING_FOR_NAME);
    close(fd);
    server_->set_name_resolver(nullptr);
}

// The turns go round the senders' owners: under a backlog a user sending from many ports
// of this host has one turn, as one sending from one. Fifty datagrams from fifty ports of
// one user, then one from another user's port: the other's is answered among the first
// few (the queues made before the backlog count on their own; keyed by address and port
// it was the fifty-first). The owners told by the test, and by the kernel: the fifty then
// come from a child that has become another user (when the test may change user).
TEST_F(LoginHandlerTest, AUserSendingFromManyPortsHasOneTurn) {
    constexpr int kPorts = 50;
    const std::string request = std::string("\x84" "alice\0", 7);
    const sockaddr_in to = loopback(server_->get_port());
    for (bool kernel : {false, true}) {
        SCOPED_TRACE(kernel ? "owners from the kernel" : "owners from the test");
        if (kernel && geteuid() != 0) {
            std::printf("the kernel's owners are not tried: the test may not change user\n");
            continue;
        }
        int ready[2], release[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
        std::vector<int> socks;
        std::set<unsigned short> many;
        pid_t child = -1;
        if (kernel) {
            // The child sends from its fifty sockets and keeps them open until released.
            child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
                for (int i = 0; i < kPorts; ++i) {
                    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                    sockaddr_in from = loopback(0, "0.0.0.0");
                    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
                        sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                               sizeof to) != ssize_t(request.size()))
                        _exit(3);
                }
                char b = 1;
                if (write(ready[1], &b, 1) != 1) _exit(4);
                pollfd p{release[0], POLLIN, 0};
                poll(&p, 1, 30000);
                _exit(0);
            }
            pollfd p{ready[0], POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 10000), 1) << "the child did not send";
        } else {
            for (int i = 0; i < kPorts; ++i) {
                int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in from = loopback(0, "0.0.0.0");
                ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
                socklen_t l = sizeof from;
                getsockname(fd, reinterpret_cast<sockaddr*>(&from), &l);
                many.insert(ntohs(from.sin_port));
                socks.push_back(fd);
            }
            server_->set_port_owner([&many](const sockaddr_in& sender, uint32_t& uid) {
                uid = many.count(ntohs(sender.sin_port)) ? 65534 : 1000;
                return true;
            });
            for (int fd : socks)
                ASSERT_EQ(sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                          ssize_t(request.size()));
        }
        int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from = loopback(0, "0.0.0.0");
        ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        ASSERT_EQ(sendto(other, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  ssize_t(request.size()));
        server_->drain_udp();
        // One answer a pass: the time a pass may take (kServeSlice), which a loaded machine
        // can use up early, does not decide which datagrams the first answers are.
        for (size_t k = 0; k < LoginServer::kOwnersFromBacklog + 2; ++k) server_->serve_udp(1);
        char reply[16];
        EXPECT_EQ(recv(other, reply, sizeof reply, MSG_DONTWAIT), 4) << "not among the first answered";
        // The rest are answered, in passes a loaded machine may cut short (the suite's
        // later tests share the server); the child may go.
        for (size_t k = 0; k < 4 * kPorts; ++k) server_->serve_udp(4 * kPorts);
        server_->set_port_owner(nullptr);
        close(other);
        for (int fd : socks) close(fd);
        if (child > 0) {
            char b = 1;
            EXPECT_EQ(write(release[1], &b, 1), 1);
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
    }
}

// Once a password check is answered, neither the receive buffer nor the server's working
// copy holds any byte of it.
TEST_F(LoginHandlerTest, PasswordBuffersAreWipedOnceAnswered) {
    const std::string right = verify("alice", "abJnggxhB/yWI");
    auto zero = [](const unsigned char* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (p[i]) return false;
        return true;
    };
    // Through the handler: the working copy.
    EXPECT_EQ(ask(right, "127.0.0.1", kRootPort), result(0));
    EXPECT_TRUE(zero(server_->work_buffer(), right.size() + 1));
    // Through the server's socket: the receive buffer too.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = loopback(server_->get_port());
    ASSERT_EQ(sendto(fd, right.data(), right.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              ssize_t(right.size()));
    // Served until answered: what an earlier test left queued on the shared server comes
    // first.
    char buf[16];
    pollfd p{fd, POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do LoginServer::process_udp_service_request(server_, nullptr);
    while (poll(&p, 1, 10) == 0 && std::chrono::steady_clock::now() < until);
    ASSERT_TRUE(p.revents & POLLIN) << "no answer within 5 s";
    EXPECT_EQ(recv(fd, buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, 4), result(0));
    EXPECT_TRUE(zero(server_->receive_buffer(), LoginServer::MAX_LOGIN_PACKET_LENGTH));
    EXPECT_TRUE(zero(server_->work_buffer(), LoginServer::MAX_LOGIN_PACKET_LENGTH + 1));
    close(fd);
}

}  // namespace
