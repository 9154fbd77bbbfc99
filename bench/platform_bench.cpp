// The ZUZ server's own request path: vxPerfAction round trips (answered by the action's
// check with its argument) on a volatile and on a persistent performance test object, over
// loopback from a manager process to vx_zuz, with vx_mdr, the stand-in and vx_login
// running as the platform does. Each iteration is one round trip; p50 and p99 of the
// round-trip times are reported in microseconds. Beside them, GETs of all attributes of
// the system and of the kernel (no attribute list: every attribute) over the same
// loopback, one at a time: gets_per_s is the rate by the clock on the wall, attributes
// the number each reply carries (no target is set for these; oam_bench's single-attribute
// M-GET on the engine host is the figure to compare with).
//
// SystemGetAllAttributesInProcess, KernelGetAllAttributesInProcess: the same GETs in this
// process, without the transport: vx_zuz's start-up up to the kernel (the framework's
// steps, root, top, system, the X.723 definitions, the kernel; "VX GMI" from the same
// vx_mdr) runs here and each GET goes to the request engine as the CMIS port would hand
// it over, its reply checked (one get result, the attribute count of every other one and
// of the loopback row). gets_per_s is by this process's CPU time; loopback_gets_per_s
// repeats the loopback row's rate of this run beside it; oam_bench's GetInProcess is the
// single-attribute figure of the same engine.
//
// SystemGetOneAttribute: M-GETs of the system's name alone over the same loopback, one at
// a time, beside a raw TCP ping-pong of 100 octets each way (port_rtt's raw server) in as
// many round trips. The program ends with a summary: the round trip through vx_zuz's port
// beside raw TCP with its goal (at most 2x) and "met" or "not met"; the figures of the
// object server that other benchmarks measure are named with the benchmark that does.
//
// RestartToFirstGet500Compose: the restart time of vx_zuz whose compose table holds 500
// records of the local object manager (200 composeOc, 200 composePoc, 100 composeNb, made
// by the actions over the port against classes and bindings that only vx_mdr defines):
// from the start of the process to the first answered M-GET of the system, the start-up
// replaying every record on the way (one run per iteration, the server ended with SIGTERM
// before each). RestartToFirstGetNoCompose is the same start with an empty table.
//
// Before the first row the program prints each server's time to ready: vx_mdr from the
// start of the platform, the stand-in and vx_login each from its own start, vx_zuz from
// its start until it answers on its debug port with its access-control engine built.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "compose_bench_util.h"
#include "inproc_requests.h"
#include "mis/InitConf.h"
#include "mis/Kernel.h"
#include "mis/PxactDurable.h"
#include "mis/System.h"
#include "pmi/AETGlobals.h"
#include "pmi/Config.h"
#include "pmi/MdrLink.h"
#include "raw_ping_pong.h"
#include "zuz_classes_test_support.h"
#include "zuz_objects.h"

// The kernel's vxVersion, which the program reads from its version file.
extern char version[128];

