// The run queue, blockages and the timer queue.

#include "pmi/Timer.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>

#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "probe/probe.h"
#include "sched_internal.h"

// ---------------------------------------------------------------------------
// Process-wide objects. They are built before any other static object of the library
// and never destroyed: threads that are not joined (the dispatcher, the descriptor
// pools) may still use them while the process exits. Queued entries are discarded
// with the process.

namespace {

union SchedQStorage {
    constexpr SchedQStorage() : none() {}
    ~SchedQStorage() {}
    char none;
    Blockage q;
};
union TimerQStorage {
    constexpr TimerQStorage() : none() {}
    ~TimerQStorage() {}
    char none;
    TimerQ q;
};
SchedQStorage sched_q_storage;
TimerQStorage timer_q_storage;

struct SchedObjects {
    SchedObjects() {
        new (&sched_q_storage.q) Blockage();
        new (&timer_q_storage.q) TimerQ(VX_PMI_MT != 0);
    }
    // At exit queued timers never fire and the timer thread posts nothing more.
    ~SchedObjects() { timer_q_storage.q.stop(); }
};
SchedObjects sched_objects __attribute__((init_priority(101)));

}  // namespace

constinit Blockage& sched_q = sched_q_storage.q;
constinit TimerQ& timer_q = timer_q_storage.q;

// ---------------------------------------------------------------------------
// Blockage

namespace {
// The first table's slots; tables of up to this many are kept when emptied, and never
// shrunk.
constexpr size_t kLeastShrunk = 64;
}  // namespace

CallbackElemIndex::~CallbackElemIndex() {
    delete[] slots_;
}

size_t CallbackElemIndex::home(const void* key) const {
    // Fibonacci hashing: the high bits of the product spread aligned addresses evenly.
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) * 0x9E3779B97F4A7C15ull) >>
                               shift_);
}

size_t CallbackElemIndex::find(const void* key) const {
    size_t i = home(key);
    while (slots_[i].first && slots_[i].key != key) i = (i + 1) & mask_;
    return i;
}

bool CallbackElemIndex::resize(size_t slots) {
    Slot* fresh = new (std::nothrow) Slot[slots]();
    if (!fresh) return false;
    Slot* old = slots_;
    const size_t old_slots = old ? mask_ + 1 : 0;
    slots_ = fresh;
    mask_ = slots - 1;
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(slots));
    for (size_t i = 0; i < old_slots; ++i)
        if (old[i].first) slots_[find(old[i].key)] = old[i];
    delete[] old;
    return true;
}

void CallbackElemIndex::stop() {
    refused_ = false;
    if (!on_) return;  // the table is empty already
    on_ = false;
    if (slots_ && mask_ + 1 <= kLeastShrunk) {
        if (used_) std::fill(slots_, slots_ + mask_ + 1, Slot{});
        used_ = 0;
        return;
    }
    // A table grown for a long queue goes with it.
    delete[] slots_;
    slots_ = nullptr;
    mask_ = 0;
    shift_ = 64;
    used_ = 0;
}

void CallbackElemIndex::add(CallbackElem* e) {
    if (!on_) return;
    // At most half full, so that a look-up ends after a few slots.
    if (!slots_ ? !resize(kLeastShrunk) : (used_ + 1) * 2 > mask_ + 1 && !resize((mask_ + 1) * 2)) {
        stop();
        refused_ = true;
        return;
    }
    Slot& s = slots_[find(e->e.data)];
    e->same_next = nullptr;
    if (!s.first) {
        s = Slot{e->e.data, e, e};
        e->same_prev = nullptr;
        ++used_;
    } else {
        e->same_prev = s.last;
        s.last->same_next = e;
        s.last = e;
    }
}

void CallbackElemIndex::erase(size_t at) {
    // Backward shift: each later slot of the run that may move into the hole does, so
    // that no look-up stops short at a free slot.
    size_t hole = at;
    for (size_t j = (hole + 1) & mask_; slots_[j].first; j = (j + 1) & mask_) {
        const size_t h = home(slots_[j].key);
        // j stays when its home lies cyclically in (hole, j].
        const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
        if (stays) continue;
        slots_[hole] = slots_[j];
        hole = j;
    }
    slots_[hole].first = nullptr;
    --used_;
    // A table eight times larger than it needs shrinks by half.
    if (mask_ + 1 > kLeastShrunk && used_ * 8 < mask_ + 1) resize((mask_ + 1) / 2);
}

