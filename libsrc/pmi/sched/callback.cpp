// Callback execution and scheduling contexts.

#include "pmi/Callback.h"

#include <atomic>

#include "pmi/Debug.h"
#include "pmi/PMIException.h"
#include "pmi/SchedContextKeeper.h"

namespace {

SchedContext no_context() {
    return SchedContext();
}

SchedContext no_switch(const SchedContext&) {
    return SchedContext();
}

// The program's operations, reached only through these pointers: one definition of
// current() and swtch() for every program, whatever the order of its libraries and
// whatever the compiler inlines inside this one.
constinit std::atomic<SchedContext (*)()> current_fn{&no_context};
constinit std::atomic<SchedContext (*)(const SchedContext&)> switch_fn{&no_switch};

}  // namespace

SchedContext SchedContext::current() {
    return current_fn.load(std::memory_order_acquire)();
}

SchedContext SchedContext::swtch(const SchedContext& ctx) {
    return switch_fn.load(std::memory_order_acquire)(ctx);
}

void sched_keep_contexts(SchedContext (*current)(), SchedContext (*swtch)(const SchedContext&)) {
    current_fn.store(current ? current : &no_context, std::memory_order_release);
    switch_fn.store(swtch ? swtch : &no_switch, std::memory_order_release);
}

bool operator==(const SchedContext& a, const SchedContext& b) {
    return a.value() == b.value();
}

bool operator==(const Callback& a, const Callback& b) {
    return a.handler == b.handler && a.data == b.data && a.context == b.context;
}

namespace {

// Restores the saved context however the handler ends.
class ContextSwitch {
  public:
    explicit ContextSwitch(const SchedContext& ctx) : saved_(SchedContext::swtch(ctx)) {}
    ~ContextSwitch() { SchedContext::swtch(saved_); }

  private:
    SchedContext saved_;
};

}  // namespace

void Callback::exec(void* arg) const {
    ContextSwitch sw(context);
    if (!handler) return;
    try {
        handler(data, arg);
    } catch (const NominalX* e) {
        delete e;
    } catch (const ExceptionType* e) {
        misc_stderr.print("Uncaught %s in callback: %s\n", e->name(), e->reason());
        delete e;
    }
}
