// A slow link to a test's X server: a forwarder on a loopback TCP port that carries each
// client's bytes to the server's local socket, and the server's back, each chunk a fixed
// delay after it came (a display across a network), and counts the requests the clients
// made, by major opcode.
//
//   apptk_testing::SlowXLink link(x.display(), std::chrono::milliseconds(5));
//   // DISPLAY=link.display() for the client; link.requests(X_GetInputFocus) so far
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace apptk_testing {

class SlowXLink {
  public:
    using Clock = std::chrono::steady_clock;

    SlowXLink(const std::string& x_display, std::chrono::milliseconds delay) : delay_(delay) {
        if (x_display.size() < 2 || x_display[0] != ':') return;
        socket_path_ = "/tmp/.X11-unix/X" + x_display.substr(1);
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) return;
        // The first display number free on loopback past the usual ones.
        for (int number = 200; number < 1000 && display_.empty(); ++number) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(6000 + number));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 8) == 0)
                display_ = "127.0.0.1:" + std::to_string(number);
        }
        if (display_.empty() || pipe2(wake_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this] { run(); });
    }
    ~SlowXLink() {
        stop_ = true;
        if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
        }
        if (thread_.joinable()) thread_.join();
        for (int fd : {listener_, wake_[0], wake_[1]})
            if (fd >= 0) close(fd);
    }
    SlowXLink(const SlowXLink&) = delete;
    SlowXLink& operator=(const SlowXLink&) = delete;

    bool ok() const { return !display_.empty() && thread_.joinable(); }
    // The display name that reaches the server through the link.
    const std::string& display() const { return display_; }
    // The requests of this major opcode the clients have made so far.
    uint64_t requests(int opcode) const { return counts_[static_cast<size_t>(opcode & 0xff)].load(); }

  private:
    // One direction of a connection: the chunks read, each with the time it may go on.
    struct Way {
        int from = -1, to = -1;
        std::deque<std::pair<Clock::time_point, std::string>> chunks;
        size_t written = 0;  // of the first chunk
        bool ended = false;
    };
    // The client's requests, read from its byte stream: the connection setup, then each
    // request's header (its opcode and length, in the client's byte order).
    struct Requests {
        bool set_up = false;
        bool msb_first = false;
        std::string head;
        size_t skip = 0;
    };
    struct Connection {
        Way up, down;  // client to server, server to client
        Requests requests;
        ~Connection() {
            for (int fd : {up.from, up.to})
                if (fd >= 0) close(fd);
        }
    };

    unsigned card16(const Requests& r, size_t at) const {
        const auto b = [&](size_t i) { return static_cast<unsigned char>(r.head[i]); };
        return r.msb_first ? (b(at) << 8 | b(at + 1)) : (b(at + 1) << 8 | b(at));
    }
    uint32_t card32(const Requests& r, size_t at) const {
        const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(r.head[i])); };
        return r.msb_first ? (b(at) << 24 | b(at + 1) << 16 | b(at + 2) << 8 | b(at + 3))
                           : (b(at + 3) << 24 | b(at + 2) << 16 | b(at + 1) << 8 | b(at));
    }
    void count(Requests& r, const char* p, size_t n) {
        while (n > 0) {
            if (r.skip > 0) {
                const size_t k = std::min(r.skip, n);
                r.skip -= k, p += k, n -= k;
                continue;
            }
            r.head.push_back(*p++), --n;
            if (!r.set_up) {
                if (r.head.size() < 12) continue;
                r.msb_first = r.head[0] == 'B';
                const auto pad = [](size_t v) { return (v + 3) & ~size_t{3}; };
                r.skip = pad(card16(r, 6)) + pad(card16(r, 8));
                r.set_up = true;
                r.head.clear();
                continue;
            }
            if (r.head.size() < 4) continue;
            size_t units = card16(r, 2);
            if (units == 0) {  // a big request: its length follows
                if (r.head.size() < 8) continue;
                units = card32(r, 4);
            }
            counts_[static_cast<unsigned char>(r.head[0])]++;
            const size_t bytes = units * 4;
            r.skip = bytes > r.head.size() ? bytes - r.head.size() : 0;
            r.head.clear();
        }
    }

    void accept_one() {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) return;
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socket_path_.c_str(), sizeof a.sun_path - 1);
        if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(client);
            if (server >= 0) close(server);
            return;
        }
        fcntl(server, F_SETFL, O_NONBLOCK);
        auto c = std::make_unique<Connection>();
        c->up.from = client, c->up.to = server;
        c->down.from = server, c->down.to = client;
        connections_.push_back(std::move(c));
    }

    // Reads what came on the way; false at its end.
    bool take(Way& w, Requests* requests) {
        char buf[65536];
        for (;;) {
            const ssize_t n = read(w.from, buf, sizeof buf);
            if (n > 0) {
                if (requests) count(*requests, buf, static_cast<size_t>(n));
                w.chunks.emplace_back(Clock::now() + delay_, std::string(buf, static_cast<size_t>(n)));
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EINTR);
        }
    }

    // Writes the chunks due; false when the far end has gone.
    bool give(Way& w) {
        while (!w.chunks.empty() && w.chunks.front().first <= Clock::now()) {
            const std::string& chunk = w.chunks.front().second;
            const ssize_t n = write(w.to, chunk.data() + w.written, chunk.size() - w.written);
            if (n < 0) return errno == EAGAIN || errno == EINTR;
            w.written += static_cast<size_t>(n);
            if (w.written < chunk.size()) return true;
            w.chunks.pop_front();
            w.written = 0;
        }
        return true;
    }

    void run() {
        while (!stop_) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            auto next = Clock::now() + std::chrono::seconds(1);
            for (auto& c : connections_)
                for (Way* w : {&c->up, &c->down}) {
                    short events = w->ended ? 0 : POLLIN;
                    if (!w->chunks.empty()) {
                        next = std::min(next, w->chunks.front().first);
                        if (w->chunks.front().first <= Clock::now()) events |= POLLOUT;
                    }
                    fds.push_back({w->from, events, 0});
                    fds.push_back({w->to, static_cast<short>(events & POLLOUT), 0});
                }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait) + 1));
            if (fds[1].revents & POLLIN) accept_one();
            for (auto it = connections_.begin(); it != connections_.end();) {
                Connection& c = **it;
                bool alive = true;
                for (auto [w, requests] : {std::pair{&c.up, &c.requests}, std::pair{&c.down, (Requests*)nullptr}}) {
                    if (!w->ended && !take(*w, requests)) w->ended = true;
                    alive = give(*w) && alive;
                    // A way ended and emptied ends the connection.
                    if (w->ended && w->chunks.empty()) alive = false;
                }
                it = alive ? it + 1 : connections_.erase(it);
            }
        }
    }

    std::chrono::milliseconds delay_;
    std::string socket_path_;
    std::string display_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::array<std::atomic<uint64_t>, 256> counts_{};
    std::vector<std::unique_ptr<Connection>> connections_;
    std::thread thread_;
};

}  // namespace apptk_testing
