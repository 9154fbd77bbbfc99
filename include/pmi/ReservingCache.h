// ReservingCache: a process-wide table whose first asker of a key reserves it and builds
// the value without any lock held, while later askers of the same key wait for that value
// instead of building it again.
//
//   ReservingCache<std::string, Oid> cache;
//   Oid v;
//   if (!cache.fetch(key, true, v)) {          // not cached: reserved for this thread
//       try { v = build(key); } catch (...) { cache.invalidate(key); throw; }
//       cache.store(key, v);                   // wakes the threads waiting for it
//   }
//
// An entry is reserved (a thread builds it), inited (a value is stored) or invalid (the
// build was given up). A store fills an entry in any state, also an invalid one. Waiting
// threads wake on store and on invalidate. A thread that finds an invalid entry, or one
// reserved by itself, builds the value itself.
//
// A builder may wait for a reply whose callback the scheduler queued on the pool thread
// that is waiting here for the builder's value: while it waits, that thread runs the
// callbacks queued behind it (looking again every 100 ms), so the two never wait for
// each other.
#pragma once

#include <pthread.h>
#include <time.h>

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "pmi/PMIException.h"

// Run by a thread while it waits for another thread's reservation. The scheduler of the
// thread-safe library sets it: on a pool thread it runs the callbacks queued behind the
// waiting one on its pools, as a blocking call inside a callback does. Null elsewhere.
extern void (*reserving_cache_wait_hook)();

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class ReservingCache {
  public:
    // Failures of the condition variables raise InvalidX with these texts (each takes the
    // error code, a file name and a line).
    struct Texts {
        const char* attr_init;
        const char* cond_init;
        const char* broadcast;
    };
    explicit ReservingCache(Texts t = {"pthread_condattr_init failed with reason code = %d (in %s line %d)",
                                       "pthread_cond_init failed with reason code = %d (in %s line %d)",
                                       "pthread_cond_broadcast failed with reason code = %d (in %s line %d)"})
        : texts_(t) {}
    ReservingCache(const ReservingCache&) = delete;
    ReservingCache& operator=(const ReservingCache&) = delete;

    // True with the value when one is stored. Otherwise false; with reserve, the key is
    // then reserved for the calling thread (which must store or invalidate it), after
    // waiting for another thread's reservation when there is one.
    bool fetch(const K& key, bool reserve, V& out) {
        std::shared_ptr<Entry> e;
        {
            std::lock_guard<std::mutex> l(lock_);
            auto it = map_.find(key);
            if (it == map_.end()) {
                if (reserve) {
                    auto n = std::make_shared<Entry>(texts_);
                    n->filler = pthread_self();
                    n->reserved = true;
                    map_.emplace(key, n);
                }
                return false;
            }
            e = it->second;
        }
        std::unique_lock<std::mutex> el(e->lock);
        if (reserve && !e->inited) {
            if (e->invalid || !e->reserved) {
                e->invalid = false;
                e->reserved = true;
                e->filler = pthread_self();
                return false;
            }
            if (pthread_equal(e->filler, pthread_self())) return false;
            while (!e->inited && !e->invalid && !e->dropped) {
                if (void (*serve)() = reserving_cache_wait_hook) {
                    el.unlock();
                    serve();
                    el.lock();
                }
                if (e->inited || e->invalid || e->dropped) break;
                timespec until;
                clock_gettime(CLOCK_MONOTONIC, &until);
                until.tv_nsec += 100 * 1000 * 1000;
                if (until.tv_nsec >= 1000 * 1000 * 1000) {
                    until.tv_nsec -= 1000 * 1000 * 1000;
                    ++until.tv_sec;
                }
                pthread_cond_timedwait(&e->cond, e->lock.native_handle(), &until);
            }
            if (!e->inited) {
                // The build failed or the entry was dropped: this thread builds it now.
                if (!e->dropped) {
                    e->invalid = false;
                    e->filler = pthread_self();
                }
                return false;
            }
        }
        if (!e->inited) return false;
        out = e->value;
        return true;
    }

    // Stores the value (replacing any) and wakes the waiting threads.
    void store(const K& key, const V& v) {
        std::shared_ptr<Entry> e;
        {
            std::lock_guard<std::mutex> l(lock_);
            auto it = map_.find(key);
            if (it == map_.end()) {
                auto n = std::make_shared<Entry>(texts_);
                n->value = v;
                n->inited = true;
                map_.emplace(key, n);
                return;
            }
            e = it->second;
        }
        std::lock_guard<std::mutex> el(e->lock);
        e->value = v;
        e->invalid = false;
        if (!e->inited) {
            e->inited = true;
            e->broadcast();
        }
    }

    // Gives up a reservation: the entry becomes invalid (a stored value stays) and the
    // waiting threads wake to build the value themselves.
    void invalidate(const K& key) {
        std::shared_ptr<Entry> e = find(key);
        if (!e) return;
        std::lock_guard<std::mutex> el(e->lock);
        if (e->inited) return;
        e->invalid = true;
        e->broadcast();
    }

    // Removes the entry (a stored value too); threads waiting for it build it themselves.
    void erase(const K& key) {
        std::shared_ptr<Entry> e;
        {
            std::lock_guard<std::mutex> l(lock_);
            auto it = map_.find(key);
            if (it == map_.end()) return;
            e = it->second;
            map_.erase(it);
        }
        drop(*e);
    }

    void clear() {
        std::unordered_map<K, std::shared_ptr<Entry>, Hash, Eq> old;
        {
            std::lock_guard<std::mutex> l(lock_);
            old.swap(map_);
        }
        for (auto& e : old) drop(*e.second);
    }

    size_t size() {
        std::lock_guard<std::mutex> l(lock_);
        return map_.size();
    }

  private:
    struct Entry {
        std::mutex lock;
        pthread_cond_t cond;
        V value{};
        bool inited = false;
        bool invalid = false;
        bool dropped = false;
        bool reserved = false;
        pthread_t filler{};
        const Texts& texts;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        explicit Entry(const Texts& t) : texts(t) {
            pthread_condattr_t attr;
            int rc = pthread_condattr_init(&attr);
            if (rc) throw new InvalidX(texts.attr_init, rc, __FILE__, __LINE__);
            rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
            if (rc == 0) rc = pthread_cond_init(&cond, &attr);
            pthread_condattr_destroy(&attr);
            if (rc) throw new InvalidX(texts.cond_init, rc, __FILE__, __LINE__);
        }
        ~Entry() { pthread_cond_destroy(&cond); }
        void broadcast() {
            int rc = pthread_cond_broadcast(&cond);
            if (rc) throw new InvalidX(texts.broadcast, rc, __FILE__, __LINE__);
        }
#pragma GCC diagnostic pop
    };

    std::shared_ptr<Entry> find(const K& key) {
        std::lock_guard<std::mutex> l(lock_);
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second;
    }
    static void drop(Entry& e) {
        std::lock_guard<std::mutex> el(e.lock);
        e.dropped = true;
        if (!e.inited) pthread_cond_broadcast(&e.cond);
    }

    Texts texts_;
    std::mutex lock_;
    std::unordered_map<K, std::shared_ptr<Entry>, Hash, Eq> map_;
};
