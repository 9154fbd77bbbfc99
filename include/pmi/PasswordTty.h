// Password entry of an application that connects to the management information server,
// and the hand-off of an accepted login to child processes.
//
// get_password asks the login daemon whether the user needs a password; when so it
// reuses a login handed down by the parent (the variables VX_ACCESS_USER,
// VX_ACCESS_EUSER, VX_ACCESS_HOST and VX_ACCESS_COOKIE) or prompts for the password and
// encrypts it with the salt the daemon gives. The cookie is that encrypted text: it
// stands for the password and is never printed or logged.
#pragma once

#include "pmi/DataUnit.h"

class PasswordTty {
  public:
    // Size of the caller's buffers for the login user, the cookie and the password.
    static constexpr int BUFFER_SIZE = 100;

    // Registers this object as the prompter (there is at most one).
    PasswordTty();
    virtual ~PasswordTty();
    PasswordTty(const PasswordTty&);
    PasswordTty& operator=(const PasswordTty&);

    // Reads the password into `password` (BUFFER_SIZE bytes): 1 when one was read, 0 when
    // none was (end of input, a terminal that cannot be used, a password over 99
    // characters). This one prompts on /dev/tty with echo off.
    virtual int password_function(const char* user, char* password) const;

    // `time_limit_ms` above 0 bounds the questions to the login daemon as one step (the
    // time at the prompt included): a daemon that keeps silent fails the step once, by
    // then, with the login client's error naming it (LoginClient::limit_step). 0: each
    // question waits its receive time-out.
    static int get_password(const char* user, const char* effective_user, const char* application,
                            const char* host, char* login_user, char* cookie, char& super_user,
                            unsigned& error, DataUnit& error_text, long time_limit_ms = 0);

    static PasswordTty* passwordTtyInstance;
};

// The encrypted form of a password with a two-character salt into cookie (BUFFER_SIZE
// bytes): 1, or 0 with error 1 when the system cannot make it.
int make_login_cookie(const char* password, const char* salt, char* cookie, unsigned& error,
                      DataUnit& error_text);

int save_magic_cookie(const char* host, const char* user, const char* login_user,
                      const char* cookie);
int clear_magic_cookie();
// 1 and the inherited login user and cookie when a hand-off for this user and host exists.
int find_magic_cookie(const char* host, const char* user, char* login_user, char* cookie);
