// SEQUENCE OF 1,000 SEQUENCE elements with an ANY DEFINED BY member: validate and
// format_value; SET OF INTEGER subset and add with 1,000 and 10,000 members.
#include <benchmark/benchmark.h>

#include <string>

#include "pmi/Asn1ParsedValue.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Type.h"
#include "pmi/Asn1Views.h"
#include "pmi/GenInt.h"

namespace {

Asn1Type integer() {
    return Asn1TypeNN(AK_INTEGER);
}

// The attribute value of every identifier is an INTEGER.
Asn1Type attribute_type(const DataUnit&, const DataUnit&, const Asn1Value&) {
    return integer();
}

Asn1Value int_value(long n) {
    Asn1Value v;
    v.encode_int(TAG_INT, GenInt(n));
    return v;
}

struct AttributeList {
    Asn1Type type;
    Asn1Value value;
};

// SEQUENCE OF SEQUENCE { id INTEGER, value ANY DEFINED BY id } with 1,000 members.
const AttributeList& attribute_list() {
    static const AttributeList list = [] {
        Asn1Type::register_any_handler(DataUnit("value"), DataUnit("id"), &attribute_type);
        Asn1ElementArray elems(2);
        elems[0] = Asn1Element(DataUnit("id"), integer());
        elems[1] = Asn1Element(DataUnit("value"), Asn1TypeAny(DataUnit("id")));
        Asn1TypeEL attr(AK_SEQUENCE, elems);
        AttributeList l{Asn1TypeE(AK_SEQUENCE_OF, attr), Asn1Value()};
        l.value.start_construct(TAG_SEQ, 0);
        for (long i = 0; i < 1000; ++i) {
            Asn1Value m;
            m.start_construct(TAG_SEQ, 0);
            m.add_component(int_value(i));
            m.add_component(int_value(i * 7919));
            l.value.add_component(m);
        }
        // Decoded from octets, as received.
        l.value = Asn1Value(static_cast<DataUnit>(l.value));
        return l;
    }();
    return list;
}

void BM_ValidateAttributeList(benchmark::State& state) {
    const AttributeList& l = attribute_list();
    for (auto _ : state) benchmark::DoNotOptimize(l.type.validate(l.value));
}
BENCHMARK(BM_ValidateAttributeList);

void BM_FormatAttributeList(benchmark::State& state) {
    const AttributeList& l = attribute_list();
    std::string buf(1 << 20, '\0');
    for (auto _ : state) {
        char* p = buf.data();
        unsigned long room = buf.size();
        benchmark::DoNotOptimize(
            l.type.format_value(l.value, p, room, 0, EXPLICIT_TAGGING, DataUnit(), FMT_ONE_LINE));
    }
}
BENCHMARK(BM_FormatAttributeList);

Asn1Value int_set(long count, long first) {
    Asn1Value v;
    v.start_construct(TAG_SET, 0);
    for (long i = 0; i < count; ++i) v.add_component(int_value(first + i));
    return Asn1Value(static_cast<DataUnit>(v));
}

// a = the members 0..n-1 in reverse order, b = the same members and n/10 more.
void BM_SetOfSubset(benchmark::State& state) {
    const long n = state.range(0);
    Asn1Type t = Asn1TypeE(AK_SET_OF, integer());
    Asn1Value a;
    a.start_construct(TAG_SET, 0);
    for (long i = n - 1; i >= 0; --i) a.add_component(int_value(i));
    Asn1Value b = int_set(n + n / 10, 0);
    for (auto _ : state) benchmark::DoNotOptimize(t.set_is_subset(a, b, false));
}
BENCHMARK(BM_SetOfSubset)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Adds n members of which half are new.
void BM_SetOfAdd(benchmark::State& state) {
    const long n = state.range(0);
    Asn1Type t = Asn1TypeE(AK_SET_OF, integer());
    Asn1Value from = int_set(n, n / 2), to0 = int_set(n, 0);
    for (auto _ : state) {
        Asn1Value to = to0.copy();
        benchmark::DoNotOptimize(t.set_add_members(from, to));
    }
}
BENCHMARK(BM_SetOfAdd)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
