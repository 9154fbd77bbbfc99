// Tests of the collector's data-log files: new headers, the ring that wraps and keeps its
// header, files that are no data log, writers killed at each write (the kill table), a
// full disk, and names kept below the folder.
#include "datad_files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datad_debug.h"
#include "pmi/Sanitizer.h"

namespace {

// The writers' messages are not what these tests look at: the channel goes off once the
// program runs (not at static initialisation, where the channel may not exist yet).
struct Quiet : ::testing::Environment {
    void SetUp() override { dc_debug_switch(false); }
};
::testing::Environment* const quiet = ::testing::AddGlobalTestEnvironment(new Quiet);

const std::string kMarker = "-DON'T MODIFY THIS FILE\n";

struct Folder : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/datad_files_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dc_set_log_folder(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    static std::string bytes(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static void put(const std::string& p, const std::string& b) { std::ofstream(p, std::ios::binary) << b; }
    // The independent reader's output for the files named (separated by blanks), with its
    // exit status; -1 when it could not be started.
    static std::string reader_output(const std::string& files, int& status) {
        std::string cmd = std::string("python3 ") + VX_DATALOG_READER + " " + files + " 2>&1";
        std::string out;
        FILE* f = popen(cmd.c_str(), "r");
        if (!f) {
            status = -1;
            return out;
        }
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        status = pclose(f);
        return out;
    }
    // The independent reader's verdict and output.
    static bool reader_accepts(const std::string& p, std::string& out) {
        int status = -1;
        out = reader_output(p, status);
        return status == 0;
    }
    // A record of exactly `len` characters, tagged so that the reader's order shows.
    static std::string record(size_t len, char tag) {
        std::string r = "Logging Time : ";
        r += tag;
        r.resize(len - 1, tag);
        return r + "\n";
    }
    static std::string header(unsigned long max, const char* mode, unsigned long end) {
        std::string h = std::to_string(max) + '\0' + std::string(15, ' ') + '\0';
        h += std::string(mode) + '\0' + (std::string(mode) == "a" ? "   " : "  ") + '\0';
        std::string field = std::to_string(end) + '\0';
        field.resize(20, ' ');
        return h + field + kMarker + '\0';
    }
};

TEST_F(Folder, NewDataLogHeader) {
    const std::string p = path("d.log");
    ASSERT_TRUE(dc_create_data_log(p.c_str(), 100000));
    std::string want = std::string("100000") + '\0' + std::string(15, ' ') + '\0' + "a" + '\0' + "   " + '\0' + "74" +
                       '\0' + std::string(17, ' ') + kMarker + '\0';
    EXPECT_EQ(bytes(p), want);
    EXPECT_EQ(want.size(), 74u);
    // An existing file is kept as it is.
    put(p, want + "x");
    EXPECT_TRUE(dc_create_data_log(p.c_str(), 5));
    EXPECT_EQ(bytes(p), want + "x");
    std::string out;
    EXPECT_FALSE(dc_create_data_log((dir + "/no/such/dir").c_str(), 5));
}

TEST_F(Folder, WithoutWrappingARecordFitsUpToTheMaximum) {
    // Maximum 200: the first record lies at 71, so 128 characters and the NUL end at 200.
    const struct {
        size_t len;
        DatalogResult want;
        size_t size_after;
    } cases[] = {{128, DatalogResult::written, 200}, {129, DatalogResult::dropped, 71}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        const std::string p = path("nowrap" + std::to_string(c.len));
        ASSERT_TRUE(dc_create_data_log(p.c_str(), 200));
        EXPECT_EQ(dc_log_data_without_wraping(p.c_str(), record(c.len, 'a').c_str()), c.want);
        EXPECT_EQ(bytes(p).size(), c.size_after);
        std::string out;
        EXPECT_TRUE(reader_accepts(p, out)) << out;
    }
    // An empty record still takes its NUL.
    const std::string p = path("empty");
    ASSERT_TRUE(dc_create_data_log(p.c_str(), 200));
    EXPECT_EQ(dc_log_data_without_wraping(p.c_str(), ""), DatalogResult::written);
    EXPECT_EQ(bytes(p).size(), 72u);
}

TEST_F(Folder, TheRingWrapsBlanksLeftoversAndKeepsItsHeader) {
    const std::string p = path("ring");
    ASSERT_TRUE(dc_create_data_log(p.c_str(), 300));  // first record at 71
    std::string out;
    // Two records of 100 bytes with their NULs fill 71..271.
    ASSERT_EQ(dc_log_data_with_wraping(p.c_str(), record(99, 'a').c_str()), DatalogResult::written);
    ASSERT_EQ(dc_log_data_with_wraping(p.c_str(), record(99, 'b').c_str()), DatalogResult::written);
    ASSERT_TRUE(reader_accepts(p, out)) << out;
    EXPECT_NE(out.find("\"mode\": \"a\", \"end\": 271"), std::string::npos) << out;
    // The third does not fit: filler up to 300, mode "r+", the record at the first position.
    ASSERT_EQ(dc_log_data_with_wraping(p.c_str(), record(99, 'c').c_str()), DatalogResult::written);
    std::string b = bytes(p);
    EXPECT_EQ(b.size(), 301u);
    EXPECT_EQ(b.substr(271, 30), std::string(29, ' ') + '\0');
    EXPECT_EQ(b.substr(20, 3), std::string("r+") + '\0');
    ASSERT_TRUE(reader_accepts(p, out)) << out;
    EXPECT_NE(out.find("\"mode\": \"r+\", \"end\": 171"), std::string::npos) << out;
    EXPECT_LT(out.find("Logging Time : bbb"), out.find("Logging Time : ccc"));
    EXPECT_EQ(out.find("Logging Time : aaa"), std::string::npos);
    // A short record over the start of "b": the tail of "b", longer than the new record,
    // is blanked and ended with a newline.
    ASSERT_EQ(dc_log_data_with_wraping(p.c_str(), record(19, 'd').c_str()), DatalogResult::written);
    b = bytes(p);
    EXPECT_EQ(b.substr(191, 80), std::string(77, ' ') + '\0' + "\n" + '\0');
    ASSERT_TRUE(reader_accepts(p, out)) << out;
    EXPECT_EQ(out.find("bbb"), std::string::npos) << out;
    EXPECT_LT(out.find("ccc"), out.find("ddd"));
    // A record that cannot fit the area at all leaves the file alone.
    const std::string before = bytes(p);
    EXPECT_EQ(dc_log_data_with_wraping(p.c_str(), record(229, 'e').c_str()), DatalogResult::dropped);
    EXPECT_EQ(bytes(p), before);
    // The largest record that fits.
    EXPECT_EQ(dc_log_data_with_wraping(p.c_str(), record(228, 'f').c_str()), DatalogResult::written);
    ASSERT_TRUE(reader_accepts(p, out)) << out;
    EXPECT_NE(out.find("fff"), std::string::npos);
}

TEST_F(Folder, AShorterEndOffsetLeavesNoDigitsBehind) {
    const std::string p = path("shrink");
    ASSERT_TRUE(dc_create_data_log(p.c_str(), 2000));  // first record at 72
    for (char t : {'a', 'b', 'c'}) ASSERT_EQ(dc_log_data_with_wraping(p.c_str(), record(500, t).c_str()), DatalogResult::written);
    std::string out;
    ASSERT_TRUE(reader_accepts(p, out)) << out;
    EXPECT_NE(out.find("\"end\": 1575"), std::string::npos) << out;
    ASSERT_EQ(dc_log_data_with_wraping(p.c_str(), record(500, 'd').c_str()), DatalogResult::written);
    ASSERT_TRUE(reader_accepts(p, out)) << out;  // six header strings, not seven
    EXPECT_NE(out.find("\"end\": 573"), std::string::npos) << out;
    // The writers read the rewritten header again.
    EXPECT_EQ(dc_log_data_with_wraping(p.c_str(), record(500, 'e').c_str()), DatalogResult::written);
    ASSERT_TRUE(reader_accepts(p, out)) << out;
    EXPECT_LT(out.find("ccc"), out.find("eee"));
}

TEST_F(Folder, FilesThatAreNoDataLogAreLeftAlone) {
    const std::string good = header(300, "a", 71);
    std::string big_end = header(300, "a", 71);
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"report log", "#REPORTLOG-1\nD \"\" 0.0.0.0 0\n"},
        {"empty", ""},
        {"binary", std::string("\xff\x00\x01\x02", 4) + std::string(200, '\x7f')},
        {"truncated header", good.substr(0, 40)},
        {"unknown mode", header(300, "w", 71)},
        {"ring with three blanks", good.substr(0, 20) + "r+\0 \0" + good.substr(25)},
        {"end beyond the file", header(300, "a", 250)},
        {"end before the first record", header(300, "a", 12)},
        {"end beyond the maximum", header(100, "a", 200) + std::string(200, ' ')},
        {"maximum not a number", "3x0" + good.substr(3)},
        {"maximum of 21 digits", "123456789012345678901" + good.substr(3)},
        {"seventh string", good.substr(0, 30) + "71\0" "5\0" + std::string(15, ' ') + kMarker + '\0'},
        {"no marker", good.substr(0, good.size() - 3) + "X\n" + '\0'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = path("foreign");
        put(p, c.content);
        EXPECT_EQ(dc_log_data_without_wraping(p.c_str(), record(20, 'a').c_str()), DatalogResult::refused);
        EXPECT_EQ(dc_log_data_with_wraping(p.c_str(), record(20, 'a').c_str()), DatalogResult::refused);
        EXPECT_EQ(bytes(p), c.content);
    }
    // The good header itself is accepted.
    put(path("good"), good);
    EXPECT_EQ(dc_log_data_with_wraping(path("good").c_str(), record(20, 'a').c_str()), DatalogResult::written);
    // Neither a folder nor a FIFO is opened as a file (a FIFO would block the daemon).
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    for (const std::string& p : {dir, path("fifo"), path("missing")}) {
        EXPECT_EQ(dc_log_data_with_wraping(p.c_str(), record(20, 'a').c_str()), DatalogResult::refused) << p;
        EXPECT_EQ(dc_log_data_without_wraping(p.c_str(), record(20, 'a').c_str()), DatalogResult::refused) << p;
        EXPECT_FALSE(dc_start_report_log(p.c_str()) && p != path("missing")) << p;
    }
}

TEST_F(Folder, ARingIsNotAppendedToWithoutWrapping) {
    const std::string p = path("ring2");
    ASSERT_TRUE(dc_create_data_log(p.c_str(), 300));
    for (char t : {'a', 'b', 'c'}) dc_log_data_with_wraping(p.c_str(), record(99, t).c_str());
    const std::string before = bytes(p);
    EXPECT_EQ(dc_log_data_without_wraping(p.c_str(), record(10, 'z').c_str()), DatalogResult::dropped);
    EXPECT_EQ(bytes(p), before);
}

TEST_F(Folder, ReportLog) {
    const std::string p = path("r.log");
    ASSERT_TRUE(dc_start_report_log(p.c_str()));
    EXPECT_EQ(bytes(p), "#REPORTLOG-1\n");
    ASSERT_TRUE(dc_start_report_log(p.c_str()));
    EXPECT_EQ(bytes(p), "#REPORTLOG-1\n");
    // Up to the maximum exactly; a line that would pass it is not written.
    EXPECT_EQ(dc_append_report_line(p.c_str(), "D 1\n", 17), ReportResult::written);
    EXPECT_EQ(dc_append_report_line(p.c_str(), "D 2\n", 20), ReportResult::full);
    EXPECT_EQ(bytes(p), "#REPORTLOG-1\nD 1\n");
    // An empty file gets its first line; a foreign one is left alone.
    put(path("e"), "");
    EXPECT_TRUE(dc_start_report_log(path("e").c_str()));
    EXPECT_EQ(bytes(path("e")), "#REPORTLOG-1\n");
    for (const std::string& foreign : {std::string("data\n"), std::string("#REPORTLOG-2\n"), header(300, "a", 71)}) {
        put(path("f"), foreign);
        EXPECT_FALSE(dc_start_report_log(path("f").c_str()));
        EXPECT_EQ(bytes(path("f")), foreign);
    }
    EXPECT_EQ(dc_append_report_line(path("missing").c_str(), "x\n", 100), ReportResult::failed);
}

// The three writers, as a pass uses them, on one file.
enum class Writer { ring, append, report };

// Record `seq` of the loops below: its time and number show its place, its length varies.
std::string numbered(int seq) {
    char head[64];
    std::snprintf(head, sizeof head, "Logging Time : 12/15/26 10:%02d:%02d\nseq = %d\n", seq / 60 % 60, seq % 60, seq);
    return head + std::string("pad = ") + std::string(static_cast<size_t>(20 + seq * 37 % 90), 'p') + "\n";
}

// Writes record `seq` with the writer; whether it went in.
bool write_one(Writer w, const std::string& p, int seq) {
    const std::string r = numbered(seq);
    switch (w) {
        case Writer::ring:
            return dc_create_data_log(p.c_str(), 700) && dc_log_data_with_wraping(p.c_str(), r.c_str()) == DatalogResult::written;
        case Writer::append:
            return dc_create_data_log(p.c_str(), 100000) &&
                   dc_log_data_without_wraping(p.c_str(), r.c_str()) == DatalogResult::written;
        case Writer::report: {
            // One line per record, its time field the record's number.
            char line[256];
            std::snprintf(line, sizeof line, "D \"\" 0.0.0.0 0 127.0.0.1 1 2 %d %d 0 0 0 host cls \"\" seq I %d %s \n", seq,
                          seq, seq, std::string(static_cast<size_t>(seq * 37 % 90), 'p').c_str());
            return dc_start_report_log(p.c_str()) && dc_append_report_line(p.c_str(), line, 100000) == ReportResult::written;
        }
    }
    return false;
}

constexpr int kLoopFirst = 10, kLoopLast = 21;  // the records a child writes

// The child of the kill table: writes the loop's records into the file with the fault
// library counting its writes and truncations; prints the count when it lives.
TEST(DatalogKillChild, Run) {
    const char* writer = std::getenv("VX_DLKILL_WRITER");
    if (!writer) GTEST_SKIP() << "runs only as the child of the kill table";
    auto arm = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "vx_fault_arm"));
    auto disarm = reinterpret_cast<long (*)()>(dlsym(RTLD_DEFAULT, "vx_fault_disarm"));
    if (!arm || !disarm) _exit(7);
    dc_set_log_folder(std::getenv("VX_DLKILL_DIR"));
    arm();
    for (int seq = kLoopFirst; seq <= kLoopLast; ++seq) write_one(static_cast<Writer>(std::atoi(writer)), "log", seq);
    std::fprintf(stderr, "calls %ld\n", disarm());
    _exit(0);
}

