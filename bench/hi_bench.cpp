// The high-level object API over its test bodies:
//  - an image made by name, found by instance and destroyed, with 10^3 and with 10^5
//    other images interned (the two should stay within 2x of each other);
//  - the processor time of a blocked 2-second wait beside its wall time (target under 1 %);
//  - gets and sets per second on an image of 100 attributes;
//  - syntax-cache look-ups per second from 8 threads.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "hi_fakes.h"
#include "pmi/Image.h"
#include "pmi/Syntax.h"

namespace {

struct World {
    FakeBodies bodies;
    Platform p{duVX, DataUnit("bench")};
    World() { p.connect(DataUnit("hostA"), DataUnit("bench"), 5); }
};
World& world() {
    static World* w = new World;
    return *w;
}

void BM_ImageMadeFoundDestroyed(benchmark::State& state) {
    World& w = world();
    std::vector<Image> others;
    others.reserve(state.range(0));
    for (long i = 0; i < state.range(0); ++i)
        others.emplace_back(hi_du("other" + std::to_string(i)), duEMPTY, w.p);
    long n = 0;
    for (auto _ : state) {
        std::string name = "probe" + std::to_string(n++ % 1000);
        Image img(hi_du(name), duEMPTY, w.p);
        Image found = Image::find_by_oi(img.get_encoded_oi(), w.p);
        benchmark::DoNotOptimize(found.body());
    }
    // The time per iteration is the time per image (made, found and destroyed).
}
BENCHMARK(BM_ImageMadeFoundDestroyed)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_BlockedWaitCost(benchmark::State& state) {
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        Waiter w(nullptr, hi_empty_callback, 2.0);
        double c0 = cpu_seconds();
        auto t0 = std::chrono::steady_clock::now();
        try {
            w.wait(2.0);
        } catch (ExceptionType* e) {
            delete e;  // the time-out ends it
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += cpu_seconds() - c0;
    }
    state.counters["wall_s"] = wall / state.iterations();
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
}
BENCHMARK(BM_BlockedWaitCost)->Iterations(1)->Unit(benchmark::kSecond);

void BM_GetSetOnHundredAttributes(benchmark::State& state) {
    World& w = world();
    Image img(DataUnit("hundred"), duEMPTY, w.p);
    img.body()->existence = ImageData::YES;
    std::vector<DataUnit> names;
    for (int i = 0; i < 100; ++i) {
        names.push_back(hi_du("attr" + std::to_string(i)));
        img.set_long(names.back(), i, duREPLACE);
    }
    long i = 0;
    for (auto _ : state) {
        const DataUnit& a = names[i++ % 100];
        img.set_long(a, i, duREPLACE);
        benchmark::DoNotOptimize(img.get_set_long(a));
        benchmark::DoNotOptimize(img.get_long(a));
    }
    state.SetItemsProcessed(state.iterations() * 3);  // one set, two gets
}
BENCHMARK(BM_GetSetOnHundredAttributes);

void BM_SyntaxCacheLookups(benchmark::State& state) {
    World& w = world();
    std::vector<DataUnit> names;
    for (int i = 0; i < 64; ++i) names.push_back(hi_du("syntax" + std::to_string(i)));
    long i = state.thread_index();
    for (auto _ : state) {
        Syntax s(names[i++ % 64], w.p);
        benchmark::DoNotOptimize(s.body());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyntaxCacheLookups)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
