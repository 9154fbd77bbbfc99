// The high-level object API's operations through the management information server
// stand-in, beside the same requests sent straight to the engine host with libvxmpa. The
// whole platform runs on loopback (vx_mdr, the stand-in, vx_login, the engine host with
// 10,000 extra objects n0 ... n9999 as the object server); this process is the direct
// manager, the application on the API is vx_hi_test_app, a child driven on its standard
// input. This process and the application share one CPU, the engine host and the
// stand-in have one each (taskset); given two CPUs, the engine host, the stand-in and the
// relay share the second (left to the kernel, a manager and the host answering it are
// woken onto one CPU while the other idles, and three processes are spread over two).
//
//   Get/Direct/1/64, Get/Direct/64/64, Get/Direct/64/1
//                                  M-GET round trips of an object's attribute, one at a
//                                  time and with 64 outstanding, over 64 objects or all on
//                                  one object; the 64 are kept outstanding as the
//                                  application and the client below keep theirs (each
//                                  reply's slot sends the next request at once). Each
//                                  wake-up takes every reply it read, and the requests of a
//                                  pass leave in one write (the association gathers its
//                                  output as the stand-in does), so that the client's own
//                                  system calls per request do not bound these rows
//   Get/Relay/1/64, Get/Relay/64/64, Get/Relay/64/1
//                                  the same requests from this process through a bare byte
//                                  relay on the stand-in's CPU (byte_relay.h), each row right
//                                  after its direct one: the cost of one more loopback hop.
//                                  The rows through the stand-in are printed beside it too:
//                                  one request through the relay is their floor (target for
//                                  one boot-and-get: at most 1.5 times the relay's round
//                                  trip); with 64 outstanding the relay is a peer, not a
//                                  floor (it may forward in smaller batches than a server)
//   BootGet/Api/...                the same as blocking boot-and-get of images through the
//                                  stand-in; "x_direct" is the API's round-trip time over
//                                  the direct one (target: at most 2.2 one at a time, whose
//                                  floor over two loopback hops is 2), and for 64 the
//                                  API's rate over the direct rate (target: at least 0.67
//                                  over 64 objects, at least 0.6 on one object)
//   Get/Standin/64/64, Get/Standin/64/1
//                                  the same 64 outstanding M-GETs sent through the stand-in
//                                  by an application on its association (vx_mis_test_client,
//                                  the raw requests, no image): "x_direct" the rate over the
//                                  direct one (target: at least 0.6 on one object and on 64).
//                                  The API's rows above cannot keep 64 outstanding on one
//                                  object: an image runs one operation at a time, and the
//                                  images of one object share one body, so BootGet/Api/64/1
//                                  measures that queue, not the stand-in
//   Scoped/Direct                  linked replies per second of a scoped M-GET of the
//                                  count over the objects one level below the system
//   Derive/Api, ScopedGet/Api      linked replies per second of an album derivation of the
//                                  same objects and of a scoped get over the derived album,
//                                  through the stand-in; "x_direct" their rate over the
//                                  direct one; "peak_kB" the application's peak resident
//                                  set after them
//
// After the rows, a table prints each figure beside its peer and its target. A row that
// beats its floor is a fault of the measurement; every row divided by either of its
// figures then prints "no verdict: its floor failed" instead of "met" or "not met", and
// the program ends with status 1 (bench_verdict.h).
//
// A short run (--benchmark_min_time=0.2, as "make bench" runs it) takes about 20 seconds.
// HI_OPS_BENCH_APP_WRAP="valgrind --tool=callgrind ..." runs the application under that
// command (after taskset), for a profile of the API's side.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>

#include "bench_verdict.h"
#include "byte_relay.h"
#include "host_platform.h"
#include "host_process.h"
#include "pin_cpu.h"
#include "pmi/Transport.h"

