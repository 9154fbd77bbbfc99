// Activities per second for a root with 1 and with 100 atomic descriptors over steps
// that finish at once (reports go through the scheduler's run queue, as in the server),
// and the memory each live descriptor takes, alone and with its step.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <vector>

#include "mis/Activity.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

namespace {

class Step : public ActXact {
  public:
    using ActXact::ActXact;
    bool perform(const Callback& done) override {
        done.exec(nullptr);
        return true;
    }
};

class BenchActivity : public Activity {
  public:
    explicit BenchActivity(const Callback& cb) : Activity(cb) {}
    void done(ActXactDesc*) override {}
};

bool finished;
void completed(void*, void* r) {
    finished = true;
    delete static_cast<ActivityResult*>(r)->act;
}

void BM_ActivitiesPerSecond(benchmark::State& state) {
    PMIException frame;
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto* a = new BenchActivity(Callback(&completed, nullptr));
        for (int i = 0; i < n; ++i) {
            auto* d = new ActXactDesc(*a, &a->desc, BOND_ATOMIC, nullptr);
            d->xact = new Step(*d);
        }
        finished = false;
        a->perform(nullptr);
        for (int pass = 0; !finished && pass < 10 * n + 10; ++pass) dispatch_recursive(0);
        if (!finished) {
            state.SkipWithError("activity did not complete");
            break;
        }
    }
    state.counters["activities_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ActivitiesPerSecond)->ArgName("descriptors")->Arg(1)->Arg(100);

size_t heap_in_use() {
    return mallinfo2().uordblks;
}

void BM_MemoryPerLiveDescriptor(benchmark::State& state) {
    PMIException frame;
    const int n = 10000;
    const bool with_step = state.range(0) != 0;
    double per = 0;
    for (auto _ : state) {
        auto* a = new BenchActivity(Callback());
        size_t before = heap_in_use();
        for (int i = 0; i < n; ++i) {
            auto* d = new ActXactDesc(*a, &a->desc, BOND_ATOMIC, nullptr);
            if (with_step) d->xact = new Step(*d);
        }
        per = static_cast<double>(heap_in_use() - before) / n;
        delete a;
    }
    state.counters["bytes_per_descriptor"] = per;
}
BENCHMARK(BM_MemoryPerLiveDescriptor)->ArgName("with_step")->Arg(0)->Arg(1)->Iterations(3);

}  // namespace
