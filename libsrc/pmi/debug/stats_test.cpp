// The "stats" command over the debug port.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "dbgport_test_support.h"
#include "pmi/DebugCommand.h"
#include "pmi/Pstatistic.h"

// This file's cases and helpers, apart from the other files built with it.
namespace stats_test_cases {

using dbgtest::transcript;

namespace {

const PstatTmpl kTable[] = {{"a", "A", 0}, {"b", "B", 1}};
Pstatistic mystat("mystat", "Test counters", kTable, 2);
Pstatistic empty("empty", "No counters", nullptr, 0);

// Many counters with long descriptions: a reply far beyond any fixed buffer.
std::vector<std::string> big_names;
std::vector<std::string> big_descrs;
std::vector<PstatTmpl> big_table;
Pstatistic* big = nullptr;

void pick(void* node, void* a) {
    DbgStatsArgv& args = *static_cast<DbgStatsArgv*>(a);
    const unsigned char* n = static_cast<DbgStatsNode*>(node)->name;
    std::string name(reinterpret_cast<const char*>(n));
    args.found = 1;
    args.stat = name == "mynode" ? &mystat : name == "emptynode" ? &empty : big;
}

class StatsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dbgtest::server_port();
        static std::once_flag once;
        std::call_once(once, [] {
            for (int i = 0; i < 30000; ++i) {
                big_names.push_back("counter" + std::to_string(i));
                big_descrs.push_back("description of counter number " + std::to_string(i) +
                                     std::string(40, '.'));
            }
            for (int i = 0; i < 30000; ++i)
                big_table.push_back(
                    {big_names[i].c_str(), big_descrs[i].c_str(), static_cast<unsigned long>(i)});
            big = new Pstatistic("big", "Big", big_table.data(), big_table.size());
            DbgStatsNode* n;
            for (const char* name : {"mynode", "emptynode", "bignode"})
                DbgStatsNode::new_node(&pick, DataUnit(name), n);
        });
    }
};

TEST_F(StatsTest, GetSetAndClearCounters) {
    mystat.counter(0) = 3;
    mystat.counter(1) = 4;
    struct Step {
        const char* request;
        const char* reply;
    } steps[] = {
        {"stats mynode\n", "a//A//3\nb//B//4\n"},
        {"stats -s a 7 MyNode\n", "OK\n"},
        {"stats mynode\n", "a//A//7\nb//B//4\n"},
        {"stats -s nosuch 7 mynode\n", "ERROR ('Set error\n').\n"},
        {"stats -z mynode\n", "OK\n"},
        {"stats MYNODE extra words\n", "a//A//0\nb//B//0\n"},
    };
    for (const Step& s : steps) EXPECT_EQ(transcript(s.request), s.reply) << s.request;
}

TEST_F(StatsTest, ErrorReplies) {
    struct Case {
        const char* request;
        const char* error;
    } cases[] = {
        {"stats -z -z mynode\n", "Syntax error"},
        {"stats -s a\n", "Syntax error"},
        {"stats -s a 7\n", "Syntax error"},
        {"stats -s a seven mynode\n", "Syntax error"},
        {"stats -z\n", "Syntax error"},
        {"stats -q mynode\n", "Unknown control"},
        {"stats nosuchnode\n", "Unknown statisics node"},
        {"stats\n", "Unknown statisics node"},
        {"stats emptynode\n", "Get all error"},
        // Built-in nodes that have no record.
        {"stats dbgport\n", "Processing error"},
        {"stats DBGPROTO\n", "Processing error"},
        {"stats -z perf\n", "Processing error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(transcript(c.request), std::string("ERROR ('") + c.error + "').\n") << c.request;
}

TEST_F(StatsTest, LongRepliesArriveWhole) {
    std::string expected;
    for (size_t i = 0; i < big_table.size(); ++i)
        expected += big_names[i] + "//" + big_descrs[i] + "//0\n";
    // A small receive window makes the server wait for the socket, with the connection
    // released while the reply is still going out.
    dbgtest::Client c(dbgtest::server_port(), 4096);
    c.send("stats bignode\n");
    std::string reply = c.read_to_eof();
    EXPECT_EQ(reply.size(), expected.size());
    EXPECT_TRUE(reply == expected);
}

}  // namespace

}  // namespace stats_test_cases
