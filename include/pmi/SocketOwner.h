// The user owning a socket of this host, asked of the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG) by that socket's own protocol and addresses, and believed only as far
// as the kernel vouches for it at the time of the question:
//
//  - TCP: the connection whose own end is `self` and whose other end is `peer`, one exact
//    look-up (a hash probe in the kernel whose cost does not grow with the sockets others
//    hold), while a process holds it: never a listening socket on the same port, a
//    connection its process has closed (an orphan, inode 0, which reads as uid 0) or a
//    TIME_WAIT line. A live connection is asked about by both of its real ends: the
//    caller's end is the accepted socket's own address (getsockname), not an assumed one.
//  - UDP: the socket that would take a datagram from `peer` addressed to `self` (one exact
//    look-up: none, and the port is no one's), then every socket on `self`'s port that
//    could have sent an IPv4 datagram from it (the kernel filters the port, walking its
//    table): each IPv4 socket on the port, whatever address it is bound to (IP_PKTINFO
//    picks any source address of this host), and each IPv6 socket on it that is not
//    IPv6-only (an unconnected one bound to [::1] or with IPV6_V6ONLY cannot send IPv4,
//    and is left out; a connected one does not tell, and counts). A datagram's sender is
//    the one owner of all of them. A port held by a socket without a process is no one's;
//    one of several owners (SO_REUSEADDR, or sockets on several addresses of the port) is
//    SEVERAL, its owners in several(): the socket that would receive there need not be
//    the one that sent, but one of them sent it.
//
// A UDP sender is asked about after its datagram came: a socket closed meanwhile answers
// NONE, and a port bound again meanwhile answers for its new owner; callers count nothing
// on such an answer that could refuse anyone a check (LoginServer.h).
//
// One object holds one netlink socket; it is not shared between threads.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct nlmsghdr;
struct inet_diag_msg;

class SocketOwners {
  public:
    enum Answer {
        FOUND,    // `uid` holds the owner
        NONE,     // no such socket (closed meanwhile), or none the kernel vouches for
        NO_ANSWER, // the kernel cannot say (no socket diagnostics for the protocol)
        SEVERAL   // UDP: a port of several owners, listed by several()
    };
    SocketOwners() = default;
    ~SocketOwners();
    SocketOwners(const SocketOwners&) = delete;
    SocketOwners& operator=(const SocketOwners&) = delete;

    // `protocol` is IPPROTO_UDP or IPPROTO_TCP; for UDP only self's port counts.
    Answer owner(int protocol, const sockaddr_in& self, const sockaddr_in& peer, uint32_t& uid);
    // After SEVERAL: the owners of the port, ascending, each once; empty after any other answer.
    const std::vector<uint32_t>& several() const { return several_; }
    // UDP: the owner of the one socket that would take a datagram from `peer` addressed to
    // `self` (one hash probe), not of the others on its port: FOUND, NONE or NO_ANSWER.
    Answer receiver(const sockaddr_in& self, const sockaddr_in& peer, uint32_t& uid);
    // Whether the kernel's answers about UDP sockets can be believed here: it names the IPv4
    // UDP socket `udp_socket` (one of this process) itself, told by its own inode among the
    // sockets on its port, so that no other socket on that port can answer for it.
    bool vouches_for(int udp_socket);

  private:
    bool open();
    // The one socket a question names: for UDP the one that would take a datagram from
    // `peer` addressed to `self`, for TCP the connection of those two ends.
    Answer exact(int protocol, const sockaddr_in& self, const sockaddr_in& peer, uint32_t& uid);
    // The sockets on self's port that could have sent from it: FOUND when all are one
    // owner's, SEVERAL when they are several owners'.
    Answer udp_owner(const sockaddr_in& self, uint32_t& uid);
    // Walks the kernel's UDP sockets of `family` on `port` (network order), each one handed
    // to `each`: FOUND once all were, NONE when the kernel has no diagnostics for the family,
    // NO_ANSWER when it could not be asked.
    Answer each_udp_socket(int family, uint16_t port,
                           const std::function<void(const nlmsghdr*, const inet_diag_msg*)>& each);
    // Reads the kernel's answer to the last question, handing each of its messages to
    // `each` until it gives the answer; NO_ANSWER when nothing more could be read.
    Answer read_answer(const std::function<std::optional<Answer>(const nlmsghdr*)>& each);
    int fd_ = -1;
    std::vector<uint32_t> several_;
    uint32_t seq_ = 0;
};
