// The login daemon's questions about its own machine: stored password hashes, the local
// host, super users and trusted hosts.
#include "pmi/LoginChecks.h"

#include <fcntl.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "login_internal.h"
#include "pmi/Config.h"
#include "pmi/HostAddr.h"

Debug login_info("login_info", 0, stderr);

namespace login_detail {

const char* setting(const char* name) {
    return Installation::theInstallationObject.getenv(name);
}

// An unset setting equals nothing, not even an empty value.
bool setting_is(const char* name, const char* value) {
    const char* v = setting(name);
    return v && std::strcmp(v, value) == 0;
}

// Checks the shape of a traditional DES crypt string, 13 characters from the crypt alphabet; it
// does not show that the hash belongs to a password.
bool is_des_hash(const char* hash, size_t n) {
    if (n != 13) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = hash[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '/'))
            return false;
    }
    return true;
}

}  // namespace login_detail

using login_detail::setting;
using login_detail::setting_is;

namespace {

constexpr size_t kMaxName = 99;

// A null text is stored as an empty one, so an entry without a hash still counts as found.
void store_hash(DataUnit& hash, const char* text) {
    hash = DataUnit(const_cast<char*>(text ? text : ""));
}

// Messages about the password file, each once per process.
void say_once(const std::string& message) {
    // The lock covers the insert and the print together. The whole text is the key, so the same
    // path failing with another reason is reported again.
    static std::mutex m;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> l(m);
    if (said.insert(message).second) std::fprintf(stderr, "vx_login: %s\n", message.c_str());
}

// Judges the open descriptor, not the path, so the file checked is the one that is read even if
// the path is replaced meanwhile. The reason in why is set only on failure.
bool usable(int fd, const char* path, std::string& why) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        why = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = std::string(path) + ": not a regular file";
        return false;
    }
    if (st.st_uid != geteuid()) {
        why = std::string(path) + ": not owned by the daemon's user";
        return false;
    }
    // Any permission bit for group or others refuses the file: 0640 & 077 leaves 040, while 0600
    // leaves 0.
    if (st.st_mode & 077) {
        why = std::string(path) + ": open to group or others";
        return false;
    }
    return true;
}

// -1: no usable file (or none set), 0: not in it, 1: found.
int file_entry(const char* user, size_t n, DataUnit& hash) {
    const char* path = setting("VX_LOGIN_PASSWORD_FILE");
    if (!path || !*path) return -1;
    // With O_NOFOLLOW a symbolic link as the last part of the path fails to open, and the file
    // then counts as unusable.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    std::string why;
    if (fd < 0) {
        say_once(std::string("password file refused: ") + path + ": " + std::strerror(errno));
        return -1;
    }
    if (!usable(fd, path, why)) {
        ::close(fd);
        say_once("password file refused: " + why);
        return -1;
    }
    // A password file is small; one read of up to 1 MiB, the rest is ignored.
    std::string data;
    char buf[8192];
    ssize_t r;
    while ((r = ::read(fd, buf, sizeof buf)) > 0 && data.size() < (1u << 20)) data.append(buf, r);
    ::close(fd);
    int found = 0;
    size_t pos = 0;
    while (pos < data.size() && !found) {
        size_t end = data.find('\n', pos);
        if (end == std::string::npos) end = data.size();
        // This colon may lie on a later line when the current one has none, which the test against
        // end rules out. It must also stand exactly n characters in: for "alice:ab" only n = 5 can
        // match, so a user name that itself holds a colon never does.
        size_t colon = data.find(':', pos);
        if (colon != std::string::npos && colon < end && colon - pos == n &&
            data.compare(pos, n, user, n) == 0) {
            std::string h = data.substr(colon + 1, end - colon - 1);
            store_hash(hash, h.c_str());
            found = 1;
        }
        pos = end + 1;
    }
    // Plain memset could be dropped by the compiler, as neither buffer is read again;
    // explicit_bzero is not.
    explicit_bzero(data.data(), data.size());
    explicit_bzero(buf, sizeof buf);
    return found;
}

bool shadow_entry(const char* name, DataUnit& hash) {
    spwd sp, *res = nullptr;
    char buf[4096];
    // getspnam_r returns 0 with a null res when there is no such entry, so both are tested. The
    // hash it finds points into buf and must be stored before the wipe.
    bool ok = getspnam_r(name, &sp, buf, sizeof buf, &res) == 0 && res;
    if (ok) store_hash(hash, res->sp_pwdp);
    explicit_bzero(buf, sizeof buf);
    return ok;
}

