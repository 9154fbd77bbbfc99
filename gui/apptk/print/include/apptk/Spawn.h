// Running the system's commands without a shell: an argument vector started with
// posix_spawnp, its output read with a bound on size and time, and the child reaped.
//
//   auto r = spawn_capture({"lpstat", "-d"}, {{"LANG", "C"}});
//   if (r.exited && r.status == 0) parse(r.out);
//   int st = spawn_wait({"lp", "-s", "-c", "-n1", file});
//
// Blocking calls of the GUI thread; nothing of the parent (X connection included) runs
// in the child, which only execs.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace apptk {

using EnvSet = std::vector<std::pair<std::string, std::string>>;

struct SpawnResult {
    bool started = false;    // the program could be started
    bool exited = false;     // it ended by itself within the time given
    int status = -1;         // its exit status when it exited
    std::string out;         // standard output, at most the bound given
    bool truncated = false;  // output beyond the bound was read and dropped
};

// Runs argv (looked up in PATH) with `env` set over the environment; standard input is
// /dev/null, standard error is inherited. Output beyond `max_out` bytes is dropped; a
// child still running at the time limit is killed.
SpawnResult spawn_capture(const std::vector<std::string>& argv, const EnvSet& env = {},
                          std::size_t max_out = 1 << 20,
                          std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs argv with standard input from the file `stdin_path` (or /dev/null when empty) and
// waits for it; its exit status, or -1 when it could not start or did not exit normally.
int spawn_wait(const std::vector<std::string>& argv, const std::string& stdin_path = "", const EnvSet& env = {});

// Runs `first` with its output piped into `second`'s input and waits for both; the exit
// status of `second`, or -1 when either could not start, did not exit normally, or the
// first failed.
int spawn_pipeline(const std::vector<std::string>& first, const std::vector<std::string>& second,
                   const EnvSet& env = {});

// True when `program` names an executable file: as given when it holds a "/", else found
// in PATH.
bool program_is_executable(const std::string& program);

// The environment with `env` set over it, as "NAME=value" texts.
std::vector<std::string> environment_with(const EnvSet& env);

}  // namespace apptk
