// Intrusive queues.
//
// A queue is a circular, doubly linked list of objects that derive from
// QueueElem; the queue never allocates or frees its elements. Each queue has
// its own recursive lock, so its operations may be called from any thread and
// may nest (for example inside the function given to traverse) in the thread
// that already holds it. A queue built with kQueueUnlocked takes no lock: for a
// queue that only ever changes under a lock of its owner (or on one thread), where
// a lock of its own would be taken and given back for nothing.
//
// For an element class E (derived from QueueElem) the typed queue EQueue is
// declared next to E with
//
//     VX_DECLARE_QUEUE(E);      // declares class EQueue : public TypedQueue<E>
//
// and offers the same operations with E* in place of QueueElem*.
#pragma once

#include <type_traits>
#include <utility>

#include "pmi/VXAssert.h"
#include "pmi/VXMutex.h"

class QueueElem {
  public:
    QueueElem() : next(nullptr), prev(nullptr) {}
    // A copy of an element is a new object and is in no queue; assigning an
    // element keeps the target's own place in its queue.
    QueueElem(const QueueElem&) : next(nullptr), prev(nullptr) {}
    QueueElem& operator=(const QueueElem&) { return *this; }

    // The element after this one in its queue (the first after the last) and
    // the one before it; both null exactly while the element is in no queue.
    QueueElem* next;
    QueueElem* prev;
};

struct QueueUnlocked {};
inline constexpr QueueUnlocked kQueueUnlocked{};

class QueueImpl {
  public:
    using TraverseFn = bool (*)(QueueElem* elem, void* arg);

    QueueImpl();
    explicit QueueImpl(QueueUnlocked);
    // Reports a queue that still holds elements on cfm_error; the elements
    // are left as they are.
    ~QueueImpl();

    // Two queue objects on one ring would guard it with two locks; queues are
    // therefore never copied.
    QueueImpl(const QueueImpl&) = delete;
    QueueImpl& operator=(const QueueImpl&) = delete;

    QueueElem* enq(QueueElem* qe);                   // append at the tail
    QueueElem* prq(QueueElem* qe);                   // insert at the head
    QueueElem* inq(QueueElem* oqe, QueueElem* nqe);  // insert nqe before oqe
    QueueElem* apq(QueueImpl& q);   // move q's elements to our tail; q's former first
    QueueElem* ppq(QueueImpl& q);   // move q's elements to our front; q's former first
    QueueElem* deq();               // remove the head; null when empty
    QueueElem* exq(QueueElem* qe);  // remove qe, which must be in this queue

    // The first element, read without the lock.
    QueueElem* fiq() const { return head_; }
    QueueElem* liq() const;
    QueueElem* niq(QueueElem* qe) const;  // null after the last
    QueueElem* piq(QueueElem* qe) const;  // null before the first
    int nmq() const;

    // Calls fn for each element from the first on until it returns false or
    // the ring has been walked once. fn may use this queue (the lock is
    // recursive) but must not unlink the element it receives; if it does, the
    // walk ends there.
    void traverse(TraverseFn fn, void* arg);

    template <class R>
    requires(!std::is_same_v<R, bool>) void traverse(R (*fn)(QueueElem*, void*), void* arg) {
        struct Ctx {
            R (*fn)(QueueElem*, void*);
            void* arg;
        } ctx{fn, arg};
        traverse(
            [](QueueElem* e, void* c) -> bool {
                auto* x = static_cast<Ctx*>(c);
                return static_cast<bool>(x->fn(e, x->arg));
            },
            &ctx);
    }

    // The queue's lock, for code that walks the queue element by element
    // while other threads may change it (an unlocked queue's operations ignore it).
    VXMutex& get_lock() const { return lock_; }
    bool locked() const { return locked_; }

  private:
    // Holds the queue's lock for a scope, unless the queue is unlocked.
    class Guard {
      public:
        explicit Guard(const QueueImpl& q) : m_(q.locked_ ? &q.lock_ : nullptr) {
            if (m_) m_->lock();
        }
        ~Guard() {
            if (m_) m_->unlock_nothrow();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        VXMutex* m_;
    };

    void unlink(QueueElem* qe);
    QueueElem* join(QueueImpl& q, bool front);

    QueueElem* head_;
    mutable VXMutex lock_;
    const bool locked_ = true;
};

// Taken before the two queue locks whenever two queues are joined, so that
// joins in opposite directions cannot deadlock.
extern VXMutex G_QLock;

template <class E>
class TypedQueue {
  public:
    TypedQueue() = default;
    explicit TypedQueue(QueueUnlocked u) : impl_(u) {}
    TypedQueue(const TypedQueue&) = delete;
    TypedQueue& operator=(const TypedQueue&) = delete;

