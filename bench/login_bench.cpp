// Requests per second of vx_login on loopback: services (0x80), password (0x83) and
// existence (0x84) requests over UDP and TCP, each beside the floor: the same requests
// answered by a bare echo server (same request and reply sizes, a fresh socket per
// request as the login client uses) on the same machine. One more row: right passwords
// while the daemon paces the checks of 2,000 wrong passwords sent by guessers that do not
// wait for their answers (legitimate logins under guessing; compare udp_password_0x83).
// With VX_LOGIN_BENCH_BESIDE naming another build's bin folder, the password rows are
// measured against that build's vx_login too, in the same run.
// And the daemon's resident size under a held attack: wrong checks of two users every 5 ms
// from a kept UDP socket, from UDP sockets closed at once and over TCP connections closed at
// once, for 20 s; its RSS idle (the floor), at the worst during the attack and 3 s after.
// And one right UDP check through LoginClient (its holder check asks the kernel who holds
// the daemon's port before it sends) while 100,000 idle UDP sockets are held by another
// user, then in another network namespace, each beside the quiet row of the same run; the
// same for the stand-in's login step of an application, and a never-failed sender's right
// check while another user guesses the same user's password, with and without 100,000
// idle sockets of the guesser's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "login_test_support.h"
#include "mis_login.h"
#include "pmi/LoginClient.h"

namespace {

// A DES hash of "wonder1" with salt "ab".
constexpr const char* kHash = "abJnggxhB/yWI";

struct Peer {
    pid_t pid = -1;
    unsigned short port = 0;
};

const std::string& temp_dir() {
    static const std::string dir = [] {
        char t[] = "/tmp/vx_login_benchXXXXXX";
        std::string d = mkdtemp(t) ? t : "/tmp";
        std::string pw = d + "/passwords";
        if (FILE* f = std::fopen(pw.c_str(), "w")) {
            std::fprintf(f, "alice:%s\nmallory:%s\n", kHash, kHash);
            std::fclose(f);
        }
        chmod(pw.c_str(), 0600);
        return d;
    }();
    // Registered once the folder's name exists, so that it is removed before the name goes.
    static const bool removed_at_exit =
        std::atexit([] { std::filesystem::remove_all(temp_dir()); }) == 0;
    (void)removed_at_exit;
    return dir;
}

unsigned short read_port(int fd) {
    std::string text;
    char buf[256];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 10000) == 1) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, n);
        size_t at = text.find("listening on port ");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            return static_cast<unsigned short>(std::atoi(text.c_str() + at + 18));
    }
    return 0;
}

