// The name service: look-ups in an AE-title cache of 10,000 titles that share the
// enterprise prefix and differ in a few small arcs, through the cache's title index and
// through a table keyed by PMIGlobals::hash_oid (the byte sum the generated tables use);
// and the load of all 10,000 titles from a name server over a real association (one list,
// then one get each) beside 10,000 M-GET round trips to the same server (the floor).
//
// The server is ns_scripted_peer, the name server's object on a CMIS port of its own
// (libsrc/ns/testing), over libvxmpa on the single-threaded API on loopback; and beside it
// the real stand-in's name server (standins/mis), asked by vx_ns_test_client over its
// application association (with vx_login): LoadAllTitlesThroughTheStandin (one list, then
// one get each, from an empty cache) and MGetRoundTripsThroughTheStandin (the floor). The
// client process times nothing: each figure is one command line and its answer.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Mpa.h"
#ifdef VX_TEST_BIN_DIR
#include "mis_test_support.h"
#include "pmi/HostAddr.h"
#endif
#include "ns_test_support.h"
#include "pmi/Scheduler.h"

using namespace nstest;

namespace {

constexpr int kTitles = 10000;

Oid title(int i) {
    // Host 10.0.<i/250>.<i%250>, version 3.0, a few register ids and instances.
    return Oid(("1.3.6.1.4.1.32473.2.2.2.14.10.0." + std::to_string(i / 250) + "." +
                std::to_string(i % 250) + ".3.0." + std::to_string(16 + i % 3) + "." +
                std::to_string(i % 7))
                   .c_str());
}

std::vector<Oid>& titles() {
    static std::vector<Oid> t = [] {
        std::vector<Oid> v;
        for (int i = 0; i < kTitles; ++i) v.push_back(Oid(title(i).copy()));
        return v;
    }();
    return t;
}

void fill_cache() {
    static bool filled = [] {
        AETNamesImpl::build_identifiers();
        reset_cache();
        DataUnit data = entry_data("{,,,host:5000}");
        for (const Oid& t : titles()) new AETCache(t, data, 0);
        return true;
    }();
    (void)filled;
}

void BM_TitleIndexLookup(benchmark::State& state) {
    fill_cache();
    const std::vector<Oid>& t = titles();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(AETCache::lookup(t[i]));
        if (++i == t.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TitleIndexLookup);

// The peer: a table whose hash is the exported byte sum.
struct ByteSum {
    size_t operator()(const std::string& k) const {
        Oid o(k.size(), reinterpret_cast<const unsigned char*>(k.data()));
        return static_cast<size_t>(PMIGlobals::hash_oid(&o));
    }
};

void BM_HashOidTableLookup(benchmark::State& state) {
    fill_cache();
    std::unordered_map<std::string, AETCache*, ByteSum> table;
    for (const Oid& t : titles())
        table[std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(t)), t.size())] =
            AETCache::lookup(t);
    std::vector<std::string> keys;
    for (const Oid& t : titles())
        keys.emplace_back(reinterpret_cast<const char*>(static_cast<const unsigned char*>(t)), t.size());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.find(keys[i]));
        if (++i == keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["distinct_hashes"] = [&] {
        std::unordered_map<size_t, int> h;
        for (const std::string& k : keys) ++h[ByteSum()(k)];
        return static_cast<double>(h.size());
    }();
}
BENCHMARK(BM_HashOidTableLookup);

// ---------------------------------------------------------------------------
// Over the association

#ifdef NS_PEER_BIN
const char* kSeed = "1.3.6.1.4.1.32473.2.2.2.14.127.0.0.1.3.0.3.0";

struct Remote {
    ScriptedPeer peer{NS_PEER_BIN, {"server", kSeed, "{,,,127.0.0.1:5581}"}};
    MessageSAP* sap = nullptr;
    std::unique_ptr<RoutedSAP> routed;
    Remote() {
        setenv("VX_MPA_LISTEN_ADDRESS", "127.0.0.1", 1);
        vx_mis_state = 1;
        init_mpa(0, &sap);
        if (!sap || !peer.port) return;
        routed = std::make_unique<RoutedSAP>(sap, peer.address());
        static AETNames names;  // the identifiers and the handle the unconfirmed stores need
        DUArray none;
        AETNames::NS_Result r = 0;
        for (const Oid& t : titles())
            AET_request_store_raw(routed.get(), t, entry_data("{,,,host:5000}"), 0, 1, r);
        // One confirmed exchange, so that every store has been taken.
        AETAppImpl probe(routed.get());
        OidArray all;
        probe.list(Oid(), r, all, AETNames::initial_substring);
    }
};

Remote& remote() {
    static Remote r;
    return r;
}

void BM_LoadAllTitlesThroughTheServer(benchmark::State& state) {
    Remote& rm = remote();
    if (!rm.routed) {
        state.SkipWithError("the scripted name server did not start");
        return;
    }
    for (auto _ : state) {
        reset_cache();
        AETAppImpl client(rm.routed.get());
        AETNames::NS_Result r = 0;
        OidArray all;
        client.list(Oid(), r, all, AETNames::initial_substring);
        for (const Oid& t : all) {
            DataUnit d;
            client.fetch_raw(t, r, d, nullptr, nullptr);
        }
        if (AETCache::get_num_entries() < kTitles) state.SkipWithError("not every title was loaded");
    }
    state.SetItemsProcessed(state.iterations() * kTitles);
}
BENCHMARK(BM_LoadAllTitlesThroughTheServer)->Unit(benchmark::kMillisecond)->Iterations(3);

