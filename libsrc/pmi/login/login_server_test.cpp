// A real vx_login on loopback, asked one table of requests over UDP and over TCP, by a
// Python socket peer (every packet, from the local host or from 127.0.0.2, which has no
// name) and by LoginClient.
#include <gtest/gtest.h>
#include <dirent.h>
#include <shadow.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <functional>
#include <thread>

#include "login_test_support.h"
#include "pmi/Debug.h"
#include "pmi/LoginClient.h"
#include "pmi/LoginFailures.h"
#include "pmi/PasswordTty.h"
#include "pmi/Sanitizer.h"
#include "vx_test_port.h"
#include "vx_test_require.h"

// This file's cases and helpers, apart from the other files built with it.
namespace login_server_test_cases {

using namespace logintest;

// How soon an honest right check is answered beside another account's attack: 1.5 s. A
// sanitizer's build runs the daemon and the attackers several times slower, and its CI step
// runs beside other programs' shards, so there the bound is the looser one below.
constexpr std::chrono::milliseconds kRightCheckBound{(VX_ASAN || VX_TSAN) ? 5000 : 1500};

namespace {

// Sends each "src hex" line of stdin from a socket bound to src (an address, address:port,
// or address:reserved for whichever reserved port is free: tests and clients running beside
// this one hold some);
// prints the reply in hex
// or "none". A UDP request is followed by a marker request from a second socket: the
// daemon answers in order, so once the marker's answer is in, any answer to the request
// has been sent.
const char* kPeer = R"PY(
import socket, struct, sys, time
port, proto = int(sys.argv[1]), sys.argv[2]
previous = None  # when the row before was sent
marker = b'\x84vxnosuchuser\0'
IP_PKTINFO = 8
import os
def bound(kind, src, sport, uid=None):
    # A datagram socket is bound to any address, as a client's is, so that its port is its
    # own on every address; it sends from src (IP_PKTINFO). Made by `uid` when given and
    # this is root: the socket is that user's (the kernel's word), though root binds it.
    if uid is not None and os.geteuid() == 0:
        os.seteuid(uid)
        try: s = socket.socket(socket.AF_INET, kind)
        finally: os.seteuid(0)
    else:
        s = socket.socket(socket.AF_INET, kind)
    if kind == socket.SOCK_STREAM:
        # A fixed port is taken again at once, its last connection's close still waiting.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    at = '0.0.0.0' if kind == socket.SOCK_DGRAM else src
    if sport != 'reserved':
        s.bind((at, int(sport)))
        return s
    for p in range(1000, 600, -1):
        try:
            s.bind((at, p))
            return s
        except OSError:
            pass
    raise OSError('no reserved port is free')
def send_from(s, src, pkt):
    info = struct.pack('=I4s4s', 0, socket.inet_aton(src), socket.inet_aton('0.0.0.0'))
    s.sendmsg([pkt], [(socket.IPPROTO_IP, IP_PKTINFO, info)], 0, ('127.0.0.1', port))
def daemons(s, wait):
    # The next datagram from the daemon's address and port; what else reaches the
    # unconnected socket (a port just let go by another program may still get that one's
    # late answers) is dropped unread. None when nothing came in `wait` seconds.
    end = time.monotonic() + wait
    while True:
        left = end - time.monotonic()
        if left <= 0: return None
        s.settimeout(left)
        try: data, at = s.recvfrom(2048)
        except (socket.timeout, BlockingIOError): return None
        if at == ('127.0.0.1', port): return data
for line in sys.stdin.read().splitlines():
    src, hexpkt = line.split(' ')
    src, sport, uid = (src.split(':') + ['0', ''])[:3]
    uid = int(uid) if uid else None
    pkt = bytes.fromhex(hexpkt)
    if proto == 'udp':
        a = bound(socket.SOCK_DGRAM, src, sport, uid)
        b = bound(socket.SOCK_DGRAM, '127.0.0.1', '0')
        sent = time.monotonic()
        send_from(a, src, pkt)
        send_from(b, '127.0.0.1', marker)
        daemons(b, 5)
        got = daemons(a, 0.001)
        out = got.hex() if got is not None else 'none'
        a.close(); b.close()
    else:
        s = bound(socket.SOCK_STREAM, src, sport, uid)
        sent = time.monotonic()
        s.settimeout(5); s.connect(('127.0.0.1', port)); s.sendall(pkt)
        data = b''
        while True:
            d = s.recv(2048)
            if not d: break
            data += d
        s.close()
        out = data.hex() if data else 'none'
    # The answer, and the time from the row before's sending to this row's end: at least
    # what passed at the daemon between the two.
    print(out, int((time.monotonic() - (previous or sent)) * 1000), flush=True)
    previous = sent
)PY";

std::string hex(const std::string& s) {
    std::string h;
    char b[3];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return h;
}

std::string req(int code, const std::string& a, const std::string* b = nullptr) {
    std::string s(1, static_cast<char>(code));
    s += a;
    s += '\0';
    if (b) {
        s += *b;
        s += '\0';
    }
    return s;
}

// A services reply: salt, then bytes 2 to 6; "??" matches any byte.
std::string services(const std::string& salt_hex, int b2, int b3, int b4, int b5) {
    char t[16];
    std::snprintf(t, sizeof t, "%02x%02x%02x%02x01", b2, b3, b4, b5);
    return salt_hex + t;
}

bool matches(const std::string& want, const std::string& got) {
    if (want.size() != got.size()) return false;
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != '?' && want[i] != got[i]) return false;
    return true;
}

struct Row {
    const char* what;
    const char* src;
    std::string packet;
    std::string reply;  // hex, "none" or with "??" wildcards
};

class LoginDaemonTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!have_passlib()) return;
        dir_ = new TempDir;
        users_ = new Users;
        ok_ = users_->make();
        dir_->file("passwords", users_->file_text());
        dir_->file("peer.py", kPeer);
    }
    static void TearDownTestSuite() {
        delete users_;
        delete dir_;
        users_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        VX_REQUIRE(dir_ != nullptr, "python3-passlib");
        ASSERT_TRUE(ok_) << "passlib made no hashes";
    }
    std::vector<std::string> settings() const {
        return {"VX_LOGIN_PASSWORD_FILE=" + dir_->path + "/passwords", "VX_LOGIN_TCP_TIMEOUT=1"};
    }
    std::string err_path() const { return dir_->path + "/daemon.err"; }

    // The answers to `rows`; `spans`, when given, gets for each row the milliseconds from
    // the sending of the row before to its own end.
    std::vector<std::string> ask_peer(unsigned short port, const char* proto,
                                      const std::vector<Row>& rows, std::vector<long>* spans = nullptr) {
        std::string input;
        for (auto& r : rows) input += std::string(r.src) + " " + hex(r.packet) + "\n";
        dir_->file("peer.in", input);
        std::string out = run(std::string(python()) + " " + dir_->path + "/peer.py " +
                              std::to_string(port) + " " + proto + " < " + dir_->path +
                              "/peer.in 2>&1");
        std::vector<std::string> lines;
        std::istringstream s(out);
        for (std::string l; std::getline(s, l);) {
            size_t sp = l.rfind(' ');
            if (sp != std::string::npos && spans) spans->push_back(std::atol(l.c_str() + sp + 1));
            lines.push_back(sp == std::string::npos ? l : l.substr(0, sp));
        }
        return lines;
    }

    static TempDir* dir_;
    static Users* users_;
    static bool ok_;
};

TempDir* LoginDaemonTest::dir_ = nullptr;
Users* LoginDaemonTest::users_ = nullptr;
bool LoginDaemonTest::ok_ = false;

