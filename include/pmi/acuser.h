// ACUser: a user known to access control: login name and full name. Two users are equal
// when their login names are.
#pragma once

#include <rw/cstring.h>

class ACUser {
  public:
    ACUser() {}
    ACUser(const RWCString& login_name, const RWCString& full_name)
        : login_(login_name), full_(full_name) {}
    RWCString get_login_name() const { return login_; }
    RWCString get_full_name() const { return full_; }
    // Whether the login service on the server's host knows the login name (one exchange);
    // on failure `error` holds the login client's code.
    char is_valid_user(unsigned int& error);

    // Replaces the login-service check (null: the login service again); for tests.
    typedef char (*Validator)(const RWCString& login_name, unsigned int& error);
    static void set_validator(Validator v);

  private:
    RWCString login_, full_;
};

inline bool operator==(const ACUser& a, const ACUser& b) {
    return a.get_login_name() == b.get_login_name();
}
