// Events through the ZUZ server's sieves: every raw event (zuz_raw_event_cb) and every
// event the server issues (issue_evr) is offered to each active sieve. Per event:
// throughput, median and p99 latency and heap allocations, for 10 to 5,000 sieves, in
// three mixes:
//   fast     every sieve an `or` of equality items on class and event type (decided by
//            two hash look-ups), events with class and type;
//   full10   one sieve in ten an `and` that is evaluated in full, the rest as above;
//   noclass  the fast sieves of `fast`, events without a class, so that every sieve
//            falls back to evaluating its filter.
// Beside them the floor: copying one event report (what the raw road does first).
//
// And the start-up of the server itself: the time from starting vx_zuz until it reaches
// the last start-up level (11, its readiness marker removed), with vx_mdr (holding the
// access-control documents), the stand-in and vx_login running; the first start makes the
// stores, the later ones open them.
//
//   sieve_bench [--budget_ms=400] [--max_events=20000] [--startups=5]   (0: no start-ups)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../mis/zuz/events/testing/sieve_fixture.h"
#include "../mis/zuz/testing/zuz_world.h"
#include "bench_util.h"
#include "mis/ZuzVxm.h"
#include "pmi/Waiter.h"

namespace {

std::atomic<uint64_t> g_allocs{0};

}  // namespace

