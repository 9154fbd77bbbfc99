// The ZUZ server's own request path: vxPerfAction round trips (answered by the action's
// check with its argument) on a volatile and on a persistent performance test object, over
// loopback from a manager process to vx_zuz, with vx_mdr, the stand-in and vx_login
// running as the platform does. Each iteration is one round trip; p50 and p99 of the
// round-trip times are reported in microseconds.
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

void BM_VxPerfActionVolatile(benchmark::State& state) {
    action_round_trips(state, kVolatileClass, "benchV");
}
void BM_VxPerfActionPersistent(benchmark::State& state) {
    action_round_trips(state, kPersistentClass, "benchP");
}
BENCHMARK(BM_VxPerfActionVolatile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VxPerfActionPersistent)->Unit(benchmark::kMicrosecond);

}  // namespace
