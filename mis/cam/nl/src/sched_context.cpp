// The server's scheduling context: one current transaction id for the process.
//
// These definitions take the place of the management library's context-free ones in
// every program linked with this library (they come first in the symbol search), so
// callbacks built and run inside the library carry the context as well.
#include "pmi/Callback.h"

namespace {
SchedContext& current_context() {
    static SchedContext* c = new SchedContext();  // lives until exit
    return *c;
}
}  // namespace

SchedContext SchedContext::current() {
    return current_context();
}

SchedContext SchedContext::swtch(const SchedContext& c) {
    SchedContext previous = current_context();
    current_context() = c;
    return previous;
}
