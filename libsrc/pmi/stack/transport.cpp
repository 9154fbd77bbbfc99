// TCP transport: listening SAPs, connection pairs, BER framing of the input.
#include "pmi/Transport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

#include "pmi/Scheduler.h"
#include "pmi/Timer.h"
#include "../sched/sched_internal.h"
#include "probe/probe.h"
#include "stack_internal.h"
#include "transport_internal.h"

bool inetdstart = false;
bool Blocking_write = false;

namespace {

std::atomic<size_t> g_max_pdu{16u << 20};
constexpr size_t kDefaultInitialPdu = 64u << 10;
constexpr long kDefaultIdleMs = 60000;
constexpr size_t kDefaultOutputBound = 4u << 20;
constexpr long kDefaultStallMs = 120000;
std::atomic<size_t> g_initial_pdu{kDefaultInitialPdu};
std::atomic<long> g_idle_ms{kDefaultIdleMs};
std::atomic<size_t> g_output_bound{kDefaultOutputBound};
std::atomic<long> g_stall_ms{kDefaultStallMs};
// After accept fails for want of descriptors, the listener rests this long: the
// pending connection keeps the socket readable, and retrying at once would spin.
constexpr long kAcceptPauseMs = 100;
// The receive buffer a connection keeps between values once it has had input: small,
// since every association holds one for its life. A value larger than what stays room
// behind it gets a unit of its own as soon as its length is known.
constexpr size_t kReadChunk = 16384;
// Reads per input callback at most: a connection that keeps its socket full lets the
// others be served between its turns.
constexpr int kMaxReadsPerCall = 16;
// Units gathered into one send at most.
constexpr int kMaxIov = 64;
// Octets a hold on the output (OutputHold) keeps back at most before writing them.
constexpr size_t kHeldOctets = 65536;
constexpr unsigned kMaxDepth = 100;

// Connections whose socket callbacks may still be pending. A callback whose connection
// is no longer listed (or now has another descriptor) does nothing.
std::unordered_set<SOCK_TCP_Connection*>& live() {
    static auto* s = new std::unordered_set<SOCK_TCP_Connection*>;
    return *s;
}
bool is_live(SOCK_TCP_Connection* c, int fd) {
    return live().count(c) && c->fd == fd;
}

TCP_TerminateReason map_errno(int e) {
    if (e == ECONNRESET) return TCP_RESET;
    if (e == ETIMEDOUT) return TCP_TIMED_OUT;
    return TCP_FAILED;
}

Timer idle_timer(SOCK_TCP_Connection* c, long ms = 0) {
    return Timer(ms, 0, tcp_idle_expired, c);
}
Timer stall_timer(SOCK_TCP_Connection* c, long ms = 0) {
    return Timer(ms, 0, tcp_stall_expired, c);
}

// Largest PDU this connection takes now.
size_t pdu_limit(const SOCK_TCP_Connection* c) {
    size_t max = tcp_max_pdu();
    if (c->established) return max;
    size_t initial = g_initial_pdu.load();
    return initial < max ? initial : max;
}

void drop_output(SOCK_TCP_Connection* c) {
    c->out_q = DataUnit();
    c->out_off = 0;
    c->out_more.clear();
    c->out_bytes = 0;
}

void close_fd(SOCK_TCP_Connection* c) {
    if (c->fd >= 0) {
        if (c->common && c->common->socket == c->fd) c->common->socket = -1;
        purge_fd_callbacks(c->fd);
        ::close(c->fd);
        c->fd = -1;
    }
    c->state = SockState::closed;
}

// Frees the pair the lower half belongs to.
void free_pair(SOCK_TCP_Connection* c) {
    if (c->peer)
        delete c->peer;  // frees c as its peer
    else
        delete c;
}

// Input is read, framed and passed up without waiting for anything, so the thread whose
// pass finds the connection readable may serve it at once.
void arm_read(SOCK_TCP_Connection* c) {
    if (c->fd >= 0) sched_post_fd_read_callback_brief(c->fd, Callback(tcp_input, c));
}

bool ensure_room(SOCK_TCP_Connection* c, size_t want) {
    if (c->rcap >= want) return true;
    size_t cap = c->rcap ? c->rcap : 1024;
    while (cap < want) cap *= 2;
    auto* nb = static_cast<unsigned char*>(std::realloc(c->rbuf, cap));
    if (!nb) return false;
    c->rbuf = nb;
    c->rcap = cap;
    return true;
}

void drop_rbuf(SOCK_TCP_Connection* c) {
    std::free(c->rbuf);
    c->rbuf = nullptr;
    c->roff = c->rlen = c->rcap = c->rneed = 0;
    c->rbig = DataUnit();
    c->rbig_len = 0;
}

unsigned char* writable(DataUnit& d) {
    return const_cast<unsigned char*>(static_cast<const unsigned char*>(d));
}

// Where the next read goes (dst, room); false when there is no memory for it.
bool read_room(SOCK_TCP_Connection* c, unsigned char*& dst, size_t& room) {
    size_t have = c->rlen - c->roff;
    size_t cap = c->rcap > kReadChunk ? c->rcap : kReadChunk;
    if (!c->rbig.size() && c->rneed > have && c->roff + c->rneed > cap) {
        // The value does not fit behind what the buffer holds: it gets a unit of its
        // own, which is handed up as it stands, so that its octets are copied once at
        // most (the part already received) and a large value not at all.
        try {
            DataUnit u(static_cast<unsigned long>(c->rneed), static_cast<unsigned char*>(nullptr));
            if (have) std::memcpy(writable(u), c->rbuf + c->roff, have);
            if (have && !c->established) explicit_bzero(c->rbuf + c->roff, have);
            c->rbig = std::move(u);
        } catch (const std::bad_alloc&) {
            return false;
        }
        c->rbig_len = have;
        c->roff = c->rlen = 0;
    }
    if (c->rbig.size()) {
        dst = writable(c->rbig) + c->rbig_len;
        room = c->rbig.size() - c->rbig_len;
        return true;
    }
    if (c->roff && c->rlen == c->rcap) {
        // Full, with the start of a value of unknown length behind delivered octets.
        std::memmove(c->rbuf, c->rbuf + c->roff, have);
        c->roff = 0;
        c->rlen = have;
    }
    if (!ensure_room(c, c->rlen < kReadChunk ? kReadChunk : c->rlen + 1)) return false;
    dst = c->rbuf + c->rlen;
    room = c->rcap - c->rlen;
    return true;
}

// Reports the end of a connection whose socket is already closed.
void terminate(SOCK_TCP_Connection* c, TCP_TerminateReason r) {
    close_fd(c);
    if (c->release_pending)
        free_pair(c);
    else
        c->tcp_terminate(r);
}

// Input is neither read nor delivered while the transport holds it for its output or the
// upper half has paused it.
bool input_stopped(const SOCK_TCP_Connection* c) {
    return c->common->input_hold || c->common->input_paused;
}

// Delivers the whole values in the reception buffer. False when the connection is gone
// or has ended.
bool deliver_buffered(SOCK_TCP_Connection* c) {
    int fd = c->fd;
    while (c->rlen > c->roff && !input_stopped(c)) {
        size_t len = 0;
        int r = ber_frame(c->rbuf + c->roff, c->rlen - c->roff, pdu_limit(c), len);
        if (r == 0) {
            c->rneed = len;
            break;
        }
        if (r < 0) {
            VX_PROBE1(tcp_framing_violation, r);
            terminate(c, TCP_FAILED);
            return false;
        }
        // The upper half gets a unit of its own (the one copy of the value), and the
        // value is consumed before it runs: the buffer is reused for what follows, also
        // by a delivery nested in this one.
        DataUnit pdu(static_cast<unsigned long>(len), c->rbuf + c->roff);
        // Before an association runs on the connection its values (the association
        // request, with its credentials) stay in the unit handed up only.
        if (!c->established) explicit_bzero(c->rbuf + c->roff, len);
        c->roff += len;
        c->rneed = 0;
        if (c->roff == c->rlen) {
            c->roff = c->rlen = 0;
            // A buffer grown for a value of unknown length is not kept.
            if (c->rcap > kReadChunk) drop_rbuf(c);
        }
        c->tcp_deliver(pdu, false);
        if (!is_live(c, fd)) return false;
    }
    return true;
}

// Hands up the value received into a unit of its own once it is whole. False when the
// connection is gone or has ended.
bool deliver_big(SOCK_TCP_Connection* c) {
    if (c->rbig_len < c->rbig.size()) return true;
    int fd = c->fd;
    DataUnit pdu = std::move(c->rbig);
    c->rbig = DataUnit();
    c->rbig_len = 0;
    c->rneed = 0;
    c->tcp_deliver(pdu, false);
    return is_live(c, fd);
}

void complete_connect(SOCK_TCP_Connection* c) {
    c->state = SockState::open;
    c->writable = true;
    int fd = c->fd;
    c->tcp_active_open_success();
    if (is_live(c, fd) && c->state == SockState::open && c->packet_mode && !c->eos) arm_read(c);
}

// State 1: true when the connect completed; false when it failed (reported).
bool finish_connect(SOCK_TCP_Connection* c) {
    int err = 0;
    socklen_t l = sizeof err;
    if (getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &l) != 0) err = errno;
    if (err != 0) {
        close_fd(c);
        c->tcp_active_open_failure();
        return false;
    }
    complete_connect(c);
    return true;
}

