// Whole-document loads against kills and reloads: vx_mdr as a process, X.723 loaded over
// loopback as { document, TRUE }, its templates, { document, FALSE }; the server killed
// at each step of the load (its crash points), restarted, and the store compared with
// the one an uninterrupted load leaves.
#include <sys/stat.h>

#include <cstdio>

#include "GdmoReader.h"
#include "mis/Repository.h"
#include "MdrDocLoad.h"
#include "mdr_load_support.h"
#include "mdr_process_support.h"
#include "pmi/Sanitizer.h"

// This file's cases and helpers, apart from the other files built with it.
namespace mdr_docload_test_cases {

using namespace mdrtest;
namespace fs = std::filesystem;

namespace {

const char* kX723 = "Rec. X.723 | ISO/IEC 10165-5";

std::string run_cmd(const std::string& cmd, int& status) {
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    status = p ? pclose(p) : -1;
    status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string listing_of(const Runtime& rt) {
    int st = -1;
    return run_cmd(std::string(VX_MDR_LISTING) + " " + rt.root.string() + " 2>/dev/null", st);
}

std::string slurp_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The module files the server reads.
void x723_runtime(const Runtime& rt) {
    fs::create_directories(rt.root / "data/MDR");
    for (auto& e : fs::directory_iterator(VX_MDR_TEST_ASN1))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
            fs::copy_file(e.path(), rt.root / "data/ASN1" / e.path().filename());
}

// A standard's text, loaded from its folder as it is.
fs::path standard(const std::string& file) { return fs::path(VX_STANDARDS) / file; }

const char* kX721 = "Rec. X.721 | ISO/IEC 10165-2 : 1992";

// X.723 refers to X.721: X.721 as a document file the server reads at its start.
void x721_document_file(const Runtime& rt) {
    int st = -1;
    std::string out = run_cmd(std::string(VX_MDR_LOAD) + " -o " + (rt.root / "data/MDR/10-x721").string() + " -d \"" +
                                  kX721 + "\" " + standard("X.721.gdmo").string() + " 2>&1",
                              st);
    EXPECT_EQ(st, 0) << out;
}

std::vector<GdmoLoad> x723_loads() {
    std::string text = slurp_file(standard("X.723.gdmo"));
    GdmoReader reader;
    reader.learn_names(text, kX723);
    std::vector<GdmoLoad> loads;
    std::string error;
    EXPECT_TRUE(reader.read(text, kX723, loads, error)) << error;
    return loads;
}

ActionReq* load_req(const GdmoLoad& l) {
    auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    a->oc = meta_class();
    a->oi = dn({rdn("1.3.6.1.2.1.32473.0.1.1050", printable("MDR"))});
    a->action_type = oid_value(TAG_CONT(2), mdr_dotted_oid(l.type).c_str());
    a->action_info = l.arg;
    return a;
}

// Sends the loads one by one; the status of each reply, -1 from the first that gets none.
std::vector<long> send_loads(Manager& m, const std::vector<GdmoLoad>& loads) {
    std::vector<long> codes;
    for (auto& l : loads) {
        int32_t id = m.send(load_req(l));
        long code = -1;
        dispatch_until(
            [&] {
                for (auto& r : m.replies)
                    if (r->id == id) {
                        code = r->type() == MessType::ActionRes
                                   ? status_of(static_cast<ActionRes*>(r.get())->action_reply).code
                                   : -2;
                        return true;
                    }
                return false;
            },
            // A bound for a stalled server only: a sanitized one on a loaded machine takes
            // seconds a load.
            std::chrono::seconds(60));
        codes.push_back(code);
        if (code == -1) break;
    }
    return codes;
}

struct Started {
    explicit Started(Runtime& rt, std::map<std::string, std::string> env = {}) {
        rt.marker();
        port = free_port();
        rt.settings(settings("-1", "h", std::to_string(port), rt));
        srv = std::make_unique<Server>(rt, env);
        EXPECT_TRUE(srv->wait_ready()) << srv->output();
        manager().to_port(port);
    }
    unsigned short port = 0;
    std::unique_ptr<Server> srv;
};

// The store an uninterrupted load leaves, and the one before any load.
struct Reference {
    std::string before, after;
};
const Reference& reference() {
    static Reference* r = [] {
        auto* ref = new Reference;
        Runtime rt(true);
        x723_runtime(rt);
        x721_document_file(rt);
        ref->before = listing_of(rt);
        Started s(rt);
        auto codes = send_loads(manager(), x723_loads());
        EXPECT_EQ(codes.back(), 0);
        s.srv->stop();
        ref->after = listing_of(rt);
        return ref;
    }();
    return *r;
}

std::vector<std::string> files_of(const Runtime& rt) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(rt.root / "data/MDR")) out.push_back(e.path().filename().string());
    return out;
}

}  // namespace

