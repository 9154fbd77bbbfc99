// Round trips of the CMIS port against raw TCP on loopback, both pinned the same way.
//
// Three processes run this program: the manager (the one started; it measures), an
// agent (libvxmpa, answering every M-GET at once with one attribute, or with a 1 MB
// OCTET STRING for the object "mb", the same bytes copied into the value for "mc") and
// a raw TCP echo server (epoll, non-blocking:
// reads a request of the agreed size and writes a reply of the agreed size). The raw
// sizes are the octets the manager's process wrote and read per M-GET round trip, so
// both sides move the same bytes.
//
// Figures: latency of one round trip at a time (p50/p90/p99), syscalls per round trip
// on each side, the same sequential GETs against net-snmp's agent (snmp_peer.h), closed-loop round trips per second over 1, 10 and 100 connections or
// associations (one request outstanding on each), and the 1 MB case (latency, page
// faults and CPU per round trip on each side).
//
// Syscalls are counted by wrapping the C library's entry points this program and the
// libraries it loads call through the dynamic linker: read, write, readv, writev, recv,
// send, recvfrom, sendto, recvmsg, sendmsg, select, pselect, poll, ppoll, epoll_wait,
// epoll_pwait, epoll_ctl, accept, accept4, close, setsockopt and getsockopt. Calls that
// the C library makes on its own behalf (malloc's mmap, munmap and brk) are not seen;
// page faults and CPU time come from getrusage.
//
// port_rtt_mt is the same program with the manager on the thread-safe API (libvxpmi_mt);
// it runs the agent and the raw server from the single-threaded port_rtt beside it, so
// that the manager's library is the only difference between the two programs' figures.
//
// Usage: port_rtt [--cpus SERVER,CLIENT] [--quick] [--count N]
// (default: both on the CPU idle the longest just before). --count N runs only the
// M-GET latency loop, N round trips after a short warm-up, and prints its figures: two
// runs under callgrind with different N give the instructions per round trip of each
// process from the difference.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Mpa.h"
#include "pin_cpu.h"
#include "pmi/PAddr.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"
#include "snmp_peer.h"

// ---------------------------------------------------------------------------------
// Counting wrappers.

