// Hostile local users against the login daemon and the stand-in, as a new user would try
// them. An attacker (uid 65534) sends wrong checks of alice in the ways that once had its
// failures counted as someone else's: from sockets closed at once behind a backlog (UDP
// and TCP), from a port shared with SO_REUSEADDR, from ports the victim binds again at
// once, from this host's address outside the loopback network; through the stand-in,
// association requests with wrong cookies, each connection closed right after its
// request. After each, the victims' right checks of alice (root's and uid 4242's, over
// UDP, over TCP to 127.0.0.1 and to 127.0.0.2) are answered 0 within a second, 3 of 3 (a
// port bound again before the daemon asks may cost the victim one turn of the pace),
// and root's and uid 4242's associations as alice through the stand-in are accepted.
// Guessing stays slow: after ten failures of alice a guesser gets about one answer a
// second, whether it keeps one socket or opens fresh ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mis_test_support.h"
#include "pmi/LoginClient.h"
#include "vx_test_port.h"

using namespace mistest;
using logintest::as_user;
using logintest::check_packet;
using logintest::password_check;
using logintest::exit_status;
using logintest::file_text;
using logintest::outside_address;
using logintest::port_of;
using logintest::wait_for_text;

// How soon a sender that never failed must be answered during an attack. One kept among
// the attacker's checks waits for the attacker's turns, a second apart with four waiting,
// or is never answered (its datagrams dropped, its connection among the oldest dropped):
// four seconds or more. A loaded machine delays the daemon too: beside a second copy of
// the suite on six cores the flood's row took up to 2.8 s where it takes milliseconds on
// a quiet one (the figure each row prints). The daemon's own speed under attack is not
// this test's to judge. A sanitized build, whose daemon makes each check several times
// slower while the attacker's connections and datagrams (kernel work) cost it no less, is
// held only to a right answer within the login client's own wait (20 s): under
// AddressSanitizer on two cores shared with three other sanitized programs the flood's row
// answered TCP checks in 2 to 6.6 s, and one of eight went past 5 s now and then.
// In the row of the churn and the flood the victim's datagrams meet a socket the flood keeps
// full and its connections a backlog the churn keeps full, and the kernel drops them as it
// drops the attacker's, whoever sent them: how soon one gets through depends on the machine
// and on the resending (the client's, TCP's), not on the daemon's pacing. Beside two copies
// of the suite its first UDP check took 5.6 s, each later one under 0.1 s. So that row holds
// the victim's checks to the login client's own wait, kClientWaitMs; the other rows, where
// nothing but pacing holds a check back, keep kPromptMs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VX_GUARD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VX_GUARD_SANITIZED 1
#endif
#endif
#ifdef VX_GUARD_SANITIZED
constexpr long kPromptMs = 20000;
#else
constexpr long kPromptMs = 4500;
#endif
// The login client's own wait for an answer (LoginClient::LOGIN_CLIENT_RECV_TIMEOUT's 20 s).
constexpr long kClientWaitMs = 20000;
// How long the victim's checks wait for their answers: 5 s, or the prompt bound's where it
// is longer.
constexpr long kCheckWaitMs = std::max(5000L, kPromptMs);

namespace {

constexpr uid_t kAttacker = 65534;
constexpr uid_t kVictim = 4242;
using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// What a child under `uid` says (fn's text, through a pipe), with " (exit N)" when it did
// not end well.
std::string said_by(uid_t uid, const std::function<std::string()>& fn) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return "no pipe";
    pid_t pid = as_user(uid, [&] {
        close(p[0]);
        const std::string s = fn();
        return write(p[1], s.data(), s.size()) == static_cast<ssize_t>(s.size()) ? 0 : 1;
    });
    close(p[1]);
    std::string out;
    char b[512];
    for (ssize_t n; (n = read(p[0], b, sizeof b)) > 0;) out.append(b, static_cast<size_t>(n));
    close(p[0]);
    if (int st = exit_status(pid)) out += " (exit " + std::to_string(st) + ")";
    return out;
}

// A socket of `type` bound to addr:port (with SO_REUSEADDR when `share`), or -1. A
// datagram socket is bound to any address, as the login client's is, so that its port is
// its own on every address: one bound to an address alone is a sender the daemon does not
// place, and does not answer. It sends from `addr` (send_to's `from`).
int bound(int type, const std::string& addr, unsigned short port, bool share = false) {
    return logintest::bound_socket(type, type == SOCK_DGRAM ? "0.0.0.0" : addr.c_str(), port, share);
}

bool send_to(int fd, const std::string& bytes, unsigned short port, const char* to = "127.0.0.1",
             const std::string& from = "127.0.0.1") {
    sockaddr_in a = logintest::loopback(port, to);
    return logintest::send_from(fd, from.c_str(), bytes, a) == static_cast<ssize_t>(bytes.size());
}

// A backlog in front: `n` existence questions from one socket of `from` that never reads
// its answers (returned, open).
int send_backlog(unsigned short daemon, const std::string& from, int n) {
    int fd = bound(SOCK_DGRAM, from, 0);
    const std::string q = std::string("\x84" "alice") + '\0';
    for (int i = 0; i < n && fd >= 0; ++i) send_to(fd, q, daemon, "127.0.0.1", from);
    return fd;
}

// Sends `bytes` over UDP from a fresh socket of `from` to the port, and closes it at once.
bool udp_and_close(unsigned short port, const std::string& from, const std::string& bytes) {
    int fd = bound(SOCK_DGRAM, from, 0);
    bool ok = fd >= 0 && send_to(fd, bytes, port, "127.0.0.1", from);
    if (fd >= 0) close(fd);
    return ok;
}

