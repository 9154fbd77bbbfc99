// vx_datad's files: data-log records a second through the ring writer (every write
// synchronous, the header read and rewritten each time) beside a plain loop that writes
// the same bytes to a descriptor opened with O_SYNC, and report-log lines a second.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>

#include "datad_debug.h"
#include "datad_files.h"

namespace {

struct TempFile {
    std::string path;
    TempFile() {
        char tmpl[] = "/tmp/datad_bench_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        path = tmpl;
        unlink(path.c_str());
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
    for (auto _ : state) benchmark::DoNotOptimize(dc_log_data_with_wraping(f.path.c_str(), record().c_str()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DataLogRing)->Unit(benchmark::kMicrosecond);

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
BENCHMARK(BM_RawSyncWrite)->Unit(benchmark::kMicrosecond);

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
