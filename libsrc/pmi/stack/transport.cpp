// TCP transport: listening SAPs, connection pairs, BER framing of the input.
#include "pmi/Transport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

#include "pmi/Scheduler.h"
#include "probe/probe.h"
#include "stack_internal.h"

bool inetdstart = false;
bool Blocking_write = false;

namespace {

std::atomic<size_t> g_max_pdu{16u << 20};
constexpr size_t kReadChunk = 65536;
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

void close_fd(SOCK_TCP_Connection* c) {
    if (c->fd >= 0) {
        purge_fd_callbacks(c->fd);
        ::close(c->fd);
        c->fd = -1;
    }
    c->state = 0;
}

// Frees the pair the lower half belongs to.
void free_pair(SOCK_TCP_Connection* c) {
    if (c->peer)
        delete c->peer;  // frees c as its peer
    else
        delete c;
}

void arm_read(SOCK_TCP_Connection* c) {
    if (c->fd >= 0) post_fd_read_callback(c->fd, Callback(tcp_input, c));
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
    c->rlen = c->rcap = c->rneed = 0;
}

// Reports the end of a connection whose socket is already closed.
void terminate(SOCK_TCP_Connection* c, TCP_TerminateReason r) {
    close_fd(c);
    if (c->release_pending)
        free_pair(c);
    else
        c->tcp_terminate(r);
}

// Delivers the whole values in the reception buffer. False when the connection is gone
// or has ended.
bool deliver_buffered(SOCK_TCP_Connection* c) {
    int fd = c->fd;
    size_t off = 0;
    bool ok = true;
    while (c->rlen > off && !c->common->input_hold) {
        size_t len = 0;
        int r = ber_frame(c->rbuf + off, c->rlen - off, tcp_max_pdu(), len);
        if (r == 0) {
            c->rneed = len;
            break;
        }
        if (r < 0) {
            VX_PROBE1(tcp_framing_violation, r);
            terminate(c, TCP_FAILED);
            return false;
        }
        // The value stays valid for the call; a receiver that keeps it copies it.
        DataUnit pdu(static_cast<unsigned long>(len),
                     static_cast<const unsigned char*>(c->rbuf + off));
        off += len;
        c->rneed = 0;
        // The buffer may move while the upper half runs: work on a private copy when
        // more octets follow.
        if (c->rlen > off) pdu = pdu.copy();
        size_t consumed = off;
        unsigned char* before = c->rbuf;
        c->tcp_deliver(pdu, false);
        if (!is_live(c, fd)) return false;
        if (c->rbuf != before) return true;  // reset by the upper half
        off = consumed;
    }
    if (off) {
        if (off < c->rlen) std::memmove(c->rbuf, c->rbuf + off, c->rlen - off);
        c->rlen -= off;
        // A connection between PDUs holds no reception buffer.
        if (c->rlen == 0) drop_rbuf(c);
    }
    return ok;
}

void complete_connect(SOCK_TCP_Connection* c) {
    c->state = 3;
    c->writable = true;
    int fd = c->fd;
    c->tcp_active_open_success();
    if (is_live(c, fd) && c->state == 3 && c->packet_mode && !c->eos) arm_read(c);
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

// Writes the queue; returns false when the connection went away.
bool do_output(SOCK_TCP_Connection* c) {
    int fd = c->fd;
    while (c->out_off < c->out_q.size()) {
        const unsigned char* p = c->out_q;
        ssize_t n = ::send(fd, p + c->out_off, c->out_q.size() - c->out_off, MSG_NOSIGNAL);
        if (n >= 0) {
            c->out_off += static_cast<size_t>(n);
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
        c->out_q = DataUnit();
        c->out_off = 0;
        // The upper half has heard of the peer's end and will close; a close already
        // requested ends here (freeing a released pair).
        if (c->eos && c->state != 4) return true;
        if (c->state == 1) {
            close_fd(c);
            c->tcp_active_open_failure();
            return false;
        }
        terminate(c, map_errno(e));
        return false;
    }
    c->out_q = DataUnit();
    c->out_off = 0;
    c->writable = true;
    if (c->state == 4) {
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
    return true;
}

}  // namespace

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
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 5) != 0) {
        if (fd >= 0) ::close(fd);
        delete rep;
        rep = nullptr;
        port_ = 0;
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
    post_fd_read_callback(fd, Callback(tcp_accept_sock, rep));
}

TCP_SAP::~TCP_SAP() {
    VXMutexLock l(stack_lock());
    if (rep) {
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

void tcp_accept_sock(void* data, void* arg) {
    VXMutexLock l(stack_lock());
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
    if (fd >= 0) {
        TCP_Connection* low = rep->new_connection_lower(nullptr);
        if (!low) {
            ::close(fd);
        } else {
            auto* c = static_cast<SOCK_TCP_Connection*>(low);
            c->attach_accepted(fd);
            c->tcp_passive_open_success(sa.sin_addr.s_addr, ntohs(sa.sin_port));
        }
    }
    if (!inetdstart) post_fd_read_callback(lfd, Callback(tcp_accept_sock, rep));
}

// ---------------------------------------------------------------------------
// SOCK_TCP_Connection

SOCK_TCP_Connection::SOCK_TCP_Connection(TCP_SAP* s, ConnectionCommon* c) : TCP_Connection(s, c) {
    VXMutexLock l(stack_lock());
    live().insert(this);
}

SOCK_TCP_Connection::~SOCK_TCP_Connection() {
    VXMutexLock l(stack_lock());
    live().erase(this);
    if (fd >= 0) {
        purge_fd_callbacks(fd);
        ::close(fd);
        fd = -1;
    }
    purge_callback(common->cb[2]);
    purge_callback_data(this);
    drop_rbuf(this);
}

void SOCK_TCP_Connection::attach_accepted(int f) {
    fd = f;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    state = 3;
    allowance = 0;
    packet_mode = false;
    writable = true;
    eos = release_pending = false;
    common->cb[0] = Callback(tcp_ready_input, this);
    common->output_busy = 0;
}

int SOCK_TCP_Connection::tcp_active_open(unsigned long addr, unsigned short port, long,
                                         TCP_TimeoutAction, DataUnit& init_data, bool, bool) {
    VXMutexLock l(stack_lock());
    if (state != 0) return 0;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return 0;
    int on = 1, buf = 65536;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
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
    state = 1;
    allowance = 0;
    writable = eos = release_pending = false;
    if (init_data.size()) {
        out_q = init_data;
        out_off = 0;
        common->output_busy = 1;
        post_fd_write_callback(fd, Callback(tcp_output, this));
    } else {
        common->output_busy = 0;
        post_fd_write_callback(fd, Callback(tcp_ready_output, this));
    }
    return fd;
}

bool SOCK_TCP_Connection::tcp_send(DataUnit& data, bool, bool, long, TCP_TimeoutAction) {
    VXMutexLock l(stack_lock());
    if (state == 0 || state == 4 || common->output_busy || data.size() == 0) return false;
    out_q = data;
    out_off = 0;
    common->output_busy = 1;
    if (writable && state == 3)
        do_output(this);
    else
        post_fd_write_callback(fd, Callback(tcp_output, this));
    return true;
}

bool SOCK_TCP_Connection::tcp_allocate(unsigned long n) {
    VXMutexLock l(stack_lock());
    if (state == 0) return false;
    if (eos) return tcp_error(TCP_ERR_STATE);
    if (n == 0)
        packet_mode = true;
    else
        allowance += static_cast<uint32_t>(n);
    if (state == 3 && !common->input_hold) arm_read(this);
    return true;
}

bool SOCK_TCP_Connection::tcp_close(bool release) {
    VXMutexLock l(stack_lock());
    switch (state) {
        case 4:
            return tcp_error(TCP_ERR_STATE);
        case 1:
            close_fd(this);
            if (release) {
                free_pair(this);
                return true;
            }
            return tcp_terminate(TCP_CLOSED);
        case 3:
            if (out_off < out_q.size()) {
                release_pending = release;
                state = 4;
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
            state = 4;
            arm_read(this);
            return true;
        default:
            return false;
    }
}

bool SOCK_TCP_Connection::tcp_abort() {
    VXMutexLock l(stack_lock());
    if (state == 0) return false;
    close_fd(this);
    return tcp_terminate(TCP_LOCAL_ABORT);
}

void tcp_ready_output(void* data, void* arg) {
    VXMutexLock l(stack_lock());
    auto* c = static_cast<SOCK_TCP_Connection*>(data);
    if (!is_live(c, static_cast<int>(reinterpret_cast<intptr_t>(arg)))) return;
    if (c->eos) return;
    if (c->state == 1) {
        finish_connect(c);
        return;
    }
    c->writable = true;
}

void tcp_output(void* data, void* arg) {
    VXMutexLock l(stack_lock());
    auto* c = static_cast<SOCK_TCP_Connection*>(data);
    if (!is_live(c, static_cast<int>(reinterpret_cast<intptr_t>(arg)))) return;
    if (c->state == 1) {
        int fd = c->fd;
        if (!finish_connect(c) || !is_live(c, fd)) return;
    }
    do_output(c);
}

void tcp_ready_input(void* data, void*) {
    VXMutexLock l(stack_lock());
    auto* c = static_cast<SOCK_TCP_Connection*>(data);
    if (!live().count(c) || c->eos || c->fd < 0) return;
    if (c->packet_mode && c->rlen && !deliver_buffered(c)) return;
    if (c->packet_mode || c->allowance) arm_read(c);
}

void tcp_input(void* data, void* arg) {
    VXMutexLock l(stack_lock());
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
            (c->release_pending || (!c->common->input_hold && c->allowance)))
            arm_read(c);
        return;
    }
    size_t want = c->rlen + kReadChunk;
    if (c->rneed > want) want = c->rneed;
    if (!ensure_room(c, want)) {
        terminate(c, TCP_LOCAL_ABORT);
        return;
    }
    ssize_t n = ::read(fd, c->rbuf + c->rlen, c->rcap - c->rlen);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            arm_read(c);
            return;
        }
        terminate(c, map_errno(errno));
        return;
    }
    if (n == 0) {
        if (c->state == 4) {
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
    c->rlen += static_cast<size_t>(n);
    VX_PROBE2(tcp_input_read, fd, static_cast<long>(n));
    if (!deliver_buffered(c)) return;
    if (c->fd >= 0 && !c->eos && !c->common->input_hold) arm_read(c);
}
