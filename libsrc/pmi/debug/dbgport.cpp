// The debug port: listener, connections, reply backlog and streamed category output.
//
// Lock order (outermost first): a port's lock; a connection's bind lock; the category
// registry and the debug output lock; the port registry below; a connection's lock.
// Nothing is written to a category while a connection's lock is held.
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pmi/Config.h"
#include "pmi/DebugCommand.h"
#include "pmi/DebugPort.h"
#include "pmi/Scheduler.h"
#include "pmi/SecondsSetting.h"
#include "pmi/Timer.h"
#include "probe/probe.h"

// The priority makes both categories exist before static objects of default priority are
// constructed, so the constructors of those can already print to them.
__attribute__((init_priority(111))) DebugError dbgport_error("dbgport_error", 0, stderr);
__attribute__((init_priority(111))) Debug dbgport_trace("dbgport_trace", 0, stdout);

// set_standard, retire and the port's destructor change this under the registry's mutex.
DbgPort* StdDbgPort = nullptr;

VXMutex DbgConnection::idlock;
// Callbacks carry these ids instead of addresses. Ids count up from 1, so a late callback of an
// ended connection finds nothing, where an address might already belong to a new object.
unsigned long DbgConnection::idcounter = 1;

namespace {

// Every live port and connection. Look-ups by id and the removal of a connection from its
// port's queue happen under its mutex, so a connection is never freed while found.
struct PortRegistry {
    std::mutex m;
    // Signalled by DbgConnection::end. All ports share it, so a waiter must check the count of its
    // own port again after waking.
    std::condition_variable cv;
    // A connection leaves this map in end(), but the object lives on until the last Ref to it is
    // gone.
    std::unordered_map<unsigned long, DbgConnection*> conns;
    // Membership proves that the raw port pointer in a callback still names a live port; see
    // DbgPort::acquire.
    std::unordered_set<DbgPort*> ports;
};

PortRegistry& reg() {
    static PortRegistry* r = new PortRegistry;  // in use until the process ends
    return *r;
}

// The data pointer of a connection's callbacks is the id itself and must not be dereferenced.
unsigned long data_id(void* p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}
int data_fd(void* p) {
    return static_cast<int>(reinterpret_cast<intptr_t>(p));
}

// Scheduler calls on behalf of the port throw the library's exception pointers only when
// the descriptor is out of range or the wake-up pipe fails; neither may end a callback.
template <class F>
bool sched_call(F f) {
    try {
        f();
        return true;
    } catch (ExceptionType* x) {
        dbgport_error.print("debug port: %s: %s", x->name(), x->reason());
        // The library throws pointers, so whoever catches one owns it.
        delete x;
    }
    return false;
}

// Same without a report (used where a category must not be written to).
template <class F>
bool sched_call_quiet(F f) {
    try {
        f();
        return true;
    } catch (ExceptionType* x) {
        delete x;
    }
    return false;
}

unsigned long hook_connection_id(DbgConnection* c) {
    return c->id;
}
void hook_vsend(unsigned long id, const char* fmt, va_list args) {
    DbgConnection::vsend(id, fmt, args);
}
void hook_add_debug_agent(DbgConnection* c, Debug* category) {
    if (c && category) c->addDebugAgent(*category);
}
// The way from the debug categories to the connections, installed by the constructor of DbgPort.
// Output goes by id, so text for a connection that has ended is simply discarded.
const DebugPortHooks kHooks = {&hook_connection_id, &hook_vsend, &hook_add_debug_agent};

// The steady clock keeps idle times right when the system's time of day is changed.
long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A setting of seconds (fractions allowed) as milliseconds; dflt when unset or invalid.
long seconds_setting(const char* name, long dflt) {
    const char* refused = nullptr;
    long ms = seconds_setting_ms(name, dflt, &refused);
    if (refused) dbgport_error.print("debug port: %s %s is not a number of seconds\n", name, refused);
    return ms;
}

unsigned long count_setting(const char* name, unsigned long dflt) {
    const char* v = Installation::theInstallationObject.getenv(name);
    if (!v || !*v) return dflt;
    char* end = nullptr;
    errno = 0;
    unsigned long n = std::strtoul(v, &end, 10);
    // strtoul accepts a minus sign and wraps the value: with a 64-bit long,
    // "-18446744073709551615" would come out as 1, hence the test of the first character. "12x"
    // fails on *end, and an overflow sets errno.
    if (end == v || *end || errno || n == 0 || n > 100000 || *v == '-') {
        dbgport_error.print("debug port: %s %s is not a number from 1 to 100000\n", name, v);
        return dflt;
    }
    return n;
}

// Serves to post the timer and also to name it for purge_timer, where end() passes 0 as the time.
Timer idle_timer(void* id, long ms) {
    return Timer(ms, 0, &DbgConnection::idle_check, id);
}

// Reading SO_ERROR also clears it, so the error can be fetched only once.
int socket_error(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

}  // namespace

// ---------------------------------------------------------------------------
// DbgConnection

DbgConnection::Ref::Ref(unsigned long id) : c_(nullptr) {
    std::lock_guard<std::mutex> g(reg().m);
    auto it = reg().conns.find(id);
    // A closing connection counts as gone, although its object still exists: the Ref stays empty.
    if (it == reg().conns.end() || it->second->closing_.load()) return;
    c_ = it->second;
    // Counted under the registry's mutex. end() takes the connection out of the map under the same
    // mutex before it gives up the registry's reference, so the count is at least 1 here and
    // cannot have reached zero.
    c_->refs_.fetch_add(1);
}

// This may delete the connection. Declare a Ref before any lock on the same connection:
// destructors run in reverse order, so the lock is released before the mutex can go away.
DbgConnection::Ref::~Ref() {
    if (c_) c_->unref();
}

static unsigned long next_connection_id(VXMutex& m, unsigned long& counter) {
    VXMutexLock l(m);
    return counter++;
}

DbgConnection::DbgConnection(DbgPort& p, int sfd, const sockaddr_in& pr)
    : id(next_connection_id(idlock, idcounter)),
      port(&p),
      fd(sfd),
      written(0),
      peer(pr),
      state(Created),
      lock(PTHREAD_MUTEX_RECURSIVE),
      bind_lock_(PTHREAD_MUTEX_RECURSIVE),
      refs_(1),
      closing_(false),
      released_(false),
      dropped_(false),
      write_armed_(false),
      in_queue_(true),
      backlog_(0),
      busy_(0),
      last_active_ms_(now_ms()) {
    // From here on other threads can find the connection by its id. The initial reference count of
    // 1 belongs to the registry and is given back by end().
    std::lock_guard<std::mutex> g(reg().m);
    reg().conns[id] = this;
    p.connections.enq(this);
}

DbgConnection::~DbgConnection() {
    // Normally end() has run; a connection that never got that far still owns its socket.
    int f = fd.exchange(-1);
    if (f >= 0) {
        // Purged before the close, because the system may hand the same descriptor number to a new
        // socket at once, and old callbacks would then fire for it.
        sched_call_quiet([&] { purge_fd_callbacks(f); });
        ::close(f);
    }
    while (DbgMessage* m = messages.deq()) delete m;
    while (DepDebugAgent* a = agents.deq()) delete a;
}

void DbgConnection::unref() {
    // fetch_sub returns the count before the subtraction, so 1 means that this was the last
    // reference.
    if (refs_.fetch_sub(1) == 1) delete this;
}

// Returns 0 if the socket is already closed. The post calls may throw; fd_accept catches that and
// ends the connection, which also removes what was posted so far.
char DbgConnection::init() {
    VXMutexLock l(lock);
    int f = fd.load();
    if (f < 0) return 0;
    post_fd_read_callback(f, Callback(&DbgConnection::fd_read, id_data()));
    post_fd_except_callback(f, Callback(&DbgConnection::fd_error, id_data()));
    state = Reading;
    if (port && port->idle_timeout_ms > 0) post_idle_timer(port->idle_timeout_ms);
    VX_PROBE2(dbgport_open, id, f);
    return 1;
}

void DbgConnection::touch() {
    last_active_ms_.store(now_ms());
}

void DbgConnection::post_idle_timer(long ms) {
    sched_call_quiet([&] { post_timer(idle_timer(id_data(), ms)); });
}

// Activity only stores a time; the timer is not moved. Each check works out what is left and posts
// itself again: with a limit of 600000 ms and 400000 ms of quiet, the next check comes in 200000
// ms.
void DbgConnection::idle_check(void* idp, void*) {
    Ref c(data_id(idp));
    if (!c) return;
    // The port is null once it has been deleted ahead of its connections.
    long idle = c->port ? c->port->idle_timeout_ms : 0;
    if (idle <= 0) return;
    bool bound;
    {
        VXMutexLock a(c->agents_lock_);
        bound = c->agents.nmq() != 0;
    }
    // A running command or a category streaming to the connection keeps it.
    long long quiet = now_ms() - c->last_active_ms_.load();
    // Counts as active this moment, so the next check comes after a full idle period.
    if (c->busy_.load() > 0 || bound) quiet = 0;
    if (quiet < idle) {
        c->post_idle_timer(static_cast<long>(idle - quiet));
        return;
    }
    dbgport_trace.print("connection %lu: idle for %ld ms, closed\n", c->id, idle);
    c->end();
}

// A count and not a flag, so holds may overlap; each needs its own unhold. Both go by id because
// the connection may end while the command runs.
void DbgConnection::hold(unsigned long id) {
    Ref c(id);
    if (c) c->busy_.fetch_add(1);
}

void DbgConnection::unhold(unsigned long id) {
    Ref c(id);
    if (!c) return;
    c->busy_.fetch_sub(1);
    c->touch();  // the idle time counts from the end of the command
}

bool DbgConnection::is_open(unsigned long id) {
    Ref c(id);
    return static_cast<bool>(c);
}

char DbgConnection::shutdown() {
    VXMutexLock l(lock);
    // The exchange hands the descriptor to one caller only, so it is closed once however often
    // this runs.
    int f = fd.exchange(-1);
    if (f >= 0) {
        sched_call_quiet([&] {
            purge_fd_read_callback(f);
            purge_fd_write_callback(f);
            purge_fd_except_callback(f);
        });
        ::close(f);
    }
    write_armed_ = false;
    return 1;
}

// The one way a connection goes away: off its categories, out of the registry and its port's
// queue, then the socket and the callbacks. The caller must hold a Ref and no lock on the
// connection, since the category and registry locks taken here come earlier in the lock order.
void DbgConnection::end() {
    // The first caller does the work. Others return at once, possibly before it is finished. From
    // now on a Ref to this id comes out empty.
    if (closing_.exchange(true)) return;
    VX_PROBE1(dbgport_close, id);
    {
        // Binding a category (do_init_cmd) holds the same lock and sees closing_.
        VXMutexLock b(bind_lock_);
        updateDepDebugAgents();
        VXMutexLock a(agents_lock_);
        while (DepDebugAgent* d = agents.deq()) delete d;
    }
    {
        // Map and queue change in one step, so a look-up by id and the count of open connections
        // agree.
        std::lock_guard<std::mutex> g(reg().m);
        reg().conns.erase(id);
        if (in_queue_ && port) port->connections.exq(this);
        in_queue_ = false;
    }
    bool was_dropped;
    {
        // shutdown() takes this lock again, which works because it is recursive.
        VXMutexLock l(lock);
        shutdown();
        while (DbgMessage* m = messages.deq()) delete m;
        pending = DataUnit();
        written = 0;
        backlog_ = 0;
        // Copied so that the report below can be printed after the lock is released; a category
        // must not be written to while it is held.
        was_dropped = dropped_;
    }
    purge_callback_data(id_data());
    sched_call_quiet([&] { purge_timer(idle_timer(id_data(), 0)); });
    if (was_dropped)
        dbgport_error.print("DbgConnection %lu: dropped, more than %lu bytes of output unread\n",
                            id, kMaxBacklog);
    {
        // The count fell when the connection left the queue above, so a waiter that happens to
        // check in between returns before this point.
        std::lock_guard<std::mutex> g(reg().m);
        reg().cv.notify_all();
    }
    unref();  // the registry's reference
}

void DbgConnection::destroy(unsigned long id) {
    Ref c(id);
    if (c) c->end();
}

// The caller holds the connection's lock. pending is the text being sent, written the part of it
// already sent, messages the texts behind it, and backlog_ the unsent bytes of them all.
void DbgConnection::enqueue_locked(const DataUnit& text) {
    const unsigned char* p = text;
    unsigned long n = text.size();
    if (!p || n == 0) return;
    // A text ends at its first NUL.
    if (const void* nul = std::memchr(p, 0, n)) n = static_cast<const unsigned char*>(nul) - p;
    // An empty text must not be queued: flush_locked takes an empty pending as the end of the
    // output and would leave the messages behind it unsent.
    if (n == 0) return;
    DataUnit own(n, const_cast<unsigned char*>(p));  // a private copy
    backlog_ += n;
    if (pending.size() == 0) {
        pending = own;
        written = 0;
    } else {
        messages.enq(new DbgMessage(own));
    }
}

// Keeps the name and not the address, so a category that has disappeared by the time of unbinding
// is just not found. A name already listed is not added twice.
void DbgConnection::addDebugAgent(Debug& category) {
    VXMutexLock a(agents_lock_);
    const char* name = category.get_name();
    for (DepDebugAgent* d = agents.fiq(); d; d = agents.niq(d))
        if (d->name == name) return;
    agents.enq(new DepDebugAgent(name));
}

void DbgConnection::updateDepDebugAgents() {
    std::vector<std::string> names;
    {
        VXMutexLock a(agents_lock_);
        // Names are copied first so that agents_lock_ is free again before the categories take
        // their own locks.
        for (DepDebugAgent* d = agents.fiq(); d; d = agents.niq(d)) names.push_back(d->name);
    }
    for (const std::string& n : names)
        if (Debug* category = Debug::fetchDebugAgent(n.c_str()))
            category->removeDbgConnection(this);
}

// Sends what it can without blocking; the caller holds the lock. Returns 0 when all is sent or the
// socket is full and fd_write will go on, -1 when the connection should end without a report, and
// otherwise the error number. The caller must call end() only after releasing the lock.
int DbgConnection::flush_locked() {
    int f = fd.load();
    if (f < 0) return 0;
    while (pending.size() != 0) {
        const unsigned char* p = pending;
        unsigned long n = pending.size();
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. If 600 of 1000
        // bytes are taken, written becomes 600, backlog_ drops by 600 and the next round sends
        // from offset 600.
        ssize_t w = ::send(f, p + written, n - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0) {
            int err = errno;
            if (err == EINTR) continue;
            if (err == EAGAIN || err == EWOULDBLOCK) {
                // The socket is full: wait for it, and read no more commands meanwhile.
                if (state.load() != Releasing) state = Writing;
                // write_armed_ prevents posting the write interest twice when more text arrives
                // while the socket is still full.
                bool ok = sched_call_quiet([&] {
                    if (!write_armed_)
                        post_fd_write_callback(f, Callback(&DbgConnection::fd_write, id_data()));
                    purge_fd_read_callback(f);
                });
                if (!ok) return -1;
                write_armed_ = true;
                return 0;
            }
            return err ? err : EIO;
        }
        written += static_cast<unsigned long>(w);
        backlog_ -= static_cast<unsigned long>(w);
        // Only bytes that leave count as activity, so queued output alone does not keep a
        // connection from idling out.
        if (w > 0) touch();
        if (written < n) continue;
        DbgMessage* m = messages.deq();
        if (m) {
            pending = m->text;
            delete m;
        } else {
            pending = DataUnit();
        }
        written = 0;
    }
    // All replies of a released connection are out, so it can end now.
    if (state.load() == Releasing) return -1;
    // The read interest was removed when the socket filled up. It must be posted again here,
    // because rearm_read does nothing in the Writing state.
    if (state.load() == Writing) {
        state = Reading;
        if (!sched_call_quiet(
                [&] { post_fd_read_callback(f, Callback(&DbgConnection::fd_read, id_data())); }))
            return -1;
    }
    return 0;
}

// In any state but Reading the interest is left alone: after Writing, flush_locked restores it
// once the output has drained.
void DbgConnection::rearm_read() {
    bool ok = true;
    {
        VXMutexLock l(lock);
        int f = fd.load();
        if (f < 0 || closing_.load() || state.load() != Reading) return;
        ok = sched_call_quiet(
            [&] { post_fd_read_callback(f, Callback(&DbgConnection::fd_read, id_data())); });
    }
    // After the lock's scope, as end() takes locks that come earlier in the order.
    if (!ok) end();
}

// Queues the text and sends as much as possible. fd_write passes an empty text, which queues
// nothing and only continues the sending.
void DbgConnection::respond(unsigned long id, const DataUnit& text) {
    Ref c(id);
    if (!c) return;
    int r;
    int f;
    bool quiet;
    {
        VXMutexLock l(c->lock);
        f = c->fd.load();
        if (f < 0) return;
        c->enqueue_locked(text);
        r = c->flush_locked();
        quiet = c->dropped_;
    }
    if (r == 0) return;
    // Printed after the lock is released. A dropped connection is left out because end() reports
    // it.
    if (r > 0 && !quiet) dbgport_error.print("respond (%d): error %d\n", f, r);
    c->end();
}

void DbgConnection::release(unsigned long id) {
    Ref c(id);
    if (!c) return;
    // Stops run_lines after the current command, even if the connection has to stay until its
    // replies are out.
    c->released_ = true;
    {
        VXMutexLock l(c->lock);
        if (c->fd.load() >= 0 && c->pending.size() != 0) {
            // Replies still wait for the socket: end once they are out.
            c->state = Releasing;
            return;
        }
    }
    c->end();
}

void DbgConnection::vsend(unsigned long id, const char* fmt, va_list args) {
    // Runs under the debug output lock, inside the category's walk over its connections:
    // it must neither block nor unbind anything. A connection that cannot take the text
    // is shut down; its own callbacks then see the end of the socket and end it.
    if (!fmt) return;
    char small[512];
    va_list ap;
    // args is needed again if the text does not fit, and a va_list cannot be walked twice, so each
    // pass gets a copy.
    va_copy(ap, args);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n <= 0) return;
    std::string big;
    const char* text = small;
    // vsnprintf returns the full length without the NUL: 511 characters still fit into small,
    // while 512 need a buffer of 513.
    if (static_cast<size_t>(n) >= sizeof small) {
        big.resize(static_cast<size_t>(n) + 1);
        va_copy(ap, args);
        std::vsnprintf(big.data(), big.size(), fmt, ap);
        va_end(ap);
        text = big.data();
    }
    Ref c(id);
    if (!c) return;
    VXMutexLock l(c->lock);
    int f = c->fd.load();
    if (f < 0 || c->dropped_) return;
    // Preset to failure, so a text that would exceed the backlog limit takes the same path as a
    // failed send.
    int r = -1;
    if (c->backlog_ + static_cast<unsigned long>(n) <= kMaxBacklog) {
        c->enqueue_locked(
            DataUnit(static_cast<unsigned long>(n), reinterpret_cast<const unsigned char*>(text)));
        r = c->flush_locked();
    }
    if (r != 0) {
        // Later texts are refused from here on. The report waits for end(), since printing to a
        // category is not possible under these locks.
        c->dropped_ = true;
        while (DbgMessage* m = c->messages.deq()) delete m;
        c->pending = DataUnit();
        c->written = 0;
        c->backlog_ = 0;
        ::shutdown(f, SHUT_RDWR);
        // In the Reading state the read callback finds the end of the socket and ends the
        // connection. Otherwise the read interest is gone, so the write callback has to do it:
        // with Releasing set and nothing pending, flush_locked returns -1 and respond calls end().
        if (c->state.load() != Reading) {
            // Only write interest may be armed: make sure it fires.
            c->state = Releasing;
            if (!c->write_armed_ && sched_call_quiet([&] {
                    post_fd_write_callback(f, Callback(&DbgConnection::fd_write, c->id_data()));
                }))
                c->write_armed_ = true;
        }
    }
}

