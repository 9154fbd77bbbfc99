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
// A client of this host asks before it sends (receivers): who would take what it sends to
// a server's port, UDP every socket there that would receive its datagram, TCP the socket
// the listener made for its connection. UDP is asked of the kernel's own delivery look-up
// (the one socket the datagram would go to, at a cost no other socket of the host sets),
// and that socket is the answer alone when it is bound to any address, unconnected and
// held by a process, bound to no device, and the kernel refuses a bind of the port beside
// it with SO_REUSEADDR (on a spare loopback address with IP_FREEBIND, so that the address
// need not be one of this host's, from one probe socket kept for it: a refused bind leaves
// it unbound for the next question): then no socket of another
// user can share its address, as a daemon's socket without SO_REUSEADDR
// (one_owners_port, the rule the server's placed() uses too). Else every socket on the
// port, which the kernel filters by the port as it walks its table. The single-socket
// questions name the loopback's interface, as delivery between two addresses of this host
// does, so that a socket bound to that device (SO_BINDTODEVICE) is seen.
//
// The holders of a local port (holders()): every user owning a socket of the protocol on
// the port that a bind of the port on any IPv4 address meets, as the kernel lists them when
// asked: IPv4 sockets on the port whatever their address, and IPv6 ones bound to any
// address or an IPv4-mapped one that are not IPv6-only; sockets without a process (an
// orphan, a TIME_WAIT line) are no one's.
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
#include <string>
#include <vector>