namespace {
long g_syscalls = 0;
long g_bytes_in = 0;
long g_bytes_out = 0;

template <class F>
F real_fn(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
// Octets are counted for sockets only (not the scheduler's wake-up pipe): whether a
// descriptor is one is looked up once, with a raw fstat that is not counted.
signed char g_fd_kind[4096];  // 0 unknown, 1 socket, 2 other
bool is_socket(int fd) {
    if (fd < 0 || fd >= 4096) return false;
    if (!g_fd_kind[fd]) {
        struct stat st;
        g_fd_kind[fd] = syscall(SYS_fstat, fd, &st) == 0 && S_ISSOCK(st.st_mode) ? 1 : 2;
    }
    return g_fd_kind[fd] == 1;
}
void count_in(int fd, ssize_t r) {
    if (r > 0 && is_socket(fd)) g_bytes_in += r;
}
void count_out(int fd, ssize_t r) {
    if (r > 0 && is_socket(fd)) g_bytes_out += r;
}
}  // namespace

#define REAL(name) \
    ++g_syscalls;  \
    static auto real = real_fn<decltype(&::name)>(#name)

extern "C" {
ssize_t read(int fd, void* b, size_t n) {
    REAL(read);
    ssize_t r = real(fd, b, n);
    count_in(fd, r);
    return r;
}
ssize_t write(int fd, const void* b, size_t n) {
    REAL(write);
    ssize_t r = real(fd, b, n);
    count_out(fd, r);
    return r;
}
ssize_t readv(int fd, const struct iovec* v, int n) {
    REAL(readv);
    ssize_t r = real(fd, v, n);
    count_in(fd, r);
    return r;
}
ssize_t writev(int fd, const struct iovec* v, int n) {
    REAL(writev);
    ssize_t r = real(fd, v, n);
    count_out(fd, r);
    return r;
}
ssize_t recv(int fd, void* b, size_t n, int f) {
    REAL(recv);
    ssize_t r = real(fd, b, n, f);
    count_in(fd, r);
    return r;
}
ssize_t send(int fd, const void* b, size_t n, int f) {
    REAL(send);
    ssize_t r = real(fd, b, n, f);
    count_out(fd, r);
    return r;
}
ssize_t recvfrom(int fd, void* b, size_t n, int f, struct sockaddr* a, socklen_t* l) {
    REAL(recvfrom);
    ssize_t r = real(fd, b, n, f, a, l);
    count_in(fd, r);
    return r;
}
ssize_t sendto(int fd, const void* b, size_t n, int f, const struct sockaddr* a, socklen_t l) {
    REAL(sendto);
    ssize_t r = real(fd, b, n, f, a, l);
    count_out(fd, r);
    return r;
}
ssize_t recvmsg(int fd, struct msghdr* m, int f) {
    REAL(recvmsg);
    ssize_t r = real(fd, m, f);
    count_in(fd, r);
    return r;
}
ssize_t sendmsg(int fd, const struct msghdr* m, int f) {
    REAL(sendmsg);
    ssize_t r = real(fd, m, f);
    count_out(fd, r);
    return r;
}
int close(int fd) {
    REAL(close);
    if (fd >= 0 && fd < 4096) g_fd_kind[fd] = 0;
    return real(fd);
}
int select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t) {
    REAL(select);
    return real(n, r, w, e, t);
}
int pselect(int n, fd_set* r, fd_set* w, fd_set* e, const struct timespec* t, const sigset_t* s) {
    REAL(pselect);
    return real(n, r, w, e, t, s);
}
int poll(struct pollfd* f, nfds_t n, int t) {
    REAL(poll);
    return real(f, n, t);
}
int ppoll(struct pollfd* f, nfds_t n, const struct timespec* t, const sigset_t* s) {
    REAL(ppoll);
    return real(f, n, t, s);
}
int epoll_wait(int e, struct epoll_event* v, int n, int t) {
    REAL(epoll_wait);
    return real(e, v, n, t);
}
int epoll_pwait(int e, struct epoll_event* v, int n, int t, const sigset_t* s) {
    REAL(epoll_pwait);
    return real(e, v, n, t, s);
}
int epoll_ctl(int e, int op, int fd, struct epoll_event* v) {
    REAL(epoll_ctl);
    return real(e, op, fd, v);
}
int accept(int fd, struct sockaddr* a, socklen_t* l) {
    REAL(accept);
    return real(fd, a, l);
}
int accept4(int fd, struct sockaddr* a, socklen_t* l, int f) {
    REAL(accept4);
    return real(fd, a, l, f);
}
int setsockopt(int fd, int lv, int o, const void* v, socklen_t l) {
    REAL(setsockopt);
    return real(fd, lv, o, v, l);
}
int getsockopt(int fd, int lv, int o, void* v, socklen_t* l) {
    REAL(getsockopt);
    return real(fd, lv, o, v, l);
}
}

// ---------------------------------------------------------------------------------

namespace {

bool g_quick = false;
using clk = std::chrono::steady_clock;

// What a side reports about itself between two points of the run.
struct Usage {
    long syscalls = 0, bytes_in = 0, bytes_out = 0, minflt = 0;
    double cpu_us = 0, user_us = 0;
};

Usage usage_now() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    Usage u;
    u.syscalls = g_syscalls;
    u.bytes_in = g_bytes_in;
    u.bytes_out = g_bytes_out;
    u.minflt = ru.ru_minflt;
    u.cpu_us = ru.ru_utime.tv_sec * 1e6 + ru.ru_utime.tv_usec + ru.ru_stime.tv_sec * 1e6 +
               ru.ru_stime.tv_usec;
    u.user_us = ru.ru_utime.tv_sec * 1e6 + ru.ru_utime.tv_usec;
    return u;
}

Usage operator-(const Usage& a, const Usage& b) {
    return {a.syscalls - b.syscalls, a.bytes_in - b.bytes_in, a.bytes_out - b.bytes_out,
            a.minflt - b.minflt, a.cpu_us - b.cpu_us, a.user_us - b.user_us};
}

using benchpin::pin;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "port_rtt: %s\n", what);
    std::exit(1);
}

