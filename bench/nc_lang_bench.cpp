// The condition-language front end: conditions per second and MB/s of parse_exprn for
// texts of 100 B, 1 KB and 10 KB, beside the lexer alone on the same texts (the floor the
// parser can reach) and the ASN.1 notation parser on module texts of the same size (a peer
// of the same kind). Target: the whole parse at least a third of the lexer-alone speed.
// Also symbol tables made per second, beside a plain std::unordered_map.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "nce/NceLanguage.h"
#include "pmi/Asn1Parser.h"

namespace {

// Statements of the kinds conditions hold, repeated up to about `size` bytes.
std::string condition_text(size_t size) {
    static const char* const pieces[] = {
        "$count = $count + 17 * ($limit - 4);\n",
        "if ($count > 3 and not $done) { print($count); } else { $done = true; }\n",
        "while ($i < 10) { $i = $i + 1; }\n",
        "$name = strcat($prefix, \"suffix\");\n",
        "foreach $v in ($list) { $sum = $sum + $v; }\n",
    };
    std::string t;
    for (size_t i = 0; t.size() + 40 < size || t.empty(); ++i) t += pieces[i % 5];
    return t;
}

std::string module_text(size_t size) {
    std::string t = "Bench-Nc { 1 3 6 1 4 1 99999 8 } DEFINITIONS IMPLICIT TAGS ::= BEGIN\n";
    for (int i = 0; t.size() + 60 < size || i == 0; ++i)
        t += "T" + std::to_string(i) + " ::= SEQUENCE { a INTEGER, b [0] OCTET STRING OPTIONAL }\n";
    return t + "END\n";
}

class LexOnly : public NCTextParser {
  public:
    explicit LexOnly(const std::string& t) : text_(t) {}
    int nextchar() override {
        if (pos_ >= text_.size()) return -1;
        return static_cast<unsigned char>(text_[pos_++]);
    }
    void error(const char*) override {}
    long run() {
        pos_ = 0;
        reset_lexer();
        long n = 0;
        for (int t; (t = lex()) != -1; ++n) {
            NcYYValue v = take_value();
            if (t == TK_BUILTIN)
                delete v.bd;
            else
                delete v.cv;
        }
        return n;
    }

  private:
    const std::string& text_;
    size_t pos_ = 0;
};

void BM_ParseExprn(benchmark::State& state) {
    NCEBuiltin_init(nullptr);
    std::string text = condition_text(static_cast<size_t>(state.range(0)));
    NCConditionParser p(DataUnit(text.size(), reinterpret_cast<const unsigned char*>(text.data())));
    DefnSymTab defs, globals;
    for (auto _ : state) {
        p.flushstk();
        if (p.parse_exprn(&defs, &globals, 1) != 0) state.SkipWithError("the text does not parse");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseExprn)->Arg(100)->Arg(1000)->Arg(10000);

void BM_LexerAlone(benchmark::State& state) {
    NCEBuiltin_init(nullptr);
    std::string text = condition_text(static_cast<size_t>(state.range(0)));
    LexOnly l(text);
    for (auto _ : state) benchmark::DoNotOptimize(l.run());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LexerAlone)->Arg(100)->Arg(1000)->Arg(10000);

void add_none(const Asn1Module&, void* arg) {
    ++*static_cast<long*>(arg);
}

void BM_Asn1NotationPeer(benchmark::State& state) {
    asn1_parser_init();
    std::string text = module_text(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        long added = 0;
        std::string error;
        if (!asn1_parse_modules(text.data(), text.size(), &add_none, &added, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(added);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Asn1NotationPeer)->Arg(100)->Arg(1000)->Arg(10000);

void BM_DefnSymTabConstruct(benchmark::State& state) {
    DefnSymTab::key_type();
    for (auto _ : state) {
        DefnSymTab t;
        benchmark::DoNotOptimize(&t);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DefnSymTabConstruct);

void BM_UnorderedMapConstruct(benchmark::State& state) {
    for (auto _ : state) {
        std::unordered_map<std::string, long> m;
        benchmark::DoNotOptimize(&m);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapConstruct);

}  // namespace
