// The checks of an application's login when its association is set up: the login daemon's
// own association, the questions to the login daemon, the socket owner of a login that
// needs no password, and the connection privilege of unprivileged logins.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "mis_settings.h"

namespace mis {

struct LoginRequest {
    std::string login_user;
    std::string cookie;  // wiped by check_login
    std::string application;
    uint32_t peer_ip = 0;  // network byte order
    uint16_t peer_port = 0;
    uint16_t local_port = 0;  // the port the peer connected to
};

struct LoginVerdict {
    int error = 0;           // 0 accepted, else the ErrorType of the refusal
    bool transient = false;  // error 15: the daemon could not be asked
    bool privileged = false;
    std::string rule;  // which rule decided, for the log (never the cookie)
};

// The checks, in order: the login daemon's own association; the daemon's answers about
// the user (salt, password required, access control); the socket owner for a login
// without password; the connection privilege of an unprivileged login (`privilege` answers
// 0 or the refusal's ErrorType for a user and an application).
using PrivilegeCheck = std::function<int(const std::string& user, const std::string& application)>;
LoginVerdict check_login(const Settings& s, const PrivilegeCheck& privilege, LoginRequest& req);

// The uid owning the TCP socket whose local end is peer_ip:peer_port and whose remote
// port is local_port (/proc/net/tcp and /proc/net/tcp6); -1 when none is found.
long socket_uid(uint32_t peer_ip, uint16_t peer_port, uint16_t local_port);
// The uid of a user name; -1 for an unknown user.
long user_uid(const std::string& user);

}  // namespace mis
