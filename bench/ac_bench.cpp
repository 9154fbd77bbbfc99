// The access-control API's queries through the management information server stand-in.
// The whole platform runs on loopback (vx_mdr with the access-control documents, the
// stand-in, vx_login, the engine host); the applications are children driven on their
// standard input: vx_ac_test_app on the API, vx_hi_test_app for the floor. The tree holds
// 50 groups, each with the member "carol" and one application of its own. The database
// rows run on a second world, the ZUZ server's (dbsec_installation.h: vx_zuz with its
// database classes over a throw-away PostgreSQL and vx_dbaux), started by the first of
// them: 50 groups and 500 database objects, each open to one group.
//
//   Privileges/First, Privileges/Repeat
//                          ac_get_user_appl_privileges("carol") in a new application,
//                          then again in the same one
//   AccessOf/First, AccessOf/Repeat
//                          get_access_db_objects("g0") over the 500 objects, the same way
//   Floor/Groups, Floor/DbObjects
//                          one scoped M-GET of the container's members (an album
//                          derivation of the plain image API): the least any of the
//                          queries above can cost
//   IsSuperuser/Api, IsSuperuser/Hash
//                          is_superuser on an access user list read before, beside a
//                          look-up in a local hash set of the same names (no round trip
//                          either way)
//
// The counter "mgets" is the number of M-GET requests the application sent for one call,
// counted on the stand-in's recording of its associations (a separate call, the recording
// costing time of its own); "ms" the mean milliseconds of one call.
//
// A short run: ac_bench --benchmark_min_time=0.2, a few minutes (most of it setting the
// trees up and starting applications).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "dbsec_installation.h"
#include "host_platform.h"

namespace {

// Sends each line to the test application, which must answer "OK" to every one, then
// ends it; `why` says which line did not.
bool ask_each(mistest::Child& a, const std::vector<std::string>& lines, std::string& why) {
    for (const std::string& l : lines) {
        std::string got = hostplatform::World::ask(a, l);
        if (got != "OK") {
            why = l + ": " + (got.empty() ? "no answer" : got);
            return false;
        }
    }
    a.send_line("quit");
    a.wait_end(std::chrono::seconds(20));
    return true;
}

constexpr int kGroups = 50;
constexpr int kDbObjects = 500;
const char* const kType = "vx_hi_test_app";
// The ZUZ world's applications run as this one, which its access tree grants.
const char* const kZuzType = "vx_datad";

// The operation of a ROSE invoke in hex, -1 when the line holds none.
long invoke_operation(const std::string& hex) {
    std::vector<unsigned char> b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    size_t p = 0;
    auto length = [&](size_t& at) -> long {
        if (at >= b.size()) return -1;
        unsigned char l = b[at++];
        if (l < 0x80) return l;
        long n = 0;
        for (int k = 0; k < (l & 0x7f); ++k) {
            if (at >= b.size()) return -1;
            n = n * 256 + b[at++];
        }
        return n;
    };
    if (b.empty() || b[p++] != 0xa1 || length(p) < 0) return -1;
    // invokeID, then linked-ID [0] when present, then the operation.
    for (int field = 0; field < 3 && p < b.size(); ++field) {
        unsigned char tag = b[p++];
        long l = length(p);
        if (l < 0 || p + static_cast<size_t>(l) > b.size()) return -1;
        if (field > 0 && tag == 0x02) {
            long v = 0;
            for (long k = 0; k < l; ++k) v = v * 256 + b[p + static_cast<size_t>(k)];
            return v;
        }
        p += static_cast<size_t>(l);
    }
    return -1;
}

struct Bench {
    std::unique_ptr<hostplatform::World> world;
    std::string why;
    size_t recorded = 0;  // lines of the recording already counted

    Bench() {
        setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
        world = std::make_unique<hostplatform::World>(std::vector<std::string>{},
                                                      std::vector<std::vector<std::string>>{}, true);
        if (!world->ok) {
            why = world->why;
            return;
        }
        mistest::Child a;
        if (!start(a)) return;
        std::vector<std::string> lines;
        for (int g = 0; g < kGroups; ++g) {
            std::string n = std::to_string(g);
            lines.insert(lines.end(), {"application a" + n, "group g" + n, "member g" + n + " carol",
                                       "grant g" + n + " a" + n});
        }
        if (!ask_each(a, lines, why)) return;
    }
    static Bench& get() {
        static Bench b;
        return b;
    }
    bool start(mistest::Child& a, const char* program = "vx_ac_test_app") {
        if (world->start_program(a, program, kType, "alice")) return true;
        why = std::string(program) + " did not start: " + (a.lines.empty() ? "" : a.lines.back());
        return false;
    }
    // M-GET requests on the application associations since the last call.
    long mgets_since() { return count_mgets(world->fx.dir.path, recorded); }
    void debug(const std::string& line) { world->debug(line); }