// Reads exactly n octets (blocking descriptor).
bool read_full(int fd, void* p, size_t n) {
    auto* c = static_cast<char*>(p);
    while (n) {
        ssize_t r = read(fd, c, n);
        if (r <= 0) return false;
        c += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool write_full(int fd, const void* p, size_t n) {
    auto* c = static_cast<const char*>(p);
    while (n) {
        ssize_t r = write(fd, c, n);
        if (r <= 0) return false;
        c += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// ---------------------------------------------------------------------------------
// Control channel of the helper processes: the manager writes one command byte, the
// helper answers with its Usage ('u') or exits at end of input.

struct Child {
    pid_t pid = 0;
    int to = -1, from = -1;

    Usage ask() {
        char c = 'u';
        Usage u;
        if (!write_full(to, &c, 1) || !read_full(from, &u, sizeof u)) die("a helper went away");
        return u;
    }
    void stop() {
        if (pid <= 0) return;
        close(to);
        close(from);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
};

// The program that runs the agent and the raw server: this one, or in the thread-safe
// build the single-threaded port_rtt in the same folder.
std::string helper_program() {
    // The path itself rather than /proc/self/exe, so that a tool running this program
    // (callgrind with --trace-children) starts the helpers as the program too.
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) die("readlink");
    path[n] = 0;
    std::string self(path);
#if VX_PMI_MT
    self.erase(self.rfind('/') + 1);
    self += "port_rtt";
#endif
    return self;
}

// Starts this program again with `mode`, pinned to `cpu`, its descriptors 3 and 4 the
// control channel (commands in, answers out).
Child spawn(const char* mode, int cpu) {
    // Close-on-exec, so that a helper started later holds no copy of an earlier helper's
    // channel (which would keep that helper from seeing the end of its input).
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
    Child c;
    c.pid = fork();
    if (c.pid < 0) die("fork");
    if (c.pid == 0) {
        pin(cpu);
        int cmd = fcntl(in[0], F_DUPFD, 10), ans = fcntl(out[1], F_DUPFD, 10);
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        dup2(cmd, 3);
        dup2(ans, 4);
        close(cmd);
        close(ans);
        execl(helper_program().c_str(), "port_rtt", mode, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    c.to = in[1];
    c.from = out[0];
    return c;
}

// ---------------------------------------------------------------------------------
// Raw TCP echo server.

struct RawConn {
    int fd;
    long req = 0, resp = 0;  // agreed sizes (first 16 octets a client sends)
    long got = 0;            // of the current request
    long sent = -1;          // of the current reply; -1 while reading
    unsigned char hdr[16] = {};
    int hdr_got = 0;
};

int run_raw_server() {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(ls, 256) != 0)
        return 1;
    socklen_t sl = sizeof sa;
    getsockname(ls, reinterpret_cast<sockaddr*>(&sa), &sl);
    unsigned short port = ntohs(sa.sin_port);
    write_full(4, &port, sizeof port);

    static std::vector<unsigned char> buf(2 << 20, 0x5A);
    int ep = epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(ep, EPOLL_CTL_ADD, ls, &ev);
    RawConn control{3};
    ev.data.ptr = &control;
    epoll_ctl(ep, EPOLL_CTL_ADD, 3, &ev);
    epoll_event ready[256];
    for (;;) {
        int n = epoll_wait(ep, ready, 256, -1);
        for (int i = 0; i < n; ++i) {
            auto* c = static_cast<RawConn*>(ready[i].data.ptr);
            if (!c) {
                int fd = accept4(ls, nullptr, nullptr, SOCK_NONBLOCK);
                if (fd < 0) continue;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                auto* nc = new RawConn{fd};
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.ptr = nc;
                epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
                continue;
            }
            if (c == &control) {
                char cmd;
                if (read(3, &cmd, 1) != 1) return 0;
                Usage u = usage_now();
                write_full(4, &u, sizeof u);
                continue;
            }
            bool closed = false;
            // Reading: take what is there, up to the end of the request.
            while (c->sent < 0) {
                if (c->hdr_got < 16) {
                    ssize_t r = read(c->fd, c->hdr + c->hdr_got, 16 - c->hdr_got);
                    if (r <= 0) {
                        closed = r == 0 || errno != EAGAIN;
                        break;
                    }
                    c->hdr_got += static_cast<int>(r);
                    if (c->hdr_got == 16) {
                        std::memcpy(&c->req, c->hdr, 8);
                        std::memcpy(&c->resp, c->hdr + 8, 8);
                    }
                    continue;
                }
                size_t want = static_cast<size_t>(std::min<long>(c->req - c->got, buf.size()));
                ssize_t r = read(c->fd, buf.data(), want);
                if (r <= 0) {
                    closed = r == 0 || errno != EAGAIN;
                    break;
                }
                c->got += r;
                if (c->got == c->req) {
                    c->got = 0;
                    c->sent = 0;
                }
            }
            // Writing: as much as the socket takes; wait for room when it is full.
            while (!closed && c->sent >= 0) {
                size_t want = static_cast<size_t>(std::min<long>(c->resp - c->sent, buf.size()));
                ssize_t r = write(c->fd, buf.data(), want);
                if (r < 0) {
                    if (errno != EAGAIN) closed = true;
                    epoll_event e{};
                    e.events = EPOLLOUT;
                    e.data.ptr = c;
                    if (!closed) epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &e);
                    break;
                }
                c->sent += r;
                if (c->sent == c->resp) {
                    c->sent = -1;
                    if (ready[i].events & EPOLLOUT) {
                        epoll_event e{};
                        e.events = EPOLLIN;
                        e.data.ptr = c;
                        epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &e);
                    }
                    break;
                }
            }
            if (closed) {
                close(c->fd);
                delete c;
            }
        }
    }
}

int raw_connect(unsigned short port, long req, long resp, bool nonblocking) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) die("raw connect");
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    unsigned char hdr[16];
    std::memcpy(hdr, &req, 8);
    std::memcpy(hdr + 8, &resp, 8);
    write_full(fd, hdr, 16);
    if (nonblocking) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// ---------------------------------------------------------------------------------
// The agent.

MessageSAP* g_sap = nullptr;
DataUnit g_mb;

void agent_on_request(void*, void*) {
    Message* m = nullptr;
    while (g_sap->receive_request(m) && m) {
        if (m->type() != MessType::GetReq) {
            Message::delete_message(m);
            continue;
        }
        auto* q = static_cast<GetReq*>(m);
        auto* r = static_cast<GetRes*>(Message::new_message(MessType::GetRes));
        r->id = m->id;
        r->src = m->dst;
        r->dst = m->src;
        r->oc = q->oc;
        r->oi = q->oi;
        DataUnit marker;
        bool two = q->oi.decode_octets(marker) && marker.size() == 2;
        const unsigned char* name = marker;
        bool big = two && std::memcmp(name, "mb", 2) == 0;
        bool copied = two && std::memcmp(name, "mc", 2) == 0;
        Asn1Value list, attr, aid, v;
        list.start_construct(TAG_CONT(6), 0);
        aid.encode_int(TAG_CONT(1), 1);
        if (big)
            v.encode_octets(TAG_OCTSTR, g_mb);  // the application's value, not copied
        else if (copied)  // the application's bytes, copied into the value
            v.encode_octets(TAG_OCTSTR, static_cast<const unsigned char*>(g_mb), g_mb.size());
        else
            v.encode_int(TAG_INT, 1000);
        attr.start_construct(TAG_SEQ, 0);
        attr.add_component(aid);
        attr.add_component(v);
        list.add_component(attr);
        r->attr_list = list;
        if (!g_sap->send(r)) Message::delete_message(r);
        Message::delete_message(m);
    }
}

void agent_on_control(void*, void*) {
    char c;
    if (read(3, &c, 1) != 1) _exit(0);
    Usage u = usage_now();
    write_full(4, &u, sizeof u);
    post_fd_read_callback(3, Callback(agent_on_control, nullptr));
}

int run_agent() {
    g_mb = DataUnit(1UL << 20, 0x5A);
    vx_mis_state = 1;
    init_mpa(0, &g_sap);
    unsigned short port = g_sap ? mpa_listen_port() : 0;
    write_full(4, &port, sizeof port);
    if (!port) return 1;
    g_sap->request_cb = Callback(agent_on_request, nullptr);
    post_fd_read_callback(3, Callback(agent_on_control, nullptr));
    for (;;) dispatch_recursive(1);
}

// ---------------------------------------------------------------------------------
// The manager's side of the CMIS port.

struct Manager {
    MessageSAP* sap = nullptr;
    unsigned short agent_port = 0;
    std::vector<Address> dsts;
    long replies = 0;
    bool failed = false;
    // Closed loop: every reply on association i sends the next request there.
    bool closed_loop = false;
    const char* marker = "ne";

    static void on_reply(void* ctx, void* handle);

    // Destination i: the agent's port under a presentation selector of its own, so that
    // each is an association of its own.
    Address destination(int i) {
        DataUnit out, psel(std::to_string(i).c_str()), ssel;
        unsigned long ip = htonl(INADDR_LOOPBACK);
        unsigned short port = agent_port;
        make_up_paddr(out, psel, ssel, &ip, &port);
        return Address(Address::PRIM, 2, out);
    }

    void send_get(size_t i) {
        auto* m = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
        m->id = static_cast<int32_t>(sap->new_id());
        m->src = Address(Address::APP, 1, DataUnit("port_rtt"));
        m->dst = dsts[i];
        m->oc.encode_int(TAG_CONT(1), 5);
        m->oi.encode_octets(TAG_CONT(3), reinterpret_cast<const unsigned char*>(marker),
                            std::strlen(marker));
        Asn1Value ids, a;
        ids.start_construct(TAG_CONT(12), 0);
        a.encode_int(TAG_CONT(1), 1);
        ids.add_component(a);
        m->attr_id_list = ids;
        if (!sap->send(m, Callback(on_reply, reinterpret_cast<void*>(i))))
            Message::delete_message(m);
    }

    // Runs the scheduler until `pred` holds; false after 30 s without. A waiting pass
    // comes back at least every 100 ms for the deadline check: main posts a periodic
    // timer once, since one posted and purged per round trip would be part of the figures
    // (with the thread-safe library each posting wakes the timer thread).
    template <class P>
    bool dispatch_until(P pred) {
        auto deadline = clk::now() + std::chrono::seconds(30);
        while (!pred() && !failed && clk::now() < deadline) dispatch_recursive(1);
        return pred() && !failed;
    }
};

Manager g_mgr;

void Manager::on_reply(void* ctx, void* handle) {
    Message* m = nullptr;
    while (g_mgr.sap->receive_response(handle, m) && m) {
        if (m->type() != MessType::GetRes) g_mgr.failed = true;
        ++g_mgr.replies;
        Message::delete_message(m);
        m = nullptr;
        if (g_mgr.closed_loop && !g_mgr.failed) g_mgr.send_get(reinterpret_cast<size_t>(ctx));
    }
}

// ---------------------------------------------------------------------------------
// Measurements.

struct Latency {
    double p50 = 0, p90 = 0, p99 = 0;
    Usage self, peer;  // per round trip
    long n = 0;
};

Latency summarize(std::vector<double>& us, const Usage& self, const Usage& peer) {
    std::sort(us.begin(), us.end());
    Latency l;
    l.n = static_cast<long>(us.size());
    auto at = [&](double q) {
        return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))];
    };
    l.p50 = at(0.5);
    l.p90 = at(0.9);
    l.p99 = at(0.99);
    double n = static_cast<double>(us.size());
    auto per = [n](const Usage& u) {
        Usage p = u;
        p.syscalls = std::lround(u.syscalls / n * 100);  // hundredths
        p.bytes_in = std::lround(u.bytes_in / n);
        p.bytes_out = std::lround(u.bytes_out / n);
        p.minflt = std::lround(u.minflt / n * 100);  // hundredths
        p.cpu_us = u.cpu_us / n;
        p.user_us = u.user_us / n;
        return p;
    };
    l.self = per(self);
    l.peer = per(peer);
    return l;
}

