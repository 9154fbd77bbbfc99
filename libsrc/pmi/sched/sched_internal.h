// Private interface between the run queue, the timer queue and the dispatch loop.
#pragma once

#include "pmi/Callback.h"

// Wakes a dispatcher blocked in select (through the wake-up pipe); cheap when a wake-up
// is already pending.
void sched_wake_dispatcher();

// Something happened that a thread waiting in dispatch_recursive may be waiting for
// (callbacks ran, a descriptor callback finished, work was posted).
void sched_note_activity();

// A read interest whose callback is brief and never waits for anything but locks of
// its own (the stack's input from a connection). Besides what post_fd_read_callback
// does, the thread-safe library may run such a callback on the thread whose pass found
// the descriptor ready, instead of handing it to the read pool, when no read callback
// runs or waits for the pool and the thread holds no VXMutex: read callbacks still run
// one at a time, and the reply to a waiting thread costs no hand-over between threads.
// The wake-ups such a callback causes (work it posts) go out once it has returned, with
// the note of its end: it runs under the stack's lock, which the thread it wakes wants
// first. A wait inside it (a dispatch pass) passes them on before it waits.
void sched_post_fd_read_callback_brief(int fd, const Callback& cb);

// The number of VXMutexes the calling thread holds (each level of a recursive one
// counts).
int vx_mutexes_held() noexcept;

#include <pthread.h>

// Runs body(arg) on one of the library's threads; an exception it lets out ends the
// process with a failure status after `who` " - Thread is being terminated" on standard
// output: nothing can know what state the code that threw left behind.
void* sched_run_or_terminate(const char* who, void (*body)(void*), void* arg);

// pthread_create for the library's own threads: they start with every signal blocked,
// so that termination signals reach the program's signal thread (or its main thread)
// and never a timer, dispatcher or pool thread.
int sched_create_thread(pthread_t* t, const pthread_attr_t* attr, void* (*body)(void*), void* arg);

// How the thread pool starts its workers: sched_create_thread, unless a test puts in a
// function that fails a chosen start to check that a pool which cannot start all its
// threads leaves none behind.
using sched_thread_start_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
extern sched_thread_start_fn sched_pool_thread_start;
