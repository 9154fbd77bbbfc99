// Schema queries over a generated schema of 5,000 definitions (1,500 object classes in a
// four-way DERIVED FROM tree, 500 packages, 3,000 attributes) and 1,000 name bindings,
// one in ten allowing derived classes on both sides:
//  - LoadSchema: time to enter the schema and the resident size it adds (MB);
//  - GetNbWarm: get_nb per second with the caches built;
//  - GetNbAfterInsert: the first get_nb after one attribute insert (a full rebuild);
//  - DerivedSubNb: get_derived_sub_nb of a class that is the superior of bindings that
//    allow inferior derived classes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "mis/MdrSubr.h"
#include "mis/Repository.h"

namespace {

constexpr unsigned kClasses = 1500;
constexpr unsigned kPackages = 500;
constexpr unsigned kAttributes = 3000;
constexpr unsigned kBindings = 1000;
constexpr const char* kDoc = "bench-schema";

std::string label(const char* kind, unsigned i) {
    return kind + std::to_string(i);
}

Oid arc(unsigned kind, unsigned i) {
    return Oid(
        ("1.3.6.1.4.1.4242.9." + std::to_string(kind) + "." + std::to_string(i + 1)).c_str());
}
Oid class_oid(unsigned i) {
    return arc(3, i);
}

double resident_mb() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

bool loaded = false;

void load_schema() {
    if (loaded) return;
    loaded = true;
    for (unsigned i = 0; i < kAttributes; ++i)
        AttributeRepository::insert(kDoc, label("attr", i).c_str(), arc(7, i),
                                    InfoReference("Bench-Module", "BenchType"), NAMED_SYNTAX,
                                    F_EQUALITY);
    for (unsigned i = 0; i < kPackages; ++i) {
        PackageRepository* p = PackageRepository::insert(kDoc, label("pkg", i).c_str(), arc(4, i));
        for (unsigned k = 0; k < 6; ++k)
            p->insert_attrinfo(kDoc, label("attr", (i * 6 + k) % kAttributes).c_str(), AP_GET,
                               Asn1Value(), Asn1Value(), Asn1Type(), Asn1Type());
    }
    for (unsigned i = 0; i < kClasses; ++i) {
        OCRepository* c = OCRepository::insert(kDoc, label("class", i).c_str(), class_oid(i), 0);
        if (i) c->insert_derived_from(kDoc, label("class", (i - 1) / 4).c_str());
        c->insert_manda_pkg(kDoc, label("pkg", i % kPackages).c_str());
    }
    for (unsigned j = 0; j < kBindings; ++j) {
        uint32_t props = NBP_CREATE_OK | NBP_DELETE_OK;
        if (j % 10 == 0) props |= NBP_SUPERIOR_DERIVED_CLASSES | NBP_INFERIOR_DERIVED_CLASSES;
        NBRepository::insert(kDoc, label("nb", j).c_str(), arc(6, j), class_oid(j % kClasses),
                             class_oid((j * 7 + 1) % kClasses), arc(7, j % kAttributes), props);
    }
}

void BM_LoadSchema(benchmark::State& state) {
    for (auto _ : state) {
        double before = resident_mb();
        load_schema();
        state.counters["resident_MB"] = resident_mb() - before;
    }
}
BENCHMARK(BM_LoadSchema)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GetNbWarm(benchmark::State& state) {
    load_schema();
    OidArray nbs, nms;
    const Oid oc = class_oid(8);  // subordinate of binding 1
    if (!MdrSubr::get_nb(oc, nbs, nms)) state.SkipWithError("get_nb failed");
    for (auto _ : state) {
        if (!MdrSubr::get_nb(oc, nbs, nms)) state.SkipWithError("get_nb failed");
        benchmark::DoNotOptimize(nbs.size);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetNbWarm);

void BM_GetNbAfterInsert(benchmark::State& state) {
    load_schema();
    OidArray nbs, nms;
    const Oid oc = class_oid(8);
    unsigned n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AttributeRepository::insert(kDoc, label("extra", n).c_str(), arc(8, n),
                                    InfoReference("Bench-Module", "BenchType"), NAMED_SYNTAX, 0);
        ++n;
        state.ResumeTiming();
        if (!MdrSubr::get_nb(oc, nbs, nms)) state.SkipWithError("get_nb failed");
    }
}
BENCHMARK(BM_GetNbAfterInsert)->Unit(benchmark::kMillisecond);

void BM_DerivedSubNb(benchmark::State& state) {
    load_schema();
    OidArray subs, nbs;
    const Oid oc = class_oid(10);  // superior of binding 10, which allows derived classes
    for (auto _ : state) {
        if (!MdrSubr::get_derived_sub_nb(oc, subs, nbs)) state.SkipWithError("query failed");
        benchmark::DoNotOptimize(subs.size);
    }
    state.counters["classes"] = subs.size;
}
BENCHMARK(BM_DerivedSubNb)->Unit(benchmark::kMillisecond);

}  // namespace
