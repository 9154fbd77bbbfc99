// Store, fetch and destroy rates of the page-file blob store for 1 KB and 64 KB values.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bs/PageFileBlobStore.h"

namespace {

struct Fixture {
    std::string dir;
    std::unique_ptr<vxbs::PageFileBlobStore> kv;
    explicit Fixture() {
        char tmpl[] = "/tmp/vxpfbench.XXXXXX";
        dir = mkdtemp(tmpl);
        kv = vxbs::PageFileBlobStore::open((dir + "/bench").c_str(), O_RDWR | O_CREAT, 0600, false);
    }
    ~Fixture() {
        kv.reset();
        nftw(
            dir.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 8,
            FTW_DEPTH | FTW_PHYS);
    }
};

std::string Key(int64_t i) {
    return "object-" + std::to_string(i);
}

void BM_Store(benchmark::State& state) {
    Fixture f;
    std::string value(state.range(0), 'v');
    int64_t i = 0;
    for (auto _ : state) {
        if (f.kv->store(Key(i++ % 2000), value, 1) != vxbs::kBsOk)
            state.SkipWithError("store failed");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Fetch(benchmark::State& state) {
    Fixture f;
    std::string value(state.range(0), 'v');
    for (int i = 0; i < 1000; i++) f.kv->store(Key(i), value, 1);
    int64_t i = 0;
    for (auto _ : state) {
        vxbs::Bytes v;
        if (f.kv->fetch(Key(i++ % 1000), v) != vxbs::kBsOk) state.SkipWithError("fetch failed");
        benchmark::DoNotOptimize(v.data);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_StoreDestroy(benchmark::State& state) {
    Fixture f;
    std::string value(state.range(0), 'v');
    int64_t i = 0;
    for (auto _ : state) {
        std::string k = Key(i++);
        if (f.kv->store(k, value, 0) != vxbs::kBsOk || f.kv->destroy(k) != vxbs::kBsOk)
            state.SkipWithError("store or destroy failed");
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Store)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_Fetch)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_StoreDestroy)->Arg(1024)->Arg(64 * 1024);

}  // namespace
