// LoginClient against a scripted Python peer that logs every request it gets and answers
// from a table: full, short, empty and missing replies over UDP and TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "login_test_support.h"
#include "pmi/LoginClient.h"
#include "vx_test_port.h"

using namespace logintest;

namespace {

// Listens on one port for UDP and TCP; logs "<proto> <request hex>" (and for the switches
// "<proto> <request hex> from <source port>" too) and answers by the request's text (the
// name after the code byte).
const char* kPeer = R"PY(
import socket, select, sys
log = open(sys.argv[1], 'a', buffering=1)
answers = {
    'alice': bytes([0x61, 0x62, 1, 0, 1, 0, 1]),
    'root': bytes([0x2a, 0x00, 0, 0, 1, 1, 1]),
    'bob': bytes([0x20, 0x20, 1, 1, 0, 0, 1]),
    'short': b'ab\x01',
    'empty0': b'',
    'silent': None,
    'ok4': b'\0\0\0\0',
    'bad4': b'\0\0\0\x13',
    'r3': b'\0\0\0',
    'r5': b'\0\0\0\0\0',
    'long7': bytes([0x61, 0x62, 1, 0, 1, 0, 1, 0]),
    'host.tail': b'vxsuper \x01\0x',
    'host.nul': b'vxsuper \x01\x02\0',
    'host.nonul': b'vxsuper ',
    'n' * 99: b'\0\0\0\0',
}
# 'dropN': the first N copies of a request go unanswered, as the kernel drops datagrams;
# these requests and 'silent' are logged with their source port too.
copies = {}
def answer(pkt):
    name = pkt[1:].split(b'\0')[0].decode('latin-1')
    if name.startswith('drop'):
        copies[pkt] = copies.get(pkt, 0) + 1
        return b'\0\0\0\0' if copies[pkt] > int(name[4:]) else None
    return answers.get(name, None)
def traced(pkt):
    name = pkt[1:].split(b'\0')[0]
    return name.startswith(b'drop') or name == b'silent'
# One port for both: a UDP port whose number TCP may take too (another TCP socket may
# hold it already; then another one is tried).
while True:
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(('127.0.0.1', 0))
    port = u.getsockname()[1]
    t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        t.bind(('127.0.0.1', port)); break
    except OSError:
        u.close(); t.close()
t.listen(8)
print('listening on port', port, flush=True)
draining = False
while True:
    r, _, _ = select.select([u, t] + ([] if draining else [sys.stdin]), [], [],
                            0 if draining else None)
    if draining and not r: break
    if u in r:
        pkt, addr = u.recvfrom(2048)
        log.write('udp ' + pkt.hex() + '\n')
        if pkt[:1] in (b'\x81', b'\x82'): log.write('udp %s from %d\n' % (pkt.hex(), addr[1]))
        if traced(pkt): log.write('udp %s @%d\n' % (pkt.hex(), addr[1]))
        a = answer(pkt)
        if a is not None: u.sendto(a, addr)
    if t in r:
        c, addr = t.accept(); c.settimeout(2)
        pkt = c.recv(2048)
        log.write('tcp ' + pkt.hex() + '\n')
        if pkt[:1] in (b'\x81', b'\x82'): log.write('tcp %s from %d\n' % (pkt.hex(), addr[1]))
        a = answer(pkt)
        if a: c.sendall(a)
        c.close()
    if not draining and sys.stdin in r and not sys.stdin.readline(): draining = True
)PY";

class LoginClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        script_ = dir_.file("peer.py", kPeer);
        log_ = dir_.path + "/log";
        int in[2], out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl(python(), "python3", script_.c_str(), log_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        std::string text;
        char buf[256];
        pollfd p{out[0], POLLIN, 0};
        while (text.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, n);
        }
        close(out[0]);
        size_t at = text.find("port ");
        ASSERT_NE(at, std::string::npos) << text;
        port_ = static_cast<unsigned short>(std::atoi(text.c_str() + at + 5));
    }
    void TearDown() override {
        stop_peer();
        LoginClient::set_protocol(nullptr);
        LoginClient::set_recv_timeout(20);
    }
    // The peer handles what has reached it, then ends at the end of its input.
    void stop_peer() {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::vector<std::string> requests() const {
        std::ifstream in(log_);
        std::vector<std::string> v;
        for (std::string l; std::getline(in, l);) v.push_back(l);
        return v;
    }
    static std::string services_request(const char* proto, const char* user) {
        std::string h = std::string(proto) + " 80";
        char b[3];
        for (const char* p = user; *p; ++p) {
            std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(*p));
            h += b;
        }
        return h + "00";
    }

    TempDir dir_;
    std::string script_, log_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    unsigned short port_ = 0;
};