// Works as shadow_entry does. Where shadow passwords are in use this field usually holds only a
// placeholder, which is why it is the last source asked.
bool passwd_entry(const char* name, DataUnit& hash) {
    passwd pw, *res = nullptr;
    char buf[4096];
    bool ok = getpwnam_r(name, &pw, buf, sizeof buf, &res) == 0 && res;
    if (ok) store_hash(hash, res->pw_passwd);
    explicit_bzero(buf, sizeof buf);
    return ok;
}

// The answers before any are set: nobody is a super user, no host is trusted (beyond
// the local host, which is_trusted_host answers itself), access control is on.
class NoAccessControl : public LoginAccessControl {
  public:
    bool is_superuser(const char*) const override { return false; }
    bool is_trusted_host(const char*) const override { return false; }
    bool access_control_switch() const override { return true; }
};

LoginAccessControl& default_access() {
    static NoAccessControl none;
    return none;
}
LoginAccessControl* current_access = nullptr;

}  // namespace

// Opens and checks as file_entry does, so a file accepted here is one a look-up would accept in
// the same state.
bool login_password_file_usable(const char* path, std::string& why) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        why = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    bool ok = usable(fd, path, why);
    ::close(fd);
    return ok;
}

// Asks the password file, then shadow, then passwd, and in each the full name before its first
// eight characters. An unusable file does not end the search; the system's sources are still
// asked. With prefix matching on, "longuser9x" is also tried as "longuser"; a name of eight
// characters or fewer has no second try.
int user_password_entry(const char* user, DataUnit& hash) {
    if (!user) return 0;
    size_t n = std::strlen(user);
    if (n == 0 || n > kMaxName) return 0;
    bool prefix = n > 8 && setting_is("VX_LOGIN_PREFIX_MATCH", "TRUE");
    // The ninth byte stays zero and ends the string for the system look-ups.
    char short_name[9] = {0};
    if (prefix) std::memcpy(short_name, user, 8);
    int f = file_entry(user, n, hash);
    if (f == 1) return 1;
    // Only a file that was read (0) is searched again; after -1 a second try is skipped.
    if (f == 0 && prefix && file_entry(short_name, 8, hash) == 1) return 1;
    if (shadow_entry(user, hash)) return 1;
    if (prefix && shadow_entry(short_name, hash)) return 1;
    if (passwd_entry(user, hash)) return 1;
    if (prefix && passwd_entry(short_name, hash)) return 1;
    return 0;
}

// Compares the name as given first and resolves it only if that fails. Any failed look-up counts
// as not local.
int is_local_host(const char* host) {
    if (!host) return 0;
    if (std::strcmp(host, "localhost") == 0) return 1;
    char canon[256];
    char local[256];
    if (!get_local_host(local)) return 0;
    if (std::strcmp(host, local) == 0) return 1;
    if (!pmi_get_host(host, canon)) return 0;
    return std::strcmp(canon, local) == 0;
}

char is_super_user(const char* user) {
    if (!user) return 0;
    const char* db = setting("VX_DB_USER_NAME");
    // The setting replaces the built-in name and does not add to it: once it is set, the built-in
    // name has no special standing here.
    if (!db || !*db) db = "informix";
    if (std::strcmp(user, "root") == 0 || std::strcmp(user, db) == 0) return 1;
    return login_access_control().is_superuser(user) ? 1 : 0;
}

char is_trusted_host(const char* host) {
    if (!host || !*host) return 0;
    if (is_local_host(host)) return 1;
    return login_access_control().is_trusted_host(host) ? 1 : 0;
}

char is_super_user_on_valid_host(const char* user, const char* host) {
    // The host is judged first, so a request from an untrusted one puts no question about its user
    // to the access control.
    if (!is_trusted_host(host)) return 0;
    return is_super_user(user);
}

LoginAccessControl& login_access_control() {
    return current_access ? *current_access : default_access();
}

// Keeps only the pointer: the caller still owns the object and must keep it alive until another is
// set. Null brings back the default answers.
void set_login_access_control(LoginAccessControl* answers) {
    current_access = answers;
}
