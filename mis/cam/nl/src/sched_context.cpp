// The server's scheduling context: one current transaction id for the process.
//
// Installed in the management library when this library is loaded, so that callbacks
// built and run inside that library carry the context as well.
#include "pmi/SchedContextKeeper.h"

namespace {

SchedContext& current_context() {
    static SchedContext* c = new SchedContext();  // lives until exit
    return *c;
}

SchedContext current() {
    return current_context();
}

SchedContext swtch(const SchedContext& c) {
    SchedContext& now = current_context();
    SchedContext previous = now;
    now = c;
    return previous;
}

struct Keeper {
    Keeper() { sched_keep_contexts(&current, &swtch); }
} const keeper;

}  // namespace