struct KillTable : Folder {
    std::vector<std::string> states;  // the files to read, as "<path>"
    // Copies the log as it stands for the reader.
    void keep(const std::string& what) {
        const std::string copy = path("state" + std::to_string(states.size()) + "." + what);
        put(copy, bytes(path("log")));
        states.push_back(copy);
    }
    // A fresh log holding records 1 to `last`.
    void start(Writer w, int last = kLoopFirst - 1) {
        std::filesystem::remove(path("log"));
        for (int seq = 1; seq <= last; ++seq) ASSERT_TRUE(write_one(w, path("log"), seq));
    }
    // Runs the child; its exit status and what it wrote on standard error.
    int child(Writer w, long at, const char* action, std::string& err) {
        const std::string errfile = path("child.err");
        pid_t pid = fork();
        if (pid == 0) {
            int e = ::open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int null = ::open("/dev/null", O_WRONLY);
            if (e < 0 || null < 0) _exit(126);
            dup2(null, 1);
            dup2(e, 2);
            setenv("VX_DLKILL_WRITER", std::to_string(static_cast<int>(w)).c_str(), 1);
            setenv("VX_DLKILL_DIR", dir.c_str(), 1);
            setenv("VX_FAULT_AT", std::to_string(at).c_str(), 1);
            setenv("VX_FAULT_ACTION", action, 1);
            setenv("VX_FAULT_CALLS", "write,pwrite,truncate", 1);
            setenv("LD_PRELOAD", VX_FAULT_LIB, 1);
            execl("/proc/self/exe", "datalog_kill_child", "--gtest_filter=DatalogKillChild.Run", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        err = bytes(errfile);
        return status;
    }
    // Reads every kept state with the reader, once: each whole, its numbers rising, the
    // state after the next write ending with that write's record.
    void read_all() {
        std::string files;
        for (const std::string& s : states) files += " " + s;
        int status = -1;
        std::string out = reader_output(files, status);
        ASSERT_NE(status, -1);
        std::istringstream lines(out);
        size_t seen = 0;
        for (std::string line; std::getline(lines, line); ++seen) {
            SCOPED_TRACE(line.substr(0, 400));
            EXPECT_EQ(line.find("\"error\""), std::string::npos);
            int last = 0;
            for (size_t at = 0; (at = line.find("seq ", at)) != std::string::npos; at += 4) {
                const size_t num = line.find_first_of("0123456789", at);
                const int seq = std::atoi(line.c_str() + num);
                EXPECT_GT(seq, last) << "out of order";
                last = seq;
            }
            if (line.find(".next\"") != std::string::npos) {
                EXPECT_EQ(last, 99);
            }
        }
        EXPECT_EQ(seen, states.size()) << out;
    }
};

// A kill before any write or truncation of the loop, and a disk that stays full from
// any of them on: every state reads whole and in order, and the next write goes in.
TEST_F(KillTable, EveryWriteOfTheThreeWriters) {
#if !defined(VX_FAULT_LIB) || VX_ASAN || VX_TSAN
    GTEST_SKIP() << "needs the fault library preloaded, which cannot come before a sanitizer runtime";
#else
    for (Writer w : {Writer::ring, Writer::append, Writer::report}) {
        SCOPED_TRACE(static_cast<int>(w));
        start(w);
        std::string err;
        ASSERT_EQ(child(w, 0, "kill", err), 0) << err;
        const long calls = std::atol(err.substr(err.find("calls ") + 6).c_str());
        ASSERT_GT(calls, 10) << err;
        for (const char* action : {"kill", "full"})
            for (long at = 1; at <= calls; ++at) {
                SCOPED_TRACE(std::string(action) + " at " + std::to_string(at));
                start(w);
                const int status = child(w, at, action, err);
                if (std::string(action) == "kill")
                    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << err;
                else
                    ASSERT_EQ(status, 0) << err;
                keep("cut");
                ASSERT_TRUE(write_one(w, path("log"), 99));
                keep("next");
            }
    }
    read_all();
#endif
}

// A disk that fills in the middle of a write (the file-size limit cuts the write short):
// the part that went in is cut back, and the next write, with space again, starts clean.
TEST_F(KillTable, AFullDiskCutsAWriteBack) {
    for (Writer w : {Writer::append, Writer::report, Writer::ring}) {
        SCOPED_TRACE(static_cast<int>(w));
        // The ring before it wraps: once it has, its writes no longer grow the file. A
        // full disk refuses new blocks, not writes over blocks the file has.
        const int first = w == Writer::ring ? 2 : kLoopFirst - 1;
        start(w, first);
        const off_t from = static_cast<off_t>(bytes(path("log")).size());
        for (off_t limit = from; limit < from + 700; limit += 23) {
            SCOPED_TRACE(limit);
            start(w, first);
            pid_t pid = fork();
            if (pid == 0) {
                signal(SIGXFSZ, SIG_IGN);
                rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
                if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(3);
                for (int seq = kLoopFirst; seq <= kLoopLast; ++seq) write_one(w, path("log"), seq);
                _exit(0);
            }
            int status = -1;
            waitpid(pid, &status, 0);
            ASSERT_EQ(status, 0);
            keep("full");
            ASSERT_TRUE(write_one(w, path("log"), 99));
            keep("next");
        }
    }
    // A header that could not be written at all is written once there is space.
    const std::string p = path("new.dl");
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit r{0, 0};
        setrlimit(RLIMIT_FSIZE, &r);
        _exit(dc_create_data_log(p.c_str(), 500) ? 1 : 0);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(bytes(p), "");
    ASSERT_TRUE(write_one(Writer::append, p, 98));
    states.push_back(p);
    read_all();
}

// The states an earlier writer left when killed between its writes or cut short by a
// full disk (testing/torn): the reader refuses every one.
TEST_F(KillTable, TornStatesOfAnEarlierWriterAreRefused) {
    const std::string torn = std::filesystem::path(VX_DATALOG_READER).parent_path() / "torn";
    std::string names;
    size_t files = 0;
    for (const auto& f : std::filesystem::directory_iterator(torn)) {
        names += " " + f.path().string();
        ++files;
    }
    ASSERT_GE(files, 2u);
    int status = -1;
    std::string out = reader_output(names, status);
    ASSERT_NE(status, -1);
    std::istringstream lines(out);
    size_t seen = 0;
    for (std::string line; std::getline(lines, line); ++seen) EXPECT_NE(line.find("\"error\""), std::string::npos) << line;
    EXPECT_EQ(seen, files) << out;
    // The writers repair a report line without its end: the next line starts clean.
    put(path("log"), bytes(torn + "/report-line-without-its-end.log"));
    ASSERT_TRUE(write_one(Writer::report, path("log"), 99));
    states.push_back(path("log"));
    read_all();
}

TEST_F(Folder, AHeaderOfOursThatNeverCompletedIsWrittenAnew) {
    const std::string whole = header(500, "a", 68 + 3);
    const std::string blank_field = whole.substr(0, 26) + std::string(20, ' ') + kMarker + '\0';
    const struct {
        const char* what;
        std::string content;
        bool anew;
    } cases[] = {
        {"empty", "", true},
        {"digits", "50", true},
        {"cut in the blanks", whole.substr(0, 9), true},
        {"cut in the marker", whole.substr(0, 60), true},
        {"the end offset never filled in", blank_field, true},
        {"another maximum's header, cut", header(90000, "a", 73).substr(0, 30), true},
        {"a whole header", whole, false},
        {"foreign text", "hello", false},
        {"digits then text", std::string("50\0x", 4), false},
        {"a report log", "#REPORTLOG-1\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = path("h");
        put(p, c.content);
        EXPECT_TRUE(dc_create_data_log(p.c_str(), 500));
        EXPECT_EQ(bytes(p), c.anew ? whole : c.content);
    }
    // The report log's first line, the same.
    for (const std::string& cut : {std::string("#"), std::string("#REPORTLOG-1")}) {
        put(path("r"), cut);
        EXPECT_TRUE(dc_start_report_log(path("r").c_str()));
        EXPECT_EQ(bytes(path("r")), "#REPORTLOG-1\n");
    }
}

TEST_F(Folder, NamesAreKeptBelowTheFolder) {
    const std::string outside = path("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    put(outside + "/empty", "");
    for (Writer w : {Writer::append, Writer::ring, Writer::report}) {
        SCOPED_TRACE(static_cast<int>(w));
        // The folder of this writer, beside the one outside it.
        const std::string base = path("w" + std::to_string(static_cast<int>(w)));
        dc_set_log_folder(base);
        ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((base + "/run1").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((base + "/run1/sub").c_str(), 0700), 0);
        ASSERT_EQ(symlink((outside + "/empty").c_str(), (base + "/to_file").c_str()), 0);
        ASSERT_EQ(symlink(outside.c_str(), (base + "/to_folder").c_str()), 0);
        ASSERT_EQ(mkfifo((base + "/fifo").c_str(), 0600), 0);
        put(base + "/foreign", "not a log\n");
        put(base + "/own", w == Writer::report ? std::string("#REPORTLOG-1\n") : header(100000, "a", 74));
        const struct {
            std::string name;
            const char* lands;  // where the record goes below the folder; null: refused
        } cases[] = {
            {"plain", "plain"},
            {"run1/sub/deeper", "run1/sub/deeper"},
            {"./run1//x", "run1/x"},
            {base + "/absolute", "absolute"},
            {"own", "own"},
            {"run1/sub/../../escape", nullptr},
            {"..", nullptr},
            {outside + "/abs", nullptr},
            {base + "/../outside/abs", nullptr},
            {base, nullptr},
            {"to_file", nullptr},
            {"to_folder/x", nullptr},
            {"/dev/null", nullptr},
            {"/dev/full", nullptr},
            {"fifo", nullptr},
            {"foreign", nullptr},
            {"missing/x", nullptr},
            {std::string(300, 'n'), nullptr},
            {"", nullptr},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::string why;
            const bool placed = dc_check_log_name(c.name.c_str(), why);
            EXPECT_EQ(write_one(w, c.name, 1), c.lands != nullptr) << why;
            if (c.lands) {
                EXPECT_TRUE(placed);
                EXPECT_NE(bytes(base + "/" + c.lands).find("seq"), std::string::npos);
            }
        }
        EXPECT_EQ(bytes(base + "/foreign"), "not a log\n");
    }
    // Nothing was made outside the folders, the link's target is as it was, /dev holds
    // no new file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1);
    EXPECT_EQ(bytes(outside + "/empty"), "");
    for (const char* dev : {"/dev/null.dl", "/dev/full.dl"}) EXPECT_FALSE(std::filesystem::exists(dev));
    // The folder is made when missing; with none set, every name is refused.
    dc_set_log_folder(path("made/below"));
    EXPECT_TRUE(write_one(Writer::append, "x", 1));
    EXPECT_TRUE(std::filesystem::exists(path("made/below/x")));
    std::string why;
    // A folder set as a relative name holds no absolute one.
    dc_set_log_folder("tmp");
    EXPECT_FALSE(dc_check_log_name("/tmp/x", why));
    dc_set_log_folder("");
    EXPECT_FALSE(dc_check_log_name("x", why));
    EXPECT_FALSE(write_one(Writer::report, "x", 1));
}

TEST(HasVisibleChar, OnlyBlanksTabsAndNewlinesAreInvisible) {
    EXPECT_FALSE(has_visible_char(""));
    EXPECT_FALSE(has_visible_char(" \t\n  "));
    EXPECT_TRUE(has_visible_char("  x"));
    EXPECT_TRUE(has_visible_char("\r"));
    EXPECT_FALSE(has_visible_char(nullptr));
}

}  // namespace
