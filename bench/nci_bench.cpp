// The nerve-center client library on the in-process double of the API's bodies (the
// world of ZUZ programs is not used here):
//  - making the environment over a MIS with N conditions and 200 action templates, 50
//    poll rates and 20 severities, beside the floor: deriving and booting the same
//    albums with the bare API (target: within 1.5x of the floor); objects per second;
//  - a look-up by name (ncCond_Find) at 20 and at 2,000 conditions (target: the same cost).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "nci/NcClasses.h"
#include "nci_double.h"

namespace {

using namespace ncitest;

void fill(DoubleWorld& w, int conds) {
    w.add_containers();
    auto in = [](const char* rdn, const char* attr, const std::string& n) {
        return DoubleWorld::container(rdn) + "/" + attr + "=\"" + n + "\"";
    };
    for (int i = 0; i < conds; ++i)
        w.add(in(NCDefines::NC_COND_FDN, "conditionName", "c" + std::to_string(i)), "condition",
              {{"conditionName", "c" + std::to_string(i)}});
    for (int i = 0; i < 200; ++i)
        w.add(in(NCDefines::NC_ATMPL_FDN, "actionTemplateName", "t" + std::to_string(i)),
              "actionTemplate", {{"actionTemplateName", "t" + std::to_string(i)}});
    for (int i = 0; i < 50; ++i)
        w.add(in(NCDefines::NC_POLL_RATE_FDN, "pollRateName", "r" + std::to_string(i)), "pollRate",
              {{"pollRateName", "r" + std::to_string(i)}, {"pollInterval", "5"}});
    for (int i = 0; i < 20; ++i)
        w.add(in(NCDefines::NC_SEVERITY_FDN, "severityName", "s" + std::to_string(i)), "severity",
              {{"severityName", "s" + std::to_string(i)}, {"severityValue", "1"}});
}

void BM_Environment(benchmark::State& state) {
    DoubleWorld w;
    fill(w, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        NCEnv env(w.p);
        benchmark::DoNotOptimize(env.fiq());
    }
    state.counters["objects/s"] = benchmark::Counter(static_cast<double>(state.range(0) + 270),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Environment)->Arg(2000)->Unit(benchmark::kMillisecond);

// The floor: the same seven albums derived and their members booted with the bare API.
void BM_Floor(benchmark::State& state) {
    DoubleWorld w;
    fill(w, static_cast<int>(state.range(0)));
    const char* rdns[] = {NCDefines::NC_COND_FDN,      NCDefines::NC_DEF_FDN,
                          NCDefines::NC_ACTION_FDN,    NCDefines::NC_ALARM_FDN,
                          NCDefines::NC_POLL_RATE_FDN, NCDefines::NC_SEVERITY_FDN,
                          NCDefines::NC_ATMPL_FDN};
    for (auto _ : state) {
        Image mis(DataUnit(DoubleWorld::kMis), DataUnit(), w.p);
        mis.boot(60);
        for (const char* rdn : rdns) {
            Album a(DataUnit(), w.p);
            a.set_prop(duTRACKMODE, duTRACK);
            a.set_prop(duAUTOIMAGE, duYES);
            a.set_derivation(du(DoubleWorld::container(rdn) + "/LV(1)"));
            a.derive(60);
            for (AlbumImage c = a.first_image(); c; c = c.next_image()) {
                Image i = c;
                benchmark::DoNotOptimize(i.get_str(DataUnit("conditionName"), 0));
            }
            a.set_prop(duTRACKMODE, DataUnit("SNAP"));
        }
    }
}
BENCHMARK(BM_Floor)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_Find(benchmark::State& state) {
    DoubleWorld w;
    int n = static_cast<int>(state.range(0));
    fill(w, n);
    NCEnv env(w.p);
    NCDefines::pNCIEnv = &env;
    std::string name = "c" + std::to_string(n / 2);
    for (auto _ : state) benchmark::DoNotOptimize(ncCond_Find(name.c_str(), DataUnit()));
    NCDefines::pNCIEnv = nullptr;
}
BENCHMARK(BM_Find)->Arg(20)->Arg(2000);

}  // namespace