// Killed at each step of a whole-document load, the restarted server holds the document
// whole or not at all, and a new load of it succeeds.
TEST(MdrDocLoad, KilledAtEachStepTheDocumentIsWholeOrAbsent) {
    const Reference& ref = reference();
    ASSERT_NE(ref.before, ref.after);
    struct Row {
        const char* point;
        bool kept;  // the document is there after the restart
    } rows[] = {
        {"load-open", false},         // { document, TRUE } taken
        {"load-pending:20", false},   // the 20th template held
        {"load-end", false},          // { document, FALSE } taken, nothing filed
        {"load-filed", false},        // filed in memory, not journaled
        {"journal-created", false},   // the load journal made (mode 0000)
        {"journal-written", false},   // written, not marked
        {"journal-marked", true},     // marked 0444: complete, the reply not yet sent
        {"journal-synced", true},     // synced, the folder not yet
        {"load-journaled", true},     // all done, the reply not yet sent
    };
    for (auto& r : rows) {
        Runtime rt(true);
        x723_runtime(rt);
        x721_document_file(rt);
        {
            Started s(rt, {{"VX_MDR_CRASH_AT", r.point}});
            auto codes = send_loads(manager(), x723_loads());
            EXPECT_LT(codes.back(), 0) << r.point << ": the load was not cut";
            EXPECT_EQ(s.srv->wait_exit(std::chrono::seconds(60)), 128 + SIGKILL) << r.point;
        }
        EXPECT_EQ(listing_of(rt), r.kept ? ref.after : ref.before) << r.point;
        // A restart removes what the kill left unfinished, and serves the same.
        {
            Started s(rt);
            for (auto& f : files_of(rt)) {
                struct stat st;
                ASSERT_EQ(stat((rt.root / "data/MDR" / f).c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0222, 0u) << r.point << ": " << f;
                EXPECT_NE(st.st_mode & 0400, 0u) << r.point << ": " << f;
            }
            // A new load of the document starts clean and succeeds.
            auto codes = send_loads(manager(), x723_loads());
            EXPECT_EQ(codes.back(), 0) << r.point;
            s.srv->stop();
        }
        EXPECT_EQ(listing_of(rt), ref.after) << r.point;
    }
}

// A document loaded again (after a load, by two loaders at once, after a restart) leaves
// the store as its first load did; queries never see a load half-way.
TEST(MdrDocLoad, ReloadsLeaveTheFirstLoad) {
    const Reference& ref = reference();
    Runtime rt(true);
    x723_runtime(rt);
    x721_document_file(rt);
    Started s(rt);
    auto load_to = [&](unsigned short port) {
        return std::string(VX_MDR_LOAD) + " -to 127.0.0.1:" + std::to_string(port) + " -d \"" + kX723 + "\" " +
               standard("X.723.gdmo").string() + " 2>&1";
    };
    std::string load = load_to(s.port);
    int st = -1;
    // Two loaders at once.
    FILE* a = popen(load.c_str(), "r");
    FILE* b = popen(load.c_str(), "r");
    ASSERT_TRUE(a && b);
    char buf[4096];
    std::string out;
    while (size_t n = fread(buf, 1, sizeof buf, a)) out.append(buf, n);
    while (size_t n = fread(buf, 1, sizeof buf, b)) out.append(buf, n);
    int sa = pclose(a), sb = pclose(b);
    EXPECT_EQ(WEXITSTATUS(sa), 0) << out;
    EXPECT_EQ(WEXITSTATUS(sb), 0) << out;
    // Once more after both.
    out = run_cmd(load, st);
    EXPECT_EQ(st, 0) << out;
    s.srv->stop();
    EXPECT_EQ(listing_of(rt), ref.after);
    // And after a restart.
    Started again(rt);
    out = run_cmd(load_to(again.port), st);
    EXPECT_EQ(st, 0) << out;
    again.srv->stop();
    EXPECT_EQ(listing_of(rt), ref.after);
}

// The standards' texts as they are: X.721, X.723 and X.741 load whole in one loader run,
// and in three runs to the same store.
TEST(MdrDocLoad, TheStandardsLoadInOneRunAndInThree) {
    const char* kX741 = "ITU-T Rec. X.741 (1995) | ISO/IEC 10164-9 : 1995";
    const std::vector<std::pair<const char*, const char*>> docs{
        {kX721, "X.721.gdmo"}, {kX723, "X.723.gdmo"}, {kX741, "X.741.gdmo"}};
    auto arg = [](const std::pair<const char*, const char*>& d) {
        return std::string(" -d \"") + d.first + "\" " + standard(d.second).string();
    };
    std::string listings[2], open[2];
    for (int runs : {1, 3}) {
        Runtime rt(true);
        x723_runtime(rt);
        Started s(rt);
        std::vector<std::string> cmds;
        if (runs == 1)
            cmds.push_back(arg(docs[0]) + arg(docs[1]) + arg(docs[2]));
        else
            for (auto& d : docs) cmds.push_back(arg(d));
        for (auto& c : cmds) {
            int st = -1;
            std::string out = run_cmd(std::string(VX_MDR_LOAD) + " -to 127.0.0.1:" + std::to_string(s.port) + c + " 2>&1", st);
            EXPECT_EQ(st, 0) << c << "\n" << out.substr(0, 3000);
            // X.741's references to X.740's definitions stay open: each a warning with the
            // file and line of its template; the other standards leave none.
            std::istringstream lines(out);
            size_t warned = 0;
            for (std::string l; std::getline(lines, l);) {
                if (l.find("warning: open reference: ") == std::string::npos) continue;
                ++warned;
                EXPECT_EQ(l.rfind(standard("X.741.gdmo").string() + ":", 0), 0u) << l;
                EXPECT_NE(l.find("X.740"), std::string::npos) << l;
            }
            EXPECT_EQ(warned > 0, c.find("X.741") != std::string::npos) << out.substr(0, 3000);
        }
        s.srv->stop();
        // The server logs them at its default level.
        EXPECT_NE(slurp_file(rt.root / "vx_mdr.log")
                      .find("\": open reference: PACKAGE \"" + std::string(kX741) + "\":"),
                  std::string::npos);
        listings[runs / 2] = listing_of(rt);
        int st = -1;
        open[runs / 2] = run_cmd(std::string(VX_MDR_LISTING) + " -open " + rt.root.string() + " 2>/dev/null", st);
        EXPECT_EQ(st, 0);
    }
    EXPECT_EQ(listings[0], listings[1]);
    // The store lists them as still open, the same after one run and after three.
    EXPECT_EQ(open[0], open[1]);
    EXPECT_NE(open[0].find("\"ITU-T Rec. X.741 (1995) | ISO/IEC 10164-9 : 1995\""), std::string::npos) << open[0];
    std::istringstream open_lines(open[0]);
    for (std::string l; std::getline(open_lines, l);) EXPECT_NE(l.find("X.740"), std::string::npos) << l;
    for (const char* line : {"class \"ITU-T Rec. X.741 (1995) | ISO/IEC 10164-9 : 1995\":\"notificationEmitter\" ",
                             "class \"ITU-T Rec. X.741 (1995) | ISO/IEC 10164-9 : 1995\":\"rule\" ",
                             "namebinding \"ITU-T Rec. X.741 (1995) | ISO/IEC 10164-9 : 1995\":\""})
        EXPECT_NE(listings[0].find(line), std::string::npos) << line;
}

// What a loader run gives to the server: its files are one load, so documents that refer
// to each other load together and only so; a file that defines nothing and one with a NUL
// are refused; a document beyond the bound ends the run at the first refusal, once, and
// the server lets go of it.
TEST(MdrDocLoad, OneLoaderRunIsOneLoad) {
    Runtime rt(true);
    x723_runtime(rt);
    Started s(rt);
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(rt.root / name, std::ios::binary) << text;
        return (rt.root / name).string();
    };
    auto reg = [](int n) { return " REGISTERED AS { 1 3 6 1 4 1 32473 89 " + std::to_string(200 + n) + " };\n"; };
    std::string a = write("a.gdmo", "a MANAGED OBJECT CLASS DERIVED FROM \"Doc MB\":b;" + reg(1) +
                                        "top MANAGED OBJECT CLASS" + reg(2));
    std::string b = write("b.gdmo", "b MANAGED OBJECT CLASS DERIVED FROM \"Doc MA\":top;" + reg(3) +
                                        "nb NAME BINDING SUBORDINATE OBJECT CLASS \"Doc MA\":a; NAMED BY SUPERIOR "
                                        "OBJECT CLASS b; WITH ATTRIBUTE nm;" + reg(4) +
                                        "nm ATTRIBUTE WITH ATTRIBUTE SYNTAX Attribute-ASN1Module.SimpleNameType;" +
                                        reg(5));
    std::string empty = write("empty.gdmo", "-- nothing but a comment\n");
    std::string nul = write("nul.gdmo", std::string("z BEHAVIOUR\nDEFINED AS ! a text \0 with a NUL !;\n", 47));
    // 33 MiB of behaviour texts: beyond a load's bound.
    std::string big;
    for (int i = 0; i < 33; ++i) big += "big" + std::to_string(i) + " BEHAVIOUR DEFINED AS !" + std::string(1 << 20, 'x') + "!;\n";
    std::string large = write("large.gdmo", big);
    struct Row {
        const char* what;
        std::string args;
        int status;
        std::vector<std::string> said;  // lines the output holds, in order
    } rows[] = {
        {"a document refers to one not loaded", " -d 'Doc MA' " + a, 1,
         {"END Doc MA: failed 6 load of \"Doc MA\" refused",
          "  " + a + ":1: MANAGED OBJECT CLASS \"Doc MA\":a: undefined class \"Doc MB\":b"}},
        {"two documents that refer to each other, in one run", " -d 'Doc MA' " + a + " -d 'Doc MB' " + b, 0, {}},
        {"a file that defines nothing", " -d 'Doc ME' " + empty, 1,
         {"END Doc ME: failed 6 load of \"Doc ME\" refused", "  no templates"}},
        {"a NUL octet in a behaviour's text", " -d 'Doc MN' " + nul, 1,
         {"vx_mdr_load: " + nul + ": a NUL octet at line 2"}},
        {"a document beyond the bound", " -d 'Doc MG' " + large, 1,
         {"BEHAVIOUR big31: failed 6 load of \"Doc MG\" refused", "  the document is larger than a load may be"}},
    };
    for (auto& r : rows) {
        int st = -1;
        std::string out = run_cmd(std::string(VX_MDR_LOAD) + " -to 127.0.0.1:" + std::to_string(s.port) + r.args + " 2>&1", st);
        EXPECT_EQ(st, r.status) << r.what << "\n" << out.substr(0, 2000);
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        EXPECT_EQ(lines, r.said) << r.what;
    }
    s.srv->stop();
    std::string held = listing_of(rt);
    EXPECT_NE(held.find("class \"Doc MA\":\"a\" "), std::string::npos);
    EXPECT_NE(held.find("namebinding \"Doc MB\":\"nb\" "), std::string::npos);
    for (const char* doc : {"Doc ME", "Doc MN", "Doc MG"})
        EXPECT_EQ(held.find(std::string("document \"") + doc), std::string::npos) << doc;
}

