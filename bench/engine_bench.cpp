// The request engine with its objects on page files, measured from a manager process
// over loopback against the engine host (vx_engine_host -stored), each pinned to a CPU
// of its own (the host with taskset, this process with sched_setaffinity):
//
//   get       M-GET of one attribute of one object (round trips per second), beside the
//             same M-GETs answered by the CMIS port alone (port_rtt's agent, no engine),
//             in alternating rounds, each side's best kept; with the CPU time each
//             answering process and this manager spent per M-GET (the manager builds each
//             request by copying one built request and records replies by type alone)
//   linked    M-GET of the two objects below it, answered in three PDUs (two linked
//             replies and the end), and its time beside the one-PDU get
//   create    M-CREATE of persistent objects, one at a time (per second), beside the
//             floor of a synced commit: 4 KiB written and fdatasync'ed in the same folder,
//             in turns with the creates and deletes (a shared disk's speed wanders)
//   delete    M-DELETE of them (per second)
//   populate  M-CREATE of N objects below one object, 32 requests in flight, commits not
//             synced (per second)
//   scoped    M-GET of the first level below that object with a filter that holds for
//             one object: objects examined per second and the time of the whole request,
//             with the objects in memory and again right after a restart (read back from
//             the page files)
//   any object  M-GET of the single attribute of a different one of the N objects each
//             time (at random) beside the same one each time, in alternating rounds: the
//             host's CPU per M-GET, the round trip and its 99th percentile
//   rss       the server's resident size with the N objects in memory, and the bytes each
//             object added to it over the populate (beside LDAP's per entry and
//             net-snmp's quoted 1.3 KB per table row)
//   chain     objects each below the one before, 100 and 400 deep: the bytes each added
//             (the same at both depths is memory linear in the depth)
//   restart   SIGKILL, then the time from starting the host again until the first
//             request is answered
//
//   associations  one M-GET on each of --associations associations (10,000) at once:
//             the time to open them with it, the time of the next round, and the
//             resident memory per association of the host and of this manager
//   access    with access control on (ace_rules.h: tens of rules that permit these
//             requests and check every object of a search below the system) beside the
//             same with it off, on a host of its own started again for each turn, off and
//             on in turns: the single M-GET, the filtered scoped M-GET over --ace-objects
//             objects (100,000) two levels below the system, and the scoped M-GET of the
//             system's first level answering each of --ace-answered objects (2,000), each
//             checked against the rules; by time and by the host's CPU
//   run range objects created in one run of the host: the populating run, beside the
//             2^18 - 1 identities of one range; and a host whose stores are made with
//             ranges of 4 identities (VX_MOI_IDENTITY_BITS=2) creating 40 objects
//
//   in flight M-CREATE with synced commits, 32 in flight on one association and one on
//             each of 100 associations (commits that wait for the disk together), the
//             associations opened before the time starts; the host's CPU and this
//             manager's per create, the host's split into its own code and the kernel's,
//             and the host's context switches per create
//   populate synced  M-CREATE of --synced-populate objects below one object with synced
//             commits, 32 in flight (seconds)
//
// Debian's LDAP server (slapd, ldap_peer.h) then holds the same number of entries and
// does the same work on the host's CPU: one-level searches with an equality filter on an
// unindexed attribute (in memory and right after a restart), synced adds and deletes
// one at a time, its resident size and its restart. A summary table ends the run: every
// figure beside its floor or peer, the ratio, and the goal.
//
//   engine_bench [--objects=N] [--ops=N] [--synced-populate=N] [--associations=N]
//                [--get-only=1] [--writes-only=1] [--objects-only=1] [--ace-only=1]
//                [--ace-objects=N] [--ace-answered=N] [--spin-us=N]
//                (defaults 1000000, 2000, 100000, 10000)
//
// --objects sets the objects of the scoped, memory and restart rows (smaller for quick
// runs); --get-only=1 measures the single M-GET rows (one PDU and three) alone and ends;
// --writes-only=1 the synced create, delete, in-flight and populate rows alone, after
// opening --associations associations as the full run does (none unless given, so
// `--writes-only=1 --associations=10000` gives the write rows of the full run);
// --objects-only=1 the rows of the N objects alone (populate, rss, chain, scoped,
// restart) and LDAP's; --ace-only=1 the rows with access control on beside off alone.
// VX_BENCH_WRAP names a command run around the host and the port's agent, to profile
// the answering side of the same requests: VX_BENCH_WRAP="valgrind --tool=callgrind"
// counts instructions (two runs with different --ops give the count per request; the
// counted host's and agent's files are the smaller of the two of each).
//
// --spin-us=N has the host and the port's agent spin N microseconds after answering
// before they sleep (VX_SCHED_SPIN_US, the setting operators have for the object server;
// by default 0, as the server runs unless told); the raw TCP server and this manager
// never do.
//
// Commits sync their files unless VX_STORE_SYNC=0 is set in the environment (the host
// inherits it), except while populating the scoped rows' objects, a bulk load that never
// syncs. There are no pass/fail targets.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ace_rules.h"
#include "bench_util.h"
#include "host_pipeline.h"
#include "host_process.h"
#include "ldap_peer.h"
#include "raw_ping_pong.h"
#include "pin_cpu.h"

#include <dirent.h>