// Stops reading the connection's input while its queued output is over the bound.
void hold_input(SOCK_TCP_Connection* c) {
    if (c->held_for_output) return;
    c->held_for_output = true;
    c->common->input_hold = 1;
    if (c->fd >= 0) purge_fd_read_callback(c->fd);
    long ms = g_stall_ms.load();
    if (ms > 0) post_timer(stall_timer(c, ms));
}

// The output has drained: input resumes (when `resume`) from a posted callback, never
// from inside the request that may have drained it.
void release_input(SOCK_TCP_Connection* c, bool resume) {
    if (!c->held_for_output) return;
    c->held_for_output = false;
    c->common->input_hold = 0;
    purge_timer(stall_timer(c));
    if (resume) post_callback(Callback(tcp_ready_input, c), nullptr);
}

// Closes the socket now and reports the termination from a posted callback: a request
// that came down from the upper layers must be able to unwind before they hear of it
// (they may free themselves on the report).
void defer_termination(SOCK_TCP_Connection* c, TCP_TerminateReason r) {
    close_fd(c);
    c->failure_reason = r;
    c->failure_posted = true;
    post_callback(Callback(tcp_report_failure, c), nullptr);
}

// Makes the next queued unit the one being written.
void next_out_unit(SOCK_TCP_Connection* c) {
    c->out_q = c->out_more.front();
    c->out_more.pop_front();
    c->out_off = 0;
}

