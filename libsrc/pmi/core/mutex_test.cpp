// Tests of VXMutex and the recursive lock: levels of a recursive lock, try-lock on a held
// mutex, release by an exception, and failures raised with the catalogue's texts.
#include <errno.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "pmi/PMIException.h"
#include "pmi/VXMutex.h"

namespace {

// try_lock from a thread that is not the caller; releases the mutex again when it got it.
bool other_thread_can_lock(VXMutex& m) {
    return std::async(std::launch::async,
                      [&m] {
                          if (!m.try_lock()) return false;
                          m.unlock();
                          return true;
                      })
        .get();
}

bool other_thread_can_lock(pthread_mutex_t& m) {
    return std::async(std::launch::async,
                      [&m] {
                          if (pthread_mutex_trylock(&m) != 0) return false;
                          pthread_mutex_unlock(&m);
                          return true;
                      })
        .get();
}

std::string reason_of_throw(void (*f)()) {
    try {
        f();
    } catch (InvalidX* x) {
        std::unique_ptr<InvalidX> owned(x);
        return x->reason();
    }
    return "no throw";
}

TEST(VXMutex, RecursiveKindIsLockedAndReleasedPerLevel) {
    // The Linux constant, and 4, the number callers written for the first platform use.
    for (Lock_Type kind : {static_cast<Lock_Type>(PTHREAD_MUTEX_RECURSIVE), 4}) {
        VXMutex m(kind);
        m.lock();
        m.lock();
        EXPECT_FALSE(other_thread_can_lock(m)) << kind;
        m.unlock();
        EXPECT_FALSE(other_thread_can_lock(m)) << kind;
        m.unlock();
        EXPECT_TRUE(other_thread_can_lock(m)) << kind;
    }
}

TEST(VXMutex, TryLockOnHeldMutexIsFalseWithoutThrowing) {
    VXMutex m;
    ASSERT_TRUE(m.try_lock());
    EXPECT_FALSE(other_thread_can_lock(m));
    m.unlock();
    EXPECT_TRUE(other_thread_can_lock(m));
}

TEST(VXMutex, ScopedLockIsReleasedByException) {
    VXMutex m;
    try {
        VXMutexLock l(m);
        EXPECT_FALSE(other_thread_can_lock(m));
        throw std::runtime_error("leave the scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(other_thread_can_lock(m));

    // An explicit unlock inside the scope is not followed by a second one.
    VXMutex e(PTHREAD_MUTEX_ERRORCHECK);
    {
        VXMutexLock l(e);
        l.unlock();
        EXPECT_TRUE(other_thread_can_lock(e));
        l.lock();
    }
    EXPECT_TRUE(other_thread_can_lock(e));
}

TEST(VXMutex, FailuresThrowCatalogueTexts) {
    EXPECT_EQ(
        reason_of_throw([] { VXMutex bad(12345); }),
        "pthread_mutexattr_settype failed with reason code = " + std::to_string(EINVAL) + "\n");
    EXPECT_EQ(reason_of_throw([] {
                  VXMutex e(PTHREAD_MUTEX_ERRORCHECK);
                  e.unlock();
              }),
              "pthread_mutex_unlock failed with reason code = " + std::to_string(EPERM) + "\n");
    EXPECT_EQ(reason_of_throw([] {
                  VXMutex e(PTHREAD_MUTEX_ERRORCHECK);
                  VXMutexLock l(e);
                  e.lock();
              }),
              "pthread_mutex_lock failed with reason code = " + std::to_string(EDEADLK) + "\n");
}

TEST(AVXRecursiveLock, ThreeLevelsReleaseOnTheLastUnlock) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_t m;
    pthread_mutex_init(&m, &attr);
    pthread_mutexattr_destroy(&attr);

    AVXRecursiveLock r;
    r.lock(m);
    r.lock(m);
    r.lock(m);
    r.unlock(m);
    EXPECT_FALSE(other_thread_can_lock(m));
    r.unlock(m);
    EXPECT_FALSE(other_thread_can_lock(m));
    r.unlock(m);
    EXPECT_TRUE(other_thread_can_lock(m));

    // A waiter gets the mutex once the owner's levels are all released.
    r.lock(m);
    r.lock(m);
    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [&] {
        started.set_value();
        r.lock(m);
        r.unlock(m);
        return true;
    });
    started.get_future().wait();
    r.unlock(m);
    r.unlock(m);
    EXPECT_TRUE(waiter.get());
    EXPECT_TRUE(other_thread_can_lock(m));
    pthread_mutex_destroy(&m);
}

}  // namespace
