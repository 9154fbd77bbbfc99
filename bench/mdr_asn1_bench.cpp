// vx_mdr_asn1 over a file that repeats a standard's modules N and 2N times, timed as the
// module-set rule runs it (a process, its module files written to a temporary folder),
// beside the floor: the notation parser's own reading of the same text in this process.
// Each copy after the first is a second module of its name, read again on its own text;
// a converter whose time grows in proportion to the file prints a 2N/N ratio near 2, as
// the floor does (a converter that read each copy from there to the file's end printed 4).
//
//   mdr_asn1_bench [--repeats=N] [--runs=R]   (default N 2000 for X.501, 300 for X.721;
//                                              the best of 3 runs)
//
// The figures are printed, one row per file; there are no pass/fail targets.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_util.h"
#include "pmi/Asn1Parser.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Seconds that vx_mdr_asn1 --allow-left-out takes over `file` into an empty `out`; -1 when it
// failed.
double tool_seconds(const fs::path& file, const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string tool = std::string(VX_BENCH_BIN_DIR) + "/vx_mdr_asn1";
    Clock::time_point t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        execl(tool.c_str(), "vx_mdr_asn1", "--allow-left-out", out.c_str(), file.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status))
        return -1;
    return seconds_since(t0);
}

void count_module(const Asn1Module&, void* arg) {
    ++*static_cast<long*>(arg);
}

// Seconds the parser takes to read the text once, in this process.
double parse_seconds(const std::string& text) {
    long modules = 0;
    std::string error;
    std::vector<Asn1ParseSkip> skipped;
    Clock::time_point t0 = Clock::now();
    asn1_parse_modules(text.data(), text.size(), count_module, &modules, error, &skipped);
    return seconds_since(t0);
}

struct Row {
    double tool = -1, floor = -1;
    size_t bytes = 0;
};

Row measure(const fs::path& dir, const std::string& one, long repeats, long runs) {
    Row r;
    std::string text;
    text.reserve(one.size() * static_cast<size_t>(repeats));
    for (long i = 0; i < repeats; ++i) text += one;
    r.bytes = text.size();
    const fs::path file = dir / "repeated.asn";
    std::ofstream(file, std::ios::binary) << text;
    for (long i = 0; i < runs; ++i) {
        double t = tool_seconds(file, dir / "modules");
        if (t >= 0 && (r.tool < 0 || t < r.tool)) r.tool = t;
        double f = parse_seconds(text);
        if (r.floor < 0 || f < r.floor) r.floor = f;
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    asn1_parser_init();
    const long runs = benchutil::arg(argc, argv, "runs", 3);
    char tmpl[] = "/tmp/mdr_asn1_bench_XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;
    const struct {
        const char* file;
        long repeats;
    } subjects[] = {{"X.501-1988.asn", 2000}, {"X.721.asn", 300}};
    std::printf("%-16s %8s %10s %14s %14s %10s\n", "file", "repeats", "MB", "vx_mdr_asn1 s",
                "parse floor s", "tool/floor");
    int failed = 0;
    for (const auto& s : subjects) {
        const std::string one = slurp(fs::path(VX_BENCH_STANDARDS) / s.file);
        const long n = benchutil::arg(argc, argv, "repeats", s.repeats);
        Row rows[2] = {measure(dir, one, n, runs), measure(dir, one, 2 * n, runs)};
        for (int i = 0; i < 2; ++i) {
            std::printf("%-16s %8ld %10.2f %14.3f %14.3f %10.1f\n", s.file, n * (i + 1),
                        rows[i].bytes / 1e6, rows[i].tool, rows[i].floor,
                        rows[i].tool / rows[i].floor);
            failed += rows[i].tool < 0;
        }
        std::printf("%-16s 2N/N: vx_mdr_asn1 %.2f, parse floor %.2f\n", s.file,
                    rows[1].tool / rows[0].tool, rows[1].floor / rows[0].floor);
    }
    fs::remove_all(dir);
    if (failed) std::fprintf(stderr, "mdr_asn1_bench: vx_mdr_asn1 failed on %d rows\n", failed);
    return failed ? 1 : 0;
}
