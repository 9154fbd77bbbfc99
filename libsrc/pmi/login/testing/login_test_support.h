// What the login tests share: a temporary folder, the fixture password file,
// a real vx_login started on an ephemeral port, and raw request helpers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/inotify.h>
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
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0) close(out_);
        out_ = -1;
    }
    unsigned short port() const { return port_; }
    const std::string& output() const { return text_; }

  private:
    pid_t pid_ = -1;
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
        close(fd);
        return -1;
    }
    return fd;
}

// The local port of a socket.
inline unsigned short port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// The bytes of a password check (0x83) of `user` with `pw`.
inline std::string check_packet(const std::string& user, const std::string& pw) {
    return std::string("\x83") + user + '\0' + pw + '\0';
}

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
// code, or -1 without an answer within 5 s (over TCP, 5 s to connect and 5 s to answer).
inline long password_check(unsigned short daemon, const std::string& user, const std::string& pw,
                           const char* tcp_to = nullptr) {
    int fd = tcp_to ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : bound_socket(SOCK_DGRAM, "127.0.0.1", 0);
    if (fd < 0) return -1;
    const std::string packet = check_packet(user, pw);
    sockaddr_in to = loopback(daemon, tcp_to ? tcp_to : "127.0.0.1");
    bool sent = tcp_to ? connect_within(fd, to, 5000) &&
                             send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) == ssize_t(packet.size())
                       : sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                             ssize_t(packet.size());
    long got = -1;
    pollfd p{fd, POLLIN, 0};
    unsigned char b[8];
    if (sent && poll(&p, 1, 5000) == 1 && recv(fd, b, sizeof b, 0) == 4)
        got = long(b[0]) << 24 | long(b[1]) << 16 | long(b[2]) << 8 | b[3];
    close(fd);
    return got;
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

}  // namespace logintest
