// The dispatch loop: interests in descriptors, the wake-up pipe, dispatch passes and
// the priority registry.

#include "pmi/Scheduler.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "pmi/Debug.h"
#include "pmi/PMIException.h"
#include "pmi/ReservingCache.h"
#include "pmi/ThreadPool.h"
#include "probe/probe.h"
#include "sched_internal.h"

Debug sched_trace("sched_trace", 0, stdout);
Debug sched_info("sched_info", 0, stderr);
Debug sched_debug("sched_debug", 0, stderr);
DebugError sched_error("sched_error", 0, stderr);

std::atomic<int> vx_mis_state{0};
std::atomic<int> vx_mdr_state{0};
std::atomic<int> mdr_fd{0};
fd_set mdr_fd_mask;

namespace {

enum Kind { kExcept = 0, kWrite = 1, kRead = 2 };  // the order of a scan
constexpr int kKinds = 3;

// Interest tables, pools and hook. Built on first use and never destroyed: the
// dispatcher and pool threads are not joined and may run while the process exits.
//
// The tables grow with the highest descriptor posted, so that any descriptor the
// process can open is served (a program may hold many thousands); the passes wait in
// epoll, which has no limit on descriptor numbers.
//
// The epoll set follows the armed bits lazily: an interest used up by a callback stays
// registered, so that the usual callback, which posts the same interest again, costs no
// system call. A descriptor reported without a matching armed interest is brought in
// line by the pass that sees it. A posting registers at once, from any thread: epoll
// takes the change into a wait already blocked, so postings need no wake-up byte.
struct SchedState {
    std::mutex tables;                 // armed, watched, callbacks, pools, mdr_fd_mask, max_fd
    std::vector<unsigned char> armed;  // per descriptor: bit (1 << kind) while armed
    // Per descriptor: the kinds registered with epoll, kUnpollable for a descriptor
    // epoll refuses (a regular file), which is always ready, or kFired for a one-shot
    // registration that has reported (see kOneShot).
    std::vector<unsigned char> watched;
    std::vector<int> unpollable;  // the descriptors marked kUnpollable
    int epfd = -1;
    bool pipe_watched = false;
    // Set (under `tables`) once the epoll set exists and watches the wake-up pipe while
    // no descriptor is unpollable; cleared when one becomes unpollable. A wait of the
    // single-threaded library that finds it set has nothing to prepare and reads epfd
    // without the lock. (The thread-safe library's waits keep taking the lock: it
    // orders them after the other threads' changes to the tables, and the one lock is
    // small beside its hand-offs.)
    std::atomic<bool> wait_prepared{false};
    std::vector<Callback> callbacks[kKinds];
    // Per descriptor: bit (1 << kind) while the callback of that kind is brief (see
    // sched_post_fd_read_callback_brief).
    std::vector<unsigned char> brief;
    AvxThreadPool* pools[kKinds] = {nullptr, nullptr, nullptr};
    int max_fd = -1;

    VXMutex dispatch_lock;
    VXMutex mdr_dispatch_lock;

    std::mutex hook_lock;
    Hook hook;
    // Whether a hook with a function is registered: a pass looks here before it takes
    // the hook's lock, so that passes without a hook take none.
    std::atomic<bool> hook_set{false};

    std::mutex pipe_lock;  // creation of the wake-up pipe

    // Priority registry.
    std::mutex registry_lock;
    FdCallbackElemQueue manager_priority_q[fdpr_highest + 1];
    FdCallbackElem* fd_callback_elem[FD_SETSIZE] = {};

    bool is_armed(int kind, int fd) const {
        return fd >= 0 && fd < static_cast<int>(armed.size()) && (armed[fd] & (1u << kind));
    }
    void grow(int fd) {
        if (fd < static_cast<int>(armed.size())) return;
        size_t n = armed.size() ? armed.size() : 64;
        while (n <= static_cast<size_t>(fd)) n *= 2;
        armed.resize(n, 0);
        watched.resize(n, 0);
        brief.resize(n, 0);
        for (auto& c : callbacks) c.resize(n);
    }
};

SchedState& st() {
    static SchedState* s = new SchedState;
    return *s;
}

// Wake-up pipe (-1: none yet) and whether a wake-up byte is pending in it.
std::atomic<int> pipe_rd{-1};
std::atomic<int> pipe_wr{-1};
std::atomic<bool> wake_pending{false};

// What threads waiting in dispatch_recursive(1) wait for.
struct Activity {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<uint64_t> gen{0};
    std::atomic<int> cv_waiters{0};
    std::atomic<int> selecting{0};  // waiting threads blocked in select
};

Activity& activity() {
    static Activity* a = new Activity;
    return *a;
}

// Wake-ups a thread keeps back while it runs a brief read callback (NotesHeld). Such a
// callback delivers a connection's input under the stack's lock: a reply it posts would
// wake the thread waiting for it, which wants that lock at once to send its next
// request, and sleeps again on it until the callback has let go. So what the callback
// notes is passed on once it has returned, with the note of its end.
struct HeldNotes {
    int depth = 0;
    bool note = false;  // sched_note_activity was kept back
    bool wake = false;  // sched_wake_dispatcher was kept back
};
__attribute__((tls_model("initial-exec"))) thread_local HeldNotes held_notes;

// Passes on the wake-ups kept back by the calling thread.
void flush_held_notes() {
    HeldNotes& h = held_notes;
    const bool wake = h.wake, note = h.note;
    h.wake = h.note = false;
    if (wake) sched_wake_dispatcher();
    if (note) sched_note_activity();
}

// Keeps the calling thread's wake-ups back for its scope; the outermost passes them on.
class NotesHeld {
  public:
    explicit NotesHeld(bool on = true) : on_(on) {
        if (on_) ++held_notes.depth;
    }
    ~NotesHeld() {
        if (on_ && --held_notes.depth == 0) flush_held_notes();
    }
    NotesHeld(const NotesHeld&) = delete;
    NotesHeld& operator=(const NotesHeld&) = delete;

  private:
    bool on_;
};

// A wait never keeps wake-ups back: a callback that dispatches (or waits for a value
// another thread builds) passes on what it noted before it waits, and what the passes
// nested in it note goes out at once. The hold is taken up again when the wait is over.
class NotesLetGo {
  public:
    NotesLetGo() : depth_(held_notes.depth) {
        if (depth_ == 0) return;
        held_notes.depth = 0;
        flush_held_notes();
    }
    ~NotesLetGo() { held_notes.depth = depth_; }
    NotesLetGo(const NotesLetGo&) = delete;
    NotesLetGo& operator=(const NotesLetGo&) = delete;

  private:
    int depth_;
};

// Callbacks of the repository's descriptor handed over and not yet run, whichever pass
// found it ready.
std::atomic<int> mdr_inflight{0};

// Threads waiting in a repository pass's select, and the pipe that ends their wait when
// work is noted: the repository's reply may be read by another thread's pass, and the
// descriptor they watch then never becomes ready for them.
std::atomic<int> mdr_selecting{0};
int mdr_wake_fds[2] = {-1, -1};

#if VX_PMI_MT
bool ensure_mdr_wake() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(mdr_wake_fds, O_NONBLOCK | O_CLOEXEC) != 0) mdr_wake_fds[0] = mdr_wake_fds[1] = -1;
    });
    return mdr_wake_fds[0] >= 0;
}
#endif

