// The checks of an application's login when its association is set up: the login daemon's
// own association, the questions to the login daemon, the socket owner of a login that
// needs no password, and the connection privilege of unprivileged logins.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mis_settings.h"

namespace mis {

struct LoginRequest {
    std::string login_user;
    std::string cookie;  // wiped by check_login
    std::string application;
    uint32_t peer_ip = 0;  // network byte order
    uint16_t peer_port = 0;
    // The user owning the peer's end of the connection, as the kernel vouched for it while
    // the connection was live (connection_uid, when the association request was read);
    // -1 when not known: a peer not of this host, or an end no process held any more.
    long peer_uid = -1;
};

struct LoginVerdict {
    int error = 0;           // 0 accepted, else the ErrorType of the refusal
    // Error 15, the daemon could not be asked, or error 24, the check was not made: the
    // sender's checks of the user that wait for their turns are MAX_HELD_PER_SENDER already.
    // The application may ask again later; a guesser learns nothing of its cookie.
    bool transient = false;
    bool privileged = false;
    std::string rule;  // which rule decided, for the log (never the cookie)
    // The refusal's text for the application when not its error's own: the login client's
    // failure when the daemon could not be asked (a silent daemon named with its port).
    std::string text;
};

// The checks, in order: the login daemon's own association; the daemon's answers about
// the user (salt, password required, access control); the socket owner for a login
// without password; the connection privilege of an unprivileged login (`privilege` answers
// 0 or the refusal's ErrorType for a user and an application).
using PrivilegeCheck = std::function<int(const std::string& user, const std::string& application)>;
LoginVerdict check_login(const Settings& s, const PrivilegeCheck& privilege, LoginRequest& req);
// The same without the connection privilege (the server's objects answer it, on the
// server's thread): the checks that ask the login daemon and the system, which may be
// run beside the server's thread. The login daemon is asked from a reserved port when
// the process may bind one (root), so that what other local senders get wrong does not
// hold the server's checks back; the daemon then leaves the pacing of failed checks to
// the stand-in, which counts them per login user and application's sender (its
// peer_uid, else its address) as the daemon does (LoginFailures.h): after ten failures
// of a user within a minute, each sender that failed has its checks of that user made
// at most once a second, on turns of its own. A check that must wait waits on its thread
// for its turn (at most MAX_HELD_PER_SENDER of one sender; past that it is refused with
// the transient 24, its cookie never looked at); nothing else is refused unchecked. The
// daemon's questions of one check are one step of Settings::login_timeout: a daemon that
// keeps silent fails the check once, by then (error 15, `text` naming the daemon). One line
// on standard error when a sender's checks of a user start being paced.
constexpr int MAX_HELD_PER_SENDER = 4;
LoginVerdict check_identity(const Settings& s, LoginRequest& req);

// The line the stand-in writes on standard error for a login it refuses for a reason other
// than its password (the refusals of error 19 are the user's to mend, and a guesser's
// many): "vx_mis: login refused: application A, user U, error E: <rule> (<the login
// client's text>)". Empty for a refusal of the password.
std::string refusal_line(const std::string& application, const std::string& user, const LoginVerdict& v);
// Writes refusal_line, when there is one, on standard error: four lines a second at most,
// those left out counted on the next one written.
void tell_refusal(const std::string& application, const std::string& user, const LoginVerdict& v);

// Login checks beside the server's thread: each runs on a thread of its own while the
// server goes on serving, and its verdict is handed back on the server's thread. At most
// MAX_WAITING run at a time.
class LoginRunner {
  public:
    static constexpr int MAX_WAITING = 64;
    using Check = std::function<LoginVerdict(LoginRequest&)>;
    // Runs on the thread that calls collect(), with the verdict and the request (its
    // cookie wiped).
    using Done = std::function<void(LoginVerdict&, LoginRequest&)>;

    explicit LoginRunner(Check check);
    ~LoginRunner();
    LoginRunner(const LoginRunner&) = delete;
    LoginRunner& operator=(const LoginRunner&) = delete;

    // Starts the check of the request (taken over); false, with nothing started, while
    // MAX_WAITING checks run or when no thread can be had.
    bool start(std::unique_ptr<LoginRequest> req, Done done);
    // Becomes readable when a verdict is ready; collect() then runs the `done` of every
    // finished check, in the order they finished, and returns how many.
    int ready_fd() const;
    int collect();
    int running() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    Check check_;
};

// The uid owning the other end of the accepted TCP connection `fd`, asked of the kernel's
// socket diagnostics about that connection by both of its ends (SocketOwner.h) while it is
// live; -1 when no process of this host holds it (a peer of another host, or one that
// has closed its end).
long connection_uid(int fd);
// The uid of a user name; -1 for an unknown user.
long user_uid(const std::string& user);

}  // namespace mis
