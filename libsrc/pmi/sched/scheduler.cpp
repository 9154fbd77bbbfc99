// The dispatch loop: interests in descriptors, the wake-up pipe, dispatch passes and
// the priority registry.

#include "pmi/Scheduler.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "pmi/Debug.h"
#include "pmi/PMIException.h"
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
struct SchedState {
    std::mutex tables;  // masks, callback tables, pools, mdr_fd_mask, max_fd
    fd_set masks[kKinds];
    Callback callbacks[kKinds][FD_SETSIZE];
    AvxThreadPool* pools[kKinds] = {nullptr, nullptr, nullptr};
    int max_fd = -1;

    VXMutex dispatch_lock;
    VXMutex mdr_dispatch_lock;

    std::mutex hook_lock;
    Hook hook;

    std::mutex pipe_lock;  // creation of the wake-up pipe

    // Priority registry.
    std::mutex registry_lock;
    FdCallbackElemQueue manager_priority_q[fdpr_highest + 1];
    FdCallbackElem* fd_callback_elem[FD_SETSIZE] = {};

    SchedState() {
        for (fd_set& m : masks) FD_ZERO(&m);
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

std::atomic<int> mdr_inflight{0};

bool ensure_sched_pipe();

void check_fd(int fd) {
    if (fd < 0 || fd >= FD_SETSIZE)
        throw new InvalidX("descriptor %d is outside 0 to %d", fd, FD_SETSIZE - 1);
}

// The task that runs a descriptor callback on a pool thread.
class cb_Callback : public AvxTask {
  public:
    cb_Callback(const Callback& c, int d, bool for_mdr = false) : cb(c), fd(d), mdr(for_mdr) {}
    void execute() override {
        struct Done {
            bool mdr;
            ~Done() {
                if (mdr) mdr_inflight.fetch_sub(1);
                sched_note_activity();
            }
        } done{mdr};
        cb.exec(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    }

  private:
    Callback cb;
    int fd;
    bool mdr;
};

#if VX_PMI_MT
AvxThreadPool* pool_locked(SchedState& s, int kind) {
    if (!s.pools[kind]) s.pools[kind] = new AvxThreadPool(1);
    return s.pools[kind];
}
#endif

void post_interest(int kind, int fd, const Callback& cb) {
    check_fd(fd);
    VX_PROBE2(post_fd_callback, kind, fd);
    SchedState& s = st();
    {
        std::lock_guard<std::mutex> l(s.tables);
        s.callbacks[kind][fd] = cb;
        FD_SET(fd, &s.masks[kind]);
        if (fd > s.max_fd) s.max_fd = fd;
#if VX_PMI_MT
        pool_locked(s, kind);
#endif
    }
    if (!wake_scheduler_thread()) throw new ProcessFailX("Wake Schduler Thread failed");
}

void purge_interest(int kind, int fd) {
    if (fd < 0 || fd >= FD_SETSIZE) return;  // never posted
    VX_PROBE2(purge_fd_callback, kind, fd);
    SchedState& s = st();
    {
        std::lock_guard<std::mutex> l(s.tables);
        FD_CLR(fd, &s.masks[kind]);
    }
    if (!wake_scheduler_thread()) throw new ProcessFailX("Wake Schduler Thread failed");
}

Hook current_hook() {
    SchedState& s = st();
    std::lock_guard<std::mutex> l(s.hook_lock);
    return s.hook;
}

// Runs the run queue when it holds entries; true when something ran.
bool run_queue() {
    if (sched_q.size() == 0) return false;
    unsigned long n = sched_q.wakeup_now();
    if (n) sched_note_activity();
    return n != 0;
}

// Copies the masks; returns the highest descriptor that may be set.
int copy_masks(fd_set* r, fd_set* w, fd_set* e) {
    SchedState& s = st();
    std::lock_guard<std::mutex> l(s.tables);
    *r = s.masks[kRead];
    *w = s.masks[kWrite];
    *e = s.masks[kExcept];
    return s.max_fd;
}

// Takes the interest (kind, fd) if it is still armed: clears its bit and returns its
// callback.
bool take_interest(int kind, int fd, Callback& out) {
    SchedState& s = st();
    std::lock_guard<std::mutex> l(s.tables);
    if (!FD_ISSET(fd, &s.masks[kind])) return false;  // purged since the select
    FD_CLR(fd, &s.masks[kind]);
    out = s.callbacks[kind][fd];
    return true;
}

#if VX_PMI_MT
void rearm_interest(int kind, int fd) {
    SchedState& s = st();
    std::lock_guard<std::mutex> l(s.tables);
    FD_SET(fd, &s.masks[kind]);
}
#endif

struct ReadyFd {
    int kind;
    int fd;
};

// The descriptors select reported, exceptions first, then writes, then reads.
void collect_ready(fd_set* sets[kKinds], int max_fd, int n, std::vector<ReadyFd>& out) {
    int seen = 0;
    for (int kind = 0; kind < kKinds && seen < n; ++kind) {
        for (int fd = 0; fd <= max_fd && seen < n; ++fd) {
            if (FD_ISSET(fd, sets[kind])) {
                ++seen;
                out.push_back({kind, fd});
            }
        }
    }
}

#if !VX_PMI_MT
timeval* to_timeval(const TOD& until, timeval& tv) {
    TOD now = TOD::now();
    long usec = (until.sec - now.sec) * 1000000L + (until.usec - now.usec);
    if (usec < 0) usec = 0;
    tv.tv_sec = usec / 1000000L;
    tv.tv_usec = usec % 1000000L;
    return &tv;
}
#endif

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
    fd_set r;
    FD_ZERO(&r);
    FD_SET(rd, &r);
    if (select(rd + 1, &r, nullptr, nullptr, nullptr) > 0) sched_pipe_read();
}

// Hands the ready descriptors to their pools. An interest whose bit was taken is armed
// again when the hand-over fails.
bool hand_off(const std::vector<ReadyFd>& ready) {
    bool did = false;
    SchedState& s = st();
    for (const ReadyFd& r : ready) {
        Callback cb;
        if (!take_interest(r.kind, r.fd, cb)) continue;
        try {
            AvxThreadPool* pool;
            {
                std::lock_guard<std::mutex> l(s.tables);
                pool = pool_locked(s, r.kind);
            }
            pool->run_task_in_thread(new cb_Callback(cb, r.fd));
        } catch (...) {
            rearm_interest(r.kind, r.fd);
            throw;
        }
        did = true;
    }
    return did;
}

PassResult mt_pass(PassMode mode, uint64_t gen_seen) {
    PassResult res;
    current_hook().exec();
    res.did |= run_queue();

    SchedState& s = st();
    if (mode == kBlocking) {
        s.dispatch_lock.lock();
    } else if (!s.dispatch_lock.try_lock()) {
        return res;
    }
    try {
        if (vx_mis_state.load() == 0) {
            // Not connected: descriptors wait. The dispatcher thread sleeps until woken.
            if (mode == kBlocking) wait_for_wakeup();
        } else {
            fd_set r, w, e;
            int max_fd = copy_masks(&r, &w, &e);
            if (mode != kPoll) ensure_sched_pipe();
            int rd = pipe_rd.load();
            if (rd >= 0) {
                FD_SET(rd, &r);
                if (rd > max_fd) max_fd = rd;
            }
            timeval zero{0, 0};
            timeval* tv = &zero;
            Activity& a = activity();
            if (mode == kWaiterSelect) {
                a.selecting.fetch_add(1);
                // Activity since the caller looked means there is no reason to wait.
                if (rd >= 0 && !res.did && a.gen.load() == gen_seen) tv = nullptr;
                res.selected = true;
            } else if (mode == kBlocking && rd >= 0) {
                tv = nullptr;
            }
            int n = select(max_fd + 1, &r, &w, &e, tv);
            if (mode == kWaiterSelect) a.selecting.fetch_sub(1);
            if (n < 0) n = 0;
            if (vx_mis_state.load() == 0) n = 0;
            if (n > 0 && rd >= 0 && FD_ISSET(rd, &r)) {
                FD_CLR(rd, &r);
                --n;
                // The descriptors reported with the wake-up are dispatched too: ending
                // the pass here would starve them while wake-ups keep coming.
                sched_pipe_read();
            }
            if (n > 0) {
                std::vector<ReadyFd> ready;
                fd_set* sets[kKinds] = {&e, &w, &r};
                collect_ready(sets, max_fd, n, ready);
                res.did |= hand_off(ready);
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
    s.dispatch_lock.unlock();
    // Waiters held back while this one was in select may select now. A pass that did not
    // select (not connected) has nothing to hand on: noting activity for it would wake
    // this very thread again and turn its wait into a spin.
    if (res.selected) sched_note_activity();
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

    SchedState& s = st();
    if (!s.dispatch_lock.try_lock()) return did;
    std::vector<ReadyFd> ready;
    try {
        fd_set r, w, e;
        int max_fd = copy_masks(&r, &w, &e);
        if (wait) ensure_sched_pipe();
        int rd = pipe_rd.load();
        if (rd >= 0) {
            FD_SET(rd, &r);
            if (rd > max_fd) max_fd = rd;
        }
        timeval tv{0, 0};
        timeval* tvp = &tv;
        if (wait && !did && sched_q.size() == 0 && rd >= 0) {
            TOD deadline;
            tvp = timer_q.next_deadline(deadline) ? to_timeval(deadline, tv) : nullptr;
        }
        int n = select(max_fd + 1, &r, &w, &e, tvp);
        if (n < 0) n = 0;
        if (n > 0 && rd >= 0 && FD_ISSET(rd, &r)) {
            FD_CLR(rd, &r);
            --n;
            sched_pipe_read();
        }
        if (n > 0) {
            fd_set* sets[kKinds] = {&e, &w, &r};
            collect_ready(sets, max_fd, n, ready);
        }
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
    Activity& a = activity();
    a.gen.fetch_add(1);
    if (a.cv_waiters.load() > 0) {
        std::lock_guard<std::mutex> l(a.m);
        a.cv.notify_all();
    }
    if (a.selecting.load() > 0) wake_scheduler_thread();
}

void sched_wake_dispatcher() {
    (void)wake_scheduler_thread();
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
    if (fd < 0 || fd >= FD_SETSIZE) return;
    SchedState& s = st();
    {
        std::lock_guard<std::mutex> l(s.tables);
        for (fd_set& m : s.masks) FD_CLR(fd, &m);
    }
    if (!wake_scheduler_thread()) throw new ProcessFailX("Wake Schduler Thread failed");
}

void clear_all_sched_fds() {
    SchedState& s = st();
    {
        std::lock_guard<std::mutex> l(s.tables);
        for (fd_set& m : s.masks) FD_ZERO(&m);
    }
    if (sched_q.size() != 0) sched_q.purge();
}

void set_mdr_fd(int fd) {
    check_fd(fd);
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
    VX_PROBE1(dispatch_pass, static_cast<int>(block));
    mt_pass(block ? kBlocking : kPoll, 0);
}

void dispatch_recursive(char wait) {
    if (!wait) {
        mt_pass(kPoll, 0);
        return;
    }
    // Something happened since this thread last looked: one pass, no waiting.
    thread_local uint64_t last_seen = ~uint64_t{0};
    Activity& a = activity();
    uint64_t g = a.gen.load();
    bool fresh = g != last_seen;
    last_seen = g;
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
    for (;;) internal_dispatch_recursive(1);
}

void dispatch_recursive_write(char) {
    run_queue();
    SchedState& s = st();
    fd_set w;
    int max_fd;
    {
        std::lock_guard<std::mutex> l(s.tables);
        w = s.masks[kWrite];
        max_fd = s.max_fd;
    }
    int n;
    {
        VXMutexLock l(s.dispatch_lock);
        timeval zero{0, 0};
        n = select(max_fd + 1, nullptr, &w, nullptr, &zero);
    }
    int seen = 0;
    for (int fd = 0; fd <= max_fd && seen < n; ++fd) {
        if (!FD_ISSET(fd, &w)) continue;
        ++seen;
        Callback cb;
        if (take_interest(kWrite, fd, cb))
            cb.exec(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    }
    run_queue();
}

void mdr_dispatch_recursive(char) {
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
    {
        std::lock_guard<std::mutex> tl(s.tables);
        r = mdr_fd_mask;
        e = mdr_fd_mask;
        w = s.masks[kWrite];
        fd = mdr_fd.load();
    }
    if (fd < 0 || fd >= FD_SETSIZE) return;
    FD_ZERO(&w);  // only the association's descriptor is of interest here
    {
        std::lock_guard<std::mutex> tl(s.tables);
        if (FD_ISSET(fd, &s.masks[kWrite])) FD_SET(fd, &w);
    }
    // A bounded wait: the caller loops until its reply has arrived.
    timeval tv{0, 100000};
    int n = select(fd + 1, &r, &w, &e, &tv);
    if (vx_mdr_state.load() == 0) throw new ProcessFailX("MDR Disconnected");
    if (n <= 0) return;
    fd_set* sets[kKinds] = {&e, &w, &r};
    for (int kind = 0; kind < kKinds; ++kind) {
        if (!FD_ISSET(fd, sets[kind])) continue;
        Callback cb;
        {
            std::lock_guard<std::mutex> tl(s.tables);
            cb = s.callbacks[kind][fd];
        }
#if VX_PMI_MT
        AvxThreadPool* pool;
        {
            std::lock_guard<std::mutex> tl(s.tables);
            pool = pool_locked(s, kind);
        }
        mdr_inflight.fetch_add(1);
        try {
            pool->run_task_in_thread(new cb_Callback(cb, fd, true));
        } catch (...) {
            mdr_inflight.fetch_sub(1);
            throw;
        }
#else
        cb.exec(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
#endif
    }
}

// ---------------------------------------------------------------------------
// Hook and critical sections

void register_dispatch_hook(Hook h) {
    std::lock_guard<std::mutex> l(st().hook_lock);
    st().hook = h;
}

void unregister_dispatch_hook() {
    std::lock_guard<std::mutex> l(st().hook_lock);
    st().hook = Hook();
}

void* begin_critical() {
    return nullptr;
}

void end_critical(void*&) {}

// ---------------------------------------------------------------------------
// Priority registry

void manage_fd(int fd, int priority, const Callback& cb) {
    check_fd(fd);
    if (priority < 0 || priority > fdpr_highest)
        throw new InvalidX("priority %d is outside 0 to %d", priority, fdpr_highest);
    SchedState& s = st();
    FdCallbackElem* fresh = new FdCallbackElem(cb, fd, priority);
    FdCallbackElem* old;
    {
        std::lock_guard<std::mutex> l(s.registry_lock);
        old = s.fd_callback_elem[fd];
        if (old) s.manager_priority_q[old->priority].exq(old);
        s.manager_priority_q[priority].enq(fresh);
        s.fd_callback_elem[fd] = fresh;
    }
    delete old;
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
