// The 3GPP adapter utilities: translation-table look-ups at 10^4 records on 1 and 8
// threads beside a bare std::unordered_map (the floor), and value conversions of an
// INTEGER, an ENUMERATED and a 20-component SEQUENCE with the type resolver's answer
// made anew on every call (cold) or kept (warm), beside the API's own parse and print of
// the same values (the peer).
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "BasicValueConverter.h"
#include "OidTranslationInfo.h"
#include "pmi/Asn1Registry.h"

namespace {

constexpr int kRecords = 10000;
const std::string kArc = "1.3.6.1.4.1.32473.86.";

std::vector<Oid>& record_oids() {
    static std::vector<Oid> oids = [] {
        std::vector<Oid> v;
        for (int i = 0; i < kRecords; ++i) {
            Oid o((kArc + "1000." + std::to_string(i)).c_str());
            std::string name = "name" + std::to_string(i);
            new OidTranslationInfo(o, DataUnit(name.size(), reinterpret_cast<unsigned char*>(name.data())),
                                   false);
            v.push_back(o);
        }
        return v;
    }();
    return oids;
}

void BM_GetObjectInfo(benchmark::State& state) {
    const std::vector<Oid>& oids = record_oids();
    size_t i = static_cast<size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        benchmark::DoNotOptimize(OidTranslationInfo::getObjectInfo(oids[i % oids.size()]));
        i += 31;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetObjectInfo)->Threads(1)->Threads(8)->UseRealTime();

void BM_UnorderedMapFloor(benchmark::State& state) {
    static const std::unordered_map<std::string, int>* map = [] {
        auto* m = new std::unordered_map<std::string, int>;
        for (const Oid& o : record_oids())
            m->emplace(std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(o)), o.size()), 1);
        return m;
    }();
    std::vector<std::string> keys;
    for (const Oid& o : record_oids())
        keys.emplace_back(reinterpret_cast<const char*>(static_cast<const unsigned char*>(o)), o.size());
    size_t i = static_cast<size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map->find(keys[i % keys.size()]));
        i += 31;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapFloor)->Threads(1)->Threads(8)->UseRealTime();

// Conversions. Attribute 1 is an INTEGER, 2 an ENUMERATED, 3 a SEQUENCE of 20 INTEGERs.
std::string seq20_type() {
    std::string t = "SEQUENCE {";
    for (int i = 0; i < 20; ++i) t += (i ? ", c" : " c") + std::to_string(i) + " INTEGER";
    return t + " }";
}
std::string seq20_value() {
    std::string v = "{";
    for (int i = 0; i < 20; ++i) v += (i ? ", c" : " c") + std::to_string(i) + " " + std::to_string(i * 1000);
    return v + " }";
}
const char* type_text(int n) {
    static const std::string seq = seq20_type();
    switch (n) {
        case 1:
            return "INTEGER";
        case 2:
            return "ENUMERATED { up(0), down(1), testing(2) }";
        default:
            return seq.c_str();
    }
}
int attr_number(const Asn1Value& id) {
    Oid o;
    if (!id.decode_oid(o)) return 0;
    char text[128];
    o.format(text, sizeof text);
    return std::atoi(text + kArc.size() + 5);  // after "2000."
}

bool warm = false;
Asn1Type resolve(const DataUnit&, const DataUnit&, const Asn1Value& id) {
    int n = attr_number(id);
    if (n < 1 || n > 3) return Asn1Type();
    if (!warm) return Asn1Type(DataUnit("Bench"), type_text(n), 0);  // cold: made anew
    static const Asn1Type kept[] = {Asn1Type(DataUnit("Bench"), type_text(1), 0),
                                    Asn1Type(DataUnit("Bench"), type_text(2), 0),
                                    Asn1Type(DataUnit("Bench"), type_text(3), 0)};
    return kept[n - 1];
}

const char* value_text(int n) {
    static const std::string seq = seq20_value();
    return n == 1 ? "123456" : n == 2 ? "testing" : seq.c_str();
}

void BM_Convert(benchmark::State& state) {
    static bool registered = Asn1Type::register_any_handler(DataUnit("attributeValue"), DataUnit("attributeId"),
                                                            &resolve);
    (void)registered;
    const int n = static_cast<int>(state.range(0));
    warm = state.range(1) != 0;
    BasicValueConverter c(Oid((kArc + "2000." + std::to_string(n)).c_str()));
    RWCString in(value_text(n)), out;
    Asn1Value v;
    for (auto _ : state) {
        c.str_to_asn1(in, v);
        c.asn1_to_str(v, out);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::string(n == 1 ? "INTEGER" : n == 2 ? "ENUMERATED" : "SEQUENCE20") +
                   (warm ? " warm" : " cold"));
}
BENCHMARK(BM_Convert)->ArgsProduct({{1, 2, 3}, {0, 1}});

// The API's own parse and print of the same values, with the type at hand.
void BM_ApiPeer(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Asn1Type t(DataUnit("Bench"), type_text(n), 0);
    const char* text = value_text(n);
    char buf[1024];
    for (auto _ : state) {
        Asn1Value v = t.determine_real_val(t.parse_value(DataUnit(""), text, 0), false, 0);
        char* p = buf;
        unsigned long room = sizeof buf - 1;
        t.format_value(v, p, room, 0, EXPLICIT_TAGGING, DataUnit(""), BasicValueConverter::kFormatFlags);
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(n == 1 ? "INTEGER" : n == 2 ? "ENUMERATED" : "SEQUENCE20");
}
BENCHMARK(BM_ApiPeer)->Arg(1)->Arg(2)->Arg(3);

}  // namespace
