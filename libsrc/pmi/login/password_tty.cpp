// Password entry on the terminal and the hand-off of an accepted login to children.
#include "pmi/PasswordTty.h"

#include <crypt.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "login_internal.h"
#include "pmi/HostAddr.h"
#include "pmi/LoginClient.h"
#include "pmi/LoginServer.h"

using login_detail::text;

// The prompter that get_password calls. The constructor registers an object here and the
// destructor takes it out, so an application replaces the terminal prompt simply by keeping an
// object of a derived class alive.
PasswordTty* PasswordTty::passwordTtyInstance = nullptr;

namespace {

// Longest text a BUFFER_SIZE buffer can hold, with one byte left for the terminator.
constexpr size_t kMax = PasswordTty::BUFFER_SIZE - 1;

// Null does not fit. The scan stops one past the limit, so an overlong string is not read to its
// end.
bool fits(const char* s) {
    return s && strnlen(s, kMax + 1) <= kMax;
}

// Would cut at kMax, so callers test with fits() first and a name or cookie is refused rather than
// shortened.
void copy_text(char* out, const char* in) {
    size_t n = strnlen(in, kMax);
    std::memcpy(out, in, n);
    out[n] = '\0';
}

// A single write may take only part of the text, so this loops over the rest. It retries after a
// signal and gives up quietly on other errors.
void write_all(int fd, const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

void tty_fail(unsigned& error, DataUnit& error_text, unsigned code, const char* message) {
    error = code;
    error_text = DataUnit(const_cast<char*>(message));
}

// Overwrites the value of an environment variable in place before it is replaced.
void wipe_env_value(const char* name) {
    if (char* v = std::getenv(name)) explicit_bzero(v, std::strlen(v));
}

}  // namespace

PasswordTty::PasswordTty() {
    VX_ASSERT(passwordTtyInstance == nullptr);
    passwordTtyInstance = this;
}

PasswordTty::~PasswordTty() {
    // The test keeps an object that is not the registered one from unregistering another.
    if (passwordTtyInstance == this) passwordTtyInstance = nullptr;
}

PasswordTty::PasswordTty(const PasswordTty&) {
    VX_ASSERT(!"PasswordTty cannot be copied");
}

PasswordTty& PasswordTty::operator=(const PasswordTty& o) {
    VX_ASSERT(&o == this);
    return *this;
}

// Returns 1 with a terminated password, or 0 with the buffer zeroed. The buffer must hold
// BUFFER_SIZE bytes, since all of them are cleared first.
int PasswordTty::password_function(const char* user, char* password) const {
    VX_ASSERT(passwordTtyInstance != nullptr);
    explicit_bzero(password, BUFFER_SIZE);
    if (!fits(user)) return 0;
    const char* format = text(263, "Enter password for \"%s\": ");
    // Measures first, then formats. With the default format and user alice this gives 28, the
    // string gets 29 bytes so snprintf can write its terminator, and the resize drops that byte
    // again.
    int plen = std::snprintf(nullptr, 0, format, user);
    if (plen < 0) return 0;
    std::string prompt(static_cast<size_t>(plen) + 1, '\0');
    std::snprintf(prompt.data(), prompt.size(), format, user);
    prompt.resize(static_cast<size_t>(plen));

    // Opens the controlling terminal itself, so the prompt works with standard input and output
    // redirected. A process without one fails here.
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    termios saved;
    bool restore = tcgetattr(fd, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL);
        // Line mode leaves erasing to the terminal driver and lets Ctrl-D at the start of a line
        // arrive as end of input.
        quiet.c_lflag |= ICANON;
        // Done before the prompt is written: the flush discards typed-ahead input, and an answer
        // given on seeing the prompt must be neither lost nor echoed.
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    write_all(fd, prompt.data(), prompt.size());
    size_t n = 0;
    bool too_long = false, line_end = false;
    for (;;) {
        char c;
        ssize_t r = ::read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;  // end of input or an unusable terminal
        if (c == '\n' || c == '\r') {
            line_end = true;
            break;
        }
        // Excess characters are still read up to the line end but not stored. The whole entry is
        // then refused, because a cut password would give a wrong cookie.
        if (n < kMax) password[n++] = c;
        else too_long = true;
        explicit_bzero(&c, 1);
    }
    if (restore) tcsetattr(fd, TCSAFLUSH, &saved);
    // The user's own Enter was not echoed, so the cursor is moved on here.
    write_all(fd, "\n", 1);
    ::close(fd);
    // An empty line is a valid empty password, while end of input with nothing typed is a refusal.
    if (too_long || (!line_end && n == 0)) {
        explicit_bzero(password, BUFFER_SIZE);
        return 0;
    }
    password[n] = '\0';
    return 1;
}

int make_login_cookie(const char* password, const char* salt, char* cookie, unsigned& error,
                      DataUnit& error_text) {
    cookie[0] = '\0';
    // crypt_data is large, so it lives on the heap. It must be zeroed before its first use by
    // crypt_r.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* r = crypt_r(password, salt, data.get());
    // crypt_r reports failure by null or by a string starting with '*', depending on the library.
    bool ok = r && r[0] != '*' && std::strlen(r) < static_cast<size_t>(PasswordTty::BUFFER_SIZE);
    if (ok) std::memcpy(cookie, r, std::strlen(r) + 1);
    // Wiped only after the copy, as the result may point into this structure.
    explicit_bzero(data.get(), sizeof(crypt_data));
    if (!ok) tty_fail(error, error_text, 1, text(250, "Could not encrypt the password"));
    return ok ? 1 : 0;
}

int PasswordTty::get_password(const char* user, const char*, const char* application,
                              const char* host, char* login_user, char* cookie, char& super_user,
                              unsigned& error, DataUnit& error_text, long time_limit_ms) {
    // The caller must pass error as 0; an earlier error is left as it is.
    if (error) return 0;
    if (!fits(user) || !fits(host)) {
        tty_fail(error, error_text, 15,
             text(239, "LoginClient: User name, password or host name longer than 99 characters"));
        return 0;
    }
    copy_text(login_user, user);
    int port = LoginServer::get_login_server_port_from_env();
    // The login daemon on its own host, on its own port, never asks itself.
    char local[256];
    if (application && std::strcmp(application, "vx_login") == 0 && get_local_host(local) &&
        std::strcmp(host, local) == 0) {
        LoginServer* s = LoginServer::existing();
        // (Port 0 makes the daemon take an ephemeral port: its own, whatever it is.)
        if (s && port >= 0 && (port == 0 || s->get_port() == port)) {
            super_user = 1;
            return 1;
        }
    }
    if (port < 0) {
        error = 1;
        error_text = DataUnit::printf(text(249, "VX_LOGIN_SERVER_PORT is not a port number: %s"),
                                      login_detail::setting("VX_LOGIN_SERVER_PORT"));
        return 0;
    }
    LoginClient client(host, error, error_text, static_cast<unsigned short>(port));
    if (error) return 0;
    if (time_limit_ms > 0) client.limit_step(std::chrono::milliseconds(time_limit_ms));
    cookie[0] = '\0';
    DataUnit who(login_user);
    bool prompt = client.password_required(who, error, error_text) != 0;
    // A daemon that could not be asked is told once, not asked again.
    if (error) return 0;
    // A matching hand-off also replaces login_user, so the access control question below is asked
    // about the inherited login.
    if (prompt && find_magic_cookie(host, user, login_user, cookie)) prompt = false;
    if (prompt) {
        char password[BUFFER_SIZE];
        explicit_bzero(password, sizeof password);
        std::unique_ptr<PasswordTty> made;
        // The constructor registers the temporary object, and made.reset() below unregisters it,
        // so the next call again finds either the application's prompter or none.
        if (!passwordTtyInstance) made.reset(new PasswordTty);
        if (!passwordTtyInstance) {
            tty_fail(error, error_text, 1,
                 text(264, "Could not instantiate default PasswordTty instance"));
            return 0;
        }
        int got = passwordTtyInstance->password_function(login_user, password);
        made.reset();
        if (!got) {
            explicit_bzero(password, sizeof password);
            tty_fail(error, error_text, 14, Error::error_to_string(14));
            return 0;
        }
        DataUnit salt;
        DataUnit asked(login_user);
        char ok = client.get_password_salt(asked, salt, error, error_text);
        if (ok) {
            super_user = client.access_control_enabled(asked, error, error_text) == 0;
            ok = !error;
        }
        if (ok) {
            // Only the first two salt characters are used, the length of a traditional DES crypt
            // salt.
            char s[3] = {static_cast<char>(salt[0]), static_cast<char>(salt[1]), '\0'};
            ok = make_login_cookie(password, s, cookie, error, error_text);
        }
        explicit_bzero(password, sizeof password);
        return ok ? 1 : 0;
    }
    DataUnit asked(login_user);
    super_user = client.access_control_enabled(asked, error, error_text) == 0;
    return error ? 0 : 1;
}

int find_magic_cookie(const char* host, const char* user, char* login_user, char* cookie) {
    const char* u = std::getenv("VX_ACCESS_USER");
    const char* h = std::getenv("VX_ACCESS_HOST");
    const char* e = std::getenv("VX_ACCESS_EUSER");
    const char* c = std::getenv("VX_ACCESS_COOKIE");
    // The cookie need only be set, even if empty; the other three must also be non-empty, which is
    // how a cleared hand-off is recognised.
    if (!u || !*u || !h || !*h || !e || !*e || !c) return 0;
    if (!host || !user || std::strcmp(u, user) != 0 || std::strcmp(h, host) != 0) return 0;
    // Checked before either copy, so a failed lookup leaves the caller's buffers untouched.
    if (!fits(e) || !fits(c)) return 0;
    copy_text(login_user, e);
    copy_text(cookie, c);
    return 1;
}

int save_magic_cookie(const char* host, const char* user, const char* login_user,
                      const char* cookie) {
    if (!host || !user || !login_user || !cookie) return 0;
    wipe_env_value("VX_ACCESS_COOKIE");
    // The chain stops at the first failure. The cookie comes last, so a new one is not stored
    // beside an incomplete set of names.
    return setenv("VX_ACCESS_USER", user, 1) == 0 && setenv("VX_ACCESS_EUSER", login_user, 1) == 0 &&
           setenv("VX_ACCESS_HOST", host, 1) == 0 && setenv("VX_ACCESS_COOKIE", cookie, 1) == 0;
}

int clear_magic_cookie() {
    wipe_env_value("VX_ACCESS_COOKIE");
    return setenv("VX_ACCESS_USER", "", 1) == 0 && setenv("VX_ACCESS_EUSER", "", 1) == 0 &&
           setenv("VX_ACCESS_HOST", "", 1) == 0 && setenv("VX_ACCESS_COOKIE", "", 1) == 0;
}
