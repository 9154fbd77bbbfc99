// The checks of an application's login when its association is set up (mis_login.h): the
// login daemon's questions, password-less logins, the connection privilege.
#include "mis_login.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "mis_access.h"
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

long connection_uid(int fd) {
    sockaddr_in peer{}, own{};
    socklen_t pl = sizeof peer, ol = sizeof own;
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ol) != 0 || peer.sin_family != AF_INET ||
        own.sin_family != AF_INET || !local_address(peer.sin_addr.s_addr))
        return -1;
    // The peer's end of this very connection: its own address and port, and ours.
    thread_local SocketOwners owners;
    uint32_t uid = 0;
    return owners.owner(IPPROTO_TCP, peer, own, uid) == SocketOwners::FOUND ? static_cast<long>(uid) : -1;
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
    long got = req.peer_uid;
    if (want < 0 || got != want) {
        why = "login daemon rule: socket uid " + std::to_string(got) + " is not that of " +
              s.login_daemon_user;
        return false;
    }
    return true;
}

// The failed logins of the applications, counted per (login user, the application's
// sender): the stand-in asks the login daemon as root for every application (over TCP a
// connection of uid 0, over UDP from reserved ports), so the daemon cannot tell them apart
// and leaves the pacing here. After
// UserPace::LIMIT failures of a user within a minute, a sender that failed for it has its
// checks of that user made once a second, on turns of its own; a check waits on its
// thread for its turn (at most MAX_HELD_PER_SENDER of one sender). Checks run on several
// threads at once.
struct Failures {
    std::mutex m;
    std::condition_variable turn;  // waited on until a turn's time; never notified
    login_detail::UserPace pace;
    std::unordered_map<std::string, int> held;  // user NUL sender: checks waiting for a turn
};
Failures& failures() {
    static Failures* f = new Failures;  // never destroyed: checks may run at exit
    return *f;
}
// A sender's pacing is told once a window; a few lines a second at most, so that two
// users paced together are both told and a flood of users is not.
LogThrottle pace_log(std::chrono::seconds(1), {}, 4);

// The application's sender as failures are counted: the user owning its connection (as
// the kernel vouched for it while the association request was read) for a peer of this
// host, else its address.
std::string app_sender(const LoginRequest& req) {
    char addr[INET_ADDRSTRLEN] = "?";
    in_addr a{};
    a.s_addr = req.peer_ip;
    inet_ntop(AF_INET, &a, addr, sizeof addr);
    if (!local_address(req.peer_ip)) return addr;
    return req.peer_uid >= 0 ? "uid " + std::to_string(req.peer_uid) : "unknown local";
}

// Waits for the sender's turn to check the user's cookie; false (and `rule` says why)
// when MAX_HELD_PER_SENDER checks of the sender wait already.
bool wait_for_turn(Failures& f, const std::string& user, const std::string& sender, std::string& rule) {
    std::unique_lock<std::mutex> l(f.m);
    auto now = std::chrono::steady_clock::now();
    if (f.pace.turn(user, sender, now)) return true;
    const std::string key = user + '\0' + sender;
    auto h = f.held.find(key);
    if (h != f.held.end() && h->second >= MAX_HELD_PER_SENDER) {
        rule = std::to_string(MAX_HELD_PER_SENDER) + " logins of " + user + " from " + sender +
               " wait for their turn already";
        return false;
    }
    ++f.held[key];
    while (!f.pace.turn(user, sender, now)) {
        f.turn.wait_until(l, f.pace.next_turn(user, sender, now));
        now = std::chrono::steady_clock::now();
    }
    if (--f.held[key] == 0) f.held.erase(key);
    return true;
}