TEST_F(LoginClientTest, CachesOneServicesReplyPerUser) {
    for (const char* proto : {"UDP", "TCP"}) {
        SCOPED_TRACE(proto);
        LoginClient::set_protocol(proto);
        const char* p = std::strcmp(proto, "TCP") == 0 ? "tcp" : "udp";
        size_t before = requests().size();
        unsigned error = 0;
        DataUnit text, salt;
        LoginClient c("127.0.0.1", error, text, port_);
        ASSERT_EQ(error, 0u);
        // A fresh client asks about root for the installation-wide flags.
        EXPECT_EQ(c.all_access_control_enabled(error, text), 1u);
        EXPECT_EQ(c.all_password_authentication_enabled(error, text), 1u);
        DataUnit alice(const_cast<char*>("alice"));
        EXPECT_EQ(c.get_password_salt(alice, salt, error, text), 1);
        EXPECT_EQ(std::string(salt.chp(), 2), "ab");
        EXPECT_EQ(c.password_required(alice, error, text), 1u);
        EXPECT_EQ(c.access_control_enabled(alice, error, text), 0u);
        // Installation-wide flags now come from alice's reply, whatever its user.
        EXPECT_EQ(c.all_access_control_enabled(error, text), 1u);
        EXPECT_EQ(c.all_password_authentication_enabled(error, text), 0u);
        DataUnit bob(const_cast<char*>("bob"));
        EXPECT_EQ(c.get_password_salt(bob, salt, error, text), 0);
        EXPECT_EQ(error, 15u);
        EXPECT_STREQ(text.chp(), "LoginClient: Invalid user name");
        auto log = requests();
        std::vector<std::string> mine(log.begin() + before, log.end());
        // A loaded machine may delay an answer past the first resend: a copy of a request
        // is the same line again.
        mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
        std::vector<std::string> want = {services_request(p, "root"), services_request(p, "alice"),
                                         services_request(p, "bob")};
        EXPECT_EQ(mine, want);
    }
}

// A datagram the kernel drops is not the end of a request: the client sends it again from
// the same socket, first after 50 ms and each wait twice the last, until an answer comes
// or its time-out is over; a stream is sent once.
TEST_F(LoginClientTest, ADatagramWithoutAnswerIsSentAgainUntilTheTimeIsUp) {
    LoginClient::set_recv_timeout(1);
    struct Case {
        const char* proto;
        const char* name;
        bool answered;
        int fewest, most;  // copies the peer gets
    } cases[] = {
        {"UDP", "drop1", true, 2, 2},
        {"UDP", "drop3", true, 4, 4},
        // 0, 50, 150, 350 and 750 ms: five in the second, six when the machine is slow.
        {"UDP", "silent", false, 4, 6},
        {"TCP", "silent", false, 1, 1},  // the peer closes without an answer
    };
    for (auto& k : cases) {
        SCOPED_TRACE(std::string(k.proto) + " " + k.name);
        LoginClient::set_protocol(k.proto);
        const std::string proto = std::strcmp(k.proto, "TCP") == 0 ? "tcp " : "udp ";
        std::string wanted = proto + "84";
        for (const char* p = k.name; *p; ++p) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(*p));
            wanted += b;
        }
        wanted += "00";
        size_t before = requests().size();
        unsigned error = 0;
        DataUnit text;
        LoginClient c("127.0.0.1", error, text, port_);
        int fds = open_descriptors();
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(c.is_valid_user(k.name, error, text), k.answered ? 1 : 0);
        auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(open_descriptors(), fds);
        if (!k.answered && proto == "udp ") {
            EXPECT_GE(took, std::chrono::seconds(1));
            EXPECT_LT(took, std::chrono::seconds(3));
        }
        // The peer has taken in what was sent once a later request is answered.
        EXPECT_EQ(c.is_valid_user("ok4", error, text), 1);
        auto log = requests();
        int copies = 0;
        std::set<std::string> ports;
        for (size_t i = before; i < log.size(); ++i) {
            if (log[i] == wanted) ++copies;
            if (log[i].rfind(wanted + " @", 0) == 0) ports.insert(log[i].substr(wanted.size() + 2));
        }
        EXPECT_GE(copies, k.fewest);
        EXPECT_LE(copies, k.most);
        if (proto == "udp ") {
            EXPECT_EQ(ports.size(), 1u) << "every copy from the request's one socket";
        }
    }
}

