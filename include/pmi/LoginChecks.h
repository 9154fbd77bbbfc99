// Questions about the machine the login daemon runs on: a user's stored password hash,
// whether a host is this host, super users and trusted hosts.
//
// Password source of user_password_entry, first match wins:
//   1. the file named by VX_LOGIN_PASSWORD_FILE, when set: "user:hash" lines; it is used
//      only when it belongs to the process's effective user and is closed to group and
//      others (otherwise it is refused, with one message per process);
//   2. the system's shadow entry (getspnam_r), 3. its password-file entry (getpwnam_r).
// With VX_LOGIN_PREFIX_MATCH "TRUE", a name longer than 8 characters that is not found
// in a source is looked up there by its first 8 characters as well.
#pragma once

#include <string>
#include <vector>

#include "pmi/DataUnit.h"

// 1 and the hash when an entry was found; 0 (hash untouched) otherwise. Names longer
// than 99 characters are never found.
int user_password_entry(const char* user, DataUnit& hash);
// Whether the password file `path` may be used; `why` tells why not.
bool login_password_file_usable(const char* path, std::string& why);

// "localhost", or a name whose canonical name is the local host name.
int is_local_host(const char* host);
// "root", VX_DB_USER_NAME (default "informix"), or a super user of the access control.
char is_super_user(const char* user);
// The local host, or a host the access control trusts.
char is_trusted_host(const char* host);
// is_trusted_host(host), and only then is_super_user(user).
char is_super_user_on_valid_host(const char* user, const char* host);

// The answers of the access control that the login service needs.
class LoginAccessControl {
  public:
    virtual ~LoginAccessControl() = default;
    virtual bool is_superuser(const char* user) const = 0;
    virtual bool is_trusted_host(const char* host) const = 0;
    // Whether access control is switched on.
    virtual bool access_control_switch() const = 0;
};

// The answers in use. Until an object is set (and after set_login_access_control(nullptr)):
// no super user, no trusted host, switch on. The object set stays the caller's and must
// outlive its use; the login daemon sets the access-control API's answers once it is
// connected to the management information server.
LoginAccessControl& login_access_control();
void set_login_access_control(LoginAccessControl* answers);
