// The owner of a socket of this host, from the kernel's socket diagnostics.
#include "pmi/SocketOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

SocketOwners::~SocketOwners() {
    if (fd_ >= 0) ::close(fd_);
    if (probe_fd_ >= 0) ::close(probe_fd_);
}

namespace {

// The states of a TCP connection a process may still hold: not a listening socket, and not
// one the kernel keeps alone (TIME_WAIT). Whether a process holds it is told by its inode.
bool connection_state(unsigned char state) {
    switch (state) {
        case TCP_ESTABLISHED:
        case TCP_FIN_WAIT1:
        case TCP_FIN_WAIT2:
        case TCP_CLOSE_WAIT:
        case TCP_LAST_ACK:
        case TCP_CLOSING:
            return true;
        default:
            return false;
    }
}

struct Request {
    nlmsghdr nlh;
    inet_diag_req_v2 r;
};

// A question about the sockets of a family and protocol in any state; the caller names
// the sockets in r.id.
Request question(uint32_t seq, int family, int protocol, uint16_t flags) {
    Request req{};
    req.nlh.nlmsg_len = sizeof req;
    req.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.nlh.nlmsg_flags = flags;
    req.nlh.nlmsg_seq = seq;
    req.r.sdiag_family = static_cast<uint8_t>(family);
    req.r.sdiag_protocol = static_cast<uint8_t>(protocol);
    req.r.idiag_states = ~0u;
    req.r.id.idiag_cookie[0] = req.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return req;
}

// A question about the sockets on one local port, which the kernel filters as it walks
// its table (the id's port, and a condition on it in the request's bytecode): only those
// sockets come back, however many others the host holds.
struct PortRequest {
    Request q;
    nlattr bytecode;
    inet_diag_bc_op op[2];
};

PortRequest port_question(uint32_t seq, int family, int protocol, uint16_t port) {
    PortRequest req{};
    req.q = question(seq, family, protocol, NLM_F_REQUEST | NLM_F_DUMP);
    req.q.nlh.nlmsg_len = sizeof req;
    req.q.r.id.idiag_sport = port;
    req.bytecode.nla_len = sizeof req.bytecode + sizeof req.op;
    req.bytecode.nla_type = INET_DIAG_REQ_BYTECODE;
    // Local port equal to `port` (host order in the operand): on to the end, which keeps
    // the socket; else one step past it, which drops it.
    req.op[0] = inet_diag_bc_op{INET_DIAG_BC_S_EQ, sizeof req.op, sizeof req.op + 4};
    req.op[1] = inet_diag_bc_op{0, 0, ntohs(port)};
    return req;
}

template <typename Message>
bool ask(int fd, const Message& req) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, &req, sizeof req, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) >= 0;
}

// The interface a datagram between two addresses of this host arrives on, as the kernel's
// delivery look-up is given it: the loopback's, whichever local address it was sent to. A
// question that names it sees a socket bound to that device (SO_BINDTODEVICE) too.
int delivery_interface() {
    static const int lo = [] {
        const unsigned i = ::if_nametoindex("lo");
        return i != 0 ? static_cast<int>(i) : 1;
    }();
    return lo;
}

// An address of the loopback network no datagram of a check goes to: neither of `a`, `b`.
in_addr_t spare_loopback(in_addr_t a, in_addr_t b) {
    for (uint32_t host : {0x7ffffffeu, 0x7ffffffdu, 0x7ffffffcu}) {
        const in_addr_t s = htonl(host);
        if (s != a && s != b) return s;
    }
    return htonl(0x7ffffffbu);
}

}  // namespace

