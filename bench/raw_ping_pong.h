// A raw TCP ping-pong over loopback, the floor under the round trips of the CMIS port in
// the benchmarks that set theirs beside it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "pin_cpu.h"

namespace benchutil {

// A raw TCP ping-pong over loopback: port_rtt's raw server (pinned to `cpu`) reads
// a request of `kRawOctets` and writes a reply of as many, one round trip at a time. The
// floor under any request/reply protocol on this machine.
constexpr long kRawOctets = 100;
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
    }
    ~RawPingPong() {
        if (fd_ >= 0) close(fd_);
        if (control_ >= 0) close(control_);  // the server ends when its control channel closes
        if (from_ >= 0) close(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    // Seconds per round trip over `n` of them (0 on a failure).
    double round_trip(long n) {
        char buf[kRawOctets] = {};
        auto t = std::chrono::steady_clock::now();
        for (long i = 0; ok && i < n; ++i) {
            ok = write(fd_, buf, sizeof buf) == long(sizeof buf);
            for (long got = 0; ok && got < kRawOctets;) {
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
    int control_ = -1, from_ = -1, fd_ = -1;
};

}  // namespace benchutil
