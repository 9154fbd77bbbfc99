// The client of the login daemon: one socket per request, closed when the exchange is
// over; replies are checked for their shape before a byte of them is believed. Requests go
// over TCP unless UDP is asked for: an answer then comes back on the connection its request
// came on, which no other socket can read, and the daemon knows the sender by the owner of
// the connection's other end. A request sent as a datagram is sent again from the same socket until its answer comes or the
// caller's time is up: the kernel drops datagrams when the daemon's socket is full. The
// datagram socket is bound to any address and never connected, so that its port is its
// own on every address of the host (a connect would narrow it to one address, leaving the
// port's number free for another user's socket on the others, which could then ask the
// daemon in its name); every datagram read is checked for the daemon's address and port,
// so that what any other socket of the host sends to its port is never taken. On the
// daemon's own host nothing is sent to a port another user holds (check_holder).
#include "pmi/LoginClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "login_internal.h"
#include "pmi/HostAddr.h"
#include "pmi/PMIException.h"
#include "pmi/SocketOwner.h"

using login_detail::text;

int LoginClient::LOGIN_CLIENT_RECV_TIMEOUT = 20;
const DataUnit LoginClient::duRoot(const_cast<char*>("root"));

namespace {

// Unset, the transport is TCP (set_protocol).
std::atomic<bool> use_tcp{true};

constexpr unsigned kLoginError = 15;

// The waits before a datagram is sent again: the first, each later one twice the last up
// to the longest. The daemon answers a repeated request as it answered the first (a
// repeated wrong password is not counted again), so a repeat costs nothing but a datagram.
constexpr std::chrono::milliseconds kFirstResend{50};
constexpr std::chrono::milliseconds kLongestResend{1000};

void fail(unsigned& error, DataUnit& error_text, unsigned code, const char* message) {
    error = code;
    error_text = DataUnit(const_cast<char*>(message));
}

void fail(unsigned& error, DataUnit& error_text, int number, const char* def) {
    fail(error, error_text, kLoginError, text(number, def));
}

constexpr int kHighestReserved = 1023;
constexpr int kLowestReserved = 512;
// Where the next search for a reserved port starts: below the port the last request took,
// so that a request never takes the port the one before it used. An answer the daemon
// sends late to a request that is over (a copy it held, or one sent again) then goes to a
// port no socket holds, not to the next request, which could not tell it from its own.
std::atomic<int> next_reserved{kHighestReserved};

// Binds the socket to a free reserved port (1023 down to 512, going round from where the
// last search ended), which only root may do. 1 bound, 0 none free, -1 not permitted.
// Without SO_REUSEADDR a port whose last connection still waits out its close is not taken.
int bind_reserved(int fd) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    constexpr int range = kHighestReserved - kLowestReserved + 1;
    const int first = next_reserved.load();
    for (int i = 0; i < range; ++i) {
        const int port = kLowestReserved + ((first - kLowestReserved - i) % range + range) % range;
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            next_reserved = port == kLowestReserved ? kHighestReserved : port - 1;
            return 1;
        }
        if (errno == EACCES || errno == EPERM) return -1;
    }
    return 0;
}

// The tests' hook on each request's socket once it is bound (a datagram socket), or its
// connect is under way (a stream socket), before anything is sent from it (empty in use).
std::function<void(int)>& before_connect() {
    static std::function<void(int)> hook;
    return hook;
}

// A request's socket before its exchange with the daemon. A datagram socket stays
// unconnected: what reaches it from anywhere else is passed over by its source when read
// (read_now).
void socket_bound(int fd) {
    if (before_connect()) before_connect()(fd);
}

// Sends a request's datagram (or, on a connection, its bytes) to the daemon.
ssize_t send_to(int fd, bool stream, const char* packet, int length, const sockaddr_in& server) {
    return stream ? ::send(fd, packet, length, MSG_NOSIGNAL)
                  : ::sendto(fd, packet, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&server),
                             sizeof server);
}

// Whether an address is this host's: a loopback one, or one a socket may bind to. When
// that cannot be learnt (no socket to be had) it is taken for this host's, whose port is
// then asked about before anything is sent.
bool this_host(in_addr address) {
    if ((ntohl(address.s_addr) >> 24) == 127) return true;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = address;
    const bool local = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno != EADDRNOTAVAIL;
    ::close(fd);
    return local;
}

// The users whose sockets on the daemon's port are believed: root, whose the daemon's is,
// and this process's own.
bool believed(uint32_t uid) {
    return uid == 0 || uid == static_cast<uint32_t>(geteuid());
}

