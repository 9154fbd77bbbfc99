// The 3GPP class cache: the start-up load of 50, 200 and 500 classes from a repository
// double that answers each request after 1 ms (requests per class, CPU beside wall time,
// and the floor of one round trip per request); and the naming questions get_rdn and
// get_subordinate_class at 5,000 classes and 10,000 bindings beside a bare scan of the
// binding table (the walk they make). Last, `load system` against the real servers beside
// their own answer times, measured from a capture of the same run.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "MdrSubr3gpp.h"
#include "mdr_x721_linked.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Message.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"
#include "x3gpp_test_support.h"

using namespace x3gpp;

namespace {

const std::string kArc = "1.3.6.1.4.1.32473.86.1000.";
int g_classes = 0;  // classes of the double's world: c0 names c1 .. c(n-1)
std::atomic<long> g_requests{0};

Oid cls(int n) { return Oid((kArc + "3." + std::to_string(n)).c_str()); }
Oid nbo(int n) { return Oid((kArc + "6." + std::to_string(n)).c_str()); }
Oid attr(int n) { return Oid((kArc + "7." + std::to_string(n)).c_str()); }

std::string dotted(const Oid& o) {
    char t[256];
    o.format(t, sizeof t);
    return t;
}
int number_of(const Oid& o) {
    std::string t = dotted(o);
    return std::atoi(t.substr(t.rfind('.') + 1).c_str());
}

Asn1Value seq(const std::vector<Asn1Value>& items, const Asn1Tag& tag = TAG_SEQ) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& i : items) v.add_component(i);
    return v;
}
Asn1Value octets(const std::string& s, const Asn1Tag& tag = TAG_OCTSTR) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}
Asn1Value oidv(const Oid& o, const Asn1Tag& tag = TAG_OID) {
    Asn1Value v;
    v.encode_oid(tag, o);
    return v;
}

bool names(const DataUnit& name, Oid& oid) {
    std::string s(reinterpret_cast<const char*>(static_cast<const unsigned char*>(name)), name.size());
    size_t at = s.find("\":c");
    if (at == std::string::npos) return false;
    oid = cls(std::atoi(s.c_str() + at + 3));
    return true;
}

// The answer for one request of the double's world.
Asn1Value answer(const Oid& action, const Asn1Value& arg) {
    const Oid c = x3gpp_test::requested_class(arg);
    const int n = number_of(c);
    const std::string a = dotted(action);
    if (a.ends_with(".1057")) {
        std::vector<Asn1Value> out;
        if (n == 0)
            for (int i = 1; i < g_classes; ++i)
                out.push_back(seq({octets("c" + std::to_string(i), TAG_CONT(0)), octets("B", TAG_CONT(1)),
                                   octets(dotted(nbo(i)), TAG_CONT(2)), seq({})}));
        return seq(out);
    }
    if (a.ends_with(".1072"))
        return seq(n == 0 ? std::vector<Asn1Value>{}
                          : std::vector<Asn1Value>{seq({octets("b", TAG_CONT(0)), octets(dotted(nbo(n)), TAG_CONT(1)),
                                                        octets(dotted(attr(1)), TAG_CONT(2))})});
    if (a.ends_with(".1069")) return seq({});
    Asn1Value null;
    null.encode_null(TAG_NULL);
    Asn1Value props = seq({}, TAG_SET);
    return seq({oidv(c, TAG_CONT(0)), seq({}),
                seq({seq({oidv(attr(1), TAG_CONT(0)), seq({}), seq({octets(""), octets("GraphicString")}), props, null,
                          null})}),
                seq({}), seq({})});
}

