// The 3GPP class cache: the start-up load of 50, 200 and 500 classes from a repository
// double that answers each request after 1 ms (requests per class, CPU beside wall time,
// and the floor of one round trip per request); and the naming questions get_rdn and
// get_subordinate_class at 5,000 classes and 10,000 bindings beside a bare scan of the
// binding table (the walk they make).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "MdrSubr3gpp.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Message.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"
#include "x3gpp_test_support.h"

using namespace x3gpp;

namespace {

const std::string kArc = "1.3.6.1.4.1.32473.86.1000.";
int g_classes = 0;  // classes of the double's world: c0 names c1 .. c(n-1)
std::atomic<long> g_requests{0};

Oid cls(int n) { return Oid((kArc + "3." + std::to_string(n)).c_str()); }
Oid nbo(int n) { return Oid((kArc + "6." + std::to_string(n)).c_str()); }
Oid attr(int n) { return Oid((kArc + "7." + std::to_string(n)).c_str()); }

std::string dotted(const Oid& o) {
    char t[256];
    o.format(t, sizeof t);
    return t;
}
int number_of(const Oid& o) {
    std::string t = dotted(o);
    return std::atoi(t.substr(t.rfind('.') + 1).c_str());
}

Asn1Value seq(const std::vector<Asn1Value>& items, const Asn1Tag& tag = TAG_SEQ) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& i : items) v.add_component(i);
    return v;
}
Asn1Value octets(const std::string& s, const Asn1Tag& tag = TAG_OCTSTR) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}
Asn1Value oidv(const Oid& o, const Asn1Tag& tag = TAG_OID) {
    Asn1Value v;
    v.encode_oid(tag, o);
    return v;
}

bool names(const DataUnit& name, Oid& oid) {
    std::string s(reinterpret_cast<const char*>(static_cast<const unsigned char*>(name)), name.size());
    size_t at = s.find("\":c");
    if (at == std::string::npos) return false;
    oid = cls(std::atoi(s.c_str() + at + 3));
    return true;
}

// The answer for one request of the double's world.
Asn1Value answer(const Oid& action, const Asn1Value& arg) {
    const Oid c = x3gpp_test::requested_class(arg);
    const int n = number_of(c);
    const std::string a = dotted(action);
    if (a.ends_with(".1057")) {
        std::vector<Asn1Value> out;
        if (n == 0)
            for (int i = 1; i < g_classes; ++i)
                out.push_back(seq({octets("c" + std::to_string(i), TAG_CONT(0)), octets("B", TAG_CONT(1)),
                                   octets(dotted(nbo(i)), TAG_CONT(2)), seq({})}));
        return seq(out);
    }
    if (a.ends_with(".1072"))
        return seq(n == 0 ? std::vector<Asn1Value>{}
                          : std::vector<Asn1Value>{seq({octets("b", TAG_CONT(0)), octets(dotted(nbo(n)), TAG_CONT(1)),
                                                        octets(dotted(attr(1)), TAG_CONT(2))})});
    if (a.ends_with(".1069")) return seq({});
    Asn1Value null;
    null.encode_null(TAG_NULL);
    Asn1Value props = seq({}, TAG_SET);
    return seq({oidv(c, TAG_CONT(0)), seq({}),
                seq({seq({oidv(attr(1), TAG_CONT(0)), seq({}), seq({octets(""), octets("GraphicString")}), props, null,
                          null})}),
                seq({}), seq({})});
}

// The double: every request answered after 1 ms, from a timer.
MessageSAP* g_double = nullptr;
void send_later(void* msg, void*) {
    Message* r = static_cast<Message*>(msg);
    if (!g_double->send(r)) Message::delete_message(r);
}
void on_request(void*, void*) {
    Message* m = nullptr;
    while (g_double->receive_request(m)) {
        MessagePtr req(m);
        ++g_requests;
        auto* a = static_cast<ActionReq*>(req.get());
        auto* r = static_cast<ActionRes*>(Message::new_message(MessType::ActionRes));
        r->id = req->id;
        r->src = req->dst;
        r->dst = req->src;
        r->action_type = a->action_type;
        Oid action;
        a->action_type.decode_oid(action);
        r->action_reply = answer(action, a->action_info);
        post_timer(Timer(1, 0, send_later, r));
    }
}

