// The user owning one IPv4 socket of this host, asked of the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG) by that socket's own protocol and addresses: one exact look-up, a
// hash probe in the kernel whose cost does not grow with the sockets others hold (unlike
// a reading of /proc/net/*), and an answer about that socket only, never about another
// protocol's socket or one bound elsewhere.
//
//  - UDP: the socket bound to `self` (address and port; a socket bound to any address
//    matches too) that would take a datagram from `peer`;
//  - TCP: the connection whose own end is `self` and whose other end is `peer`, only
//    while it is established or closing (never a listening socket on the same port).
//
// One object holds one netlink socket; it is not shared between threads.
#pragma once

#include <netinet/in.h>

#include <cstdint>

class SocketOwners {
  public:
    enum Answer {
        FOUND,    // `uid` holds the owner
        NONE,     // no such socket (closed meanwhile)
        NO_ANSWER // the kernel cannot say (no socket diagnostics for the protocol)
    };
    SocketOwners() = default;
    ~SocketOwners();
    SocketOwners(const SocketOwners&) = delete;
    SocketOwners& operator=(const SocketOwners&) = delete;

    // `protocol` is IPPROTO_UDP or IPPROTO_TCP.
    Answer owner(int protocol, const sockaddr_in& self, const sockaddr_in& peer, uint32_t& uid);

  private:
    int fd_ = -1;
    uint32_t seq_ = 0;
};
