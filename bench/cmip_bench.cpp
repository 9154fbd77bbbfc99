// CMIP codec figures: encodes (message built and encoded) and decodes per second of an
// M-GET request and of a get reply carrying 50 attributes, and a scoped-get reply
// stream of 10,000 linked replies (each encoded to octets and decoded again, then the
// final empty result).
#include <benchmark/benchmark.h>

#include <vector>

#include "cmip_values.h"
#include "pmi/Cmip.h"

namespace {

using benchcmip::from_bytes;

// A private copy of received octets, as the transport hands them over.
DataUnit fresh(const DataUnit& d) {
    std::vector<unsigned char> v(static_cast<const unsigned char*>(d),
                                 static_cast<const unsigned char*>(d) + d.size());
    return DataUnit(static_cast<unsigned long>(v.size()), v.data());
}

Asn1Value object_class() {
    return from_bytes({0x80, 0x03, 0x2A, 0x03, 0x04});
}

// A distinguished name {{2.5.4.3 "ne"}}.
Asn1Value object_instance() {
    return from_bytes(
        {0xA2, 0x0D, 0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, 0x02, 0x6E, 0x65});
}

Message* get_request(int32_t id) {
    auto* m = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    m->id = id;
    m->oc = object_class();
    m->oi = object_instance();
    m->scope = MessScope(ALL_LEVELS, 0);
    m->filter = from_bytes({0xA8, 0x06, 0xA4, 0x04, 0x80, 0x02, 0x2A, 0x03});
    Asn1Value ids;
    ids.start_construct(TAG_CONT(12), 0);
    for (long i = 1; i <= 5; ++i) {
        Asn1Value a;
        a.encode_int(TAG_CONT(1), i);
        ids.add_component(a);
    }
    m->attr_id_list = ids;
    return m;
}

// A get reply with `n` attributes {localForm i, INTEGER i * 1000}.
Message* get_reply(int32_t id, int n, bool linked) {
    auto* m = static_cast<GetRes*>(Message::new_message(MessType::GetRes));
    m->id = id;
    m->linked = linked;
    m->oc = object_class();
    m->oi = object_instance();
    m->attr_list = benchcmip::attribute_list(n);
    return m;
}

DataUnit encode(Message* m, long invoke_id) {
    Asn1Value apdu;
    Message* complaint = nullptr;
    if (!CmipEncode(invoke_id, m, apdu, complaint)) {
        Message::delete_message(complaint);
        return DataUnit();
    }
    return static_cast<DataUnit>(apdu);
}

MessType pending_get(void*, void*, Lookup*) {
    return MessType::GetReq;
}

bool decode(const DataUnit& octets) {
    Lookup lk(pending_get, nullptr);
    Message* m = nullptr;
    Asn1Value reject;
    bool ok = CmipDecode(Asn1Value(octets), m, reject, lk, false);
    Message::delete_message(m);
    return ok;
}

// Encoders run on freshly built messages, as the request engine hands them over: a
// value encoded once keeps its octets, so re-encoding one message would measure little.
void BM_EncodeGetRequest(benchmark::State& state) {
    for (auto _ : state) {
        Message* m = get_request(7);
        DataUnit d = encode(m, 7);
        benchmark::DoNotOptimize(d.size());
        Message::delete_message(m);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeGetRequest);

void BM_DecodeGetRequest(benchmark::State& state) {
    Message* m = get_request(7);
    DataUnit octets = encode(m, 7);
    Message::delete_message(m);
    for (auto _ : state) {
        if (!decode(fresh(octets))) state.SkipWithError("decode failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeGetRequest);

void BM_EncodeGetReply50(benchmark::State& state) {
    for (auto _ : state) {
        Message* m = get_reply(9, 50, false);
        DataUnit d = encode(m, 0);
        benchmark::DoNotOptimize(d.size());
        Message::delete_message(m);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeGetReply50);

void BM_DecodeGetReply50(benchmark::State& state) {
    Message* m = get_reply(9, 50, false);
    DataUnit octets = encode(m, 0);
    Message::delete_message(m);
    for (auto _ : state) {
        if (!decode(fresh(octets))) state.SkipWithError("decode failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeGetReply50);

// One scoped M-GET answered by 10,000 linked replies of 5 attributes and the final
// empty result: every reply encoded to octets and decoded back.
void BM_ScopedGetReplyStream(benchmark::State& state) {
    constexpr int kReplies = 10000;
    for (auto _ : state) {
        for (int i = 0; i < kReplies; ++i) {
            Message* r = get_reply(9, 5, true);
            DataUnit d = encode(r, 100 + i);
            Message::delete_message(r);
            if (!decode(d)) state.SkipWithError("decode failed");
        }
        Message* last = Message::new_message(MessType::GetRes);
        last->id = 9;
        if (!decode(encode(last, 0))) state.SkipWithError("decode failed");
        Message::delete_message(last);
    }
    state.SetItemsProcessed(state.iterations() * (kReplies + 1));
    state.counters["replies_per_stream"] = kReplies;
}
BENCHMARK(BM_ScopedGetReplyStream)->Unit(benchmark::kMillisecond);

}  // namespace