// The server's resident memory in kB (VmRSS), 0 when it cannot be read.
long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(in, l);)
        if (l.rfind("VmRSS:", 0) == 0) return std::atol(l.c_str() + 6);
    return 0;
}

// A large load that is refused (beyond the bound, or at its end for a reference that does
// not resolve) gives back what it held: the server's resident memory comes back near where
// it was, also after several of them.
TEST(MdrDocLoad, ARefusedLargeLoadGivesItsMemoryBack) {
    Runtime rt(true);
    x723_runtime(rt);
    Started s(rt);
    auto write = [&](const std::string& name, size_t mib, const std::string& tail) {
        std::string text;
        for (size_t i = 0; i < mib; ++i)
            text += "big" + std::to_string(i) + " BEHAVIOUR DEFINED AS !" + std::string(1 << 20, 'x') + "!;\n";
        std::ofstream(rt.root / name, std::ios::binary) << text << tail;
        return (rt.root / name).string();
    };
    const std::string beyond = write("beyond.gdmo", 50, "");
    const std::string dangling = write("dangling.gdmo", 24, "c MANAGED OBJECT CLASS DERIVED FROM nowhere;"
                                                            " REGISTERED AS { 1 3 6 1 4 1 32473 89 400 };\n");
    const long before = rss_kb(s.srv->pid);
    ASSERT_GT(before, 0);
    std::vector<long> after;
    for (const std::string& file : {beyond, dangling, beyond, dangling}) {
        int st = -1;
        std::string out = run_cmd(std::string(VX_MDR_LOAD) + " -to 127.0.0.1:" + std::to_string(s.port) + " -d 'Doc RB' " +
                                      file + " 2>&1",
                                  st);
        EXPECT_EQ(st, 1) << out.substr(0, 2000);
        EXPECT_NE(out.find("refused"), std::string::npos) << out.substr(0, 2000);
        after.push_back(rss_kb(s.srv->pid));
    }
    std::printf("server RSS before %ld kB, after each refused load:", before);
    for (long a : after) std::printf(" %ld", a);
    std::printf(" kB\n");
#if !VX_ASAN && !VX_TSAN
    // A loose bound: the loads held 24 to 50 MB each.
    for (long a : after) EXPECT_LT(a, before + 16 * 1024);
#endif
    s.srv->stop();
}