// Sends `bytes` over a fresh TCP connection from `from` (port `local`, 0: any) to
// 127.0.0.1:port, and closes it at once (with SO_REUSEADDR when `share`: its port may be
// bound again at once); the local port it had, 0 when it could not be sent.
unsigned short tcp_and_close(unsigned short port, const std::string& from, const std::string& bytes,
                             bool share = false, unsigned short local = 0) {
    int fd = bound(SOCK_STREAM, from, local, share);
    sockaddr_in to = logintest::loopback(port);
    unsigned short mine = 0;
    if (fd >= 0 && logintest::connect_within(fd, to, 1000) &&
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()))
        mine = port_of(fd);
    if (fd >= 0) close(fd);
    return mine;
}

// The victim's right checks of alice: 3 each over UDP, over TCP to 127.0.0.1 and to
// 127.0.0.2. "worst N ms" when each was answered 0 within `limit_ms`, else what was not.
std::string right_checks(unsigned short daemon, const std::string& right, long limit_ms) {
    std::string wrong;
    long worst = 0;
    for (const char* to : {static_cast<const char*>(nullptr), "127.0.0.1", "127.0.0.2"})
        for (int i = 0; i < 3; ++i) {
            auto t0 = Clock::now();
            long got = password_check(daemon, "alice", right, to);
            long ms = ms_since(t0);
            worst = std::max(worst, ms);
            if (got != 0 || ms >= limit_ms)
                wrong += std::string(to ? "TCP to " : "UDP") + (to ? to : "") + " #" + std::to_string(i) +
                         ": " + std::to_string(got) + " in " + std::to_string(ms) + " ms; ";
        }
    return wrong.empty() ? "worst " + std::to_string(worst) + " ms" : wrong;
}

// An association as alice through the stand-in: "accepted in N ms", else its answer.
std::string associate(unsigned short mis, const std::string& aarq) {
    auto t0 = Clock::now();
    int fd = bound(SOCK_STREAM, "127.0.0.1", 0);
    sockaddr_in to = logintest::loopback(mis);
    std::string got;
    bool answered = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                    send(fd, aarq.data(), aarq.size(), MSG_NOSIGNAL) == ssize_t(aarq.size()) &&
                    read_element(fd, got, std::chrono::seconds(10));
    if (fd >= 0) close(fd);
    if (!answered) return "no answer";
    LppPdu r;
    DataUnit du(got.size(), reinterpret_cast<const unsigned char*>(got.data()));
    AcseApdu re;
    if (!decode_lpp_pdu(du.copy(), r) || !r.user_data || !acse_decode(r.user_data, 1, re)) return "undecodable";
    if (re.result != 0) {
        AiRefuse refused;
        long e = ai_read_refuse_ui(re.user_info, refused) == AiParse::ok ? refused.error_type : -1;
        return "refused (" + std::to_string(re.result) + ") with " + std::to_string(e);
    }
    return "accepted in " + std::to_string(ms_since(t0)) + " ms";
}

// vx_login and a stand-in that asks it, fresh for each case.
struct World {
    Fixture fx;
    Child login, standin;
    unsigned short daemon = 0, mis = 0;
    std::string outside = outside_address();
    bool start() {
        daemon = static_cast<unsigned short>(fx.start_login(login));
        if (!daemon) return false;
        if (!standin.start({bin("vx_mis_standin")},
                           fx.standin_env(daemon, {"VX_MIS_LOGIN_TIMEOUT=20", "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS}),
                           "vx_mis ready", fx.dir.path + "/standin.err"))
            return false;
        mis = static_cast<unsigned short>(standin.number_after("vx_mis port "));
        return mis != 0;
    }
    std::string wrong(int i) const { return "abWRONG" + std::to_string(i); }
    std::string aarq(const std::string& cookie) const { return aarq_bytes(login_ui("alice", cookie)); }
    // The first n association requests of alice with wrong cookies.
    std::vector<std::string> wrong_aarqs(int n) const {
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i) v.push_back(aarq(wrong(i)));
        return v;
    }
};

// The attacker's 30 wrong checks of alice at the daemon from `from`, each from a socket
// closed at once (UDP, or TCP connections), behind a backlog of its own.
std::string closed_at_once(const World& w, const std::string& from, bool tcp) {
    return said_by(kAttacker, [&] {
        int backlog = send_backlog(w.daemon, from, 500);
        for (int i = 0; i < 30; ++i) {
            const std::string packet = check_packet("alice", w.wrong(i));
            if (!(tcp ? tcp_and_close(w.daemon, from, packet) != 0 : udp_and_close(w.daemon, from, packet)))
                return "send " + std::to_string(i);
        }
        close(backlog);
        return std::string();
    });
}

// The attacker's 30 association requests of alice with wrong cookies at the stand-in from
// `from`, each connection closed right after its request.
std::string associations_closed_at_once(const World& w, const std::string& from) {
    const std::vector<std::string> wrong = w.wrong_aarqs(30);
    return said_by(kAttacker, [&] {
        for (size_t i = 0; i < wrong.size(); ++i)
            if (!tcp_and_close(w.mis, from, wrong[i])) return "send " + std::to_string(i);
        return std::string();
    });
}

// Two children under the attacker and the victim taking turns through pipes: the attacker
// sends from a port, the victim then binds that port and keeps it. `attack(i)` gives the
// attacker's port of round i after sending from it (0: failed); `hold(port)` binds it as the
// victim (-1: failed). Returns what went wrong, empty when every round went through.
// The attacker's ports are to be ones no other process is handed between its close and
// the victim's bind: those of rebind_ports(), not ones the kernel picks.
std::string rebind_rounds(int rounds, const std::function<unsigned short(int)>& attack,
                          const std::function<int(unsigned short)>& hold) {
    int to_victim[2], to_attacker[2], release[2];
    if (pipe2(to_victim, O_CLOEXEC) || pipe2(to_attacker, O_CLOEXEC) || pipe2(release, O_CLOEXEC)) return "no pipes";
    pid_t victim = as_user(kVictim, [&] {
        for (int fd : {release[1], to_victim[1], to_attacker[0]}) close(fd);
        std::vector<int> held;
        for (unsigned short p; read(to_victim[0], &p, sizeof p) == sizeof p;) {
            int fd = hold(p);
            held.push_back(fd);
            char ok = fd >= 0;
            if (write(to_attacker[1], &ok, 1) != 1) return 1;
        }
        char c;
        return read(release[0], &c, 1) == 0 ? 0 : 1;  // held until the test lets go
    });
    close(release[0]);
    pid_t attacker = as_user(kAttacker, [&] {
        for (int fd : {release[1], to_victim[0], to_attacker[1]}) close(fd);
        for (int i = 0; i < rounds; ++i) {
            unsigned short p = attack(i);
            char ok = 0;
            if (!p || write(to_victim[1], &p, sizeof p) != sizeof p || read(to_attacker[0], &ok, 1) != 1 || !ok)
                return 10 + i;
        }
        return 0;
    });
    int st = exit_status(attacker);
    close(to_victim[1]);
    close(release[1]);
    int vs = exit_status(victim);
    for (int fd : {to_victim[0], to_attacker[0], to_attacker[1]}) close(fd);
    return st || vs ? "attacker " + std::to_string(st) + ", victim " + std::to_string(vs) : "";
}

// `n` ports free over TCP and UDP below the kernel's range for ports it picks, reserved for
// this process (and so for its children) from other test processes: the rounds' ports.
std::vector<unsigned short> rebind_ports(int n) {
    std::vector<unsigned short> ports;
    for (int i = 0; i < n; ++i) ports.push_back(vxtest::free_port());
    return ports;
}

class LoginGuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to run the attacker and the victim as uids 65534 and 4242";
    }
};