TEST_F(LoginDaemonTest, AnswersTheRequestTableOverUdpAndTcp) {
    const std::string alice_pw = users_->hash["alice"];
    const std::string wrong = alice_pw.substr(0, 2) + "AAAAAAAAAAA";
    const std::string empty_pw, bang = "!", sha = "$6$saltsalt$abcdefghijklmnopqrstuvwxyz";
    const std::string alice_salt = hex(alice_pw.substr(0, 2));
    const std::string full_1024 = [] {
        std::string s = req(0x84, "alice");
        s.resize(1024, 'z');
        return s;
    }();
    const char* L = "127.0.0.1";
    const char* U = "127.0.0.2";  // a sender without a name
    const char* N = "127.0.0.1:0:65534";  // another account's socket (as root; else the test's own)
    const std::vector<Row> rows = {
        {"services, DES user", L, req(0x80, "alice"), services(alice_salt, 1, 1, 0, 0)},
        {"services, older form", L, std::string("alice") + '\0', services(alice_salt, 1, 1, 0, 0)},
        // Without the server's access control nobody but root is a super user.
        {"services, no super user without the server", L, req(0x80, "bob"),
         services(hex(users_->hash["bob"].substr(0, 2)), 1, 1, 0, 0)},
        {"services, root from the local host", L, req(0x80, "root"), "????00000000" "01"},
        {"services, unknown user", L, req(0x80, "vxnosuchuser"), services("2020", 1, 1, 0, 0)},
        {"services, empty hash", L, req(0x80, "empty"), services("2020", 1, 1, 0, 0)},
        {"services, locked hash", L, req(0x80, "locked"), services("2100", 1, 1, 0, 0)},
        {"services, name of 1023 bytes", L, std::string(1, '\x80') + std::string(1023, 'a'),
         services("2020", 1, 1, 0, 0)},
        {"services, unnamed sender", U, req(0x80, "alice"), "none"},
        {"exists, DES user", L, req(0x84, "alice"), "00000000"},
        {"exists, empty hash", L, req(0x84, "empty"), "00000000"},
        {"exists, unknown", L, req(0x84, "vxnosuchuser"), "00000012"},
        {"exists, empty name (2 bytes)", L, req(0x84, ""), "none"},
        {"exists, exactly 1024 bytes", L, full_1024, "00000000"},
        {"exists, unnamed sender", U, req(0x84, "alice"), "00000000"},
        {"password right", L, req(0x83, "alice", &alice_pw), "00000000"},
        {"password wrong", L, req(0x83, "alice", &wrong), "00000013"},
        {"password of unknown user", L, req(0x83, "vxnosuchuser", &alice_pw), "00000012"},
        {"password, empty user", L, req(0x83, "", &alice_pw), "00000012"},
        {"empty hash, empty password", L, req(0x83, "empty", &empty_pw), "00000013"},
        {"locked hash given literally", L, req(0x83, "locked", &bang), "00000013"},
        {"other scheme given literally", L, req(0x83, "sha", &sha), "00000013"},  // [21]
        {"super-user text, library hook", L, req(0x85, "localhost"), "none"},
        {"two bytes", L, std::string("\x84" "a", 2), "none"},
        {"code 0x86", L, req(0x86, "alice"), "none"},
        {"code 0xFF", L, req(0xFF, "alice"), "none"},
        {"switch with a bad value", L, std::string("\x81x\0", 3), "none"},
        // The switches count from root only (SwitchesFromRootOverUdpAndTcp); any other
        // sender, the local host's included, is refused.
        {"access switch on, unnamed sender", "127.0.0.2:0:65534", std::string("\x81" "1\0", 3), "none"},
        {"access switch on, local host", N, std::string("\x81" "1\0", 3), "none"},
        {"access switch off, local host", N, std::string("\x81" "0\0", 3), "none"},
        {"  ... changes nothing", L, req(0x80, "alice"), services(alice_salt, 1, 1, 0, 0)},
        {"services off, unnamed sender", "127.0.0.2:0:65534", std::string("\x82" "0\0", 3), "none"},
        {"services off, local host", N, std::string("\x82" "0\0", 3), "none"},
        {"  ... still answered", L, req(0x80, "alice"), services(alice_salt, 1, 1, 0, 0)},
    };
    for (const char* proto : {"udp", "tcp"}) {
        SCOPED_TRACE(proto);
        Daemon d;
        ASSERT_TRUE(d.start(settings(), err_path())) << d.output();
        auto got = ask_peer(d.port(), proto, rows);
        ASSERT_EQ(got.size(), rows.size()) << (got.empty() ? "" : got.back());
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_TRUE(matches(rows[i].reply, got[i]))
                << rows[i].what << ": want " << rows[i].reply << ", got " << got[i];
        // Asked twice more, the unusable hash is still reported once, without the hash.
        auto again = ask_peer(d.port(), proto, {rows[21], rows[21]});
        ASSERT_EQ(rows[21].what, std::string("other scheme given literally"));
        EXPECT_EQ(again, std::vector<std::string>(2, "00000013"));
        d.stop();
        std::ifstream in(err_path());
        std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The refusals are logged with the sender (the first of each second).
        EXPECT_NE(log.find("vx_login: refused access and password control set to TRUE from 127.0.0.2 port "),
                  std::string::npos) << log;
        size_t said = 0;
        for (size_t p = 0; (p = log.find("password of user sha ", p)) != std::string::npos; ++p)
            ++said;
        EXPECT_EQ(said, std::string(proto) == "udp" ? 1u : 2u) << log;
        EXPECT_EQ(log.find("saltsalt"), std::string::npos) << log;
    }
}

// The same daemon through the project's client, over both transports.
TEST_F(LoginDaemonTest, LoginClientAgainstTheDaemon) {
    for (const char* proto : {"UDP", "TCP"}) {
        SCOPED_TRACE(proto);
        Daemon d;
        ASSERT_TRUE(d.start(settings(), err_path())) << d.output();
        LoginClient::set_protocol(proto);
        unsigned error = 0;
        DataUnit text;
        LoginClient c("localhost", error, text, d.port());
        ASSERT_EQ(error, 0u);
        DataUnit salt;
        DataUnit alice(const_cast<char*>("alice"));
        ASSERT_EQ(c.get_password_salt(alice, salt, error, text), 1) << text.chp();
        EXPECT_EQ(std::string(salt.chp(), 2), users_->hash["alice"].substr(0, 2));
        EXPECT_EQ(c.password_required(alice, error, text), 1u);
        EXPECT_EQ(c.all_access_object_control_enabled(error, text), 1u);
        DataUnit root(const_cast<char*>("root"));
        EXPECT_EQ(c.access_control_enabled(root, error, text), 0u);
        EXPECT_EQ(c.verify_password("alice", users_->hash["alice"].c_str(), error, text), 1);
        EXPECT_EQ(c.is_valid_user("empty", error, text), 1);
        EXPECT_EQ(error, 0u);

        struct Case {
            const char* user;
            const char* password;
            unsigned error;
            const char* text;
        } cases[] = {
            {"alice", "abAAAAAAAAAAA", 19, "Invalid password on the MIS host"},
            {"vxnosuchuser", "abAAAAAAAAAAA", 18, "User does not exist on the MIS host"},
            {"locked", "!", 19, "Invalid password on the MIS host"},
        };
        for (auto& k : cases) {
            unsigned e = 0;
            DataUnit t;
            EXPECT_EQ(c.verify_password(k.user, k.password, e, t), 0) << k.user;
            EXPECT_EQ(e, k.error) << k.user;
            EXPECT_STREQ(t.chp(), k.text);
        }
        unsigned e = 0;
        DataUnit t;
        DataUnit nobody(const_cast<char*>("vxnosuchuser"));
        EXPECT_EQ(c.get_password_salt(nobody, salt, e, t), 0);
        EXPECT_EQ(e, 15u);
        EXPECT_STREQ(t.chp(), "LoginClient: Invalid user name");

        // The switches, sent by the client from a reserved port: only root may (over UDP
        // only where the kernel reserves that port for root).
        if (geteuid() != 0 || (std::string(proto) == "UDP" && LoginServer::unprivileged_port_start() < 1024))
            continue;
        ASSERT_EQ(c.send_access_control_info(1, error, text), 1);
        ASSERT_EQ(c.send_connection_info(0, error, text), 1);
        LoginClient::set_recv_timeout(1);
        LoginClient c2("localhost", error, text, d.port());
        EXPECT_EQ(c2.is_valid_user("alice", error, text), 1);
        if (std::string(proto) == "TCP") {
            // Unanswered (over UDP the same costs the receive time-out), a question says yes.
            e = 0;
            EXPECT_EQ(c2.all_access_control_enabled(e, t), 1u);
            EXPECT_EQ(e, 15u);
        }
        ASSERT_EQ(c2.send_connection_info(1, error, text), 1);
        EXPECT_EQ(c2.all_access_control_enabled(error, text), 1u);
        EXPECT_EQ(c2.all_password_authentication_enabled(error, text), 1u);
        ASSERT_EQ(c2.send_access_control_info(0, error, text), 1);
        LoginClient c3("localhost", error, text, d.port());
        EXPECT_EQ(c3.all_access_control_enabled(error, text), 0u);
        EXPECT_EQ(error, 0u) << text.chp();
        LoginClient::set_recv_timeout(20);
    }
    LoginClient::set_protocol(nullptr);
}

// The switches from root (a reserved port of the local host, a connection of uid 0) are
// honoured, over UDP and TCP; the same requests of another account are not.
TEST_F(LoginDaemonTest, SwitchesFromRootOverUdpAndTcp) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to send from a reserved port";
    const std::string alice_pw = users_->hash["alice"];
    const std::string alice_salt = hex(alice_pw.substr(0, 2));
    const char* L = "127.0.0.1";
    const char* N = "127.0.0.1:0:65534";
    const std::vector<Row> rows = {
        {"access switch on, root", "127.0.0.1:reserved", std::string("\x81" "1\0", 3), "none"},
        {"  ... both settings TRUE", L, req(0x80, "alice"), services(alice_salt, 1, 1, 1, 1)},
        {"access switch off, another account", N, std::string("\x81" "0\0", 3), "none"},
        {"  ... still TRUE", L, req(0x80, "alice"), services(alice_salt, 1, 1, 1, 1)},
        {"access switch off, root", "127.0.0.1:reserved", std::string("\x81" "0\0", 3), "none"},
        {"  ... no password needed", L, req(0x80, "alice"), services(alice_salt, 0, 1, 0, 0)},
        {"services off, root", "127.0.0.1:reserved", std::string("\x82" "0\0", 3), "none"},
        {"  ... services unanswered", L, req(0x80, "alice"), "none"},
        {"  ... password still answered", L, req(0x83, "alice", &alice_pw), "00000000"},
        {"  ... existence still answered", L, req(0x84, "alice"), "00000000"},
        {"services on, another account", N, std::string("\x82" "1\0", 3), "none"},
        {"  ... still unanswered", L, req(0x80, "alice"), "none"},
        {"services on, root", "127.0.0.1:reserved", std::string("\x82" "1\0", 3), "none"},
        {"  ... answered again", L, req(0x80, "alice"), services(alice_salt, 0, 1, 0, 0)},
    };
    for (const char* proto : {"udp", "tcp"}) {
        SCOPED_TRACE(proto);
        // A datagram's reserved port is root's only where the kernel keeps it so.
        if (std::string(proto) == "udp" && LoginServer::unprivileged_port_start() < 1024) continue;
        Daemon d;
        std::string err = dir_->path + "/switch-" + proto + ".err";
        ASSERT_TRUE(d.start(settings(), err)) << d.output();
        auto got = ask_peer(d.port(), proto, rows);
        ASSERT_EQ(got.size(), rows.size()) << (got.empty() ? "" : got.back());
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_TRUE(matches(rows[i].reply, got[i]))
                << rows[i].what << ": want " << rows[i].reply << ", got " << got[i];
        d.stop();
        std::ifstream in(err);
        std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(log.find("vx_login: services switched off by root at 127.0.0.1 port "),
                  std::string::npos) << log;
        EXPECT_NE(log.find("vx_login: refused access and password control set to FALSE from 127.0.0.1 port "),
                  std::string::npos) << log;
    }
}