bool SocketOwners::alone_on_port(uint16_t port, in_addr_t a, in_addr_t b) {
    if (probe_fd_ < 0) {
        probe_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (probe_fd_ < 0) return false;
        // IP_FREEBIND: the spare address need not be one of this host's (a loopback of
        // 127.0.0.1/32 alone has no other); the kernel still weighs the bind against every
        // socket on the port.
        int on = 1;
        if (::setsockopt(probe_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::setsockopt(probe_fd_, IPPROTO_IP, IP_FREEBIND, &on, sizeof on) != 0) {
            ::close(probe_fd_);
            probe_fd_ = -1;
            return false;
        }
    }
    sockaddr_in spare{};
    spare.sin_family = AF_INET;
    spare.sin_port = port;
    spare.sin_addr.s_addr = spare_loopback(a, b);
    if (::bind(probe_fd_, reinterpret_cast<const sockaddr*>(&spare), sizeof spare) != 0 && errno == EADDRINUSE)
        return true;
    // Let through (the probe now holds the spare address), or refused for another reason:
    // the probe is let go.
    ::close(probe_fd_);
    probe_fd_ = -1;
    return false;
}

bool SocketOwners::open() {
    if (fd_ >= 0) return true;
    fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd_ < 0) return false;
    // The kernel answers within the send; a receive never waits long.
    timeval limit{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return true;
}

SocketOwners::Answer SocketOwners::owner(int protocol, const sockaddr_in& self,
                                         const sockaddr_in& peer, uint32_t& uid) {
    if (!open()) return NO_ANSWER;
    if (protocol == IPPROTO_TCP) return exact(IPPROTO_TCP, self, peer, uid);
    // A port whose receiving socket is gone is no one's without reading further.
    several_.clear();
    inet_diag_msg m{};
    const Answer a = udp_receiver(self, peer, m);
    if (a != FOUND) return a;
    // The port is its receiving socket's owner's alone when the rule says so (one hash probe
    // and one bind, whatever else the host holds); else every socket that could have sent
    // from it is read.
    if (one_owners_port(m, self.sin_port, self.sin_addr.s_addr, peer.sin_addr.s_addr)) {
        uid = m.idiag_uid;
        return FOUND;
    }
    return udp_owner(self, uid);
}

SocketOwners::Answer SocketOwners::udp_receiver(const sockaddr_in& self, const sockaddr_in& peer,
                                                inet_diag_msg& out) {
    const Answer a = ask_one(IPPROTO_UDP, peer, self, out);
    if (a != FOUND) return a;
    return out.id.idiag_sport == self.sin_port && out.idiag_inode != 0 ? FOUND : NONE;
}

SocketOwners::Answer SocketOwners::exact(int protocol, const sockaddr_in& self, const sockaddr_in& peer,
                                         uint32_t& uid) {
    // The socket that would take a datagram from `peer` addressed to `self`: the kernel
    // looks up a datagram's receiver from source (src) to destination (dst).
    inet_diag_msg m{};
    const Answer a = protocol == IPPROTO_UDP ? ask_one(IPPROTO_UDP, peer, self, m) : ask_one(IPPROTO_TCP, self, peer, m);
    if (a != FOUND) return a;
    // Only the socket asked about, while a process holds it: its own port, and for TCP its
    // peer's and a connection's state.
    if (m.id.idiag_sport != self.sin_port || m.idiag_inode == 0) return NONE;
    if (protocol == IPPROTO_TCP && (m.id.idiag_dport != peer.sin_port || !connection_state(m.idiag_state)))
        return NONE;
    uid = m.idiag_uid;
    return FOUND;
}

bool SocketOwners::stands(int connection) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(connection, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || len < 1) return false;
    return info.tcpi_state == TCP_ESTABLISHED || info.tcpi_state == TCP_CLOSE_WAIT;
}

SocketOwners::Answer SocketOwners::connection_peer(int connection, const sockaddr_in& peer, uint32_t& uid) {
    // One reset already is no one's, without a question.
    if (!stands(connection)) return NONE;
    if (!open()) return NO_ANSWER;
    sockaddr_in self{};
    socklen_t len = sizeof self;
    if (::getsockname(connection, reinterpret_cast<sockaddr*>(&self), &len) != 0 || self.sin_family != AF_INET ||
        self.sin_port == 0)
        return NONE;
    uint32_t named = 0;
    const Answer a = exact(IPPROTO_TCP, peer, self, named);
    if (a != FOUND) return a;
    // Asked after the answer: a reset before it, or while it was given, leaves the state CLOSE.
    if (!stands(connection)) return NONE;
    uid = named;
    return FOUND;
}

template <typename Each>
SocketOwners::Answer SocketOwners::read_answer(Each&& each) {
    alignas(nlmsghdr) char buf[8192];
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return NO_ANSWER;
        size_t left = static_cast<size_t>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != seq_) continue;  // a late answer to an earlier question
            if (std::optional<Answer> a = each(h)) return *a;
        }
    }
}

