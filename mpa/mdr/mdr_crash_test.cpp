// The journal against crashes: vx_mdr as a process, loads streamed to it over loopback,
// the process killed (SIGKILL at random moments, and by the fault library at every open,
// write, sync, mode change and close of the journal), then the store rebuilt by
// vx_mdr_listing and by a restart.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include "mdr_load_support.h"
#include "mdr_process_support.h"
#include "pmi/Sanitizer.h"

using namespace mdrtest;
namespace fs = std::filesystem;

namespace {

// The listing vx_mdr_listing prints for a runtime folder.
std::string listing_of(const Runtime& rt) {
    std::string cmd = std::string(VX_MDR_LISTING) + " " + rt.root.string() + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) pclose(p);
    return out;
}

ActionReq* load_req(const LoadStep& step) {
    auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    a->oc = meta_class();
    a->oi = dn({rdn("1.3.6.1.2.1.32473.0.1.1050", printable("MDR"))});
    a->action_type = oid_value(TAG_CONT(2), mdr_dotted_oid(*step.type).c_str());
    a->action_info = step.arg;
    return a;
}

// Sends a load and waits for its reply; the status code, or -1 when none came in time or
// `gone` said that none will come (the server ended).
long send_load(Manager& m, const LoadStep& step, std::chrono::milliseconds limit,
               const std::function<bool()>& gone = nullptr) {
    int32_t id = m.send(load_req(step));
    long code = -1;
    dispatch_until(
        [&] {
            if (gone && gone()) return true;
            for (auto& r : m.replies)
                if (r->id == id) {
                    if (r->type() == MessType::ActionRes)
                        code = status_of(static_cast<ActionRes*>(r.get())->action_reply).code;
                    else
                        code = -2;
                    return true;
                }
            return false;
        },
        limit);
    return code;
}

std::vector<std::string> zero_mode_files(const Runtime& rt) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(rt.root / "data/MDR")) {
        struct stat st;
        if (stat(e.path().c_str(), &st) == 0 && (st.st_mode & 0700) == 0) out.push_back(e.path().string());
    }
    return out;
}

struct Stream {
    std::vector<LoadStep> steps = sample_stream();
    // The journal files after the first k loads of an uninterrupted run, kept in `files`.
    std::vector<std::vector<std::string>> journals;
    Runtime files;
    std::map<size_t, std::string> cache;

    // The listing after the first k loads: the store that the first k journal files
    // rebuild.
    const std::string& at(size_t k) {
        auto it = cache.find(k);
        if (it != cache.end()) return it->second;
        Runtime rt;
        fs::create_directories(rt.root / "data/MDR");
        for (auto& name : journals[k])
            fs::copy_file(files.root / "data/MDR" / name, rt.root / "data/MDR" / name);
        return cache[k] = listing_of(rt);
    }
};

std::vector<std::string> journal_files(const Runtime& rt) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(rt.root / "data/MDR")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Loads the whole stream into a fresh server, noting the journal files after each load.
Stream& reference_run() {
    // Kept for the whole program; its folder goes when the program ends.
    static std::unique_ptr<Stream> s = [] {
        auto st = std::make_unique<Stream>();
        Runtime& rt = st->files;
        rt.marker();
        unsigned short port = free_port();
        rt.settings(settings("-1", "h", std::to_string(port), rt));
        Server srv(rt);
        EXPECT_TRUE(srv.wait_ready()) << srv.output();
        Manager& m = manager();
        m.to_port(port);
        st->journals.push_back(journal_files(rt));
        for (auto& step : st->steps) {
            EXPECT_GE(send_load(m, step, std::chrono::seconds(10)), 0);
            st->journals.push_back(journal_files(rt));
        }
        return st;
    }();
    return *s;
}