// Runs the whole lines in inbuf_ and keeps an unfinished one for the next read. With "ab\ncd", the
// line "ab\n" runs and "cd" stays. fd_read calls this holding read_lock_ but not the connection's
// lock, as commands may print to categories.
void DbgConnection::run_lines() {
    size_t start = 0;
    bool too_long = false;
    while (!closing_.load() && !released_.load()) {
        size_t nl = inbuf_.find('\n', start);
        if (nl == std::string::npos) {
            // The newline is not counted, so a line of exactly kMaxLine characters still runs.
            // Testing the unfinished rest keeps inbuf_ from growing without end when no newline
            // comes.
            too_long = inbuf_.size() - start > kMaxLine;
            break;
        }
        if (nl - start > kMaxLine) {
            too_long = true;
            break;
        }
        DataUnit line(nl + 1 - start,
                      reinterpret_cast<unsigned char*>(inbuf_.data()) + start);  // a copy
        start = nl + 1;
        try {
            DbgProto::analyze(*this, line);
        } catch (const std::exception& x) {
            dbgport_error.print("DbgConnection %lu: command failed: %s\n", id, x.what());
        }
    }
    if (too_long) {
        DbgProtoArgv args;
        args.connid = id;
        // Reply before release: release lets queued output drain before the connection ends.
        DbgProto::respond(args, DataUnit("Line too long"), DbgProto::Error);
        release(id);
    }
    // Nothing more will be run from this connection, so lines still waiting are thrown away.
    if (too_long || closing_.load() || released_.load())
        inbuf_.clear();
    else
        inbuf_.erase(0, start);
}

