// Hash tables.
//
// HashImpl is a chained table of untyped key and value pointers with a
// caller-supplied compare function (0 means equal keys, as for strcmp),
// optional deleters, a recursive lock, a bucket array that doubles when more
// than 90% of its buckets are in use, and one built-in iteration cursor.
//
// A typed wrapper for keys K and values V computes the key's hash and casts:
//
//     struct FooKeyOps {                       // hash and compare of K
//         static uint32_t hash(Foo* k);
//         static int cmp(void* a, void* b);   // 0 when equal
//     };
//     VX_DECLARE_HASH(FooBar_hash, Foo, Bar, FooKeyOps);
//
// The cursor belongs to the table: two walks of one table at the same time
// disturb each other, and traverse, clear, hash_dump and the destructor reset
// it. A walk may destroy the entry it has just received and go on.
#pragma once

#include <cstdint>
#include <type_traits>

#include "pmi/DataUnit.h"
#include "pmi/VXMutex.h"

class HashImpl {
  public:
    using CompareFn = int (*)(void* a, void* b);
    using DeleteFn = void (*)(void* p);
    using TraverseFn = bool (*)(void* key, void* value, void* arg);

    // A null compare function compares the key pointers themselves.
    explicit HashImpl(CompareFn compare, DeleteFn key_deleter = nullptr,
                      DeleteFn value_deleter = nullptr);
    ~HashImpl();

    HashImpl(const HashImpl&) = delete;
    HashImpl& operator=(const HashImpl&) = delete;

    // The value stored under an equal key with the same hash, or null.
    void* fetch(void* key, uint32_t hash) const;
    // Stores the pair. An entry with an equal key takes the new key and value,
    // and the deleters are called on the old ones (unless the old pointer is
    // the new one), so the caller passes a key object of its own every time.
    // When no entry can be allocated it throws a ResourceLimX pointer.
    void store(void* key, uint32_t hash, void* value);
    // Removes the entry with an equal key, if any, calling the deleters.
    void destroy(void* key, uint32_t hash);
    // Removes every entry (deleters called); the bucket count stays.
    void clear();

    // Cursor walk: iterate resets it; next returns the following entry, or
    // false at the end (and resets, so that the next call starts over). next
    // takes no lock; hold get_lock() around a walk that other threads may
    // disturb, or use traverse.
    void iterate();
    bool next(void*& key, void*& value, uint32_t& hash);

    // Under the lock, calls fn for every entry until it returns false.
    void traverse(TraverseFn fn, void* arg);
    template <class R>
    requires(!std::is_same_v<R, bool>) void traverse(R (*fn)(void*, void*, void*), void* arg) {
        struct Ctx {
            R (*fn)(void*, void*, void*);
            void* arg;
        } ctx{fn, arg};
        traverse(
            [](void* k, void* v, void* c) -> bool {
                auto* x = static_cast<Ctx*>(c);
                return static_cast<bool>(x->fn(k, v, x->arg));
            },
            &ctx);
    }

    int32_t buckets() const { return mask_ + 1; }
    int32_t filled_buckets() const { return filled_; }
    int32_t split_limit() const { return limit_; }
    VXMutex& get_lock() const { return lock_; }

  private:
    struct Entry {
        Entry* next;
        void* key;
        void* value;
        uint32_t hash;
    };

    Entry* find(void* key, uint32_t hash, Entry** prev) const;
    bool equal(void* a, void* b) const { return compare_ ? compare_(a, b) == 0 : a == b; }
    void split();
    void destroy_all();

    CompareFn compare_;
    DeleteFn key_deleter_;
    DeleteFn value_deleter_;
    Entry** buckets_;
    int32_t mask_;
    int32_t filled_;
    int32_t limit_;
    int32_t cursor_bucket_;
    Entry* cursor_entry_;
    mutable VXMutex lock_;
};

// Hash of a C string: only the first 128 characters count; 0 for "".
uint32_t strhash(const char* s);
// Callbacks for C-string keys.
uint32_t hash_strhash(char* key);
int hash_strcmp(void* a, void* b);  // 0 when equal, 1 otherwise
// Callbacks for keys that are 32-bit numbers.
uint32_t hash_U32hash(uint32_t* key);
int hash_U32cmp(void* a, void* b);  // memcmp of the 4 bytes

