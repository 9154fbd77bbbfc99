// The owner of one socket, asked of the kernel: only the socket asked about answers, never
// a socket of another protocol on the same port number, a listening socket, or one closed.
#include "pmi/SocketOwner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in at(unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

unsigned short port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A socket of the kind bound to the loopback address on `port` (0: any free one).
int bound(int type, unsigned short port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a = at(port);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(SocketOwnerTest, OnlyTheSocketAskedAboutAnswers) {
    SocketOwners owners;
    const uint32_t me = geteuid();
    // A listening TCP socket, and a connection to it (both ends this process's).
    int listener = bound(SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const unsigned short lport = port_of(listener);
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = at(lport);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const unsigned short cport = port_of(client);
    // A UDP socket, and the port of one closed at once.
    int udp = bound(SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    const unsigned short uport = port_of(udp);
    int gone = bound(SOCK_DGRAM, 0);
    const unsigned short gport = port_of(gone);
    close(gone);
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
    };
    for (const Row& r : rows) {
        uint32_t uid = 4242;
        SocketOwners::Answer got = owners.owner(r.protocol, at(r.self), at(r.peer), uid);
        if (got == SocketOwners::NO_ANSWER) GTEST_SKIP() << "the kernel has no socket diagnostics here";
        EXPECT_EQ(got, r.want) << r.what;
        if (got == SocketOwners::FOUND) EXPECT_EQ(uid, me) << r.what;
    }
    close(udp);
    close(client);
    close(listener);
}

}  // namespace
