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
//    look-up: none, and the port is no one's), then every socket of either address family
//    bound to `self`'s port (the kernel filters the port, walking its table): a datagram's
//    sender is the one owner of all of them. A port bound by several owners (SO_REUSEADDR),
//    or held by a socket without a process, is no one's: the socket that would receive
//    there need not be the one that sent.
//
// A UDP sender is asked about after its datagram came: a socket closed meanwhile answers
// NONE, and a port bound again meanwhile answers for its new owner; callers count nothing
// on such an answer that could refuse anyone a check (LoginServer.h).
//
// One object holds one netlink socket; it is not shared between threads.
#pragma once

#include <netinet/in.h>

#include <cstdint>

class SocketOwners {
  public:
    enum Answer {
        FOUND,    // `uid` holds the owner
        NONE,     // no such socket (closed meanwhile), or none the kernel vouches for
        NO_ANSWER // the kernel cannot say (no socket diagnostics for the protocol)
    };
    SocketOwners() = default;
    ~SocketOwners();
    SocketOwners(const SocketOwners&) = delete;
    SocketOwners& operator=(const SocketOwners&) = delete;

    // `protocol` is IPPROTO_UDP or IPPROTO_TCP; for UDP only self's port counts.
    Answer owner(int protocol, const sockaddr_in& self, const sockaddr_in& peer, uint32_t& uid);

  private:
    bool open();
    // The one socket a question names: for UDP the one that would take a datagram from
    // `peer` addressed to `self`, for TCP the connection of those two ends.
    Answer exact(int protocol, const sockaddr_in& self, const sockaddr_in& peer, uint32_t& uid);
    // Every socket bound to self's port, both families: FOUND when all are one owner's.
    Answer udp_owner(const sockaddr_in& self, uint32_t& uid);
    int fd_ = -1;
    uint32_t seq_ = 0;
};
