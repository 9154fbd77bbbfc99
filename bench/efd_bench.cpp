// Event forwarding and its lists, against real servers on loopback.
//  - Evr2ocListWriteCold / Evr2ocListWrite: a 100-pair evr2oclist write (the 15 X.721
//    notifications in turn, each with the fixture's log-record class) against vx_mdr
//    holding X.721, the list's document and the fixture. The cold write resolves every
//    pair with the repository client asking vx_mdr synchronously for what the cache lacks
//    (one pass: the cache is warm afterwards; its requests are counted); the warm one is
//    the same write with every definition held.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

#include "evr2oc_world.h"
#include "mis/Evr2oc.h"
#include "pmi/MdrLink.h"
#include "pmi/PMIException.h"

namespace {

evr2octest::World* world = nullptr;

evr2octest::World& setup() {
    if (!world) {
        setenv("VX_MDR_REQUEST_TIMEOUT", "20", 1);
        world = new evr2octest::World(VX_BENCH_BIN_DIR, VX_BENCH_EVR2OC_ASN1, VX_BENCH_STANDARDS,
                                      VX_BENCH_MDR_DOCUMENTS, VX_BENCH_EVR2OC_FIXTURE);
        std::atexit([] { world->mdr.stop(); });
    }
    return *world;
}

class MemoryLists : public Evr2ocLists {
  protected:
    bool stored_read(uint32_t local, Asn1Value& value) override {
        auto it = stored_.find(local);
        value = it == stored_.end() ? Asn1Value() : it->second;
        return true;
    }
    bool stored_write(uint32_t local, const Asn1Value& value) override {
        stored_[local] = value;
        return true;
    }

  private:
    std::map<uint32_t, Asn1Value> stored_;
};

Asn1Value hundred_pairs() {
    Asn1Value list;
    list.start_construct(TAG_SET, 0);
    for (int i = 0; i < 100; ++i) {
        Asn1Value s, a, b;
        a.encode_oid(TAG_OID, Oid(("2.9.3.2.10." + std::to_string(i % 15 + 1)).c_str()));
        b.encode_oid(TAG_OID, Oid(evr2octest::kAlarmRecord));
        s.start_construct(TAG_SEQ, 0);
        s.add_component(a);
        s.add_component(b);
        list.add_component(s);
    }
    return list;
}

bool write_once(benchmark::State& state) {
    MemoryLists lists;
    PMIException frame;
    if (!lists.write(0, hundred_pairs())) {
        state.SkipWithError(frame.get() && frame.get()->reason() ? frame.get()->reason() : "write failed");
        return false;
    }
    return true;
}

void Evr2ocListWriteCold(benchmark::State& state) {
    evr2octest::World& w = setup();
    if (!w.ok) {
        state.SkipWithError(w.why.c_str());
        return;
    }
    long before = mdr_association->next_invoke_id;
    for (auto _ : state)
        if (!write_once(state)) return;
    state.counters["mdr_requests"] = double(mdr_association->next_invoke_id - before);
    state.counters["table_entries"] = double(Event2ObjectList::entries());
}
BENCHMARK(Evr2ocListWriteCold)->Iterations(1)->Unit(benchmark::kMillisecond);

void Evr2ocListWrite(benchmark::State& state) {
    evr2octest::World& w = setup();
    if (!w.ok) {
        state.SkipWithError(w.why.c_str());
        return;
    }
    if (!write_once(state)) return;  // warm the cache
    long before = mdr_association->next_invoke_id;
    for (auto _ : state)
        if (!write_once(state)) return;
    state.counters["mdr_requests"] = double(mdr_association->next_invoke_id - before);
    state.counters["pairs_per_s"] = benchmark::Counter(100.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Evr2ocListWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