// The load journal file: its records back, and a torn or damaged one refused.
TEST(MdrDocLoad, LoadJournalFormat) {
    std::vector<MdrLoadRecord> records{{0, std::string("\x13\x01x", 3)}, {7, std::string(300, 'b')}};
    char dir[] = "/tmp/vx_mdr_ml_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    mdr_set_dirs(dir);
    fs::create_directories(sys_mdr_dir);
    std::string path;
    ASSERT_TRUE(mdr_write_load_journal(records, path));
    int32_t number = 0;
    EXPECT_TRUE(mdr_load_journal_number(fs::path(path).filename().c_str(), number));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    std::string bytes = slurp_file(path);
    EXPECT_EQ(bytes.substr(0, 12), std::string("MdRLoAd\0" "0001", 12));
    std::vector<MdrLoadRecord> back;
    std::string why;
    ASSERT_TRUE(mdr_read_load_journal(bytes, back, why)) << why;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].slot, 7);
    EXPECT_EQ(back[1].body, records[1].body);
    struct Bad {
        const char* what;
        std::string bytes;
    } bad[] = {
        {"torn", bytes.substr(0, bytes.size() - 30)},
        {"a byte changed", bytes.substr(0, 40) + "c" + bytes.substr(41)},
        {"another version", bytes.substr(0, 8) + "0002" + bytes.substr(12)},
        {"empty", ""},
    };
    for (auto& b : bad) EXPECT_FALSE(mdr_read_load_journal(b.bytes, back, why)) << b.what;
    fs::remove_all(dir);
}

