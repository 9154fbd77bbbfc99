// The login daemon's server: its sockets, the answer to each request and the bounds on
// what a peer can make it wait for or hold.
#include "pmi/LogThrottle.h"
#include "pmi/LoginServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "login_internal.h"
#include "pmi/Config.h"
#include "pmi/HostAddr.h"
#include "pmi/LoginChecks.h"
#include "pmi/LoginClient.h"
#include "pmi/LoginFailures.h"
#include "pmi/Scheduler.h"
#include "pmi/SocketOwner.h"
#include "pmi/Timer.h"

using login_detail::bounded_length;
using login_detail::UserPace;
using login_detail::is_des_hash;
using login_detail::setting;
using login_detail::setting_is;
using login_detail::text;

LoginServer* LoginServer::ploginServer_ = nullptr;
const char LoginServer::SUPER_USER_MARKER[9] = "vxsuper ";

namespace {

unsigned no_op_passwd(RWCString&) {
    std::fprintf(stderr, "No-Op function called\n");
    return 0;
}
DecryptedPasswdHook passwd_hook = no_op_passwd;

long tcp_timeout_from_env() {
    const char* v = setting("VX_LOGIN_TCP_TIMEOUT");
    if (v && *v) {
        char* end = nullptr;
        long s = std::strtol(v, &end, 10);
        if (*end == '\0' && s > 0 && s <= 3600) return s * 1000;
    }
    return 3000;
}

// Whether the forward look-up of `name` yields the address.
bool forward_holds(const char* name, in_addr_t addr) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0) return false;
    bool found = false;
    for (addrinfo* a = res; a && !found; a = a->ai_next)
        found = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr == addr;
    freeaddrinfo(res);
    return found;
}

// Whether `host` names this machine: the local host's names, or an address of the
// loopback network or one the local host name resolves to.
bool names_this_host(const char* host) {
    if (is_local_host(host)) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0) return false;
    std::set<in_addr_t> mine;
    char local[256];
    if (get_local_host(local)) {
        addrinfo* own = nullptr;
        if (getaddrinfo(local, nullptr, &hints, &own) == 0) {
            for (addrinfo* a = own; a; a = a->ai_next)
                mine.insert(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
            freeaddrinfo(own);
        }
    }
    bool local_addr = false;
    for (addrinfo* a = res; a && !local_addr; a = a->ai_next) {
        in_addr_t v = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        local_addr = (ntohl(v) >> 24) == 127 || mine.count(v);
    }
    freeaddrinfo(res);
    return local_addr;
}

void put_result(unsigned char* reply, size_t& n, unsigned code) {
    reply[0] = static_cast<unsigned char>(code >> 24);
    reply[1] = static_cast<unsigned char>(code >> 16);
    reply[2] = static_cast<unsigned char>(code >> 8);
    reply[3] = static_cast<unsigned char>(code);
    n = 4;
}