bool ensure_sched_pipe();

// The descriptor sets of the host interfaces (the metadata-repository mask and the
// priority registry) hold only descriptors below FD_SETSIZE.
void check_fd_set_fd(int fd) {
    if (fd < 0 || fd >= FD_SETSIZE)
        throw new InvalidX("descriptor %d is outside 0 to %d", fd, FD_SETSIZE - 1);
}

void check_fd(int fd) {
    if (fd < 0) throw new InvalidX("descriptor %d is negative", fd);
}

constexpr unsigned char kUnpollable = 0x80;
constexpr unsigned char kFired = 0x40;

// The thread-safe library hands a ready descriptor to a pool thread, and it must not be
// reported again until that thread has served it and posted its interest anew. A
// one-shot registration stops reporting by itself when it fires, so the hand-off takes
// no system call to take the descriptor out of the set, and posting again is one
// modification. The single-threaded library serves a descriptor before its next wait,
// and the usual callback posts the same interest again: a lasting registration costs
// nothing there.
#if VX_PMI_MT
constexpr uint32_t kOneShot = EPOLLONESHOT;
#else
constexpr uint32_t kOneShot = 0;
#endif

uint32_t epoll_events(unsigned char kinds) {
    uint32_t ev = 0;
    if (kinds & (1u << kRead)) ev |= EPOLLIN;
    if (kinds & (1u << kWrite)) ev |= EPOLLOUT;
    if (kinds & (1u << kExcept)) ev |= EPOLLPRI;
    return ev;
}

void ensure_epoll_locked(SchedState& s) {
    if (s.epfd >= 0) return;
    int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) throw new ProcessFailX("Cannot create the dispatcher's epoll set (error %d)", errno);
    s.epfd = ep;
}

void forget_unpollable_locked(SchedState& s, int fd) {
    s.unpollable.erase(std::remove(s.unpollable.begin(), s.unpollable.end(), fd),
                       s.unpollable.end());
}

// Drops every interest in a descriptor that is not open (a caller closed it without
// purging): no callback could do anything with it.
void drop_stale_locked(SchedState& s, int fd, unsigned char stale) {
    s.armed[fd] &= static_cast<unsigned char>(~stale);
    sched_error.print("descriptor %d was closed with interests armed; they are dropped\n", fd);
}