// The first and the longest pause between two questions about a connection the daemon has
// not taken yet.
constexpr std::chrono::microseconds kFirstAcceptPause{100};
constexpr std::chrono::microseconds kLongestAcceptPause{10000};

// A connection request the daemon's full listen queue dropped is sent again by the kernel
// only after a second and more: a connect not made within its try is made afresh from a new
// socket, each try twice as long as the last up to the longest, by the request's end. A
// refused one (nothing listening, or a queue that refuses) is tried again for
// kRefusedRetries from the first refusal, after a pause each, then told.
constexpr std::chrono::milliseconds kFirstConnectTry{100};
constexpr std::chrono::milliseconds kLongestConnectTry{400};
// On the daemon's own host a handshake takes microseconds unless its listen queue dropped a
// step of it, and another account's storm of connections can keep that queue full but for
// moments: the tries there are shorter, so that one of them comes in such a moment.
constexpr std::chrono::milliseconds kFirstLocalConnectTry{20};
constexpr std::chrono::milliseconds kLongestLocalConnectTry{100};
constexpr std::chrono::milliseconds kRefusedRetries{500};
constexpr std::chrono::milliseconds kRefusedPause{20};

bool too_long(const char* s) {
    return !s || strnlen(s, LoginClient::MAX_LOGIN_TEXT_LENGTH + 1) >
                     static_cast<size_t>(LoginClient::MAX_LOGIN_TEXT_LENGTH);
}

}  // namespace

void LoginClient::set_before_connect(std::function<void(int fd)> hook) {
    before_connect() = std::move(hook);
}

void LoginClient::set_recv_timeout(int seconds) {
    LOGIN_CLIENT_RECV_TIMEOUT = seconds;
}

void LoginClient::limit_step(std::chrono::milliseconds bound) {
    step_bound_ = std::max(bound, std::chrono::milliseconds(1));
    step_end_ = std::chrono::steady_clock::now() + step_bound_;
}

int LoginClient::ms_left() const {
    if (!request_bounded_) return -1;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(request_end_ -
                                                           std::chrono::steady_clock::now())
                  .count();
    return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

void LoginClient::fail_silent(unsigned& error, DataUnit& error_text) {
    // The bound the request ran out of: the step's, or its own receive time-out.
    // (Tenths are enough: a caller's bound of 3 s that began a moment before the step
    // reads as 3.)
    const double bound = request_by_step_ ? std::chrono::duration<double>(step_bound_).count()
                                          : static_cast<double>(LOGIN_CLIENT_RECV_TIMEOUT);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", std::round(bound * 10) / 10);
    error = kLoginError;
    error_text = DataUnit::printf(
        text(228,
             "LoginClient: The login daemon vx_login on port %u did not answer within %s seconds"),
        static_cast<unsigned>(port_), seconds);
}

void LoginClient::set_protocol(const char* value) {
    use_tcp = !value || !*value || std::strcmp(value, "TCP") == 0;
}

bool LoginClient::uses_tcp() {
    return use_tcp;
}

LoginClient::LoginClient(const char* host, unsigned& error, DataUnit& error_text,
                         unsigned short port)
    : SocketClient(port, nullptr),
      salt_(2, ' '),
      password_required_(1),
      access_control_enabled_(1),
      services_valid_(0),
      all_access_control_enabled_(1),
      all_password_authentication_enabled_(1),
      all_access_object_control_enabled_(1),
      connecting_(false) {
    VX_ASSERT(salt_.size() == 2);
    unsigned long addr = 0;
    if (!host || too_long(host) || !pmi_get_ip_addr(host, addr)) {
        error = 1;
        error_text = DataUnit::printf(text(226, "LoginClient: Could not find host: %s"),
                                      host ? host : "");
        return;
    }
    char dotted[INET_ADDRSTRLEN];
    in_addr a;
    a.s_addr = static_cast<in_addr_t>(addr);
    inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    host_ = DataUnit(dotted);
}

LoginClient::~LoginClient() {
    close_socket();
}

void LoginClient::close_socket() {
    if (sd_ != -1) ::close(sd_);
    sd_ = -1;
    connecting_ = false;
}

int LoginClient::get_tcp_socket(const sockaddr_in& server, unsigned& error, DataUnit& error_text) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail(error, error_text, 511, "LoginClient: Can't open TCP socket");
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
        errno != EINPROGRESS) {
        const int why = errno;
        ::close(fd);
        fail(error, error_text, 415, "LoginClient : can't connect to login daemon\n");
        errno = why;
        return -1;
    }
    return fd;
}

