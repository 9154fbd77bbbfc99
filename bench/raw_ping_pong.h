// A raw TCP ping-pong over loopback, the floor under the round trips of the CMIS port in
// the benchmarks that set theirs beside it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "pin_cpu.h"

namespace benchutil {

// A raw TCP ping-pong over loopback: port_rtt's raw server (pinned to `cpu`) reads
// a request of `kRawOctets` and writes a reply of as many, one round trip at a time. The
// floor under any request/reply protocol on this machine.
constexpr long kRawOctets = 100;

// How this side waits for each reply: asleep in read() on the socket, or asleep in
// epoll_wait() until the socket is readable and then read(), as the scheduler's dispatch
// loop waits for the CMIS port's replies (the server always waits in epoll_wait).
enum class RawWake { kRead, kEpoll };
class RawPingPong {
  public:
    RawPingPong(int cpu, const char* port_rtt) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (cpu >= 0) benchpin::pin(cpu);
            dup2(in[0], 3);
            dup2(out[1], 4);
            execl(port_rtt, "port_rtt", "--raw-server",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        control_ = in[1];
        from_ = out[0];
        unsigned short port = 0;
        if (read(from_, &port, sizeof port) != long(sizeof port) || !port) return;
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
        const long sizes[2] = {kRawOctets, kRawOctets};
        ok = write(fd_, sizes, sizeof sizes) == long(sizeof sizes);
        ep_ = epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd_;
        ok = ok && ep_ >= 0 && epoll_ctl(ep_, EPOLL_CTL_ADD, fd_, &ev) == 0;
    }
    ~RawPingPong() {
        if (ep_ >= 0) close(ep_);
        if (fd_ >= 0) close(fd_);
        if (control_ >= 0) close(control_);  // the server ends when its control channel closes
        if (from_ >= 0) close(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    // Seconds per round trip over `n` of them (0 on a failure).
    double round_trip(long n, RawWake wake = RawWake::kRead) {
        char buf[kRawOctets] = {};
        auto t = std::chrono::steady_clock::now();
        for (long i = 0; ok && i < n; ++i) {
            ok = write(fd_, buf, sizeof buf) == long(sizeof buf);
            for (long got = 0; ok && got < kRawOctets;) {
                if (wake == RawWake::kEpoll) {
                    epoll_event ev;
                    int e;
                    while ((e = epoll_wait(ep_, &ev, 1, -1)) < 0 && errno == EINTR) {
                    }
                    ok = e == 1;
                    if (!ok) break;
                }
                ssize_t r = read(fd_, buf + got, size_t(kRawOctets - got));
                ok = r > 0;
                got += r;
            }
        }
        return ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count() / double(n)
                  : 0;
    }
    bool ok = false;

  private:
    pid_t pid_ = -1;
    int control_ = -1, from_ = -1, fd_ = -1, ep_ = -1;
};

}  // namespace benchutil