TEST_F(LoginGuardTest, NoOnesSocketsRefuseAnotherARightPassword) {
    struct Attack {
        const char* what;
        // The attacker's wrong checks at the daemon; what went wrong, empty when sent.
        std::function<std::string(World&)> at_daemon;
        // Its wrong association requests at the stand-in (null: none of this kind).
        std::function<std::string(World&)> at_standin;
        // Whether a failure may be counted under the victim: a UDP port bound again before
        // the daemon asks about it is the victim's then, as the kernel says. Its checks are
        // then paced, never refused: a right one waits one turn (a second) at most, and is
        // allowed that and a quarter of a second for a loaded machine.
        bool rebinds = false;
    };
    const Attack attacks[] = {
        {"UDP sockets closed at once, behind a backlog",
         [](World& w) { return closed_at_once(w, "127.0.0.1", false); },
         nullptr},
        {"TCP connections closed at once, behind a backlog",
         [](World& w) { return closed_at_once(w, "127.0.0.1", true); },
         [](World& w) { return associations_closed_at_once(w, "127.0.0.1"); }},
        {"a UDP port shared with SO_REUSEADDR",
         [](World& w) {
             // The victim holds 127.0.0.1:P (and any address on P), as a client bound to one
             // address did; the attacker binds any address on P too and sends from there,
             // then an existence question from a socket of its own, whose answer tells that
             // the daemon has read them: it answers none of the shared port's (it does not
             // place their sender), and counts their failures as an unknown local sender's.
             int port_pipe[2], done[2];
             if (pipe2(port_pipe, O_CLOEXEC) || pipe2(done, O_CLOEXEC)) return std::string("no pipes");
             pid_t holder = as_user(kVictim, [&] {
                 // A port free on every address (tests beside this one hold many), kept so
                 // by a socket of the victim's on any address until the holder ends.
                 int any = bound(SOCK_DGRAM, "0.0.0.0", 0, true);
                 int fd = any >= 0 ? logintest::bound_socket(SOCK_DGRAM, "127.0.0.1", port_of(any), true) : -1;
                 unsigned short p = fd >= 0 ? port_of(fd) : 0;
                 if (write(port_pipe[1], &p, sizeof p) != sizeof p || fd < 0) return 1;
                 char c;
                 close(done[1]);
                 return read(done[0], &c, 1) == 0 ? 0 : 1;  // open until the attack is over
             });
             close(port_pipe[1]);
             unsigned short shared = 0;
             pollfd q{port_pipe[0], POLLIN, 0};
             if (poll(&q, 1, 10000) != 1 || read(port_pipe[0], &shared, sizeof shared) != sizeof shared || !shared)
                 return std::string("the victim bound no port");
             close(port_pipe[0]);
             pid_t attacker = as_user(kAttacker, [&] {
                 close(done[1]);
                 int fd = bound(SOCK_DGRAM, "0.0.0.0", shared, true);
                 int own = bound(SOCK_DGRAM, "0.0.0.0", 0);
                 if (fd < 0 || own < 0) return 1;
                 for (int i = 0; i < 10; ++i) send_to(fd, check_packet("alice", w.wrong(i)), w.daemon);
                 send_to(fd, std::string("\x84" "alice") + '\0', w.daemon);
                 send_to(own, std::string("\x84" "alice") + '\0', w.daemon);
                 pollfd q{own, POLLIN, 0};
                 unsigned char b[8];
                 return poll(&q, 1, 10000) == 1 && recv(own, b, sizeof b, 0) == 4 ? 0 : 2;
             });
             close(done[0]);
             int as = exit_status(attacker);
             close(done[1]);
             int hs = exit_status(holder);
             return hs || as ? "holder " + std::to_string(hs) + ", attacker " + std::to_string(as) : std::string();
         },
         nullptr},
        {"UDP ports bound again by the victim at once, behind a backlog",
         [](World& w) {
             int backlog = -1;
             const std::vector<unsigned short> ports = rebind_ports(12);
             if (std::count(ports.begin(), ports.end(), 0)) return std::string("no free ports for the rounds");
             std::string r = rebind_rounds(
                 12,
                 [&](int i) -> unsigned short {
                     if (backlog < 0) backlog = send_backlog(w.daemon, "127.0.0.1", 300);
                     int fd = bound(SOCK_DGRAM, "127.0.0.1", ports[static_cast<size_t>(i)]);
                     unsigned short p = fd >= 0 ? port_of(fd) : 0;
                     if (fd < 0 || !send_to(fd, check_packet("alice", w.wrong(i)), w.daemon)) p = 0;
                     if (fd >= 0) close(fd);
                     return p;
                 },
                 [](unsigned short p) { return logintest::bound_again(SOCK_DGRAM, "0.0.0.0", p); });
             return r;
         },
         [](World& w) {
             const std::vector<std::string> wrong = w.wrong_aarqs(12);
             const std::vector<unsigned short> ports = rebind_ports(12);
             if (std::count(ports.begin(), ports.end(), 0)) return std::string("no free ports for the rounds");
             return rebind_rounds(
                 12,
                 [&](int i) {
                     return tcp_and_close(w.mis, "127.0.0.1", wrong[static_cast<size_t>(i)], true,
                                          ports[static_cast<size_t>(i)]);
                 },
                 [](unsigned short p) { return bound(SOCK_STREAM, "127.0.0.1", p, true); });
         },
         true},
        {"this host's address outside the loopback network, sockets closed at once",
         [](World& w) { return closed_at_once(w, w.outside, false); },
         [](World& w) { return associations_closed_at_once(w, w.outside); }},
    };
    for (const Attack& a : attacks) {
        SCOPED_TRACE(a.what);
        World w;
        ASSERT_TRUE(w.start()) << file_text(w.fx.dir.path + "/login.err") << file_text(w.fx.dir.path + "/standin.err");
        if (std::string(a.what).find("outside") != std::string::npos && w.outside.empty()) {
            std::printf("%s: left out, this host has no address outside the loopback network\n", a.what);
            continue;
        }
        const std::string login_err = w.fx.dir.path + "/login.err";
        const std::string standin_err = w.fx.dir.path + "/standin.err";
        const std::string right = w.fx.cookie("alice");
        ASSERT_EQ(a.at_daemon(w), "");
        // Ten of the wrong checks made: alice's checks from the senders that failed are paced.
        ASSERT_TRUE(wait_for_text(login_err, "failed password checks within 60 s for user alice: its checks from ",
                                  std::chrono::seconds(20)))
            << file_text(login_err);
        for (uid_t victim : {uid_t(0), kVictim}) {
            const long limit = a.rebinds ? 1250 : 1000;
            const std::string got =
                said_by(victim, [&] { return right_checks(w.daemon, right, limit); });
            EXPECT_EQ(got.rfind("worst ", 0), 0u) << "uid " << victim << ": " << got;
            std::printf("%s: uid %u's right checks of alice at vx_login: %s\n", a.what, victim, got.c_str());
        }
        if (a.at_standin) {
            ASSERT_EQ(a.at_standin(w), "");
            ASSERT_TRUE(wait_for_text(standin_err, "failed logins within 60 s for user alice: its associations from ",
                                      std::chrono::seconds(20)))
                << file_text(standin_err);
        }
        const std::string aarq = w.aarq(right);
        for (uid_t victim : {uid_t(0), kVictim}) {
            const std::string got = said_by(victim, [&] { return associate(w.mis, aarq); });
            EXPECT_EQ(got.rfind("accepted", 0), 0u) << "uid " << victim << ": " << got;
            std::printf("%s: uid %u's association as alice: %s\n", a.what, victim, got.c_str());
        }
        // Root's own login needs no password from a connection of root, which the stand-in
        // learns while the connection is live; the same request from uid 4242 is refused.
        const std::string as_root = aarq_bytes(login_ui("root", ""));
        EXPECT_EQ(said_by(0, [&] { return associate(w.mis, as_root); }).rfind("accepted", 0), 0u);
        EXPECT_EQ(said_by(kVictim, [&] { return associate(w.mis, as_root); }), "refused (1) with 19");
        const std::string log = file_text(login_err) + file_text(standin_err);
        EXPECT_EQ(log.find("unchecked"), std::string::npos) << log;
        EXPECT_EQ(log.find("from uid 0,"), std::string::npos) << "closed sockets read as root's: " << log;
        if (!a.rebinds) {
            EXPECT_EQ(log.find("uid 4242"), std::string::npos) << log;
        }
        EXPECT_EQ(log.find(right), std::string::npos) << "no cookie in the log";
    }
}