// verify_password of the request's cookie, at the application's sender's turn (error 24
// and `rule` say so when too many of its checks wait already); the daemon's refusals are
// counted. (The sender costs no look-up: its owner was learnt with the request.)
bool guarded_verify(LoginClient& client, const LoginRequest& req, unsigned& error, DataUnit& text,
                    std::string& rule) {
    Failures& f = failures();
    const std::string sender = app_sender(req);
    bool watched;
    {
        std::lock_guard<std::mutex> l(f.m);
        watched = f.pace.knows(req.login_user);
    }
    const auto waiting = std::chrono::steady_clock::now();
    if (watched && !wait_for_turn(f, req.login_user, sender, rule)) {
        error = 24;
        return false;
    }
    // The wait for the turn is not the daemon's: the check's bound is moved by it.
    client.delay_step(std::chrono::steady_clock::now() - waiting);
    bool ok = client.verify_password(req.login_user.c_str(), req.cookie.c_str(), error, text) != 0;
    if (ok && watched) {
        std::lock_guard<std::mutex> l(f.m);
        f.pace.succeed(req.login_user, sender);
    } else if (!ok && error == 19) {
        bool told;
        {
            std::lock_guard<std::mutex> l(f.m);
            told = f.pace.fail(req.login_user, sender, std::chrono::steady_clock::now());
        }
        unsigned long left_out = 0;
        if (told && pace_log.admit(left_out)) {
            std::fprintf(stderr,
                         "vx_mis: %d failed logins within %lld s for user %s: its associations from %s, "
                         "which failed, are checked one a second",
                         login_detail::UserPace::LIMIT,
                         static_cast<long long>(login_detail::UserPace::WINDOW.count()), req.login_user.c_str(),
                         sender.c_str());
            if (left_out) std::fprintf(stderr, " (%lu more such lines left out)", left_out);
            std::fputc('\n', stderr);
        }
    }
    return ok;
}

// The login client's failure as a refusal's text: its first line.
std::string daemon_failure(const DataUnit& text) {
    const char* p = text.size() ? text.chp() : "";
    const size_t n = strnlen(p, text.size());
    return std::string(p, std::find(p, p + n, '\n'));
}

}  // namespace

std::string refusal_line(const std::string& application, const std::string& user, const LoginVerdict& v) {
    if (v.error == 0 || v.error == 19) return std::string();
    return "vx_mis: login refused: application " + application + ", user " + user + ", error " +
           std::to_string(v.error) + ": " + (v.rule.empty() ? "no reason recorded" : v.rule) +
           (v.text.empty() ? "" : " (" + v.text + ")");
}

void tell_refusal(const std::string& application, const std::string& user, const LoginVerdict& v) {
    // A few lines a second: refusals a flood of requests causes cannot fill the log.
    static LogThrottle* refusal_log = new LogThrottle(std::chrono::seconds(1), {}, 4);
    const std::string line = refusal_line(application, user, v);
    unsigned long left_out = 0;
    if (line.empty() || !refusal_log->admit(left_out)) return;
    if (left_out)
        std::fprintf(stderr, "%s (%lu more such lines left out)\n", line.c_str(), left_out);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

LoginVerdict check_login(const Settings& s, const PrivilegeCheck& privilege, LoginRequest& req) {
    LoginVerdict v = check_identity(s, req);
    if (v.error || v.privileged) return v;
    v.error = privilege ? privilege(req.login_user, req.application) : 20;
    v.rule = connection_privilege_text(v.error);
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
        // The check's questions share its bound, which is well within the association
        // time-out of an application: it hears the daemon's silence as the refusal's reason.
        client.limit_step(std::chrono::seconds(s.login_timeout));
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
            v.rule = blank ? "user unknown to the login daemon" : "login daemon could not be asked";
            if (!blank) v.text = daemon_failure(text);
            wipe(req.cookie);
            return v;
        }
        unsigned required = client.password_required(user, error, text);
        if (required) {
            if (req.cookie.empty()) {
                v.error = 19;
                v.rule = "password required, no cookie";
            } else if (std::string why; !guarded_verify(client, req, error, text, why)) {
                v.error = error == 18 || error == 19 || error == 24 ? static_cast<int>(error) : 15;
                v.transient = v.error == 15 || v.error == 24;
                v.rule = why.empty() ? "cookie not verified" : why;
                if (v.error == 15) v.text = daemon_failure(text);
            }
        } else {
            // No password needed (root on this host): only a local peer whose socket
            // belongs to that user.
            long want = user_uid(req.login_user);
            long got = local_address(req.peer_ip) ? req.peer_uid : -1;
            bool verified = want >= 0 && got == want;
            std::string why;
            if (!verified && !req.cookie.empty()) verified = guarded_verify(client, req, error, text, why);
            if (!verified) {
                v.error = error == 24 && !why.empty() ? 24 : 19;
                v.transient = v.error == 24;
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
