// The request engine with its objects on page files, measured from a manager process
// over loopback against the engine host (vx_engine_host -stored), each pinned to a CPU
// of its own (the host with taskset, this process with sched_setaffinity):
//
//   get       M-GET of one attribute of one object (round trips per second), beside the
//             same M-GETs answered by the CMIS port alone (port_rtt's agent, no engine)
//   linked    M-GET of the two objects below it, answered in three PDUs (two linked
//             replies and the end), and its time beside the one-PDU get
//   create    M-CREATE of persistent objects, one at a time (per second), beside the
//             floor of a synced commit: 4 KiB written and fdatasync'ed in the same folder
//   delete    M-DELETE of them (per second)
//   populate  M-CREATE of N objects below one object, 32 requests in flight (per second)
//   scoped    M-GET of the first level below that object with a filter that holds for
//             one object: objects examined per second and the time of the whole request,
//             with the objects in memory and again right after a restart (read back from
//             the page files)
//   rss       the server's resident size with the N objects in memory
//   restart   SIGKILL, then the time from starting the host again until the first
//             request is answered
//
//   engine_bench [--objects=N] [--ops=N]      (defaults 100000 and 2000)
//
// Commits sync their files unless VX_STORE_SYNC=0 is set in the environment (the host
// inherits it), except while populating, a bulk load that never syncs. The figures are
// printed, one per line; there are no pass/fail targets.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "pin_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;
using hosttest::Manager;

