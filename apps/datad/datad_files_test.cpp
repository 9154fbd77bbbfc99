#include "datad_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datad_debug.h"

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
    // The independent reader's verdict and output.
    static bool reader_accepts(const std::string& p, std::string& out) {
        std::string cmd = std::string("python3 ") + VX_DATALOG_READER + " " + p + " 2>&1";
        FILE* f = popen(cmd.c_str(), "r");
        if (!f) return false;
        char buf[4096];
        out.clear();
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        return pclose(f) == 0;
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
    for (const std::string& foreign : {std::string("data\n"), std::string("#REPORTLOG-"), header(300, "a", 71)}) {
        put(path("f"), foreign);
        EXPECT_FALSE(dc_start_report_log(path("f").c_str()));
        EXPECT_EQ(bytes(path("f")), foreign);
    }
    EXPECT_EQ(dc_append_report_line(path("missing").c_str(), "x\n", 100), ReportResult::failed);
}

TEST(HasVisibleChar, OnlyBlanksTabsAndNewlinesAreInvisible) {
    EXPECT_FALSE(has_visible_char(""));
    EXPECT_FALSE(has_visible_char(" \t\n  "));
    EXPECT_TRUE(has_visible_char("  x"));
    EXPECT_TRUE(has_visible_char("\r"));
    EXPECT_FALSE(has_visible_char(nullptr));
}

}  // namespace
