// What the login tests share: a temporary folder, the fixture password file,
// a real vx_login started on an ephemeral port, and raw request helpers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace logintest {

inline const char* python() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Output of a shell command (bounded), and its exit status.
inline std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = st;
    return out;
}

inline bool have_passlib() {
    int st = -1;
    run(std::string(python()) + " -c 'import passlib.hash' 2>/dev/null", &st);
    return st == 0;
}

// passlib's builtin des_crypt of each (password, salt).
inline std::vector<std::string> passlib_des(const std::vector<std::pair<std::string, std::string>>& in) {
    std::string script =
        "import sys\nfrom passlib.hash import des_crypt\n"
        "des_crypt.set_backend('builtin')\n"
        "for line in sys.stdin.read().split('\\n'):\n"
        "    if not line: continue\n"
        "    pw, salt = bytes.fromhex(line.split(' ')[0]), line.split(' ')[1]\n"
        "    print(des_crypt.using(salt=salt).hash(pw))\n";
    char dir[] = "/tmp/vx_login_passlibXXXXXX";
    if (!mkdtemp(dir)) return {};
    std::string d = dir;
    std::ofstream(d + "/des.py") << script;
    std::ofstream input(d + "/in");
    for (auto& [pw, salt] : in) {
        std::string hex;
        char b[3];
        for (unsigned char c : pw) {
            std::snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        input << hex << " " << salt << "\n";
    }
    input.close();
    std::string out = run(std::string(python()) + " " + d + "/des.py < " + d + "/in");
    std::filesystem::remove_all(d);
    std::vector<std::string> lines;
    std::istringstream s(out);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
}

struct TempDir {
    std::string path;
    TempDir() {
        char t[] = "/tmp/vx_loginXXXXXX";
        path = mkdtemp(t) ? t : "";
    }
    ~TempDir() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    std::string file(const std::string& name, const std::string& text, mode_t mode = 0600) const {
        std::string p = path + "/" + name;
        std::ofstream(p) << text;
        chmod(p.c_str(), mode);
        return p;
    }
};

// The fixture users and their clear passwords; the file holds passlib's DES hashes.
struct Users {
    std::map<std::string, std::string> clear{{"alice", "wonder1"}, {"bob", "b0b-pw"},
                                             {"carol", "c4rol!pw"}};
    std::map<std::string, std::string> hash;
    std::string file_text() const {
        std::string t;
        for (auto& [u, h] : hash) t += u + ":" + h + "\n";
        t += "empty:\n";
        t += "locked:!\n";
        t += "sha:$6$saltsalt$abcdefghijklmnopqrstuvwxyz\n";
        return t;
    }
    bool make() {
        std::vector<std::pair<std::string, std::string>> in;
        std::vector<std::string> names;
        const char* salts[] = {"ab", "Zx", "./"};
        int i = 0;
        for (auto& [u, pw] : clear) {
            in.push_back({pw, salts[i++ % 3]});
            names.push_back(u);
        }
        auto out = passlib_des(in);
        if (out.size() != names.size()) return false;
        for (size_t k = 0; k < names.size(); ++k) hash[names[k]] = out[k];
        return true;
    }
};

// A vx_login child process on an ephemeral port.
// A test's pause of a child process: hold() stops it (SIGSTOP), stopped when it returns;
// release() lets it go on. ending(), after the signal that ends it: one held is let go on
// so that it can end; one not held gets no SIGCONT, which would take back the stop of a
// tracer attaching as it ends (a sanitizer's leak check), which then waits for ever.
class Pause {
  public:
    bool hold(pid_t pid) {
        held_ = pid > 0 && kill(pid, SIGSTOP) == 0 && waitpid(pid, nullptr, WUNTRACED) == pid;
        return held_;
    }
    bool release(pid_t pid) {
        const bool ok = pid > 0 && kill(pid, SIGCONT) == 0;
        held_ = held_ && !ok;
        return ok;
    }
    void ending(pid_t pid) {
        if (held_ && pid > 0) kill(pid, SIGCONT);
        held_ = false;
    }

  private:
    bool held_ = false;
};

class Daemon {
  public:
    // env: extra settings ("NAME=value"); stdout is read up to the listening line, stderr
    // goes to err_path.
    bool start(const std::vector<std::string>& env, const std::string& err_path,
               const char* debug = nullptr) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (e >= 0) dup2(e, 2);
            for (const char* n : {"VX_ACCESS_CONNECTION_CONTROL", "VX_ACCESS_PASSWORD_CONTROL",
                                  "VX_LOGIN_PREFIX_MATCH", "VX_LOGIN_ALLOW_EMPTY_PASSWORD",
                                  "VX_RUNTIME", "VX_LOGICAL_HOST"})
                unsetenv(n);
            setenv("VX_LOGIN_SERVER_PORT", "0", 1);
            setenv("VX_LOGIN_STANDALONE", "TRUE", 1);  // no management information server
            for (auto& kv : env) putenv(strdup(kv.c_str()));
            std::string bin = std::string(VX_TEST_BIN_DIR) + "/vx_login";
            if (debug)
                execl(bin.c_str(), "vx_login", "-D", debug, static_cast<char*>(nullptr));
            else
                execl(bin.c_str(), "vx_login", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[512];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) break;
            text_.append(buf, n);
            size_t at = text_.find("listening on port ");
            if (at != std::string::npos && text_.find('\n', at) != std::string::npos) {
                port_ = static_cast<unsigned short>(std::atoi(text_.c_str() + at + 18));
                return port_ != 0;
            }
        }
        return false;
    }
    ~Daemon() { stop(); }
    // Ends the daemon with `signal` (one that ended already is only waited for); its wait
    // status, -1 when none was started.
    int stop(int signal = SIGTERM) {
        int status = -1;
        if (pid_ > 0) {
            kill(pid_, signal);
            pause_.ending(pid_);
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_ >= 0) close(out_);
        out_ = -1;
        return status;
    }
    // Stops the daemon (SIGSTOP), stopped when this returns: what is sent to it waits in
    // its sockets until resume().
    bool pause() { return pause_.hold(pid_); }
    bool resume() { return pause_.release(pid_); }
    // Ends the daemon as a crash would (SIGKILL), its sockets gone when this returns.
    void kill_now() {
        if (pid_ > 0) kill(pid_, SIGKILL);
        stop();
    }
    unsigned short port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return text_; }

  private:
    pid_t pid_ = -1;
    Pause pause_;
    int out_ = -1;
    unsigned short port_ = 0;
    std::string text_;
};