// Guessing at the daemon: after ten wrong passwords for alice from one local user (two
// addresses of this host, one owner of the port) its checks of alice are paced, logged
// once: the next is made at once, the one after within the same second is held back for
// the sender's next turn (never answered unchecked), while that sender's checks of other
// users are made as ever. On a busy machine the daemon may see the right check a second or
// more after the turn before: then its answer comes at once, rightly.
TEST_F(LoginDaemonTest, GuessingPacesTheUser) {
    const std::string alice_pw = users_->hash["alice"];
    const std::string bob_pw = users_->hash["bob"];
    const std::string wrong = alice_pw.substr(0, 2) + "AAAAAAAAAAA";
    const std::string wrong2 = alice_pw.substr(0, 2) + "BBBBBBBBBBB";
    std::vector<Row> rows;
    for (int i = 0; i < 10; ++i)
        rows.push_back({"wrong", i % 2 ? "127.0.0.1" : "127.0.0.3", req(0x83, "alice", &wrong), "00000013"});
    rows.push_back({"wrong, the sender's turn", "127.0.0.1", req(0x83, "alice", &wrong2), "00000013"});
    rows.push_back({"right, held back for the next turn", "127.0.0.1", req(0x83, "alice", &alice_pw), "none"});
    rows.push_back({"another user", "127.0.0.1", req(0x83, "bob", &bob_pw), "00000000"});
    Daemon d;
    std::string err = dir_->path + "/guess.err";
    ASSERT_TRUE(d.start(settings(), err)) << d.output();
    std::vector<long> spans;
    auto got = ask_peer(d.port(), "udp", rows, &spans);
    ASSERT_EQ(got.size(), rows.size());
    ASSERT_EQ(spans.size(), rows.size());
    const size_t held = rows.size() - 2;
    const auto turn = std::chrono::duration_cast<std::chrono::milliseconds>(login_detail::UserPace::TURN).count();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i == held && spans[i] >= turn && got[i] == "00000000") continue;  // its turn had come
        EXPECT_EQ(got[i], rows[i].reply) << i << " " << rows[i].what << ", " << spans[i] << " ms after the row before";
    }
    d.stop();
    const std::string log = file_text(err);
    const std::string line = "failed password checks within 60 s for user alice: its checks from uid " +
                             std::to_string(getuid()) + ", which failed, are made one a second";
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged once: " << log;
    EXPECT_EQ(log.find(alice_pw), std::string::npos) << log;
}

// A flood of services requests from an address without a name (whose look-up the daemon
// used to wait for, one request at a time) while the local host logs in: each login is
// answered at once. The flood comes in rounds of 100 datagrams, each closed by a
// request the daemon answers in turn, so that no datagram is lost to a full queue.
TEST_F(LoginDaemonTest, FloodFromAnUnnamedAddressDoesNotHoldUpTheLocalHost) {
    Daemon d;
    ASSERT_TRUE(d.start(settings(), err_path())) << d.output();
    std::atomic<bool> done{false};
    std::atomic<int> flooded{0}, rounds{0};
    std::thread flood([&] {
        // Bound to any address, sending from 127.0.0.2: a port the kernel places.
        int fd = bound_socket(SOCK_DGRAM, "0.0.0.0", 0);
        sockaddr_in to = loopback(d.port());
        const std::string r = req(0x80, "alice"), marker = req(0x84, "alice");
        while (!done.load() || flooded.load() < 2000) {
            for (int i = 0; i < 100; ++i)
                if (send_from(fd, "127.0.0.2", r, to) > 0) ++flooded;
            send_from(fd, "127.0.0.2", marker, to);
            pollfd p{fd, POLLIN, 0};
            char b[16];
            if (poll(&p, 1, 5000) != 1 || recv(fd, b, sizeof b, 0) != 4) break;
            ++rounds;
        }
        close(fd);
    });
    while (flooded.load() < 100) std::this_thread::yield();
    LoginClient::set_protocol("UDP");
    LoginClient::set_recv_timeout(5);
    std::chrono::steady_clock::duration worst{};
    int ok = 0;
    for (int i = 0; i < 20; ++i) {
        unsigned error = 0;
        DataUnit text;
        LoginClient c("localhost", error, text, d.port());
        auto t0 = std::chrono::steady_clock::now();
        DataUnit salt;
        ok += c.get_password_salt(DataUnit(const_cast<char*>("alice")), salt, error, text) &&
              c.verify_password("alice", users_->hash["alice"].c_str(), error, text);
        worst = std::max(worst, std::chrono::steady_clock::now() - t0);
    }
    done = true;
    flood.join();
    LoginClient::set_recv_timeout(20);
    LoginClient::set_protocol(nullptr);
    EXPECT_EQ(ok, 20);
    EXPECT_GE(flooded.load(), 2000);
    EXPECT_EQ(rounds.load() * 100, flooded.load()) << "a round's closing request went unanswered";
    // Well under 100 ms on a quiet machine (the figure is printed); the bound is kept loose
    // for sanitizer builds and loaded machines, and still far below the seconds a check
    // waiting on the serving thread took.
    std::printf("worst answer: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(worst).count()));
    EXPECT_LT(worst, std::chrono::milliseconds(1000))
        << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count() << " ms";
}

// Floods from a local sender that never waits for an answer (a child that has become
// another user, uid 65534, when the test may change user), sent as fast as it can: services
// datagrams from one socket, and wrong password checks of alice from 2,000 sockets (of the
// loopback address, and of this host's address outside it: the share of one owner is
// kept for every local sender). Meanwhile root's checks (from a reserved port, when the test may bind one) and another
// user's, made by LoginClient as the stand-in makes them, are each answered well within a
// second beyond what the machine's load makes of the same check without a flood: each is
// timed beside the same check of a second daemon that no one floods, made at the same
// moment, so that a loaded machine slows both. The daemon's socket is full most of the
// time: a check the kernel drops there is sent again by the client, and the repeats of a
// check are answered as the first.
TEST_F(LoginDaemonTest, AFloodStarvesNoOtherCheck) {
    struct Flood {
        const char* what;
        int sockets;
        bool checks;   // wrong password checks, else services requests
        bool outside;  // from this host's address outside the loopback network
    };
    const Flood floods[] = {
        {"services requests from one socket", 1, false, false},
        {"wrong checks from 2,000 sockets", 2000, true, false},
        {"wrong checks from 2,000 sockets of this host's outside address", 2000, true, true},
    };
    const std::string outside = outside_address();
    // Whether this process may send from a reserved port (root's, to the daemon).
    bool have_root = false;
    {
        int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        for (unsigned short port = 1023; port > 900 && !have_root; --port) {
            sockaddr_in a = loopback(port);
            have_root = bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        close(probe);
    }
    for (const Flood& f : floods) {
        SCOPED_TRACE(f.what);
        if (f.outside && outside.empty()) {
            std::printf("%s: left out, this host has no address outside the loopback network\n", f.what);
            continue;
        }
        Daemon d, quiet;
        ASSERT_TRUE(d.start(settings(), err_path())) << d.output();
        ASSERT_TRUE(quiet.start(settings(), err_path())) << quiet.output();
        struct Shared {
            std::atomic<bool> done{false};
            std::atomic<long> flooded{0};
            std::atomic<int> sockets{0};
        };
        void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mem, MAP_FAILED);
        auto* shared = new (mem) Shared;
        const sockaddr_in to = loopback(d.port());
        pid_t flooder = as_user(65534, [&] {
            std::vector<int> fds;
            // Sockets on any address, as clients' are (a sender the daemon places and
            // answers), sending from the flood's address.
            const char* from = f.outside ? outside.c_str() : "127.0.0.1";
            for (int i = 0; i < f.sockets; ++i) {
                int fd = bound_socket(SOCK_DGRAM, "0.0.0.0", 0);
                if (fd < 0) break;
                fds.push_back(fd);
            }
            shared->sockets.store(static_cast<int>(fds.size()));
            std::string r = req(0x80, "alice");
            for (long i = 0; !shared->done.load(); ++i) {
                if (f.checks) {
                    std::string guess = "g" + std::to_string(i % 100000);
                    r = req(0x83, "alice", &guess);
                }
                int fd = fds[static_cast<size_t>(i) % fds.size()];
                if (send_from(fd, from, r, to) > 0) shared->flooded.fetch_add(1);
            }
            return 0;
        }, static_cast<rlim_t>(f.sockets) + 64);
        ASSERT_GE(flooder, 0);
        struct Stop {
            Shared* shared;
            pid_t pid;
            void* mem;
            ~Stop() {
                shared->done.store(true);
                exit_status(pid);
                munmap(mem, sizeof(Shared));
            }
        } stop{shared, flooder, mem};
        auto started = std::chrono::steady_clock::now();
        // Past 50,000 datagrams the daemon's socket is full and its queues are at their bounds.
        while (shared->flooded.load() < 50000 && std::chrono::steady_clock::now() - started < std::chrono::seconds(30))
            std::this_thread::yield();
        ASSERT_GE(shared->flooded.load(), 50000) << "the flood did not start";
        LoginClient::set_protocol("UDP");
        LoginClient::set_recv_timeout(5);
        // One right check; the time its answer took, or -1 without the right answer.
        auto check = [&](bool as_root, unsigned short port) {
            unsigned error = 0;
            DataUnit text;
            LoginClient c("127.0.0.1", error, text, port);
            c.prefer_reserved_port(as_root);
            auto t0 = std::chrono::steady_clock::now();
            if (!c.verify_password("alice", users_->hash["alice"].c_str(), error, text)) return -1L;
            return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - t0).count());
        };
        // Each check beside the same check of the daemon no one floods, made at once after it.
        long worst_other = 0, worst_root = 0, worst_quiet = 0;
        auto worst = [](long& w, long t) { w = t < 0 || w == 99999 ? 99999 : std::max(w, t); };
        for (int i = 0; i < 10; ++i) {
            worst(worst_other, check(false, d.port()));
            worst(worst_quiet, check(false, quiet.port()));
            if (have_root) {
                worst(worst_root, check(true, d.port()));
                worst(worst_quiet, check(true, quiet.port()));
            }
        }
        shared->done.store(true);
        LoginClient::set_recv_timeout(20);
        LoginClient::set_protocol(nullptr);
        std::printf("%s: %ld datagrams from %d sockets of uid %d; worst answer: another sender (uid %d) %ld ms, "
                    "root %s%ld ms; the daemon no one floods %ld ms\n",
                    f.what, shared->flooded.load(), shared->sockets.load(), geteuid() == 0 ? 65534 : int(geteuid()),
                    int(geteuid()), worst_other, have_root ? "" : "(no reserved port) ", worst_root, worst_quiet);
        EXPECT_EQ(shared->sockets.load(), f.sockets);
        ASSERT_LT(worst_quiet, 99999) << "the daemon no one floods did not answer";
        // Well under 100 ms on a quiet machine: a second beyond four times what the load made
        // of the unflooded daemon's worst check (a flooded check waits one turn, never behind
        // the flood).
        const long bound = 1000 + 4 * worst_quiet;
        EXPECT_LT(worst_other, bound);
        EXPECT_LT(worst_root, bound);
    }
}