namespace {

using namespace zuzclasses;

bool ready() {
    static bool ok = [] {
        World& w = world();
        if (!w.ok) return false;
        w.kill_zuz();
        std::filesystem::remove_all(w.runtime + "/data/DBM");
        w.write_config();
        const auto t = std::chrono::steady_clock::now();
        if (!w.start()) return false;
        std::printf("time to ready: vx_mdr %.3f s, vx_mis_standin %.3f s, vx_login %.3f s, "
                    "vx_zuz %.3f s\n",
                    w.mdr_ready_s, w.standin_ready_s, w.login_ready_s,
                    zuztest::ZuzWorld::seconds_from(t));
        for (const char* cls : {kVolatileClass, kPersistentClass}) {
            std::string name = std::string("bench") + (cls == kVolatileClass ? "V" : "P");
            auto* x = w.ask(create_req(cls, perf({name}), {}));
            if (x->type() != static_cast<int>(MessType::CreateRes)) return false;
        }
        return true;
    }();
    return ok;
}

void action_round_trips(benchmark::State& state, const char* cls, const char* name) {
    if (!ready()) {
        state.SkipWithError(("no platform: " + world().why + world().errors()).c_str());
        return;
    }
    World& w = world();
    std::vector<double> us;
    us.reserve(100000);
    const Asn1Value arg = text("ITER 1");
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto* x = w.ask(action_req(cls, perf({name}), kPerfAction, arg));
        auto t1 = std::chrono::steady_clock::now();
        if (x->type() != static_cast<int>(MessType::ActionRes)) {
            state.SkipWithError("no action reply");
            return;
        }
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    if (us.empty()) return;
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// The loopback rows' figures of this run, for the in-process rows to set beside theirs.
struct LoopbackFigure {
    double gets_per_s = 0;
    size_t attributes = 0;
};
std::map<std::string, LoopbackFigure> g_loopback;

void all_attribute_gets(benchmark::State& state, const char* cls, const Path& path) {
    if (!ready()) {
        state.SkipWithError(("no platform: " + world().why + world().errors()).c_str());
        return;
    }
    World& w = world();
    size_t attributes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        GetReq* g = get_req(cls, path, {});
        g->attr_id_list = Asn1Value();
        Manager::Exchange x = Manager::get().take(w.ask(g));
        if (x.type() != static_cast<int>(MessType::GetRes)) {
            state.SkipWithError("no get result");
            return;
        }
        attributes = static_cast<const GetRes*>(x.last())->attr_list.num_comps();
    }
    state.counters["gets_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["attributes"] = static_cast<double>(attributes);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (seconds > 0) g_loopback[cls] = {static_cast<double>(state.iterations()) / seconds, attributes};
}

const char* const kSystemClass = "2.9.3.2.3.13";
const char* const kKernelClass = "1.3.6.1.4.1.32473.2.2.2.1.3.4";
const Path kKernelPath = {{"2.9.3.5.7.11", "VX-ZUZ"}};

void BM_SystemGetAllAttributes(benchmark::State& state) {
    all_attribute_gets(state, kSystemClass, {});
}
void BM_KernelGetAllAttributes(benchmark::State& state) {
    all_attribute_gets(state, kKernelClass, kKernelPath);
}
BENCHMARK(BM_SystemGetAllAttributes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_KernelGetAllAttributes)->Unit(benchmark::kMicrosecond)->UseRealTime();

// --- one attribute, beside raw TCP ---------------------------------------------------

// The figures of the summary, printed when the program ends.
struct Summary {
    double get_rtt = 0, raw_rtt = 0;  // seconds
    ~Summary() {
        std::printf("\n%-40s %12s %16s %8s   %-18s %s\n", "what", "vx_zuz", "floor", "ratio", "goal", "");
        if (get_rtt > 0 && raw_rtt > 0) {
            const double r = get_rtt / raw_rtt;
            std::printf("%-40s %9.1f us %9.1f us raw %8.2f   %-18s %s\n", "M-GET round trip through vx_zuz's port",
                        get_rtt * 1e6, raw_rtt * 1e6, r, "<= 2 of raw TCP", r <= 2 ? "met" : "not met");
        } else {
            std::printf("%-40s %12s %16s %8s   %-18s %s\n", "M-GET round trip through vx_zuz's port", "-", "-",
                        "-", "<= 2 of raw TCP", "not measured (SystemGetOneAttribute did not run)");
        }
        const char* elsewhere[][3] = {
            {"single M-GET, engine host / port alone", ">= 0.9", "engine_bench"},
            {"  allocations per M-GET", "<= 12", "engine_bench"},
            {"  the port alone / raw TCP", "<= 1.3", "engine_bench"},
            {"scoped filtered M-GET at 1000000", ">= 1.0 of LDAP", "engine_bench"},
            {"  the same after a restart", ">= 0.3 of LDAP", "engine_bench"},
            {"resident bytes per object", "<= 1024", "engine_bench"},
            {"restart to the first answer", "<= 1 s", "engine_bench"},
            {"synced M-CREATE, 100 associations", ">= 10000/s", "engine_bench"},
            {"64 M-GETs on one object, stand-in", ">= 0.6 of direct", "hi_ops_bench"},
        };
        for (const auto& e : elsewhere)
            std::printf("%-40s %12s %16s %8s   %-18s measured by %s\n", e[0], "-", "-", "-", e[1], e[2]);
        std::fflush(stdout);
    }
};
Summary& summary() {
    static Summary s;
    return s;
}

void BM_SystemGetOneAttribute(benchmark::State& state) {
    if (!ready()) {
        state.SkipWithError(("no platform: " + world().why + world().errors()).c_str());
        return;
    }
    World& w = world();
    Summary& sum = summary();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto* x = w.ask(get_req(kSystemClass, {}, {kSystemId}));
        if (x->type() != static_cast<int>(MessType::GetRes)) {
            state.SkipWithError("no get result");
            return;
        }
    }
    const double n = static_cast<double>(state.iterations());
    sum.get_rtt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
    benchutil::RawPingPong raw(-1, VX_TEST_BIN_DIR "/port_rtt");
    raw.round_trip(state.iterations() / 10 + 1);
    sum.raw_rtt = raw.round_trip(state.iterations());
    state.counters["raw_tcp_us"] = sum.raw_rtt * 1e6;
    if (sum.raw_rtt > 0) state.counters["x_raw"] = sum.get_rtt / sum.raw_rtt;
}
BENCHMARK(BM_SystemGetOneAttribute)->Unit(benchmark::kMicrosecond)->UseRealTime();

// --- the same GETs in process ---------------------------------------------------------

// vx_zuz's start-up run in this process: the object framework prepared as the program
// prepares it, then every start-up step of the modules linked here (those of the
// framework, root, top, system, the X.723 definitions and the kernel), the definitions
// of "VX GMI" fetched from the world's vx_mdr over a link of this process. No CMIS port:
// requests go to the request engine as the port hands them over, behind a recording
// access point, with an access-control engine that permits everything.
struct InProcServer : InProcRequests {
    std::string failure;  // why the start-up failed; empty when it did not
};

void started(void* ctx, void* result) {
    *static_cast<int*>(ctx) = result && static_cast<InitConfResult*>(result)->ok ? 1 : 2;
}

InProcServer& inproc() {
    static InProcServer* server = [] {
        auto* s = new InProcServer();
        World& w = world();
        if (!w.ok) return (s->failure = "no platform: " + w.why), s;
        // The server's runtime folder; its settings name the system as the loopback
        // server's, the version comes from the same file, the ASN.1 modules from the same
        // folder.
        const std::string dir = w.fx.dir.path + "/inproc";
        for (const char* sub : {"/conf", "/data"}) std::filesystem::create_directories(dir + sub);
        setenv("VX_RUNTIME", dir.c_str(), 1);
        std::ofstream(dir + "/conf/VX-config") << "system: sys\n";
        vx_config.load((dir + "/conf/VX-config").c_str());
        std::istringstream(slurp(w.home + "/.version")).getline(version, sizeof version);
        setenv("VX_ASN1_MODULE_DIR", w.asn1_dir.c_str(), 1);
        // The AE titles the system's start-up makes up (from the version file).
        setenv("VX_MIS_HOME", w.home.c_str(), 1);
        try {
            if (!AETGlobals::init(AETGlobals::INIT_ON_SERVER_HOST)) return (s->failure = "no AE-title registry"), s;
        } catch (ExceptionType* e) {
            delete e;
            return (s->failure = "no AE-title registry"), s;
        }
        w.mdr.peer.port = w.mdr.port;
        if (!init_mdr_ai(&w.mdr.peer.app)) return (s->failure = "no link to vx_mdr"), s;
        if (std::string why; !zuz_prepare_objects(dir + "/data/DBM", why)) return (s->failure = "the store folder " + why), s;
        s->permit_all();
        PMIException frame;
        int state = 0;
        const bool ok = InitConf::init(Callback(started, &state));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (ok && state == 0 && std::chrono::steady_clock::now() < deadline) dispatch_recursive(0);
        if (!ok || state != 1) {
            const ExceptionType* e = frame.get();
            s->failure = std::string("start-up: ") +
                         (state == 0 && ok ? "no end within two minutes"
                          : e && e->reason() ? e->reason()
                                             : "a step failed (init_error names it)");
            frame.set(nullptr);
            return s;
        }
        pxact_durable::set_deferred(true);
        if (!ManagedObjectInstance::systemMOI || !kernelMOI || std::strcmp(std_system_id(), "sys") != 0)
            s->failure = "start-up: no system \"sys\" or no kernel";
        return s;
    }();
    return *server;
}

void inproc_all_attribute_gets(benchmark::State& state, const char* cls, const Path& path) {
    InProcServer& s = inproc();
    if (!s.failure.empty()) {
        state.SkipWithError(s.failure.c_str());
        return;
    }
    size_t attributes = 0;
    int32_t id = 0;
    std::string wrong;
    for (auto _ : state) {
        GetReq* g = get_req(cls, path, {});
        g->id = ++id;
        s.submit(g);
        s.drain();
        // One reply, a get result carrying as many attributes as every other one.
        const Message* r = s.sap.kept.size() == 1 ? s.sap.kept.front() : nullptr;
        if (!r || r->type() != MessType::GetRes) {
            wrong = "not one get result: " + s.sap.joined();
        } else {
            const size_t n = static_cast<const GetRes*>(r)->attr_list.num_comps();
            if (attributes != 0 && n != attributes) wrong = "the attribute count changed";
            attributes = n;
        }
        s.sap.clear();
        if (!wrong.empty()) {
            state.SkipWithError(wrong.c_str());
            return;
        }
    }
    state.counters["gets_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["attributes"] = static_cast<double>(attributes);
    // Beside the same GETs over loopback when they ran before in this run: vx_zuz must
    // answer with the same attributes.
    auto it = g_loopback.find(cls);
    if (it != g_loopback.end()) {
        if (it->second.attributes != attributes)
            state.SkipWithError(("the loopback server answered with " + std::to_string(it->second.attributes) +
                                 " attributes")
                                    .c_str());
        state.counters["loopback_gets_per_s"] = it->second.gets_per_s;
    }
}

void BM_SystemGetAllAttributesInProcess(benchmark::State& state) {
    inproc_all_attribute_gets(state, kSystemClass, {});
}
void BM_KernelGetAllAttributesInProcess(benchmark::State& state) {
    inproc_all_attribute_gets(state, kKernelClass, kKernelPath);
}
// By this process's CPU time, as oam_bench's in-process row: the work is all here (the
// loopback rows go by the wall, since the work is in another process).
BENCHMARK(BM_SystemGetAllAttributesInProcess)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KernelGetAllAttributesInProcess)->Unit(benchmark::kMicrosecond);

void BM_VxPerfActionVolatile(benchmark::State& state) {
    action_round_trips(state, kVolatileClass, "benchV");
}
void BM_VxPerfActionPersistent(benchmark::State& state) {
    action_round_trips(state, kPersistentClass, "benchP");
}
BENCHMARK(BM_VxPerfActionVolatile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VxPerfActionPersistent)->Unit(benchmark::kMicrosecond);

// --- the restart with a compose table of 500 records ------------------------------------

constexpr int kComposeClasses = 400, kComposeBindings = 100;
const char* const kLObjMgrClass = "1.3.6.1.4.1.32473.2.2.2.1.3.10";
const char* const kComposeOc = "1.3.6.1.4.1.32473.2.2.2.1.9.60";
const char* const kComposePoc = "1.3.6.1.4.1.32473.2.2.2.1.9.61";
const char* const kComposeNb = "1.3.6.1.4.1.32473.2.2.2.1.9.62";
const char* const kSubsystemId = "2.9.3.5.7.11";

std::string bench_class(int i) {
    return "1.2.3.30." + std::to_string(i + 1);
}
std::string bench_binding(int i) {
    return "1.2.3.33." + std::to_string(i + 1);
}

// The code of a compose action's reply; -1 when the reply is no action result.
long compose_code(const char* action, const std::string& oid) {
    World& w = world();
    const Path lobjmgr = {{kSubsystemId, "VX-ZUZ"}, {kSubsystemId, "LocalObjectManager"}};
    auto* x = w.ask(action_req(kLObjMgrClass, lobjmgr, action, oidv(TAG_OID, oid.c_str())));
    if (x->type() != static_cast<int>(MessType::ActionRes)) return -1;
    const Asn1Value& reply = static_cast<const ActionRes*>(x->last())->action_reply;
    Asn1Value code;
    long c = -1;
    if (!reply.first_component(code) || !code.decode_enum(c)) return -1;
    return c;
}

std::string g_compose_failure;

// The classes and bindings in vx_mdr, then the 500 actions that record them.
bool compose_ready() {
    static bool ok = [] {
        if (!ready()) return (g_compose_failure = "no platform: " + world().why + world().errors()), false;
        World& w = world();
        const std::string doc = w.fx.dir.path + "/compose_bench.gdmo";
        {
            const char* const x721 = "Rec. X.721 | ISO/IEC 10165-2 : 1992";
            std::ofstream out(doc);
            composebench::write_classes(out, kComposeClasses);
            for (int i = 0; i < kComposeBindings; ++i)
                out << "benchNb" << i << " NAME BINDING\n    SUBORDINATE OBJECT CLASS bench" << i
                    << " AND SUBCLASSES;\n    NAMED BY SUPERIOR OBJECT CLASS \"" << x721
                    << "\":system AND SUBCLASSES;\n    WITH ATTRIBUTE benchText;\nREGISTERED AS { 1 2 3 33 "
                    << i + 1 << " };\n\n";
        }
        const std::string out = w.fx.dir.path + "/compose_bench.out";
        const std::string cmd = mistest::bin("vx_mdr_load") + " -to 127.0.0.1:" + std::to_string(w.mdr.port) +
                                " -d 'VX Compose Bench' " + doc + " >" + out + " 2>&1";
        if (std::system(cmd.c_str()) != 0) return (g_compose_failure = "vx_mdr_load: " + slurp(out)), false;
        for (int i = 0; i < kComposeClasses; ++i) {
            const long c = compose_code(i % 2 ? kComposePoc : kComposeOc, bench_class(i));
            if (c != 0)
                return (g_compose_failure = "compose " + bench_class(i) + ": code " + std::to_string(c)), false;
        }
        for (int i = 0; i < kComposeBindings; ++i) {
            const long c = compose_code(kComposeNb, bench_binding(i));
            if (c != 0)
                return (g_compose_failure = "compose " + bench_binding(i) + ": code " + std::to_string(c)), false;
        }
        return true;
    }();
    return ok;
}

// One start of the server: nanoseconds from the start of the process to the first
// answered M-GET of the system, or -1 (the server ended, or no answer within two minutes).
long long start_to_first_get() {
    World& w = world();
    w.zuz.stop(SIGTERM);
    std::ofstream(w.marker) << "";
    struct passwd* pw = getpwuid(getuid());
    const std::vector<std::string> e = w.env(pw ? pw->pw_name : "");
    const auto t0 = std::chrono::steady_clock::now();
    if (!w.zuz.start({mistest::bin("vx_zuz")}, e, "", w.errors_path())) return -1;
    const auto deadline = t0 + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        auto* x = w.ask(get_req("2.9.3.2.3.13", {}, {kSystemId}), std::chrono::seconds(30));
        if (x->type() == static_cast<int>(MessType::GetRes))
            return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(w.zuz.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0)
            return -1;
        // Not listening yet: the next try after a short pause.
        poll(nullptr, 0, 2);
    }
    return -1;
}

