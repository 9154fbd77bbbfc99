// The OSI upper-layer stack on loopback: P-DATA throughput through an established
// association, and association set-up plus release.
#include <benchmark/benchmark.h>

#include <string>

#include "stack_test_support.h"

using namespace stacktest;

namespace {

// Both ends of the association live in this one process, so whoever waits on one end must keep
// dispatching for the other to progress.
struct Stack {
    Stack() {
        vx_mis_state = 1;
        nl_acse_init();
        lpp_pass_init(0);
        // The listener must exist before its port can be read, and the initiator side is then set
        // up with that same port.
        port = lpp_listen_sap()->port();
        lpp_act_init(port);
        responder = new Sap(DataUnit());
        responder->echo = false;
        responder->record = false;
        DataUnit mine;
        get_lpp_addr(mine);
        initiator = new Sap(mine);
    }
    User* open() {
        auto* u = static_cast<User*>(initiator->new_connection(1, nullptr));
        int fd = 0;
        // Succeeds only once a confirmation has arrived and it is exactly cnf:0/0/0; any other
        // outcome releases the user and gives nullptr.
        if (!request_association(u, loopback_paddr(port), Asn1Value(), fd) ||
            !dispatch_until([&] { return u->saw_prefix("cnf:"); }) || !u->saw("cnf:0/0/0")) {
            initiator->release(u);
            return nullptr;
        }
        return u;
    }
    void close(User* u) {
        // Taken before the release exchange, while the newest responder user is still this
        // association's peer.
        User* r = responder->last();
        if (u->a_release_req(0, Asn1Value()))
            dispatch_until([&] { return u->saw_prefix("rel_cnf"); });
        initiator->release(u);
        if (r) responder->release(r);
    }
    unsigned short port = 0;
    Sap* responder;
    Sap* initiator;
};

Stack& stack() {
    // Built on first use, shared by both benchmarks and never deleted, so no teardown runs at
    // exit.
    static Stack* s = new Stack;
    return *s;
}

void BM_PData(benchmark::State& state) {
    Stack& s = stack();
    User* u = s.open();
    User* r = s.responder->last();
    if (!u || !r) {
        state.SkipWithError("no association");
        return;
    }
    std::string payload(static_cast<size_t>(state.range(0)), 'x');
    Asn1Value v;
    v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(payload.data()),
                    payload.size());
    // The wait below compares growth since base: with base 5 and 3 sent, it ends at a count of 8.
    size_t sent = 0, base = r->data_count.load();
    for (auto _ : state) {
        while (!u->p_data_req(v)) dispatch_recursive(1);
        ++sent;
        dispatch_recursive(0);
    }
    // Runs after the timed loop, letting data still in flight arrive before the association is
    // released.
    dispatch_until([&] { return r->data_count.load() - base >= sent; });
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    state.SetBytesProcessed(static_cast<int64_t>(sent * payload.size()));
    s.close(u);
}
BENCHMARK(BM_PData)->Arg(100)->Arg(65536)->UseRealTime();

void BM_AssociateRelease(benchmark::State& state) {
    Stack& s = stack();
    for (auto _ : state) {
        User* u = s.open();
        if (!u) {
            state.SkipWithError("no association");
            return;
        }
        s.close(u);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssociateRelease)->UseRealTime();

}  // namespace