// A guesser (uid 65534) sends each wrong check of alice from a UDP socket bound to the
// port number of another user's TCP socket (uid 4242; port numbers are readable by all)
// and closes it at once, then an existence question from that port, whose answer it
// waits for: one sender's queue is answered in order, so once that answer is in every
// guess has been checked. The
// owner is asked of the kernel about the datagram's own socket only: the failures are the
// guesser's or an unknown local sender's, never uid 4242's, whose own checks of alice
// are answered 0 at once.
TEST_F(LoginDaemonTest, AGuesserCannotLendItsFailuresToAnotherUsersPort) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the guesser and the other user as uids 65534 and 4242";
    Daemon d;
    const std::string err = dir_->path + "/lend.err";
    ASSERT_TRUE(d.start(settings(), err)) << d.output();
    // The other user's port: the guesser binds it over UDP again and again, closing it
    // between, so it is one no other process is handed meanwhile (free over UDP too, below
    // the kernel's range for ports it picks), not one the kernel picked.
    const unsigned short lent = vxtest::free_port();
    ASSERT_NE(lent, 0);
    int port_pipe[2], hold[2];
    ASSERT_EQ(pipe2(port_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    pid_t holder = as_user(4242, [&] {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(lent);
        socklen_t len = sizeof a;
        if (bind(s, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(s, 1) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return 1;
        unsigned short port = ntohs(a.sin_port);
        if (write(port_pipe[1], &port, sizeof port) != sizeof port) return 1;
        char c;
        close(hold[1]);
        return read(hold[0], &c, 1) == 0 ? 0 : 1;  // until the test closes its end
    });
    close(port_pipe[1]);
    close(hold[0]);
    unsigned short taken = 0;
    pollfd p{port_pipe[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    ASSERT_EQ(read(port_pipe[0], &taken, sizeof taken), static_cast<ssize_t>(sizeof taken));
    close(port_pipe[0]);
    const unsigned short daemon = d.port();
    pid_t guesser = as_user(65534, [daemon, taken] {
        // Each bind of the port may meet the daemon's placement of the previous datagram.
        const sockaddr_in to = loopback(daemon);
        for (int i = 0; i < 25; ++i) {
            int s = bound_again(SOCK_DGRAM, "0.0.0.0", taken);
            if (s < 0) return 1;
            std::string r = std::string("\x83" "alice") + '\0' + "guess" + std::to_string(i) + '\0';
            if (sendto(s, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) return 1;
            close(s);
        }
        // The last: an existence question from the same port, answered after the guesses.
        int s = bound_again(SOCK_DGRAM, "0.0.0.0", taken);
        const std::string last = std::string("\x84" "alice") + '\0';
        if (s < 0 ||
            sendto(s, last.data(), last.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
            return 1;
        // Its answer, 0; answers to the last guesses may come here first.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        unsigned char b[8];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 1000) == 1 && recv(s, b, sizeof b, 0) == 4 && !(b[0] | b[1] | b[2] | b[3])) return 0;
        }
        return 2;
    });
    ASSERT_EQ(exit_status(guesser), 0) << "the guesser could not send from port " << taken << ", or had no answer";
    EXPECT_NE(file_text(err).find("failed password checks within 60 s for user alice: its checks from "),
              std::string::npos)
        << file_text(err);
    const std::string right = users_->hash["alice"];
    for (int i = 0; i < 3; ++i) {
        pid_t victim = as_user(4242, [daemon, right] {
            auto t0 = std::chrono::steady_clock::now();
            if (password_check(daemon, "alice", right) != 0) return 1;
            return std::chrono::steady_clock::now() - t0 < std::chrono::seconds(1) ? 0 : 2;
        });
        EXPECT_EQ(exit_status(victim), 0) << "uid 4242's right check " << i << " (2: it took a second or more)";
    }
    close(hold[1]);
    EXPECT_EQ(exit_status(holder), 0);
    d.stop();
    const std::string log = file_text(err);
    EXPECT_EQ(log.find("uid 4242"), std::string::npos) << log;
}

// Another user's socket on the client's port number at another loopback address sends the
// daemon, with the client's address as its source (IP_PKTINFO, open to every user), a
// right check of bob and the question whether alice exists, each answered 0, while the
// client (uid 4242, paced on alice after its own failures) checks alice:
//  - the library's client binds its socket to any address: the injector (uid 65534) cannot
//    bind the port on any address; of its wrong checks none is accepted, of its right
//    checks beside injected wrong ones (sent from the injector's own port with the
//    client's address) none is refused;
//  - a client bound to 127.0.0.1 alone (as the tests' clients once were) leaves the port's
//    number free on 127.0.0.2: the daemon does not place the port (two owners) and answers
//    nothing from it, so that no 0 reaches the client's socket.
// Each injection is sent before the client's datagram, so that its answer would come first.
TEST_F(LoginDaemonTest, AnInjectorOnTheClientsPortNumberGetsNothingAnsweredInItsName) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client and the injector as uids 4242 and 65534";
    Daemon d;
    const std::string err = dir_->path + "/inject.err";
    ASSERT_TRUE(d.start(settings(), err)) << d.output();
    const unsigned short daemon = d.port();
    const std::string alice = users_->hash["alice"];
    const std::string wrong = alice.substr(0, 2) + "AAAAAAAAAAA";
    // The injector: for each port it reads, a bind of 127.0.0.2 at that port (no options),
    // then (bound or not) its injections with 127.0.0.1:port as their source from that
    // socket, or from a socket of its own, and one octet back: 'b' bound, 'n' not.
    int ask[2], told[2];
    ASSERT_EQ(pipe2(ask, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
    const sockaddr_in to = loopback(daemon);
    auto inject_from = [&to](int fd, const std::string& packet) { return send_from(fd, "127.0.0.1", packet, to); };
    pid_t injector = as_user(65534, [&] {
        close(ask[1]);
        close(told[0]);
        const std::string bob = check_packet("bob", users_->hash["bob"]);
        const std::string exists = std::string("\x84" "alice") + '\0';
        const std::string guess = check_packet("alice", alice.substr(0, 2) + "CCCCCCCCCCC");
        unsigned short port = 0;
        while (read(ask[0], &port, sizeof port) == sizeof port) {
            const int fd = bound_socket(SOCK_DGRAM, "127.0.0.2", port);
            const int own = fd >= 0 ? fd : bound_socket(SOCK_DGRAM, "0.0.0.0", 0);
            for (int i = 0; i < 3; ++i) {
                if (fd >= 0) inject_from(fd, bob), inject_from(fd, exists);
                inject_from(own, guess);
            }
            close(own);
            const char c = fd >= 0 ? 'b' : 'n';
            if (write(told[1], &c, 1) != 1) return 1;
        }
        return 0;
    });
    close(ask[0]);
    close(told[1]);
    // The injector's turn on a client's port: 'b' or 'n', '?' when it did not answer.
    auto inject = [&](int fd) {
        sockaddr_in self{};
        socklen_t len = sizeof self;
        getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len);
        const unsigned short port = ntohs(self.sin_port);
        char c = '?';
        pollfd p{told[0], POLLIN, 0};
        if (write(ask[1], &port, sizeof port) == sizeof port && poll(&p, 1, 10000) == 1) (void)!read(told[0], &c, 1);
        return c;
    };
    // The client's tally, reported through a pipe: checks accepted, refused, answered
    // otherwise or not at all, and the injector's binds.
    struct Tally {
        int accepted = 0, refused = 0, other = 0, injector_bound = 0, injector_refused = 0;
    };
    int result[2];
    ASSERT_EQ(pipe2(result, O_CLOEXEC), 0);
    pid_t client = as_user(4242, [&] {
        close(result[0]);
        // The datagram exchange (the injection is into datagrams).
        LoginClient::set_protocol("UDP");
        Tally t;
        // Paced: alice's failures from this user first.
        for (int i = 0; i < login_detail::UserPace::LIMIT; ++i)
            if (password_check(daemon, "alice", wrong + std::to_string(i)) != 19) return 1;
        LoginClient::set_before_connect([&](int fd) { inject(fd) == 'b' ? ++t.injector_bound : ++t.injector_refused; });
        auto library = [&](const std::string& pw, Tally& into, bool right) {
            unsigned error = 0;
            DataUnit text;
            LoginClient c("127.0.0.1", error, text, daemon);
            if (c.verify_password("alice", pw.c_str(), error, text))
                ++into.accepted;
            else if (error == 19)
                ++into.refused;
            else
                ++into.other;
            (void)right;
        };
        Tally wrongs, rights;
        for (int i = 0; i < 3; ++i) library(wrong + "x" + std::to_string(i), wrongs, false);
        for (int i = 0; i < 2; ++i) library(alice, rights, true);
        LoginClient::set_before_connect(nullptr);
        // A client bound to 127.0.0.1 alone: whatever reaches it from the daemon's port.
        Tally narrow;
        for (int i = 0; i < 2; ++i) {
            // A port below the kernel's range, which no other account holds on 127.0.0.2
            // beforehand (a shared machine's may hold many in it).
            const int fd = bound_socket(SOCK_DGRAM, "127.0.0.1", vxtest::free_port());
            inject(fd) == 'b' ? ++t.injector_bound : ++t.injector_refused;
            const std::string packet = check_packet("alice", wrong + "y" + std::to_string(i));
            sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            pollfd p{fd, POLLIN, 0};
            unsigned char b[8];
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            bool zero = false;
            while (!zero && std::chrono::steady_clock::now() < end && poll(&p, 1, 200) >= 0)
                if ((p.revents & POLLIN) && recv(fd, b, sizeof b, 0) == 4) zero = !(b[0] | b[1] | b[2] | b[3]);
            zero ? ++narrow.accepted : ++narrow.other;
            close(fd);
        }
        const int out[] = {wrongs.accepted, wrongs.refused, wrongs.other, rights.accepted, rights.refused,
                           rights.other,    narrow.accepted, t.injector_bound, t.injector_refused};
        return write(result[1], out, sizeof out) == sizeof out ? 0 : 2;
    });
    close(result[1]);
    int out[9] = {};
    pollfd p{result[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 120000), 1) << "the client did not finish";
    ASSERT_EQ(read(result[0], out, sizeof out), static_cast<ssize_t>(sizeof out));
    close(result[0]);
    EXPECT_EQ(exit_status(client), 0);
    close(ask[1]);
    EXPECT_EQ(exit_status(injector), 0);
    close(told[0]);
    d.stop();
    std::printf("wrong checks: %d accepted, %d refused, %d otherwise; right checks: %d accepted, %d refused, "
                "%d otherwise; narrow client's wrong checks accepted: %d; injector bound the port %d times, "
                "refused %d\n",
                out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[8]);
    EXPECT_EQ(out[0], 0) << "a wrong check accepted";
    EXPECT_EQ(out[1], 3);
    EXPECT_EQ(out[4], 0) << "a right check refused";
    EXPECT_EQ(out[3], 2);
    EXPECT_EQ(out[6], 0) << "an injected answer read by the narrow client";
    EXPECT_EQ(out[7], 2) << "the injector should have bound the narrow clients' ports alone";
    EXPECT_EQ(out[8], 5) << "the injector bound a library client's port";
    const std::string log = file_text(err);
    EXPECT_EQ(log.find("for user bob"), std::string::npos) << log;
}

// A port handed over: another account (uid 65534) sends the daemon wrong checks of alice
// and the question whether alice exists from a UDP port it then closes, and the library's
// client (uid 4242, on its default transport) takes that port's number next, the only one
// the kernel's range leaves it (a network namespace of its own), while the daemon, stopped,
// has read none of them. Every round: its wrong cookie for carol is refused with 19, its
// right cookie for bob accepted within 1.5 s; and no failure is counted against uid 4242,
// whose own wrong cookies stay below the limit. (Over UDP the daemon would place the
// other's datagrams at the client's socket, answer "alice exists" into it and count the
// guesses against it.)
TEST_F(LoginDaemonTest, APortHandedOverCarriesNoAnswerNorFailureToTheClient) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a network namespace of its own, and uids 65534 and 4242";
    OwnNetwork net;
    if (!net.ok()) GTEST_SKIP() << "no network namespace can be made here";
    Daemon d;
    const std::string err = dir_->path + "/handover.err";
    ASSERT_TRUE(d.start(settings(), err)) << d.output();
    const unsigned short daemon = d.port();
    const unsigned short port = daemon == 40000 ? 40001 : 40000;
    ASSERT_TRUE(net.set("ip_local_port_range", std::to_string(port) + " " + std::to_string(port)));
    const std::string alice = users_->hash["alice"], bob = users_->hash["bob"];
    const sockaddr_in to = loopback(daemon);
    constexpr int kRounds = login_detail::UserPace::LIMIT - 2;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(d.pause());
        pid_t attacker = as_user(65534, [&] { return send_from_port_then_close(port, to, alice.substr(0, 2), round); });
        const int sent = exit_status(attacker);
        // The daemon goes on once the client's first socket holds the port.
        FirstSocketBound bound;
        ASSERT_TRUE(bound.ok());
        pid_t client = as_user(4242, [&] {
            bound.in_child();
            LoginClient::set_recv_timeout(5);
            LoginClient::set_before_connect(bound.hook());
            // 0 accepted, 19 refused, else the error; 100 and more: it took 1.5 s or more.
            auto check = [&](const char* user, const std::string& cookie) -> unsigned {
                unsigned error = 0;
                DataUnit text;
                const auto t0 = std::chrono::steady_clock::now();
                LoginClient c("127.0.0.1", error, text, daemon);
                const char ok = c.verify_password(user, cookie.c_str(), error, text);
                const bool slow = std::chrono::steady_clock::now() - t0 >= kRightCheckBound;
                return (ok ? 0 : error) + (slow ? 100 : 0);
            };
            if (check("carol", "abWRONGcook" + std::to_string(round)) % 100 != 19) return 1;
            const unsigned right = check("bob", bob);
            return right == 0 ? 0 : right >= 100 ? 3 : 2;
        });
        bound.wait();
        ASSERT_TRUE(d.resume());
        ASSERT_EQ(sent, 0) << "uid 65534 could not send from port " << port;
        EXPECT_EQ(exit_status(client), 0)
            << "1: uid 4242's wrong cookie was not refused; 2: its right one was; 3: it took 1.5 s or more";
    }
    d.stop();
    const std::string log = file_text(err);
    EXPECT_NE(log.find("for user alice: its checks from "), std::string::npos) << "the attacker paced: " << log;
    EXPECT_EQ(log.find("uid 4242"), std::string::npos) << log;
}

// A connection's request is its own: another account (uid 65534) connects from the one port
// left to it, sends a request and closes the connection, reset (SO_LINGER 0) or with a FIN;
// the next client (root, or uid 4242: the library's, on its default transport) connects
// from that same port, with the daemon stopped until it has, or running. The one port is
// the kernel's whole range (a network namespace of its own), or, with no setting changed,
// the one the other account leaves free of the default range, holding every other one
// (then reset only: a FIN-closed connection keeps its port for its last wait). Asked after
// the daemon's end of a reset connection is gone, the kernel would name the next client,
// whose connection has the same two addresses and ports; the request is the unknown local
// sender's instead: no switch is taken, no line names the next client, and its right
// checks are answered right within 1.5 s. bob is paced first (wrong checks of his from
// uid 65534), so that a wrong check counted against the next client holds its right ones
// back and says so. (A FIN-closed connection keeps the port until the daemon has read it
// and closed its end, and the next client comes after.)
TEST_F(LoginDaemonTest, ARequestOfAResetConnectionIsNotTheNextClientsOfItsPort) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a network namespace of its own, and uids 65534 and 4242";
    const std::string bob = users_->hash["bob"];
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "every other port of the range held" : "a range of one port");
        OwnNetwork net;
        if (!net.ok()) GTEST_SKIP() << "no network namespace can be made here";
        // No last wait (TIME_WAIT) of a FIN-closed connection keeps the one port from the next client.
        if (!held) {
            ASSERT_TRUE(net.set("tcp_max_tw_buckets", "0"));
        }
        Daemon d;
        const std::string err = dir_->path + "/reset-handover" + (held ? "-held" : "") + ".err";
        ASSERT_TRUE(d.start(settings(), err)) << d.output();
        const unsigned short daemon = d.port();
        unsigned short port = daemon == 40000 ? 40001 : 40000;
        // Let go newest first: a holder made later holds the release pipes of those before it.
        struct Holders {
            std::vector<std::unique_ptr<HeldSocket>> v;
            ~Holders() {
                while (!v.empty()) v.pop_back();
            }
        } holders;
        if (held) {
            // uid 65534 binds every port of the range but one (the daemon's it cannot), half
            // of them each in two processes (a process's descriptors are bounded).
            unsigned lo = 0, hi = 0;
            std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> lo >> hi;
            ASSERT_LT(lo, hi);
            port = static_cast<unsigned short>(daemon == lo + 1 ? lo + 2 : lo + 1);
            const unsigned mid = lo + (hi - lo) / 2;
            for (auto [from, to] : {std::pair{lo, mid}, std::pair{mid + 1, hi}}) {
                holders.v.emplace_back(new HeldSocket(65534, [&, from = from, to = to] {
                    int last = -1;
                    for (unsigned p = from; p <= to; ++p)
                        if (p != port && p != daemon && (last = bound_socket(SOCK_STREAM, "0.0.0.0", p)) < 0)
                            return -1;
                    return last;
                }, {}, to - from + 64));
                ASSERT_TRUE(holders.v.back()->bound()) << "uid 65534 could not hold ports " << from << " to " << to;
            }
        } else {
            ASSERT_TRUE(net.set("ip_local_port_range", std::to_string(port) + " " + std::to_string(port)));
        }
        const sockaddr_in to = loopback(daemon);
        pid_t pacer = as_user(65534, [&] {
            for (int i = 0; i < login_detail::UserPace::LIMIT; ++i)
                if (password_check(daemon, "bob", bob.substr(0, 2) + "PACED" + std::to_string(i)) != 19) return 1;
            return 0;
        });
        ASSERT_EQ(exit_status(pacer), 0);
        const struct {
            const char* what;
            std::string packet;
        } requests[] = {
            {"a wrong check of bob", check_packet("bob", bob.substr(0, 2) + "WRONGcookie")},
            {"access and password control off", std::string("\x81" "0", 3)},
            {"services off", std::string("\x82" "0", 3)},
        };
        int round = 0;
        for (bool reset : {true, false})
            for (const auto& r : requests)
                for (uid_t next : {0u, 4242u})
                    for (bool paused : {true, false}) {
                        if (held && !reset) {
                            continue;
                        }
                        SCOPED_TRACE(std::string(reset ? "reset, " : "FIN, ") + r.what + ", next client uid " +
                                     std::to_string(next) + (paused ? ", daemon stopped" : ", daemon running"));
                        if (paused) {
                            ASSERT_TRUE(d.pause());
                        }
                        // Each wrong check another, so that none is a repeat of the last.
                        std::string packet = r.packet;
                        if (packet[0] == '\x83') packet.insert(packet.size() - 1, std::to_string(round++));
                        const int sent = exit_status(
                            as_user(65534, [&] { return send_on_connection_then_close(to, packet, reset); }));
                        ASSERT_EQ(sent, 0) << "uid 65534 could not send";
                        if (!reset) {
                            if (paused) {
                                ASSERT_TRUE(d.resume());
                            }
                            ASSERT_TRUE(tcp_port_comes_free(port, 5000)) << "the FIN-closed connection kept its port";
                        }
                        FirstSocketBound bound;
                        ASSERT_TRUE(bound.ok());
                        pid_t client = as_user(next, [&] {
                            bound.in_child();
                            LoginClient::set_recv_timeout(5);
                            LoginClient::set_before_connect(bound.hook());
                            for (int i = 0; i < 2; ++i) {
                                unsigned error = 0;
                                DataUnit text;
                                const auto t0 = std::chrono::steady_clock::now();
                                LoginClient c("127.0.0.1", error, text, daemon);
                                if (!c.verify_password("bob", bob.c_str(), error, text)) return 1;
                                if (std::chrono::steady_clock::now() - t0 >= kRightCheckBound) return 2;
                                LoginClient::set_before_connect(nullptr);
                            }
                            return 0;
                        });
                        bound.wait();
                        if (paused && reset) {
                            ASSERT_TRUE(d.resume());
                        }
                        EXPECT_EQ(exit_status(client), 0)
                            << "1: a right check refused or unanswered; 2: one took 1.5 s";
                    }
        // Services still answered.
        unsigned error = 0;
        DataUnit text;
        LoginClient c("127.0.0.1", error, text, daemon);
        EXPECT_EQ(c.is_valid_user("bob", error, text), 1) << text.chp();
        d.stop();
        const std::string log = file_text(err);
        EXPECT_EQ(log.find(" by root at "), std::string::npos) << log;
        EXPECT_EQ(log.find("uid 4242"), std::string::npos) << log;
        EXPECT_EQ(log.find("from root"), std::string::npos) << log;
        EXPECT_NE(log.find(": its connection was reset before it was read"), std::string::npos) << log;
    }
}

// A TCP counter of this network namespace so far (TcpExt's `counter`: ListenOverflows,
// SyncookiesSent), -1 unread.
long tcp_counter(const std::string& counter) {
    std::ifstream in("/proc/net/netstat");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == counter) return std::atol(value.c_str());
    }
    return -1;
}