void DbgConnection::fd_read(void* idp, void* fdp) {
    Ref c(data_id(idp));
    if (!c) return;
    // A second reader (a nested dispatch pass) leaves the bytes to the running one, which
    // registers the interest again when it is done.
    std::unique_lock<std::mutex> reader(c->read_lock_, std::try_to_lock);
    if (!reader.owns_lock()) return;
    char buf[4096];
    ssize_t n;
    int err = 0;
    int sfd = data_fd(fdp);
    {
        // The lock keeps shutdown() from closing the descriptor during the read. It is released
        // before any command runs.
        VXMutexLock l(c->lock);
        int f = c->fd.load();
        if (f < 0) return;
        VX_ASSERT(sfd == c->fd);
        do {
            n = ::read(f, buf, sizeof buf);
        } while (n < 0 && errno == EINTR);
        // Saved before the unlock, which may change errno.
        err = errno;
    }
    if (n < 0) {
        if (err == EAGAIN || err == EWOULDBLOCK) {
            c->rearm_read();
            return;
        }
        dbgport_error.print("fd_read %d: error %d\n", sfd, err);
        c->end();
        return;
    }
    if (n == 0) {
        c->end();
        return;
    }
    VX_PROBE2(dbgport_read, c->id, n);
    c->touch();
    c->inbuf_.append(buf, static_cast<size_t>(n));
    c->run_lines();
    // Only after the commands, so a connection's input is handled by one reader in order. It does
    // nothing if a command ended the connection or the output is waiting for the socket.
    c->rearm_read();
}

