// The journaled loads of the metadata repository server, measured:
//
//   load      setBehaviour loads per second over one loopback association to vx_mdr, with
//             its runtime folder on disk (/var/tmp) and on tmpfs (/dev/shm), beside the
//             floor: the journal's own system calls (create, folder sync, two writes, sync,
//             mode change, sync, close) on the same file system, in this process
//   recover   from starting vx_mdr until its readiness marker is gone, with 1,000, 10,000
//             and 50,000 committed journal files, beside reading the bytes of those files
//
//   mdr_load_bench [--ops=N] [--files=N]   (default 2000 loads; up to 50000 files)
//
// The figures are printed, one per line; there are no pass/fail targets.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "mdr_bench_process.h"
#include "host_process.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Asn1Value.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using hosttest::Manager;
using mdrbench::MdrProcess;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

Asn1Value behaviour_arg(long i) {
    auto text = [](const Asn1Tag& tag, const std::string& s) {
        Asn1Value v;
        v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s.data()), s.size());
        return v;
    };
    Asn1Value a;
    a.start_construct(TAG_SEQ, 0);
    a.add_component(text(TAG_PRINTSTR, "Bench document"));
    a.add_component(text(TAG_CONT(1), "behaviour" + std::to_string(i)));
    a.add_component(text(TAG_CONT(3), "This behaviour is loaded by the benchmark of the journal."));
    return a;
}

ActionReq* load_req(long i) {
    auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    a->oc.encode_oid(TAG_CONT(0), Oid("1.3.6.1.2.1.32473.0.3.1050"));
    a->oi = mdrbench::metamgr_instance();
    a->action_type.encode_oid(TAG_CONT(2), Oid("1.3.6.4.1.32473.1.1.2.7.7"));
    a->action_info = behaviour_arg(i);
    return a;
}

// The journal's own system calls for n files of the given body size in dir.
double journal_floor(const std::string& dir, long n, size_t body) {
    std::string bytes(body, 'x');
    auto t = Clock::now();
    for (long i = 0; i < n; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/MAH%08lX", i);
        std::string path = dir + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_SYNC, 0);
        if (fd < 0) return -1;
        int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        ::fsync(d);
        ::close(d);
        if (::write(fd, "00100007", 8) != 8 || ::write(fd, bytes.data(), bytes.size()) < 0) return -1;
        ::fsync(fd);
        ::fchmod(fd, 0444);
        ::fsync(fd);
        ::close(fd);
    }
    return n / seconds_since(t);
}

void measure_loads(const char* where, const std::string& base, long ops) {
    MdrProcess mdr(base);
    if (mdr.root.empty() || !fs::create_directories(mdr.root / "data/MDR") || !mdr.start() ||
        !Manager::get().ok()) {
        std::printf("load: vx_mdr did not start on %s\n", where);
        return;
    }
    Manager& mgr = Manager::get();
    Address to = mdr.address();
    auto t = Clock::now();
    for (long i = 0; i < ops; ++i)
        if (mgr.exchange(to, load_req(i)).replies.size() != 1) {
            std::printf("load: a load did not answer once\n");
            return;
        }
    double rate = ops / seconds_since(t);
    mdr.stop();
    size_t body = static_cast<DataUnit>(behaviour_arg(0)).size();
    fs::path floor_dir = mdr.root / "floor";
    fs::create_directories(floor_dir);
    double floor = journal_floor(floor_dir.string(), ops, body);
    std::printf("load: %.0f setBehaviour loads per second on %s, beside %.0f journal files per second "
                "(its system calls alone)\n",
                rate, where, floor);
}

void measure_recovery(long files) {
    MdrProcess mdr("/var/tmp");
    if (mdr.root.empty()) return;
    fs::create_directories(mdr.root / "data/MDR");
    for (long i = 0; i < files; ++i) {
        DataUnit body = behaviour_arg(i);
        char name[64], head[16];
        std::snprintf(name, sizeof name, "/MAH%08lX", i);
        std::snprintf(head, sizeof head, "%-5.5d%-3.3d", static_cast<int>(body.size()), 7);
        std::string path = (mdr.root / "data/MDR").string() + name;
        std::ofstream f(path, std::ios::binary);
        f.write(head, 8);
        f.write(reinterpret_cast<const char*>(static_cast<const unsigned char*>(body)),
                static_cast<std::streamsize>(body.size()));
        f.close();
        chmod(path.c_str(), 0444);
    }
    // The bytes alone.
    auto t = Clock::now();
    std::vector<char> buf(65544);
    for (auto& e : fs::directory_iterator(mdr.root / "data/MDR")) {
        int fd = ::open(e.path().c_str(), O_RDONLY);
        while (fd >= 0 && ::read(fd, buf.data(), buf.size()) > 0) {
        }
        if (fd >= 0) ::close(fd);
    }
    double read_seconds = seconds_since(t);
    if (!mdr.start()) {
        std::printf("recover: vx_mdr did not start with %ld files\n", files);
        return;
    }
    std::printf("recover: %.1f ms to marker removal with %ld journal files, beside %.1f ms reading "
                "their bytes\n",
                mdr.ready_seconds * 1e3, files, read_seconds * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const long ops = benchutil::arg(argc, argv, "ops", 2000);
    const long max_files = benchutil::arg(argc, argv, "files", 50000);
    setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
    measure_loads("disk", "/var/tmp", ops);
    if (fs::is_directory("/dev/shm"))
        measure_loads("tmpfs", "/dev/shm", ops);
    else
        std::printf("load: no tmpfs at /dev/shm\n");
    for (long files : {1000L, 10000L, 50000L})
        if (files <= max_files) measure_recovery(files);
    return 0;
}
