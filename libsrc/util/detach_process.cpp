// Detaching a daemon from its terminal.
#include "util/DetachProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "pmi/Config.h"
#include "util/FileFolder.h"

// Moves a server into its own session, points standard input at /dev/null and sends standard
// output and error to a log file. Both routes to the log look its name up in the same way.
// detach_process() opens it after leaving the terminal, while open_detach_log() opens it ahead and
// hands any failure back as text, its descriptor then fitting detach_process_into().
std::string detach_log_path(const char* variable, const char* default_name) {
    if (!variable) return "";
    Installation& inst = Installation::theInstallationObject;
    if (const char* v = inst.getenv(variable)) return v;
    const char* rt = inst.getenv("VX_RUNTIME");
    if (!default_name || !rt) return "";
    return std::string(rt) + "/debug/" + default_name;
}

void detach_process(const char* variable, const char* default_name) {
    if (::setsid() < 0)
        std::fprintf(stderr, "Warning: cannot start a new session (%s)\n", std::strerror(errno));
    // A daemon reads nothing from the terminal it left.
    int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) {
        // If descriptor 0 was closed on entry, open() returns 0 itself, and closing it here would
        // undo the redirection.
        if (in != 0) {
            ::dup2(in, 0);
            ::close(in);
        }
    }
    const std::string path = detach_log_path(variable, default_name);
    if (path.empty()) return;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
    if (fd < 0) {
        std::printf("\nError, cannot open logfile %s, reason %s.\n\n", path.c_str(),
                    std::strerror(errno));
        std::fflush(stdout);
        return;
    }
    // Buffered text must leave through the old descriptors first, or it would land in the log.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
}

int open_detach_log(const char* variable, const char* default_name, std::string& why) {
    why.clear();
    const std::string path = detach_log_path(variable, default_name);
    // Here -1 comes with an empty why: no log is configured, which callers can tell from a failed
    // open.
    if (path.empty()) return -1;
    std::string no_folder;
    const int fd = make_file_folder(path, 0755, no_folder)
                       ? ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664)
                       : -1;
    if (fd < 0)
        why = "cannot open the log file " + path + " (" + variable + "): " +
              (no_folder.empty() ? std::string(std::strerror(errno)) : "its folder " + no_folder);
    return fd;
}

void detach_process_into(int log_fd) {
    // A null variable gives an empty log path, so this call stops after the session and standard
    // input.
    detach_process(nullptr, nullptr);
    if (log_fd < 0) return;
    std::fflush(nullptr);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    ::close(log_fd);
}
