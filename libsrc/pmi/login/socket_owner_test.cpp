// The owner of one socket, asked of the kernel: only the socket asked about answers, never
// a socket of another protocol on the same port number, a listening socket, one closed, or
// a connection its process has closed (an orphan, or a TIME_WAIT line); a UDP port bound by
// several owners is theirs together, counting only the sockets that could have sent an
// IPv4 datagram from it; a socket of this process is vouched for by its own inode whatever
// else is on its port.
#include "pmi/SocketOwner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "login_test_support.h"
#include "vx_test_port.h"

namespace {

sockaddr_in at(unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

using logintest::port_of;

// A socket of the kind bound to the loopback address (or any address) on `port` (0: any
// free one), with SO_REUSEADDR when `share`.
int bound(int type, unsigned short port, bool share = false, bool any = false) {
    return logintest::bound_socket(type, any ? "0.0.0.0" : "127.0.0.1", port, share);
}

// A socket of uid 4242, held by a child of that uid (needs root).
struct HeldBy4242 : logintest::HeldSocket {
    explicit HeldBy4242(const std::function<int()>& make) : HeldSocket(4242, make) {}
};

TEST(SocketOwnerTest, OnlyTheSocketAskedAboutAnswers) {
    SocketOwners owners;
    const uint32_t me = geteuid();
    // A listening TCP socket, and a connection to it (both ends this process's), on a port
    // below the kernel's range for ports it picks: no UDP socket of the tests beside this
    // one can take its number.
    const unsigned short lport = vxtest::free_port();
    ASSERT_NE(lport, 0) << "no port free below the kernel's range";
    int listener = bound(SOCK_STREAM, lport);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(listen(listener, 4), 0);
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = at(lport);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const unsigned short cport = port_of(client);
    // A UDP socket (on any address: one on the loopback address alone may find its port's
    // number held on another address by another account), and the port of one closed at
    // once.
    int udp = bound(SOCK_DGRAM, 0, false, true);
    ASSERT_GE(udp, 0);
    const unsigned short uport = port_of(udp);
    const unsigned short gport = vxtest::free_port();
    ASSERT_NE(gport, 0) << "no port free below the kernel's range";
    close(bound(SOCK_DGRAM, gport));
    // A UDP port bound twice by this process (any address, then the loopback). The port
    // comes from the bind on any address, so no other socket holds it on another address
    // (tests beside this one bind ports of this host's outside address).
    int twice = bound(SOCK_DGRAM, 0, true, true);
    ASSERT_GE(twice, 0);
    const unsigned short tport = port_of(twice);
    int again = bound(SOCK_DGRAM, tport, true);
    ASSERT_GE(again, 0);
    // Connections whose client has closed its end: one still waiting for the server's end
    // (an orphan), one whose both ends closed (TIME_WAIT).
    auto closed_client = [&](bool both) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in l = at(lport);
        if (connect(c, reinterpret_cast<sockaddr*>(&l), sizeof l) != 0) return std::make_pair(0, -1);
        const unsigned short p = port_of(c);
        int s = accept(listener, nullptr, nullptr);
        close(c);
        if (both) {
            close(s);
            s = -1;
        }
        return std::make_pair(static_cast<int>(p), s);
    };
    const auto orphan = closed_client(false);
    const auto time_wait = closed_client(true);
    ASSERT_NE(orphan.first, 0);
    ASSERT_NE(time_wait.first, 0);
    // The datagrams' receiver: any port of the loopback address.
    const unsigned short daemon = 9;
    struct Row {
        const char* what;
        int protocol;
        unsigned short self, peer;
        SocketOwners::Answer want;
    };
    const Row rows[] = {
        {"a UDP socket", IPPROTO_UDP, uport, daemon, SocketOwners::FOUND},
        {"a UDP socket closed", IPPROTO_UDP, gport, daemon, SocketOwners::NONE},
        {"a TCP socket's port asked as UDP", IPPROTO_UDP, lport, daemon, SocketOwners::NONE},
        {"a connection by its two ends", IPPROTO_TCP, cport, lport, SocketOwners::FOUND},
        {"a connection with another peer port", IPPROTO_TCP, cport, static_cast<unsigned short>(lport + 1),
         SocketOwners::NONE},
        {"a listening socket", IPPROTO_TCP, lport, daemon, SocketOwners::NONE},
        {"a UDP socket's port asked as TCP", IPPROTO_TCP, uport, daemon, SocketOwners::NONE},
        {"a UDP port of two sockets of one owner", IPPROTO_UDP, tport, daemon, SocketOwners::FOUND},
        {"a connection its client closed", IPPROTO_TCP, static_cast<unsigned short>(orphan.first), lport,
         SocketOwners::NONE},
        {"a TIME_WAIT line", IPPROTO_TCP, static_cast<unsigned short>(time_wait.first), lport, SocketOwners::NONE},
    };
    for (const Row& r : rows) {
        uint32_t uid = 4242;
        SocketOwners::Answer got = owners.owner(r.protocol, at(r.self), at(r.peer), uid);
        if (got == SocketOwners::NO_ANSWER) GTEST_SKIP() << "the kernel has no socket diagnostics here";
        EXPECT_EQ(got, r.want) << r.what;
        if (got == SocketOwners::FOUND) {
            EXPECT_EQ(uid, me) << r.what;
        }
    }
    close(udp);
    close(client);
    close(listener);
    close(twice);
    close(again);
    if (orphan.second >= 0) close(orphan.second);
}

// A server places a UDP sender only where the socket that would take its answer holds the
// port alone on every address: bound to any address, unconnected, to no device, and
// sharing the port with no one (a bind beside it refused). Anything else may share the
// port's number with another account's socket, now or when the datagram was sent.
TEST(SocketOwnerTest, ASenderIsPlacedOnlyWhereItsPortIsOneOwnersOnEveryAddress) {
    struct Row {
        const char* what;
        const char* addr;
        bool share;
        const char* device;
        bool connect;
        SocketOwners::Answer want;
    };
    const Row rows[] = {
        {"any address, alone", "0.0.0.0", false, nullptr, false, SocketOwners::FOUND},
        {"the loopback address alone", "127.0.0.1", false, nullptr, false, SocketOwners::NONE},
        {"any address with SO_REUSEADDR", "0.0.0.0", true, nullptr, false, SocketOwners::NONE},
        {"any address bound to the loopback device", "0.0.0.0", false, "lo", false, SocketOwners::NONE},
        {"any address, connected", "0.0.0.0", false, nullptr, true, SocketOwners::NONE},
        {"closed", nullptr, false, nullptr, false, SocketOwners::NONE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SocketOwners owners;
        int fd = -1;
        unsigned short port = 0;
        if (r.addr) {
            fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            int on = 1;
            sockaddr_in a = logintest::loopback(0, r.addr), to = at(9);
            ASSERT_TRUE(fd >= 0 && (!r.share || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) &&
                        (!r.device || setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, r.device,
                                                 static_cast<socklen_t>(std::strlen(r.device))) == 0) &&
                        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                        (!r.connect || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0));
            port = port_of(fd);
        } else {
            port = vxtest::free_port();
            ASSERT_NE(port, 0);
        }
        uint32_t uid = 4242;
        const SocketOwners::Answer got = owners.placed(at(port), at(9), uid);
        if (got == SocketOwners::NO_ANSWER) GTEST_SKIP() << "the kernel has no socket diagnostics here";
        EXPECT_EQ(got, r.want);
        if (got == SocketOwners::FOUND) {
            EXPECT_EQ(uid, geteuid());
        }
        if (fd >= 0) close(fd);
    }
}

// A UDP port bound by two owners (SO_REUSEADDR) is theirs together, no one of them's: the
// socket that would receive there (the more specific) need not be the one that sent. Needs
// root to bind as uid 4242.
TEST(SocketOwnerTest, APortOfSeveralOwnersIsTheirsTogether) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to bind the port as another user";
    SocketOwners owners;
    // The port comes from a bind on any address, kept by this process, so that no socket
    // of a test beside this one holds it on this host's outside address (uid 4242's bind on
    // any address would fail); then the loopback address, the more specific.
    int reserve = bound(SOCK_DGRAM, 0, true, true);
    ASSERT_GE(reserve, 0);
    const unsigned short port = port_of(reserve);
    int mine = bound(SOCK_DGRAM, port, true);
    ASSERT_GE(mine, 0);
    uint32_t uid = 4242;
    SocketOwners::Answer alone = owners.owner(IPPROTO_UDP, at(port), at(9), uid);
    if (alone == SocketOwners::NO_ANSWER) GTEST_SKIP() << "the kernel has no socket diagnostics here";
    EXPECT_EQ(alone, SocketOwners::FOUND);
    logintest::HeldBy other(4242, [&] { return bound(SOCK_DGRAM, port, true, true); });
    EXPECT_TRUE(other.bound()) << "uid 4242 could not bind the port";
    EXPECT_EQ(owners.owner(IPPROTO_UDP, at(port), at(9), uid), SocketOwners::SEVERAL);
    EXPECT_EQ(owners.several(), (std::vector<uint32_t>{0, 4242}));
    EXPECT_EQ(other.release(), 0);
    EXPECT_EQ(owners.owner(IPPROTO_UDP, at(port), at(9), uid), SocketOwners::FOUND) << "one owner again";
    close(mine);
    close(reserve);
}

