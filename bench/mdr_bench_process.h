// vx_mdr as a process for the benchmarks: a temporary runtime folder under a base folder,
// started until its readiness marker is gone, killed and removed at the end; and the
// instance name of its metaMgr object.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "host_process.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Asn1Value.h"

namespace mdrbench {

// [2] { { metaName "MDR" } }
inline Asn1Value metamgr_instance() {
    Asn1Value id, value, ava, rdn, oi;
    id.encode_oid(TAG_OID, Oid("1.3.6.1.2.1.32473.0.1.1050"));
    // The length 3 leaves out the literal's terminating null.
    value.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>("MDR"), 3);
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(id);
    ava.add_component(value);
    rdn.start_construct(TAG_SET, 0);
    rdn.add_component(ava);
    oi.start_construct(TAG_CONT(2), 0);
    oi.add_component(rdn);
    return oi;
}

// Callers may put files under root before start(), as the recovery benchmark does with journals,
// and read them after stop(), since only the destructor removes the folder.
struct MdrProcess {
    std::filesystem::path root;
    pid_t pid = 0;
    unsigned short port = 0;
    // Stays -1 until start() succeeds.
    double ready_seconds = -1;

    explicit MdrProcess(const std::string& base = "/tmp") {
        std::string tmpl = base + "/vx_mdr_bench_XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated
        // copy; on failure root stays empty and start() returns false.
        std::vector<char> b(tmpl.begin(), tmpl.end());
        b.push_back('\0');
        if (mkdtemp(b.data())) root = b.data();
    }
    bool start() {
        namespace fs = std::filesystem;
        if (root.empty()) return false;
        fs::create_directories(root / "data/ASN1");
        port = benchutil::free_loopback_port(SOCK_STREAM);
        std::ofstream(root / "config") << "VX_MDR_MPA_DBG_PORT: -1\nVX_MIS_DEFAULT_HOST: h\n"
                                       << "VX_MDR_MPA_DEFAULT_PORT: " << port << "\n"
                                       << "VX_MDR_MPA_LOG_FILE: " << (root / "log").string() << "\n";
        // The marker must exist before the fork, because the loop below takes its absence as
        // readiness.
        std::ofstream(root / "notready") << "";
        auto t = std::chrono::steady_clock::now();
        pid = fork();
        if (pid == 0) {
            // Set after the fork, these variables change the child's environment and leave the
            // benchmark's own alone.
            setenv("VX_MDR_CONFIG_FILE", (root / "config").c_str(), 1);
            setenv("VX_MDR_NOT_READY_FILE", (root / "notready").c_str(), 1);
            setenv("VX_RUNTIME", root.c_str(), 1);
            unsetenv("VX_ASN1_MODULE_DIR");
            execl(VX_BENCH_BIN_DIR "/vx_mdr", "vx_mdr", static_cast<char*>(nullptr));
            // _exit skips the exit handlers and stdio buffers inherited from the benchmark.
            _exit(127);
        }
        // 6,000,000 sleeps of 100 microseconds give at least 600 seconds before giving up; the
        // child is then left for stop() to end.
        for (long i = 0; i < 6000000; ++i) {
            if (!fs::exists(root / "notready")) {
                ready_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
                return true;
            }
            usleep(100);
        }
        return false;
    }
    void stop() {
        // The guard matters: kill() with 0 signals the caller's whole process group, and with -1,
        // a failed fork's result, every process it may signal.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            // Makes the destructor's call harmless after an explicit stop().
            pid = 0;
        }
    }
    ~MdrProcess() {
        // The server must be dead before its folder goes, or it could still write there.
        stop();
        if (!root.empty()) std::filesystem::remove_all(root);
    }
    // Meaningful only after start() has chosen the port, which is 0 until then.
    Address address() const { return Address(Address::PRIM, 2, stacktest::loopback_paddr(port)); }
};

}  // namespace mdrbench
