// The stand-in's logins while another local user (uid 65534) floods the ports its login
// checks go out from (root's reserved ports, 1023 down to 512) with answers of its own
// making, or queues them on each of its login client's sockets between the bind and the
// connect: every association still gets the verdict of the real vx_login's answers. And a
// sender whose checks wait for their turns four deep gets an answer for the next one: a
// refusal with the transient 24, not a connection cut without one.
#include <gtest/gtest.h>

#include <map>

#include "mis_login.h"
#include "mis_test_support.h"
#include "pmi/LoginClient.h"

using namespace mistest;
using logintest::as_user;
using logintest::exit_status;
using logintest::file_text;
using logintest::wait_for_text;

// Named, not anonymous: the tests of this folder are built together, and others have a
// World and an attacker of their own.
namespace forged_logins {

constexpr uid_t kAttacker = 65534;

// "accepted", "refused (<result>) with <error>" or "no answer".
std::string verdict(const RawAnswer& a) {
    if (!a.answered) return "no answer";
    if (a.result == 0) return "accepted";
    AiRefuse refused;
    long e = ai_read_refuse_ui(a.user_info, refused) == AiParse::ok ? refused.error_type : -1;
    return "refused (" + std::to_string(a.result) + ") with " + std::to_string(e);
}

// vx_login and a stand-in that asks it.
struct World {
    Fixture fx;
    Child login, standin;
    unsigned short mis = 0;
    bool start() {
        long daemon = fx.start_login(login);
        if (!daemon) return false;
        if (!standin.start({bin("vx_mis_standin")},
                           fx.standin_env(daemon, {"VX_MIS_LOGIN_TIMEOUT=20",
                                                   "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS}),
                           "vx_mis ready", fx.dir.path + "/standin.err"))
            return false;
        mis = static_cast<unsigned short>(standin.number_after("vx_mis port "));
        return mis != 0;
    }
    std::string errors() const {
        return file_text(fx.dir.path + "/login.err") + file_text(fx.dir.path + "/standin.err");
    }
};

// Processes of the attacker sending forged answers to 127.0.0.1:1023 down to 512 (and
// 1023 down to 1008 eight times as often) as fast as they can until the object goes: a services
// reply saying no password and no access control, seven zero octets, a result 0, a result 19 and a
// short datagram, in turn.
class Flood {
  public:
    // Returns once every process has sent its first round.
    explicit Flood(int processes) {
        int started[2];
        if (pipe2(stop_, O_CLOEXEC) != 0 || pipe2(started, O_CLOEXEC) != 0) return;
        for (int i = 0; i < processes; ++i)
            pids_.push_back(as_user(kAttacker, [this, started] {
                close(stop_[1]);
                close(started[0]);
                const std::string forged[] = {std::string("ab\0\0\1\1\1", 7), std::string(7, '\0'),
                                              std::string(4, '\0'), std::string("\0\0\0\x13", 4),
                                              std::string("\0\x13", 2)};
                int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                if (fd < 0) return 1;
                for (size_t k = 0;; ++k) {
                    const std::string& bytes = forged[k % std::size(forged)];
                    auto send_down_to = [&](int lowest) {
                        for (int port = 1023; port >= lowest; --port) {
                            sockaddr_in to = logintest::loopback(static_cast<unsigned short>(port));
                            sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&to), sizeof to);
                        }
                    };
                    // The whole range, and the first ports a search from the top takes
                    // more often.
                    send_down_to(512);
                    for (int i = 0; i < 8; ++i) send_down_to(1008);
                    if (k == 0 && (write(started[1], "+", 1) != 1 || close(started[1]) != 0))
                        return 2;
                    // Until the test ends it (its end of the pipe closes).
                    pollfd p{stop_[0], POLLIN, 0};
                    if (poll(&p, 1, 0) != 0) return 0;
                }
            }));
        close(stop_[0]);
        stop_[0] = -1;
        close(started[1]);
        char b[8];
        pollfd p{started[0], POLLIN, 0};
        for (size_t got = 0; got < pids_.size() && poll(&p, 1, 10000) == 1;) {
            ssize_t n = read(started[0], b, sizeof b);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        close(started[0]);
    }
    // 0 when every process flooded until it was stopped.
    int stop() {
        if (stop_[1] >= 0) close(stop_[1]);
        stop_[1] = -1;
        int worst = 0;
        for (pid_t pid : pids_) worst = std::max(worst, exit_status(pid));
        pids_.clear();
        return worst;
    }
    ~Flood() { stop(); }

  private:
    int stop_[2] = {-1, -1};
    std::vector<pid_t> pids_;
};

class LoginForgedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the stand-in asks from reserved ports only as root, and "
                            "the attacker is uid 65534";
    }
};