// Resets the cursor and calls the printers (either may be null) on each key
// and value. Takes no lock.
void hash_dump(HashImpl& table, void (*key_printer)(void*), void (*value_printer)(void*));

template <class K, class V, class KeyOps>
class TypedHash {
  public:
    explicit TypedHash(HashImpl::DeleteFn key_deleter = nullptr,
                       HashImpl::DeleteFn value_deleter = nullptr)
        : impl_(&KeyOps::cmp, key_deleter, value_deleter) {}

    static uint32_t hash(K* key) { return static_cast<uint32_t>(KeyOps::hash(key)); }

    V* fetch(K* key) const { return static_cast<V*>(impl_.fetch(key, hash(key))); }
    void store(K* key, V* value) { impl_.store(key, hash(key), value); }
    void destroy(K* key) { impl_.destroy(key, hash(key)); }
    void destroy(K* key, uint32_t h) { impl_.destroy(key, h); }
    void clear() { impl_.clear(); }
    void iterate() { impl_.iterate(); }
    bool next(K*& key, V*& value) {
        uint32_t h;
        return next(key, value, h);
    }
    bool next(K*& key, V*& value, uint32_t& h) {
        void* k;
        void* v;
        if (!impl_.next(k, v, h)) return false;
        key = static_cast<K*>(k);
        value = static_cast<V*>(v);
        return true;
    }
    // fn(key, value, arg) returning a truth value.
    template <class R>
    void traverse(R (*fn)(K*, V*, void*), void* arg) {
        struct Ctx {
            R (*fn)(K*, V*, void*);
            void* arg;
        } ctx{fn, arg};
        impl_.traverse(
            [](void* k, void* v, void* c) -> bool {
                auto* x = static_cast<Ctx*>(c);
                return static_cast<bool>(x->fn(static_cast<K*>(k), static_cast<V*>(v), x->arg));
            },
            &ctx);
    }

    VXMutex& get_lock() const { return impl_.get_lock(); }
    HashImpl& impl() { return impl_; }
    const HashImpl& impl() const { return impl_; }

  private:
    HashImpl impl_;
};

#define VX_DECLARE_HASH(Name, K, V, KeyOps)       \
    class Name : public TypedHash<K, V, KeyOps> { \
      public:                                     \
        using TypedHash<K, V, KeyOps>::TypedHash; \
    }

// C-string keys. chardel frees with free(): keys and values stored in a
// charchar_hash are allocated with malloc or strdup.
uint32_t charhash(char* key);
int charcmp(void* a, void* b);
void chardel(void* p);
struct CharKeyOps {
    static uint32_t hash(char* key) { return charhash(key); }
    static int cmp(void* a, void* b) { return charcmp(a, b); }
};
// Settings and environment tables; keys and values are deleted with chardel.
class charchar_hash : public TypedHash<char, char, CharKeyOps> {
  public:
    charchar_hash() : TypedHash(&chardel, &chardel) {}
    charchar_hash(HashImpl::DeleteFn key_deleter, HashImpl::DeleteFn value_deleter)
        : TypedHash(key_deleter, value_deleter) {}
};

struct DataUnitKeyOps {
    static uint32_t hash(DataUnit* key) { return static_cast<uint32_t>(DataUnit::hash(key)); }
    static int cmp(void* a, void* b) { return DataUnit::equiv(a, b); }
};
struct U32KeyOps {
    static uint32_t hash(uint32_t* key) { return hash_U32hash(key); }
    static int cmp(void* a, void* b) { return hash_U32cmp(a, b); }
};

class TimeElem;
class DbgPerfData;
// Cache of the time conversion (no deleters).
VX_DECLARE_HASH(DataUnitTimeElem_hash, DataUnit, TimeElem, DataUnitKeyOps);
// Performance data, keyed by 32-bit numbers (deleters chosen by the owner).
VX_DECLARE_HASH(U32DbgPerfData_hash, uint32_t, DbgPerfData, U32KeyOps);
