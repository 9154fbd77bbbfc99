// Callbacks: the unit of every continuation in the management API.
//
// A Callback is a handler function bound to a user-data pointer and to the scheduling
// context that was current when it was made. Descriptor readiness, timers, posted work
// and replies all arrive as a Callback that some thread executes with one call argument.
#pragma once

#include "pmi/DataUnit.h"

// Names a scheduling context; an empty value means no particular context.
class SchedContext {
  public:
    SchedContext() {}
    SchedContext(const SchedContext& o) : value_(o.value_) {}
    SchedContext(const DataUnit& v) : value_(v) {}
    ~SchedContext() {}
    SchedContext& operator=(const SchedContext& o) {
        value_ = o.value_;
        return *this;
    }

    const DataUnit& value() const { return value_; }

    // This library keeps no current context of its own: unless the program installs one
    // (pmi/SchedContextKeeper.h), current() is empty and swtch() changes nothing. They
    // are the points at which a program that keeps one brackets each callback.
    static SchedContext current();
    static SchedContext swtch(const SchedContext& ctx);

  private:
    DataUnit value_;
};

bool operator==(const SchedContext& a, const SchedContext& b);

// Handler of a callback: (user data, call argument).
typedef void (*CallbackFunc)(void* data, void* arg);

class Callback {
  public:
    Callback() : handler(nullptr), data(nullptr) {}
    Callback(CallbackFunc h, void* d) : context(SchedContext::current()), handler(h), data(d) {}

    // Runs the handler with `arg` in the callback's context. Exceptions of the family
    // that escape the handler are reported on misc_stderr ("Uncaught <name> in
    // callback: <reason>") and deleted; a NominalX is dropped silently; any other
    // exception passes to the caller.
    void exec(void* arg) const;

    // The handler's address: non-null exactly when the callback is set.
    operator void*() const { return reinterpret_cast<void*>(handler); }

    SchedContext context;
    CallbackFunc handler;
    void* data;  // never dereferenced by the scheduler
};

// Same handler, user data and context.
bool operator==(const Callback& a, const Callback& b);
inline bool operator!=(const Callback& a, const Callback& b) {
    return !(a == b);
}

// The run queue (sched_q): post_callback queues the callback with its call argument; a
// dispatch pass runs it once, with that argument. An empty callback is not queued.
// The purges remove queued entries that have not run yet (every entry whose callback
// equals the given one, or whose user data is the given pointer).
void post_callback(const Callback& cb, void* arg);
void purge_callback(const Callback& cb);
void purge_callback_data(void* data);