// The double: every request answered after 1 ms, from a timer.
MessageSAP* g_double = nullptr;
void send_later(void* msg, void*) {
    Message* r = static_cast<Message*>(msg);
    if (!g_double->send(r)) Message::delete_message(r);
}
void on_request(void*, void*) {
    Message* m = nullptr;
    while (g_double->receive_request(m)) {
        MessagePtr req(m);
        ++g_requests;
        auto* a = static_cast<ActionReq*>(req.get());
        auto* r = static_cast<ActionRes*>(Message::new_message(MessType::ActionRes));
        r->id = req->id;
        r->src = req->dst;
        r->dst = req->src;
        r->action_type = a->action_type;
        Oid action;
        a->action_type.decode_oid(action);
        r->action_reply = answer(action, a->action_info);
        post_timer(Timer(1, 0, send_later, r));
    }
}

void setup_double() {
    static bool done = [] {
        create_kern_sap_pair(&MIS_SAP, &g_double);
        g_double->request_cb = Callback(on_request, nullptr);
        OidNameRegistry::register_n2o(&names);
        return true;
    }();
    (void)done;
}

void clear_cache() {
    for (const Oid& o : mit_class_snapshot()) delete MT_BaseOC::find_class(o);
    for (MT_BaseNBI* b : mit_binding_snapshot()) delete b;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_InitAt1msLatency(benchmark::State& state) {
    setup_double();
    g_classes = static_cast<int>(state.range(0));
    long requests = 0;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clear_cache();
        g_requests = 0;
        state.ResumeTiming();
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        MdrSubr_3gpp::init(MIS_SAP, RWCString("\"B\":c0"));
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += cpu_seconds() - c0;
        requests += g_requests;
    }
    const double iters = static_cast<double>(state.iterations());
    state.counters["requests_per_class"] = static_cast<double>(requests) / iters / g_classes;
    state.counters["cpu_over_wall"] = cpu / wall;
    // One round trip of 1 ms per request, one after another.
    state.counters["floor_ms"] = static_cast<double>(requests) / iters;
}
BENCHMARK(BM_InitAt1msLatency)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(2);

// 5,000 classes below 50 superiors (100 each), 10,000 bindings: each class named twice.
void build_naming_world() {
    static bool done = [] {
        clear_cache();
        std::vector<MT_BaseOC*> c;
        for (int i = 0; i < 5000; ++i) {
            c.push_back(new MT_BaseOC(cls(i), 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, nullptr, DataUnit()));
            c.back()->enter_subords_in_cache(1);
        }
        for (int b = 0; b < 10000; ++b) {
            Oid naming = attr(b % 7);
            new MT_BaseNBI(nbo(b), *c[b % 50], *c[50 + (b % 4950)], &naming, NBP_CREATE_OK, 1, 0, 0, nullptr);
        }
        return true;
    }();
    (void)done;
}