int LoginClient::get_udp_socket(unsigned& error, DataUnit& error_text) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail(error, error_text, 231, "LoginClient: Can't open UDP socket");
        return -1;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        ::close(fd);
        fail(error, error_text, 233, "LoginClient: Can't bind local address");
        return -1;
    }
    return fd;
}

int LoginClient::get_socket(sockaddr_in& server, unsigned& error, DataUnit& error_text) {
    close_socket();
    server = sockaddr_in{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port_);
    if (host_.size() == 0 || inet_pton(AF_INET, host_.chp(), &server.sin_addr) != 1) {
        error = 1;
        error_text = DataUnit::printf(text(226, "LoginClient: Could not find host: %s"), "");
        return -1;
    }
    bool tcp = uses_tcp();
    stream_ = tcp;
    if (require_reserved_ || prefer_reserved_) {
        // The socket is bound before it connects or sends.
        int fd =
            ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            fail(error, error_text, tcp ? 511 : 231,
                 tcp ? "LoginClient: Can't open TCP socket" : "LoginClient: Can't open UDP socket");
            return -1;
        }
        int bound = bind_reserved(fd);
        if (bound <= 0 && require_reserved_) {
            ::close(fd);
            fail(error, error_text, kLoginError,
                 bound < 0
                     ? "LoginClient: only root can send this request (it goes from a reserved port)"
                     : "LoginClient: no reserved port is free to send this request from");
            return -1;
        }
        if (bound <= 0) {
            ::close(fd);
            return get_socket_any(server, tcp, error, error_text);
        }
        if (tcp && ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
            errno != EINPROGRESS) {
            const int why = errno;
            ::close(fd);
            fail(error, error_text, 415, "LoginClient : can't connect to login daemon\n");
            errno = why;
            return -1;
        }
        socket_bound(fd);
        sd_ = fd;
        connecting_ = tcp;
        return sd_;
    }
    return get_socket_any(server, tcp, error, error_text);
}

int LoginClient::get_socket_any(const sockaddr_in& server, bool tcp, unsigned& error,
                                DataUnit& error_text) {
    sd_ = tcp ? get_tcp_socket(server, error, error_text) : get_udp_socket(error, error_text);
    if (sd_ != -1) socket_bound(sd_);
    if (sd_ != -1) {
        int fl = fcntl(sd_, F_GETFL);
        if (fl < 0 || fcntl(sd_, F_SETFL, fl | O_NONBLOCK) != 0) {
            fail(error, error_text, 232, "LoginClient: Can't set socket nonblocking mode");
            close_socket();
        } else {
            connecting_ = tcp;
        }
    }
    return sd_;
}

char LoginClient::send_packet(const char* packet, int length, unsigned& error,
                              DataUnit& error_text) {
    if (!packet || length < 1 || length > MAX_LOGIN_PACKET_LENGTH) {
        fail(error, error_text, 239,
             "LoginClient: User name, password or host name longer than 99 characters");
        return 0;
    }
    // The request ends after its receive time-out (none when that is negative), or with
    // the step it is part of when that ends first.
    const auto now = std::chrono::steady_clock::now();
    request_bounded_ = LOGIN_CLIENT_RECV_TIMEOUT >= 0 || step_bound_.count() > 0;
    request_end_ = LOGIN_CLIENT_RECV_TIMEOUT >= 0
                       ? now + std::chrono::seconds(LOGIN_CLIENT_RECV_TIMEOUT)
                       : step_end_;
    request_by_step_ =
        step_bound_.count() > 0 && (LOGIN_CLIENT_RECV_TIMEOUT < 0 || step_end_ <= request_end_);
    if (request_by_step_) request_end_ = step_end_;
    if (request_bounded_ && request_end_ <= now) {
        // The step's time is over: nothing more is asked.
        close_socket();
        fail_silent(error, error_text);
        return 0;
    }
    if (uses_tcp()) {
        if (!connect_within_bound(error, error_text)) return 0;
    } else {
        if (get_socket(server_, error, error_text) == -1) return 0;
        if (!check_holder(error, error_text)) {
            close_socket();
            return 0;
        }
    }
    const ssize_t sent = send_to(sd_, stream_, packet, length, server_);
    if (sent != length) {
        const bool refused = sent < 0 && errno == ECONNREFUSED;
        close_socket();
        if (refused)
            fail(error, error_text, 415, "LoginClient : can't connect to login daemon\n");
        else
            fail(error, error_text, 234, "LoginClient: Send user name error");
        return 0;
    }
    return 1;
}