void CallbackElemIndex::remove(CallbackElem* e) {
    if (!on_) return;
    if (e->same_prev && e->same_next) {
        e->same_prev->same_next = e->same_next;
        e->same_next->same_prev = e->same_prev;
    } else {
        Slot& s = slots_[find(e->e.data)];
        VX_ASSERT(s.first);
        if (e->same_prev) {
            s.last = e->same_prev;
            s.last->same_next = nullptr;
        } else if (e->same_next) {
            s.first = e->same_next;
            s.first->same_prev = nullptr;
        } else {
            erase(static_cast<size_t>(&s - slots_));
        }
    }
    e->same_next = e->same_prev = nullptr;
}

CallbackElem* CallbackElemIndex::first(const void* d) const {
    if (!slots_) return nullptr;
    return slots_[find(d)].first;
}

Blockage::Blockage() : execLock(PTHREAD_MUTEX_RECURSIVE) {}

Blockage::~Blockage() {
    if (size() != 0) purge();
    delete spare.exchange(nullptr);
}

void Blockage::inc(int n) {
    VXMutexLock l(lock);
    count.fetch_add(static_cast<unsigned long>(n));
}

void Blockage::dec() {
    VXMutexLock l(lock);
    count.fetch_sub(1);
}

void Blockage::take(CallbackElem* e) {
    queue.exq(e);
    by_data.remove(e);
    if (!queue.fiq()) by_data.stop();
}

void Blockage::index_when_long() {
    if (by_data.on() || by_data.refused() || count.load() <= kIndexFrom) return;
    by_data.start();
    for (CallbackElem* e = queue.fiq(); e && by_data.on(); e = queue.niq(e)) by_data.add(e);
}

CallbackElem* Blockage::take_first() {
    CallbackElem* e = queue.fiq();
    if (e) take(e);
    return e;
}

void Blockage::sleep(const Callback& cb, void* call_data) {
    if (!cb.handler) return;
    std::unique_ptr<CallbackElem> e(spare.exchange(nullptr));
    if (e) {
        e->e = cb;
        e->data = call_data;
    } else {
        e = std::make_unique<CallbackElem>(cb, call_data);
    }
    {
        VXMutexLock l(lock);
        by_data.add(e.get());
        queue.enq(e.release());
        count.fetch_add(1);
        index_when_long();
    }
    if (this == &sched_q) {
        sched_wake_dispatcher();
        sched_note_activity();
    }
}

void Blockage::append_to_run_queue(CallbackElemQueue& moved, unsigned long n) {
    // Called with this blockage's lock held; its lock is always taken before the run
    // queue's.
    if (n == 0) return;
    Blockage& run = sched_q;
    std::optional<VXMutexLock> l;
    if (this != &run) l.emplace(run.lock);
    if (run.by_data.on())
        for (CallbackElem* e = moved.fiq(); e; e = moved.niq(e)) run.by_data.add(e);
    run.queue.apq(moved);
    run.count.fetch_add(n);
    run.index_when_long();
}

template <class Match>
unsigned long Blockage::take_matching(const void* const* key, Match m, bool first_only,
                                      CallbackElemQueue& out) {
    unsigned long n = 0;
    // One object's entries are found through their chain: the walk costs what that
    // object has queued.
    const bool chained = key && by_data.on();
    CallbackElem* e = chained ? by_data.first(*key) : queue.fiq();
    while (e) {
        CallbackElem* next = chained ? e->same_next : queue.niq(e);
        if ((chained || !key || e->e.data == *key) && m(*e)) {
            take(e);
            out.enq(e);
            ++n;
            if (first_only) break;
        }
        e = next;
    }
    count.fetch_sub(n);
    return n;
}

template <class Match>
unsigned long Blockage::move_matching(const void* const* key, Match m, bool first_only) {
    unsigned long n = 0;
    {
        VXMutexLock l(lock);
        CallbackElemQueue moved{kQueueUnlocked};
        n = take_matching(key, m, first_only, moved);
        append_to_run_queue(moved, n);
    }
    if (n) {
        sched_wake_dispatcher();
        sched_note_activity();
    }
    return n;
}

