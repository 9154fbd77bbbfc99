// Scheduler figures: posted-callback throughput, descriptor-to-callback latency, many
// periodic timers, and the CPU a thread uses while it waits for a reply.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "pmi/Scheduler.h"

namespace {

void count_handler(void* d, void*) {
    static_cast<std::atomic<long>*>(d)->fetch_add(1);
}

// Posting and running callbacks on one thread.
void BM_PostedCallbackThroughput(benchmark::State& state) {
    std::atomic<long> ran{0};
    Callback cb(&count_handler, &ran);
    const long batch = state.range(0);
    for (auto _ : state) {
        for (long i = 0; i < batch; ++i) post_callback(cb, nullptr);
        while (ran.load() < batch) dispatch_recursive(0);
        ran = 0;
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostedCallbackThroughput)->Arg(1)->Arg(1000);

struct LatencyCtx {
    int fd;
    std::atomic<int> done{0};
};

void read_one(void* d, void*) {
    LatencyCtx* c = static_cast<LatencyCtx*>(d);
    char b;
    (void)!read(c->fd, &b, 1);
    c->done.store(1);
    c->done.notify_one();
}

// From a byte written into a socket to its read callback on the read pool, with the
// dispatcher thread blocked in select.
void BM_DescriptorReadyToCallbackLatency(benchmark::State& state) {
    vx_mis_state = 1;
    launch_dispatch_recursive();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    LatencyCtx ctx;
    ctx.fd = sv[0];
    Callback cb(&read_one, &ctx);
    for (auto _ : state) {
        ctx.done = 0;
        post_fd_read_callback(sv[0], cb);
        (void)!write(sv[1], "x", 1);
        ctx.done.wait(0);
    }
    purge_fd_callbacks(sv[0]);
    close(sv[0]);
    close(sv[1]);
}
BENCHMARK(BM_DescriptorReadyToCallbackLatency)->UseRealTime();

double thread_cpu_seconds() {
    rusage ru;
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double process_cpu_seconds() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// 1,000 timers of period 10 ms: fires per second and the CPU they cost.
void BM_ThousandPeriodicTimers(benchmark::State& state) {
    std::atomic<long> fired{0};
    for (int i = 0; i < 1000; ++i) post_timer(Timer(10, 10, &count_handler, &fired));
    double cpu0 = process_cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        long target = fired.load() + 1000;
        while (fired.load() < target) dispatch_recursive(1);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["fires_per_s"] = fired.load() / secs;
    state.counters["cpu_share"] = (process_cpu_seconds() - cpu0) / secs;
    for (int i = 0; i < 1000; ++i) purge_timer_handler(&count_handler);
}
BENCHMARK(BM_ThousandPeriodicTimers)->Iterations(50)->UseRealTime();

void set_flag(void* d, void*) {
    static_cast<std::atomic<int>*>(d)->store(1);
}

// A thread waiting one second for its reply (set by a timer) with dispatch_recursive(1),
// while connected (argument 1) and before the connection is made (argument 0).
void BM_CpuOfAThreadWaitingOneSecond(benchmark::State& state) {
    const int was = vx_mis_state;
    vx_mis_state = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::atomic<int> done{0};
        double cpu0 = thread_cpu_seconds();
        post_timer(Timer(1000, 0, &set_flag, &done));
        long passes = 0;
        while (!done.load()) {
            dispatch_recursive(1);
            ++passes;
        }
        state.counters["cpu_ms"] = (thread_cpu_seconds() - cpu0) * 1000;
        state.counters["passes"] = static_cast<double>(passes);
    }
    vx_mis_state = was;
}
BENCHMARK(BM_CpuOfAThreadWaitingOneSecond)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