long arg(int argc, char** argv, const char* name, long dflt) {
    std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return std::atol(argv[i] + prefix.size());
    return dflt;
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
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

// Sends the requests that `make(i)` builds for i in [0, n) with up to `window` in
// flight; false when a reply does not start with what `want(i)` says or none comes.
template <class Make, class Want>
bool pipelined(const Address& host, long n, long window, Make make, Want want) {
    Manager& mgr = Manager::get();
    std::vector<std::pair<Manager::Exchange*, long>> flight;
    long next = 0;
    bool ok = true;
    while (ok && (next < n || !flight.empty())) {
        while (next < n && long(flight.size()) < window) {
            flight.emplace_back(mgr.send(host, make(next)), next);
            ++next;
        }
        Manager::Exchange* first = flight.front().first;
        if (!Manager::wait_final(*first, std::chrono::seconds(60))) return false;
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

// The floor of a synced commit: 4 KiB written in place and fdatasync'ed, again and again,
// in `dir` (per second, over `n` rounds).
double fdatasync_floor(const std::string& dir, long n) {
    std::string path = dir + "/fdatasync_floor";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    std::vector<char> page(4096, 'x');
    auto t = Clock::now();
    long done = 0;
    for (; done < n; ++done)
        if (pwrite(fd, page.data(), page.size(), 0) != long(page.size()) || fdatasync(fd) != 0)
            break;
    double rate = done / seconds_since(t);
    close(fd);
    unlink(path.c_str());
    return done == n ? rate : 0;
}

// The CMIS port alone: the same M-GETs answered at once by port_rtt's agent (libvxmpa,
// no engine), pinned like the host; per second, or 0 when the agent did not come up.
double port_alone_rate(int cpu, long ops) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return 0;
    pid_t pid = fork();
    if (pid == 0) {
        if (cpu >= 0) benchpin::pin(cpu);
        dup2(in[0], 3);
        dup2(out[1], 4);
        const char* prog = VX_BENCH_BIN_DIR "/port_rtt";
        execl(prog, "port_rtt", "--agent", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    unsigned short port = 0;
    double rate = 0;
    if (read(out[0], &port, sizeof port) == long(sizeof port) && port) {
        Address to(Address::PRIM, 2, stacktest::loopback_paddr(port));
        Manager& mgr = Manager::get();
        auto t = Clock::now();
        long i = 0;
        for (; i < ops; ++i)
            if (mgr.exchange(to, hosttest::perf_get({"g1"})).replies.size() != 1) break;
        if (i == ops) rate = ops / seconds_since(t);
    }
    close(in[1]);  // the agent ends when its control channel closes
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const long objects = arg(argc, argv, "objects", 100000);
    const long ops = arg(argc, argv, "ops", 2000);
    setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
    setenv("VX_ASN1_MODULE_DIR", VX_BENCH_STANDARDS, 1);

    // This process on the quietest CPU, the host on another one.
    hosttest::HostProcess host;
    int mine = benchpin::quietest_cpu();
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    int theirs = -1;
    for (int c = 0; c < CPU_SETSIZE && theirs < 0; ++c)
        if (CPU_ISSET(c, &set) && c != mine) theirs = c;
    if (mine >= 0) benchpin::pin(mine);
    if (theirs >= 0 && on_path("taskset")) {
        host.wrapper = {"taskset", "-c", std::to_string(theirs)};
        std::printf("pinned: manager on CPU %d, engine host on CPU %d (taskset)\n", mine, theirs);
    } else {
        std::printf("not pinned: %s\n", theirs < 0 ? "one CPU only" : "taskset is missing");
    }
    const char* sync_env = std::getenv("VX_STORE_SYNC");
    const std::string sync_text = sync_env ? sync_env : "";
    const char* sync = sync_env ? sync_text.c_str() : nullptr;
    std::printf("commits sync their files: %s\n",
                sync && std::strcmp(sync, "0") == 0 ? "no" : "yes");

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

    // get
    auto t = Clock::now();
    for (long i = 0; i < ops; ++i)
        if (mgr.exchange(to, hosttest::perf_get({"g1"})).replies.size() != 1) {
            std::printf("a get did not answer once\n");
            return 1;
        }
    const double get_rate = ops / seconds_since(t);
    const double port_rate = port_alone_rate(theirs, ops);
    std::printf("get: %.0f M-GET of one attribute per second; the port alone %.0f, ratio %.2f\n",
                get_rate, port_rate, port_rate > 0 ? get_rate / port_rate : 0.0);

    // A reply of three PDUs: the two objects below g1 as linked replies, then the end.
    for (const char* child : {"l1", "l2"})
        if (hosttest::joined(mgr.exchange(to, hosttest::perf_create({"g1", child}, "x")).replies)
                .rfind("create response", 0) != 0) {
            std::printf("creating %s failed\n", child);
            return 1;
        }
    t = Clock::now();
    for (long i = 0; i < ops; ++i)
        if (mgr.exchange(to, hosttest::perf_get({"g1"}, MessScope(NTH_LEVEL, 1))).replies.size() !=
            3) {
            std::printf("a scoped get did not answer with three PDUs\n");
            return 1;
        }
    const double linked_rate = ops / seconds_since(t);
    std::printf("linked: %.0f M-GET answered in 3 PDUs per second, %.2fx the time of the one-PDU get\n",
                linked_rate, get_rate / linked_rate);

    // create and delete, one at a time
    t = Clock::now();
    for (long i = 0; i < ops; ++i) {
        auto x = mgr.exchange(to, hosttest::perf_create({"c" + std::to_string(i)}, "v"));
        if (hosttest::joined(x.replies).rfind("create response", 0) != 0) {
            std::printf("create %ld: %s\n", i, hosttest::joined(x.replies).c_str());
            return 1;
        }
    }
    const double create_rate = ops / seconds_since(t);
    const double floor = fdatasync_floor(host.dir(), ops);
    std::printf("create: %.0f M-CREATE per second; the folder's write+fdatasync floor %.0f, "
                "ratio %.2f\n",
                create_rate, floor, floor > 0 ? create_rate / floor : 0.0);
    t = Clock::now();
    for (long i = 0; i < ops; ++i) {
        auto x = mgr.exchange(to, hosttest::perf_delete({"c" + std::to_string(i)}));
        if (hosttest::joined(x.replies).rfind("delete response", 0) != 0) {
            std::printf("delete %ld: %s\n", i, hosttest::joined(x.replies).c_str());
            return 1;
        }
    }
    const double delete_rate = ops / seconds_since(t);
    std::printf("delete: %.0f M-DELETE per second, ratio %.2f to the floor\n", delete_rate,
                floor > 0 ? delete_rate / floor : 0.0);

    // populate, with commits that do not sync (a bulk load)
    host.kill_now();
    setenv("VX_STORE_SYNC", "0", 1);
    if (!host.start(prog, {"-stored"})) {
        std::printf("the engine host did not start again\n");
        return 1;
    }
    to = host.address();
    mgr.exchange(to, hosttest::perf_create({"bulk"}, "parent"));
    t = Clock::now();
    if (!pipelined(
            to, objects, 32,
            [objects](long i) {
                return hosttest::perf_create({"bulk", "n" + std::to_string(i)},
                                             i == objects / 2 ? "match" : "other");
            },
            [](long) { return std::string("create response"); })) {
        std::printf("populating failed\n");
        return 1;
    }
    std::printf(
        "populate: %ld objects, %.0f M-CREATE per second with 32 in flight, commits "
        "not synced\n",
        objects, objects / seconds_since(t));

    // scoped get with a filter: equality on the single attribute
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
        auto start = Clock::now();
        auto x = mgr.exchange(to, g, std::chrono::seconds(600));
        double s = seconds_since(start);
        bool ok = x.final_seen && x.replies.size() == 2;
        std::printf("scoped (%s): %.0f objects examined per second, whole request %.3f s\n", when,
                    (objects + 1) / s, s);
        if (!ok)
            std::printf("    unexpected replies (want the one object and the end): %s\n",
                        hosttest::joined(x.replies).substr(0, 300).c_str());
        return ok;
    };
    scoped("in memory");
    std::printf("rss: %ld KiB resident in the server with %ld objects\n", rss_kib(host.pid()),
                objects + 2);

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
    double restart = seconds_since(t);
    if (x.replies.size() != 1) {
        std::printf("no answer after the restart\n");
        return 1;
    }
    std::printf(
        "restart: %.3f s from start to the first answer (%ld objects below the "
        "system rebuilt)\n",
        restart, host.stored);
    scoped("after the restart, read back from the page files");
    std::printf("rss: %ld KiB resident in the server after reading them back\n",
                rss_kib(host.pid()));
    host.stop();  // removes the host's folder, which _exit would leave behind
    std::fflush(nullptr);
    _exit(0);
}
