// validate and format_value of a SEQUENCE OF 1,000 SEQUENCE elements whose ANY DEFINED BY
// member finds its type through the resolver registry for every element, and of the same
// values under a CHOICE of the element type.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pmi/Asn1ParsedValue.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Type.h"
#include "pmi/Asn1Views.h"
#include "pmi/GenInt.h"

namespace {

constexpr int kCount = 1000;

// Attribute 2.5.<n>: an INTEGER for even n, a BOOLEAN for odd n.
Asn1Type resolve(const DataUnit&, const DataUnit&, const Asn1Value& id) {
    static const Asn1Type integer = Asn1TypeNN(AK_INTEGER);
    static const Asn1Type boolean(AK_BOOLEAN);
    // The low bit of the last contents octet is that of the last arc.
    DataUnit octets;
    if (!id.decode_octets(octets) || !octets.size()) return Asn1Type();
    return octets[octets.size() - 1] & 1 ? boolean : integer;
}

struct Fixture {
    Asn1Type list;
    Asn1Value value;

    Fixture() {
        Asn1Type::register_any_handler(DataUnit("attributeValue"), DataUnit("attributeId"),
                                       &resolve);
        Asn1ElementArray el(2);
        el[0] = Asn1Element(DataUnit("attributeId"), Asn1Type(AK_OBJECT_IDENTIFIER));
        el[1] = Asn1Element(DataUnit("attributeValue"), Asn1TypeAny(DataUnit("attributeId")));
        Asn1Type attribute = Asn1TypeEL(AK_SEQUENCE, el);
        list = Asn1TypeE(AK_SEQUENCE_OF, attribute);
        value.start_construct(TAG_SEQ, 0);
        for (int i = 0; i < kCount; ++i) {
            Asn1Value seq, id, v;
            seq.start_construct(TAG_SEQ, 0);
            std::string dotted = "2.5." + std::to_string(i);
            id.encode_oid(TAG_OID, Oid(dotted.c_str()));
            if (i % 2)
                v.encode_boolean(TAG_BOOL, 1);
            else
                v.encode_int(TAG_INT, GenInt(long(i * 7919)));
            seq.add_component(id);
            seq.add_component(v);
            value.add_component(seq);
        }
        // Decode once from octets, as values arrive from a peer.
        value = Asn1Value(static_cast<DataUnit>(value));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ValidateAnyDefinedByList(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.list.validate(f.value)) state.SkipWithError("value does not validate");
    for (auto _ : state) benchmark::DoNotOptimize(f.list.validate(f.value));
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ValidateAnyDefinedByList);

void BM_FormatAnyDefinedByList(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<char> buf(4 << 20);
    for (auto _ : state) {
        char* p = buf.data();
        unsigned long room = buf.size();
        if (!f.list.format_value(f.value, p, room, 0, EXPLICIT_TAGGING, DataUnit(), 0)) {
            state.SkipWithError("format_value failed");
            break;
        }
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_FormatAnyDefinedByList);

// The alternative of each of 1,000 values of a CHOICE with eight alternatives, the last
// of which admits the values.
void BM_ChoiceMatchLastAlternative(benchmark::State& state) {
    Asn1ChoiceElementArray alts(8);
    for (int i = 0; i < 7; ++i) {
        std::string n = "a" + std::to_string(i);
        alts[i] =
            Asn1ChoiceElement(DataUnit(n.c_str()),
                              Asn1TypeTagged(CLASS_CONT, Asn1ParsedValue(asn1pv::number(long(i))),
                                             IMPLICIT_TAGGING, Asn1TypeNN(AK_INTEGER)));
    }
    alts[7] = Asn1ChoiceElement(DataUnit("last"), Asn1TypeNN(AK_INTEGER));
    Asn1TypeChoice c(alts);
    std::vector<Asn1Value> vals(kCount);
    for (int i = 0; i < kCount; ++i) vals[i].encode_int(TAG_INT, GenInt(long(i)));
    for (auto _ : state)
        for (const Asn1Value& v : vals) benchmark::DoNotOptimize(c.validate(v));
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ChoiceMatchLastAlternative);

}  // namespace
