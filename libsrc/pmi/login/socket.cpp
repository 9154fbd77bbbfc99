// Sockets of the login service and the detaching of its daemon.
#include "pmi/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "login_internal.h"
#include "pmi/SocketOwner.h"

using login_detail::text;

namespace {

// The failure that ends a server's start-up goes to its error stream, where an operator
// who started it looks for why it ended.
[[noreturn]] void fail_exit(int number, const char* def) {
    std::fprintf(stderr, "%s\n", text(number, def));
    std::fflush(nullptr);
    std::exit(1);
}

// Ends the process (status 1) when the port could not be bound on any address: says so,
// on the error stream, with the port, the protocol and, when the port is taken, who holds it as far as the
// kernel's socket diagnostics tell, so that an operator sees whose socket stands on the
// daemon's port ("UDP port 5561 is held by uid 65534 (nobody)").
[[noreturn]] void bind_failed(int protocol, unsigned short port, int err) {
    std::string why = std::string(protocol == IPPROTO_TCP ? "TCP" : "UDP") + " port " + std::to_string(port);
    std::string held;
    if (err != EADDRINUSE) {
        why += ": " + std::string(std::strerror(err));
    } else if (!(held = port_holders_text(protocol, port)).empty()) {
        why = held;
    } else {
        why += " is in use; the kernel does not say by whom";
    }
    std::fprintf(stderr, "%s: %s\n", text(267, "Can't bind local address"), why.c_str());
    std::fflush(nullptr);
    std::exit(1);
}

void say(int number, const char* def) {
    std::printf("%s\n", text(number, def));
    std::fflush(stdout);
}

}  // namespace

Socket::~Socket() {
    if (sd_ != -1) ::close(sd_);
}

ServerSocket::ServerSocket(unsigned short port) : Socket(-1), port_(port), addr_{} {
    addr_.sin_family = AF_INET;
    addr_.sin_addr.s_addr = htonl(INADDR_ANY);
    addr_.sin_port = htons(port);
}

ServerSocket::~ServerSocket() = default;

bool ServerSocket::bind_address() {
    if (::bind(sd_, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) != 0) return false;
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(sd_, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
        port_ = ntohs(bound.sin_port);
        addr_.sin_port = bound.sin_port;
    }
    return true;
}

TCPServerSocket::TCPServerSocket(unsigned short port) : ServerSocket(port) {
    open(true);
}

TCPServerSocket::TCPServerSocket(unsigned short port, const std::nothrow_t&)
    : ServerSocket(port) {
    open(false);
}

TCPServerSocket::~TCPServerSocket() = default;

bool TCPServerSocket::open(bool exit_on_failure) {
    sd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sd_ < 0) {
        sd_ = -1;
        if (exit_on_failure) fail_exit(511, "Can't open TCP socket");
        return false;
    }
    int one = 1;
    if (::setsockopt(sd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 || !bind_address() ||
        ::listen(sd_, SOMAXCONN) != 0) {
        // A listen fails as a bind does when a socket of another owner holds the port.
        const int err = errno;
        ::close(sd_);
        sd_ = -1;
        if (exit_on_failure) bind_failed(IPPROTO_TCP, port_, err);
        return false;
    }
    return true;
}

UDPServerSocket::UDPServerSocket(unsigned short port) : ServerSocket(port) {
    open(true);
}

UDPServerSocket::UDPServerSocket(unsigned short port, const std::nothrow_t&)
    : ServerSocket(port) {
    open(false);
}

UDPServerSocket::~UDPServerSocket() = default;

bool UDPServerSocket::open(bool exit_on_failure) {
    sd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sd_ < 0) {
        sd_ = -1;
        if (exit_on_failure) fail_exit(266, "Can't open UDP socket");
        return false;
    }
    if (!bind_address()) {
        const int err = errno;
        ::close(sd_);
        sd_ = -1;
        if (exit_on_failure) bind_failed(IPPROTO_UDP, port_, err);
        return false;
    }
    return true;
}

SocketClient::SocketClient(unsigned short port, const char* host)
    : sd_(-1), port_(port), host_(host ? DataUnit(const_cast<char*>(host)) : DataUnit()) {}

SocketClient::~SocketClient() = default;

SocketServer::SocketServer(unsigned short port) : sd_(-1) {
    sd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sd_ < 0) fail_exit(266, "Can't open datagram socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (::bind(sd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const int err = errno;
        ::close(sd_);
        bind_failed(IPPROTO_UDP, port, err);
    }
}

SocketServer::~SocketServer() {
    if (sd_ != -1) ::close(sd_);
}

void SocketServer::sig_child_handler(int) {}

void SocketServer::init_server(int keep1, int keep2) {
    if (getppid() != 1) {
        signal(SIGTTOU, SIG_IGN);
        signal(SIGTTIN, SIG_IGN);
        signal(SIGTSTP, SIG_IGN);
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid < 0) {
            say(268, "Can't fork first child. ");
            return;
        }
        if (pid > 0) _exit(0);
        if (setpgrp() != 0) {
            say(269, "Can't change process group. ");
            return;
        }
        signal(SIGHUP, SIG_IGN);
        pid = fork();
        if (pid < 0) {
            say(270, "Can't fork second child. ");
            return;
        }
        if (pid > 0) _exit(0);
    }
    std::fflush(nullptr);
    for (int fd = 3; fd < 20; ++fd)
        if (fd != keep1 && fd != keep2) ::close(fd);
    // The standard descriptors stay open, on /dev/null, so that nothing written to them
    // lands in a socket that would otherwise take their numbers.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        for (int fd = 0; fd < 3; ++fd)
            if (fd != null && fd != keep1 && fd != keep2) ::dup2(null, fd);
        if (null > 2) ::close(null);
    }
    if (chdir("/") != 0) {
        // The working directory stays; nothing depends on it.
    }
    umask(022);
    signal(SIGCHLD, sig_child_handler);
}