// A document's other names are the server's: X.723 refers to X.721 by names that X.721's
// text declares; loaded in two runs, or in one, or replayed after a restart, the store is
// the same.
TEST(MdrDocLoad, OtherNamesOfADocumentAreKeptByTheServer) {
    auto load = [](const Runtime&, unsigned short port, std::vector<const char*> docs) {
        std::string cmd = std::string(VX_MDR_LOAD) + " -to 127.0.0.1:" + std::to_string(port);
        for (const char* d : docs)
            cmd += std::string(" -d \"") + (d[4] == '1' ? kX721 : kX723) + "\" " + standard(d).string();
        int st = -1;
        std::string out = run_cmd(cmd + " 2>&1", st);
        EXPECT_EQ(st, 0) << out;
    };
    std::string together, apart;
    {
        Runtime rt(true);
        x723_runtime(rt);
        Started s(rt);
        load(rt, s.port, {"X.721.gdmo", "X.723.gdmo"});
        s.srv->stop();
        together = listing_of(rt);
    }
    {
        Runtime rt(true);
        x723_runtime(rt);
        {
            Started s(rt);
            load(rt, s.port, {"X.721.gdmo"});
            s.srv->stop();
        }
        // X.723 after a restart: the names come back with X.721's load.
        Started s(rt);
        load(rt, s.port, {"X.723.gdmo"});
        s.srv->stop();
        apart = listing_of(rt);
    }
    EXPECT_EQ(apart, together);
    EXPECT_NE(together.find("\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":\"system\""), std::string::npos);
    // No document of another name: the references were made to X.721's own.
    EXPECT_EQ(together.find("document \"CCITT"), std::string::npos);
    EXPECT_EQ(together.find(":\"CCITT Rec. X.721"), std::string::npos);
}