void DbgConnection::fd_write(void* idp, void*) {
    Ref c(data_id(idp));
    if (!c) return;
    {
        VXMutexLock l(c->lock);
        // The interest has been used up by this call; with the flag cleared, flush_locked can post
        // it again if the socket is still full.
        c->write_armed_ = false;
    }
    respond(c->id, DataUnit());
}

void DbgConnection::fd_error(void* idp, void* fdp) {
    Ref c(data_id(idp));
    if (!c) return;
    int err;
    {
        VXMutexLock l(c->lock);
        if (c->fd.load() < 0) return;
        err = socket_error(c->fd.load());
    }
    (void)fdp;
    dbgport_error.print("DbgConnection: error %d\n", err);
    c->end();
}

// ---------------------------------------------------------------------------
// DbgPort

DbgPort::DbgPort(unsigned short p)
    : port(p),
      fd(-1),
      idle_timeout_ms(kDefaultIdleTimeoutMs),
      max_connections(kDefaultMaxConnections),
      plock_(PTHREAD_MUTEX_RECURSIVE),
      refs_(1) {
    // Installed before this port can have a connection, so categories can always reach one through
    // the hooks.
    Debug::set_port_hooks(&kHooks);
    std::lock_guard<std::mutex> g(reg().m);
    reg().ports.insert(this);
}

