// The checks of an application's login when its association is set up (mis_login.h): the
// login daemon's questions, password-less logins, the connection privilege.
#include "mis_login.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "pmi/LogThrottle.h"
#include "pmi/LoginChecks.h"
#include "pmi/LoginClient.h"
#include "pmi/LoginFailures.h"
#include "pmi/SocketOwner.h"

namespace mis {

long user_uid(const std::string& user) {
    passwd pw;
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return -1;
    return static_cast<long>(found->pw_uid);
}

long socket_uid(uint32_t peer_ip, uint16_t peer_port, uint16_t local_port) {
    // The kernel's socket diagnostics about this one connection: a peer of this host
    // connected to the stand-in at its own address or at the loopback address.
    thread_local SocketOwners owners;
    sockaddr_in self{}, other{};
    self.sin_family = other.sin_family = AF_INET;
    self.sin_addr.s_addr = peer_ip;
    self.sin_port = htons(peer_port);
    other.sin_port = htons(local_port);
    for (uint32_t to : {peer_ip, htonl(INADDR_LOOPBACK)}) {
        other.sin_addr.s_addr = to;
        uint32_t uid = 0;
        if (owners.owner(IPPROTO_TCP, self, other, uid) == SocketOwners::FOUND) return static_cast<long>(uid);
    }
    // Else the socket tables, where the connection went to another address of this host
    // or the kernel has no socket diagnostics.
    // The kernel prints an IPv4 address as the 32-bit word in memory order.
    char ip4[16], port[8], rport[8];
    std::snprintf(ip4, sizeof ip4, "%08X", peer_ip);
    std::snprintf(port, sizeof port, "%04X", peer_port);
    std::snprintf(rport, sizeof rport, "%04X", local_port);
    for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);  // heading
        bool v6 = std::string(file).back() == '6';
        while (std::getline(in, line)) {
            std::istringstream w(line);
            std::string sl, local, remote, st, queues, timer, retr;
            long uid = -1;
            if (!(w >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid)) continue;
            size_t lc = local.find(':'), rc = remote.find(':');
            if (lc == std::string::npos || rc == std::string::npos) continue;
            std::string lip = local.substr(0, lc), lport = local.substr(lc + 1);
            std::string rp = remote.substr(rc + 1);
            // An IPv4 peer on an IPv6 socket is the mapped address ::ffff:a.b.c.d.
            bool ip_ok = v6 ? lip == std::string("0000000000000000FFFF0000") + ip4 : lip == ip4;
            if (ip_ok && lport == port && rp == rport) return uid;
        }
    }
    return -1;
}