// Registers with epoll what is armed for the descriptor; `fresh` is the kind just
// posted (0 from a pass). 0, or the errno of a failure to register.
int sync_locked(SchedState& s, int fd, unsigned char fresh) {
    unsigned char& have = s.watched[fd];
    if (have & kUnpollable) {
        if (!s.armed[fd]) {
            have = 0;
            forget_unpollable_locked(s, fd);
        }
        return 0;
    }
    unsigned char want = s.armed[fd];
    if (want == have) return 0;
    if (!want && have == kFired) return 0;  // reports nothing until modified
    epoll_event ev{};
    ev.data.fd = fd;
    if (!want) {
        // Fails harmlessly for a descriptor closed meanwhile (it left the set then).
        epoll_ctl(s.epfd, EPOLL_CTL_DEL, fd, &ev);
        have = 0;
        return 0;
    }
    ev.events = epoll_events(want) | kOneShot;
    int rc = epoll_ctl(s.epfd, have ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
    if (rc != 0 && errno == EEXIST) rc = epoll_ctl(s.epfd, EPOLL_CTL_MOD, fd, &ev);
    if (rc != 0 && errno == ENOENT) {
        // Registered once, closed since (which took it out of the set) and perhaps open
        // again as another file: the interests left from before are stale.
        unsigned char stale = static_cast<unsigned char>(want & ~fresh);
        if (stale) drop_stale_locked(s, fd, stale);
        have = 0;
        want = s.armed[fd];
        if (!want) return 0;
        ev.events = epoll_events(want) | kOneShot;
        rc = epoll_ctl(s.epfd, EPOLL_CTL_ADD, fd, &ev);
    }
    if (rc == 0) {
        have = want;
        return 0;
    }
    int e = errno;
    have = 0;
    if (e == EPERM) {
        // A regular file or the like: poll calls it ready at once, and so do the passes.
        have = kUnpollable;
        s.unpollable.push_back(fd);
        s.wait_prepared.store(false, std::memory_order_relaxed);
        return 0;
    }
    if (e == EBADF) {
        drop_stale_locked(s, fd, s.armed[fd]);
        return 0;
    }
    return e;
}

#if VX_PMI_MT
// Per kind: how many pool tasks this thread is running, nested ones included. A pool
// callback that makes a blocking call dispatches while it waits, and the callbacks
// queued behind it on its pool (its reply's among them) run nested on its thread: the
// pool has that one thread, and they would otherwise wait for it.
thread_local int tasks_running[kKinds];

// Callbacks of one kind run one at a time: on the kind's pool thread, or (a brief read
// callback) on the thread whose pass found its descriptor ready, when the gate is free
// and no task waits for the pool. A task the pool takes waits at the gate while such a
// callback runs. A task run nested on the pool thread inside another of its kind enters
// the gate that thread holds already: the outer callback waits meanwhile, so the kind's
// callbacks still run one at a time and in their order.
struct KindGate {
    std::mutex m;
    std::condition_variable cv;
    bool busy = false;
    int queued = 0;   // handed to the pool, not yet at the gate
    int waiting = 0;  // pool threads waiting at the gate

    void enter_queued(int kind) {
        std::unique_lock<std::mutex> l(m);
        --queued;
        if (tasks_running[kind]++ > 0) return;
        if (busy) {
            ++waiting;
            cv.wait(l, [this] { return !busy; });
            --waiting;
        }
        busy = true;
    }
    void leave_task(int kind) {
        if (--tasks_running[kind] == 0) leave();
    }
    bool try_enter() {
        std::lock_guard<std::mutex> l(m);
        if (busy || queued) return false;
        busy = true;
        return true;
    }
    void leave() {
        std::unique_lock<std::mutex> l(m);
        busy = false;
        if (waiting) {
            l.unlock();
            cv.notify_all();
        }
    }
    // True when a callback of the kind runs meanwhile.
    bool add_queued(int n) {
        std::lock_guard<std::mutex> l(m);
        queued += n;
        return busy;
    }
};

KindGate& gate(int kind) {
    static KindGate* g = new KindGate[kKinds];
    return g[kind];
}
#endif

// The task that runs a descriptor callback on a pool thread.
class cb_Callback : public AvxTask {
  public:
    cb_Callback(const Callback& c, int d, int k, bool for_mdr, bool is_brief)
        : cb(c), fd(d), kind(k), mdr(for_mdr), brief(is_brief) {}
    void execute() override {
        struct Done {
            int kind;
            bool mdr;
            ~Done() {
#if VX_PMI_MT
                gate(kind).leave_task(kind);
#endif
                if (mdr) mdr_inflight.fetch_sub(1);
                sched_note_activity();
            }
        };
#if VX_PMI_MT
        gate(kind).enter_queued(kind);
#endif
        // A brief callback's wake-ups go out with the note of its end.
        NotesHeld held(brief);
        Done done{kind, mdr};
        cb.exec(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    }

  private:
    Callback cb;
    int fd;
    int kind;
    bool mdr;
    bool brief;
};

#if VX_PMI_MT
// Queues a descriptor callback on its kind's pool; the gate counts it until it starts.
void queue_on_pool(AvxThreadPool* pool, const Callback& cb, int fd, int kind, bool mdr,
                   bool brief) {
    auto task = std::make_unique<cb_Callback>(cb, fd, kind, mdr, brief);
    bool behind = gate(kind).add_queued(1);
    try {
        pool->run_task_in_thread(std::move(task));
    } catch (...) {
        gate(kind).add_queued(-1);
        throw;
    }
    // The callback that runs may be waiting in a blocking call for this one: its waits
    // look again.
    if (behind) sched_note_activity();
}
#endif

#if VX_PMI_MT
AvxThreadPool* pool_locked(SchedState& s, int kind) {
    if (!s.pools[kind]) s.pools[kind] = new AvxThreadPool(1);
    return s.pools[kind];
}

// On a pool thread waiting inside its callback: runs the callbacks queued behind it on
// the pools of the kinds it runs, oldest first.
void serve_queued_behind() {
    for (int kind = 0; kind < kKinds; ++kind) {
        if (tasks_running[kind] == 0) continue;
        SchedState& s = st();
        AvxThreadPool* pool;
        {
            std::lock_guard<std::mutex> l(s.tables);
            pool = s.pools[kind];
        }
        while (pool && pool->run_one_queued()) {
        }
    }
}

// A pool callback waiting for a value another thread builds serves its pools meanwhile
// (ReservingCache.h), having passed on the wake-ups its thread kept back.
void serve_while_cache_waits() {
    NotesLetGo waits;
    serve_queued_behind();
}
[[maybe_unused]] const bool reserving_cache_hooked =
    (reserving_cache_wait_hook = &serve_while_cache_waits, true);
#endif

void post_interest(int kind, int fd, const Callback& cb, bool brief = false) {
    check_fd(fd);
    VX_PROBE2(post_fd_callback, kind, fd);
    SchedState& s = st();
    {
        std::lock_guard<std::mutex> l(s.tables);
        s.grow(fd);
        s.callbacks[kind][fd] = cb;
        s.armed[fd] |= static_cast<unsigned char>(1u << kind);
        if (brief)
            s.brief[fd] |= static_cast<unsigned char>(1u << kind);
        else
            s.brief[fd] &= static_cast<unsigned char>(~(1u << kind));
        if (fd > s.max_fd) s.max_fd = fd;
#if VX_PMI_MT
        pool_locked(s, kind);
#endif
        ensure_epoll_locked(s);
        int e = sync_locked(s, fd, static_cast<unsigned char>(1u << kind));
        if (e) {
            s.armed[fd] &= static_cast<unsigned char>(~(1u << kind));
            throw new ProcessFailX("Cannot watch descriptor %d (error %d)", fd, e);
        }
    }
}

void purge_interest(int kind, int fd) {
    if (fd < 0) return;  // never posted
    VX_PROBE2(purge_fd_callback, kind, fd);
    SchedState& s = st();
    {
        std::lock_guard<std::mutex> l(s.tables);
        if (fd < static_cast<int>(s.armed.size()))
            s.armed[fd] &= static_cast<unsigned char>(~(1u << kind));
    }
    // The epoll set is brought in line when the descriptor is next reported.
}

Hook current_hook() {
    SchedState& s = st();
    if (!s.hook_set.load(std::memory_order_acquire)) return Hook();
    std::lock_guard<std::mutex> l(s.hook_lock);
    return s.hook;
}

// Runs the entries the run queue holds now; true when something ran. What they post
// runs in a later pass, after the descriptors have been looked at.
bool run_queue() {
    if (sched_q.size() == 0) return false;
    unsigned long n = sched_q.wakeup_queued();
    if (n) sched_note_activity();
    return n != 0;
}

#if !VX_PMI_MT
// Milliseconds until `until`, rounded up, so that the pass after the wait finds the
// timer expired.
int ms_until(const TOD& until) {
    TOD now = TOD::now();
    long usec = (until.sec - now.sec) * 1000000L + (until.usec - now.usec);
    if (usec <= 0) return 0;
    long ms = (usec + 999) / 1000;
    return ms > 0x7fffffffL ? 0x7fffffff : static_cast<int>(ms);
}
#endif

// Passes blocked (or about to block) in a wait that the wake-up pipe ends. Work posted
// while none is needs no wake-up byte: every pass runs the run queue (and, in the
// single-threaded library, the timers) before it decides how long to wait.
std::atomic<int> blocked_waits{0};
// The longest wait while another thread runs the run queue's entries (wait_bound).
constexpr int kLeftBehindMs = 1;

// A blocking wait right after one that found something ready first looks again and
// again without blocking for up to this many microseconds: a request that comes within
// that time is served by a thread that never slept (no wake-up, and its caches still
// warm). An idle loop spins once after its last request and then sleeps.
constexpr long kDefaultSpinUs = 0;
constexpr long kMaxSpinUs = 10000;

// Called with blocked_waits raised: the wait's bound, given what is pending now.
int wait_bound(int timeout_ms) {
    std::atomic_thread_fence(std::memory_order_seq_cst);  // pairs with sched_wake_dispatcher
    if (sched_q.size() != 0) {
        if (!sched_q.run_elsewhere()) return 0;
        // Entries another thread is running now are its to run: a wait without a time-out
        // here would spin, and on a CPU the threads share keep that very thread from them.
        // What it posts meanwhile writes the wake-up byte; entries it leaves behind are
        // looked at within the millisecond.
        if (timeout_ms < 0 || timeout_ms > kLeftBehindMs) timeout_ms = kLeftBehindMs;
    }
#if !VX_PMI_MT
    TOD deadline;
    if (timer_q.next_deadline(deadline)) {
        int t = ms_until(deadline);
        if (timeout_ms < 0 || t < timeout_ms) timeout_ms = t;
    }
#endif
    return timeout_ms;
}

// The spin before a blocking wait: the program's (sched_set_spin_us), and VX_SCHED_SPIN_US's
// (-2 until read, -1 when not given or not a number of microseconds).
std::atomic<long> spin_us{kDefaultSpinUs};
std::atomic<long> spin_us_env{-2};

long spin_setting() {
    long env = spin_us_env.load(std::memory_order_relaxed);
    if (env == -2) {
        env = -1;
        if (const char* v = std::getenv("VX_SCHED_SPIN_US")) {
            char* end = nullptr;
            long x = std::strtol(v, &end, 10);
            if (end != v && *end == '\0' && x >= 0) env = std::min(x, kMaxSpinUs);
        }
        spin_us_env.store(env, std::memory_order_relaxed);
    }
    return env >= 0 ? env : spin_us.load(std::memory_order_relaxed);
}

// Looks at the epoll set without blocking until something is ready, the spin's time is
// over or timeout_ms (>= 0) has passed; the number of events (0: go on to block, with
// timeout_ms lowered by the time spent).
int spin_wait(int ep, std::vector<epoll_event>& evs, int& timeout_ms) {
    long us = spin_setting();
    if (us <= 0) return 0;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto until = start + std::chrono::microseconds(us);
    if (timeout_ms >= 0 && timeout_ms * 1000L < us) until = start + std::chrono::milliseconds(timeout_ms);
    int n = 0;
    for (;;) {
        n = epoll_wait(ep, evs.data(), static_cast<int>(evs.size()), 0);
        if (n != 0) break;
        if (sched_q.size() != 0) {
            // Posted work: the pass runs it at once (its wake-up byte may not be written yet).
            timeout_ms = 0;
            return 0;
        }
        if (Clock::now() >= until) break;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();  // a spinning hyper-thread leaves its core to the other
#endif
    }
    if (n < 0) n = 0;
    if (n == 0 && timeout_ms > 0) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        timeout_ms = std::max(0, timeout_ms - static_cast<int>(spent.count()));
    }
    return n;
}

// Waits until an armed interest is ready, the wake-up pipe `rd` (when >= 0) is readable
// or timeout_ms (< 0: no bound) has passed. Fills `set` with the descriptors reported
// (events: the kinds watched; revents: what is ready); true when the pipe was reported.
bool wait_ready(std::vector<pollfd>& set, int rd, int timeout_ms) {
    set.clear();
    SchedState& s = st();
    int ep;
    if (!VX_PMI_MT && rd >= 0 && s.wait_prepared.load(std::memory_order_acquire)) {
        // A descriptor another thread makes unpollable meanwhile is seen by the next
        // wait, as if it had come just after this one looked.
        ep = s.epfd;
    } else {
        std::lock_guard<std::mutex> l(s.tables);
        ensure_epoll_locked(s);
        if (rd >= 0 && !s.pipe_watched) {
            // One-shot in the thread-safe library: the pass that takes the report drains
            // the pipe or hands it on, then arms it again (rearm_wake_pipe).
            epoll_event ev{};
            ev.events = EPOLLIN | kOneShot;
            ev.data.fd = rd;
            if (epoll_ctl(s.epfd, EPOLL_CTL_ADD, rd, &ev) == 0 || errno == EEXIST)
                s.pipe_watched = true;
        }
        for (int fd : s.unpollable) {
            short ev = static_cast<short>(epoll_events(s.armed[fd]));
            if (ev) set.push_back({fd, ev, ev});
        }
        ep = s.epfd;
        s.wait_prepared.store(rd >= 0 && s.pipe_watched && s.unpollable.empty(),
                              std::memory_order_release);
    }
    if (!set.empty()) timeout_ms = 0;
    thread_local std::vector<epoll_event> evs(256);
    bool blocking = timeout_ms != 0 && rd >= 0;
    if (blocking) {
        blocked_waits.fetch_add(1);
        timeout_ms = wait_bound(timeout_ms);
    }
    // Whether the last wait of this thread ended with something ready: the loop is
    // serving requests, and the next may come within the spin (sched_spin_us).
    thread_local bool served = false;
    int n = 0;
    if (!VX_PMI_MT && blocking && served && timeout_ms != 0) n = spin_wait(ep, evs, timeout_ms);
    if (n == 0) n = epoll_wait(ep, evs.data(), static_cast<int>(evs.size()), timeout_ms);
    if (blocking) blocked_waits.fetch_sub(1);
    // A look without blocking that finds nothing leaves it as it was.
    if (n > 0 || blocking) served = n > 0;
    if (n <= 0) return false;
    bool woke = false;
    std::lock_guard<std::mutex> l(s.tables);
    for (int i = 0; i < n; ++i) {
        int fd = evs[i].data.fd;
        if (fd == rd && rd >= 0) {
            woke = true;
            continue;
        }
        if (fd < 0 || fd >= static_cast<int>(s.watched.size())) continue;
        unsigned char have = s.watched[fd];
        if (have & kUnpollable) continue;
        if (kOneShot) {
            // Fired: the pass brings it in line once it has taken the interests
            // (sync_reported).
            s.watched[fd] = kFired;
        } else if (s.armed[fd] != have) {
            // An interest used up and not posted again, or purged: stop watching it.
            sync_locked(s, fd, 0);
        }
        set.push_back({fd, static_cast<short>(epoll_events(have)), static_cast<short>(evs[i].events)});
    }
    return woke;
}

// Takes the interest (kind, fd) if it is still armed: clears its bit and returns its
// callback (and, when asked, whether it is brief).
bool take_interest(int kind, int fd, Callback& out, bool* brief = nullptr) {
    SchedState& s = st();
    std::lock_guard<std::mutex> l(s.tables);
    if (!s.is_armed(kind, fd)) return false;  // purged since the poll
    s.armed[fd] &= static_cast<unsigned char>(~(1u << kind));
    out = s.callbacks[kind][fd];
    if (brief) *brief = (s.brief[fd] >> kind) & 1u;
    return true;
}

#if VX_PMI_MT
void rearm_interest(int kind, int fd) {
    SchedState& s = st();
    std::lock_guard<std::mutex> l(s.tables);
    if (fd < static_cast<int>(s.armed.size())) {
        s.armed[fd] |= static_cast<unsigned char>(1u << kind);
        sync_locked(s, fd, static_cast<unsigned char>(1u << kind));
    }
}
#endif

struct ReadyFd {
    int kind;
    int fd;
};

// The descriptors reported, exceptions first, then writes, then reads (the readiness
// select would report: a hang-up or an error makes a descriptor readable, an error
// writable too).
void collect_ready(const std::vector<pollfd>& set, std::vector<ReadyFd>& out) {
    static const short kMask[kKinds] = {POLLPRI, POLLOUT | POLLERR, POLLIN | POLLHUP | POLLERR};
    for (int kind = 0; kind < kKinds; ++kind) {
        const auto bit = static_cast<unsigned char>(1u << kind);
        const auto watched = static_cast<short>(epoll_events(bit));
        for (const pollfd& p : set)
            if ((p.events & watched) && (p.revents & kMask[kind])) out.push_back({kind, p.fd});
    }
}

// Waits in poll; timeout_ms < 0 waits without bound. The number of ready entries (0 on
// a failure such as EINTR).
int poll_wait(std::vector<pollfd>& set, int timeout_ms) {
    int n = ::poll(set.data(), static_cast<nfds_t>(set.size()), timeout_ms);
    return n < 0 ? 0 : n;
}


#if VX_PMI_MT

enum PassMode { kPoll, kBlocking, kWaiterSelect };

struct PassResult {
    bool did = false;       // callbacks ran or descriptors were handed over
    bool selected = false;  // the pass waited in select itself
};

// Blocks until a wake-up byte arrives (the dispatcher thread while not connected).
void wait_for_wakeup() {
    ensure_sched_pipe();
    int rd = pipe_rd.load();
    if (rd < 0) return;
    pollfd p{rd, POLLIN, 0};
    blocked_waits.fetch_add(1);
    int n = ::poll(&p, 1, wait_bound(-1));
    blocked_waits.fetch_sub(1);
    if (n > 0) sched_pipe_read();
}

// Arms the wake-up pipe's one-shot registration again once a pass has taken its report.
// Still readable, it is reported again at once, to a thread blocked in the set or to the
// next one that waits.
void rearm_wake_pipe(int rd) {
    SchedState& s = st();
    std::lock_guard<std::mutex> l(s.tables);
    epoll_event ev{};
    ev.events = EPOLLIN | kOneShot;
    ev.data.fd = rd;
    epoll_ctl(s.epfd, EPOLL_CTL_MOD, rd, &ev);
}

// Registers again what is still armed of the descriptors a wait reported (their one-shot
// registrations fired): interests of other kinds, or those not handed over.
void sync_reported(const std::vector<pollfd>& set) {
    if (set.empty()) return;
    SchedState& s = st();
    std::lock_guard<std::mutex> l(s.tables);
    for (const pollfd& p : set)
        if (!(s.watched[p.fd] & kUnpollable)) sync_locked(s, p.fd, 0);
}

// Brief read callbacks a pass runs on its own thread, once it has let go of the
// dispatch lock; `gate` says whether the pass holds the read gate for them.
struct InlineReads {
    struct Item {
        Callback cb;
        int fd;
        bool mdr;  // counted in mdr_inflight until it has run
    };
    std::vector<Item> items;
    bool gate = false;
    bool decided = false;
    bool allowed = false;  // the thread held no VXMutex when the pass began
};

// Whether fd is the metadata repository's descriptor, which its waits serve themselves.
bool is_mdr_fd(int fd) {
    std::lock_guard<std::mutex> l(st().tables);
    return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &mdr_fd_mask);
}