TEST_F(LoginForgedTest, ForgedAnswersOnTheStandinsPortsChangeNoVerdict) {
    World w;
    ASSERT_TRUE(w.start()) << w.errors();
    struct Row {
        const char* what;
        std::string user, cookie;
        const char* want;  // the verdict of vx_login's own answers
        int rounds;        // alice's failures stay under the ten that pace her checks
    } rows[] = {
        {"alice, a wrong cookie", "alice", "abWRONGcook1", "refused (1) with 19", 8},
        {"bob, his right cookie, no connection privilege for vx_datad", "bob", w.fx.cookie("bob"),
         "refused (1) with 22", 20},
        {"alice, her right cookie", "alice", w.fx.cookie("alice"), "accepted", 20},
    };
    // Without the flood first: the verdicts the rows name are vx_login's.
    for (const Row& r : rows)
        EXPECT_EQ(verdict(raw_associate(w.mis, login_ui(r.user, r.cookie))), r.want) << r.what;
    Flood flood(3);
    std::map<std::string, std::string> wrong;
    for (int round = 0; round < 20; ++round)
        for (const Row& r : rows) {
            if (round >= r.rounds) continue;
            const std::string got = verdict(raw_associate(w.mis, login_ui(r.user, r.cookie)));
            if (got != r.want) wrong[r.what] += " #" + std::to_string(round) + ": " + got;
        }
    EXPECT_EQ(flood.stop(), 0) << "the attacker's processes";
    for (const Row& r : rows) EXPECT_EQ(wrong[r.what], "") << r.what;
    EXPECT_EQ(w.errors().find("did not answer"), std::string::npos) << w.errors();
}

// The stand-in's login step with another user's answers queued on each of its login
// client's sockets after the bind and before the connect (the client's before-connect
// hook, in this process): each login gets the verdict of vx_login's own answers.
TEST_F(LoginForgedTest, AnswersQueuedBeforeTheConnectChangeNoVerdict) {
    Fixture fx;
    Child login;
    mis::Settings s;
    s.login_port = static_cast<unsigned short>(fx.start_login(login));
    ASSERT_NE(s.login_port, 0) << file_text(fx.dir.path + "/login.err");
    s.login_timeout = 20;
    const std::string no_password("ab\0\0\1\1\1", 7), result0(4, '\0'), result19("\0\0\0\x13", 4);
    const std::vector<std::string> forged_sets[] = {{no_password, result0}, {result19, no_password}};
    struct Row {
        const char* what;
        std::string user, cookie;
        const char* want;
    } rows[] = {
        {"alice, a wrong cookie", "alice", "abWRONGcook1", "error 19"},
        {"alice, her right cookie", "alice", fx.cookie("alice"), "checked, not privileged"},
        {"bob, his right cookie", "bob", fx.cookie("bob"), "checked, not privileged"},
    };
    // The datagram exchange: the forged answers wait on its sockets.
    LoginClient::set_protocol("UDP");
    for (const auto& forged : forged_sets) {
        logintest::QueuedForger forger(kAttacker, forged);
        ASSERT_TRUE(forger.ready());
        LoginClient::set_before_connect([&](int fd) { forger.queue(fd); });
        for (const Row& r : rows) {
            mis::LoginRequest req;
            req.login_user = r.user;
            req.cookie = r.cookie;
            req.application = "vx_datad";
            req.peer_ip = htonl(INADDR_LOOPBACK);
            req.peer_uid = kAttacker;
            const mis::LoginVerdict v = mis::check_identity(s, req);
            const std::string got = v.error ? "error " + std::to_string(v.error)
                                            : std::string("checked, ") + (v.privileged ? "privileged" : "not privileged");
            EXPECT_EQ(got, r.want) << r.what << " (" << v.rule << ")";
        }
        LoginClient::set_before_connect(nullptr);
        EXPECT_GE(forger.queued(), 6) << "forged answers waited on the login client's sockets";
    }
    LoginClient::set_protocol(nullptr);
}

