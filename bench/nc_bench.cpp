// Nerve-center requests of one miniger implementation, through its actions: a batch of
// createNCRequests and of deleteNCRequests of 1,000 and 10,000 requests (time per batch;
// counters "stored_bytes", the size of the requestInfoList stored after the creations,
// and "us_per_request", which stays about the same from 1,000 to 10,000 when a batch is
// linear), and the restart of 10,000 stored requests up to their start from the dispatch
// loop.
//
// Each batch stores its list as the object server's M-SET of requestInfoList does: one
// transaction writing the list's encoding to a transactional page-file store, synced at
// its commit. BM_MSetFloor is that M-SET alone for the list of the same number of
// requests: the floor no batch can go under. The batch rows print it beside their own
// time ("floor_ms", measured in the same process before the batch) and the ratio
// ("x_floor").
#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mis/BlobBackingStore.h"
#include "mis/Pxact.h"
#include "mis/PxactLog.h"
#include "nc_builder.h"
#include "nc_requests.h"
#include "pmi/Timer.h"

namespace {

Asn1Value octets(const std::string& s) {
    Asn1Value v;
    v.encode_octets(TAG_OCTSTR, DataUnit(s.c_str()).copy());
    return v;
}

Asn1Value cons(Asn1Tag tag) {
    Asn1Value v;
    v.start_construct(tag, 0);
    return v;
}

// The page-file folder of the run, removed at exit.
struct Folder {
    std::string path;
    Folder() {
        char tmpl[] = "/tmp/vx_nc_bench.XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
        PxactLog::set_folder(path);
        BlobBackingStore::set_pagefile_dir(path.c_str());
    }
    ~Folder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// The store of requestInfoList, written as its M-SET does: one transaction, one row.
class ListStore {
  public:
    ListStore() {
        static Folder folder;
        static int serial = 0;
        std::string name = "ril_" + std::to_string(++serial);
        store_ = std::make_unique<BlobBackingStore>(name.c_str(), O_RDWR | O_CREAT, 0644, "DBM");
        store_->set_bs_context(DataUnit("Bench_RequestInfoList"));
        store_->set_xact_mode(XACT_TRANSACTIONAL);
    }
    bool put(const Asn1Value& list) {
        Asn1ValueArray row(1);
        row[0] = list;
        DataUnit x = PxactTm::mgr().ap_start();
        if (!x.size()) return false;
        SchedContext prev = SchedContext::swtch(SchedContext(x));
        bool ok = store_->store(DataUnit("requestInfoList"), row);
        SchedContext::swtch(prev);
        return PxactTm::mgr().ap_end(x) && ok &&
               PxactTmImpl::last_outcome() == PxactTmImpl::OUTCOME_COMMITTED;
    }

  private:
    std::unique_ptr<BlobBackingStore> store_;
};

struct Fixture {
    MinigerBuilder builder;
    ListStore list_store;
    size_t stored = 0;
    bool store_failed = false;
    Fixture() {
        Asn1Value id, interval, state = cons(TAG_SEQ), info = cons(TAG_SEQ), name;
        id.encode_int(TAG_INT, 1);
        interval.encode_int(TAG_CONT(0), 60);
        state.add_component(id);
        state.add_component(interval);
        state.add_component(cons(TAG_SEQ));
        info.add_component(state);
        builder.create_miniger_impl(info, octets("default"));
    }
    MinigerRequests::Hooks hooks() {
        MinigerRequests::Hooks h;
        h.store = [this](const Asn1Value& list) {
            DataUnit bytes = list;
            stored = bytes.size();
            if (!list_store.put(list)) store_failed = true;
            return !store_failed;
        };
        return h;
    }
};

void args(long n, Asn1Value& requests, Asn1Value& handles) {
    requests = cons(TAG_SEQ);
    handles = cons(TAG_SEQ);
    for (long i = 0; i < n; ++i) {
        Asn1Value r = cons(TAG_SEQ);
        Asn1Value h = octets("request-" + std::to_string(i));
        r.add_component(h);
        r.add_component(octets("poll ifInOctets of router-" + std::to_string(i)));
        requests.add_component(r);
        handles.add_component(h);
    }
}

// The requestInfoList of n requests, as a creation batch of them stores it.
Asn1Value stored_list(Fixture& f, const Asn1Value& requests) {
    MinigerRequests::Hooks h;
    h.store = [](const Asn1Value&) { return true; };
    MinigerRequests reqs(f.builder, h);
    reqs.action(0, requests, [](int, const Asn1Value&) {});
    sched_q.wakeup_now();
    return reqs.request_info_list();
}

// One M-SET of the list, in milliseconds: the best of a few.
double floor_ms(const Asn1Value& list) {
    ListStore s;
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        s.put(list);
        best = std::min(best, std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - t0)
                                  .count());
    }
    return best;
}

