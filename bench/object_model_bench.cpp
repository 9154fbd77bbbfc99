// The object model of the server: base-object look-ups by depth, children sets with
// many children, page-out during a long run of creations, and the memory of the
// look-up cache.
//
//   LookupBase/<depth>/warm   a decoded name looked up again (µs per look-up)
//   LookupBase/<depth>/cold   the name decoded from its octets each time
//   Children/numeric|anagram  adding then finding 100,000 children (items per second)
//   PageOutDuringCreation     hint 1,000 over 100,000 creations (µs per creation)
//   FdnCacheMemory            100,000 cached names (counter MB)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>

#include "mis/FdnCache.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"

namespace {

// Receives a look-up's answer: the callback is given a `Found` as `self` and the `LookupData` as
// `arg`, and only the result type is kept.
struct Found {
    int type = 0;
    static void on(void* self, void* arg) {
        static_cast<Found*>(self)->type = static_cast<LookupData*>(arg)->type;
    }
};

// Made on first use and never deleted; the benchmarks below share this one tree, so objects added
// under it by one run are still there for the next.
OamTree& tree() {
    static OamTree* t = new OamTree();
    return *t;
}

// A chain of `depth` instances under the system; the name of its deepest one.
Asn1Value chain(int depth) {
    static std::vector<LocalMOI*> made(1, nullptr);
    OamTree& t = tree();
    LocalMOI* at = t.system;
    std::vector<std::string> names;
    for (int d = 1; d <= depth; ++d) {
        std::string n = "d" + std::to_string(d);
        names.push_back(n);
        if (!at->child_known(OamTree::name_ava(n))) {
            LocalMOI* m = t.add(at, OamTree::name_ava(n));
            at = m;
        } else {
            // The child entry holds a puid rather than a pointer, so a handle is needed to get to
            // the instance and go one level down.
            Child* c = at->child_set()->find(OamTree::name_ava(n));
            MOIHandle h(c->puid);
            at = dynamic_cast<LocalMOI*>(h.oi());
        }
    }
    return t.dn(names);
}

void BM_LookupBase(benchmark::State& state) {
    PMIException frame;
    Asn1Value dn = chain(int(state.range(0)));
    bool cold = state.range(1) != 0;
    DataUnit octets = dn;
    // A plain copy of the name's octets, from which the cold case can build a name that shares
    // nothing with `dn`.
    std::vector<unsigned char> bytes(static_cast<const unsigned char*>(octets),
                                     static_cast<const unsigned char*>(octets) + octets.size());
    Found f;
    for (auto _ : state) {
        // Cold builds a new value from the raw octets in each pass, and that cost is part of the
        // time; warm starts from the same `dn` each time.
        Asn1Value name = cold ? Asn1Value(DataUnit(bytes.size(), bytes.data())) : dn;
        ManagedObjectInstance::lookup_base(PuidImpl(), Oid(), name, Callback(&Found::on, &f));
        benchmark::DoNotOptimize(f.type);
    }
    if (f.type != LOOKUP_LOCAL) state.SkipWithError("not found");
}
BENCHMARK(BM_LookupBase)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->ArgNames({"depth", "cold"})
    ->Unit(benchmark::kMicrosecond);

// Names of one set of letters in different orders (a byte sum cannot tell them apart).
std::vector<std::string> names_of(int n, bool anagrams) {
    // The letters start in sorted order, so next_permutation gives abcdefghij, abcdefghji and so
    // on, each with the byte sum 1015. Ten letters have 3,628,800 orders, so names repeat only
    // when `n` is above that.
    std::vector<std::string> out;
    std::string s = "abcdefghij";
    for (int i = 0; i < n; ++i) {
        out.push_back(anagrams ? s : std::to_string(i));
        std::next_permutation(s.begin(), s.end());
    }
    return out;
}

void BM_Children(benchmark::State& state) {
    PMIException frame;
    const int n = 100000;
    bool ana = state.range(0) != 0;
    std::vector<Asn1Value> names;
    names.reserve(n);
    // The names are encoded before the timed loop, which leaves adding and finding to be measured.
    for (const std::string& s : names_of(n, ana)) names.push_back(OamTree::name_ava(s));
    OamTree& t = tree();
    for (auto _ : state) {
        Asn1Value ava = OamTree::name_ava("bench");
        Asn1Value fdn = t.system->fdn().copy();
        // A new owner in each pass starts with no children.
        LocalMOI owner(fdn, ava, t.system->puid(), Oid(), *t.test_class,
                       LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 0x7000000)));
        for (int i = 0; i < n; ++i) {
            LookupData ld;
            ld.type = LOOKUP_LOCAL;
            ld.ava = names[i];
            // Each child gets a number of its own. 100,000 is 0x186A0, so this range ends at
            // 0x101869F, clear of the owner's 0x7000000 and of the ranges starting at 0x2000000
            // and 0x3000000 used below.
            ld.local = MOIHandle(LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 0x1000000 + i)));
            owner.add_child(ld.ava, Oid(), ld);
        }
        int found = 0;
        for (int i = 0; i < n; ++i) found += owner.child_known(names[i]);
        if (found != n) state.SkipWithError("a child was lost");
    }
    // Each child counts twice, once added and once found: 200,000 items per pass.
    state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_Children)->Arg(0)->Arg(1)->ArgName("anagram")->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PageOutDuringCreation(benchmark::State& state) {
    PMIException frame;
    const int n = 100000;
    // Static because the class code is handed pointers to the record and its table; the null entry
    // ends the table. The class made below takes its OID from this record, so the hint of 1,000
    // applies to it.
    static PageableClass rec{1000, "1.3.6.1.4.1.32473.99.3.70"};
    static const PageableClass* table[2] = {&rec, nullptr};
    ManagedObjectClass::set_pageable_classes(table);
    static PackageInfo none[1];
    OamTree& t = tree();
    for (auto _ : state) {
        LocalMOC cls(Oid(rec.oid), U32PackageInfoDict(none, 0), OidAttributeInfoDict(),
                     OidAttributeGroupInfoDict(), OidActionInfoDict(), 0);
        Asn1Value base_fdn = t.system->fdn();
        for (int i = 0; i < n; ++i) {
            // Runs before every creation, so paging out is interleaved with the growth of the page
            // list instead of coming once at the end.
            cls.pageOut();
            Asn1Value ava = OamTree::name_ava("p" + std::to_string(i));
            // add_component extends the value it is called on, so each instance's name starts from
            // its own copy of the base.
            Asn1Value fdn = base_fdn.copy();
            fdn.add_component(OamTree::rdn({ava}));
            auto* m = new LocalMOI(fdn, ava, t.system->puid(), Oid(), cls,
                                   LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 0x2000000 + i)));
            LookupData ld;
            ld.type = LOOKUP_LOCAL;
            ld.ava = ava;
            // Fills the handle in `ld`, so it has to come before register_self, which is passed
            // that `ld`.
            m->init_moh(ld.local);
            m->register_self(ld);
            cls.pageListCreate(m);
        }
        // Read before the clean-up below, while the list still shows how many instances stayed in
        // memory.
        state.counters["in_memory"] = double(cls.page_list_size());
        for (LocalMOI* m : cls.page_list()) {
            m->unregister_self();
            delete m;
        }
    }
    // An inverted rate is seconds per creation: 100,000 creations in 2 s are 50,000 per second,
    // which inverts to 0.00002, or 20 µs.
    state.counters["us_per_creation"] = benchmark::Counter(
        double(n) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    ManagedObjectClass::set_pageable_classes(nullptr);
}
BENCHMARK(BM_PageOutDuringCreation)->Unit(benchmark::kMillisecond)->Iterations(1);

// Bytes of the heap in use.
double heap_bytes() { return double(mallinfo2().uordblks); }

void BM_FdnCacheMemory(benchmark::State& state) {
    PMIException frame;
    const int n = 100000;
    OamTree& t = tree();
    for (auto _ : state) {
        // Entries left by earlier look-ups would otherwise be missing from the growth measured
        // here.
        fdn_cache_clear();
        double before = heap_bytes();
        for (int i = 0; i < n; ++i) {
            LookupData ld;
            ld.type = LOOKUP_LOCAL;
            ld.local = MOIHandle(LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 0x3000000 + i)));
            fdn_cache_store(t.dn({"x" + std::to_string(i)}), &ld);
        }
        // Each `ld` and name is gone by now, so the growth is what the stores left behind. Both
        // counters must be read before the cache is cleared again.
        state.counters["MB"] = (heap_bytes() - before) / (1024.0 * 1024.0);
        state.counters["entries"] = double(fdn_cache_size());
        fdn_cache_clear();
    }
}
BENCHMARK(BM_FdnCacheMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
