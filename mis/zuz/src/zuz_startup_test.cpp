// The start-up steps of the ZUZ server on their own: command line, ports, pageable-classes
// list and the exit report's stack tool.
#include "zuz_startup.h"

#include <gtest/gtest.h>
#include <nl_types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <filesystem>

namespace {

// A folder of its own, removed with the object.
struct TmpDir {
    explicit TmpDir(const char* stem) {
        std::string t = "/tmp/vx_" + std::string(stem) + "_XXXXXX";
        char* made = mkdtemp(t.data());
        path = made ? made : "";
    }
    ~TmpDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

TEST(ZuzStartup, CommandLine) {
    struct Row {
        std::vector<const char*> args;
        bool ok;
        bool detach;
        const char* refused;  // the word named above the usage, quoted
    };
    const Row rows[] = {
        {{}, true, false, ""},
        {{"-d"}, true, true, ""},
        {{"-d", "-d"}, true, true, ""},
        {{"-dx"}, false, false, "\"-dx\""},
        {{"-d", "-debug"}, false, false, "\"-debug\""},
        {{"-help"}, false, false, ""},
        {{"-x"}, false, false, "\"-x\""},
        {{"d"}, false, false, "\"d\""},
        {{"-d", ""}, false, false, "\"\""},
    };
    for (const Row& r : rows) {
        std::vector<char*> argv = {const_cast<char*>("vx_zuz")};
        for (const char* a : r.args) argv.push_back(const_cast<char*>(a));
        bool detach = false;
        std::string refused = "left";
        std::string shown = r.args.empty() ? "(none)" : r.args[0];
        EXPECT_EQ(zuz_parse_args(static_cast<int>(argv.size()), argv.data(), detach, refused), r.ok) << shown;
        EXPECT_EQ(refused, r.refused) << shown;
        if (r.ok) { EXPECT_EQ(detach, r.detach) << shown; }
    }
}

// An absent key takes the default with a warning; a value that is not a port is refused,
// quoted whole, never cut down or replaced by the default.
TEST(ZuzStartup, APortKeyIsAPortOrTheStartEnds) {
    struct Row {
        const char* value;
        bool ok;
        uint16_t port;
        const char* said;
    };
    const char* const kRefused = "vx_zuz: VX_ZUZ_DEFAULT_PORT is not a port number (1 to 65535): ";
    const Row rows[] = {
        {nullptr, true, 5562, "Unable to fetch VX_ZUZ_DEFAULT_PORT from VX-config using default value\n"},
        {"5600", true, 5600, ""},
        {"1", true, 1, ""},
        {"65535", true, 65535, ""},
        {"5600  ", true, 5600, ""},
        {"0", false, 0, "\"0\" in VX-config; not started\n"},
        {"65536", false, 0, "\"65536\""},
        {"-1", false, 0, "\"-1\""},
        {"70000", false, 0, "\"70000\""},
        {"12ab", false, 0, "\"12ab\""},
        {"", false, 0, "\"\""},
        {"99999999999999999999", false, 0, "\"99999999999999999999\""},
    };
    for (const Row& r : rows) {
        std::string said;
        uint16_t port = 7;
        EXPECT_EQ(zuz_port_setting("VX_ZUZ_DEFAULT_PORT", r.value, 5562, port, said), r.ok)
            << (r.value ? r.value : "(absent)");
        EXPECT_EQ(port, r.ok ? r.port : 7);
        if (r.ok && *r.said)
            EXPECT_EQ(said, r.said);
        else if (r.ok)
            EXPECT_EQ(said, "");
        else
            EXPECT_EQ(said.rfind(std::string(kRefused) + r.said, 0), 0u) << said;
    }
}

class PageableList : public ::testing::Test {
  protected:
    std::string write(const std::string& text) {
        std::string path = dir.path + "/pageable";
        std::ofstream(path) << text;
        return path;
    }
    TmpDir dir{"zuz_pageable"};
};

TEST_F(PageableList, EntriesCommentsAndNegativeCounts) {
    std::vector<ZuzPageableNote> notes;
    auto got = zuz_read_pageable(write("# a comment\n"
                                       "1.2.3 10\n"
                                       "\n"
                                       "   \t\n"
                                       "2.9.3.2.3.13\t-1\n"
                                       "1.3.6.1.4.1.32473.2.2.2.1.3.9   250   \n")
                                     .c_str(),
                                 notes);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].oid, "1.2.3");
    EXPECT_EQ(got[0].count, 10);
    EXPECT_EQ(got[1].oid, "2.9.3.2.3.13");
    EXPECT_EQ(got[1].count, -1);
    EXPECT_EQ(got[2].count, 250);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].kind, ZuzPageableNote::NEGATIVE_COUNT);
    EXPECT_EQ(notes[0].line, 5);
    EXPECT_EQ(notes[0].count, -1);

    notes.clear();
    EXPECT_TRUE(zuz_read_pageable((dir.path + "/none").c_str(), notes).empty());
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(zuz_read_pageable(write("# only\n#comments\n").c_str(), notes).empty());
    EXPECT_TRUE(notes.empty());
}

