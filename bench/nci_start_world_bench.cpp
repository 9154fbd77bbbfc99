// The nerve-center library's starts of requests in the world of the ZUZ programs (vx_mdr,
// the stand-in, vx_login and the test build vx_zuz_test), from an application of the
// library (nci_async_test_app) on one environment element, the local MIS, with one
// template:
//  - SyncStart/n: n synchronous starts (nci_request_start), one element each; counter
//    "elements_per_s". Its peer, CreateBatch/1: the createNCRequests action of one request
//    sent n times by a bare CMIS manager to the same request manager (target: within 2x of
//    the peer's rate);
//  - AsyncStart/n: one asynchronous start (nci_async_request_start) of the n elements,
//    time to its callback; counter "peak_kb", the application's peak resident memory
//    so far (SyncStart's row gives it before the asynchronous start). Beside it its peer SyncStart/n and its floor CreateBatch/n, one
//    createNCRequests action of n requests (target: within 1.5x of the peer, well under
//    it when the batching pays). At 10,000 elements only the start and its floor run (the
//    synchronous peer grows linearly: its rate at 1,000 holds).
// Every row deletes what it started after the timed part.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../mis/zuz/testing/zuz_world.h"

namespace {

const char* const kMinigerClass = "1.3.6.1.4.1.32473.2.2.2.8.3.11";
const char* const kMinigerName = "1.3.6.1.4.1.32473.2.2.2.8.7.5";
const char* const kVxName = "1.3.6.1.4.1.32473.2.2.2.57.7.1";
const char* const kSubsystemId = "2.9.3.5.7.11";
const char* const kCreateRequests = "1.3.6.1.4.1.32473.2.2.2.8.9.1";
const char* const kDeleteRequests = "1.3.6.1.4.1.32473.2.2.2.8.9.2";
const char* const kTemplate = "bst";

Asn1Value text(const std::string& t, Asn1Tag tag) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(t.data()), t.size());
    return v;
}

// A constructed value of the parts.
Asn1Value cons(Asn1Tag tag, const std::vector<Asn1Value>& parts) {
    return mistest::dn(tag, parts);
}

long peak_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(f, l);)
        if (l.rfind("VmHWM:", 0) == 0) return std::atol(l.c_str() + 6);
    return 0;
}

struct StartWorld {
    zuztest::ZuzWorld world;
    mistest::Child server, app;
    mistest::Client manager;
    std::string mis;
    bool ok = false;

    StartWorld() {
        if (!world.ok) {
            std::fprintf(stderr, "nci_start_world_bench: no world: %s\n", world.why.c_str());
            return;
        }
        std::filesystem::remove_all(world.runtime + "/data/DBM");
        world.write_config(world.mis_port, "", world.local_host);
        if (!world.start(server, {}, zuztest::current_user(), {}, "vx_zuz_test") || !world.ready(server)) {
            std::fprintf(stderr, "nci_start_world_bench: vx_zuz_test did not start: %s\n", world.errors().c_str());
            return;
        }
        if (manager.open(world.mis_port, "alice", world.fx.cookie("alice"), "vx_datad").rfind("accept ", 0) != 0 ||
            !zuztest::ZuzWorld::make_nerve_center_containers(manager, world.why)) {
            std::fprintf(stderr, "nci_start_world_bench: no containers: %s\n", world.why.c_str());
            return;
        }
        std::vector<std::string> env = {"VX_MDR_HOST=127.0.0.1", "VX_MDR_PORT=" + std::to_string(world.mdr.port)};
        for (const std::string& e : world.env(""))
            if (e.rfind("VX_ACCESS_", 0) == 0 || e.rfind("VX_LOGIN_", 0) == 0) env.push_back(e);
        if (!app.start({mistest::bin("nci_async_test_app"), std::to_string(world.mis_port), "vx_datad"}, env,
                       "READY", world.fx.dir.path + "/app.err")) {
            std::fprintf(stderr, "nci_start_world_bench: the application did not connect\n");
            return;
        }
        for (const std::string& l : app.lines)
            if (l.rfind("READY ", 0) == 0) mis = l.substr(6);
        app.send_line(std::string("tmpl ") + kTemplate);
        if (app.wait_line("", std::chrono::seconds(60)) != "OK") {
            std::fprintf(stderr, "nci_start_world_bench: no template\n");
            return;
        }
        // The first start makes the request manager, outside the timed rows; its request
        // stays, so that the manager is not deleted with the last of a row's requests.
        std::vector<std::string> h;
        if (!sync_starts(1, h)) return;
        ok = !mis.empty();
    }
    bool sync_starts(long n, std::vector<std::string>& handles) {
        for (long i = 0; i < n; ++i) {
            app.send_line(std::string("sstart ") + kTemplate + " " + mis);
            std::string l = app.wait_line("H ", std::chrono::seconds(60));
            if (l.rfind("H ", 0) != 0 || l.rfind("H - ", 0) == 0) {
                std::fprintf(stderr, "nci_start_world_bench: start failed: %s\n", l.c_str());
                return false;
            }
            handles.push_back(l.substr(2));
        }
        return true;
    }
    bool async_start(long n, std::vector<std::string>& handles) {
        const size_t from = app.lines.size();
        std::string line = std::string("astart ") + kTemplate + " - 600";
        for (long i = 0; i < n; ++i) line += " " + mis + "@-";
        app.send_line(line);
        if (app.wait_line("DONE", std::chrono::seconds(600)).rfind("DONE", 0) != 0) return false;
        for (size_t i = from; i < app.lines.size(); ++i) {
            const std::string& l = app.lines[i];
            if (l.rfind("E 2 ", 0) == 0) {
                std::string h = l.substr(4);
                handles.push_back(h.substr(0, h.find(' ')));
            }
        }
        return static_cast<long>(handles.size()) == n;
    }
    bool remove(const std::vector<std::string>& handles) {
        for (size_t i = 0; i < handles.size(); i += 500) {
            std::string line = "adelete";
            for (size_t j = i; j < handles.size() && j < i + 500; ++j) line += " " + handles[j];
            app.send_line(line);
            if (app.wait_line("", std::chrono::seconds(300)) != "OK") return false;
        }
        return true;
    }
    // An action on the template's request manager through the bare manager: true on its reply.
    bool act(const char* action, const Asn1Value& arg) {
        Asn1Value oc, oi, type;
        oc.encode_oid(TAG_CONT(0), Oid(kMinigerClass));
        oi = cons(TAG_CONT(4), {mis::rdn(kSubsystemId, text("VX-ZUZ", TAG_GRAPHSTR)),
                                mis::rdn(kVxName, text("minigerImplementationContainer", TAG_GRAPHSTR)),
                                mis::rdn(kMinigerName, text(kTemplate, TAG_GRAPHSTR))});
        auto* a = mistest::request<ActionReq>(MessType::ActionReq, oc, oi);
        type.encode_oid(TAG_CONT(2), Oid(action));
        a->action_type = type;
        a->action_info = arg;
        const MessType got = zuztest::answer_type(manager, a, std::chrono::seconds(300));
        if (got != MessType::ActionRes)
            std::fprintf(stderr, "nci_start_world_bench: %s answered %s\n", action,
                         mess_type_text(static_cast<int>(got)));
        return got == MessType::ActionRes;
    }
    bool create_batch(long first, long n) {
        std::vector<Asn1Value> reqs;
        for (long i = first; i < first + n; ++i)
            reqs.push_back(cons(TAG_SEQ, {text("F" + std::to_string(i), TAG_OCTSTR), text("run", TAG_OCTSTR)}));
        return act(kCreateRequests, cons(TAG_SET, reqs));
    }
    bool delete_batch(long first, long n) {
        std::vector<Asn1Value> hs;
        for (long i = first; i < first + n; ++i) hs.push_back(text("F" + std::to_string(i), TAG_OCTSTR));
        return act(kDeleteRequests, cons(TAG_SEQ, hs));
    }
};

