// VXMutex, VXMutexLock and AVXRecursiveLock.
#include <errno.h>

#include <cstdio>

#include "pmi/PMIException.h"
#include "pmi/ReservingCache.h"
#include "pmi/VXMutex.h"

void (*reserving_cache_wait_hook)() = nullptr;

namespace {

[[noreturn]] void fail(int number, int rc) {
    throw InvalidX(pmi_cat_text(number), rc).copy();
}

// Callers may give the recursive kind by its number on the platform the system was first
// written for (4, not a Linux kind); every other number is a Linux kind already.
constexpr Lock_Type kPortableRecursive = 4;

// The VXMutexes the thread holds: the dispatcher runs a brief descriptor callback on a
// waiting thread only when that thread holds none, so that the callback never enters a
// lock its own caller holds. Initial-exec: read and written on every lock, and a
// plain word of static TLS costs no call.
__attribute__((tls_model("initial-exec"))) thread_local int held_count = 0;

int linux_kind(Lock_Type type) {
    return type == kPortableRecursive ? PTHREAD_MUTEX_RECURSIVE : type;
}

}  // namespace

VXMutex::VXMutex() {
    int rc = pthread_mutex_init(&mutex_, nullptr);
    if (rc != 0) fail(515, rc);
}

VXMutex::VXMutex(Lock_Type type) {
    // The recursive kind, which every queue takes, from its static initializer: queues
    // are built for each request, and the attribute object costs more than the rest.
    if (linux_kind(type) == PTHREAD_MUTEX_RECURSIVE) {
        static const pthread_mutex_t recursive = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
        mutex_ = recursive;
        return;
    }
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) fail(516, rc);
    rc = pthread_mutexattr_settype(&attr, linux_kind(type));
    if (rc != 0) {
        pthread_mutexattr_destroy(&attr);
        fail(517, rc);
    }
    rc = pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) fail(515, rc);
}

VXMutex::~VXMutex() {
    int rc = pthread_mutex_destroy(&mutex_);
    if (rc != 0) {
        std::fprintf(stderr, pmi_cat_text(518), rc);
        std::fputc('\n', stderr);
    }
}

int vx_mutexes_held() noexcept {
    return held_count;
}

void VXMutex::lock() {
    int rc = pthread_mutex_lock(&mutex_);
    if (rc != 0) fail(519, rc);
    ++held_count;
}

bool VXMutex::try_lock() {
    if (pthread_mutex_trylock(&mutex_) != 0) return false;
    ++held_count;
    return true;
}

void VXMutex::unlock() {
    int rc = pthread_mutex_unlock(&mutex_);
    if (rc != 0) fail(520, rc);
    --held_count;
}

void VXMutex::unlock_nothrow() noexcept {
    int rc = pthread_mutex_unlock(&mutex_);
    if (rc == 0) {
        --held_count;
    } else {
        std::fprintf(stderr, pmi_cat_text(520), rc);
        std::fputc('\n', stderr);
    }
}

// The guard protects only the count: it is never held while waiting for the caller's
// mutex, so that the owner's unlock is not blocked by a thread waiting in lock. Only
// the owner of the caller's mutex changes the count, and it does so while holding it.
AVXRecursiveLock::AVXRecursiveLock() : count(0) {
    pthread_mutex_init(&guard, nullptr);
}

AVXRecursiveLock::~AVXRecursiveLock() {
    pthread_mutex_destroy(&guard);
}

void AVXRecursiveLock::lock(pthread_mutex_t& mutex) {
    int rc = pthread_mutex_lock(&mutex);
    if (rc == EDEADLK) {
        pthread_mutex_lock(&guard);
        ++count;
        pthread_mutex_unlock(&guard);
    } else if (rc != 0) {
        fail(519, rc);
    }
}

void AVXRecursiveLock::unlock(pthread_mutex_t& mutex) {
    pthread_mutex_lock(&guard);
    if (count > 0) {
        --count;
        pthread_mutex_unlock(&guard);
        return;
    }
    pthread_mutex_unlock(&guard);
    int rc = pthread_mutex_unlock(&mutex);
    if (rc != 0) fail(520, rc);
}