inline sockaddr_in loopback(unsigned short port, const char* addr = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr, &a.sin_addr);
    return a;
}

inline std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

// Open descriptors of this process.
inline int open_descriptors() {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// A socket of `type` bound to addr:port (port 0: any free one; with SO_REUSEADDR when
// `share`), or -1.
inline int bound_socket(int type, const char* addr, unsigned short port, bool share = false) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int on = 1;
    sockaddr_in a = loopback(port, addr);
    if (fd >= 0 && ((share && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
                    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)) {
        const int why = errno;  // the bind's, for the caller
        close(fd);
        errno = why;
        return -1;
    }
    return fd;
}

// As bound_socket, for a port a socket just let go: the daemon placing a datagram whose
// socket has gone holds, for a moment, a spare loopback address on its port, which a bind
// of the port on any address meets. Such a bind is tried again for at most 5 s.
inline int bound_again(int type, const char* addr, unsigned short port, bool share = false) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int fd;
    while ((fd = bound_socket(type, addr, port, share)) < 0 && errno == EADDRINUSE &&
           std::chrono::steady_clock::now() < until)
        sched_yield();
    return fd;
}

// Sends `packet` to `to` from the socket `fd` with `src` (an address of this host) as its
// source address (IP_PKTINFO), as a client bound to any address may: its answer comes
// back to that socket. The bytes sent, or -1.
inline ssize_t send_from(int fd, const char* src, const std::string& packet, const sockaddr_in& to) {
    in_pktinfo info{};
    inet_pton(AF_INET, src, &info.ipi_spec_dst);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof info)] = {};
    iovec iov{const_cast<char*>(packet.data()), packet.size()};
    msghdr m{};
    m.msg_name = const_cast<sockaddr_in*>(&to);
    m.msg_namelen = sizeof to;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    return sendmsg(fd, &m, MSG_NOSIGNAL);
}

// The local port of a socket.
inline unsigned short port_of(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);  // where an IPv6 one has it too
}

// The bytes of a password check (0x83) of `user` with `pw`.
inline std::string check_packet(const std::string& user, const std::string& pw) {
    return std::string("\x83") + user + '\0' + pw + '\0';
}