// A reply of another shape than the request's answers nothing: a datagram is passed over
// (the client waits on for the answer, here until its time-out), a reply on the daemon's
// connection fails the request.
TEST_F(LoginClientTest, ShortEmptyAndMissingRepliesFail) {
    LoginClient::set_recv_timeout(1);
    const std::string waited_text = "LoginClient: The login daemon vx_login on port " +
                                    std::to_string(port_) + " did not answer within 1 seconds";
    const char* waited = waited_text.c_str();
    const char* garbled = "LoginClient: Received garbled message from vx_login";
    struct Case {
        const char* proto;
        const char* what;
        const char* name;
        int kind;  // 0 services, 1 result, 2 text
        const char* text;
    } cases[] = {
        {"UDP", "short services reply", "short", 0, waited},
        {"UDP", "empty services reply", "empty0", 0, waited},
        {"UDP", "8-byte services reply", "long7", 0, waited},
        {"UDP", "no reply", "silent", 0, waited},
        {"UDP", "3-byte result", "r3", 1, waited},
        {"UDP", "5-byte result", "r5", 1, waited},
        {"UDP", "empty result", "empty0", 1, waited},
        {"UDP", "text without NUL", "host.nonul", 2, waited},
        {"UDP", "text with a byte after its NUL", "host.tail", 2, waited},
        {"TCP", "short services reply", "short", 0, garbled},
        {"TCP", "8-byte services reply", "long7", 0, garbled},
        {"TCP", "closed without reply", "silent", 0, garbled},
        {"TCP", "3-byte result", "r3", 1, garbled},
        {"TCP", "5-byte result", "r5", 1, garbled},
        {"TCP", "closed without result", "silent", 1, garbled},
        {"TCP", "text without NUL", "host.nonul", 2, garbled},
        {"TCP", "text with a byte after its NUL", "host.tail", 2, garbled},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(std::string(k.proto) + ": " + k.what);
        LoginClient::set_protocol(k.proto);
        unsigned error = 0;
        DataUnit text;
        LoginClient c("127.0.0.1", error, text, port_);
        int fds = open_descriptors();
        char ok = 0;
        if (k.kind == 0) {
            DataUnit salt, name(const_cast<char*>(k.name));
            ok = c.get_password_salt(name, salt, error, text);
        } else if (k.kind == 1) {
            ok = c.is_valid_user(k.name, error, text);
        } else {
            RWCString out;
            ok = c.get_super_user_password(RWCString(k.name), out, error, text);
        }
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(error, 15u);
        EXPECT_STREQ(text.chp(), k.text);
        EXPECT_EQ(open_descriptors(), fds);
    }
}

TEST_F(LoginClientTest, GoodRepliesAndNoDescriptorLeft) {
    for (const char* proto : {"UDP", "TCP"}) {
        SCOPED_TRACE(proto);
        LoginClient::set_protocol(proto);
        unsigned error = 0;
        DataUnit text;
        LoginClient c("127.0.0.1", error, text, port_);
        int fds = open_descriptors();
        EXPECT_EQ(c.is_valid_user("ok4", error, text), 1);
        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_EQ(c.verify_password("ok4", "abcdefghijklm", error, text), 1);
        EXPECT_EQ(open_descriptors(), fds);
        unsigned e = 0;
        EXPECT_EQ(c.is_valid_user("bad4", e, text), 0);
        EXPECT_EQ(e, 19u);
        EXPECT_STREQ(text.chp(), "Invalid password on the MIS host");
        RWCString t;
        EXPECT_EQ(c.get_super_user_password(RWCString("host.nul"), t, error, text), 1);
        EXPECT_EQ(t.length(), 10u);
        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_EQ(error, 0u);
    }
    LoginClient::set_protocol(nullptr);
}

