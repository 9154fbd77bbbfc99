// Soak of one CMIS port (this process is the agent, over the single-threaded API as the
// servers run it) under what hostile and busy peers do, measured while it runs:
//   - 5,000 TCP connections that never associate, held open throughout;
//   - 1,000 associations sending confirmed M-GETs back to back (the M-GET rate);
//   - meanwhile a legitimate manager opening associations one after another (the
//     set-up time, p50 and p99);
//   - then one association that sends M-GETs and never reads a reply: the agent's RSS
//     must stay under the output bound plus a fixed margin.
// The agent's RSS and descriptor count are printed before and after. The peers are
// child processes speaking raw octets on loopback.
//
//   mpa_soak_bench [--seconds=N] [--idle=N] [--active=N]     (defaults 10, 5000, 1000)
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "mpa_raw_peer.h"
#include "mpa_test_support.h"

using namespace mpatest;
using Clock = std::chrono::steady_clock;

namespace {

MessageSAP* host_sap = nullptr;
long answered = 0;

// The host answers every request at once.
void on_request(void*, void*) {
    Message* m = nullptr;
    while (host_sap->receive_request(m) && m) {
        if (static_cast<ReqMess*>(m)->mode == CONFIRMED) {
            Message* r = reply_to(m, MessType::GetRes);
            if (host_sap->send(r)) ++answered;
        }
        Message::delete_message(m);
        m = nullptr;
    }
}

int fd_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
        --n;  // the directory's own descriptor
    }
    return n;
}

// Counts whole BER values at the front of buf and removes them.
int take_values(std::string& buf) {
    int n = 0;
    for (;;) {
        size_t len = 0;
        if (buf.empty() || ber_frame(reinterpret_cast<const unsigned char*>(buf.data()), buf.size(),
                                     1u << 24, len) != 1)
            return n;
        buf.erase(0, len);
        ++n;
    }
}

// Reads from fd until one whole value has arrived (or the bound passes).
bool read_value(int fd, std::string& buf, int ms = 30000) {
    char tmp[65536];
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (take_values(buf) == 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !mparaw::readable(fd, static_cast<int>(left.count())))
            return false;
        ssize_t n = ::read(fd, tmp, sizeof tmp);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<size_t>(n));
    }
    return true;
}

// A child process: runs body with a pipe to report on; the parent reads its lines.
struct Child {
    pid_t pid = -1;
    int from = -1;  // the child's report lines
    int to = -1;    // "go" to the child
    template <class F>
    void start(F body) {
        int up[2], down[2];
        if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) return;
        pid = fork();
        if (pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            body(up[1], down[0]);
            _exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        from = up[0];
        to = down[1];
        fcntl(from, F_SETFL, O_NONBLOCK);
    }
    std::string got;
    // A whole line from the child, if one has arrived.
    bool line(std::string& out) {
        char b[256];
        ssize_t n;
        while ((n = ::read(from, b, sizeof b)) > 0) got.append(b, static_cast<size_t>(n));
        size_t nl = got.find('\n');
        if (nl == std::string::npos) return false;
        out = got.substr(0, nl);
        got.erase(0, nl + 1);
        return true;
    }
    void go() { (void)!::write(to, "g", 1); }
    void finish() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};

void say(int fd, const std::string& s) {
    (void)!::write(fd, (s + "\n").data(), s.size() + 1);
}
void wait_go(int fd) {
    char c;
    (void)!::read(fd, &c, 1);
}

