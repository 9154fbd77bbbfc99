// Requests to the engine host with several in flight, for the benchmarks that drive it
// through hosttest::Manager (engine_bench, cancel_get_bench). Runs on the calling thread.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host_process.h"

namespace benchutil {

// Sends the requests that `make(i)` builds for i in [0, n) with up to `window` in
// flight, request i to to[i % to.size()]; false when a reply does not start with what
// `want(i)` says or none comes.
template <class Make, class Want>
bool pipelined(const std::vector<Address>& to, long n, long window, Make make, Want want) {
    hosttest::Manager& mgr = hosttest::Manager::get();
    std::vector<std::pair<hosttest::Manager::Exchange*, long>> flight;
    long next = 0;
    bool ok = true;
    while (ok && (next < n || !flight.empty())) {
        while (next < n && long(flight.size()) < window) {
            flight.emplace_back(mgr.send(to[size_t(next) % to.size()], make(next)), next);
            ++next;
        }
        hosttest::Manager::Exchange* first = flight.front().first;
        if (!hosttest::Manager::wait_final(*first, std::chrono::seconds(60))) return false;
        size_t kept = 0;
        for (auto& f : flight) {
            if (!f.first->final_seen) {
                flight[kept++] = f;
                continue;
            }
            std::string got = hosttest::joined(f.first->replies);
            if (got.rfind(want(f.second), 0) != 0) {
                std::printf("unexpected reply to request %ld: %s\n", f.second, got.c_str());
                ok = false;
            }
        }
        flight.resize(kept);
    }
    return ok;
}

}  // namespace benchutil
