// Resource-lock throughput: acquire/release pairs per second with 1,000 owners on 100
// resources (all shared, all exclusive, 90% shared and 10% exclusive), and the cost of
// waking 1,000 waiters when the holder of their resource is released.
//
// Waiters ask again when told LOCK_FREE, as the request transactions do, so the
// exclusive runs include the hand-over chains.
#include <benchmark/benchmark.h>

#include <vector>

#include "mis/RsrcLock.h"

namespace {

constexpr int kOwners = 1000;
constexpr int kResources = 100;

struct Req {
    PuidImpl rsrc, owner;
    RsrcLockType type;
};

void on_lock(void* r, void* d) {
    auto* q = static_cast<Req*>(r);
    if (static_cast<RsrcLockData*>(d)->result == LOCK_FREE)
        RsrcLock::acquire(q->rsrc, q->owner, q->type, Callback(&on_lock, q));
}

std::vector<Req> requests(int mix) {
    std::vector<Req> v;
    for (int i = 0; i < kOwners; ++i) {
        RsrcLockType t = mix == 0      ? LOCK_SHARE
                         : mix == 1    ? LOCK_EXCL
                         : i % 10 == 0 ? LOCK_EXCL
                                       : LOCK_SHARE;
        v.push_back({PuidImpl(PuidImpl::make_bytes(POBJ_TYPE_MOI, i % kResources), POBJ_TYPE_MOI),
                     PuidImpl(PuidImpl::make_bytes(POBJ_TYPE_ACTIVITY, i), POBJ_TYPE_ACTIVITY), t});
    }
    return v;
}

// Argument: 0 all shared, 1 all exclusive, 2 90/10.
void BM_AcquireReleasePairs(benchmark::State& state) {
    std::vector<Req> reqs = requests(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (Req& r : reqs) RsrcLock::acquire(r.rsrc, r.owner, r.type, Callback(&on_lock, &r));
        for (Req& r : reqs) RsrcOwner::release(r.owner);
    }
    if (RsrcLock::lock_count() || RsrcLock::owner_count()) state.SkipWithError("tables not empty");
    state.SetItemsProcessed(state.iterations() * kOwners);
    state.counters["pairs_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kOwners, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AcquireReleasePairs)->ArgName("shared0_excl1_mix2")->Arg(0)->Arg(1)->Arg(2);

void count_wake(void* n, void*) {
    ++*static_cast<int*>(n);
}

// Time of the release that wakes 1,000 waiters (each told LOCK_FREE once).
void BM_Wake1000Waiters(benchmark::State& state) {
    PuidImpl r(PuidImpl::make_bytes(POBJ_TYPE_MOI, 1), POBJ_TYPE_MOI);
    PuidImpl holder(PuidImpl::make_bytes(POBJ_TYPE_ACTIVITY, 1000000), POBJ_TYPE_ACTIVITY);
    std::vector<PuidImpl> waiters;
    for (int i = 0; i < kOwners; ++i)
        waiters.emplace_back(PuidImpl::make_bytes(POBJ_TYPE_ACTIVITY, i), POBJ_TYPE_ACTIVITY);
    int woken = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RsrcLock::acquire(r, holder, LOCK_EXCL);
        for (auto& w : waiters) RsrcLock::acquire(r, w, LOCK_EXCL, Callback(&count_wake, &woken));
        state.ResumeTiming();
        RsrcOwner::release(holder);
    }
    if (woken != static_cast<int>(state.iterations()) * kOwners)
        state.SkipWithError("lost wake-ups");
    if (RsrcLock::lock_count() || RsrcLock::owner_count()) state.SkipWithError("tables not empty");
}
BENCHMARK(BM_Wake1000Waiters)->Unit(benchmark::kMicrosecond);

}  // namespace