LoginClient::Connect LoginClient::connect_once(std::chrono::steady_clock::time_point try_end, unsigned& error,
                                                DataUnit& error_text) {
    const auto try_length = try_end - std::chrono::steady_clock::now();
    if (get_socket(server_, error, error_text) == -1)
        return sd_ == -1 && (errno == ECONNREFUSED || errno == ECONNRESET) ? Connect::REFUSED : Connect::FAILED;
    try_end_ = try_end;
    if (connecting_) {
        // The connection completes by the try's end, or it is made afresh.
        pollfd p{sd_, POLLOUT, 0};
        int err = 0;
        socklen_t l = sizeof err;
        int r;
        do r = ::poll(&p, 1, try_ms_left());
        while (r < 0 && errno == EINTR);
        if (r == 0) {
            close_socket();
            return Connect::SLOW;
        }
        if (r < 0 || getsockopt(sd_, SOL_SOCKET, SO_ERROR, &err, &l) != 0 || err != 0) {
            close_socket();
            fail(error, error_text, 415, "LoginClient : can't connect to login daemon\n");
            return err == ECONNREFUSED || err == ECONNRESET ? Connect::REFUSED : Connect::FAILED;
        }
        connecting_ = false;
    }
    // Made: the daemon's taking it is waited for by the request's end (a daemon that is
    // busy takes it in its turn; a new connection would only queue behind it).
    // Its handshake, though, ends on the daemon's host within the try's length: a full
    // listen queue drops the last step of it (the client's acknowledgement), and the
    // daemon's host repeats its own step only after a second and more, or forgets the
    // connection; one left half-open so long is reset and made afresh.
    try_end_.reset();
    closed_before_taken_ = false;
    half_open_ = false;
    handshake_by_ = std::chrono::steady_clock::now() + try_length;
    const char held = check_holder(error, error_text);
    handshake_by_.reset();
    if (!held) {
        if (half_open_ && sd_ != -1) {
            const linger now{1, 0};
            ::setsockopt(sd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        close_socket();
        // Closed by the other end, or half-open, before anything was sent on it: made again.
        return closed_before_taken_ || half_open_ ? Connect::SLOW : Connect::FAILED;
    }
    return Connect::DONE;
}

char LoginClient::connect_within_bound(unsigned& error, DataUnit& error_text) {
    using Clock = std::chrono::steady_clock;
    in_addr to{};
    const bool local = host_.size() > 0 && inet_pton(AF_INET, host_.chp(), &to) == 1 && this_host(to);
    auto try_for = std::chrono::duration_cast<Clock::duration>(local ? kFirstLocalConnectTry : kFirstConnectTry);
    const auto longest = std::chrono::duration_cast<Clock::duration>(local ? kLongestLocalConnectTry : kLongestConnectTry);
    std::optional<Clock::time_point> refused_until;
    auto pause = std::chrono::duration_cast<Clock::duration>(kRefusedPause);
    for (;;) {
        const auto now = Clock::now();
        const Connect c = connect_once(now + try_for, error, error_text);
        if (c == Connect::DONE) return 1;
        if (c == Connect::FAILED) return 0;
        const auto after = Clock::now();
        if (request_bounded_ && after >= request_end_) {
            fail_silent(error, error_text);
            return 0;
        }
        if (c == Connect::REFUSED) {
            if (!refused_until) refused_until = after + kRefusedRetries;
            if (after >= *refused_until) return 0;  // told (415)
            auto wait = std::min<Clock::duration>(pause, *refused_until - after);
            if (request_bounded_) wait = std::min<Clock::duration>(wait, request_end_ - after);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            ::ppoll(nullptr, 0, &ts, nullptr);
            pause = std::min<Clock::duration>(pause * 2, std::chrono::milliseconds(100));
        } else {
            try_for = std::min<Clock::duration>(try_for * 2, longest);
        }
    }
}

int LoginClient::try_ms_left() const {
    const int request = ms_left();
    if (!try_end_) return request;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*try_end_ - std::chrono::steady_clock::now()).count();
    const int t = static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
    return request < 0 ? t : std::min(request, t);
}

LoginClient::Read LoginClient::read_now(char* buffer, int length, int& received, unsigned& error,
                                        DataUnit& error_text, int flags) {
    for (;;) {
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        ssize_t n = ::recvfrom(sd_, buffer, length, flags, reinterpret_cast<sockaddr*>(&from), &from_length);
        // A datagram from anywhere but the daemon's address and port (any socket of the
        // host may send to an unconnected one) is passed over.
        if (n >= 0 && !stream_ &&
            (from_length < sizeof from || from.sin_family != AF_INET ||
             from.sin_addr.s_addr != server_.sin_addr.s_addr || from.sin_port != server_.sin_port))
            continue;
        if (n >= 0) {
            received = static_cast<int>(std::min<ssize_t>(n, INT_MAX));
            return Read::GOT;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::NOTHING_YET;
        if (errno == ECONNREFUSED)  // only the kernel says so: nothing listens on the daemon's port
            fail(error, error_text, 415, "LoginClient : can't connect to login daemon\n");
        else
            fail(error, error_text, 229, "LoginClient: Received garbled message from vx_login");
        close_socket();
        return Read::FAILED;
    }
}

char LoginClient::recieve_response(char* buffer, int length, unsigned& error,
                                   DataUnit& error_text, int* received) {
    for (;;) {
        int n = 0;
        const Read read = read_now(buffer, length, n, error, error_text);
        if (read == Read::GOT) {
            if (received) *received = n;
            return 1;
        }
        if (read == Read::FAILED) return 0;
        // Every piece of the reply comes by the request's end.
        pollfd p{sd_, POLLIN, 0};
        int r = ::poll(&p, 1, ms_left());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error = kLoginError;
            error_text = DataUnit::printf(text(227, "LoginClient: %s\n"), std::strerror(errno));
            close_socket();
            return 0;
        }
        if (r == 0) {
            fail_silent(error, error_text);
            close_socket();
            return 0;
        }
    }
}

char LoginClient::exchange(const char* packet, int length, char* reply, int reply_length,
                           Expect expect, int& received, unsigned& error, DataUnit& error_text) {
    received = 0;
    if (!send_packet(packet, length, error, error_text)) return 0;
    if (!uses_tcp())
        return await_datagram(packet, length, reply, reply_length, expect, received, error,
                              error_text);
    bool more_than_the_reply = false;
    for (;;) {
        int n = 0;
        if (!recieve_response(reply + received, reply_length - received, error, error_text, &n))
            return 0;
        received += n;
        // A stream may bring the reply in pieces until it closes.
        if (n == 0 || received == reply_length) break;
        if ((expect == EXPECT_SERVICES && received >= 7) || (expect == EXPECT_RESULT && received >= 4) ||
            (expect == EXPECT_TEXT && std::memchr(reply, '\0', received))) {
            // The daemon closes the connection once it has answered: its close is read
            // before this end closes, so that the connection's last wait (TIME_WAIT) is
            // the daemon's, not a port of this host's that the next request could not take.
            // A reply followed by more is not the reply; one whose close is late is taken.
            char more = 0;
            int extra = 0;
            unsigned e = 0;
            DataUnit t;
            if (recieve_response(&more, 1, e, t, &extra) && extra > 0) more_than_the_reply = true;
            break;
        }
    }
    // The connection is the daemon's, and it sends one reply on it: one of another shape
    // (longer than its kind, or cut short by the close) answers nothing.
    if (more_than_the_reply || !fits(expect, reply, received)) {
        fail(error, error_text, 229, "LoginClient: Received garbled message from vx_login");
        close_socket();
        return 0;
    }
    return 1;
}

char LoginClient::await_datagram(const char* packet, int length, char* reply, int reply_length,
                                 Expect expect, int& received, unsigned& error,
                                 DataUnit& error_text) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // Unbounded (a negative time-out and no step), it waits without end, as poll does; the
    // sends go on meanwhile.
    const bool bounded = request_bounded_;
    const auto deadline = request_end_;
    auto wait = kFirstResend;
    auto next_send = start + wait;
    for (;;) {
        // A datagram is the whole reply. Only the daemon's are taken (read_now); one
        // that is not whole of its kind (MSG_TRUNC gives the length it had) answers nothing
        // and is passed over, as a later copy of the answer may still come.
        const Read read = read_now(reply, reply_length, received, error, error_text, MSG_TRUNC);
        if (read == Read::GOT && received <= reply_length && fits(expect, reply, received))
            return 1;
        if (read == Read::GOT) {
            received = 0;
            continue;
        }
        if (read == Read::FAILED) return 0;
        auto now = Clock::now();
        if (bounded && now >= deadline) {
            fail_silent(error, error_text);
            close_socket();
            return 0;
        }
        if (now >= next_send) {
            // The port may have changed hands since the last send (the daemon ended).
            if (!check_holder(error, error_text)) {
                close_socket();
                return 0;
            }
            // A send the kernel refuses now (its buffers full) is made at the next turn; an
            // unconnected socket is told of no refusal (the holder check finds no daemon).
            send_to(sd_, stream_, packet, length, server_);
            wait = std::min(wait * 2, kLongestResend);
            next_send = now + wait;
        }
        auto until = bounded ? std::min(next_send, deadline) : next_send;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        pollfd p{sd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(ms, 0)));
        if (r < 0 && errno != EINTR) {
            error = kLoginError;
            error_text = DataUnit::printf(text(227, "LoginClient: %s\n"), std::strerror(errno));
            close_socket();
            return 0;
        }
    }
}

