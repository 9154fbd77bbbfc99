// The management information server stand-in against the engine host it relays to:
//
//   Associate/WithLogin      application associations per second, each with its login at
//                            vx_login and its connection privilege
//   Associate/MpaFloor       plain CMIP associations to the engine host's CMIS port
//                            (libvxmpa, no login): the floor
//   Get/Relayed, Get/Direct  M-GET round trips, one at a time (target: relayed at most
//                            2.2 times direct; two loopback hops make 2 the floor);
//                            Get/Own object: the stand-in's own system object, no relay
//   Get64/Relayed, Get64/Direct  the same with 64 requests outstanding (target: relayed
//                            at least 0.67 times the direct rate)
//   Scoped/Relayed, Scoped/Direct  linked replies per second of a scoped M-GET over
//                            10,000 objects
//   Get/Forwarder, Get64/Forwarder, Scoped/Forwarder  the engine host reached through a
//                            process that only copies octets both ways (epoll, one read
//                            and one write per burst): the cost of the second loopback hop
//                            on this machine, the floor of the relayed rows
//   Events/TenApplications   event reports per second delivered to 10 applications
//
// The processes (vx_login, the engine host with 10,000 extra objects, the stand-in) run
// beside this one on loopback; this process is every application.
#include <benchmark/benchmark.h>

#include <netinet/tcp.h>
#include <sys/epoll.h>

#include <algorithm>
#include <memory>

#include "byte_relay.h"
#include "mis_names.h"
#include "mis_store.h"
#include "mis_test_support.h"

using namespace mistest;

