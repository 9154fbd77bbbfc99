// The nerve-center client library against the world of the ZUZ programs (vx_mdr, the
// stand-in, vx_login and the test build vx_zuz_test), with 2,000 conditions, 200 action
// templates, 50 poll rates and 20 severities made by M-CREATE beforehand. An application
// of the library (nci_test_app) measures, and the two rows stand side by side:
//  - Environment: making the environment (the MIS verified, seven containers derived one
//    level below their container objects, every member's client object made and read);
//  - Floor: the same with the bare API: the MIS booted, the seven albums derived and each
//    member's name read.
// Target: the environment within 1.5x of the floor. Counters: the objects fetched and
// the time per object. (The look-up by name, which sends nothing, is timed in nci_bench.)
// A second world holds 500 request templates of 10 states and 30 transitions (and the 3
// conditions, poll rate and severity they name): the environment read there beside the
// floor that also reads each template's two values (target: within 2x), per template.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../mis/zuz/testing/zuz_world.h"

namespace {

struct NciWorld {
    zuztest::ZuzWorld world;
    mistest::Child server, app;
    bool ok = false;

    explicit NciWorld(bool templates) {
        if (!world.ok) {
            std::fprintf(stderr, "nci_world_bench: no world: %s\n", world.why.c_str());
            return;
        }
        std::filesystem::remove_all(world.runtime + "/data/DBM");
        world.write_config(world.mis_port, "", world.local_host);
        if (!world.start(server, {}, zuztest::current_user(), {}, "vx_zuz_test") || !world.ready(server)) {
            std::fprintf(stderr, "nci_world_bench: vx_zuz_test did not start: %s\n", world.errors().c_str());
            return;
        }
        std::vector<std::string> env = {"VX_MDR_HOST=127.0.0.1", "VX_MDR_PORT=" + std::to_string(world.mdr.port)};
        for (const std::string& e : world.env(""))
            if (e.rfind("VX_ACCESS_", 0) == 0 || e.rfind("VX_LOGIN_", 0) == 0) env.push_back(e);
        if (!app.start({mistest::bin("nci_test_app"), std::to_string(world.mis_port), "vx_datad"}, env, "READY",
                       world.fx.dir.path + "/app.err")) {
            std::fprintf(stderr, "nci_world_bench: the application did not connect\n");
            return;
        }
        for (const char* what : {templates ? "populate 3 0 1 0" : "populate 2000 200 50 20",
                                 templates ? "populate-defns 500" : nullptr}) {
            if (!what) continue;
            app.send_line(what);
            std::string made = app.wait_line("", std::chrono::seconds(600));
            if (made.rfind("POP ", 0) != 0) {
                std::fprintf(stderr, "nci_world_bench: the objects were not made: %s\n", made.c_str());
                return;
            }
        }
        if (templates) {  // the severity the states name
            std::vector<std::string> env2 = env;
            app.send_line("env 60 60");
            app.wait_line("ENV ", std::chrono::seconds(120));
            app.send_line("sev Normal 0 green");
            std::string made = app.wait_line("OK", std::chrono::seconds(60));
            if (made != "OK") {
                std::fprintf(stderr, "nci_world_bench: no severity: %s\n", made.c_str());
                return;
            }
            app.send_line("quit");
            app.wait_end(std::chrono::seconds(10));
            if (!app.start({mistest::bin("nci_test_app"), std::to_string(world.mis_port), "vx_datad"}, env2, "READY",
                           world.fx.dir.path + "/app2.err"))
                return;
        }
        ok = true;
    }
    // "TIME <us> <objects>" of one run of the command.
    bool run(const std::string& what, double& us, double& objects) {
        app.send_line(what + " 1");
        const std::string l = app.wait_line("TIME ", std::chrono::seconds(300));
        return std::sscanf(l.c_str(), "TIME %lf %lf", &us, &objects) == 2;
    }
};

NciWorld* nci_world(bool templates) {
    if (templates) {
        static NciWorld w(true);
        return w.ok ? &w : nullptr;
    }
    static NciWorld w(false);
    return w.ok ? &w : nullptr;
}

void BM_World(benchmark::State& state, const char* what, bool templates) {
    NciWorld* w = nci_world(templates);
    if (!w) {
        state.SkipWithError("the world did not start");
        return;
    }
    double objects = 0, total = 0;
    for (auto _ : state) {
        double us = 0;
        if (!w->run(what, us, objects)) {
            state.SkipWithError("no answer");
            break;
        }
        total += us;
        state.SetIterationTime(us / 1e6);
    }
    state.counters["objects"] = objects;
    const double per = templates ? 500 : objects;
    if (per > 0 && state.iterations() > 0)
        state.counters[templates ? "us_per_template" : "us_per_object"] =
            total / static_cast<double>(state.iterations()) / per;
}
BENCHMARK_CAPTURE(BM_World, environment, "time-env", false)
    ->Name("WorldEnvironment/2000")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_World, floor, "time-floor", false)
    ->Name("WorldFloor/2000")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_World, templates, "time-env", true)
    ->Name("WorldTemplates/500")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_World, templates_floor, "time-floor", true)
    ->Name("WorldTemplatesFloor/500")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