// A batch row's counters: the floor beside the batch's own mean time, their ratio, and
// the time per request.
void side_by_side(benchmark::State& st, double floor, double timed_ms) {
    double batch = st.iterations() ? timed_ms / static_cast<double>(st.iterations()) : 0;
    st.counters["floor_ms"] = floor;
    st.counters["x_floor"] = floor > 0 ? batch / floor : 0;
    st.counters["us_per_request"] = batch * 1000 / static_cast<double>(st.range(0));
}

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_MSetFloor(benchmark::State& st) {
    Fixture f;
    Asn1Value requests, handles;
    args(st.range(0), requests, handles);
    Asn1Value list = stored_list(f, requests);
    ListStore s;
    for (auto _ : st)
        if (!s.put(list)) st.SkipWithError("the store failed");
    DataUnit bytes = list;
    st.counters["stored_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_MSetFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CreateBatch(benchmark::State& st) {
    Fixture f;
    Asn1Value requests, handles;
    args(st.range(0), requests, handles);
    double floor = floor_ms(stored_list(f, requests)), timed = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        {
            MinigerRequests reqs(f.builder, f.hooks());
            reqs.action(0, requests, [](int, const Asn1Value&) {});
            timed += ms_since(t0);
            st.PauseTiming();
            sched_q.wakeup_now();
            st.ResumeTiming();
            t0 = Clock::now();
        }  // the requests stop
        timed += ms_since(t0);
    }
    if (f.store_failed) st.SkipWithError("the store failed");
    st.counters["stored_bytes"] = static_cast<double>(f.stored);
    side_by_side(st, floor, timed);
}
BENCHMARK(BM_CreateBatch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DeleteBatch(benchmark::State& st) {
    Fixture f;
    Asn1Value requests, handles;
    args(st.range(0), requests, handles);
    double floor = floor_ms(stored_list(f, requests)), timed = 0;
    for (auto _ : st) {
        st.PauseTiming();
        MinigerRequests reqs(f.builder, f.hooks());
        reqs.action(0, requests, [](int, const Asn1Value&) {});
        sched_q.wakeup_now();
        st.ResumeTiming();
        auto t0 = Clock::now();
        reqs.action(1, handles, [](int, const Asn1Value&) {});
        timed += ms_since(t0);
    }
    if (f.store_failed) st.SkipWithError("the store failed");
    side_by_side(st, floor, timed);
}
BENCHMARK(BM_DeleteBatch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Restart(benchmark::State& st) {
    Fixture f;
    Asn1Value requests, handles;
    args(st.range(0), requests, handles);
    Asn1Value list;
    {
        MinigerRequests reqs(f.builder, f.hooks());
        reqs.action(0, requests, [](int, const Asn1Value&) {});
        sched_q.wakeup_now();
        list = reqs.request_info_list();
    }
    for (auto _ : st) {
        MinigerRequests reqs(f.builder, f.hooks());
        reqs.set_request_info_list(list);
        reqs.restart_mosis();
        sched_q.wakeup_now();
    }
}
BENCHMARK(BM_Restart)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
