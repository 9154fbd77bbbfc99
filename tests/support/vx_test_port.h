// Ports for servers a test starts as other processes. A port the kernel hands out for
// port 0 and closed again is not safe to pass on: under a parallel test run another
// process can be given the same number (bind to port 0, or the local end of a connect)
// before our server binds it. These ports come from below the kernel's ephemeral range,
// which it never hands out by itself, and each is reserved for the life of this process
// by a lock on its byte of one shared lock file, so that no other test process using
// this header hands it out meanwhile. A port is handed out only when nothing holds it on
// any address, TCP or UDP.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <string>

namespace vxtest {

// The lock file shared by every test process of this user.
inline std::string port_lock_path() { return "/tmp/vx-test-ports-" + std::to_string(getuid()) + ".lock"; }

namespace detail {

struct PortBook {
    std::mutex m;
    std::set<unsigned short> mine;
    int fd = -1;
};

inline PortBook& book() {
    static PortBook b;  // never destroyed early: the locks go when the process ends
    return b;
}

// Free for TCP and UDP on every address: bound without address reuse, then closed.
inline bool unused(unsigned short port) {
    bool ok = true;
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        ok = ok && s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (s >= 0) close(s);
    }
    return ok;
}

}  // namespace detail

// A port in [lo, hi] reserved for this process until it ends, or 0 when every one is
// taken. The search starts at a place that depends on the process, so that processes
// starting together do not all try the same ports first.
inline unsigned short reserve_port(unsigned short lo, unsigned short hi) {
    auto& b = detail::book();
    std::lock_guard<std::mutex> g(b.m);
    if (b.fd < 0) b.fd = open(port_lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (b.fd < 0 || hi < lo) return 0;
    unsigned span = unsigned(hi) - lo + 1;
    unsigned start = unsigned(getpid()) * 7919u % span;
    for (unsigned i = 0; i < span; ++i) {
        auto port = static_cast<unsigned short>(lo + (start + i) % span);
        if (b.mine.count(port)) continue;
        struct flock l{};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        l.l_start = port;
        l.l_len = 1;
        if (fcntl(b.fd, F_OFD_SETLK, &l) != 0) continue;  // another test process has it
        if (!detail::unused(port)) {
            l.l_type = F_UNLCK;
            fcntl(b.fd, F_OFD_SETLK, &l);
            continue;
        }
        b.mine.insert(port);
        return port;
    }
    return 0;
}

// A port for a server started after its users know the number: below the kernel's
// ephemeral range (from /proc, 32768 when it cannot be read).
inline unsigned short free_port() {
    static const unsigned short below = [] {
        unsigned lo = 32768, hi = 0;
        std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> lo >> hi;
        return static_cast<unsigned short>(lo > 12000 && lo <= 65535 ? lo : 32768);
    }();
    return reserve_port(static_cast<unsigned short>(below - 11000), static_cast<unsigned short>(below - 1001));
}

}  // namespace vxtest