// Hands the ready descriptors to their pools, or keeps brief read callbacks for the
// pass's own thread. An interest whose bit was taken is armed again when the hand-over
// fails.
bool hand_off(const std::vector<ReadyFd>& ready, InlineReads& own) {
    bool did = false;
    SchedState& s = st();
    for (const ReadyFd& r : ready) {
        Callback cb;
        bool brief = false;
        if (!take_interest(r.kind, r.fd, cb, &brief)) continue;
        try {
            AvxThreadPool* pool;
            {
                std::lock_guard<std::mutex> l(s.tables);
                pool = pool_locked(s, r.kind);
                // The descriptor stays ready until its callback has served it: watched
                // on, it would end the next wait at once for nothing.
                sync_locked(s, r.fd, 0);
            }
            if (brief && r.kind == kRead && !own.decided) {
                own.decided = true;
                own.gate = own.allowed && gate(kRead).try_enter();
            }
            // The repository's descriptor: a repository wait holds off its own pass
            // while this callback is pending (see mdr_pass).
            bool for_mdr = is_mdr_fd(r.fd);
            if (brief && r.kind == kRead && own.gate) {
                own.items.push_back({cb, r.fd, for_mdr});
                if (for_mdr) mdr_inflight.fetch_add(1);
            } else {
                if (for_mdr) mdr_inflight.fetch_add(1);
                try {
                    queue_on_pool(pool, cb, r.fd, r.kind, for_mdr, brief);
                } catch (...) {
                    if (for_mdr) mdr_inflight.fetch_sub(1);
                    throw;
                }
            }
        } catch (...) {
            rearm_interest(r.kind, r.fd);
            throw;
        }
        did = true;
    }
    return did;
}

