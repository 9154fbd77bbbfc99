// A fault-injection library for crash tests, loaded with LD_PRELOAD into a child
// process. It counts the file and database calls the process makes while armed and, at
// the n-th one, kills the process, tears the write (half of it goes in, then the kill),
// or makes the call fail once (EMFILE for an open, ENOSPC for writes and syncs). Syncs
// are counted but not made (see SYNC_LIKE below): a child with the library loaded, even
// counting only, does not wait on a shared disk.
//
// Settings (environment):
//   VX_FAULT_AT      the call to act on (1 is the first counted); 0 or unset: count only
//   VX_FAULT_ACTION  "kill" (default), "tear", "fail", or "full" (every call from the
//                    n-th on fails: a disk that stays full)
//   VX_FAULT_TEAR_BOUNDARY  with "tear": the write goes in up to the first file offset
//                    that is a multiple of this many octets, or not at all when it crosses
//                    none (what a kill between two pages of a write leaves)
//   VX_FAULT_ARMED   "1": counting starts with the process
//   VX_FAULT_CALLS   the kinds of call counted, comma-separated: open, write (appends
//                    with write), pwrite (writes at an offset), sync, unlink, rename,
//                    truncate, db (default: all of these), and chmod (fchmod), close
//                    (counted only when named)
//   VX_FAULT_ARM_PATH counting starts with the first open of a path that contains this
//                    text (that open is the first call counted)
//   VX_FAULT_TRACE   a file to which each call made while armed is appended as a line
//                    "<kind> <fd>" ("open <fd> <path>" for opens), for tests of the order
//                    of writes and syncs
// The process arms and disarms the counting itself through vx_fault_arm and
// vx_fault_disarm (found with dlsym), so that its set-up and reports are not counted.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace {

bool armed = false;
// Calls come from several threads at once (a checkpoint syncs its stores side by side).
std::atomic<long> counted{0};

enum Kind { kOpen, kWrite, kPwrite, kSync, kUnlink, kRename, kTruncate, kDb, kChmod, kClose, kKinds };
const char* const kNames[kKinds] = {"open",   "write",  "pwrite",   "sync", "unlink",
                                    "rename", "truncate", "db", "chmod", "close"};
// The kinds counted when VX_FAULT_CALLS is not set.
constexpr int kDefaultKinds = kChmod;

enum Action { kKill, kTear, kFail, kFull };

struct Config {
    bool loaded = false;
    long at = 0;
    Action action = kKill;
    bool kinds[kKinds] = {};
    const char* arm_path = nullptr;
    long tear_boundary = 0;
};

Config& config() {
    static Config c;
    if (!c.loaded) {
        c.loaded = true;
        const char* at = getenv("VX_FAULT_AT");
        c.at = at ? atol(at) : 0;
        const char* act = getenv("VX_FAULT_ACTION");
        if (act && strcmp(act, "tear") == 0) c.action = kTear;
        if (act && strcmp(act, "fail") == 0) c.action = kFail;
        if (act && strcmp(act, "full") == 0) c.action = kFull;
        c.arm_path = getenv("VX_FAULT_ARM_PATH");
        const char* boundary = getenv("VX_FAULT_TEAR_BOUNDARY");
        c.tear_boundary = boundary ? atol(boundary) : 0;
        const char* armed_env = getenv("VX_FAULT_ARMED");
        if (armed_env && strcmp(armed_env, "1") == 0) armed = true;
        const char* calls = getenv("VX_FAULT_CALLS");
        for (int k = 0; k < kKinds; k++) {
            c.kinds[k] = calls == nullptr && k < kDefaultKinds;
            for (const char* p = calls; p != nullptr && *p != '\0';) {
                const char* end = strchr(p, ',');
                size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
                if (n == strlen(kNames[k]) && strncmp(p, kNames[k], n) == 0) c.kinds[k] = true;
                p = end ? end + 1 : nullptr;
            }
        }
    }
    return c;
}