// The switches go out from a reserved port, which proves root to the daemon; a process
// that cannot bind one is told so and sends nothing. Twice over TCP, so that the second
// does not take the port whose connection is still closing.
TEST_F(LoginClientTest, SwitchesGoFromAReservedPort) {
    bool root = geteuid() == 0;
    for (const char* proto : {"UDP", "TCP"}) {
        SCOPED_TRACE(proto);
        LoginClient::set_protocol(proto);
        unsigned error = 0;
        DataUnit text;
        LoginClient c("127.0.0.1", error, text, port_);
        int fds = open_descriptors();
        for (int round = 0; round < 2; ++round) {
            error = 0;
            EXPECT_EQ(c.send_access_control_info(1, error, text), root ? 1 : 0);
            EXPECT_EQ(c.send_connection_info(0, error, text), root ? 1 : 0);
            EXPECT_EQ(error, root ? 0u : 15u);
            if (!root) {
                EXPECT_STREQ(text.chp(),
                             "LoginClient: only root can send this request (it goes from a reserved port)");
            }
        }
        EXPECT_EQ(open_descriptors(), fds);
    }
    LoginClient::set_protocol(nullptr);
    stop_peer();
    auto log = requests();
    int switches = 0;
    for (const std::string& line : log) {
        size_t at = line.find(" from ");
        if (at == std::string::npos) continue;
        ++switches;
        int port = std::atoi(line.c_str() + at + 6);
        EXPECT_TRUE(port > 0 && port < 1024) << line;
    }
    EXPECT_EQ(switches, root ? 8 : 0);
    if (root) {
        EXPECT_NE(std::find(log.begin(), log.end(), "udp 813100"), log.end());
        EXPECT_NE(std::find(log.begin(), log.end(), "tcp 823000"), log.end());
    }
}

TEST_F(LoginClientTest, RefusesWhatDoesNotFit) {
    unsigned error = 0;
    DataUnit text;
    LoginClient bad("999.0.0.1", error, text, port_);
    EXPECT_EQ(error, 1u);
    EXPECT_STREQ(text.chp(), "LoginClient: Could not find host: 999.0.0.1");

    LoginClient c("127.0.0.1", error = 0, text, port_);
    std::string long_name(100, 'n');
    struct Case {
        const char* what;
        std::function<char(unsigned&, DataUnit&)> op;
    } cases[] = {
        {"user", [&](unsigned& e, DataUnit& t) { return c.is_valid_user(long_name.c_str(), e, t); }},
        {"password",
         [&](unsigned& e, DataUnit& t) { return c.verify_password("ok4", long_name.c_str(), e, t); }},
        {"host",
         [&](unsigned& e, DataUnit& t) {
             RWCString out;
             return c.get_super_user_password(RWCString(long_name.c_str()), out, e, t);
         }},
        {"services user",
         [&](unsigned& e, DataUnit& t) {
             DataUnit salt, u(const_cast<char*>(long_name.c_str()));
             return c.get_password_salt(u, salt, e, t);
         }},
    };
    size_t before = requests().size();
    for (auto& k : cases) {
        unsigned e = 0;
        DataUnit t;
        EXPECT_EQ(k.op(e, t), 0) << k.what;
        EXPECT_EQ(e, 15u) << k.what;
        EXPECT_NE(std::string(t.chp()).find("longer than 99"), std::string::npos) << t.chp();
    }
    // Nothing was sent, nothing cut.
    EXPECT_EQ(requests().size(), before);
    // 99 characters still go.
    std::string fits(99, 'n');
    unsigned e = 0;
    EXPECT_EQ(c.is_valid_user(fits.c_str(), e, text), 1);
    auto log = requests();
    ASSERT_GE(log.size(), before + 1);
    // (more than once only when its answer was later than a resend)
    EXPECT_EQ(std::set<std::string>(log.begin() + before, log.end()).size(), 1u);
}

