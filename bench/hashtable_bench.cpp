// Hash table store and fetch of 10^6 keys.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pmi/DataUnit.h"
#include "pmi/HashTable.h"

namespace {

constexpr int kKeys = 1000000;

const std::vector<std::string>& string_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        k.reserve(kKeys);
        char buf[32];
        for (int i = 0; i < kKeys; ++i) {
            std::snprintf(buf, sizeof buf, "managedObject-%d", i);
            k.emplace_back(buf);
        }
        return k;
    }();
    return keys;
}

const std::vector<uint32_t>& u32_keys() {
    static const std::vector<uint32_t> keys = [] {
        std::vector<uint32_t> k(kKeys);
        // Scattered 32-bit identifiers rather than a dense range.
        uint32_t x = 12345;
        for (auto& v : k) v = x = x * 1664525u + 1013904223u;
        return k;
    }();
    return keys;
}

void BM_StoreStrings(benchmark::State& state) {
    auto& keys = string_keys();
    for (auto _ : state) {
        HashImpl t(hash_strcmp);
        for (auto& k : keys) {
            char* p = const_cast<char*>(k.c_str());
            t.store(p, strhash(p), p);
        }
        benchmark::DoNotOptimize(t.buckets());
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StoreStrings)->Unit(benchmark::kMillisecond);

void BM_FetchStrings(benchmark::State& state) {
    auto& keys = string_keys();
    HashImpl t(hash_strcmp);
    std::vector<uint32_t> hashes;
    for (auto& k : keys) {
        char* p = const_cast<char*>(k.c_str());
        hashes.push_back(strhash(p));
        t.store(p, hashes.back(), p);
    }
    for (auto _ : state) {
        for (int i = 0; i < kKeys; ++i) {
            benchmark::DoNotOptimize(t.fetch(const_cast<char*>(keys[i].c_str()), hashes[i]));
        }
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_FetchStrings)->Unit(benchmark::kMillisecond);

void BM_StoreFetchDataUnits(benchmark::State& state) {
    auto& keys = string_keys();
    std::vector<DataUnit> units;
    units.reserve(kKeys);
    for (auto& k : keys) units.emplace_back(k.c_str());  // wraps, no copy
    for (auto _ : state) {
        DataUnitTimeElem_hash t;
        for (auto& u : units) t.store(&u, reinterpret_cast<TimeElem*>(&u));
        for (auto& u : units) benchmark::DoNotOptimize(t.fetch(&u));
    }
    state.SetItemsProcessed(state.iterations() * kKeys * 2);
}
BENCHMARK(BM_StoreFetchDataUnits)->Unit(benchmark::kMillisecond);

void BM_StoreFetchU32(benchmark::State& state) {
    auto& keys = u32_keys();
    for (auto _ : state) {
        U32DbgPerfData_hash t;
        for (auto& k : keys) t.store(const_cast<uint32_t*>(&k), reinterpret_cast<DbgPerfData*>(1));
        for (auto& k : keys) benchmark::DoNotOptimize(t.fetch(const_cast<uint32_t*>(&k)));
    }
    state.SetItemsProcessed(state.iterations() * kKeys * 2);
}
BENCHMARK(BM_StoreFetchU32)->Unit(benchmark::kMillisecond);

}  // namespace