// Whether this host makes IPv6 sockets.
bool have_ipv6() {
    int probe6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe6 >= 0) close(probe6);
    return probe6 >= 0;
}

// A socket of uid 65534 on another's UDP port that cannot send IPv4 datagrams from it
// (unconnected).
int squat(unsigned short port, const char* v6, bool v6only) {
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int only = v6only ? 1 : 0;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    inet_pton(AF_INET6, v6, &a.sin6_addr);
    if (fd >= 0 && (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0 ||
                    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// The guesser's way through GuessingStaysSlow, with its socket on the daemon's port when
// `squat_at` is given.
void guessing_stays_slow(const char* squat_at, bool v6only) {
    World w;
    ASSERT_TRUE(w.start()) << file_text(w.fx.dir.path + "/login.err") << file_text(w.fx.dir.path + "/standin.err");
    // The guesser's socket on the daemon's port, held until the test is done.
    int held[2];
    ASSERT_EQ(pipe2(held, O_CLOEXEC), 0);
    pid_t holder = -1;
    if (squat_at) {
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        holder = as_user(kAttacker, [&] {
            close(held[1]);
            close(ready[0]);
            int fd = squat(w.daemon, squat_at, v6only);
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(9);
            inet_pton(AF_INET6, "::1", &to.sin6_addr);
            char ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
            char c;
            return write(ready[1], &ok, 1) == 1 && ok && read(held[0], &c, 1) == 0 ? 0 : 1;
        });
        close(ready[1]);
        char ok = 0;
        EXPECT_TRUE(read(ready[0], &ok, 1) == 1 && ok) << "the guesser could not hold the daemon's port";
        close(ready[0]);
    }
    close(held[0]);
    struct Release {
        int fd;
        pid_t pid;
        ~Release() {
            close(fd);
            if (pid > 0) {
                EXPECT_EQ(exit_status(pid), 0);
            }
        }
    } release{held[1], holder};
    ASSERT_EQ(said_by(kAttacker,
                      [&] {
                          std::string r;
                          for (int i = 0; i < 10; ++i) {
                              long got = password_check(w.daemon, "alice", w.wrong(i));
                              if (got != 19) r += "check " + std::to_string(i) + ": " + std::to_string(got) + "; ";
                              std::string s = associate(w.mis, w.aarq(w.wrong(i)));
                              if (s != "refused (1) with 19") r += "association " + std::to_string(i) + ": " + s + "; ";
                          }
                          return r;
                      }),
              "");
    struct Way {
        const char* what;
        bool fresh;    // a fresh socket (or connection) for each guess, else one socket
        bool standin;  // associations at the stand-in, else checks at vx_login
        bool tcp;      // checks at vx_login over TCP
    };
    const Way ways[] = {
        {"vx_login, one socket", false, false, false},
        {"vx_login, a fresh socket a guess", true, false, false},
        {"vx_login, a fresh TCP connection a guess", true, false, true},
        {"the stand-in, a fresh connection a guess", true, true, false},
    };
    int round = 100;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        // What a socket on the daemon's port could change is the daemon's: the stand-in
        // paces its applications itself.
        if (squat_at && way.standin) continue;
        round += 100;
        std::vector<std::string> aarqs;
        for (int i = 0; i < 60; ++i) aarqs.push_back(w.aarq(w.wrong(round + i)));
        const std::string got = said_by(kAttacker, [&] {
            std::vector<int> fds;
            int answers = 0;
            std::string other;
            const auto t0 = Clock::now(), end = t0 + std::chrono::seconds(3);
            auto next = t0;
            for (int i = 0; Clock::now() < end;) {
                if (Clock::now() >= next && i < 60) {
                    int fd = -1;
                    if (way.standin) {
                        fd = bound(SOCK_STREAM, "127.0.0.1", 0);
                        sockaddr_in to = logintest::loopback(w.mis);
                        if (fd >= 0 && (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
                                        send(fd, aarqs[size_t(i)].data(), aarqs[size_t(i)].size(), MSG_NOSIGNAL) < 0))
                            other += "send " + std::to_string(i) + "; ";
                    } else if (way.tcp) {
                        fd = bound(SOCK_STREAM, "127.0.0.1", 0);
                        const std::string packet = check_packet("alice", w.wrong(round + i));
                        if (fd >= 0 && (!logintest::connect_within(fd, logintest::loopback(w.daemon), 1000) ||
                                        send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) < 0))
                            other += "send " + std::to_string(i) + "; ";
                    } else {
                        fd = way.fresh || fds.empty() ? bound(SOCK_DGRAM, "127.0.0.1", 0) : fds[0];
                        send_to(fd, check_packet("alice", w.wrong(round + i)), w.daemon);
                    }
                    if (fds.empty() || way.fresh) fds.push_back(fd);
                    ++i;
                    next += std::chrono::milliseconds(50);
                }
                std::vector<pollfd> ps;
                for (int fd : fds) ps.push_back({fd, POLLIN, 0});
                auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(next, end) - Clock::now());
                if (poll(ps.data(), ps.size(), std::max<int>(0, int(wait.count()))) <= 0) continue;
                for (auto& p : ps) {
                    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    if (way.standin) {
                        std::string el;
                        const bool aare = read_element(p.fd, el, std::chrono::milliseconds(100));
                        // An answer, or a refusal made without looking at the cookie (the
                        // guess came while four of this sender's waited: transient, 24), or
                        // the end of the connection: no more from it.
                        std::replace(fds.begin(), fds.end(), p.fd, -1);
                        if (aare) {
                            LppPdu r;
                            DataUnit du(el.size(), reinterpret_cast<const unsigned char*>(el.data()));
                            AcseApdu re;
                            AiRefuse refused;
                            if (decode_lpp_pdu(du.copy(), r) && r.user_data && acse_decode(r.user_data, 1, re)) {
                                const bool busy = re.result == 2 &&
                                                  ai_read_refuse_ui(re.user_info, refused) == AiParse::ok &&
                                                  refused.error_type == 24;
                                if (busy) {
                                    close(p.fd);
                                    continue;
                                }
                                ++answers;
                                if (re.result != 1 || ai_read_refuse_ui(re.user_info, refused) != AiParse::ok ||
                                    refused.error_type != 19)
                                    other += "an answer not 19; ";
                            }
                        }
                        close(p.fd);
                    } else {
                        unsigned char b[8];
                        if (recv(p.fd, b, sizeof b, MSG_DONTWAIT) == 4) {
                            ++answers;
                            if (b[3] != 19) other += "an answer not 19; ";
                        }
                        if (way.tcp) {  // answered or ended: no more from it
                            std::replace(fds.begin(), fds.end(), p.fd, -1);
                            close(p.fd);
                        }
                    }
                }
                fds.erase(std::remove(fds.begin(), fds.end(), -1), fds.end());
            }
            for (int fd : fds) close(fd);
            return std::to_string(answers) + " answers; " + other;
        });
        std::printf("%s: the guesser got %s\n", way.what, got.c_str());
        const int answers = std::atoi(got.c_str());
        EXPECT_LE(answers, 5) << got;
        EXPECT_GE(answers, 1) << got;
        EXPECT_EQ(got.find(";", got.find(";") + 1), std::string::npos) << got;
    }
    const std::string log = file_text(w.fx.dir.path + "/login.err");
    EXPECT_EQ(log.find("unchecked"), std::string::npos);
    EXPECT_NE(log.find("for user alice: its checks from uid " + std::to_string(kAttacker) + ","), std::string::npos)
        << log;
}

