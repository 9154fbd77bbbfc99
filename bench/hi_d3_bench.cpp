// The API implementation: event reports through reception and dispatch with 0, 1 and 100
// callbacks, beside the CMIP decoder's rate for the same reports (each dispatch row prints
// decode_ns, dispatch_ns and their ratio x_decode; target: at most 2 with 0 callbacks);
// label and ANY-type cache hits; name conversions; values on a 10,000-element SET OF and
// a 1 MiB OCTET STRING.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "hi_d3_fixture.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Cmip.h"

namespace {

void nothing(void*, void*) {}

struct Dispatch {
    D3PlatformData* body;
    ApplMessageSAP* server;
    Dispatch() {
        Platform p = d3test::platform();
        Platform::set_default_platform(p);
        body = new D3PlatformData(DataUnit("bench"));
        body->hi_take();
        auto* client = new ApplMessageSAP;
        server = new ApplMessageSAP;
        client->set_peer(server);
        body->attach_sap(client);
    }
};

// The event report the dispatch rows send, as the decoder receives it on the wire.
EventReq* bench_report() {
    auto* e = new EventReq;
    e->flags = ReqMess::DELIVER_NOW;
    e->oc = name2oc(DataUnit("globalForm:someClass"));
    e->oi = fdn2oi(DataUnit("/s=1/a=2"));
    e->event_type.encode_oid(TAG_CONT(6), oid_attributeValueChange);
    return e;
}

Asn1Value bench_report_apdu() {
    Platform p = d3test::platform();
    MessagePtr e(bench_report());
    Asn1Value apdu;
    Message* complaint = nullptr;
    CmipEncode(1, e.get(), apdu, complaint);
    Message::delete_message(complaint);
    return apdu;
}

// Nanoseconds per decoding of the report (the average of `n`).
double decode_ns(const Asn1Value& apdu, int n) {
    Lookup lk;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        Message* m = nullptr;
        Asn1Value reject;
        CmipDecode(apdu, m, reject, lk, false);
        Message::delete_message(m);
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
}

void BM_EventDecode(benchmark::State& state) {
    static Asn1Value apdu = bench_report_apdu();
    Lookup lk;
    for (auto _ : state) {
        Message* m = nullptr;
        Asn1Value reject;
        benchmark::DoNotOptimize(CmipDecode(apdu, m, reject, lk, false));
        Message::delete_message(m);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventDecode);

void BM_EventDispatch(benchmark::State& state) {
    static Dispatch d;
    when_list_vars_cleanup();
    d.body->when_list.~WhenList();
    new (&d.body->when_list) WhenList;
    Platform p = d3test::platform();
    p.set_prop(DataUnit("MULTIPLECALLBACKS"), DataUnit("YES"));
    for (int i = 0; i < state.range(0); ++i) d.body->when(DataUnit("RAW_EVENT"), Callback(nothing, nullptr));
    Asn1Value oc = name2oc(DataUnit("globalForm:someClass"));
    Asn1Value oi = fdn2oi(DataUnit("/s=1/a=2"));
    static Asn1Value apdu = bench_report_apdu();
    const double decode = decode_ns(apdu, 20000);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto* e = new EventReq;
        e->flags = ReqMess::DELIVER_NOW;
        e->oc = oc;
        e->oi = oi;
        e->event_type.encode_oid(TAG_CONT(6), oid_attributeValueChange);
        d.server->send(e);
    }
    double dispatch =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
        static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["decode_ns"] = decode;
    state.counters["dispatch_ns"] = dispatch;
    state.counters["x_decode"] = dispatch / decode;
    p.set_prop(DataUnit("MULTIPLECALLBACKS"), DataUnit("NO"));
}
BENCHMARK(BM_EventDispatch)->Arg(0)->Arg(1)->Arg(100);

void BM_NameConversion(benchmark::State& state) {
    d3test::install();
    DataUnit name("/s=1/a=2/name=\"x/y\"");
    for (auto _ : state) {
        Asn1Value oi = fdn2oi(name);
        benchmark::DoNotOptimize(oi2fdn(oi));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NameConversion);

Syntax bench_syntax(const char* t) {
    return d3test::syntax(t);
}

// A SET OF INTEGER of 10,000 elements.
Morf ten_thousand() {
    Syntax names = bench_syntax("SET OF INTEGER");
    std::string text = "{";
    for (int i = 0; i < 10000; ++i) text += (i ? "," : "") + std::to_string(i);
    text += "}";
    return Morf(new D3MorfData(names, hi_du(text)));
}

void BM_SetOfSplit(benchmark::State& state) {
    Morf m = ten_thousand();
    for (auto _ : state) benchmark::DoNotOptimize(d3_morf(m)->split_array());
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_SetOfSplit);

void BM_SetOfGetSet(benchmark::State& state) {
    Morf m = ten_thousand();
    for (auto _ : state) {
        DataUnit t = d3_morf(m)->get(2);
        d3_morf(m)->set(t, 0);
    }
}
BENCHMARK(BM_SetOfGetSet);

// Printing time grows with the size: 64 KiB and 1 MiB.
void BM_OctetStringPrint(benchmark::State& state) {
    Syntax blob = bench_syntax("Fixture.Blob");
    Morf m(new D3MorfData(blob));
    std::string bytes(static_cast<size_t>(state.range(0)), 'x');
    d3_morf(m)->set_str(hi_du(bytes), 0);
    Platform p = d3test::platform();
    p.set_prop(duMAX_GETSTR_SIZE, DataUnit("8388608"));
    for (auto _ : state) benchmark::DoNotOptimize(d3_morf(m)->get(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OctetStringPrint)->Arg(65536)->Arg(1 << 20);

void BM_OctetStringSetStr(benchmark::State& state) {
    Syntax blob = bench_syntax("Fixture.Blob");
    Morf m(new D3MorfData(blob));
    DataUnit bytes = hi_du(std::string(1 << 20, 'x'));
    for (auto _ : state) d3_morf(m)->set_str(bytes, 0);
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_OctetStringSetStr);

// Cache hits of the repository look-ups (the first look-up fills them from a class
// description, no server).
void BM_LookupCacheHits(benchmark::State& state) {
    static ApplMessageSAP* sap = [] {
        d3test::install();
        auto* s = new ApplMessageSAP;
        init_oidname(s);
        Asn1Value cls, cid, attrs, attr, aid;
        Asn1Value labels = d3test::labels_of("DocB", "benchLabel");
        cid.encode_oid(TAG_CONT(0), Oid("1.2.8.1"));
        aid.encode_oid(TAG_CONT(0), Oid("1.2.8.2"));
        attr.start_construct(TAG_SEQ, 0);
        attr.add_component(aid);
        attr.add_component(labels);
        attr.add_component(static_cast<Asn1Value>(Asn1Type(AK_BOOLEAN)));
        attrs.start_construct(TAG_SEQ, 0);
        attrs.add_component(attr);
        cls.start_construct(TAG_SEQ, 0);
        cls.add_component(cid);
        cls.add_component(labels);
        cls.add_component(attrs);
        scavenge_objectclass(cls);
        return s;
    }();
    (void)sap;
    Asn1Value id;
    id.encode_oid(TAG_OID, Oid("1.2.8.2"));
    Oid o;
    for (auto _ : state) {
        if (state.range(0) == 0)
            benchmark::DoNotOptimize(name_to_oid_hook(DataUnit("benchLabel"), o));
        else
            benchmark::DoNotOptimize(any_type_hook(DataUnit("attributeValue"), DataUnit("attributeId"), id));
    }
}
BENCHMARK(BM_LookupCacheHits)->Arg(0)->Arg(1);

}  // namespace