// A port handed over to the stand-in's login step, run by an ordinary account (uid 4242, as
// `make demo` runs the stand-in): another account (uid 65534) sends the daemon the question
// whether alice exists and wrong checks of alice from a UDP port, and closes it, while the
// daemon, stopped, has read none of them; the stand-in's check of an application logging
// in as carol with a wrong cookie then takes that port's number, the only one the kernel's
// range leaves (a network namespace of its own). Every round: the wrong cookie is refused,
// bob's right one accepted within 1.5 s, and no failure is counted against uid 4242.
TEST_F(LoginForgedTest, APortHandedOverToTheStandinsCheckCarriesNoAnswer) {
    logintest::OwnNetwork net;
    if (!net.ok()) GTEST_SKIP() << "no network namespace can be made here";
    Fixture fx;
    Child login;
    mis::Settings s;
    s.login_port = static_cast<unsigned short>(fx.start_login(login));
    ASSERT_NE(s.login_port, 0) << file_text(fx.dir.path + "/login.err");
    s.login_timeout = 5;
    const unsigned short port = s.login_port == 40000 ? 40001 : 40000;
    ASSERT_TRUE(net.set("ip_local_port_range", std::to_string(port) + " " + std::to_string(port)));
    const sockaddr_in to = logintest::loopback(s.login_port);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(login.pause());
        pid_t attacker = as_user(kAttacker, [&] { return logintest::send_from_port_then_close(port, to, "ab", round); });
        const int sent = exit_status(attacker);
        // The daemon goes on once the check's first socket holds the port.
        logintest::FirstSocketBound bound;
        ASSERT_TRUE(bound.ok());
        pid_t standin = as_user(4242, [&] {
            bound.in_child();
            LoginClient::set_before_connect(bound.hook());
            auto verdict_of = [&](const char* user, const std::string& cookie, bool& slow) {
                mis::LoginRequest req;
                req.login_user = user;
                req.cookie = cookie;
                req.application = "vx_datad";
                req.peer_ip = htonl(INADDR_LOOPBACK);
                req.peer_uid = 4242;
                const auto t0 = std::chrono::steady_clock::now();
                const mis::LoginVerdict v = mis::check_identity(s, req);
                slow = std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(1500);
                return v.error;
            };
            bool slow = false;
            if (verdict_of("carol", "abWRONGcook" + std::to_string(round), slow) != 19) return 1;
            const unsigned right = verdict_of("bob", fx.cookie("bob"), slow);
            return right != 0 ? 2 : slow ? 3 : 0;
        });
        bound.wait();
        ASSERT_TRUE(login.resume());
        ASSERT_EQ(sent, 0) << "uid 65534 could not send from port " << port;
        EXPECT_EQ(exit_status(standin), 0)
            << "1: the wrong cookie was not refused with 19; 2: bob's right one was refused; 3: it took 1.5 s or more";
    }
    login.stop();
    const std::string log = file_text(fx.dir.path + "/login.err");
    EXPECT_EQ(log.find("uid 4242"), std::string::npos) << log;
}

// After ten failures of alice from one sender, its checks of alice are made one a second;
// four wait for their turns, and an association past those is refused at once with the
// transient 24 in an AARE. The ones that waited get their checks' answers (19).
TEST_F(LoginForgedTest, AFifthWaitingCheckIsRefusedWith24) {
    World w;
    ASSERT_TRUE(w.start()) << w.errors();
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(verdict(raw_associate(w.mis, login_ui("alice", "abWRONG" + std::to_string(i)))),
                  "refused (1) with 19");
    ASSERT_TRUE(wait_for_text(w.fx.dir.path + "/standin.err",
                              "failed logins within 60 s for user alice", std::chrono::seconds(20)))
        << w.errors();
    // Seven at once from the same sender (this process's user): one may have its turn at
    // once and four wait, so two or more are past the bound.
    std::vector<int> fds;
    for (int i = 0; i < 7; ++i) {
        int fd = stacktest::connect_to(w.mis);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_aarq_on(fd, login_ui("alice", "abGUESS" + std::to_string(i))));
        fds.push_back(fd);
    }
    std::map<std::string, int> verdicts;
    for (int fd : fds) {
        ++verdicts[verdict(read_answer(fd, std::chrono::seconds(15)))];
        close(fd);
    }
    std::string seen;
    for (auto& [v, n] : verdicts) seen += v + " x" + std::to_string(n) + "; ";
    EXPECT_GE(verdicts["refused (2) with 24"], 2) << seen;
    EXPECT_EQ(verdicts["refused (2) with 24"] + verdicts["refused (1) with 19"], 7) << seen;
}

}  // namespace forged_logins