// Dispatches the agent until the child reports a line (or the bound passes), calling
// each() on every pass.
template <class F>
bool serve_until_line(Child& c, std::string& out, int seconds, F each) {
    static int token;
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        if (c.line(out)) return true;
        post_timer(Timer(50, 0, &stacktest::noop, &token));
        dispatch_recursive(1);
        purge_timer_data(&token);
        each();
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const long seconds = benchutil::arg(argc, argv, "seconds", 10);
    const long idle_n = benchutil::arg(argc, argv, "idle", 5000);
    const long active_n = benchutil::arg(argc, argv, "active", 1000);
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rlim_t want = static_cast<rlim_t>(idle_n + active_n + 1000);
    if (rl.rlim_cur < want) {
        rl.rlim_cur = std::min(want, rl.rlim_max);
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    if (rl.rlim_cur < want) {
        std::printf("descriptor limit %lu is below the %lu needed\n",
                    static_cast<unsigned long>(rl.rlim_cur), static_cast<unsigned long>(want));
        return 1;
    }
    // The idle connections stay for the whole run; everything else is at its default.
    setenv("VX_MPA_IDLE_TIMEOUT", "3600", 1);
    vx_mis_state = 1;
    init_mpa(0, &host_sap);
    if (static_cast<ExceptionValue>(*PMIException::top()) != NoException || !host_sap) {
        std::printf("the CMIS port did not open\n");
        return 1;
    }
    host_sap->request_cb = Callback(on_request, nullptr);
    const unsigned short port = mpa_listen_port();
    const std::string connect = mparaw::connect_request(user_info_with("80 02 06 40 81 02 03 E8"));
    const std::string get = mparaw::message_pdu(request(MessType::GetReq, "soak"), 1);
    const std::string release = mparaw::release_request();
    std::string line;
    long rss_before = benchutil::rss_kib();
    int fds_before = fd_count();
    std::printf("agent before: RSS %ld KiB, %d descriptors\n", rss_before, fds_before);

    // 5,000 connections that never associate.
    Child idle;
    idle.start([&](int out, int in) {
        std::vector<int> fds;
        for (long i = 0; i < idle_n; ++i) {
            int fd = mparaw::connect_tcp(port);
            if (fd < 0) break;
            fds.push_back(fd);
        }
        say(out, "IDLE " + std::to_string(fds.size()));
        wait_go(in);
    });
    if (!serve_until_line(idle, line, 120, [] {})) return 1;
    std::printf("idle connections held: %s\n", line.c_str() + 5);

    // 1,000 associations, each with one M-GET outstanding at a time.
    Child active;
    active.start([&](int out, int in) {
        std::vector<int> fds;
        std::vector<std::string> bufs;
        for (long i = 0; i < active_n; ++i) {
            int fd = mparaw::connect_tcp(port);
            if (fd < 0 || !mparaw::write_all(fd, connect)) break;
            fds.push_back(fd);
            bufs.emplace_back();
        }
        size_t up = 0;
        for (size_t i = 0; i < fds.size(); ++i) up += read_value(fds[i], bufs[i]) ? 1 : 0;
        say(out, "ASSOCIATED " + std::to_string(up));
        wait_go(in);
        for (int fd : fds) mparaw::write_all(fd, get);
        long replies = 0;
        std::vector<pollfd> set;
        for (int fd : fds) set.push_back({fd, POLLIN, 0});
        auto start = Clock::now();
        auto end = start + std::chrono::seconds(seconds);
        char tmp[65536];
        while (Clock::now() < end) {
            if (::poll(set.data(), set.size(), 100) <= 0) continue;
            for (size_t i = 0; i < set.size(); ++i) {
                if (!(set[i].revents & POLLIN)) continue;
                ssize_t n = ::read(set[i].fd, tmp, sizeof tmp);
                if (n <= 0) {
                    set[i].events = 0;
                    continue;
                }
                bufs[i].append(tmp, static_cast<size_t>(n));
                for (int k = take_values(bufs[i]); k > 0; --k) {
                    ++replies;
                    mparaw::write_all(set[i].fd, get);
                }
            }
        }
        double secs = std::chrono::duration<double>(Clock::now() - start).count();
        say(out, "RATE " + std::to_string(static_cast<long>(replies / secs)));
        for (int fd : fds) mparaw::write_all(fd, release);
        wait_go(in);
    });
    if (!serve_until_line(active, line, 300, [] {})) return 1;
    std::printf("active associations: %s of %ld\n", line.c_str() + 11, active_n);

    // A legitimate manager meanwhile: association set-up, one after another.
    Child manager;
    manager.start([&](int out, int in) {
        wait_go(in);
        std::vector<double> ms;
        auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            auto t0 = Clock::now();
            int fd = mparaw::connect_tcp(port);
            std::string buf;
            if (fd < 0 || !mparaw::write_all(fd, connect) || !read_value(fd, buf)) {
                if (fd >= 0) ::close(fd);
                continue;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            mparaw::write_all(fd, release);
            read_value(fd, buf, 5000);
            ::close(fd);
        }
        std::sort(ms.begin(), ms.end());
        char text[128] = "SETUP none";
        if (!ms.empty())
            std::snprintf(text, sizeof text, "SETUP %.2f %.2f %zu", ms[ms.size() / 2],
                          ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.size());
        say(out, text);
    });
    long answered_at = answered;
    active.go();
    manager.go();
    auto t0 = Clock::now();
    std::string rate, setup;
    if (!serve_until_line(active, rate, static_cast<int>(seconds) + 60, [] {})) return 1;
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!serve_until_line(manager, setup, 60, [] {})) return 1;
    std::printf("M-GET rate over %ld associations: %s/s seen by the peers, %.0f/s answered here\n",
                active_n, rate.c_str() + 5, (answered - answered_at) / secs);
    double p50 = 0, p99 = 0;
    size_t n = 0;
    if (std::sscanf(setup.c_str(), "SETUP %lf %lf %zu", &p50, &p99, &n) == 3)
        std::printf("association set-up meanwhile: p50 %.2f ms, p99 %.2f ms (%zu set-ups)\n", p50,
                    p99, n);
    else
        std::printf("association set-up meanwhile: none completed\n");
    active.go();

    // One association that floods M-GETs and never reads.
    long bound_kib = static_cast<long>(tcp_output_bound() / 1024);
    const long margin_kib = 32 * 1024;
    Child flood;
    flood.start([&](int out, int) {
        int fd = mparaw::connect_tcp(port);
        std::string buf;
        if (fd < 0 || !mparaw::write_all(fd, connect) || !read_value(fd, buf)) {
            say(out, "FLOOD failed");
            return;
        }
        fcntl(fd, F_SETFL, O_NONBLOCK);
        std::string burst;
        for (int i = 0; i < 256; ++i) burst += get;
        long sent = 0;
        auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            ssize_t w = ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
            if (w > 0) {
                sent += w;
            } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else {
                break;
            }
        }
        say(out, "FLOOD " + std::to_string(sent));
        mparaw::reset(fd);
    });
    long rss_flood_start = benchutil::rss_kib(), rss_peak = rss_flood_start;
    if (!serve_until_line(flood, line, static_cast<int>(seconds) + 60,
                          [&] { rss_peak = std::max(rss_peak, benchutil::rss_kib()); }))
        return 1;
    long grew = rss_peak - rss_flood_start;
    std::printf(
        "peer that never reads: sent %s octets; agent RSS grew %ld KiB (bound %ld KiB + "
        "margin %ld KiB): %s\n",
        line.c_str() + 6, grew, bound_kib, margin_kib,
        grew <= bound_kib + margin_kib ? "within" : "EXCEEDED");

    idle.go();
    for (Child* c : {&idle, &active, &manager, &flood}) c->finish();
    stacktest::dispatch_until([] { return MPA_Association::aa_list.nmq() == 0; },
                              std::chrono::seconds(30));
    // The connections the peers left are closed as their ends arrive.
    stacktest::dispatch_until([&] { return fd_count() <= fds_before + 8; },
                              std::chrono::seconds(30));
    std::printf("agent after: RSS %ld KiB, %d descriptors (%ld associations left)\n", benchutil::rss_kib(),
                fd_count(), static_cast<long>(MPA_Association::aa_list.nmq()));
    return grew <= bound_kib + margin_kib ? 0 : 2;
}