// One account's flood of connections fails or delays no other account's check: uid 65534,
// from two processes, opens connections as fast as it can and resets them (a storm), and
// opens connections that send half a request and wait (half-sent); uid 4242's 60 right
// checks through the library (TCP; three clients at once) are all accepted, none in 1.5 s
// or more, and the daemon's descriptors stay within its bound of waiting connections. (A
// full listen queue drops a connection request, which the kernel sends again only after a
// second: the daemon empties the queue as it fills and closes the flooder's surplus, and
// the client makes afresh a connection that did not come through or that the daemon's host
// left half-open.)
TEST_F(LoginDaemonTest, OneAccountsFloodOfConnectionsFailsNoOthersCheck) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a network namespace of its own, and uids 65534 and 4242";
    OwnNetwork net;
    if (!net.ok()) GTEST_SKIP() << "no network namespace can be made here";
    const std::string bob = users_->hash["bob"];
    {
        Daemon d;
        ASSERT_TRUE(d.start(settings(), err_path())) << d.output();
        const sockaddr_in to = loopback(d.port());
        struct Shared {
            std::atomic<bool> done{false};
            std::atomic<long> connections{0};
        };
        void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mem, MAP_FAILED);
        auto* shared = new (mem) Shared;
        auto flood = [&](bool half) {
            std::deque<int> open;
            const std::string part("\x83" "bo", 3);
            while (!shared->done.load()) {
                const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (fd < 0) break;
                if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
                    close(fd);
                    continue;
                }
                shared->connections.fetch_add(1);
                if (!half) {
                    const linger now{1, 0};
                    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
                    close(fd);
                    continue;
                }
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, 100) == 1) (void)!send(fd, part.data(), part.size(), MSG_NOSIGNAL);
                open.push_back(fd);
                if (open.size() >= 1000) {
                    close(open.front());
                    open.pop_front();
                }
            }
            return 0;
        };
        pid_t flooders[] = {as_user(65534, [&] { return flood(false); }, 2048),
                            as_user(65534, [&] { return flood(true); }, 2048)};
        struct Stop {
            Shared* shared;
            pid_t* pids;
            void* mem;
            ~Stop() {
                shared->done.store(true);
                for (int i = 0; i < 2; ++i) exit_status(pids[i]);
                munmap(mem, sizeof(Shared));
            }
        } stop{shared, flooders, mem};
        const auto started = std::chrono::steady_clock::now();
        while (shared->connections.load() < 5000 && std::chrono::steady_clock::now() - started < std::chrono::seconds(30))
            std::this_thread::yield();
        ASSERT_GE(shared->connections.load(), 5000) << "the flood did not start";
        const long overflows_before = tcp_counter("ListenOverflows");
        const long cookies_before = tcp_counter("SyncookiesSent");
        // uid 4242's checks, each reported as its milliseconds, and why where it was not accepted.
        struct Check {
            int ms;
            bool ok;
            char why[240];
        };
        int times[2];
        ASSERT_EQ(pipe2(times, O_CLOEXEC), 0);
        const unsigned short daemon = d.port();
        // Three clients at once, 20 checks each.
        auto checks = [&] {
            close(times[0]);
            LoginClient::set_recv_timeout(5);
            for (int i = 0; i < 20; ++i) {
                unsigned error = 0;
                DataUnit text;
                const auto t0 = std::chrono::steady_clock::now();
                LoginClient c("127.0.0.1", error, text, daemon);
                const bool ok = c.verify_password("bob", bob.c_str(), error, text);
                Check r{};
                r.ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                               .count());
                r.ok = ok;
                if (!ok) std::snprintf(r.why, sizeof r.why, "%u %s", error, text.chp() ? text.chp() : "");
                if (write(times[1], &r, sizeof r) != sizeof r) return 1;
            }
            return 0;
        };
        const pid_t clients[] = {as_user(4242, checks), as_user(4242, checks), as_user(4242, checks)};
        close(times[1]);
        int accepted = 0, worst = 0, most_descriptors = 0;
        const std::string fds = "/proc/" + std::to_string(d.pid()) + "/fd";
        std::string refusals;
        for (Check r; read(times[0], &r, sizeof r) == sizeof r;) {
            accepted += r.ok;
            worst = std::max(worst, r.ms);
            if (!r.ok) refusals += "\n  after " + std::to_string(r.ms) + " ms: " + std::string(r.why, strnlen(r.why, sizeof r.why));
            int n = 0;
            if (DIR* dir = opendir(fds.c_str())) {
                while (readdir(dir)) ++n;
                closedir(dir);
            }
            most_descriptors = std::max(most_descriptors, n);
        }
        close(times[0]);
        for (pid_t c : clients) EXPECT_EQ(exit_status(c), 0);
        const long overflows = tcp_counter("ListenOverflows") - overflows_before;
        const long cookies = tcp_counter("SyncookiesSent") - cookies_before;
        shared->done.store(true);
        std::printf("%ld connections of uid 65534, %ld listen queue overflows and %ld handshakes by cookie while "
                    "uid 4242 checked; its right checks: %d of 60 accepted, the slowest %d ms; the daemon's "
                    "descriptors: %d at most\n",
                    shared->connections.load(), overflows, cookies, accepted, worst, most_descriptors);
        EXPECT_EQ(accepted, 60) << "refused:" << refusals;
        EXPECT_LT(worst, kRightCheckBound.count());
        EXPECT_LT(most_descriptors, LoginServer::MAX_PENDING_TCP_ALL + 64);
    }
}

