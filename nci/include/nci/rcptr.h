// Intrusive reference counting for the library's handle-and-body classes:
//
//   RCObject               base of a counted body; deleted by its last release
//   RCPtr<T>               a handle holding one reference to a T (null: empty)
//   NullPointerException   raised by operator-> on an empty handle
//
// A reference can travel through untyped callback data: `ref` hands one out as a
// void pointer, and the receiver adopts it with RCPtr's constructor from void*.
// Counts are plain integers: the library runs on one thread.
#pragma once

#include "pmi/PMIException.h"

class RCObject {
  public:
    RCObject() = default;
    RCObject(const RCObject&) = delete;
    RCObject& operator=(const RCObject&) = delete;
    virtual ~RCObject() = 0;

    void add_ref() { ++count_; }
    void remove_ref() {
        if (--count_ == 0) delete this;
    }
    // One more reference, handed out as the body's address.
    void* ref() {
        add_ref();
        return this;
    }
    int ref_count() const { return count_; }

  private:
    int count_ = 0;
};

inline RCObject::~RCObject() = default;

class NullPointerException : public VXException {
  public:
    explicit NullPointerException(const char* reason)
        : VXException("NullPointerException", reason) {}
    NullPointerException(const NullPointerException& o) = default;
    ~NullPointerException() override = default;
    [[noreturn]] void raise() const override { throw NullPointerException(*this); }
};

template <class T>
class RCPtr {
  public:
    RCPtr(T* body = nullptr) : p_(body) { init(); }
    // Adopts a reference that `ref` handed out: no reference is added.
    explicit RCPtr(void* adopted) : p_(static_cast<T*>(static_cast<RCObject*>(adopted))) {}
    RCPtr(const RCPtr& o) : p_(o.p_) { init(); }
    RCPtr& operator=(const RCPtr& o) {
        if (p_ == o.p_) return *this;
        T* old = p_;
        p_ = o.p_;
        init();
        if (old) old->remove_ref();
        return *this;
    }
    ~RCPtr() {
        if (p_) p_->remove_ref();
    }

    T* operator->() const {
        if (!p_)
            ::raise(NullPointerException(
                "Null pointer is being accessed for a reference counted object\n"));
        return p_;
    }
    operator void*() const { return p_; }
    int operator!() const { return p_ == nullptr; }
    int operator==(const RCPtr& o) const { return p_ == o.p_; }
    int operator!=(const RCPtr& o) const { return p_ != o.p_; }
    T* get() const { return p_; }

  private:
    void init() {
        if (p_) p_->add_ref();
    }

    T* p_;
};