namespace {
const auto kAny = [](const CallbackElem&) { return true; };
}  // namespace

void Blockage::wakeup() {
    if (this == &sched_q) return;  // already on the run queue
    unsigned long n;
    {
        VXMutexLock l(lock);
        n = count.load();
        CallbackElemQueue moved;
        moved.apq(queue);
        by_data.stop();
        count.store(0);
        append_to_run_queue(moved, n);
    }
    sched_wake_dispatcher();
    sched_note_activity();
}

void Blockage::wakeup(const Callback& cb) {
    move_matching(&cb.data, [&](const CallbackElem& e) { return e.e == cb; }, false);
}
void Blockage::wakeup(CallbackFunc h) {
    move_matching(nullptr, [&](const CallbackElem& e) { return e.e.handler == h; }, false);
}
void Blockage::wakeup(void* d) {
    move_matching(&d, kAny, false);
}
void Blockage::wakeup_call(void* cd) {
    move_matching(nullptr, [&](const CallbackElem& e) { return e.data == cd; }, false);
}
void Blockage::wakeup_first() {
    move_matching(nullptr, kAny, true);
}
void Blockage::wakeup_first(const Callback& cb) {
    move_matching(&cb.data, [&](const CallbackElem& e) { return e.e == cb; }, true);
}
void Blockage::wakeup_first(CallbackFunc h) {
    move_matching(nullptr, [&](const CallbackElem& e) { return e.e.handler == h; }, true);
}
void Blockage::wakeup_first(void* d) {
    move_matching(&d, kAny, true);
}
void Blockage::wakeup_first_call(void* cd) {
    move_matching(nullptr, [&](const CallbackElem& e) { return e.data == cd; }, true);
}

unsigned long Blockage::wakeup_now() {
    return run_entries(~0ul);
}

unsigned long Blockage::wakeup_queued() {
    return run_entries(count.load());
}

uintptr_t Blockage::self_id() {
    thread_local char mark;
    return reinterpret_cast<uintptr_t>(&mark);
}

unsigned long Blockage::run_entries(unsigned long limit) {
    if (limit == 0) return 0;
    if (!execLock.try_lock()) return 0;  // another thread is running the entries
    // The outermost run on this thread names it the runner; a nested run leaves it be.
    const uintptr_t before = runner.exchange(self_id());
    struct Release {
        VXMutex& m;
        std::atomic<uintptr_t>& runner;
        uintptr_t before;
        ~Release() {
            runner.store(before);
            m.unlock_nothrow();
        }
    } release{execLock, runner, before};
    unsigned long ran = 0;
    while (ran < limit) {
        // An entry queued after this look (from another thread) is seen by the
        // dispatcher's next pass, as one queued just after an empty dequeue would be.
        if (count.load() == 0) break;
        CallbackElem* e;
        {
            VXMutexLock l(lock);
            e = take_first();
            if (e) count.fetch_sub(1);
        }
        if (!e) break;
        std::unique_ptr<CallbackElem> owned(e);
        ++ran;
        owned->e.exec(owned->data);
        // Keeps the entry for the next one queued, without what it referred to.
        owned->e = Callback();
        delete spare.exchange(owned.release());
    }
    return ran;
}

void Blockage::wakeup_first_now() {
    CallbackElem* e;
    {
        VXMutexLock l(lock);
        e = take_first();
        if (e) count.fetch_sub(1);
    }
    if (!e) return;
    std::unique_ptr<CallbackElem> owned(e);
    owned->e.exec(owned->data);
}

template <class Match>
unsigned long Blockage::purge_matching(const void* const* key, Match m) {
    // Nothing queued, nothing to purge: an object going away asks this of a queue that is
    // empty most of the time (an entry queued meanwhile by another thread is as if
    // queued after the purge).
    if (count.load(std::memory_order_acquire) == 0) return 0;
    CallbackElemQueue doomed{kQueueUnlocked};
    unsigned long n = 0;
    {
        VXMutexLock l(lock);
        n = take_matching(key, m, false, doomed);
    }
    while (CallbackElem* e = doomed.deq()) delete e;
    return n;
}