// After ten failures of alice, a guesser (uid 65534) gets about one answer a second,
// whether it keeps one socket or opens a fresh one for each guess: guessing every 50 ms
// for three seconds, at most five answers (the first turn at once, then one a second, and
// a second's slack for a loaded machine), at vx_login over UDP and TCP and in AAREs at the
// stand-in; each answer it gets is a check's (19). The guesses past its turns wait, up
// to four, or get no answer, as a datagram the kernel drops. So too when the guesser
// holds a socket on the daemon's own UDP port before the daemon's first look-up, one
// that names several owners of the port (an IPv6 socket on [::1], or on [::] with
// IPV6_V6ONLY, connected): the daemon still names each guess's sender, "uid 65534".
TEST_F(LoginGuardTest, GuessingStaysSlow) {
    const bool v6 = have_ipv6();
    struct Squat {
        const char* what;
        const char* at;  // the guesser's IPv6 address on the daemon's port; null: none
        bool v6only;
    };
    const Squat squats[] = {
        {"nothing on the daemon's port", nullptr, false},
        {"a connected [::1] on the daemon's port", "::1", false},
        {"a connected [::] with IPV6_V6ONLY on the daemon's port", "::", true},
    };
    for (const Squat& q : squats) {
        SCOPED_TRACE(q.what);
        if (q.at && !v6) {
            std::printf("%s: left out, no IPv6 here\n", q.what);
            continue;
        }
        guessing_stays_slow(q.at, q.v6only);
    }
}


