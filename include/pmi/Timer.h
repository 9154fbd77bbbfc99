// Blockages and timers.
//
// A Blockage is a list of callbacks waiting for something, each with the argument it is
// to be called with: sleep() queues one, wakeup() moves entries to the scheduler's run
// queue sched_q, wakeup_now() runs them at once. sched_q is itself a blockage, run by
// every dispatch pass. Timers expire through the run queue: their callbacks run like
// any other posted callback, with a null call argument.
#pragma once

#include <pthread.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "pmi/Callback.h"
#include "pmi/Queue.h"
#include "pmi/VXMutex.h"

class CallbackElem : public QueueElem {
  public:
    CallbackElem(const Callback& cb, void* call_data) : e(cb), data(call_data) {}
    Callback e;
    void* data;  // the argument for exec
    // The entries of the same blockage with the same user data (e.data), in queue order;
    // set by the blockage that holds the entry, meaningless elsewhere.
    CallbackElem* same_next = nullptr;
    CallbackElem* same_prev = nullptr;
};
VX_DECLARE_QUEUE(CallbackElem);

// A long queue's entries by their user data: for each user data, the chain of its entries
// in queue order (through their same_next/same_prev), so that purging or waking the
// entries of one object costs what that object has queued, not the whole queue. An open
// table of the user data seen, each slot with the first and last entry of its chain.
// A blockage keeps it only while its queue is long (a short one is walked at less cost
// than the table would add to every entry), from the moment the queue passes
// Blockage::kIndexFrom entries until it is empty again; and without it when the table
// cannot grow (no memory).
class CallbackElemIndex {
  public:
    CallbackElemIndex() = default;
    ~CallbackElemIndex();
    CallbackElemIndex(const CallbackElemIndex&) = delete;
    CallbackElemIndex& operator=(const CallbackElemIndex&) = delete;

    // True while kept: every entry of the queue is in its chain.
    bool on() const { return on_; }
    // Kept from now on, empty; the entries already queued are then added in order.
    void start() { on_ = true; }
    // No longer kept: the queue is empty (or all its entries left at once).
    void stop();
    // True when the table could not grow: not kept again until stop.
    bool refused() const { return refused_; }
    // While on: appends e, queued last, to the chain of its user data.
    void add(CallbackElem* e);
    // While on: takes e, which add was given, out of its chain.
    void remove(CallbackElem* e);
    // While on: the oldest entry with user data d; null when there is none.
    CallbackElem* first(const void* d) const;

  private:
    struct Slot {
        const void* key;
        CallbackElem* first;  // null: the slot is free
        CallbackElem* last;
    };
    size_t home(const void* key) const;
    size_t find(const void* key) const;  // the key's slot, or the free slot where it would go
    void erase(size_t at);
    bool resize(size_t slots);

    Slot* slots_ = nullptr;
    size_t mask_ = 0;  // slots - 1 (a power of two); 0 with no table
    unsigned shift_ = 64;
    size_t used_ = 0;  // 0 while off
    bool on_ = false;
    bool refused_ = false;
};

class Blockage {
  public:
    Blockage();
    // Discards the entries still queued.
    ~Blockage();

    Blockage(const Blockage&) = delete;
    Blockage& operator=(const Blockage&) = delete;

    // Number of queued entries.
    unsigned long size() const { return count.load(); }
    void inc(int n);
    void dec();

    // Queues the callback with its call data (an empty callback is ignored); on the run
    // queue this wakes the dispatcher.
    void sleep(const Callback& cb, void* call_data);

    // Move entries, in order, to the tail of the run queue and wake the dispatcher: all,
    // or those whose callback equals cb / whose handler is h / whose user data is d /
    // whose call data is cd; the _first forms move only the oldest match.
    void wakeup();
    void wakeup(const Callback& cb);
    void wakeup(CallbackFunc h);
    void wakeup(void* d);
    void wakeup_call(void* cd);
    void wakeup_first();
    void wakeup_first(const Callback& cb);
    void wakeup_first(CallbackFunc h);
    void wakeup_first(void* d);
    void wakeup_first_call(void* cd);

