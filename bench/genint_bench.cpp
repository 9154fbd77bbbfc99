// GenInt parse and format of 2,000-digit numbers, small-number arithmetic, and Oid
// encode and decode.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "pmi/GenInt.h"
#include "pmi/Oid.h"

namespace {

std::string random_digits(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '0');
    for (char& c : s) c = static_cast<char>('0' + rng() % 10);
    s[0] = '7';
    return s;
}

void BM_GenIntParse2000(benchmark::State& state) {
    std::string text = random_digits(2000, 1);
    for (auto _ : state) {
        GenInt g(text.c_str());
        benchmark::DoNotOptimize(g.du.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_GenIntParse2000);

void BM_GenIntFormat2000(benchmark::State& state) {
    GenInt g(random_digits(2000, 2).c_str());
    std::vector<char> buf(2100);
    for (auto _ : state) {
        unsigned long n = g.format(buf.data(), buf.size());
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_GenIntFormat2000);

void BM_GenIntMulDiv2000(benchmark::State& state) {
    GenInt a(random_digits(2000, 3).c_str()), b(random_digits(1000, 4).c_str());
    for (auto _ : state) {
        GenInt p = a * b;
        GenInt q = p / b;
        benchmark::DoNotOptimize(q.du.size());
    }
}
BENCHMARK(BM_GenIntMulDiv2000);

// The everyday case: INTEGER values of a few octets through BER contents octets.
void BM_GenIntSmallRoundTrip(benchmark::State& state) {
    long v = 0;
    for (auto _ : state) {
        GenInt g(v);
        GenInt back(g.encode());
        GenInt sum = back + GenInt(1);
        v = static_cast<long>(sum) & 0xFFFFFF;
    }
    benchmark::DoNotOptimize(v);
}
BENCHMARK(BM_GenIntSmallRoundTrip);

const char kOidText[] = "1.3.6.1.4.1.42.2.2.4.4.1.114.3.7.4294967295.16384";

void BM_OidEncode(benchmark::State& state) {
    for (auto _ : state) {
        Oid o(kOidText);
        benchmark::DoNotOptimize(o.size());
    }
}
BENCHMARK(BM_OidEncode);

void BM_OidDecode(benchmark::State& state) {
    Oid o(kOidText);
    char buf[128];
    for (auto _ : state) {
        bool ok = o.format(buf, sizeof buf);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(buf[0]);
    }
}
BENCHMARK(BM_OidDecode);

void BM_OidArcWalk(benchmark::State& state) {
    Oid o(kOidText);
    for (auto _ : state) {
        unsigned long place = 0, n = o.num_ids();
        uint32_t id = 0, sum = 0;
        for (unsigned long i = 1; i <= n; ++i) {
            o.get_id(i, id, place);
            sum += id;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_OidArcWalk);

}  // namespace
