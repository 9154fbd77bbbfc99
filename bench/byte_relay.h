// A bare byte relay on loopback, the floor of a relaying server: a child process that
// copies octets between each accepted connection and a new connection to 127.0.0.1:`to`,
// both ways, as they come (epoll, one read and one write per burst, no decoding); it ends
// with its parent or with the object.
//
//   benchrelay::ByteRelay relay;
//   if (relay.start(engine_port, cpu)) ... connect to 127.0.0.1:relay.port ...
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>

namespace benchrelay {

class ByteRelay {
  public:
    ByteRelay() = default;
    ByteRelay(const ByteRelay&) = delete;
    ByteRelay& operator=(const ByteRelay&) = delete;
    // Listens on a free loopback port (`port`) and forks the relay; `cpu` >= 0 pins the
    // child to that CPU (the relaying server's own, for a like-for-like floor).
    bool start(unsigned short to, int cpu = -1) {
        int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 16) != 0 ||
            getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (l >= 0) close(l);
            return false;
        }
        port = ntohs(a.sin_port);
        pid_ = fork();
        if (pid_ == 0) {
            if (cpu >= 0) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(cpu, &set);
                sched_setaffinity(0, sizeof set, &set);
            }
            run(l, to);
        }
        close(l);
        return pid_ > 0;
    }
    ~ByteRelay() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    unsigned short port = 0;

  private:
    [[noreturn]] static void run(int l, unsigned short to) {
        int ep = epoll_create1(0);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = l;
        epoll_ctl(ep, EPOLL_CTL_ADD, l, &ev);
        // Each descriptor's partner (no allocation after the fork).
        static int other[4096];
        static char buf[65536];
        for (;;) {
            if (getppid() == 1) _exit(0);
            epoll_event got[16];
            int n = epoll_wait(ep, got, 16, 1000);
            for (int i = 0; i < n; ++i) {
                int fd = got[i].data.fd;
                if (fd == l) {
                    int c = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
                    int u = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    a.sin_port = htons(to);
                    int one = 1;
                    if (c < 0 || u < 0 || c >= 4096 || u >= 4096 ||
                        connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                        if (c >= 0) close(c);
                        if (u >= 0) close(u);
                        continue;
                    }
                    for (int s : {c, u}) {
                        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        ev.data.fd = s;
                        epoll_ctl(ep, EPOLL_CTL_ADD, s, &ev);
                    }
                    other[c] = u;
                    other[u] = c;
                    continue;
                }
                ssize_t r = read(fd, buf, sizeof buf);
                bool ok = r > 0;
                for (ssize_t off = 0; ok && off < r;) {
                    ssize_t w = write(other[fd], buf + off, static_cast<size_t>(r - off));
                    ok = w > 0;
                    off += ok ? w : 0;
                }
                if (!ok) {
                    close(fd);
                    close(other[fd]);
                }
            }
        }
    }
    pid_t pid_ = -1;
};

}  // namespace benchrelay