DbgPort::~DbgPort() {
    std::lock_guard<std::mutex> g(reg().m);
    reg().ports.erase(this);
    if (StdDbgPort == this) StdDbgPort = nullptr;
    // Connections still queued (a port deleted without shutdown) forget the port.
    while (DbgConnection* c = connections.deq()) {
        // Keeps a later end() from taking the connection out of a queue that no longer exists.
        c->in_queue_ = false;
        c->port = nullptr;
    }
}

// The pointer is only compared until it is found among the live ports. Each successful call needs
// one unref().
DbgPort* DbgPort::acquire(void* p) {
    std::lock_guard<std::mutex> g(reg().m);
    DbgPort* port = static_cast<DbgPort*>(p);
    if (!reg().ports.count(port)) return nullptr;
    port->refs_.fetch_add(1);
    return port;
}

void DbgPort::unref() {
    if (refs_.fetch_sub(1) == 1) delete this;
}

namespace {
// The exception carries the cause for whoever opened the port ("Unable to bind socket:
// Address already in use"); the debug line keeps its number.
[[noreturn]] void init_failed(int& s, const char* fmt, int err) {
    // err was read by the caller before this close, which could change errno.
    if (s >= 0) ::close(s);
    s = -1;
    dbgport_error.print(fmt, err);
    std::string what = fmt;
    // "Unable to bind socket, error %d\n" is cut to "Unable to bind socket". A text without a
    // comma stays whole, and an err of 0 adds no cause.
    what = what.substr(0, what.find(','));
    if (err) what += std::string(": ") + std::strerror(err);
    // Whole, as a format of its own: "%s" would cut it and mark it "...".
    std::string format;
    // The text is used as a format, so each percent sign is doubled to come out as itself.
    for (char c : what) format += c == '%' ? std::string("%%") : std::string(1, c);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    throw new InvalidX(format.c_str());
#pragma GCC diagnostic pop
}
}  // namespace

