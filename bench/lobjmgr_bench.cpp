// Restart time of an object server with a compose table of 500 records: from the start of
// the start-up levels to the first compose action answered, in a fresh process each time
// (forked before anything started), against a real vx_mdr that holds the 500 classes. The
// start-up replays every record, fetching each class from the repository server and
// composing it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "compose_bench_util.h"
#include "in_process_server.h"
#include "mdr_x721_server.h"
#include "mis/BlobBackingStore.h"
#include "mis/InitConf.h"
#include "mis/LObjMgr.h"
#include "mis/Pxact.h"
#include "mis/Repository.h"
#include "oam_fixture.h"
#include "pmi/MdrLink.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "top_attr_secty.h"

namespace {

constexpr int kRecords = 500;

// The server's folder outlives the repository server.
xact_testing::TempDir g_dir("vx_lobjmgr_bench");
std::unique_ptr<mdrx721::X721Server> g_mdr;
std::string g_failure;

std::string class_oid(int i) {
    return "1.2.3.30." + std::to_string(i + 1);
}

// The secretary every composed class routes top's attributes to (the top module's).
char top_stand_in(void*) {
    return enter_top_attr_secty(Oid("1.2.3.90.1")) ? 1 : 0;
}
InitConf g_top(&top_stand_in, nullptr, "bench top", 4);
char true_text[] = "true";
InitConf g_first(&LObjMgrSecty::reconstitute_compose, nullptr, "Persistent MDR NameBindings", 5,
                 INIT_KEY_PERSISTENT_MDR_NB);
InitConf g_second(&LObjMgrSecty::reconstitute_compose, true_text, "Persistent MDR NameBindings", 19,
                  INIT_KEY_PERSISTENT_MDR_NB);

bool prepare() {
    if (g_dir.path.empty()) return (g_failure = "no folder"), false;
    enter_server_folder(g_dir.path);
    setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
    g_mdr = std::make_unique<mdrx721::X721Server>(VX_TEST_BIN_DIR, VX_LOBJMGR_ASN1, VX_TEST_STANDARDS, false);
    if (!g_mdr->ok) return (g_failure = g_mdr->why), false;
    const std::string doc = g_dir.path + "/classes.gdmo";
    {
        std::ofstream out(doc);
        composebench::write_classes(out, kRecords);
    }
    const std::string cmd = std::string(VX_TEST_BIN_DIR) + "/vx_mdr_load -to 127.0.0.1:" +
                            std::to_string(g_mdr->port) + " -d 'VX Compose Bench' " + doc + " >" + g_dir.path +
                            "/load.out 2>&1";
    if (std::system(cmd.c_str()) != 0) return (g_failure = "vx_mdr_load"), false;
    // The table: one composeOc record per class.
    {
        BlobBackingStore bs("compose_table", O_RDWR | O_CREAT, 0666, "DEFAULT");
        if (!bs.ok()) return (g_failure = "compose_table"), false;
        for (int i = 0; i < kRecords; ++i) {
            Asn1Value key;
            key.encode_oid(TAG_OID, Oid(class_oid(i).c_str()));
            DataUnit k = key;
            const unsigned char kind = 0;
            bs.get_BlobDB()->store(BlobDatum(k), BlobDatum(&kind, 1), 1);
        }
    }
    return true;
}

void answered(void* ctx, void* data) {
    auto* cd = static_cast<CheckData*>(data);
    Asn1Value code;
    long c = -1;
    if (cd && cd->status == 2 && cd->value.first_component(code)) code.decode_enum(c);
    *static_cast<long*>(ctx) = c;
}

// One restart in a child: the elapsed nanoseconds, or -1.
long long restart_once() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long long ns = -1;
        const auto t0 = std::chrono::steady_clock::now();
        if (init_mdr_ai(&g_mdr->peer.app)) {
            new OamTree();
            PMIException frame;
            if (run_start_up(std::chrono::seconds(120))) {
                // The first answer: the first class, composed by the replay (code 9).
                long code = -1;
                Asn1Value arg, reply;
                arg.encode_oid(TAG_OID, Oid(class_oid(0).c_str()));
                DataUnit xid = PxactTm::mgr().ap_start();
                SchedContext prev = SchedContext::swtch(SchedContext(xid));
                LObjMgrSecty::compose_act(0, arg, reply, Callback(answered, &code));
                SchedContext::swtch(prev);
                PxactTm::mgr().ap_end(xid);
                if (code == 9)
                    ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                             .count();
            }
        }
        if (write(fds[1], &ns, sizeof ns) != sizeof ns) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    long long ns = -1;
    if (pid < 0 || read(fds[0], &ns, sizeof ns) != sizeof ns) ns = -1;
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return ns;
}

void BM_RestartToFirstAnswer(benchmark::State& state) {
    static bool ready = prepare();
    if (!ready) {
        state.SkipWithError(g_failure.c_str());
        return;
    }
    for (auto _ : state) {
        const long long ns = restart_once();
        if (ns < 0) {
            state.SkipWithError("the restart did not answer 9 for a replayed class");
            return;
        }
        state.SetIterationTime(static_cast<double>(ns) / 1e9);
    }
    state.counters["records"] = kRecords;
}
BENCHMARK(BM_RestartToFirstAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