    // M-GET requests in the recording of the stand-in whose runtime folder is `dir`, from
    // line `recorded` on (moved past them).
    static long count_mgets(const std::string& dir, size_t& recorded) {
        std::ifstream in(dir + "/debug/vx_mis_standin.apdu");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        long n = 0;
        for (size_t i = recorded; i < lines.size(); ++i)
            if (lines[i].rfind("IN ", 0) == 0 && invoke_operation(lines[i].substr(3)) == 3) ++n;
        recorded = lines.size();
        return n;
    }
};

// The ZUZ server's world with the database objects, made by the first row that needs it
// and ended at exit.
struct DbBench {
    dbsectest::Installation* in = nullptr;
    std::string why;
    size_t recorded = 0;

    DbBench() {
        // The world sets the module folder of this process's own manager; the other
        // world's applications inherit this process's settings and keep theirs.
        const char* before = std::getenv("VX_ASN1_MODULE_DIR");
        const std::string kept = before ? before : "";
        in = &dbsectest::Installation::get();
        std::atexit([] { dbsectest::Installation::end(); });
        bool made = in->ok && in->container();
        if (before) setenv("VX_ASN1_MODULE_DIR", kept.c_str(), 1);
        else unsetenv("VX_ASN1_MODULE_DIR");
        if (!made) {
            why = "the ZUZ world: " + in->why;
            return;
        }
        mistest::Child a;
        if (!start(a)) return;
        std::vector<std::string> lines;
        for (int g = 0; g < kGroups; ++g) lines.push_back("group g" + std::to_string(g));
        for (int d = 0; d < kDbObjects; ++d)
            lines.push_back("dbobject d" + std::to_string(d) + " g" + std::to_string(d % kGroups));
        if (!ask_each(a, lines, why)) return;
    }
    static DbBench& get() {
        static DbBench b;
        return b;
    }
    bool start(mistest::Child& a, const char* program = "vx_ac_test_app") {
        std::vector<std::string> env = in->w.env(zuztest::current_user());
        env.push_back("VX_MIS_PORT=" + std::to_string(in->w.mis_port));
        std::string line;
        if (a.start({mistest::bin(program), kZuzType}, env, "", in->w.fx.dir.path + "/app.err") &&
            a.next_line(line, std::chrono::seconds(60)) && line.rfind("CONNECTED", 0) == 0)
            return true;
        why = std::string(program) + " did not start: " + line;
        return false;
    }
    long mgets_since() { return Bench::count_mgets(in->w.fx.dir.path, recorded); }
    void debug(const std::string& line) { mistest::debug_command(in->w.debug_port, line); }
};

// The seconds of a "timed" answer; false (the state skipped) when it is not `want`.
bool timed(benchmark::State& state, mistest::Child& a, const std::string& line, const std::string& want,
           double& seconds) {
    std::string got = hostplatform::World::ask(a, "timed " + line);
    size_t at = got.rfind(" SECONDS ");
    if (at == std::string::npos || got.rfind(want, 0) != 0) {
        state.SkipWithError((line + ": " + (got.empty() ? "no answer" : got)).c_str());
        return false;
    }
    seconds = std::atof(got.c_str() + at + 9);
    return true;
}

// A query in a new application (First) or its second call there (Repeat), with its
// M-GETs counted on one more application; on the engine host's world (Bench) or the ZUZ
// server's (DbBench).
template <class World>
void query(benchmark::State& state, const std::string& line, const std::string& want) {
    World& b = World::get();
    if (!b.why.empty()) return state.SkipWithError(b.why.c_str());
    bool repeat = state.range(0) == 1;
    double total = 0;
    for (auto _ : state) {
        mistest::Child a;
        if (!b.start(a)) return state.SkipWithError(b.why.c_str());
        double s = 0;
        if (!timed(state, a, line, want, s)) return;
        if (repeat && !timed(state, a, line, want, s)) return;
        state.SetIterationTime(s);
        total += s;
    }
    {
        mistest::Child a;
        if (!b.start(a)) return state.SkipWithError(b.why.c_str());
        double s = 0;
        if (repeat && !timed(state, a, line, want, s)) return;
        b.debug("mis record on");
        b.mgets_since();
        bool ok = timed(state, a, line, want, s);
        b.debug("mis record off");
        if (!ok) return;
        state.counters["mgets"] = static_cast<double>(b.mgets_since());
    }
    state.counters["ms"] = total * 1e3 / static_cast<double>(state.iterations());
}

void BM_Privileges(benchmark::State& state) {
    query<Bench>(state, "privileges carol", "PRIV a");
}
BENCHMARK(BM_Privileges)->Name("Privileges/First")->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Privileges)->Name("Privileges/Repeat")->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AccessOf(benchmark::State& state) {
    query<DbBench>(state, "access-of g0", "LIST d0,d50");
}
BENCHMARK(BM_AccessOf)->Name("AccessOf/First")->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccessOf)->Name("AccessOf/Repeat")->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// One album derivation (a scoped M-GET) over the container's members in vx_hi_test_app.
template <class World>
void floor_of(benchmark::State& state, bool groups) {
    World& b = World::get();
    if (!b.why.empty()) return state.SkipWithError(b.why.c_str());
    const std::string attrs = groups ? "groupMemberList,applicationAndFeatureList" : "vxDbObjectAccessList";
    const std::string derivation =
        groups ? "/vx-name=\"accessControlContainer\"/vx-name=\"groupContainer\"/LV(1)"
               : "subsystemId=\"VX-ZUZ\"/vxDbName=\"dbObjectContainer\"/LV(1)/"
                 "CMISFilter(item:equality:{objectClass,vxDbObject})";
    const long want = groups ? kGroups : kDbObjects;
    mistest::Child a;
    if (!b.start(a, "vx_hi_test_app")) return state.SkipWithError(b.why.c_str());
    int album = 0;
    double total = 0;
    for (auto _ : state) {
        std::string line = "derive floor" + std::to_string(album++) + " " + attrs + " " + derivation;
        std::string got = hostplatform::World::ask(a, line);
        if (got.rfind("DERIVED ", 0) != 0 || std::atol(got.c_str() + 8) < want)
            return state.SkipWithError((line + ": " + (got.empty() ? "no answer" : got)).c_str());
        double s = std::atof(got.substr(got.rfind(' ') + 1).c_str());
        state.SetIterationTime(s);
        total += s;
    }
    b.debug("mis record on");
    b.mgets_since();
    std::string got = hostplatform::World::ask(a, "derive floor" + std::to_string(album++) + " " + attrs + " " + derivation);
    b.debug("mis record off");
    state.counters["mgets"] = static_cast<double>(b.mgets_since());
    state.counters["ms"] = total * 1e3 / static_cast<double>(state.iterations());
}
void BM_Floor(benchmark::State& state) {
    if (state.range(0) == 0) floor_of<Bench>(state, true);
    else floor_of<DbBench>(state, false);
}
BENCHMARK(BM_Floor)->Name("Floor/Groups")->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->Name("Floor/DbObjects")->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IsSuperuserApi(benchmark::State& state) {
    Bench& b = Bench::get();
    if (!b.why.empty()) return state.SkipWithError(b.why.c_str());
    mistest::Child a;
    if (!b.start(a)) return state.SkipWithError(b.why.c_str());
    const long per_call = 10000;
    long n = 0;
    for (auto _ : state) {
        std::string got = hostplatform::World::ask(a, "superuser-loop alice " + std::to_string(per_call));
        if (got.rfind("SUPERUSER ", 0) != 0) return state.SkipWithError(("superuser-loop: " + got).c_str());
        state.SetIterationTime(std::atof(got.substr(got.rfind(' ') + 1).c_str()));
        n += per_call;
    }
    state.SetItemsProcessed(n);
    // The command reads the list once before its calls: counted with none, then with them.
    long counted[2] = {0, 0};
    for (long calls : {0L, per_call}) {
        b.world->debug("mis record on");
        b.mgets_since();
        hostplatform::World::ask(a, "superuser-loop alice " + std::to_string(calls));
        b.world->debug("mis record off");
        counted[calls ? 1 : 0] = b.mgets_since();
    }
    state.counters["mgets"] = static_cast<double>(counted[1] - counted[0]) / per_call;
}
BENCHMARK(BM_IsSuperuserApi)->Name("IsSuperuser/Api")->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same names in a hash set of this process.
void BM_IsSuperuserHash(benchmark::State& state) {
    std::unordered_set<std::string> names = {"root", "alice", "bob"};
    const std::string user = "alice";
    long n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) benchmark::DoNotOptimize(names.count(user));
        n += 10000;
    }
    state.SetItemsProcessed(n);
}
BENCHMARK(BM_IsSuperuserHash)->Name("IsSuperuser/Hash")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
