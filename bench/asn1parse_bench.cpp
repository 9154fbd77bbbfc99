// Parse time of one module of 2,000 type assignments (named numbers, tagged types,
// SEQUENCEs with constraints and references, CHOICEs), from text to module; and the heap
// that 300 reloads of a 45 KB module file leave held.
// Linearity: Module/<KB> reads modules of the same assignments at 1, 10 and 100 KB, and
// FilterValue/<items> the value notation of a CMIS filter's `and` of 10^3, 10^4 and 10^5
// items; each prints MB/s (bytes_per_second), which stays the same from the smallest row
// to the largest when the parse is linear; `per_small` is the row's MB/s over the
// smallest row's, measured in the same run. MB/s are of the thread's CPU time (a shared
// machine's load stretches the wall-clock time of every row alike but not evenly).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "pmi/Asn1Module.h"
#include "pmi/Asn1Parser.h"
#include "pmi/Asn1Type.h"
#include "pmi/PMIException.h"

namespace {

std::string module_text(int count) {
    std::string t = "Bench-Module { 1 3 6 1 4 1 99999 7 } DEFINITIONS IMPLICIT TAGS ::= BEGIN\n";
    for (int i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        switch (i % 4) {
            case 0:
                t += "Type" + n + " ::= INTEGER { low(0), mid(" + n +
                     "), high(65535) } (0..65535)\n";
                break;
            case 1:
                t += "Type" + n + " ::= [APPLICATION " + n +
                     "] SEQUENCE {\n\tid OBJECT IDENTIFIER,\n\tcount [0] Type" +
                     std::to_string(i - 1) +
                     " OPTIONAL,\n\tname [1] PrintableString (SIZE(1..64)) DEFAULT \"x\",\n"
                     "\tvalue [2] ANY DEFINED BY id\n}\n";
                break;
            case 2:
                t += "Type" + n + " ::= CHOICE { a [0] NULL, b [1] SET OF Type" +
                     std::to_string(i - 1) + ", c [2] BIT STRING { x(0), y(1) } }\n";
                break;
            default:
                t += "Type" + n + " ::= SEQUENCE SIZE(1..16) OF ENUMERATED { on(1), off(2) }\n";
        }
    }
    return t + "END\n";
}

void add_none(const Asn1Module&, void* arg) {
    ++*static_cast<long*>(arg);
}

// A module of the same assignments as module_text, cut at about `bytes`.
std::string module_of_size(size_t bytes) {
    int count = 1;
    while (module_text(count).size() < bytes) count = count * 5 / 4 + 1;
    return module_text(count);
}

// Items of a filter as the filter editor writes them, in turn.
const char* const kFilterItems[] = {
    "item : present : attributeId operationalState",
    "item : equality : { attributeId globalForm:\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":"
    "objectClass, attributeValue globalForm:\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":system }",
    "item : substrings : { initialString : { attributeId userLabel, string \"ab\" }, "
    "finalString: { attributeId userLabel, string \"yz\" }}",
    "item : lessOrEqual : { attributeId x, attributeValue { 1 , { 2 } } }",
    "item : equality : { attributeId userLabel, attributeValue \"a } b , {\" }",
    "item : equality : { attributeId objectClass, attributeValue globalForm:\"m\" }",
};

std::string filter_text(long items) {
    std::string t = "and : {\n";
    for (long i = 0; i < items; ++i) {
        t += "  ";
        t += kFilterItems[static_cast<size_t>(i) % (sizeof kFilterItems / sizeof *kFilterItems)];
        t += i + 1 < items ? ",\n" : "\n";
    }
    return t + "}";
}

// The thread's CPU time, in seconds.
double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// MB/s of the smallest row of each kind, to print the others against.
std::map<std::string, double>& smallest_rate() {
    static std::map<std::string, double> m;
    return m;
}