// Writes the queue; returns false when the connection went away or failed. In a request
// (in_request) a failure is only reported later, from a posted callback.
bool do_output(SOCK_TCP_Connection* c, bool in_request = false) {
    int fd = c->fd;
    for (;;) {
        if (c->out_off >= c->out_q.size()) {
            if (c->out_more.empty()) break;
            next_out_unit(c);
            continue;
        }
        // The queued units go out in one call.
        iovec iov[kMaxIov];
        int k = 0;
        const unsigned char* p = c->out_q;
        iov[k++] = {const_cast<unsigned char*>(p + c->out_off), c->out_q.size() - c->out_off};
        for (const DataUnit& d : c->out_more) {
            if (k == kMaxIov) break;
            if (!d.size()) continue;
            iov[k++] = {const_cast<unsigned char*>(static_cast<const unsigned char*>(d)), d.size()};
        }
        msghdr mh{};
        mh.msg_iov = iov;
        mh.msg_iovlen = static_cast<size_t>(k);
        ssize_t n = ::sendmsg(fd, &mh, MSG_NOSIGNAL);
        if (n >= 0) {
            size_t sent = static_cast<size_t>(n);
            c->out_bytes -= sent;
            // Past the units written whole.
            for (;;) {
                size_t left = c->out_q.size() - c->out_off;
                if (sent < left || c->out_more.empty()) {
                    c->out_off += sent < left ? sent : left;
                    break;
                }
                sent -= left;
                next_out_unit(c);
            }
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (Blocking_write) continue;
            c->writable = false;
            post_fd_write_callback(fd, Callback(tcp_output, c));
            return true;
        }
        int e = errno;
        Blocking_write = false;
        drop_output(c);
        // The upper half has heard of the peer's end and will close; a close already
        // requested ends here (freeing a released pair).
        if (c->eos && c->state != SockState::closing) return !in_request;
        if (c->state == SockState::connecting) {
            close_fd(c);
            c->tcp_active_open_failure();
            return false;
        }
        if (in_request) {
            defer_termination(c, map_errno(e));
            return false;
        }
        terminate(c, map_errno(e));
        return false;
    }
    drop_output(c);
    c->writable = true;
    if (c->state == SockState::closing) {
        release_input(c, false);  // reading is armed below to see the peer's end
        ::shutdown(fd, SHUT_WR);
        if (c->eos) {
            close_fd(c);
            if (c->release_pending)
                free_pair(c);
            else
                c->tcp_terminate(TCP_CLOSED);
            return false;
        }
        arm_read(c);
        return true;
    }
    if (c->common->output_busy) {
        c->common->output_busy = 0;
        post_callback(c->common->cb[2], c);
    }
    release_input(c, true);
    return true;
}

// The end of the pass of a gathering connection: what was sent during it goes out.
void flush_gathered(void* data, void* arg) {
    StackGuard l;
    auto* c = static_cast<SOCK_TCP_Connection*>(data);
    if (!is_live(c, static_cast<int>(reinterpret_cast<intptr_t>(arg)))) return;
    c->flush_posted = false;
    if (c->writable && (c->state == SockState::open || c->state == SockState::closing)) do_output(c);
}

// Output held for the end of a hold: this connection's no longer waits.
bool take_held(SOCK_TCP_Connection* c) {
    if (!c->common || c->common->held_output != c) return false;
    c->common->held_output = nullptr;
    return true;
}

