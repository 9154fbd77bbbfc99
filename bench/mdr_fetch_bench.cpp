// The repository client against vx_mdr on loopback, loaded with X.721 and X.723 (the
// standards' texts with their known misspellings repaired, as the server's tests load
// them); the management information server's answer to the address query comes from a
// scripted peer in this process.
//  - ComposeX721Cold: every X.721 class (2.9.3.2.3.1 to .14) fetched into an empty
//    repository: requests, total and per-class milliseconds (one pass: the cache is warm
//    afterwards);
//  - EmptyActionRoundTrips: the same number of M-ACTION round trips on that association
//    answered with an error reply (a dump the server has no handler for): the floor;
//  - DecodeDumps / PlainBerWalk: vx_mdr's golden X.721 attribute and notification dumps
//    decoded by the client per second (into a repository that holds them already, so
//    that the reading is measured, not the growth), beside a plain BER walk of the same
//    bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mdr_x721_server.h"
#include "mis/MdrAccess.h"
#include "pmi/MdrLink.h"
#include "pmi/Scheduler.h"

namespace {

mdrx721::X721Server* server = nullptr;

// Made on first use; the server process and its folder go when the program ends (the
// link itself is left to the process's end).
mdrx721::X721Server& setup() {
    if (!server) {
        server = new mdrx721::X721Server(VX_BENCH_BIN_DIR, VX_BENCH_MDR_ASN1, VX_BENCH_STANDARDS);
        std::atexit([] { server->stop(); });
    }
    return *server;
}

long classes_fetched = 0;
long requests_sent = 0;

void ComposeX721Cold(benchmark::State& state) {
    mdrx721::X721Server& s = setup();
    if (!s.ok) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    for (auto _ : state) {
        long before = mdr_association ? mdr_association->next_invoke_id : 0;
        auto t = std::chrono::steady_clock::now();
        long got = 0;
        for (int n = 1; n <= 14; ++n) {
            PMIException frame;
            Oid oid(("2.9.3.2.3." + std::to_string(n)).c_str());
            if (MdrAccess::mdr_retrieve(oid)) ++got;
        }
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
        requests_sent = (mdr_association ? mdr_association->next_invoke_id : 0) - before;
        classes_fetched = got;
        state.counters["classes"] = static_cast<double>(got);
        state.counters["requests"] = static_cast<double>(requests_sent);
        state.counters["total_ms"] = ms;
        state.counters["per_class_ms"] = got ? ms / got : 0;
    }
}
BENCHMARK(ComposeX721Cold)->Iterations(1)->Unit(benchmark::kMillisecond);

void EmptyActionRoundTrips(benchmark::State& state) {
    mdrx721::X721Server& s = setup();
    if (!s.ok || requests_sent <= 0) {
        state.SkipWithError("no cold composition ran before");
        return;
    }
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        for (long i = 0; i < requests_sent; ++i) {
            PMIException frame;
            Asn1Value reply;
            MdrAccess::send_action_req(MdrAccess::DOC_REP, Oid("2.9.3.2.3.1"), MdrDocLabel(), reply);
        }
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
        state.counters["round_trips"] = static_cast<double>(requests_sent);
        state.counters["total_ms"] = ms;
    }
}
BENCHMARK(EmptyActionRoundTrips)->Iterations(1)->Unit(benchmark::kMillisecond);

std::vector<std::pair<bool, Asn1Value>> golden_dumps() {
    std::vector<std::pair<bool, Asn1Value>> out;
    std::ifstream in(VX_BENCH_MDR_GOLDEN);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, label, h;
        ls >> kind >> label >> h;
        if (kind != "attribute" && kind != "notification") continue;
        std::string b;
        for (size_t i = 0; i + 1 < h.size(); i += 2) b += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
        out.emplace_back(kind == "attribute",
                         Asn1Value(DataUnit(b.size(), reinterpret_cast<const unsigned char*>(b.data())).copy()));
    }
    return out;
}

void DecodeDumps(benchmark::State& state) {
    auto dumps = golden_dumps();
    long n = 0;
    for (auto _ : state) {
        for (auto& [attr, v] : dumps) {
            PMIException frame;
            Asn1Value fresh(static_cast<DataUnit>(v).copy());
            benchmark::DoNotOptimize(attr ? MdrAccess::decode_attr_rep(fresh) : MdrAccess::decode_notif_rep(fresh));
            ++n;
        }
    }
    state.counters["dumps_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(DecodeDumps);

void walk(const Asn1Value& v, long& count) {
    ++count;
    if (!v.constructed()) return;
    Asn1Value c;
    if (!v.first_component(c)) return;
    while (c) {
        walk(c, count);
        Asn1Value n;
        if (!v.next_component(c, n)) break;
        c = n;
    }
}

void PlainBerWalk(benchmark::State& state) {
    auto dumps = golden_dumps();
    long n = 0, parts = 0;
    for (auto _ : state) {
        for (auto& [attr, v] : dumps) {
            Asn1Value fresh(static_cast<DataUnit>(v).copy());
            walk(fresh, parts);
            ++n;
        }
    }
    benchmark::DoNotOptimize(parts);
    state.counters["dumps_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(PlainBerWalk);

}  // namespace