SocketOwners::Answer SocketOwners::ask_one(int protocol, const sockaddr_in& src, const sockaddr_in& dst,
                                           inet_diag_msg& out) {
    Request req = question(++seq_, AF_INET, protocol, NLM_F_REQUEST);
    // A datagram between two addresses of this host is delivered as arriving on the
    // loopback: asked so, a socket bound to that device answers as delivery would find it.
    if (protocol == IPPROTO_UDP) req.r.id.idiag_if = static_cast<uint32_t>(delivery_interface());
    req.r.id.idiag_src[0] = src.sin_addr.s_addr;
    req.r.id.idiag_sport = src.sin_port;
    req.r.id.idiag_dst[0] = dst.sin_addr.s_addr;
    req.r.id.idiag_dport = dst.sin_port;
    if (!ask(fd_, req)) return NO_ANSWER;
    return read_answer([&](const nlmsghdr* h) -> std::optional<Answer> {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return NONE;  // an error (no such socket) or the end
        std::memcpy(&out, NLMSG_DATA(h), sizeof out);
        return FOUND;
    });
}

namespace {

// Whether the kernel says an IPv6 socket is IPv6-only (IPV6_V6ONLY).
bool ipv6_only(const nlmsghdr* h, const inet_diag_msg* m) {
    int left = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *m));
    for (auto* at = reinterpret_cast<const rtattr*>(m + 1); RTA_OK(at, left); at = RTA_NEXT(at, left))
        if (at->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(at) >= 1)
            return *static_cast<const unsigned char*>(RTA_DATA(at)) != 0;
    return false;
}

const unsigned char kAny6[16] = {};
const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Whether an IPv6 address (16 octets) is any, or an IPv4-mapped one.
bool any_or_mapped_any(const uint32_t* a) {
    const auto* b = reinterpret_cast<const unsigned char*>(a);
    return std::memcmp(b, kAny6, 16) == 0 || std::memcmp(b, kMapped, 12) == 0;
}

// Whether an IPv6 address (16 octets) is any, or the IPv4 address `v4` mapped.
bool any_or_mapped(const uint32_t* a, uint32_t v4) {
    const auto* b = reinterpret_cast<const unsigned char*>(a);
    return std::memcmp(b, kAny6, 16) == 0 || (std::memcmp(b, kMapped, 12) == 0 && a[3] == v4);
}

// Whether an IPv6 socket the kernel describes can send IPv4 datagrams: one bound to an IPv6
// address of its own (not any, not an IPv4-mapped one) was made IPv6-only by its bind, and
// an unconnected one says so itself (IPV6_V6ONLY). A connected one does not say: it counts,
// since a dual-stack socket connected to an IPv6 peer still sends IPv4 datagrams.
bool sends_ipv4(const nlmsghdr* h, const inet_diag_msg* m) {
    if (!any_or_mapped_any(m->id.idiag_src) && m->idiag_state == TCP_CLOSE) return false;
    return !ipv6_only(h, m);
}

// Whether a UDP socket the kernel describes takes a datagram from `self` to `server`: bound
// to server's address or to any (an IPv6 one: to any or to server's mapped, and not
// IPv6-only), and unconnected or connected to self. The kernel hands the datagram to one of
// those; which one depends on how specific each is, and on options of theirs.
bool receives(int family, const nlmsghdr* h, const inet_diag_msg* m, const sockaddr_in& self,
              const sockaddr_in& server) {
    const uint32_t* local = m->id.idiag_src;
    const uint32_t* remote = m->id.idiag_dst;
    const bool unconnected = m->id.idiag_dport == 0;
    if (family == AF_INET)
        return (local[0] == 0 || local[0] == server.sin_addr.s_addr) &&
               (unconnected ? remote[0] == 0
                            : remote[0] == self.sin_addr.s_addr && m->id.idiag_dport == self.sin_port);
    if (ipv6_only(h, m) || !any_or_mapped(local, server.sin_addr.s_addr)) return false;
    const auto* r = reinterpret_cast<const unsigned char*>(remote);
    return unconnected ? std::memcmp(r, kAny6, 16) == 0
                       : std::memcmp(r, kMapped, 12) == 0 && remote[3] == self.sin_addr.s_addr &&
                             m->id.idiag_dport == self.sin_port;
}

// Adds a user to an ascending list of users, once.
void add_user(std::vector<uint32_t>& users, uint32_t uid) {
    auto at = std::lower_bound(users.begin(), users.end(), uid);
    if (at == users.end() || *at != uid) users.insert(at, uid);
}

}  // namespace

