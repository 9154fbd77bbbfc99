// The owner of a socket of this host, from the kernel's socket diagnostics.
#include "pmi/SocketOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

SocketOwners::~SocketOwners() {
    if (fd_ >= 0) ::close(fd_);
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

bool ask(int fd, const Request& req) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, &req, sizeof req, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) >= 0;
}

}  // namespace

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
    Answer a = exact(IPPROTO_UDP, self, peer, uid);
    return a == FOUND ? udp_owner(self, uid) : a;
}

SocketOwners::Answer SocketOwners::receiver(const sockaddr_in& self, const sockaddr_in& peer, uint32_t& uid) {
    several_.clear();
    return open() ? exact(IPPROTO_UDP, self, peer, uid) : NO_ANSWER;
}

SocketOwners::Answer SocketOwners::exact(int protocol, const sockaddr_in& self, const sockaddr_in& peer,
                                         uint32_t& uid) {
    Request req = question(++seq_, AF_INET, protocol, NLM_F_REQUEST);
    if (protocol == IPPROTO_UDP) {
        // The socket that would take a datagram from `peer` addressed to `self`: the kernel
        // looks up a datagram's receiver from source (src) to destination (dst).
        req.r.id.idiag_src[0] = peer.sin_addr.s_addr;
        req.r.id.idiag_sport = peer.sin_port;
        req.r.id.idiag_dst[0] = self.sin_addr.s_addr;
        req.r.id.idiag_dport = self.sin_port;
    } else {
        req.r.id.idiag_src[0] = self.sin_addr.s_addr;
        req.r.id.idiag_sport = self.sin_port;
        req.r.id.idiag_dst[0] = peer.sin_addr.s_addr;
        req.r.id.idiag_dport = peer.sin_port;
    }
    if (!ask(fd_, req)) return NO_ANSWER;
    return read_answer([&](const nlmsghdr* h) -> std::optional<Answer> {
        if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) return NONE;
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return NONE;
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // Only the socket asked about, while a process holds it: its own port, and for
        // TCP its peer's and a connection's state.
        if (m->id.idiag_sport != self.sin_port || m->idiag_inode == 0) return NONE;
        if (protocol == IPPROTO_TCP && (m->id.idiag_dport != peer.sin_port || !connection_state(m->idiag_state)))
            return NONE;
        uid = m->idiag_uid;
        return FOUND;
    });
}

SocketOwners::Answer SocketOwners::read_answer(const std::function<std::optional<Answer>(const nlmsghdr*)>& each) {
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

namespace {

// Whether an IPv6 socket the kernel describes can send IPv4 datagrams: one bound to an IPv6
// address of its own (not any, not an IPv4-mapped one) was made IPv6-only by its bind, and
// an unconnected one says so itself (IPV6_V6ONLY). A connected one does not say: it counts,
// since a dual-stack socket connected to an IPv6 peer still sends IPv4 datagrams.
bool sends_ipv4(const nlmsghdr* h, const inet_diag_msg* m) {
    const auto* a = reinterpret_cast<const unsigned char*>(m->id.idiag_src);
    static const unsigned char any[16] = {};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a, any, 16) != 0 && std::memcmp(a, mapped, 12) != 0 && m->idiag_state == TCP_CLOSE)
        return false;
    int left = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *m));
    for (auto* at = reinterpret_cast<const rtattr*>(m + 1); RTA_OK(at, left); at = RTA_NEXT(at, left))
        if (at->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(at) >= 1)
            return *static_cast<const unsigned char*>(RTA_DATA(at)) == 0;
    return true;
}

}  // namespace

SocketOwners::Answer SocketOwners::each_udp_socket(int family, uint16_t port,
                                                   const std::function<void(const nlmsghdr*, const inet_diag_msg*)>& each) {
    Request req = question(++seq_, family, IPPROTO_UDP, NLM_F_REQUEST | NLM_F_DUMP);
    req.r.id.idiag_sport = port;
    if (!ask(fd_, req)) return NO_ANSWER;
    return read_answer([&](const nlmsghdr* h) -> std::optional<Answer> {
        if (h->nlmsg_type == NLMSG_DONE) return FOUND;
        if (h->nlmsg_type == NLMSG_ERROR) return NONE;
        if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (m->id.idiag_sport == port) each(h, m);
        }
        return std::nullopt;
    });
}

SocketOwners::Answer SocketOwners::udp_owner(const sockaddr_in& self, uint32_t& uid) {
    // The sockets on the port that could have sent an IPv4 datagram from it: every IPv4
    // socket on the port, whatever its address (one bound to another address of this host
    // still sends from self's with IP_PKTINFO), and every IPv6 socket on it that is not
    // IPv6-only. An IPv6-only socket on the port cannot have sent it, and makes no one
    // else's datagram no one's.
    several_.clear();
    bool vouched = true;
    for (int family : {AF_INET, AF_INET6}) {
        const Answer walked = each_udp_socket(family, self.sin_port, [&](const nlmsghdr* h, const inet_diag_msg* m) {
            if (family == AF_INET6 && !sends_ipv4(h, m)) return;
            if (m->idiag_inode == 0) vouched = false;
            auto at = std::lower_bound(several_.begin(), several_.end(), m->idiag_uid);
            if (at == several_.end() || *at != m->idiag_uid) several_.insert(at, m->idiag_uid);
        });
        // No IPv6 here has no IPv6 sockets; without IPv4 diagnostics nothing is known.
        if (walked == NO_ANSWER || (walked == NONE && family == AF_INET)) {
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
    const Answer walked = each_udp_socket(AF_INET, self.sin_port, [&](const nlmsghdr*, const inet_diag_msg* m) {
        seen = seen || m->idiag_inode == st.st_ino;
    });
    return walked == FOUND && seen;
}