// Compares in time that depends only on the lengths.
bool same_bytes(const char* a, size_t an, const char* b, size_t bn) {
    unsigned char diff = an != bn;
    size_t n = an < bn ? an : bn;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Says once per user that the stored hash cannot be checked over the wire.
void unusable_hash_once(const char* user) {
    static std::mutex m;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> l(m);
    if (said.size() < 10000 && said.insert(user).second)
        std::fprintf(stderr,
                     "vx_login: the stored password of user %s is locked or of a scheme the "
                     "login protocol cannot check\n",
                     user);
}

const char* dotted(const sockaddr_in& a, char* buf) {
    if (!inet_ntop(AF_INET, &a.sin_addr, buf, INET_ADDRSTRLEN)) std::strcpy(buf, "?");
    return buf;
}

// The system's look-up: the address's name, believed only when its forward look-up
// yields the address again.
bool system_name(uint32_t addr, std::string& name, bool& local) {
    char out[256] = {0};
    if (!pmi_get_host(reinterpret_cast<const char*>(&addr), 4, AF_INET, out) ||
        !forward_holds(out, addr))
        return false;
    name = out;
    local = is_local_host(out) != 0;
    return true;
}

// Whether the address (network order) is one of this host's: the loopback network or an
// address of one of its interfaces (read again at most once a second: the question is asked
// for every datagram of a flood).
bool local_address(in_addr_t addr) {
    if ((ntohl(addr) >> 24) == 127) return true;
    static std::mutex m;
    static std::set<in_addr_t> mine;
    static std::chrono::steady_clock::time_point read_at{};
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> l(m);
    if (read_at == std::chrono::steady_clock::time_point{} || now - read_at >= std::chrono::seconds(1)) {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0) {
            mine.clear();
            for (ifaddrs* i = list; i; i = i->ifa_next)
                if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
                    mine.insert(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
            freeifaddrs(list);
            read_at = now;
        }
    }
    return mine.count(addr) != 0;
}

// One datagram of a UDP socket, read without waiting into buf (recvfrom's result): its
// sender, and the address of this host it was sent to (IP_PKTINFO's local address; 0 when
// the socket does not say).
ssize_t receive_datagram(int fd, unsigned char* buf, size_t size, sockaddr_in& sender, in_addr& local) {
    iovec iov{buf, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &sender;
    msg.msg_namelen = sizeof sender;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    local.s_addr = 0;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        local = info.ipi_spec_dst;
    }
    return n;
}

// Sends a datagram to `to` from `local`, the address of this host its request was sent to
// (0: the one the routing picks for `to`): a client's socket connected to the address it
// asked takes only what comes from there, and the routing would pick 127.0.0.1 for a
// request to 127.0.0.2, or an interface's first address for a request that came to
// another of its addresses.
ssize_t send_datagram(int fd, const unsigned char* buf, size_t n, const sockaddr_in& to, in_addr local) {
    iovec iov{const_cast<unsigned char*>(buf), n};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (local.s_addr != 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst = local;  // the source; the interface is the routing's
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    return ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

namespace login_detail {

// The owners of this host's senders, from the kernel's socket diagnostics (SocketOwner.h):
// asked only about the socket a request came from, never read from the whole socket
// tables. Believed only while the kernel names the daemon's own UDP socket itself, by its
// inode (SocketOwners::vouches_for): no socket of another user on the daemon's port,
// whenever it was bound or connected, can answer for that. Until it does (asked on the
// first look-up, then again at most every kAskAgain), every look-up is NO_ANSWER.
class SenderOwners {
  public:
    static constexpr std::chrono::seconds kAskAgain{5};
    // Whether the kernel vouches for the daemon's own UDP socket `own`.
    bool usable(int own) {
        if (usable_) return true;
        const auto now = std::chrono::steady_clock::now();
        if (asked_ && now < ask_again_) return false;
        asked_ = true;
        ask_again_ = now + kAskAgain;
        sockaddr_in self{};
        socklen_t len = sizeof self;
        usable_ = ::getsockname(own, reinterpret_cast<sockaddr*>(&self), &len) == 0 && owners_.vouches_for(own);
        if (usable_) port_ = self.sin_port;
        return usable_;
    }
    // The owner of the socket `sender` sent from: over UDP to the daemon's own socket `own`
    // at `local`, the address of this host the datagram was sent to (0: 127.0.0.1), over
    // TCP on the accepted connection `connection` (asked by its own two ends, and believed
    // only while the daemon's end stands: SocketOwners::connection_peer).
    // FOUND, SEVERAL (a UDP port of several owners, listed by several()), NONE (closed
    // meanwhile, or held by a socket without a process) or NO_ANSWER.
    SocketOwners::Answer owner(int connection, const sockaddr_in& sender, in_addr local, int own,
                               uint32_t& uid) {
        if (!usable(own)) return SocketOwners::NO_ANSWER;
        sockaddr_in daemon = daemon_at(local);
        // The socket the daemon's answer would reach, which is answered from the address the
        // datagram was sent to: a socket connected to 127.0.0.2 takes nothing from 127.0.0.1.
        if (connection < 0) return owners_.owner(IPPROTO_UDP, sender, daemon, uid);
        // The connection's own ends, and only while the daemon's end of it stands: a request
        // read from a reset connection is no one's, whoever has its ports now.
        return owners_.connection_peer(connection, sender, uid);
    }

    // The owner of a UDP sender where the kernel places it (SocketOwners::placed): FOUND,
    // NONE or NO_ANSWER.
    SocketOwners::Answer placed(const sockaddr_in& sender, in_addr local, int own, uint32_t& uid,
                                uint64_t* inode = nullptr, bool* held = nullptr) {
        if (held) *held = false;
        if (!usable(own)) return SocketOwners::NO_ANSWER;
        return owners_.placed(sender, daemon_at(local), uid, inode, held);
    }

    // Whether the port of a UDP sender is one owner's on every address, by one bind
    // (SocketOwners::port_alone); `local` as for placed.
    bool port_alone(const sockaddr_in& sender, in_addr local) {
        return owners_.port_alone(sender, daemon_at(local));
    }

    // The owner of the socket that would receive a datagram of the daemon's at `sender`
    // (SocketOwners::receiver): FOUND, NONE or NO_ANSWER.
    SocketOwners::Answer receiver(const sockaddr_in& sender, in_addr local, int own, uint32_t& uid) {
        if (!usable(own)) return SocketOwners::NO_ANSWER;
        return owners_.receiver(sender, daemon_at(local), uid);
    }

    const std::vector<uint32_t>& several() const { return owners_.several(); }

  private:
    // The daemon's UDP socket as a datagram sent to `local` reaches it (0: 127.0.0.1).
    sockaddr_in daemon_at(in_addr local) const {
        sockaddr_in daemon{};
        daemon.sin_family = AF_INET;
        daemon.sin_addr.s_addr = local.s_addr != 0 ? local.s_addr : htonl(INADDR_LOOPBACK);
        daemon.sin_port = port_;
        return daemon;
    }
    SocketOwners owners_;
    bool usable_ = false;
    bool asked_ = false;
    std::chrono::steady_clock::time_point ask_again_{};
    in_port_t port_ = 0;
};

}  // namespace login_detail

// What the server keeps beside its sockets: the failure tables, the name cache, the
// look-ups running beside the serving thread and the requests waiting for their answers.
struct LoginServer::Inner {
    struct Name {
        bool found = false;
        bool local = false;  // the name is this host's
        std::string name;
        std::chrono::steady_clock::time_point expires;
    };
    struct Waiting {
        std::vector<unsigned char> packet;
        sockaddr_in sender;
        in_addr local;  // UDP: the address of this host it was sent to, answered from
        Pending* tcp;  // the connection to answer on; null for UDP
        bool gone;     // the connection was closed meanwhile
        std::string key;  // a held-back check's user, NUL, its sender as failures are counted
        Placement placed_as{};  // UDP of this host: as Datagram::placed_as
    };
    // Look-ups hand their answers over through this, and wake the serving thread through
    // the pipe. Shared with the look-up threads, which may outlive a wait.
    struct Done {
        std::mutex m;
        std::vector<std::pair<uint32_t, Name>> answers;
        int pipe_r = -1, pipe_w = -1;
    };

    Clock clock;
    NameResolver resolver;
    // Failed checks already counted, by sender and packet (a digest of both), so that a
    // client's repeat of a check is not counted (nor paced) again. Kept for a counting
    // window, at most kMaxRepeats; the oldest go first.
    static constexpr size_t kMaxRepeats = 4096;
    std::unordered_map<uint64_t, std::chrono::steady_clock::time_point> counted;
    std::deque<std::pair<uint64_t, std::chrono::steady_clock::time_point>> counted_order;
    uint64_t digest_key = 0;
    login_detail::UserPace pace;
    PortOwner port_owner;
    std::unordered_map<uint32_t, Name> names;
    std::set<uint32_t> running;
    std::deque<uint32_t> to_look_up;
    std::set<uint32_t> queued;
    std::deque<Waiting> waiting;
    // UDP datagrams read and not yet answered: root's first, then the owners in turn and
    // within an owner its senders (address and port) in turn. The owner of a local
    // sender is the user owning its socket, asked of the kernel when its queue is made
    // while there is a backlog (so that a user sending from many ports has one turn), at
    // most kOwnerLookupsPerPass a pass, the rest sharing one owner until their next queue;
    // any other sender is its own owner.
    struct Datagram {
        std::vector<unsigned char> bytes;
        sockaddr_in sender;
        in_addr local;  // the address of this host it was sent to, answered from
        // From this host: the socket that placed its sender when it was read
        // (SocketOwners::placed), if one did. Only that socket is answered, and only while it
        // holds the port: one bound to the port afresh after another account's socket sent
        // from it and closed is not the sender.
        Placement placed_as{};
    };
    struct SenderQueue {
        std::deque<Datagram> datagrams;
        uint64_t owner;
    };
    static constexpr uint64_t kUidOwner = uint64_t(1) << 63;
    static constexpr uint64_t kUnknownLocalOwner = uint64_t(1) << 62;
    std::deque<Datagram> priority;
    std::unordered_map<uint64_t, SenderQueue> by_sender;
    std::unordered_map<uint64_t, std::deque<uint64_t>> by_owner;  // owner: its senders' turns
    std::deque<uint64_t> turns;  // the owners with datagrams waiting
    std::unordered_map<uint64_t, size_t> owner_load;  // owner: its datagrams waiting
    // The owners the kernel named lately, by sender (address and port), so that a flood
    // from many sockets does not spend the look-ups of every pass: kept kOwnerMemory,
    // at most kMaxQueued. (They order the turns only; failures are counted by a look-up
    // of their own.)
    struct KnownOwner {
        uint64_t owner;
        std::chrono::steady_clock::time_point at;
    };
    static constexpr std::chrono::seconds kOwnerMemory{2};
    std::unordered_map<uint64_t, KnownOwner> known_owners;
    login_detail::SenderOwners owners;
    // The accepted connection the request being answered came on (its sender is that
    // connection's other end); -1 for UDP.
    int answering_fd = -1;
    // The address of this host the UDP request being answered was sent to (0: not known).
    in_addr answering_local{};
    Placement answering_placed_as{};  // the UDP datagram being answered: its placed_as
    // Password checks held back by the pace of their user (UserPace), answered in order
    // as their senders' turns come: at most kMaxPaced, kMaxPacedPerSender of one sender.
    static constexpr size_t kMaxPaced = 256;
    static constexpr size_t kMaxPacedPerSender = 4;
    std::deque<Waiting> paced;
    // The time the earliest pace timer posted fires at, when one is posted.
    using TimePoint = std::chrono::steady_clock::time_point;
    std::optional<TimePoint> pace_timer;
    std::string held_key;  // the key of the check check_password held back last
    // While a held-back check is answered: its sender as it was held back (asked of the
    // kernel then), not asked again: its port may have been bound by someone else since.
    const std::string* held_sender = nullptr;
    // The accepted connections waiting for their requests, by owner as the UDP turns are
    // (the user owning the peer's socket for a local peer, kUnknownLocalOwner when the
    // kernel does not name one; its address otherwise): MAX_PENDING_TCP of one owner at most,
    // its oldest making room for its newest, so that one user's churn of idle connections
    // closes only its own; MAX_PENDING_TCP_ALL in all, the owner holding the most making
    // room. A connection accepted while no other waits is asked about only once another
    // comes (`unasked`): on a quiet daemon a check over TCP costs no look-up.
    struct PendingList {
        Pending* newest = nullptr;
        Pending* oldest = nullptr;
        int count = 0;
    };
    static constexpr uint64_t kNotAsked = uint64_t(1) << 60;
    std::unordered_map<uint64_t, PendingList> pending;
    Pending* unasked = nullptr;
    size_t lookups_left = 0;  // owners the kernel may still be asked for in this pass
    size_t datagrams = 0;
    bool serve_posted = false;
    std::shared_ptr<Done> done = std::make_shared<Done>();
    // Refused switches are logged at most once a second; the others are counted.
    mutable std::chrono::steady_clock::time_point last_refusal_log{};
    mutable unsigned long unlogged_refusals = 0;
    // What any sender's datagrams make the daemon say is written at most once a second.
    LogThrottle short_log{std::chrono::seconds(1), [this] { return now(); }};
    LogThrottle hookless_log{std::chrono::seconds(1), [this] { return now(); }};
    LogThrottle unplaced_log{std::chrono::seconds(1), [this] { return now(); }};
    LogThrottle receive_log{std::chrono::seconds(1), [this] { return now(); }};
    // The senders paced after a user's failures: a few lines a second, the rest counted.
    LogThrottle pace_log{std::chrono::seconds(1), [this] { return now(); }, 4};

    Inner() {
        if (getrandom(&digest_key, sizeof digest_key, 0) != sizeof digest_key)
            digest_key = static_cast<uint64_t>(
                std::chrono::steady_clock::now().time_since_epoch().count());
    }
    // The digest of one sender's packet, keyed by a random number of this daemon: which
    // packets of two senders collide cannot be worked out from outside. A collision only
    // leaves a failure uncounted: a repeat is checked again.
    static uint64_t mix(uint64_t h) {  // splitmix64's finish
        h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
        h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
        return h ^ (h >> 31);
    }
    uint64_t repeat_digest(const sockaddr_in& sender, const unsigned char* body, size_t n) const {
        uint64_t h = std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(body), n));
        h = mix(h ^ digest_key);
        return mix(h ^ (static_cast<uint64_t>(sender.sin_addr.s_addr) << 16 | ntohs(sender.sin_port)));
    }
    // Whether this is the repeat of a failure counted within the window.
    bool repeated(uint64_t digest, std::chrono::steady_clock::time_point t) {
        auto it = counted.find(digest);
        return it != counted.end() && t - it->second < UserPace::WINDOW;
    }
    void remember(uint64_t digest, std::chrono::steady_clock::time_point t) {
        while (!counted_order.empty() &&
               (counted.size() >= kMaxRepeats || t - counted_order.front().second >= UserPace::WINDOW)) {
            auto it = counted.find(counted_order.front().first);
            if (it != counted.end() && it->second == counted_order.front().second) counted.erase(it);
            counted_order.pop_front();
        }
        counted[digest] = t;
        counted_order.emplace_back(digest, t);
    }

    std::chrono::steady_clock::time_point now() const {
        return clock ? clock() : std::chrono::steady_clock::now();
    }
    // When a held-back check's sender has its next turn, as seen at `at` (`at` itself when
    // the turn has come).
    TimePoint due(const Waiting& w, TimePoint at) const {
        const size_t nul = w.key.find('\0');
        return pace.next_turn(w.key.substr(0, nul), w.key.substr(nul + 1), at);
    }
};

// An accepted connection waiting for its request, in its owner's list (Inner::pending).
struct LoginServer::Pending {
    LoginServer* server;
    int fd;
    sockaddr_in peer;
    uint64_t owner = 0;
    Pending* newer = nullptr;  // the owner's connection accepted next
    Pending* older = nullptr;
    bool held = false;  // a request of it waits in `waiting` or `paced`
    bool admitted = false;  // the server's own (admit), not a caller's (provide_services)
};

void set_decrypted_passwd_hook(DecryptedPasswdHook hook) {
    passwd_hook = hook ? hook : no_op_passwd;
}

bool decrypted_passwd_hook_registered() {
    return passwd_hook != no_op_passwd;
}

unsigned get_decrypted_passwd(RWCString& password) {
    return passwd_hook(password);
}

void login_scramble(char* t, size_t n) {
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<char>(t[i] ^ (i % 256));
}

LoginServer* LoginServer::instance(unsigned short port) {
    LoginServer* s = prepare(port);
    s->start();
    return s;
}

LoginServer* LoginServer::prepare(unsigned short port) {
    if (!ploginServer_) new LoginServer(port);
    return ploginServer_;
}

void LoginServer::start() {
    if (started_) return;
    started_ = true;
    // Room for a burst while a pass answers: the datagrams are sorted by sender once read.
    int room = 1 << 20;
    ::setsockopt(udp_->get_sd(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    post_fd_read_callback(udp_->get_sd(), Callback(process_udp_service_request, this));
    post_fd_read_callback(tcp_->get_sd(), Callback(process_tcp_service_request, this));
    // The look-ups' wake-up pipe, made here: a daemon that detaches closes the descriptors
    // it does not know of before it starts. Until then answers are taken in as requests
    // come.
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
        {
            std::lock_guard<std::mutex> l(inner_->done->m);
            inner_->done->pipe_r = p[0];
            inner_->done->pipe_w = p[1];
        }
        post_fd_read_callback(p[0], Callback(names_ready, this));
        // Answers that came before the pipe.
        collect_names();
    }
}

LoginServer::~LoginServer() {
    purge_callback_data(this);
    purge_timer_data(this);
}

LoginServer::LoginServer(unsigned short port)
    : services_enabled_(1),
      tcp_timeout_ms_(tcp_timeout_from_env()),
      inner_(std::make_unique<Inner>()) {
    std::memset(rx_, 0, sizeof rx_);
    std::memset(work_, 0, sizeof work_);
    if (port != 0) {
        udp_ = std::make_unique<UDPServerSocket>(port);
        tcp_ = std::make_unique<TCPServerSocket>(port);
    } else {
        // An ephemeral port free for both kinds.
        for (int attempt = 0; attempt < 100 && !tcp_; ++attempt) {
            udp_ = std::make_unique<UDPServerSocket>(0);
            auto t = std::make_unique<TCPServerSocket>(udp_->get_port(), std::nothrow);
            if (t->get_sd() >= 0) tcp_ = std::move(t);
        }
        if (!tcp_) {
            std::fprintf(stderr, "%s: no port is free for both UDP and TCP\n", text(267, "Can't bind local address"));
            std::fflush(nullptr);
            std::exit(1);
        }
    }
    fcntl(udp_->get_sd(), F_SETFL, fcntl(udp_->get_sd(), F_GETFL) | O_NONBLOCK);
    // Each datagram says which address of this host it was sent to, and is answered from it.
    int on = 1;
    ::setsockopt(udp_->get_sd(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    fcntl(tcp_->get_sd(), F_SETFL, fcntl(tcp_->get_sd(), F_GETFL) | O_NONBLOCK);
    // The settings file of the installation, read once.
    if (const char* rt = setting("VX_RUNTIME"); rt && *rt) {
        std::string path = std::string(rt) + "/conf/VX-config";
        try {
            vx_config.load(path.c_str());
        } catch (ExceptionType* e) {
            std::fprintf(stderr, "vx_login: %s\n", e->reason() ? e->reason() : path.c_str());
            delete e;
        }
    }
    ploginServer_ = this;
}

int LoginServer::get_login_server_port_from_env() {
    const char* v = setting("VX_LOGIN_SERVER_PORT");
    if (!v || !*v) return DEFAULT_VX_LOGIN_SERVER_PORT;
    long port = 0;
    for (const char* p = v; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        port = port * 10 + (*p - '0');
        if (port > 65535) return -1;
    }
    return static_cast<int>(port);
}

void LoginServer::process_udp_service_request(void* server, void*) {
    auto* s = static_cast<LoginServer*>(server);
    s->drain_udp();
    s->serve_udp(64);
    post_fd_read_callback(s->udp_->get_sd(), Callback(process_udp_service_request, s));
}

void LoginServer::serve_udp_cb(void* server, void*) {
    auto* s = static_cast<LoginServer*>(server);
    s->inner_->serve_posted = false;
    s->drain_udp();
    s->serve_udp(64);
}

void LoginServer::drain_udp() {
    inner_->lookups_left = kOwnerLookupsPerPass;
    read_udp();
}

void LoginServer::read_udp() {
    Inner& in = *inner_;
    // A read takes what the socket holds, up to a bound, so that a flood cannot keep it.
    for (int i = 0; i < 4096; ++i) {
        sockaddr_in sender{};
        in_addr local{};
        ssize_t n = receive_datagram(udp_->get_sd(), rx_, sizeof rx_, sender, local);
        if (n < 0) break;
        if (n == 0) continue;
        if (sender_is_root(sender)) {
            // Root's datagrams have a room of their own that no other sender can fill.
            if (in.priority.size() >= kRootQueue) {
                counters_.flood_dropped++;
            } else {
                in.priority.push_back({std::vector<unsigned char>(rx_, rx_ + n), sender, local, {}});
                in.datagrams++;
            }
            explicit_bzero(rx_, static_cast<size_t>(n));
            continue;
        }
        uint64_t key = static_cast<uint64_t>(sender.sin_addr.s_addr) << 16 | ntohs(sender.sin_port);
        auto it = in.by_sender.find(key);
        const size_t others = in.datagrams - in.priority.size();
        uint64_t owner = it == in.by_sender.end() ? sender_owner(sender, local, key, i) : it->second.owner;
        // Bounds: the sender's queue, the owner's share (so that one user's flood leaves
        // room for the others), and all together.
        auto load = in.owner_load.find(owner);
        if ((it != in.by_sender.end() && it->second.datagrams.size() >= kPerSenderQueue) ||
            (load != in.owner_load.end() && load->second >= kMaxQueued / 4) || others >= kMaxQueued) {
            counters_.flood_dropped++;
            explicit_bzero(rx_, static_cast<size_t>(n));
            continue;
        }
        if (it == in.by_sender.end()) {
            it = in.by_sender.emplace(key, Inner::SenderQueue{{}, owner}).first;
            auto& senders = in.by_owner[owner];
            if (senders.empty()) in.turns.push_back(owner);
            senders.push_back(key);
        }
        const bool waits = in.datagrams > 0;
        it->second.datagrams.push_back(
            {std::vector<unsigned char>(rx_, rx_ + n), sender, local, place_on_arrival(sender, local, waits)});
        in.datagrams++;
        in.owner_load[owner]++;
        explicit_bzero(rx_, static_cast<size_t>(n));
    }
}

uint64_t LoginServer::sender_owner(const sockaddr_in& sender, in_addr local, uint64_t key, int read_so_far) {
    Inner& in = *inner_;
    // Without a backlog every datagram is answered at once and turns do not matter: the
    // owner is asked only while some are waiting.
    const bool backlog = read_so_far >= static_cast<int>(kOwnersFromBacklog) || in.datagrams >= kOwnersFromBacklog;
    if (!backlog || !local_address(sender.sin_addr.s_addr)) return key;
    uint32_t uid = 0;
    if (in.port_owner) return in.port_owner(sender, uid) ? Inner::kUidOwner | uid : Inner::kUnknownLocalOwner;
    if (!in.owners.usable(udp_->get_sd())) return key;
    const auto now = std::chrono::steady_clock::now();
    auto known = in.known_owners.find(key);
    if (known != in.known_owners.end() && now - known->second.at < Inner::kOwnerMemory) return known->second.owner;
    if (in.lookups_left == 0) return Inner::kUnknownLocalOwner;
    --in.lookups_left;
    ++counters_.owner_lookups;
    // The turns need only the socket that would receive at the sender's address and port
    // (one hash probe in the kernel), not every socket that could have sent from it, as
    // failures are counted: a datagram of a port shared with another user takes that
    // user's turn at worst, never anyone's failures.
    if (in.owners.receiver(sender, local, udp_->get_sd(), uid) != SocketOwners::FOUND) return Inner::kUnknownLocalOwner;
    if (in.known_owners.size() >= kMaxQueued) {
        for (auto k = in.known_owners.begin(); k != in.known_owners.end();)
            k = now - k->second.at >= Inner::kOwnerMemory ? in.known_owners.erase(k) : std::next(k);
        if (in.known_owners.size() >= kMaxQueued) in.known_owners.clear();
    }
    in.known_owners[key] = Inner::KnownOwner{Inner::kUidOwner | uid, now};
    return Inner::kUidOwner | uid;
}

void LoginServer::serve_udp(size_t most) {
    Inner& in = *inner_;
    // A pass ends after kServeSlice too, so that answers that cost a look-up each (a flood
    // of wrong checks) do not keep the TCP connections waiting for their turns.
    const auto until = std::chrono::steady_clock::now() + kServeSlice;
    for (size_t done = 0; done < most && in.datagrams > 0; ++done) {
        if (done && std::chrono::steady_clock::now() >= until) break;
        // The socket is read again every few answers: a flood fills it within a pass, and
        // the kernel drops what comes while it is full, another sender's check too.
        if (done && done % kAnswersBetweenReads == 0) read_udp();
        Inner::Datagram d;
        if (!in.priority.empty()) {
            d = std::move(in.priority.front());
            in.priority.pop_front();
        } else {
            uint64_t owner = in.turns.front();
            in.turns.pop_front();
            auto load = in.owner_load.find(owner);
            if (load != in.owner_load.end() && --load->second == 0) in.owner_load.erase(load);
            auto o = in.by_owner.find(owner);
            uint64_t key = o->second.front();
            o->second.pop_front();
            auto it = in.by_sender.find(key);
            d = std::move(it->second.datagrams.front());
            it->second.datagrams.pop_front();
            if (it->second.datagrams.empty())
                in.by_sender.erase(it);
            else
                o->second.push_back(key);
            if (o->second.empty())
                in.by_owner.erase(o);
            else
                in.turns.push_back(owner);
        }
        in.datagrams--;
        collect_names();
        unsigned char reply[MAX_LOGIN_PACKET_LENGTH];
        size_t rn = 0;
        in.answering_local = d.local;
        in.answering_placed_as = d.placed_as;
        Answer a = answer(d.bytes.data(), d.bytes.size(), d.sender, reply, rn);
        in.answering_local = in_addr{};
        if (a == NEEDS_NAME) {
            // Requests that need a name carry no password.
            if (in.waiting.size() < static_cast<size_t>(MAX_WAITING_FOR_NAME))
                in.waiting.push_back(Inner::Waiting{d.bytes, d.sender, d.local, nullptr, false, {},
                                                    kept_placement(d.placed_as, d.sender, d.local)});
            else
                counters_.name_queue_full++;
        } else if (a == HELD_BACK) {
            hold_back(d.bytes.data(), d.bytes.size(), d.sender, d.local, nullptr);
        } else if (a == ANSWERED) {
            send_reply(udp_->get_sd(), &d.sender, d.local, reply, rn, d.bytes[0]);
        }
        in.answering_placed_as = {};
        explicit_bzero(reply, rn);
        explicit_bzero(d.bytes.data(), d.bytes.size());
    }
    // What is left is served on the next pass, after the other descriptors' turns.
    if (in.datagrams > 0 && !in.serve_posted) {
        in.serve_posted = true;
        post_callback(Callback(serve_udp_cb, this), nullptr);
    }
}

void LoginServer::names_ready(void* server, void*) {
    auto* s = static_cast<LoginServer*>(server);
    s->collect_names();
    post_fd_read_callback(s->inner_->done->pipe_r, Callback(names_ready, s));
}

void LoginServer::process_tcp_service_request(void* server, void*) {
    auto* s = static_cast<LoginServer*>(server);
    post_fd_read_callback(s->tcp_->get_sd(), Callback(process_tcp_service_request, s));
    // What the listen queue holds is taken at once, up to a bound, so that one user opening
    // connections as fast as it can does not keep it full for everyone.
    for (int i = 0; i < kAcceptsPerPass; ++i) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(s->tcp_->get_sd(), reinterpret_cast<sockaddr*>(&peer), &len,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        s->admit(fd, peer);
    }
}

uint64_t LoginServer::connection_owner(const Pending& p) {
    Inner& in = *inner_;
    if (!local_address(p.peer.sin_addr.s_addr)) return p.peer.sin_addr.s_addr;
    uint32_t uid = 0;
    if (in.port_owner) return in.port_owner(p.peer, uid) ? Inner::kUidOwner | uid : Inner::kUnknownLocalOwner;
    ++counters_.owner_lookups;
    return in.owners.owner(p.fd, p.peer, in_addr{}, udp_->get_sd(), uid) == SocketOwners::FOUND ? Inner::kUidOwner | uid
                                                                                       : Inner::kUnknownLocalOwner;
}

void LoginServer::link_pending(Pending* p, bool as_oldest) {
    Inner::PendingList& l = inner_->pending[p->owner];
    if (as_oldest) {
        p->newer = l.oldest;
        p->older = nullptr;
        (l.oldest ? l.oldest->older : l.newest) = p;
        l.oldest = p;
    } else {
        p->older = l.newest;
        p->newer = nullptr;
        (l.newest ? l.newest->newer : l.oldest) = p;
        l.newest = p;
    }
    l.count++;
    pending_count_++;
}

void LoginServer::unlink_pending(Pending* p) {
    Inner& in = *inner_;
    auto it = in.pending.find(p->owner);
    Inner::PendingList& l = it->second;
    (p->newer ? p->newer->older : l.newest) = p->older;
    (p->older ? p->older->newer : l.oldest) = p->newer;
    p->newer = p->older = nullptr;
    if (--l.count == 0) in.pending.erase(it);
    pending_count_--;
    if (in.unasked == p) in.unasked = nullptr;
}

void LoginServer::admit(int fd, const sockaddr_in& peer) {
    Inner& in = *inner_;
    // A connection reset before it was taken, with nothing in it to read, is closed at once:
    // a storm of such connections costs no look-up and no wait each.
    if (!SocketOwners::stands(fd)) {
        char first = 0;
        if (::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
            ::close(fd);
            return;
        }
    }
    auto* p = new Pending{this, fd, peer};
    p->admitted = true;
    if (pending_count_ == 0) {
        p->owner = Inner::kNotAsked;
        in.unasked = p;
    } else {
        if (Pending* first = in.unasked) {
            unlink_pending(first);
            first->owner = connection_owner(*first);
            link_pending(first, true);
        }
        p->owner = connection_owner(*p);
    }
    auto mine = in.pending.find(p->owner);
    if (mine != in.pending.end() && mine->second.count >= MAX_PENDING_TCP) {
        counters_.tcp_overflow++;
        drop_pending(mine->second.oldest);
    } else if (pending_count_ >= MAX_PENDING_TCP_ALL) {
        auto most = in.pending.begin();
        for (auto it = in.pending.begin(); it != in.pending.end(); ++it)
            if (it->second.count > most->second.count) most = it;
        counters_.tcp_overflow++;
        drop_pending(most->second.oldest);
    }
    link_pending(p, false);
    post_fd_read_callback(fd, Callback(tcp_readable, p));
    post_timer(Timer(tcp_timeout_ms_, 0, tcp_expired, p));
}

void LoginServer::drop_pending(Pending* p) {
    if (!p) return;
    if (p->held) {
        for (auto& w : inner_->waiting)
            if (w.tcp == p) w.gone = true;
        for (auto& w : inner_->paced)
            if (w.tcp == p) w.gone = true;
    }
    purge_fd_callbacks(p->fd);
    purge_timer_data(p);
    purge_callback_data(p);
    ::close(p->fd);
    unlink_pending(p);
    delete p;
}

void LoginServer::tcp_readable(void* pending, void*) {
    auto* p = static_cast<Pending*>(pending);
    LoginServer* s = p->server;
    // A request waiting for its sender's name keeps the connection until it is answered
    // or its time is up.
    if (s->receive_and_answer(p->fd, p)) s->drop_pending(p);
}

void LoginServer::tcp_expired(void* pending, void*) {
    auto* p = static_cast<Pending*>(pending);
    p->server->counters_.tcp_timeouts++;
    p->server->drop_pending(p);
}

void LoginServer::provide_services(int socket, sockaddr* peer) {
    // A caller of its own (a TCP connection it accepted): answered now or never.
    Pending p{this, socket, sockaddr_in{}};
    if (peer) std::memcpy(&p.peer, peer, sizeof p.peer);
    if (!receive_and_answer(socket, peer ? &p : nullptr)) {
        for (auto& w : inner_->waiting)
            if (w.tcp == &p) w.gone = true;
        for (auto& w : inner_->paced)
            if (w.tcp == &p) w.gone = true;
    }
}

bool LoginServer::receive_and_answer(int socket, Pending* p) {
    collect_names();
    sockaddr_in sender{};
    in_addr local{};
    ssize_t n = receive_datagram(socket, rx_, sizeof rx_, sender, local);
    if (n == 0) return true;
    if (n < 0) {
        if (p && p->admitted && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nothing yet (a readiness of the descriptor's last holder): the connection
            // waits on for its request, within its time.
            post_fd_read_callback(socket, Callback(tcp_readable, p));
            return false;
        }
        // A connection reset by its other end, or a datagram error, told at most once a
        // second: one account's churn of connections writes no line each.
        unsigned long left_out = 0;
        if (errno != EAGAIN && errno != EWOULDBLOCK && inner_->receive_log.admit(left_out)) {
            std::fprintf(stderr, "%s", text(236, "vx_login: Error in receiving message from login client"));
            if (left_out) std::fprintf(stderr, " (%lu more such errors left out)", left_out);
            std::fputc('\n', stderr);
        }
        return true;
    }
    if (p) sender = p->peer;
    unsigned char reply[MAX_LOGIN_PACKET_LENGTH];
    size_t rn = 0;
    inner_->answering_fd = p ? socket : -1;
    inner_->answering_local = local;
    // A datagram read here is answered at once: placed now, as it is answered.
    inner_->answering_placed_as = p ? Placement{} : place_on_arrival(sender, local, false);
    Answer a = answer(rx_, static_cast<size_t>(n), sender, reply, rn);
    inner_->answering_fd = -1;
    inner_->answering_local = in_addr{};
    unsigned char code = rx_[0];
    bool queued = false;
    if (a == HELD_BACK) {
        queued = hold_back(rx_, static_cast<size_t>(n), sender, local, p);
    } else if (a == NEEDS_NAME) {
        // Requests that need a name carry no password.
        queued = inner_->waiting.size() < static_cast<size_t>(MAX_WAITING_FOR_NAME);
        if (queued && p) p->held = true;
        if (queued)
            inner_->waiting.push_back(
                Inner::Waiting{std::vector<unsigned char>(rx_, rx_ + n), sender, local, p, false, {},
                               p ? Placement{} : kept_placement(inner_->answering_placed_as, sender, local)});
        else
            counters_.name_queue_full++;
    }
    explicit_bzero(rx_, static_cast<size_t>(n));
    if (queued) {
        inner_->answering_placed_as = {};
        return p == nullptr;
    }
    if (a == ANSWERED) send_reply(socket, p ? nullptr : &sender, local, reply, rn, code);
    inner_->answering_placed_as = {};
    explicit_bzero(reply, rn);
    return true;
}

void LoginServer::send_reply(int socket, const sockaddr_in* to, in_addr from, const unsigned char* reply,
                             size_t rn, unsigned char code) {
    // A datagram of this host is answered only where the kernel places its sender: its port
    // one owner's on every address a datagram from it could carry (SocketOwners::placed),
    // by the same socket that placed it when it was read (Datagram::placed_as).
    // Else another user's socket may hold the port's number on another address and have
    // sent it with this one as its source: the answer would reach a socket that did not
    // ask. Root's reserved ports are root's alone.
    if (to && local_address(to->sin_addr.s_addr) && !sender_is_root(*to)) {
        const Unplaced why = placed(*to, from);
        if (why != PLACED) {
            counters_.unplaced_senders++;
            tell_unplaced(*to, from, why);
            return;
        }
    }
    const ssize_t sent = to ? send_datagram(socket, reply, rn, *to, from)
                            : ::send(socket, reply, rn, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
        if (code == 0x83 || code == 0x84 || code == 0x85)
            std::fprintf(stderr, "vx_login: Send information error:%s\n", std::strerror(errno));
        else
            std::fprintf(stderr, "%s\n", text(238, "vx_login: Send information error "));
    }
}

void LoginServer::tell_unplaced(const sockaddr_in& to, in_addr local, Unplaced why) {
    unsigned long left_out = 0;
    if (!inner_->unplaced_log.admit(left_out)) return;
    if (why == NOT_ALONE && !inner_->port_owner) {
        // The bind alone does not tell a port no socket holds from a shared one.
        uint32_t uid = 0;
        bool held = false;
        if (inner_->owners.placed(to, local, udp_->get_sd(), uid, nullptr, &held) !=
                SocketOwners::NO_ANSWER &&
            !held)
            why = NO_SOCKET;
    }
    const char* because = "";
    switch (why) {
        case NO_SOCKET:
            because = "no socket holds its port now";
            break;
        case NOT_ALONE:
            because = "its socket is not alone on its port on every address (a datagram peer of this host "
                      "binds to any address, without SO_REUSEADDR, unconnected and to no device; or asks "
                      "over TCP)";
            break;
        case BOUND_AGAIN:
            because = "its port was let go and bound again since the datagram came";
            break;
        case KERNEL_SILENT:
        case PLACED:
            because = "the kernel's socket diagnostics do not say who holds its port";
            break;
    }
    char addr[INET_ADDRSTRLEN];
    std::fprintf(stderr, "vx_login: no answer to %s port %u: %s", dotted(to, addr), ntohs(to.sin_port), because);
    if (left_out) std::fprintf(stderr, "; %lu more unanswered since the last line", left_out);
    std::fputc('\n', stderr);
}

LoginServer::Unplaced LoginServer::placed(const sockaddr_in& sender, in_addr local) {
    Inner& in = *inner_;
    uint32_t uid = 0;
    if (in.port_owner) return in.port_owner(sender, uid) ? PLACED : NOT_ALONE;
    const Placement& then = in.answering_placed_as;
    if (then.why != PLACED) return then.why;
    // Placed by the bind alone: answered in the pass that read it (one kept for later was
    // asked for by its socket when it was kept: kept_placement).
    if (then.inode == 0) return PLACED;
    // It waited: the socket that placed it when it was read, still holding the port alone.
    ++counters_.owner_lookups;
    uint64_t inode = 0;
    bool held = false;
    switch (in.owners.placed(sender, local, udp_->get_sd(), uid, &inode, &held)) {
        case SocketOwners::FOUND:
            return inode == then.inode ? PLACED : BOUND_AGAIN;
        case SocketOwners::NO_ANSWER:
            return KERNEL_SILENT;
        default:
            return !held ? NO_SOCKET : inode != then.inode ? BOUND_AGAIN : NOT_ALONE;
    }
}

LoginServer::Placement LoginServer::place_on_arrival(const sockaddr_in& sender, in_addr local, bool waits) {
    Inner& in = *inner_;
    Placement p;
    if (!local_address(sender.sin_addr.s_addr) || sender_is_root(sender)) return p;
    uint32_t uid = 0;
    if (in.port_owner) {
        const bool found = in.port_owner(sender, uid);
        p.inode = found ? 1 : 0;
        p.why = found ? PLACED : NOT_ALONE;
        return p;
    }
    if (!in.owners.usable(udp_->get_sd())) {
        p.why = KERNEL_SILENT;
        return p;
    }
    if (!waits) {
        // Its port alone on every address: one bind, refused (tell_unplaced asks the
        // kernel why, when it writes a line).
        p.why = in.owners.port_alone(sender, local) ? PLACED : NOT_ALONE;
        return p;
    }
    ++counters_.owner_lookups;
    bool held = false;
    uint64_t inode = 0;
    switch (in.owners.placed(sender, local, udp_->get_sd(), uid, &inode, &held)) {
        case SocketOwners::FOUND:
            p.inode = inode;
            p.why = PLACED;
            break;
        case SocketOwners::NO_ANSWER:
            p.why = KERNEL_SILENT;
            break;
        default:
            p.why = held ? NOT_ALONE : NO_SOCKET;
            break;
    }
    return p;
}

LoginServer::Placement LoginServer::kept_placement(const Placement& p, const sockaddr_in& sender, in_addr local) {
    if (p.why != PLACED || p.inode != 0 || inner_->port_owner) return p;
    return place_on_arrival(sender, local, true);
}

void LoginServer::set_clock(Clock clock) {
    inner_->clock = std::move(clock);
}

void LoginServer::set_port_owner(PortOwner owner) {
    inner_->port_owner = std::move(owner);
}

void LoginServer::set_name_resolver(NameResolver resolver) {
    inner_->resolver = std::move(resolver);
}

size_t LoginServer::waiting_for_names() const {
    return inner_->waiting.size();
}

size_t LoginServer::lookups_running() const {
    return inner_->running.size();
}

int LoginServer::sender_name(const sockaddr_in& sender, char* name, bool& local) {
    name[0] = '\0';
    local = false;
    if (sender.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
        local = true;
        return get_local_host(name) ? 1 : 0;
    }
    uint32_t addr = sender.sin_addr.s_addr;
    auto it = inner_->names.find(addr);
    if (it != inner_->names.end()) {
        if (it->second.expires > inner_->now()) {
            if (!it->second.found) return 0;
            std::snprintf(name, 256, "%s", it->second.name.c_str());
            local = it->second.local;
            return 1;
        }
        inner_->names.erase(it);
    }
    if (!inner_->running.count(addr) && !inner_->queued.count(addr) &&
        inner_->to_look_up.size() < static_cast<size_t>(MAX_WAITING_FOR_NAME)) {
        inner_->to_look_up.push_back(addr);
        inner_->queued.insert(addr);
    }
    start_lookups();
    return -1;
}

void LoginServer::start_lookups() {
    Inner& in = *inner_;
    while (!in.to_look_up.empty() && in.running.size() < static_cast<size_t>(MAX_NAME_LOOKUPS)) {
        uint32_t addr = in.to_look_up.front();
        in.to_look_up.pop_front();
        in.queued.erase(addr);
        NameResolver resolve = in.resolver ? in.resolver : NameResolver(system_name);
        std::shared_ptr<Inner::Done> done = in.done;
        try {
            std::thread([done, resolve, addr] {
                Inner::Name answer;
                answer.found = resolve(addr, answer.name, answer.local);
                std::lock_guard<std::mutex> l(done->m);
                done->answers.emplace_back(addr, std::move(answer));
                if (done->pipe_w >= 0) {
                    char b = 1;
                    if (::write(done->pipe_w, &b, 1) < 0) {
                        // The pipe is full: the serving thread has a wake-up waiting already.
                    }
                }
            }).detach();
        } catch (...) {
            // No thread to be had: the address counts as nameless for now.
            Inner::Name none;
            none.expires = in.now() + std::chrono::seconds(NAME_CACHE_SECONDS);
            in.names[addr] = none;
            continue;
        }
        in.running.insert(addr);
        counters_.name_lookups++;
    }
}

bool LoginServer::collect_names() {
    Inner& in = *inner_;
    std::vector<std::pair<uint32_t, Inner::Name>> answers;
    {
        std::lock_guard<std::mutex> l(in.done->m);
        answers.swap(in.done->answers);
        if (in.done->pipe_r >= 0) {
            char drain[64];
            while (::read(in.done->pipe_r, drain, sizeof drain) > 0) {
            }
        }
    }
    if (answers.empty()) return false;
    auto expires = in.now() + std::chrono::seconds(NAME_CACHE_SECONDS);
    // The cache holds what the waiting requests and one minute's senders need; past its
    // bound, expired answers go, then any.
    constexpr size_t kMaxNames = 4096;
    for (auto& [addr, answer] : answers) {
        in.running.erase(addr);
        if (in.names.size() >= kMaxNames) {
            auto now = in.now();
            for (auto it = in.names.begin(); it != in.names.end();)
                it = it->second.expires <= now ? in.names.erase(it) : std::next(it);
            if (in.names.size() >= kMaxNames) in.names.erase(in.names.begin());
        }
        answer.expires = expires;
        in.names[addr] = std::move(answer);
    }
    // The waiting requests whose names are now known are answered, in order.
    std::deque<Inner::Waiting> still;
    std::deque<Inner::Waiting> ready;
    for (auto& w : in.waiting) {
        if (w.gone) continue;
        auto it = in.names.find(w.sender.sin_addr.s_addr);
        (it != in.names.end() ? ready : still).push_back(std::move(w));
    }
    in.waiting.swap(still);
    for (auto& w : ready) {
        unsigned char reply[MAX_LOGIN_PACKET_LENGTH];
        size_t rn = 0;
        in.answering_placed_as = w.placed_as;
        // A connection's request is its connection's still (sender_key).
        in.answering_fd = w.tcp ? w.tcp->fd : -1;
        Answer a = answer(w.packet.data(), w.packet.size(), w.sender, reply, rn);
        in.answering_fd = -1;
        if (a == NEEDS_NAME) {
            // Its answer expired meanwhile: it waits for the next one.
            in.answering_placed_as = {};
            in.waiting.push_back(std::move(w));
            continue;
        }
        if (a == ANSWERED)
            send_reply(w.tcp ? w.tcp->fd : udp_->get_sd(), w.tcp ? nullptr : &w.sender, w.local, reply, rn,
                       w.packet[0]);
        in.answering_placed_as = {};
        explicit_bzero(reply, rn);
        if (w.tcp) drop_pending(w.tcp);
    }
    start_lookups();
    return true;
}

unsigned LoginServer::unprivileged_port_start() {
    static std::mutex m;
    static unsigned start = 1024;
    static std::chrono::steady_clock::time_point read_at{};
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> l(m);
    if (read_at != std::chrono::steady_clock::time_point{} && now - read_at < std::chrono::seconds(1)) return start;
    read_at = now;
    // The setting of this process's network namespace. A kernel without it reserves the
    // ports below 1024; one that has it but cannot be read here proves root by no port.
    const int fd = ::open("/proc/sys/net/ipv4/ip_unprivileged_port_start", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        start = errno == ENOENT ? 1024 : 0;
        return start;
    }
    char b[16] = {};
    const ssize_t n = ::read(fd, b, sizeof b - 1);
    ::close(fd);
    char* end = nullptr;
    const unsigned long v = n > 0 ? std::strtoul(b, &end, 10) : 0;
    start = n > 0 && end != b && v <= 65536 ? static_cast<unsigned>(v) : 0;
    return start;
}

bool LoginServer::sender_is_root(const sockaddr_in& sender) {
    unsigned port = ntohs(sender.sin_port);
    return sender.sin_family == AF_INET && port > 0 && port < unprivileged_port_start() &&
           local_address(sender.sin_addr.s_addr);
}

bool LoginServer::sender_may_switch(const sockaddr_in& sender, const char* what) const {
    char addr[INET_ADDRSTRLEN];
    unsigned port = ntohs(sender.sin_port);
    if (sender_is_root_now(sender)) {
        std::fprintf(stderr, "vx_login: %s by root at %s port %u\n", what, dotted(sender, addr),
                     port);
        return true;
    }
    counters_.refused_switches++;
    auto now = inner_->now();
    if (now - inner_->last_refusal_log >= std::chrono::seconds(1)) {
        if (inner_->answering_fd >= 0 && !SocketOwners::stands(inner_->answering_fd))
            std::fprintf(stderr,
                         "vx_login: refused %s from %s port %u: its connection was reset before it was "
                         "read, and the sender of a reset connection is not known",
                         what, dotted(sender, addr), port);
        else
            std::fprintf(stderr,
                         "vx_login: refused %s from %s port %u: not sent by root (over TCP a connection "
                         "whose other end the kernel names uid 0's; over UDP a port of this host below %u)",
                         what, dotted(sender, addr), port, unprivileged_port_start());
        if (inner_->unlogged_refusals)
            std::fprintf(stderr, "; %lu more refused since the last line",
                         inner_->unlogged_refusals);
        std::fputc('\n', stderr);
        inner_->last_refusal_log = now;
        inner_->unlogged_refusals = 0;
    } else {
        inner_->unlogged_refusals++;
    }
    return false;
}

std::string LoginServer::sender_key(const sockaddr_in& sender) const {
    const bool tcp = inner_->answering_fd >= 0;
    if (!tcp && sender_is_root(sender)) return "root";
    char addr[INET_ADDRSTRLEN];
    if (!local_address(sender.sin_addr.s_addr)) return dotted(sender, addr);
    // A sender of this host is the owner of the socket it sent from, as far as the kernel
    // vouches for that socket alone now: over TCP the other end of the connection, asked
    // while the daemon's end is open, root when the kernel names uid 0; a socket closed
    // before it is asked about, or a connection its process has closed, is one shared
    // "unknown local" sender (a client waiting for its answer keeps its socket, so only
    // senders that do not wait end there); so is a UDP port the kernel does not place (any
    // of several owners may have sent with another's address as source, and none of them
    // is answered: send_reply), and a sender where the kernel cannot say (it does not vouch
    // for the daemon's own socket, or this question went unanswered): a sender that cannot
    // be named is paced with the others that cannot, never a sender of its own, which a
    // guesser could have afresh with every socket, and never as one of the port's owners.
    // A datagram's owner is never root: who held its port when it was sent is not known.
    uint32_t uid = 0;
    // Over UDP the sender is placed as its answer is (send_reply): the same rule names it.
    uint64_t inode = 0;
    SocketOwners::Answer a =
        inner_->port_owner ? (inner_->port_owner(sender, uid) ? SocketOwners::FOUND : SocketOwners::NONE)
        : tcp ? inner_->owners.owner(inner_->answering_fd, sender, inner_->answering_local, udp_->get_sd(), uid)
              : inner_->owners.placed(sender, inner_->answering_local, udp_->get_sd(), uid, &inode);
    // A UDP sender is the socket that placed it when its datagram was read, if that socket
    // still holds the port: one bound to the port since is not the one that sent.
    const Placement& then = inner_->answering_placed_as;
    if (!inner_->port_owner && !tcp && a == SocketOwners::FOUND &&
        (then.why != PLACED || (then.inode != 0 && inode != then.inode)))
        a = SocketOwners::NONE;
    if (!inner_->port_owner) counters_.owner_lookups++;
    if (a == SocketOwners::FOUND) return tcp && uid == 0 ? "root" : "uid " + std::to_string(uid);
    return "unknown local";
}

bool LoginServer::sender_is_root_now(const sockaddr_in& sender) const {
    if (inner_->answering_fd < 0) return sender_is_root(sender);
    return local_address(sender.sin_addr.s_addr) && sender_key(sender) == "root";
}

unsigned LoginServer::check_password(const unsigned char* body, size_t n,
                                     const sockaddr_in& sender) {
    size_t ulen = bounded_length(body, n);
    std::string user(reinterpret_cast<const char*>(body), ulen);
    // Root on this host is never paced: its checks are the stand-in's for every
    // application, and the stand-in paces each application's sender itself. A datagram's
    // root is told by its port; a connection's by the kernel, asked only where it matters
    // (as the sender is, below).
    const bool tcp = inner_->answering_fd >= 0;
    const bool port_root = !tcp && sender_is_root(sender);
    auto now = inner_->now();
    // A client sends its check again from the same socket while no answer reaches it: a
    // repeat of a check whose failure was counted is checked again (the same password gets
    // the same answer) but neither counted nor paced again.
    const uint64_t digest = inner_->repeat_digest(sender, body, n);
    if (inner_->repeated(digest, now)) {
        counters_.repeated_checks++;
        return verify_password(body, n);
    }
    // The sender is told apart (its owner asked of the kernel) only where that matters:
    // when the user has failures on record, or the check fails. A right password of a
    // user without failures costs no look-up.
    std::string who;
    auto key = [&]() -> const std::string& {
        if (who.empty()) who = inner_->held_sender ? *inner_->held_sender : sender_key(sender);
        return who;
    };
    // The sender as its turn is taken is the sender its failures are counted under: a turn
    // taken by the socket that would receive at the sender's address alone would let
    // another user's datagram from that port number take its turn, and keep it when held
    // back.
    auto turn_key = key;
    auto root = [&] { return port_root || (tcp && local_address(sender.sin_addr.s_addr) && key() == "root"); };
    const bool watched = !port_root && inner_->pace.knows(user) && !root();
    if (watched && !inner_->pace.turn(user, turn_key(), now)) {
        // Held back until the sender's next turn, never answered unchecked.
        inner_->held_key = user + '\0' + turn_key();
        return kHeldBack;
    }
    unsigned r = verify_password(body, n);
    if (r == 19) inner_->remember(digest, now);
    if (port_root) return r;
    if (r == 0) {
        // The failures a right password forgets are the sender's as they were counted.
        if (watched) inner_->pace.succeed(user, key());
    } else if (r == 19 && !root() && inner_->pace.fail(user, key(), now)) {
        unsigned long left_out = 0;
        if (inner_->pace_log.admit(left_out)) {
            std::fprintf(stderr,
                         "vx_login: %d failed password checks within %lld s for user %s: its checks "
                         "from %s, which failed, are made one a second",
                         UserPace::LIMIT, static_cast<long long>(UserPace::WINDOW.count()), user.c_str(),
                         key().c_str());
            if (left_out) std::fprintf(stderr, " (%lu more such lines left out)", left_out);
            std::fputc('\n', stderr);
        }
    }
    return r;
}

bool LoginServer::hold_back(const unsigned char* packet, size_t n, const sockaddr_in& sender,
                            in_addr local, Pending* tcp) {
    Inner& in = *inner_;
    // The key the check was held back under (check_password): its user and its sender as
    // failures are counted.
    const std::string key = in.held_key;
    size_t same = 0;
    Inner::Waiting* oldest = nullptr;
    for (auto& w : in.paced) {
        if (w.gone || w.key != key) continue;
        // A client's repeat of a check already held back waits with it.
        if (!tcp && !w.tcp && w.sender.sin_addr.s_addr == sender.sin_addr.s_addr &&
            w.sender.sin_port == sender.sin_port && w.packet.size() == n &&
            std::memcmp(w.packet.data(), packet, n) == 0)
            return true;
        if (!oldest) oldest = &w;
        ++same;
    }
    if (same >= Inner::kMaxPacedPerSender) {
        // The sender's oldest held-back check makes room, unanswered (its client sends it
        // again): the newest of a sender is made at its next turn, so that a check counted
        // under a sender it shares with others waits for one turn, not behind theirs.
        counters_.pace_queue_full++;
        oldest->gone = true;
        explicit_bzero(oldest->packet.data(), oldest->packet.size());
        if (oldest->tcp) drop_pending(oldest->tcp);
        for (auto it = in.paced.begin(); it != in.paced.end();)
            it = it->gone ? in.paced.erase(it) : std::next(it);
    }
    if (in.paced.size() >= Inner::kMaxPaced) {
        counters_.pace_queue_full++;
        return false;
    }
    counters_.held_checks++;
    if (tcp) tcp->held = true;
    in.paced.push_back(Inner::Waiting{std::vector<unsigned char>(packet, packet + n), sender, local,
                                      tcp, false, key,
                                      tcp ? Placement{} : kept_placement(in.answering_placed_as, sender, local)});
    schedule_held_back(true);
    return true;
}

void LoginServer::schedule_held_back(bool only_newest) {
    Inner& in = *inner_;
    const Timer timer(0, 0, pace_due, this);
    if (in.paced.empty()) {
        if (in.pace_timer) purge_timer(timer);
        in.pace_timer.reset();
        return;
    }
    // A check held back now is due no earlier than the others' turns were worked out.
    const auto now = in.now();
    auto due = in.due(in.paced.back(), now);
    if (!only_newest)
        for (const auto& w : in.paced) due = std::min(due, in.due(w, now));
    if (in.pace_timer && *in.pace_timer <= due) return;
    // One timer for every held check: the one posted for a later turn is taken back, so
    // that however many checks are held, and however often, one timer is pending.
    if (in.pace_timer) purge_timer(timer);
    in.pace_timer = due;
    // Due within the turn; a moment later, so that the turn has come when it fires.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
    post_timer(Timer(ms < 1 ? 1 : ms > 1000 ? 1000 : ms, 0, pace_due, this));
}

void LoginServer::pace_due(void* server, void*) {
    auto* s = static_cast<LoginServer*>(server);
    // A timer posted while this one waited to run is taken back too: one at most is pending.
    purge_timer(Timer(0, 0, pace_due, s));
    s->inner_->pace_timer.reset();
    s->serve_held_back();
}

size_t LoginServer::serve_held_back() {
    Inner& in = *inner_;
    std::deque<Inner::Waiting> held;
    held.swap(in.paced);
    size_t answered = 0;
    const auto now = in.now();
    // The newest of each sender first: it takes the sender's turn, the older wait on. A
    // check whose sender's turn has not come is not looked at again: a pass costs the
    // checks made, not the checks held.
    std::deque<Inner::Waiting> still;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        Inner::Waiting& w = *it;
        if (!w.gone && in.due(w, now) > now) {
            still.push_front(std::move(w));
            continue;
        }
        if (!w.gone) {
            unsigned char reply[MAX_LOGIN_PACKET_LENGTH];
            size_t rn = 0;
            in.answering_fd = w.tcp ? w.tcp->fd : -1;
            const std::string sender = w.key.substr(w.key.find('\0') + 1);
            in.held_sender = &sender;
            in.answering_placed_as = w.placed_as;
            Answer a = answer(w.packet.data(), w.packet.size(), w.sender, reply, rn);
            in.held_sender = nullptr;
            in.answering_fd = -1;
            if (a == HELD_BACK) {
                w.key = in.held_key;
                still.push_front(std::move(w));
                continue;
            }
            if (a == ANSWERED) {
                send_reply(w.tcp ? w.tcp->fd : udp_->get_sd(), w.tcp ? nullptr : &w.sender, w.local, reply,
                           rn, w.packet[0]);
                ++answered;
            }
            in.answering_placed_as = {};
            explicit_bzero(reply, rn);
            if (w.tcp) drop_pending(w.tcp);
        }
        explicit_bzero(w.packet.data(), w.packet.size());
    }
    // Checks held back meanwhile (by a check answered here) come after the older.
    for (auto& w : in.paced) still.push_back(std::move(w));
    in.paced.swap(still);
    schedule_held_back();
    return answered;
}

size_t LoginServer::pace_timers_pending() const {
    return inner_->pace_timer ? 1 : 0;
}

bool LoginServer::handle_request(const unsigned char* packet, size_t n, const sockaddr_in& sender,
                                 unsigned char* reply, size_t& rn) {
    collect_names();
    Answer a = answer(packet, n, sender, reply, rn);
    if (a == HELD_BACK) hold_back(packet, n, sender, in_addr{}, nullptr);
    return a == ANSWERED;
}

LoginServer::Answer LoginServer::answer(const unsigned char* packet, size_t n,
                                        const sockaddr_in& sender, unsigned char* reply,
                                        size_t& rn) {
    rn = 0;
    if (n == 0) return NO_ANSWER;
    if (n < 3) {
        counters_.short_packets++;
        unsigned long left_out = 0;
        if (inner_->short_log.admit(left_out)) {
            std::fprintf(stderr, "%s", text(237, "vx_login: Received message length is less than 3 "));
            if (left_out) std::fprintf(stderr, "; %lu more since the last line", left_out);
            std::fputc('\n', stderr);
        }
        return NO_ANSWER;
    }
    // A copy with a NUL behind the received bytes (in place of the last of 1024), wiped
    // when the request is answered: a password check's copy holds the password.
    if (n >= static_cast<size_t>(MAX_LOGIN_PACKET_LENGTH)) n = MAX_LOGIN_PACKET_LENGTH;
    std::memcpy(work_, packet, n);
    if (n == static_cast<size_t>(MAX_LOGIN_PACKET_LENGTH)) work_[n - 1] = '\0';
    work_[n] = '\0';
    struct Wipe {
        unsigned char* p;
        size_t n;
        ~Wipe() { explicit_bzero(p, n); }
    } wipe{work_, n + 1};
    unsigned char* buf = work_;
    char addr[INET_ADDRSTRLEN];
    unsigned char code = buf[0];
    switch (code) {
        case ACCESS_CONTROL_SWITCH: {
            if (buf[1] != '0' && buf[1] != '1') return NO_ANSWER;
            const char* value = buf[1] == '1' ? "TRUE" : "FALSE";
            std::string what = std::string("access and password control set to ") + value;
            if (!sender_may_switch(sender, what.c_str())) return NO_ANSWER;
            Installation::theInstallationObject.store("VX_ACCESS_CONNECTION_CONTROL", value);
            Installation::theInstallationObject.store("VX_ACCESS_PASSWORD_CONTROL", value);
            return NO_ANSWER;
        }
        case CONNECTION_SWITCH: {
            if (buf[1] != '0' && buf[1] != '1') return NO_ANSWER;
            if (!sender_may_switch(sender, buf[1] == '1' ? "services switched on"
                                                          : "services switched off"))
                return NO_ANSWER;
            services_enabled_ = buf[1] == '1';
            return NO_ANSWER;
        }
        case VERIFY_PASSWORD: {
            unsigned r = check_password(buf + 1, n - 1, sender);
            if (r == kHeldBack) return HELD_BACK;
            login_info.print("password check from %s: %u\n", dotted(sender, addr), r);
            put_result(reply, rn, r);
            return ANSWERED;
        }
        case VALIDATE_USER_EXISTENCE: {
            unsigned r = validate_user_existence(buf + 1);
            login_info.print("user %s from %s: %u\n", reinterpret_cast<char*>(buf + 1),
                             dotted(sender, addr), r);
            put_result(reply, rn, r);
            return ANSWERED;
        }
        case GET_VX_SUPER_USER_PASSWD: {
            char peer_name[256];
            // Never for a connection reset before its request was read: its sender is not known.
            if (inner_->answering_fd >= 0 && !SocketOwners::stands(inner_->answering_fd)) {
                counters_.refused_super_user++;
                return NO_ANSWER;
            }
            if (!decrypted_passwd_hook_registered()) {
                unsigned long left_out = 0;
                if (inner_->hookless_log.admit(left_out)) {
                    RWCString none;
                    get_decrypted_passwd(none);
                    if (left_out) std::fprintf(stderr, "(%lu more since the last line)\n", left_out);
                }
                counters_.refused_super_user++;
                return NO_ANSWER;
            }
            bool peer_local = false;
            int named = sender_name(sender, peer_name, peer_local);
            if (named < 0) return NEEDS_NAME;
            if (named == 0) {
                counters_.refused_super_user++;
                return NO_ANSWER;
            }
            RWCString t;
            if (!get_super_user_password(reinterpret_cast<char*>(buf + 1), peer_name, t)) {
                counters_.refused_super_user++;
                return NO_ANSWER;
            }
            size_t len = t.length() + 1;
            if (len > static_cast<size_t>(MAX_LOGIN_PACKET_LENGTH)) {
                explicit_bzero(&t[0], t.length());
                counters_.refused_super_user++;
                return NO_ANSWER;
            }
            std::memcpy(reply, t.data(), len);
            if (t.length()) explicit_bzero(&t[0], t.length());
            rn = len;
            return ANSWERED;
        }
        default:
            break;
    }
    if (code > VALIDATE_USER_EXISTENCE + 1) {  // 0x86 .. 0xFF
        counters_.unknown_codes++;
        return NO_ANSWER;
    }
    const char* user = reinterpret_cast<const char*>(code == SERVICES_REQUEST ? buf + 1 : buf);
    if (!services_enabled_) return NO_ANSWER;
    char peer_name[256];
    bool peer_local = false;
    int named = sender_name(sender, peer_name, peer_local);
    if (named < 0) return NEEDS_NAME;
    if (named == 0) {
        counters_.unnamed_senders++;
        login_info.print("services request from %s, which has no name\n", dotted(sender, addr));
        return NO_ANSWER;
    }
    unsigned char all_access = setting_is("VX_ACCESS_CONNECTION_CONTROL", "TRUE");
    unsigned char all_password = setting_is("VX_ACCESS_PASSWORD_CONTROL", "TRUE");
    reply[4] = all_access;
    reply[5] = all_password;
    reply[6] = 1;
    DataUnit hash;
    size_t ulen = std::strlen(user);
    if (ulen == 0 || ulen > MAX_LOGIN_TEXT_LENGTH || !user_password_entry(user, hash) ||
        hash.size() == 0) {
        reply[0] = reply[1] = ' ';
        reply[2] = 1;
        reply[3] = 1;
    } else {
        reply[0] = hash[0];
        reply[1] = hash.size() > 1 ? hash[1] : 0;
        // The super-user-on-a-valid-host rule, with the sender's name known to be this
        // host's or not from its look-up, so that no name is looked up here.
        if ((peer_local || login_access_control().is_trusted_host(peer_name)) &&
            is_super_user(user)) {
            reply[2] = reply[3] = 0;
        } else {
            const char* pc = setting("VX_ACCESS_PASSWORD_CONTROL");
            reply[2] = (pc && *pc && std::strcmp(pc, "TRUE") != 0) ? 0 : 1;
            reply[3] = login_access_control().access_control_switch() ? 1 : 0;
        }
        explicit_bzero(hash.chp(), hash.size());
    }
    login_info.print("services for user %s from %s: %u %u %u %u %u\n", user, peer_name, reply[2],
                     reply[3], reply[4], reply[5], reply[6]);
    rn = 7;
    return ANSWERED;
}

unsigned LoginServer::verify_password(const unsigned char* body, size_t n) const {
    size_t ulen = bounded_length(body, n);
    if (ulen == 0 || ulen > MAX_LOGIN_TEXT_LENGTH || ulen >= n) return 18;
    const char* user = reinterpret_cast<const char*>(body);
    const char* given = reinterpret_cast<const char*>(body + ulen + 1);
    size_t glen = bounded_length(body + ulen + 1, n - ulen - 1);
    DataUnit hash;
    if (!user_password_entry(user, hash)) return 18;
    unsigned result = 19;
    size_t hlen = hash.size();
    const char* stored = hlen ? hash.chp() : "";
    if (hlen == 0) {
        if (glen == 0 && setting_is("VX_LOGIN_ALLOW_EMPTY_PASSWORD", "TRUE")) result = 0;
    } else if (!is_des_hash(stored, hlen)) {
        unusable_hash_once(user);
    } else if (glen <= MAX_LOGIN_TEXT_LENGTH && same_bytes(stored, hlen, given, glen)) {
        result = 0;
    }
    if (hlen) explicit_bzero(hash.chp(), hlen);
    return result;
}

unsigned LoginServer::validate_user_existence(const unsigned char* user) {
    const char* u = reinterpret_cast<const char*>(user);
    size_t n = strnlen(u, MAX_LOGIN_PACKET_LENGTH);
    if (n == 0 || n > MAX_LOGIN_TEXT_LENGTH) return 18;
    DataUnit hash;
    int found = user_password_entry(u, hash);
    if (hash.size()) explicit_bzero(hash.chp(), hash.size());
    return found ? 0 : 18;
}

unsigned LoginServer::get_super_user_password(const char* host, const char* peer_host,
                                              RWCString& t) {
    size_t hlen = strnlen(host, MAX_LOGIN_PACKET_LENGTH);
    if (hlen == 0 || hlen > MAX_LOGIN_TEXT_LENGTH) return 0;
    // Only a trusted sender, whatever the access-control switch says.
    if (!peer_host || !*peer_host || !is_trusted_host(peer_host)) return 0;
    if (!names_this_host(host)) {
        int port = get_login_server_port_from_env();
        if (port < 0) return 0;
        unsigned error = 0;
        DataUnit etext;
        int saved = LoginClient::LOGIN_CLIENT_RECV_TIMEOUT;
        LoginClient::set_recv_timeout(static_cast<int>((tcp_timeout_ms_ + 999) / 1000));
        LoginClient c(host, error, etext, static_cast<unsigned short>(port));
        char ok = 0;
        if (!error) ok = c.get_super_user_password(RWCString(host), t, error, etext);
        LoginClient::set_recv_timeout(saved);
        return ok ? 1 : 0;
    }
    RWCString password;
    if (!get_decrypted_passwd(password)) return 0;
    t = RWCString(SUPER_USER_MARKER);
    t.append(password);
    if (password.length()) explicit_bzero(&password[0], password.length());
    login_scramble(&t[0], t.length());
    // The receiver reads up to the first NUL: a text whose scrambling makes one inside it
    // would arrive cut, so it is not sent.
    if (std::memchr(t.data(), '\0', t.length())) {
        explicit_bzero(&t[0], t.length());
        t = RWCString();
        std::fprintf(stderr, "vx_login: the super-user password cannot be sent: scrambled, it "
                             "holds a NUL byte\n");
        return 0;
    }
    return 1;
}

size_t LoginServer::held_back() const {
    return inner_->paced.size();
}
