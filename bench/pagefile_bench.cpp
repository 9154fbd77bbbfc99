// Store, fetch and destroy rates of the page-file blob store for 1 KB and 64 KB values;
// its space (allocated bytes per byte of data, target at most 1.5 for 64 KiB rows) and
// the time to reopen a store of 1,000,000 rows and read one (target under 0.5 s).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

// The files of the store: bytes allocated on disk and apparent size.
void Usage(const std::string& dir, double& allocated, double& apparent) {
    allocated = apparent = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        struct stat st;
        if (stat(e.path().c_str(), &st) != 0) continue;
        allocated += static_cast<double>(st.st_blocks) * 512;
        apparent += static_cast<double>(st.st_size);
    }
}

// Rows written in place twice, as a server's objects are: space used per byte of live
// data.
void BM_Space(benchmark::State& state) {
    const size_t size = state.range(0);
    const int64_t rows = static_cast<int64_t>((64 << 20) / size);  // 64 MiB of data
    double allocated = 0, apparent = 0;
    for (auto _ : state) {
        Fixture f;
        std::string value(size, 'v');
        for (int round = 0; round < 2; round++)
            for (int64_t i = 0; i < rows; i++) {
                value[0] = static_cast<char>('a' + round);
                if (f.kv->store(Key(i), value, 1) != vxbs::kBsOk) state.SkipWithError("store");
            }
        f.kv->sync();
        Usage(f.dir, allocated, apparent);
    }
    double data = static_cast<double>(rows) * static_cast<double>(size);
    state.counters["alloc_per_data"] = allocated / data;
    state.counters["apparent_per_data"] = apparent / data;
}

// A store of 1,000,000 rows opened again and one row read.
void BM_Reopen(benchmark::State& state) {
    static Fixture* big = [] {
        auto* f = new Fixture();
        std::string value(100, 'v');
        for (int64_t i = 0; i < 1000000; i++) f->kv->store(Key(i), value, 1);
        f->kv.reset();
        return f;
    }();
    for (auto _ : state) {
        auto kv = vxbs::PageFileBlobStore::open((big->dir + "/bench").c_str(), O_RDWR, 0, false);
        vxbs::Bytes v;
        if (!kv || kv->fetch(Key(123457), v) != vxbs::kBsOk) state.SkipWithError("reopen");
    }
}

BENCHMARK(BM_Store)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_Fetch)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_StoreDestroy)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_Space)->Arg(1024)->Arg(64 * 1024)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Reopen)->Unit(benchmark::kMillisecond);

}  // namespace
