// vx_datad's files: data-log records a second through the ring writer (every write
// synchronous, the header read and rewritten each time) beside a plain loop that writes
// the same bytes to a descriptor opened with O_SYNC, and report-log lines a second.
// RingBesideSyncWrite pairs the two: each iteration writes one record through the ring
// writer and the same bytes with one O_SYNC pwrite, in turns on the same disk (a shared
// disk's speed wanders between separate rows), and prints each one's mean time and
// `of_floor`, the ring writer's records a second over the O_SYNC writes a second (1 is the
// floor; below 1 the ring writer is slower).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "datad_debug.h"
#include "datad_files.h"

namespace {

// The collector writes only inside its folder: the files are made in a temporary folder
// of their own, named as that folder once for the whole run and removed at its end.
struct BenchFolder {
    std::string path;
    BenchFolder() {
        char tmpl[] = "/tmp/datad_bench_XXXXXX";
        if (mkdtemp(tmpl)) {
            path = tmpl;
            dc_set_log_folder(path);
        }
    }
    ~BenchFolder() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
};
const std::string& bench_folder() {
    static const BenchFolder folder;
    return folder.path;
}

struct TempFile {
    std::string path;
    TempFile() {
        static int n = 0;
        path = bench_folder() + "/log" + std::to_string(++n);
    }
    ~TempFile() { unlink(path.c_str()); }
};

const std::string& record() {
    static const std::string r = "Logging Time : 12/14/26 16:50:00\nvxKernel::subsystemId=\"VX-ZUZ\"\nvxVersion = 3.0\n";
    return r;
}

void BM_DataLogRing(benchmark::State& state) {
    dc_debug_switch(false);
    TempFile f;
    dc_create_data_log(f.path.c_str(), 64 * 1024);
    for (auto _ : state) {
        if (dc_log_data_with_wraping(f.path.c_str(), record().c_str()) != DatalogResult::written) {
            state.SkipWithError("a write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DataLogRing)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RawSyncWrite(benchmark::State& state) {
    TempFile f;
    int fd = open(f.path.c_str(), O_WRONLY | O_CREAT | O_SYNC, 0600);
    off_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pwrite(fd, record().c_str(), record().size() + 1, at));
        at = (at + 4096) % (64 * 1024);
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSyncWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RingBesideSyncWrite(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    dc_debug_switch(false);
    TempFile ring, plain;
    dc_create_data_log(ring.path.c_str(), 64 * 1024);
    int fd = open(plain.path.c_str(), O_WRONLY | O_CREAT | O_SYNC, 0600);
    if (fd < 0) {
        state.SkipWithError("can't open the O_SYNC file");
        return;
    }
    off_t at = 0;
    Clock::duration in_ring{}, in_floor{};
    bool ok = true;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ok = dc_log_data_with_wraping(ring.path.c_str(), record().c_str()) ==
                 DatalogResult::written &&
             ok;
        auto t1 = Clock::now();
        ok = pwrite(fd, record().c_str(), record().size() + 1, at) ==
                 static_cast<ssize_t>(record().size() + 1) &&
             ok;
        auto t2 = Clock::now();
        at = (at + 4096) % (64 * 1024);
        in_ring += t1 - t0;
        in_floor += t2 - t1;
    }
    close(fd);
    const double n = static_cast<double>(state.iterations());
    const double ring_us = std::chrono::duration<double, std::micro>(in_ring).count() / n;
    const double floor_us = std::chrono::duration<double, std::micro>(in_floor).count() / n;
    if (!ok || !(ring_us > 0) || !(floor_us > 0)) {
        state.SkipWithError(ok ? "no time measured" : "a write failed");
        return;
    }
    state.counters["ring_us"] = ring_us;
    state.counters["floor_us"] = floor_us;
    state.counters["of_floor"] = floor_us / ring_us;
}
BENCHMARK(BM_RingBesideSyncWrite)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_ReportLogLines(benchmark::State& state) {
    dc_debug_switch(false);
    TempFile f;
    dc_start_report_log(f.path.c_str());
    const RWCString line = "D \"\" 0.0.0.0 0 127.0.0.1 1 2 3 3 0 0 0 \"\" vxKernel \"\" vxVersion X \"3.0 (build 7)\"  \n";
    for (auto _ : state) {
        if (dc_append_report_line(f.path.c_str(), line, 1UL << 30) != ReportResult::written) state.SkipWithError("full");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReportLogLines)->Unit(benchmark::kMicrosecond);

}  // namespace
