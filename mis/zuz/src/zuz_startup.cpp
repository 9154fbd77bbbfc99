// Command line, port settings, pageable-classes list, database user and exit report of
// the ZUZ server.
#include "zuz_startup.h"

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "pmi/Config.h"
#include "util/PortSetting.h"

// Stops at the first argument other than -d. On false, an empty `refused` means -help was asked
// for; otherwise it holds the quoted argument. "-d -x" returns false with `detach` already true.
bool zuz_parse_args(int argc, char** argv, bool& detach, std::string& refused) {
    detach = false;
    refused.clear();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-d") == 0) {
            detach = true;
            continue;
        }
        if (std::strcmp(argv[i], "-help") != 0) refused = quoted_setting(argv[i]);
        return false;
    }
    return true;
}

// A missing setting counts as success: `port` gets the default and `said` a notice to print. A
// refused value returns false and leaves `port` as it was.
bool zuz_port_setting(const char* key, const char* value, uint16_t dflt, uint16_t& port, std::string& said) {
    said.clear();
    if (!value) {
        said = std::string("Unable to fetch ") + key + " from VX-config using default value\n";
        port = dflt;
        return true;
    }
    int n = 0;
    if (!port_setting(key, value, 1, n, said)) {
        said = "vx_zuz: " + said + " in VX-config; not started\n";
        return false;
    }
    port = static_cast<uint16_t>(n);
    return true;
}

// A file that cannot be opened gives an empty list and no note, just like an empty file. A bad
// line costs only itself: it is noted and reading goes on.
std::vector<ZuzPageable> zuz_read_pageable(const char* path, std::vector<ZuzPageableNote>& notes) {
    std::vector<ZuzPageable> out;
    std::ifstream in(path);
    if (!in) return out;
    std::string line;
    int number = 0;
    // Captures `number` by reference, so each note carries the line being read and the notes stay
    // in file order.
    auto left_out = [&](const std::string& why) {
        notes.push_back({ZuzPageableNote::LINE_LEFT_OUT, number, 0, why});
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only a '#' in the first column starts a comment, and it is tested before the length, so
        // a long comment line draws no note.
        if (!line.empty() && line[0] == '#') continue;
        if (line.size() > kZuzPageableLine) {
            left_out("longer than " + std::to_string(kZuzPageableLine) + " characters");
            continue;
        }
        // The walk below stops at a NUL byte: a line holding one would be taken cut short.
        if (line.find('\0') != std::string::npos) {
            left_out("not a class OID followed by a count");
            continue;
        }
        const char* p = line.c_str();
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) continue;  // blank line
        const char* name = p;
        while (*p && *p != ' ' && *p != '\t') ++p;
        std::string oid(name, static_cast<size_t>(p - name));
        while (*p == ' ' || *p == '\t') ++p;
        const char* count_text = p;
        char* end = nullptr;
        // strtol reports overflow only through errno, so a value left from an earlier call would
        // make a good count look bad.
        errno = 0;
        long count = std::strtol(count_text, &end, 10);
        const char* rest = end;
        while (rest && (*rest == ' ' || *rest == '\t')) ++rest;
        if (oid.size() > kZuzPageableName) {
            left_out("class OID longer than " + std::to_string(kZuzPageableName) + " characters");
            continue;
        }
        // Refuses a missing count ("1.2.3"), text after it ("1.2.3 5 x") and values beyond 32
        // bits: where long has 64 bits, 3000000000 parses without an error and only the range test
        // stops it.
        if (!*count_text || errno || end == count_text || *rest || count < -2147483647L - 1 ||
            count > 2147483647L) {
            left_out("not a class OID followed by a count");
            continue;
        }
        if (out.size() >= kZuzPageableMax) {
            left_out("more than " + std::to_string(kZuzPageableMax) + " entries");
            continue;
        }
        // A negative count is noted but still listed: "1.2.3 -5" yields both a note with count -5
        // and an entry.
        if (count < 0) notes.push_back({ZuzPageableNote::NEGATIVE_COUNT, number, static_cast<int>(count), ""});
        out.push_back({static_cast<int>(count), oid});
    }
    return out;
}

// `gid` and `uid` are filled as soon as the user is found, so they are valid even when the switch
// then fails; after NO_USER they are unchanged.
ZuzUserSwitch zuz_switch_user(const char* name, gid_t& gid, uid_t& uid) {
    // getpwnam returns null both for an unknown name and for a failed look-up; clearing errno
    // first lets the two be told apart.
    errno = 0;
    struct passwd* pw = name ? getpwnam(name) : nullptr;
    if (!pw) return ZuzUserSwitch::NO_USER;
    gid = pw->pw_gid;
    uid = pw->pw_uid;
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    if (getresuid(&ru, &eu, &su) == 0 && getresgid(&rg, &eg, &sg) == 0 && ru == uid && eu == uid &&
        su == uid && rg == gid && eg == gid && sg == gid)
        return ZuzUserSwitch::ALREADY;
    std::string user = pw->pw_name;  // getpwnam's record is not kept across initgroups
    // Groups first, while the process may still change them.
    if (initgroups(user.c_str(), gid) != 0 || setresgid(gid, gid, gid) != 0)
        return ZuzUserSwitch::GROUP_FAILED;
    // Sets the saved id along with the real and effective ones, since a saved root id would let
    // the process take its privileges back.
    if (setresuid(uid, uid, uid) != 0) return ZuzUserSwitch::USER_FAILED;
    if (getresuid(&ru, &eu, &su) != 0 || ru != uid || eu != uid || su != uid)
        return ZuzUserSwitch::USER_FAILED;
    return ZuzUserSwitch::SWITCHED;
}