void BM_GetRdn(benchmark::State& state) {
    build_naming_world();
    int i = 0;
    for (auto _ : state) {
        Asn1Value naming;
        benchmark::DoNotOptimize(MdrSubr_3gpp::get_rdn(cls(i % 50), cls(50 + (i % 4950)), naming));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetRdn)->Unit(benchmark::kMicrosecond);

void BM_GetSubordinateClass(benchmark::State& state) {
    build_naming_world();
    int i = 0;
    Asn1Value naming;
    naming.encode_oid(TAG_OID, attr(3));
    for (auto _ : state) {
        Oid sub;
        benchmark::DoNotOptimize(MdrSubr_3gpp::get_subordinate_class(cls(i % 50), naming, sub));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetSubordinateClass)->Unit(benchmark::kMicrosecond);

// The peer: one bare scan of the binding table for the bindings below a superior.
void BM_BareBindingScan(benchmark::State& state) {
    build_naming_world();
    int i = 0;
    for (auto _ : state) {
        struct Ctx {
            Oid sup;
            int hits = 0;
        } ctx{cls(i % 50)};
        MT_BaseNBI::nb_table.traverse(
            +[](Oid*, MT_BaseNBI* b, void* arg) {
                auto* x = static_cast<Ctx*>(arg);
                x->hits += b->check_sup(x->sup, nullptr);
                return true;
            },
            &ctx);
        benchmark::DoNotOptimize(ctx.hits);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareBindingScan)->Unit(benchmark::kMicrosecond);

// `load system` through the class cache against the real servers: vx_mdr loaded with X.721,
// X.723, "VX GMI" and "VX MPA", vx_login and the stand-in, with the test adapter as the
// cache's program (each iteration a new adapter, so an empty cache). Beside it, in the same
// run, the servers' own answer time: loopback is captured while the cache loads, and for
// each connection to vx_mdr or to the stand-in the span from a request's first segment to
// the first segment of its answer counts; the spans of all connections are joined (a
// query the stand-in relays to vx_mdr lies inside the stand-in's span), so the sum is the
// time in which a server held the adapter's request.
struct Span {
    double from, to;
};

class RealWorld {
  public:
    RealWorld() : servers(VX_BENCH_BIN_DIR, VX_BENCH_X3GPP_ASN1, VX_BENCH_STANDARDS) {
        if (!servers.ok) {
            why = servers.why;
            return;
        }
        const std::string dir = servers.dir.path;
        for (const auto& [doc, file] : {std::pair<std::string, std::string>{"VX GMI", "vx-gmi-application.gdmo"},
                                        {"VX MPA", "vx-mpa.gdmo"}}) {
            const std::string load = std::string(VX_BENCH_BIN_DIR) + "/vx_mdr_load -to 127.0.0.1:" +
                                     std::to_string(servers.mdr.port) + " -d '" + doc + "' " VX_BENCH_MDR_DOCUMENTS
                                     "/" + file + " >" + dir + "/load.out 2>&1";
            if (std::system(load.c_str()) != 0) {
                why = "the load of " + doc + " failed: " + mdrx721::slurp(dir + "/load.out");
                return;
            }
        }
        runtime = dir + "/adapter";
        std::filesystem::create_directories(runtime + "/conf");
        std::filesystem::create_directories(runtime + "/data");
        std::ofstream(runtime + "/conf/vx_3gpp_corba.conf") << "VX_NOTIF_IRP_NC: notif\n";
        std::ofstream(runtime + "/conf/vx_3gpp_corba_oid_name_map.conf") << "1.3.6.1.4.1.32473.86.1;cell;0\n";
        std::ofstream(runtime + "/conf/vx_3gpp_corba_excludes.conf") << "";
        ok = true;
    }
    mdrx721::LinkedServers servers;
    std::string runtime, why;
    bool ok = false;
};

// A child process with its standard input and output on pipes.
class Proc {
  public:
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& err) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (e >= 0) dup2(e, 2);
            for (const std::string& kv : env) putenv(strdup(kv.c_str()));
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        return pid_ > 0;
    }
    // The first line that starts with `head`, or "" when none came within the bound.
    std::string wait_line(const std::string& head, std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        std::string line;
        for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
            if (!stacktest::read_line(out_, text_, line,
                                      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)))
                return "";
            if (line.rfind(head, 0) == 0) return line;
        }
        return "";
    }
    bool send_line(const std::string& l) {
        const std::string t = l + "\n";
        return write(in_, t.data(), t.size()) == static_cast<ssize_t>(t.size());
    }
    // Ends the child (its end of standard input first, then SIGTERM) and reaps it.
    void stop(int sig = SIGTERM) {
        if (in_ >= 0) close(in_);
        in_ = -1;
        if (pid_ > 0) {
            kill(pid_, sig);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        if (out_ >= 0) close(out_);
        out_ = -1;
    }
    ~Proc() { stop(); }
    // The CPU time of all its threads so far, in seconds (0 when it cannot be read).
    double cpu_seconds() const {
        double ns = 0;
        std::error_code ec;
        for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
            double on_cpu = 0;
            if (std::ifstream(t.path() / "schedstat") >> on_cpu) ns += on_cpu;
        }
        return ns / 1e9;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string text_;
};

