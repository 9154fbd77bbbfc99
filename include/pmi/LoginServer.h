// The core of the login daemon vx_login: its UDP and TCP sockets on one port and the
// answers to the requests of LoginClient.h.
//
// Who may do what:
//  - services (0x80 and the older form without a code byte), existence (0x84) and
//    password (0x83) questions: anyone; services questions only from a sender whose
//    address has a name that its forward look-up confirms, and only while services are on;
//  - the switches 0x81 and 0x82: only a sender proven to be root: over TCP a connection
//    whose other end the kernel names uid 0's, over UDP a port of an address of this host
//    that only root may bind (below the kernel's ip_unprivileged_port_start); others are
//    refused, counted and logged (at most one line a second);
//  - the super-user request 0x85: only while a super-user password hook is registered,
//    and then only for a trusted, forward-confirmed sender;
//  - codes 0x86 to 0xFF: no reply, counted.
// Password guessing: failed checks (0x83) are counted per (user, sender), where a sender
// of this host is the user owning the very socket the check came from, as far as the
// kernel vouches for it when asked (SocketOwner.h: a connection by its own two ends, a UDP
// port where the kernel places it: SocketOwners::placed, its port one owner's on every
// address a datagram from it could carry); "unknown local", shared, when it cannot be
// placed (a port of several owners, or one bound to one address only, where another
// user's socket may hold the number elsewhere), was closed before it could be asked, or is
// a connection its process has closed or one reset before its request was read (the
// kernel is believed about a connection only while the daemon's end of it stands:
// SocketOwners::connection_peer); any other sender is its address. A datagram of this
// host whose sender is not placed is never answered (counted as unplaced_senders): its
// answer could reach a socket that did not ask. It is placed as it is read: one answered
// at once by one bind beside its port, refused (SocketOwners::port_alone); one that waits
// behind others by the socket that would take its answer, and answered (and its failure
// counted under its owner) only while the same socket, told by its inode, still holds the
// port alone: a port let go and bound again while the datagram waited is another socket's,
// maybe another account's. A port let go before the daemon reads the datagram cannot be
// told from the socket that takes it next: only TCP ties an answer to its request, and
// the project's clients ask over TCP. Over TCP the sender is the kernel's owner of the
// connection's other end, asked while the daemon's end is open. The owner is asked only when the user has
// failures on record or the check fails: a right password of a user without failures
// costs no look-up, and no check reads the socket tables. Nothing is ever answered
// unchecked: once a user has had LoginFailures' LIMIT failures within a minute from all
// senders together, each sender that failed for it has its checks of that user made at
// most once a second, on turns of its own; a check that must wait is held back until its
// sender's turn (at most kMaxPaced, 4 of one sender, the rest dropped and counted as a
// full queue, as the kernel drops a datagram: the client sends it again), so that a right
// password from any sender waits at most one turn, never behind another sender's checks;
// a held-back check keeps the sender it was held back under (its port may be bound again
// by someone else meanwhile). One timer is pending for all the held-back checks, at the
// earliest of their senders' next turns; a pass looks only at the checks whose turn came.
// A sender without such a failure is always checked at once; one line is logged when a
// sender's checks of a user start being paced (a few lines a second at most). A client
// repeats a datagram that is not answered: a repeat of a failed check (the same packet
// from the same address and port within a minute) is checked again but neither counted
// nor paced again. A sender proven to be root (the stand-in, which paces each application's sender
// itself; as the switches have it) is never paced.
// A datagram of this host that is not answered for want of a placed sender is told on the
// error stream, naming its address, port and why, at most one line a second.
// Host names: the forward-confirmed name of a sender other than 127.0.0.1 is looked up
// beside the serving thread (at most MAX_NAME_LOOKUPS at a time) and kept for
// NAME_CACHE_SECONDS, found or not. A request that needs a name not known yet waits (at
// most MAX_WAITING_FOR_NAME requests, the rest are dropped and counted) while others are
// answered.
// Received requests and the server's copies of them are wiped once answered.
// Accepted TCP connections are non-blocking and closed when no request arrives within
// VX_LOGIN_TCP_TIMEOUT seconds (3 by default); at most MAX_PENDING_TCP of one owner wait
// at a time (the owner as the UDP turns have it, below), its oldest making room, and
// MAX_PENDING_TCP_ALL in all; the listen queue is SOMAXCONN long and emptied at each pass.
// UDP datagrams are read as they come into a bounded queue per sender and answered in
// turns, root's reserved ports first, from a room of their own (drain_udp, serve_udp).
// Each is answered from the address of this host it was sent to (IP_PKTINFO), whichever
// address that is, so that a client's socket connected to that address takes the answer.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pmi/Socket.h"
#include "rw/cstring.h"

