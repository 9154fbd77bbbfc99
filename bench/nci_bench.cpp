// The nerve-center client library on the in-process double of the API's bodies, where
// the floors cost next to nothing and the rows show the library's own work (the world of
// the ZUZ programs, where the targets are judged, is nci_world_bench):
//  - making the environment over a MIS with N conditions and 200 action templates, 50
//    poll rates and 20 severities, beside deriving and booting the same albums with the
//    bare API; objects per second;
//  - a look-up by name (ncCond_Find) at 20 and at 2,000 conditions (target: the same cost);
//  - reading 500 request templates of 10 states and 30 transitions when the environment
//    is made (time per template; with 3 and with 2,000 conditions, whose look-ups must not
//    grow), beside reading their two values with the bare API;
//  - the implementation value of a 10-state template, beside encoding it directly.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "nci/NcDefn.h"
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

namespace {

// ---------------------------------------------------------------------------
// Request templates: 500 templates of 10 states, each with 3 transitions, read when the
// environment is made (time per template), beside the floor of reading the two values of
// the same objects with the bare API (target: within 2x); a condition look-up does not
// grow with the number of conditions.

Asn1Value gstr(const std::string& s, const Asn1Tag& tag = TAG_GRAPHSTR) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

Asn1Value seq(const std::vector<Asn1Value>& items, const Asn1Tag& tag = TAG_SEQ) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& i : items) v.add_component(i);
    return v;
}

// States s0 (the ground state, written 0) to s9; from each, on c0, c1 and c2, to the
// next three states.
void fill_templates(DoubleWorld& w, int templates, int conds) {
    fill(w, conds);
    auto in = [](const char* rdn, const char* attr, const std::string& n) {
        return DoubleWorld::container(rdn) + "/" + attr + "=\"" + n + "\"";
    };
    w.add(in(NCDefines::NC_POLL_RATE_FDN, "pollRateName", "default_rate"), "pollRate",
          {{"pollRateName", "default_rate"}, {"pollInterval", "5"}});
    w.add(in(NCDefines::NC_SEVERITY_FDN, "severityName", "Normal"), "severity",
          {{"severityName", "Normal"}, {"severityValue", "0"}});
    std::vector<Asn1Value> states, trans;
    for (int s = 0; s < 10; ++s) {
        Asn1Value id;
        id.encode_int(TAG_INT, s);
        states.push_back(seq({id, gstr("s" + std::to_string(s)), gstr("default_rate", TAG_CONT(0)),
                              gstr("Normal", TAG_CONT(1)), gstr("a state")}));
        for (int k = 0; k < 3; ++k)
            trans.push_back(seq({gstr("s" + std::to_string(s)), gstr("c" + std::to_string(k), TAG_CONT(0)),
                                 gstr("s" + std::to_string((s + k + 1) % 10))}));
    }
    Asn1Value sv = seq(states), tv = seq(trans);
    for (int t = 0; t < templates; ++t) {
        std::string n = in(NCDefines::NC_DEF_FDN, "minigerDefName", "d" + std::to_string(t));
        w.add(n, "minigerDef", {{"minigerDefName", "d" + std::to_string(t)}, {"minigerDefDesc", "x"}});
        w.server.objects[n].raws["minigerDefStates"] = raw_morf(w.p, sv);
        w.server.objects[n].raws["minigerDefTrans"] = raw_morf(w.p, tv);
    }
}

void BM_TemplatesRead(benchmark::State& state) {
    DoubleWorld w;
    const int n = static_cast<int>(state.range(0));
    fill_templates(w, n, static_cast<int>(state.range(1)));
    for (auto _ : state) {
        NCEnv env(w.p);
        benchmark::DoNotOptimize(env.fiq());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TemplatesRead)->Args({500, 3})->Args({500, 2000})->Unit(benchmark::kMillisecond);

// The floor: the templates' album derived, its members booted and their two values read.
void BM_TemplatesFloor(benchmark::State& state) {
    DoubleWorld w;
    const int n = static_cast<int>(state.range(0));
    fill_templates(w, n, 3);
    for (auto _ : state) {
        Album a(DataUnit(), w.p);
        a.set_prop(duTRACKMODE, duTRACK);
        a.set_prop(duAUTOIMAGE, duYES);
        a.set_derivation(du(DoubleWorld::container(NCDefines::NC_DEF_FDN) + "/LV(1)"));
        a.derive(60);
        for (AlbumImage c = a.first_image(); c; c = c.next_image()) {
            Image i = c;
            benchmark::DoNotOptimize(i.get_raw(DataUnit("minigerDefStates")).get_value());
            benchmark::DoNotOptimize(i.get_raw(DataUnit("minigerDefTrans")).get_value());
        }
        a.set_prop(duTRACKMODE, DataUnit("SNAP"));
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TemplatesFloor)->Args({500, 3})->Unit(benchmark::kMillisecond);

// The implementation value of a 10-state template, beside encoding the same value
// directly.
void BM_Data2MgrImpl(benchmark::State& state) {
    DoubleWorld w;
    fill_templates(w, 1, 3);
    NCEnv env(w.p);
    NCDefines::pNCIEnv = &env;
    NC_DefnContainer& c = *env.fiq()->ncDefnContainer().castToDefnContainer();
    NC_Defn d = c.find("d0");
    for (auto _ : state) benchmark::DoNotOptimize(d.body()->mgrimpl_value());
    NCDefines::pNCIEnv = nullptr;
}
BENCHMARK(BM_Data2MgrImpl);

void BM_Data2MgrImplFloor(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<Asn1Value> states;
        for (int s = 0; s < 10; ++s) {
            std::vector<Asn1Value> trans;
            for (int k = 0; k < 3; ++k) {
                Asn1Value cond, to;
                cond.make_explicit_tagged(TAG_CONT(1), gstr("$a = 1;", TAG_PRINTSTR), 0);
                to.encode_int(TAG_CONT(3), (s + k + 1) % 10);
                trans.push_back(seq({cond, to}, TAG_CONT(1)));
            }
            Asn1Value id, sev;
            id.encode_int(TAG_INT, s);
            sev.encode_int(TAG_CONT(1), 0);
            states.push_back(seq({id, sev, gstr("default_rate", TAG_CONT(2)), seq(trans)}));
        }
        benchmark::DoNotOptimize(seq(states));
    }
}
BENCHMARK(BM_Data2MgrImplFloor);

}  // namespace