// The loopback capture of the two servers' ports, from start() until stop(). dumpcap's
// "Capturing on" comes before packets are surely taken, and what it has not yet read
// from the kernel when it is stopped is lost: the first and last few milliseconds of a
// load went missing that way (about 16 of 108 requests). So the capture is bracketed by
// marks, datagrams to a port of its own the filter takes too: the load starts once the
// first mark is in the file, and the capture stops once the last one is.
class Capture {
  public:
    bool start(const std::string& file, unsigned short mdr, unsigned short mis) {
        file_ = file;
        mdr_ = mdr;
        mis_ = mis;
        mark_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (mark_fd_ < 0 || bind(mark_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(mark_fd_, reinterpret_cast<sockaddr*>(&mark_to_), &len) != 0)
            return false;
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(err[1], 2);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 1);
            const std::string filter = "tcp port " + std::to_string(mdr) + " or tcp port " + std::to_string(mis) +
                                       " or udp port " + std::to_string(ntohs(mark_to_.sin_port));
            execlp("dumpcap", "dumpcap", "-q", "-i", "lo", "-f", filter.c_str(), "-w", file.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(err[1]);
        // dumpcap says "Capturing on ..." once it has opened the interface.
        std::string text, line;
        bool capturing = false;
        while (!capturing && stacktest::read_line(err[0], text, line, std::chrono::seconds(30)))
            capturing = line.find("Capturing on") != std::string::npos;
        // Kept open until dumpcap has ended: it writes its count there when it stops.
        err_ = err[0];
        return capturing && mark("vx-capture-start");
    }
    // Stops the capture: the time in which a server held a request of the adapter (the
    // spans joined) and the number of joined spans (the answers the adapter waited for).
    bool stop(double& servers_seconds, long& answers) {
        if (pid_ <= 0 || !mark("vx-capture-end")) return false;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        close(err_);
        err_ = -1;
        const std::string cmd = "tshark -r '" + file_ + "' -T fields -e frame.time_epoch -e tcp.srcport -e "
                                "tcp.dstport -e tcp.len 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return false;
        std::map<std::pair<unsigned, unsigned>, double> open_since;  // (server, client) -> first request segment
        std::vector<Span> spans;
        char buf[256];
        while (fgets(buf, sizeof buf, p)) {
            double t = 0;
            unsigned src = 0, dst = 0, len = 0;
            if (std::sscanf(buf, "%lf %u %u %u", &t, &src, &dst, &len) != 4 || len == 0) continue;
            const bool to_server = dst == mdr_ || dst == mis_;
            const std::pair<unsigned, unsigned> key = to_server ? std::pair{dst, src} : std::pair{src, dst};
            auto at = open_since.find(key);
            if (to_server) {
                if (at == open_since.end()) open_since[key] = t;
            } else if (at != open_since.end()) {
                spans.push_back({at->second, t});
                open_since.erase(at);
            }
        }
        pclose(p);
        std::remove(file_.c_str());
        std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
        servers_seconds = 0;
        answers = 0;
        double from = 0, to = -1;
        for (const Span& s : spans) {
            if (s.from > to) {
                if (to > from) servers_seconds += to - from;
                ++answers;
                from = s.from;
                to = s.to;
            } else {
                to = std::max(to, s.to);
            }
        }
        if (to > from) servers_seconds += to - from;
        return !spans.empty();
    }
    ~Capture() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (err_ >= 0) close(err_);
        if (mark_fd_ >= 0) close(mark_fd_);
    }