struct GetWaiter {
    bool done = false;
    MessageSAP* sap = nullptr;
    static void on_reply(void* self, void* h) {
        auto* w = static_cast<GetWaiter*>(self);
        Message* m = nullptr;
        while (w->sap->receive_response(ResponseHandle(h), m) && m) {
            if (m->is_error() || !static_cast<ResMess*>(m)->linked) w->done = true;
            Message::delete_message(m);
            m = nullptr;
        }
    }
};

void BM_MGetRoundTripsFloor(benchmark::State& state) {
    Remote& rm = remote();
    if (!rm.routed) {
        state.SkipWithError("the scripted name server did not start");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kTitles; ++i) {
            GetWaiter w;
            w.sap = rm.routed.get();
            auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
            g->id = static_cast<int32_t>(rm.routed->new_id());
            g->oc = AETNames::get_ns_oc();
            g->oi = AETNames::get_ns_oi();
            if (!rm.routed->send(g, Callback(&GetWaiter::on_reply, &w))) {
                Message::delete_message(g);
                state.SkipWithError("send failed");
                return;
            }
            while (!w.done) dispatch_recursive(1);
        }
    }
    state.SetItemsProcessed(state.iterations() * kTitles);
}
BENCHMARK(BM_MGetRoundTripsFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

#ifdef VX_TEST_BIN_DIR
// ---------------------------------------------------------------------------
// Through the stand-in

const std::string kStandinPrefix = "1.3.6.1.4.1.32473.2.2.2.14.10.0.0.1.3.0.16";

struct StandinWorld {
    mistest::Fixture fx;
    mistest::Child login, standin, client;
    bool ok = false;
    StandinWorld() {
        char host[256] = {0};
        if (!get_local_host(host)) return;
        fx.dir.file(".version", "3.0\n");
        // The client logs in as root, with its password: a super user of this host, privileged,
        // so it may write the name server's entries.
        ok = login.start({mistest::bin("vx_login")},
                         {"VX_LOGIN_SERVER_PORT=0", "VX_LOGIN_STANDALONE=TRUE", "VX_LOGIN_PASSWORD_FILE=" + fx.passwords},
                         "vx_login: listening on port", fx.dir.path + "/login.err");
        std::string login_port = std::to_string(login.number_after("vx_login: listening on port "));
        ok = ok && standin.start({mistest::bin("vx_mis_standin")},
                                 {"VX_MIS_PORT=0", "VX_MIS_DEBUG_PORT=-1", "VX_MIS_LABELS=compiled", std::string("system=") + host,
                                  "VX_RUNTIME=" + fx.dir.path, "VX_MIS_HOME=" + fx.dir.path,
                                  "VX_MIS_DATA_FILE=" + fx.dir.path + "/objects.ber",
                                  "VX_LOGIN_SERVER_PORT=" + login_port},
                                 "vx_mis ready", fx.dir.path + "/standin.err");
        ok = ok && client.start({mistest::bin("vx_ns_test_client"), std::to_string(standin.number_after("vx_mis port ")),
                                 "vx_ns_bench", "root"},
                                {"VX_ACCESS_USER=root", "VX_ACCESS_EUSER=root", std::string("VX_ACCESS_HOST=") + host,
                                 "VX_ACCESS_COOKIE=" + fx.cookie("root"), "VX_LOGIN_SERVER_PORT=" + login_port},
                                "NS ", fx.dir.path + "/client.err");
        ok = ok && ask("fill " + kStandinPrefix + " 0 " + std::to_string(kTitles), "FILLED") ==
                       "FILLED " + std::to_string(kTitles);
        ok = ok && ask("list " + kStandinPrefix + " 0", "LIST") == "LIST 0 " + std::to_string(kTitles);
    }
    std::string ask(const std::string& line, const std::string& answer) {
        client.send_line(line);
        return client.wait_line(answer, std::chrono::seconds(300));
    }
    static StandinWorld& get() {
        static StandinWorld* w = new StandinWorld;
        return *w;
    }
};

void BM_LoadAllTitlesThroughTheStandin(benchmark::State& state) {
    StandinWorld& w = StandinWorld::get();
    if (!w.ok) return state.SkipWithError("the stand-in, vx_login or the client did not start");
    const std::string want = "READ " + std::to_string(kTitles) + " " + std::to_string(kTitles);
    for (auto _ : state)
        if (w.ask("readall " + kStandinPrefix, "READ") != want) return state.SkipWithError("not every title was read");
    state.SetItemsProcessed(state.iterations() * kTitles);
}
BENCHMARK(BM_LoadAllTitlesThroughTheStandin)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_MGetRoundTripsThroughTheStandin(benchmark::State& state) {
    StandinWorld& w = StandinWorld::get();
    if (!w.ok) return state.SkipWithError("the stand-in, vx_login or the client did not start");
    for (auto _ : state)
        if (w.ask("mget " + std::to_string(kTitles), "MGET") != "MGET " + std::to_string(kTitles))
            return state.SkipWithError("M-GETs went unanswered");
    state.SetItemsProcessed(state.iterations() * kTitles);
}
BENCHMARK(BM_MGetRoundTripsThroughTheStandin)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
#endif

}  // namespace