namespace {

void wipe(std::string& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

// The login daemon's own association: from this host, as the configured user, on a
// socket of that user.
bool daemon_rule(const Settings& s, const LoginRequest& req, std::string& why) {
    if (req.application != "vx_login" || !req.cookie.empty()) return false;
    if (!local_address(req.peer_ip)) {
        why = "login daemon rule: peer not on this host";
        return false;
    }
    if (req.login_user != s.login_daemon_user) {
        why = "login daemon rule: user is not " + s.login_daemon_user;
        return false;
    }
    long want = user_uid(s.login_daemon_user);
    long got = socket_uid(req.peer_ip, req.peer_port, req.local_port);
    if (want < 0 || got != want) {
        why = "login daemon rule: socket uid " + std::to_string(got) + " is not that of " +
              s.login_daemon_user;
        return false;
    }
    return true;
}

// The failed logins of the applications, counted per (login user, the application's
// sender): the stand-in asks the login daemon from one reserved port for every
// application, so the daemon cannot tell them apart and leaves the counting here. A
// sender that failed FailureTable::LIMIT times within a minute for a user is paused as the
// daemon pauses its direct senders: its logins of that user are refused 19 without asking
// the daemon; no one else's are. Checks run on several threads at once.
struct Failures {
    std::mutex m;
    login_detail::FailureTable pairs;
};
Failures& failures() {
    static Failures* f = new Failures;  // never destroyed: checks may run at exit
    return *f;
}
// A pause is told once (its own 30 s or more bound each pair's lines); a few a second
// at most, so that two users paused together are both told and a flood of users is not.
LogThrottle lockout_log(std::chrono::seconds(1), {}, 4);

// The application's sender as failures are counted: the user owning its connection (the
// kernel asked about that connection alone) for a peer of this host, else its address.
std::string app_sender(const LoginRequest& req) {
    char addr[INET_ADDRSTRLEN] = "?";
    in_addr a{};
    a.s_addr = req.peer_ip;
    inet_ntop(AF_INET, &a, addr, sizeof addr);
    if (!local_address(req.peer_ip)) return addr;
    long uid = socket_uid(req.peer_ip, req.peer_port, req.local_port);
    return uid >= 0 ? "uid " + std::to_string(uid) : "unknown local";
}

// verify_password of the request's cookie, unless the application's sender is paused for
// the user (then error 19 and `rule` say so); the daemon's refusals are counted. The
// sender is looked up only when the user has failures on record or the check fails.
bool guarded_verify(LoginClient& client, const LoginRequest& req, unsigned& error, DataUnit& text,
                    std::string& rule) {
    Failures& f = failures();
    std::string sender;
    bool watched;
    {
        std::lock_guard<std::mutex> l(f.m);
        watched = f.pairs.any(req.login_user);
    }
    const auto now = std::chrono::steady_clock::now();
    if (watched) {
        sender = app_sender(req);
        std::lock_guard<std::mutex> l(f.m);
        if (f.pairs.paused(req.login_user + '\0' + sender, now)) {
            error = 19;
            rule = "paused after failed logins from " + sender;
            return false;
        }
    }
    bool ok = client.verify_password(req.login_user.c_str(), req.cookie.c_str(), error, text) != 0;
    if (ok && watched) {
        std::lock_guard<std::mutex> l(f.m);
        f.pairs.succeed(req.login_user + '\0' + sender);
    } else if (!ok && error == 19) {
        if (sender.empty()) sender = app_sender(req);
        login_detail::FailureTable::seconds pause{};
        bool paused;
        {
            std::lock_guard<std::mutex> l(f.m);
            paused = f.pairs.fail(req.login_user + '\0' + sender, now, pause);
        }
        unsigned long left_out = 0;
        if (paused && lockout_log.admit(left_out)) {
            std::fprintf(stderr,
                         "vx_mis: %d failed logins within %lld s for user %s from %s: its associations "
                         "from there are refused 19 unchecked for %lld s",
                         login_detail::FailureTable::LIMIT,
                         static_cast<long long>(login_detail::FailureTable::WINDOW.count()),
                         req.login_user.c_str(), sender.c_str(), static_cast<long long>(pause.count()));
            if (left_out) std::fprintf(stderr, " (%lu more such lines left out)", left_out);
            std::fputc('\n', stderr);
        }
    }
    return ok;
}

}  // namespace

LoginVerdict check_login(const Settings& s, const PrivilegeCheck& privilege, LoginRequest& req) {
    LoginVerdict v = check_identity(s, req);
    if (v.error || v.privileged) return v;
    v.error = privilege ? privilege(req.login_user, req.application) : 20;
    v.rule = v.error ? "no connection privilege" : "connection privilege";
    return v;
}

LoginVerdict check_identity(const Settings& s, LoginRequest& req) {
    LoginVerdict v;
    std::string note;
    if (daemon_rule(s, req, note)) {
        v.privileged = true;
        v.rule = "login daemon";
        wipe(req.cookie);
        return v;
    }
    unsigned error = 0;
    DataUnit text;
    // Process-wide: set once by the server before checks run beside it.
    if (LoginClient::LOGIN_CLIENT_RECV_TIMEOUT != s.login_timeout)
        LoginClient::set_recv_timeout(s.login_timeout);
    {
        LoginClient client("localhost", error, text, s.login_port);
        client.prefer_reserved_port(true);
        if (error != 0) {
            v.error = 15;
            v.transient = true;
            v.rule = "login daemon host unknown";
            wipe(req.cookie);
            return v;
        }
        DataUnit user(req.login_user.c_str());
        DataUnit salt;
        if (!client.get_password_salt(user, salt, error, text)) {
            // A blank salt: the daemon does not know the user; anything else: no answer.
            const unsigned char* p = salt;
            bool blank = p && salt.size() >= 1 && p[0] == ' ';
            v.error = blank ? 18 : 15;
            v.transient = !blank;
            v.rule = blank ? "user unknown to the login daemon" : "login daemon did not answer";
            wipe(req.cookie);
            return v;
        }
        unsigned required = client.password_required(user, error, text);
        if (required) {
            if (req.cookie.empty()) {
                v.error = 19;
                v.rule = "password required, no cookie";
            } else if (std::string why; !guarded_verify(client, req, error, text, why)) {
                v.error = error == 18 || error == 19 ? static_cast<int>(error) : 15;
                v.transient = v.error == 15;
                v.rule = why.empty() ? "cookie not verified" : why;
            }
        } else {
            // No password needed (root on this host): only a local peer whose socket
            // belongs to that user.
            long want = user_uid(req.login_user);
            long got = local_address(req.peer_ip)
                           ? socket_uid(req.peer_ip, req.peer_port, req.local_port)
                           : -1;
            bool verified = want >= 0 && got == want;
            std::string why;
            if (!verified && !req.cookie.empty()) verified = guarded_verify(client, req, error, text, why);
            if (!verified) {
                v.error = 19;
                v.rule = !why.empty() ? why
                                      : "no password required, but the socket is not the user's (uid " +
                                            std::to_string(got) + ")";
            }
        }
        wipe(req.cookie);
        if (v.error) return v;
        v.privileged = client.access_control_enabled(user, error, text) == 0;
    }
    v.rule = v.privileged ? "privileged login" : "login checked";
    return v;
}

struct LoginRunner::Shared {
    struct Finished {
        std::unique_ptr<LoginRequest> req;
        LoginVerdict verdict;
        Done done;
    };
    std::mutex m;
    std::deque<Finished> finished;
    std::atomic<int> running{0};
    int pipe_r = -1, pipe_w = -1;
    ~Shared() {
        if (pipe_r >= 0) ::close(pipe_r);
        if (pipe_w >= 0) ::close(pipe_w);
    }
};

LoginRunner::LoginRunner(Check check)
    : shared_(std::make_shared<Shared>()), check_(std::move(check)) {
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
        shared_->pipe_r = p[0];
        shared_->pipe_w = p[1];
    }
}

