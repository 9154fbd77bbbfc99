// Chained hash table with a doubling bucket array and one iteration cursor.
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "pmi/HashTable.h"
#include "pmi/PMIException.h"
#include "probe/probe.h"

namespace {

constexpr int32_t kInitialBuckets = 8;
// The bucket array stops doubling here: the mask is a signed 32-bit field.
constexpr int32_t kMaxBuckets = 1 << 30;

int32_t split_limit_of(int32_t mask) {
    return static_cast<int32_t>(int64_t{mask} * 90 / 100);
}

// Weight of the character at position i of a hashed string.
const int8_t kHashWeights[16] = {61, 59, 53, 47, 43, 41, 37, 31, 29, 23, 17, 13, 11, 7, 3, 1};

inline uint32_t mix(uint32_t h, int8_t c, int i) {
    return (h + static_cast<uint32_t>(int32_t{c} * kHashWeights[i & 15])) * 5u;
}

}  // namespace

HashImpl::HashImpl(CompareFn compare, DeleteFn key_deleter, DeleteFn value_deleter)
    : compare_(compare),
      key_deleter_(key_deleter),
      value_deleter_(value_deleter),
      buckets_(new Entry*[kInitialBuckets]()),
      mask_(kInitialBuckets - 1),
      filled_(0),
      limit_(split_limit_of(kInitialBuckets - 1)),
      cursor_bucket_(-1),
      cursor_entry_(nullptr),
      lock_(PTHREAD_MUTEX_RECURSIVE) {}

HashImpl::~HashImpl() {
    destroy_all();
    delete[] buckets_;
}

// The entry with this hash and an equal key, or null; *prev receives the
// entry before it in its chain (null when it is the chain's first).
HashImpl::Entry* HashImpl::find(void* key, uint32_t hash, Entry** prev) const {
    Entry* before = nullptr;
    Entry* e = buckets_[hash & static_cast<uint32_t>(mask_)];
    for (; e; before = e, e = e->next) {
        if (e->hash == hash && equal(key, e->key)) break;
    }
    if (prev) *prev = before;
    return e;
}

void* HashImpl::fetch(void* key, uint32_t hash) const {
    VX_PROBE2(hash_fetch, key, hash);
    VXMutexLock l(lock_);
    Entry* e = find(key, hash, nullptr);
    return e ? e->value : nullptr;
}

void HashImpl::store(void* key, uint32_t hash, void* value) {
    VX_PROBE2(hash_store, key, hash);
    VXMutexLock l(lock_);
    if (Entry* e = find(key, hash, nullptr)) {
        void* old_key = e->key;
        void* old_value = e->value;
        e->key = key;
        e->value = value;
        e->hash = hash;
        // The table must not free what it now holds.
        if (key_deleter_ && old_key && old_key != key) key_deleter_(old_key);
        if (value_deleter_ && old_value && old_value != value) value_deleter_(old_value);
        return;
    }
    Entry*& head = buckets_[hash & static_cast<uint32_t>(mask_)];
    bool was_empty = head == nullptr;
    Entry* e = new (std::nothrow) Entry{head, key, value, hash};
    if (!e) throw new ResourceLimX();
    head = e;
    if (was_empty && ++filled_ > limit_) split();
}

void HashImpl::split() {
    VX_PROBE1(hash_split, mask_ + 1);
    int32_t n = mask_ + 1;
    if (n >= kMaxBuckets) return;
    Entry** grown = new (std::nothrow) Entry*[2 * static_cast<size_t>(n)]();
    if (!grown) return;  // keep the current array; chains just get longer
    std::memcpy(grown, buckets_, sizeof(Entry*) * n);
    delete[] buckets_;
    buckets_ = grown;
    mask_ = 2 * n - 1;
    limit_ = split_limit_of(mask_);
    const uint32_t mask = static_cast<uint32_t>(mask_);
    for (int32_t i = 0; i < n; ++i) {
        if (!buckets_[i]) continue;
        Entry** at = &buckets_[i];
        while (Entry* e = *at) {
            if (static_cast<int32_t>(e->hash & mask) == i) {
                at = &e->next;
                continue;
            }
            *at = e->next;
            Entry*& dest = buckets_[i + n];
            if (!dest) ++filled_;
            e->next = dest;
            dest = e;
        }
        if (!buckets_[i]) --filled_;
    }
}