// A daemon stand-in over UDP that answers late: the first copy of each request gets no
// answer, but makes another socket of the host (`forger`, on another port or on the
// daemon's port of another address) send `forged` to the request's sender; the copy the
// client sends again gets the daemon's answer. Alice's services reply says a password is
// needed and access control applies; her password is kRight.
class LateDaemon {
  public:
    static constexpr const char* kRight = "abRIGHTcookie";
    struct Forger {
        const char* addr;
        bool daemon_port;  // bound to the daemon's port number on addr
    };
    // `late_to_previous`: each request's first copy gets its answer too, but only when
    // the next request comes, sent just before anything else (as the daemon answers a copy
    // it held), to where that copy came from.
    // It answers datagrams only: the process's clients ask it over UDP while it is there.
    LateDaemon(const char* addr, std::string forged, Forger forger, bool late_to_previous = false)
        : forged_(std::move(forged)), late_to_previous_(late_to_previous) {
        LoginClient::set_protocol("UDP");
        if (forger.daemon_port) {
            // A port free on every address (another account may hold many on 127.0.0.2),
            // kept so by a socket on any address, which takes nothing the more specific
            // daemon's socket takes.
            reserve_ = bound_socket(SOCK_DGRAM, "0.0.0.0", 0, true);
            const unsigned short reserved = reserve_ >= 0 ? port_of(reserve_) : 0;
            fd_ = reserved ? bound_socket(SOCK_DGRAM, addr, reserved, true) : -1;
            port = reserved;
            forger_ = reserved ? bound_socket(SOCK_DGRAM, forger.addr, reserved, true) : -1;
        } else {
            fd_ = bound_socket(SOCK_DGRAM, addr, 0);
            port = port_of(fd_);
            forger_ = bound_socket(SOCK_DGRAM, forger.addr, 0);
        }
        if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
        thread_ = std::thread([this] { serve(); });
    }
    ~LateDaemon() {
        LoginClient::set_protocol(nullptr);
        if (stop_[1] >= 0) close(stop_[1]);
        thread_.join();
        for (int fd : {fd_, forger_, stop_[0], reserve_})
            if (fd >= 0) close(fd);
    }
    bool ready() const { return fd_ >= 0 && forger_ >= 0 && stop_[0] >= 0; }
    unsigned short port = 0;

  private:
    static std::string answer(const std::string& request) {
        if (request[0] == '\x80') return std::string("ab\x01\x01\x01\x01\x01", 7);
        const std::string right = check_packet("alice", kRight);
        return std::string("\0\0\0", 3) + (request == right ? '\0' : '\x13');
    }
    void send_to(int fd, const std::string& bytes, const sockaddr_in& to) {
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }
    void serve() {
        std::map<std::string, int> copies;
        std::optional<std::pair<sockaddr_in, std::string>> held;
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 || p[1].revents) return;
            char b[1024];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n <= 0) continue;
            const std::string request(b, static_cast<size_t>(n));
            const int copy = ++copies[request + "@" + std::to_string(ntohs(from.sin_port))];
            if (copy == 1) {
                if (held) send_to(fd_, held->second, held->first);
                held.reset();
                if (late_to_previous_) held.emplace(from, answer(request));
                for (int i = 0; i < 3 && !forged_.empty(); ++i) send_to(forger_, forged_, from);
            } else {
                send_to(fd_, answer(request), from);
            }
        }
    }
    std::string forged_;
    bool late_to_previous_;
    int fd_ = -1, forger_ = -1, stop_[2] = {-1, -1}, reserve_ = -1;
    std::thread thread_;
};

// A LateDaemon's answers about alice, each checked by a fresh client of its port: a
// password needed, access control, her salt, a wrong password refused with 19, the right
// one accepted.
void expect_the_daemons_answers(unsigned short port, bool reserved) {
    unsigned error = 0;
    DataUnit text, salt;
    LoginClient c("127.0.0.1", error, text, port);
    c.prefer_reserved_port(reserved);
    DataUnit alice(const_cast<char*>("alice"));
    EXPECT_EQ(c.password_required(alice, error, text), 1u);
    EXPECT_EQ(c.access_control_enabled(alice, error, text), 1u);
    EXPECT_EQ(c.get_password_salt(alice, salt, error, text), 1);
    EXPECT_EQ(error, 0u) << text.chp();
    unsigned wrong = 0;
    EXPECT_EQ(c.verify_password("alice", "abWRONGcookie", wrong, text), 0);
    EXPECT_EQ(wrong, 19u) << text.chp();
    error = 0;
    EXPECT_EQ(c.verify_password("alice", LateDaemon::kRight, error, text), 1);
    EXPECT_EQ(error, 0u) << text.chp();
}

