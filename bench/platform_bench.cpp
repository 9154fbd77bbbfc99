// The ZUZ server's own request path: vxPerfAction round trips (answered by the action's
// check with its argument) on a volatile and on a persistent performance test object, over
// loopback from a manager process to vx_zuz, with vx_mdr, the stand-in and vx_login
// running as the platform does. Each iteration is one round trip; p50 and p99 of the
// round-trip times are reported in microseconds. Beside them, GETs of all attributes of
// the system and of the kernel (no attribute list: every attribute) over the same
// loopback, one at a time: gets_per_s is the rate by the clock on the wall, attributes
// the number each reply carries (no target is set for these; oam_bench's single-attribute
// M-GET on the engine host is the figure to compare with).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "zuz_classes_test_support.h"

namespace {

using namespace zuzclasses;

bool ready() {
    static bool ok = [] {
        World& w = world();
        if (!w.ok) return false;
        w.kill_zuz();
        std::filesystem::remove_all(w.runtime + "/data/DBM");
        w.write_config();
        if (!w.start()) return false;
        for (const char* cls : {kVolatileClass, kPersistentClass}) {
            std::string name = std::string("bench") + (cls == kVolatileClass ? "V" : "P");
            auto* x = w.ask(create_req(cls, perf({name}), {}));
            if (x->type() != static_cast<int>(MessType::CreateRes)) return false;
        }
        return true;
    }();
    return ok;
}

void action_round_trips(benchmark::State& state, const char* cls, const char* name) {
    if (!ready()) {
        state.SkipWithError(("no platform: " + world().why + world().errors()).c_str());
        return;
    }
    World& w = world();
    std::vector<double> us;
    us.reserve(100000);
    const Asn1Value arg = text("ITER 1");
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto* x = w.ask(action_req(cls, perf({name}), kPerfAction, arg));
        auto t1 = std::chrono::steady_clock::now();
        if (x->type() != static_cast<int>(MessType::ActionRes)) {
            state.SkipWithError("no action reply");
            return;
        }
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    if (us.empty()) return;
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void all_attribute_gets(benchmark::State& state, const char* cls, const Path& path) {
    if (!ready()) {
        state.SkipWithError(("no platform: " + world().why + world().errors()).c_str());
        return;
    }
    World& w = world();
    size_t attributes = 0;
    for (auto _ : state) {
        GetReq* g = get_req(cls, path, {});
        g->attr_id_list = Asn1Value();
        Manager::Exchange x = Manager::get().take(w.ask(g));
        if (x.type() != static_cast<int>(MessType::GetRes)) {
            state.SkipWithError("no get result");
            return;
        }
        attributes = static_cast<const GetRes*>(x.last())->attr_list.num_comps();
    }
    state.counters["gets_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["attributes"] = static_cast<double>(attributes);
}

void BM_SystemGetAllAttributes(benchmark::State& state) {
    all_attribute_gets(state, "2.9.3.2.3.13", {});
}
void BM_KernelGetAllAttributes(benchmark::State& state) {
    all_attribute_gets(state, "1.3.6.1.4.1.32473.2.2.2.1.3.4", {{"2.9.3.5.7.11", "VX-ZUZ"}});
}
BENCHMARK(BM_SystemGetAllAttributes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_KernelGetAllAttributes)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_VxPerfActionVolatile(benchmark::State& state) {
    action_round_trips(state, kVolatileClass, "benchV");
}
void BM_VxPerfActionPersistent(benchmark::State& state) {
    action_round_trips(state, kPersistentClass, "benchP");
}
BENCHMARK(BM_VxPerfActionVolatile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VxPerfActionPersistent)->Unit(benchmark::kMicrosecond);

}  // namespace