namespace {

struct World {
    Fixture fx;
    Child login, engine, standin;
    benchrelay::ByteRelay forwarder;
    unsigned short port = 0, engine_port = 0;
    bool ok = false;
    World() {
        Client::sap();
        ok = login.start({bin("vx_login")},
                         {"VX_LOGIN_SERVER_PORT=0", "VX_LOGIN_STANDALONE=TRUE",
                          "VX_LOGIN_PASSWORD_FILE=" + fx.passwords},
                         "vx_login: listening on port", fx.dir.path + "/login.err") &&
             engine.start({bin("vx_engine_host"), "-data", fx.dir.path + "/DBM", "-objects", "10000"},
                          {"VX_MPA_LISTEN_ADDRESS=127.0.0.1", "VX_ACE_PERMIT_ALL=TRUE",
                           "VX_ASN1_MODULE_DIR=" VX_BENCH_STANDARDS, "VX_RUNTIME=" + fx.dir.path},
                          "PORT ", fx.dir.path + "/engine.err");
        if (!ok) return;
        engine_port = static_cast<unsigned short>(engine.number_after("PORT "));
        ok = standin.start({bin("vx_mis_standin")},
                           {"VX_MIS_PORT=0", "VX_MIS_DEBUG_PORT=-1", "VX_MIS_LABELS=compiled", "system=hostA", "VX_RUNTIME=" + fx.dir.path,
                            "VX_MIS_DATA_FILE=" + fx.dir.path + "/objects.ber",
                            "VX_LOGIN_SERVER_PORT=" + std::to_string(login.number_after("vx_login: listening on port ")),
                            "VX_ASN1_MODULE_DIR=" VX_BENCH_STANDARDS,
                            "VX_MIS_ZUZ_HOST=127.0.0.1", "VX_ZUZ_DEFAULT_PORT=" + std::to_string(engine_port),
                            "VX_MIS_ROUTES=/2.9.3.2.7.4=\"sys\" -> zuz"},
                           "vx_mis ready", fx.dir.path + "/standin.err");
        port = static_cast<unsigned short>(standin.number_after("vx_mis port "));
        ok = ok && forwarder.start(engine_port);
    }
    // Made on first use and ended at exit: the children stop, the folder goes.
    static World& get() {
        static World w;
        return w;
    }
};

Asn1Value system_dn() {
    return dn(TAG_CONT(2), {mis::rdn(mis::kSystemIdAttr, mis::text_value("sys"))});
}

GetReq* get_request(bool scoped) {
    auto* g = request<GetReq>(MessType::GetReq, mis::oid_value(TAG_CONT(0), mis::kActualClass), system_dn());
    if (scoped) g->scope = MessScope(NTH_LEVEL, 1);
    g->attr_id_list = dn(TAG_CONT(12), {mis::oid_value(TAG_CONT(0), "1.3.6.1.4.1.32473.99.7.20")});
    return g;
}

// A client associated with the stand-in (AI, with login), straight with the engine host,
// or with the engine host through the forwarder.
enum Path { direct = 0, relayed = 1, own = 2, forwarded = 3 };

std::unique_ptr<Client> connect(bool through_standin, bool through_forwarder = false) {
    World& w = World::get();
    auto c = std::make_unique<Client>();
    std::string r;
    if (through_standin) {
        r = c->open(w.port, "alice", w.fx.cookie("alice"), "vx_datad");
    } else {
        Asn1Value plain;
        make_cmip_ui(plain, AI_FUNCTIONAL_UNITS);
        r = c->open_with(through_forwarder ? w.forwarder.port : w.engine_port, plain);
    }
    if (r.rfind("accept", 0) != 0) return nullptr;
    return c;
}

// Waits for the final replies of `ids`; counts the linked ones.
bool await_finals(Client& c, std::vector<long> ids, long& linked) {
    return c.wait_for(
        [&](std::vector<MessagePtr>& ms) {
            for (auto& m : ms) {
                if (m->is_request()) continue;
                if (static_cast<ResMess&>(*m).linked) {
                    ++linked;
                } else {
                    ids.erase(std::remove(ids.begin(), ids.end(), static_cast<long>(m->id)), ids.end());
                }
            }
            ms.clear();
            return ids.empty();
        },
        std::chrono::seconds(60));
}

void BM_Associate(benchmark::State& state) {
    World& w = World::get();
    if (!w.ok) return state.SkipWithError("processes did not start");
    bool with_login = state.range(0) == 1;
    for (auto _ : state) {
        auto c = connect(with_login);
        if (!c) return state.SkipWithError("association refused");
        c->release();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(with_login ? "WithLogin" : "MpaFloor");
}
BENCHMARK(BM_Associate)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Get(benchmark::State& state) {
    World& w = World::get();
    if (!w.ok) return state.SkipWithError("processes did not start");
    auto path = static_cast<Path>(state.range(0));
    bool own = path == Path::own;
    long window = state.range(1);
    auto c = connect(path == Path::relayed || own, path == Path::forwarded);
    if (!c) return state.SkipWithError("no association");
    for (auto _ : state) {
        std::vector<long> ids;
        for (long i = 0; i < window; ++i) {
            GetReq* g = get_request(false);
            if (own) g->oi = dn(TAG_CONT(4), {});
            ids.push_back(c->send(g));
            Message::delete_message(g);
        }
        long linked = 0;
        if (!await_finals(*c, ids, linked)) return state.SkipWithError("no reply");
    }
    state.SetItemsProcessed(state.iterations() * window);
    const char* labels[] = {"Direct", "Relayed", "Own object", "Forwarder"};
    state.SetLabel(labels[path]);
    c->release();
}
BENCHMARK(BM_Get)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({3, 1})
    ->Args({2, 1})
    ->Args({1, 64})
    ->Args({0, 64})
    ->Args({3, 64})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_Scoped(benchmark::State& state) {
    World& w = World::get();
    if (!w.ok) return state.SkipWithError("processes did not start");
    auto path = static_cast<Path>(state.range(0));
    auto c = connect(path == Path::relayed, path == Path::forwarded);
    if (!c) return state.SkipWithError("no association");
    long total = 0;
    for (auto _ : state) {
        GetReq* g = get_request(true);
        long id = c->send(g);
        Message::delete_message(g);
        long linked = 0;
        if (!await_finals(*c, {id}, linked)) return state.SkipWithError("no final reply");
        total += linked;
    }
    state.SetItemsProcessed(total);
    const char* labels[] = {"Direct linked replies", "Relayed linked replies", "", "Forwarder linked replies"};
    state.SetLabel(labels[path]);
    c->release();
}
BENCHMARK(BM_Scoped)->Arg(1)->Arg(0)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Events(benchmark::State& state) {
    World& w = World::get();
    if (!w.ok) return state.SkipWithError("processes did not start");
    auto sender = connect(true);
    std::vector<std::unique_ptr<Client>> apps;
    for (int i = 0; i < 10; ++i) {
        apps.push_back(connect(true));
        if (!apps.back()) return state.SkipWithError("no association");
        Client& a = *apps.back();
        auto* s = request<SetReq>(MessType::SetReq, mis::oid_value(TAG_CONT(0), mis::kActualClass),
                                  dn(TAG_CONT(4), {mis::rdn(mis::kSubsystemIdAttr, mis::text_value("VX-MIS")),
                                                   mis::rdn(mis::kApplicationIdAttr, mis::int_value(a.tag))}));
        Asn1Value item;
        item.start_construct(TAG_SEQ, 0);
        item.add_component(mis::oid_value(TAG_CONT(0), mis::kAdministrativeStateAttr));
        item.add_component(mis::enum_value(1));
        s->mod_list = dn(TAG_CONT(12), {item});
        long id = a.send(s);
        Message::delete_message(s);
        long linked = 0;
        if (!await_finals(a, {id}, linked)) return state.SkipWithError("no unlock");
    }
    const long batch = 100;
    for (auto _ : state) {
        for (long i = 0; i < batch; ++i) {
            auto* e = request<EventReq>(MessType::EventReq, mis::oid_value(TAG_CONT(0), "1.3.6.1.4.1.32473.99.3.2"),
                                        system_dn());
            e->mode = UNCONFIRMED;
            e->event_type = mis::oid_value(TAG_CONT(6), "2.9.3.2.10.1");
            sender->send(e);
            Message::delete_message(e);
        }
        for (auto& a : apps) {
            long seen = 0;
            bool ok = a->wait_for(
                [&](std::vector<MessagePtr>& ms) {
                    for (auto& m : ms) seen += m->type() == MessType::EventReq;
                    ms.clear();
                    return seen >= batch;
                },
                std::chrono::seconds(60));
            if (!ok) return state.SkipWithError("events missing");
        }
    }
    state.SetItemsProcessed(state.iterations() * batch * 10);
    state.SetLabel("deliveries to 10 applications");
    for (auto& a : apps) a->release();
    sender->release();
}
BENCHMARK(BM_Events)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
