// Cancelled scoped gets on the engine host, measured from a manager process over loopback
// against vx_engine_host, each pinned to a CPU of its own:
//
//   storm     --gets (50) M-GETs of the whole subtree of the system, each followed at once
//             by --cancels (100) M-CANCEL-GETs naming it, all on one association. By
//             default over the host's in-memory objects (-objects N below the system),
//             every attribute: every object's slow attribute holds its fetch open, so each
//             get holds an operation on every object when it is cancelled. With --stored=1
//             over N stored objects (-stored, populated before the time starts), the
//             single attribute: each get holds what it has not answered yet. The time
//             from the first request to the last reply, over 500 and over 5,000 objects,
//             and that time per outstanding object operation (gets x objects) side by
//             side: ending what a get holds costs what it holds, so the figure at 5,000
//             objects stays within twice the one at 500
//   new association  the time from the storm's last reply until an M-GET on an
//             association opened after it is answered
//
//   cancel_get_bench [--gets=N] [--cancels=N] [--small=N] [--large=N] [--rounds=N]
//                    [--stored=1]  (defaults 50, 100, 500, 5000, 5)
//
// The sizes take turns, each round on a host started for it. The table at the end gives
// each figure beside its bound: the median time per operation of each size over the
// rounds, the ratio at most 2; the longest storm over the large tree within 30 s and the
// longest wait for the new association within 2 s.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "bench_verdict.h"
#include "host_pipeline.h"
#include "host_process.h"
#include "pin_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchutil::arg;
using hosttest::Manager;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Storm {
    bool ok = false;
    double seconds = 0;      // first request to last reply
    double us_per_op = 0;    // per outstanding object operation
    double new_assoc_s = 0;  // last reply to a new association's answer
    long cancelled = 0;      // gets answered operationCancelled
};

// The host's objects and the requests of one kind of run.
struct Kind {
    bool stored;
    std::vector<std::string> args(long objects) const {
        if (stored) return {"-stored"};
        // The slow attribute's fetch outlasts the run: every object's operation is still
        // outstanding at its get's cancel.
        return {"-objects", std::to_string(objects), "-slow", "3600000"};
    }
    // A get of one object (the system, stored).
    Message* one() const {
        return stored ? static_cast<Message*>(hosttest::perf_get({}))
                      : hosttest::get_req({"a"}, {kHostCountAttr});
    }
    Message* whole_subtree() const {
        return stored ? static_cast<Message*>(hosttest::perf_get({}, MessScope(ALL_LEVELS, 0)))
                      : hosttest::get_req({}, {}, MessScope(ALL_LEVELS, 0));
    }
};

// The objects below the system, 32 creates in flight.
bool populate(const Address& to, long objects) {
    return benchutil::pipelined(
        {to}, objects, 32, [](long i) { return hosttest::perf_create({"c" + std::to_string(i)}, "v"); },
        [](long) { return std::string("create response"); });
}

