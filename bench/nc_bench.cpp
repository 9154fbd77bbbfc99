// Nerve-center requests of one miniger implementation, through its actions: a batch of
// createNCRequests and of deleteNCRequests of 1,000 and 10,000 requests (time per batch,
// counter "stored_bytes": the size of the requestInfoList stored after the creations),
// and the restart of 10,000 stored requests up to their start from the dispatch loop.
// Storing is the hook's (a copy of the encoding here): the object server's M-SET of the
// same size is not part of this measure.
#include <benchmark/benchmark.h>

#include <string>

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

struct Fixture {
    MinigerBuilder builder;
    size_t stored = 0;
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
            return true;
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

void BM_CreateBatch(benchmark::State& st) {
    Fixture f;
    Asn1Value requests, handles;
    args(st.range(0), requests, handles);
    for (auto _ : st) {
        MinigerRequests reqs(f.builder, f.hooks());
        reqs.action(0, requests, [](int, const Asn1Value&) {});
        st.PauseTiming();
        sched_q.wakeup_now();
        st.ResumeTiming();
    }
    st.counters["stored_bytes"] = static_cast<double>(f.stored);
}
BENCHMARK(BM_CreateBatch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DeleteBatch(benchmark::State& st) {
    Fixture f;
    Asn1Value requests, handles;
    args(st.range(0), requests, handles);
    for (auto _ : st) {
        st.PauseTiming();
        MinigerRequests reqs(f.builder, f.hooks());
        reqs.action(0, requests, [](int, const Asn1Value&) {});
        sched_q.wakeup_now();
        st.ResumeTiming();
        reqs.action(1, handles, [](int, const Asn1Value&) {});
    }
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
