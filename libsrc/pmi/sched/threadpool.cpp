// Worker threads of AvxThreadPool.

#include "pmi/ThreadPool.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "sched_internal.h"

sched_thread_start_fn sched_pool_thread_start = &sched_create_thread;

AvxThreadPool::AvxThreadPool() {}

AvxThreadPool::AvxThreadPool(unsigned n) : num_threads_(static_cast<int>(n)) {
    threads_ = new ThreadRecord[n];
    for (unsigned i = 0; i < n; ++i) threads_[i].started = false;
    // A constructor that throws never runs the destructor, so the workers started before
    // a failure would go on waiting on a queue that is about to be destroyed: every
    // failure path (an error, or an allocation that throws) stops and joins them first.
    // Nobody else holds the pool yet, so no task can be queued: closing the queue ends
    // each started worker in its first read, quietly since the shutdown flag is set.
    auto abandon = [this]() noexcept {
        shutdown_.store(true);
        queue_.close();
        for (int i = 0; i < num_threads_; ++i)
            if (threads_[i].started) pthread_join(threads_[i].id, nullptr);
        delete[] threads_;
        threads_ = nullptr;
    };
    try {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) throw AVXTHRPoolException("pthread_attr_init failed");
        struct AttrGuard {
            pthread_attr_t* a;
            ~AttrGuard() { pthread_attr_destroy(a); }
        } guard{&attr};
        if (pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM) != 0)
            throw AVXTHRPoolException("pthread_attr_setscope failed");
        for (unsigned i = 0; i < n; ++i) {
            if (sched_pool_thread_start(&threads_[i].id, &attr, &AvxThreadPool::run, this) != 0)
                throw AVXTHRPoolException("pthread_create failed");
            threads_[i].started = true;
        }
    } catch (...) {
        abandon();
        throw;
    }
}

AvxThreadPool::~AvxThreadPool() {
    shutdown();
}

void AvxThreadPool::run_task_in_thread(AvxTask* task) {
    if (!task) return;
    try {
        queue_.write_w(task);
    } catch (const AVXTHRQueueClosedException& e) {
        throw AVXTHRPoolException(("run_task_in_thread:" + std::string(e.why())).c_str());
    }
}

void AvxThreadPool::run_task_in_thread(std::unique_ptr<AvxTask> task) {
    run_task_in_thread(task.get());
    task.release();  // queued: the pool deletes it after it ran
}

void AvxThreadPool::shutdown() {
    if (shutdown_.exchange(true)) return;
    queue_.close();
    if (threads_) {
        for (int i = 0; i < num_threads_; ++i) {
            // A task that shuts down its own pool cannot wait for its own thread.
            if (threads_[i].started && !pthread_equal(threads_[i].id, pthread_self()))
                pthread_join(threads_[i].id, nullptr);
            else if (threads_[i].started)
                pthread_detach(threads_[i].id);
        }
        delete[] threads_;
        threads_ = nullptr;
    }
    for (AvxTask* t : queue_.take_all()) delete t;
}

bool AvxThreadPool::run_one_queued() {
    AvxTask* task = nullptr;
    if (!queue_.try_read(task)) return false;
    if (task) {
        std::unique_ptr<AvxTask> owned(task);
        owned->execute();
    }
    return true;
}

void AvxThreadPool::execute_task() {
    while (!shutdown_.load()) {
        AvxTask* task;
        try {
            task = queue_.read_w();
        } catch (const AVXTHRQueueClosedException& e) {
            // Closed by shutdown: the worker ends quietly and is joined.
            if (shutdown_.load()) return;
            throw AVXTHRPoolException(("execute_task:" + std::string(e.why())).c_str());
        }
        if (!task) return;
        std::unique_ptr<AvxTask> owned(task);
        owned->execute();
    }
}

void* sched_run_or_terminate(const char* who, void (*body)(void*), void* arg) {
    try {
        body(arg);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        std::fprintf(stdout, "%s - Thread is being terminated\n", who);
        std::fflush(stdout);
        std::exit(EXIT_FAILURE);
    }
    return nullptr;
}

void* AvxThreadPool::run(void* arg) {
    // A task that lets an exception escape ends the process.
    return sched_run_or_terminate(
        "AvxThreadPool::run()",
        [](void* p) { static_cast<AvxThreadPool*>(p)->execute_task(); }, arg);
}