bool SocketOwners::one_owners_port(const inet_diag_msg& m, uint16_t port, in_addr_t a, in_addr_t b) {
    // A socket bound to any address (IPv4, or IPv6 taking IPv4 too), unconnected and to no
    // device, meets every bind of its port on any address and device: another socket holds
    // the port beside it only where both took SO_REUSEADDR (any users) or SO_REUSEPORT
    // (one user's). A bind with SO_REUSEADDR on a spare address, refused, shows a socket
    // there without it, so that nothing of another user can share the port.
    const bool any = m.id.idiag_src[0] == 0 && (m.idiag_family == AF_INET || any_or_mapped(m.id.idiag_src, 0));
    return any && m.id.idiag_dport == 0 && m.id.idiag_if == 0 && m.idiag_inode != 0 && alone_on_port(port, a, b);
}

SocketOwners::Answer SocketOwners::udp_owner(const sockaddr_in& self, uint32_t& uid) {
    // The sockets on the port that could have sent an IPv4 datagram from it: every IPv4
    // socket on the port, whatever its address (one bound to another address of this host
    // still sends from self's with IP_PKTINFO), and every IPv6 socket on it that is not
    // IPv6-only. An IPv6-only socket on the port cannot have sent it, and makes no one
    // else's datagram no one's.
    return udp_sockets(
        self.sin_port,
        [](int family, const nlmsghdr* h, const inet_diag_msg* m) { return family == AF_INET || sends_ipv4(h, m); },
        uid);
}

SocketOwners::Answer SocketOwners::receivers(int protocol, const sockaddr_in& self, const sockaddr_in& server,
                                             uint32_t& uid, bool* made) {
    several_.clear();
    if (made) *made = false;
    if (!open()) return NO_ANSWER;
    if (protocol == IPPROTO_UDP) {
        // The socket the kernel would hand the datagram to, by its own delivery look-up (one
        // hash probe, whatever else the host holds): none, and nothing would take it.
        inet_diag_msg m{};
        const Answer a = ask_one(IPPROTO_UDP, self, server, m);
        if (a != FOUND) return a;
        // Alone when it is bound to any address, unconnected, held by a process, and no
        // socket of another user can share its address (a daemon's socket, which takes no
        // SO_REUSEADDR). Else (bound to one address or connected, where sockets of the
        // port's other addresses or less specific ones may take the datagram too, or a
        // port shared) every socket on the port, filtered by the kernel.
        if (m.id.idiag_sport == server.sin_port && m.idiag_inode != 0 &&
            one_owners_port(m, server.sin_port, server.sin_addr.s_addr, self.sin_addr.s_addr)) {
            uid = m.idiag_uid;
            return FOUND;
        }
        return udp_sockets(
            server.sin_port,
            [&](int family, const nlmsghdr* h, const inet_diag_msg* m) { return receives(family, h, m, self, server); },
            uid);
    }
    // The server's end of the connection: its own address and port first.
    inet_diag_msg m{};
    const Answer a = ask_one(IPPROTO_TCP, server, self, m);
    if (a != FOUND) return a;
    if (m.id.idiag_sport != server.sin_port || m.id.idiag_dport != self.sin_port || !connection_state(m.idiag_state))
        return NONE;
    if (made) *made = true;
    // Not yet accepted (no process's handle, inode 0): a kernel that keeps the listener's
    // user with the socket names it; one that does not reads root, believed only once the
    // server's process has taken the connection.
    if (m.idiag_inode == 0 && m.idiag_uid == 0) return NONE;
    uid = m.idiag_uid;
    return FOUND;
}

template <typename Each>
bool SocketOwners::on_port(int family, int protocol, uint16_t port, Each&& each) {
    if (!ask(fd_, port_question(++seq_, family, protocol, port))) return false;
    return read_answer([&](const nlmsghdr* h) -> std::optional<Answer> {
        if (h->nlmsg_type == NLMSG_DONE) return FOUND;
        // No IPv6 here has no IPv6 sockets; without IPv4 diagnostics nothing is known.
        if (h->nlmsg_type == NLMSG_ERROR) return family == AF_INET6 ? FOUND : NO_ANSWER;
        if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (m->id.idiag_sport == port) each(h, m);
        }
        return std::nullopt;
    }) == FOUND;
}