// A document that fails anywhere is refused whole, every cause named with its template;
// the store stays as it was.
TEST_F(LoadFixture, ARefusedDocumentNamesEachCauseAndLeavesNothing) {
    auto reg = [](int n) { return " REGISTERED AS { 1 3 6 1 4 1 32473 89 " + std::to_string(n) + " };\n"; };
    struct Row {
        const char* what;
        std::string text;
        std::vector<std::string> causes;
    } rows[] = {
        {"superclasses in a cycle",
         "a MANAGED OBJECT CLASS DERIVED FROM b;" + reg(1) + "b MANAGED OBJECT CLASS DERIVED FROM a;" + reg(2),
         {"MANAGED OBJECT CLASS \"Doc E0\":a: DERIVED FROM comes back to the class itself",
          "MANAGED OBJECT CLASS \"Doc E0\":b: DERIVED FROM comes back to the class itself"}},
        {"an undefined superclass", "c MANAGED OBJECT CLASS DERIVED FROM nowhere;" + reg(3),
         {"MANAGED OBJECT CLASS \"Doc E1\":c: undefined class \"Doc E1\":nowhere"}},
        {"top without its document", "d MANAGED OBJECT CLASS DERIVED FROM top;" + reg(4),
         {"MANAGED OBJECT CLASS \"Doc E2\":d: undefined class \"Doc E2\":top"}},
        {"a package naming an undefined attribute", "p PACKAGE ATTRIBUTES missing GET;" + reg(5),
         {"PACKAGE \"Doc E3\":p: undefined attribute \"Doc E3\":missing"}},
        {"attributes derived in a cycle",
         "x ATTRIBUTE DERIVED FROM y;" + reg(6) + "y ATTRIBUTE DERIVED FROM x;" + reg(7),
         {"ATTRIBUTE \"Doc E4\":x: DERIVED FROM comes back to the attribute itself"}},
        {"one label defined twice",
         "e MANAGED OBJECT CLASS DERIVED FROM e2;" + reg(8) + "e2 MANAGED OBJECT CLASS DERIVED FROM e2x;" + reg(9) +
             "e2x MANAGED OBJECT CLASS" + reg(10) + "e MANAGED OBJECT CLASS" + reg(11),
         {"MANAGED OBJECT CLASS \"Doc E5\":e: already loaded with another definition"}},
        {"an arc beyond 64 bits", "big MANAGED OBJECT CLASS REGISTERED AS { 1 3 6 1 4 1 32473 89 1180591620717411303424 };",
         {"MANAGED OBJECT CLASS \"Doc E6\":big: the arc 1180591620717411303424 of "}},
        {"a value no module defines", "v MANAGED OBJECT CLASS REGISTERED AS { noSuchArc 12 };",
         {"MANAGED OBJECT CLASS \"Doc E7\":v: the value noSuchArc is defined in no module"}},
        {"a binding's classes and naming attribute",
         "nb NAME BINDING SUBORDINATE OBJECT CLASS sub; NAMED BY SUPERIOR OBJECT CLASS sup;"
         " WITH ATTRIBUTE nm;" + reg(12),
         {"NAME BINDING \"Doc E8\":nb: undefined class \"Doc E8\":sub",
          "NAME BINDING \"Doc E8\":nb: undefined class \"Doc E8\":sup",
          "NAME BINDING \"Doc E8\":nb: undefined attribute \"Doc E8\":nm"}},
        {"an attribute's syntax in no module", "s1 ATTRIBUTE WITH ATTRIBUTE SYNTAX No-Such-Module.T;" + reg(13),
         {"ATTRIBUTE \"Doc E9\":s1: undefined module No-Such-Module"}},
        {"a package's behaviour, actions and notifications",
         "q PACKAGE BEHAVIOUR nob; ACTIONS noa; NOTIFICATIONS non;" + reg(15),
         {"PACKAGE \"Doc E10\":q: undefined behaviour \"Doc E10\":nob",
          "PACKAGE \"Doc E10\":q: undefined action \"Doc E10\":noa",
          "PACKAGE \"Doc E10\":q: undefined notification \"Doc E10\":non"}},
        {"a class's packages",
         "k MANAGED OBJECT CLASS CHARACTERIZED BY nop; CONDITIONAL PACKAGES nocp PRESENT IF !x!;" + reg(16),
         {"MANAGED OBJECT CLASS \"Doc E11\":k: undefined package \"Doc E11\":nop",
          "MANAGED OBJECT CLASS \"Doc E11\":k: undefined package \"Doc E11\":nocp"}},
    };

    int n = 0;
    for (auto& r : rows) {
        std::string doc = "Doc E" + std::to_string(n++);
        GdmoReader reader;
        reader.learn_names(r.text, doc);
        std::vector<GdmoLoad> loads;
        std::string error;
        ASSERT_TRUE(reader.read(r.text, doc, loads, error)) << r.what << ": " << error;
        auto before = mdr_listing();
        auto files = journal_names();
        Status last;
        for (auto& l : loads) last = load(l.type, l.arg);
        EXPECT_EQ(last.code, 6) << r.what;
        EXPECT_EQ(last.text.rfind("load of \"" + doc + "\" refused: ", 0), 0u) << last.text;
        for (auto& c : r.causes) EXPECT_NE(last.text.find(c), std::string::npos) << r.what << ": " << last.text;
        EXPECT_EQ(mdr_listing(), before) << r.what;
        EXPECT_EQ(journal_names(), files) << r.what;
    }
}