class LoginServer {
  public:
    static constexpr int MAX_LOGIN_PACKET_LENGTH = 1024;
    static constexpr unsigned char SERVICES_REQUEST = 0x80;
    static constexpr unsigned char ACCESS_CONTROL_SWITCH = 0x81;
    static constexpr unsigned char CONNECTION_SWITCH = 0x82;
    static constexpr unsigned char VERIFY_PASSWORD = 0x83;
    static constexpr unsigned char VALIDATE_USER_EXISTENCE = 0x84;
    static constexpr unsigned char GET_VX_SUPER_USER_PASSWD = 0x85;
    static constexpr int DEFAULT_VX_LOGIN_SERVER_PORT = 5561;
    // Accepted connections waiting for their requests: of one sender's owner, and in all.
    static constexpr int MAX_PENDING_TCP = 64;
    static constexpr int MAX_PENDING_TCP_ALL = 512;
    static constexpr int MAX_LOGIN_TEXT_LENGTH = 99;
    static constexpr int MAX_NAME_LOOKUPS = 8;
    static constexpr int MAX_WAITING_FOR_NAME = 256;
    static constexpr int NAME_CACHE_SECONDS = 60;
    // Head of the super-user text, before scrambling.
    static const char SUPER_USER_MARKER[9];

    // What the server refused or dropped.
    struct Counters {
        std::atomic<unsigned long> unknown_codes{0};      // 0x86 .. 0xFF
        std::atomic<unsigned long> refused_switches{0};   // 0x81, 0x82 from others
        std::atomic<unsigned long> refused_super_user{0}; // 0x85 not answered
        std::atomic<unsigned long> short_packets{0};      // fewer than 3 bytes
        std::atomic<unsigned long> unnamed_senders{0};    // services without a sender name
        std::atomic<unsigned long> tcp_timeouts{0};       // connections closed idle
        std::atomic<unsigned long> tcp_overflow{0};       // connections closed for room
        std::atomic<unsigned long> name_lookups{0};       // reverse look-ups started
        std::atomic<unsigned long> name_queue_full{0};    // requests dropped waiting for names
        std::atomic<unsigned long> flood_dropped{0};      // datagrams over a sender's queue
        std::atomic<unsigned long> repeated_checks{0};    // 0x83 repeats, not counted again
        std::atomic<unsigned long> owner_lookups{0};      // owners of local senders asked
        std::atomic<unsigned long> held_checks{0};        // 0x83 held back for their turn
        std::atomic<unsigned long> pace_queue_full{0};    // 0x83 dropped: no room to hold back
        std::atomic<unsigned long> unplaced_senders{0};   // local datagrams not answered:
                                                          // their port not one owner's
    };

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The forward-confirmed name of an IPv4 address (network order), and whether that name
    // is this host's; false when it has none. Runs beside the serving thread.
    using NameResolver = std::function<bool(uint32_t address, std::string& name, bool& local)>;
    // The user owning the socket a local sender sent from; false when it is not known.
    using PortOwner = std::function<bool(const sockaddr_in& sender, uint32_t& uid)>;

    // The one server: made on the first call, on that port (0: an ephemeral port, the
    // same for UDP and TCP); later calls return it and ignore the port. Its read
    // callbacks are posted on the scheduler.
    static LoginServer* instance(unsigned short port);
    // The same without posting the read callbacks (a daemon that detaches first, which
    // closes descriptors, calls start afterwards).
    static LoginServer* prepare(unsigned short port);
    ~LoginServer();
    // Posts the read callbacks of both sockets (once).
    void start();
    // The server when one exists, else null; never makes one.
    static LoginServer* existing() { return ploginServer_; }

    // Receives one request on the socket and answers it. For TCP `peer` is the
    // accepted connection's address; null for UDP (the sender's address is used).
    void provide_services(int socket, sockaddr* peer);
    // The answer to one request of n bytes (at most 1024) from `sender`: true and the
    // reply's bytes in reply/reply_length (reply holds 1024 bytes) when there is one.
    // A request that needs the sender's name while it is not known yet gets none (its
    // look-up is started).
    bool handle_request(const unsigned char* packet, size_t n, const sockaddr_in& sender,
                        unsigned char* reply, size_t& reply_length);
    // Whether a datagram's sender is proven to be root: a port of an address of this host
    // below the kernel's ip_unprivileged_port_start in the daemon's network namespace (read
    // again at most once a second; 1024 where the kernel has no such setting), which only
    // root may bind. Where that is 0 (as container engines set it) no port proves root.
    static bool sender_is_root(const sockaddr_in& sender);
    // That lowest port any user may bind, as sender_is_root reads it.
    static unsigned unprivileged_port_start();