// An IPv6 socket of uid 4242 on the port of this process's socket bound to any IPv4
// address: one that cannot send IPv4 datagrams (bound to [::1], or IPV6_V6ONLY) leaves the
// port this process's; one that can, or may (a connected one does not say, and counts where
// the port is shared), or an IPv4 socket on another address of the port (it sends from any
// with IP_PKTINFO), makes the port theirs together. Needs root to bind as uid 4242.
TEST(SocketOwnerTest, OnlySocketsThatCouldHaveSentCount) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to bind the port as another user";
    int probe6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe6 < 0) GTEST_SKIP() << "no IPv6 here";
    close(probe6);
    // A socket of uid 4242 on `port`: IPv6 (`v6` the address, `v6only`, connected to its
    // own address when `connect6`), or IPv4 on 127.0.0.2; with SO_REUSEADDR when `share`.
    struct Squat {
        const char* what;
        const char* v6;  // null: IPv4 on 127.0.0.2
        bool v6only, connect6, share;
        SocketOwners::Answer want;
    };
    const Squat squats[] = {
        {"[::1] on the port", "::1", false, false, false, SocketOwners::FOUND},
        {"[::] with IPV6_V6ONLY on the port", "::", true, false, false, SocketOwners::FOUND},
        {"[::] dual-stack, the port shared", "::", false, false, true, SocketOwners::SEVERAL},
        // Beside a socket bound to any address without SO_REUSEADDR only an IPv6-only socket
        // can hold the port, and the kernel's refusal of a bind beside it says so.
        {"[::1] connected, the port not shared", "::1", false, true, false, SocketOwners::FOUND},
        {"[::] with IPV6_V6ONLY, connected, the port not shared", "::", true, true, false, SocketOwners::FOUND},
        {"[::1] connected, the port shared (it does not say it is IPv6-only)", "::1", false, true, true,
         SocketOwners::SEVERAL},
        {"[::] with IPV6_V6ONLY, connected, the port shared", "::", true, true, true, SocketOwners::SEVERAL},
        {"IPv4 on another address of the port, shared", nullptr, false, false, true, SocketOwners::SEVERAL},
    };
    for (const Squat& q : squats) {
        SCOPED_TRACE(q.what);
        SocketOwners owners;
        int mine = bound(SOCK_DGRAM, 0, q.share, true);
        ASSERT_GE(mine, 0);
        const unsigned short port = port_of(mine);
        logintest::HeldBy other(4242, [&] {
            int fd = -1;
            if (q.v6) {
                fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                int only = q.v6only ? 1 : 0, on = 1;
                sockaddr_in6 a{};
                a.sin6_family = AF_INET6;
                a.sin6_port = htons(port);
                inet_pton(AF_INET6, q.v6, &a.sin6_addr);
                if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0 ||
                    (q.share && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
                    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                    (q.connect6 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0))
                    fd = -1;
            } else {
                fd = logintest::bound_socket(SOCK_DGRAM, "127.0.0.2", port, q.share);
            }
            return fd;
        });
        EXPECT_TRUE(other.bound()) << "uid 4242 could not bind the port";
        uint32_t uid = 1;
        SocketOwners::Answer got = owners.owner(IPPROTO_UDP, at(port), at(9), uid);
        if (got == SocketOwners::NO_ANSWER) GTEST_SKIP() << "the kernel has no socket diagnostics here";
        EXPECT_EQ(got, q.want);
        if (got == SocketOwners::FOUND) {
            EXPECT_EQ(uid, 0u);
        } else if (got == SocketOwners::SEVERAL) {
            EXPECT_EQ(owners.several(), (std::vector<uint32_t>{0, 4242}));
        }
        // Whatever else is on the port, the kernel names this socket itself: another's
        // socket there cannot answer for it, nor make it unknown.
        EXPECT_TRUE(owners.vouches_for(mine));
        EXPECT_EQ(other.release(), 0);
        close(mine);
    }
    // A socket the kernel does not have is not vouched for.
    SocketOwners owners;
    int gone = bound(SOCK_DGRAM, 0);
    ASSERT_GE(gone, 0);
    close(gone);
    EXPECT_FALSE(owners.vouches_for(gone));
}

}  // namespace

