// The request engine: M-GET round trips, linked replies of a scoped M-GET and the memory
// of a live activity.
//
//   GetInProcess            one M-GET of one object through the access point, behind a
//                           recording access point (round trips per second)
//   GetLoopback             the same over one association on loopback to the engine
//                           host (round trips per second)
//   ScopedGet10k            first-level M-GET of 10,002 in-memory objects (linked
//                           replies per second)
//   LiveActivityMemory      1,000 M-GETs held open by the slow attribute (counter:
//                           bytes of heap per live activity)
//   AccessRules/Get, AccessRules/Scoped, AccessRules/Filtered
//                           the M-GET of one object, the first-level M-GET of the 10,002
//                           objects and the same with a filter that holds for one of them,
//                           each in turns with access control off (a policy that permits
//                           everything) and on (the rule table of ace_rules.h, under which
//                           every object of a search below the system is checked on its
//                           own): counters on_us and off_us (microseconds a request) and
//                           on_of_off, the rate with the rules on over the rate with them off
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ace_rules.h"
#include "host_process.h"
#include "inproc_engine.h"

namespace {

constexpr long kObjects = 10000;

InProcEngine& engine() {
    InProcEngine& e = InProcEngine::get(kObjects);
    if (!e.failure.empty()) {
        std::fprintf(stderr, "oam_bench: %s\n", e.failure.c_str());
        std::exit(1);
    }
    return e;
}

void BM_GetInProcess(benchmark::State& state) {
    InProcEngine& e = engine();
    int32_t id = 0;
    for (auto _ : state) {
        GetReq* g = hosttest::get_req({"a"}, {kHostCountAttr});
        g->id = ++id;
        e.submit(g);
        e.drain();
        if (e.sap.kept.size() != 1) state.SkipWithError("not one reply");
        e.sap.clear();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetInProcess)->Unit(benchmark::kMicrosecond);

void BM_GetLoopback(benchmark::State& state) {
    setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
    setenv("VX_ASN1_MODULE_DIR", VX_BENCH_STANDARDS, 1);
    // One host for every run of the benchmark; it ends with this process.
    static hosttest::HostProcess* host = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        host = new hosttest::HostProcess();
        if (host->start(VX_BENCH_BIN_DIR "/vx_engine_host")) {
            std::atexit([] { delete host; });
        } else {
            delete host;
            host = nullptr;
        }
    }
    if (!host) {
        state.SkipWithError("the engine host did not start");
        return;
    }
    hosttest::Manager& mgr = hosttest::Manager::get();
    // The first request opens the association.
    mgr.exchange(host->address(), hosttest::get_req({"a"}, {kHostCountAttr}));
    for (auto _ : state) {
        hosttest::Manager::Exchange x =
            mgr.exchange(host->address(), hosttest::get_req({"a"}, {kHostCountAttr}));
        if (x.replies.size() != 1) state.SkipWithError("not one reply");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetLoopback)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ScopedGet10k(benchmark::State& state) {
    InProcEngine& e = engine();
    int32_t id = 0;
    size_t replies = 0;
    for (auto _ : state) {
        GetReq* g = hosttest::get_req({}, {kHostCountAttr}, MessScope(NTH_LEVEL, 1));
        g->id = ++id;
        e.submit(g);
        e.drain(10000000);
        replies += e.sap.kept.size() - 1;  // all but the empty final response
        state.PauseTiming();
        e.sap.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(replies));
    state.counters["linked_replies"] =
        benchmark::Counter(static_cast<double>(replies) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ScopedGet10k)->Unit(benchmark::kMillisecond);

void BM_LiveActivityMemory(benchmark::State& state) {
    InProcEngine& e = engine();
    constexpr int kLive = 1000;
    long saved = HostModel::slow_ms;
    HostModel::slow_ms = 3600 * 1000;  // until answered below
    double per = 0;
    int32_t id = 1000000;
    for (auto _ : state) {
        malloc_trim(0);
        size_t before = mallinfo2().uordblks;
        for (int i = 0; i < kLive; ++i) {
            GetReq* g = hosttest::get_req({"a"}, {kHostSlowAttr});
            g->id = ++id;
            e.submit(g);
        }
        e.drain();
        size_t during = mallinfo2().uordblks;
        if (HostModel::slow_pending() != kLive) state.SkipWithError("the gets did not stay open");
        per = static_cast<double>(during - before) / kLive;
        HostModel::answer_slow();
        e.drain();
        e.sap.clear();
    }
    HostModel::slow_ms = saved;
    state.counters["bytes_per_activity"] = per;
}
BENCHMARK(BM_LiveActivityMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// The rule table's policy (made once, as a server installs its rules once).
const ACEPolicy& rules_on() {
    static const ACEPolicy policy = [] {
        ACERuleTable t;
        std::string why;
        if (!t.parse(benchace::rules(kTestClass, kSystemClass, kTestNameAttr), why)) {
            std::fprintf(stderr, "oam_bench: the rules do not parse: %s\n", why.c_str());
            std::exit(1);
        }
        return t.policy();
    }();
    return policy;
}

// Requests that `make` builds, in turns with access control off and on (off first in
// one round, on first in the next: whichever runs second in a round is slowed by the
// first's replies); each must be answered with results alike both ways, in at least
// `least` replies.
template <class Make>
void access_rules(benchmark::State& state, Make make, size_t least) {
    InProcEngine& e = engine();
    const ACEPolicy off = ace_policy::fixed(ACE_PERMIT);
    double seconds[2] = {0, 0};
    int32_t id = 2000000;
    std::vector<MessType> answered[2];
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int k = 0; k < 2; ++k) {
            const int on = (k + round) % 2;
            e.ace->set_policy(on ? rules_on() : off);
            GetReq* g = make();
            g->id = ++id;
            auto t = std::chrono::steady_clock::now();
            e.submit(g);
            e.drain(10000000);
            seconds[on] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
            state.PauseTiming();
            answered[on].clear();
            for (const auto& m : e.sap.kept) answered[on].push_back(m->type());
            e.sap.clear();
            state.ResumeTiming();
        }
        if (answered[0].size() < least || answered[0].front() != MessType::GetRes ||
            answered[1] != answered[0])
            state.SkipWithError("not answered with results alike with access control on and off");
    }
    e.ace->set_policy(off);
    const double n = static_cast<double>(state.iterations());
    state.counters["off_us"] = seconds[0] * 1e6 / n;
    state.counters["on_us"] = seconds[1] * 1e6 / n;
    state.counters["on_of_off"] = seconds[1] > 0 ? seconds[0] / seconds[1] : 0;
}

void BM_AccessRulesGet(benchmark::State& state) {
    access_rules(state, [] { return hosttest::get_req({"a"}, {kHostCountAttr}); }, 1);
}
BENCHMARK(BM_AccessRulesGet)->Name("AccessRules/Get")->Unit(benchmark::kMicrosecond);

void BM_AccessRulesScoped(benchmark::State& state) {
    access_rules(state,
                 [] { return hosttest::get_req({}, {kHostCountAttr}, MessScope(NTH_LEVEL, 1)); },
                 kObjects);
}
BENCHMARK(BM_AccessRulesScoped)->Name("AccessRules/Scoped")->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_AccessRulesFiltered(benchmark::State& state) {
    access_rules(
        state,
        [] {
            return hosttest::get_req({}, {kHostCountAttr}, MessScope(NTH_LEVEL, 1),
                                     hosttest::filter_equal(kHostCountAttr, kObjects / 2));
        },
        2);
}
BENCHMARK(BM_AccessRulesFiltered)->Name("AccessRules/Filtered")->Unit(benchmark::kMillisecond);

}  // namespace
