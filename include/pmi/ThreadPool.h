// Thread pool of the thread-safe library: a fixed set of worker threads that run
// AvxTasks taken from an AvxThSafeQueue, the blocking thread-safe queue. The
// scheduler's descriptor pools are pools of one thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "pmi/PMIException.h"

// Exceptions of the threading utilities: the message is "MTVXException : " and the text.
class MTVXException : public VXException {
  public:
    explicit MTVXException(const char* text) : VXException("MTVXException", text) {}
    MTVXException(const MTVXException& o) = default;
    const char* why() const override { return what(); }
    [[noreturn]] void raise() const override { throw MTVXException(*this); }
    virtual VXException* clone() const { return new MTVXException(*this); }
};

class AVXTHRQueueClosedException : public MTVXException {
  public:
    explicit AVXTHRQueueClosedException(const char* text)
        : MTVXException(("AVXTHRQueueClosedException: " + std::string(text ? text : "")).c_str()) {}
    AVXTHRQueueClosedException(const AVXTHRQueueClosedException& o) = default;
    [[noreturn]] void raise() const override { throw AVXTHRQueueClosedException(*this); }
    VXException* clone() const override { return new AVXTHRQueueClosedException(*this); }
};

class AVXTHRPoolException : public MTVXException {
  public:
    explicit AVXTHRPoolException(const char* text)
        : MTVXException(("AVXTHRPoolException: " + std::string(text ? text : "")).c_str()) {}
    AVXTHRPoolException(const AVXTHRPoolException& o) = default;
    [[noreturn]] void raise() const override { throw AVXTHRPoolException(*this); }
    VXException* clone() const override { return new AVXTHRPoolException(*this); }
};

// Blocking queue for any number of readers and writers. `maximum` 0 means no limit.
template <class T>
class AvxThSafeQueue {
  public:
    explicit AvxThSafeQueue(int maximum = 0) : maximum_(maximum) {}
    AvxThSafeQueue(const AvxThSafeQueue&) = delete;
    AvxThSafeQueue& operator=(const AvxThSafeQueue&) = delete;

    // The oldest entry, waiting while the queue is empty. Entries left in a closed queue
    // are still delivered; a reader that finds the queue closed and empty, or that was
    // waiting when it was closed, gets AVXTHRQueueClosedException "read_w():".
    T read_w() {
        std::unique_lock<std::mutex> lk(lock_);
        if (closed_ && entries_.empty()) throw AVXTHRQueueClosedException("read_w():");
        for (;;) {
            if (!entries_.empty()) {
                T e = entries_.front();
                entries_.pop_front();
                full_ = false;
                not_full_.notify_one();
                return e;
            }
            not_empty_.wait(lk);
            if (closed_) throw AVXTHRQueueClosedException("read_w():");
        }
    }

    // The oldest entry and true, or false at once when the queue is empty.
    bool try_read(T& out) {
        std::lock_guard<std::mutex> lk(lock_);
        if (entries_.empty()) return false;
        out = entries_.front();
        entries_.pop_front();
        full_ = false;
        not_full_.notify_one();
        return true;
    }

    // Appends, waiting while the queue is full; AVXTHRQueueClosedException "write_w():"
    // when the queue is (or becomes) closed.
    void write_w(const T& entry) {
        std::unique_lock<std::mutex> lk(lock_);
        if (closed_) throw AVXTHRQueueClosedException("write_w():");
        while (full_) {
            not_full_.wait(lk);
            if (closed_) throw AVXTHRQueueClosedException("write_w():");
        }
        entries_.push_back(entry);
        full_ = maximum_ != 0 && static_cast<int>(entries_.size()) >= maximum_;
        not_empty_.notify_one();
    }

    void close() {
        std::lock_guard<std::mutex> lk(lock_);
        closed_ = true;
        not_full_.notify_all();
        not_empty_.notify_all();
    }

    // Removes and returns the entries still queued (for discarding them).
    std::deque<T> take_all() {
        std::lock_guard<std::mutex> lk(lock_);
        std::deque<T> out;
        out.swap(entries_);
        full_ = false;
        not_full_.notify_all();
        return out;
    }

    bool is_closed() const {
        std::lock_guard<std::mutex> lk(lock_);
        return closed_;
    }

  private:
    mutable std::mutex lock_;
    bool full_ = false;
    bool closed_ = false;
    int maximum_;
    std::condition_variable not_full_;
    std::condition_variable not_empty_;
    std::deque<T> entries_;
};

// A unit of work. Once handed to a pool the task belongs to it and is deleted after it ran.
class AvxTask {
  public:
    virtual ~AvxTask() {}
    virtual void execute() = 0;
};

class AvxThreadPool {
  public:
    // Only the task queue; no threads.
    AvxThreadPool();
    // Starts n worker threads; set-up failures throw AVXTHRPoolException after the
    // threads already started have been stopped and joined.
    explicit AvxThreadPool(unsigned n);
    // Shuts the pool down if that has not been done.
    ~AvxThreadPool();

    AvxThreadPool(const AvxThreadPool&) = delete;
    AvxThreadPool& operator=(const AvxThreadPool&) = delete;

    // Queues the task (a null task is ignored); never blocks. A closed pool throws
    // AVXTHRPoolException "run_task_in_thread:" followed by the queue's why().
    void run_task_in_thread(AvxTask* task);
    // The same, holding the task until the queue has taken it: when the pool is closed
    // the exception passes and the task is deleted, not lost.
    void run_task_in_thread(std::unique_ptr<AvxTask> task);

    // The oldest queued task, taken from the queue to run on the caller's thread (a
    // worker busy with a task that waits for those queued behind it); null when none.
    std::unique_ptr<AvxTask> take_queued() {
        AvxTask* t = nullptr;
        return std::unique_ptr<AvxTask>(queue_.try_read(t) ? t : nullptr);
    }

    // Stops the workers after their current task, joins them and deletes the tasks that
    // were still queued.
    void shutdown();
    bool isShutdown() const { return shutdown_.load(); }

    // Worker thread body (argument: the pool).
    static void* run(void* pool);
    void execute_task();

  private:
    struct ThreadRecord {
        pthread_t id;
        bool started;
    };

    ThreadRecord* threads_ = nullptr;
    std::atomic<bool> shutdown_{false};
    int num_threads_ = 0;
    AvxThSafeQueue<AvxTask*> queue_;
};