struct inet_diag_msg;
struct nlmsghdr;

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
    // For a client about to send from `self` to `server` (a port of this host), the owners of
    // the sockets that would take it:
    //  - UDP: every socket on server's port that would receive a datagram from self: an
    //    IPv4 one bound to server's address or to any, an IPv6 one that is not IPv6-only
    //    bound to any or to server's address mapped; each unconnected or connected to self.
    //    FOUND or SEVERAL by their owners; NONE when no socket would take it, or one that
    //    no process holds would.
    //  - TCP: the other end of the connection self-server, the socket the listener made
    //    for it. Before the server's process accepts it, the kernel names no process for
    //    it: the listener's user where the kernel keeps it with the socket (a user other
    //    than root), else NONE until it is accepted (a kernel that reads the owner from
    //    the process's handle reads root there). NONE too while the connection is not yet
    //    in the server's table. `made`, when given, gets whether the server's end has
    //    ended its handshake (an established socket, taken or waiting in the listener's
    //    queue): false while it is half-open (the client's last step of the handshake not
    //    taken, as a full listen queue drops it) or absent.
    Answer receivers(int protocol, const sockaddr_in& self, const sockaddr_in& server, uint32_t& uid,
                     bool* made = nullptr);
    // TCP, for a server: the owner of the other end `peer` (as accept gave it) of its
    // accepted connection `connection`, asked by the connection's own address (getsockname)
    // and `peer`, and believed only
    // while the server's end of that very connection stands: after the kernel's answer it is
    // still established, or closed by the other end alone (ESTABLISHED, CLOSE_WAIT). A
    // connection that was reset has left the kernel's table, and a new connection between
    // the same two addresses and ports may have been made since, whose client the question
    // would name; its sender is no one's (NONE), as is one whose other end no process holds.
    // The server's end only leaves those states, never comes back: one that stands after
    // the answer stood, with the same other end, from its accept to the answer.
    Answer connection_peer(int connection, const sockaddr_in& peer, uint32_t& uid);
    // Whether a server's end of a connection stands (as connection_peer asks after its
    // answer): ESTABLISHED or CLOSE_WAIT.
    static bool stands(int connection);
    // After SEVERAL: the owners of the port, ascending, each once; empty after any other answer.
    const std::vector<uint32_t>& several() const { return several_; }
    // The users holding `protocol`'s local `port` (network order) against a bind on any
    // IPv4 address, ascending, each once: FOUND with `uids` filled, NONE when the kernel
    // lists none, NO_ANSWER when it cannot say.
    Answer holders(int protocol, uint16_t port, std::vector<uint32_t>& uids);
    // UDP, for a server answering a datagram from `self` that came to it at `peer`: FOUND
    // with the owner when the kernel places the sender, its port one owner's on every
    // address a datagram from it could carry, proven by the socket that would receive the
    // answer (one_owners_port) and so for as long as that socket has held the port; NONE
    // when that is not proven (a socket bound to one address, connected, bound to a
    // device or sharing its port: another user's socket may hold the number elsewhere, or
    // have held it when the datagram was sent and be closed now), or no socket would take
    // the answer; NO_ANSWER when the kernel cannot say. Its cost is set by no other socket.
    // `inode`, when given, gets the inode of the socket that would take the answer, when
    // there is one: the same socket asked about later answers the same, a socket bound to
    // the port afresh another; `held`, when given, whether there is one.
    Answer placed(const sockaddr_in& self, const sockaddr_in& peer, uint32_t& uid, uint64_t* inode = nullptr,
                  bool* held = nullptr);
    // UDP, the cheap half of placed(): whether self's port is one owner's on every address a
    // datagram from it could carry, told by one bind alone (alone_on_port): a socket bound to
    // any address without SO_REUSEADDR holds it. Neither the owner nor the socket is named.
    bool port_alone(const sockaddr_in& self, const sockaddr_in& peer) {
        return alone_on_port(self.sin_port, self.sin_addr.s_addr, peer.sin_addr.s_addr);
    }
    // UDP: the owner of the one socket that would take a datagram from `peer` addressed to
    // `self` (one hash probe), not of the others on its port: FOUND, NONE or NO_ANSWER.
    Answer receiver(const sockaddr_in& self, const sockaddr_in& peer, uint32_t& uid);
    // Whether the kernel's answers about UDP sockets can be believed here: it names the IPv4
    // UDP socket `udp_socket` (one of this process) itself, told by its own inode among the
    // sockets on its port, so that no other socket on that port can answer for it.
    bool vouches_for(int udp_socket);

  private:
    bool open();
    // The rule by which a UDP port is one owner's: no socket of another owner holds its
    // number on any address a datagram from it could carry. Told at a cost no other socket
    // of the host sets when the socket `m` the kernel named on `port` (network order) is
    // bound to any address, unconnected, to no device and held by a process, and a bind of
    // the port with SO_REUSEADDR on a spare address (neither `a` nor `b`, with IP_FREEBIND)
    // is refused. False says only that this cheap proof does not hold.
    bool one_owners_port(const inet_diag_msg& m, uint16_t port, in_addr_t a, in_addr_t b);
    // The bind of that proof, made by probe_fd_: a refused bind leaves the socket unbound,
    // kept for the next question; one let through binds it, and it is closed (a new one is
    // made at the next question). No socket is made or closed while the proof holds.
    bool alone_on_port(uint16_t port, in_addr_t a, in_addr_t b);
    // Calls `each` with every socket of `protocol` and `family` on the local `port` (network
    // order) the kernel lists; false when it does not answer.
    // Reads the kernel's answer to the last question, handing each of its messages to `each`
    // (a std::optional<Answer>) until it gives the answer; NO_ANSWER when nothing more
    // could be read.
    template <typename Each>
    Answer read_answer(Each&& each);
    template <typename Each>
    bool on_port(int family, int protocol, uint16_t port, Each&& each);
    // The one socket a question names: for UDP the one that would take a datagram from
    // `peer` addressed to `self`, for TCP the connection of those two ends.
    Answer exact(int protocol, const sockaddr_in& self, const sockaddr_in& peer, uint32_t& uid);
    // The kernel's one answer about an IPv4 socket: for TCP the connection whose own end is
    // `src` and other end `dst`, for UDP the socket that would take a datagram from `src`
    // to `dst`. FOUND, copied to `out`; none (NONE), or no answer.
    Answer ask_one(int protocol, const sockaddr_in& src, const sockaddr_in& dst, inet_diag_msg& out);
    // The socket of a process on self's port that would take a datagram from `peer` to
    // `self`, copied to `out`: FOUND; NONE when none is, or no answer.
    Answer udp_receiver(const sockaddr_in& self, const sockaddr_in& peer, inet_diag_msg& out);
    // The sockets on self's port that could have sent from it: FOUND when all are one
    // owner's, SEVERAL when they are several owners'.
    Answer udp_owner(const sockaddr_in& self, uint32_t& uid);
    // The owners of the UDP sockets of both families on `port` (network order) that `keep`
    // takes: FOUND when one, SEVERAL when several; NONE when none, or when one kept has
    // no process.
    using Keep = std::function<bool(int family, const nlmsghdr* h, const inet_diag_msg* m)>;
    Answer udp_sockets(uint16_t port, const Keep& keep, uint32_t& uid);
    int fd_ = -1;
    int probe_fd_ = -1;
    std::vector<uint32_t> several_;
    uint32_t seq_ = 0;
};

// Who holds this host's local `port` (host order) of `protocol`, as an operator reads it
// after a bind that found it in use: "TCP port 5555 is held by uid 65534 (nobody)", "... is
// held by sockets of uid 0 (root), uid 1000 (alice)"; "" when the kernel names no one.
std::string port_holders_text(int protocol, unsigned short port);

// Why a bind or listen on this host's local `port` (host order) of `protocol` failed with
// `err`, as an operator reads it: the system's reason and, for a port in use, who holds
// it: "Address already in use (TCP port 5555 is held by uid 0 (root))".
std::string bind_failure_text(int protocol, unsigned short port, int err);