char LoginClient::check_holder(unsigned& error, DataUnit& error_text) {
    if (!this_host(server_.sin_addr)) return 1;
    sockaddr_in self{};
    socklen_t self_length = sizeof self;
    if (::getsockname(sd_, reinterpret_cast<sockaddr*>(&self), &self_length) != 0) {
        error = kLoginError;
        error_text = DataUnit::printf(text(227, "LoginClient: %s\n"), std::strerror(errno));
        return 0;
    }
    // An unconnected socket bound to any address sends to an address of this host from that
    // same address.
    if (!stream_ && self.sin_addr.s_addr == htonl(INADDR_ANY)) self.sin_addr = server_.sin_addr;
    SocketOwners owners;
    uint32_t uid = 0;
    SocketOwners::Answer answer;
    if (!stream_) {
        answer = owners.receivers(IPPROTO_UDP, self, server_, uid);
    } else {
        // The daemon's socket for this connection is named once its process has taken it
        // (or at once, where the kernel keeps the listener's user with it): asked again,
        // each pause twice the last, by the request's end. A connection the other end
        // closes meanwhile ends the wait.
        auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(kFirstAcceptPause);
        bool made = false;
        while ((answer = owners.receivers(IPPROTO_TCP, self, server_, uid, &made)) == SocketOwners::NONE) {
            const int left = ms_left();
            if (left == 0) break;
            if (!made && handshake_by_ && std::chrono::steady_clock::now() >= *handshake_by_) {
                // Half-open on the daemon's host (connect_once makes it afresh).
                fail_silent(error, error_text);
                half_open_ = true;
                return 0;
            }
            const auto wait = left < 0 ? pause
                                       : std::min<std::chrono::nanoseconds>(
                                             pause, std::chrono::milliseconds(left));
            const timespec ts{static_cast<time_t>(wait.count() / 1000000000),
                              static_cast<long>(wait.count() % 1000000000)};
            pollfd p{sd_, POLLRDHUP, 0};
            if (::ppoll(&p, 1, &ts, nullptr) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                fail(error, error_text, 415, "LoginClient : can't connect to login daemon\n");
                closed_before_taken_ = true;
                return 0;
            }
            pause = std::min<std::chrono::nanoseconds>(pause * 2, kLongestAcceptPause);
        }
    }
    switch (answer) {
        case SocketOwners::FOUND:
            if (believed(uid)) return 1;
            break;
        case SocketOwners::SEVERAL: {
            const auto& all = owners.several();
            auto other = std::find_if(all.begin(), all.end(), [](uint32_t u) { return !believed(u); });
            if (other == all.end()) return 1;
            uid = *other;
            break;
        }
        case SocketOwners::NONE:
            // UDP: no socket would take the datagram (the kernel would refuse it); TCP: no
            // process of the daemon's took the connection in time.
            if (stream_)
                fail_silent(error, error_text);
            else
                fail(error, error_text, 415, "LoginClient : can't connect to login daemon\n");
            return 0;
        case SocketOwners::NO_ANSWER:
            // Without the kernel's word anyone may hold the port: nothing goes there.
            error = kLoginError;
            error_text = DataUnit::printf(
                text(252, "LoginClient: the kernel does not tell who holds port %u of the login daemon: "
                          "nothing was sent to it"),
                static_cast<unsigned>(ntohs(server_.sin_port)));
            return 0;
    }
    error = kLoginError;
    error_text = DataUnit::printf(
        text(251, "LoginClient: port %u of the login daemon is held by uid %lu, not by root or this "
                  "process's user: nothing was sent to it"),
        static_cast<unsigned>(ntohs(server_.sin_port)), static_cast<unsigned long>(uid));
    return 0;
}