// After a crash with `acked` loads acknowledged: the store holds them whole and the load
// in flight whole or not at all; a restart removes its marker and every uncommitted
// journal file. The index the stream resumes at.
size_t check_after_crash(const Runtime& rt, Stream& ref, size_t acked, const std::string& what) {
    std::string now = listing_of(rt);
    size_t resume = acked;
    if (acked + 1 < ref.journals.size() && now != ref.at(acked) && now == ref.at(acked + 1))
        resume = acked + 1;
    EXPECT_EQ(now, ref.at(resume)) << what << " after " << acked << " acknowledged loads";
    rt.marker();
    unsigned short port = free_port();
    rt.settings(settings("-1", "h", std::to_string(port), rt));
    Server again(rt);
    EXPECT_TRUE(again.wait_ready()) << what << again.output();
    EXPECT_TRUE(zero_mode_files(rt).empty()) << what;
    again.stop();
    EXPECT_EQ(listing_of(rt), ref.at(resume)) << what;
    return resume;
}

}  // namespace

TEST(MdrCrash, KilledAtRandomMomentsKeepsEveryAcknowledgedLoad) {
    Stream& ref = reference_run();
    ASSERT_EQ(ref.journals.size(), ref.steps.size() + 1);
    Runtime rt;
    std::mt19937 rng(4711);
    size_t next = 0;
    Manager& m = manager();
    for (int kill = 0; kill < 6 && next < ref.steps.size(); ++kill) {
        rt.marker();
        unsigned short port = free_port();
        rt.settings(settings("-1", "h", std::to_string(port), rt));
        Server srv(rt);
        ASSERT_TRUE(srv.wait_ready()) << srv.output();
        m.to_port(port);
        // Some loads acknowledged, then one sent and the server killed at once.
        size_t burst = 1 + rng() % 5;
        size_t acked = next;
        while (acked < ref.steps.size() && acked < next + burst) {
            ASSERT_GE(send_load(m, ref.steps[acked], std::chrono::seconds(10)), 0);
            ++acked;
        }
        if (acked < ref.steps.size()) m.send(load_req(ref.steps[acked]));
        // Pass the request on to the socket, then kill.
        for (int i = 0; i < static_cast<int>(rng() % 3); ++i) dispatch_recursive(0);
        srv.stop();
        next = check_after_crash(rt, ref, acked, "kill " + std::to_string(kill));
    }
}

TEST(MdrCrash, KilledAtEveryStepOfTheJournal) {
#if VX_ASAN || VX_TSAN
    GTEST_SKIP() << "the preloaded fault library cannot come before a sanitizer runtime";
#endif
    Stream& ref = reference_run();
    Manager& m = manager();
    const size_t kLoads = 2;
    bool survived = false;
    int swept = 0;
    for (int at = 1; at <= 80 && !survived; ++at) {
        ++swept;
        Runtime rt;
        rt.marker();
        unsigned short port = free_port();
        rt.settings(settings("-1", "h", std::to_string(port), rt));
        fs::create_directories(rt.root / "data/MDR");
        Server srv(rt, {{"LD_PRELOAD", VX_FAULT_INJECT_LIB},
                        {"VX_FAULT_ARM_PATH", (rt.root / "data/MDR/MA").string()},
                        {"VX_FAULT_CALLS", "open,write,sync,chmod,close"},
                        {"VX_FAULT_AT", std::to_string(at)}});
        ASSERT_TRUE(srv.wait_ready()) << srv.output();
        m.to_port(port);
        // A load is acknowledged or the server was killed at its call: the wait ends with
        // either, however long a loaded machine's disk makes the load take.
        int status = -1;
        auto ended = [&] {
            if (status == -1) status = srv.wait_exit(std::chrono::milliseconds(1));
            return status != -1;
        };
        size_t acked = 0;
        for (; acked < kLoads; ++acked)
            if (send_load(m, ref.steps[acked], std::chrono::seconds(60), ended) < 0) break;
        if (acked == kLoads) {
            survived = true;
            srv.stop();
            continue;
        }
        EXPECT_EQ(status != -1 ? status : srv.wait_exit(std::chrono::seconds(60)), 128 + SIGKILL) << "call " << at;
        check_after_crash(rt, ref, acked, "call " + std::to_string(at));
    }
    EXPECT_TRUE(survived) << "more journal calls than the sweep covers";
    EXPECT_GT(swept, 10);
}