// The daemon, on an ephemeral port, reading the fixture password file: this build's, or
// the vx_login of another build's bin folder.
Peer start_login(const std::string& bin_dir = VX_BENCH_BIN_DIR) {
    const std::string dir = temp_dir();  // made here, not in the child
    int out[2];
    if (pipe(out) != 0) return {};
    Peer p;
    p.pid = fork();
    if (p.pid == 0) {
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        setenv("VX_LOGIN_SERVER_PORT", "0", 1);
        setenv("VX_LOGIN_STANDALONE", "TRUE", 1);
        setenv("VX_LOGIN_PASSWORD_FILE", (dir + "/passwords").c_str(), 1);
        std::string bin = bin_dir + "/vx_login";
        execl(bin.c_str(), "vx_login", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    p.port = read_port(out[0]);
    close(out[0]);
    return p;
}

// The floor: one process, one poll loop over a UDP and a TCP socket on one port; each
// request gets a reply of the size vx_login gives it (7 bytes for 0x80, else 4).
Peer start_echo() {
    int out[2];
    if (pipe(out) != 0) return {};
    Peer p;
    p.pid = fork();
    if (p.pid == 0) {
        // A port free for both kinds.
        int u = -1, t = -1;
        sockaddr_in a{};
        for (int attempt = 0; attempt < 100 && t < 0; ++attempt) {
            if (u >= 0) close(u);
            u = socket(AF_INET, SOCK_DGRAM, 0);
            t = socket(AF_INET, SOCK_STREAM, 0);
            a = sockaddr_in{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t l = sizeof a;
            bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a);
            getsockname(u, reinterpret_cast<sockaddr*>(&a), &l);
            int one = 1;
            setsockopt(t, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(t);
                t = -1;
            }
        }
        if (t < 0) _exit(1);
        listen(t, 64);
        dprintf(out[1], "listening on port %u\n", ntohs(a.sin_port));
        unsigned char buf[1024];
        for (;;) {
            pollfd ps[2] = {{u, POLLIN, 0}, {t, POLLIN, 0}};
            poll(ps, 2, -1);
            if (ps[0].revents) {
                sockaddr_in from;
                socklen_t fl = sizeof from;
                ssize_t n = recvfrom(u, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n > 0)
                    sendto(u, buf, buf[0] == 0x80 ? 7 : 4, 0, reinterpret_cast<sockaddr*>(&from), fl);
            }
            if (ps[1].revents) {
                int c = accept(t, nullptr, nullptr);
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n > 0) send(c, buf, buf[0] == 0x80 ? 7 : 4, MSG_NOSIGNAL);
                close(c);
            }
        }
    }
    close(out[1]);
    p.port = read_port(out[0]);
    close(out[0]);
    return p;
}

void stop(Peer& p) {
    if (p.pid > 0) {
        kill(p.pid, SIGTERM);
        waitpid(p.pid, nullptr, 0);
    }
    p.pid = -1;
}

std::string request(int code) {
    std::string r(1, static_cast<char>(code));
    r += "alice";
    r += '\0';
    if (code == 0x83) {
        r += kHash;
        r += '\0';
    }
    return r;
}

// One request on a fresh socket, as the login client does; the reply's size.
ssize_t round_trip(bool tcp, unsigned short port, const std::string& req) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    char buf[1024];
    ssize_t n = -1;
    if (!tcp || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        if (sendto(fd, req.data(), req.size(), MSG_NOSIGNAL, tcp ? nullptr : reinterpret_cast<sockaddr*>(&a),
                   tcp ? 0 : sizeof a) == ssize_t(req.size())) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) == 1) n = recv(fd, buf, sizeof buf, 0);
        }
    }
    close(fd);
    return n;
}

// One request from a fresh socket bound to `from`; the reply's size. Without `wait` the
// socket is closed right after the send (a guesser that does not wait for its answers):
// 0 when it was sent.
// The socket is bound to any address, as a client's is (the daemon answers no port another
// account could share on another address), and sends from `from` (IP_PKTINFO).
ssize_t from_address(const char* from, unsigned short port, const std::string& req, bool wait = true) {
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(INADDR_ANY);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ssize_t n = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        char buf[16];
        if (logintest::send_from(fd, from, req, a) == ssize_t(req.size())) {
            pollfd p{fd, POLLIN, 0};
            n = !wait ? 0 : poll(&p, 1, 5000) == 1 ? recv(fd, buf, sizeof buf, 0) : -1;
        }
    }
    close(fd);
    return n;
}

// Guessing before the measured logins: one wrong password from each of 2,000 addresses,
// then ten more from one address and ten wrong ones for the user "mallory", each from a
// socket closed at once (the guessers' checks are paced: they wait for no answer), then
// one existence question that waits for its answer.
bool guess(unsigned short port) {
    std::string unknown = std::string("\x83" "nobody") + '\0' + "x" + '\0';
    std::string wrong = std::string("\x83" "mallory") + '\0' + "abAAAAAAAAAAA" + '\0';
    char from[32];
    for (int i = 0; i < 2000; ++i) {
        std::snprintf(from, sizeof from, "127.1.%d.%d", i / 250, 1 + i % 250);
        if (from_address(from, port, unknown, false) != 0) return false;
    }
    for (int i = 0; i < 10; ++i)
        if (from_address("127.2.0.1", port, unknown, false) != 0 || from_address("127.2.0.2", port, wrong, false) != 0)
            return false;
    return from_address("127.0.0.1", port, std::string("\x84" "alice") + '\0') == 4;
}

