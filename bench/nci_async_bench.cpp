// The nerve-center library's asynchronous start on the in-process double of the MIS:
// time to completion of starts of 1 k and 10 k places over 1, 5 and 20 MISes, every place
// needing a topology look-up that is answered at once, with the look-ups uncapped and
// capped at 64 (VX_NCI_MAX_LOOKUPS, whose default these figures set); the counter "peak"
// is the most look-ups outstanding at one time. Beside it the same start with every place carrying
// its object set (no look-ups: the floor of the start's own work). Also nci_requests_delete of 10 k
// handles over 10 templates x 3 MISes beside the same handles in one group (one action).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "hi_manual_clock.h"
#include "nci/NcReqDeletor.h"
#include "nci_async_double.h"
#include "pmi/Scheduler.h"

namespace {

using namespace ncitest;

struct World {
    HiManualClock clock;
    DoubleWorld w;
    World() {
        w.add_containers();
        DataUnit err;
        if (!nci_init(w.p, err)) std::abort();
    }
};

World& world() {
    static World* w = new World;
    return *w;
}

void settle() {
    for (int i = 0; i < 4; ++i) dispatch_recursive(0);
}

// Args: places, MISes, look-up cap (0: none), with look-ups (1) or object sets (0).
void BM_AsyncStart(benchmark::State& state) {
    world();
    const long places = state.range(0), mises = state.range(1);
    const std::string cap = std::to_string(state.range(2));
    setenv("VX_NCI_MAX_LOOKUPS", cap.c_str(), 1);
    size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AsyncDoubleIO io;
        for (long m = 0; m < mises; ++m) {
            std::string mis = "m" + std::to_string(m);
            io.templates[mis] = {"t"};
            io.managers.insert({mis, "t"});
            for (long id = 1; id <= places; ++id) io.nodes.insert(mis + ":" + std::to_string(id));
        }
        NCAsyncIO::install(&io);
        NCTopoInfoList l;
        for (long i = 0; i < places; ++i)
            l.add_topo_info(state.range(3) ? i + 1 : 0, du("m" + std::to_string(i % mises)));
        Outcome out;
        state.ResumeTiming();
        nci_async_request_start("t", l, Callback(&on_done, &out), nullptr, 0);
        size_t replied = 0, reported = 0;
        while (out.calls == 0) {
            settle();
            if (io.lookups.size() - replied > peak) peak = io.lookups.size() - replied;
            while (replied < io.lookups.size()) io.reply(replied++);
            size_t n = 0;
            for (auto& [mis, hs] : io.sent)
                for (auto& h : hs)
                    if (n++ >= reported) {
                        NCAsyncReqMonitor::process_mosi_create(NC_Mosi(du(h)));
                        ++reported;
                    }
        }
        state.PauseTiming();
        settle();
        NCAsyncIO::install(nullptr);
        state.ResumeTiming();
    }
    unsetenv("VX_NCI_MAX_LOOKUPS");
    state.counters["peak"] = static_cast<double>(peak);
    state.SetItemsProcessed(state.iterations() * places);
}
BENCHMARK(BM_AsyncStart)
    ->ArgsProduct({{1000, 10000}, {1, 5, 20}, {0, 64}, {1}})
    ->ArgsProduct({{1000, 10000}, {1, 5, 20}, {0}, {0}})
    ->Unit(benchmark::kMillisecond);

long actions = 0;
NC_Alarm any_manager(const DataUnit&) {
    return NC_Alarm();
}
void count_action(NC_Alarm&, const Asn1Value&) {
    ++actions;
}

// Args: handles, templates, MISes.
void BM_RequestsDelete(benchmark::State& state) {
    world();
    NCReqDeletor::set_io(&any_manager, &count_action);
    const long n = state.range(0), templates = state.range(1), mises = state.range(2);
    DUArray handles(n);
    for (long i = 0; i < n; ++i)
        handles[i] = NCReqHandle(("t" + std::to_string(i % templates)).c_str(),
                                 ("m" + std::to_string(i / templates % mises)).c_str(), i, "", 0)
                         .get_req_handle();
    actions = 0;
    for (auto _ : state) benchmark::DoNotOptimize(nci_requests_delete(handles));
    state.counters["actions"] = static_cast<double>(actions) / state.iterations();
    state.SetItemsProcessed(state.iterations() * n);
    NCReqDeletor::set_io(nullptr, nullptr);
}
BENCHMARK(BM_RequestsDelete)
    ->Args({10000, 10, 3})
    ->Args({10000, 1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