// Datagrams of another socket of the host reach the client's port before the daemon's
// answer: every check still gets the daemon's own answer (a password needed, access
// control, a wrong password refused with 19, the right one accepted), from a reserved
// port as root's checks go, or from any.
TEST(LoginClientForgedTest, EveryCheckGetsTheDaemonsOwnAnswer) {
    const LateDaemon::Forger another_port{"127.0.0.1", false},
        daemon_port_elsewhere{"127.0.0.2", true};
    struct Row {
        const char* what;
        std::string forged;
        LateDaemon::Forger from;
    } rows[] = {
        {"a services reply: no password, no access control", std::string("ab\0\0\1\1\1", 7),
         another_port},
        {"seven zero octets", std::string(7, '\0'), another_port},
        {"a result 0", std::string(4, '\0'), another_port},
        {"a result 19", std::string("\0\0\0\x13", 4), another_port},
        {"a short datagram", std::string("\0\x13", 2), another_port},
        {"a services reply from the daemon's port on 127.0.0.2", std::string("ab\0\0\1\1\1", 7),
         daemon_port_elsewhere},
        {"a result 0 from the daemon's port on 127.0.0.2", std::string(4, '\0'),
         daemon_port_elsewhere},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        LateDaemon daemon("127.0.0.1", r.forged, r.from);
        ASSERT_TRUE(daemon.ready());
        expect_the_daemons_answers(daemon.port, true);
    }
}

// Datagrams of another user reach the client's socket after its bind and before its
// connect (queued there by the before-connect hook, on the reserved-port path as on the
// ephemeral one): each is dropped unread, and every check gets the daemon's own answer.
TEST(LoginClientForgedTest, DatagramsQueuedBeforeTheConnectAreNotTaken) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the forger is uid 65534";
    const std::string no_password("ab\0\0\1\1\1", 7), result0(4, '\0'), result19("\0\0\0\x13", 4);
    struct Row {
        const char* what;
        std::vector<std::string> forged;
    } rows[] = {
        {"a services reply of no password and no access control, a result 0", {no_password, result0}},
        {"a result 19 first", {result19, no_password}},
        {"seven zero octets, a short datagram, a result 0", {std::string(7, '\0'), std::string("\0\x13", 2), result0}},
    };
    LateDaemon daemon("127.0.0.1", "", {"127.0.0.1", false});
    ASSERT_TRUE(daemon.ready());
    for (const Row& r : rows)
        for (bool reserved : {true, false}) {
            SCOPED_TRACE(std::string(r.what) + (reserved ? ", from a reserved port" : ", from any port"));
            QueuedForger forger(65534, r.forged);
            ASSERT_TRUE(forger.ready());
            LoginClient::set_before_connect([&](int fd) { forger.queue(fd); });
            expect_the_daemons_answers(daemon.port, reserved);
            LoginClient::set_before_connect(nullptr);
            EXPECT_EQ(forger.queued(), 3) << "forged datagrams waited on each request's socket";
        }
}

// The daemon's late answer to a check that is over is not the next check's, though both
// are results of the same shape: the next one goes from another port (root's checks take
// reserved ports, which the last one would otherwise take again).
TEST(LoginClientForgedTest, ALateAnswerToThePreviousCheckIsNotTheNextOnes) {
    LateDaemon daemon("127.0.0.1", "", {"127.0.0.1", false}, true);
    ASSERT_TRUE(daemon.ready());
    unsigned error = 0;
    DataUnit text;
    LoginClient c("127.0.0.1", error, text, daemon.port);
    c.prefer_reserved_port(true);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        error = 0;
        EXPECT_EQ(c.verify_password("alice", LateDaemon::kRight, error, text), 1) << text.chp();
        unsigned wrong = 0;
        EXPECT_EQ(c.verify_password("alice", "abWRONGcookie", wrong, text), 0);
        EXPECT_EQ(wrong, 19u) << text.chp();
    }
}

