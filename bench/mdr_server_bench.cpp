// The metadata repository server, measured:
//
//   get       metaMgr M-GET of all attributes, one at a time on one loopback association
//             from a manager process to vx_mdr (round trips per second), beside the engine
//             host's M-GET of one attribute of one object (vx_engine_host -stored)
//   lookups   name2oid and oid2name answered from the caches (per second), beside a bare
//             hash-table look-up of the same key
//   miss      oid2name of an OID nobody names, with 0, 100 and 500 module files to read
//             first (seconds for the one look-up that loads them all)
//   tick      one run of the background loader over folders that have not changed
//   ready     from starting vx_mdr until its readiness marker is gone
//
//   mdr_server_bench [--ops=N]     (default 5000)
//
// The figures are printed, one per line; there are no pass/fail targets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>

#include "bench_util.h"
#include "mdr_bench_process.h"
#include "HookKern.h"
#include "MdrMpa.h"
#include "host_process.h"
#include "mis/MdrServerVariant.h"
#include "mis/Repository.h"
#include "pmi/Asn1Parser.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using hosttest::Manager;
using mdrbench::MdrProcess;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

GetReq* meta_get() {
    auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    g->oc.encode_oid(TAG_CONT(0), Oid("1.3.6.1.2.1.32473.0.3.1050"));
    g->oi = mdrbench::metamgr_instance();
    return g;
}

// Writes n module files "Bench-<i>", each holding one OBJECT IDENTIFIER value.
void write_modules(const std::string& dir, int n) {
    struct Out {
        std::string dir;
    } out{dir};
    for (int i = 0; i < n; ++i) {
        std::string text = "Bench-" + std::to_string(i) + " DEFINITIONS ::= BEGIN benchValue" +
                           std::to_string(i) + " OBJECT IDENTIFIER ::= { 1 3 6 1 4 1 4242 99 " +
                           std::to_string(i) + " } END\n";
        std::string error;
        asn1_parse_modules(
            text.data(), text.size(),
            [](const Asn1Module& m, void* arg) {
                auto* o = static_cast<Out*>(arg);
                DataUnit bytes = static_cast<DataUnit>(static_cast<Asn1Value>(m));
                std::ofstream f(o->dir + "/" + m.name().chp(), std::ios::binary);
                f.write(reinterpret_cast<const char*>(static_cast<const unsigned char*>(bytes)),
                        static_cast<std::streamsize>(bytes.size()));
            },
            &out, error);
    }
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const long ops = benchutil::arg(argc, argv, "ops", 5000);
    setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
    setenv("VX_ASN1_MODULE_DIR", VX_BENCH_STANDARDS, 1);

    // ready and get against vx_mdr
    {
        MdrProcess mdr;
        if (!mdr.start() || !Manager::get().ok()) {
            std::printf("vx_mdr did not start\n");
            return 1;
        }
        std::printf("ready: %.1f ms from start to marker removal\n", mdr.ready_seconds * 1e3);
        Manager& mgr = Manager::get();
        Address to = mdr.address();
        auto first = mgr.exchange(to, meta_get());
        if (first.replies.size() != 1) {
            std::printf("the first metaMgr get was answered: %s\n", hosttest::joined(first.replies).c_str());
            std::ifstream log(mdr.root / "log");
            std::printf("%s\n", std::string(std::istreambuf_iterator<char>(log), {}).c_str());
            return 1;
        }
        auto t = Clock::now();
        for (long i = 0; i < ops; ++i)
            if (mgr.exchange(to, meta_get()).replies.size() != 1) {
                std::printf("a metaMgr get did not answer once\n");
                return 1;
            }
        std::printf("get: %.0f metaMgr M-GET round trips per second\n", ops / seconds_since(t));
    }
    // the engine host's single-object get, for comparison
    {
        hosttest::HostProcess host;
        if (host.start(VX_BENCH_BIN_DIR "/vx_engine_host", {"-stored"})) {
            Manager& mgr = Manager::get();
            Address to = host.address();
            mgr.exchange(to, hosttest::perf_create({"g1"}, "x"));
            auto t = Clock::now();
            for (long i = 0; i < ops; ++i) mgr.exchange(to, hosttest::perf_get({"g1"}));
            std::printf("get: %.0f engine host M-GET round trips per second (one attribute)\n",
                        ops / seconds_since(t));
        } else {
            std::printf("get: the engine host did not start\n");
        }
    }

    // look-ups in this process, the server's hooks over a repository of its variant
    char tmpl[] = "/tmp/vx_mdr_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    fs::path root = tmpl;
    mdr_set_dirs(root.string());
    fs::create_directories(sys_asn1_dir);
    fs::create_directories(usr_asn1_dir);
    mdr_server_variant_select(&remember_shortname);
    Asn1Module::register_lookup(&asn1_lookup_module);
    init_oidname(nullptr);
    OIDRepository::insert("Bench", "benchLabel", Oid("1.3.6.1.4.1.4242.1"), 1, nullptr);
    DataUnit name;
    Oid oid;
    oid2name(Oid("1.3.6.1.4.1.4242.1"), name);
    const long lookups = ops * 200;
    auto t = Clock::now();
    for (long i = 0; i < lookups; ++i) name2oid(DataUnit("benchLabel"), oid);
    std::printf("lookups: %.0f name2oid hits per second\n", lookups / seconds_since(t));
    Oid probe("1.3.6.1.4.1.4242.1");
    t = Clock::now();
    for (long i = 0; i < lookups; ++i) oid2name(probe, name);
    std::printf("lookups: %.0f oid2name hits per second\n", lookups / seconds_since(t));
    std::unordered_map<std::string, std::string> bare{{"benchLabel", "x"}};
    size_t found = 0;
    t = Clock::now();
    for (long i = 0; i < lookups; ++i) found += bare.count("benchLabel");
    std::printf("lookups: %.0f bare hash look-ups per second (%zu)\n", lookups / seconds_since(t),
                found);

    for (int n : {0, 100, 500}) {
        fs::remove_all(sys_asn1_dir);
        fs::create_directories(sys_asn1_dir);
        write_modules(sys_asn1_dir, n);
        usr_asn1_mtime = sys_asn1_mtime = 0;
        t = Clock::now();
        bool hit = oid2name(Oid("1.3.6.1.4.1.4242.77.77"), name);
        std::printf("miss: %.3f s for an unknown OID with %d module files%s\n", seconds_since(t), n,
                    hit ? " (named?)" : "");
    }
    t = Clock::now();
    const long ticks = ops * 10;
    for (long i = 0; i < ticks; ++i) background_loader(nullptr, nullptr);
    std::printf("tick: %.2f us per background run over unchanged folders\n",
                seconds_since(t) * 1e6 / ticks);
    fs::remove_all(root);
    return 0;
}