// Idle TCP connections to the daemon, opened as fast as they can be, the oldest closed past
// 100 (more than the daemon keeps of one sender), until `stop` is readable.
int churn_idle_connections(unsigned short daemon, int stop) {
    std::deque<int> idle;
    const sockaddr_in to = logintest::loopback(daemon);
    for (;;) {
        pollfd s{stop, POLLIN, 0};
        if (poll(&s, 1, 0) != 0) break;
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return 1;
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        idle.push_back(fd);
        if (idle.size() > 100) {
            close(idle.front());
            idle.pop_front();
        }
    }
    for (int fd : idle) close(fd);
    return 0;
}

// Wrong checks of alice from 2,000 UDP sockets of `from`, sent as fast as they can be, until
// `stop` is readable.
int flood_checks(unsigned short daemon, const std::string& from, int stop) {
    std::vector<int> fds;
    for (int i = 0; i < 2000; ++i) {
        int fd = bound(SOCK_DGRAM, from, 0);
        if (fd < 0) return 1;
        fds.push_back(fd);
    }
    for (size_t i = 0;; ++i) {
        if (i % 1000 == 0) {
            pollfd s{stop, POLLIN, 0};
            if (poll(&s, 1, 0) != 0) break;
        }
        send_to(fds[i % fds.size()], check_packet("alice", "abFLOOD" + std::to_string(i % 100000)), daemon,
                "127.0.0.1", from);
    }
    for (int fd : fds) close(fd);
    return 0;
}

