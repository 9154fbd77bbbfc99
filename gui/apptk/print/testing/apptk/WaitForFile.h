// Test support: waiting for a file to appear in a folder, on inotify events with a
// deadline, never by sleeping.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace apptk_testing {

// Waits until `dir/name` exists and (with `written`) was closed after writing.
inline bool wait_for_file(const std::filesystem::path& dir, const std::string& name,
                          std::chrono::milliseconds limit, bool written = false) {
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return false;
    inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    bool seen = !written && std::filesystem::exists(dir / name);
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!seen) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        alignas(inotify_event) char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        for (ssize_t i = 0; i < n;) {
            auto* ev = reinterpret_cast<inotify_event*>(buf + i);
            if (ev->len && name == ev->name && (!written || (ev->mask & IN_CLOSE_WRITE))) seen = true;
            i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    close(fd);
    return seen;
}

}  // namespace apptk_testing