void restarts(benchmark::State& state) {
    for (auto _ : state) {
        const long long ns = start_to_first_get();
        if (ns < 0) {
            state.SkipWithError(("no answer after the restart: " + world().errors()).c_str());
            return;
        }
        state.SetIterationTime(static_cast<double>(ns) / 1e9);
    }
}

// The same start with an empty compose table, to set the figure beside.
void BM_RestartToFirstGetNoCompose(benchmark::State& state) {
    if (!ready()) {
        state.SkipWithError(("no platform: " + world().why + world().errors()).c_str());
        return;
    }
    restarts(state);
    state.counters["records"] = 0;
}
BENCHMARK(BM_RestartToFirstGetNoCompose)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RestartToFirstGet500Compose(benchmark::State& state) {
    if (!compose_ready()) {
        state.SkipWithError(g_compose_failure.c_str());
        return;
    }
    restarts(state);
    if (state.error_occurred()) return;
    // The replay did its work: the classes are there before any request (code 9).
    const bool replayed =
        compose_code(kComposeOc, bench_class(0)) == 9 && compose_code(kComposePoc, bench_class(1)) == 9;
    if (!replayed) state.SkipWithError("the restarted server lacks a replayed class");
    state.counters["records"] = kComposeClasses + kComposeBindings;
}
BENCHMARK(BM_RestartToFirstGet500Compose)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
