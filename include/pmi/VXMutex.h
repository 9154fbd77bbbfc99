// Mutexes of the management API: POSIX mutexes whose failures become exceptions.
#pragma once

#include <pthread.h>

// Mutex kind handed to pthread_mutexattr_settype (PTHREAD_MUTEX_RECURSIVE,
// PTHREAD_MUTEX_ERRORCHECK, ...); 4, the recursive kind's number on the platform the
// system was first written for, also means PTHREAD_MUTEX_RECURSIVE.
typedef int Lock_Type;

// A POSIX mutex. Every failing POSIX call throws a heap InvalidX* whose reason is the
// catalogue text for the failing call, formatted with the error number.
class VXMutex {
  public:
    VXMutex();
    explicit VXMutex(Lock_Type type);
    // A failing pthread_mutex_destroy (a mutex still locked) is reported on standard
    // error; a destructor never throws.
    ~VXMutex();

    VXMutex(const VXMutex&) = delete;
    VXMutex& operator=(const VXMutex&) = delete;

    void lock();
    void unlock();
    // True when the mutex was taken; never throws.
    bool try_lock();
    // The POSIX mutex itself, for condition waits.
    pthread_mutex_t& get_mutex() { return mutex_; }

    // Unlock for destructors: a failure is reported on standard error, never thrown.
    void unlock_nothrow() noexcept;

  private:
    pthread_mutex_t mutex_;
};

// Scoped lock: locks in the constructor, unlocks in the destructor. The lock counts
// the levels it holds, so an explicit unlock before the end of the scope is not
// followed by a second unlock of a mutex that is no longer held.
class VXMutexLock {
  public:
    explicit VXMutexLock(VXMutex& m) : mutex_(&m) {
        mutex_->lock();
        held_ = 1;
    }
    ~VXMutexLock() {
        while (held_ > 0) {
            --held_;
            mutex_->unlock_nothrow();
        }
    }

    VXMutexLock(const VXMutexLock&) = delete;
    VXMutexLock& operator=(const VXMutexLock&) = delete;

    void lock() {
        mutex_->lock();
        ++held_;
    }
    void unlock() {
        mutex_->unlock();
        --held_;
    }
    bool try_lock() {
        if (!mutex_->try_lock()) return false;
        ++held_;
        return true;
    }

  private:
    VXMutex* mutex_;
    int held_ = 0;
};

// Recursion over an error-checking mutex owned by the caller: a lock by the owner that
// the mutex refuses with EDEADLK counts one more level, and unlock releases the mutex
// only when the count is back at zero.
class AVXRecursiveLock {
  public:
    AVXRecursiveLock();
    ~AVXRecursiveLock();

    AVXRecursiveLock(const AVXRecursiveLock&) = delete;
    AVXRecursiveLock& operator=(const AVXRecursiveLock&) = delete;

    void lock(pthread_mutex_t& mutex);
    void unlock(pthread_mutex_t& mutex);

  private:
    int count;
    pthread_mutex_t guard;
};