// What the fixed buffers and the table of 100 slots made of such lines: each is left out
// with a note naming its line, and the lines around it are read.
TEST_F(PageableList, OverlongMalformedAndSurplusLinesAreLeftOutByLine) {
    std::string text = "1.1 1\n";                                          // 1
    text += std::string(600, '1') + " 5\n";                                // 2: line too long
    text += "1." + std::string(200, '2') + " 5\n";                         // 3: name too long
    text += "1.2\n";                                                       // 4: no count
    text += "1.3 x\n";                                                     // 5: count not a number
    text += "1.4 5 6\n";                                                   // 6: more than a count
    text += "1.5 99999999999\n";                                           // 7: count out of range
    text += std::string("1.7 7\0 junk\n", 12);                             // 8: a NUL byte
    text += "1.6 6\n";                                                     // 9
    for (int i = 0; i < 120; ++i) text += "2." + std::to_string(i) + " 1\n";  // 10..129
    std::vector<ZuzPageableNote> notes;
    auto got = zuz_read_pageable(write(text).c_str(), notes);
    ASSERT_EQ(got.size(), kZuzPageableMax);
    EXPECT_EQ(got[0].oid, "1.1");
    EXPECT_EQ(got[1].oid, "1.6");
    EXPECT_EQ(got[2].oid, "2.0");
    EXPECT_EQ(got.back().oid, "2.97");
    std::vector<int> lines;
    for (const ZuzPageableNote& n : notes) {
        EXPECT_EQ(n.kind, ZuzPageableNote::LINE_LEFT_OUT);
        lines.push_back(n.line);
    }
    std::vector<int> expected = {2, 3, 4, 5, 6, 7, 8};
    for (int l = 10 + 98; l <= 129; ++l) expected.push_back(l);
    EXPECT_EQ(lines, expected);
    EXPECT_NE(notes[0].reason.find("longer than 511"), std::string::npos) << notes[0].reason;
    EXPECT_NE(notes.back().reason.find("more than 100"), std::string::npos) << notes.back().reason;
}

// The report runs the tool directly (no shell: the blank-separated words are its
// arguments, "%d" the process id) and leaves it out when the program is not there, or
// when the process ends as asked rather than failing.
TEST(ZuzStartup, ExitReportRunsTheStackToolWithoutAShell) {
    TmpDir dir("zuz_report");
    std::string out = dir.path + "/out";
    struct Row {
        std::string tool;
        bool runs;
        bool asked = false;  // an end without failure
    };
    const Row rows[] = {
        {"/bin/echo tool-ran pid=%d ;echo $HOME", true},
        {dir.path + "/missing -p %d", false},
        {"relative/echo x", false},
        {"/bin/echo tool-ran pid=%d", false, true},
    };
    for (const Row& r : rows) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("VX_ZUZ_STACK_TOOL", r.tool.c_str(), 1);
            FILE* f = std::freopen(out.c_str(), "w", stdout);
            if (!f) _exit(3);
            zuz_prepare_stack_tool();
            if (r.asked) zuz_exit_without_stack_listing();
            zuz_write_exit_report(1);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string first = "exit() function called in vx_zuz pid=" + std::to_string(child) +
                            " \n////// STACK TRACE ON EXIT //////\n";
        EXPECT_EQ(text.rfind(first, 0), 0u) << text;
        EXPECT_EQ(text.size() - text.rfind("////// END STACK TRACE //////////\n"),
                  std::string("////// END STACK TRACE //////////\n").size())
            << text;
        if (r.runs)
            EXPECT_NE(text.find("tool-ran pid=" + std::to_string(child) + " ;echo $HOME\n"), std::string::npos)
                << text;
        else
            EXPECT_EQ(text, first + "////// END STACK TRACE //////////\n");
    }
}

}  // namespace

namespace {

// The texts of the server's start-up as the catalogue built with gencat holds them: the
// same as the built-in defaults of their definition file.
TEST(ZuzStartup, CatalogueMatchesTheDefaults) {
    std::ifstream defs(VX_ZUZ_MSGS_DEF);
    ASSERT_TRUE(defs.good());
    std::string cat = std::string(VX_TEST_NLS_DIR) + "/vx_mis.cat";
    nl_catd catd = catopen(cat.c_str(), 0);
    ASSERT_NE(catd, reinterpret_cast<nl_catd>(-1)) << cat;
    int seen = 0;
    for (std::string line; std::getline(defs, line);) {
        size_t open = line.find('"'), close = line.rfind('"');
        if (line.rfind("MSG(", 0) != 0 || open == std::string::npos || close <= open) continue;
        int number = std::atoi(line.c_str() + 4);
        std::string text;
        for (size_t i = open + 1; i < close; ++i) {
            if (line[i] != '\\' || i + 1 >= close) {
                text += line[i];
                continue;
            }
            char c = line[++i];
            text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        }
        EXPECT_EQ(std::string(catgets(catd, 26, number, "(missing)")), text) << number;
        ++seen;
    }
    catclose(catd);
    EXPECT_EQ(seen, 16);
}

}  // namespace
