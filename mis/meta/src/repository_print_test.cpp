// Printing of the repository: the whole X.721 fixture against a golden text, and what
// the category and level switch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "meta_test_util.h"
#include "mis/Repository.h"
#include "x721_fixture.h"

using metatest::Schema;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Output of a category, without the line headers ("Thread Id: <n> <name>: ").
std::string body(const std::string& text, const char* category) {
    return std::regex_replace(
        text, std::regex(std::string("(^|\n)Thread Id: [0-9]+ ") + category + ": "), "$1");
}

// Prints through a category of its own into a file and returns what was written.
template <class F>
std::string printed(bool on, F&& print) {
    std::string path = testing::TempDir() + "meta_print_" + std::to_string(getpid()) + ".txt";
    FILE* f = std::fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    {
        Debug d("meta_print_test", on ? 1 : 0, f);
        print(d);
    }
    std::fclose(f);
    std::string text = read_file(path);
    std::remove(path.c_str());
    return body(text, "meta_print_test");
}

// The whole repository must hold the fixture alone: the dump runs in a fresh run of this
// program, which writes it to the file named by VX_META_PRINT_TO.
TEST(RepositoryPrintChild, DumpX721) {
    const char* to = std::getenv("VX_META_PRINT_TO");
    if (!to) GTEST_SKIP() << "started by RepositoryPrint.X721MatchesGolden";
    FILE* f = std::fopen(to, "w");
    ASSERT_NE(f, nullptr);
    {
        Debug d("x721_print", 1, f);
        x721::load();
        Repository::printall(d, 1);
    }
    std::fclose(f);
}

TEST(RepositoryPrint, X721MatchesGolden) {
    std::string out = testing::TempDir() + "x721_printall_" + std::to_string(getpid()) + ".txt";
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    std::string cmd = "VX_META_PRINT_TO='" + out + "' '" + exe +
                      "' --gtest_filter=RepositoryPrintChild.DumpX721 >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string got = body(read_file(out), "x721_print");
    std::remove(out.c_str());
    std::string golden = read_file(std::string(VX_META_TESTDATA) + "/x721_printall.golden");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(got, golden);
}

TEST(RepositoryPrint, CategoryAndLevel) {
    Schema s;
    OCRepository* oc = s.cls("c", 1, {"sup"}, {"mp"}, {"cp"});
    ASSERT_NE(oc, nullptr);
    char dotted[128];
    s.oid(1).format(dotted, sizeof dotted);
    const std::string head = std::string(dotted) + "\n" + s.doc() + " : c\n";

    EXPECT_EQ(printed(false,
                      [&](Debug& d) {
                          oc->print(d, 1);
                          Repository::printall(d, 1);
                          OCRepository::printall_d(d, 1);
                          DocRepository::printall_d(d, 0);
                      }),
              "");
    EXPECT_EQ(printed(true, [&](Debug& d) { oc->print(d, 0); }), head);
    const std::string doc = s.doc();
    EXPECT_EQ(printed(true, [&](Debug& d) { oc->print(d, 1); }),
              head + "ocinfo:\n\t" + doc + " : sup\npkginfo:\n\t" + doc + " : mp\noptpkginfo:\n\t" +
                  doc + " : cp\n");
    EXPECT_EQ(printed(true, [&](Debug& d) { Repository::printone(dotted, d, 0); }), head);
    EXPECT_EQ(printed(true, [&](Debug& d) { Repository::printone("1.3.6.1.4.1.4242.0.0", d, 0); }),
              "");
    EXPECT_EQ(printed(true, [&](Debug& d) { Repository::printone("not an oid", d, 0); }), "");
}

}  // namespace
