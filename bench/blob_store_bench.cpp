// Blob-store throughput on each back end: store, fetch and destroy of 1 KB and 64 KB
// values, second-key look-ups among 100,000 children of one parent, and commits per
// second of page-file transactions with and without syncing at the commit point.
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
#include <vector>

#include "ifx/testing/PgServer.h"
#include "mis/BlobBackingStore.h"
#include "mis/BlobInfx.h"
#include "mis/PxactLog.h"
#include "pmi/PMIException.h"

namespace {

const char* backend(int i) {
    return i == 0 ? "DBM" : "informix";
}

std::string bench_dir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/vxbsbench.XXXXXX";
        const char* p = mkdtemp(tmpl);
        std::string d = p ? p : "/tmp";
        PxactLog::set_folder(d);  // run identity and commit decisions
        return d;
    }();
    return dir;
}

bool ready(int b, benchmark::State& state) {
    bench_dir();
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

// Transactions of one 1 KiB row in each of `stores` page-file stores (two stores in two
// directories record their commit decision first). Argument 0: sync at the commit point.
void BM_Commit(benchmark::State& state) {
    bool sync = state.range(0) != 0;
    int stores = static_cast<int>(state.range(1));
    PxactLog::set_sync(sync);
    std::vector<std::unique_ptr<BlobBackingStore>> s;
    for (int i = 0; i < stores; ++i) {
        std::string dir = bench_dir() + "/commit" + std::to_string(i);
        std::filesystem::create_directories(dir);
        s.push_back(std::make_unique<BlobBackingStore>(
            store_name(0, "commit" + std::to_string(i) + "/c").c_str(), O_RDWR | O_CREAT, 0644,
            "DBM"));
        s.back()->set_bs_context(DataUnit("Bench_Commit"));
        s.back()->set_xact_mode(XACT_TRANSACTIONAL);
    }
    Asn1ValueArray v = value_of(1024);
    long i = 0;
    for (auto _ : state) {
        DataUnit x = PxactTm::mgr().ap_start();
        SchedContext prev = SchedContext::swtch(SchedContext(x));
        bool ok = true;
        for (auto& st : s) ok = st->store(key(i % kKeys), v) && ok;
        SchedContext::swtch(prev);
        ok = PxactTm::mgr().ap_end(x) && ok;
        if (!ok || PxactTmImpl::last_outcome() != PxactTmImpl::OUTCOME_COMMITTED)
            state.SkipWithError("commit failed");
        ++i;
    }
    s.clear();
    PxactLog::set_sync(true);
    state.counters["commits_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Store)->ArgsProduct({{0, 1}, {1024, 65536}});
BENCHMARK(BM_Fetch)->ArgsProduct({{0, 1}, {1024, 65536}});
BENCHMARK(BM_Destroy)->ArgsProduct({{0, 1}, {1024, 65536}});
BENCHMARK(BM_ChildrenOfOneParent)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChildLookup)->Arg(0)->Arg(1);
BENCHMARK(BM_Commit)->ArgsProduct({{0, 1}, {1, 2}})->UseRealTime();

struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        std::filesystem::remove_all(bench_dir(), ec);
    }
} cleanup;

}  // namespace
