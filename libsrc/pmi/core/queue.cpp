// Intrusive queues: a ring of QueueElem links, guarded by a recursive lock unless
// built unlocked.
#include "pmi/Queue.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "pmi/Debug.h"
#include "probe/probe.h"

// Built before every other object of the library and destroyed after them,
// so that queues built or joined during start-up and exit find it.
__attribute__((init_priority(101))) VXMutex G_QLock;

// The lock must be recursive: inq calls prq and prq calls enq, each taking its own Guard on this
// queue.
QueueImpl::QueueImpl() : head_(nullptr), lock_(PTHREAD_MUTEX_RECURSIVE) {}

QueueImpl::QueueImpl(QueueUnlocked)
    : head_(nullptr), lock_(PTHREAD_MUTEX_RECURSIVE), locked_(false) {}

// Elements left in the ring are neither freed nor unlinked, only reported.
QueueImpl::~QueueImpl() {
    if (head_) cfm_error.print("Queue not empty\n");
}

QueueElem* QueueImpl::enq(QueueElem* qe) {
    VX_PROBE1(queue_enq, qe);
    Guard l(*this);
    // Two null links mean the element is in no queue; unlink restores that state.
    VX_ASSERT(qe->next == 0 && qe->prev == 0);
    if (!head_) {
        qe->next = qe->prev = qe;
        head_ = qe;
    } else {
        QueueElem* tail = head_->prev;
        qe->next = head_;
        qe->prev = tail;
        tail->next = qe;
        head_->prev = qe;
    }
    // Only the pointer value is returned: once the lock is free, another thread may have taken and
    // freed the element.
    return qe;
}

QueueElem* QueueImpl::prq(QueueElem* qe) {
    VX_PROBE1(queue_prq, qe);
    Guard l(*this);
    // In a ring the tail sits just before the head, so appending and stepping head_ back puts qe
    // first: 1, 2 becomes 1, 2, 3, read from 3 as 3, 1, 2.
    enq(qe);
    head_ = qe;
    return qe;
}

QueueElem* QueueImpl::inq(QueueElem* oqe, QueueElem* nqe) {
    VX_PROBE2(queue_inq, oqe, nqe);
    Guard l(*this);
    VX_ASSERT(nqe->next == 0 && nqe->prev == 0);
    VX_ASSERT(oqe->next != 0 && oqe->prev != 0);
    // Linking before the head without moving head_ would make nqe the tail.
    if (oqe == head_) return prq(nqe);
    nqe->next = oqe;
    nqe->prev = oqe->prev;
    oqe->prev->next = nqe;
    oqe->prev = nqe;
    return nqe;
}

// Splices q's whole ring in constant time and leaves q empty. Returns q's former first element, or
// null if q had none.
QueueElem* QueueImpl::join(QueueImpl& q, bool front) {
    // Lock order: G_QLock, then this queue, then the other one.
    VXMutexLock g(G_QLock);
    Guard mine(*this);
    Guard theirs(q);
    // Going on would end with q.head_ cleared, losing this queue's own ring.
    if (&q == this) {
        cfm_error.print(front ? "Attempt to prepend a queue to itself\n"
                              : "Attempt to append a queue to itself\n");
        return head_;
    }
    QueueElem* first = q.head_;
    if (!first) return nullptr;
    if (!head_) {
        head_ = first;
    } else {
        // Read before first->prev is overwritten. Joining 3, 4, 5 to 1, 2 links 2 to 3 and 5 to 1;
        // front only decides whether head_ is 3 or 1.
        QueueElem* last = first->prev;
        QueueElem* tail = head_->prev;
        tail->next = first;
        first->prev = tail;
        last->next = head_;
        head_->prev = last;
        if (front) head_ = first;
    }
    q.head_ = nullptr;
    return first;
}

QueueElem* QueueImpl::apq(QueueImpl& q) {
    VX_PROBE1(queue_apq, &q);
    return join(q, false);
}

QueueElem* QueueImpl::ppq(QueueImpl& q) {
    VX_PROBE1(queue_ppq, &q);
    return join(q, true);
}

// Callers hold the lock and pass a linked element.
void QueueImpl::unlink(QueueElem* qe) {
    if (qe->next == qe) {
        // The only element: it must be this queue's, or we would lose our ring.
        VX_ASSERT(head_ == qe);
        head_ = nullptr;
    } else {
        qe->prev->next = qe->next;
        qe->next->prev = qe->prev;
        if (head_ == qe) head_ = qe->next;
    }
    qe->next = qe->prev = nullptr;
}

QueueElem* QueueImpl::deq() {
    VX_PROBE0(queue_deq);
    Guard l(*this);
    QueueElem* qe = head_;
    if (qe) unlink(qe);
    return qe;
}

QueueElem* QueueImpl::exq(QueueElem* qe) {
    VX_PROBE1(queue_exq, qe);
    Guard l(*this);
    VX_ASSERT(qe->next != 0 && qe->prev != 0);
    unlink(qe);
    return qe;
}

QueueElem* QueueImpl::liq() const {
    Guard l(*this);
    return head_ ? head_->prev : nullptr;
}

QueueElem* QueueImpl::niq(QueueElem* qe) const {
    Guard l(*this);
    if (!qe || !qe->next || qe->next == head_) return nullptr;
    return qe->next;
}

QueueElem* QueueImpl::piq(QueueElem* qe) const {
    Guard l(*this);
    if (!qe || !qe->prev || qe == head_) return nullptr;
    return qe->prev;
}

int QueueImpl::nmq() const {
    VX_PROBE0(queue_nmq);
    Guard l(*this);
    int n = 0;
    if (QueueElem* qe = head_) {
        do {
            ++n;
            qe = qe->next;
        } while (qe != head_);
    }
    return n;
}

void QueueImpl::traverse(TraverseFn fn, void* arg) {
    Guard l(*this);
    for (QueueElem* qe = head_; qe;) {
        if (!fn(qe, arg)) return;
        // Read after fn, so elements it appends are visited too; if fn unlinked qe, the link is
        // null and the walk ends.
        QueueElem* nx = qe->next;
        if (!nx || nx == head_) return;
        qe = nx;
    }
}
