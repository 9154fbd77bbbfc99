// Helpers of the tests that read a conversation as it travels and hand it to an outside
// codec (erlang_test_support.h) or dissector (cmip_dissect.h): a TCP relay on loopback
// that keeps a copy of what each side sends, the BER values one after another in a byte
// stream, and the ROSE APDUs that the user-data PDUs of the stream carry.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wiretest {

// The BER values one after another in `bytes` (definite lengths): each whole, and where
// its contents begin. A value cut short ends the list (`used` says how far it got).
struct BerValue {
    std::string whole;
    size_t header = 0;
    std::string contents() const { return whole.substr(header); }
};
inline std::vector<BerValue> ber_values(const std::string& bytes, size_t* used = nullptr) {
    std::vector<BerValue> out;
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        size_t p = at + 1;
        if ((static_cast<unsigned char>(bytes[at]) & 0x1f) == 0x1f)
            while (p < bytes.size() && (static_cast<unsigned char>(bytes[p++]) & 0x80)) {}
        if (p >= bytes.size()) break;
        size_t len = static_cast<unsigned char>(bytes[p++]);
        if (len & 0x80) {
            size_t n = len & 0x7f;
            len = 0;
            if (n == 0 || n > 4 || p + n > bytes.size()) break;
            for (size_t i = 0; i < n; ++i) len = len << 8 | static_cast<unsigned char>(bytes[p++]);
        }
        if (p + len > bytes.size()) break;
        out.push_back({bytes.substr(at, p + len - at), p - at});
        at = p + len;
    }
    if (used) *used = at;
    return out;
}

// One ROSE APDU and the side that sent it.
struct Apdu {
    bool from_server = false;
    std::string bytes;
};

// A TCP relay on loopback between this process and a server, in a thread of its own: one
// connection, relayed both ways; what each side sends is kept, in the order it came.
class Relay {
  public:
    explicit Relay(unsigned short to) : to_(to) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 1) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : {listen_, client_, server_})
            if (fd >= 0) close(fd);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    std::string from_server() {
        std::lock_guard<std::mutex> l(mu_);
        std::string all;
        for (const auto& c : chunks_)
            if (c.first) all += c.second;
        return all;
    }
    // The ROSE APDUs of the user-data PDUs of both sides, in the order their last bytes
    // came.
    std::vector<Apdu> apdus() {
        std::vector<std::pair<bool, std::string>> chunks;
        {
            std::lock_guard<std::mutex> l(mu_);
            chunks = chunks_;
        }
        std::vector<Apdu> out;
        std::string pending[2];
        for (const auto& c : chunks) {
            std::string& buf = pending[c.first];
            buf += c.second;
            size_t used = 0;
            for (const BerValue& pdu : ber_values(buf, &used)) {
                if (static_cast<unsigned char>(pdu.whole[0]) != 0xa5) continue;
                std::vector<BerValue> inner = ber_values(pdu.contents());
                if (!inner.empty()) out.push_back({c.first, inner[0].whole});
            }
            buf.erase(0, used);
        }
        return out;
    }
    unsigned short port = 0;

  private:
    bool wait_readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 50) > 0;
    }
    void run() {
        while (!stop_ && client_ < 0)
            if (wait_readable(listen_)) client_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client_ < 0) return;
        server_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to_);
        if (connect(server_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        char buf[65536];
        while (!stop_) {
            pollfd p[2] = {{client_, POLLIN, 0}, {server_, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n <= 0) return;
                {
                    std::lock_guard<std::mutex> l(mu_);
                    chunks_.emplace_back(i == 1, std::string(buf, static_cast<size_t>(n)));
                }
                for (ssize_t done = 0; done < n;) {
                    ssize_t w = write(p[1 - i].fd, buf + done, static_cast<size_t>(n - done));
                    if (w <= 0) return;
                    done += w;
                }
            }
        }
    }
    unsigned short to_;
    int listen_ = -1, client_ = -1, server_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::pair<bool, std::string>> chunks_;  // (from the server, bytes)
};

// Lower-case hex of bytes, as tshark shows byte fields.
inline std::string hex(const std::string& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

}  // namespace wiretest

namespace erltest {

using wiretest::BerValue;
using wiretest::Relay;
using wiretest::ber_values;

// Hex text to its octets, and octets to upper-case hex.
inline std::string unhex_text(const std::string& h) {
    std::string b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return b;
}
inline std::string hex_text(const std::string& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

inline std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The ROSE APDUs of a stream of the lightweight presentation's PDUs, in upper-case hex:
// the first value inside each user-data PDU ([5]).
inline std::vector<std::string> rose_apdus(const std::string& stream) {
    std::vector<std::string> apdus;
    for (const BerValue& pdu : ber_values(stream)) {
        if (static_cast<unsigned char>(pdu.whole[0]) != 0xa5) continue;
        std::vector<BerValue> inner = ber_values(pdu.contents());
        if (!inner.empty()) apdus.push_back(hex_text(inner[0].whole));
    }
    return apdus;
}

}  // namespace erltest