namespace {

// A UDP socket on `port` of `addr` (IPv4, or IPv6: "::", "::1" or an IPv4 address mapped;
// IPv6-only when `v6only`), with SO_REUSEADDR when `share`, and connected to `peer_port` of
// the loopback when not 0 (an IPv6-only or [::1] socket on [::1], a dual-stack one on
// 127.0.0.1 mapped); -1 when it cannot be had.
int udp_socket_on(const char* addr, unsigned short port, bool v6only, bool share, unsigned short peer_port) {
    const bool v6 = std::strchr(addr, ':') != nullptr;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1, only = v6only ? 1 : 0;
    sockaddr_in6 a6{}, to6{};
    a6.sin6_family = to6.sin6_family = AF_INET6;
    a6.sin6_port = htons(port);
    to6.sin6_port = htons(peer_port);
    inet_pton(AF_INET6, v6 ? addr : "::", &a6.sin6_addr);
    inet_pton(AF_INET6, v6only || std::strcmp(addr, "::1") == 0 ? "::1" : "::ffff:127.0.0.1", &to6.sin6_addr);
    sockaddr_in a4 = logintest::loopback(port, v6 ? "0.0.0.0" : addr), to4 = at(peer_port);
    const auto* local = v6 ? reinterpret_cast<const sockaddr*>(&a6) : reinterpret_cast<const sockaddr*>(&a4);
    const auto* peer = v6 ? reinterpret_cast<const sockaddr*>(&to6) : reinterpret_cast<const sockaddr*>(&to4);
    const socklen_t len = v6 ? sizeof a6 : sizeof a4;
    if (fd < 0 || (share && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
        (v6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0) || bind(fd, local, len) != 0 ||
        (peer_port && connect(fd, peer, len) != 0)) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// A client's socket of this process (`self` its port) beside sockets of uid 4242 on a
// daemon's port: needs root to bind as uid 4242, and IPv6.
class SocketOwnerClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to bind the port as another user";
        int probe6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (probe6 < 0) GTEST_SKIP() << "no IPv6 here";
        close(probe6);
        client_ = bound(SOCK_DGRAM, 0);
        ASSERT_GE(client_, 0);
        self = port_of(client_);
    }
    void TearDown() override {
        if (client_ >= 0) close(client_);
    }
    unsigned short self = 0;

  private:
    int client_ = -1;
};

// What a client of this host would send to: the sockets of uid 4242 on the port of this
// process's socket bound to any IPv4 address that would take a datagram from the client
// make the port theirs together, whichever of them was bound first; those that would not
// (another address, IPv6-only, connected elsewhere) leave it this process's.
TEST_F(SocketOwnerClientTest, AClientsReceiversAreTheSocketsThatWouldTakeItsDatagram) {
    enum Peer { UNCONNECTED, THE_CLIENT, ANOTHER_PORT };
    struct Row {
        const char* what;
        const char* addr;
        bool v6only;
        Peer peer;
        bool takes;
    };
    const Row rows[] = {
        {"IPv4 on the daemon's address", "127.0.0.1", false, UNCONNECTED, true},
        {"IPv4 on any address", "0.0.0.0", false, UNCONNECTED, true},
        {"IPv6 on any address, dual-stack", "::", false, UNCONNECTED, true},
        {"IPv6 on the daemon's address mapped", "::ffff:127.0.0.1", false, UNCONNECTED, true},
        {"IPv4 connected to the client", "127.0.0.1", false, THE_CLIENT, true},
        {"IPv6 dual-stack connected to the client", "::", false, THE_CLIENT, true},
        {"IPv6 on [::1]", "::1", false, UNCONNECTED, false},
        {"IPv6 on any address, IPv6-only", "::", true, UNCONNECTED, false},
        {"IPv4 on another address", "127.0.0.2", false, UNCONNECTED, false},
        {"IPv4 connected to another port", "127.0.0.1", false, ANOTHER_PORT, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SocketOwners owners;
        // Once its sockets are closed nothing must be on the port: it is one no other
        // process is handed meanwhile, not one the kernel picked.
        const unsigned short port = vxtest::free_port();
        ASSERT_NE(port, 0) << "no port free below the kernel's range";
        int mine = bound(SOCK_DGRAM, port, true, true);
        ASSERT_GE(mine, 0);
        HeldBy4242 other([&] {
            const unsigned short to = r.peer == THE_CLIENT ? self : static_cast<unsigned short>(self + 1);
            return udp_socket_on(r.addr, port, r.v6only, true, r.peer == UNCONNECTED ? 0 : to);
        });
        EXPECT_TRUE(other.bound()) << "uid 4242 could not bind the port";
        uint32_t uid = 1;
        SocketOwners::Answer got = owners.receivers(IPPROTO_UDP, at(self), at(port), uid);
        if (got == SocketOwners::NO_ANSWER) GTEST_SKIP() << "the kernel has no socket diagnostics here";
        if (r.takes) {
            EXPECT_EQ(got, SocketOwners::SEVERAL);
            EXPECT_EQ(owners.several(), (std::vector<uint32_t>{0, 4242}));
        } else {
            EXPECT_EQ(got, SocketOwners::FOUND);
            EXPECT_EQ(uid, 0u);
        }
        EXPECT_EQ(other.release(), 0);
        close(mine);
        // With none of the port's sockets left, nothing would take the datagram.
        EXPECT_EQ(owners.receivers(IPPROTO_UDP, at(self), at(port), uid), SocketOwners::NONE);
    }
    // This process's socket bound after uid 4242's, both on any address with SO_REUSEADDR:
    // the kernel's look-up names this process's (the newest), which shares its address.
    SocketOwners owners;
    const unsigned short port = vxtest::free_port();
    ASSERT_NE(port, 0) << "no port free below the kernel's range";
    HeldBy4242 first([&] { return udp_socket_on("0.0.0.0", port, false, true, 0); });
    EXPECT_TRUE(first.bound()) << "uid 4242 could not bind the port";
    int mine = bound(SOCK_DGRAM, port, true, true);
    ASSERT_GE(mine, 0);
    uint32_t uid = 1;
    EXPECT_EQ(owners.receivers(IPPROTO_UDP, at(self), at(port), uid), SocketOwners::SEVERAL);
    EXPECT_EQ(owners.several(), (std::vector<uint32_t>{0, 4242}));
    close(mine);
    EXPECT_EQ(first.release(), 0);
}

// The binds the kernel allows another user beside a running daemon (whose UDP socket is
// bound to any IPv4 address without SO_REUSEADDR), and on the daemon's port while it is
// down: the client's answer is the daemon's user beside it (none of them takes an IPv4
// datagram), the other user's alone. The daemon's socket is answered by the kernel's look-up
// of the one socket that would take the datagram. Needs root to bind as uid 4242.
TEST_F(SocketOwnerClientTest, AClientsAnswerBesideARunningDaemonOrOnItsPortWhileDown) {
    struct Row {
        const char* what;
        bool daemon;       // the daemon's socket is on the port
        const char* addr;  // uid 4242's socket's address
        bool v6only, connected;  // connected: to the client's port
        uint32_t want;
    };
    const Row rows[] = {
        {"[::1]", true, "::1", false, false, 0},
        {"[::1] connected to the client's port", true, "::1", false, true, 0},
        {"[::] IPv6-only", true, "::", true, false, 0},
        {"[::] IPv6-only connected to the client's port", true, "::", true, true, 0},
        {"the daemon down: IPv4 on any address", false, "0.0.0.0", false, false, 4242},
        {"the daemon down: IPv4 on the daemon's address", false, "127.0.0.1", false, false, 4242},
        {"the daemon down: IPv6 dual-stack", false, "::", false, false, 4242},
        {"the daemon down: IPv4 connected to the client", false, "127.0.0.1", false, true, 4242},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SocketOwners owners;
        const unsigned short port = vxtest::free_port();
        ASSERT_NE(port, 0) << "no port free below the kernel's range";
        int daemon = -1;
        if (r.daemon) {
            daemon = bound(SOCK_DGRAM, port, false, true);
            ASSERT_GE(daemon, 0);
        }
        HeldBy4242 other([&] { return udp_socket_on(r.addr, port, r.v6only, false, r.connected ? self : 0); });
        EXPECT_TRUE(other.bound()) << "uid 4242 could not bind the port";
        uint32_t uid = 1;
        SocketOwners::Answer got = owners.receivers(IPPROTO_UDP, at(self), at(port), uid);
        if (got == SocketOwners::NO_ANSWER) GTEST_SKIP() << "the kernel has no socket diagnostics here";
        EXPECT_EQ(got, SocketOwners::FOUND);
        EXPECT_EQ(uid, r.want);
        EXPECT_EQ(other.release(), 0);
        if (daemon >= 0) close(daemon);
    }
}

// A connection is named by the socket its listener made for it, once the listener's
// process has taken it: before the accept the kernel names no process for it, and a
// root's listener there reads as nothing yet (a kernel may read any socket without a
// process as root's).
TEST(SocketOwnerTest, AConnectionIsNamedByTheSocketItsListenerMadeOnceTaken) {
    SocketOwners owners;
    int listener = bound(SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const unsigned short lport = port_of(listener);
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = at(lport);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const unsigned short cport = port_of(client);
    uint32_t uid = 1;
    SocketOwners::Answer before = owners.receivers(IPPROTO_TCP, at(cport), at(lport), uid);
    if (before == SocketOwners::NO_ANSWER) GTEST_SKIP() << "the kernel has no socket diagnostics here";
    if (geteuid() == 0) {
        EXPECT_EQ(before, SocketOwners::NONE);
    }
    int taken = accept(listener, nullptr, nullptr);
    ASSERT_GE(taken, 0);
    EXPECT_EQ(owners.receivers(IPPROTO_TCP, at(cport), at(lport), uid), SocketOwners::FOUND);
    EXPECT_EQ(uid, geteuid());
    EXPECT_EQ(owners.receivers(IPPROTO_TCP, at(cport), at(static_cast<unsigned short>(lport + 1)), uid),
              SocketOwners::NONE)
        << "another port's connection";
    close(taken);
    close(client);
    close(listener);
}

}  // namespace
