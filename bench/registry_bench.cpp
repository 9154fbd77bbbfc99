// Start-up cost of the metadata registries and compiled-in modules:
//  - StartupRegistration: "Registry Bootstrap" plus "Registering DMI oids and attrs" (ms),
//    after the ASN.1 modules of the standards have been loaded (not timed);
//  - ForumBoot: the walk of every definition of the NM-Forum module (ms), the module "VX"
//    already strapped;
//  - Compose200: compose of a class of 200 attributes in 20 packages (us).
// The first two run once per process, so each iteration runs in a child process of its
// own and reports its time through a pipe.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mis/DmiReg.h"
#include "mis/ForumBoot.h"
#include "mis/InitConf.h"
#include "mis/KwMisBoot.h"
#include "mis/ModuleLoader.h"
#include "pmi/PMIException.h"

#ifndef VX_BENCH_STANDARDS
#define VX_BENCH_STANDARDS "../shared/standards"
#endif

namespace {
using Clock = std::chrono::steady_clock;

// Runs fn in a child; fn returns the seconds it measured (negative on failure).
template <class F>
double in_child(F fn) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double s = fn();
        ssize_t n = write(fds[1], &s, sizeof s);
        _exit(n == sizeof s ? 0 : 1);
    }
    close(fds[1]);
    double s = -1;
    if (read(fds[0], &s, sizeof s) != sizeof s) s = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return s;
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_StartupRegistration(benchmark::State& state) {
    for (auto _ : state) {
        double s = in_child([] {
            PMIException frame;
            if (!asn1_load_module_dir(VX_BENCH_STANDARDS)) return -1.0;
            if (dmi_attr_count != 71) return -1.0;  // (also links the steps in)
            InitConf* boot = InitConf::find("Registry Bootstrap");
            InitConf* dmi = InitConf::find("Registering DMI oids and attrs");
            if (!boot || !dmi) return -1.0;
            auto t0 = Clock::now();
            bool ok = boot->run() && dmi->run();
            if (!ok) std::fprintf(stderr, "%s\n", frame.get() ? frame.get()->reason() : "?");
            return ok ? seconds_since(t0) : -1.0;
        });
        if (s < 0) {
            state.SkipWithError("start-up steps failed");
            break;
        }
        state.SetIterationTime(s);
    }
}
BENCHMARK(BM_StartupRegistration)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ForumBoot(benchmark::State& state) {
    for (auto _ : state) {
        double s = in_child([] {
            PMIException frame;
            if (!asn1_load_module_dir(VX_BENCH_STANDARDS) || !kwr1_init()) return -1.0;
            Boot::strap_module(KWr1_Boot);
            Forum_Boot = new ForumBoot;
            auto t0 = Clock::now();
            Boot::strap_module(Forum_Boot);
            double t = seconds_since(t0);
            return cur_except == NoException ? t : -1.0;
        });
        if (s < 0) {
            state.SkipWithError("Forum boot failed");
            break;
        }
        state.SetIterationTime(s);
    }
}
BENCHMARK(BM_ForumBoot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

bool no_op(const Oid&, const Oid&, uint32_t, const U32PackageInfoDict&, const OidAttributeInfoDict&,
           const OidAttributeGroupInfoDict&, const OidActionInfoDict&,
           const U32BackingStoreInfoDict&) {
    return true;
}

void BM_Compose200(benchmark::State& state) {
    // 20 packages of 10 attributes each; attribute OIDs in descending order of creation,
    // so that the sort has work to do.
    static PackageRegistry* pkgs[20];
    if (!pkgs[0]) {
        for (int p = 0; p < 20; ++p) {
            std::string label = "pkg" + std::to_string(p);
            pkgs[p] = new PackageRegistry("BENCH", label.c_str());
            for (int a = 0; a < 10; ++a) {
                int n = 1000 - (p * 10 + a);
                std::string al = "attr" + std::to_string(n);
                auto* ar = new AttributeRegistry("BENCH", al.c_str(),
                                                 Oid(("1.3.9990.1." + std::to_string(n)).c_str()),
                                                 Asn1Type(AK_OCTET_STRING), F_EQUALITY);
                new AttributeInfoRegistry(*pkgs[p], *ar, AP_GET, Asn1Value(), Asn1Value(),
                                          Asn1Type(), Asn1Type());
            }
        }
    }
    long k = 0;
    for (auto _ : state) {
        std::string label = "cls" + std::to_string(k);
        auto* c = new OCRegistry("BENCH", label.c_str(),
                                 Oid(("1.3.9990.3." + std::to_string(k++)).c_str()), 0, 0, no_op);
        for (int p = 0; p < 20; ++p) c->add_elem(*new PackageRegistryHandle(pkgs[p]), p < 10);
        auto t0 = Clock::now();
        bool ok = c->compose(Oid("1.3.9990.9"));
        state.SetIterationTime(seconds_since(t0));
        if (!ok || c->attrinfo_tablesz != 200) {
            state.SkipWithError("compose failed");
            break;
        }
        delete c;
    }
}
BENCHMARK(BM_Compose200)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