void report_rate(benchmark::State& state, const char* kind, long smallest, size_t bytes,
                 double seconds) {
    double rate = seconds > 0 ? static_cast<double>(bytes) *
                                    static_cast<double>(state.iterations()) / seconds / 1e6
                              : 0;
    if (rate <= 0) {
        state.SkipWithError("no time measured");
        return;
    }
    if (state.range(0) == smallest) smallest_rate()[kind] = rate;
    auto it = smallest_rate().find(kind);
    state.counters["MB_per_s"] = rate;
    if (it != smallest_rate().end()) state.counters["per_small"] = rate / it->second;
    state.counters["text_KB"] = static_cast<double>(bytes) / 1e3;
}

// The parse's result at 10^5 items is some hundreds of MB of values; the allocator keeps
// what they free for the next parse instead of handing it back to the kernel, so that the
// rows compare the parse and not the first touch of fresh pages (a long-running server
// parses into memory it already has).
struct KeepFreedMemory {
    KeepFreedMemory() {
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
    }
} g_keep;

// One parse of a text holding one module; anything else ends the row with the error.
void parse_one_module(benchmark::State& state, const std::string& text) {
    long added = 0;
    std::string error;
    bool ok = asn1_parse_modules(text.data(), text.size(), &add_none, &added, error);
    if (!ok || added != 1) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(added);
}

// One parse of filter value notation; a failure ends the row with the parser's reason.
bool parse_filter(benchmark::State& state, const std::string& text) {
    try {
        Asn1Value v = Asn1Type(AK_NULL).parse_value(DataUnit("CMIP-1"), text.c_str(), 9);
        benchmark::DoNotOptimize(v);
        return true;
    } catch (ExceptionType* e) {
        state.SkipWithError(e->reason());
        delete e;
        return false;
    }
}

void BM_Module(benchmark::State& state) {
    asn1_parser_init();
    std::string text = module_of_size(static_cast<size_t>(state.range(0)) * 1000);
    long first = 0;
    std::string first_error;
    asn1_parse_modules(text.data(), text.size(), &add_none, &first, first_error);  // untimed
    const double t0 = cpu_seconds();
    for (auto _ : state) {
        parse_one_module(state, text);
    }
    const double d = cpu_seconds() - t0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
    report_rate(state, "module", 1, text.size(), d);
}
BENCHMARK(BM_Module)
    ->Name("Module")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMicrosecond);

void BM_FilterValue(benchmark::State& state) {
    asn1_parser_init();
    std::string text = filter_text(state.range(0));
    // One parse first, untimed: its pages are the ones the timed parses reuse.
    if (!parse_filter(state, text)) return;
    const double t0 = cpu_seconds();
    for (auto _ : state)
        if (!parse_filter(state, text)) break;
    const double d = cpu_seconds() - t0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    report_rate(state, "filter", 1000, text.size(), d);
}
BENCHMARK(BM_FilterValue)
    ->Name("FilterValue")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_ParseModule2000(benchmark::State& state) {
    asn1_parser_init();
    std::string text = module_text(2000);
    for (auto _ : state) {
        parse_one_module(state, text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseModule2000)->Unit(benchmark::kMillisecond);

// Each reload replaces the module in the store; the replaced one should go. The counter
// is the heap still in use after the 300 reloads, less what the first load took.
void BM_Reload300(benchmark::State& state) {
    asn1_parser_init();
    std::string text = module_text(460);  // about 45 KB
    char path[] = "/tmp/asn1parse_bench.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        state.SkipWithError("can't write the module file");
        return;
    }
    close(fd);
    double held_mb = 0;
    for (auto _ : state) {
        if (!Asn1Module::load_module(path)) state.SkipWithError("load failed");
        size_t base = mallinfo2().uordblks;
        for (int i = 0; i < 300; ++i) Asn1Module::load_module(path);
        held_mb = (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(base)) / 1e6;
    }
    unlink(path);
    state.counters["held_MB"] = held_mb;
    state.counters["file_KB"] = static_cast<double>(text.size()) / 1e3;
}
BENCHMARK(BM_Reload300)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
