// Change callbacks and their queues.
#include <map>
#include <new>

#include "ac_internal.h"
#include "pmi/PMIException.h"
#include "pmi/accallbackqueue.h"

// Holds change callbacks in queues and runs those registered for the type of an event. Each queue
// is listed under a number that serves as its handle, so whoever keeps a handle can outlive the
// queue: the lookup then finds nothing. Running works on a copy of the matching entries, with the
// shared lock released during each call and the entry looked up again before it. Callbacks may
// therefore change the queues while they are being run.
int operator==(const ACCallback& a, const ACCallback& b) {
    return a.handler == b.handler && a.data == b.data && a.context == b.context &&
           a.get_callback_type() == b.get_callback_type();
}

namespace {
// The live queues by handle (guarded by ac_lock()); a handle is never used twice.
std::map<unsigned long, ACCallbackQueue*>& live_queues() {
    // The map is deliberately not freed, so that queues with static lifetime can still remove
    // themselves from it at program exit.
    static auto* m = new std::map<unsigned long, ACCallbackQueue*>;
    return *m;
}
// One counter numbers both queues and entries. It is raised before use, so the first number is 1
// and a handle does not start out as null.
unsigned long next_serial = 0;  // under ac_lock()
}  // namespace

ACCallbackQueue::ACCallbackQueue() {
    std::lock_guard<std::mutex> l(ac_lock());
    id_ = ++next_serial;
    live_queues()[id_] = this;
}

ACCallbackQueue::~ACCallbackQueue() {
    std::lock_guard<std::mutex> l(ac_lock());
    live_queues().erase(id_);
    while (!entries_.empty()) entries_.pop_back();  // from the last to the first
}

void ACCallbackQueue::add_callback(const ACCallback& cb) {
    std::lock_guard<std::mutex> l(ac_lock());
    try {
        // The serial tells equal callbacks apart: one added twice has two entries and runs twice.
        entries_.push_back(Entry{++next_serial, cb});
    } catch (const std::bad_alloc&) {
        // Thrown as a pointer, so it has to be caught as one.
        throw new ResourceLimX();
    }
}

void ACCallbackQueue::remove_callback(const ACCallback& cb) {
    std::lock_guard<std::mutex> l(ac_lock());
    // Stops at the first match, so a callback added twice has to be removed twice. Returning at
    // once also avoids using the iterator that erase has invalidated.
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->cb == cb) {
            entries_.erase(it);
            return;
        }
}

size_t ACCallbackQueue::entries() const {
    std::lock_guard<std::mutex> l(ac_lock());
    return entries_.size();
}

void* ACCallbackQueue::handle() const {
    // The handle is the queue's number in pointer form, not an address, and must not be
    // dereferenced.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id_));
}

void ACCallbackQueue::exec(void* data, ACCallbackType type) {
    exec_handle(handle(), data, type);
}

void ACCallbackQueue::exec_handle(void* handle, void* data, ACCallbackType type) {
    unsigned long id = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle));
    // Callbacks added while this list is being run wait for the next event, since they are not in
    // the copy.
    std::vector<Entry> run;
    {
        std::lock_guard<std::mutex> l(ac_lock());
        auto q = live_queues().find(id);
        if (q == live_queues().end()) return;
        for (const Entry& e : q->second->entries_)
            if (e.cb.get_callback_type() == type) run.push_back(e);
    }
    for (const Entry& e : run) {
        {
            // Skipped when an earlier callback removed it or its queue.
            std::lock_guard<std::mutex> l(ac_lock());
            // The queue is looked up anew for each entry, because a pointer from the first lookup
            // may be dead after a callback has run.
            auto q = live_queues().find(id);
            if (q == live_queues().end()) return;
            bool present = false;
            for (const Entry& x : q->second->entries_)
                if (x.serial == e.serial) {
                    present = true;
                    break;
                }
            if (!present) continue;
        }
        // Called with the lock released: the mutex is not recursive, so a callback that adds or
        // removes callbacks would otherwise block on it.
        e.cb.exec_callback(data);
    }
}