// Checks still running keep what they share; their verdicts are never collected.
LoginRunner::~LoginRunner() = default;

bool LoginRunner::start(std::unique_ptr<LoginRequest> req, Done done) {
    if (!req || shared_->pipe_w < 0 || shared_->running.load() >= MAX_WAITING) return false;
    ++shared_->running;
    std::shared_ptr<Shared> sh = shared_;
    Check check = check_;
    // The request travels by pointer: moving its strings would leave copies of the cookie.
    LoginRequest* r = req.release();
    try {
        std::thread([sh, check, r, done]() mutable {
            std::unique_ptr<LoginRequest> owned(r);
            LoginVerdict v = check(*owned);
            wipe(owned->cookie);
            std::lock_guard<std::mutex> l(sh->m);
            sh->finished.push_back(
                Shared::Finished{std::move(owned), std::move(v), std::move(done)});
            --sh->running;
            char b = 1;
            if (::write(sh->pipe_w, &b, 1) < 0) {
                // The pipe is full: a wake-up is waiting already.
            }
        }).detach();
    } catch (...) {
        --shared_->running;
        wipe(r->cookie);
        delete r;
        return false;
    }
    return true;
}

int LoginRunner::ready_fd() const {
    return shared_->pipe_r;
}

int LoginRunner::running() const {
    return shared_->running.load();
}

int LoginRunner::collect() {
    std::deque<Shared::Finished> ready;
    {
        std::lock_guard<std::mutex> l(shared_->m);
        ready.swap(shared_->finished);
        char drain[64];
        while (shared_->pipe_r >= 0 && ::read(shared_->pipe_r, drain, sizeof drain) > 0) {
        }
    }
    for (auto& f : ready) f.done(f.verdict, *f.req);
    return static_cast<int>(ready.size());
}

}  // namespace mis
