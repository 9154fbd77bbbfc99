// The journaled loads of the metadata repository server, measured:
//
//   load      setBehaviour loads per second over one loopback association to vx_mdr, with
//             its runtime folder on disk (/var/tmp) and on tmpfs (/dev/shm), beside the
//             floor: the journal's own system calls (create, folder sync, two writes, sync,
//             mode change, sync, close) on the same file system, in this process
//   recover   from starting vx_mdr until its readiness marker is gone, with 1,000, 10,000
//             and 50,000 committed journal files, beside reading the bytes of those files
//   standards X.721, X.723 and X.741 loaded by vx_mdr_load into vx_mdr on tmpfs (each a
//             whole-document load), beside the floor: the loader's own reading of the same
//             files (read, parsed, encoded as load requests) in this process; with the
//             requests per template, and the server's opens and syncs per template counted
//             by strace in a second run when there is one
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
#include <sstream>
#include <string>
#include <vector>

#include "GdmoReader.h"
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

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void measure_standards() {
    fs::path std_dir(VX_BENCH_STANDARDS);
    // The standards' texts as they are, read from their folder.
    struct Doc {
        const char* name;
        const char* file;
    } docs[] = {
        {"Rec. X.721 | ISO/IEC 10165-2 : 1992", "X.721.gdmo"},
        {"Rec. X.723 | ISO/IEC 10165-5", "X.723.gdmo"},
        {"ITU-T Rec. X.741 (1995) | ISO/IEC 10164-9 : 1995", "X.741.gdmo"},
    };
    // The floor: the loader's own reading of the same files, from the file system through
    // its reader to the encoded load requests, in this process (best of five).
    double parse = 1e9;
    size_t templates = 0, requests = 0;
    std::vector<const Doc*> readable;
    for (int round = 0; round < 5; ++round) {
        auto t = Clock::now();
        std::vector<std::string> texts;
        for (auto& d : docs) texts.push_back(slurp(std_dir / d.file));
        GdmoReader reader;
        for (size_t i = 0; i < texts.size(); ++i) reader.learn_names(texts[i], docs[i].name);
        std::vector<GdmoLoad> loads;
        readable.clear();
        for (size_t i = 0; i < texts.size(); ++i) {
            std::string error;
            size_t before = loads.size();
            if (reader.read(texts[i], docs[i].name, loads, error)) {
                readable.push_back(&docs[i]);
            } else {
                loads.resize(before);
                if (round == 0) std::printf("standards: %s does not read: %s\n", docs[i].file, error.c_str());
            }
        }
        parse = std::min(parse, seconds_since(t));
        requests = loads.size();
        templates = requests - 2 * readable.size();  // less the opening and closing setDocument
    }
    // The load into a fresh server; with `traced`, the server's opens and syncs counted by
    // strace attached to it (its time is then not the load's).
    struct Run {
        double seconds = -1;
        int status = -1;
        long opens = -1, syncs = -1;
        size_t ml = 0, ma = 0;
    };
    auto run = [&](bool traced) {
        Run r;
        MdrProcess mdr("/dev/shm");
        if (mdr.root.empty() || !fs::create_directories(mdr.root / "data/MDR")) return r;
        fs::create_directories(mdr.root / "data/ASN1");
        // Installed module files, as an installation has them: written a while ago.
        for (auto& e : fs::directory_iterator(VX_BENCH_MDR_ASN1))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') {
                fs::path to = mdr.root / "data/ASN1" / e.path().filename();
                fs::copy_file(e.path(), to);
                fs::last_write_time(to, fs::last_write_time(to) - std::chrono::minutes(10));
            }
        fs::last_write_time(mdr.root / "data/ASN1",
                            fs::last_write_time(mdr.root / "data/ASN1") - std::chrono::minutes(10));
        if (!mdr.start()) {
            std::printf("standards: vx_mdr did not start\n");
            return r;
        }
        std::string cmd = std::string(VX_BENCH_BIN_DIR) + "/vx_mdr_load -to 127.0.0.1:" + std::to_string(mdr.port);
        for (auto* d : readable) cmd += std::string(" -d \"") + d->name + "\" " + (std_dir / d->file).string();
        cmd += " >/dev/null 2>&1";
        pid_t tracer = 0;
        fs::path counts = mdr.root / "strace.txt";
        if (traced) {
            tracer = fork();
            if (tracer == 0) {
                std::string p = std::to_string(mdr.pid);
                execlp("strace", "strace", "-q", "-f", "-c", "-e", "trace=open,openat,fsync,fdatasync", "-o",
                       counts.c_str(), "-p", p.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            // Until it has attached, at most five seconds.
            auto until = Clock::now() + std::chrono::seconds(5);
            bool attached = false;
            while (!attached && Clock::now() < until) {
                std::ifstream st("/proc/" + std::to_string(mdr.pid) + "/status");
                for (std::string l; std::getline(st, l);)
                    if (l.rfind("TracerPid:", 0) == 0) attached = std::atol(l.c_str() + 10) != 0;
                if (!attached) {
                    int ws = 0;
                    if (waitpid(tracer, &ws, WNOHANG) == tracer) break;  // no strace here
                    usleep(1000);
                }
            }
            if (!attached) {
                kill(tracer, SIGKILL);
                waitpid(tracer, nullptr, 0);
                return r;
            }
        }
        auto t = Clock::now();
        r.status = WEXITSTATUS(std::system(cmd.c_str()));
        r.seconds = seconds_since(t);
        if (traced) {
            kill(tracer, SIGINT);
            waitpid(tracer, nullptr, 0);
            r.opens = r.syncs = 0;
            std::ifstream in(counts);
            for (std::string l; std::getline(in, l);) {
                std::istringstream w(l);
                std::vector<std::string> f;
                for (std::string x; w >> x;) f.push_back(x);
                if (f.size() < 5) continue;
                long calls = std::atol(f[3].c_str());
                if (f.back() == "open" || f.back() == "openat") r.opens += calls;
                if (f.back() == "fsync" || f.back() == "fdatasync") r.syncs += calls;
            }
        }
        mdr.stop();
        for (auto& e : fs::directory_iterator(mdr.root / "data/MDR")) {
            std::string n = e.path().filename().string();
            if (n.compare(0, 3, "MLD") == 0) ++r.ml;
            if (n.compare(0, 2, "MA") == 0) ++r.ma;
        }
        return r;
    };
    Run timed = run(false);
    if (timed.seconds < 0) return;
    double load = timed.seconds;
    std::printf("standards: %zu documents, %zu templates loaded in %.1f ms (status %d, %zu load journal files), "
                "beside %.1f ms reading and parsing them with the loader's reader: %.1fx; %.2f requests per template\n",
                readable.size(), templates, load * 1e3, timed.status, timed.ml, parse * 1e3, load / parse,
                static_cast<double>(requests) / std::max<size_t>(templates, 1));
    Run traced = run(true);
    if (traced.opens < 0)
        std::printf("standards: no strace to count the server's opens and syncs\n");
    else
        std::printf("standards: the server's opens %.3f and syncs %.3f per template (strace; %ld and %ld)\n",
                    static_cast<double>(traced.opens) / std::max<size_t>(templates, 1),
                    static_cast<double>(traced.syncs) / std::max<size_t>(templates, 1), traced.opens, traced.syncs);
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
    if (benchutil::arg(argc, argv, "standards", 1)) measure_standards();
    for (long files : {1000L, 10000L, 50000L})
        if (files <= max_files) measure_recovery(files);
    return 0;
}
