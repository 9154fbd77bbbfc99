// The scheduler: one poll loop per program over registered descriptors with read,
// write and exception callbacks, plus the run queue of posted callbacks and the timers.
//
// An interest is one-shot: post_fd_read_callback(fd, cb) makes the next dispatch pass
// that finds fd readable run cb once, with the descriptor number as call argument; a
// callback that wants more readiness posts its interest again. Any descriptor the
// process can open may be posted (negative ones are refused with InvalidX); only the
// fd_set-shaped interfaces below (the metadata-repository mask, the priority registry)
// are limited to 0 .. FD_SETSIZE-1.
//
// Thread-safe library: one dispatcher thread (launch_dispatch_recursive) blocks in
// poll and hands ready descriptors to three one-thread pools (read, write, exception
// callbacks); other threads wait for their work with dispatch_recursive(1), which blocks
// until something happened. One such thread at a time waits in the dispatcher thread's
// epoll set beside it; the kernel wakes the thread that began to wait last, so a thread
// waiting for the reply to its request is woken for it and runs the brief read callback
// itself (other callbacks go to their pools as ever), while input that comes when no
// thread waits is the dispatcher thread's at once. Dispatching descriptors is held back
// while the application is not connected to the management information server
// (vx_mis_state 0).
//
// Single-threaded library: no pools and no gate; ready descriptors' callbacks run on
// the dispatching thread, and dispatch_recursive(1) blocks in poll until a
// descriptor, a timer or a posted callback is ready.
#pragma once

#include <sys/select.h>

#include <atomic>

#include "pmi/Callback.h"
#include "pmi/Queue.h"
#include "pmi/Timer.h"

// Connection flags, written by the connection code of other subsystems.
extern std::atomic<int> vx_mis_state;  // connected to the management information server
extern std::atomic<int> vx_mdr_state;  // association to the metadata repository is up
extern std::atomic<int> mdr_fd;        // that association's descriptor
// The set holding mdr_fd; change it through set_mdr_fd / clear_mdr_fd_mask, which guard it.
extern fd_set mdr_fd_mask;
void set_mdr_fd(int fd);
void clear_mdr_fd_mask();

// Interests.
void post_fd_read_callback(int fd, const Callback& cb);
void post_fd_write_callback(int fd, const Callback& cb);
void post_fd_except_callback(int fd, const Callback& cb);
// Withdraw an interest; the callback stays in the table (the metadata-repository pass
// still uses it).
void purge_fd_read_callback(int fd);
void purge_fd_write_callback(int fd);
void purge_fd_except_callback(int fd);
void purge_fd_callbacks(int fd);
// Withdraws every interest and discards the posted callbacks that have not run.
void clear_all_sched_fds();
// The descriptors below FD_SETSIZE with an armed read, write or exception interest, for
// a host program's own select loop.
void sched_get_fd_sets(fd_set* rd, fd_set* wr, fd_set* ex);

// The wake-up pipe through which other threads interrupt a blocked poll.
int init_sched_pipe();
int wake_scheduler_thread();
int sched_pipe_read();

// One dispatch pass: hook, run queue, poll over the interests, hand-off of the ready
// descriptors, run queue. block != 0 waits in poll.
void internal_dispatch_recursive(char block);
// wait == 0: one pass that never blocks. wait != 0: the same, but when the pass found
// nothing to do, waits until something happens (see the header comment).
void dispatch_recursive(char wait);
[[noreturn]] void dispatch_main_loop();
[[noreturn]] void* thread_dispatch_recursive(void*);
// Starts the dispatcher thread (thread-safe library; once per process).
void launch_dispatch_recursive();
// Spin-then-block: a waiting pass right after one that found a descriptor ready (the
// loop serves requests) first looks at the descriptors without blocking, again and again,
// for up to this many microseconds, so that a request arriving meanwhile finds the thread
// awake and its caches warm; an idle loop spins once after its last request, then sleeps.
// 0 (the library's default) blocks at once. VX_SCHED_SPIN_US, when set, wins over the
// program's choice; at most 10,000. Single-threaded library.
void sched_set_spin_us(long us);
long sched_spin_us();
// Whether the dispatcher has nothing to do now: no posted callback waits, no timer is
// due and no watched descriptor is ready (looked at without taking its readiness; one
// system call). A callback about to block briefly (a commit syncing the log on the
// engine's thread) asks first, so as not to hold other work back. False when it cannot
// tell.
bool sched_nothing_pending();
// Runs the write callbacks of the descriptors ready for writing, on the calling thread.
void dispatch_recursive_write(char);
// Dispatches the metadata-repository association's descriptor; ProcessFailX
// "MDR Disconnected" when it is down.
void mdr_dispatch_recursive(char);

// Dispatch hook: run at the start of every pass.
struct Hook {
    Hook(void (*f)(void*) = nullptr, void* d = nullptr) : func(f), data(d) {}
    void exec() const {
        if (func) func(data);
    }
    void (*func)(void*);
    void* data;
};
void register_dispatch_hook(Hook h);
void unregister_dispatch_hook();
// The hook in place (an empty one when none is), for a caller that puts its own in for a
// while and then puts this one back.
Hook registered_dispatch_hook();

void* begin_critical();
void end_critical(void*& handle);

// Priority registry: which descriptor to give up first.
enum { fdpr_lowest = 0, fdpr_highest = 6 };

class FdCallbackElem : public QueueElem {
  public:
    FdCallbackElem(const Callback& c, int d, int p) : cb(c), fd(d), priority(p) {}
    Callback cb;
    int fd;
    int priority;
};
VX_DECLARE_QUEUE(FdCallbackElem);

// Registers (or moves) the descriptor at a priority 0 .. fdpr_highest (InvalidX otherwise).
void manage_fd(int fd, int priority, const Callback& cb);
void unmanage_fd(int fd);
// Runs and drops the earliest registration of the lowest priority up to `ceiling`; its
// descriptor, or -1 when there is none.
int dispatch_least_important_fd(int ceiling);