// Runs the brief read callbacks a pass kept (none when every descriptor kept was taken
// meanwhile), then frees the read gate the pass entered. When one lets an
// exception out, the rest go to the read pool (their interests are taken: dropping them
// would leave their descriptors unserved for ever) and the exception goes on to the
// caller, as from any callback run on the caller's thread.
void run_inline_reads(InlineReads& own) {
    if (!own.gate) return;
    size_t i = 0;
    try {
        for (; i < own.items.size(); ++i) {
            const InlineReads::Item& it = own.items[i];
            // What the callback notes goes out with the note of its end, once it has let
            // go of its locks and is no longer counted: a repository wait woken earlier
            // would find it still pending and sleep out its bound.
            NotesHeld held;
            struct Done {
                bool mdr;
                ~Done() {
                    if (mdr) mdr_inflight.fetch_sub(1);
                    sched_note_activity();
                }
            } done{it.mdr};
            it.cb.exec(reinterpret_cast<void*>(static_cast<intptr_t>(it.fd)));
        }
    } catch (...) {
        gate(kRead).leave();
        own.gate = false;
        SchedState& s = st();
        AvxThreadPool* pool;
        {
            std::lock_guard<std::mutex> l(s.tables);
            pool = pool_locked(s, kRead);
        }
        for (++i; i < own.items.size(); ++i) {
            try {
                queue_on_pool(pool, own.items[i].cb, own.items[i].fd, kRead, own.items[i].mdr,
                              true);
            } catch (...) {
                if (own.items[i].mdr) mdr_inflight.fetch_sub(1);
                rearm_interest(kRead, own.items[i].fd);
            }
        }
        throw;
    }
    gate(kRead).leave();
    own.gate = false;
}

PassResult mt_pass(PassMode mode, uint64_t gen_seen) {
    PassResult res;
    current_hook().exec();
    res.did |= run_queue();

    SchedState& s = st();
    InlineReads own;  // run once the pass has let go of the dispatch lock
    own.allowed = vx_mutexes_held() == 0;
    // The dispatcher thread's passes (kBlocking) take no dispatch lock: it waits in the
    // epoll set beside a thread waiting in dispatch_recursive(1), which holds the lock,
    // so that waiting threads still select one at a time. Linux wakes the thread that
    // began to wait last: a thread that sent a request and waits for its reply is the
    // one woken for it and reads it itself, and what comes while nobody else waits is
    // the dispatcher thread's at once. A descriptor's one-shot registration reports it
    // to one of them, and taking an interest is atomic (take_interest).
    const bool locked = mode != kBlocking;
    if (locked && !s.dispatch_lock.try_lock()) return res;
    // Set when the dispatcher thread handed what it was woken for on to the waiting
    // thread that selects beside it: the generation of activity it then saw.
    bool handed_on = false;
    uint64_t handed_on_gen = 0;
    try {
        if (vx_mis_state.load() == 0) {
            // Not connected: descriptors wait. The dispatcher thread sleeps until woken.
            if (mode == kBlocking) wait_for_wakeup();
        } else {
            if (mode != kPoll) ensure_sched_pipe();
            int rd = pipe_rd.load();
            thread_local std::vector<pollfd> set;
            int timeout = 0;
            Activity& a = activity();
            if (mode == kWaiterSelect) {
                a.selecting.fetch_add(1);
                // Activity since the caller looked means there is no reason to wait.
                if (rd >= 0 && !res.did && a.gen.load() == gen_seen) timeout = -1;
                res.selected = true;
            } else if (mode == kBlocking && rd >= 0) {
                timeout = -1;
            }
            bool woke;
            try {
                woke = wait_ready(set, rd, timeout);
            } catch (...) {
                if (mode == kWaiterSelect) a.selecting.fetch_sub(1);
                throw;
            }
            if (mode == kWaiterSelect) a.selecting.fetch_sub(1);
            // However the pass ends, what is still armed of the descriptors reported is
            // registered again once the hand-over has taken its interests.
            struct Resync {
                ~Resync() { sync_reported(set); }
            } resync;
            // What the dispatcher thread is woken for while a waiting thread selects
            // beside it is handed on to that thread: a reply that came before the
            // waiting thread was queued in the set wakes the dispatcher thread alone,
            // and a wake-up may be the waiting thread's. Nothing is taken: the pipe
            // stays full and the descriptors' interests armed, and registered again
            // while this thread is out of the set (Resync), they report to the waiting
            // thread, which runs what is posted too. The dispatcher thread waits for
            // that thread's pass to end before it waits in the set again.
            if (mode == kBlocking && (woke || !set.empty()) && a.selecting.load() > 0) {
                handed_on = true;
                handed_on_gen = a.gen.load();
            }
            // The descriptors reported with the wake-up are dispatched too: ending the
            // pass here would starve them while wake-ups keep coming.
            if (woke) {
                if (!handed_on) sched_pipe_read();
                rearm_wake_pipe(rd);
            }
            if (!handed_on && vx_mis_state.load() != 0 && !set.empty()) {
                std::vector<ReadyFd> ready;
                collect_ready(set, ready);
                res.did |= hand_off(ready, own);
            }
        }
    } catch (const NominalX* x) {
        delete x;
    } catch (const ExceptionType* x) {
        sched_error.print("dispatch pass failed: %s: %s", x->name(), x->reason());
        delete x;
    } catch (const std::exception& x) {
        sched_error.print("dispatch pass failed: %s\n", x.what());
    }
    if (locked) s.dispatch_lock.unlock();
    // Waiters held back while this one was in select may select now. A pass that did not
    // select (not connected) has nothing to hand on: noting activity for it would wake
    // this very thread again and turn its wait into a spin.
    if (res.selected) sched_note_activity();
    run_inline_reads(own);
    if (handed_on) {
        // Until the waiting thread's pass ends (it notes activity then), it is the one
        // woken for what comes; the bound is a safety net only.
        Activity& a = activity();
        std::unique_lock<std::mutex> lk(a.m);
        a.cv_waiters.fetch_add(1);
        a.cv.wait_for(lk, std::chrono::seconds(1), [&] {
            return a.gen.load() != handed_on_gen || a.selecting.load() == 0;
        });
        a.cv_waiters.fetch_sub(1);
    }
    res.did |= run_queue();
    return res;
}

