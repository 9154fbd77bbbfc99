// Parse time of one module of 2,000 type assignments (named numbers, tagged types,
// SEQUENCEs with constraints and references, CHOICEs), from text to module; and the heap
// that 300 reloads of a 45 KB module file leave held.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pmi/Asn1Module.h"
#include "pmi/Asn1Parser.h"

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

void BM_ParseModule2000(benchmark::State& state) {
    asn1_parser_init();
    std::string text = module_text(2000);
    for (auto _ : state) {
        long added = 0;
        std::string error;
        bool ok = asn1_parse_modules(text.data(), text.size(), &add_none, &added, error);
        if (!ok || added != 1) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(added);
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
