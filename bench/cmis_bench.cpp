// CMIS figures: messages through an in-process SAP pair (request, reply and reply
// callback), and filter evaluations against an object of 50 attributes.

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "pmi/Filter.h"
#include "pmi/MessageSAP.h"
#include "pmi/Scheduler.h"

namespace {

struct Server {
    MessageSAP* sap;
};

// Answers every request with a result of the same id.
void serve(void* data, void*) {
    auto* s = static_cast<Server*>(data);
    Message* m = nullptr;
    while (s->sap->receive_request(m)) {
        Message* r = Message::new_message(MessType::GetRes);
        r->id = m->id;
        Message::delete_message(m);
        if (!s->sap->send(r)) Message::delete_message(r);
    }
}

struct Client {
    MessageSAP* sap;
    long replies = 0;
};

void take_reply(void* data, void* handle) {
    auto* c = static_cast<Client*>(data);
    Message* m = nullptr;
    while (c->sap->receive_response(handle, m)) {
        Message::delete_message(m);
        ++c->replies;
    }
}

// Round trips: a GetReq with a reply callback, the server's GetRes, the callback taking
// it (a kernel SAP runs reply callbacks at once). Arg 0: the server's request callback
// is posted to the scheduler; arg 1: it runs at once (DELIVER_NOW).
void BM_KernelSapRoundTrip(benchmark::State& state) {
    MessageSAP *a = nullptr, *b = nullptr;
    if (!create_kern_sap_pair(&a, &b)) {
        state.SkipWithError("no SAP pair");
        return;
    }
    Server server{b};
    Client client{a};
    b->request_cb = Callback(&serve, &server);
    Callback reply_cb(&take_reply, &client);
    uint32_t flags = state.range(0) ? ReqMess::DELIVER_NOW : 0;
    const long batch = 100;
    for (auto _ : state) {
        client.replies = 0;
        for (long i = 0; i < batch; ++i) {
            auto* m = static_cast<ReqMess*>(Message::new_message(MessType::GetReq));
            m->id = static_cast<int32_t>(a->new_id());
            m->flags = flags;
            a->send(m, reply_cb);
        }
        while (client.replies < batch) dispatch_recursive(0);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    delete a;
    delete b;
}
BENCHMARK(BM_KernelSapRoundTrip)->Arg(0)->Arg(1);

Asn1Value attr_id(int n) {
    Asn1Value v;
    v.encode_oid(TAG_CONT(0), Oid(("2.9.3.2.7." + std::to_string(n)).c_str()));
    return v;
}

Asn1Value int_value(long n) {
    Asn1Value v;
    v.encode_int(TAG_INT, n);
    return v;
}

Asn1Value cons(unsigned long tag, const std::vector<Asn1Value>& comps) {
    Asn1Value v;
    v.start_construct(TAG_CONT(tag), 0);
    for (const Asn1Value& c : comps) v.add_component(c);
    return v;
}

// An object of 50 INTEGER attributes (attribute i holds i), looked up by the encoding of
// the attribute id; answers at once.
class ObjectFilter : public Filter {
  public:
    ObjectFilter(const Asn1Value& f, const std::unordered_map<std::string, Asn1Value>& attrs)
        : Filter(f), attrs_(attrs) {}
    FilterResult result = FR_PROCESS;

  protected:
    bool need_type(const Asn1Value& id) override {
        return provide_type(id, asn1_plain_integer_type(), 0, F_EQUALITY | F_ORDERING);
    }
    bool need_value(const Asn1Value& id) override {
        DataUnit key = static_cast<DataUnit>(id);
        auto it = attrs_.find(std::string(
            reinterpret_cast<const char*>(static_cast<const unsigned char*>(key)), key.size()));
        return provide_value(id, it == attrs_.end() ? Asn1Value() : it->second);
    }
    void end_filter(FilterResult r) override { result = r; }

  private:
    const std::unordered_map<std::string, Asn1Value>& attrs_;
};

// and { 10 items over attributes spread through the object }: 5 equality, 5 ordering,
// all true, so every item is evaluated.
void BM_FilterTenItemsFiftyAttributes(benchmark::State& state) {
    std::unordered_map<std::string, Asn1Value> attrs;
    for (int i = 0; i < 50; ++i) {
        DataUnit key = static_cast<DataUnit>(attr_id(i));
        attrs[std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(key)),
                          key.size())] = int_value(i);
    }
    std::vector<Asn1Value> items;
    for (int k = 0; k < 10; ++k) {
        int a = k * 5 + 2;
        unsigned long kind = k % 2 ? 2 : 0;  // greaterOrEqual or equality
        items.push_back(cons(8, {cons(kind, {attr_id(a), int_value(k % 2 ? a + 1 : a)})}));
    }
    Asn1Value filter = cons(9, items);
    for (auto _ : state) {
        ObjectFilter f(filter, attrs);
        f.start_filter();
        if (f.result != FR_TRUE) {
            state.SkipWithError("unexpected filter result");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilterTenItemsFiftyAttributes);

}  // namespace
