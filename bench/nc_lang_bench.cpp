// The condition-language front end: conditions per second and MB/s of parse_exprn for
// texts of 100 B, 1 KB and 10 KB, beside the lexer alone on the same texts (the floor the
// parser can reach) and the ASN.1 notation parser on module texts of the same size (a peer
// of the same kind). Target: the whole parse at least a third of the lexer-alone speed.
// Also symbol tables made per second, beside a plain std::unordered_map.
//
// The floor, built in the same run the same way (nc_floor/): a bison parser of the same
// grammar whose actions make a plain translation and do no more than a plain parser must
// (tokens as views of the text, small nodes bumped from an arena, a variable's name
// interned once a parse), over a hand-written lexer. ParseBesideFloor/<bytes> parses each text with parse_exprn and with
// the floor in turns, each iteration both, which of them first alternating (a burst of load
// falls on both, and neither always finds the caches the other left), and prints each
// one's least CPU time (the thread's) of an iteration and `x_floor`, the median over the
// iterations of parse_exprn's time over the floor's in the same iteration (target: at
// most 1.5; `x_floor_mean` the same of the means, `x_floor_least` of the least times);
// LexBesideFloor/<bytes> the same for the two lexers alone. A median ratio below 1 beats
// the floor and is a fault of the measurement: the row fails instead of printing it.
// After the rows a table prints each size's parse and lexer beside the floor's, the
// parse with its verdict against the goal; a row that beat its floor makes the program
// end with status 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>
#include <map>
#include <unordered_map>

#include "bench_verdict.h"
#include "nc_floor.h"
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
        flushstk();  // gives back the bytes the last run's tokens kept
        reset_lexer();
        long n = 0;
        for (; lex() != -1; ++n) take_value();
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

const std::vector<std::string>& floor_builtins() {
    static const std::vector<std::string> b = {"print", "strcat", "strlen", "substr", "sum",
                                               "count", "min", "max", "abs", "time"};
    return b;
}