  private:
    // Sends the mark until it is in the capture file (dumpcap writes what it has read from
    // the kernel every fraction of a second), within 30 s. Every packet sent before the
    // mark was taken before it.
    bool mark(const std::string& text) {
        // The folder is watched: dumpcap may not have made the file yet.
        const int watch = inotify_init1(IN_CLOEXEC);
        const std::string folder = std::filesystem::path(file_).parent_path().string();
        if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_MODIFY | IN_CREATE) < 0) {
            if (watch >= 0) close(watch);
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool seen = false;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            // Sent again on each round: one sent before the capture took packets is lost.
            sendto(mark_fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&mark_to_),
                   sizeof mark_to_);
            char drain[64];
            while (recv(mark_fd_, drain, sizeof drain, MSG_DONTWAIT) > 0) {
            }
            pollfd p{watch, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char events[4096];
                (void)!read(watch, events, sizeof events);
            }
            std::ifstream in(file_, std::ios::binary);
            const std::string octets((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            seen = octets.find(text) != std::string::npos;
        }
        close(watch);
        return seen;
    }

    pid_t pid_ = -1;
    int err_ = -1;
    int mark_fd_ = -1;
    sockaddr_in mark_to_{};
    std::string file_;
    unsigned mdr_ = 0, mis_ = 0;
};

void BM_LoadSystemRealServers(benchmark::State& state) {
    // An adapter that died shows as a missing line, not as SIGPIPE on its input.
    signal(SIGPIPE, SIG_IGN);
    // The servers and their folders go when the row ends (its iterations run in one call).
    auto world = std::make_unique<RealWorld>();
    if (!world->ok) {
        state.SkipWithError(("the servers did not start: " + world->why).c_str());
        return;
    }
    const std::string dir = world->servers.dir.path;
    double servers = 0, wall = 0, adapter_cpu = 0;
    long answers = 0;
    for (auto _ : state) {
        Proc adapter;
        const std::string err = dir + "/adapter.err";
        // X3GPP_BENCH_ADAPTER_WRAP: words put before the adapter's command (a profiler; its
        // adapter_cpu_ms is then the wrapper's own).
        std::vector<std::string> argv;
        if (const char* wrap = std::getenv("X3GPP_BENCH_ADAPTER_WRAP")) {
            std::istringstream words(wrap);
            for (std::string w; words >> w;) argv.push_back(w);
        }
        for (const std::string& a : {std::string(VX_BENCH_BIN_DIR) + "/vx_3gpp_test_adapter",
                                     std::to_string(world->servers.mis.port()), std::to_string(vxtest::free_port()),
                                     std::string("1.3.6.1.4.1.32473.86.511")})
            argv.push_back(a);
        if (!adapter.start(argv, {"VX_RUNTIME=" + world->runtime}, err) ||
            adapter.wait_line("READY", std::chrono::seconds(60)).empty()) {
            state.SkipWithError(("the adapter did not start: " + mdrx721::slurp(err)).c_str());
            return;
        }
        Capture cap;
        if (!cap.start(dir + "/load.pcapng", world->servers.mdr.port, world->servers.mis.port())) {
            state.SkipWithError("dumpcap did not start capturing on lo");
            return;
        }
        const double cpu0 = adapter.cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        adapter.send_line("load system");
        const std::string loaded = adapter.wait_line("LOADED", std::chrono::seconds(120));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        adapter_cpu += adapter.cpu_seconds() - cpu0;
        double s = 0;
        long n = 0;
        if (loaded != "LOADED true" || !cap.stop(s, n)) {
            state.SkipWithError(("load system: " + (loaded.empty() ? "no answer" : loaded)).c_str());
            return;
        }
        adapter.send_line("quit");
        adapter.stop();
        state.SetIterationTime(took);
        wall += took;
        servers += s;
        answers += n;
    }
    const double iters = static_cast<double>(state.iterations());
    state.counters["answers"] = static_cast<double>(answers) / iters;
    state.counters["servers_ms"] = servers * 1000 / iters;
    state.counters["over_servers"] = servers > 0 ? wall / servers : 0;
    // The adapter's own work in the load (all its threads), for where the rest goes.
    state.counters["adapter_cpu_ms"] = adapter_cpu * 1000 / iters;
}
BENCHMARK(BM_LoadSystemRealServers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