// References into a document the server does not hold (one not loaded yet, or a name
// misspelt) load and stay open: the reply and the store's list of open references name
// each; every syntax type is checked at the end of the load, a type its module (held)
// lacks refusing the load, a module not held leaving the type open.
TEST_F(LoadFixture, OpenReferencesAreToldAndSyntaxTypesChecked) {
    fs::copy_file(fs::path(VX_MDR_TEST_ASN1) / "Attribute-ASN1Module", fs::path(sys_asn1_dir) / "Attribute-ASN1Module",
                  fs::copy_options::overwrite_existing);
    auto reg = [](int n) { return " REGISTERED AS { 1 3 6 1 4 1 32473 89 " + std::to_string(n) + " };\n"; };
    const std::string kType = "Attribute-ASN1Module.SimpleNameType";
    struct Row {
        const char* what;
        std::string text;
        long code;
        std::vector<std::string> said;  // in the reply: the open references, or the causes
    } rows[] = {
        {"a binding's classes and attribute in a document not held",
         "nb NAME BINDING SUBORDINATE OBJECT CLASS \"Doc Absent\":sub; NAMED BY SUPERIOR OBJECT CLASS "
         "\"Doc Absent\":sup; WITH ATTRIBUTE \"Doc Absent\":nm;" + reg(60),
         0,
         {"NAME BINDING \"Doc O0\":nb: class \"Doc Absent\":sub in a document not held",
          "NAME BINDING \"Doc O0\":nb: class \"Doc Absent\":sup in a document not held",
          "NAME BINDING \"Doc O0\":nb: attribute \"Doc Absent\":nm in a document not held"}},
        {"a package's action and notification in a misspelt document",
         "q PACKAGE ACTIONS \"Doc Absnet\":a; NOTIFICATIONS \"Doc Absnet\":n;" + reg(61), 0,
         {"PACKAGE \"Doc O1\":q: action \"Doc Absnet\":a in a document not held",
          "PACKAGE \"Doc O1\":q: notification \"Doc Absnet\":n in a document not held"}},
        {"an attribute's type its module lacks", "s ATTRIBUTE WITH ATTRIBUTE SYNTAX Attribute-ASN1Module.NoSuchType;" + reg(62),
         6, {"ATTRIBUTE \"Doc O2\":s: undefined type Attribute-ASN1Module.NoSuchType"}},
        {"an action's types its module lacks",
         "act ACTION WITH INFORMATION SYNTAX Attribute-ASN1Module.NoInfo; WITH REPLY SYNTAX Attribute-ASN1Module.NoReply;" +
             reg(63),
         6,
         {"ACTION \"Doc O3\":act: undefined type Attribute-ASN1Module.NoInfo",
          "ACTION \"Doc O3\":act: undefined type Attribute-ASN1Module.NoReply"}},
        {"a notification's types its module lacks",
         "n NOTIFICATION WITH INFORMATION SYNTAX Attribute-ASN1Module.NoInfo; WITH REPLY SYNTAX "
         "Attribute-ASN1Module.NoReply;" + reg(64),
         6,
         {"NOTIFICATION \"Doc O4\":n: undefined type Attribute-ASN1Module.NoInfo",
          "NOTIFICATION \"Doc O4\":n: undefined type Attribute-ASN1Module.NoReply"}},
        {"a parameter's type its module lacks",
         "p PARAMETER CONTEXT ACTION-INFO; WITH SYNTAX Attribute-ASN1Module.NoSuchType;" + reg(65), 6,
         {"PARAMETER \"Doc O5\":p: undefined type Attribute-ASN1Module.NoSuchType"}},
        {"every kind with a type its module has",
         "a1 ATTRIBUTE WITH ATTRIBUTE SYNTAX " + kType + ";" + reg(66) + "c1 ACTION WITH INFORMATION SYNTAX " + kType +
             "; WITH REPLY SYNTAX " + kType + ";" + reg(67) + "n1 NOTIFICATION WITH INFORMATION SYNTAX " + kType +
             "; WITH REPLY SYNTAX " + kType + ";" + reg(68) + "p1 PARAMETER CONTEXT ACTION-INFO; WITH SYNTAX " + kType +
             ";" + reg(69),
         0, {}},
        {"an action's type in a module not held", "c2 ACTION WITH INFORMATION SYNTAX No-Such-Module.T;" + reg(70), 0,
         {"ACTION \"Doc O7\":c2: type No-Such-Module.T in a module not held"}},
    };
    int n = 0;
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::string doc = "Doc O" + std::to_string(n++);
        GdmoReader reader;
        reader.learn_names(r.text, doc);
        std::vector<GdmoLoad> loads;
        std::string error;
        ASSERT_TRUE(reader.read(r.text, doc, loads, error)) << error;
        auto before = mdr_listing();
        Status last;
        for (auto& l : loads) last = load(l.type, l.arg);
        EXPECT_EQ(last.code, r.code) << last.text;
        for (auto& c : r.said) EXPECT_NE(last.text.find(c), std::string::npos) << last.text;
        if (r.code == 0) {
            EXPECT_EQ(last.text.empty(), r.said.empty()) << last.text;
        } else {
            EXPECT_EQ(mdr_listing(), before);
        }
    }
    // The store lists what is still open: the references into documents it does not hold
    // (here those of this case's documents; the fixture's own classes name X.721's top).
    std::vector<std::string> open;
    for (auto& o : mdr_open_references())
        if (o.find(" \"Doc O") != std::string::npos) open.push_back(o);
    std::vector<std::string> want;
    for (int i : {0, 1})
        for (auto& c : rows[i].said) want.push_back(c);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(open, want);
}