// The thread's CPU time: both sides are timed by it, so that time the machine's other
// processes take from this one (a shared machine) counts on neither.
struct Clock {
    using duration = std::chrono::nanoseconds;
    static duration now() {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
};

// Repetitions of each side within one iteration: enough that the clock's own cost and
// resolution do not count beside a parse of 100 bytes.
long reps_for(size_t bytes) {
    return bytes >= 20000 ? 1 : static_cast<long>(20000 / bytes);
}

// The two sides' times per text: sums over all iterations and the least iteration of
// each (the least disturbed by the machine's other processes: on a virtual machine the
// thread's CPU time also counts time the host gave to others).
struct Beside {
    Clock::duration ours{}, floor{};
    Clock::duration least_ours = Clock::duration::max(), least_floor = Clock::duration::max();
    // Each iteration's ratio: the two sides of one iteration met the same machine.
    std::vector<double> ratios;
    void add(Clock::duration o, Clock::duration f) {
        ours += o;
        floor += f;
        least_ours = std::min(least_ours, o);
        least_floor = std::min(least_floor, f);
        if (f.count() > 0) ratios.push_back(static_cast<double>(o.count()) / static_cast<double>(f.count()));
    }
    // Times `reps` runs of each side, which of them first alternating, and adds the pair.
    template <class Ours, class Floor>
    void run(long reps, Ours ours, Floor floor) {
        auto timed = [reps](auto& work) {
            auto t0 = Clock::now();
            for (long k = 0; k < reps; ++k) work();
            return Clock::now() - t0;
        };
        Clock::duration o, f;
        if (turns++ % 2) {
            f = timed(floor);
            o = timed(ours);
        } else {
            o = timed(ours);
            f = timed(floor);
        }
        add(o, f);
    }
    long turns = 0;
    // The median of the iterations' ratios; 0 when none was measured.
    double median_ratio() {
        if (ratios.empty()) return 0;
        auto mid = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
        std::nth_element(ratios.begin(), mid, ratios.end());
        return *mid;
    }
};

// What each row beside the floor measured, for the table after the run.
struct BesideRow {
    double ours_us = 0, floor_us = 0, median = 0;
    size_t iterations = 0;
};
std::map<std::string, BesideRow>& beside_rows() {
    static std::map<std::string, BesideRow> rows;
    return rows;
}

// Prints the least times per text and their ratio `x_floor` (and the means' ratio), or
// fails the row when a side measured nothing or the ratio beats the floor. `what` names
// the row in the table after the run ("parse", "lex").
void report_beside_floor(benchmark::State& state, Beside& b, size_t bytes, const char* what) {
    const double reps = static_cast<double>(reps_for(bytes));
    const double n = static_cast<double>(state.iterations()) * reps;
    auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    const double ours_us = us(b.least_ours) / reps, floor_us = us(b.least_floor) / reps;
    const double mean_ratio = us(b.floor) > 0 ? us(b.ours) / us(b.floor) : 0;
    const double median = b.median_ratio();
    if (!(ours_us > 0) || !(floor_us > 0) || !(n > 0) || !(median > 0)) {
        state.SkipWithError("no time measured");
        return;
    }
    state.counters["ours_us"] = ours_us;
    state.counters["floor_us"] = floor_us;
    state.counters["x_floor"] = median;
    state.counters["x_floor_least"] = ours_us / floor_us;
    state.counters["x_floor_mean"] = mean_ratio;
    state.counters["MB_per_s"] = static_cast<double>(bytes) / ours_us;
    beside_rows()[std::string(what) + " " + std::to_string(state.range(0))] = {ours_us, floor_us, median,
                                                                              b.ratios.size()};
    if (median < 1) {
        std::fprintf(stderr, "%ld bytes: %.3f of the floor's time, the median of %zu iterations\n",
                     static_cast<long>(state.range(0)), median, b.ratios.size());
        state.SkipWithError("faster than the floor: a fault of the measurement");
    }
}

void BM_ParseBesideFloor(benchmark::State& state) {
    NCEBuiltin_init(nullptr);
    std::string text = condition_text(static_cast<size_t>(state.range(0)));
    NCConditionParser p(DataUnit(text.size(), reinterpret_cast<const unsigned char*>(text.data())));
    DefnSymTab defs, globals;
    NcFloor floor(floor_builtins());
    if (!floor.parse(text.data(), text.size())) return state.SkipWithError("the floor does not parse it");
    Beside b;
    const long reps = reps_for(text.size());
    for (auto _ : state) {
        int r = 0;
        bool ok = true;
        b.run(
            reps,
            [&] {
                p.flushstk();
                r |= p.parse_exprn(&defs, &globals, 1);
            },
            [&] { ok = floor.parse(text.data(), text.size()) && ok; });
        if (r != 0 || !ok) return state.SkipWithError("the text does not parse");
    }
    state.SetBytesProcessed(state.iterations() * reps * static_cast<int64_t>(text.size()));
    state.counters["nodes"] = static_cast<double>(floor.nodes.size());
    report_beside_floor(state, b, text.size(), "parse");
}
BENCHMARK(BM_ParseBesideFloor)->Arg(100)->Arg(1000)->Arg(10000);

void BM_LexBesideFloor(benchmark::State& state) {
    NCEBuiltin_init(nullptr);
    std::string text = condition_text(static_cast<size_t>(state.range(0)));
    LexOnly l(text);
    NcFloor floor(floor_builtins());
    Beside beside;
    long tokens = 0;
    const long reps = reps_for(text.size());
    // Each side once before the timed turns: the first run of a text grows what later runs
    // reuse (the floor's array of tokens, the lexer's buffers).
    l.run();
    floor.reset(text.data(), text.size());
    for (NcFloorValue v; floor.lex(v) != 0;) {
    }
    for (auto _ : state) {
        long a = 0, b = 0;
        beside.run(
            reps, [&] { a = l.run(); },
            [&] {
                floor.reset(text.data(), text.size());
                b = 0;
                NcFloorValue v;
                while (floor.lex(v) != 0) ++b;
            });
        if (a != b) return state.SkipWithError("the two lexers cut the text differently");
        tokens = a;
    }
    state.SetBytesProcessed(state.iterations() * reps * static_cast<int64_t>(text.size()));
    state.counters["tokens"] = static_cast<double>(tokens);
    report_beside_floor(state, beside, text.size(), "lex");
}
BENCHMARK(BM_LexBesideFloor)->Arg(100)->Arg(1000)->Arg(10000);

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

// The rows beside the floor that ran, each at its size: the parse against the goal, the
// lexer shown beside the floor's. False when one beat its floor.
bool report_table() {
    const std::map<std::string, BesideRow>& measured = beside_rows();
    if (measured.empty()) return true;
    std::vector<benchverdict::Row> rows;
    std::vector<const BesideRow*> of;
    for (const char* what : {"parse", "lex"})
        for (long bytes : {100L, 1000L, 10000L}) {
            const std::string key = std::string(what) + " " + std::to_string(bytes);
            auto it = measured.find(key);
            if (it == measured.end()) continue;
            const bool parse = std::string(what) == "parse";
            rows.push_back({key + " B", {key, it->second.ours_us}, {"floor " + key, it->second.floor_us}, true,
                            parse ? 1.5 : 0, true, it->second.median});
            of.push_back(&it->second);
        }
    const std::vector<benchverdict::Judged> judged = benchverdict::judge(rows);
    std::printf("\n%-16s %10s %10s %8s %6s  %s\n", "beside the floor", "ours", "floor", "x_floor", "iters",
                "goal");
    for (size_t i = 0; i < rows.size(); ++i) {
        const bool has_goal = rows[i].target > 0;
        std::printf("%-16s %7.3f us %7.3f us %8.2f %6zu  %s%s%s\n", rows[i].name.c_str(), rows[i].got.value,
                    rows[i].peer.value, judged[i].ratio, of[i]->iterations, has_goal ? "at most 1.5" : "-",
                    has_goal || *benchverdict::text(judged[i].verdict, has_goal) ? " " : "",
                    benchverdict::text(judged[i].verdict, has_goal));
    }
    std::printf("(ours and floor: the least iteration's CPU time of each side per text; x_floor: the median "
                "of the iterations' ratios)\n");
    std::fflush(stdout);
    return !benchverdict::faulty(judged);
}

}  // namespace

// The rows, then the table of the rows beside the floor; the run ends non-zero when one
// of them beat its floor.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return report_table() ? 0 : 1;
}