Latency mpa_latency(Child& agent, size_t dst, const char* marker, int warm, int n) {
    g_mgr.marker = marker;
    g_mgr.closed_loop = false;
    std::vector<double> us;
    us.reserve(n);
    Usage s0, p0;
    for (int i = -warm; i < n; ++i) {
        if (i == 0) {
            p0 = agent.ask();
            s0 = usage_now();
        }
        long want = g_mgr.replies + 1;
        auto t0 = clk::now();
        g_mgr.send_get(dst);
        if (!g_mgr.dispatch_until([&] { return g_mgr.replies >= want; })) die("no M-GET reply");
        if (i >= 0)
            us.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
    }
    Usage s1 = usage_now();
    Usage p1 = agent.ask();
    return summarize(us, s1 - s0, p1 - p0);
}

Latency raw_latency(Child& server, unsigned short port, long req, long resp, int warm, int n) {
    int fd = raw_connect(port, req, resp, false);
    std::vector<unsigned char> out(static_cast<size_t>(req), 0x30), in(static_cast<size_t>(resp));
    std::vector<double> us;
    us.reserve(n);
    Usage s0, p0;
    for (int i = -warm; i < n; ++i) {
        if (i == 0) {
            p0 = server.ask();
            s0 = usage_now();
        }
        auto t0 = clk::now();
        if (!write_full(fd, out.data(), out.size()) || !read_full(fd, in.data(), in.size()))
            die("raw round trip failed");
        if (i >= 0)
            us.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
    }
    Usage s1 = usage_now();
    Usage p1 = server.ask();
    close(fd);
    return summarize(us, s1 - s0, p1 - p0);
}