void wait_for_activity(uint64_t seen) {
    Activity& a = activity();
    std::unique_lock<std::mutex> lk(a.m);
    a.cv_waiters.fetch_add(1);
    // The bound is a safety net only: every source of work signals.
    a.cv.wait_for(lk, std::chrono::seconds(1), [&] { return a.gen.load() != seen; });
    a.cv_waiters.fetch_sub(1);
}

#else  // single-threaded library

void expire_timers() {
    timer_q.process_expired_timers(TOD::now());
}

// One pass on the calling thread; with wait, select blocks until a descriptor, the
// earliest timer or a wake-up (a posted callback). True when a callback ran.
bool st_pass(bool wait) {
    bool did = false;
    current_hook().exec();
    expire_timers();
    did |= run_queue();

    // A waiting pass whose posted callbacks ran ends here: its caller has something to
    // look at, and the next pass waits for the descriptors anyway, so a look with a zero
    // time-out would mostly be a system call that finds nothing (after a callback that
    // sent a request, the reply is not there yet; after a request answered, the steps
    // that end its transaction run in a short chain of passes). At most
    // kLooksSkippedInARow such passes in a row, so that a run queue that keeps filling
    // cannot hold the descriptors back.
    constexpr int kLooksSkippedInARow = 3;
    __attribute__((tls_model("initial-exec"))) thread_local int skipped_looks = 0;
    if (wait && did && skipped_looks < kLooksSkippedInARow) {
        ++skipped_looks;
        return did;
    }
    skipped_looks = 0;

    SchedState& s = st();
    if (!s.dispatch_lock.try_lock()) return did;
    std::vector<ReadyFd> ready;
    try {
        if (wait) ensure_sched_pipe();
        int rd = pipe_rd.load();
        thread_local std::vector<pollfd> set;
        int timeout = 0;
        if (wait && !did && rd >= 0) timeout = -1;  // bounded by the timers in wait_ready
        if (wait_ready(set, rd, timeout)) sched_pipe_read();
        if (!set.empty()) collect_ready(set, ready);
    } catch (...) {
        s.dispatch_lock.unlock();
        throw;
    }
    s.dispatch_lock.unlock();
    // Callbacks run outside the dispatch lock, so that they may dispatch themselves.
    // An interest purged by an earlier callback of this pass is skipped.
    for (const ReadyFd& x : ready) {
        Callback cb;
        if (!take_interest(x.kind, x.fd, cb)) continue;
        did = true;
        cb.exec(reinterpret_cast<void*>(static_cast<intptr_t>(x.fd)));
    }
    expire_timers();
    did |= run_queue();
    return did;
}

#endif

}  // namespace

// ---------------------------------------------------------------------------
// Activity and wake-ups

void sched_note_activity() {
    if (held_notes.depth > 0) {
        held_notes.note = true;
        return;
    }
    Activity& a = activity();
    a.gen.fetch_add(1);
    if (a.cv_waiters.load() > 0) {
        // A waiter that looked at gen before it changed is in its wait once the mutex is
        // free. Notified after letting go: a thread woken while the mutex is held would
        // only sleep again on it.
        { std::lock_guard<std::mutex> l(a.m); }
        a.cv.notify_all();
    }
    if (a.selecting.load() > 0) wake_scheduler_thread();
    if (mdr_selecting.load() > 0 && mdr_wake_fds[1] >= 0) {
        char b = 0;
        (void)!::write(mdr_wake_fds[1], &b, 1);  // a full pipe wakes them already
    }
}

void sched_wake_dispatcher() {
    if (held_notes.depth > 0) {
        held_notes.wake = true;
        return;
    }
    // Pairs with the fence in wait_bound: either the waiting pass sees the posted work
    // when it bounds its wait, or this sees the pass waiting and writes the byte.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (blocked_waits.load() == 0) return;
    (void)wake_scheduler_thread();
}

void sched_set_spin_us(long us) {
    spin_us.store(std::clamp(us, 0L, kMaxSpinUs), std::memory_order_relaxed);
}

long sched_spin_us() {
    return VX_PMI_MT ? 0 : spin_setting();  // the thread-safe library's waits never spin
}

bool sched_nothing_pending() {
    if (sched_q.size() != 0) return false;
#if !VX_PMI_MT
    TOD deadline;
    if (timer_q.next_deadline(deadline) && ms_until(deadline) == 0) return false;
#endif
    SchedState& s = st();
    int ep;
    {
        std::lock_guard<std::mutex> l(s.tables);
        if (!s.unpollable.empty()) return false;  // always ready
        ep = s.epfd;
    }
    if (ep < 0) return true;  // nothing watched
    // An epoll set polls readable while one of its descriptors is ready; polling it takes
    // nothing from the next wait.
    pollfd p{ep, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    return n == 0;
}

namespace {

// Creates the wake-up pipe once; false when it cannot be made.
bool ensure_sched_pipe() {
    if (pipe_rd.load() >= 0) return true;
    SchedState& s = st();
    std::lock_guard<std::mutex> l(s.pipe_lock);
    if (pipe_rd.load() >= 0) return true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        VX_PROBE0(sched_pipe_create_failed);
        sched_error.print("error creating sched pipe\n");
        return false;
    }
    // Both ends non-blocking: a full pipe already guarantees a wake-up, and a reader
    // that drains it must never block.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    pipe_wr.store(fds[1]);
    pipe_rd.store(fds[0]);
    return true;
}

}  // namespace

int init_sched_pipe() {
    if (!ensure_sched_pipe()) return 0;
    // Called when the connection is made: a dispatcher that waits while not connected
    // starts dispatching, and so do threads waiting in dispatch_recursive(1).
    sched_note_activity();
    return wake_scheduler_thread();
}

int wake_scheduler_thread() {
    int wr = pipe_wr.load();
    if (wr < 0) return 1;  // no pipe: nobody waits on it
    if (wake_pending.exchange(true)) return 1;
    char b = 0;
    ssize_t rc = write(wr, &b, 1);
    if (rc < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        wake_pending.store(false);
        return 0;
    }
    return 1;
}