// Gathered or held output that has not left yet, written as far as the socket takes it
// now, with no report of a failure (an abort follows).
void write_gathered_now(SOCK_TCP_Connection* c) {
    const bool held = take_held(c);
    if ((!c->flush_posted && !held) || !c->writable || c->fd < 0) return;
    c->flush_posted = false;
    iovec iov[kMaxIov];
    int k = 0;
    const unsigned char* p = c->out_q;
    if (c->out_off < c->out_q.size())
        iov[k++] = {const_cast<unsigned char*>(p + c->out_off), c->out_q.size() - c->out_off};
    for (const DataUnit& d : c->out_more) {
        if (k == kMaxIov) break;
        if (!d.size()) continue;
        iov[k++] = {const_cast<unsigned char*>(static_cast<const unsigned char*>(d)), d.size()};
    }
    if (k == 0) return;
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = static_cast<size_t>(k);
    (void)::sendmsg(c->fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

void tcp_hold_output(ConnectionCommon* common) {
    if (!common) return;
    StackGuard l;
    cc_hold(common);
    ++common->output_holds;
}

void tcp_release_output(ConnectionCommon* common) {
    if (!common) return;
    StackGuard l;
    if (--common->output_holds == 0 && common->held_output) {
        auto* c = static_cast<SOCK_TCP_Connection*>(common->held_output);
        common->held_output = nullptr;
        if (c->writable && (c->state == SockState::open || c->state == SockState::closing))
            do_output(c, true);
    }
    cc_drop(common);
}

VXMutex& stack_lock() {
    static VXMutex* m = new VXMutex(PTHREAD_MUTEX_RECURSIVE);
    return *m;
}

void cc_hold(ConnectionCommon* c) {
    if (c) ++c->refcount;
}

void cc_drop(ConnectionCommon* c) {
    if (c && --c->refcount <= 0) delete c;
}

void tcp_set_max_pdu(size_t octets) {
    g_max_pdu.store(octets ? octets : (16u << 20));
}
size_t tcp_max_pdu() {
    return g_max_pdu.load();
}

std::atomic<long> tcp_unserved_connections{0};
std::atomic<long> tcp_timed_out_connections{0};

void tcp_set_limits(size_t initial_pdu, long idle_timeout_ms, size_t output_bound,
                    long stall_timeout_ms) {
    g_initial_pdu.store(initial_pdu ? initial_pdu : kDefaultInitialPdu);
    g_idle_ms.store(idle_timeout_ms > 0 ? idle_timeout_ms : kDefaultIdleMs);
    g_output_bound.store(output_bound ? output_bound : kDefaultOutputBound);
    g_stall_ms.store(stall_timeout_ms > 0 ? stall_timeout_ms : kDefaultStallMs);
}
size_t tcp_initial_pdu_limit() {
    return g_initial_pdu.load();
}
long tcp_idle_timeout_ms() {
    return g_idle_ms.load();
}
size_t tcp_output_bound() {
    return g_output_bound.load();
}
long tcp_stall_timeout_ms() {
    return g_stall_ms.load();
}

void tcp_mark_established(TCP_Connection* conn) {
    StackGuard l;
    if (!conn) return;
    // The socket half is the one whose peer is not a socket half.
    for (TCP_Connection* h : {conn, conn->peer}) {
        auto* c = dynamic_cast<SOCK_TCP_Connection*>(h);
        if (!c || !live().count(c)) continue;
        if (!c->established) {
            c->established = true;
            purge_timer(idle_timer(c));
        }
        return;
    }
}

int ber_frame(const unsigned char* p, size_t n, size_t max, size_t& len) {
    size_t pos = 0;
    unsigned depth = 0;
    len = 0;
    for (;;) {
        // Identifier.
        if (pos >= n) return 0;
        unsigned char id = p[pos++];
        if (id == 0) {
            // End-of-contents: valid only inside an indefinite construction.
            if (depth == 0) return -1;
            if (pos >= n) return 0;
            if (p[pos++] != 0) return -1;
            if (--depth == 0) {
                len = pos;
                return pos > max ? -2 : 1;
            }
            continue;
        }
        if ((id & 0x1F) == 0x1F) {
            int more = 0;
            for (;;) {
                if (pos >= n) return 0;
                unsigned char b = p[pos++];
                if (++more > 4) return -1;
                if (!(b & 0x80)) break;
            }
        }
        // Length.
        if (pos >= n) return 0;
        unsigned char l0 = p[pos++];
        if (l0 == 0x80) {
            if (!(id & 0x20)) return -1;  // indefinite primitive
            if (++depth > kMaxDepth) return -1;
            if (pos > max) return -2;
            continue;
        }
        uint64_t clen = l0;
        if (l0 & 0x80) {
            unsigned k = l0 & 0x7F;
            if (k > 4) return -1;
            clen = 0;
            for (unsigned i = 0; i < k; ++i) {
                if (pos >= n) return 0;
                clen = (clen << 8) | p[pos++];
            }
        }
        uint64_t end = pos + clen;
        if (end > max) return -2;
        if (depth == 0) {
            if (end > n) {
                len = static_cast<size_t>(end);
                return 0;
            }
            len = static_cast<size_t>(end);
            return 1;
        }
        if (end > n) return 0;
        pos = static_cast<size_t>(end);
    }
}

// ---------------------------------------------------------------------------
// TCP_Connection: forwarding defaults.

TCP_Connection::TCP_Connection(TCP_SAP* s, ConnectionCommon* c) : sap(s), common(cc_join(c)) {}

TCP_Connection::~TCP_Connection() {
    delete_peer(peer);
    cc_drop(common);
}

int TCP_Connection::tcp_active_open(unsigned long a, unsigned short p, long t, TCP_TimeoutAction ac,
                                    DataUnit& d, bool f1, bool f2) {
    return peer ? peer->tcp_active_open(a, p, t, ac, d, f1, f2) : 0;
}
bool TCP_Connection::tcp_send(DataUnit& d, bool f1, bool f2, long t, TCP_TimeoutAction a) {
    return peer ? peer->tcp_send(d, f1, f2, t, a) : false;
}
bool TCP_Connection::tcp_allocate(unsigned long n) {
    return peer ? peer->tcp_allocate(n) : false;
}
bool TCP_Connection::tcp_close(bool release) {
    return peer ? peer->tcp_close(release) : false;
}
bool TCP_Connection::tcp_abort() {
    return peer ? peer->tcp_abort() : false;
}
int TCP_Connection::tcp_active_open_failure() {
    return peer ? peer->tcp_active_open_failure() : 0;
}
bool TCP_Connection::tcp_active_open_success() {
    return peer ? peer->tcp_active_open_success() : false;
}
bool TCP_Connection::tcp_passive_open_success(unsigned long a, unsigned short p) {
    return peer ? peer->tcp_passive_open_success(a, p) : false;
}
bool TCP_Connection::tcp_deliver(DataUnit& d, bool more) {
    return peer ? peer->tcp_deliver(d, more) : false;
}
bool TCP_Connection::tcp_closing() {
    return peer ? peer->tcp_closing() : false;
}
bool TCP_Connection::tcp_terminate(TCP_TerminateReason r) {
    return peer ? peer->tcp_terminate(r) : false;
}
bool TCP_Connection::tcp_error(TCP_Error e) {
    return peer ? peer->tcp_error(e) : false;
}

// ---------------------------------------------------------------------------
// TCP_SAP

TCP_Connection* TCP_SAP_Rep::new_connection_lower(ConnectionCommon* common) {
    return sap ? sap->new_connection_lower(common) : nullptr;
}

// Undoes a listening socket's set-up: its interest, the socket and the record.
static void unlisten(TCP_SAP_Rep* rep) {
    try {
        purge_fd_callbacks(rep->fd);
    } catch (ExceptionType* x) {
        delete x;  // the dispatcher is gone: nothing waits on the descriptor
    }
    ::close(rep->fd);
    delete rep;
}

TCP_SAP::TCP_SAP(TCP_Mode m, unsigned short port) : mode(m), port_(port) {
    if (mode != TCP_PASSIVE) return;
    rep = new (std::nothrow) TCP_SAP_Rep;
    if (!rep) {
        port_ = 0;
        return;
    }
    rep->sap = this;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(port);
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        int error = errno;  // kept for the caller's report
        if (fd >= 0) ::close(fd);
        delete rep;
        rep = nullptr;
        port_ = 0;
        errno = error;
        return;
    }
    if (port == 0) {
        socklen_t l = sizeof sa;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &l) != 0) {
            // No port to report: close the socket and leave port 0.
            ::close(fd);
            delete rep;
            rep = nullptr;
            port_ = 0;
            return;
        }
        port_ = ntohs(sa.sin_port);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    rep->fd = fd;
    try {
        post_fd_read_callback(fd, Callback(tcp_accept_sock, rep));
    } catch (...) {
        // A constructor that throws runs no destructor: the socket and its record would
        // be lost.
        unlisten(rep);
        rep = nullptr;
        port_ = 0;
        throw;
    }
}