void HashImpl::destroy(void* key, uint32_t hash) {
    VX_PROBE2(hash_destroy, key, hash);
    VXMutexLock l(lock_);
    Entry* prev;
    Entry* e = find(key, hash, &prev);
    if (!e) return;
    Entry*& head = buckets_[hash & static_cast<uint32_t>(mask_)];
    if (prev) {
        prev->next = e->next;
    } else {
        head = e->next;
        if (!head) --filled_;
    }
    if (e == cursor_entry_) {
        // Step the cursor back so that the next `next` returns e's successor.
        cursor_entry_ = prev;
        if (!prev && cursor_bucket_ >= 0) --cursor_bucket_;
    }
    // Unlinked before the deleters run, so that they may use the table.
    if (key_deleter_ && e->key) key_deleter_(e->key);
    if (value_deleter_ && e->value) value_deleter_(e->value);
    delete e;
}

void HashImpl::destroy_all() {
    iterate();
    if (filled_ == 0) return;
    for (int32_t i = 0; i <= mask_; ++i) {
        while (Entry* e = buckets_[i]) {
            buckets_[i] = e->next;
            if (key_deleter_ && e->key) key_deleter_(e->key);
            if (value_deleter_ && e->value) value_deleter_(e->value);
            delete e;
        }
    }
    filled_ = 0;
}

void HashImpl::clear() {
    VX_PROBE0(hash_clear);
    VXMutexLock l(lock_);
    destroy_all();
}

void HashImpl::iterate() {
    VX_PROBE0(hash_iterate);
    cursor_bucket_ = -1;
    cursor_entry_ = nullptr;
}

bool HashImpl::next(void*& key, void*& value, uint32_t& hash) {
    VX_PROBE0(hash_next);
    Entry* e = cursor_entry_ ? cursor_entry_->next : nullptr;
    while (!e) {
        if (++cursor_bucket_ > mask_) {
            iterate();
            return false;
        }
        e = buckets_[cursor_bucket_];
    }
    cursor_entry_ = e;
    key = e->key;
    value = e->value;
    hash = e->hash;
    return true;
}

void HashImpl::traverse(TraverseFn fn, void* arg) {
    VX_PROBE0(hash_traverse);
    VXMutexLock l(lock_);
    iterate();
    void* key;
    void* value;
    uint32_t hash;
    while (next(key, value, hash)) {
        if (!fn(key, value, arg)) break;
    }
}

uint32_t strhash(const char* s) {
    VX_PROBE1(hash_strhash, s);
    uint32_t h = 0;
    for (int i = 0; i < 128 && s[i]; ++i) h = mix(h, static_cast<int8_t>(s[i]), i);
    return h;
}

uint32_t hash_strhash(char* key) {
    return strhash(key);
}

int hash_strcmp(void* a, void* b) {
    VX_PROBE2(hash_strcmp, a, b);
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0 ? 0 : 1;
}

uint32_t hash_U32hash(uint32_t* key) {
    VX_PROBE1(hash_u32hash, key);
    uint32_t v = *key;
    uint32_t h = 0;
    for (int i = 0; i < 4; ++i) h = mix(h, static_cast<int8_t>(v >> (24 - 8 * i)), i);
    return h;
}

int hash_U32cmp(void* a, void* b) {
    VX_PROBE2(hash_u32cmp, a, b);
    return std::memcmp(a, b, sizeof(uint32_t));
}

void hash_dump(HashImpl& table, void (*key_printer)(void*), void (*value_printer)(void*)) {
    VX_PROBE1(hash_dump, &table);
    table.iterate();
    void* key;
    void* value;
    uint32_t hash;
    while (table.next(key, value, hash)) {
        if (key_printer) key_printer(key);
        if (value_printer) value_printer(value);
    }
}

uint32_t charhash(char* key) {
    return strhash(key);
}
int charcmp(void* a, void* b) {
    return hash_strcmp(a, b);
}
void chardel(void* p) {
    std::free(p);
}