// What to do with this call: 0 go on, 1 act (the caller fails or tears it).
bool hit(Kind k) {
    Config& c = config();
    if (!armed || !c.kinds[k]) return false;
    long n = ++counted;
    if (c.action == kFull && c.at > 0 && n >= c.at) return true;
    if (n != c.at) return false;
    if (c.action == kKill) kill(getpid(), SIGKILL);
    return true;
}

// Appends a line for a call made while armed, when tracing.
void trace(Kind k, int fd, const char* path = nullptr) {
    static int out = -2;
    if (!armed) return;
    if (out == -2) {
        const char* f = getenv("VX_FAULT_TRACE");
        static auto real_open = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
        out = f && *f ? real_open(f, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }
    if (out < 0) return;
    char line[512];
    int n = path ? snprintf(line, sizeof line, "%s %d %s\n", kNames[k], fd, path)
                 : snprintf(line, sizeof line, "%s %d\n", kNames[k], fd);
    static auto real_write = reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));
    if (n > 0) real_write(out, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
}

void arm_on(const char* path) {
    const char* want = config().arm_path;
    if (!armed && want && *want && path && strstr(path, want)) {
        armed = true;
        counted = 0;
    }
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// How much of a write of n octets at file offset `off` goes in before a tear.
size_t torn_part(off_t off, size_t n) {
    const long b = config().tear_boundary;
    if (b > 0 && off >= 0) {
        const size_t to_boundary = static_cast<size_t>(b - off % b);
        return to_boundary < n ? to_boundary : 0;
    }
    return n / 2;
}

[[noreturn]] void die() {
    kill(getpid(), SIGKILL);
    _exit(99);
}

}  // namespace