// Where the kernel lets every account bind a reserved port (ip_unprivileged_port_start 0, as
// container engines set it, in a network namespace of its own), a port proves no root:
// another account's checks from port 700 are paced like any other's, over UDP and TCP, and
// its switches refused; root's checks over TCP (a connection the kernel names uid 0's) are
// still never paced.
TEST_F(LoginDaemonTest, WhereAnyAccountMayBindAReservedPortNoPortProvesRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a network namespace of its own, and uid 65534";
    OwnNetwork net;
    if (!net.ok() || !net.set("ip_unprivileged_port_start", "0"))
        GTEST_SKIP() << "no network namespace whose ip_unprivileged_port_start is 0 can be made here";
    const std::string alice_pw = users_->hash["alice"], bob_pw = users_->hash["bob"];
    const std::string alice_salt = hex(alice_pw.substr(0, 2));
    // Each wrong password another: a repeat from the same port would not be counted again.
    std::vector<std::string> wrong, bob_wrong;
    for (int i = 0; i <= login_detail::UserPace::LIMIT + 1; ++i) {
        wrong.push_back(alice_pw.substr(0, 2) + "AAAAAAAAAA" + char('a' + i));
        bob_wrong.push_back(bob_pw.substr(0, 2) + "AAAAAAAAAA" + char('a' + i));
    }
    const char* N = "127.0.0.1:700:65534";
    for (const char* proto : {"udp", "tcp"}) {
        SCOPED_TRACE(proto);
        const bool tcp = std::string(proto) == "tcp";
        std::vector<Row> rows;
        for (int i = 0; i <= login_detail::UserPace::LIMIT; ++i)
            rows.push_back({"wrong, uid 65534 from port 700 (the last: its turn)", N, req(0x83, "alice", &wrong[i]),
                            "00000013"});
        rows.push_back({"right, held back for its next turn", N, req(0x83, "alice", &alice_pw), "none"});
        const size_t held = rows.size() - 1;
        rows.push_back({"access switch off, uid 65534 from port 700", N, std::string("\x81" "0\0", 3), "none"});
        rows.push_back({"  ... changes nothing", "127.0.0.1", req(0x80, "alice"), services(alice_salt, 1, 1, 0, 0)});
        rows.push_back({"services off, uid 65534 from port 700", N, std::string("\x82" "0\0", 3), "none"});
        rows.push_back({"  ... still answered", "127.0.0.1", req(0x80, "alice"), services(alice_salt, 1, 1, 0, 0)});
        if (tcp) {
            for (int i = 0; i <= login_detail::UserPace::LIMIT + 1; ++i)
                rows.push_back({"wrong, root", "127.0.0.1", req(0x83, "bob", &bob_wrong[i]), "00000013"});
            rows.push_back({"right, root: never paced", "127.0.0.1", req(0x83, "bob", &bob_pw), "00000000"});
        }
        Daemon d;
        const std::string err = dir_->path + "/unprivileged-" + proto + ".err";
        ASSERT_TRUE(d.start(settings(), err)) << d.output();
        std::vector<long> spans;
        auto got = ask_peer(d.port(), proto, rows, &spans);
        ASSERT_EQ(got.size(), rows.size()) << (got.empty() ? "" : got.back());
        const auto turn = std::chrono::duration_cast<std::chrono::milliseconds>(login_detail::UserPace::TURN).count();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i == held && spans[i] >= turn && got[i] == "00000000") continue;  // its turn had come
            EXPECT_TRUE(matches(rows[i].reply, got[i]))
                << i << " " << rows[i].what << ": want " << rows[i].reply << ", got " << got[i];
        }
        d.stop();
        const std::string log = file_text(err);
        EXPECT_NE(log.find("for user alice: its checks from uid 65534, which failed, are made one a second"),
                  std::string::npos) << log;
        EXPECT_NE(log.find("vx_login: refused access and password control set to FALSE from 127.0.0.1 port 700: "),
                  std::string::npos) << log;
        EXPECT_EQ(log.find(" by root at "), std::string::npos) << log;
        EXPECT_EQ(log.find("for user bob"), std::string::npos) << log;
    }
}