void Blockage::purge() {
    purge_matching(nullptr, kAny);
}
void Blockage::purge(const Callback& cb) {
    purge_matching(&cb.data, [&](const CallbackElem& e) { return e.e == cb; });
}
void Blockage::purge(CallbackFunc h) {
    purge_matching(nullptr, [&](const CallbackElem& e) { return e.e.handler == h; });
}
void Blockage::purge(void* d) {
    purge_matching(&d, kAny);
}
void Blockage::purge_call(void* cd) {
    purge_matching(nullptr, [&](const CallbackElem& e) { return e.data == cd; });
}

// ---------------------------------------------------------------------------
// Run-queue functions

void post_callback(const Callback& cb, void* arg) {
    VX_PROBE1(post_callback, arg);
    sched_q.sleep(cb, arg);
}

void purge_callback(const Callback& cb) {
    sched_q.purge(cb);
}

void purge_callback_data(void* data) {
    sched_q.purge(data);
}

// ---------------------------------------------------------------------------
// TOD

TOD TOD::now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return TOD(ts.tv_sec, ts.tv_nsec / 1000);
}

TOD operator+(const TOD& t, long ms) {
    TOD r = t;
    r.usec += (ms % 1000) * 1000;
    r.sec += ms / 1000 + r.usec / 1000000;
    r.usec %= 1000000;
    if (r.usec < 0) {  // negative delays borrow a second
        r.usec += 1000000;
        r.sec -= 1;
    }
    return r;
}

bool operator>=(const TOD& a, const TOD& b) {
    if (a.sec == b.sec) return a.usec >= b.usec;
    return a.sec >= b.sec;
}

// ---------------------------------------------------------------------------
// TimerQ

namespace {

[[noreturn]] void throw_timer_error(int number, int rc, int line) {
    throw new InvalidX(pmi_cat_text(number), rc, __FILE__, line);
}

TimerQ* g_forking_timer_q = nullptr;

}  // namespace