    // An element put in a queue may be taken, and freed, by another thread the moment the
    // queue's lock is free, before the insertion has returned: the insertions give back the
    // pointer they were handed rather than convert the queue's link pointer back, so that
    // nothing looks at the element again (a checked downcast reads the element's type).
    E* enq(E* qe) {
        impl_.enq(qe);
        return qe;
    }
    E* prq(E* qe) {
        impl_.prq(qe);
        return qe;
    }
    E* inq(E* oqe, E* nqe) {
        impl_.inq(oqe, nqe);
        return nqe;
    }
    E* apq(TypedQueue& q) { return cast(impl_.apq(q.impl_)); }
    E* ppq(TypedQueue& q) { return cast(impl_.ppq(q.impl_)); }
    E* deq() { return cast(impl_.deq()); }
    E* exq(E* qe) { return cast(impl_.exq(qe)); }
    E* fiq() const { return cast(impl_.fiq()); }
    E* liq() const { return cast(impl_.liq()); }
    E* niq(E* qe) const { return cast(impl_.niq(qe)); }
    E* piq(E* qe) const { return cast(impl_.piq(qe)); }
    int nmq() const { return impl_.nmq(); }

    // fn(element, arg) returning a truth value (bool, char, int ...).
    template <class R>
    void traverse(R (*fn)(E*, void*), void* arg) {
        struct Ctx {
            R (*fn)(E*, void*);
            void* arg;
        } ctx{fn, arg};
        impl_.traverse(
            [](QueueElem* e, void* c) -> bool {
                auto* x = static_cast<Ctx*>(c);
                return static_cast<bool>(x->fn(static_cast<E*>(e), x->arg));
            },
            &ctx);
    }

    // Any callable taking E* and returning a truth value.
    template <class F>
    requires std::is_invocable_v<F&, E*>
    void traverse(F&& f) {
        impl_.traverse(
            [](QueueElem* e, void* c) -> bool {
                return static_cast<bool>(
                    (*static_cast<std::remove_reference_t<F>*>(c))(static_cast<E*>(e)));
            },
            const_cast<void*>(static_cast<const void*>(&f)));
    }

    VXMutex& get_lock() const { return impl_.get_lock(); }
    QueueImpl& impl() { return impl_; }

  private:
    static E* cast(QueueElem* e) { return static_cast<E*>(e); }
    QueueImpl impl_;
};

// A ring through the elements' own links, held by one pointer and without a lock: for
// queues used on one thread only, or only under a lock of their owner, where even an
// unlocked TypedQueue's size would be kept for nothing.
template <class E>
class LinkRing {
  public:
    LinkRing() = default;
    LinkRing(const LinkRing&) = delete;
    LinkRing& operator=(const LinkRing&) = delete;

    // Appends e, which must be in no queue.
    E* enq(E* e) {
        VX_ASSERT(e->next == nullptr && e->prev == nullptr);
        if (!head_) {
            e->next = e->prev = e;
            head_ = e;
        } else {
            QueueElem* tail = head_->prev;
            e->next = head_;
            e->prev = tail;
            tail->next = e;
            head_->prev = e;
        }
        return e;
    }
    // Removes and returns the first element; null when empty.
    E* deq() { return head_ ? exq(fiq()) : nullptr; }
    // Removes e, which must be in this queue.
    E* exq(E* e) {
        VX_ASSERT(e->next != nullptr && e->prev != nullptr);
        if (e->next == e) {
            VX_ASSERT(head_ == e);
            head_ = nullptr;
        } else {
            e->prev->next = e->next;
            e->next->prev = e->prev;
            if (head_ == e) head_ = e->next;
        }
        e->next = e->prev = nullptr;
        return e;
    }
    E* fiq() const { return static_cast<E*>(head_); }
    E* liq() const { return head_ ? static_cast<E*>(head_->prev) : nullptr; }
    // The element after e; null after the last.
    E* niq(E* e) const {
        if (!e || !e->next || e->next == head_) return nullptr;
        return static_cast<E*>(e->next);
    }
    int nmq() const {
        int n = 0;
        if (QueueElem* e = head_) {
            do {
                ++n;
                e = e->next;
            } while (e != head_);
        }
        return n;
    }

  private:
    QueueElem* head_ = nullptr;
};

#define VX_DECLARE_QUEUE(E)                                        \
    class E##Queue : public TypedQueue<E> {                        \
      public:                                                      \
        E##Queue() = default;                                      \
        explicit E##Queue(QueueUnlocked u) : TypedQueue<E>(u) {}   \
    }
