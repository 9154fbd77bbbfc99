// Store, fetch and destroy rates of the blob tables for 1 KB and 64 KB values,
// on a throw-away PostgreSQL server of its own.
#include <benchmark/benchmark.h>

#include <string>

#include "bs/infx/TableBlobStore.h"
#include "ifx/sql.h"
#include "ifx/testing/PgServer.h"

namespace {

std::unique_ptr<vxbs::TableBlobStore> OpenStore(benchmark::State& state, const char* table) {
    auto& pg = ifx::testing::PgServer::instance();
    if (!pg.ok()) {
        state.SkipWithError(pg.error().c_str());
        return nullptr;
    }
    if (!ifx::connected()) {
        pg.create_database("benchdb");
        infx_connect("benchdb");
    }
    auto kv = vxbs::TableBlobStore::open(table, false);
    if (!kv) state.SkipWithError("cannot open the table");
    return kv;
}

std::string Key(int64_t i) {
    return "object-" + std::to_string(i);
}

void BM_TableStore(benchmark::State& state) {
    auto kv = OpenStore(state, ("store_" + std::to_string(state.range(0))).c_str());
    if (!kv) return;
    std::string value(state.range(0), 'v');
    int64_t i = 0;
    for (auto _ : state) {
        if (kv->store(Key(i++ % 500), value, 1) != vxbs::kBsOk) state.SkipWithError("store failed");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_TableFetch(benchmark::State& state) {
    auto kv = OpenStore(state, ("fetch_" + std::to_string(state.range(0))).c_str());
    if (!kv) return;
    std::string value(state.range(0), 'v');
    for (int i = 0; i < 200; i++) kv->store(Key(i), value, 1);
    int64_t i = 0;
    for (auto _ : state) {
        vxbs::Bytes v;
        if (kv->fetch(Key(i++ % 200), v) != vxbs::kBsOk) state.SkipWithError("fetch failed");
        benchmark::DoNotOptimize(v.data);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_TableStoreDestroy(benchmark::State& state) {
    auto kv = OpenStore(state, ("destroy_" + std::to_string(state.range(0))).c_str());
    if (!kv) return;
    std::string value(state.range(0), 'v');
    int64_t i = 0;
    for (auto _ : state) {
        std::string k = Key(i++);
        if (kv->store(k, value, 0) != vxbs::kBsOk || kv->destroy(k) != vxbs::kBsOk)
            state.SkipWithError("store or destroy failed");
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_TableStore)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_TableFetch)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_TableStoreDestroy)->Arg(1024)->Arg(64 * 1024);

}  // namespace