TCP_SAP::~TCP_SAP() {
    StackGuard l;
    if (rep) {
        purge_timer(Timer(0, 0, tcp_accept_resume, rep));
        purge_callback_data(rep);
        if (rep->fd >= 0) {
            purge_fd_callbacks(rep->fd);
            ::close(rep->fd);
        }
        delete rep;
    }
}

TCP_Connection* TCP_SAP::new_connection_lower(ConnectionCommon* common) {
    TCP_Connection* up = alloc_upper_half(common);
    if (!up) return nullptr;
    if (!up->common) {
        delete up;
        return nullptr;
    }
    auto* low = new (std::nothrow) SOCK_TCP_Connection(this, up->common);
    if (!low) {
        delete up;
        return nullptr;
    }
    up->peer = low;
    low->peer = up;
    return low;
}

TCP_Connection* TCP_SAP::new_connection(ConnectionCommon* common) {
    TCP_Connection* low = new_connection_lower(common);
    return low ? low->peer : nullptr;
}

namespace {

// Arms the listener again; when even that fails, tries again after a pause.
void rearm_listener(TCP_SAP_Rep* rep, int lfd) {
    try {
        post_fd_read_callback(lfd, Callback(tcp_accept_sock, rep));
    } catch (ExceptionType* e) {
        delete e;
        post_timer(Timer(kAcceptPauseMs, 0, tcp_accept_resume, rep));
    }
}

// Builds the pair of an accepted socket and tells the upper layers; false (the socket
// closed, nothing left behind) when the connection cannot be served.
bool serve_accepted(TCP_SAP_Rep* rep, int fd, const sockaddr_in& sa) {
    SOCK_TCP_Connection* c = nullptr;
    try {
        TCP_Connection* low = rep->new_connection_lower(nullptr);
        if (!low) {
            ::close(fd);
            return false;
        }
        c = static_cast<SOCK_TCP_Connection*>(low);
        c->attach_accepted(fd);
        c->tcp_passive_open_success(sa.sin_addr.s_addr, ntohs(sa.sin_port));
        return true;
    } catch (ExceptionType* e) {
        delete e;
    } catch (const std::bad_alloc&) {
    }
    if (c && live().count(c)) {
        free_pair(c);  // closes the socket
    } else if (!c) {
        ::close(fd);
    }
    return false;
}

}  // namespace

