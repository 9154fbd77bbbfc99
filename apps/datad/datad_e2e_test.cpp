// vx_datad against the ZUZ server's world: the repository server with the platform's
// documents ("VX Data Collector" among them), the stand-in, vx_login and vx_zuz.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "datad_text.h"
#include "pmi/Album.h"
#include "pmi/Config.h"
#include "pmi/Image.h"
#include "pmi/PMIException.h"
#include "pmi/Platform.h"
#include "zuz_world.h"

namespace {

using mistest::Child;
using zuztest::ZuzWorld;

ZuzWorld* world = nullptr;
Child* server = nullptr;

int DatadE2eRun(const std::vector<std::string>& argv, std::string& out);

// The settings of the world's applications.
std::vector<std::string> DatadE2eEnv() {
    std::vector<std::string> e = world->env(zuztest::current_user());
    e.push_back("VX_MIS_PORT=" + std::to_string(world->mis_port));
    e.push_back("VX_DATAD_DATA_DIR=" + world->fx.dir.path);
    return e;
}

class DatadE2e : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (world) return;
        // A relayed request waits 20 s for the object server's answer, well above what any
        // request here takes: the object server stopped is then told within a test's time.
        world = new ZuzWorld({"VX_MIS_RELAY_TIMEOUT=20"});
        ASSERT_TRUE(world->ok) << world->why;
        // The server's system is the stand-in's (the local host), as the scoped requests
        // relayed to it name their base objects under that system.
        world->write_config(world->mis_port, "", world->local_host);
        server = new Child();
        ASSERT_TRUE(world->start(*server, {}, zuztest::current_user()) && world->ready(*server)) << world->errors();
    }
    // Everything the world started goes, and its folder with it.
    static void TearDownTestSuite();
    static std::vector<std::string> env() { return DatadE2eEnv(); }
    static int run(const std::vector<std::string>& argv, std::string& out) { return DatadE2eRun(argv, out); }
};

// Runs a program of the tree with the world's settings: its exit status and output.
int DatadE2eRun(const std::vector<std::string>& argv, std::string& out) {
    Child c;
    const std::string err = world->fx.dir.path + "/run.err";
    std::filesystem::remove(err);
    if (!c.start(argv, DatadE2eEnv(), "", err)) return -1;
    std::string line;
    while (c.next_line(line, std::chrono::seconds(60))) out += line + "\n";
    int st = c.wait_end(std::chrono::seconds(60));
    out += zuztest::slurp(err);
    return st < 0 ? -1 : zuztest::status_of(st);
}

DataUnit du(const std::string& s) {
    return DataUnit(s.c_str()).copy();
}
std::string text(const DataUnit& d) {
    const unsigned char* p = d;
    return p ? std::string(reinterpret_cast<const char*>(p), d.size()) : std::string();
}

// What the API threw, "name reason"; the exception is freed.
std::string thrown(ExceptionType* x) {
    std::string why = std::string(x->name()) + " " + x->reason();
    delete x;
    return why;
}

Platform* api = nullptr;
// This process as a manager through the stand-in.
Platform& manager() {
    if (api) return *api;
    for (const std::string& kv : world->env(zuztest::current_user())) putenv(strdup(kv.c_str()));
    vx_config.store(strdup("VX_MIS_PORT"), strdup(std::to_string(world->mis_port).c_str()));
    api = new Platform(du("VX"), DataUnit());
    EXPECT_TRUE(api->connect(du("localhost"), du("vx_zuz"), 60.0)) << api->get_error_string();
    return *api;
}

const std::string kCollector = "subsystemId=\"VX-ZUZ\"/dataCollectorId=\"TheDataCollector\"";
// The kernel, below the server's system.
const std::string kKernelDn = "localDistinguishedName: { { { { 2 9 3 5 7 11 }, GraphicString: \"VX-ZUZ\" } } }";
const std::string kVxVersion = "globalForm: { 1 3 6 1 4 1 32473 2 2 2 1 7 4 }";

std::string entry_name(const std::string& id) {
    return kCollector + "/dataCollectorEntryId=\"" + id + "\"";
}

struct EntryValues {
    std::string id;
    std::string request_info;
    long flags = 0, max = 100000, interval = 1;
    std::string file;
    time_t start = 0, stop = 0;
    std::string graphs = "{}";
};

bool create_entry(const EntryValues& e, std::string& why) {
    try {
        Image img(du(entry_name(e.id)), du("dataCollectorEntry"), manager());
        const std::vector<std::pair<std::string, std::string>> values = {
            {"requestInfo", e.request_info},
            {"grapherInfoList", e.graphs},
            {"requestState", "waiting"},
            {"requestFlag", std::to_string(e.flags)},
            {"logFileMaxSize", std::to_string(e.max)},
            {"requestInterval", std::to_string(e.interval)},
            {"logFile", "\"" + e.file + "\""},
            {"requestStart", "\"" + dc_request_time(e.start) + "\""},
            {"requestStop", "\"" + dc_request_time(e.stop) + "\""},
            {"administrativeState", "unlocked"}};
        for (const auto& [a, v] : values) img.set_str(du(a), du(v), du("REPLACE"), 0);
        Image ref;
        if (!img.create(ref, 60.0)) {
            why = img.get_error_string();
            return false;
        }
        return true;
    } catch (ExceptionType* x) {
        why = thrown(x);
        return false;
    }
}