namespace {

using Clock = std::chrono::steady_clock;
using benchutil::arg;
using benchutil::pipelined;
using benchutil::rss_kib;
using hosttest::Manager;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

bool on_path(const char* prog) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        std::string dir =
            p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        struct stat st;
        if (!dir.empty() && stat((dir + "/" + prog).c_str(), &st) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// The floor of a synced commit: 4 KiB written in place and fdatasync'ed, again and again,
// in a file of `dir`. The disk of a shared machine changes speed from one second to the
// next, so the rows compared with it take turns with it (run), and each side's time is
// the sum of its turns.
class FdatasyncFloor {
  public:
    explicit FdatasyncFloor(const std::string& dir) : path_(dir + "/fdatasync_floor") {
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    ~FdatasyncFloor() {
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
    }
    // n more rounds; false when one failed.
    bool run(long n) {
        if (fd_ < 0) return false;
        std::vector<char> page(4096, 'x');
        auto t = Clock::now();
        for (long i = 0; i < n; ++i)
            if (pwrite(fd_, page.data(), page.size(), 0) != long(page.size()) || fdatasync(fd_) != 0)
                return false;
        seconds_ += seconds_since(t);
        rounds_ += n;
        return true;
    }
    // Rounds per second over every turn.
    double rate() const { return seconds_ > 0 ? double(rounds_) / seconds_ : 0; }

  private:
    std::string path_;
    int fd_ = -1;
    long rounds_ = 0;
    double seconds_ = 0;
};

// The command that VX_BENCH_WRAP names (words split at spaces), run around the engine host
// and the port's agent: a profiler such as "valgrind --tool=callgrind".
std::vector<std::string> wrap() {
    std::vector<std::string> words;
    const char* w = std::getenv("VX_BENCH_WRAP");
    std::string text = w ? w : "";
    for (size_t i = 0; i < text.size();) {
        size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        if (end > i) words.push_back(text.substr(i, end - i));
        i = end + 1;
    }
    return words;
}

// CPU time a process has used in user mode and in the kernel, in seconds.
struct CpuSplit {
    double user = 0, system = 0;
};
CpuSplit cpu_split(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return {};
    // After the command: state, then fields 4..13, then utime and stime (14, 15).
    const char* p = text.c_str() + close_paren + 2;
    unsigned long utime = 0, stime = 0;
    if (std::sscanf(p, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return {};
    const double tick = double(sysconf(_SC_CLK_TCK));
    return {double(utime) / tick, double(stime) / tick};
}

// CPU time (user and system) a process has used, in seconds: this one with pid 0.
double cpu_seconds(pid_t pid = 0) {
    if (pid == 0) {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    const CpuSplit c = cpu_split(pid);
    return c.user + c.system;
}

// Calls `read` with the file `name` of each of a process's threads (/proc/<pid>/task/*/).
template <class Read>
void each_thread_file(pid_t pid, const char* name, Read read) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/" + name);
        read(in);
    }
    closedir(d);
}

// Time all of a process's threads have run so far, in seconds, to the nanosecond (the
// scheduler's count; cpu_seconds counts in clock ticks).
double run_seconds(pid_t pid) {
    unsigned long long ns = 0;
    each_thread_file(pid, "schedstat", [&](std::ifstream& in) {
        unsigned long long t = 0;
        if (in >> t) ns += t;
    });
    return double(ns) / 1e9;
}

// Context switches (voluntary and not) of all of a process's threads so far.
long context_switches(pid_t pid) {
    long n = 0;
    each_thread_file(pid, "status", [&](std::ifstream& in) {
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                n += std::atol(line.c_str() + line.find(':') + 1);
    });
    return n;
}

// An M-GET of the single attribute of g1 (with `scope`, of the objects below it), built
// once: each request copies the built fields (shared values), so the manager spends no
// time building requests.
class GetOfG1 {
  public:
    explicit GetOfG1(MessScope scope = MessScope()) : proto_(hosttest::perf_get({"g1"}, scope)) {}
    GetReq* operator()() const { return new GetReq(*proto_); }

  private:
    std::unique_ptr<GetReq> proto_;
};

// A closed loop of `n` M-GETs to `to`, one at a time, each answered in `pdus` replies.
struct GetLoop {
    double seconds = 0;
    double manager_cpu = 0;  // this process's CPU time over the loop, seconds
    double peer_cpu = 0;     // the answering process's, seconds (0 when unknown)
    bool ok = false;
};
GetLoop get_loop(const Address& to, long n, pid_t peer, const GetOfG1& get = GetOfG1(),
                 size_t pdus = 1) {
    Manager& mgr = Manager::get();
    GetLoop r;
    double peer0 = peer > 0 ? cpu_seconds(peer) : 0, mine0 = cpu_seconds();
    auto t = Clock::now();
    long i = 0;
    for (; i < n; ++i)
        if (mgr.exchange(to, get()).replies.size() != pdus) break;
    r.seconds = seconds_since(t);
    r.manager_cpu = cpu_seconds() - mine0;
    r.peer_cpu = peer > 0 ? cpu_seconds(peer) - peer0 : 0;
    r.ok = i == n;
    return r;
}

// The CMIS port alone: port_rtt's agent (libvxmpa, no engine) answering the same M-GETs
// at once, pinned like the host.
class PortAlone {
  public:
    explicit PortAlone(int cpu) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (cpu >= 0) benchpin::pin(cpu);
            dup2(in[0], 3);
            dup2(out[1], 4);
            std::vector<std::string> argv = wrap();
            argv.push_back(VX_BENCH_BIN_DIR "/port_rtt");
            argv.push_back("--agent");
            std::vector<char*> av;
            for (std::string& a : argv) av.push_back(a.data());
            av.push_back(nullptr);
            execvp(av[0], av.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        control_ = in[1];
        from_ = out[0];
        unsigned short port = 0;
        if (read(from_, &port, sizeof port) == long(sizeof port) && port)
            to = Address(Address::PRIM, 2, stacktest::loopback_paddr(port));
        ok = port != 0;
    }
    ~PortAlone() {
        if (control_ >= 0) close(control_);  // the agent ends when its control channel closes
        if (from_ >= 0) close(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    bool ok = false;
    Address to;

  private:
    pid_t pid_ = -1;
    int control_ = -1, from_ = -1;
};

// The single-attribute M-GET against the engine and against the port alone, and the raw
// TCP ping-pong on the same CPUs (this side waking for each reply as the manager does,
// in epoll_wait and then read, and asleep in read()), paired: slices of kSlice requests
// of each in turn, over 5 rounds of `ops` each, so that a burst of load on a shared
// machine falls on all of them alike. Each figure is the sum over its slices (GetLoop of
// 5 * ops requests); the raw ones in seconds per round trip, 0 where one failed.
constexpr long kSlice = 100;
struct GetRows {
    GetLoop engine, port, linked;  // linked: the M-GET answered in 3 PDUs, when asked for
    double raw_epoll = 0, raw_read = 0;
};
GetRows single_get(const Address& engine, pid_t host, int cpu, long ops,
                   const GetOfG1* linked = nullptr) {
    GetRows sum;
    PortAlone agent(cpu);
    benchutil::RawPingPong raw(cpu, VX_BENCH_BIN_DIR "/port_rtt");
    get_loop(engine, ops / 10 + 1, host);  // warm all
    if (linked) get_loop(engine, ops / 10 + 1, host, *linked, 3);
    if (agent.ok) get_loop(agent.to, ops / 10 + 1, agent.pid());
    raw.round_trip(ops / 10 + 1, benchutil::RawWake::kEpoll);
    const int rounds = 5;
    auto add = [](GetLoop& to, const GetLoop& l, bool first) {
        to.ok = (first || to.ok) && l.ok;
        to.seconds += l.seconds;
        to.manager_cpu += l.manager_cpu;
        to.peer_cpu += l.peer_cpu;
    };
    double raw_s[2] = {0, 0};
    bool raw_ok = raw.ok, first = true;
    for (int k = 0; k < rounds; ++k)
        for (long done = 0; done < ops; done += kSlice, first = false) {
            const long n = std::min(kSlice, ops - done);
            add(sum.engine, get_loop(engine, n, host), first);
            if (linked) add(sum.linked, get_loop(engine, n, host, *linked, 3), first);
            if (agent.ok) add(sum.port, get_loop(agent.to, n, agent.pid()), first);
            if (!raw_ok) continue;
            const double e = raw.round_trip(n, benchutil::RawWake::kEpoll);
            const double r = raw.round_trip(n, benchutil::RawWake::kRead);
            raw_ok = e > 0 && r > 0;
            raw_s[0] += e * double(n);
            raw_s[1] += r * double(n);
        }
    const double total = double(rounds) * double(ops);
    if (raw_ok) {
        sum.raw_epoll = raw_s[0] / total;
        sum.raw_read = raw_s[1] / total;
    }
    return sum;
}

// M-GETs of the single attribute of the populated objects bulk/n<i>, one at a time: a
// different object each time (drawn at random over all of them) beside the same object
// each time, in alternating rounds, each side's round of least host CPU kept. The
// requests are built before a round starts; the host's CPU per M-GET is the figure (the
// clock on the wall of a shared machine wanders more than it).
struct SpreadRound {
    double host_us = 0;  // host CPU per M-GET
    double user_us = 0;  // of which in user mode (the engine's own code)
    double rtt_us = 0;   // round trip by the wall
    double p99_us = 0;   // its 99th percentile
    bool ok = false;
};
struct SpreadRows {
    SpreadRound spread, same;
};
SpreadRound spread_round(const Address& to, pid_t host, const std::vector<long>& which) {
    Manager& mgr = Manager::get();
    std::vector<GetReq*> reqs;
    reqs.reserve(which.size());
    for (long i : which) reqs.push_back(hosttest::perf_get({"bulk", "n" + std::to_string(i)}));
    std::vector<double> each;
    each.reserve(which.size());
    SpreadRound r;
    const CpuSplit cpu0 = cpu_split(host);
    const auto t0 = Clock::now();
    size_t k = 0;
    for (; k < reqs.size(); ++k) {
        const auto t = Clock::now();
        GetReq* g = reqs[k];
        reqs[k] = nullptr;
        if (mgr.exchange(to, g).replies.size() != 1) break;
        each.push_back(seconds_since(t) * 1e6);
    }
    const double wall = seconds_since(t0);
    const CpuSplit cpu1 = cpu_split(host);
    const double user = cpu1.user - cpu0.user, cpu = user + cpu1.system - cpu0.system;
    for (GetReq* g : reqs) delete g;
    r.ok = k == reqs.size() && !each.empty();
    if (!r.ok) return r;
    const double n = double(each.size());
    r.host_us = cpu * 1e6 / n;
    r.user_us = user * 1e6 / n;
    r.rtt_us = wall * 1e6 / n;
    std::sort(each.begin(), each.end());
    r.p99_us = each[size_t(n * 0.99) < each.size() ? size_t(n * 0.99) : each.size() - 1];
    return r;
}
SpreadRows spread_gets(const Address& to, pid_t host, long objects, long ops) {
    SpreadRows best;
    uint64_t x = 0x9E3779B97F4A7C15ull;
    auto draw = [&x, objects] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return long(x % uint64_t(objects));
    };
    auto better = [](const SpreadRound& a, const SpreadRound& b) {
        return a.ok && (!b.ok || a.host_us < b.host_us);
    };
    const std::vector<long> same(size_t(ops), objects / 3);
    spread_round(to, host, std::vector<long>(size_t(ops / 10 + 1), objects / 3));  // warm
    for (int k = 0; k < 5; ++k) {
        auto spread = std::vector<long>(size_t(ops));
        for (long& i : spread) i = draw();
        SpreadRound s = spread_round(to, host, spread);
        if (better(s, best.spread)) best.spread = s;
        SpreadRound o = spread_round(to, host, same);
        if (better(o, best.same)) best.same = o;
    }
    return best;
}

// One row of the summary: what, our figure, the floor or peer beside it, their ratio,
// the goal and whether this run meets it ("met", "not met", or why it is not judged).
struct Row {
    std::string what, ours, beside, ratio, goal, verdict = {};
};

std::string fmt(const char* f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// "met" when `v` is at least (or, with at_least false, at most) `goal`; "not measured"
// when the figure is missing (0 or less).
std::string judge(double v, double goal, bool at_least = true) {
    if (!(v > 0) && !(v == 0 && !at_least)) return "not measured";
    return (at_least ? v >= goal : v <= goal) ? "met" : "not met";
}

void print_rows(const std::vector<Row>& rows) {
    std::printf("%-32s %14s %24s %8s   %-26s %s\n", "what", "engine", "floor or peer", "ratio",
                "goal", "");
    for (const Row& r : rows)
        std::printf("%-32s %14s %24s %8s   %-26s %s\n", r.what.c_str(), r.ours.c_str(),
                    r.beside.c_str(), r.ratio.c_str(), r.goal.c_str(), r.verdict.c_str());
}

// Blocks allocated and error frames (PMIException) constructed by a process that runs
// with the counting library preloaded (count_preload.cpp), and the octets its live blocks
// hold: the counters of a shared file that the process adds to.
class Counts {
  public:
    Counts() {
        char tmpl[] = "/tmp/vx_bench_counts_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) return;
        path_ = tmpl;
        if (ftruncate(fd, 4096) == 0) {
            void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) words_ = static_cast<const volatile uint64_t*>(p);
        }
        close(fd);
    }
    ~Counts() {
        if (words_) munmap(const_cast<uint64_t*>(words_), 4096);
        if (!path_.empty()) unlink(path_.c_str());
    }
    Counts(const Counts&) = delete;
    Counts& operator=(const Counts&) = delete;
    bool ok() const { return words_ != nullptr; }
    uint64_t allocations() const { return words_ ? words_[0] : 0; }
    uint64_t frames() const { return words_ ? words_[1] : 0; }
    // The octets the counted processes' live blocks hold (wraps below zero: take
    // differences as signed).
    uint64_t octets_held() const { return words_ ? words_[2] : 0; }
    // Sets the environment of the processes started next so that they count here; with
    // `on` false, takes it away again.
    void preload(bool on) const {
        if (on && ok()) {
            setenv("LD_PRELOAD", VX_BENCH_COUNT_LIB, 1);
            setenv("VX_BENCH_COUNT_FILE", path_.c_str(), 1);
        } else {
            unsetenv("LD_PRELOAD");
            unsetenv("VX_BENCH_COUNT_FILE");
        }
    }
    // Starts `host` (a stored engine host run through `wrapper`) counting here.
    bool start_counted(hosttest::HostProcess& host, const std::string& prog,
                       const std::vector<std::string>& wrapper) const {
        host.wrapper = wrapper;
        preload(true);
        const bool up = ok() && host.start(prog, {"-stored"});
        preload(false);
        return up;
    }

  private:
    std::string path_;
    const volatile uint64_t* words_ = nullptr;
};

// Allocations and error frames per single-attribute M-GET, in a host of their own and in
// the port's agent, both with the counting library preloaded (apart from the timed rows,
// which run without it).
struct PerGet {
    double host_allocs = -1, host_frames = -1, agent_allocs = -1, agent_frames = -1;
};
PerGet count_per_get(const std::string& prog, const std::vector<std::string>& wrapper,
                     long ops) {
    PerGet r;
    Manager& mgr = Manager::get();
    const GetOfG1 get;
    {
        Counts c;
        hosttest::HostProcess counted;
        const bool up = c.start_counted(counted, prog, wrapper);
        if (up && hosttest::joined(mgr.exchange(counted.address(),
                                                hosttest::perf_create({"g1"}, "x"))
                                       .replies)
                          .rfind("create response", 0) == 0) {
            get_loop(counted.address(), ops / 10 + 1, counted.pid(), get);
            const uint64_t a0 = c.allocations(), f0 = c.frames();
            if (get_loop(counted.address(), ops, counted.pid(), get).ok) {
                r.host_allocs = double(c.allocations() - a0) / double(ops);
                r.host_frames = double(c.frames() - f0) / double(ops);
            }
        }
        counted.stop();
    }
    Counts c;
    c.preload(true);
    PortAlone agent(-1);
    c.preload(false);
    if (agent.ok) {
        get_loop(agent.to, ops / 10 + 1, agent.pid(), get);
        const uint64_t a0 = c.allocations(), f0 = c.frames();
        if (get_loop(agent.to, ops, agent.pid(), get).ok) {
            r.agent_allocs = double(c.allocations() - a0) / double(ops);
            r.agent_frames = double(c.frames() - f0) / double(ops);
        }
    }
    return r;
}

// The octets each object of a chain (objects each below the one before) adds to the heap
// of a host of its own that runs with the counting library preloaded, for chains of the
// two depths of kChainDepth; -1 where the measurement failed (a create refused, or the
// heap not grown). The heap's live blocks, not the resident size: a heap with free room
// takes a chain without the resident size growing, which made a figure of 0.
struct ChainBytes {
    double at[2] = {-1, -1};
};
ChainBytes chain_bytes(const std::string& prog, const std::vector<std::string>& wrapper);

// The host's CMIS port under presentation selector `i`: each selector is an association
// of its own.
Address association(unsigned short port, int i) {
    DataUnit out, psel(std::to_string(i).c_str()), ssel;
    unsigned long ip = htonl(INADDR_LOOPBACK);
    make_up_paddr(out, psel, ssel, &ip, &port);
    return Address(Address::PRIM, 2, out);
}

// --- access rules on --------------------------------------------------------------

// The host of the access rows, started with access control off or deciding by the
// rules file, commits not synced; on its first start it makes g1, `answered` objects
// a0... below the system and "bulk" with `objects` objects below it (one of them
// "match"), and it finds them again on the later starts. Both ways the host is given
// the same variables, of the same sizes: the size of the environment moves the stack,
// and with it the host's speed by more than what is measured here.
bool ace_host_start(hosttest::HostProcess& h, const std::string& prog, const std::string& rules,
                    bool rules_on, long objects, long answered) {
    const char* sync = std::getenv("VX_STORE_SYNC");
    const std::string sync_text = sync ? sync : "";
    setenv("VX_STORE_SYNC", "0", 1);
    setenv("VX_ACE_PERMIT_ALL", rules_on ? "NONE" : "TRUE", 1);  // only TRUE permits all
    setenv("VX_ACE_RULES", rules.c_str(), 1);
    const bool first = h.dir().empty();
    const bool up = h.start(prog, {"-stored"});
    setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
    unsetenv("VX_ACE_RULES");
    if (sync)
        setenv("VX_STORE_SYNC", sync_text.c_str(), 1);
    else
        unsetenv("VX_STORE_SYNC");
    if (!up || !first) return up;
    Manager& mgr = Manager::get();
    const Address to = h.address();
    auto created = [](long) { return std::string("create response"); };
    return hosttest::joined(mgr.exchange(to, hosttest::perf_create({"g1"}, "x")).replies)
                   .rfind("create response", 0) == 0 &&
           hosttest::joined(mgr.exchange(to, hosttest::perf_create({"bulk"}, "parent")).replies)
                   .rfind("create response", 0) == 0 &&
           pipelined(
               {to}, answered, 32,
               [](long i) { return hosttest::perf_create({"a" + std::to_string(i)}, "v"); },
               created) &&
           pipelined(
               {to}, objects, 32,
               [objects](long i) {
                   return hosttest::perf_create({"bulk", "n" + std::to_string(i)},
                                                i == objects / 2 ? "match" : "other");
               },
               created);
}

// The scoped M-GET of the system's first level (`level` 1, every object answered) or of
// its second (`level` 2, with an equality filter that holds for one object): the
// request's time and the host's CPU over it, in seconds (both 0 when its replies are not
// `replies` in number, the last the end).
struct Timed {
    double seconds = 0, host_cpu = 0;
};
Timed ace_scoped(const hosttest::HostProcess& h, int level, size_t replies) {
    GetReq* g = hosttest::perf_get({}, MessScope(NTH_LEVEL, level));
    if (level == 2) {
        Asn1Value ava, item;
        ava.start_construct(TAG_CONT(0), 0);
        ava.add_component(hosttest::oid_value(TAG_CONT(0), kPerfSingleAttr));
        ava.add_component(hosttest::perf_text("match"));
        item.start_construct(TAG_CONT(8), 0);
        item.add_component(ava);
        g->filter = item;
    }
    const double cpu0 = run_seconds(h.pid());
    auto start = Clock::now();
    auto x = Manager::get().exchange(h.address(), g, std::chrono::seconds(600));
    Timed t{seconds_since(start), run_seconds(h.pid()) - cpu0};
    const bool ok = x.final_seen && x.replies.size() == replies &&
                    x.replies.front().rfind("get response", 0) == 0;
    if (!ok)
        std::printf("access rows: unexpected replies to the scoped M-GET of level %d (want "
                    "%zu): %s\n",
                    level, replies, hosttest::joined(x.replies).substr(0, 300).c_str());
    return ok ? t : Timed();
}

// The rows with access control on beside the same with it off, on one host holding the
// same objects, started again for each turn with access control off (VX_ACE_PERMIT_ALL)
// or deciding by the rule table of ace_rules.h (two hosts side by side differ by more
// than what is measured here, with where their objects lie in memory): six turns of
// each, off first in one round and on first in the next, each side's least time and
// least host CPU kept. The single M-GET; the M-GET of the system's second level with a
// filter that holds for one of the `objects` objects there (screened from the page
// files, as after any restart); the M-GET of its first level, answering each of the
// `answered` objects there (each checked on its own, as the rules check every object of
// a search below the system). Each figure is given by the time (rates) and by the host's
// CPU (microseconds; its ratio is the rate the CPU allows, off over on).
std::vector<Row> ace_rows(const std::string& prog, const std::vector<std::string>& wrapper,
                          long ops, long objects, long answered) {
    std::vector<Row> rows;
    char dir_tmpl[] = "/tmp/vx_ace_rules_XXXXXX";
    if (!mkdtemp(dir_tmpl)) {
        std::printf("access rows: no folder for the rules\n");
        return rows;
    }
    const std::string dir = dir_tmpl, rules = dir + "/rules";
    {
        std::ofstream f(rules);
        f << benchace::rules(kPerfPersistentClass, kSystemClass, kPerfIdAttr);
    }
    hosttest::HostProcess host;
    host.wrapper = wrapper;
    const size_t level1 = size_t(answered) + 2;  // g1 and bulk too
    Timed best[2][3];
    auto keep = [](Timed& b, const Timed& t) {
        if (t.seconds > 0 && (b.seconds == 0 || t.seconds < b.seconds)) b.seconds = t.seconds;
        if (t.seconds > 0 && (b.host_cpu == 0 || t.host_cpu < b.host_cpu)) b.host_cpu = t.host_cpu;
    };
    // Made first: every turn then finds the objects on the page files alike.
    bool ok = ace_host_start(host, prog, rules, false, objects, answered);
    if (!ok) std::printf("access rows: the host did not start or populate\n");
    host.stop(true);
    for (int round = 0; ok && round < 6; ++round) {
        for (int k = 0; ok && k < 2; ++k) {
            const int side = (k + round) % 2;
            if (!ace_host_start(host, prog, rules, side == 1, objects, answered)) {
                std::printf("access rows: the host did not start or populate\n");
                ok = false;
                break;
            }
            // Warm: the objects read back from the page files.
            get_loop(host.address(), ops / 10 + 1, -1);
            ace_scoped(host, 2, 2);
            ace_scoped(host, 1, level1 + 1);
            const double cpu0 = run_seconds(host.pid());
            const GetLoop g = get_loop(host.address(), ops, -1);
            if (g.ok) keep(best[side][0], Timed{g.seconds, run_seconds(host.pid()) - cpu0});
            keep(best[side][1], ace_scoped(host, 2, 2));
            keep(best[side][2], ace_scoped(host, 1, level1 + 1));
            host.stop(true);
        }
    }
    host.stop();
    unlink(rules.c_str());
    rmdir(dir.c_str());
    if (!ok) return rows;
    const double per[3] = {double(ops), double(objects), double(level1)};
    const char* const what[3] = {"M-GET/s, access rules on", "scoped filtered, rules on, obj/s",
                                 "scoped, each answered, obj/s"};
    for (int r = 0; r < 3; ++r) {
        const Timed& a = best[1][r];
        const Timed& b = best[0][r];
        const double on_rate = a.seconds > 0 ? per[r] / a.seconds : 0;
        const double off_rate = b.seconds > 0 ? per[r] / b.seconds : 0;
        const double ratio = on_rate > 0 && off_rate > 0 ? on_rate / off_rate : 0;
        rows.push_back({what[r], fmt("%.0f", on_rate), fmt("%.0f rules off", off_rate),
                        ratio > 0 ? fmt("%.2f", ratio) : "-", ">= 0.9 of rules off",
                        judge(ratio, 0.9)});
        const double on_us = a.host_cpu * 1e6 / per[r], off_us = b.host_cpu * 1e6 / per[r];
        const double cpu_ratio = on_us > 0 && off_us > 0 ? off_us / on_us : 0;
        rows.push_back({"  host CPU each, us", fmt("%.3f", on_us), fmt("%.3f rules off", off_us),
                        cpu_ratio > 0 ? fmt("%.2f", cpu_ratio) : "-", ">= 0.9 (off / on)",
                        judge(cpu_ratio, 0.9)});
    }
    std::printf("access rules on (best of 6 turns each): M-GET %s/s against %s; filtered "
                "scoped M-GET over %ld objects %s objects/s against %s; scoped M-GET "
                "answering %zu objects %s objects/s against %s\n",
                rows[0].ours.c_str(), rows[0].beside.c_str(), objects, rows[2].ours.c_str(),
                rows[2].beside.c_str(), level1, rows[4].ours.c_str(), rows[4].beside.c_str());
    return rows;
}

// Identities in one range of a run (VX_MOI_IDENTITY_BITS, 18 unless set): the number of
// creates a run was held to before it took the next range.
constexpr long kRunRange = (1L << 18) - 1;
constexpr long kSmallRangeCreates = 40;
// The depths of the two chains of the memory rows.
constexpr int kChainDepth[2] = {100, 400};

ChainBytes chain_bytes(const std::string& prog, const std::vector<std::string>& wrapper) {
    ChainBytes r;
    Manager& mgr = Manager::get();
    Counts c;
    hosttest::HostProcess counted;
    if (!c.start_counted(counted, prog, wrapper)) return r;
    const Address to = counted.address();
    for (int k = 0; k < 2; ++k) {
        const uint64_t h0 = c.octets_held();
        std::vector<std::string> name;
        bool ok = true;
        for (int d = 0; ok && d < kChainDepth[k]; ++d) {
            name.push_back("c" + std::to_string(k) + "_" + std::to_string(d));
            ok = hosttest::joined(mgr.exchange(to, hosttest::perf_create(name, "v")).replies)
                     .rfind("create response", 0) == 0;
            if (!ok) std::printf("chain: the create at depth %d failed\n", d + 1);
        }
        const int64_t grown = static_cast<int64_t>(c.octets_held() - h0);
        if (ok && grown > 0) r.at[k] = double(grown) / kChainDepth[k];
    }
    counted.stop();
    return r;
}
// The peer quoted beside the memory row where it is not measured here: net-snmp's agent
// holding a table row.
constexpr double kSnmpBytesPerRow = 1.3 * 1024;

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const long objects = arg(argc, argv, "objects", 1000000);
    const long ops = arg(argc, argv, "ops", 2000);
    const long synced_populate = arg(argc, argv, "synced-populate", 100000);
    setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
    setenv("VX_ASN1_MODULE_DIR", VX_BENCH_STANDARDS, 1);
    // The host and the port's agent inherit it alike, so that only the engine's work tells
    // them apart.
    const long spin_us = arg(argc, argv, "spin-us", 0);
    setenv("VX_SCHED_SPIN_US", std::to_string(spin_us).c_str(), 1);
    // The host puts its heap on huge pages by starting itself again once, unless
    // GLIBC_TUNABLES is set; under a profiler (VX_BENCH_WRAP) that second start would run
    // the profiler's own program, so the host is given the setting it would choose.
    if (!wrap().empty()) setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 0);

    // This process on the quietest CPU, the host (and the peers) on the next quietest:
    // the machines these run on are shared.
    hosttest::HostProcess host;
    const std::vector<int> quiet = benchpin::quietest_cpus(2);
    int mine = quiet.empty() ? -1 : quiet[0];
    int theirs = quiet.size() > 1 ? quiet[1] : -1;
    if (mine >= 0) benchpin::pin(mine);
    if (theirs >= 0 && on_path("taskset")) {
        host.wrapper = {"taskset", "-c", std::to_string(theirs)};
        for (const std::string& w : wrap()) host.wrapper.push_back(w);
        std::printf("pinned: manager on CPU %d, engine host on CPU %d (taskset)\n", mine, theirs);
    } else {
        std::printf("not pinned: %s\n", theirs < 0 ? "one CPU only" : "taskset is missing");
    }
    const char* sync_env = std::getenv("VX_STORE_SYNC");
    const std::string sync_text = sync_env ? sync_env : "";
    const char* sync = sync_env ? sync_text.c_str() : nullptr;
    std::printf("commits sync their files: %s\n",
                sync && std::strcmp(sync, "0") == 0 ? "no" : "yes");
    std::printf("the host and the port's agent spin before they sleep: %ld us\n", spin_us);
    std::vector<Row> rows;

    const std::string prog = VX_BENCH_BIN_DIR "/vx_engine_host";
    if (!host.start(prog, {"-stored"}) || !Manager::get().ok()) {
        std::printf("the engine host did not start\n");
        return 1;
    }
    Manager& mgr = Manager::get();
    mgr.set_brief(true);
    Address to = host.address();
    if (hosttest::joined(mgr.exchange(to, hosttest::perf_create({"g1"}, "x")).replies)
            .rfind("create response", 0) != 0) {
        std::printf("the first create failed\n");
        return 1;
    }

    // The synced write rows: create and delete one at a time, creates in flight, and the
    // synced populate.
    double create_rate = 0, floor = 0, delete_rate = 0, synced_pop_s = 0;
    double in_flight[2] = {0, 0};
    double in_flight_cpu_us[2] = {0, 0};  // the host's CPU per create
    double in_flight_sys_us[2] = {0, 0};  // of which in the kernel
    auto created = [](long) { return std::string("create response"); };
    auto writes = [&]() -> bool {
        // create and delete, one at a time, in turns with the disk's floor (eight turns
        // of each)
        FdatasyncFloor disk(host.dir());
        constexpr long kTurns = 8;
        double create_s = 0, delete_s = 0;
        // The host's CPU is counted over the create turns alone; over the floor's turns
        // (the host idle, after its spin once the turn's last reply left) it is counted
        // apart, to the nanosecond.
        double create_cpu = 0, idle_cpu = 0, floor_s = 0;
        long create_switches = 0;
        for (long turn = 0; turn < kTurns; ++turn) {
            const long from = ops * turn / kTurns, to_i = ops * (turn + 1) / kTurns;
            const double cpu0 = run_seconds(host.pid());
            const long switches0 = context_switches(host.pid());
            auto t = Clock::now();
            for (long i = from; i < to_i; ++i) {
                auto x = mgr.exchange(to, hosttest::perf_create({"c" + std::to_string(i)}, "v"));
                if (hosttest::joined(x.replies).rfind("create response", 0) != 0) {
                    std::printf("create %ld: %s\n", i, hosttest::joined(x.replies).c_str());
                    return false;
                }
            }
            create_s += seconds_since(t);
            const double cpu1 = run_seconds(host.pid());
            create_cpu += cpu1 - cpu0;
            create_switches += context_switches(host.pid()) - switches0;
            t = Clock::now();
            if (!disk.run(to_i - from)) std::printf("the floor's write or fdatasync failed\n");
            floor_s += seconds_since(t);
            idle_cpu += run_seconds(host.pid()) - cpu1;
        }
        for (long turn = 0; turn < kTurns; ++turn) {
            const long from = ops * turn / kTurns, to_i = ops * (turn + 1) / kTurns;
            auto t = Clock::now();
            for (long i = from; i < to_i; ++i) {
                auto x = mgr.exchange(to, hosttest::perf_delete({"c" + std::to_string(i)}));
                if (hosttest::joined(x.replies).rfind("delete response", 0) != 0) {
                    std::printf("delete %ld: %s\n", i, hosttest::joined(x.replies).c_str());
                    return false;
                }
            }
            delete_s += seconds_since(t);
            if (!disk.run(to_i - from)) std::printf("the floor's write or fdatasync failed\n");
        }
        create_rate = ops / create_s;
        delete_rate = ops / delete_s;
        floor = disk.rate();
        std::printf("create: %.0f M-CREATE per second; delete: %.0f M-DELETE per second; the "
                    "folder's write+fdatasync floor %.0f (in turns with both); host CPU %.0f us "
                    "per create one at a time\n",
                    create_rate, delete_rate, floor, create_cpu * 1e6 / double(ops));
        std::printf("host CPU while idle (the floor's turns): %.1f ms over %.2f s; the host's "
                    "context switches per create one at a time: %.2f\n",
                    idle_cpu * 1e3, floor_s, double(create_switches) / double(ops));
        auto t = Clock::now();

        // synced creates in flight together: 32 on one association, then one on each of 100
        const int assocs[2] = {1, 100};
        for (int k = 0; k < 2; ++k) {
            std::vector<Address> dst;
            for (int a = 0; a < assocs[k]; ++a) dst.push_back(association(host.port, a + 1));
            const std::string prefix = "f" + std::to_string(k) + "_";
            // The associations are opened first (one M-GET on each), outside the time:
            // the row measures creates, not association set-up.
            const GetOfG1 get;
            if (!pipelined(dst, assocs[k], assocs[k], [&](long) { return get(); },
                           [](long) { return std::string("get response"); })) {
                std::printf("opening the associations of the creates in flight failed\n");
                return false;
            }
            const CpuSplit split0 = cpu_split(host.pid());
            const double cpu0 = split0.user + split0.system, mine_cpu0 = cpu_seconds();
            const long switches0 = context_switches(host.pid());
            t = Clock::now();
            if (!pipelined(
                    dst, ops, k == 0 ? 32 : 100,
                    [&](long i) { return hosttest::perf_create({prefix + std::to_string(i)}, "v"); },
                    created)) {
                std::printf("creates in flight failed\n");
                return false;
            }
            in_flight[k] = ops / seconds_since(t);
            const double mine_us = (cpu_seconds() - mine_cpu0) * 1e6 / double(ops);
            const CpuSplit split1 = cpu_split(host.pid());
            const long switches = context_switches(host.pid()) - switches0;
            in_flight_cpu_us[k] = (split1.user + split1.system - cpu0) * 1e6 / double(ops);
            in_flight_sys_us[k] = (split1.system - split0.system) * 1e6 / double(ops);
            std::printf("create in flight: %.0f M-CREATE per second, %d in flight over %d "
                        "association(s); host CPU %.0f us per create, this manager's %.0f us\n",
                        in_flight[k], k == 0 ? 32 : 100, assocs[k], in_flight_cpu_us[k], mine_us);
            // Where the host's time goes: its own code or the kernel's (sockets, the log's
            // writes and syncs, the page files), and how often it gave up its CPU.
            std::printf("create in flight: the host's CPU per create %.0f us user, %.0f us "
                        "system; its context switches per create %.2f\n",
                        (split1.user - split0.user) * 1e6 / double(ops),
                        in_flight_sys_us[k],
                        double(switches) / double(ops));
        }

        // populating below one object with synced commits, 32 in flight
        mgr.exchange(to, hosttest::perf_create({"sp"}, "parent"));
        t = Clock::now();
        if (synced_populate > 0 &&
            !pipelined({to}, synced_populate, 32,
                       [](long i) { return hosttest::perf_create({"sp", "n" + std::to_string(i)}, "v"); },
                       created)) {
            std::printf("populating with synced commits failed\n");
            return false;
        }
        synced_pop_s = seconds_since(t);
        std::printf("populate synced: %ld objects in %.1f s, 32 in flight\n", synced_populate,
                    synced_pop_s);
        return true;
    };

    long n_assoc = 0;
    double assoc_open_s = 0, assoc_get_s = 0, assoc_host_kb = 0, assoc_mgr_kb = 0;
    double assoc_host_cpu = 0, assoc_mgr_cpu = 0;  // seconds, over the second round
    // Many associations on one process: one M-GET on each, all at once, twice (the first
    // opens the associations); memory per association on each side. They stay open for
    // the rows after.
    auto open_associations = [&](long n) -> bool {
        n_assoc = n;
        if (n_assoc <= 0) return true;
        const GetOfG1 get;
        std::vector<Address> dst;
        for (long a = 0; a < n_assoc; ++a) dst.push_back(association(host.port, int(1000 + a)));
        auto got = [](long) { return std::string("get response"); };
        const long host0 = rss_kib(host.pid()), mine0 = rss_kib();
        auto t0 = Clock::now();
        bool ok = pipelined(dst, n_assoc, n_assoc, [&](long) { return get(); }, got);
        assoc_open_s = seconds_since(t0);
        t0 = Clock::now();
        const double host_cpu0 = cpu_seconds(host.pid()), mine_cpu0 = cpu_seconds();
        ok = ok && pipelined(dst, n_assoc, n_assoc, [&](long) { return get(); }, got);
        assoc_get_s = seconds_since(t0);
        assoc_host_cpu = cpu_seconds(host.pid()) - host_cpu0;
        assoc_mgr_cpu = cpu_seconds() - mine_cpu0;
        assoc_host_kb = double(rss_kib(host.pid()) - host0) * 1.024 / double(n_assoc);
        assoc_mgr_kb = double(rss_kib() - mine0) * 1.024 / double(n_assoc);
        if (!ok) {
            std::printf("M-GETs over %ld associations failed\n", n_assoc);
            return false;
        }
        std::printf("associations: %ld opened with one M-GET each in %.2f s; one M-GET on all "
                    "at once answered in %.2f s; %.1f KB per association in the host, %.1f KB "
                    "in this manager; CPU over that round: host %.2f s, this manager %.2f s\n",
                    n_assoc, assoc_open_s, assoc_get_s, assoc_host_kb, assoc_mgr_kb,
                    assoc_host_cpu, assoc_mgr_cpu);
        return true;
    };

    // Access control on beside off (two hosts of their own).
    const long ace_objects = arg(argc, argv, "ace-objects", 100000);
    const long ace_answered = arg(argc, argv, "ace-answered", 2000);
    if (arg(argc, argv, "ace-only", 0)) {
        const std::vector<Row> a = ace_rows(prog, host.wrapper, ops, ace_objects, ace_answered);
        host.stop();
        if (a.empty()) return 1;
        print_rows(a);
        std::fflush(nullptr);
        _exit(0);
    }

    if (arg(argc, argv, "writes-only", 0)) {
        // The synced write rows alone, after --associations were opened (none unless given).
        if (!open_associations(arg(argc, argv, "associations", 0)) || !writes()) return 1;
        std::vector<Row> w;
        w.push_back({"M-CREATE/s, one at a time", fmt("%.0f", create_rate),
                     fmt("%.0f fdatasync", floor), floor > 0 ? fmt("%.2f", create_rate / floor) : "-",
                     ">= 0.8 of the floor", judge(floor > 0 ? create_rate / floor : 0, 0.8)});
        w.push_back({"M-CREATE/s, 32 in flight", fmt("%.0f", in_flight[0]), "", "", ""});
        w.push_back({"M-CREATE/s, 100 associations", fmt("%.0f", in_flight[1]), "", "",
                     ">= 10000", judge(in_flight[1], 10000)});
        w.push_back({"  host CPU per M-CREATE, us", fmt("%.0f", in_flight_cpu_us[1]), "", "", ""});
        w.push_back({"    of which in the kernel, us", fmt("%.0f", in_flight_sys_us[1]), "", "", ""});
        w.push_back({"M-DELETE/s, one at a time", fmt("%.0f", delete_rate), "", "", ""});
        w.push_back({"populate synced, s", fmt("%.1f", synced_pop_s),
                     fmt("%.0f objects", double(synced_populate)), "", "<= 15 s at 100000",
                     synced_populate == 100000 ? judge(synced_pop_s, 15, false)
                                               : "not judged below 100000"});
        print_rows(w);
        host.stop();
        std::fflush(nullptr);
        _exit(0);
    }

    // --objects-only=1: the rows of the N objects alone (populate, scoped, memory, chains,
    // restart), then the peer's.
    const bool objects_only = arg(argc, argv, "objects-only", 0) != 0;
    if (!objects_only) {
    // get, beside the port alone
    const GetOfG1 get_g1;
    // A reply of three PDUs: the two objects below g1 as linked replies, then the end;
    // measured in the same slices as the one-PDU get.
    for (const char* child : {"l1", "l2"})
        if (hosttest::joined(mgr.exchange(to, hosttest::perf_create({"g1", child}, "x")).replies)
                .rfind("create response", 0) != 0) {
            std::printf("creating %s failed\n", child);
            return 1;
        }
    const GetOfG1 linked_get(MessScope(NTH_LEVEL, 1));
    const GetRows g = single_get(to, host.pid(), theirs, ops, &linked_get);
    if (!g.engine.ok) {
        std::printf("a get did not answer once\n");
        return 1;
    }
    const double paired = 5.0 * double(ops);  // requests of each kind in single_get
    const double get_rate = paired / g.engine.seconds;
    const double port_rate = g.port.ok ? paired / g.port.seconds : 0;
    auto us_each = [paired](double s) { return s * 1e6 / paired; };
    std::printf("get: %.0f M-GET of one attribute per second; the port alone %.0f (5 rounds of "
                "%ld each, in turns by slices of %ld with the raw TCP ping-pong)\n",
                get_rate, port_rate, ops, kSlice);
    std::printf("get: CPU per M-GET: engine host %.1f us, the port's agent %.1f us; this "
                "manager %.1f us against the engine, %.1f us against the port\n",
                us_each(g.engine.peer_cpu), us_each(g.port.peer_cpu),
                us_each(g.engine.manager_cpu), us_each(g.port.manager_cpu));
    // The engine answers through the same port and does more: faster than the port alone
    // is a fault of the measurement.
    const double r_port_alone = port_rate > 0 ? get_rate / port_rate : 0;
    rows.push_back({"single-attribute M-GET/s", fmt("%.0f", get_rate),
                    fmt("%.0f port alone", port_rate),
                    port_rate > 0 ? fmt("%.2f", r_port_alone) : "-", ">= 0.9 of the port",
                    r_port_alone > 1 ? "ABOVE THE PORT ALONE: a fault of the measurement"
                                     : judge(r_port_alone, 0.9)});
    rows.push_back({"  CPU per M-GET, us", fmt("%.1f host", us_each(g.engine.peer_cpu)),
                    fmt("%.1f port's agent", us_each(g.port.peer_cpu)), "", ""});
    rows.push_back({"  manager CPU per M-GET, us", fmt("%.1f", us_each(g.engine.manager_cpu)),
                    fmt("%.1f", us_each(g.port.manager_cpu)), "", ""});
    // Allocations and error frames per M-GET, each side counted in a process of its own.
    const PerGet counted = count_per_get(prog, host.wrapper, ops);
    auto count_text = [](double v) { return v >= 0 ? fmt("%.1f", v) : std::string("-"); };
    std::printf("get: per M-GET, engine host %s allocations and %s error frames; the port's "
                "agent %s allocations and %s error frames\n",
                count_text(counted.host_allocs).c_str(), count_text(counted.host_frames).c_str(),
                count_text(counted.agent_allocs).c_str(), count_text(counted.agent_frames).c_str());
    rows.push_back({"  allocations per M-GET", count_text(counted.host_allocs),
                    count_text(counted.agent_allocs) + " port's agent",
                    counted.host_allocs > 0 && counted.agent_allocs > 0
                        ? fmt("%.2f", counted.host_allocs / counted.agent_allocs)
                        : "-",
                    "<= 12", counted.host_allocs < 0 ? "not measured"
                                                     : judge(counted.host_allocs, 12, false)});
    rows.push_back({"  error frames per M-GET", count_text(counted.host_frames),
                    count_text(counted.agent_frames) + " port's agent", "", "0 (errors as values)",
                    counted.host_frames < 0 ? "not measured"
                                            : judge(counted.host_frames, 0, false)});
    rows.push_back({"  instructions per M-GET", "-", "-", "", "",
                    "not measured in this run (no hardware counter; VX_BENCH_WRAP=callgrind)"});
    // Round trips beside a raw TCP ping-pong of the same arrangement (the peer on the
    // host's CPU, this process on its own), measured in the same rounds. The floor is the
    // one that wakes as the manager does; a ratio below 1 beats the floor and is a fault
    // of the measurement, flagged and not judged.
    const double raw_rtt = g.raw_epoll, raw_read = g.raw_read;
    const double get_rtt = 1.0 / get_rate, port_rtt = port_rate > 0 ? 1.0 / port_rate : 0;
    auto rtt_text = [](double s) { return s > 0 ? fmt("%.1f us", s * 1e6) : std::string("failed"); };
    std::printf("raw TCP: %s a round trip of %ld octets each way waking in epoll_wait as the "
                "manager does, %s asleep in read() (paired with the M-GETs as above)\n",
                rtt_text(raw_rtt).c_str(), benchutil::kRawOctets, rtt_text(raw_read).c_str());
    auto floor_ratio = [](double ours, double floor) {
        return ours > 0 && floor > 0 ? ours / floor : -1;
    };
    auto floor_verdict = [](double r, double goal) {
        if (r < 0) return std::string("not measured");
        if (r < 1) return std::string("BELOW THE FLOOR: a fault of the measurement");
        return judge(r, goal, false);
    };
    const double r_get = floor_ratio(get_rtt, raw_rtt), r_port = floor_ratio(port_rtt, raw_rtt);
    const double r_get_read = floor_ratio(get_rtt, raw_read),
                 r_port_read = floor_ratio(port_rtt, raw_read);
    std::printf("raw TCP: M-GET round trip %.2f of the floor (%.2f of the read() ping-pong), the "
                "port alone %.2f (%.2f)%s\n",
                r_get, r_get_read, r_port, r_port_read,
                (r_get >= 0 && r_get < 1) || (r_port >= 0 && r_port < 1)
                    ? "; BELOW THE FLOOR: a fault of the measurement"
                    : "");
    rows.push_back({"M-GET round trip, us", fmt("%.1f", get_rtt * 1e6),
                    raw_rtt > 0 ? fmt("%.1f raw TCP", raw_rtt * 1e6) : "-",
                    r_get >= 0 ? fmt("%.2f", r_get) : "-", "<= 2 of raw TCP",
                    floor_verdict(r_get, 2)});
    rows.push_back({"  the port alone, us", port_rtt > 0 ? fmt("%.1f", port_rtt * 1e6) : "-",
                    raw_rtt > 0 ? fmt("%.1f raw TCP", raw_rtt * 1e6) : "-",
                    r_port >= 0 ? fmt("%.2f", r_port) : "-", "<= 1.3 of raw TCP",
                    floor_verdict(r_port, 1.3)});
    rows.push_back({"  raw TCP asleep in read(), us", raw_read > 0 ? fmt("%.1f", raw_read * 1e6) : "-",
                    raw_rtt > 0 ? fmt("%.1f epoll-woken", raw_rtt * 1e6) : "-",
                    floor_ratio(raw_read, raw_rtt) >= 0 ? fmt("%.2f", raw_read / raw_rtt) : "-",
                    "", ""});
    const GetLoop& linked = g.linked;
    if (!linked.ok) {
        std::printf("a scoped get did not answer with three PDUs\n");
        return 1;
    }
    const double linked_rate = paired / linked.seconds;
    std::printf("linked: %.0f M-GET answered in 3 PDUs per second; CPU per M-GET: engine host "
                "%.1f us, this manager %.1f us (in the same slices as the one-PDU get)\n",
                linked_rate, us_each(linked.peer_cpu), us_each(linked.manager_cpu));
    // Three PDUs are the one PDU's work and more: a ratio below 1 is a fault of the
    // measurement.
    const double r_linked = get_rate / linked_rate;
    rows.push_back({"M-GET of 3 PDUs, time", fmt("%.1f us", 1e6 / linked_rate),
                    fmt("%.1f us one PDU", 1e6 / get_rate), fmt("%.2f", r_linked), "<= 1.2",
                    floor_verdict(r_linked, 1.2)});

    if (arg(argc, argv, "get-only", 0)) {
        print_rows(rows);
        host.stop();
        std::fflush(nullptr);
        _exit(0);
    }

    for (Row& r : ace_rows(prog, host.wrapper, ops, ace_objects, ace_answered))
        rows.push_back(std::move(r));

    if (!open_associations(arg(argc, argv, "associations", 10000))) return 1;

    if (!writes()) return 1;
    }  // !objects_only
    auto t = Clock::now();

    // populate, with commits that do not sync (a bulk load)
    host.kill_now();
    setenv("VX_STORE_SYNC", "0", 1);
    if (!host.start(prog, {"-stored"})) {
        std::printf("the engine host did not start again\n");
        return 1;
    }
    to = host.address();
    mgr.exchange(to, hosttest::perf_create({"bulk"}, "parent"));
    // Chains: objects each below the one before, to depth kChainDepth[k]; what each object
    // of the chain added to a host's heap. The same figure at both depths is memory linear
    // in the depth.
    const ChainBytes chains = chain_bytes(prog, host.wrapper);
    const double* chain_bytes = chains.at;
    auto chain_text = [](double b) { return b > 0 ? fmt("%.0f", b) : std::string("failed"); };
    std::printf("chain: %s bytes per object in a chain %d deep, %s in one %d deep (the host's "
                "heap, counted)\n",
                chain_text(chain_bytes[0]).c_str(), kChainDepth[0], chain_text(chain_bytes[1]).c_str(),
                kChainDepth[1]);

    const long rss_before = rss_kib(host.pid());
    t = Clock::now();
    if (!pipelined(
            {to}, objects, 32,
            [objects](long i) {
                return hosttest::perf_create({"bulk", "n" + std::to_string(i)},
                                             i == objects / 2 ? "match" : "other");
            },
            created)) {
        std::printf("populating failed\n");
        return 1;
    }
    std::printf(
        "populate: %ld objects, %.0f M-CREATE per second with 32 in flight, commits "
        "not synced\n",
        objects, objects / seconds_since(t));
    const long created_in_run = objects + 1;
    const long rss_populated = rss_kib(host.pid());
    // What each object added to the server's resident size (the increment over the
    // populate, so the server's own start-up size is not shared out among the objects).
    const double bytes_each =
        rss_populated > rss_before ? double(rss_populated - rss_before) * 1024.0 / objects : 0;
    std::printf("memory: %.0f bytes resident per object (%ld KiB before the populate, %ld "
                "after)\n",
                bytes_each, rss_before, rss_populated);

    // Past a run's range of identities: a host whose stores are made with ranges of 4
    // identities takes range after range without a restart; every create is answered.
    long small_range_created = 0;
    if (!objects_only) {
        hosttest::HostProcess small;
        small.wrapper = host.wrapper;
        setenv("VX_MOI_IDENTITY_BITS", "2", 1);
        bool up = small.start(prog, {"-stored"});
        unsetenv("VX_MOI_IDENTITY_BITS");
        for (long i = 0; up && i < kSmallRangeCreates; ++i)
            if (hosttest::joined(
                    mgr.exchange(small.address(),
                                 hosttest::perf_create({"r" + std::to_string(i)}, "v"))
                        .replies)
                    .rfind("create response", 0) == 0)
                ++small_range_created;
        std::printf("objects created in one run: %ld in the populating run (a range holds "
                    "%ld identities); %ld of %ld with ranges of 4 identities\n",
                    created_in_run, kRunRange, small_range_created, kSmallRangeCreates);
    }

    // Under a profiler (VX_BENCH_WRAP) the populated host ends by itself, so that the
    // profiler writes what it saw of the populate; the restart then finds a clean log.
    if (!wrap().empty()) {
        host.stop(true);
        if (!host.start(prog, {"-stored"})) {
            std::printf("the engine host did not start again\n");
            return 1;
        }
        to = host.address();
    }

    // scoped get with a filter: equality on the single attribute; objects per second
    auto scoped = [&](const char* when) {
        Asn1Value v, ava, item;
        v = hosttest::perf_text("match");
        ava.start_construct(TAG_CONT(0), 0);
        ava.add_component(hosttest::oid_value(TAG_CONT(0), kPerfSingleAttr));
        ava.add_component(v);
        item.start_construct(TAG_CONT(8), 0);
        item.add_component(ava);
        GetReq* g = hosttest::perf_get({"bulk"}, MessScope(NTH_LEVEL, 1));
        g->filter = item;
        const double cpu0 = cpu_seconds(host.pid());
        auto start = Clock::now();
        auto x = mgr.exchange(to, g, std::chrono::seconds(600));
        double s = seconds_since(start);
        const double cpu = cpu_seconds(host.pid()) - cpu0;
        bool ok = x.final_seen && x.replies.size() == 2;
        std::printf("scoped (%s): %.0f objects examined per second, whole request %.3f s, the "
                    "host's CPU %.2f s\n",
                    when, (objects + 1) / s, s, cpu);
        if (!ok)
            std::printf("    unexpected replies (want the one object and the end): %s\n",
                        hosttest::joined(x.replies).substr(0, 300).c_str());
        return ok ? (objects + 1) / s : 0.0;
    };
    const double scoped_mem = scoped("in memory");
    const long rss_mem = rss_kib(host.pid());
    std::printf("rss: %ld KiB resident in the server with %ld objects\n", rss_mem, objects + 2);

    // gets of a different object each time, beside the same object each time
    const SpreadRows spread = spread_gets(to, host.pid(), objects, ops);
    if (spread.spread.ok && spread.same.ok)
        std::printf("get of any object: host CPU per M-GET %.1f us a different object each time, "
                    "%.1f us the same object (in user mode %.1f us and %.1f us; round trip %.1f "
                    "us, p99 %.0f us; the same %.1f us, p99 %.0f us; best of 5 alternating rounds "
                    "of %ld)\n",
                    spread.spread.host_us, spread.same.host_us, spread.spread.user_us,
                    spread.same.user_us, spread.spread.rtt_us,
                    spread.spread.p99_us, spread.same.rtt_us, spread.same.p99_us, ops);
    else
        std::printf("get of any object: a get did not answer once\n");

    // restart
    host.kill_now();
    if (sync)
        setenv("VX_STORE_SYNC", sync, 1);
    else
        unsetenv("VX_STORE_SYNC");
    t = Clock::now();
    if (!host.start(prog, {"-stored"})) {
        std::printf("the engine host did not start again\n");
        return 1;
    }
    to = host.address();
    auto x = mgr.exchange(to, hosttest::perf_get({"g1"}));
    const double restart = seconds_since(t);
    if (x.replies.size() != 1) {
        std::printf("no answer after the restart\n");
        return 1;
    }
    std::printf(
        "restart: %.3f s from start to the first answer (%ld objects below the "
        "system rebuilt)\n",
        restart, host.stored);
    const double scoped_restart = scoped("after the restart, read back from the page files");
    std::printf("rss: %ld KiB resident in the server after reading them back\n",
                rss_kib(host.pid()));
    host.stop();  // removes the host's folder, which _exit would leave behind

    // The same work on Debian's LDAP server, on the host's CPU.
    double l_add = 0, l_del = 0, l_search = 0, l_search_restart = 0, l_restart = -1;
    long l_rss = -1;
    {  // the server and its folder go at the end of this block (the program ends by _exit)
    ldappeer::Server ldap;
    std::string why;
    if (ldap.start(objects, theirs, why)) {
        ldap.search_bulk();  // the entries into memory, as the engine's are
        double s = ldap.search_bulk();
        l_search = s > 0 ? (objects + 1) / s : 0;
        l_rss = ldap.rss_kib();
        if (!ldap.add_delete(ops, l_add, l_del)) std::printf("ldap: adds or deletes failed\n");
        l_restart = ldap.restart(why);
        s = ldap.search_bulk();
        l_search_restart = s > 0 ? (objects + 1) / s : 0;
        std::printf("ldap: search %.0f entries/s, after a restart %.0f; add %.0f/s, delete "
                    "%.0f/s; restart %.3f s; rss %ld KiB\n",
                    l_search, l_search_restart, l_add, l_del, l_restart, l_rss);
    } else {
        std::printf("ldap: %s\n", why.c_str());
    }
    }
    auto peer = [](double v, const char* unit) {
        return v > 0 ? fmt("%.0f ", v) + unit : std::string("-");
    };
    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? fmt("%.2f", a / b) : "-"; };

    if (!objects_only) {
    rows.push_back({"objects created in one run", fmt("%.0f", double(created_in_run)),
                    fmt("%.0f a run's range", double(kRunRange)),
                    fmt("%.2f", double(created_in_run) / double(kRunRange)), "unbounded"});
    rows.push_back({"  the same, 4 identities a range", fmt("%.0f", double(small_range_created)),
                    fmt("%.0f tried", double(kSmallRangeCreates)), "", "all"});
    rows.push_back({"associations on one process", fmt("%.0f", double(n_assoc)), "", "",
                    "keep"});
    rows.push_back({"  KB per association, host", fmt("%.1f", assoc_host_kb),
                    fmt("%.1f manager", assoc_mgr_kb), "", "keep"});
    rows.push_back({"  one M-GET on all at once, s", fmt("%.2f", assoc_get_s),
                    fmt("%.2f opening them", assoc_open_s), "", "keep"});
    rows.push_back({"  CPU in that round, s", fmt("%.2f host", assoc_host_cpu),
                    fmt("%.2f manager", assoc_mgr_cpu), "", ""});
    rows.push_back({"M-CREATE/s, one at a time", fmt("%.0f", create_rate),
                    fmt("%.0f fdatasync", floor) + ", " + peer(l_add, "LDAP"),
                    ratio(create_rate, floor), ">= 0.8 of the floor",
                    judge(floor > 0 ? create_rate / floor : 0, 0.8)});
    rows.push_back({"M-CREATE/s, 32 in flight", fmt("%.0f", in_flight[0]), "", "", ""});
    rows.push_back({"M-CREATE/s, 100 associations", fmt("%.0f", in_flight[1]), "", "",
                    ">= 10000", judge(in_flight[1], 10000)});
    rows.push_back({"  host CPU per M-CREATE, us", fmt("%.0f", in_flight_cpu_us[1]), "", "", ""});
    rows.push_back({"    of which in the kernel, us", fmt("%.0f", in_flight_sys_us[1]), "", "", ""});
    rows.push_back({"M-DELETE/s, one at a time", fmt("%.0f", delete_rate), peer(l_del, "LDAP"),
                    ratio(delete_rate, floor), "as M-CREATE"});
    rows.push_back({"populate synced, s", fmt("%.1f", synced_pop_s),
                    fmt("%.0f objects", double(synced_populate)), "", "<= 15 s at 100000",
                    synced_populate == 100000 ? judge(synced_pop_s, 15, false)
                                              : "not judged below 100000"});
    }
    // The goals of the rows of the N objects hold at 1,000,000 objects; a smaller run
    // prints its figures unjudged.
    const bool judged = objects >= 1000000;
    auto at_scale = [judged](const std::string& v) {
        return judged ? v : std::string("not judged below 1000000 objects");
    };
    auto peer_ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0; };
    rows.push_back({"scoped M-GET, objects/s", fmt("%.0f", scoped_mem), peer(l_search, "LDAP"),
                    ratio(scoped_mem, l_search), ">= 1.0 of LDAP",
                    at_scale(judge(peer_ratio(scoped_mem, l_search), 1.0))});
    rows.push_back({"the same after a restart", fmt("%.0f", scoped_restart),
                    peer(l_search_restart, "LDAP"), ratio(scoped_restart, l_search_restart),
                    ">= 0.3 of LDAP",
                    at_scale(judge(peer_ratio(scoped_restart, l_search_restart), 0.3))});
    const double kb = rss_mem > 0 ? rss_mem * 1.024 / (objects + 2) : 0;
    const double l_kb = l_rss > 0 ? l_rss * 1.024 / (objects + 2) : 0;
    rows.push_back({"resident KB per object", fmt("%.2f", kb),
                    l_kb > 0 ? fmt("%.2f LDAP", l_kb) : "-", ratio(kb, l_kb), "<= 1",
                    at_scale(judge(kb, 1, false))});
    // The increment per object beside LDAP's per entry (its resident size over its
    // entries) and net-snmp's quoted bytes per table row.
    const double l_bytes = l_rss > 0 ? l_rss * 1024.0 / (objects + 1) : 0;
    rows.push_back({"  bytes added per object", fmt("%.0f", bytes_each),
                    l_bytes > 0 ? fmt("%.0f LDAP", l_bytes) : "-", ratio(bytes_each, l_bytes),
                    "<= 1024", at_scale(judge(bytes_each, 1024, false))});
    rows.push_back({"  the same in vx_zuz", "-", "", "", "<= 1024",
                    "not measured here (vx_zuz holds no bulk objects)"});
    rows.push_back({"", "", fmt("%.0f net-snmp (quoted)", kSnmpBytesPerRow),
                    ratio(bytes_each, kSnmpBytesPerRow), ""});
    rows.push_back({"  chain, bytes per object",
                    chain_bytes[1] > 0 ? fmt("%.0f", chain_bytes[1]) : std::string("failed"),
                    (chain_bytes[0] > 0 ? fmt("%.0f ", chain_bytes[0]) : std::string("failed ")) +
                        fmt("at depth %.0f", kChainDepth[0]),
                    ratio(chain_bytes[1], chain_bytes[0]),
                    fmt("1.00 at depth %.0f (linear)", kChainDepth[1])});
    const bool spread_ok = spread.spread.ok && spread.same.ok;
    rows.push_back({"M-GET, any object, host CPU us", spread_ok ? fmt("%.1f", spread.spread.host_us) : "-",
                    spread_ok ? fmt("%.1f same object", spread.same.host_us) : "-",
                    spread_ok ? fmt("%.2f", spread.spread.host_us / spread.same.host_us) : "-",
                    "<= 1.5 at 1000000",
                    at_scale(spread_ok ? judge(spread.spread.host_us / spread.same.host_us, 1.5, false)
                                       : "not measured")});
    rows.push_back({"  of which in user mode, us", spread_ok ? fmt("%.1f", spread.spread.user_us) : "-",
                    spread_ok ? fmt("%.1f same object", spread.same.user_us) : "-",
                    spread_ok && spread.same.user_us > 0
                        ? fmt("%.2f", spread.spread.user_us / spread.same.user_us)
                        : "-",
                    ""});
    rows.push_back({"restart to first answer, s", fmt("%.3f", restart),
                    l_restart > 0 ? fmt("%.3f LDAP", l_restart) : "-", ratio(restart, l_restart),
                    "<= 1 at 1000000", at_scale(judge(restart, 1, false))});
    rows.push_back({"64 M-GETs on one object, stand-in", "-", "", "", ">= 0.6 of direct",
                    "measured by hi_ops_bench"});

    std::printf("\nsummary at %ld objects, %ld operations a row\n", objects, ops);
    print_rows(rows);
    std::fflush(nullptr);
    _exit(0);
}
