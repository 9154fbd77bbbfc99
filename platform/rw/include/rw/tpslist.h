// RWTPtrSlist: a singly linked list of pointers to T, and its iterator. The list does not own
// what it points to, except that clearAndDestroy deletes every item. Searches compare the
// pointed-to values with ==, not the pointers.
#pragma once

#include <algorithm>
#include <iterator>
#include <list>
#include <stdexcept>

#include "rw/defs.h"

template <class T>
class RWTPtrSlistIterator;

template <class T>
class RWTPtrSlist {
  public:
    using iterator = typename std::list<T*>::iterator;
    using const_iterator = typename std::list<T*>::const_iterator;

    void append(T* p) { items_.push_back(p); }
    void prepend(T* p) { items_.push_front(p); }
    void insert(T* p) { items_.push_back(p); }  // same as append
    void insertAt(size_t i, T* p) {
        if (i > items_.size()) throw std::out_of_range("RWTPtrSlist: index out of range");
        items_.insert(std::next(items_.begin(), static_cast<std::ptrdiff_t>(i)), p);
    }

    size_t entries() const { return items_.size(); }
    bool isEmpty() const { return items_.empty(); }
    void clear() { items_.clear(); }
    void clearAndDestroy() {
        std::list<T*> gone;
        gone.swap(items_);  // the list is already empty while the items are deleted
        for (T* p : gone) delete p;
    }

    // Element access; an index past the end throws std::out_of_range, an empty list gives
    // null for first and last.
    T* first() const { return items_.empty() ? nullptr : items_.front(); }
    T* last() const { return items_.empty() ? nullptr : items_.back(); }
    T* at(size_t i) const {
        if (i >= items_.size()) throw std::out_of_range("RWTPtrSlist: index out of range");
        return *std::next(items_.begin(), static_cast<std::ptrdiff_t>(i));
    }
    T* operator[](size_t i) const { return at(i); }

    // Removal returns the pointer, or null when the list is empty.
    T* get() { return removeFirst(); }
    T* removeFirst() {
        if (items_.empty()) return nullptr;
        T* p = items_.front();
        items_.pop_front();
        return p;
    }
    T* removeLast() {
        if (items_.empty()) return nullptr;
        T* p = items_.back();
        items_.pop_back();
        return p;
    }
    T* removeAt(size_t i) {
        T* p = at(i);
        items_.erase(std::next(items_.begin(), static_cast<std::ptrdiff_t>(i)));
        return p;
    }

    bool contains(const T* v) const { return find_it(v) != items_.end(); }
    T* find(const T* v) const {
        auto it = find_it(v);
        return it == items_.end() ? nullptr : *it;
    }
    size_t index(const T* v) const {
        auto it = find_it(v);
        return it == items_.end() ? RW_NPOS
                                  : static_cast<size_t>(std::distance(items_.begin(), it));
    }
    // Takes the first item equal to *v out of the list and returns it (null when none).
    T* remove(const T* v) {
        auto it = find_it(v);
        if (it == items_.end()) return nullptr;
        T* p = *it;
        items_.erase(it);
        return p;
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

  private:
    friend class RWTPtrSlistIterator<T>;
    const_iterator find_it(const T* v) const {
        if (!v) return items_.end();
        return std::find_if(items_.begin(), items_.end(),
                            [v](const T* p) { return p && *p == *v; });
    }

    std::list<T*> items_;
};

// Walks a list: each operator() returns the next item, or null past the last.
// remove() takes the current item out of the list; the walk continues with its successor.
template <class T>
class RWTPtrSlistIterator {
  public:
    explicit RWTPtrSlistIterator(RWTPtrSlist<T>& list) : list_(&list) {}

    T* operator()() {
        if (!started_) {
            cur_ = list_->items_.begin();
            started_ = true;
        } else if (removed_) {
            removed_ = false;
        } else if (cur_ != list_->items_.end()) {
            ++cur_;
        }
        return cur_ == list_->items_.end() ? nullptr : *cur_;
    }
    T* key() const {
        if (!started_ || removed_ || cur_ == list_->items_.end()) return nullptr;
        return *cur_;
    }
    T* remove() {
        if (!started_ || removed_ || cur_ == list_->items_.end()) return nullptr;
        T* p = *cur_;
        cur_ = list_->items_.erase(cur_);
        removed_ = true;
        return p;
    }
    void reset() {
        started_ = false;
        removed_ = false;
    }

  private:
    RWTPtrSlist<T>* list_;
    typename std::list<T*>::iterator cur_{};
    bool started_ = false;
    bool removed_ = false;
};