bool set_attr(const std::string& name, const std::string& attr, const std::string& value, std::string& why) {
    try {
        Image img(du(name), DataUnit(), manager());
        img.set_str(du(attr), du(value), du("REPLACE"), 0);
        if (!img.store(60.0)) {
            why = img.get_error_string();
            return false;
        }
        return true;
    } catch (ExceptionType* x) {
        why = thrown(x);
        return false;
    }
}

std::string read_attr(const std::string& name, const std::string& attr) {
    try {
        Image img(du(name), DataUnit(), manager());
        HiDUArray a;
        a.alloc(1);
        a[0] = du(attr);
        if (!img.boot(a, 60.0)) return "(boot failed: " + std::string(img.get_error_string()) + ")";
        return text(img.get_str(du(attr), 0));
    } catch (ExceptionType* x) {
        return "(" + thrown(x) + ")";
    }
}

// Waits (bounded) until the attribute reads `want`; the last value read.
std::string until_attr(const std::string& name, const std::string& attr, const std::string& want,
                       std::chrono::seconds bound = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    std::string got;
    do {
        got = read_attr(name, attr);
        if (got == want) break;
        poll(nullptr, 0, 100);
    } while (std::chrono::steady_clock::now() < deadline);
    return got;
}

// Waits (bounded) until the file holds the text; the file's content, or "".
std::string until_text(const std::string& path, const std::string& what,
                       std::chrono::seconds bound = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    do {
        std::string t = zuztest::slurp(path);
        if (t.find(what) != std::string::npos) return t;
        poll(nullptr, 0, 50);
    } while (std::chrono::steady_clock::now() < deadline);
    return "";
}

// The lines of a text.
std::vector<std::string> lines_of(const std::string& t) {
    std::vector<std::string> out;
    std::istringstream in(t);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string datad_log() {
    return zuztest::slurp(world->fx.dir.path + "/datad.log");
}

// Waits (bounded) until the daemon's log holds `n` lines containing `what`; the log, or "".
std::string until_lines_in_log(const std::string& what, size_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        std::string log = datad_log();
        size_t count = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++count;
        if (count >= n) return log;
        poll(nullptr, 0, 100);
    } while (std::chrono::steady_clock::now() < deadline);
    return "";
}

