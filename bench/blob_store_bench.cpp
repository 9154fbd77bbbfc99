// Blob-store throughput on each back end: store, fetch and destroy of 1 KB and 64 KB
// values, and second-key look-ups among 100,000 children of one parent.
//
// Argument 0 of each benchmark: 0 page files ("DBM"), 1 database ("informix"). The
// database runs in a throw-away PostgreSQL server.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "ifx/testing/PgServer.h"
#include "mis/BlobBackingStore.h"
#include "mis/BlobInfx.h"
#include "pmi/PMIException.h"

namespace {

const char* backend(int i) {
    return i == 0 ? "DBM" : "informix";
}

std::string bench_dir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/vxbsbench.XXXXXX";
        const char* p = mkdtemp(tmpl);
        return std::string(p ? p : "/tmp");
    }();
    return dir;
}

bool ready(int b, benchmark::State& state) {
    if (b == 0) return true;
    auto& pg = ifx::testing::PgServer::instance();
    if (!pg.ok()) {
        state.SkipWithError("no PostgreSQL server");
        return false;
    }
    static bool made = [&] {
        pg.create_database("vxbs_bench");
        setenv("VX_MISDB_NAME", "vxbs_bench", 1);
        (void)xa_run_epoch();
        return true;
    }();
    return made;
}

std::string store_name(int b, const std::string& base) {
    static int serial = 0;
    std::string n = base + "_" + std::to_string(++serial);
    return b == 0 ? bench_dir() + "/" + n : n;
}

Asn1ValueArray value_of(size_t size) {
    Asn1ValueArray a(1);
    std::string v(size, 'v');
    a[0].encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>(v.data()), v.size());
    return a;
}

DataUnit key(long i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "key%08ld", i);
    return DataUnit(std::strlen(buf), reinterpret_cast<unsigned char*>(buf));
}

constexpr long kKeys = 256;

void BM_Store(benchmark::State& state) {
    int b = static_cast<int>(state.range(0));
    if (!ready(b, state)) return;
    BlobBackingStore s(store_name(b, "st").c_str(), O_RDWR | O_CREAT, 0644, backend(b));
    Asn1ValueArray v = value_of(static_cast<size_t>(state.range(1)));
    long i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(s.store(key(i++ % kKeys), v));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(1));
}

void BM_Fetch(benchmark::State& state) {
    int b = static_cast<int>(state.range(0));
    if (!ready(b, state)) return;
    BlobBackingStore s(store_name(b, "fe").c_str(), O_RDWR | O_CREAT, 0644, backend(b));
    Asn1ValueArray v = value_of(static_cast<size_t>(state.range(1)));
    for (long i = 0; i < kKeys; ++i) s.store(key(i), v);
    Asn1ValueArray out;
    long i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(s.fetch(key(i++ % kKeys), out));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(1));
}

void BM_Destroy(benchmark::State& state) {
    int b = static_cast<int>(state.range(0));
    if (!ready(b, state)) return;
    BlobBackingStore s(store_name(b, "de").c_str(), O_RDWR | O_CREAT, 0644, backend(b));
    Asn1ValueArray v = value_of(static_cast<size_t>(state.range(1)));
    long i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.store(key(i), v);
        state.ResumeTiming();
        benchmark::DoNotOptimize(s.destroy(key(i++)));
    }
    state.SetItemsProcessed(state.iterations());
}

// 100,000 children under one parent: listing them all, and asking whether a parent
// has children.
void BM_ChildrenOfOneParent(benchmark::State& state) {
    int b = static_cast<int>(state.range(0));
    if (!ready(b, state)) return;
    Type2BlobBackingStore s(store_name(b, "ch").c_str(), backend(b));
    Asn1ValueArray v = value_of(64);
    DataUnit parent("the-parent"), lonely("no-children");
    constexpr long kChildren = 100000;
    for (long i = 0; i < kChildren; ++i) s.store(key(i), parent, v);
    Asn1ValueArray out;
    for (auto _ : state) {
        long n = 0;
        PMIException frame;
        for (bool ok = s.fetch_sec_key(parent, out); ok; ok = s.next_sec_key(out)) ++n;
        benchmark::DoNotOptimize(s.row_exists(lonely));
        if (n != kChildren) state.SkipWithError("children missing");
    }
    state.SetItemsProcessed(state.iterations() * kChildren);
}

void BM_ChildLookup(benchmark::State& state) {
    int b = static_cast<int>(state.range(0));
    if (!ready(b, state)) return;
    Type2BlobBackingStore s(store_name(b, "cl").c_str(), backend(b));
    Asn1ValueArray v = value_of(64);
    DataUnit parent("the-parent");
    constexpr long kChildren = 100000;
    for (long i = 0; i < kChildren; ++i) s.store(key(i), parent, v);
    Asn1ValueArray out;
    long i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.row_exists(parent));
        benchmark::DoNotOptimize(s.fetch(key((i++ * 7919) % kChildren), out));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Store)->ArgsProduct({{0, 1}, {1024, 65536}});
BENCHMARK(BM_Fetch)->ArgsProduct({{0, 1}, {1024, 65536}});
BENCHMARK(BM_Destroy)->ArgsProduct({{0, 1}, {1024, 65536}});
BENCHMARK(BM_ChildrenOfOneParent)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChildLookup)->Arg(0)->Arg(1);

struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        std::filesystem::remove_all(bench_dir(), ec);
    }
} cleanup;

}  // namespace