void tcp_accept_sock(void* data, void* arg) {
    StackGuard l;
    auto* rep = static_cast<TCP_SAP_Rep*>(data);
    int lfd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    if (rep->fd != lfd) return;
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    int fd;
    if (inetdstart) {
        fd = lfd;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &sl) != 0) fd = -1;
    } else {
        fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&sa), &sl, SOCK_CLOEXEC);
    }
    if (fd < 0 && !inetdstart &&
        (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
        // Out of descriptors (or memory): the connection waits in the backlog until
        // some close; accepting again at once would only fail again.
        ++tcp_unserved_connections;
        post_timer(Timer(kAcceptPauseMs, 0, tcp_accept_resume, rep));
        return;
    }
    if (fd >= 0 && !serve_accepted(rep, fd, sa)) ++tcp_unserved_connections;
    if (!inetdstart && rep->fd == lfd) rearm_listener(rep, lfd);
}

void tcp_accept_resume(void* data, void*) {
    StackGuard l;
    auto* rep = static_cast<TCP_SAP_Rep*>(data);
    if (rep->fd >= 0) rearm_listener(rep, rep->fd);
}

// Options of every CMIS connection, accepted or opened: keep-alive, and no Nagle delay.
// A reply of several PDUs leaves as several writes when its parts are not ready together
// (linked replies, event bursts); with Nagle's algorithm each write after the first would
// wait for the peer's delayed acknowledgement of the one before. The PDUs that are ready
// together are already gathered into one sendmsg, so small segments stay rare.
static void set_stream_options(int fd) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// ---------------------------------------------------------------------------
// SOCK_TCP_Connection

SOCK_TCP_Connection::SOCK_TCP_Connection(TCP_SAP* s, ConnectionCommon* c) : TCP_Connection(s, c) {
    StackGuard l;
    live().insert(this);
}

SOCK_TCP_Connection::~SOCK_TCP_Connection() {
    StackGuard l;
    live().erase(this);
    purge_timer(idle_timer(this));
    purge_timer(stall_timer(this));
    if (fd >= 0) {
        if (common && common->socket == fd) common->socket = -1;
        purge_fd_callbacks(fd);
        ::close(fd);
        fd = -1;
    }
    purge_callback(common->cb[2]);
    purge_callback_data(this);
    take_held(this);
    drop_rbuf(this);
}

void SOCK_TCP_Connection::attach_accepted(int f) {
    fd = f;
    common->socket = f;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    set_stream_options(fd);
    state = SockState::open;
    allowance = 0;
    packet_mode = false;
    writable = true;
    eos = release_pending = false;
    common->cb[0] = Callback(tcp_ready_input, this);
    common->output_busy = 0;
    long idle = g_idle_ms.load();
    if (idle > 0) post_timer(idle_timer(this, idle));
}

