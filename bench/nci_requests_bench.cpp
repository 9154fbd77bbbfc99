// The running requests of the nerve-center library: creation statuses applied to a
// request manager's container (statuses per second), and the look-up of a request by its
// handle among 100,000, beside a bare std::unordered_map of the same keys (the floor).
// The values are those of the nerve-center module VX-NC-ASN1 on the API's implementation.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "hi_d3_fixture.h"
#include "nci/NcMosi.h"

namespace {

std::string handle(long i) {
    return std::to_string(i) + "++0+tmpl+host1+0+4711";
}

// A RequestStatusList of n successful statuses, split into its elements.
MorfArray statuses(long n) {
    static bool loaded = [] {
        d3test::install();
        std::ifstream f(VX_NC_ASN1_MODULE);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string text = ss.str(), err;
        asn1_parse_modules(text.c_str(), text.size(), d3test::add_module, nullptr, err);
        return true;
    }();
    (void)loaded;
    Asn1Value list;
    list.start_construct(TAG_SET, 0);
    for (long i = 0; i < n; ++i) {
        std::string h = handle(i);
        Asn1Value st, hv, ok, why;
        st.start_construct(TAG_SEQ, 0);
        hv.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(h.data()), h.size());
        ok.encode_boolean(TAG_BOOL, 1);
        why.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(""), 0);
        st.add_component(hv);
        st.add_component(ok);
        st.add_component(why);
        list.add_component(st);
    }
    Syntax s = d3test::syntax("VX-NC-ASN1.RequestStatusList");
    Morf m(new D3MorfData(s, list));
    return m.split_array();
}

void BM_StatusesApplied(benchmark::State& state) {
    MorfArray st = statuses(state.range(0));
    DataUnit manager("/systemId=name:\"host1\"/subsystemId=\"VX-ZUZ\"/vx-name=\"c\"/minigerName=\"tmpl\"");
    for (auto _ : state) {
        NC_MosiContainer c;
        c.add_nc_requests(st, manager);
        benchmark::DoNotOptimize(c.num_nc_requests());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StatusesApplied)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_Find(benchmark::State& state) {
    const long n = state.range(0);
    MorfArray st = statuses(n);
    NC_MosiContainer c;
    c.add_nc_requests(st, DataUnit("/systemId=name:\"host1\""));
    std::vector<std::string> keys;
    for (long i = 0; i < n; i += 97) keys.push_back(handle(i));
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.find(keys[k].c_str()));
        k = (k + 1) % keys.size();
    }
}
BENCHMARK(BM_Find)->Arg(100000);

void BM_FindFloor(benchmark::State& state) {
    const long n = state.range(0);
    std::unordered_map<std::string, int> m;
    for (long i = 0; i < n; ++i) m.emplace(handle(i), static_cast<int>(i));
    std::vector<std::string> keys;
    for (long i = 0; i < n; i += 97) keys.push_back(handle(i));
    size_t k = 0;
    for (auto _ : state) {
        // The container is asked by a C text: the key is made as it would be.
        benchmark::DoNotOptimize(m.find(std::string(keys[k].c_str())));
        k = (k + 1) % keys.size();
    }
}
BENCHMARK(BM_FindFloor)->Arg(100000);

}  // namespace