// A datagram of this host whose sender the kernel does not place (its socket bound to one
// address, sharing its port with SO_REUSEADDR, or connected) gets no answer, and the
// daemon says so: the address, the port and why.
TEST_F(LoginDaemonTest, AnUnplacedDatagramIsToldNotAnswered) {
    struct Row {
        const char* what;
        const char* addr;
        bool share, connect;
    } rows[] = {
        {"bound to 127.0.0.1", "127.0.0.1", false, false},
        {"bound to any address with SO_REUSEADDR", "0.0.0.0", true, false},
        {"connected to the daemon", "0.0.0.0", false, true},
    };
    const std::string exists = std::string("\x84" "alice") + '\0';
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Daemon d;
        const std::string err = dir_->path + "/unplaced.err";
        std::remove(err.c_str());
        ASSERT_TRUE(d.start(settings(), err)) << d.output();
        const sockaddr_in to = loopback(d.port());
        const int fd = bound_socket(SOCK_DGRAM, r.addr, 0, r.share);
        ASSERT_GE(fd, 0);
        if (r.connect) { ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0); }
        ASSERT_EQ(sendto(fd, exists.data(), exists.size(), 0, r.connect ? nullptr : reinterpret_cast<const sockaddr*>(&to),
                         r.connect ? 0 : sizeof to),
                  ssize_t(exists.size()));
        const std::string line = "vx_login: no answer to 127.0.0.1 port " + std::to_string(port_of(fd)) +
                                 ": its socket is not alone on its port on every address";
        EXPECT_TRUE(wait_for_text(err, line, std::chrono::seconds(10))) << file_text(err);
        char b[8];
        EXPECT_EQ(recv(fd, b, sizeof b, MSG_DONTWAIT), -1) << "answered";
        close(fd);
        d.stop();
    }
}

// A client of this host (uid 4242) makes ten wrong checks of bob over TCP, waiting for each
// answer, to each address of this host the daemon listens on: 127.0.0.1, 127.0.0.2 (an
// address it was not connected from) and the host's address outside the loopback network.
// The daemon asks the kernel about each connection by its own local address: the failures
// are uid 4242's, never an unknown sender's, which closed sockets fill.
TEST_F(LoginDaemonTest, AConnectionIsAskedAboutByItsOwnAddress) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make the checks as uid 4242";
    std::vector<std::string> addresses = {"127.0.0.1", "127.0.0.2"};
    if (!outside_address().empty()) addresses.push_back(outside_address());
    for (const std::string& to : addresses) {
        SCOPED_TRACE(to);
        Daemon d;
        const std::string err = dir_->path + "/own-address.err";
        ASSERT_TRUE(d.start(settings(), err)) << d.output();
        const unsigned short daemon = d.port();
        pid_t client = as_user(4242, [daemon, to] {
            for (int i = 0; i < 10; ++i)
                if (password_check(daemon, "bob", "wrong" + std::to_string(i), to.c_str()) != 19) return 10 + i;
            return 0;
        });
        EXPECT_EQ(exit_status(client), 0) << "10 + the check that was not answered 19";
        d.stop();
        const std::string log = file_text(err);
        EXPECT_NE(log.find("for user bob: its checks from uid 4242, which failed"), std::string::npos) << log;
        EXPECT_EQ(log.find("unknown local"), std::string::npos) << log;
    }
}

