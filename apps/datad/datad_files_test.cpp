// Tests of the collector's data-log files: new headers, the ring that wraps and keeps its
// header, files that are no data log, writers killed at each write (the kill table), a
// full disk, and names kept below the folder.
#include "datad_files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datad_debug.h"
#include "pmi/Sanitizer.h"
#include "vx_test_tmp.h"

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
        dir = vxtest::memory_temp_dir("datad_files");  // the kill tables write thousands of logs
        ASSERT_NE(dir, "");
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
    // Lines go to a report log only: a data log, a foreign file or a first line cut short
    // are left as they are.
    for (const std::string& other : {header(300, "a", 71), std::string("data\n"), std::string("#REPORT")}) {
        put(path("o"), other);
        EXPECT_EQ(dc_append_report_line(path("o").c_str(), "D 3\n", 100000), ReportResult::failed);
        EXPECT_EQ(bytes(path("o")), other);
    }
}

// The three writers, as a pass uses them, on one file.
enum class Writer { ring, append, report };

// Record `seq` of the loops below: its time and number show its place, its length varies
// (by up to 90 octets over `size`); it ends with its number again, so that a record cut
// short does not read as whole.
std::string numbered(int seq, size_t size = 0) {
    char head[64];
    std::snprintf(head, sizeof head, "Logging Time : 12/15/26 10:%02d:%02d\nseq = %d\n", seq / 60 % 60, seq % 60, seq);
    return head + std::string("pad = ") + std::string(size + static_cast<size_t>(20 + seq * 37 % 90), 'p') + "\nend = " +
           std::to_string(seq) + "\n";
}

// The maximum size of the writer's file for records of about `size` octets: a ring holds
// three of them, the others every record of the tests.
unsigned long max_for(Writer w, size_t size) {
    if (w == Writer::ring) return size == 0 ? 700 : size * 7 / 2 + 400;
    return size == 0 ? 100000 : (size + 300) * 40;
}

// Writes record `seq` with the writer; whether it went in.
bool write_one(Writer w, const std::string& p, int seq, size_t size = 0) {
    const std::string r = numbered(seq, size);
    switch (w) {
        case Writer::ring:
            return dc_create_data_log(p.c_str(), max_for(w, size)) &&
                   dc_log_data_with_wraping(p.c_str(), r.c_str()) == DatalogResult::written;
        case Writer::append:
            return dc_create_data_log(p.c_str(), max_for(w, size)) &&
                   dc_log_data_without_wraping(p.c_str(), r.c_str()) == DatalogResult::written;
        case Writer::report: {
            // One line per record, its time field the record's number.
            const std::string n = std::to_string(seq);
            const std::string line = "D \"\" 0.0.0.0 0 127.0.0.1 1 2 " + n + " " + n + " 0 0 0 host cls \"\" seq I " + n + " " +
                                     std::string(size + static_cast<size_t>(seq * 37 % 90), 'p') + " \n";
            return dc_start_report_log(p.c_str()) &&
                   dc_append_report_line(p.c_str(), line.c_str(), max_for(w, size)) == ReportResult::written;
        }
    }
    return false;
}

// A row of the kill table: the writer, the records' size, the records a child writes
// (those before are in the file when it starts).
struct KillRow {
    Writer w;
    size_t size;
    int first, last;
};

// The child of the kill table: writes the row's records into the file with the fault
// library counting its writes and truncations; tells each record that went in ("ack
// <seq>", past the library), and the count when it lives.
TEST(DatalogKillChild, Run) {
    const char* writer = std::getenv("VX_DLKILL_WRITER");
    if (!writer) GTEST_SKIP() << "runs only as the child of the kill table";
    auto arm = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "vx_fault_arm"));
    auto disarm = reinterpret_cast<long (*)()>(dlsym(RTLD_DEFAULT, "vx_fault_disarm"));
    if (!arm || !disarm) _exit(7);
    dc_set_log_folder(std::getenv("VX_DLKILL_DIR"));
    const size_t size = std::strtoul(std::getenv("VX_DLKILL_SIZE"), nullptr, 10);
    const int first = std::atoi(std::getenv("VX_DLKILL_FIRST")), last = std::atoi(std::getenv("VX_DLKILL_LAST"));
    arm();
    for (int seq = first; seq <= last; ++seq)
        if (write_one(static_cast<Writer>(std::atoi(writer)), "log", seq, size)) {
            const std::string ack = "ack " + std::to_string(seq) + "\n";
            if (syscall(SYS_write, 2, ack.data(), ack.size()) < 0) _exit(8);
        }
    std::fprintf(stderr, "calls %ld\n", disarm());
    _exit(0);
}