int sched_pipe_read() {
    int rd = pipe_rd.load();
    if (rd < 0) return 0;
    char buf[64];
    ssize_t rc;
    int ok = 1;
    do {
        rc = read(rd, buf, sizeof buf);
    } while (rc == static_cast<ssize_t>(sizeof buf));
    if (rc < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ok = 0;
    // Cleared after draining: a poster that still saw the flag set made its change
    // before this point, and the caller examines the state afterwards.
    wake_pending.store(false);
    return ok;
}

// ---------------------------------------------------------------------------
// Interests

void post_fd_read_callback(int fd, const Callback& cb) {
    post_interest(kRead, fd, cb);
}
void sched_post_fd_read_callback_brief(int fd, const Callback& cb) {
    post_interest(kRead, fd, cb, true);
}
void post_fd_write_callback(int fd, const Callback& cb) {
    post_interest(kWrite, fd, cb);
}
void post_fd_except_callback(int fd, const Callback& cb) {
    post_interest(kExcept, fd, cb);
}

void purge_fd_read_callback(int fd) {
    purge_interest(kRead, fd);
}
void purge_fd_write_callback(int fd) {
    purge_interest(kWrite, fd);
}
void purge_fd_except_callback(int fd) {
    purge_interest(kExcept, fd);
}

void purge_fd_callbacks(int fd) {
    if (fd < 0) return;
    SchedState& s = st();
    {
        std::lock_guard<std::mutex> l(s.tables);
        if (fd < static_cast<int>(s.armed.size())) {
            s.armed[fd] = 0;
            // At once: the caller usually closes the descriptor next, and a registration
            // left behind would outlive it in a duplicate of the descriptor.
            if (s.epfd >= 0) {
                if (s.watched[fd] == kFired) {
                    epoll_event ev{};
                    epoll_ctl(s.epfd, EPOLL_CTL_DEL, fd, &ev);
                    s.watched[fd] = 0;
                }
                sync_locked(s, fd, 0);
            }
        }
    }
}

void clear_all_sched_fds() {
    SchedState& s = st();
    {
        std::lock_guard<std::mutex> l(s.tables);
        std::fill(s.armed.begin(), s.armed.end(), 0);
    }
    if (sched_q.size() != 0) sched_q.purge();
}

void sched_get_fd_sets(fd_set* rd, fd_set* wr, fd_set* ex) {
    FD_ZERO(rd);
    FD_ZERO(wr);
    FD_ZERO(ex);
    SchedState& s = st();
    std::lock_guard<std::mutex> l(s.tables);
    int n = std::min(static_cast<int>(s.armed.size()), FD_SETSIZE);
    for (int fd = 0; fd < n; ++fd) {
        if (s.is_armed(kRead, fd)) FD_SET(fd, rd);
        if (s.is_armed(kWrite, fd)) FD_SET(fd, wr);
        if (s.is_armed(kExcept, fd)) FD_SET(fd, ex);
    }
}

void set_mdr_fd(int fd) {
    check_fd_set_fd(fd);
    std::lock_guard<std::mutex> l(st().tables);
    mdr_fd.store(fd);
    FD_SET(fd, &mdr_fd_mask);
}

void clear_mdr_fd_mask() {
    std::lock_guard<std::mutex> l(st().tables);
    FD_ZERO(&mdr_fd_mask);
}

// ---------------------------------------------------------------------------
// Passes and loops

#if VX_PMI_MT

void internal_dispatch_recursive(char block) {
    NotesLetGo waits;
    VX_PROBE1(dispatch_pass, static_cast<int>(block));
    mt_pass(block ? kBlocking : kPoll, 0);
}

void dispatch_recursive(char wait) {
    NotesLetGo waits;
    serve_queued_behind();
    if (!wait) {
        mt_pass(kPoll, 0);
        return;
    }
    // Something happened since this thread last looked: one pass, no waiting.
    thread_local uint64_t last_seen = ~uint64_t{0};
    // As in the single-threaded passes: the first pass after fresh activity runs the hook
    // and the posted callbacks only, since the next pass looks at the descriptors anyway
    // (a look with a zero time-out right after sending a request finds nothing); never
    // twice in a row.
    thread_local bool skipped_look = false;
    Activity& a = activity();
    uint64_t g = a.gen.load();
    bool fresh = g != last_seen;
    last_seen = g;
    if (fresh && !skipped_look) {
        skipped_look = true;
        current_hook().exec();
        run_queue();
        return;
    }
    skipped_look = false;
    PassResult r = mt_pass(fresh ? kPoll : kWaiterSelect, g);
    if (fresh || r.did || r.selected) return;
    // Another thread dispatches the descriptors (or we are not connected): wait until
    // work is posted or a callback has run.
    wait_for_activity(g);
}

void launch_dispatch_recursive() {
    ensure_sched_pipe();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    int rc = sched_create_thread(&t, &attr, &thread_dispatch_recursive, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) throw new ProcessFailX("Cannot start the dispatcher thread (error %d)", rc);
}

#else

void internal_dispatch_recursive(char block) {
    VX_PROBE1(dispatch_pass, static_cast<int>(block));
    st_pass(block != 0);
}

void dispatch_recursive(char wait) {
    st_pass(wait != 0);
}

// The single-threaded library dispatches on the calling thread only.
void launch_dispatch_recursive() {}

#endif

void dispatch_main_loop() {
    for (;;) dispatch_recursive(1);
}

void* thread_dispatch_recursive(void*) {
    // A brief read callback run on this thread that lets an exception out ends the
    // process as it would on the read pool's thread.
    sched_run_or_terminate(
        "thread_dispatch_recursive()",
        [](void*) {
            for (;;) internal_dispatch_recursive(1);
        },
        nullptr);
    std::abort();  // the loop above never ends
}

void dispatch_recursive_write(char) {
    NotesLetGo waits;
    run_queue();
    SchedState& s = st();
    std::vector<pollfd> set;
    {
        std::lock_guard<std::mutex> l(s.tables);
        for (int fd = 0; fd <= s.max_fd && fd < static_cast<int>(s.armed.size()); ++fd)
            if (s.armed[fd] & (1u << kWrite)) set.push_back({fd, POLLOUT, 0});
    }
    {
        VXMutexLock l(s.dispatch_lock);
        if (!set.empty()) poll_wait(set, 0);
    }
    for (const pollfd& p : set) {
        if (!(p.revents & (POLLOUT | POLLERR))) continue;
        Callback cb;
        if (take_interest(kWrite, p.fd, cb))
            cb.exec(reinterpret_cast<void*>(static_cast<intptr_t>(p.fd)));
    }
    run_queue();
}

namespace {
void mdr_pass(char);
}  // namespace

void mdr_dispatch_recursive(char c) {
    NotesLetGo waits;
#if VX_PMI_MT
    serve_queued_behind();
    mdr_pass(c);
    serve_queued_behind();
#else
    mdr_pass(c);
#endif
}

namespace {

#if VX_PMI_MT
void mdr_select(InlineReads& own);

// The association's brief read callback (its input) runs on the waiting thread itself,
// as a general pass runs it (run_inline_reads), once the pass has let go of its lock:
// the reply is read where it is awaited, with no hand-over to the read pool and back.
void mdr_pass(char) {
    InlineReads own;
    own.allowed = vx_mutexes_held() == 0;
    try {
        mdr_select(own);
    } catch (...) {
        if (own.gate) {
            for (const InlineReads::Item& it : own.items) {
                mdr_inflight.fetch_sub(1);
                rearm_interest(kRead, it.fd);
            }
            gate(kRead).leave();
        }
        throw;
    }
    run_inline_reads(own);
}

void mdr_select(InlineReads& own) {
#else
void mdr_pass(char) {
#endif
    current_hook().exec();
    if (vx_mdr_state.load() == 0) throw new ProcessFailX("MDR Disconnected");
    SchedState& s = st();
    VXMutexLock l(s.mdr_dispatch_lock);
#if VX_PMI_MT
    // The association's callbacks of the previous pass still run: their readiness
    // would only be reported again. Wait for them instead of spinning.
    if (mdr_inflight.load() > 0) {
        Activity& a = activity();
        std::unique_lock<std::mutex> lk(a.m);
        a.cv_waiters.fetch_add(1);
        a.cv.wait_for(lk, std::chrono::milliseconds(100), [] { return mdr_inflight.load() == 0; });
        a.cv_waiters.fetch_sub(1);
        return;
    }
#endif
    fd_set r, w, e;
    int fd;
    FD_ZERO(&w);  // only the association's descriptor is of interest here
    {
        std::lock_guard<std::mutex> tl(s.tables);
        r = mdr_fd_mask;
        e = mdr_fd_mask;
        fd = mdr_fd.load();
        if (s.is_armed(kWrite, fd) && fd < FD_SETSIZE) FD_SET(fd, &w);
    }
    if (fd < 0 || fd >= FD_SETSIZE) return;
#if VX_PMI_MT
    // Work noted since this thread last looked (another pass may have read the reply):
    // the caller looks first. Counted as selecting before the second look, so that work
    // noted after it writes the wake pipe this select watches.
    thread_local uint64_t mdr_seen = ~uint64_t{0};
    Activity& act = activity();
    uint64_t g = act.gen.load();
    if (g != mdr_seen) {
        mdr_seen = g;
        return;
    }
    int wake = ensure_mdr_wake() && mdr_wake_fds[0] < FD_SETSIZE ? mdr_wake_fds[0] : -1;
    if (wake >= 0) FD_SET(wake, &r);
    mdr_selecting.fetch_add(1);
    struct Selecting {
        ~Selecting() { mdr_selecting.fetch_sub(1); }
    } selecting;
    if (act.gen.load() != g) return;
#else
    const int wake = -1;
#endif
    // A bounded wait: the caller loops until its reply has arrived.
    timeval tv{0, 100000};
    int n = select(std::max(fd, wake) + 1, &r, &w, &e, &tv);
    if (vx_mdr_state.load() == 0) throw new ProcessFailX("MDR Disconnected");
    if (n <= 0) return;
    if (wake >= 0 && FD_ISSET(wake, &r)) {
        char buf[64];
        while (::read(wake, buf, sizeof buf) > 0) {
        }
    }
    fd_set* sets[kKinds] = {&e, &w, &r};
    for (int kind = 0; kind < kKinds; ++kind) {
        if (!FD_ISSET(fd, sets[kind])) continue;
        Callback cb;
        [[maybe_unused]] bool brief = false;
        {
            std::lock_guard<std::mutex> tl(s.tables);
            if (fd < static_cast<int>(s.armed.size())) {
                cb = s.callbacks[kind][fd];
                brief = (s.brief[fd] >> kind) & 1u;
#if VX_PMI_MT
                // Taken from the general passes too: they would otherwise hand the same
                // readiness to the pool a second time, and its callback would run again
                // after the wait it answered has ended.
                if (s.is_armed(kind, fd)) {
                    s.armed[fd] &= static_cast<unsigned char>(~(1u << kind));
                    sync_locked(s, fd, 0);
                }
#endif
            }
        }
#if VX_PMI_MT
        if (brief && kind == kRead && !own.decided) {
            own.decided = true;
            own.gate = own.allowed && gate(kRead).try_enter();
        }
        if (brief && kind == kRead && own.gate) {
            own.items.push_back({cb, fd, true});
            mdr_inflight.fetch_add(1);
            continue;
        }
        AvxThreadPool* pool;
        {
            std::lock_guard<std::mutex> tl(s.tables);
            pool = pool_locked(s, kind);
        }
        mdr_inflight.fetch_add(1);
        try {
            queue_on_pool(pool, cb, fd, kind, true, brief);
        } catch (...) {
            mdr_inflight.fetch_sub(1);
            throw;
        }
#else
        cb.exec(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
#endif
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Hook and critical sections

void register_dispatch_hook(Hook h) {
    std::lock_guard<std::mutex> l(st().hook_lock);
    st().hook = h;
    st().hook_set.store(h.func != nullptr, std::memory_order_release);
}

void unregister_dispatch_hook() {
    std::lock_guard<std::mutex> l(st().hook_lock);
    st().hook = Hook();
    st().hook_set.store(false, std::memory_order_release);
}

Hook registered_dispatch_hook() { return current_hook(); }

void* begin_critical() {
    return nullptr;
}

void end_critical(void*&) {}

// ---------------------------------------------------------------------------
// Priority registry

void manage_fd(int fd, int priority, const Callback& cb) {
    check_fd_set_fd(fd);
    if (priority < 0 || priority > fdpr_highest)
        throw new InvalidX("priority %d is outside 0 to %d", priority, fdpr_highest);
    SchedState& s = st();
    auto fresh = std::make_unique<FdCallbackElem>(cb, fd, priority);
    std::unique_ptr<FdCallbackElem> old;
    {
        std::lock_guard<std::mutex> l(s.registry_lock);
        old.reset(s.fd_callback_elem[fd]);
        if (old) s.manager_priority_q[old->priority].exq(old.get());
        s.manager_priority_q[priority].enq(fresh.get());
        s.fd_callback_elem[fd] = fresh.release();
    }
}

void unmanage_fd(int fd) {
    if (fd < 0 || fd >= FD_SETSIZE) return;
    SchedState& s = st();
    std::vector<FdCallbackElem*> doomed;
    {
        std::lock_guard<std::mutex> l(s.registry_lock);
        for (FdCallbackElemQueue& q : s.manager_priority_q) {
            FdCallbackElem* e = q.fiq();
            while (e) {
                FdCallbackElem* next = q.niq(e);
                if (e->fd == fd) {
                    q.exq(e);
                    doomed.push_back(e);
                }
                e = next;
            }
        }
        s.fd_callback_elem[fd] = nullptr;
    }
    for (FdCallbackElem* e : doomed) delete e;
}

int dispatch_least_important_fd(int ceiling) {
    if (ceiling < 0) return -1;
    int top = ceiling < fdpr_highest ? ceiling : static_cast<int>(fdpr_highest);
    SchedState& s = st();
    FdCallbackElem* e = nullptr;
    {
        std::lock_guard<std::mutex> l(s.registry_lock);
        for (int p = 0; p <= top && !e; ++p) e = s.manager_priority_q[p].deq();
        if (!e) return -1;
        s.fd_callback_elem[e->fd] = nullptr;
    }
    std::unique_ptr<FdCallbackElem> owned(e);
    int fd = e->fd;
    e->cb.exec(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    return fd;
}

int sched_create_thread(pthread_t* t, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int rc = pthread_create(t, attr, body, arg);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return rc;
}