char LoginClient::read_services_reply(const unsigned char* reply, int n, unsigned char out[7],
                                      unsigned& error, DataUnit& error_text) {
    if (!reply || n < 7) {
        fail(error, error_text, 229, "LoginClient: Received garbled message from vx_login");
        return 0;
    }
    std::memcpy(out, reply, 7);
    return 1;
}

char LoginClient::read_result_reply(const unsigned char* reply, int n, unsigned& code,
                                    unsigned& error, DataUnit& error_text) {
    if (!reply || n < 4) {
        fail(error, error_text, 229, "LoginClient: Received garbled message from vx_login");
        return 0;
    }
    code = (unsigned(reply[0]) << 24) | (unsigned(reply[1]) << 16) | (unsigned(reply[2]) << 8) |
           unsigned(reply[3]);
    return 1;
}

char LoginClient::read_text_reply(const unsigned char* reply, int n, RWCString& out,
                                  unsigned& error, DataUnit& error_text) {
    const void* nul = reply && n > 0 ? std::memchr(reply, '\0', n) : nullptr;
    if (!nul) {
        fail(error, error_text, 229, "LoginClient: Received garbled message from vx_login");
        return 0;
    }
    out = RWCString(reinterpret_cast<const char*>(reply),
                    static_cast<const unsigned char*>(nul) - reply);
    return 1;
}