TEST_F(DatadE2e, ArgumentsAndUsage) {
    // Asked for, the usage alone, on the output; after a word it does not take, on the
    // error stream below a line naming that word (`run` reads the output, then that).
    const struct {
        std::vector<std::string> args;
        const char* refused;
    } cases[] = {{{"-help"}, ""},
                 {{"-debug", "-help"}, ""},
                 {{"-debug", "-host"}, "vx_datad: -host wants the server's host after it\n"},
                 {{"-debug", "word"}, "vx_datad: unknown option \"word\"\n"},
                 {{"x"}, "vx_datad: unknown option \"x\"\n"}};
    for (const auto& c : cases) {
        std::vector<std::string> argv = {mistest::bin("vx_datad")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(run(argv, out), 1) << ::testing::PrintToString(c.args);
        EXPECT_EQ(out, std::string(c.refused) +
                           "Usage: vx_datad [-help] [-debug] [-host <server>]\n     -help  :  Print help message\n"
                           "     -debug :  Turn debug message on\n     -host  :  MIS server\n");
    }
}

// A port that refuses until opened, then passes bytes both ways to the stand-in: the
// stand-in "starts" on it while the daemon is trying.
class LatePort {
  public:
    LatePort() : port_(mdrx721::free_port()) {}
    ~LatePort() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    unsigned short port() const { return port_; }
    bool open(unsigned short target) {
        int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 4) != 0) {
            close(l);
            return false;
        }
        thread_ = std::thread([this, l, target] { serve(l, target); });
        return true;
    }

  private:
    void serve(int l, unsigned short target) {
        std::vector<std::pair<int, int>> pairs;
        while (!stop_) {
            std::vector<pollfd> fds = {{l, POLLIN, 0}};
            for (auto& p : pairs) {
                fds.push_back({p.first, POLLIN, 0});
                fds.push_back({p.second, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                int c = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
                int t = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(target);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (c >= 0 && t >= 0 && connect(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                    pairs.push_back({c, t});
                else {
                    if (c >= 0) close(c);
                    if (t >= 0) close(t);
                }
            }
            for (size_t i = 0; i < pairs.size(); ++i)
                for (int side = 0; side < 2; ++side) {
                    if (!(fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP))) continue;
                    int from = side ? pairs[i].second : pairs[i].first, to = side ? pairs[i].first : pairs[i].second;
                    char buf[8192];
                    ssize_t n = read(from, buf, sizeof buf);
                    if (n <= 0 || write(to, buf, static_cast<size_t>(n)) != n) shutdown(to, SHUT_WR);
                }
        }
        for (auto& p : pairs) {
            close(p.first);
            close(p.second);
        }
        close(l);
    }
    unsigned short port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(DatadE2e, RetriesUntilTheServerAnswers) {
    LatePort late;
    Child d;
    std::vector<std::string> e = env();
    e.push_back("VX_MIS_PORT=" + std::to_string(late.port()));
    e.push_back("VX_DATAD_RETRY_SECONDS=1");
    ASSERT_TRUE(d.start({mistest::bin("vx_datad"), "-debug", "-host", "localhost"}, e, "vx_datad: no connection",
                        world->fx.dir.path + "/late.err"));
    ASSERT_TRUE(late.open(world->mis_port));
    EXPECT_NE(d.wait_line("vx_datad: Success.", std::chrono::seconds(30)), "") << ::testing::PrintToString(d.lines);
    // Connected; the collector is not there yet: message 9, on the error stream, and status 2.
    EXPECT_EQ(zuztest::status_of(d.wait_end(std::chrono::seconds(30))), 2);
    const std::string err = zuztest::slurp(world->fx.dir.path + "/late.err");
    EXPECT_NE(err.find("DataCollector object doesn't exist.\n"), std::string::npos) << err;
}

// A refused connection is said once on standard error, however many attempts; a retry
// of 0 seconds is the smallest pause (one second), not attempts one after the other.
TEST_F(DatadE2e, RetriesWhileNoServerAnswersAndEndsOnSignals) {
    for (int sig : {SIGTERM, SIGABRT}) {
        SCOPED_TRACE(sig);
        Child d;
        std::vector<std::string> e = env();
        e.push_back("VX_MIS_PORT=" + std::to_string(mdrx721::free_port()));
        e.push_back("VX_DATAD_RETRY_SECONDS=0");
        const std::string err = world->fx.dir.path + "/retry" + std::to_string(sig) + ".err";
        ASSERT_TRUE(d.start({mistest::bin("vx_datad"), "-debug", "-host", "localhost"}, e,
                            "vx_datad: Connecting to localhost", err));
        // Three failed attempts, two pauses between them, then the signal. The first line
        // may be read late on a loaded machine; the third is written two pauses after it,
        // so at least a second after it was read unless that read lagged a second more.
        EXPECT_NE(d.wait_line("vx_datad: no connection"), "");
        const auto first = std::chrono::steady_clock::now();
        EXPECT_NE(d.wait_line("vx_datad: no connection"), "");
        EXPECT_NE(d.wait_line("vx_datad: no connection"), "");
        EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::seconds(1));
        int st = d.stop(sig);
        EXPECT_EQ(zuztest::status_of(st), sig == SIGTERM ? 0 : 1);
        const std::string said = zuztest::slurp(err);
        size_t lines = 0;
        for (size_t at = said.find("vx_datad: no connection to localhost: "); at != std::string::npos;
             at = said.find("vx_datad: no connection to localhost: ", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << said;
        EXPECT_NE(said.find("; trying again every 1 s\n"), std::string::npos) << said;
    }
}

// No login daemon on its port: the first connection fails at once (the kernel refuses the
// login's datagram) and says why on standard error; a termination signal ends the daemon
// at once, in a login's wait as anywhere.
TEST_F(DatadE2e, AFirstConnectionNoOneAnswersIsSaidAndASignalEndsIt) {
    std::vector<std::string> e = env();
    e.push_back("VX_LOGIN_SERVER_PORT=" + std::to_string(mdrx721::free_port()));
    e.push_back("VX_DATAD_RETRY_SECONDS=1");
    {
        Child d;
        ASSERT_TRUE(d.start({mistest::bin("vx_datad"), "-debug", "-host", "localhost"}, e,
                            "vx_datad: Connecting to localhost", world->fx.dir.path + "/nologin1.err"));
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_EQ(zuztest::status_of(d.stop(SIGTERM)), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
    }
    Child d;
    const std::string err = world->fx.dir.path + "/nologin2.err";
    ASSERT_TRUE(d.start({mistest::bin("vx_datad"), "-host", "localhost"}, e, "", err));
    const std::string said = until_text(err, "login daemon", std::chrono::seconds(60));
    EXPECT_NE(said.find("vx_datad: no connection to localhost: "), std::string::npos) << said;
    EXPECT_NE(said.find("can't connect to login daemon"), std::string::npos) << said;
    // In the pause or the next attempt's wait.
    EXPECT_EQ(zuztest::status_of(d.stop(SIGTERM)), 0);
}

// An INTEGER to collect: the maximum size of an entry whose request is long over.
const std::string kHolderDn =
    "localDistinguishedName: { { { { 2 9 3 5 7 11 }, GraphicString: \"VX-ZUZ\" } }, "
    "{ { { 1 3 6 1 4 1 32473 2 2 2 24 7 1 }, GraphicString: \"TheDataCollector\" } }, "
    "{ { { 1 3 6 1 4 1 32473 2 2 2 24 7 2 }, GraphicString: \"holder\" } } }";
const std::string kMaxSize = "globalForm: { 1 3 6 1 4 1 32473 2 2 2 24 7 7 }";
const std::string kFlag = "globalForm: { 1 3 6 1 4 1 32473 2 2 2 24 7 6 }";
const std::string kInterval = "globalForm: { 1 3 6 1 4 1 32473 2 2 2 24 7 8 }";

Child* daemon = nullptr;

std::string record_file() {
    return world->fx.dir.path + "/graphs.rec";
}

// The daemon of the tests below, started once (after the setup).
Child& the_daemon() {
    if (daemon) return *daemon;
    std::string out;
    EXPECT_EQ(DatadE2eRun({mistest::bin("vx_datad_setup"), "-mis", "localhost:" + std::to_string(world->mis_port)}, out), 0)
        << out;
    daemon = new Child();
    std::vector<std::string> argv = {mistest::bin("vx_datad"), "-debug", "-host", "localhost"};
    std::vector<std::string> e = DatadE2eEnv();
    e.push_back("VX_DATAD_LOG_FILE=" + world->fx.dir.path + "/datad.log");
    e.push_back("VX_GRAPH_RECORD_FILE=" + record_file());
    e.push_back("VX_GRAPH_FAIL=h2:200");
    EXPECT_TRUE(daemon->start(argv, e, "vx_datad: Success.", world->fx.dir.path + "/datad.err"))
        << zuztest::slurp(world->fx.dir.path + "/datad.err");
    return *daemon;
}

TEST_F(DatadE2e, ACollectorThatIsMissingEndsTheDaemon) {
    ASSERT_EQ(daemon, nullptr) << "runs before the setup";
    std::string out;
    EXPECT_EQ(run({mistest::bin("vx_datad"), "-host", "localhost"}, out), 2) << out;
    EXPECT_NE(out.find("DataCollector object"), std::string::npos) << out;
    std::printf("%s", out.c_str());
}

TEST_F(DatadE2e, AnEntryCollectsIntoItsReportLogAndGraphs) {
    the_daemon();
    std::string why;
    EntryValues holder;
    holder.id = "holder";
    holder.request_info = "{}";
    holder.max = 7;
    holder.file = world->fx.dir.path + "/never.log";
    holder.start = holder.stop = time(nullptr) - 100;
    ASSERT_TRUE(create_entry(holder, why)) << why;

    const std::string report = world->fx.dir.path + "/report.log";
    const std::string data = world->fx.dir.path + "/data.log";
    EntryValues e;
    e.id = "e1";
    e.request_info = "{ { objectInstance " + kKernelDn + ", attributeIds { " + kVxVersion + " } }, { objectInstance " +
                     kHolderDn + ", attributeIds { " + kMaxSize + " } } }";
    e.file = report;
    e.start = time(nullptr);
    e.stop = e.start + 4;
    e.graphs = "{ { host \"h1\", rpcNumber 100 }, { host \"h2\", rpcNumber 200 } }";
    ASSERT_TRUE(create_entry(e, why)) << why;
    // A data-log ring over the same objects, too small for more than two records.
    EntryValues ring = e;
    ring.id = "e3";
    ring.file = data;
    ring.flags = 8 | 4;
    ring.max = 400;
    ring.graphs = "{}";
    ASSERT_TRUE(create_entry(ring, why)) << why;

    // One object named twice: its two lists one after the other (a, b, b, c). One pass,
    // whenever the daemon comes to it: an interval of none, and a stop far enough ahead
    // that a loaded machine's late start still finds the entry running.
    EntryValues twice = e;
    twice.id = "e4";
    twice.file = world->fx.dir.path + "/twice.log";
    twice.interval = 0;
    twice.stop = twice.start + 60;
    twice.graphs = "{}";
    twice.request_info = "{ { objectInstance " + kHolderDn + ", attributeIds { " + kMaxSize + ", " + kFlag +
                         " } }, { objectInstance " + kHolderDn + ", attributeIds { " + kFlag + ", " + kInterval + " } } }";
    ASSERT_TRUE(create_entry(twice, why)) << why;

    // Once the first pass is written, the entry's objects change to the kernel alone.
    ASSERT_NE(until_text(report, "logFileMaxSize I 7"), "") << datad_log();
    ASSERT_TRUE(set_attr(entry_name("e1"), "requestInfo",
                         "{ { objectInstance " + kKernelDn + ", attributeIds { " + kVxVersion + " } } }", why))
        << why;

    EXPECT_EQ(until_attr(entry_name("e1"), "requestState", "finished"), "finished") << datad_log();
    EXPECT_EQ(until_attr(entry_name("e3"), "requestState", "finished"), "finished") << datad_log();
    EXPECT_EQ(until_attr(entry_name("e4"), "requestState", "finished"), "finished") << datad_log();

    // The report log: its first line, then a line per object and pass; the last pass's
    // lines end the record fields with 64, and by then only the kernel is collected.
    std::vector<std::string> lines = lines_of(zuztest::slurp(report));
    ASSERT_GE(lines.size(), 4u) << zuztest::slurp(report) << datad_log();
    EXPECT_EQ(lines[0], "#REPORTLOG-1");
    size_t holders = 0, lasts = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(lines[i].rfind("D \"\" 0.0.0.0 0 ", 0), 0u);
        const bool last = lines[i].find(" 0 0 64 \"\" ") != std::string::npos;
        EXPECT_TRUE(last || lines[i].find(" 0 0 0 \"\" ") != std::string::npos);
        const bool kernel = lines[i].find("\"\" vxKernel \"\" vxVersion X \"3.0 (build 7)\"  ") != std::string::npos;
        const bool holder = lines[i].find("\"\" dataCollectorEntry \"\" logFileMaxSize I 7  ") != std::string::npos;
        EXPECT_TRUE(kernel != holder);
        holders += holder;
        if (last) {
            ++lasts;
            EXPECT_TRUE(kernel);
            EXPECT_EQ(i + 1, lines.size());
        }
    }
    EXPECT_EQ(lasts, 1u);
    EXPECT_GE(holders, 1u);
    EXPECT_NE(zuztest::slurp(twice.file).find(
                  "logFileMaxSize I 7  requestFlag I 0  requestFlag I 0  requestInterval I 1  "),
              std::string::npos)
        << zuztest::slurp(twice.file);

    // The graphs: the working one has the integer's points, the failed one was dropped
    // from the entry.
    std::vector<std::string> points = lines_of(zuztest::slurp(record_file()));
    EXPECT_EQ(points.size(), holders) << zuztest::slurp(record_file());
    for (const std::string& p : points) EXPECT_EQ(p.rfind("Data Collection: e1 h1 100 ", 0), 0u) << p;
    ASSERT_FALSE(points.empty());
    EXPECT_NE(points[0].find("\"holder\"\\nlogFileMaxSize 1 7"), std::string::npos) << points[0];
    const std::string graphs = read_attr(entry_name("e1"), "grapherInfoList");
    EXPECT_NE(graphs.find("h1"), std::string::npos) << graphs;
    EXPECT_EQ(graphs.find("h2"), std::string::npos) << graphs;

    // The ring, as an outside reader sees it.
    std::string cmd = std::string("python3 ") + VX_DATALOG_READER + " " + data + " 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(f), 0) << out;
    EXPECT_NE(out.find("\"mode\": \"r+\""), std::string::npos) << out;
    EXPECT_NE(out.find("Logging Time : "), std::string::npos) << out;
    EXPECT_NE(out.find("logFileMaxSize = 7"), std::string::npos) << out;
}

TEST_F(DatadE2e, TheDaemonOwnsRequestStateAndForgetsDeletedEntries) {
    the_daemon();
    EntryValues e;
    e.id = "e2";
    e.request_info = "{ { objectInstance " + kKernelDn + ", attributeIds { " + kVxVersion + " } } }";
    e.file = world->fx.dir.path + "/later.log";
    e.start = time(nullptr) + 600;
    e.stop = e.start + 60;
    std::string why;
    ASSERT_TRUE(create_entry(e, why)) << why;
    ASSERT_EQ(until_attr(entry_name("e2"), "requestState", "waiting"), "waiting");
    // Another application's change is undone.
    ASSERT_TRUE(set_attr(entry_name("e2"), "requestState", "running", why)) << why;
    EXPECT_EQ(until_attr(entry_name("e2"), "requestState", "waiting"), "waiting") << datad_log();
    // One change of both its start and its interval restarts the request once: a second
    // revert, made after it, bounds the wait.
    try {
        Image img(du(entry_name("e2")), DataUnit(), manager());
        img.set_str(du("requestStart"), du("\"" + dc_request_time(e.start + 100) + "\""), du("REPLACE"), 0);
        img.set_str(du("requestInterval"), du("5"), du("REPLACE"), 0);
        ASSERT_TRUE(img.store(60.0)) << img.get_error_string();
    } catch (ExceptionType* x) {
        FAIL() << x->name() << " " << x->reason();
    }
    ASSERT_NE(until_lines_in_log("restart_request: entry=", 1), "") << datad_log();
    ASSERT_TRUE(set_attr(entry_name("e2"), "requestState", "finished", why)) << why;
    EXPECT_EQ(until_attr(entry_name("e2"), "requestState", "waiting"), "waiting") << datad_log();
    const std::string log = datad_log();
    size_t restarts = 0;
    for (size_t at = log.find("restart_request: entry="); at != std::string::npos; at = log.find("restart_request: entry=", at + 1))
        ++restarts;
    EXPECT_EQ(restarts, 1u) << log;
    // Deleted: its timer goes with it.
    Image img(du(entry_name("e2")), DataUnit(), manager());
    ASSERT_TRUE(img.destroy(60.0)) << img.get_error_string();
    EXPECT_NE(until_lines_in_log("delete(): entry=", 1), "") << datad_log();
    EXPECT_FALSE(zuztest::exists(e.file));
}

void DatadE2e::TearDownTestSuite() {
    delete daemon;
    daemon = nullptr;
    delete server;
    server = nullptr;
    delete world;
    world = nullptr;
}

bool destroy_object(const std::string& name, std::string& why) {
    try {
        Image img(du(name), DataUnit(), manager());
        if (img.destroy(60.0)) return true;
        why = img.get_error_string();
    } catch (ExceptionType* x) {
        why = thrown(x);
    }
    return false;
}

TEST_F(DatadE2e, ALockedCollectorMakesNoPassAndARecreatedOneStartsAfresh) {
    the_daemon();
    std::string why;
    // Locked: the timers run out without a pass.
    ASSERT_TRUE(set_attr(kCollector, "administrativeState", "locked", why)) << why;
    ASSERT_NE(until_lines_in_log("In dc_datacollector_changed callback", 1), "");
    EntryValues e;
    e.id = "e6";
    e.request_info = "{ { objectInstance " + kKernelDn + ", attributeIds { " + kVxVersion + " } } }";
    e.file = world->fx.dir.path + "/locked.log";
    e.start = time(nullptr);
    e.stop = e.start + 2;
    ASSERT_TRUE(create_entry(e, why)) << why;
    EXPECT_EQ(until_attr(entry_name("e6"), "requestState", "finished"), "finished") << datad_log();
    EXPECT_FALSE(zuztest::exists(e.file));
    ASSERT_TRUE(set_attr(kCollector, "administrativeState", "unlocked", why)) << why;

    // The collector goes (its entries first) and comes back: a new collector, unlocked.
    for (const char* id : {"holder", "e1", "e3", "e4", "e6"}) EXPECT_TRUE(destroy_object(entry_name(id), why)) << id << why;
    ASSERT_TRUE(destroy_object(kCollector, why)) << why;
    ASSERT_NE(until_lines_in_log("In dc_datacollector_deleted callback", 1), "") << datad_log();
    std::string out;
    ASSERT_EQ(run({mistest::bin("vx_datad_setup"), "-mis", "localhost:" + std::to_string(world->mis_port)}, out), 0)
        << out;
    ASSERT_NE(until_lines_in_log("In dc_datacollector_created callback", 1), "") << datad_log();
    e.id = "e7";
    e.file = world->fx.dir.path + "/again.log";
    // One pass whenever the daemon comes to it: a one-second window can close on a loaded
    // machine before the first pass is made.
    e.interval = 0;
    e.start = time(nullptr);
    e.stop = e.start + 60;
    ASSERT_TRUE(create_entry(e, why)) << why;
    EXPECT_EQ(until_attr(entry_name("e7"), "requestState", "finished"), "finished") << datad_log();
    EXPECT_NE(zuztest::slurp(e.file).find("vxKernel \"\" vxVersion X"), std::string::npos) << datad_log();
}

// A logFile the daemon may not write is refused and told once on standard error (its log
// once detached), naming the entry, the name and the part at fault, however many passes
// the entry makes; the entry's request runs on, writing nothing.
TEST_F(DatadE2e, ANameTheDaemonMayNotWriteIsRefusedAndToldOnce) {
    the_daemon();
    const std::string folder = world->fx.dir.path;
    const std::string outside = folder + "_outside";
    ASSERT_TRUE(std::filesystem::create_directories(outside));
    { std::ofstream(outside + "/target"); }
    ASSERT_EQ(symlink((outside + "/target").c_str(), (folder + "/link.log").c_str()), 0);
    ASSERT_EQ(link((outside + "/target").c_str(), (folder + "/hard.log").c_str()), 0);
    ASSERT_EQ(mkfifo((folder + "/fifo.log").c_str(), 0600), 0);
    ASSERT_TRUE(std::filesystem::create_directory(folder + "/folder.log"));
    { std::ofstream(folder + "/foreign.log") << "not a log\n"; }
    const struct {
        const char* id;
        const char* file;
        const char* why;
    } rows[] = {
        {"e8", "run1/../../escape.log", "a name may not climb out with \"..\""},
        {"e9", "link.log", "link.log: a symbolic link"},
        {"e10", "hard.log", "hard.log: a file with more than one link"},
        {"e11", "fifo.log", "fifo.log: a FIFO"},
        {"e12", "folder.log", "folder.log: a folder"},
        {"e13", "foreign.log", "foreign.log: not a report log"},
    };
    std::string why;
    for (const auto& r : rows) {
        EntryValues e;
        e.id = r.id;
        e.request_info = "{ { objectInstance " + kKernelDn + ", attributeIds { " + kVxVersion + " } } }";
        e.file = r.file;
        // Long enough for passes of a daemon on a busy machine: a refusal is told at a
        // pass, and an entry whose time ends before the daemon's next pass is never tried.
        e.start = time(nullptr);
        e.stop = e.start + 6;
        ASSERT_TRUE(create_entry(e, why)) << r.id << why;
    }
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        const std::string told = "vx_datad: entry " + std::string(r.id) + ": logFile \"" + r.file + "\" refused: " + r.why + "\n";
        EXPECT_NE(until_lines_in_log(told, 1), "") << told << datad_log();
        EXPECT_EQ(until_attr(entry_name(r.id), "requestState", "finished"), "finished") << datad_log();
        const std::string log = datad_log();
        size_t count = 0;
        for (size_t at = log.find(told); at != std::string::npos; at = log.find(told, at + 1)) ++count;
        EXPECT_EQ(count, 1u) << told << log;
        EXPECT_TRUE(destroy_object(entry_name(r.id), why)) << why;
    }
    EXPECT_FALSE(zuztest::exists((std::filesystem::path(folder).parent_path() / "escape.log").string()));
    EXPECT_EQ(zuztest::slurp(outside + "/target"), "");
    EXPECT_EQ(zuztest::slurp(folder + "/foreign.log"), "not a log\n");
    std::filesystem::remove_all(outside);
}

// A listening socket of this process on a free port, held while it lives.
struct HeldPort {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unsigned short port = 0;
    HeldPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~HeldPort() { close(fd); }
};

// A server whose start cannot go on ends saying its own cause on its error stream (or its
// output): a word or value it does not take, a port another socket holds (with whose), a
// log or data folder it cannot have, an object server that does not answer (not a
// collector that does not exist), a server's port that never answers (what it waits for,
// said at once); a missing folder whose parent is there is made, and the start goes on,
// one two levels deep is not.
TEST_F(DatadE2e, AStartThatCannotGoOnSaysItsOwnCause) {
    the_daemon();  // the collector exists
    // The object server stopped by a row goes on however the test ends.
    struct GoesOn {
        ~GoesOn() { kill(server->pid(), SIGCONT); }
    } goes_on;
    const std::string dir = world->fx.dir.path + "/starts";
    std::filesystem::create_directories(dir + "/mdr/data/ASN1");
    std::filesystem::create_directories(dir + "/mdr/usr/data/ASN1");
    HeldPort held;
    ASSERT_NE(held.port, 0);
    const std::string holder = "(TCP port " + std::to_string(held.port) + " is held by uid " + std::to_string(geteuid());
    const std::string mdr_config = dir + "/mdr/config";
    auto mdr_settings = [&](const std::string& log) {
        std::ofstream(mdr_config) << "VX_MDR_MPA_DBG_PORT: -1\nVX_MIS_DEFAULT_HOST: h\nVX_MDR_MPA_DEFAULT_PORT: "
                                  << mdrx721::free_port() << "\nVX_MDR_MPA_LOG_FILE: " << log << "\n";
    };
    const std::vector<std::string> mdr_env = {"VX_MDR_CONFIG_FILE=" + mdr_config,
                                              "VX_MDR_NOT_READY_FILE=" + dir + "/mdr/notready",
                                              "VX_RUNTIME=" + dir + "/mdr"};
    auto standin_env = [&](const std::string& port, const std::string& debug_port, const std::string& data) {
        return std::vector<std::string>{"VX_MIS_PORT=" + port, "VX_MIS_DEBUG_PORT=" + debug_port,
                                        "VX_MIS_LABELS=compiled", "system=hostA", "VX_MDR_HOST=127.0.0.1",
                                        "VX_MDR_PORT=" + std::to_string(world->mdr.port),
                                        "VX_RUNTIME=" + dir, "VX_MIS_HOME=" + world->home, "VX_MIS_DATA_FILE=" + data};
    };
    auto datad_env = [&](const std::vector<std::string>& more) {
        std::vector<std::string> e = env();
        e.insert(e.end(), more.begin(), more.end());
        return e;
    };
    const std::string p = std::to_string(held.port);
    // vx_datad with its data folder there and read-only to it: as root (whom no mode keeps
    // from writing) a read-only bind mount in a mount namespace of its own, otherwise a
    // folder of mode 0555.
    const std::string ro = dir + "/ro-data";
    std::vector<std::string> on_read_only = {"sh", "-c", "mkdir \"$1\" && chmod 555 \"$1\" && shift && exec \"$@\"",
                                             "-", ro};
    if (geteuid() == 0)
        on_read_only = {"unshare", "-m", "sh", "-c",
                        "mkdir \"$1\" && mount --bind -o ro \"$1\" \"$1\" && shift && exec \"$@\"", "-", ro};
    on_read_only.insert(on_read_only.end(), {mistest::bin("vx_datad"), "-host", "localhost"});
    // vx_datad with its error stream on its output, read line by line as it comes.
    const std::vector<std::string> errors_as_lines = {"sh", "-c", "exec \"$@\" 2>&1", "-", mistest::bin("vx_datad"),
                                                      "-host", "localhost"};
    const std::string waits_on = "vx_datad: waiting for the management information server on localhost port " + p +
                                 " to answer the connection (";
    struct Row {
        const char* server;
        const char* cause;
        std::vector<std::string> argv, env;
        int status;  // -1: the start goes on (`ready`)
        std::vector<std::string> said, not_said;
        std::function<void()> before = nullptr;
        std::string made = "";   // a folder there afterwards
        std::string ready = "";  // a line of the output, or a file that goes, once it serves
        std::string not_made = "";  // a folder not there afterwards
    } rows[] = {
        {"vx_datad", "an unknown option", {mistest::bin("vx_datad"), "-verbose"}, env(), 1,
         {"vx_datad: unknown option \"-verbose\"\nUsage: vx_datad"}, {}},
        {"vx_datad", "VX_MIS_PORT not a port", {mistest::bin("vx_datad"), "-host", "localhost"},
         datad_env({"VX_MIS_PORT=abc"}), 1, {"vx_datad: VX_MIS_PORT is not a port number (1 to 65535): \"abc\"\n"},
         {"no connection"}},
        {"vx_datad", "VX_MIS_PORT 70000", {mistest::bin("vx_datad"), "-host", "localhost"},
         datad_env({"VX_MIS_PORT=70000"}), 1,
         {"vx_datad: VX_MIS_PORT is not a port number (1 to 65535): \"70000\"\n"}, {"no connection"}},
        {"vx_datad", "its log in a folder below a missing one", {mistest::bin("vx_datad"), "-host", "localhost"},
         datad_env({"VX_DATAD_LOG_FILE=" + dir + "/gone/debug/datad.log"}), 1,
         {"vx_datad: cannot open the log file " + dir + "/gone/debug/datad.log (VX_DATAD_LOG_FILE): its folder " + dir +
          "/gone/debug: No such file or directory; not started\n"},
         {"Success"}},
        {"vx_datad", "its data folder read-only", on_read_only, datad_env({"VX_DATAD_DATA_DIR=" + ro}), 1,
         {"vx_datad: cannot write the data folder " + ro + ": "}, {"no connection"}},
        // Only the folder's last level is made, as every server makes its own.
        {"vx_datad", "its data folder two levels deep", {mistest::bin("vx_datad"), "-host", "localhost"},
         datad_env({"VX_DATAD_DATA_DIR=" + dir + "/deep/datad"}), 1,
         {"vx_datad: cannot write the data folder " + dir + "/deep/datad: No such file or directory (VX_DATAD_DATA_DIR); "
          "not started\n"},
         {"no connection"}, nullptr, "", "", dir + "/deep"},
        // A port that takes the connection and never answers: what the daemon waits for,
        // named within seconds (the connection's own bound ends the wait later, its cause
        // then said).
        {"vx_datad", "a server's port that never answers", errors_as_lines, datad_env({"VX_MIS_PORT=" + p}), -1, {},
         {}, nullptr, "", waits_on},
        {"vx_datad", "the object server stopped", {mistest::bin("vx_datad"), "-host", "localhost"},
         datad_env({"VX_DATAD_LOG_FILE=" + dir + "/datad-debug/datad.log"}), 2,
         // What it waits for, said long before the relay's bound ends the wait, then the cause.
         {"vx_datad: waiting for the object server's answer to the boot of " + kCollector + " on localhost (",
          " s so far)\nDataCollector object boot failed.\nvx_datad: " + kCollector + " on localhost: "},
         {"doesn't exist"}, [] { kill(server->pid(), SIGSTOP); }, dir + "/datad-debug"},
        {"the stand-in", "its CMIS port held", {mistest::bin("vx_mis_standin")},
         standin_env(p, "-1", dir + "/data/objects.ber"), 1,
         {"vx_mis_standin: cannot listen on port " + p + ": Address already in use " + holder}, {"vx_mis ready"}},
        {"the stand-in", "its debug port held", {mistest::bin("vx_mis_standin")},
         standin_env("0", p, dir + "/data/objects.ber"), 1,
         {"vx_mis_standin: debug port " + p + ": Unable to bind socket: Address already in use " + holder},
         {"vx_mis ready", "no reason provided"}},
        {"the stand-in", "its data folder below a missing one", {mistest::bin("vx_mis_standin")},
         standin_env("0", "-1", dir + "/lost/data/objects.ber"), 1,
         {"vx_mis_standin: data folder " + dir + "/lost/data: No such file or directory; not started\n"},
         {"vx_mis ready"}},
        {"the stand-in", "its data folder missing", {mistest::bin("vx_mis_standin")},
         standin_env("0", "-1", dir + "/data/objects.ber"), -1, {}, {"refuses writes"}, nullptr, dir + "/data",
         "vx_mis ready"},
        {"vx_mdr", "its log in a folder below a missing one", {mistest::bin("vx_mdr")}, mdr_env, 1,
         {"vx_mdr: cannot open the log file " + dir + "/mdr/lost/debug/vx_mdr.log (VX_MDR_MPA_LOG_FILE): its folder " +
          dir + "/mdr/lost/debug: No such file or directory; not started\n"},
         {}, [&] { mdr_settings(dir + "/mdr/lost/debug/vx_mdr.log"); }},
        {"vx_mdr", "its log folder missing", {mistest::bin("vx_mdr")}, mdr_env, -1, {}, {},
         [&] { mdr_settings(dir + "/mdr/debug/vx_mdr.log"); }, dir + "/mdr/debug", dir + "/mdr/notready"},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(std::string(r.server) + ", " + r.cause);
        if (r.before) r.before();
        if (r.ready.rfind('/', 0) == 0) std::ofstream(r.ready) << "";
        const std::string err = dir + "/run.err";
        std::filesystem::remove(err);
        Child c;
        ASSERT_TRUE(c.start(r.argv, r.env, "", err));
        std::string out;
        int status = -1;
        if (r.status >= 0) {
            // Bounded by the relay's 20 s for the stopped object server, at once for the rest.
            for (std::string line; c.next_line(line, std::chrono::seconds(90));) out += line + "\n";
            status = zuztest::status_of(c.wait_end(std::chrono::seconds(30)));
        } else if (r.ready.rfind('/', 0) == 0) {
            EXPECT_TRUE(mistest::holds_within([&] { return !zuztest::exists(r.ready); }, std::chrono::seconds(60),
                                              std::chrono::milliseconds(20)));
        } else {
            const std::string line = c.wait_line(r.ready, std::chrono::seconds(60));
            EXPECT_NE(line, "");
            // A wait is said within 10 s of its start, however late this test reads it.
            if (r.ready == waits_on && !line.empty()) {
                EXPECT_LT(std::atol(line.c_str() + waits_on.size()), 10) << line;
            }
        }
        c.stop(SIGKILL);
        kill(server->pid(), SIGCONT);
        out += zuztest::slurp(err);
        if (r.status >= 0) {
            EXPECT_EQ(status, r.status) << out;
        }
        for (const std::string& w : r.said) EXPECT_NE(out.find(w), std::string::npos) << w << "\n" << out;
        for (const std::string& w : r.not_said) EXPECT_EQ(out.find(w), std::string::npos) << w << "\n" << out;
        if (!r.made.empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(r.made)) << r.made;
        }
        if (!r.not_made.empty()) {
            EXPECT_FALSE(zuztest::exists(r.not_made)) << r.not_made;
        }
    }
    // The folder made for the stand-in holds what it keeps: its name server could write.
    EXPECT_TRUE(zuztest::exists(dir + "/data/objects.ber.ns-log"));
    EXPECT_TRUE(zuztest::exists(dir + "/mdr/debug/vx_mdr.log"));
}

// Last: the stand-in goes away and the daemon ends with 0 after saying so.
TEST_F(DatadE2e, TheServerGoingAwayEndsTheDaemon) {
    Child& d = the_daemon();
    world->standin.stop();
    int st = d.wait_end(std::chrono::seconds(30));
    EXPECT_EQ(zuztest::status_of(st), 0) << datad_log();
    EXPECT_NE(datad_log().find("vx_datad: connection to the server lost"), std::string::npos) << datad_log();
}

}  // namespace