extern "C" {

void vx_fault_arm() {
    armed = true;
    counted = 0;
}
long vx_fault_disarm() {
    armed = false;
    return counted;
}

#define OPEN_LIKE(name, ...)                 \
    int name(__VA_ARGS__, int flags, ...) {  \
        mode_t mode = 0;                     \
        if (flags & (O_CREAT | O_TMPFILE)) { \
            va_list ap;                      \
            va_start(ap, flags);             \
            mode = va_arg(ap, mode_t);       \
            va_end(ap);                      \
        }                                    \
        arm_on(path);                        \
        if (hit(kOpen)) {                    \
            errno = EMFILE;                  \
            return -1;                       \
        }                                    \
        int fd = CALL_##name;                \
        if (fd >= 0) trace(kOpen, fd, path); \
        return fd;                           \
    }

using open_fn = int (*)(const char*, int, ...);
using openat_fn = int (*)(int, const char*, int, ...);
#define CALL_open next<open_fn>("open")(path, flags, mode)
#define CALL_open64 next<open_fn>("open64")(path, flags, mode)
#define CALL_openat next<openat_fn>("openat")(dir, path, flags, mode)
#define CALL_openat64 next<openat_fn>("openat64")(dir, path, flags, mode)
OPEN_LIKE(open, const char* path)
OPEN_LIKE(open64, const char* path)
OPEN_LIKE(openat, int dir, const char* path)
OPEN_LIKE(openat64, int dir, const char* path)

ssize_t write(int fd, const void* buf, size_t n) {
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (hit(kWrite)) {
        if (config().action == kTear) {
            // An append goes in at the end of the file.
            const int fl = fcntl(fd, F_GETFL);
            const off_t at = fl != -1 && (fl & O_APPEND) ? lseek(fd, 0, SEEK_END) : lseek(fd, 0, SEEK_CUR);
            real(fd, buf, torn_part(at, n));
            die();
        }
        errno = ENOSPC;
        return -1;
    }
    trace(kWrite, fd);
    return real(fd, buf, n);
}

#define PWRITE_LIKE(name)                                                             \
    ssize_t name(int fd, const void* buf, size_t n, off_t off) {                      \
        static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>(#name); \
        if (hit(kPwrite)) {                                                           \
            if (config().action == kTear) {                                           \
                real(fd, buf, torn_part(off, n), off);                                \
                die();                                                                \
            }                                                                         \
            errno = ENOSPC;                                                           \
            return -1;                                                                \
        }                                                                             \
        trace(kPwrite, fd);                                                           \
        return real(fd, buf, n, off);                                                 \
    }
PWRITE_LIKE(pwrite)
PWRITE_LIKE(pwrite64)

// A call that fails with err where the plan hits it; otherwise the real call, and then
// `after` with its result r.
#define FAILING(ret, name, kind, err, params, args, after) \
    ret name params {                                      \
        static auto real = next<ret(*) params>(#name);     \
        if (hit(kind)) {                                   \
            errno = err;                                   \
            return -1;                                     \
        }                                                  \
        ret r = real args;                                 \
        after;                                             \
        return r;                                          \
    }
#define SIMPLE(ret, name, kind, err, params, args) FAILING(ret, name, kind, err, params, args, (void)r)
// Calls on a descriptor, traced once they succeeded.
#define ON_FD(ret, name, kind, err, params, args) \
    FAILING(ret, name, kind, err, params, args, if (r == 0) trace(kind, fd))
// A sync is counted, may fail and is traced as the others, but does not wait for the
// disk: what a killed process wrote stays in the kernel's cache for the process that
// reopens the files (only a power loss needs it on the disk, and no test makes one),
// while a disk that other work keeps busy makes each sync wait its turn (a sweep's synced
// commits took minutes beside a build). A descriptor that is not open fails as the real
// call does.
#define SYNC_LIKE(name)                       \
    int name(int fd) {                        \
        if (hit(kSync)) {                     \
            errno = EIO;                      \
            return -1;                        \
        }                                     \
        if (fcntl(fd, F_GETFD) == -1) return -1; \
        trace(kSync, fd);                     \
        return 0;                             \
    }
SYNC_LIKE(fsync)
SYNC_LIKE(fdatasync)
SIMPLE(int, fchmod, kChmod, EIO, (int fd, mode_t m), (fd, m))
// A failed close still releases the descriptor, as the kernel does.
int close(int fd) {
    static auto real = next<int (*)(int)>("close");
    bool fail = hit(kClose);
    int r = real(fd);
    if (fail) {
        errno = EIO;
        return -1;
    }
    return r;
}
SIMPLE(int, unlink, kUnlink, EIO, (const char* p), (p))
SIMPLE(int, rename, kRename, ENOSPC, (const char* a, const char* b), (a, b))
ON_FD(int, ftruncate, kTruncate, ENOSPC, (int fd, off_t n), (fd, n))
ON_FD(int, ftruncate64, kTruncate, ENOSPC, (int fd, off_t n), (fd, n))

// Database calls: counted (and killed at) only; a failed call would be a broken
// connection, which these tests do not model.
struct pg_conn;
struct pg_result;
pg_result* PQexec(pg_conn* c, const char* q) {
    static auto real = next<pg_result* (*)(pg_conn*, const char*)>("PQexec");
    hit(kDb);
    return real(c, q);
}
pg_result* PQexecParams(pg_conn* c, const char* q, int n, const unsigned* types,
                        const char* const* values, const int* lengths, const int* formats,
                        int result_format) {
    static auto real =
        next<pg_result* (*)(pg_conn*, const char*, int, const unsigned*, const char* const*,
                            const int*, const int*, int)>("PQexecParams");
    hit(kDb);
    return real(c, q, n, types, values, lengths, formats, result_format);
}
pg_result* PQexecPrepared(pg_conn* c, const char* name, int n, const char* const* values,
                          const int* lengths, const int* formats, int result_format) {
    static auto real = next<pg_result* (*)(pg_conn*, const char*, int, const char* const*,
                                           const int*, const int*, int)>("PQexecPrepared");
    hit(kDb);
    return real(c, name, n, values, lengths, formats, result_format);
}

}  // extern "C"

// This file's macros end with it: its library compiles several sources as one unit.
#undef OPEN_LIKE
#undef CALL_open
#undef CALL_open64
#undef CALL_openat
#undef CALL_openat64
#undef PWRITE_LIKE
#undef FAILING
#undef SIMPLE
#undef ON_FD
#undef SYNC_LIKE