void setup_double() {
    static bool done = [] {
        create_kern_sap_pair(&MIS_SAP, &g_double);
        g_double->request_cb = Callback(on_request, nullptr);
        OidNameRegistry::register_n2o(&names);
        return true;
    }();
    (void)done;
}

void clear_cache() {
    for (const Oid& o : mit_class_snapshot()) delete MT_BaseOC::find_class(o);
    for (MT_BaseNBI* b : mit_binding_snapshot()) delete b;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_InitAt1msLatency(benchmark::State& state) {
    setup_double();
    g_classes = static_cast<int>(state.range(0));
    long requests = 0;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clear_cache();
        g_requests = 0;
        state.ResumeTiming();
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        MdrSubr_3gpp::init(MIS_SAP, RWCString("\"B\":c0"));
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += cpu_seconds() - c0;
        requests += g_requests;
    }
    const double iters = static_cast<double>(state.iterations());
    state.counters["requests_per_class"] = static_cast<double>(requests) / iters / g_classes;
    state.counters["cpu_over_wall"] = cpu / wall;
    // One round trip of 1 ms per request, one after another.
    state.counters["floor_ms"] = static_cast<double>(requests) / iters;
}
BENCHMARK(BM_InitAt1msLatency)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(2);

// 5,000 classes below 50 superiors (100 each), 10,000 bindings: each class named twice.
void build_naming_world() {
    static bool done = [] {
        clear_cache();
        std::vector<MT_BaseOC*> c;
        for (int i = 0; i < 5000; ++i) {
            c.push_back(new MT_BaseOC(cls(i), 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, nullptr, DataUnit()));
            c.back()->enter_subords_in_cache(1);
        }
        for (int b = 0; b < 10000; ++b) {
            Oid naming = attr(b % 7);
            new MT_BaseNBI(nbo(b), *c[b % 50], *c[50 + (b % 4950)], &naming, NBP_CREATE_OK, 1, 0, 0, nullptr);
        }
        return true;
    }();
    (void)done;
}

void BM_GetRdn(benchmark::State& state) {
    build_naming_world();
    int i = 0;
    for (auto _ : state) {
        Asn1Value naming;
        benchmark::DoNotOptimize(MdrSubr_3gpp::get_rdn(cls(i % 50), cls(50 + (i % 4950)), naming));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetRdn)->Unit(benchmark::kMicrosecond);

void BM_GetSubordinateClass(benchmark::State& state) {
    build_naming_world();
    int i = 0;
    Asn1Value naming;
    naming.encode_oid(TAG_OID, attr(3));
    for (auto _ : state) {
        Oid sub;
        benchmark::DoNotOptimize(MdrSubr_3gpp::get_subordinate_class(cls(i % 50), naming, sub));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetSubordinateClass)->Unit(benchmark::kMicrosecond);

// The peer: one bare scan of the binding table for the bindings below a superior.
void BM_BareBindingScan(benchmark::State& state) {
    build_naming_world();
    int i = 0;
    for (auto _ : state) {
        struct Ctx {
            Oid sup;
            int hits = 0;
        } ctx{cls(i % 50)};
        MT_BaseNBI::nb_table.traverse(
            +[](Oid*, MT_BaseNBI* b, void* arg) {
                auto* x = static_cast<Ctx*>(arg);
                x->hits += b->check_sup(x->sup, nullptr);
                return true;
            },
            &ctx);
        benchmark::DoNotOptimize(ctx.hits);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareBindingScan)->Unit(benchmark::kMicrosecond);

}  // namespace