namespace {

using hosttest::Manager;

constexpr long kObjects = 10000;
const char* const kCountName = "count";

bool on_path(const char* prog) {
    std::string cmd = std::string("command -v ") + prog + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

struct Bench {
    std::unique_ptr<hostplatform::World> world;
    mistest::Child app, client;
    std::vector<std::string> app_wrapper;
    bool app_up = false, client_up = false;
    std::string app_why, client_why;
    // Seconds per round trip of the direct rows, and linked replies per second.
    double direct_rtt1 = 0, direct_rate64 = 0, direct_rate64_one = 0, direct_linked_rate = 0;
    // The same requests through the bare byte relay.
    benchrelay::ByteRelay relay;
    bool relay_up = false;
    double relay_rtt1 = 0, relay_rate64 = 0, relay_rate64_one = 0;
    // The same through the stand-in by the application, and its peak resident set.
    double api_rtt1 = 0, api_rate64 = 0, api_rate64_one = 0, derive_rate = 0, scoped_rate = 0;
    // The raw requests through the stand-in, 64 outstanding over 64 objects and on one.
    double standin_rate64 = 0, standin_rate64_one = 0;
    long peak_kb = 0;
    int albums = 0;  // derived so far (each keeps its nickname)

    Bench() {
        setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
        setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
        std::vector<std::vector<std::string>> wrappers;
        // On two CPUs the engine host and the stand-in (or the relay) share the second one:
        // left to the kernel, a manager and the engine host answering it would be woken onto
        // one CPU and the other left idle, so that the direct rows would measure that.
        std::vector<int> cpus = benchpin::quietest_cpus(3);
        if (cpus.size() == 2) cpus.push_back(cpus[1]);
        if (cpus.size() == 3 && on_path("taskset")) {
            benchpin::pin(cpus[0]);
            app_wrapper = {"taskset", "-c", std::to_string(cpus[0])};
            wrappers = {{"taskset", "-c", std::to_string(cpus[2])}, {"taskset", "-c", std::to_string(cpus[1])}};
            std::printf("pinned: manager and application on CPU %d, engine host on %d, stand-in and relay on %d\n",
                        cpus[0], cpus[1], cpus[2]);
        } else {
            std::printf("not pinned: %s\n", cpus.size() < 2 ? "fewer than 2 CPUs" : "taskset is missing");
        }
        // HI_OPS_BENCH_APP_WRAP: words put before the application's command (a profiler).
        if (const char* wrap = std::getenv("HI_OPS_BENCH_APP_WRAP")) {
            std::istringstream words(wrap);
            for (std::string w; words >> w;) app_wrapper.push_back(w);
        }
        world = std::make_unique<hostplatform::World>(
            std::vector<std::string>{"-objects", std::to_string(kObjects)}, wrappers);
        if (!world->ok) return;
        relay_up = relay.start(world->host_port, cpus.size() == 3 ? cpus[2] : -1);
        Manager::get().set_brief(true);
        app_up = world->start_api_app(app, "vx_datad", "alice", app_wrapper);
        if (!app_up) app_why = app.lines.empty() ? "vx_hi_test_app did not start" : app.lines.back();
        client_up = world->start_client(client, "vx_datad", "alice", app_wrapper);
        if (!client_up)
            client_why = client.lines.empty() ? "vx_mis_test_client did not start" : client.lines.back();
    }
    // Each row beside its peer and its target, once the rows have run; false when a row
    // beat its floor or was divided by a figure that did (the run proves nothing then).
    bool report() const {
        using benchverdict::Figure;
        // Each measured figure by name: the rows that divide by one share its fate.
        const Figure direct1{"direct 1", direct_rtt1 * 1e6}, relay1{"relay 1", relay_rtt1 * 1e6},
            api1{"api 1", api_rtt1 * 1e6};
        const Figure direct64{"direct 64", direct_rate64}, relay64{"relay 64", relay_rate64},
            api64{"api 64", api_rate64}, standin64{"standin 64", standin_rate64};
        const Figure direct64_one{"direct 64 one", direct_rate64_one}, relay64_one{"relay 64 one", relay_rate64_one},
            api64_one{"api 64 one", api_rate64_one}, standin64_one{"standin 64 one", standin_rate64_one};
        const Figure direct_linked{"direct linked", direct_linked_rate}, derive{"derive", derive_rate},
            scoped{"scoped", scoped_rate};
        // `floor` (the default): the peer is a path the row's requests take too (direct, or the
        // relay's extra hop). With 64 outstanding the bare relay is a peer, not a floor: it
        // forwards each read at once, so it may pass requests on in smaller batches (more
        // wake-ups downstream) than a server that gathers a pass's output.
        struct Printed {
            benchverdict::Row row;
            const char* peer_name;
            const char* unit;
            const char* target_text;
        };
        const std::vector<Printed> table = {
            {{"Relay 1 (rtt)", relay1, direct1, true}, "direct", "us", "one more loopback hop, no decoding"},
            {{"Relay 64 (rate)", relay64, direct64}, "direct", "/s", "one more loopback hop"},
            {{"Relay 64, one object", relay64_one, direct64_one}, "direct", "/s", "one more loopback hop"},
            {{"BootGet 1 (rtt)", api1, direct1, true, 2.2}, "direct", "us", "at most 2.2x the direct rtt"},
            {{"BootGet 1 (rtt)", api1, relay1, true, 1.5}, "relay", "us", "at most 1.5x the relay's rtt"},
            {{"BootGet 64 (rate)", api64, direct64, false, 0.67}, "direct", "/s", "at least 0.67x the direct rate"},
            {{"BootGet 64 (rate)", api64, relay64, false, 0, false}, "relay", "/s", "beside the relay"},
            {{"BootGet 64, one object", api64_one, direct64_one}, "direct", "/s", "one image: one operation at a time"},
            {{"Standin 64 (rate)", standin64, direct64, false, 0.6}, "direct", "/s", "at least 0.6x the direct rate"},
            {{"Standin 64 (rate)", standin64, relay64, false, 0, false}, "relay", "/s", "beside the relay"},
            {{"Standin 64, one object", standin64_one, direct64_one, false, 0.6}, "direct", "/s",
             "at least 0.6x the direct rate"},
            {{"Standin 64, one object", standin64_one, relay64_one, false, 0, false}, "relay", "/s",
             "beside the relay"},
            {{"Derive (linked/s)", derive, direct_linked, false, 0, false}, "direct", "/s",
             "beside the direct scoped get"},
            {{"ScopedGet (linked/s)", scoped, direct_linked, false, 0, false}, "direct", "/s",
             "beside the direct scoped get"},
        };
        std::vector<benchverdict::Row> rows;
        for (const Printed& p : table) rows.push_back(p.row);
        const std::vector<benchverdict::Judged> judged = benchverdict::judge(rows);
        std::printf("\n%-28s %14s %14s %-7s %8s  %s\n", "row", "measured", "peer", "peer", "ratio", "target");
        for (size_t i = 0; i < table.size(); ++i) {
            const Printed& p = table[i];
            const benchverdict::Row& r = p.row;
            const char* verdict = benchverdict::text(judged[i].verdict, r.target > 0);
            const char* gap = *verdict ? " " : "";
            if (judged[i].verdict == benchverdict::Verdict::kNotMeasured)
                std::printf("%-28s %14s %14s %-7s %8s  %s%s%s\n", r.name.c_str(), "-", "-", p.peer_name, "-",
                            p.target_text, gap, verdict);
            else
                std::printf("%-28s %11.1f %-2s %11.1f %-2s %-7s %8.2f  %s%s%s\n", r.name.c_str(), r.got.value, p.unit,
                            r.peer.value, p.unit, p.peer_name, judged[i].ratio, p.target_text, gap, verdict);
        }
        std::printf("%-28s %11ld kB (VmHWM of vx_hi_test_app)\n\n", "application peak", peak_kb);
        const bool faulty = benchverdict::faulty(judged);
        if (faulty)
            std::printf("a row beat its floor in this run: its figures judge nothing, and the run fails\n");
        std::fflush(stdout);
        return !faulty;
    }
    // Made by the first row that runs; destroyed at exit, which ends the children and
    // removes their folders.
    static Bench* made;
    static Bench& get() {
        static Bench b;
        made = &b;
        return b;
    }
    Address host() const { return Address(Address::PRIM, 2, stacktest::loopback_paddr(world->host_port)); }
    Address relayed() const { return Address(Address::PRIM, 2, stacktest::loopback_paddr(relay.port)); }
};

std::string system_name() {
    return "/systemId=name:\"sys\"";
}

// This process's association with `to` (libvxmpa's) writes what it sends during one
// scheduler pass at the end of the pass, in one system call.
void gather_sends_to(const Address& to) {
    for (MPA_Association* a : mpa_associations_with_peer(to))
        if (a->peer_addr == to && a->common) a->common->gather_output = 1;
}

// M-GETs from this process straight to the engine host, or through the byte relay.
void get_rows(benchmark::State& state, bool through_relay) {
    Bench& b = Bench::get();
    if (!b.world->ok) return state.SkipWithError(b.world->why.c_str());
    if (through_relay && !b.relay_up) return state.SkipWithError("the byte relay did not start");
    const Address to = through_relay ? b.relayed() : b.host();
    long window = state.range(0), objects = state.range(1);
    // The association and the first look-ups are not measured (a short run has few rounds).
    if (!Manager::get().exchange(to, hosttest::get_req({"n0"}, {kHostCountAttr})).final_seen)
        return state.SkipWithError("no reply");
    // The client's requests sent in one scheduler pass leave in one write, as the stand-in
    // writes its pass's output: neither row is bounded by one system call per request.
    gather_sends_to(to);
    // As the application and the client keep theirs: `window` requests outstanding, each
    // slot sending its next request once its reply is in (slot i asks object i), over a
    // round of 20 windows (one request when one at a time). Each wake-up takes every reply
    // it read, and the slots answered send their next requests together.
    const long per_round = window == 1 ? 1 : window * 20;
    std::vector<Manager::Exchange*> slots(static_cast<size_t>(window), nullptr);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        long sent = 0, done = 0;
        auto send_next = [&](long slot) {
            slots[static_cast<size_t>(slot)] = Manager::get().send(
                to, hosttest::get_req({"n" + std::to_string(slot % objects)}, {kHostCountAttr}));
            ++sent;
        };
        for (long i = 0; i < window && sent < per_round; ++i) send_next(i);
        auto answered = [&] {
            for (Manager::Exchange* x : slots)
                if (x && x->final_seen) return true;
            return false;
        };
        while (done < per_round) {
            if (!stacktest::dispatch_until(answered, std::chrono::seconds(20))) return state.SkipWithError("no reply");
            for (long i = 0; i < window; ++i) {
                Manager::Exchange*& x = slots[static_cast<size_t>(i)];
                if (!x || !x->final_seen) continue;
                cmistest::Manager::get().take(x);
                x = nullptr;
                ++done;
                if (sent < per_round) send_next(i);
            }
        }
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double n = static_cast<double>(state.iterations() * per_round);
    if (window == 1)
        (through_relay ? b.relay_rtt1 : b.direct_rtt1) = secs / n;
    else if (through_relay)
        (objects == 1 ? b.relay_rate64_one : b.relay_rate64) = n / secs;
    else
        (objects == 1 ? b.direct_rate64_one : b.direct_rate64) = n / secs;
    state.SetItemsProcessed(static_cast<int64_t>(n));
}
void BM_GetDirect(benchmark::State& state) {
    get_rows(state, false);
}
void BM_GetRelay(benchmark::State& state) {
    get_rows(state, true);
}
// Each direct row is followed by the same row through the relay, so that a change of the
// machine's load falls on both alike.
#define GET_ROWS(window, objects)                                                                      \
    BENCHMARK(BM_GetDirect)->Name("Get/Direct")->Args({window, objects})->UseRealTime()->Unit(benchmark::kMicrosecond); \
    BENCHMARK(BM_GetRelay)->Name("Get/Relay")->Args({window, objects})->UseRealTime()->Unit(benchmark::kMicrosecond)
GET_ROWS(1, 64);
GET_ROWS(64, 64);
GET_ROWS(64, 1);

void BM_GetStandin(benchmark::State& state) {
    Bench& b = Bench::get();
    if (!b.world->ok) return state.SkipWithError(b.world->why.c_str());
    if (!b.client_up) return state.SkipWithError(b.client_why.c_str());
    long window = state.range(0), objects = state.range(1);
    const long per_call = window * 20;
    const std::string name = std::string("2.9.3.2.7.4=sys/1.3.6.1.4.1.32473.99.7.1=") + (objects == 1 ? "n0" : "n%");
    // The association's first look-ups are not measured.
    std::string got = hostplatform::World::ask(b.client, "burst " + name + " " + std::to_string(window) + " " +
                                                             std::to_string(window));
    if (got.rfind("BURST ", 0) != 0 || got.rfind("BURST FAILED", 0) == 0)
        return state.SkipWithError(("burst: " + (got.empty() ? std::string("no answer") : got)).c_str());
    double secs = 0;
    long n = 0;
    for (auto _ : state) {
        got = hostplatform::World::ask(b.client, "burst " + name + " " + std::to_string(per_call) + " " +
                                                     std::to_string(window));
        if (got.rfind("BURST ", 0) != 0 || got.rfind("BURST FAILED", 0) == 0)
            return state.SkipWithError(("burst: " + (got.empty() ? std::string("no answer") : got)).c_str());
        double s = std::atof(got.substr(got.rfind(' ') + 1).c_str());
        state.SetIterationTime(s);
        secs += s;
        n += per_call;
    }
    state.SetItemsProcessed(n);
    double& rate = objects == 1 ? b.standin_rate64_one : b.standin_rate64;
    const double direct = objects == 1 ? b.direct_rate64_one : b.direct_rate64;
    rate = n / secs;
    if (direct > 0) state.counters["x_direct"] = rate / direct;
}
BENCHMARK(BM_GetStandin)
    ->Name("Get/Standin")
    ->Args({64, 64})
    ->Args({64, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_ScopedDirect(benchmark::State& state) {
    Bench& b = Bench::get();
    if (!b.world->ok) return state.SkipWithError(b.world->why.c_str());
    long linked = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Manager::Exchange x = Manager::get().exchange(
            b.host(), hosttest::get_req({}, {kHostCountAttr}, MessScope(NTH_LEVEL, 1)), std::chrono::seconds(120));
        if (!x.final_seen) return state.SkipWithError("no final reply");
        linked += static_cast<long>(x.replies.size()) - 1;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    b.direct_linked_rate = linked / secs;
    state.SetItemsProcessed(linked);
    state.SetLabel("linked replies");
}
BENCHMARK(BM_ScopedDirect)->Name("Scoped/Direct")->UseRealTime()->Unit(benchmark::kMillisecond);

// The answer of the application, or the skip reason.
bool ask(benchmark::State& state, const std::string& line, const std::string& want, std::string& got) {
    Bench& b = Bench::get();
    got = hostplatform::World::ask(b.app, line);
    if (got.rfind(want, 0) == 0) return true;
    state.SkipWithError((line + ": " + (got.empty() ? "no answer" : got)).c_str());
    return false;
}

void BM_BootGetApi(benchmark::State& state) {
    Bench& b = Bench::get();
    if (!b.world->ok) return state.SkipWithError(b.world->why.c_str());
    if (!b.app_up) return state.SkipWithError(b.app_why.c_str());
    long window = state.range(0), objects = state.range(1);
    const long per_call = window == 1 ? 200 : 64 * 20;
    double secs = 0;
    long n = 0;
    for (auto _ : state) {
        std::string got;
        // The images are the host's objects n0 ... n<window - 1>, or all n0.
        std::string line = "loop " + system_name() + (objects == 1 ? "/hostName=\"n0\" " : "/hostName=\"n%\" ") +
                           kCountName + " " +
                           std::to_string(per_call) + " " + std::to_string(window);
        if (!ask(state, line, "LOOP ", got)) return;
        double s = std::atof(got.substr(got.rfind(' ') + 1).c_str());
        state.SetIterationTime(s);
        secs += s;
        n += per_call;
    }
    state.SetItemsProcessed(n);
    if (window == 1) b.api_rtt1 = secs / n;
    double& rate = objects == 1 ? b.api_rate64_one : b.api_rate64;
    const double direct = objects == 1 ? b.direct_rate64_one : b.direct_rate64;
    if (window > 1) rate = n / secs;
    if (window == 1 && b.direct_rtt1 > 0) state.counters["x_direct"] = (secs / n) / b.direct_rtt1;
    if (window > 1 && direct > 0) state.counters["x_direct"] = (n / secs) / direct;
}
BENCHMARK(BM_BootGetApi)
    ->Name("BootGet/Api")
    ->Args({1, 64})
    ->Args({64, 64})
    ->Args({64, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_AlbumApi(benchmark::State& state) {
    Bench& b = Bench::get();
    if (!b.world->ok) return state.SkipWithError(b.world->why.c_str());
    if (!b.app_up) return state.SkipWithError(b.app_why.c_str());
    bool derive = state.range(0) == 0;
    long linked = 0;
    double secs = 0;
    for (auto _ : state) {
        std::string got;
        std::string album = "bench" + std::to_string(b.albums++);
        // The derivation itself is measured, or prepares the album of the scoped get.
        if (!ask(state, "derive " + album + " " + kCountName + " " + system_name() + "/LV(1)", "DERIVED ", got))
            return;
        double s = std::atof(got.substr(got.rfind(' ') + 1).c_str());
        if (!derive) {
            if (!ask(state, "mget " + album + " " + kCountName, "MGET ", got)) return;
            s = std::atof(got.substr(got.rfind(' ') + 1).c_str());
        }
        state.SetIterationTime(s);
        secs += s;
        linked += std::atol(got.c_str() + got.find(' ') + 1);
    }
    state.SetItemsProcessed(linked);
    state.SetLabel(derive ? "linked replies, derive" : "linked replies, scoped get of the album");
    if (secs > 0) (derive ? b.derive_rate : b.scoped_rate) = linked / secs;
    if (b.direct_linked_rate > 0 && secs > 0) state.counters["x_direct"] = (linked / secs) / b.direct_linked_rate;
    std::string mem;
    if (ask(state, "mem", "MEM ", mem)) {
        b.peak_kb = std::atol(mem.c_str() + 4);
        state.counters["peak_kB"] = static_cast<double>(b.peak_kb);
    }
}
BENCHMARK(BM_AlbumApi)->Name("Derive/Api")->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlbumApi)->Name("ScopedGet/Api")->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

Bench* Bench::made = nullptr;

}  // namespace

// The rows, then their table; the run ends non-zero when a row beat its floor or was
// judged against a figure that did.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return Bench::made && !Bench::made->report() ? 1 : 0;
}