// Sends the daemon at `to`, from a UDP socket bound to 0.0.0.0:`port`, four wrong checks of
// alice (`prefix` then "GUESS" and a number from `round`) each followed by the question
// whether alice exists, then closes the socket, handing the port over to whoever binds it
// next. 0 when sent, 1 when the port could not be bound: a child's exit status.
inline int send_from_port_then_close(unsigned short port, const sockaddr_in& to, const std::string& prefix,
                                     int round) {
    const int fd = bound_again(SOCK_DGRAM, "0.0.0.0", port);
    if (fd < 0) return 1;
    const std::string exists = std::string("\x84" "alice") + '\0';
    for (int i = 0; i < 4; ++i) {
        const std::string guess = check_packet("alice", prefix + "GUESS" + std::to_string(round * 4 + i));
        sendto(fd, guess.data(), guess.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        sendto(fd, exists.data(), exists.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    close(fd);
    return 0;
}

// Tells a test that a child's first login socket holds its port: the child, made after
// this, calls in_child() and hands hook() to LoginClient::set_before_connect; the test
// then waits (at most 10 s) before it lets the daemon go on.
class FirstSocketBound {
  public:
    FirstSocketBound() {
        if (pipe2(fd_, O_CLOEXEC) != 0) fd_[0] = fd_[1] = -1;
    }
    ~FirstSocketBound() {
        for (int fd : fd_)
            if (fd >= 0) close(fd);
    }
    FirstSocketBound(const FirstSocketBound&) = delete;
    FirstSocketBound& operator=(const FirstSocketBound&) = delete;
    bool ok() const { return fd_[0] >= 0; }
    void in_child() { drop(fd_[0]); }
    std::function<void(int)> hook() {
        return [this](int) {
            if (fd_[1] >= 0) (void)!write(fd_[1], "b", 1);
            drop(fd_[1]);
        };
    }
    void wait() {
        drop(fd_[1]);
        pollfd p{fd_[0], POLLIN, 0};
        poll(&p, 1, 10000);
        drop(fd_[0]);
    }

  private:
    static void drop(int& fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    int fd_[2];
};

// Connects a TCP socket, waiting at most `ms` (a full listen queue drops the connection
// request, which the kernel sends again only after a second and more).
inline bool connect_within(int fd, const sockaddr_in& to, int ms) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        ok = poll(&p, 1, ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
    fcntl(fd, F_SETFL, flags);
    return ok;
}

// One password check of `user` with `pw`, as a client of this host makes it: over UDP
// from a fresh socket, or over TCP to `tcp_to` (an address of this host). The result
// code, or -1 without an answer within `wait_ms` (over TCP, `wait_ms` to connect and
// `wait_ms` to answer).
inline long password_check(unsigned short daemon, const std::string& user, const std::string& pw,
                           const char* tcp_to = nullptr, int wait_ms = 5000) {
    int fd = tcp_to ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : bound_socket(SOCK_DGRAM, "0.0.0.0", 0);
    if (fd < 0) return -1;
    const std::string packet = check_packet(user, pw);
    sockaddr_in to = loopback(daemon, tcp_to ? tcp_to : "127.0.0.1");
    bool sent = tcp_to ? connect_within(fd, to, wait_ms) &&
                             send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) == ssize_t(packet.size())
                       : sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                             ssize_t(packet.size());
    long got = -1;
    pollfd p{fd, POLLIN, 0};
    unsigned char b[8];
    // Only the daemon's datagrams answer (the socket is not connected: anyone may send to it).
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (!sent || left.count() <= 0 || poll(&p, 1, int(left.count())) != 1) break;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (!tcp_to && (from.sin_port != to.sin_port || from.sin_addr.s_addr != to.sin_addr.s_addr)) continue;
        if (n == 4) got = long(b[0]) << 24 | long(b[1]) << 16 | long(b[2]) << 8 | b[3];
        break;
    }
    close(fd);
    return got;
}

// A child's TCP request to the daemon at `to`: connects (within 5 s), sends `packet`, and
// closes the connection, reset (SO_LINGER 0) when `reset`, else with a FIN. 0 when sent.
inline int send_on_connection_then_close(const sockaddr_in& to, const std::string& packet, bool reset) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !connect_within(fd, to, 5000) ||
        send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != ssize_t(packet.size()))
        return 1;
    if (reset) {
        const linger now{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    close(fd);
    return 0;
}

// Waits (at most `ms`) until this host's TCP `port` is free again: a bind of it on any
// address, without SO_REUSEADDR, taken (and let go at once).
inline bool tcp_port_comes_free(unsigned short port, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const int fd = bound_socket(SOCK_STREAM, "0.0.0.0", port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        poll(nullptr, 0, 10);
    }
}

// This host's first IPv4 address outside the loopback network; empty without one.
inline std::string outside_address() {
    ifaddrs* list = nullptr;
    std::string found;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if ((ntohl(a->sin_addr.s_addr) >> 24) == 127) continue;
        char t[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &a->sin_addr, t, sizeof t)) found = t;
    }
    freeifaddrs(list);
    return found;
}