// Round trips per second with one request outstanding on each of k associations.
double mpa_closed_loop(int k, double seconds) {
    while (static_cast<int>(g_mgr.dsts.size()) < k)
        g_mgr.dsts.push_back(g_mgr.destination(static_cast<int>(g_mgr.dsts.size())));
    g_mgr.marker = "ne";
    // Open the associations first (one round trip each).
    g_mgr.closed_loop = false;
    long want = g_mgr.replies + k;
    for (int i = 0; i < k; ++i) g_mgr.send_get(static_cast<size_t>(i));
    if (!g_mgr.dispatch_until([&] { return g_mgr.replies >= want; }))
        die("associations did not open");
    g_mgr.closed_loop = true;
    for (int i = 0; i < k; ++i) g_mgr.send_get(static_cast<size_t>(i));
    long start = g_mgr.replies;
    auto t0 = clk::now();
    auto end = t0 + std::chrono::duration<double>(seconds);
    while (clk::now() < end && !g_mgr.failed) dispatch_recursive(1);
    double rate = (g_mgr.replies - start) / std::chrono::duration<double>(clk::now() - t0).count();
    // Drain: exactly k requests are outstanding once replies stop sending new ones.
    g_mgr.closed_loop = false;
    want = g_mgr.replies + k;
    if (!g_mgr.dispatch_until([&] { return g_mgr.replies >= want; }))
        die("closed loop did not drain");
    return rate;
}