// The cost of a check grows little with the sockets others hold: with 10,000 idle UDP
// sockets held by another user (uid 65534), a check of a user with failures on record
// (whose sender the daemon must tell apart: the kernel lists the sockets of its port,
// walking its table in a fraction of a millisecond) takes a few milliseconds more at
// most. The medians are printed; the bound is loose (twice, plus 50 milliseconds) so
// that a loaded machine passes (a median of 4.7 ms against 0.2 ms beside builds on every
// core), and still far below the hundreds of milliseconds a reading of the socket tables
// took.
TEST_F(LoginDaemonTest, ACheckCostsNoMoreForAnotherUsersIdleSockets) {
    Daemon d;
    ASSERT_TRUE(d.start(settings(), err_path())) << d.output();
    const unsigned short daemon = d.port();
    const std::string alice = users_->hash["alice"];
    const std::string wrong = alice.substr(0, 2) + "AAAAAAAAAAA";
    for (int i = 0; i < 3; ++i) ASSERT_EQ(password_check(daemon, "alice", wrong + char('a' + i)), 19);
    auto median_us = [&] {
        std::vector<long> t;
        for (int i = 0; i < 200; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            EXPECT_EQ(password_check(daemon, "alice", alice), 0);
            t.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - t0).count()));
        }
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    };
    const long none = median_us();
    constexpr int kIdle = 10000;
    int ready[2], hold[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    pid_t holder = as_user(65534, [&] {
        close(hold[1]);
        int opened = 0;
        for (; opened < kIdle; ++opened) {
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a = loopback(0);
            if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
        }
        if (write(ready[1], &opened, sizeof opened) != sizeof opened) return 1;
        char c;
        return read(hold[0], &c, 1) == 0 ? 0 : 1;  // until the test closes its end
    }, kIdle + 64);
    close(ready[1]);
    close(hold[0]);
    int opened = 0;
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1);
    ASSERT_EQ(read(ready[0], &opened, sizeof opened), static_cast<ssize_t>(sizeof opened));
    close(ready[0]);
    const long idle = median_us();
    close(hold[1]);
    EXPECT_EQ(exit_status(holder), 0);
    std::printf("median check: %ld us with no idle sockets, %ld us with %d idle sockets of uid %d\n", none, idle,
                opened, geteuid() == 0 ? 65534 : int(geteuid()));
    EXPECT_EQ(opened, kIdle) << "the descriptor limit held the sockets back";
    EXPECT_LE(idle, 2 * none + 50000);
}

// An idle TCP connection holds nothing up and is closed after its deadline.
TEST_F(LoginDaemonTest, IdleTcpConnectionDoesNotDelayUdp) {
    Daemon d;
    auto env = settings();
    std::replace(env.begin(), env.end(), std::string("VX_LOGIN_TCP_TIMEOUT=1"), std::string("VX_LOGIN_TCP_TIMEOUT=5"));
    ASSERT_TRUE(d.start(env, err_path())) << d.output();
    int idle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(d.port());
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    auto t0 = std::chrono::steady_clock::now();
    LoginClient::set_protocol("UDP");
    LoginClient::set_recv_timeout(5);
    unsigned error = 0;
    DataUnit text;
    LoginClient c("localhost", error, text, d.port());
    EXPECT_EQ(c.is_valid_user("alice", error, text), 1) << text.chp();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    // The daemon closes the idle connection after VX_LOGIN_TCP_TIMEOUT (5 s).
    pollfd p{idle, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    char b;
    EXPECT_EQ(recv(idle, &b, 1, 0), 0);
    close(idle);
    LoginClient::set_recv_timeout(20);
}

// The installation's settings file is read at start; a switch request overrides it.
TEST_F(LoginDaemonTest, SettingsFileThenSwitch) {
    std::filesystem::create_directories(dir_->path + "/runtime/conf");
    dir_->file("runtime/conf/VX-config",
               "VX_ACCESS_CONNECTION_CONTROL: TRUE\nVX_ACCESS_PASSWORD_CONTROL: TRUE\n");
    auto env = settings();
    env.push_back("VX_RUNTIME=" + dir_->path + "/runtime");
    Daemon d;
    ASSERT_TRUE(d.start(env, err_path())) << d.output();
    unsigned error = 0;
    DataUnit text;
    {
        LoginClient c("localhost", error, text, d.port());
        EXPECT_EQ(c.all_access_control_enabled(error, text), 1u);
        EXPECT_EQ(c.all_password_authentication_enabled(error, text), 1u);
        ASSERT_EQ(c.send_access_control_info(0, error, text), 1);
    }
    LoginClient c("localhost", error, text, d.port());
    EXPECT_EQ(c.all_access_control_enabled(error, text), 0u);
    EXPECT_EQ(c.all_password_authentication_enabled(error, text), 0u);
    EXPECT_EQ(error, 0u) << text.chp();
    LoginClient::set_protocol(nullptr);
}

// Start-up refusals: each ends the daemon with status 1 and says why.
TEST_F(LoginDaemonTest, StartUpRefusesBadSettings) {
    std::string open_file = dir_->file("open-passwords", users_->file_text(), 0644);
    struct Case {
        std::vector<std::string> env;
        const char* says;
    } cases[] = {
        {{"VX_LOGIN_SERVER_PORT=http"}, "not a port number"},
        {{"VX_LOGIN_SERVER_PORT=70000"}, "not a port number"},
        {{"VX_LOGIN_PASSWORD_FILE=" + open_file}, "open to group or others"},
        // The server's port, where the daemon connects to the server: quoted whole, as it
        // reads back, at once (not tried every 10 s for ever).
        {{"VX_MIS_PORT=abc", "VX_LOGIN_STANDALONE=FALSE"},
         "vx_login: VX_MIS_PORT is not a port number (1 to 65535): \"abc\"\n"},
        {{"VX_MIS_PORT=65536", "VX_LOGIN_STANDALONE=FALSE"},
         "vx_login: VX_MIS_PORT is not a port number (1 to 65535): \"65536\"\n"},
        {{"VX_MIS_PORT=55\"5\\x", "VX_LOGIN_STANDALONE=FALSE"},
         "vx_login: VX_MIS_PORT is not a port number (1 to 65535): \"55\\\"5\\\\x\"\n"},
    };
    std::string bin = std::string(VX_TEST_BIN_DIR) + "/vx_login";
    for (auto& k : cases) {
        std::string cmd = "env VX_LOGIN_SERVER_PORT=0";
        for (auto& e : k.env) cmd += " '" + e + "'";
        int st = -1;
        std::string out = run(cmd + " " + bin + " 2>&1 >/dev/null </dev/null", &st);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << k.env[0] << ": " << out;
        EXPECT_NE(out.find(k.says), std::string::npos) << out;
    }
}

// With every debug category on, in the daemon and here, no output holds a password or a
// cookie (the encrypted password is one).
TEST_F(LoginDaemonTest, NoPasswordOrCookieInAnyOutput) {
    Daemon d;
    std::string err = dir_->path + "/debug.err";
    ASSERT_TRUE(d.start(settings(), err, "*")) << d.output();
    Debug::able("*", 1, Debug::ableizer, nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    struct Fixed : PasswordTty {
        std::string pw;
        int password_function(const char*, char* password) const override {
            std::memcpy(password, pw.c_str(), pw.size() + 1);
            return 1;
        }
    } prompter;
    prompter.pw = users_->clear["carol"];
    setenv("VX_LOGIN_SERVER_PORT", std::to_string(d.port()).c_str(), 1);
    clear_magic_cookie();
    int cookies_match = 0;
    for (const char* proto : {"UDP", "TCP"}) {
        LoginClient::set_protocol(proto);
        unsigned error = 0;
        DataUnit text;
        LoginClient c("localhost", error, text, d.port());
        c.verify_password("alice", users_->hash["alice"].c_str(), error, text);
        c.verify_password("carol", users_->hash["alice"].c_str(), error, text);
        c.is_valid_user("alice", error, text);
        char lu[100], ck[100], su;
        error = 0;
        int rc = PasswordTty::get_password("carol", "carol", "app", "localhost", lu, ck, su,
                                           error, text);
        cookies_match += rc == 1 && users_->hash["carol"] == ck;
    }
    unsetenv("VX_LOGIN_SERVER_PORT");
    LoginClient::set_protocol(nullptr);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string here = ::testing::internal::GetCapturedStderr();
    Debug::able("*", 0, Debug::ableizer, nullptr);
    d.stop();
    EXPECT_EQ(cookies_match, 2);
    std::ifstream in(err);
    std::string daemon_err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(daemon_err.find("login_info"), std::string::npos) << "the daemon traced nothing";
    for (const std::string* text : std::vector<const std::string*>{&out, &here, &daemon_err, &d.output()}) {
        for (auto& [user, pw] : users_->clear) {
            EXPECT_EQ(text->find(pw), std::string::npos) << user << "'s password in: " << *text;
            EXPECT_EQ(text->find(users_->hash[user]), std::string::npos)
                << user << "'s cookie in: " << *text;
        }
    }
}

// The system's own files, as root: root exists, a locked account refuses "*", a missing
// user is unknown.
TEST(LoginDaemonSystemTest, RealAccountsThroughTheCLibrary) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to read the shadow file";
    std::string locked;
    for (const char* n : {"daemon", "bin", "sys", "nobody", "games", "man"}) {
        spwd sp, *res = nullptr;
        char buf[4096];
        if (getspnam_r(n, &sp, buf, sizeof buf, &res) == 0 && res &&
            (res->sp_pwdp[0] == '*' || res->sp_pwdp[0] == '!')) {
            locked = n;
            break;
        }
    }
    Daemon d;
    TempDir dir;
    ASSERT_TRUE(d.start({}, dir.path + "/err")) << d.output();
    LoginClient::set_protocol("UDP");
    unsigned error = 0;
    DataUnit text;
    LoginClient c("localhost", error, text, d.port());
    EXPECT_EQ(c.is_valid_user("root", error, text), 1);
    unsigned e = 0;
    EXPECT_EQ(c.is_valid_user("vxnosuchuser", e, text), 0);
    EXPECT_EQ(e, 18u);
    if (locked.empty()) GTEST_SKIP() << "no locked system account here";
    e = 0;
    EXPECT_EQ(c.verify_password(locked.c_str(), "*", e, text), 0) << locked;
    EXPECT_EQ(e, 19u);
}

}  // namespace

}  // namespace login_server_test_cases