// A child that has become `uid` (when this process may change user: as root) and exits
// with what `fn` returns. Root may first raise its descriptor limit to `files`.
inline pid_t as_user(uid_t uid, const std::function<int()>& fn, rlim_t files = 0) {
    pid_t pid = fork();
    if (pid == 0) {
        rlimit r{};
        if (files && getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < files) {
            rlimit want{files, std::max(files, r.rlim_max)};
            if (setrlimit(RLIMIT_NOFILE, &want) != 0) {
                want = rlimit{r.rlim_max, r.rlim_max};
                setrlimit(RLIMIT_NOFILE, &want);
            }
        }
        if (geteuid() == 0 && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) _exit(90);
        _exit(fn());
    }
    return pid;
}

inline int exit_status(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A socket of another user, held by a child of that uid (as root) from the moment `make`
// returns it until the test lets it go. `serve`, when given, runs in the child on the
// socket until `release` (a descriptor) becomes readable, and its return is the child's
// exit status; without it the child only holds the socket. `bound` says whether the child
// got its socket. Root may first raise the child's descriptor limit to `files` (as_user).
class HeldSocket {
  public:
    HeldSocket(uid_t uid, const std::function<int()>& make,
               const std::function<int(int fd, int release)>& serve = {}, rlim_t files = 0) {
        if (pipe2(ready_, O_CLOEXEC) != 0 || pipe2(release_, O_CLOEXEC) != 0) return;
        child_ = as_user(uid, [&] {
            close(release_[1]);
            int fd = make();
            char b = fd >= 0 ? 1 : 0;
            if (write(ready_[1], &b, 1) != 1 || fd < 0) return 1;
            if (serve) return serve(fd, release_[0]);
            return read(release_[0], &b, 1) == 0 ? 0 : 1;  // held until the test closes its end
        }, files);
        close(release_[0]);
        close(ready_[1]);
        char b = 0;
        bound_ = read(ready_[0], &b, 1) == 1 && b == 1;
    }
    ~HeldSocket() { release(); }
    HeldSocket(const HeldSocket&) = delete;
    HeldSocket& operator=(const HeldSocket&) = delete;
    bool bound() const { return bound_; }
    // Lets the socket go; the child's exit status (-1 once it was let go before).
    int release() {
        if (child_ < 0) return -1;
        close(release_[1]);
        const int status = exit_status(child_);
        close(ready_[0]);
        child_ = -1;
        return status;
    }

  private:
    int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
    pid_t child_ = -1;
    bool bound_ = false;
};

// The name the daemon's tests give a held socket.
using HeldBy = HeldSocket;

// A socket of `type` on `port` of an IPv4 address or an IPv6 one ("::" dual-stack, "::1"),
// with SO_REUSEADDR, bound to `device` first when one is named (SO_BINDTODEVICE, open to
// every user for a socket not yet bound to one); a stream socket listens. -1 when it
// cannot be had.
inline int squat_socket(int type, const char* addr, unsigned short port, const char* device = nullptr) {
    const bool v6 = std::strchr(addr, ':') != nullptr;
    int fd = socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int on = 1, off = 0;
    sockaddr_storage a{};
    socklen_t len = 0;
    if (v6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(port);
        inet_pton(AF_INET6, addr, &a6->sin6_addr);
        len = sizeof *a6;
    } else {
        *reinterpret_cast<sockaddr_in*>(&a) = loopback(port, addr);
        len = sizeof(sockaddr_in);
    }
    if (fd >= 0 && (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
                    (device && setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device,
                                          static_cast<socklen_t>(std::strlen(device))) != 0) ||
                    (v6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) ||
                    bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
                    (type == SOCK_STREAM && listen(fd, 8) != 0))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// What an attacker holding the daemon's port does (a HeldSocket's `serve`): answers every
// request as a daemon that lets anyone in would (a services reply of no password and no
// access control, else a result 0) until released; 0 when no request reached it (not an
// octet), 1 when one did.
inline int answer_as_daemon(int fd, int release) {
    size_t got = 0;
    int type = 0;
    socklen_t tl = sizeof type;
    getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl);
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {release, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) return 2;
        if (p[1].revents) return got ? 1 : 0;
        if (!p[0].revents) continue;
        char b[2048];
        sockaddr_storage from{};
        socklen_t fl = sizeof from;
        int c = type == SOCK_STREAM ? accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : fd;
        if (c < 0) continue;
        pollfd in{c, POLLIN, 0};
        ssize_t n = type == SOCK_STREAM ? (poll(&in, 1, 1000) == 1 ? recv(c, b, sizeof b, 0) : 0)
                                        : recvfrom(c, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n > 0) {
            got += static_cast<size_t>(n);
            const std::string answer = b[0] == '\x80' ? std::string("ab\0\0\1\1\1", 7) : std::string(4, '\0');
            if (type == SOCK_STREAM)
                send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            else
                sendto(c, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
        if (c != fd) close(c);
    }
}

// Another user's datagrams queued on a client's socket before it connects: a child of
// `uid` holding a UDP socket sends each of `forged` to the port of the socket given to
// queue(), which returns once the socket has something to read (or after 5 s). Made to be
// the login client's before-connect hook.
class QueuedForger {
  public:
    QueuedForger(uid_t uid, std::vector<std::string> forged) : forged_(std::move(forged)) {
        if (pipe2(ask_, O_CLOEXEC) != 0 || pipe2(done_, O_CLOEXEC) != 0) return;
        held_.emplace(uid, [] { return bound_socket(SOCK_DGRAM, "127.0.0.1", 0); },
                      [this](int fd, int release) {
                          close(ask_[1]);
                          close(done_[0]);
                          for (;;) {
                              pollfd p[2] = {{ask_[0], POLLIN, 0}, {release, POLLIN, 0}};
                              if (poll(p, 2, -1) < 0 || p[1].revents) return 0;
                              uint16_t port = 0;
                              if (read(ask_[0], &port, sizeof port) != sizeof port) return 0;
                              sockaddr_in to = loopback(port);
                              for (const std::string& f : forged_)
                                  sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                              if (write(done_[1], "+", 1) != 1) return 3;
                          }
                      });
        close(ask_[0]);
        close(done_[1]);
        ask_[0] = done_[1] = -1;
    }
    ~QueuedForger() {
        for (int fd : {ask_[1], done_[0]})
            if (fd >= 0) close(fd);
    }
    bool ready() const { return held_ && held_->bound(); }
    // Queues the forged datagrams on `fd`; counted in queued() once they wait there.
    void queue(int fd) {
        const uint16_t port = port_of(fd);
        char b;
        pollfd done{done_[0], POLLIN, 0}, readable{fd, POLLIN, 0};
        if (write(ask_[1], &port, sizeof port) == sizeof port && poll(&done, 1, 5000) == 1 &&
            read(done_[0], &b, 1) == 1 && poll(&readable, 1, 5000) == 1)
            ++queued_;
    }
    int queued() const { return queued_; }

  private:
    std::vector<std::string> forged_;
    int ask_[2] = {-1, -1}, done_[2] = {-1, -1};
    std::optional<HeldSocket> held_;
    int queued_ = 0;
};

// The text of a file, as far as it has been written.
inline std::string file_text(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits, up to `limit`, for the file to hold `text`: looked at again on each write to it.
inline bool wait_for_text(const std::string& path, const std::string& text, std::chrono::seconds limit) {
    int in = inotify_init1(IN_CLOEXEC);
    if (in < 0) return false;
    inotify_add_watch(in, path.c_str(), IN_MODIFY);
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool found = false;
    while (!(found = file_text(path).find(text) != std::string::npos)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{in, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) == 1) {
            char events[4096];
            if (read(in, events, sizeof events) < 0) break;
        }
    }
    close(in);
    return found;
}

// This process in a network namespace of its own, its loopback up, until the object goes
// (then back in the one it came from): what it starts meanwhile (a daemon, the accounts'
// children) lives there too, and the settings of net.ipv4 set() writes are that
// namespace's alone. ok() is false where none can be had (not root, or unshare refused).
class OwnNetwork {
  public:
    OwnNetwork() {
        home_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home_ < 0 || unshare(CLONE_NEWNET) != 0) return;
        entered_ = true;
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq r{};
        std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
        ok_ = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &r) == 0;
        r.ifr_flags |= IFF_UP;
        ok_ = ok_ && ioctl(fd, SIOCSIFFLAGS, &r) == 0;
        if (fd >= 0) close(fd);
    }
    ~OwnNetwork() {
        if (entered_) (void)!setns(home_, CLONE_NEWNET);
        if (home_ >= 0) close(home_);
    }
    OwnNetwork(const OwnNetwork&) = delete;
    OwnNetwork& operator=(const OwnNetwork&) = delete;
    bool ok() const { return ok_; }
    // Writes net.ipv4.<name> of this namespace; false when it could not.
    bool set(const std::string& name, const std::string& value) {
        std::ofstream out("/proc/sys/net/ipv4/" + name);
        out << value << "\n";
        out.close();
        return ok_ && !out.fail();
    }

  private:
    int home_ = -1;
    bool entered_ = false, ok_ = false;
};

}  // namespace logintest