double raw_closed_loop(unsigned short port, int k, long req, long resp, double seconds) {
    struct C {
        int fd;
        long got;
    };
    std::vector<C> cs;
    int ep = epoll_create1(0);
    std::vector<unsigned char> out(static_cast<size_t>(req), 0x30), in(64 << 10);
    for (int i = 0; i < k; ++i) {
        cs.push_back({raw_connect(port, req, resp, true), 0});
    }
    for (int i = 0; i < k; ++i) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, cs[i].fd, &e);
        write_full(cs[i].fd, out.data(), out.size());
    }
    long done = 0;
    auto t0 = clk::now();
    auto end = t0 + std::chrono::duration<double>(seconds);
    epoll_event ready[128];
    while (clk::now() < end) {
        int n = epoll_wait(ep, ready, 128, 1000);
        for (int i = 0; i < n; ++i) {
            C& c = cs[ready[i].data.u32];
            for (;;) {
                ssize_t r = read(c.fd, in.data(), in.size());
                if (r <= 0) break;
                c.got += r;
            }
            while (c.got >= resp) {
                c.got -= resp;
                ++done;
                write_full(c.fd, out.data(), out.size());
            }
        }
    }
    double rate = done / std::chrono::duration<double>(clk::now() - t0).count();
    for (C& c : cs) close(c.fd);
    close(ep);
    return rate;
}