void run(benchmark::State& state, bool echo, bool tcp, int code, bool guessed = false,
         const char* beside = nullptr) {
    Peer p = echo ? start_echo() : beside ? start_login(beside) : start_login();
    if (!p.port) {
        state.SkipWithError("the server did not start");
        stop(p);
        return;
    }
    if (guessed && !guess(p.port)) {
        state.SkipWithError("the guesses were not answered");
        stop(p);
        return;
    }
    const std::string req = request(code);
    const ssize_t want = code == 0x80 ? 7 : 4;
    for (auto _ : state) {
        if (round_trip(tcp, p.port, req) != want) {
            state.SkipWithError("wrong or missing reply");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    stop(p);
}

// The resident size of a process in KiB, from /proc.
long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

void BM_RssUnderHeldAttack(benchmark::State& state) {
    for (auto _ : state) {
        Peer p = start_login();
        if (!p.port) {
            state.SkipWithError("the server did not start");
            stop(p);
            return;
        }
        // Settled: one answered request first.
        round_trip(false, p.port, request(0x84));
        const long idle = rss_kib(p.pid);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(p.port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int kept = socket(AF_INET, SOCK_DGRAM, 0);
        long during = idle;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            std::string wrong = std::string("\x83") + (i % 2 ? "alice" : "mallory") + '\0' + "abW" +
                                std::to_string(i) + '\0';
            sendto(kept, wrong.data(), wrong.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            from_address("127.0.0.1", p.port, wrong + "c", false);
            int t = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(t, reinterpret_cast<sockaddr*>(&to), sizeof to);
            pollfd w{t, POLLOUT, 0};
            if (poll(&w, 1, 100) == 1) send(t, wrong.data(), wrong.size(), MSG_NOSIGNAL);
            close(t);
            if (i % 200 == 0) during = std::max(during, rss_kib(p.pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        close(kept);
        during = std::max(during, rss_kib(p.pid));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const long after = rss_kib(p.pid);
        const bool answers = round_trip(false, p.port, request(0x84)) == 4;
        stop(p);
        if (!answers) {
            state.SkipWithError("no answer after the attack");
            return;
        }
        state.counters["rss_idle_kib"] = static_cast<double>(idle);
        state.counters["rss_during_kib"] = static_cast<double>(during);
        state.counters["rss_after_kib"] = static_cast<double>(after);
        std::printf("vx_login RSS: idle %ld KiB (the floor), at worst during a held attack %ld KiB, 3 s after it %ld KiB\n",
                    idle, during, after);
    }
}

// A child process of the bench's that runs `body(ready, release)` and exits with its
// return: ready once it wrote `expected` octets to `ready` (within a bound), ended when the
// bench closes its end of `release` (or dies); reaped when let go.
class Helper {
  public:
    Helper(int expected, const std::function<int(int ready, int release)>& body) {
        int ready[2], release[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        if (pipe2(release, O_CLOEXEC) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(ready[0]);
            close(release[1]);
            _exit(body(ready[1], release[0]));
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        int got = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got < expected && pid_ > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{ready[0], POLLIN, 0};
            char b;
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1 || read(ready[0], &b, 1) != 1)
                break;
            ++got;
        }
        close(ready[0]);
        ready_ = got == expected;
    }
    ~Helper() {
        if (release_ >= 0) close(release_);
        if (pid_ > 0) {
            if (!ready_) kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    bool ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool ready_ = false;
};

// Idle UDP sockets another user holds, or a process in a network namespace of its own:
// a holder process (in its namespace, the loopback up) and workers of its, each within the
// open-file limit; all end when the bench lets them go (or dies), and the namespace goes
// with its last process.
enum class Crowd { QUIET, OTHER_USER, OTHER_NAMESPACE };

class IdleSockets {
  public:
    static constexpr int kWorkers = 7;
    IdleSockets(Crowd crowd, int count) {
        if (crowd == Crowd::QUIET) return;
        holder_ = std::make_unique<Helper>(kWorkers, [crowd, count](int ready, int release) {
            if (crowd == Crowd::OTHER_NAMESPACE && (unshare(CLONE_NEWNET) != 0 || !loopback_up())) return 1;
            pid_t workers[kWorkers];
            for (int w = 0; w < kWorkers; ++w) {
                workers[w] = fork();
                if (workers[w] == 0) {
                    prctl(PR_SET_PDEATHSIG, SIGKILL);
                    if (crowd == Crowd::OTHER_USER && (setresgid(65534, 65534, 65534) != 0 ||
                                                        setresuid(65534, 65534, 65534) != 0))
                        _exit(1);
                    // Each on addresses of its own, the kernel picking the ports.
                    for (int i = 0; i < count / kWorkers; ++i) {
                        int fd = socket(AF_INET, SOCK_DGRAM, 0);
                        sockaddr_in a{};
                        a.sin_family = AF_INET;
                        a.sin_addr.s_addr = htonl(0x7f030000u | (w + 1) << 8 | (1 + i % 200));
                        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(1);
                    }
                    char b = 1;
                    if (write(ready, &b, 1) != 1) _exit(1);
                    _exit(read(release, &b, 1) == 0 ? 0 : 1);
                }
            }
            close(ready);
            int status = 0;
            for (pid_t w : workers)
                if (w < 0 || waitpid(w, &status, 0) != w || status != 0) status = 1;
            return status ? 1 : 0;
        });
    }
    bool ready() const { return !holder_ || holder_->ready(); }

  private:
    static bool loopback_up() {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq r{};
        std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
        bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &r) == 0;
        r.ifr_flags |= IFF_UP;
        up = up && ioctl(fd, SIOCSIFFLAGS, &r) == 0;
        if (fd >= 0) close(fd);
        return up;
    }
    std::unique_ptr<Helper> holder_;
};

const char* crowd_name(Crowd c) {
    return c == Crowd::QUIET ? "quiet" : c == Crowd::OTHER_USER ? "100,000 idle UDP sockets of uid 65534"
                                                                 : "100,000 idle UDP sockets in another network namespace";
}

// One right login check per iteration (`check`, given the daemon's port) while `crowd`
// holds its idle sockets, and `beside` (when given) runs against the daemon: the median
// and the worst, and the ratio to the quiet row's median of this run (`quiet_ms`, which the
// quiet row sets).
void crowded_checks(benchmark::State& state, Crowd crowd, const char* what, double& quiet_ms,
                    const std::function<bool(unsigned short port)>& check,
                    const std::function<std::unique_ptr<Helper>(unsigned short port)>& beside = {}) {
    IdleSockets idle(crowd, 100000);
    if (!idle.ready()) {
        state.SkipWithError("the idle sockets could not be held (needs root)");
        return;
    }
    Peer p = start_login();
    if (!p.port) {
        state.SkipWithError("the server did not start");
        stop(p);
        return;
    }
    LoginClient::set_protocol("UDP");
    std::vector<double> ms;
    {
        const std::unique_ptr<Helper> other = beside ? beside(p.port) : nullptr;
        if (other && !other->ready()) {
            state.SkipWithError("what runs beside did not start (needs root)");
            stop(p);
            return;
        }
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            if (!check(p.port)) {
                state.SkipWithError("the right check was not answered right");
                break;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    stop(p);
    if (ms.empty()) return;
    // What no check costs but the client pays: the kernel's pick of a port for a socket
    // bound to any address (the client's own), which meets every socket of the host's
    // namespace on the ports it tries.
    std::vector<double> pick;
    for (int i = 0; i < 2000; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) break;
        close(fd);
        pick.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(pick.begin(), pick.end());
    if (!pick.empty())
        std::printf("  a fresh socket's port picked by the kernel, %s: median %.3f ms\n", crowd_name(crowd),
                    pick[pick.size() / 2]);
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    if (crowd == Crowd::QUIET) quiet_ms = median;
    state.counters["median_ms"] = median;
    state.counters["max_ms"] = ms.back();
    if (crowd == Crowd::QUIET || quiet_ms <= 0)
        std::printf("%s, %s: median %.3f ms (max %.3f)\n", what, crowd_name(crowd), median, ms.back());
    else
        std::printf("%s, %s: median %.3f ms (max %.3f), quiet %.3f ms: %.2fx\n", what, crowd_name(crowd), median,
                    ms.back(), quiet_ms, median / quiet_ms);
}

// One right UDP password check through LoginClient, a client per check as a login makes.
void BM_ClientCheck(benchmark::State& state, Crowd crowd) {
    static double quiet_ms = 0;
    crowded_checks(state, crowd, "LoginClient right UDP check", quiet_ms, [](unsigned short port) {
        unsigned error = 0;
        DataUnit text;
        LoginClient c("127.0.0.1", error, text, port);
        return error == 0 && c.verify_password("alice", kHash, error, text) == 1;
    });
}

// The stand-in's login step of an application's association (alice with her right
// password, an application of a local peer): its questions to the daemon, each through
// LoginClient's check of the daemon's port.
void BM_StandinLoginStep(benchmark::State& state, Crowd crowd) {
    static double quiet_ms = 0;
    crowded_checks(state, crowd, "the stand-in's login step", quiet_ms, [](unsigned short port) {
        mis::Settings s;
        s.login_port = port;
        s.login_timeout = 20;
        mis::LoginRequest r;
        r.login_user = "alice";
        r.cookie = kHash;
        r.application = "vx_datad";
        r.peer_ip = htonl(INADDR_LOOPBACK);
        r.peer_port = 40000;
        r.peer_uid = 0;
        const mis::LoginVerdict v = mis::check_login(s, [](const std::string&, const std::string&) { return 0; }, r);
        return v.error == 0;
    });
}

// A guesser of uid 65534: wrong passwords of alice, each from a fresh socket kept until its
// answer comes or 50 ms pass (a held-back check is answered at its turn), until let go.
// Ready once ten wrong checks were answered: alice's checks are paced from then on.
std::unique_ptr<Helper> guesser(unsigned short port) {
    return std::make_unique<Helper>(1, [port](int ready, int release) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 1;
        const std::string wrong = std::string("\x83" "alice") + '\0' + "abWRONGWRONGW" + '\0';
        for (int answered = 0;;) {
            pollfd r{release, POLLIN, 0};
            if (poll(&r, 1, 0) != 0) return 0;
            // Bound to any address: a port on the loopback address alone is one the daemon
            // does not place, and answers nothing from.
            sockaddr_in src{};
            src.sin_family = AF_INET;
            src.sin_addr.s_addr = htonl(INADDR_ANY);
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to = src;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(port);
            char buf[16];
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0 &&
                sendto(fd, wrong.data(), wrong.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) {
                pollfd p{fd, POLLIN, 0};
                char b = 1;
                if (poll(&p, 1, 50) == 1 && recv(fd, buf, sizeof buf, 0) == 4 && ++answered == 10 &&
                    write(ready, &b, 1) != 1)
                    return 1;
            }
            if (fd >= 0) close(fd);
        }
    });
}

// A never-failed sender's right check of alice (a raw datagram from one kept socket, so
// that no client asks the kernel anything) while uid 65534 guesses alice's password from
// fresh sockets: the daemon asks the kernel about each guesser's socket and this sender's. Alone, then with the guesser's user holding
// 100,000 idle UDP sockets, beside the row with the guessing alone (its "quiet").
void BM_NeverFailedUnderGuessing(benchmark::State& state, Crowd crowd) {
    static double alone_ms = 0;
    // One socket for all its checks: the kernel's pick of a fresh socket's port, which grows
    // with the other user's sockets, is the sender's cost, not the daemon's.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_ANY);  // the port its own on every address
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
        state.SkipWithError("no socket");
        if (fd >= 0) close(fd);
        return;
    }
    const std::string right = request(0x83);
    crowded_checks(
        state, crowd, "never-failed right check of alice, uid 65534 guessing it", alone_ms,
        [fd, &right](unsigned short port) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            char buf[16];
            pollfd p{fd, POLLIN, 0};
            return sendto(fd, right.data(), right.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                       ssize_t(right.size()) &&
                   poll(&p, 1, 5000) == 1 && recv(fd, buf, sizeof buf, 0) == 4;
        },
        guesser);
    close(fd);
}

void BM_Login(benchmark::State& s, bool tcp, int code) { run(s, false, tcp, code); }
void BM_LoginUnderGuessing(benchmark::State& s, bool tcp, int code) { run(s, false, tcp, code, true); }
void BM_EchoFloor(benchmark::State& s, bool tcp, int code) { run(s, true, tcp, code); }
// The same requests to the vx_login of another build (VX_LOGIN_BENCH_BESIDE, its bin
// folder: a tree of an earlier commit built beside this one), in the same run.
void BM_LoginBeside(benchmark::State& s, bool tcp, int code) {
    const char* beside = std::getenv("VX_LOGIN_BENCH_BESIDE");
    if (!beside || !*beside) {
        s.SkipWithError("VX_LOGIN_BENCH_BESIDE does not name another build's bin folder");
        return;
    }
    run(s, false, tcp, code, false, beside);
}

// Each login figure is followed by its floor.
#define LOGIN_PAIR(name, tcp, code)                                        \
    BENCHMARK_CAPTURE(BM_Login, name, tcp, code)->UseRealTime()->MinTime(0.5);     \
    BENCHMARK_CAPTURE(BM_EchoFloor, name, tcp, code)->UseRealTime()->MinTime(0.5);

LOGIN_PAIR(udp_services_0x80, false, 0x80)
LOGIN_PAIR(udp_password_0x83, false, 0x83)
BENCHMARK_CAPTURE(BM_LoginBeside, udp_password_0x83, false, 0x83)->UseRealTime()->MinTime(0.5);
LOGIN_PAIR(udp_exists_0x84, false, 0x84)
LOGIN_PAIR(tcp_services_0x80, true, 0x80)
LOGIN_PAIR(tcp_password_0x83, true, 0x83)
BENCHMARK_CAPTURE(BM_LoginBeside, tcp_password_0x83, true, 0x83)->UseRealTime()->MinTime(0.5);
LOGIN_PAIR(tcp_exists_0x84, true, 0x84)
BENCHMARK_CAPTURE(BM_LoginUnderGuessing, udp_password_0x83, false, 0x83)->UseRealTime()->MinTime(0.5);
// The quiet row first: the crowded ones are told beside it.
BENCHMARK_CAPTURE(BM_ClientCheck, udp_quiet, Crowd::QUIET)->UseRealTime()->Iterations(3000);
BENCHMARK_CAPTURE(BM_ClientCheck, udp_other_user_100k, Crowd::OTHER_USER)->UseRealTime()->Iterations(3000);
BENCHMARK_CAPTURE(BM_ClientCheck, udp_other_namespace_100k, Crowd::OTHER_NAMESPACE)->UseRealTime()->Iterations(3000);
BENCHMARK_CAPTURE(BM_StandinLoginStep, udp_quiet, Crowd::QUIET)->UseRealTime()->Iterations(1000);
BENCHMARK_CAPTURE(BM_StandinLoginStep, udp_other_user_100k, Crowd::OTHER_USER)->UseRealTime()->Iterations(1000);
BENCHMARK_CAPTURE(BM_StandinLoginStep, udp_other_namespace_100k, Crowd::OTHER_NAMESPACE)
    ->UseRealTime()
    ->Iterations(1000);
BENCHMARK_CAPTURE(BM_NeverFailedUnderGuessing, udp_guessing_alone, Crowd::QUIET)->UseRealTime()->Iterations(3000);
BENCHMARK_CAPTURE(BM_NeverFailedUnderGuessing, udp_guessing_other_user_100k, Crowd::OTHER_USER)
    ->UseRealTime()
    ->Iterations(3000);
BENCHMARK(BM_RssUnderHeldAttack)->UseRealTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