Storm storm(const std::vector<std::string>& wrapper, const Kind& kind, long objects, long gets,
            long cancels, int selector) {
    Storm s;
    hosttest::HostProcess host;
    host.wrapper = wrapper;
    if (!host.start(VX_BENCH_BIN_DIR "/vx_engine_host", kind.args(objects))) {
        std::printf("the engine host did not start (%ld objects)\n", objects);
        return s;
    }
    Manager& mgr = Manager::get();
    const Address to = host.address(selector);
    // The association is open (and the objects there) before the time starts.
    if (hosttest::joined(mgr.exchange(to, kind.one()).replies).rfind("get", 0) != 0 ||
        (kind.stored && !populate(to, objects))) {
        std::printf("the first get or the populate failed\n");
        return s;
    }
    std::vector<Manager::Exchange*> all;
    std::vector<Manager::Exchange*> get_x;
    const auto t0 = Clock::now();
    for (long g = 0; g < gets; ++g) {
        Manager::Exchange* x = mgr.send(to, kind.whole_subtree());
        get_x.push_back(x);
        all.push_back(x);
        for (long c = 0; c < cancels; ++c) all.push_back(mgr.send(to, hosttest::cancel_get_req(x->id)));
    }
    const bool done = stacktest::dispatch_until(
        [&] {
            for (Manager::Exchange* x : all)
                if (!x->final_seen) return false;
            return true;
        },
        std::chrono::seconds(600));
    s.seconds = seconds_since(t0);
    if (!done) {
        std::printf("%ld objects: not every reply came within 600 s\n", objects);
        return s;
    }
    for (Manager::Exchange* x : get_x)
        if (hosttest::joined(x->replies).find("operation_cancelled") != std::string::npos)
            ++s.cancelled;
    // A new association, opened after the storm.
    const auto t1 = Clock::now();
    Manager::Exchange fresh =
        mgr.exchange(host.address(selector + 1), kind.one(), std::chrono::seconds(120));
    s.new_assoc_s = seconds_since(t1);
    if (hosttest::joined(fresh.replies).rfind("get", 0) != 0) {
        std::printf("%ld objects: the new association was not served: %s\n", objects,
                    hosttest::joined(fresh.replies).c_str());
        return s;
    }
    s.us_per_op = s.seconds * 1e6 / double(gets * objects);
    s.ok = true;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const long gets = arg(argc, argv, "gets", 50);
    const long cancels = arg(argc, argv, "cancels", 100);
    const long small = arg(argc, argv, "small", 500);
    const long large = arg(argc, argv, "large", 5000);
    const long rounds = std::max(1L, arg(argc, argv, "rounds", 5));
    const Kind kind{arg(argc, argv, "stored", 0) != 0};
    // Populating is a bulk load: its commits are not synced.
    if (kind.stored) setenv("VX_STORE_SYNC", "0", 1);
    setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
    setenv("VX_ASN1_MODULE_DIR", VX_BENCH_STANDARDS, 1);

    // This process on the quietest CPU, the host on the next quietest: one core for the host.
    std::vector<std::string> wrapper;
    const std::vector<int> quiet = benchpin::quietest_cpus(2);
    const int mine = quiet.empty() ? -1 : quiet[0];
    const int theirs = quiet.size() > 1 ? quiet[1] : -1;
    if (mine >= 0) benchpin::pin(mine);
    if (theirs >= 0) {
        wrapper = {"taskset", "-c", std::to_string(theirs)};
        std::printf("pinned: manager on CPU %d, engine host on CPU %d (taskset)\n", mine, theirs);
    }
    if (!Manager::get().ok()) {
        std::printf("no CMIS port for the manager\n");
        return 1;
    }
    Manager::get().set_brief(false);

    std::printf("%ld gets of the whole subtree, each followed by %ld cancels of it; %ld rounds; "
                "%s objects\n",
                gets, cancels, rounds, kind.stored ? "stored" : "in-memory");
    std::printf("%-6s %-10s %10s %12s %14s %10s\n", "round", "objects", "storm s", "us per op",
                "new assoc s", "cancelled");
    // Per size: the median time per operation over the rounds (how far a get has gone at
    // its cancel, and the load of a shared machine, vary from one round to the next), and
    // the longest storm and wait for the new association (the bounds hold for every
    // round).
    std::vector<double> per_op[2];
    double worst_s[2] = {0, 0}, worst_assoc_s[2] = {0, 0};
    const long sizes[2] = {small, large};
    for (long round = 1; round <= rounds; ++round)
        for (int i = 0; i < 2; ++i) {
            const Storm at =
                storm(wrapper, kind, sizes[i], gets, cancels, int(10 * (2 * round + i)));
            if (!at.ok) return 1;
            std::printf("%-6ld %-10ld %10.2f %12.2f %14.3f %7ld/%ld\n", round, sizes[i], at.seconds,
                        at.us_per_op, at.new_assoc_s, at.cancelled, gets);
            per_op[i].push_back(at.us_per_op);
            worst_s[i] = std::max(worst_s[i], at.seconds);
            worst_assoc_s[i] = std::max(worst_assoc_s[i], at.new_assoc_s);
        }

    double median_us[2];
    for (int i = 0; i < 2; ++i) {
        std::sort(per_op[i].begin(), per_op[i].end());
        median_us[i] = per_op[i][per_op[i].size() / 2];
    }

    // Each figure beside its bound; none of them is a floor.
    using benchverdict::Row;
    std::vector<Row> rows = {
        {"per op, " + std::to_string(large) + " vs " + std::to_string(small),
         {"per op " + std::to_string(large), median_us[1]},
         {"per op " + std::to_string(small), median_us[0]}, true, 2, false},
        {"storm " + std::to_string(large) + " (s)", {"storm large", worst_s[1]}, {"30 s", 30},
         true, 1, false},
        {"new association (s)", {"new assoc large", worst_assoc_s[1]}, {"2 s", 2}, true, 1,
         false},
    };
    const std::vector<benchverdict::Judged> judged = benchverdict::judge(rows);
    std::printf("\n%-24s %10s %10s %8s  %s\n", "row", "figure", "beside", "ratio", "goal");
    for (size_t i = 0; i < rows.size(); ++i)
        std::printf("%-24s %10.3f %10.3f %8.2f  at most %.0f %s\n", rows[i].name.c_str(),
                    rows[i].got.value, rows[i].peer.value, judged[i].ratio, rows[i].target,
                    benchverdict::text(judged[i].verdict, true));
    return benchverdict::faulty(judged) ? 1 : 0;
}