// A held attack while a sender that never failed logs in. The victim (uid 4242) binds a UDP
// socket on any address, as the login client does; the attacker (uid 65534) may squat its
// port with an IPv6 socket that cannot send from it, then sends a fresh wrong check of
// alice every 20 ms until the victim is done: from sockets closed at once, from one socket
// it keeps and over TCP connections closed at once, so that its checks are held back.
// One row adds, meanwhile, idle TCP connections opened as fast as they can be (the oldest
// closed past 100) and a flood of wrong checks from 2,000 sockets of this host's address
// outside the loopback network. Two seconds in, once alice's checks are paced, the
// victim's right checks over UDP from its socket (sent again while unanswered, as the
// login client does) and over TCP with the library's client are each answered 0 before
// the attacker's turns could have come (kPromptMs; in the row of the churn and the flood,
// within the client's own wait), and the daemon never names the victim among the senders
// it paces.
TEST_F(LoginGuardTest, ANeverFailedSenderIsAnsweredPromptlyDuringAHeldAttack) {
    const bool v6 = have_ipv6();
    struct Attack {
        const char* what;
        const char* squat_at;  // the attacker's IPv6 address on the victim's port; null: none
        bool v6only;
        // Besides: idle TCP connections past the daemon's bound churned, and a flood of wrong
        // checks from 2,000 sockets of this host's address outside the loopback network.
        bool churn_and_flood = false;
    };
    const Attack attacks[] = {
        {"no squat", nullptr, false},
        {"[::1] on the victim's port", "::1", false},
        {"[::] with IPV6_V6ONLY on the victim's port", "::", true},
        {"idle TCP connections churned and a flood from this host's outside address", nullptr, false, true},
    };
    for (const Attack& a : attacks) {
        SCOPED_TRACE(a.what);
        if (a.squat_at && !v6) {
            std::printf("%s: left out, no IPv6 here\n", a.what);
            continue;
        }
        World w;
        ASSERT_TRUE(w.start()) << file_text(w.fx.dir.path + "/login.err");
        if (a.churn_and_flood && w.outside.empty()) {
            std::printf("%s: left out, this host has no address outside the loopback network\n", a.what);
            continue;
        }
        const std::string login_err = w.fx.dir.path + "/login.err";
        const std::string right = w.fx.cookie("alice");
        int port_pipe[2], go[2], result[2], stop[2], warm[2];
        ASSERT_EQ(pipe2(port_pipe, O_CLOEXEC) | pipe2(go, O_CLOEXEC) | pipe2(result, O_CLOEXEC) |
                      pipe2(stop, O_CLOEXEC) | pipe2(warm, O_CLOEXEC),
                  0);
        pid_t victim = as_user(kVictim, [&] {
            close(go[1]);
            close(result[0]);
            int fd = bound(SOCK_DGRAM, "0.0.0.0", 0);
            unsigned short p = fd >= 0 ? port_of(fd) : 0;
            char b;
            if (write(port_pipe[1], &p, sizeof p) != sizeof p || fd < 0 || read(go[0], &b, 1) != 1) return 1;
            std::string wrong, each;
            long worst = 0;
            const std::string packet = check_packet("alice", right);
            const long bound_ms = a.churn_and_flood ? kClientWaitMs : kPromptMs;
            const long wait_ms = std::max(kCheckWaitMs, bound_ms);
            for (int i = 0; i < 8; ++i) {
                const bool tcp = i % 2 == 1;
                auto t0 = Clock::now();
                long got = -1;
                if (tcp) {
                    // As the login client checks: its connects, tried again in short steps
                    // while a backlog the churn keeps full drops them, not TCP's own second
                    // and more between tries.
                    unsigned error = 0;
                    DataUnit text;
                    LoginClient c("127.0.0.1", error, text, w.daemon);
                    c.limit_step(std::chrono::milliseconds(wait_ms));
                    got = c.verify_password("alice", right.c_str(), error, text) ? 0 : error ? long(error) : -1;
                } else {
                    // Sent again as the login client does while no answer comes (a flood
                    // keeps the daemon's socket full: the kernel drops what comes then).
                    unsigned char r[8];
                    for (int wait = 50; got < 0 && ms_since(t0) < wait_ms && send_to(fd, packet, w.daemon);
                         wait = std::min(wait * 2, 1000)) {
                        pollfd q{fd, POLLIN, 0};
                        if (poll(&q, 1, wait) == 1 && recv(fd, r, sizeof r, 0) == 4) got = r[3];
                    }
                }
                long ms = ms_since(t0);
                worst = std::max(worst, ms);
                each += (i ? " " : "") + std::to_string(ms);
                if (got != 0 || ms >= bound_ms)
                    wrong += std::string(tcp ? "TCP" : "UDP") + " #" + std::to_string(i) + ": " + std::to_string(got) +
                             " in " + std::to_string(ms) + " ms; ";
            }
            const std::string out =
                (wrong.empty() ? "worst " + std::to_string(worst) + " ms" : wrong) + " (each: " + each + " ms)";
            return write(result[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1;
        });
        close(port_pipe[1]);
        close(go[0]);
        close(result[1]);
        unsigned short port = 0;
        pollfd q{port_pipe[0], POLLIN, 0};
        ASSERT_TRUE(poll(&q, 1, 10000) == 1 && read(port_pipe[0], &port, sizeof port) == sizeof port && port);
        close(port_pipe[0]);
        pid_t attacker = as_user(kAttacker, [&] {
            close(stop[1]);
            close(warm[0]);
            int held = a.squat_at ? squat(port, a.squat_at, a.v6only) : -1;
            if (a.squat_at && held < 0) return 2;
            int kept = bound(SOCK_DGRAM, "127.0.0.1", 0);
            const auto t0 = Clock::now();
            bool told = false;
            for (int i = 0;; ++i) {
                pollfd s{stop[0], POLLIN, 0};
                if (poll(&s, 1, 20) != 0) return 0;  // the test is done with it
                const std::string packet = check_packet("alice", w.wrong(i));
                switch (i % 3) {
                    case 0: udp_and_close(w.daemon, "127.0.0.1", packet); break;
                    case 1: send_to(kept, packet, w.daemon); break;
                    default: tcp_and_close(w.daemon, "127.0.0.1", packet); break;
                }
                // Two seconds in, the attack holds checks of every kind: the victim may start.
                // (Counted in time, not in checks: beside the churn, a connection of the
                // attacker's own may wait a second for room in the listen queue.)
                if (!told && i >= 2 && ms_since(t0) >= 2000) {
                    if (write(warm[1], "w", 1) != 1) return 3;
                    told = true;
                }
            }
        });
        std::vector<pid_t> besides;
        if (a.churn_and_flood) {
            besides.push_back(as_user(kAttacker, [&] {
                close(stop[1]);
                return churn_idle_connections(w.daemon, stop[0]);
            }));
            besides.push_back(as_user(kAttacker, [&] {
                close(stop[1]);
                return flood_checks(w.daemon, w.outside, stop[0]);
            }, 2100));
        }
        close(stop[0]);
        close(warm[1]);
        pollfd wq{warm[0], POLLIN, 0};
        EXPECT_EQ(poll(&wq, 1, 20000), 1) << "the attack did not get going";
        close(warm[0]);
        const bool paced = wait_for_text(login_err, "failed password checks within 60 s for user alice: its checks from ",
                                         std::chrono::seconds(20));
        char b = 1;
        EXPECT_EQ(write(go[1], &b, 1), 1);
        close(go[1]);
        std::string got;
        char buf[512];
        for (ssize_t n; (n = read(result[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        close(result[0]);
        EXPECT_EQ(exit_status(victim), 0);
        close(stop[1]);
        EXPECT_EQ(exit_status(attacker), 0);
        for (pid_t pid : besides) EXPECT_EQ(exit_status(pid), 0);
        ASSERT_TRUE(paced) << file_text(login_err);
        EXPECT_EQ(got.rfind("worst ", 0), 0u) << got;
        std::printf("%s: uid 4242's right checks of alice during the attack: %s\n", a.what, got.c_str());
        const std::string log = file_text(login_err);
        EXPECT_EQ(log.find("uid 4242"), std::string::npos) << log;
        EXPECT_EQ(log.find("unchecked"), std::string::npos) << log;
    }
}

// The local ports of uid's IPv4 UDP sockets, as every user reads them (/proc/net/udp).
std::vector<unsigned short> udp_ports_of(uid_t uid) {
    std::vector<unsigned short> ports;
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, st, queues, tr, retr;
        unsigned long owner = 0;
        if (!(f >> sl >> local >> remote >> st >> queues >> tr >> retr >> owner) || owner != uid) continue;
        const size_t colon = local.find(':');
        if (colon != std::string::npos)
            ports.push_back(static_cast<unsigned short>(std::stoul(local.substr(colon + 1), nullptr, 16)));
    }
    return ports;
}

// A stand-in run as an ordinary account (uid 4244, as `make demo` runs it under one) asks
// vx_login with the library's client. Two guessing applications of another account
// (uid 65534) associate as alice with wrong cookies while an injector of that account
// reads the stand-in's UDP ports as they come and goes, binds each on 127.0.0.2 and sends
// the daemon, with 127.0.0.1 as their source, a right check of bob and the question
// whether alice exists (both answered 0): the client's socket, bound to any address,
// leaves it no port to bind while it is held, and no wrong cookie is accepted. A right
// cookie is accepted after.
TEST_F(LoginGuardTest, AStandinOfAnOrdinaryAccountAcceptsNoWrongCookieBesideAnInjector) {
    // An account of its own, which no test beside this one runs anything under: the ports
    // the injector reads are the stand-in's.
    constexpr uid_t kStandin = 4244;
    // That account runs the build's stand-in: a checkout below a folder it cannot enter
    // (a clone in root's home) leaves it out of reach.
    const std::string program = bin("vx_mis_standin");
    if (exit_status(as_user(kStandin, [&] {
            return access(program.c_str(), X_OK) == 0 && access(VX_TEST_STANDARDS, R_OK | X_OK) == 0 ? 0 : 1;
        })) != 0)
        GTEST_SKIP() << "uid " << kStandin << " cannot reach " << program
                     << " or the standards' folder (a checkout below a private folder)";
    World w;
    w.daemon = static_cast<unsigned short>(w.fx.start_login(w.login));
    ASSERT_NE(w.daemon, 0) << w.login.failure << file_text(w.fx.dir.path + "/login.err");
    // The stand-in's folder and data are its account's (the password file stays root's).
    ASSERT_EQ(chown(w.fx.dir.path.c_str(), kStandin, kStandin), 0);
    ASSERT_EQ(chown(w.fx.objects.c_str(), kStandin, kStandin), 0);
    ASSERT_TRUE(w.standin.start({bin("vx_mis_standin")},
                                w.fx.standin_env(w.daemon, {"VX_MIS_LOGIN_TIMEOUT=20",
                                                            "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS}),
                                "vx_mis ready", w.fx.dir.path + "/standin.err",
                                {"setpriv", "--reuid=" + std::to_string(kStandin),
                                 "--regid=" + std::to_string(kStandin), "--clear-groups"}))
        << w.standin.failure << file_text(w.fx.dir.path + "/standin.err");
    w.mis = static_cast<unsigned short>(w.standin.number_after("vx_mis port "));
    ASSERT_NE(w.mis, 0);
    int stop[2], counts[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(counts, O_CLOEXEC), 0);
    const std::string bob = check_packet("bob", w.fx.cookie("bob")), exists = std::string("\x84" "alice") + '\0';
    const unsigned short daemon = w.daemon;
    // The injector, until told to stop: its binds of a port uid 4244 still held (by its
    // table read again after the bind), and of all its tries.
    pid_t injector = as_user(kAttacker, [&] {
        close(stop[1]);
        close(counts[0]);
        const sockaddr_in to = logintest::loopback(daemon);
        long tries = 0, beside = 0;
        for (;;) {
            pollfd p{stop[0], POLLIN, 0};
            if (poll(&p, 1, 0) != 0) break;
            for (unsigned short port : udp_ports_of(kStandin)) {
                ++tries;
                const int fd = logintest::bound_socket(SOCK_DGRAM, "127.0.0.2", port);
                if (fd < 0) continue;
                const auto now = udp_ports_of(kStandin);
                if (std::find(now.begin(), now.end(), port) != now.end()) ++beside;
                for (int k = 0; k < 3; ++k) {
                    logintest::send_from(fd, "127.0.0.1", bob, to);
                    logintest::send_from(fd, "127.0.0.1", exists, to);
                }
                close(fd);
            }
        }
        const long out[] = {tries, beside};
        return write(counts[1], out, sizeof out) == sizeof out ? 0 : 1;
    });
    close(counts[1]);
    // Two guessing applications, side by side: their wrong cookies' associations accepted.
    std::vector<std::pair<pid_t, int>> guessers;
    for (int g = 0; g < 2; ++g) {
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const std::vector<std::string> wrong = w.wrong_aarqs(10 * (g + 1));
        pid_t pid = as_user(kAttacker, [&, g] {
            close(out[0]);
            int accepted = 0;
            for (size_t i = static_cast<size_t>(10 * g); i < wrong.size(); ++i)
                if (associate(w.mis, wrong[i]).rfind("accepted", 0) == 0) ++accepted;
            return write(out[1], &accepted, sizeof accepted) == sizeof accepted ? 0 : 1;
        });
        close(out[1]);
        guessers.emplace_back(pid, out[0]);
    }
    int accepted = 0;
    for (auto& [pid, fd] : guessers) {
        int a = -1;
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 120000), 1) << "a guessing application did not finish";
        EXPECT_EQ(read(fd, &a, sizeof a), static_cast<ssize_t>(sizeof a));
        accepted += a < 0 ? 0 : a;
        close(fd);
        EXPECT_EQ(exit_status(pid), 0);
    }
    close(stop[1]);
    long seen[2] = {-1, -1};
    EXPECT_EQ(read(counts[0], seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    close(counts[0]);
    close(stop[0]);
    EXPECT_EQ(exit_status(injector), 0);
    std::printf("20 wrong cookies from two guessing applications: %d accepted; the injector bound 127.0.0.2 at a "
                "port uid 4244 still held %ld times in %ld tries\n",
                accepted, seen[1], seen[0]);
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(seen[1], 0);
    const std::string right = associate(w.mis, w.aarq(w.fx.cookie("alice")));
    EXPECT_EQ(right.rfind("accepted", 0), 0u) << right << file_text(w.fx.dir.path + "/standin.err");
}

}  // namespace