struct KillTable : Folder {
    // A file to read, and the newest record the writer said went in (-1: not known).
    struct State {
        std::string file;
        int acked;
        bool from_one = false;  // the file keeps every record from the first
    };
    std::vector<State> states;
    // Copies the log as it stands for the reader.
    void keep(const std::string& what, int acked = -1, bool from_one = false) {
        const std::string copy = path("state" + std::to_string(states.size()) + "." + what);
        put(copy, bytes(path("log")));
        states.push_back({copy, acked, from_one});
    }
    // A fresh log holding records 1 to `last`.
    void start(Writer w, int last, size_t size = 0) {
        std::filesystem::remove(path("log"));
        for (int seq = 1; seq <= last; ++seq) ASSERT_TRUE(write_one(w, path("log"), seq, size));
    }
    // Runs the child; its exit status, what it wrote on standard error and the newest
    // record it said went in (row.first - 1 when none).
    int child(const KillRow& row, long at, const char* action, std::string& err, int& acked) {
        const std::string errfile = path("child.err");
        pid_t pid = fork();
        if (pid == 0) {
            int e = ::open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int null = ::open("/dev/null", O_WRONLY);
            if (e < 0 || null < 0) _exit(126);
            dup2(null, 1);
            dup2(e, 2);
            setenv("VX_DLKILL_WRITER", std::to_string(static_cast<int>(row.w)).c_str(), 1);
            setenv("VX_DLKILL_DIR", dir.c_str(), 1);
            setenv("VX_DLKILL_SIZE", std::to_string(row.size).c_str(), 1);
            setenv("VX_DLKILL_FIRST", std::to_string(row.first).c_str(), 1);
            setenv("VX_DLKILL_LAST", std::to_string(row.last).c_str(), 1);
            setenv("VX_FAULT_AT", std::to_string(at).c_str(), 1);
            setenv("VX_FAULT_ACTION", action, 1);
            setenv("VX_FAULT_TEAR_BOUNDARY", "4096", 1);
            setenv("VX_FAULT_CALLS", "write,pwrite,truncate", 1);
            setenv("LD_PRELOAD", VX_FAULT_LIB, 1);
            execl("/proc/self/exe", "datalog_kill_child", "--gtest_filter=DatalogKillChild.Run", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        err = bytes(errfile);
        acked = row.first - 1;
        for (size_t a = 0; (a = err.find("ack ", a)) != std::string::npos; a += 4) acked = std::atoi(err.c_str() + a + 4);
        return status;
    }
    // Reads every kept state with the reader, once: each whole, its records whole (each
    // data record's number at its start and its end) and rising; where the writer said
    // which went in, they run without a gap up to that one or the one after it, and the
    // state after the next write ends with that write's record.
    void read_all() {
        std::string files;
        for (const State& s : states) files += " " + s.file;
        int status = -1;
        std::string out = reader_output("--brief" + files, status);
        ASSERT_NE(status, -1);
        std::istringstream lines(out);
        size_t seen = 0;
        for (std::string line; std::getline(lines, line) && seen < states.size(); ++seen) {
            SCOPED_TRACE(line.substr(0, 400));
            const State& state = states[seen];
            EXPECT_EQ(line.find("\"error\""), std::string::npos);
            std::vector<int> seqs;
            int open_seq = -1;  // a data record's number not yet seen at its end
            for (size_t at = 0; (at = line.find_first_of("se", at)) != std::string::npos; ++at) {
                const bool seq = line.compare(at, 6, "seq = ") == 0 || line.compare(at, 6, "seq I ") == 0;
                const bool end = line.compare(at, 6, "end = ") == 0;
                if (!seq && !end) continue;
                const int n = std::atoi(line.c_str() + at + 6);
                if (seq) {
                    EXPECT_EQ(open_seq, -1) << "record " << open_seq << " without its end";
                    seqs.push_back(n);
                    if (line.compare(at, 6, "seq = ") == 0) open_seq = n;
                } else {
                    EXPECT_EQ(n, open_seq) << "an end without its record";
                    open_seq = -1;
                }
            }
            EXPECT_EQ(open_seq, -1);
            const bool next = state.file.size() > 5 && state.file.compare(state.file.size() - 5, 5, ".next") == 0;
            if (next) {
                ASSERT_FALSE(seqs.empty());
                EXPECT_EQ(seqs.back(), 99);
                seqs.pop_back();
            }
            for (size_t i = 1; i < seqs.size(); ++i) {
                if (state.acked >= 0)
                    EXPECT_EQ(seqs[i], seqs[i - 1] + 1) << "a gap";
                else
                    EXPECT_GT(seqs[i], seqs[i - 1]) << "out of order";
            }
            // A ring's next record may have taken the place of all the others.
            if (state.acked >= 0 && (!next || !seqs.empty() || state.from_one)) {
                ASSERT_FALSE(seqs.empty());
                EXPECT_GE(seqs.back(), state.acked) << "a record that went in is missing";
                EXPECT_LE(seqs.back(), state.acked + 1);
                if (state.from_one) {
                    EXPECT_EQ(seqs.front(), 1);
                }
            }
        }
        EXPECT_EQ(seen, states.size()) << out;
    }
};

// Runs the rows: for each, a child killed before each write or truncation of its loop in
// turn, or hit by `action` there ("full": the disk stays full from it on; "tear": a write
// across a page boundary goes in up to it, then the kill), and the next write after it.
// Every state reads whole and in order with every record that went in.
void run_rows(KillTable& t, const std::vector<KillRow>& rows, const char* action) {
    for (const KillRow& row : rows) {
        SCOPED_TRACE("writer " + std::to_string(static_cast<int>(row.w)) + ", records of " + std::to_string(row.size));
        t.start(row.w, row.first - 1, row.size);
        const std::string started = t.bytes(t.path("log"));
        std::string err;
        int acked = 0;
        ASSERT_EQ(t.child(row, 0, "kill", err, acked), 0) << err;
        ASSERT_EQ(acked, row.last) << err;
        const long calls = std::atol(err.substr(err.find("calls ") + 6).c_str());
        ASSERT_GT(calls, row.last - row.first) << err;
        for (const char* act : {"kill", action})
            for (long at = 1; at <= calls; ++at) {
                SCOPED_TRACE(std::string(act) + " at " + std::to_string(at));
                t.put(t.path("log"), started);
                const int status = t.child(row, at, act, err, acked);
                if (std::string(act) == "full")
                    ASSERT_EQ(status, 0) << err;
                else
                    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << err;
                t.keep("cut", acked, row.w != Writer::ring);
                ASSERT_TRUE(write_one(row.w, t.path("log"), 99, row.size));
                t.keep("next", acked, row.w != Writer::ring);
            }
    }
    t.read_all();
}

// Records of about 100 octets, a kill or a full disk at each write of the three writers.
TEST_F(KillTable, EveryWriteOfTheThreeWriters) {
#if !defined(VX_FAULT_LIB) || VX_ASAN || VX_TSAN
    GTEST_SKIP() << "needs the fault library preloaded, which cannot come before a sanitizer runtime";
#else
    run_rows(*this, {{Writer::ring, 0, 10, 21}, {Writer::append, 0, 10, 21}, {Writer::report, 0, 10, 21}}, "full");
#endif
}

// Records of 1, 16 and 300 KB, whose writes and blankings span many pages: a kill at
// each write, or inside it at a page boundary (in the record and in the blanking of the
// older records it covers).
TEST_F(KillTable, RecordsOfManyPages) {
#if !defined(VX_FAULT_LIB) || VX_ASAN || VX_TSAN
    GTEST_SKIP() << "needs the fault library preloaded, which cannot come before a sanitizer runtime";
#else
    std::vector<KillRow> rows;
    for (Writer w : {Writer::ring, Writer::append, Writer::report}) {
        for (size_t kb : {1, 16}) rows.push_back({w, kb * 1024, 4, 7});
        rows.push_back({w, 300 * 1024, 4, 5});
    }
    run_rows(*this, rows, "tear");
#endif
}

// A disk that fills in the middle of a write (the file-size limit cuts the write short):
// the part that went in is cut back, and the next write, with space again, starts clean.
TEST_F(KillTable, AFullDiskCutsAWriteBack) {
    constexpr int kLoopFirst = 10, kLoopLast = 21;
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
    states.push_back({p, -1});
    read_all();
}

// The states a writer left when killed between its writes or cut short by a full disk
// (testing/torn), this one's and an earlier one's: what was never committed (a ring
// record before its first character went in, an older record whose blanking began, a
// report line without its end, a record written past the end offset of a log that does
// not wrap) is skipped and listed as such, the rest of the file read;
// a record that was committed and then cut or merged with another, records out of
// order, or an end offset inside a string make the file broken. The earlier writer
// moved a ring's end offset before the record went in: a kill in that write left a
// committed record cut.
TEST_F(KillTable, TornStatesOfAnEarlierWriterAreToldApart) {
    const std::string torn = std::filesystem::path(VX_DATALOG_READER).parent_path() / "torn";
    const struct {
        const char* file;
        const char* uncommitted;  // the reader's list of what was never committed; null: broken
        size_t records;           // or, for a broken file, null
        const char* broken;       // what the reader says of a broken file
    } cases[] = {
        {"append-cut-in-the-record-start.dl", nullptr, 0, "the record at 1180 was committed and then cut or merged"},
        {"append-merged-after-a-full-disk.dl", nullptr, 0, "the record at 1100 was committed and then cut or merged"},
        {"append-record-past-its-end-offset.dl", "[370]", 3, nullptr},
        {"report-cut-in-the-fields.log", nullptr, 0, "line 12 is a record cut or merged with another"},
        {"report-line-without-its-end.log", "[11]", 9, nullptr},
        {"report-merged-line.log", nullptr, 0, "line 11 is a record cut or merged with another"},
        {"ring-end-moved-before-the-record.dl", nullptr, 0, "a string at 182 has no NUL before 188"},
        {"ring-leftover-not-blanked.dl", nullptr, 0, "the record at 188 was committed and then cut or merged"},
        {"ring-older-record-blanking-cut.dl", "[346]", 3, nullptr},
        {"ring-record-before-its-first-character.dl", "[197]", 3, nullptr},
        {"ring-record-cut-after-its-end-offset-moved.dl", nullptr, 0,
         "the record at 197 was committed and then cut or merged"},
        {"ring-stale-record-among-the-newest.dl", nullptr, 0, "record at 71 is older than the one before it"},
        {"ring-two-records-in-one.dl", nullptr, 0, "the record at 425 was committed and then cut or merged"},
    };
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(torn), {}), static_cast<long>(std::size(cases)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string out;
        const bool read = reader_accepts(torn + "/" + c.file, out);
        ASSERT_EQ(read, c.uncommitted != nullptr) << out;
        if (!read) {
            EXPECT_NE(out.find(c.broken), std::string::npos) << out;
            continue;
        }
        EXPECT_NE(out.find(std::string("\"uncommitted\": ") + c.uncommitted), std::string::npos) << out;
        size_t records = 0;
        for (size_t at = 0; (at = out.find("seq ", at)) != std::string::npos; at += 4) ++records;
        EXPECT_EQ(records, c.records) << out;
    }
    // The writers repair a report line without its end: the next line starts clean.
    put(path("log"), bytes(torn + "/report-line-without-its-end.log"));
    ASSERT_TRUE(write_one(Writer::report, path("log"), 99));
    states.push_back({path("log"), -1});
    read_all();
    std::string out;
    ASSERT_TRUE(reader_accepts(path("log"), out));
    EXPECT_NE(out.find("\"uncommitted\": []"), std::string::npos) << out;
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
        // Another file is refused as no data log, and left as it is.
        LogFault fault;
        EXPECT_EQ(dc_create_data_log(p.c_str(), 500, &fault), c.anew || c.content == whole) << fault.why;
        if (!c.anew && c.content != whole) {
            EXPECT_EQ(fault.why, "h: not a data log");
        }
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
        ASSERT_EQ(link((outside + "/empty").c_str(), (base + "/hard").c_str()), 0);
        const LogKind kind = w == Writer::report ? LogKind::report : LogKind::data;
        const struct {
            std::string name;
            const char* lands;  // where the record goes below the folder; null: refused
            const char* why;    // what the refusal says
        } cases[] = {
            {"plain", "plain", ""},
            {"run1/sub/deeper", "run1/sub/deeper", ""},
            {"./run1//x", "run1/x", ""},
            {base + "/absolute", "absolute", ""},
            {"own", "own", ""},
            {"run1/sub/../../escape", nullptr, "climb out with \"..\""},
            {"..", nullptr, "climb out"},
            {outside + "/abs", nullptr, "outside the folder"},
            {base + "/../outside/abs", nullptr, "climb out"},
            {base, nullptr, "outside the folder"},
            {"to_file", nullptr, "to_file: a symbolic link"},
            {"to_folder/x", nullptr, "to_folder: not a folder (or a symbolic link)"},
            {"hard", nullptr, "hard: a file with more than one link"},
            {"/dev/null", nullptr, "outside the folder"},
            {"/dev/full", nullptr, "outside the folder"},
            {"fifo", nullptr, "fifo: a FIFO"},
            {"run1", nullptr, "run1: a folder"},
            {"foreign", nullptr, w == Writer::report ? "foreign: not a report log" : "foreign: not a data log"},
            {"missing/x", nullptr, "missing: No such file"},
            {std::string(300, 'n'), nullptr, "File name too long"},
            {"", nullptr, "no file name"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::string why;
            const bool placed = dc_check_log_name(c.name.c_str(), why, kind);
            EXPECT_EQ(placed, c.lands != nullptr) << why;
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            EXPECT_EQ(write_one(w, c.name, 1), c.lands != nullptr) << why;
            if (c.lands) {
                EXPECT_NE(bytes(base + "/" + c.lands).find("seq"), std::string::npos);
            }
        }
        // A file of the other kind is refused as foreign.
        std::string why;
        EXPECT_FALSE(dc_check_log_name("own", why, w == Writer::report ? LogKind::data : LogKind::report));
        EXPECT_EQ(why, w == Writer::report ? "own: not a data log" : "own: not a report log");
        EXPECT_EQ(bytes(base + "/foreign"), "not a log\n");
    }
    // Nothing was made outside the folders, the link's target is as it was, /dev holds
    // no new file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1);
    EXPECT_EQ(bytes(outside + "/empty"), "");
    for (const char* dev : {"/dev/null.dl", "/dev/full.dl"}) EXPECT_FALSE(std::filesystem::exists(dev));
    // The folder is made when only its last level is missing, never two levels; with none
    // set, every name is refused.
    dc_set_log_folder(path("made/below"));
    std::string why;
    EXPECT_FALSE(dc_check_log_name("x", why));
    EXPECT_EQ(why, "the folder " + path("made/below") + ": No such file or directory");
    EXPECT_FALSE(write_one(Writer::append, "x", 1));
    EXPECT_FALSE(std::filesystem::exists(path("made")));
    ASSERT_TRUE(std::filesystem::create_directory(path("made")));
    EXPECT_TRUE(write_one(Writer::append, "x", 1));
    EXPECT_TRUE(std::filesystem::exists(path("made/below/x")));
    // A folder set as a relative name holds no absolute one.
    dc_set_log_folder("tmp");
    EXPECT_FALSE(dc_check_log_name("/tmp/x", why));
    dc_set_log_folder("");
    EXPECT_FALSE(dc_check_log_name("x", why));
    EXPECT_FALSE(write_one(Writer::report, "x", 1));
}

// A full disk for the calling process: a file system of 256 KiB, private to it, over the
// folder, filled up to its last page; where mounting is not permitted (a process without
// the privilege), a file-size limit of one page. "tmpfs" or "RLIMIT_FSIZE"; null when
// neither could be set.
const char* fill_disk(const std::string& folder) {
    std::filesystem::create_directories(folder);
    if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") == 0) {
        const std::string fill = folder + "/fill";
        int fd = ::open(fill.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string page(4096, 'f');
        off_t size = 0;
        for (ssize_t w; fd >= 0 && (w = ::write(fd, page.data(), page.size())) > 0;) size += w;
        const bool full = fd >= 0 && errno == ENOSPC && ftruncate(fd, size - 4096) == 0;
        if (fd >= 0) ::close(fd);
        return full ? "tmpfs" : nullptr;
    }
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{4096, 4096};
    return setrlimit(RLIMIT_FSIZE, &r) == 0 ? "RLIMIT_FSIZE" : nullptr;
}

// An entry's log as its passes use it: each refused name (found at the check or, swapped
// after it, at the open) and a full disk give one line on standard error naming the entry,
// the file and the cause, however many passes meet them; nothing is written through a
// link.
TEST_F(Folder, EachRefusalAndFailedWriteIsToldOnceNamingTheEntry) {
    const std::string outside = path("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    put(outside + "/target", "");
    const std::string big(6000, 'p');  // past the last free page of the full disk
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;  // what the name leads to, before the passes
        bool swap;                                     // a symbolic link swapped in after the first check
        bool full;                                     // a full disk
        const char* told;                              // the line, after the file's name
    } cases[] = {
        {"hard link", [&](const std::string& p) { ASSERT_EQ(link((outside + "/target").c_str(), p.c_str()), 0); }, false,
         false, "refused: log: a file with more than one link"},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false, false, "refused: log: a FIFO"},
        {"symbolic link", [&](const std::string& p) { ASSERT_EQ(symlink((outside + "/target").c_str(), p.c_str()), 0); },
         false, false, "refused: log: a symbolic link"},
        {"folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, false, false,
         "refused: log: a folder"},
        {"name swapped", [](const std::string&) {}, true, false, "refused: log: a symbolic link"},
        {"full disk", [](const std::string&) {}, false, true, "not written: "},
    };
    for (Writer w : {Writer::ring, Writer::append, Writer::report}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", writer " + std::to_string(static_cast<int>(w)));
            const std::string base = path("w" + std::to_string(static_cast<int>(w)) + "_" + std::to_string(&c - cases));
            ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
            c.make(base + "/log");
            const std::string err = base + ".err";
            pid_t pid = fork();
            if (pid == 0) {
                int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (e < 0 || dup2(e, 2) < 0) _exit(126);
                const char* disk = c.full ? fill_disk(base) : "";
                if (!disk) _exit(125);
                dc_set_log_folder(base);
                EntryLog log;
                const LogKind kind = w == Writer::report ? LogKind::report : LogKind::data;
                bool wrote = false;
                for (int pass = 0; pass < 3; ++pass) {
                    if (!log.ready("e1", "log", kind, 100000)) continue;
                    if (c.swap && pass == 0) {
                        const std::string tmp = base + "/swap";
                        if (symlink((outside + "/target").c_str(), tmp.c_str()) != 0 ||
                            rename(tmp.c_str(), (base + "/log").c_str()) != 0)
                            _exit(124);
                    }
                    const std::string r = "Logging Time : " + big + "\n";
                    wrote |= w == Writer::report ? log.put_line(("D " + big + "\n").c_str()) == ReportResult::written
                                                 : log.put_record(r.c_str(), w == Writer::ring) == DatalogResult::written;
                }
                std::fprintf(stderr, "disk %s\n", disk);
                _exit(wrote ? 1 : 0);
            }
            int status = -1;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            const std::string said = bytes(err);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << said;
            std::vector<std::string> told;
            std::istringstream in(said);
            for (std::string line; std::getline(in, line);)
                if (line.rfind("disk ", 0) != 0) told.push_back(line);
            ASSERT_EQ(told.size(), 1u) << said;
            const std::string want = std::string("vx_datad: entry e1: logFile \"log\" ") + c.told;
            EXPECT_EQ(told[0].rfind(want, 0), 0u) << told[0];
            if (c.full) {
                // The cause is the system's: the disk full, or the file at the size limit.
                const bool tmpfs = said.find("disk tmpfs") != std::string::npos;
                EXPECT_EQ(told[0], want + (tmpfs ? "No space left on device" : "File too large")) << said;
                std::printf("[ full disk ] %s\n", tmpfs ? "a tmpfs of 256 KiB" : "RLIMIT_FSIZE of 4096 octets");
            } else {
                EXPECT_EQ(told[0], want);
            }
        }
    }
    EXPECT_EQ(bytes(outside + "/target"), "");
    // The creation of a data log refuses an existing file it will not open, saying why.
    const std::string p = path("made");
    for (const auto& c : cases) {
        if (c.swap || c.full) continue;
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(p);
        dc_set_log_folder(dir);
        c.make(p);
        LogFault fault;
        EXPECT_FALSE(dc_create_data_log(p.c_str(), 100000, &fault));
        EXPECT_TRUE(fault.refused);
        EXPECT_EQ(fault.why, "made" + std::string(c.told).substr(std::strlen("refused: log")));
    }
    EXPECT_EQ(bytes(outside + "/target"), "");
}

