// RWTValHashMultiSet: a hashed collection of values that keeps duplicates, built with a
// hash-function object (RWTHasher). Its iteration order is the order
// of its buckets; callers rely on no particular order.
#pragma once

#include <cstddef>
#include <functional>
#include <unordered_set>

#include "rw/tvhmap.h"  // RWTHasher

template <class T, class H = RWTHasher<T>, class EQ = std::equal_to<T>>
class RWTValHashMultiSet {
    struct Hash {
        H h;
        size_t operator()(const T& v) const { return static_cast<size_t>(h(v)); }
    };

  public:
    explicit RWTValHashMultiSet(const H& h = H(), size_t buckets = 64)
        : set_(buckets, Hash{h}, EQ()) {}
    void insert(const T& v) { set_.insert(v); }
    bool contains(const T& v) const { return set_.find(v) != set_.end(); }
    size_t occurrencesOf(const T& v) const { return set_.count(v); }
    size_t entries() const { return set_.size(); }
    bool isEmpty() const { return set_.empty(); }
    void clear() { set_.clear(); }
    // Removes one occurrence; false when there is none.
    bool remove(const T& v) {
        auto it = set_.find(v);
        if (it == set_.end()) return false;
        set_.erase(it);
        return true;
    }
    size_t removeAll(const T& v) { return set_.erase(v); }

    typedef typename std::unordered_multiset<T, Hash, EQ>::const_iterator const_iterator;
    const_iterator begin() const { return set_.begin(); }
    const_iterator end() const { return set_.end(); }

  private:
    std::unordered_multiset<T, Hash, EQ> set_;
};