int SOCK_TCP_Connection::tcp_active_open(unsigned long addr, unsigned short port, long,
                                         TCP_TimeoutAction, DataUnit& init_data, bool, bool) {
    StackGuard l;
    if (state != SockState::closed) return 0;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return 0;
    // The socket buffers are left to the kernel's tuning, as on accepted sockets: a
    // fixed size caps a large value at one window per round of the peers.
    set_stream_options(s);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = static_cast<in_addr_t>(addr);
    sa.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
        ::close(s);
        return tcp_active_open_failure();
    }
    fd = s;
    common->cb[0] = Callback(tcp_ready_input, this);
    state = SockState::connecting;
    allowance = 0;
    writable = eos = release_pending = false;
    if (init_data.size()) {
        drop_output(this);
        out_q = init_data;
        out_off = 0;
        out_bytes = init_data.size();
        common->output_busy = 1;
        post_fd_write_callback(fd, Callback(tcp_output, this));
    } else {
        common->output_busy = 0;
        post_fd_write_callback(fd, Callback(tcp_ready_output, this));
    }
    return fd;
}

bool SOCK_TCP_Connection::tcp_send(DataUnit& data, bool, bool, long, TCP_TimeoutAction) {
    StackGuard l;
    if (state == SockState::closed || state == SockState::closing || common->output_busy ||
        data.size() == 0)
        return false;
    // A value over the limit would make the peer end the connection (it takes no more than
    // we do): it is refused before any of it leaves, and the connection goes on.
    if (data.size() > tcp_max_pdu()) {
        VX_PROBE1(tcp_oversized_send, data.size());
        return false;
    }
    bool idle = out_off >= out_q.size() && out_more.empty();
    if (idle) {
        out_q = data;
        out_off = 0;
    } else {
        out_more.push_back(data);
    }
    out_bytes += data.size();
    // Over the bound senders wait for the output-drained callback, and the peer's input
    // is left unread until then.
    if (out_bytes >= g_output_bound.load()) {
        common->output_busy = 1;
        hold_input(this);
    }
    if (writable && state == SockState::open) {
        // Held output is written at once once it fills a write, so that a long burst
        // streams.
        if (Blocking_write ||
            (!common->gather_output && (!common->output_holds || out_bytes >= kHeldOctets ||
                                        out_more.size() + 1 >= size_t(kMaxIov))))
            return do_output(this, true);
        if (!common->gather_output) {
            common->held_output = this;  // written when the hold ends
            return true;
        }
        if (!flush_posted) {
            flush_posted = true;
            post_callback(Callback(flush_gathered, this), reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
        }
        return true;
    }
    if (idle) post_fd_write_callback(fd, Callback(tcp_output, this));
    return true;
}

bool SOCK_TCP_Connection::tcp_allocate(unsigned long n) {
    StackGuard l;
    if (state == SockState::closed) return false;
    if (eos) return tcp_error(TCP_ERR_STATE);
    if (n == 0)
        packet_mode = true;
    else
        allowance += static_cast<uint32_t>(n);
    if (state == SockState::open && !input_stopped(this)) arm_read(this);
    return true;
}

bool SOCK_TCP_Connection::tcp_close(bool release) {
    StackGuard l;
    switch (state) {
        case SockState::closing:
            return tcp_error(TCP_ERR_STATE);
        case SockState::connecting:
            close_fd(this);
            if (release) {
                free_pair(this);
                return true;
            }
            return tcp_terminate(TCP_CLOSED);
        case SockState::open:
            if (out_bytes > 0) {
                release_pending = release;
                state = SockState::closing;
                return true;
            }
            ::shutdown(fd, SHUT_WR);
            if (eos) {
                close_fd(this);
                if (release) {
                    free_pair(this);
                    return true;
                }
                return tcp_terminate(TCP_CLOSED);
            }
            purge_fd_write_callback(fd);
            release_pending = release;
            state = SockState::closing;
            arm_read(this);
            return true;
        default:
            return false;
    }
}

bool SOCK_TCP_Connection::tcp_abort() {
    StackGuard l;
    if (state == SockState::closed) return false;
    // What was gathered (an abort PDU among it) leaves as it would have at once.
    write_gathered_now(this);
    close_fd(this);
    return tcp_terminate(TCP_LOCAL_ABORT);
}

void tcp_ready_output(void* data, void* arg) {
    StackGuard l;
    auto* c = static_cast<SOCK_TCP_Connection*>(data);
    if (!is_live(c, static_cast<int>(reinterpret_cast<intptr_t>(arg)))) return;
    if (c->eos) return;
    if (c->state == SockState::connecting) {
        finish_connect(c);
        return;
    }
    c->writable = true;
}

void tcp_output(void* data, void* arg) {
    StackGuard l;
    auto* c = static_cast<SOCK_TCP_Connection*>(data);
    if (!is_live(c, static_cast<int>(reinterpret_cast<intptr_t>(arg)))) return;
    if (c->state == SockState::connecting) {
        int fd = c->fd;
        if (!finish_connect(c) || !is_live(c, fd)) return;
    }
    do_output(c);
}

void tcp_report_failure(void* data, void*) {
    StackGuard l;
    auto* c = static_cast<SOCK_TCP_Connection*>(data);
    if (!live().count(c) || !c->failure_posted) return;
    c->failure_posted = false;
    if (c->release_pending)
        free_pair(c);
    else
        c->tcp_terminate(c->failure_reason);
}

void tcp_idle_expired(void* data, void*) {
    StackGuard l;
    auto* c = static_cast<SOCK_TCP_Connection*>(data);
    if (!live().count(c) || c->established || c->fd < 0) return;
    ++tcp_timed_out_connections;
    VX_PROBE1(tcp_idle_timeout, c->fd);
    terminate(c, TCP_TIMED_OUT);
}

void tcp_stall_expired(void* data, void*) {
    StackGuard l;
    auto* c = static_cast<SOCK_TCP_Connection*>(data);
    if (!live().count(c) || !c->held_for_output || c->fd < 0) return;
    ++tcp_timed_out_connections;
    VX_PROBE1(tcp_stall_timeout, c->fd);
    // Said where the operator looks: a peer that reads none of its replies is cut.
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    char addr[INET_ADDRSTRLEN] = "?";
    if (getpeername(c->fd, reinterpret_cast<sockaddr*>(&sa), &sl) == 0 && sa.sin_family == AF_INET)
        inet_ntop(AF_INET, &sa.sin_addr, addr, sizeof addr);
    cmip_error.print("Connection from %s:%u cut: its peer left %zu octets of replies unread for %ld ms\n", addr,
                     static_cast<unsigned>(ntohs(sa.sin_port)), static_cast<size_t>(c->out_bytes),
                     g_stall_ms.load());
    drop_output(c);
    terminate(c, TCP_TIMED_OUT);
}

void tcp_ready_input(void* data, void*) {
    StackGuard l;
    auto* c = static_cast<SOCK_TCP_Connection*>(data);
    if (!live().count(c) || c->eos || c->fd < 0 || input_stopped(c)) return;
    if (c->packet_mode && c->rlen > c->roff && !deliver_buffered(c)) return;
    if ((c->packet_mode || c->allowance) && !input_stopped(c)) arm_read(c);
}

void tcp_input(void* data, void* arg) {
    StackGuard l;
    auto* c = static_cast<SOCK_TCP_Connection*>(data);
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    if (!is_live(c, fd) || c->eos) return;
    if (!c->packet_mode) {
        if (!c->allowance) return;
        DataUnit buf(static_cast<unsigned long>(c->allowance), 0);
        ssize_t n = ::read(fd, const_cast<unsigned char*>(static_cast<const unsigned char*>(buf)),
                           c->allowance);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            arm_read(c);
            return;
        }
        if (n < 0) {
            terminate(c, map_errno(errno));
            return;
        }
        if (n == 0) {
            c->eos = true;
            c->tcp_closing();
            return;
        }
        c->allowance -= static_cast<uint32_t>(n);
        DataUnit got = buf.fragment(0, static_cast<unsigned long>(n));
        if (c->tcp_deliver(got, false) && is_live(c, fd) &&
            (c->release_pending || (!input_stopped(c) && c->allowance)))
            arm_read(c);
        return;
    }
    // Reads until the socket is empty: a read that does not fill the room given says
    // so without another call.
    for (int reads = 1;; ++reads) {
        unsigned char* dst;
        size_t room;
        if (!read_room(c, dst, room)) {
            terminate(c, TCP_LOCAL_ABORT);
            return;
        }
        ssize_t n = ::read(fd, dst, room);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
            terminate(c, map_errno(errno));
            return;
        }
        if (n == 0) {
            if (c->state == SockState::closing) {
                // Our side closed first: the close is complete.
                close_fd(c);
                if (c->release_pending)
                    free_pair(c);
                else
                    c->tcp_terminate(TCP_CLOSED);
                return;
            }
            c->eos = true;
            c->tcp_closing();
            return;
        }
        VX_PROBE2(tcp_input_read, fd, static_cast<long>(n));
        if (c->rbig.size()) {
            c->rbig_len += static_cast<size_t>(n);
            if (!deliver_big(c)) return;
        } else {
            c->rlen += static_cast<size_t>(n);
        }
        if (!deliver_buffered(c)) return;
        if (c->fd < 0 || c->eos || input_stopped(c)) return;
        if (static_cast<size_t>(n) < room || reads >= kMaxReadsPerCall) break;
    }
    if (c->fd >= 0 && !c->eos && !input_stopped(c)) arm_read(c);
}