void print_latency(const char* name, const Latency& l) {
    std::printf("%-22s %8.1f %8.1f %8.1f   %6.2f %6.2f   %7ld/%-8ld  %4.1f+%-4.1f %4.1f+%-4.1f\n",
                name, l.p50, l.p90, l.p99, l.self.syscalls / 100.0, l.peer.syscalls / 100.0,
                l.self.bytes_out, l.self.bytes_in, l.self.user_us, l.self.cpu_us - l.self.user_us,
                l.peer.user_us, l.peer.cpu_us - l.peer.user_us);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && !std::strcmp(argv[1], "--agent")) return run_agent();
    if (argc > 1 && !std::strcmp(argv[1], "--raw-server")) return run_raw_server();
    int server_cpu = -1, client_cpu = -1, count = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--cpus") && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%d,%d", &server_cpu, &client_cpu) != 2) {
                std::fprintf(stderr, "--cpus SERVER,CLIENT\n");
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--quick")) {
            g_quick = true;
        } else if (!std::strcmp(argv[i], "--count") && i + 1 < argc) {
            count = std::atoi(argv[++i]);
            if (count <= 0) {
                std::fprintf(stderr, "--count N (N > 0)\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--cpus SERVER,CLIENT] [--quick] [--count N]\n", argv[0]);
            return 2;
        }
    }
    if (server_cpu < 0) server_cpu = client_cpu = benchpin::quietest_cpu();
    signal(SIGPIPE, SIG_IGN);
    pin(client_cpu);

    Child raw = spawn("--raw-server", server_cpu);
    unsigned short raw_port = 0;
    if (!read_full(raw.from, &raw_port, sizeof raw_port) || !raw_port) die("raw server failed");
    Child agent = spawn("--agent", server_cpu);
    if (!read_full(agent.from, &g_mgr.agent_port, sizeof g_mgr.agent_port) || !g_mgr.agent_port)
        die("agent failed");

    vx_mis_state = 1;
    init_mpa(0, &g_mgr.sap);
    if (!g_mgr.sap) die("init_mpa failed");
    g_mgr.dsts.push_back(g_mgr.destination(0));
    static int tick;
    post_timer(Timer(
        100, 100, [](void*, void*) {}, &tick));

    if (count) {
        Latency l = mpa_latency(agent, 0, "ne", 100, count);
        print_latency("M-GET via libvxmpa", l);
        raw.stop();
        agent.stop();
        return 0;
    }
    const int n = g_quick ? 2000 : 20000, warm = g_quick ? 200 : 1000;
    const int n_mb = g_quick ? 20 : 200, warm_mb = g_quick ? 3 : 10;
    const double secs = g_quick ? 0.3 : 2.0;

    std::printf("port_rtt: server/agent on CPU %d, client/manager on CPU %d (manager on %s)\n",
                server_cpu, client_cpu, VX_PMI_MT ? "libvxpmi_mt" : "libvxpmi");
    std::printf(
        "latency of one round trip at a time, %d round trips (us); syscalls per round "
        "trip of the client and the server side; octets out/in per round trip; CPU per round "
        "trip (us, user+system) of the client and the server side\n",
        n);
    std::printf("%-22s %8s %8s %8s   %6s %6s   %-16s %-9s %s\n", "", "p50", "p90", "p99", "client",
                "server", "octets", "cpu c", "cpu s");
    Latency mpa = mpa_latency(agent, 0, "ne", warm, n);
    long req = mpa.self.bytes_out, resp = mpa.self.bytes_in;
    Latency tcp = raw_latency(raw, raw_port, req, resp, warm, n);
    print_latency("raw TCP", tcp);
    print_latency("M-GET via libvxmpa", mpa);
    std::printf("%-22s %8.2f %8.2f %8.2f\n", "ratio M-GET / raw", mpa.p50 / tcp.p50,
                mpa.p90 / tcp.p90, mpa.p99 / tcp.p99);

    // The same M-GETs beside net-snmp: its manager library asks its agent, pinned like
    // ours, for one value at a time.
    std::printf("\nsequential GETs of one value, one at a time, %d GETs (us; GETs/s at the median)\n",
                n);
