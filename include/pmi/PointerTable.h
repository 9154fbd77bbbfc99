// A table of pointers found by a hash of what they point to: one array of pointers with
// open addressing (linear probing, deletion by shifting the entries behind back), so
// that an entry costs one pointer in the array instead of a node of the heap and a
// bucket. The caller keeps the key in the element and gives its hash: `hash_of(p)` when
// the table grows, the hash of the key looked for and a `match(p)` to find one.
//
//   PointerTable<Child> t;
//   t.insert(c, c->key_hash, hash_of);
//   Child* c = t.find(h, [&](Child* c) { return c->key_hash == h && ...; });
//   t.erase(c, c->key_hash, hash_of);
//
// Elements may share a hash and keys (a multi-set of distinct pointers). The array is
// at most three quarters full and doubles when it would be fuller; it is never made
// smaller while the table has entries, and freed when it has none left. Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

template <class T>
class PointerTable {
  public:
    PointerTable() = default;
    PointerTable(const PointerTable&) = delete;
    PointerTable& operator=(const PointerTable&) = delete;

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // Enters p (not in the table) under hash h; false when the array cannot grow.
    template <class HashOf>
    bool insert(T* p, size_t h, HashOf hash_of) {
        if ((count_ + 1) * 4 > cap_ * 3 && !grow(hash_of)) return false;
        place(p, h);
        ++count_;
        return true;
    }

    // The first element under hash h that `match` accepts; null when there is none.
    template <class Match>
    T* find(size_t h, Match match) const {
        if (!count_) return nullptr;
        for (size_t i = home_of(h);; i = (i + 1) & (cap_ - 1)) {
            T* p = slots_[i];
            if (!p) return nullptr;
            if (match(p)) return p;
        }
    }

    // Takes p (entered under hash h) out; false when it is not in the table.
    template <class HashOf>
    bool erase(T* p, size_t h, HashOf hash_of) {
        if (!count_) return false;
        size_t i = home_of(h);
        for (;; i = (i + 1) & (cap_ - 1)) {
            if (!slots_[i]) return false;
            if (slots_[i] == p) break;
        }
        // Entries behind the gap that probed past it move back into it.
        for (size_t j = (i + 1) & (cap_ - 1); slots_[j]; j = (j + 1) & (cap_ - 1)) {
            const size_t home = home_of(hash_of(slots_[j]));
            // j's entry stays when its home lies in (i, j], cyclically.
            const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
            if (stays) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = nullptr;
        if (--count_ == 0) clear();
        return true;
    }

    // Every element, in no particular order.
    template <class Each>
    void for_each(Each each) const {
        for (size_t i = 0; i < cap_; ++i)
            if (slots_[i]) each(slots_[i]);
    }

    void clear() {
        slots_.reset();
        cap_ = count_ = 0;
    }

  private:
    // The slot a hash starts at; the hash is mixed first, so that hashes that differ only
    // in their high bits do not pile up in one run of slots.
    size_t home_of(size_t h) const {
        uint64_t x = h;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        return size_t(x) & (cap_ - 1);
    }
    void place(T* p, size_t h) {
        size_t i = home_of(h);
        while (slots_[i]) i = (i + 1) & (cap_ - 1);
        slots_[i] = p;
    }

    template <class HashOf>
    bool grow(HashOf hash_of) {
        const size_t cap = cap_ ? cap_ * 2 : 8;
        std::unique_ptr<T*[]> old(slots_.release());
        const size_t old_cap = cap_;
        slots_.reset(new (std::nothrow) T*[cap]());
        if (!slots_) {
            slots_.reset(old.release());
            return false;
        }
        cap_ = cap;
        for (size_t i = 0; i < old_cap; ++i)
            if (old[i]) place(old[i], hash_of(old[i]));
        return true;
    }

    std::unique_ptr<T*[]> slots_;
    size_t cap_ = 0;  // a power of two, or 0 with no array
    size_t count_ = 0;
};
