// The filter editor's text notation at size: an `and` of 10^3 and 10^4 items (the item
// texts of the tests' pool in turn, those value notation reads), with the time per item
// (items_per_second):
//  - Parse/<items>: CMISFilterParser reading the text into a tree;
//  - Print/<items>: the tree printed back (",\n" between children, no rescans);
//  - ValueNotation/<items>: the platform's value-notation parser reading the same text
//    (parsed, not yet converted to a CMISFilter value), for comparison.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "filter_test_support.h"
#include "pmi/Asn1Parser.h"
#include "pmi/Asn1Type.h"
#include "pmi/PMIException.h"

namespace {

// The pool's items that value notation reads too (a dotted identifier is no value
// notation).
const std::vector<std::string>& pool() {
    static const std::vector<std::string> p = [] {
        std::vector<std::string> out;
        for (const std::string& i : filtertest::item_pool())
            if (i.find("2.9.3") == std::string::npos) out.push_back(i);
        return out;
    }();
    return p;
}

// The printed `and` of n items.
const std::string& filter_text(long n) {
    static std::map<long, std::string> made;
    std::string& t = made[n];
    if (t.empty()) {
        CMISFilterTreeAndNode root("AND");
        for (long i = 0; i < n; ++i) {
            auto* item = new CMISFilterTreeItemNode(pool()[static_cast<size_t>(i) % pool().size()].c_str());
            item->set_parent(&root);
            root.insert_child(item);
        }
        t = filtertest::print(&root);
    }
    return t;
}

void BM_Parse(benchmark::State& state) {
    const std::string& text = filter_text(state.range(0));
    for (auto _ : state) {
        filtertest::Parsed p = filtertest::parse(text);
        if (!p.accepted) state.SkipWithError("not accepted");
        benchmark::DoNotOptimize(p.root.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["text_KB"] = static_cast<double>(text.size()) / 1e3;
}
BENCHMARK(BM_Parse)->Name("Parse")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Print(benchmark::State& state) {
    filtertest::Parsed p = filtertest::parse(filter_text(state.range(0)));
    for (auto _ : state) {
        RWCString out;
        p.root->print_data(out, 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Print)->Name("Print")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ValueNotation(benchmark::State& state) {
    asn1_parser_init();
    const std::string& text = filter_text(state.range(0));
    for (auto _ : state) {
        try {
            Asn1Value v = Asn1Type(AK_NULL).parse_value(DataUnit("CMIP-1"), text.c_str(), 9);
            benchmark::DoNotOptimize(v);
        } catch (ExceptionType* e) {
            state.SkipWithError(e->reason());
            delete e;
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ValueNotation)->Name("ValueNotation")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
