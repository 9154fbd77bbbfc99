// Line analysis, the command registries and the category command language.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "dbgport_test_support.h"
#include "pmi/DebugCommand.h"
#include "pmi/DebugService.h"
#include "pmi/PerfCommand.h"

using dbgtest::transcript;
using dbgtest::version_reply;

namespace {

Debug dbgtest_tag("dbgtest_tag", 0, stderr);

// "echo": replies the word count and the words, each in brackets, and ends.
void echo_command(void*, void* a) {
    DbgProtoArgv& args = *static_cast<DbgProtoArgv*>(a);
    std::string text = std::to_string(args.argc);
    for (unsigned long i = 0; i < args.argc; ++i) text += std::string("[") + args.words[i] + "]";
    EXPECT_EQ(args.words[args.argc], nullptr);
    text += "\n";
    DbgProto::respond(args,
                      DataUnit(text.size(), reinterpret_cast<const unsigned char*>(text.data())),
                      DbgProto::Plain);
    DbgConnection::release(args.connid);
}

class DbgProtoTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dbgtest::server_port();
        static std::once_flag once;
        std::call_once(once, [] {
            DbgProtoNode* n;
            DbgProtoNode::new_node(&echo_command, DataUnit("echo"), n);
        });
    }
};

TEST(Xcnstrcmp, FoldsAsciiLettersOnly) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"version", "VERSION", 0},
        {"Stats", "sTATS", 0},
        {"", "", 0},
        {"a", "b", -1},
        {"B", "a", 1},
        {"ab", "abc", -'c'},
        {"abc", "ab", 'c'},
        {"[", "{", '[' - '{'},
        {"\xc4", "\xe4", 0xc4 - 0xe4},
    };
    for (const Case& c : cases) EXPECT_EQ(xcnstrcmp(c.a, c.b), c.result) << c.a << " " << c.b;
}

TEST_F(DbgProtoTest, LinesSplitIntoWordsAtBlanks) {
    std::string many = "echo";
    std::string expected = "127[echo]";
    for (int i = 1; i < 200; ++i) {
        many += " w" + std::to_string(i);
        if (i < 127) expected += "[w" + std::to_string(i) + "]";
    }
    struct Case {
        std::string line;
        std::string reply;
    } cases[] = {
        {"echo a b\n", "3[echo][a][b]\n"},
        {"ECHO  a\n", "2[ECHO][a]\n"},  // white space after a blank is skipped
        {"echo a \t b\n", "3[echo][a][b]\n"},
        {"echo a\tb\n", "2[echo][a\tb]\n"},  // a tab alone does not separate
        {"echo a\r\n", "2[echo][a\r]\n"},    // nor does a carriage return
        {"echo a \n", "2[echo][a]\n"},
        {many + "\n", expected + "\n"},  // at most 127 words
    };
    for (const Case& c : cases) EXPECT_EQ(transcript(c.line), c.reply) << c.line.substr(0, 30);
}

TEST_F(DbgProtoTest, RegistriesRefuseNamesTakenInAnyCase) {
    DbgProtoNode* node = nullptr;
    ASSERT_EQ(DbgProtoNode::new_node(&echo_command, DataUnit("dbgtest_cmd"), node), 1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(DbgProtoNode::lookup_node("DBGTEST_CMD"), node);

    DbgProtoNode* again = node;
    try {
        DbgProtoNode::new_node(&echo_command, DataUnit("DbgTest_Cmd"), again);
        ADD_FAILURE() << "registered twice";
    } catch (InvalidX* x) {
        delete x;
    }
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(DbgProtoNode::lookup_node("dbgtest_cmd"), node);  // the first stays

    EXPECT_EQ(DbgProtoNode::delete_node(node), 1);
    EXPECT_EQ(DbgProtoNode::lookup_node("dbgtest_cmd"), nullptr);

    // The initialisers ran once in this process: a second run fails at its first name.
    for (char (*init)(void*) : {&DbgProto_init, &DbgPerf_init, &DbgStats_init}) {
        try {
            init(nullptr);
            ADD_FAILURE() << "initialised twice";
        } catch (InvalidX* x) {
            delete x;
        }
    }
    EXPECT_EQ(DbgPort_init(nullptr), 0);
    for (const char* name : {"version", "RCDEBUG", "Rusage", "exit", "perf", "stats"})
        EXPECT_NE(DbgProtoNode::lookup_node(name), nullptr) << name;
    for (const char* name : {"dbgport", "dbgproto", "perf"})
        EXPECT_NE(DbgStatsNode::lookup_node(name), nullptr) << name;
    EXPECT_NE(DbgPerfNode::lookup_node("NULL"), nullptr);
}

TEST_F(DbgProtoTest, RcdebugSetsTagsOfMatchingCategories) {
    const std::string V = version_reply();
    struct Case {
        const char* line;
        char tag;
    } cases[] = {
        {"rcdebug nltag dbgtest_ta?\n", '\n'},
        {"rcdebug tabtag dbgtest_t*  # with a comment\n", '\t'},
        {"rcdebug notag dbgtest_tag\n", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(transcript(std::string(c.line) + "version\n"), "OK\n" + V) << c.line;
        EXPECT_EQ(dbgtest_tag.get_tag(), c.tag) << c.line;
    }
}

// Module files load only from below the installation's directories.
class DbgLoadTest : public DbgProtoTest {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/dbgload.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        const char* old = getenv("VX_MIS_HOME");
        had_old_ = old != nullptr;
        if (old) old_ = old;
        setenv("VX_MIS_HOME", home_.c_str(), 1);
        std::FILE* f = std::fopen((home_ + "/m.asn1").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        mkdir((home_ + "/sub").c_str(), 0700);
        symlink("/etc/passwd", (home_ + "/link").c_str());
        loaded().clear();
        DbgProto::set_module_loader(&record_load);
    }
    void TearDown() override {
        DbgProto::set_module_loader(nullptr);
        if (had_old_)
            setenv("VX_MIS_HOME", old_.c_str(), 1);
        else
            unsetenv("VX_MIS_HOME");
        std::filesystem::remove_all(home_);
    }
    static std::vector<std::string>& loaded() {
        static std::vector<std::string> v;
        return v;
    }
    static char record_load(const char* file) {
        loaded().push_back(file);
        return 1;
    }
    std::string home_;
    std::string old_;
    bool had_old_ = false;
};

TEST_F(DbgLoadTest, OnlyFilesUnderTheInstallationLoad) {
    struct Case {
        std::string file;
        bool loadable;
    } cases[] = {
        {home_ + "/m.asn1", true},
        {home_ + "/sub/../m.asn1", false},  // ".." is refused whatever it resolves to
        {home_ + "/link", false},           // a link out of the installation
        {home_ + "/missing.asn1", false},
        {"m.asn1", false},
        {"/etc/passwd", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DbgProto::loadable_path(c.file.c_str()), c.loadable) << c.file;

    EXPECT_EQ(transcript("rcdebug load " + home_ + "/m.asn1\nversion\n"), "OK\n" + version_reply());
    std::string refused = home_ + "/sub/../m.asn1";
    EXPECT_EQ(transcript("rcdebug load " + refused + "\nversion\n"),
              "ERROR ('Debug Agent (" + refused + ") does not exist').\n" + version_reply());
    EXPECT_EQ(loaded(), std::vector<std::string>{home_ + "/m.asn1"});
}

}  // namespace
