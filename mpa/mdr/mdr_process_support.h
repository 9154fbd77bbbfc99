// Test support: vx_mdr started as a process in a temporary runtime folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <Mpa.h>

#include "mdr_test_support.h"
#include "pmi/PAddr.h"
#include "stack_test_support.h"
#include "vx_test_port.h"

namespace mdrtest {

namespace fs = std::filesystem;

// Owns a temporary folder and removes it with everything in it on destruction. Declare it before
// the Server that uses it, so that the process is stopped first.
class Runtime {
  public:
    // Under /tmp, or under /dev/shm with `tmpfs` when there is one (loads sync files).
    explicit Runtime(bool tmpfs = false) {
        // mkdtemp writes the chosen name into its argument, hence local arrays and not string
        // literals. When the /dev/shm attempt fails, the constructor falls back to /tmp.
        char shm[] = "/dev/shm/vx_mdr_XXXXXX";
        char tmpl[] = "/tmp/vx_mdr_XXXXXX";
        char* made = tmpfs ? mkdtemp(shm) : nullptr;
        root = made ? made : mkdtemp(tmpl);
        fs::create_directories(root / "data/ASN1");
        fs::create_directories(root / "usr/data/ASN1");
    }
    ~Runtime() { fs::remove_all(root); }
    std::string path(const std::string& n) const { return (root / n).string(); }
    void settings(const std::string& text) const { std::ofstream(path("mdr_mpa_config")) << text; }
    void marker() const { std::ofstream(path("notready")) << ""; }
    bool marker_exists() const { return fs::exists(path("notready")); }
    fs::path root;
};

// A port for a server this process starts, kept from every other test process.
inline unsigned short free_port() { return vxtest::free_port(); }

// Runs VX_MDR_BIN as a child process. It keeps a reference to the Runtime, which must therefore
// outlive it. A pid of 0 means there is no child left to signal or wait for.
class Server {
  public:
    Server(const Runtime& rt, std::map<std::string, std::string> env = {}) : rt_(rt) {
        // emplace leaves an existing key alone, so a value passed in by the test wins over these
        // defaults.
        env.emplace("VX_MDR_CONFIG_FILE", rt.path("mdr_mpa_config"));
        env.emplace("VX_MDR_NOT_READY_FILE", rt.path("notready"));
        env.emplace("VX_RUNTIME", rt.root.string());
        pid = fork();
        if (pid == 0) {
            for (auto& e : env) {
                // An empty value removes the variable from the child's environment: {"VX_RUNTIME",
                // ""} starts the server without VX_RUNTIME.
                if (e.second.empty())
                    unsetenv(e.first.c_str());
                else
                    setenv(e.first.c_str(), e.second.c_str(), 1);
            }
            int err = open(rt.path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 1);
            dup2(err, 2);
            execl(VX_MDR_BIN, "vx_mdr", static_cast<char*>(nullptr));
            // Reached when execl fails. _exit skips the exit handlers and buffered output
            // inherited from the test process; wait_exit then reports 127.
            _exit(127);
        }
    }
    ~Server() { stop(); }
    // Waits for the exit; its status, or -1 when it did not end in time.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                // The child is reaped and its number may be reused, so stop() must not signal it
                // any more. A death by signal is reported as 128 plus its number, e.g. 137 for
                // SIGKILL.
                pid = 0;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            poll(nullptr, 0, 10);
        }
        return -1;
    }
    // True once the server has removed the marker; false on time-out or when it ended first. In
    // the latter case the child is reaped here and its status is gone for wait_exit.
    bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (!rt_.marker_exists()) return true;
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = 0;
                return false;
            }
            poll(nullptr, 0, 10);
        }
        return false;
    }
    void stop() {
        // The guard matters beyond saving a call: kill with 0 would hit the test's own process
        // group, and with -1, left by a failed fork, every process it may signal.
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
    std::string output() const {
        std::ifstream in(rt_.path("stderr"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    const Runtime& rt_;
    pid_t pid = 0;
};

// An empty argument leaves its key out of the text, which is how the start-up tests produce
// incomplete settings.
inline std::string settings(const std::string& dbg, const std::string& host, const std::string& port,
                     const Runtime& rt, bool log = true) {
    std::string s;
    if (!dbg.empty()) s += "VX_MDR_MPA_DBG_PORT: " + dbg + "\n";
    if (!host.empty()) s += "VX_MIS_DEFAULT_HOST: " + host + "\n";
    if (!port.empty()) s += "VX_MDR_MPA_DEFAULT_PORT: " + port + "\n";
    if (log) s += "VX_MDR_MPA_LOG_FILE: " + rt.path("vx_mdr.log") + "\n";
    return s;
}


// A manager on the adapter library (one per process).
struct Manager : ReplyCollector {
    Manager() {
        vx_mis_state = 1;
        init_mpa(0, &sap);
        sap->request_cb = Callback(&Manager::on_request, this);
    }
    // Takes requests until the queue is empty. r is reset after each one because its ownership has
    // passed to the MessagePtr in requests.
    static void on_request(void* self, void*) {
        auto* m = static_cast<Manager*>(self);
        Message* r = nullptr;
        while (m->sap->receive_request(r) && r) {
            m->requests.emplace_back(r);
            r = nullptr;
        }
    }
    // Fills in identifier, source and destination itself, so server must be set first, for
    // instance by to_port. The identifier is saved before the send, so m is not read after it has
    // been handed over; callers use it to pick up the replies.
    int32_t send(Message* m) {
        m->id = static_cast<int32_t>(sap->new_id());
        m->src = Address(Address::APP, 1, DataUnit("manager").copy());
        m->dst = server;
        int32_t id = m->id;
        EXPECT_TRUE(sap->send(m, Callback(&ReplyCollector::on_reply, static_cast<ReplyCollector*>(this))));
        return id;
    }
    void to_port(unsigned short port) { server = Address(Address::PRIM, 2, stacktest::loopback_paddr(port)); }
    Address server;
    std::vector<MessagePtr> requests;
};

inline Manager& manager() {
    static Manager* m = new Manager;
    return *m;
}

}  // namespace mdrtest