#if VX_HAVE_NETSNMP
    {
        std::vector<double> us;
        std::string why;
        if (snmppeer::sequential_gets([&] { pin(server_cpu); }, warm, n, us, why)) {
            Latency snmp = summarize(us, Usage{}, Usage{});
            std::string name = std::string("net-snmp ") + netsnmp_get_version();
            std::printf("%-22s %8s %8s %8s %10s\n", "", "p50", "p90", "p99", "GETs/s");
            for (auto* row : {&snmp, &mpa})
                std::printf("%-22s %8.1f %8.1f %8.1f %10.0f\n",
                            row == &snmp ? name.c_str() : "M-GET via libvxmpa", row->p50,
                            row->p90, row->p99, 1e6 / row->p50);
            std::printf("%-22s %39.2f\n", "rate M-GET / net-snmp", snmp.p50 / mpa.p50);
        } else {
            std::printf("net-snmp's agent: %s\n", why.c_str());
        }
    }
#else
    std::printf("net-snmp's library was not found when this program was built\n");
#endif

    std::printf(
        "\n1 MB attribute value in the reply, %d round trips (us); page faults and CPU "
        "(us) per round trip of the client and the server side\n",
        n_mb);
    std::printf("%-22s %8s %8s %8s   %6s %6s   %8s %8s   %8s %8s\n", "", "p50", "p90", "p99",
                "sys c", "sys s", "flt c", "flt s", "cpu c", "cpu s");
    Latency mpa_mb = mpa_latency(agent, 0, "mb", warm_mb, n_mb);
    Latency mpa_mc = mpa_latency(agent, 0, "mc", warm_mb, n_mb);
    Latency tcp_mb =
        raw_latency(raw, raw_port, mpa_mb.self.bytes_out, mpa_mb.self.bytes_in, warm_mb, n_mb);
    for (auto* row : {&tcp_mb, &mpa_mb, &mpa_mc}) {
        std::printf("%-22s %8.1f %8.1f %8.1f   %6.2f %6.2f   %8.2f %8.2f   %8.1f %8.1f\n",
                    row == &tcp_mb   ? "raw TCP"
                    : row == &mpa_mb ? "M-GET via libvxmpa"
                                     : "  value copied",
                    row->p50, row->p90, row->p99,
                    row->self.syscalls / 100.0, row->peer.syscalls / 100.0,
                    row->self.minflt / 100.0, row->peer.minflt / 100.0, row->self.cpu_us,
                    row->peer.cpu_us);
    }
    std::printf("%-22s %8.2f %8.2f %8.2f   (reply %ld octets)\n", "ratio M-GET / raw",
                mpa_mb.p50 / tcp_mb.p50, mpa_mb.p90 / tcp_mb.p90, mpa_mb.p99 / tcp_mb.p99,
                mpa_mb.self.bytes_in);
    std::printf("%-22s %8.2f %8.2f %8.2f\n", "  value copied / raw", mpa_mc.p50 / tcp_mb.p50,
                mpa_mc.p90 / tcp_mb.p90, mpa_mc.p99 / tcp_mb.p99);

    std::printf(
        "\nclosed loop, one request outstanding per connection, round trips/s over "
        "%.1f s\n",
        secs);
    std::printf("%-22s %12s %12s %8s\n", "connections", "raw TCP", "M-GET", "ratio");
    for (int k : {1, 10, 100}) {
        double r = raw_closed_loop(raw_port, k, req, resp, secs);
        double m = mpa_closed_loop(k, secs);
        std::printf("%-22d %12.0f %12.0f %8.2f\n", k, r, m, m / r);
    }
    raw.stop();
    agent.stop();
    return 0;
}
