// vx_datad against the ZUZ server's world: the repository server with the platform's
// documents ("VX Data Collector" among them), the stand-in, vx_login and vx_zuz.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// The settings of the world's applications.
std::vector<std::string> DatadE2eEnv() {
    std::vector<std::string> e = world->env(zuztest::current_user());
    e.push_back("VX_MIS_PORT=" + std::to_string(world->mis_port));
    return e;
}

class DatadE2e : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (world) return;
        world = new ZuzWorld();
        ASSERT_TRUE(world->ok) << world->why;
        // The server's system is the stand-in's (the local host), as the scoped requests
        // relayed to it name their base objects under that system.
        world->write_config(world->mis_port, "", world->local_host);
        server = new Child();
        ASSERT_TRUE(world->start(*server, {}, zuztest::current_user()) && world->ready(*server)) << world->errors();
    }
    static std::vector<std::string> env() { return DatadE2eEnv(); }
    // Runs a program of the tree with the world's settings: its exit status and output.
    static int run(const std::vector<std::string>& argv, std::string& out) {
        Child c;
        const std::string err = world->fx.dir.path + "/run.err";
        std::filesystem::remove(err);
        if (!c.start(argv, env(), "", err)) return -1;
        std::string line;
        while (c.next_line(line, std::chrono::seconds(60))) out += line + "\n";
        int st = c.wait_end(std::chrono::seconds(60));
        out += zuztest::slurp(err);
        return st < 0 ? -1 : zuztest::status_of(st);
    }
};

DataUnit du(const std::string& s) {
    return DataUnit(s.c_str()).copy();
}
std::string text(const DataUnit& d) {
    const unsigned char* p = d;
    return p ? std::string(reinterpret_cast<const char*>(p), d.size()) : std::string();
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

// A request time, local.
std::string at(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return buf;
}

struct EntrySpec {
    std::string id;
    std::string request_info;
    long flags = 0, max = 100000, interval = 1;
    std::string file;
    time_t start = 0, stop = 0;
    std::string graphs = "{}";
};

bool create_entry(const EntrySpec& e, std::string& why) {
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
            {"requestStart", "\"" + at(e.start) + "\""},
            {"requestStop", "\"" + at(e.stop) + "\""},
            {"administrativeState", "unlocked"}};
        for (const auto& [a, v] : values) img.set_str(du(a), du(v), du("REPLACE"), 0);
        Image ref;
        if (!img.create(ref, 60.0)) {
            why = img.get_error_string();
            return false;
        }
        return true;
    } catch (ExceptionType* x) {
        why = std::string(x->name()) + " " + x->reason();
        delete x;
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
        why = std::string(x->name()) + " " + x->reason();
        delete x;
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
        std::string why = std::string("(") + x->name() + " " + x->reason() + ")";
        delete x;
        return why;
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

// The daemon with the world's settings, detached into datad.log; true once it reports
// its connection.
bool start_daemon(Child& d, const std::vector<std::string>& args = {"-debug", "-host", "localhost"}) {
    std::vector<std::string> argv = {mistest::bin("vx_datad")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> e = DatadE2eEnv();
    e.push_back("VX_DATAD_LOG_FILE=" + world->fx.dir.path + "/datad.log");
    return d.start(argv, e, "vx_datad: Success.", world->fx.dir.path + "/datad.err");
}

TEST_F(DatadE2e, ArgumentsAndUsage) {
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {{{"-help"}, 1}, {{"-debug", "-help"}, 1}, {{"-debug", "-host"}, 1}, {{"-debug", "word"}, 1}, {{"x"}, 1}};
    for (const auto& c : cases) {
        std::vector<std::string> argv = {mistest::bin("vx_datad")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(run(argv, out), c.status) << ::testing::PrintToString(c.args);
        EXPECT_EQ(out,
                  "Usage: vx_datad [-help] [-debug] [-host <server>]\n     -help  :  Print help message\n"
                  "     -debug :  Turn debug message on\n     -host  :  MIS server\n");
    }
}

TEST_F(DatadE2e, RetriesWhileNoServerAnswersAndEndsOnSignals) {
    for (int sig : {SIGTERM, SIGABRT}) {
        Child d;
        std::vector<std::string> e = env();
        e.push_back("VX_MIS_PORT=" + std::to_string(mdrx721::free_port()));
        e.push_back("VX_DATAD_RETRY_SECONDS=0");
        ASSERT_TRUE(d.start({mistest::bin("vx_datad"), "-debug", "-host", "localhost"}, e,
                            "vx_datad: Connecting to localhost", world->fx.dir.path + "/retry.err"));
        // Two failed attempts, then the signal.
        EXPECT_NE(d.wait_line("vx_datad: no connection"), "");
        EXPECT_NE(d.wait_line("vx_datad: no connection"), "");
        int st = d.stop(sig);
        EXPECT_EQ(zuztest::status_of(st), sig == SIGTERM ? 0 : 1) << sig;
    }
}

TEST_F(DatadE2e, SetupAndCollection) {
    std::string out;
    ASSERT_EQ(run({mistest::bin("vx_datad_setup"), "-mis", "localhost:" + std::to_string(world->mis_port)}, out), 0)
        << out;
    EXPECT_NE(out.find("vx_datad_setup: collector ready"), std::string::npos) << out;
    Child d;
    ASSERT_TRUE(start_daemon(d)) << zuztest::slurp(world->fx.dir.path + "/datad.err");

    const std::string log = world->fx.dir.path + "/report.log";
    EntrySpec e;
    e.id = "e1";
    e.request_info = "{ { objectInstance " + kKernelDn + ", attributeIds { " + kVxVersion + " } } }";
    e.file = log;
    e.start = time(nullptr);
    e.stop = e.start + 5;
    std::string why;
    ASSERT_TRUE(create_entry(e, why)) << why;
    EXPECT_EQ(until_attr(entry_name("e1"), "requestState", "finished"), "finished") << datad_log();
    std::string content = zuztest::slurp(log);
    EXPECT_EQ(content.rfind("#REPORTLOG-1\n", 0), 0u) << content;
    std::printf("%s\n---\n%s\n---\n%s\n", content.c_str(), datad_log().c_str(), zuztest::slurp(world->fx.dir.path + "/datad.err").c_str());
    std::printf("ENTRY %s\n", read_attr(entry_name("e1"), "requestInfo").c_str());
}

}  // namespace