    // Replace the clock of the failure pauses and the name cache, and the name look-up
    // (tests); null restores the system's.
    void set_clock(Clock clock);
    void set_name_resolver(NameResolver resolver);
    void set_port_owner(PortOwner owner);
    // The sender as failures are counted: "root", "uid N", "unknown local" or its address
    // ("unknown local" too when the kernel cannot tell owners).
    std::string sender_key(const sockaddr_in& sender) const;
    // Takes in the answers of finished look-ups and answers what waited for them; false
    // when none had finished. The server's own read callback does this.
    bool collect_names();
    // Answers the held-back password checks whose turn has come, in order (over UDP to
    // their senders, over TCP on their connections), and returns how many; the others
    // wait on. The server's own timer does this when the next turn of a sender comes.
    size_t serve_held_back();
    size_t held_back() const;
    // The timers pending for the held-back checks: one at most, however many are held.
    size_t pace_timers_pending() const;
    // Requests waiting for a name, look-ups running.
    size_t waiting_for_names() const;
    size_t lookups_running() const;
    // The server's receive buffer and its working copy of the last request (tests: they
    // hold nothing once a request is answered).
    const unsigned char* receive_buffer() const { return rx_; }
    const unsigned char* work_buffer() const { return work_; }

    unsigned short get_port() const { return udp_->get_port(); }
    int udp_sd() const { return udp_->get_sd(); }
    int tcp_sd() const { return tcp_->get_sd(); }
    int services_enabled() const { return services_enabled_; }
    const Counters& counters() const { return counters_; }

    // VX_LOGIN_SERVER_PORT: 5561 when unset or empty, the port it names, or -1 when it
    // is not a port number (0 to 65535).
    static int get_login_server_port_from_env();

    // 0 when the stored hash of the user matches the encrypted password, 18 when there is
    // no such user, 19 otherwise. `body` is user, NUL, encrypted password, NUL, in n bytes.
    unsigned verify_password(const unsigned char* body, size_t n) const;
    static unsigned validate_user_existence(const unsigned char* user);
    // 1 when `text` holds the scrambled super-user text to send.
    unsigned get_super_user_password(const char* host, const char* peer_host, RWCString& text);

    static void process_udp_service_request(void* server, void*);
    // UDP under load: every datagram waiting in the socket is read at once into its
    // sender's queue (address and port; at most kPerSenderQueue each, the rest dropped and
    // counted), and the queues are answered in turns, root's reserved ports first, a batch
    // a pass, so that one sender's flood cannot starve another's check. The turns go round
    // the senders' owners: a local sender's (from any address of this host) is the user
    // owning the socket that would receive at its address and port (asked of the kernel, one
    // probe, when its queue is made while kOwnersFromBacklog datagrams wait or came in the
    // read, at most kOwnerLookupsPerPass a pass, the rest "unknown local" until their next
    // queue), so a user sending from many ports has
    // one turn besides the few queues made before the backlog; any other sender is its
    // own owner. An owner holds at most a quarter of kMaxQueued, so that one user's
    // flood leaves room for the others. Root's reserved ports have a queue of their own
    // (kRootQueue), outside the bound of the others' (kMaxQueued). drain_udp
    // starts a pass; serve_udp reads the socket again every kAnswersBetweenReads answers
    // and ends a pass after kServeSlice, so that the TCP connections have their turns.
    static constexpr size_t kPerSenderQueue = 128;
    static constexpr size_t kMaxQueued = 8192;
    static constexpr size_t kRootQueue = 512;
    static constexpr size_t kAnswersBetweenReads = 8;
    static constexpr size_t kOwnerLookupsPerPass = 1024;
    static constexpr size_t kOwnersFromBacklog = 8;
    static constexpr std::chrono::milliseconds kServeSlice{10};
    void drain_udp();
    void serve_udp(size_t most);
    static void serve_udp_cb(void* server, void*);
    // A pass of the listening socket accepts what its queue holds (SOMAXCONN, 4096 as the
    // kernel has it by default), so that one user opening connections as fast as it can
    // cannot keep it full between passes that a flood of datagrams makes long.
    static constexpr int kAcceptsPerPass = 4096;
    static void process_tcp_service_request(void* server, void*);