// ---- exit report

namespace {

// The prepared command, in fixed storage: the report may run in a signal handler.
constexpr int kMaxArgs = 16;
constexpr size_t kArgBytes = 1024;
// The words lie here back to back, each ending in a NUL, and g_tool_argv points into them; its
// extra slot holds the null pointer execv needs.
char g_tool_bytes[kArgBytes];
char* g_tool_argv[kMaxArgs + 1];
bool g_tool_ready = false;
// Set on the ends that are no failure: their report lists no stacks.
volatile sig_atomic_t g_no_listing = 0;

// Uses bare write, which is allowed in a signal handler where stdio is not. Continues after
// partial writes and interruptions; any other error drops the rest of the text.
void put(int fd, const char* s) {
    size_t n = std::strlen(s);
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        s += w;
        n -= static_cast<size_t>(w);
    }
}

// The decimal text of n into buf (at least 24 bytes).
const char* decimal(long n, char* buf) {
    char tmp[24];
    int i = 0;
    bool neg = n < 0;
    // Negates in unsigned arithmetic, because the smallest long has no positive counterpart.
    unsigned long u = neg ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
    // Digits come out last first, 305 as 5, 0, 3, and are reversed below. The body runs once even
    // for 0, which gives "0".
    do {
        tmp[i++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u && i < 22);
    int j = 0;
    if (neg) buf[j++] = '-';
    while (i > 0) buf[j++] = tmp[--i];
    buf[j] = 0;
    return buf;
}

}  // namespace

// Does all the allocating and parsing ahead, so the report only has to exec. The pid is written
// into the command here, so this must run in the process that will report, after any fork that
// detaches it.
void zuz_prepare_stack_tool() {
    g_tool_ready = false;
    const char* setting = Installation::theInstallationObject.getenv("VX_ZUZ_STACK_TOOL");
    std::string command = setting && *setting ? setting : "/usr/bin/eu-stack -p %d";
    char pid[24];
    decimal(static_cast<long>(getpid()), pid);
    std::vector<std::string> words;
    size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) ++i;
        size_t start = i;
        while (i < command.size() && command[i] != ' ' && command[i] != '\t') ++i;
        if (i > start) {
            std::string w = command.substr(start, i - start);
            for (size_t at; (at = w.find("%d")) != std::string::npos;) w.replace(at, 2, pid);
            words.push_back(w);
        }
    }
    // execv searches no PATH, hence the absolute path. Returning here or below leaves the tool not
    // ready, and the report then has no listing.
    if (words.empty() || words.size() > kMaxArgs || words[0][0] != '/') return;
    if (::access(words[0].c_str(), X_OK) != 0) return;
    size_t used = 0;
    for (size_t k = 0; k < words.size(); ++k) {
        if (used + words[k].size() + 1 > kArgBytes) return;
        std::memcpy(g_tool_bytes + used, words[k].c_str(), words[k].size() + 1);
        g_tool_argv[k] = g_tool_bytes + used;
        used += words[k].size() + 1;
    }
    g_tool_argv[words.size()] = nullptr;
    // Set last, so a report that interrupts the preparation never runs a half-built command.
    g_tool_ready = true;
}

void zuz_exit_without_stack_listing() {
    g_no_listing = 1;
}

std::string zuz_stack_tool_command() {
    std::string s;
    if (!g_tool_ready) return s;
    for (char** a = g_tool_argv; *a; ++a) {
        if (!s.empty()) s += ' ';
        s += *a;
    }
    return s;
}

void zuz_write_exit_report(int fd) {
    char pid[24];
    put(fd, "exit() function called in vx_zuz pid=");
    put(fd, decimal(static_cast<long>(getpid()), pid));
    put(fd, " \n////// STACK TRACE ON EXIT //////\n");
    int gate[2];
    if (g_tool_ready && !g_no_listing && ::pipe(gate) == 0) {
        // _Fork runs no fork handlers: safe in a handler and with the heap in any state.
        pid_t child = ::_Fork();
        if (child == 0) {
            // The tool may trace this process only once the process allows it.
            ::close(gate[1]);
            // The listing goes where the report's lines go.
            if (fd != 1) ::dup2(fd, 1);
            // Blocks until the parent closes its write end, which read sees as end of file. The
            // child closed its own copy first; otherwise that end would never come.
            char c;
            while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::execv(g_tool_argv[0], g_tool_argv);
            _exit(127);
        }
        ::close(gate[0]);
        if (child > 0) ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
        ::close(gate[1]);
        if (child > 0) {
            int status = 0;
            // Waits for the tool to finish, so its listing stands before the closing line and the
            // permission to trace is withdrawn only afterwards.
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            ::prctl(PR_SET_PTRACER, 0UL, 0, 0, 0);
        }
    }
    put(fd, "////// END STACK TRACE //////////\n");
}
