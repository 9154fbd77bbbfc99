// The engine host's start-up and its debug port, seen from another process: every
// start-up step of the libraries the host names runs whatever the build type, a
// measurement run that would go on for hours yields to both ports and stops when its
// connection closes, idle debug connections are closed and their number is bounded.
// After each, the host's descriptors and memory come back to their level.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "mis/InitConf.h"
#include "pmi/Sanitizer.h"

namespace {

using Clock = std::chrono::steady_clock;
using hosttest::Manager;

// A client of the host's debug port: a plain socket, every wait bounded.
class DebugPeer {
  public:
    explicit DebugPeer(unsigned short port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~DebugPeer() { close(); }
    DebugPeer(const DebugPeer&) = delete;
    DebugPeer& operator=(const DebugPeer&) = delete;

    bool send_line(const std::string& line) {
        std::string l = line + "\n";
        return ::send(fd_, l.data(), l.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(l.size());
    }
    // Reads until the host closes the connection or, with `until`, until the text has
    // that in it; false when neither happened within the bound.
    bool read(const std::string& until = "",
              std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        auto deadline = Clock::now() + bound;
        while (Clock::now() < deadline) {
            if (!until.empty() && text.find(until) != std::string::npos) return true;
            if (closed) return until.empty();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char b[4096];
            ssize_t n = ::recv(fd_, b, sizeof b, 0);
            if (n > 0)
                text.append(b, static_cast<size_t>(n));
            else
                closed = true;  // end of input or reset: the host let go
        }
        return false;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool connected = false;
    bool closed = false;
    std::string text;

  private:
    int fd_ = -1;
};

// What the kernel says about the host process.
size_t open_descriptors(pid_t pid) {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

long resident_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// User and system clock ticks used so far.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close_paren = all.rfind(')');
    if (close_paren == std::string::npos) return -1;
    std::istringstream rest(all.substr(close_paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Waits (bounded) until the condition holds.
template <class F>
bool eventually(F f, std::chrono::seconds bound = std::chrono::seconds(20)) {
    auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
        if (f()) return true;
        ::poll(nullptr, 0, 20);
    }
    return f();
}

// Settings of the host's environment for one test; restored afterwards.
class HostEnv {
  public:
    HostEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
        for (auto& [k, v] : vars) {
            const char* old = std::getenv(k);
            saved_.push_back({k, old ? std::make_unique<std::string>(old) : nullptr});
            setenv(k, v, 1);
        }
    }
    ~HostEnv() {
        for (auto& [k, v] : saved_) {
            if (v)
                setenv(k.c_str(), v->c_str(), 1);
            else
                unsetenv(k.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::unique_ptr<std::string>>> saved_;
};

class EngineHostDebug : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
        setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
    }
    // The host's level once it serves: descriptors and resident memory. A first command
    // makes the scheduler open what it keeps for good (its wake-up pipe).
    void note_level() {
        expect_version_answers();
        fds_ = open_descriptors(host.pid());
        rss_ = resident_kib(host.pid());
        ASSERT_GT(fds_, 0u);
        ASSERT_GT(rss_, 0);
    }
    // Back to that level: every descriptor, and the memory within a few MiB.
    void expect_level() {
        EXPECT_TRUE(eventually([&] { return open_descriptors(host.pid()) <= fds_; }))
            << open_descriptors(host.pid()) << " descriptors open, " << fds_ << " before";
        long now = resident_kib(host.pid());
        EXPECT_LT(now, rss_ + 16 * 1024) << "resident KiB " << now << ", " << rss_ << " before";
    }
    // The debug port answers "version" at once, and closes the connection.
    void expect_version_answers() {
        DebugPeer v(host.debug_port);
        ASSERT_TRUE(v.connected);
        ASSERT_TRUE(v.send_line("version"));
        EXPECT_TRUE(v.read("", std::chrono::seconds(10))) << "version: " << v.text;
        EXPECT_EQ(v.text.find('\n'), v.text.size() - 1) << "version: " << v.text;
    }

    hosttest::HostProcess host;
    size_t fds_ = 0;
    long rss_ = 0;
};

// The steps of the libraries the host names. Each of them is a static object of a
// library the host need not otherwise reference.
const char* const kHostSteps[] = {
    "Backing Store",
    "Transaction Implementation",
    "CAM Objects",
    "Object Access Module",
    "OAM Transaction",
    "OM Framework Debug",
    "Activity Debug",
    "Activity Management",
    "Loading ASN.1 modules",
    "Registry Bootstrap",
    "OAM Performance Monitor",
    "Relationship Management",
    "Object Bootstrap",
    "Registering DMI oids and attrs",
    "Autonaming",
    "AutoGrnaming",
    "Persistence",
    "Volatile",
    "vxPerf object",
    "Notification Configuration Initialization",
};

TEST_F(EngineHostDebug, EveryStartUpStepOfItsLibrariesRuns) {
    ASSERT_TRUE(host.start(VX_TEST_BIN_DIR "/vx_engine_host", {"-steps"}));
    std::set<std::string> ran;
    for (const std::string& s : host.steps) ran.insert(s.substr(s.find(' ') + 1));
    for (const char* name : kHostSteps) EXPECT_TRUE(ran.count(name)) << "not run: " << name;
    // This program names the host's libraries too: whatever step they register here, the
    // host has run.
    for (int level = 0; InitConf::list && level < InitConf::NQUEUES; ++level)
        for (InitConf* s = InitConf::list[level].fiq(); s; s = InitConf::list[level].niq(s))
            EXPECT_TRUE(ran.count(s->name())) << "registered here, not run by the host: "
                                              << s->name();
    for (const char* name : kHostSteps)
        EXPECT_NE(InitConf::find(name), nullptr) << "not registered in this program: " << name;
}

TEST_F(EngineHostDebug, RunawayMeasurementYieldsAndStopsWhenItsConnectionCloses) {
    // A ceiling far above anything that ends within the test: the run is a runaway.
#if VX_ASAN
    // The sanitizer keeps freed memory back from reuse for a while: the resident size
    // would show that instead of what the host holds.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asan_options = std::string(asan ? asan : "") + " quarantine_size_mb=0";
    HostEnv sanitizer({{"ASAN_OPTIONS", asan_options.c_str()}});
#endif
    HostEnv env({{"VX_PERF_MAX_COUNT", "4000000000"}, {"VX_DEBUG_PORT_IDLE_TIMEOUT", "0.5"}});
    ASSERT_TRUE(host.start(VX_TEST_BIN_DIR "/vx_engine_host", {"-debug", "0"}));
    ASSERT_NE(host.debug_port, 0);
    ASSERT_TRUE(Manager::get().ok()) << "no CMIS port for the manager";
    auto get_a = [&] {
        Manager::Exchange x =
            Manager::get().exchange(host.address(), hosttest::get_req({"a"}, {kHostCountAttr}));
        EXPECT_EQ(hosttest::joined(x.replies), "get response sys/a count=1");
    };
    get_a();  // the manager's association stays open: part of the level
    note_level();

    struct Case {
        const char* command;
    } cases[] = {{"perf -c 4000000000 null"}, {"perf -c 4000 oam vcreate null 1000 1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        long ticks = cpu_ticks(host.pid());
        auto peer = std::make_unique<DebugPeer>(host.debug_port);
        ASSERT_TRUE(peer->connected);
        ASSERT_TRUE(peer->send_line(c.command));
        // Running: it uses the processor, and both ports still answer meanwhile. The run
        // holds its connection past the idle time-out.
        ASSERT_TRUE(eventually([&] { return cpu_ticks(host.pid()) > ticks + 20; }))
            << "the run did not start: " << peer->text;
        expect_version_answers();
        get_a();
        EXPECT_FALSE(peer->read("", std::chrono::milliseconds(700))) << peer->text;
        peer.reset();
        // Closed: the run stops and the host goes quiet.
        EXPECT_TRUE(eventually([&] {
            long before = cpu_ticks(host.pid());
            ::poll(nullptr, 0, 300);
            return cpu_ticks(host.pid()) - before <= 5;
        })) << "the run goes on after its connection closed";
        expect_version_answers();
        expect_level();
    }
}

TEST_F(EngineHostDebug, ConnectionsPastTheBoundAreRefused) {
    HostEnv env({{"VX_DEBUG_PORT_MAX_CONNECTIONS", "8"}});
    ASSERT_TRUE(host.start(VX_TEST_BIN_DIR "/vx_engine_host", {"-debug", "0"}));
    ASSERT_NE(host.debug_port, 0);
    note_level();

    std::vector<std::unique_ptr<DebugPeer>> open;
    for (int i = 0; i < 8; ++i) {
        open.push_back(std::make_unique<DebugPeer>(host.debug_port));
        ASSERT_TRUE(open.back()->connected);
    }
    ASSERT_TRUE(eventually([&] { return open_descriptors(host.pid()) >= fds_ + 8; }));
    // One past the bound is told so and closed at once; the others stay.
    DebugPeer extra(host.debug_port);
    ASSERT_TRUE(extra.connected);
    EXPECT_TRUE(extra.read("", std::chrono::seconds(10)));
    EXPECT_EQ(extra.text, "ERROR ('Too many debug connections').\n");
    ASSERT_TRUE(open[0]->send_line("version"));
    EXPECT_TRUE(open[0]->read("\n", std::chrono::seconds(10))) << open[0]->text;
    open.clear();
    expect_version_answers();
    expect_level();
}

TEST_F(EngineHostDebug, IdleConnectionsAreClosed) {
    HostEnv env({{"VX_DEBUG_PORT_IDLE_TIMEOUT", "0.5"}});
    ASSERT_TRUE(host.start(VX_TEST_BIN_DIR "/vx_engine_host", {"-debug", "0"}));
    ASSERT_NE(host.debug_port, 0);
    note_level();

    std::vector<std::unique_ptr<DebugPeer>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<DebugPeer>(host.debug_port));
        ASSERT_TRUE(idle.back()->connected);
    }
    // One that has been answered is idle from then on too.
    ASSERT_TRUE(idle[0]->send_line("version"));
    // The host closes each within the time-out (and a bounded margin), having sent
    // nothing more; the port then serves again.
    for (auto& p : idle) EXPECT_TRUE(p->read("", std::chrono::seconds(10))) << p->text;
    for (size_t i = 1; i < idle.size(); ++i) EXPECT_EQ(idle[i]->text, "");
    idle.clear();
    expect_version_answers();
    expect_level();
}

}  // namespace