SocketOwners::Answer SocketOwners::udp_sockets(uint16_t port, const Keep& keep, uint32_t& uid) {
    several_.clear();
    bool vouched = true;
    for (int family : {AF_INET, AF_INET6}) {
        const bool answered = on_port(family, IPPROTO_UDP, port, [&](const nlmsghdr* h, const inet_diag_msg* m) {
            if (!keep(family, h, m)) return;
            if (m->idiag_inode == 0) vouched = false;
            add_user(several_, m->idiag_uid);
        });
        if (!answered) {
            several_.clear();
            return NO_ANSWER;
        }
    }
    if (several_.empty() || !vouched) {
        several_.clear();
        return NONE;
    }
    if (several_.size() > 1) return SEVERAL;
    uid = several_.front();
    several_.clear();
    return FOUND;
}

SocketOwners::Answer SocketOwners::holders(int protocol, uint16_t port, std::vector<uint32_t>& uids) {
    uids.clear();
    if (!open()) return NO_ANSWER;
    for (int family : {AF_INET, AF_INET6}) {
        const bool answered = on_port(family, protocol, port, [&](const nlmsghdr* h, const inet_diag_msg* m) {
            // A bind on any IPv4 address meets an IPv6 socket only where that socket takes
            // IPv4 too.
            if (m->idiag_inode == 0 || (family == AF_INET6 && (!any_or_mapped_any(m->id.idiag_src) || ipv6_only(h, m)))) return;
            add_user(uids, m->idiag_uid);
        });
        if (!answered) {
            uids.clear();
            return NO_ANSWER;
        }
    }
    return uids.empty() ? NONE : FOUND;
}

SocketOwners::Answer SocketOwners::placed(const sockaddr_in& self, const sockaddr_in& peer, uint32_t& uid,
                                          uint64_t* inode, bool* held) {
    several_.clear();
    if (held) *held = false;
    if (!open()) return NO_ANSWER;
    inet_diag_msg m{};
    const Answer a = udp_receiver(self, peer, m);
    if (a != FOUND) return a;
    if (held) *held = true;
    if (inode) *inode = m.idiag_inode;
    if (!one_owners_port(m, self.sin_port, self.sin_addr.s_addr, peer.sin_addr.s_addr)) return NONE;
    uid = m.idiag_uid;
    return FOUND;
}

SocketOwners::Answer SocketOwners::receiver(const sockaddr_in& self, const sockaddr_in& peer, uint32_t& uid) {
    several_.clear();
    return open() ? exact(IPPROTO_UDP, self, peer, uid) : NO_ANSWER;
}

bool SocketOwners::vouches_for(int udp_socket) {
    struct stat st {};
    sockaddr_in self{};
    socklen_t len = sizeof self;
    if (!open() || ::fstat(udp_socket, &st) != 0 ||
        ::getsockname(udp_socket, reinterpret_cast<sockaddr*>(&self), &len) != 0 || self.sin_family != AF_INET)
        return false;
    // The socket itself, told by its inode: whatever else is on the port, no other socket
    // has it.
    bool seen = false;
    const bool answered = on_port(AF_INET, IPPROTO_UDP, self.sin_port, [&](const nlmsghdr*, const inet_diag_msg* m) {
        seen = seen || m->idiag_inode == st.st_ino;
    });
    return answered && seen;
}

namespace {

// A user as an operator reads it: "uid 65534 (nobody)", or "uid 4242" without a name.
std::string user_text(uint32_t uid) {
    std::string t = "uid " + std::to_string(uid);
    passwd pw{};
    passwd* found = nullptr;
    char buf[1024];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name && *found->pw_name)
        t += std::string(" (") + found->pw_name + ")";
    return t;
}

}  // namespace

std::string port_holders_text(int protocol, unsigned short port) {
    std::vector<uint32_t> uids;
    if (SocketOwners().holders(protocol, htons(port), uids) != SocketOwners::FOUND) return "";
    std::string t = std::string(protocol == IPPROTO_TCP ? "TCP" : "UDP") + " port " + std::to_string(port) +
                    (uids.size() == 1 ? " is held by " : " is held by sockets of ");
    for (size_t i = 0; i < uids.size(); ++i) t += (i ? ", " : "") + user_text(uids[i]);
    return t;
}

std::string bind_failure_text(int protocol, unsigned short port, int err) {
    std::string t = err ? std::strerror(err) : "no reason given";
    if (err == EADDRINUSE) {
        const std::string held = port_holders_text(protocol, port);
        t += held.empty() ? " (the kernel does not say by whom)" : " (" + held + ")";
    }
    return t;
}
