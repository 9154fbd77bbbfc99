// Socket helpers shared by the tests of the servers that listen through the scheduler
// (the debug port, the CMIS port).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace socktest {

// How many of n connections to the loopback port the kernel completes while nobody
// accepts: the listen backlog shows here (a backlog of 5 completes 6).
inline int completed_without_accept(unsigned short port, int n) {
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        fds.push_back(fd);
    }
    int done = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (int fd : fds) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t l = sizeof err;
        if (::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0) > 0 &&
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) == 0 && err == 0)
            ++done;
    }
    for (int fd : fds) ::close(fd);
    return done;
}

}  // namespace socktest