    // Runs the entries on the calling thread, also those queued while it runs. When
    // another thread is already running this blockage's entries it returns at once. An
    // exception that leaves a callback's exec passes on (its entry is dropped). Returns
    // the number of entries run.
    unsigned long wakeup_now();
    // Runs at most the entries queued when it starts: those queued while it runs wait
    // for the next call (a dispatch pass serves the descriptors in between, so a
    // callback that keeps posting itself cannot hold the thread). Otherwise as
    // wakeup_now.
    unsigned long wakeup_queued();
    // Runs the oldest entry at once.
    void wakeup_first_now();
    // True while another thread runs this blockage's entries (they are that thread's to
    // run: this one would find nothing to do with them).
    bool run_elsewhere() const { return runner.load() != 0 && runner.load() != self_id(); }

    // Past this many queued entries a blockage finds the entries of one user data
    // (purge(d), purge(cb), wakeup(d), wakeup(cb) and their _first forms) through an
    // index, until its queue is empty again; the other matches walk the queue.
    static constexpr unsigned long kIndexFrom = 32;

    // Delete entries without running them (same matching as wakeup).
    void purge();
    void purge(const Callback& cb);
    void purge(CallbackFunc h);
    void purge(void* d);
    void purge_call(void* cd);

  private:
    // With the lock held: moves the entries that match (and whose user data is *key, when
    // key is given) from the queue to `out` in queue order, the first only when asked;
    // the number moved.
    template <class Match>
    unsigned long take_matching(const void* const* key, Match m, bool first_only,
                                CallbackElemQueue& out);
    template <class Match>
    unsigned long move_matching(const void* const* key, Match m, bool first_only);
    template <class Match>
    unsigned long purge_matching(const void* const* key, Match m);
    void append_to_run_queue(CallbackElemQueue& moved, unsigned long n);
    unsigned long run_entries(unsigned long limit);
    // With the lock held: the oldest entry out of the queue, or null.
    CallbackElem* take_first();
    // With the lock held: e out of the queue.
    void take(CallbackElem* e);
    // With the lock held, after entries were queued: the index kept from now on when the
    // queue has become long.
    void index_when_long();

    // Changed under `lock` only, so it takes no lock of its own.
    CallbackElemQueue queue{kQueueUnlocked};
    // The queue's entries by user data while it is long; changed under `lock` with the
    // queue.
    CallbackElemIndex by_data;
    std::atomic<unsigned long> count{0};
    // An entry run and kept for the next one queued, so that a blockage that runs
    // about as many entries as are queued allocates none (taken and put back whole
    // with one exchange, from any thread).
    std::atomic<CallbackElem*> spare{nullptr};
    VXMutex lock;      // guards the queue contents together with the count
    VXMutex execLock;  // recursive; held by the thread running the entries
    // The thread holding execLock (self_id), 0 when none.
    std::atomic<uintptr_t> runner{0};
    static uintptr_t self_id();
};

// The run queue.
extern Blockage& sched_q;

// A time of day, microsecond resolution.
struct TOD {
    TOD() : sec(0), usec(0) {}
    explicit TOD(const timeval& tv) : sec(tv.tv_sec), usec(tv.tv_usec) {}
    TOD(long s, long us) : sec(s), usec(us) {}
    // The scheduler's clock (steady: unaffected by changes of the system time).
    static TOD now();

    long sec;
    long usec;
};

// Adds milliseconds.
TOD operator+(const TOD& t, long ms);
bool operator>=(const TOD& a, const TOD& b);
inline bool operator<(const TOD& a, const TOD& b) {
    return !(a >= b);
}
inline bool operator==(const TOD& a, const TOD& b) {
    return a.sec == b.sec && a.usec == b.usec;
}

class Timer {
  public:
    Timer() : delay(0), period(0) {}
    // The callback gets an empty context.
    Timer(long delay_ms, long period_ms, CallbackFunc h, void* data)
        : delay(delay_ms), period(period_ms), callback(h, data) {
        callback.context = SchedContext();
    }