// A store written before whole-document loads (one-by-one journal files and a document
// file, the same class journaled twice as reloads used to do) still opens, and the class
// comes back with its references once.
TEST_F(LoadFixture, AStoreWrittenBeforeWholeLoadsOpens) {
    auto ber = [](const Asn1Value& v) {
        DataUnit d = v;
        return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size());
    };
    auto seq = [](std::vector<Asn1Value> v) { return construct(TAG_SEQ, v); };
    Asn1Value cls = seq({printable("Doc Old"), label("old"), reg({1, 3, 6, 1, 4, 1, 32473, 89, 100}),
                         construct(TAG_CONT(3), {pair("Doc Old", "base")}),
                         construct(TAG_CONT(4), {pair("Doc Old", "oldPackage")})});
    Asn1Value base = seq({printable("Doc Old"), label("base"), reg({1, 3, 6, 1, 4, 1, 32473, 89, 101})});
    auto journal = [&](const char* name, int slot, const Asn1Value& arg) {
        std::string body = ber(arg);
        char head[16];
        std::snprintf(head, sizeof head, "%05zu%03d", body.size(), slot);
        std::string path = sys_mdr_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << head << body;
        ::chmod(path.c_str(), 0444);
    };
    journal("MAA00000000", 0, printable("Doc Old"));
    journal("MAB00000001", 1, cls);
    journal("MAB00000002", 1, cls);
    // The document file, as vx_mdr_load -o wrote it: the document alone first.
    std::string file("MdRFiLe\0", 8);
    for (auto& [type, arg] : std::vector<std::pair<const char*, Asn1Value>>{
             {"1.3.6.4.1.32473.1.1.2.7.0", printable("Doc Old")}, {"1.3.6.4.1.32473.1.1.2.7.1", base},
             {"1.3.6.4.1.32473.1.1.2.7.1", cls}}) {
        std::string rec = ber(construct(TAG_SEQ, {oid_value(TAG_CONT(2), type), arg}));
        char head[16];
        std::snprintf(head, sizeof head, "%08zu", rec.size());
        file += head + rec;
    }
    std::string doc_path = sys_mdr_dir + "/20-old";
    std::ofstream(doc_path, std::ios::binary) << file;
    ::chmod(doc_path.c_str(), 0444);
    ASSERT_TRUE(MdrSetTransaction::recover());
    std::string line;
    for (auto& l : mdr_listing())
        if (l.rfind("class \"Doc Old\":\"old\"", 0) == 0) line = l;
    EXPECT_NE(line.find("derived=[\"Doc Old\":\"base\"] packages=[\"Doc Old\":\"oldPackage\"]"), std::string::npos)
        << line;
    // The journal goes on after the old files' numbers.
    EXPECT_GE(MdrSetTransaction::id, 2);
}

// Other names apply to templates of any depth a peer sends without taking the server down:
// a template nested 20,000 deep is refused like any malformed one.
TEST_F(LoadFixture, OtherNamesMeetADeeplyNestedTemplate) {
    auto seq = [](std::vector<Asn1Value> v) { return construct(TAG_SEQ, v); };
    ASSERT_EQ(load(MDROid::OID_Mdr_setDocument,
                   seq({printable("Doc Deep"), boolean(TAG_BOOL, true), construct(TAG_CONT(0), {printable("Deep Alias")})}))
                  .code,
              0);
    ASSERT_EQ(load(MDROid::OID_Mdr_setBehaviour,
                   seq({printable("Doc Deep"), label("b"), reg({1, 3, 6, 1, 4, 1, 32473, 89, 199}),
                        octets(TAG_CONT(3), "A behaviour.")}))
                  .code,
              0);
    ASSERT_EQ(load(MDROid::OID_Mdr_setDocument, seq({printable("Doc Deep"), boolean(TAG_BOOL, false)})).code, 0);
    EXPECT_EQ(mdr_canonical_document("Deep Alias"), "Doc Deep");
    Asn1Value deep = printable("Deep Alias");
    for (int i = 0; i < 20000; ++i) deep = construct(TAG_CONT(3), {deep});
    Status s = load(MDROid::OID_Mdr_setObjectClass,
                    seq({printable("Deep Alias"), label("deep"), reg({1, 3, 6, 1, 4, 1, 32473, 89, 200}), deep}));
    EXPECT_NE(s.code, 0);
    // The alias named the template's document: a class, if any, is filed under its own name.
    EXPECT_EQ(OCRepository::retrieve("Deep Alias", "deep"), nullptr);
}

// A load journal file that does not check (a machine that stopped before its sync) is
// not replayed: the document is absent, the store otherwise whole.
TEST_F(LoadFixture, ALoadJournalThatDoesNotCheckIsNotReplayed) {
    auto seq = [](std::vector<Asn1Value> v) { return construct(TAG_SEQ, v); };
    auto ber = [](const Asn1Value& v) {
        DataUnit d = v;
        return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size());
    };
    std::vector<MdrLoadRecord> records{
        {0, ber(seq({printable("Doc Torn"), boolean(TAG_BOOL, true)}))},
        {1, ber(seq({printable("Doc Torn"), label("torn"), reg({1, 3, 6, 1, 4, 1, 32473, 89, 300})}))}};
    std::string path;
    ASSERT_TRUE(mdr_write_load_journal(records, path));
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        bytes = s.str();
    }
    ::chmod(path.c_str(), 0644);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 10);
    ::chmod(path.c_str(), 0444);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(MdrSetTransaction::recover());
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("is not replayed: torn or damaged"), std::string::npos) << said;
    for (auto& l : mdr_listing()) EXPECT_EQ(l.find("Doc Torn"), std::string::npos) << l;
}

}  // namespace mdr_docload_test_cases