void* operator new(size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
// Out of line, as the library's own are: the callers see operator delete, not free().
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

using namespace sieve_test;

namespace {

using Clock = std::chrono::steady_clock;

// Takes every report and frees it at once, as the connection to vx_mis would hand it on.
class SinkSap : public KeepingSap {
  public:
    bool send(Message* m, long) override {
        Message::delete_message(m);
        return true;
    }
};

Oid nth(const char* arc, int n) {
    return Oid((std::string(arc) + std::to_string(n)).c_str());
}

struct Result {
    double per_sec = 0, median_us = 0, p99_us = 0, allocs = 0;
    size_t events = 0;
};

// One timed step: its duration and the allocations made inside it.
struct Step {
    double us;
    uint64_t allocs;
};

// Times `run` (what is measured) around `prepare` and `finish` (not measured).
template <class Prepare, class Run, class Finish>
Step timed(Prepare&& prepare, Run&& run, Finish&& finish) {
    prepare();
    uint64_t a0 = g_allocs.load(std::memory_order_relaxed);
    auto t0 = Clock::now();
    run();
    auto t1 = Clock::now();
    uint64_t a1 = g_allocs.load(std::memory_order_relaxed);
    finish();
    return {std::chrono::duration<double, std::micro>(t1 - t0).count(), a1 - a0};
}

template <class Fn>
Result measure(Fn&& one, long budget_ms, long max_events) {
    std::vector<double> us;
    uint64_t allocs = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(budget_ms);
    while ((long)us.size() < max_events && (us.size() < 30 || Clock::now() < deadline)) {
        Step s = one();
        allocs += s.allocs;
        us.push_back(s.us);
    }
    Result r;
    r.events = us.size();
    double total = 0;
    for (double u : us) total += u;
    std::sort(us.begin(), us.end());
    r.median_us = us[us.size() / 2];
    r.p99_us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    r.per_sec = total > 0 ? us.size() / (total / 1e6) : 0;
    r.allocs = double(allocs) / us.size();
    return r;
}

void print(const char* mix, int sieves, const char* road, const Result& r) {
    std::printf("| %-7s | %5d | %-9s | %10.0f | %9.2f | %9.2f | %7.1f | %6zu |\n", mix, sieves, road,
                r.per_sec, r.median_us, r.p99_us, r.allocs, r.events);
    std::fflush(stdout);
}

// Start-ups of vx_zuz to level 11: milliseconds of each.
void startup_rows(int runs) {
    zuztest::ZuzWorld w;
    if (!w.ok) {
        std::printf("start-up: no platform: %s\n", w.why.c_str());
        return;
    }
    std::filesystem::remove_all(w.runtime + "/data/DBM");
    std::vector<double> later;
    double first = -1;
    for (int i = 0; i < runs; ++i) {
        zuztest::Child zuz;
        auto t0 = std::chrono::steady_clock::now();
        if (!w.start(zuz, {}, zuztest::current_user())) break;
        bool up = w.ready(zuz);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        zuz.stop(SIGTERM);
        if (!up) {
            std::printf("start-up: vx_zuz did not reach level 11: %s\n", w.errors().c_str());
            return;
        }
        if (i == 0)
            first = ms;
        else
            later.push_back(ms);
    }
    std::printf("\n| start-up to level 11 | runs | median ms | min ms | max ms |\n");
    std::printf("|----------------------|-----:|----------:|-------:|-------:|\n");
    if (first >= 0) std::printf("| new stores           | %4d | %9.0f | %6.0f | %6.0f |\n", 1, first, first, first);
    if (!later.empty()) {
        std::sort(later.begin(), later.end());
        std::printf("| existing stores      | %4zu | %9.0f | %6.0f | %6.0f |\n", later.size(),
                    later[later.size() / 2], later.front(), later.back());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const long budget = benchutil::arg(argc, argv, "budget_ms", 400);
    const long max_events = benchutil::arg(argc, argv, "max_events", 20000);
    define_event_attributes();
    SinkSap sap;
    raw_sap = &sap;
    set_issue_evr(nullptr);

    std::printf("| mix     | sieves | road      | events/s   | median us | p99 us    | allocs  | events |\n");
    std::printf("|---------|-------:|-----------|-----------:|----------:|----------:|--------:|-------:|\n");

    // The floor: one copy of an event report, and its deletion.
    {
        std::unique_ptr<EventReq, MessageDeleter> ev(event(nth("1.3.6.1.4.1.32473.80.3.", 1), kTestNotif));
        ev->event_info = construct(TAG_SEQ, {int_value(TAG_CONT(1), 3)});
        Result r = measure(
            [&] {
                Message* m = nullptr;
                return timed([] {}, [&] { m = ev->dup(); }, [&] { Message::delete_message(m); });
            },
            budget, max_events * 10);
        print("copy", 0, "dup", r);
    }

    const char* mixes[] = {"fast", "full10", "noclass"};
    for (const char* mix : mixes) {
        const bool full10 = std::string(mix) == "full10";
        const bool noclass = std::string(mix) == "noclass";
        for (int n : {10, 100, 1000, 5000}) {
            std::vector<std::unique_ptr<Probe>> sieves;
            for (int i = 0; i < n; ++i) {
                Asn1Value c;
                const Asn1Value cls = eq(moc_OID, oc_value(nth("1.3.6.1.4.1.32473.80.3.", i + 1)));
                if (full10 && i % 10 == 0)
                    c = and_of({cls, not_of(eq(kLevelAttr, int_value(TAG_INT, 9)))});
                else
                    c = or_of({cls, eq(eventType_OID, type_value(nth("1.3.6.1.4.1.32473.80.11.", i + 1)))});
                sieves.push_back(std::make_unique<Probe>(c));
            }
            // Events about classes spread over the sieves' classes and beyond.
            std::vector<std::unique_ptr<EventReq, MessageDeleter>> events;
            for (int k = 0; k < 64; ++k) {
                Oid cls = noclass ? Oid() : nth("1.3.6.1.4.1.32473.80.3.", (k * 37) % (2 * n) + 1);
                EventReq* e = event(cls, kTestNotif);
                e->event_info = construct(TAG_SEQ, {int_value(TAG_CONT(1), k % 10)});
                events.emplace_back(e);
            }
            size_t next = 0;
            Result raw = measure(
                [&] {
                    // The platform's event record is made and dropped outside the count.
                    CurrentEvent rec;
                    CurrentEventData* body = nullptr;
                    return timed(
                        [&] {
                            body = new CurrentEventData(events[next++ % events.size()]->dup(),
                                                        nullptr);
                            rec = CurrentEvent(body);
                        },
                        [&] { zuz_raw_event_cb(nullptr, body); }, [&] { rec = CurrentEvent(); });
                },
                budget, max_events);
            print(mix, n, "raw event", raw);
            // The sink frees each report inside the send: the deletion is counted here.
            Result own = measure(
                [&] {
                    Message* m = nullptr;
                    bool sent = false;
                    return timed([&] { m = events[next++ % events.size()]->dup(); },
                                 [&] { sent = issue_evr(m); },
                                 [&] {
                                     if (!sent) Message::delete_message(m);
                                 });
                },
                budget, max_events);
            print(mix, n, "issue_evr", own);
        }
    }
    raw_sap = nullptr;
    const long startups = benchutil::arg(argc, argv, "startups", 5);
    if (startups > 0) startup_rows(static_cast<int>(startups));
    return 0;
}
