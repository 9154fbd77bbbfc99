// Fuzz target of the compose table and the compose actions, in a server of its own (the
// start-up levels over a temporary folder, no repository server: every class is
// unknown or refused). The first byte picks the work:
//   odd:  the rest is records ([key length][key][value length][value] ...), written to the
//         table and replayed by both passes, then taken out again;
//   even: byte 1 picks the action (composeOc, composePoc, composeNb), the rest is its
//         argument as BER.
// Every action answers exactly once, and a refused one leaves the table as it was.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "compose_table.h"
#include "in_process_server.h"
#include "mis/InitConf.h"
#include "mis/LObjMgr.h"
#include "mis/Pxact.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

namespace {

xact_testing::TempDir g_dir("vx_compose_fuzz");
OamTree* g_tree = nullptr;  // the server's root and system, for the life of the process

// The replay steps of the server, registered here so that the start-up opens the table.
char true_text[] = "true";
InitConf g_first(&LObjMgrSecty::reconstitute_compose, nullptr, "Persistent MDR NameBindings", 5,
                 INIT_KEY_PERSISTENT_MDR_NB);
InitConf g_second(&LObjMgrSecty::reconstitute_compose, true_text, "Persistent MDR NameBindings", 19,
                  INIT_KEY_PERSISTENT_MDR_NB);

bool serve() {
    if (g_dir.path.empty()) return false;
    enter_server_folder(g_dir.path);
    g_tree = new OamTree();
    return run_start_up(std::chrono::seconds(30)) && LObjMgrSecty::composeBlobDBp;
}

// Runs f inside a transaction of its own, as a request or a start-up step does.
template <class F>
void in_xact(F f) {
    DataUnit xid = PxactTm::mgr().ap_start();
    SchedContext prev = SchedContext::swtch(SchedContext(xid));
    f();
    SchedContext::swtch(prev);
    PxactTm::mgr().ap_end(xid);
}

struct Answer {
    int count = 0;
    long code = -1;
};

void answered(void* ctx, void* data) {
    auto* a = static_cast<Answer*>(ctx);
    ++a->count;
    auto* cd = static_cast<CheckData*>(data);
    Asn1Value code;
    if (cd && cd->status == 2 && cd->value.first_component(code)) code.decode_enum(a->code);
}

void replay(const uint8_t* data, size_t size) {
    std::vector<std::string> keys;
    in_xact([&] {
        size_t at = 0;
        while (at < size && keys.size() < 64) {
            size_t kl = data[at++];
            if (at + kl > size) break;
            std::string key(reinterpret_cast<const char*>(data + at), kl);
            at += kl;
            if (at >= size) break;
            size_t vl = data[at++];
            if (at + vl > size) break;
            std::string val(reinterpret_cast<const char*>(data + at), vl);
            at += vl;
            if (key.empty()) continue;
            LObjMgrSecty::composeBlobDBp->store(
                BlobDatum(reinterpret_cast<const unsigned char*>(key.data()), key.size()),
                BlobDatum(reinterpret_cast<const unsigned char*>(val.data()), val.size()), 1);
            keys.push_back(key);
        }
    });
    {
        PMIException frame;
        LObjMgrSecty::reconstitute_compose(nullptr);
        LObjMgrSecty::reconstitute_compose(true_text);
        frame.set(nullptr);
    }
    in_xact([&] {
        for (const std::string& k : keys)
            LObjMgrSecty::composeBlobDBp->destroy(
                BlobDatum(reinterpret_cast<const unsigned char*>(k.data()), k.size()));
    });
}

void action(const uint8_t* data, size_t size) {
    if (size < 1) return;
    const unsigned long kind = data[0] % 3;
    Asn1Value arg;
    {
        PMIException frame;
        try {
            DataUnit bytes(size - 1, const_cast<unsigned char*>(data + 1));
            arg = Asn1Value(bytes);
        } catch (ExceptionType* e) {
            delete e;
        }
        frame.set(nullptr);
    }
    const auto before = compose_table();
    Answer a;
    in_xact([&] {
        PMIException frame;
        Asn1Value reply;
        LObjMgrSecty::compose_act(kind, arg, reply, Callback(answered, &a));
        frame.set(nullptr);
    });
    if (a.count != 1) {
        std::fprintf(stderr, "compose action answered %d times\n", a.count);
        std::abort();
    }
    if (a.code != 0 && compose_table() != before) {
        std::fprintf(stderr, "a refused argument (code %ld) changed the table\n", a.code);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!serve()) {
        std::fprintf(stderr, "compose_fuzz: the start-up failed\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        replay(data + 1, size - 1);
    else
        action(data + 1, size - 1);
    return 0;
}