// With nothing on the daemon's port, the kernel's refusal ends a request at once, as the
// daemon not being there (message 415), over UDP as over TCP.
TEST(LoginClientForgedTest, NothingOnTheDaemonsPortFailsAtOnce) {
    LoginClient::set_recv_timeout(10);
    // A port free over TCP and UDP below the kernel's range for ports it picks, which no
    // other test process is handed meanwhile: nothing comes to listen there.
    const unsigned short free_port = vxtest::free_port();
    ASSERT_NE(free_port, 0);
    for (const char* proto : {"UDP", "TCP"}) {
        SCOPED_TRACE(proto);
        LoginClient::set_protocol(proto);
        unsigned error = 0;
        DataUnit text;
        LoginClient c("127.0.0.1", error, text, free_port);
        int fds = open_descriptors();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(c.is_valid_user("alice", error, text), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        EXPECT_EQ(error, 15u);
        EXPECT_STREQ(text.chp(), "LoginClient : can't connect to login daemon\n");
        EXPECT_EQ(open_descriptors(), fds);
    }
    LoginClient::set_protocol(nullptr);
    LoginClient::set_recv_timeout(20);
}

// A daemon that keeps silent (its UDP port bound and never read, its TCP port listening and
// never accepting) fails a login step of two questions, the services and then the password
// check, once: by the step's bound, not after a receive time-out per question, each
// question's text naming the daemon's port and the step's bound.
TEST(LoginClientForgedTest, ASilentDaemonFailsTheLoginStepOnceWithinItsBound) {
    // A port free over both TCP and UDP, which no other test process is handed meanwhile.
    const unsigned short port = vxtest::free_port();
    ASSERT_NE(port, 0);
    const int listening = bound_socket(SOCK_STREAM, "127.0.0.1", port);
    ASSERT_GE(listening, 0);
    ASSERT_EQ(listen(listening, 5), 0);
    const int mute = bound_socket(SOCK_DGRAM, "127.0.0.1", port);
    ASSERT_GE(mute, 0);
    const std::string named = "LoginClient: The login daemon vx_login on port " +
                              std::to_string(port) + " did not answer within 1.5 seconds";
    for (const char* proto : {"UDP", "TCP"}) {
        SCOPED_TRACE(proto);
        LoginClient::set_protocol(proto);
        unsigned error = 0;
        DataUnit text, salt, user(const_cast<char*>("alice"));
        LoginClient c("127.0.0.1", error, text, port);
        const auto t0 = std::chrono::steady_clock::now();
        c.limit_step(std::chrono::milliseconds(1500));
        EXPECT_EQ(c.get_password_salt(user, salt, error, text), 0);
        EXPECT_EQ(error, 15u);
        EXPECT_EQ(std::string(text.chp()), named);
        error = 0;
        EXPECT_EQ(c.verify_password("alice", "abcdefghijklm", error, text), 0);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(error, 15u);
        EXPECT_EQ(std::string(text.chp()), named);
        EXPECT_GE(took, std::chrono::milliseconds(1500));
        EXPECT_LT(took, std::chrono::milliseconds(3000))
            << "the receive time-out is 20 s a question";
    }
    LoginClient::set_protocol(nullptr);
    close(mute);
    close(listening);
}

}  // namespace