bool LoginClient::fits(Expect expect, const char* reply, int n) {
    switch (expect) {
        case EXPECT_SERVICES:
            return n == 7;
        case EXPECT_RESULT:
            return n == 4;
        case EXPECT_TEXT:
            return n > 0 && reply[n - 1] == '\0';
    }
    return false;
}

char LoginClient::get_services(unsigned& error, DataUnit& error_text) {
    services_valid_ = 0;
    size_t ulen = user_.size();
    if (ulen > static_cast<size_t>(MAX_LOGIN_TEXT_LENGTH)) {
        fail(error, error_text, 239,
             "LoginClient: User name, password or host name longer than 99 characters");
        return 0;
    }
    char packet[MAX_LOGIN_TEXT_LENGTH + 2];
    packet[0] = static_cast<char>(0x80);
    if (ulen) std::memcpy(packet + 1, static_cast<const unsigned char*>(user_), ulen);
    packet[ulen + 1] = '\0';
    char reply[MAX_LOGIN_PACKET_LENGTH];
    std::memset(reply, ' ', 7);
    int n = 0;
    unsigned char r[7];
    char ok = exchange(packet, static_cast<int>(ulen + 2), reply, sizeof reply, EXPECT_SERVICES,
                       n, error, error_text) &&
              read_services_reply(reinterpret_cast<unsigned char*>(reply), n, r, error,
                                  error_text);
    if (sd_ != -1 && ::close(sd_) != 0) {
        sd_ = -1;
        if (ok) {
            fail(error, error_text, 230, "LoginClient: Can't close the connection to vx_login");
            ok = 0;
        }
    }
    sd_ = -1;
    if (!ok) return 0;
    salt_ = DataUnit(2, ' ');
    salt_[0] = r[0];
    salt_[1] = r[1];
    password_required_ = r[2];
    access_control_enabled_ = r[3];
    all_access_control_enabled_ = r[4];
    all_password_authentication_enabled_ = r[5];
    all_access_object_control_enabled_ = r[6];
    services_valid_ = 1;
    return 1;
}

char LoginClient::ask(const DataUnit& user, unsigned& error, DataUnit& error_text) {
    if (services_valid_ && user_.size() == user.size() &&
        (user.size() == 0 || std::memcmp(static_cast<const unsigned char*>(user_),
                                         static_cast<const unsigned char*>(user),
                                         user.size()) == 0))
        return 1;
    user_ = user.copy();
    return get_services(error, error_text);
}

char LoginClient::ask_installation(unsigned& error, DataUnit& error_text) {
    if (services_valid_) return 1;
    user_ = duRoot.copy();
    return get_services(error, error_text);
}

char LoginClient::get_password_salt(const DataUnit& user, DataUnit& salt, unsigned& error,
                                    DataUnit& error_text) {
    if (!ask(user, error, error_text)) return 0;
    salt = salt_.copy();
    if (salt_[0] == ' ') {
        fail(error, error_text, 235, "LoginClient: Invalid user name");
        return 0;
    }
    return 1;
}

unsigned LoginClient::password_required(const DataUnit& user, unsigned& error,
                                        DataUnit& error_text) {
    return ask(user, error, error_text) ? password_required_ : 1;
}

unsigned LoginClient::access_control_enabled(const DataUnit& user, unsigned& error,
                                             DataUnit& error_text) {
    return ask(user, error, error_text) ? access_control_enabled_ : 1;
}

unsigned LoginClient::all_access_control_enabled(unsigned& error, DataUnit& error_text) {
    return ask_installation(error, error_text) ? all_access_control_enabled_ : 1;
}

