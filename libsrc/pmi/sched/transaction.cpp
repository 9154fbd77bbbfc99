// Transactions, their pieces and the aging watchdog.

#include "pmi/Transaction.h"

#include <cstdint>

#include "pmi/Debug.h"

Transaction::Transaction(XactRegistry& r, unsigned long ttl)
    : num_todo(0), time_to_live(ttl), registry(&r) {
    link.self = this;
    VXMutexLock l(registry->queue.get_lock());
    registry->queue.enq(&link);
    ++registry->count;
}

Transaction::~Transaction() {
    while (ToDo* t = todos.deq()) t->xact = nullptr;
    num_todo = 0;
    VXMutexLock l(registry->queue.get_lock());
    registry->queue.exq(&link);
    --registry->count;
}

void Transaction::last_todo() {
    delete this;
}

void Transaction::timeout() {
    cfm_error.print("Transaction::timeout function called--ignored\n");
}

ToDo::ToDo(Transaction& t) : xact(&t) {
    ++t.num_todo;
    t.todos.enq(this);
}

ToDo::~ToDo() {
    if (!xact) return;
    Transaction* t = xact;
    t->todos.exq(this);
    if (--t->num_todo == 0) t->last_todo();
}

void XactRegistry::watchdog(void* reg, void*) {
    XactRegistry* r = static_cast<XactRegistry*>(reg);
    VXMutexLock l(r->queue.get_lock());
    TransactionLink* link = r->queue.fiq();
    while (link) {
        // The successor is taken first: timeout() may delete this transaction.
        TransactionLink* next = r->queue.niq(link);
        Transaction* t = link->self;
        --t->time_to_live;
        if (static_cast<int32_t>(static_cast<uint32_t>(t->time_to_live)) < 0) t->timeout();
        link = next;
    }
}
