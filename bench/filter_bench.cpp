// The filter editor's text notation at size: an `and` of 10^3 and 10^4 items (the item
// texts of the tests' pool in turn, those value notation reads), with the time per item
// (items_per_second):
//  - Parse/<items>: CMISFilterParser reading the text into a tree;
//  - Print/<items>: the tree printed back (",\n" between children, no rescans);
//  - ValueNotation/<items>: the platform's value-notation parser reading the same text
//    (parsed, not yet converted to a CMISFilter value), for comparison;
//  - GetAttributes/500: get_attributes on a class of 500 attributes, asked of vx_mdr
//    through the stand-in by an application (the ZUZ server's world without the server,
//    a generated document "VX Filter Bench"): the time of one call (a load of the
//    repository object and one getObjectClass) and the attributes it gave;
//  - GetObjectClass/500: one getObjectClass round trip alone on the same class, for
//    comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "../mis/zuz/testing/zuz_world.h"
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
            auto* item =
                new CMISFilterTreeItemNode(pool()[static_cast<size_t>(i) % pool().size()].c_str());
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
BENCHMARK(BM_ValueNotation)
    ->Name("ValueNotation")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// The world with the bench's document loaded and the application connected; null when it
// did not start (the reason on standard error).
struct QueryWorld {
    zuztest::ZuzWorld world;
    mistest::Child app;
    bool ok = false;
    QueryWorld() {
        if (!world.ok) {
            std::fprintf(stderr, "filter_bench: no world: %s\n", world.why.c_str());
            return;
        }
        std::string doc;
        std::string attrs;
        for (int i = 1; i <= 500; ++i) {
            doc += "benchAttr" + std::to_string(i) +
                   " ATTRIBUTE\n\tWITH ATTRIBUTE SYNTAX "
                   "Attribute-ASN1Module.AdditionalText;\n\tMATCHES FOR "
                   "EQUALITY;\nREGISTERED AS { 1 3 6 1 4 1 32473 92 7 " +
                   std::to_string(i) + " };\n\n";
            attrs += std::string(i > 1 ? ",\n" : "") + "\t\tbenchAttr" + std::to_string(i) + " GET";
        }
        doc += "benchPackage PACKAGE\n\tATTRIBUTES\n" + attrs +
               ";\nREGISTERED AS { 1 3 6 1 4 1 32473 92 4 1 };\n\n";
        doc +=
            "benchClass MANAGED OBJECT CLASS\n\tDERIVED FROM \"Rec. X.721 | ISO/IEC 10165-2 : "
            "1992\":top;\n"
            "\tCHARACTERIZED BY\n\t\tbenchPackage;\nREGISTERED AS { 1 3 6 1 4 1 32473 92 3 1 };\n";
        const std::string dir = world.fx.dir.path;
        std::ofstream(dir + "/bench.gdmo") << doc;
        const std::string load =
            mistest::bin("vx_mdr_load") + " -to 127.0.0.1:" + std::to_string(world.mdr.port) +
            " -d 'VX Filter Bench' " + dir + "/bench.gdmo >" + dir + "/load.out 2>&1";
        if (std::system(load.c_str()) != 0) {
            std::fprintf(stderr, "filter_bench: the document did not load: %s\n",
                         zuztest::slurp(dir + "/load.out").c_str());
            return;
        }
        ok = app.start(
            {mistest::bin("vx_filter_query_app"), std::to_string(world.mis_port), "vx_datad"},
            {"VX_ACCESS_USER=alice", "VX_ACCESS_EUSER=alice", "VX_ACCESS_HOST=" + world.local_host,
             "VX_ACCESS_COOKIE=" + world.fx.cookie("alice"),
             "VX_LOGIN_SERVER_PORT=" + std::to_string(world.login_port)},
            "READY", dir + "/app.err");
        if (!ok) std::fprintf(stderr, "filter_bench: the application did not connect\n");
    }
    // "TIME <us> <count>" of the command run n times.
    bool run(const std::string& what, int n, double& us, double& count) {
        app.send_line(what + " " + std::to_string(n) + "\t\"VX Filter Bench\":benchClass");
        const std::string l = app.wait_line("TIME ", std::chrono::seconds(120));
        return std::sscanf(l.c_str(), "TIME %lf %lf", &us, &count) == 2;
    }
};

// Made on first use; its processes end with the program.
QueryWorld* query_world() {
    static QueryWorld w;
    return w.ok ? &w : nullptr;
}

// Manual time: the application measures its calls, the pipe to it is not counted.
void BM_Query(benchmark::State& state, const char* what) {
    QueryWorld* w = query_world();
    if (!w) {
        state.SkipWithError("the world did not start");
        return;
    }
    double count = 0;
    for (auto _ : state) {
        double us = 0;
        if (!w->run(what, 20, us, count)) {
            state.SkipWithError("no answer");
            break;
        }
        state.SetIterationTime(us / 1e6);
    }
    if (std::string(what) == "time") state.counters["attributes"] = count;
    state.counters["calls_averaged"] = 20;
}
BENCHMARK_CAPTURE(BM_Query, get_attributes, "time")
    ->Name("GetAttributes/500")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Query, get_object_class, "call")
    ->Name("GetObjectClass/500")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