// Every failure closes the socket and throws, and leaves fd at -1. The member is set only when the
// listener is complete.
char DbgPort::init(unsigned long backlog) {
    VXMutexLock l(plock_);
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) init_failed(s, "Unable to open socket, error %d\n", errno);
    int one = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        init_failed(s, "Unable to setsockopt, error %d\n", errno);
    if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        init_failed(s, "setsockopt() failed when setting TCP_NODELAY", 0);

    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Only local clients can connect unless the setting below names another address.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char* where = vx_config.fetch("VX_DEBUG_PORT_ADDRESS", nullptr);
    if (where && *where && inet_pton(AF_INET, where, &addr.sin_addr) != 1) {
        dbgport_error.print("Invalid debug port address %s\n", where);
        init_failed(s, "Unable to bind socket, error %d\n", EINVAL);
    }
    idle_timeout_ms = seconds_setting("VX_DEBUG_PORT_IDLE_TIMEOUT", kDefaultIdleTimeoutMs);
    max_connections = count_setting("VX_DEBUG_PORT_MAX_CONNECTIONS", kDefaultMaxConnections);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        init_failed(s, "Unable to bind socket, error %d\n", errno);
    socklen_t len = sizeof addr;
    // With port 0 the system chooses a free one; reading it back lets callers see the real number.
    if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
    // A backlog below the system's own (callers have long asked for 1) makes the kernel
    // drop the final ACK of connections that arrive while one waits to be accepted;
    // their clients believe they are connected and wait for the retransmission backoff.
    int depth =
        backlog > static_cast<unsigned long>(SOMAXCONN) ? static_cast<int>(backlog) : SOMAXCONN;
    if (::listen(s, depth) != 0) init_failed(s, "Unable to listen on socket, error %d\n", errno);
    try {
        post_fd_read_callback(s, Callback(&DbgPort::fd_accept, this));
        post_fd_except_callback(s, Callback(&DbgPort::fd_error, this));
    } catch (...) {
        // If the second post fails, the first is still registered and must go before the
        // descriptor is closed.
        sched_call_quiet([&] { purge_fd_callbacks(s); });
        ::close(s);
        throw;
    }
    // A callback that fires early waits in fd_accept for plock_, which is held until init returns,
    // so it sees this value.
    fd = s;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    dbgport_trace.print("listening on %s port %u\n", text, static_cast<unsigned>(port));
    return 1;
}

