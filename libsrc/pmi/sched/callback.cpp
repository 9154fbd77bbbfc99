// Callback execution and scheduling contexts.

#include "pmi/Callback.h"

#include "pmi/Debug.h"
#include "pmi/PMIException.h"

SchedContext SchedContext::current() {
    return SchedContext();
}

SchedContext SchedContext::swtch(const SchedContext&) {
    return SchedContext();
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
