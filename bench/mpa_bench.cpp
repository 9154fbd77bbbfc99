// CMIS port throughput between two host processes over loopback: confirmed M-GET round
// trips per second over one association and over ten, and linked replies per second of
// a scoped get that selects 10,000 objects.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "mpa_peer_host.h"

using namespace mpatest;

namespace {

MessageSAP* host_sap = nullptr;
Peer peer;
const Address kSelf(Address::APP, 1, DataUnit("bench-host"));
long finals = 0;
long linked = 0;

void on_reply(void*, void* handle) {
    Message* m = nullptr;
    while (host_sap->receive_response(handle, m) && m) {
        if (static_cast<ResMess*>(m)->linked)
            ++linked;
        else
            ++finals;
        Message::delete_message(m);
        m = nullptr;
    }
}

bool start() {
    static bool started = false, ok = false;
    if (started) return ok;
    started = true;
    vx_mis_state = 1;
    init_mpa(0, &host_sap);
    ok = static_cast<ExceptionValue>(*PMIException::top()) == NoException && host_sap &&
         peer.start();
    return ok;
}

// Destination i of the peer: the same port under a presentation selector of its own, so
// that each is an association of its own.
Address destination(int i) {
    DataUnit out, psel(std::to_string(i).c_str()), ssel;
    unsigned long ip = htonl(INADDR_LOOPBACK);
    unsigned short port = peer.port;
    make_up_paddr(out, psel, ssel, &ip, &port);
    return Address(Address::PRIM, 2, out);
}

void send_get(const Address& dst, const std::string& marker) {
    Message* m = request(MessType::GetReq, marker);
    m->id = static_cast<int32_t>(host_sap->new_id());
    m->src = kSelf;
    m->dst = dst;
    if (!host_sap->send(m, Callback(on_reply, nullptr))) Message::delete_message(m);
}

void BM_GetRoundTrips(benchmark::State& state) {
    if (!start()) {
        state.SkipWithError("the peer host did not start");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    std::vector<Address> dsts;
    for (int i = 0; i < n; ++i) dsts.push_back(destination(i));
    // Open the associations first.
    long want = finals + n;
    for (const Address& d : dsts) send_get(d, "g");
    if (!dispatch_until([&] { return finals >= want; })) {
        state.SkipWithError("no replies");
        return;
    }
    for (auto _ : state) {
        want = finals + n;
        for (const Address& d : dsts) send_get(d, "g");
        if (!dispatch_until([&] { return finals >= want; })) {
            state.SkipWithError("a reply did not come");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel("round trips over " + std::to_string(n) + " association(s)");
}
BENCHMARK(BM_GetRoundTrips)->Arg(1)->Arg(10)->UseRealTime();

void BM_LinkedReplies(benchmark::State& state) {
    if (!start()) {
        state.SkipWithError("the peer host did not start");
        return;
    }
    const int n = 10000;
    for (auto _ : state) {
        long want = finals + 1;
        send_get(destination(0), "linked:" + std::to_string(n - 1));
        if (!dispatch_until([&] { return finals >= want; }, std::chrono::seconds(60))) {
            state.SkipWithError("the final reply did not come");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel("replies of a 10,000-object scoped get");
}
BENCHMARK(BM_LinkedReplies)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--mpa-peer") == 0) return run_peer();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    peer.stop();
    return 0;
}
