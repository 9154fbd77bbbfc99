// ASN.1 values: decoding, walking and encoding CMIP-like PDUs of 200 bytes, 10 KB and
// 1 MB, forwarding a decoded value unchanged, and the cost of sharing a value.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "pmi/Asn1Value.h"

// Counts the heap allocations of the whole process (operator new, the byte strings'
// chunks and the value pools all end in malloc).
static std::atomic<unsigned long> g_allocs{0};
extern "C" void* __libc_malloc(size_t n);
extern "C" void* malloc(size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

namespace {

Asn1Value oid(const char* text) {
    Asn1Value v;
    v.encode_oidstr(reinterpret_cast<const unsigned char*>(text), TAG_OID);
    return v;
}

// A CMIP M-GET confirmation-like PDU: [2] { invokeId, SEQUENCE { opcode, SEQUENCE {
// class, instance, time, SET OF attribute { id, value } } } } with `attrs` attributes.
DataUnit make_pdu(unsigned attrs) {
    Asn1Value list;
    list.start_construct(TAG_SET, 0);
    for (unsigned i = 0; i < attrs; ++i) {
        Asn1Value attr, val;
        attr.start_construct(TAG_SEQ, 0);
        attr.add_component(oid("2.9.3.2.7.63"));
        switch (i % 3) {
            case 0:
                val.encode_int(TAG_INT, static_cast<long>(i) * 1000);
                break;
            case 1: {
                std::string s = "attribute value " + std::to_string(i);
                val.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>(s.data()),
                                  s.size());
                break;
            }
            default: {
                val.start_construct(TAG_SEQ, 0);
                Asn1Value a, b;
                a.encode_boolean(TAG_BOOL, 1);
                b.encode_real(TAG_REAL, 1.5 * i);
                val.add_component(a);
                val.add_component(b);
            }
        }
        attr.add_component(val);
        list.add_component(attr);
    }
    Asn1Value inst, rdn, time, body, arg, pdu, invoke, opcode;
    inst.start_construct(TAG_CONT(2), 0);
    rdn.start_construct(TAG_SEQ, 0);
    rdn.add_component(oid("2.5.4.3"));
    Asn1Value name;
    name.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>("ne-42"), 5);
    rdn.add_component(name);
    inst.add_component(rdn);
    time.encode_octets(TAG_GENTIME, reinterpret_cast<const unsigned char*>("20240101120000.0Z"),
                       17);
    arg.start_construct(TAG_SEQ, 0);
    arg.add_component(oid("2.9.3.2.3.13"));
    arg.add_component(inst);
    arg.add_component(time);
    arg.add_component(list);
    invoke.encode_int(TAG_INT, 7);
    opcode.encode_int(TAG_INT, 3);
    body.start_construct(TAG_SEQ, 0);
    body.add_component(opcode);
    body.add_component(arg);
    pdu.start_construct(TAG_CONT(2), 0);
    pdu.add_component(invoke);
    pdu.add_component(body);
    return static_cast<DataUnit>(pdu).copy();
}

unsigned attrs_for(int64_t bytes) {
    unsigned lo = 1, hi = 1;
    while (make_pdu(hi).size() < static_cast<unsigned long>(bytes)) hi *= 2;
    while (lo < hi) {
        unsigned mid = (lo + hi) / 2;
        if (make_pdu(mid).size() < static_cast<unsigned long>(bytes))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Visits every component and reads every primitive's contents.
unsigned long walk(const Asn1Value& v) {
    if (!v.constructed()) {
        DataUnit d;
        v.decode_octets(d);
        return d.size();
    }
    unsigned long n = 0;
    Asn1Value c;
    for (v.first_component(c); c; v.next_component(c, c)) n += walk(c);
    return n;
}

// Forgets every cached encoding of the tree, so the next encoding is made afresh.
void drop_all(Asn1Value& v) {
    if (v.constructed()) {
        Asn1Value c;
        for (v.first_component(c); c; v.next_component(c, c)) drop_all(c);
    }
    v.drop_encoding();
}

void report(benchmark::State& state, unsigned long bytes, unsigned long allocs) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    state.counters["allocs/PDU"] =
        benchmark::Counter(static_cast<double>(allocs) / state.iterations());
    state.counters["PDU bytes"] = static_cast<double>(bytes);
}

void BM_DecodeWalk(benchmark::State& state) {
    DataUnit pdu = make_pdu(attrs_for(state.range(0)));
    unsigned long before = g_allocs.load();
    for (auto _ : state) {
        Asn1Value v(pdu);
        benchmark::DoNotOptimize(walk(v));
    }
    report(state, pdu.size(), g_allocs.load() - before);
}

void BM_DecodeWalkReencode(benchmark::State& state) {
    DataUnit pdu = make_pdu(attrs_for(state.range(0)));
    unsigned long before = g_allocs.load();
    for (auto _ : state) {
        Asn1Value v(pdu);
        walk(v);
        drop_all(v);
        DataUnit out = v;
        benchmark::DoNotOptimize(out.size());
    }
    report(state, pdu.size(), g_allocs.load() - before);
}

void BM_ForwardUnchanged(benchmark::State& state) {
    DataUnit pdu = make_pdu(attrs_for(state.range(0)));
    unsigned long before = g_allocs.load();
    for (auto _ : state) {
        Asn1Value v(pdu);
        DataUnit out = v;
        benchmark::DoNotOptimize(out.size());
    }
    report(state, pdu.size(), g_allocs.load() - before);
}

void BM_BuildEncode(benchmark::State& state) {
    unsigned attrs = attrs_for(state.range(0));
    unsigned long bytes = make_pdu(attrs).size();
    unsigned long before = g_allocs.load();
    for (auto _ : state) benchmark::DoNotOptimize(make_pdu(attrs).size());
    report(state, bytes, g_allocs.load() - before);
}

BENCHMARK(BM_DecodeWalk)->Arg(200)->Arg(10 << 10)->Arg(1 << 20);
BENCHMARK(BM_DecodeWalkReencode)->Arg(200)->Arg(10 << 10)->Arg(1 << 20);
BENCHMARK(BM_ForwardUnchanged)->Arg(200)->Arg(10 << 10)->Arg(1 << 20);
BENCHMARK(BM_BuildEncode)->Arg(200)->Arg(10 << 10)->Arg(1 << 20);

// Sharing a value: one atomic increment and decrement of the body's count, against
// the same pair done under a per-body mutex.
void BM_ShareValueAtomic(benchmark::State& state) {
    Asn1Value v;
    v.encode_int(TAG_INT, 5);
    for (auto _ : state) {
        Asn1Value c(v);
        benchmark::DoNotOptimize(c.avd);
    }
}
BENCHMARK(BM_ShareValueAtomic)->Threads(1)->Threads(4);

void BM_ShareCountUnderMutex(benchmark::State& state) {
    static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    static unsigned count = 1;
    for (auto _ : state) {
        pthread_mutex_lock(&m);
        ++count;
        pthread_mutex_unlock(&m);
        pthread_mutex_lock(&m);
        --count;
        pthread_mutex_unlock(&m);
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_ShareCountUnderMutex)->Threads(1)->Threads(4);

}  // namespace
