// Sharing cost of byte strings: copy and release of handles on one chunk from several
// threads. BM_MutexCountedCopyRelease counts the same way under a per-chunk mutex, the
// alternative to the atomic count that DataUnit uses, for comparison.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdint>

#include "pmi/DataUnit.h"

namespace {

DataUnit& shared_unit() {
    static DataUnit du(const_cast<char*>("a byte string shared by every thread of the benchmark"));
    return du;
}

void BM_DataUnitCopyRelease(benchmark::State& state) {
    const DataUnit& src = shared_unit();
    for (auto _ : state) {
        DataUnit copy(src);
        benchmark::DoNotOptimize(copy.duc);
    }
}
BENCHMARK(BM_DataUnitCopyRelease)->Threads(1)->Threads(4)->Threads(8);

void BM_DataUnitFragment(benchmark::State& state) {
    const DataUnit& src = shared_unit();
    for (auto _ : state) {
        DataUnit f = src.fragment(2, 10);
        benchmark::DoNotOptimize(f.duc);
    }
}
BENCHMARK(BM_DataUnitFragment)->Threads(1)->Threads(4)->Threads(8);

// A chunk whose count is guarded by its own mutex.
struct MutexChunk {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    uint32_t count = 1;
};

MutexChunk& shared_mutex_chunk() {
    static MutexChunk c;
    return c;
}

void BM_MutexCountedCopyRelease(benchmark::State& state) {
    MutexChunk& c = shared_mutex_chunk();
    for (auto _ : state) {
        pthread_mutex_lock(&c.m);
        ++c.count;
        pthread_mutex_unlock(&c.m);
        benchmark::ClobberMemory();
        pthread_mutex_lock(&c.m);
        --c.count;
        pthread_mutex_unlock(&c.m);
    }
}
BENCHMARK(BM_MutexCountedCopyRelease)->Threads(1)->Threads(4)->Threads(8);

void BM_DataUnitHash(benchmark::State& state) {
    DataUnit du(static_cast<unsigned long>(state.range(0)), 0x5a);
    for (auto _ : state) benchmark::DoNotOptimize(DataUnit::hash(&du));
}
BENCHMARK(BM_DataUnitHash)->Arg(16)->Arg(1024);

}  // namespace
