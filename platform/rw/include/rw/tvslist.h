// RWTValSlist: a singly linked list of values, and its iterator.
#pragma once

#include <algorithm>
#include <iterator>
#include <list>
#include <stdexcept>

#include "rw/defs.h"

template <class T>
class RWTValSlistIterator;

template <class T>
class RWTValSlist {
  public:
    using value_type = T;
    using iterator = typename std::list<T>::iterator;
    using const_iterator = typename std::list<T>::const_iterator;

    void append(const T& v) { items_.push_back(v); }
    void prepend(const T& v) { items_.push_front(v); }
    void insert(const T& v) { items_.push_back(v); }  // same as append
    // Inserts before position i; i == entries() appends.
    void insertAt(size_t i, const T& v) {
        if (i > items_.size()) throw std::out_of_range("RWTValSlist: index out of range");
        items_.insert(std::next(items_.begin(), static_cast<std::ptrdiff_t>(i)), v);
    }

    size_t entries() const { return items_.size(); }
    bool isEmpty() const { return items_.empty(); }
    void clear() { items_.clear(); }

    // Element access; an empty list or an index past the end throws std::out_of_range.
    T& first() { return checked(0); }
    const T& first() const { return const_cast<RWTValSlist*>(this)->checked(0); }
    T& last() {
        if (items_.empty()) throw std::out_of_range("RWTValSlist: empty list");
        return items_.back();
    }
    const T& last() const { return const_cast<RWTValSlist*>(this)->last(); }
    T& at(size_t i) { return checked(i); }
    const T& at(size_t i) const { return const_cast<RWTValSlist*>(this)->checked(i); }
    T& operator[](size_t i) { return checked(i); }
    const T& operator[](size_t i) const { return const_cast<RWTValSlist*>(this)->checked(i); }

    // Removal from the ends returns the value; an empty list throws std::out_of_range.
    T get() { return removeFirst(); }
    T removeFirst() {
        T v = first();
        items_.pop_front();
        return v;
    }
    T removeLast() {
        T v = last();
        items_.pop_back();
        return v;
    }
    T removeAt(size_t i) {
        checked(i);
        auto it = std::next(items_.begin(), static_cast<std::ptrdiff_t>(i));
        T v = std::move(*it);
        items_.erase(it);
        return v;
    }

    // Searches compare with ==.
    bool contains(const T& v) const { return std::find(begin(), end(), v) != end(); }
    size_t index(const T& v) const {
        auto it = std::find(begin(), end(), v);
        return it == end() ? RW_NPOS : static_cast<size_t>(std::distance(begin(), it));
    }
    bool find(const T& v, T& found) const {
        auto it = std::find(begin(), end(), v);
        if (it == end()) return false;
        found = *it;
        return true;
    }
    // Removes the first equal value; false when there is none.
    bool remove(const T& v) {
        auto it = std::find(items_.begin(), items_.end(), v);
        if (it == items_.end()) return false;
        items_.erase(it);
        return true;
    }
    // Removes every equal value and returns how many went.
    size_t removeAll(const T& v) {
        size_t before = items_.size();
        items_.remove(v);
        return before - items_.size();
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    friend bool operator==(const RWTValSlist& a, const RWTValSlist& b) {
        return a.items_ == b.items_;
    }

  private:
    friend class RWTValSlistIterator<T>;
    T& checked(size_t i) {
        if (i >= items_.size()) throw std::out_of_range("RWTValSlist: index out of range");
        return *std::next(items_.begin(), static_cast<std::ptrdiff_t>(i));
    }

    std::list<T> items_;
};

// Walks a list: each operator() moves to the next item and is false past the last.
// remove() drops the current item; the walk continues with its successor.
template <class T>
class RWTValSlistIterator {
  public:
    explicit RWTValSlistIterator(RWTValSlist<T>& list) : list_(&list) {}

    bool operator()() {
        if (!started_) {
            cur_ = list_->items_.begin();
            started_ = true;
        } else if (removed_) {
            removed_ = false;
        } else if (cur_ != list_->items_.end()) {
            ++cur_;
        }
        return cur_ != list_->items_.end();
    }
    bool operator++() { return (*this)(); }

    // The current item; throws std::out_of_range when there is none.
    T& key() const {
        if (!started_ || removed_ || cur_ == list_->items_.end())
            throw std::out_of_range("RWTValSlistIterator: no current item");
        return *cur_;
    }
    bool remove() {
        if (!started_ || removed_ || cur_ == list_->items_.end()) return false;
        cur_ = list_->items_.erase(cur_);
        removed_ = true;
        return true;
    }
    void reset() {
        started_ = false;
        removed_ = false;
    }

  private:
    RWTValSlist<T>* list_;
    typename std::list<T>::iterator cur_{};
    bool started_ = false;
    bool removed_ = false;
};
