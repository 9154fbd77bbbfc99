// Parse time of one module of 2,000 type assignments (named numbers, tagged types,
// SEQUENCEs with constraints and references, CHOICEs), from text to module.
#include <benchmark/benchmark.h>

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

}  // namespace