char DbgPort::shutdown() {
    {
        VXMutexLock l(plock_);
        int f = fd.exchange(-1);
        if (f < 0) return 1;
        sched_call_quiet([&] {
            purge_fd_read_callback(f);
            purge_fd_write_callback(f);
            purge_fd_except_callback(f);
        });
        ::close(f);
    }
    // Ids are collected first and the connections ended afterwards, because end() locks the
    // registry's mutex itself and that mutex is not recursive.
    std::vector<unsigned long> ids;
    {
        std::lock_guard<std::mutex> g(reg().m);
        for (DbgConnection* c = connections.fiq(); c; c = connections.niq(c)) ids.push_back(c->id);
    }
    for (unsigned long id : ids) DbgConnection::destroy(id);
    return 1;
}

DbgPort* DbgPort::set_standard(DbgPort* p) {
    std::lock_guard<std::mutex> g(reg().m);
    DbgPort* before = StdDbgPort;
    StdDbgPort = p;
    return before;
}

void DbgPort::retire() {
    {
        std::lock_guard<std::mutex> g(reg().m);
        if (StdDbgPort == this) StdDbgPort = nullptr;
        // erase returns 0 the second time, so the owner's reference is dropped once only. From
        // here on acquire refuses the port and late callbacks do nothing.
        if (!reg().ports.erase(this)) return;  // retired before
    }
    shutdown();
    // This may delete the port, so no member may be used after it. A caller that needs the port
    // longer must hold a reference, as fd_error does.
    unref();  // the owner's reference
}