// A cause whose text names a size is one cause whatever the size: a ring smaller than
// records of ever new sizes, or a report log whose maximum the manager changes at every
// pass, gives one line over many passes; a record written lets it be told again.
TEST_F(Folder, ACauseThatNamesASizeIsToldOncePerKindWhateverTheSize) {
    const struct {
        const char* what;
        Writer w;
        // The pass's maximum size and what it writes; fits: whether it goes in.
        std::function<bool(EntryLog&, int pass, bool fits)> pass;
        const char* told;  // the first line, after "vx_datad: entry e1: logFile "log" "
    } rows[] = {
        {"a ring smaller than records of twenty sizes", Writer::ring,
         [](EntryLog& log, int pass, bool fits) {
             if (!log.ready("e1", "log", LogKind::data, 300)) return false;
             const std::string r = "Logging Time : " + std::string(fits ? 10 : 300 + 7 * pass, 'p') + "\n";
             return log.put_record(r.c_str(), true) == DatalogResult::written;
         },
         "not written: a record of 317 octets does not fit its maximum size 300"},
        {"a report log whose maximum changes at every pass", Writer::report,
         [](EntryLog& log, int pass, bool fits) {
             if (!log.ready("e1", "log", LogKind::report, fits ? 1000 : 20 + pass)) return false;
             return log.put_line(("D " + std::string(50, 'p') + "\n").c_str()) == ReportResult::written;
         },
         "not written: full (its maximum size 20 reached)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string base = path(std::to_string(&r - rows));
        ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
        dc_set_log_folder(base);
        // Standard error into a file while the passes run.
        const std::string err = base + ".err";
        std::fflush(stderr);
        const int saved = dup(2), e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(saved, 0);
        ASSERT_GE(e, 0);
        dup2(e, 2);
        ::close(e);
        EntryLog log;
        int written = 0;
        for (int pass = 0; pass < 20; ++pass) written += r.pass(log, pass, false);
        // Written once, then refused again: told again.
        written += r.pass(log, 0, true);
        const bool again = r.pass(log, 0, false);
        std::fflush(stderr);
        dup2(saved, 2);
        ::close(saved);
        EXPECT_EQ(written, 1);
        EXPECT_FALSE(again);
        std::vector<std::string> told;
        std::istringstream in(bytes(err));
        for (std::string line; std::getline(in, line);) told.push_back(line);
        const std::string want = std::string("vx_datad: entry e1: logFile \"log\" ") + r.told;
        EXPECT_EQ(told, (std::vector<std::string>{want, want}));
    }
}

// One entry whose cause changes from pass to pass, on a disk that is full: each change of
// cause is told once, a cause that stays is not told again, and a record written lets the
// same cause be told again; the last line told is always the cause the entry meets now.
TEST_F(Folder, EachChangeOfCauseIsToldOnceAndTheLastLineIsTheCauseMetNow) {
    enum class Pass { foreign, too_big, too_big_other_size, full, write };
    const char* const foreign = "refused: log: not a data log";
    const char* const too_big = "not written: a record of 100101 octets does not fit its maximum size 100000";
    const char* const full = "not written: ";  // the system's word follows
    const struct {
        Pass pass;
        const char* told;  // the line after "vx_datad: entry e1: logFile "log" ", or null
    } passes[] = {
        {Pass::foreign, foreign},
        {Pass::foreign, nullptr},
        {Pass::too_big, too_big},
        {Pass::too_big_other_size, nullptr},
        {Pass::foreign, foreign},
        {Pass::full, full},
        {Pass::full, nullptr},
        {Pass::too_big, too_big},
        {Pass::foreign, foreign},
        {Pass::full, full},
        {Pass::write, nullptr},
        {Pass::full, full},
        {Pass::full, nullptr},
        {Pass::write, nullptr},
        {Pass::write, nullptr},
        {Pass::foreign, foreign},
    };
    const std::string base = path("entry"), err = path("entry.err");
    pid_t pid = fork();
    if (pid == 0) {
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (e < 0 || dup2(e, 2) < 0) _exit(126);
        const char* disk = fill_disk(base);
        if (!disk) _exit(125);
        std::fprintf(stderr, "disk %s\n", disk);
        dc_set_log_folder(base);
        EntryLog log;
        for (const auto& p : passes) {
            std::fprintf(stderr, "pass %d\n", static_cast<int>(&p - passes));
            // The foreign file replaces the data log, and the data log the foreign file.
            const std::string name = base + "/log";
            if (p.pass == Pass::foreign)
                put(name, "not a log\n");
            else if (bytes(name) == "not a log\n")
                ::unlink(name.c_str());
            if (!log.ready("e1", "log", LogKind::data, 100000)) continue;
            const size_t len = p.pass == Pass::too_big              ? 100100
                               : p.pass == Pass::too_big_other_size ? 100200
                               : p.pass == Pass::full               ? 6000  // past the disk's last free page
                                                                    : 50;
            const bool written = log.put_record(record(len, 'r').c_str(), true) == DatalogResult::written;
            if (written != (p.pass == Pass::write)) _exit(124);
        }
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string said = bytes(err);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << said;
    const bool tmpfs = said.rfind("disk tmpfs\n", 0) == 0;
    std::vector<std::string> want{tmpfs ? "disk tmpfs" : "disk RLIMIT_FSIZE"};
    for (const auto& p : passes) {
        want.push_back("pass " + std::to_string(&p - passes));
        if (!p.told) continue;
        std::string line = std::string("vx_datad: entry e1: logFile \"log\" ") + p.told;
        if (p.told == full) line += tmpfs ? "No space left on device" : "File too large";
        want.push_back(line);
    }
    std::vector<std::string> told;
    std::istringstream in(said);
    for (std::string line; std::getline(in, line);) told.push_back(line);
    EXPECT_EQ(told, want);
}

TEST(HasVisibleChar, OnlyBlanksTabsAndNewlinesAreInvisible) {
    EXPECT_FALSE(has_visible_char(""));
    EXPECT_FALSE(has_visible_char(" \t\n  "));
    EXPECT_TRUE(has_visible_char("  x"));
    EXPECT_TRUE(has_visible_char("\r"));
    EXPECT_FALSE(has_visible_char(nullptr));
}

}  // namespace
