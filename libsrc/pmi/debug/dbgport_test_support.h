// Helpers of the debug-port tests: the test server and a loopback client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "pmi/DebugPort.h"
#include "pmi/DebugService.h"
#include "pmi/Scheduler.h"

extern "C" const char* vx_pmi_version();

namespace dbgtest {

// The test server: the debug service started as a server starts it, one call per
// initialiser, on an ephemeral loopback port, with a thread that dispatches.
// Once per process; returns the port.
inline unsigned short server_port() {
    static unsigned short port = [] {
        vx_mis_state = 1;
        DbgProto_init(nullptr);
        DbgPerf_init(nullptr);
        DbgStats_init(nullptr);
        int any = 0;
        DbgPort_init(&any);
        // A thread of the program that waits for work, as servers' worker threads do.
        std::thread([] {
            for (;;) dispatch_recursive(1);
        }).detach();
        return StdDbgPort->port;
    }();
    return port;
}

// The reply of "version".
inline std::string version_reply() {
    return std::string(vx_pmi_version()) + "\n";
}

// A blocking loopback client; every read is bounded.
class Client {
  public:
    explicit Client(unsigned short port, int rcvbuf = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    bool eof() const { return eof_; }

    void send(const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    // Reads until the server ends the connection (or the bound passes).
    std::string read_to_eof(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::string out;
        read_while([&] { return true; }, out, bound);
        return out;
    }

    // Reads until the text received holds `n` bytes.
    std::string read_bytes(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::string out;
        read_while([&] { return out.size() < n; }, out, bound);
        return out;
    }

    // Reads until the text received holds `n` newlines.
    std::string read_lines(int n, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::string out;
        read_while([&] { return std::count(out.begin(), out.end(), '\n') < n; }, out, bound);
        return out;
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    template <class More>
    void read_while(More more, std::string& out, std::chrono::milliseconds bound) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        char buf[65536];
        while (!eof_ && more()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                eof_ = true;
                return;
            }
            out.append(buf, static_cast<size_t>(n));
        }
    }

    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
};

// Sends the request on a new connection and returns everything up to the server's end.
inline std::string transcript(const std::string& request) {
    Client c(server_port());
    c.send(request);
    return c.read_to_eof();
}

// True when text has the shape: every '#' of the shape stands for one or more decimal
// digits, every other character for itself.
inline bool like(const std::string& text, const std::string& shape) {
    size_t t = 0;
    for (char c : shape) {
        if (c != '#') {
            if (t >= text.size() || text[t] != c) return false;
            ++t;
            continue;
        }
        size_t digits = t;
        while (t < text.size() && text[t] >= '0' && text[t] <= '9') ++t;
        if (t == digits) return false;
    }
    return t == text.size();
}

// A one-shot signal with a bounded wait.
class Event {
  public:
    void set() {
        std::lock_guard<std::mutex> l(m_);
        set_ = true;
        cv_.notify_all();
    }
    bool wait(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, bound, [&] { return set_; });
    }
    void reset() {
        std::lock_guard<std::mutex> l(m_);
        set_ = false;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace dbgtest