  private:
    explicit LoginServer(unsigned short port);
    struct Pending;
    struct Inner;
    enum Answer { ANSWERED, NO_ANSWER, NEEDS_NAME, HELD_BACK };
    static constexpr unsigned kHeldBack = ~0u;  // check_password: not made yet
    static void pace_due(void* server, void*);
    // Keeps the one timer of the held-back checks at the earliest of their senders' next
    // turns (none when nothing is held); `only_newest`: only the check just held back is new.
    void schedule_held_back(bool only_newest = false);
    // Keeps a check to answer at its turn; false when there is no room (not answered).
    // `local`: over UDP, the address of this host it was sent to.
    bool hold_back(const unsigned char* packet, size_t n, const sockaddr_in& sender, in_addr local,
                   Pending* tcp);
    static void tcp_readable(void* pending, void*);
    static void tcp_expired(void* pending, void*);
    static void names_ready(void* server, void*);
    // Keeps an accepted connection until its request comes, within the bounds of its owner
    // and of all (Inner::pending).
    void admit(int fd, const sockaddr_in& peer);
    // The owner a connection's room is counted under (Inner::pending).
    uint64_t connection_owner(const Pending& p);
    void link_pending(Pending* p, bool as_oldest);
    void unlink_pending(Pending* p);
    void drop_pending(Pending* p);
    void read_udp();
    // The owner a new sender's queue takes its turns under (read_udp); `local` is the
    // address of this host its datagram was sent to.
    uint64_t sender_owner(const sockaddr_in& sender, in_addr local, uint64_t key, int read_so_far);
    // Receives one request and answers it, or queues it until the sender's name is known
    // (false: a TCP connection then stays open).
    bool receive_and_answer(int socket, Pending* p);
    Answer answer(const unsigned char* packet, size_t n, const sockaddr_in& sender,
                  unsigned char* reply, size_t& reply_length);
    // Over UDP (`to` set) from `from`, the address of this host the request was sent to
    // (0: the routing's choice); over TCP (`to` null) on the connection.
    void send_reply(int socket, const sockaddr_in* to, in_addr from, const unsigned char* reply,
                    size_t n, unsigned char code);
    // Whether the kernel places a UDP sender of this host, its datagram sent to `local`, by
    // the socket that placed it when the datagram was read (answering_placed_as): PLACED, or
    // why not. Asked again where that socket was asked for (the datagram waited).
    enum Unplaced : uint8_t { PLACED, NO_SOCKET, NOT_ALONE, BOUND_AGAIN, KERNEL_SILENT };
    Unplaced placed(const sockaddr_in& sender, in_addr local);
    // As a datagram of `sender` is read: where the kernel places its sender; not placed when
    // it is not of this host. `waits`: other datagrams are before it, so that it is not
    // answered at once: the socket that would take its answer is asked for by its inode
    // (SocketOwners::placed), so that one bound to the port afresh before the answer is
    // told apart. Else (answered as it is read) the port's one bind tells it
    // (SocketOwners::port_alone), without a question to the kernel's socket diagnostics.
    struct Placement {
        uint64_t inode = 0;  // the socket that would take the answer, alone on its port; 0: not asked
        Unplaced why = NO_SOCKET;
    };
    Placement place_on_arrival(const sockaddr_in& sender, in_addr local, bool waits = true);
    // The placement a datagram kept for later (held back, or waiting for its sender's
    // name) takes with it: the socket that would take its answer, asked for now where the
    // bind alone placed it.
    Placement kept_placement(const Placement& p, const sockaddr_in& sender, in_addr local);
    // The line, at most one a second, that a datagram of this host (sent to `local`) goes
    // unanswered.
    void tell_unplaced(const sockaddr_in& to, in_addr local, Unplaced why);
    // Whether the sender is root: over TCP (while a connection is answered) the kernel
    // names uid 0 the owner of its other end; over UDP sender_is_root.
    bool sender_is_root_now(const sockaddr_in& sender) const;
    // The sender's forward-confirmed name: 1 known (in `name`, and whether it names this
    // host in `local`), 0 none, -1 not known yet (its look-up is started).
    int sender_name(const sockaddr_in& sender, char* name, bool& local);
    void start_lookups();
    bool sender_may_switch(const sockaddr_in& sender, const char* what) const;
    unsigned check_password(const unsigned char* body, size_t n, const sockaddr_in& sender);

    std::unique_ptr<UDPServerSocket> udp_;
    std::unique_ptr<TCPServerSocket> tcp_;
    int services_enabled_;
    mutable Counters counters_;
    int pending_count_ = 0;
    bool started_ = false;
    long tcp_timeout_ms_;
    std::unique_ptr<Inner> inner_;
    unsigned char rx_[MAX_LOGIN_PACKET_LENGTH];
    unsigned char work_[MAX_LOGIN_PACKET_LENGTH + 1];

    static LoginServer* ploginServer_;
};

// The super-user password hook: fills the password and returns non-zero when it has one.
// The library's own hook writes "No-Op function called" and returns 0; while it is the
// one in use, super-user requests are never answered.
typedef unsigned (*DecryptedPasswdHook)(RWCString& password);
void set_decrypted_passwd_hook(DecryptedPasswdHook hook);
bool decrypted_passwd_hook_registered();
unsigned get_decrypted_passwd(RWCString& password);

// Scrambles a text as the super-user reply carries it: byte i XOR (i mod 256).
void login_scramble(char* text, size_t n);
