// RWTValOrderedVector: a growable array of values kept in insertion order.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "rw/defs.h"

template <class T>
class RWTValOrderedVector {
  public:
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    RWTValOrderedVector() = default;
    explicit RWTValOrderedVector(size_t capacity) { items_.reserve(capacity); }

    void insert(const T& v) { items_.push_back(v); }  // same as append
    void append(const T& v) { items_.push_back(v); }
    void prepend(const T& v) { items_.insert(items_.begin(), v); }
    void insertAt(size_t i, const T& v) {
        if (i > items_.size()) throw std::out_of_range("RWTValOrderedVector: index out of range");
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i), v);
    }

    size_t entries() const { return items_.size(); }
    size_t length() const { return items_.size(); }
    bool isEmpty() const { return items_.empty(); }
    void clear() { items_.clear(); }

    // Checked element access: an index past the end throws std::out_of_range.
    T& operator[](size_t i) { return items_.at(i); }
    const T& operator[](size_t i) const { return items_.at(i); }
    T& at(size_t i) { return items_.at(i); }
    const T& at(size_t i) const { return items_.at(i); }
    T& first() { return items_.at(0); }
    const T& first() const { return items_.at(0); }
    T& last() { return items_.at(items_.size() - 1); }
    const T& last() const { return items_.at(items_.size() - 1); }

    bool contains(const T& v) const { return index(v) != RW_NPOS; }
    size_t index(const T& v) const {
        auto it = std::find(items_.begin(), items_.end(), v);
        return it == items_.end() ? RW_NPOS : static_cast<size_t>(it - items_.begin());
    }
    // Removes the first equal value; false when there is none.
    bool remove(const T& v) {
        size_t i = index(v);
        if (i == RW_NPOS) return false;
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    T removeAt(size_t i) {
        T v = items_.at(i);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
        return v;
    }
    T removeFirst() { return removeAt(0); }
    T removeLast() { return removeAt(items_.size() - 1); }

    const T* data() const { return items_.data(); }
    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

  private:
    std::vector<T> items_;
};