StartWorld* start_world() {
    static StartWorld w;
    return w.ok ? &w : nullptr;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_SyncStart(benchmark::State& state) {
    StartWorld* w = start_world();
    if (!w) return state.SkipWithError("the world did not start");
    const long n = state.range(0);
    double total = 0;
    for (auto _ : state) {
        std::vector<std::string> h;
        auto t0 = std::chrono::steady_clock::now();
        bool ok = w->sync_starts(n, h);
        const double s = seconds_since(t0);
        state.SetIterationTime(s);
        total += s;
        if (!ok || !w->remove(h)) return state.SkipWithError("the starts failed");
    }
    state.counters["elements_per_s"] = static_cast<double>(n * state.iterations()) / total;
    state.counters["peak_kb"] = static_cast<double>(peak_kb(w->app.pid()));
}
BENCHMARK(BM_SyncStart)->Name("SyncStart")->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_CreateBatch(benchmark::State& state) {
    StartWorld* w = start_world();
    if (!w) return state.SkipWithError("the world did not start");
    // Batches of `size`, n requests in all: n/size actions.
    const long size = state.range(0), n = state.range(1);
    double total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = true;
        for (long i = 0; ok && i < n; i += size) ok = w->create_batch(i, size);
        const double s = seconds_since(t0);
        state.SetIterationTime(s);
        total += s;
        if (!ok) return state.SkipWithError("createNCRequests failed");
        for (long i = 0; i < n; i += 500)
            if (!w->delete_batch(i, std::min(500L, n - i))) return state.SkipWithError("deleteNCRequests failed");
    }
    state.counters["elements_per_s"] = static_cast<double>(n * state.iterations()) / total;
}
BENCHMARK(BM_CreateBatch)
    ->Name("CreateBatch")
    ->Args({1, 1000})
    ->Args({1000, 1000})
    ->Args({10000, 10000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_AsyncStart(benchmark::State& state) {
    StartWorld* w = start_world();
    if (!w) return state.SkipWithError("the world did not start");
    const long n = state.range(0);
    double total = 0;
    for (auto _ : state) {
        std::vector<std::string> h;
        auto t0 = std::chrono::steady_clock::now();
        bool ok = w->async_start(n, h);
        const double s = seconds_since(t0);
        state.SetIterationTime(s);
        total += s;
        if (!ok || !w->remove(h)) return state.SkipWithError("the start failed");
    }
    state.counters["elements_per_s"] = static_cast<double>(n * state.iterations()) / total;
    state.counters["peak_kb"] = static_cast<double>(peak_kb(w->app.pid()));
}
BENCHMARK(BM_AsyncStart)->Name("AsyncStart")->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