    long delay;   // ms from posting to the first expiry
    long period;  // ms between later expiries; 0 = one-shot
    Callback callback;
};

// Timers are equal when their callbacks are.
inline bool operator==(const Timer& a, const Timer& b) {
    return a.callback == b.callback;
}

// Queues the timer with deadline now + delay.
void post_timer(const Timer& t);
// Remove the first queued timer (earliest deadline) that equals t / whose handler is h /
// whose user data is data.
void purge_timer(const Timer& t);
void purge_timer_handler(CallbackFunc h);
void purge_timer_data(void* data);

// The timer queue, ordered by deadline; of equal deadlines the newest fires first.
// Insertion, expiry and each removal are logarithmic in the number of queued timers:
// besides the queue in firing order, the timers are indexed by user data, by handler
// and by the two together, each index in firing order too, so that the first match is
// the first entry of its key.
class TimerQ {
  public:
    // With run_thread, a timer thread of its own posts expired timers to the run queue.
    explicit TimerQ(bool run_thread);
    ~TimerQ();

    TimerQ(const TimerQ&) = delete;
    TimerQ& operator=(const TimerQ&) = delete;

    // Wakes the timer thread only when the deadline is before the one it sleeps to.
    void add_timer(const Timer& t, const TOD& now);
    // Each removes the first match; no match changes nothing. None returns while an
    // expiry taken off the queue before it is still on its way to the run queue, so that
    // a timer purged here and its callback then purged from the run queue never runs.
    void remove_timer(const Timer& t);
    void remove_timer(CallbackFunc h);
    void remove_timer(void* data);

    // Posts the callbacks of the timers expired at `now` to the run queue, in deadline
    // order, and re-queues the periodic ones at old deadline + period.
    void process_expired_timers(const TOD& now);
    // The same, handing the callbacks to `out` instead of posting them.
    void expire(const TOD& now, std::vector<Callback>& out);

    // The earliest deadline; false when no timer is queued.
    bool next_deadline(TOD& out) const;
    // Absolute time the timer thread sleeps until (now + 1,000,000 s when empty).
    timespec time_to_sleep(const TOD& now) const;
    size_t size() const;
    // The deadline the timer thread sleeps until; false while it is awake or has none.
    bool thread_sleeps_until(TOD& out) const;

    // Stops the timer thread and empties the queue: queued timers never fire.
    void stop();

  private:
    // The queued timers in firing order and their indexes (defined with the queue).
    struct Store;
    void push(const TOD& deadline, const Timer& t);
    void expire_locked(const TOD& now, std::vector<Callback>& out);
    void note_head();
    void start_thread();
    static void* run_timer(void* q);
    // Posts expiries taken off the queue under lock_ (held on entry and on return; let go
    // meanwhile), counted in posting_ until they are on the run queue.
    void post_taken(std::vector<Callback>& due);
    // Under lock_: waits until no expiry is on its way to the run queue.
    void wait_posted();
    static void at_fork_prepare();
    static void at_fork_parent();
    static void at_fork_child();

    std::unique_ptr<Store> store_;
    // The deadline in microseconds the timer thread sleeps until, under lock_: a timer
    // added with a later deadline needs no wake-up (the thread looks at the queue when it
    // wakes). INT64_MIN while the thread is awake or not started: it looks before it
    // sleeps again.
    int64_t thread_sleeps_until_us_ = INT64_MIN;
    // The head's deadline in microseconds (none: the largest value), set under lock_
    // whenever the queue changes and read without it, so that a look for expired timers
    // or the next deadline takes no lock.
    std::atomic<int64_t> head_us_{INT64_MAX};
    uint64_t next_seq_ = 0;
    mutable pthread_mutex_t lock_;
    pthread_cond_t cond_;
    pthread_t thread_;
    bool run_thread_;
    bool thread_started_ = false;
    bool stopping_ = false;
    // Expiries taken off the queue and not yet on the run queue, under lock_; posted_ is
    // signalled when they are.
    int posting_ = 0;
    pthread_cond_t posted_;
};

extern TimerQ& timer_q;
