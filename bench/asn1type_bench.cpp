// validate and format_value over 1,000 values: plain integers, and named-number values
// (INTEGER with names, ENUMERATED) whose names are looked up for every value.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pmi/Asn1ParsedValue.h"
#include "pmi/Asn1Type.h"
#include "pmi/Asn1Views.h"
#include "pmi/GenInt.h"

namespace {

constexpr int kCount = 1000;

Asn1Type named_type(Asn1Kind kind, int names) {
    Asn1NamedNumberArray a(names);
    for (int i = 0; i < names; ++i) {
        std::string n = "name" + std::to_string(i);
        a[i] = Asn1NamedNumber(DataUnit(n.size(), reinterpret_cast<unsigned char*>(n.data())),
                               Asn1ParsedValue(asn1pv::number(long(i))));
    }
    return Asn1TypeNN(kind, a);
}

std::vector<Asn1Value> values(const Asn1Tag& tag, int modulo) {
    std::vector<Asn1Value> v(kCount);
    for (int i = 0; i < kCount; ++i)
        v[i].encode_int(tag, GenInt(long(modulo ? i % modulo : i * 7919)));
    return v;
}

struct Case {
    Asn1Type type;
    std::vector<Asn1Value> vals;
};

Case make_case(int which) {
    switch (which) {
        case 0:
            return {Asn1TypeNN(AK_INTEGER), values(TAG_INT, 0)};
        case 1:
            return {named_type(AK_INTEGER, 16), values(TAG_INT, 32)};
        default:
            return {named_type(AK_ENUMERATED, 16), values(TAG_ENUM, 16)};
    }
}

const char* label(int which) {
    return which == 0 ? "INTEGER" : which == 1 ? "INTEGER{16 names}" : "ENUMERATED{16}";
}

void BM_Validate(benchmark::State& st) {
    Case c = make_case(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        bool ok = true;
        for (const Asn1Value& v : c.vals) ok &= c.type.validate(v);
        benchmark::DoNotOptimize(ok);
    }
    st.SetItemsProcessed(st.iterations() * kCount);
    st.SetLabel(label(static_cast<int>(st.range(0))));
}

void BM_FormatValue(benchmark::State& st) {
    Case c = make_case(static_cast<int>(st.range(0)));
    std::vector<char> buf(64);
    for (auto _ : st) {
        unsigned long total = 0;
        for (const Asn1Value& v : c.vals) {
            char* p = buf.data();
            unsigned long room = buf.size();
            c.type.format_value(v, p, room, 0, EXPLICIT_TAGGING, DataUnit(), 0);
            total += p - buf.data();
        }
        benchmark::DoNotOptimize(total);
    }
    st.SetItemsProcessed(st.iterations() * kCount);
    st.SetLabel(label(static_cast<int>(st.range(0))));
}

BENCHMARK(BM_Validate)->DenseRange(0, 2);
BENCHMARK(BM_FormatValue)->DenseRange(0, 2);

}  // namespace
