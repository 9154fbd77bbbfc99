// posix_spawnp with file actions only: the child does nothing but set up its descriptors
// and exec, so none of the parent's code (its X connection's included) runs there.
#include "apptk/Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace apptk {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into v's own strings, so v must outlive the result and stay unchanged while it
// is used. The null at the end is what exec expects.
std::vector<char*> c_vector(const std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Starts argv with the given descriptors on 0 and 1 (-1: /dev/null for 0, inherit for 1).
pid_t start(const std::vector<std::string>& argv, int in_fd, const char* in_path, int out_fd, const EnvSet& env) {
    if (argv.empty()) return -1;
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) return -1;
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    else posix_spawn_file_actions_addopen(&fa, 0, in_path ? in_path : "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    auto args = c_vector(argv);
    // Kept in a named variable because envp points into these strings until the spawn call
    // returns.
    auto env_texts = environment_with(env);
    auto envp = c_vector(env_texts);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Gives the exit status from 0 to 255, or -1 when the child was ended by a signal or could not be
// waited for. A wait interrupted by a signal is started again.
int reap(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

// Inherited entries whose name is in env are left out and the new ones added at the end, so no old
// value competes with its replacement. With PATH=/bin and LANG=de_DE inherited, and LANG set to C
// in env, the result is PATH=/bin, LANG=C.
std::vector<std::string> environment_with(const EnvSet& env) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        std::string name = eq ? std::string(*e, static_cast<size_t>(eq - *e)) : std::string(*e);
        bool replaced = false;
        for (const auto& [n, v] : env) replaced = replaced || n == name;
        if (!replaced) out.emplace_back(*e);
    }
    for (const auto& [n, v] : env) {
        std::string entry = n;
        entry += '=';
        entry += v;
        out.push_back(std::move(entry));
    }
    return out;
}

bool program_is_executable(const std::string& program) {
    if (program.empty()) return false;
    auto is_exec_file = [](const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
    };
    // A name with a slash is taken as a path and not searched for on PATH, as exec does.
    if (program.find('/') != std::string::npos) return is_exec_file(program);
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t from = 0;
    // The test is <= so that an empty last entry is tried too: for "/bin:" from becomes 5, equal
    // to the size, and the entry read there is empty.
    while (from <= dirs.size()) {
        size_t colon = dirs.find(':', from);
        std::string dir = dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        // An empty entry is the working directory.
        if (is_exec_file((dir.empty() ? std::string(".") : dir) + "/" + program)) return true;
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    return false;
}

SpawnResult spawn_capture(const std::vector<std::string>& argv, const EnvSet& env, std::size_t max_out,
                          std::chrono::milliseconds limit) {
    SpawnResult r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return r;
    pid_t pid = start(argv, -1, nullptr, fds[1], env);
    // The parent must drop its write end: while it stayed open, read would never report the end of
    // the output.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return r;
    }
    r.started = true;
    auto deadline = Clock::now() + limit;
    bool open = true;
    while (open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        // After a timeout the deadline test at the top of the loop ends the wait.
        if (n <= 0) continue;
        char buf[4096];
        ssize_t got = read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            open = false;
            break;
        }
        // With max_out 10, 8 bytes held and 5 read, room is 2, so 2 are kept and truncated is set.
        // Reading goes on past the limit so that the child does not block on a full pipe.
        size_t room = r.out.size() < max_out ? max_out - r.out.size() : 0;
        size_t take = static_cast<size_t>(got) < room ? static_cast<size_t>(got) : room;
        r.out.append(buf, take);
        if (take < static_cast<size_t>(got)) r.truncated = true;
    }
    close(fds[0]);
    // open is still true only when the deadline passed before the output ended; the child is then
    // killed so that reap can collect it.
    if (open) kill(pid, SIGKILL);
    int status = reap(pid);
    // Both are needed: a child killed at the deadline or ended by a signal does not count as
    // exited.
    r.exited = !open && status >= 0;
    r.status = status;
    return r;
}

// An empty stdin_path gives the child /dev/null as input; its output goes wherever the parent's
// does.
int spawn_wait(const std::vector<std::string>& argv, const std::string& stdin_path, const EnvSet& env) {
    pid_t pid = start(argv, -1, stdin_path.empty() ? nullptr : stdin_path.c_str(), -1, env);
    if (pid < 0) return -1;
    return reap(pid);
}

// Both programs run at once, as a pipe holds only a limited amount and the first could block until
// the second reads. The result is the second's status, but only if the first exited with 0;
// otherwise it is -1.
int spawn_pipeline(const std::vector<std::string>& first, const std::vector<std::string>& second, const EnvSet& env) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t a = start(first, -1, nullptr, fds[1], env);
    close(fds[1]);
    if (a < 0) {
        close(fds[0]);
        return -1;
    }
    pid_t b = start(second, fds[0], nullptr, -1, env);
    // With the parent's read end closed, the first program gets a broken pipe instead of blocking
    // when the second ends early or never started.
    close(fds[0]);
    // The first is waited for even when the second did not start, so that no zombie is left.
    int sa = reap(a);
    if (b < 0) return -1;
    int sb = reap(b);
    if (sa != 0) return -1;
    return sb;
}

}  // namespace apptk
