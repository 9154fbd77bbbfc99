// Helpers of the scheduler tests: socket pairs, waiting with a bound, recording calls.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pmi/Scheduler.h"

namespace schedtest {

// A connected pair of stream sockets, closed at the end of the scope.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) fd[0] = fd[1] = -1;
    }
    ~SocketPair() {
        for (int f : fd) {
            if (f >= 0) {
                purge_fd_callbacks(f);
                close(f);
            }
        }
    }
    // Makes fd[0] readable.
    void make_readable() const { (void)!write(fd[1], "x", 1); }
};

// Calls recorded by handlers: the call argument and the order of calls.
struct Recorder {
    std::mutex m;
    std::vector<std::string> calls;
    std::atomic<int> count{0};
    std::atomic<intptr_t> last_arg{-1};
    std::atomic<bool> off_thread{false};
    std::thread::id test_thread = std::this_thread::get_id();
    // Calls of record still running: a pool thread may still be inside one after the test
    // saw what it waits for (the count, or the call in the list), so the recorder, often
    // on the test's stack, is not left before they end.
    std::atomic<int> recording{0};

    Recorder() = default;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    ~Recorder() {
        while (recording.load() != 0) std::this_thread::yield();
    }

    // A test waits on the call list or on the count and then reads the other fields: they
    // are stored first, the call is listed next and counted last, so whatever a test sees
    // of a call, everything stored before it is already there.
    void record(const std::string& what, void* arg) {
        recording.fetch_add(1);
        last_arg.store(reinterpret_cast<intptr_t>(arg));
        if (std::this_thread::get_id() != test_thread) off_thread.store(true);
        {
            std::lock_guard<std::mutex> l(m);
            calls.push_back(what);
        }
        count.fetch_add(1);
        recording.fetch_sub(1);  // the last touch of the recorder
    }
    std::string joined() {
        std::lock_guard<std::mutex> l(m);
        std::string s;
        for (const std::string& c : calls) s += c;
        return s;
    }
};

// A handler whose user data is a (Recorder, label) pair.
struct Tag {
    Recorder* rec;
    const char* label;
};
inline void record_handler(void* data, void* arg) {
    Tag* t = static_cast<Tag*>(data);
    t->rec->record(t->label, arg);
}

inline void noop_handler(void*, void*) {}

// Dispatches on the calling thread until pred holds or the bound passes. A timer at the
// bound makes sure a blocked dispatch_recursive(1) comes back.
inline bool dispatch_until(const std::function<bool()>& pred,
                           std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    static int token;
    auto deadline = std::chrono::steady_clock::now() + bound;
    post_timer(Timer(static_cast<long>(bound.count()), 0, &noop_handler, &token));
    while (!pred() && std::chrono::steady_clock::now() < deadline) dispatch_recursive(1);
    purge_timer_data(&token);
    return pred();
}

}  // namespace schedtest
