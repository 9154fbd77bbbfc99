// The owner of a socket of this host, from the kernel's socket diagnostics.
#include "pmi/SocketOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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
    Answer a = exact(IPPROTO_UDP, self, peer, uid);
    return a == FOUND ? udp_owner(self, uid) : a;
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
    alignas(nlmsghdr) char buf[8192];
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return NO_ANSWER;
        size_t left = static_cast<size_t>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != seq_) continue;  // a late answer to an earlier question
            if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) return NONE;
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return NONE;
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            // Only the socket asked about, while a process holds it: its own port, and for
            // TCP its peer's and a connection's state.
            if (m->id.idiag_sport != self.sin_port || m->idiag_inode == 0) return NONE;
            if (protocol == IPPROTO_TCP &&
                (m->id.idiag_dport != peer.sin_port || !connection_state(m->idiag_state)))
                return NONE;
            uid = m->idiag_uid;
            return FOUND;
        }
    }
}

SocketOwners::Answer SocketOwners::udp_owner(const sockaddr_in& self, uint32_t& uid) {
    // The sockets of both families on the port: an IPv6 socket bound to any address sends
    // IPv4 datagrams too.
    bool found = false, vouched = true;
    uint32_t first = 0;
    for (int family : {AF_INET, AF_INET6}) {
        Request req = question(++seq_, family, IPPROTO_UDP, NLM_F_REQUEST | NLM_F_DUMP);
        req.r.id.idiag_sport = self.sin_port;
        if (!ask(fd_, req)) return NO_ANSWER;
        alignas(nlmsghdr) char buf[8192];
        bool done = false;
        while (!done) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return NO_ANSWER;
            size_t left = static_cast<size_t>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left) && !done;
                 h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_seq != seq_) continue;  // a late answer to an earlier question
                if (h->nlmsg_type == NLMSG_DONE) {
                    done = true;
                } else if (h->nlmsg_type == NLMSG_ERROR) {
                    // No IPv6 here has no IPv6 sockets; without IPv4 diagnostics nothing is known.
                    if (family == AF_INET) return NO_ANSWER;
                    done = true;
                } else if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                           h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                    if (m->id.idiag_sport != self.sin_port) continue;
                    if (m->idiag_inode == 0 || (found && m->idiag_uid != first)) vouched = false;
                    if (!found) first = m->idiag_uid;
                    found = true;
                }
            }
        }
    }
    if (!found || !vouched) return NONE;
    uid = first;
    return FOUND;
}