namespace {

// The login daemon's port held by another user (uid 65534, answering as a daemon that lets
// everyone in): after the daemon was killed, or before it first starts (it cannot bind
// then). The client sends nothing there, not an octet, and fails at once naming the port
// and the holder's uid, over UDP and TCP, from a reserved port and from any. A socket of
// that user beside the daemon that takes no datagram of the client's is no holder. A
// socket bound to the loopback device (SO_BINDTODEVICE, open to every user) takes what is
// sent to an address of this host as any other would, and is named as well.
TEST(LoginClientSquatTest, APortHeldByAnotherUserIsSentNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the squatter is uid 65534";
    enum When { DAEMON_KILLED, BEFORE_THE_DAEMON, BESIDE_THE_DAEMON };
    struct Row {
        const char* what;
        const char* proto;
        const char* addr;  // the squatter's
        When when;
        const char* device = nullptr;  // the squatter's socket is bound to it
    } rows[] = {
        {"UDP on any address, the daemon killed", "UDP", "0.0.0.0", DAEMON_KILLED},
        {"UDP on the daemon's address, the daemon killed", "UDP", "127.0.0.1", DAEMON_KILLED},
        {"UDP on any address bound to the loopback device, the daemon killed", "UDP", "0.0.0.0", DAEMON_KILLED, "lo"},
        {"UDP on the daemon's address bound to the loopback device, the daemon killed", "UDP", "127.0.0.1",
         DAEMON_KILLED, "lo"},
        {"TCP on any address, the daemon killed", "TCP", "0.0.0.0", DAEMON_KILLED},
        {"UDP on [::] dual-stack, before the daemon starts", "UDP", "::", BEFORE_THE_DAEMON},
        {"TCP on [::] dual-stack, before the daemon starts", "TCP", "::", BEFORE_THE_DAEMON},
        {"UDP on [::1] beside the daemon: it takes no IPv4 datagram", "UDP", "::1", BESIDE_THE_DAEMON},
    };
    TempDir dir;
    const std::string passwords = dir.file("passwords", "alice:abJnggxhB/yWI\n");
    const std::vector<std::string> env = {"VX_LOGIN_PASSWORD_FILE=" + passwords};
    LoginClient::set_recv_timeout(10);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        LoginClient::set_protocol(r.proto);
        const int type = std::strcmp(r.proto, "TCP") == 0 ? SOCK_STREAM : SOCK_DGRAM;
        Daemon daemon;
        unsigned short port = 0;
        if (r.when == BEFORE_THE_DAEMON) {
            // A port the squatter's socket may take: free on every address, TCP and UDP,
            // and handed to no other test process meanwhile.
            port = vxtest::free_port();
            ASSERT_NE(port, 0);
        } else {
            // Once killed, the daemon's port is the squatter's to take: it is one no other
            // process is handed meanwhile, not one the kernel picked.
            std::vector<std::string> daemon_env = env;
            if (r.when == DAEMON_KILLED) {
                const unsigned short mine = vxtest::free_port();
                ASSERT_NE(mine, 0);
                daemon_env.push_back("VX_LOGIN_SERVER_PORT=" + std::to_string(mine));
            }
            ASSERT_TRUE(daemon.start(daemon_env, dir.path + "/daemon.err")) << daemon.output();
            port = daemon.port();
            unsigned error = 0;
            DataUnit text;
            LoginClient before("127.0.0.1", error, text, port);
            ASSERT_EQ(before.is_valid_user("alice", error, text), 1) << text.chp();
            if (r.when == DAEMON_KILLED) daemon.kill_now();
        }
        HeldSocket squatter(65534, [&] { return squat_socket(type, r.addr, port, r.device); }, answer_as_daemon);
        ASSERT_TRUE(squatter.bound()) << "uid 65534 could not take port " << port;
        if (r.when == BEFORE_THE_DAEMON) {
            EXPECT_FALSE(daemon.start({env[0], "VX_LOGIN_SERVER_PORT=" + std::to_string(port)}, dir.path + "/daemon.err"))
                << "vx_login took the port";
        }
        for (bool reserved : {true, false}) {
            SCOPED_TRACE(reserved ? "from a reserved port" : "from any port");
            unsigned error = 0;
            DataUnit text;
            LoginClient c("127.0.0.1", error, text, port);
            c.prefer_reserved_port(reserved);
            const auto t0 = std::chrono::steady_clock::now();
            const char ok = c.verify_password("alice", "abWRONGcookie", error, text);
            if (r.when == BESIDE_THE_DAEMON) {
                EXPECT_EQ(ok, 0);
                EXPECT_EQ(error, 19u) << text.chp() << ": the daemon's own answer";
                continue;
            }
            EXPECT_EQ(ok, 0);
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
            EXPECT_EQ(error, 15u);
            EXPECT_EQ(std::string(text.chp()), "LoginClient: port " + std::to_string(port) +
                                                   " of the login daemon is held by uid 65534, not by root or this "
                                                   "process's user: nothing was sent to it");
        }
        EXPECT_EQ(squatter.release(), 0) << "the squatter received a request";
    }
    LoginClient::set_protocol(nullptr);
    LoginClient::set_recv_timeout(20);
}

// A connection no process has taken yet (root's listener that does not accept) is sent
// nothing: the kernel does not vouch for its holder, and the request fails at the end of
// the receive time-out as a daemon that does not answer, naming it.
TEST(LoginClientSquatTest, AConnectionNoProcessTookIsSentNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "another user's listener is named before it accepts";
    int listener = bound_socket(SOCK_STREAM, "127.0.0.1", 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(listen(listener, 4), 0);
    LoginClient::set_protocol("TCP");
    LoginClient::set_recv_timeout(1);
    unsigned error = 0;
    DataUnit text;
    LoginClient c("127.0.0.1", error, text, port_of(listener));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.verify_password("alice", "abWRONGcookie", error, text), 0);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::seconds(1));
    EXPECT_LT(took, std::chrono::seconds(4));
    EXPECT_EQ(error, 15u);
    EXPECT_EQ(std::string(text.chp()), "LoginClient: The login daemon vx_login on port " +
                                           std::to_string(port_of(listener)) +
                                           " did not answer within 1 seconds");
    int taken = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    ASSERT_GE(taken, 0);
    char b[64];
    EXPECT_EQ(recv(taken, b, sizeof b, 0), 0) << "the client sent something before it closed";
    close(taken);
    close(listener);
    LoginClient::set_protocol(nullptr);
    LoginClient::set_recv_timeout(20);
}

}  // namespace