namespace {
int64_t micros(const TOD& t) {
    return static_cast<int64_t>(t.sec) * 1000000 + t.usec;
}
uintptr_t address(CallbackFunc h) {
    return reinterpret_cast<uintptr_t>(h);
}
uintptr_t address(void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

class Locked {
  public:
    explicit Locked(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
    ~Locked() { pthread_mutex_unlock(&m_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

  private:
    pthread_mutex_t& m_;
};
}  // namespace

// The queue proper is a map from a timer's place to the timer; each index holds
// (key, place) pairs, so the first pair of a key is that key's next timer to fire. A
// timer is in the map and in every index, or in none.
struct TimerQ::Store {
    // Deadline in microseconds, then posting order: of equal deadlines the newest first.
    struct Place {
        int64_t due_us;
        uint64_t seq;
        bool operator<(const Place& o) const {
            return due_us != o.due_us ? due_us < o.due_us : seq > o.seq;
        }
    };
    static constexpr Place kFirst{INT64_MIN, UINT64_MAX};  // before every place

    struct Entry {
        TOD deadline;
        Timer timer;
    };
    struct ByOne {  // user data or handler
        uintptr_t key;
        Place at;
        bool operator<(const ByOne& o) const { return key != o.key ? key < o.key : at < o.at; }
    };
    struct ByBoth {
        uintptr_t handler;
        uintptr_t data;
        Place at;
        bool operator<(const ByBoth& o) const {
            if (handler != o.handler) return handler < o.handler;
            return data != o.data ? data < o.data : at < o.at;
        }
    };
    using Queue = std::map<Place, Entry>;

    Queue queue;
    std::set<ByOne> by_data;
    std::set<ByOne> by_handler;
    std::set<ByBoth> by_both;

    static ByOne data_key(const Callback& c, const Place& at) { return {address(c.data), at}; }
    static ByOne handler_key(const Callback& c, const Place& at) {
        return {address(c.handler), at};
    }
    static ByBoth both_key(const Callback& c, const Place& at) {
        return {address(c.handler), address(c.data), at};
    }

    void insert(const Place& at, const TOD& deadline, const Timer& t) {
        auto it = queue.emplace(at, Entry{deadline, t}).first;
        try {
            by_data.insert(data_key(t.callback, at));
            by_handler.insert(handler_key(t.callback, at));
            by_both.insert(both_key(t.callback, at));
        } catch (...) {
            unindex(t.callback, at);
            queue.erase(it);
            throw;
        }
    }
    void unindex(const Callback& c, const Place& at) {
        by_data.erase(data_key(c, at));
        by_handler.erase(handler_key(c, at));
        by_both.erase(both_key(c, at));
    }
    void erase(Queue::iterator it) {
        unindex(it->second.timer.callback, it->first);
        queue.erase(it);
    }
    // The first timer of `key` in an index, or the end of the queue.
    Queue::iterator first_of(std::set<ByOne>& index, uintptr_t key) {
        auto i = index.lower_bound(ByOne{key, kFirst});
        if (i == index.end() || i->key != key) return queue.end();
        return queue.find(i->at);
    }
    Queue::iterator first_equal(const Callback& c) {
        ByBoth from = both_key(c, kFirst);
        for (auto i = by_both.lower_bound(from);
             i != by_both.end() && i->handler == from.handler && i->data == from.data; ++i) {
            auto it = queue.find(i->at);
            if (it->second.timer.callback == c) return it;  // the context decides
        }
        return queue.end();
    }
    // Takes the first timer `find` names off q's queue. A timer not found may be on its
    // way to the run queue, and a periodic one may be taken out while it fires: both are
    // looked for again once no expiry is in flight.
    template <class Find>
    static void remove_first(TimerQ& q, Find find) {
        Locked l(q.lock_);
        Store& s = *q.store_;
        auto it = find(s);
        if (it == s.queue.end() || it->second.timer.period > 0) {
            q.wait_posted();  // lets the lock go meanwhile
            it = find(s);
        }
        if (it == s.queue.end()) return;
        s.erase(it);
        q.note_head();
    }
    void clear() {
        queue.clear();
        by_data.clear();
        by_handler.clear();
        by_both.clear();
    }

    // A periodic timer taken out while it fires and put back at its next deadline: its
    // nodes are kept, so re-queueing allocates nothing.
    struct Taken {
        Queue::node_type entry;
        std::set<ByOne>::node_type data, handler;
        std::set<ByBoth>::node_type both;
    };
    Taken take(Queue::iterator it) {
        const Callback& c = it->second.timer.callback;
        Taken t;
        t.data = by_data.extract(data_key(c, it->first));
        t.handler = by_handler.extract(handler_key(c, it->first));
        t.both = by_both.extract(both_key(c, it->first));
        t.entry = queue.extract(it);
        return t;
    }
    void put_back(Taken& t, const Place& at) {
        t.entry.key() = at;
        t.data.value().at = at;
        t.handler.value().at = at;
        t.both.value().at = at;
        queue.insert(std::move(t.entry));
        by_data.insert(std::move(t.data));
        by_handler.insert(std::move(t.handler));
        by_both.insert(std::move(t.both));
    }
};

TimerQ::TimerQ(bool run_thread) : store_(std::make_unique<Store>()), run_thread_(run_thread) {
    pthread_mutex_init(&lock_, nullptr);
    pthread_condattr_t cattr;
    int rc = pthread_condattr_init(&cattr);
    if (rc != 0) throw_timer_error(521, rc, __LINE__);
    pthread_condattr_setclock(&cattr, CLOCK_MONOTONIC);
    rc = pthread_cond_init(&cond_, &cattr);
    pthread_condattr_destroy(&cattr);
    if (rc != 0) throw_timer_error(522, rc, __LINE__);
    rc = pthread_cond_init(&posted_, nullptr);
    if (rc != 0) throw_timer_error(522, rc, __LINE__);
    if (run_thread_) {
        g_forking_timer_q = this;
        pthread_atfork(&TimerQ::at_fork_prepare, &TimerQ::at_fork_parent, &TimerQ::at_fork_child);
        start_thread();
    }
}

TimerQ::~TimerQ() {
    stop();
    pthread_mutex_lock(&lock_);
    while (thread_started_) pthread_cond_wait(&cond_, &lock_);
    pthread_mutex_unlock(&lock_);
    pthread_cond_destroy(&cond_);
    pthread_cond_destroy(&posted_);
    pthread_mutex_destroy(&lock_);
}

void TimerQ::start_thread() {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) throw_timer_error(524, rc, __LINE__);
    rc = pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    if (rc != 0) {
        pthread_attr_destroy(&attr);
        throw_timer_error(525, rc, __LINE__);
    }
    // Never joined: at exit it is only told to stop (a forked child has none to join).
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    rc = sched_create_thread(&thread_, &attr, &TimerQ::run_timer, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) throw_timer_error(526, rc, __LINE__);
    thread_started_ = true;
}

void TimerQ::at_fork_prepare() {
    if (g_forking_timer_q) pthread_mutex_lock(&g_forking_timer_q->lock_);
}

void TimerQ::at_fork_parent() {
    if (g_forking_timer_q) pthread_mutex_unlock(&g_forking_timer_q->lock_);
}

void TimerQ::at_fork_child() {
    // The child has no timer thread; one is started again when it posts a timer.
    if (!g_forking_timer_q) return;
    g_forking_timer_q->thread_started_ = false;
    g_forking_timer_q->thread_sleeps_until_us_ = INT64_MIN;
    g_forking_timer_q->posting_ = 0;  // the thread posting them is not in the child
    pthread_mutex_unlock(&g_forking_timer_q->lock_);
}

void TimerQ::note_head() {
    const Store::Queue& q = store_->queue;
    head_us_.store(q.empty() ? INT64_MAX : q.begin()->first.due_us, std::memory_order_release);
}

void TimerQ::push(const TOD& deadline, const Timer& t) {
    store_->insert(Store::Place{micros(deadline), next_seq_}, deadline, t);
    ++next_seq_;
    note_head();
}

void TimerQ::add_timer(const Timer& t, const TOD& now) {
    bool new_head;
    bool wake = false;
    {
        Locked l(lock_);
        if (stopping_) return;
        if (run_thread_ && !thread_started_) start_thread();
        const TOD deadline = now + t.delay;
        push(deadline, t);
        new_head = store_->queue.begin()->first.seq == next_seq_ - 1;
        // The timer thread looks at the queue whenever it wakes: only a deadline before
        // the one it sleeps to needs it woken, and once. A caller that posts a time limit
        // per request and purges it at the reply never wakes it (the deadlines only grow).
        if (run_thread_ && micros(deadline) < thread_sleeps_until_us_) {
            wake = true;
            thread_sleeps_until_us_ = INT64_MIN;
        }
    }
    // Signalled after letting go: woken under the lock, the thread would only sleep again
    // on it. It cannot miss the signal: it set the deadline above and released the lock
    // in one step with its wait.
    if (wake) {
        int rc = pthread_cond_signal(&cond_);
        if (rc != 0) throw_timer_error(523, rc, __LINE__);
    }
    // Without a timer thread the dispatcher's select waits for the earliest deadline.
    if (new_head && !run_thread_ && this == &timer_q) sched_wake_dispatcher();
}

namespace {
// Set while this thread posts expiries: it never waits for its own.
thread_local bool posting_here = false;
}  // namespace

// A timer found in the queue is not on its way (a periodic one's last expiry may be): a
// purge waits only when its timer was not found or is periodic.
void TimerQ::wait_posted() {
    while (posting_ > 0 && !posting_here) pthread_cond_wait(&posted_, &lock_);
}

void TimerQ::post_taken(std::vector<Callback>& due) {
    if (due.empty()) return;
    ++posting_;
    posting_here = true;
    // Posted outside the queue's lock: the run queue's locks never nest in it.
    pthread_mutex_unlock(&lock_);
    for (const Callback& cb : due) post_callback(cb, nullptr);
    due.clear();
    pthread_mutex_lock(&lock_);
    posting_here = false;
    if (--posting_ == 0) pthread_cond_broadcast(&posted_);
}

void TimerQ::remove_timer(const Timer& t) {
    Store::remove_first(*this, [&](Store& s) { return s.first_equal(t.callback); });
}

void TimerQ::remove_timer(CallbackFunc h) {
    Store::remove_first(*this,
                        [&](Store& s) { return s.first_of(s.by_handler, address(h)); });
}

void TimerQ::remove_timer(void* data) {
    Store::remove_first(*this, [&](Store& s) { return s.first_of(s.by_data, address(data)); });
}

void TimerQ::expire_locked(const TOD& now, std::vector<Callback>& out) {
    Store& s = *store_;
    std::vector<Store::Taken> kept;
    while (!s.queue.empty() && now >= s.queue.begin()->second.deadline) {
        auto it = s.queue.begin();
        out.push_back(it->second.timer.callback);
        if (it->second.timer.period > 0)
            kept.push_back(s.take(it));
        else
            s.erase(it);
    }
    // Periodic timers stay on the grid of their first deadline; one that fell behind
    // fires again at each following expiry pass until it has caught up.
    for (Store::Taken& t : kept) {
        Store::Entry& e = t.entry.mapped();
        e.deadline = e.deadline + e.timer.period;
        s.put_back(t, Store::Place{micros(e.deadline), next_seq_++});
    }
    note_head();
}

void TimerQ::expire(const TOD& now, std::vector<Callback>& out) {
    Locked l(lock_);
    expire_locked(now, out);
}

void TimerQ::process_expired_timers(const TOD& now) {
    // A timer added meanwhile by another thread is found by the next look, as if it had
    // come just after this one.
    if (micros(now) < head_us_.load(std::memory_order_acquire)) return;
    std::vector<Callback> due;
    Locked l(lock_);
    expire_locked(now, due);
    post_taken(due);
}

bool TimerQ::next_deadline(TOD& out) const {
    int64_t us = head_us_.load(std::memory_order_acquire);
    if (us == INT64_MAX) return false;
    out = TOD(static_cast<long>(us / 1000000), static_cast<long>(us % 1000000));
    return true;
}

timespec TimerQ::time_to_sleep(const TOD& now) const {
    TOD d;
    if (!next_deadline(d)) d = TOD(now.sec + 1000000, now.usec);
    timespec ts;
    ts.tv_sec = d.sec;
    ts.tv_nsec = d.usec * 1000;
    return ts;
}

size_t TimerQ::size() const {
    Locked l(lock_);
    return store_->queue.size();
}

bool TimerQ::thread_sleeps_until(TOD& out) const {
    Locked l(lock_);
    const int64_t us = thread_sleeps_until_us_;
    if (us == INT64_MIN) return false;
    out = TOD(static_cast<long>(us / 1000000), static_cast<long>(us % 1000000));
    return true;
}

void TimerQ::stop() {
    Locked l(lock_);
    stopping_ = true;
    store_->clear();
    note_head();
    pthread_cond_broadcast(&cond_);
}

void* TimerQ::run_timer(void* arg) {
    TimerQ* q = static_cast<TimerQ*>(arg);
    const Store::Queue& queue = q->store_->queue;
    std::vector<Callback> due;
    pthread_mutex_lock(&q->lock_);
    for (;;) {
        if (q->stopping_) break;
        q->expire_locked(TOD::now(), due);
        if (!due.empty()) {
            q->post_taken(due);
            continue;
        }
        TOD now = TOD::now();
        timespec until;
        if (queue.empty()) {
            until.tv_sec = now.sec + 1000000;
            until.tv_nsec = now.usec * 1000;
        } else {
            until.tv_sec = queue.begin()->second.deadline.sec;
            until.tv_nsec = queue.begin()->second.deadline.usec * 1000;
        }
        q->thread_sleeps_until_us_ =
            static_cast<int64_t>(until.tv_sec) * 1000000 + until.tv_nsec / 1000;
        pthread_cond_timedwait(&q->cond_, &q->lock_, &until);
        q->thread_sleeps_until_us_ = INT64_MIN;
    }
    q->thread_started_ = false;
    pthread_cond_broadcast(&q->cond_);
    pthread_mutex_unlock(&q->lock_);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Timer functions

void post_timer(const Timer& t) {
    VX_PROBE2(post_timer, t.delay, t.period);
    timer_q.add_timer(t, TOD::now());
}

void purge_timer(const Timer& t) {
    timer_q.remove_timer(t);
}

void purge_timer_handler(CallbackFunc h) {
    timer_q.remove_timer(h);
}

void purge_timer_data(void* data) {
    timer_q.remove_timer(data);
}