unsigned LoginClient::all_password_authentication_enabled(unsigned& error,
                                                          DataUnit& error_text) {
    return ask_installation(error, error_text) ? all_password_authentication_enabled_ : 1;
}

unsigned LoginClient::all_access_object_control_enabled(unsigned& error, DataUnit& error_text) {
    return ask_installation(error, error_text) ? all_access_object_control_enabled_ : 1;
}

char LoginClient::result_request(const char* packet, int length, unsigned& error,
                                 DataUnit& error_text) {
    char reply[MAX_LOGIN_PACKET_LENGTH];
    int n = 0;
    unsigned code = 0;
    char ok = exchange(packet, length, reply, sizeof reply, EXPECT_RESULT, n, error, error_text) &&
              read_result_reply(reinterpret_cast<unsigned char*>(reply), n, code, error,
                                error_text);
    close_socket();
    if (!ok) return 0;
    if (code != 0) {
        error = code;
        error_text = DataUnit(const_cast<char*>(Error::error_to_string(
            static_cast<ErrorType>(code > 0xFFFF ? 0xFFFF : code))));
        return 0;
    }
    return 1;
}

char LoginClient::verify_password(const char* user, const char* encrypted_password,
                                  unsigned& error, DataUnit& error_text) {
    if (too_long(user) || too_long(encrypted_password)) {
        fail(error, error_text, 239,
             "LoginClient: User name, password or host name longer than 99 characters");
        return 0;
    }
    size_t ul = std::strlen(user), pl = std::strlen(encrypted_password);
    char packet[2 * MAX_LOGIN_TEXT_LENGTH + 3];
    packet[0] = static_cast<char>(0x83);
    std::memcpy(packet + 1, user, ul + 1);
    std::memcpy(packet + ul + 2, encrypted_password, pl + 1);
    char ok = result_request(packet, static_cast<int>(ul + pl + 3), error, error_text);
    explicit_bzero(packet, sizeof packet);
    return ok;
}

char LoginClient::is_valid_user(const char* user, unsigned& error, DataUnit& error_text) {
    if (too_long(user)) {
        fail(error, error_text, 239,
             "LoginClient: User name, password or host name longer than 99 characters");
        return 0;
    }
    size_t ul = std::strlen(user);
    char packet[MAX_LOGIN_TEXT_LENGTH + 2];
    packet[0] = static_cast<char>(0x84);
    std::memcpy(packet + 1, user, ul + 1);
    return result_request(packet, static_cast<int>(ul + 2), error, error_text);
}

char LoginClient::get_super_user_password(const RWCString& host, RWCString& out,
                                          unsigned& error, DataUnit& error_text) {
    if (too_long(host.data()) || host.length() != std::strlen(host.data())) {
        fail(error, error_text, 239,
             "LoginClient: User name, password or host name longer than 99 characters");
        return 0;
    }
    char packet[MAX_LOGIN_TEXT_LENGTH + 2];
    packet[0] = static_cast<char>(0x85);
    std::memcpy(packet + 1, host.data(), host.length() + 1);
    char reply[MAX_LOGIN_PACKET_LENGTH];
    int n = 0;
    char ok = exchange(packet, static_cast<int>(host.length() + 2), reply, sizeof reply,
                       EXPECT_TEXT, n, error, error_text) &&
              read_text_reply(reinterpret_cast<unsigned char*>(reply), n, out, error, error_text);
    close_socket();
    explicit_bzero(reply, sizeof reply);
    return ok;
}

char LoginClient::send_switch(const char packet[3], unsigned& error, DataUnit& error_text) {
    require_reserved_ = true;
    char ok = send_packet(packet, 3, error, error_text);
    require_reserved_ = false;
    // Over TCP the daemon takes the switch from root only, as the kernel names the owner of
    // this end of the connection while it is open: the connection is kept until the daemon
    // closes it, which it does once the switch is handled (no reply comes).
    for (char drop[16]; ok && stream_;) {
        int n = 0;
        ok = recieve_response(drop, sizeof drop, error, error_text, &n);
        if (ok && n == 0) break;
    }
    close_socket();
    return ok;
}

char LoginClient::send_access_control_info(char on, unsigned& error, DataUnit& error_text) {
    const char packet[3] = {static_cast<char>(0x81), on ? '1' : '0', '\0'};
    return send_switch(packet, error, error_text);
}

char LoginClient::send_connection_info(char on, unsigned& error, DataUnit& error_text) {
    const char packet[3] = {static_cast<char>(0x82), on ? '1' : '0', '\0'};
    return send_switch(packet, error, error_text);
}