void DbgPort::fd_accept(void* pp, void* fdp) {
    DbgPort* p = acquire(pp);
    if (!p) return;
    // Declared before the lock on plock_, so that the lock is released before the last reference
    // can delete the port.
    struct Unref {
        DbgPort* p;
        ~Unref() { p->unref(); }
    } unref{p};
    VXMutexLock l(p->plock_);
    int lf = p->fd.load();
    if (lf < 0) return;
    int sfd = data_fd(fdp);
    VX_ASSERT(sfd == p->fd);

    sockaddr_in peer;
    socklen_t len = sizeof peer;
    // Takes one connection per call; the others wait in the listen queue until the interest is
    // posted again at the end.
    int nfd = ::accept4(lf, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    int one = 1;
    if (nfd < 0) {
        int err = errno;
        // These mean that there was nothing to accept or that the client had already gone, so they
        // are not reported.
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR && err != ECONNABORTED)
            dbgport_error.print("Accept failed, error %d\n", err);
    } else if (nfd >= FD_SETSIZE) {
        // A descriptor of FD_SETSIZE or above does not fit into an fd_set, so it is refused like a
        // full descriptor table.
        dbgport_error.print("Accept failed, error %d\n", EMFILE);
        ::close(nfd);
    } else if (setsockopt(nfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        dbgport_error.print("setsockopt() failed when setting TCP_NODELAY");
        ::close(nfd);
    } else if (p->open_connections() >= p->max_connections) {
        // Over the bound: told why (best effort, the socket is new and empty) and closed.
        static const char kFull[] = "ERROR ('Too many debug connections').\n";
        ssize_t ignored = ::send(nfd, kFull, sizeof kFull - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)ignored;
        ::close(nfd);
        dbgport_trace.print("connection refused: %lu connections are open\n",
                            p->max_connections);
    } else {
        DbgConnection* c = new (std::nothrow) DbgConnection(*p, nfd, peer);
        if (!c) {
            dbgport_error.print("Init alloc failed, error %d\n", ENOMEM);
            ::close(nfd);
        } else {
            char ok = 0;
            int err = 0;
            try {
                ok = c->init();
            } catch (ExceptionType* x) {
                err = errno;
                delete x;
            }
            if (ok != 1) {
                dbgport_error.print("Init failed, error %d\n", err);
                // The connection owns nfd by now and end() closes it; a separate close could hit a
                // reused number.
                c->end();
            } else {
                char text[INET_ADDRSTRLEN] = "";
                inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
                dbgport_trace.print("connection %lu from %s\n", c->id, text);
            }
        }
    }
    // After a shutdown the descriptor is closed and must not be registered again.
    if (p->fd.load() >= 0)
        sched_call([&] { post_fd_read_callback(lf, Callback(&DbgPort::fd_accept, p)); });
}

void DbgPort::fd_error(void* pp, void* fdp) {
    DbgPort* p = acquire(pp);
    if (!p) return;
    (void)fdp;
    dbgport_error.print("Error on debug port socket!\n");
    p->retire();
    p->unref();
}

unsigned long DbgPort::open_connections() {
    std::lock_guard<std::mutex> g(reg().m);
    return static_cast<unsigned long>(connections.nmq());
}

// The pointer comes without a reference and is good only while something else keeps the
// connection; use a Ref to hold one.
DbgConnection* DbgPort::fetchDbgConnection(unsigned long id) {
    std::lock_guard<std::mutex> g(reg().m);
    for (DbgConnection* c = connections.fiq(); c; c = connections.niq(c))
        if (c->id == id) return c;
    return nullptr;
}

// True once this port has at most count connections queued, false when the time runs out first.
// The wait releases the registry's mutex, so connections can end meanwhile.
bool DbgPort::wait_for_connections(int count, long timeout_ms) {
    std::unique_lock<std::mutex> g(reg().m);
    return reg().cv.wait_for(g, std::chrono::milliseconds(timeout_ms),
                             [&] { return connections.nmq() <= count; });
}
