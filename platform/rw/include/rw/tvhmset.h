// RWTValHashMultiSet: an unordered collection of values that keeps duplicates, hashed by a
// caller-chosen function (RWTHasher, see tvhmap.h), and its iterator. Iteration visits
// equal values one after the other but in no promised order otherwise.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <unordered_set>

#include "rw/tvhmap.h"

template <class T, class H, class EQ>
class RWTValHashMultiSetIterator;

template <class T, class H = RWTHasher<T>, class EQ = std::equal_to<T>>
class RWTValHashMultiSet {
    struct Hash {
        H h;
        size_t operator()(const T& v) const { return static_cast<size_t>(h(v)); }
    };
    using Set = std::unordered_multiset<T, Hash, EQ>;

  public:
    explicit RWTValHashMultiSet(const H& h = H(), size_t buckets = 64) : set_(buckets, Hash{h}) {}
    explicit RWTValHashMultiSet(size_t buckets) : set_(buckets, Hash{H()}) {}

    // Adds the value, also when an equal one is present.
    void insert(const T& v) { set_.insert(v); }

    bool contains(const T& v) const { return set_.find(v) != set_.end(); }
    size_t occurrencesOf(const T& v) const { return set_.count(v); }
    // Copies an equal value into out; false when there is none.
    bool find(const T& v, T& out) const {
        auto it = set_.find(v);
        if (it == set_.end()) return false;
        out = *it;
        return true;
    }
    // Removes one value equal to v; false when there was none.
    bool remove(const T& v) {
        auto it = set_.find(v);
        if (it == set_.end()) return false;
        set_.erase(it);
        return true;
    }
    // Removes every value equal to v; how many went.
    size_t removeAll(const T& v) { return set_.erase(v); }
    void clear() { set_.clear(); }
    size_t entries() const { return set_.size(); }
    bool isEmpty() const { return set_.empty(); }
    void resize(size_t buckets) { set_.rehash(buckets); }

    auto begin() const { return set_.begin(); }
    auto end() const { return set_.end(); }

  private:
    friend class RWTValHashMultiSetIterator<T, H, EQ>;
    Set set_;
};

// Walks a multiset: each operator() moves to the next value and is false past the last.
template <class T, class H = RWTHasher<T>, class EQ = std::equal_to<T>>
class RWTValHashMultiSetIterator {
  public:
    explicit RWTValHashMultiSetIterator(const RWTValHashMultiSet<T, H, EQ>& s) : set_(&s) {}

    bool operator()() {
        if (!started_) {
            cur_ = set_->set_.begin();
            started_ = true;
        } else if (cur_ != set_->set_.end()) {
            ++cur_;
        }
        return cur_ != set_->set_.end();
    }
    const T& key() const {
        if (!started_ || cur_ == set_->set_.end())
            throw std::out_of_range("RWTValHashMultiSetIterator: no current value");
        return *cur_;
    }
    void reset() { started_ = false; }

  private:
    const RWTValHashMultiSet<T, H, EQ>* set_;
    typename RWTValHashMultiSet<T, H, EQ>::Set::const_iterator cur_{};
    bool started_ = false;
};
