// The "oam" performance node over the real debug port of this test process, without the
// performance module and without a CMIS port: the node's refusals, which each
// close the connection, the memory tests, and a system get whose sends fail. Besides,
// the walk over a tree of test objects and the size list of the memory test.
#include "mis/OamPerf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_client.h"
#include "mis/OamAp.h"
#include "mis/OamPerfSys.h"
#include "pmi/Config.h"
#include "pmi/DebugService.h"
#include "pmi/PMIException.h"

namespace {

void serve_debug_port() {
    static bool done = open_debug_port(DbgPerf_init) != 0 && OamPerfInit_run();
    ASSERT_TRUE(done);
    ASSERT_NE(StdDbgPort, nullptr);
}

std::string error(const char* text) {
    return std::string("ERROR ('") + text + "').\n";
}

const char kTimes[] = "/overall time used/";

TEST(OamPerfNode, EveryRefusalAnswersItsTextAndClosesTheConnection) {
    serve_debug_port();
    const std::string tree_usage = error(
        "Usage: perf oam <sub> [calloam|null [fan-out [levels [name [...]]]]]: fan-out and "
        "levels from 1, levels at most 32, name at most 64 characters");
    const std::string long_name(65, 'N');
    struct Case {
        std::string words;
        std::string answer;  // the whole answer
    };
    const Case cases[] = {
        {"perf oam xyz", error("Unknown sub of oam")},
        {"perf oam pbget fast",
         error("Unknown arg #3 -- should be calloam or null") + error("Processing error")},
        {"perf oam getmalloc keep", error("Unknown sub of oam getmalloc")},
        {"perf oam malloc keep 100", error("Unknown sub of oam malloc")},
        {"perf oam malloc release", error("Usage: perf oam malloc <release|enqueue|drop> <size,...>")},
        {"perf oam vcreate calloam 2 2 " + long_name, tree_usage},
        {"perf oam vcreate calloam 0 2", tree_usage},
        {"perf oam vcreate calloam 2 33", tree_usage},
        {"perf oam vbget calloam 2 2 ITER 0", tree_usage},
        // The performance module is not loaded here: nothing to address.
        {"perf oam vcreate calloam 2 2", error("Processing error")},
        {"perf oam pdelete", error("Processing error")},
        // Runs too long to finish are refused before anything is sent or made.
        {"perf oam pcreate null 1000000 32",
         error("oamperf: 1 runs of more than 1000000 requests are above the limit of 1000000")},
        {"perf -c 2000 oam vcreate null 1000 1",
         error("oamperf: 2000 runs of 1000 requests are above the limit of 1000000")},
        {"perf -c 2147483647 oam pcreate calloam 1 1 R",
         error("Count above the limit of 1000000")},
        {"perf oam vcreate null 99999999999999999999 1", tree_usage},
        {"perf oam vset-test", error("Processing error")},
        {"perf oam paction-test", error("Processing error")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        DebugClient client;
        std::string out = client.run(c.words, c.answer, std::chrono::seconds(10));
        EXPECT_EQ(out, c.answer);
        // The node's own refusals end the exchange as the service's do: a line sent after
        // the answer is never served, the connection closes.
        client.run("", "", std::chrono::seconds(10));
        EXPECT_TRUE(client.closed);
    }
}

TEST(OamPerfNode, MemoryTestsRunWithinTheLimit) {
    serve_debug_port();
    Installation::theInstallationObject.store("VX_PERF_MALLOC_LIMIT", "20000");
    const std::string above =
        error("oamperf: 300 bytes times 100 are above the limit of 20000 bytes");
    struct Case {
        const char* words;
        std::string first;  // what precedes the times ("" none)
    };
    const Case cases[] = {
        {"perf -c 3 oam malloc release 100,,200", ""},
        {"perf -c 3 oam malloc enqueue 100,200", ""},
        // Released blocks count once, kept ones over every iteration.
        {"perf -c 100 oam malloc release 15000,5000", ""},
        {"perf -c 100 oam malloc enqueue 100,200", above},
        // So large that the product would not fit in 32 bits.
        {"perf -c 1000000 oam malloc drop 2147483647,2147483647",
         error("oamperf: 4294967294 bytes times 1000000 are above the limit of 20000 bytes")},
        {"perf -c 2 oam malloc release 0,0", error("Usage: size must be greater than zero")},
        {"perf -c 10 oam getmalloc enqueue", ""},
        {"perf -c 10 oam getmalloc", ""},
        {"perf -c 1000 oam getmalloc release", ""},
        {"perf -c 20 oam getmalloc drop",
         error("oamperf: 20 copies of 1024 bytes are above the limit of 20000 bytes")},
        // Dropped blocks stay for the life of the process: one limit holds for all the
        // commands together.
        {"perf -c 10 oam malloc drop 1000", ""},
        {"perf -c 10 oam malloc drop 1000", ""},
        {"perf oam malloc release 100",
         error("oamperf: 100 bytes are above the limit of 20000 bytes (20000 held by earlier "
               "commands)")},
        {"perf -c 3 oam getmalloc enqueue",
         error("oamperf: 3072 bytes of copies are above the limit of 20000 bytes (20000 held "
               "by earlier commands)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        DebugClient client;
        std::string out = client.run(c.words);
        EXPECT_TRUE(client.closed);
        if (c.first.find("above the limit") != std::string::npos) {
            EXPECT_EQ(out, c.first);
            continue;
        }
        EXPECT_EQ(out.rfind(c.first + kTimes, 0), 0u) << out;
        // The memory tests measure time only.
        EXPECT_EQ(out.find("BsStats"), std::string::npos) << out;
    }
    Installation::theInstallationObject.store("VX_PERF_MALLOC_LIMIT", nullptr);
}

TEST(OamPerfNode, ASystemGetThatCannotBeSentEndsItsIterations) {
    serve_debug_port();
    ASSERT_EQ(oam_sap, nullptr);  // no CMIS port in this process
    DebugClient client;
    std::string out = client.run("perf -c 3 oam getsys");
    EXPECT_TRUE(client.closed);
    EXPECT_EQ(out.rfind(kTimes, 0), 0u) << out;
    EXPECT_NE(out.find("/[BsWriteStats] "), std::string::npos) << out;
}

TEST(OamPerfNode, SizeWordsSkipEmptyAndNonPositivePieces) {
    std::string many;
    for (int i = 1; i <= 130; ++i) many += std::to_string(i) + ",";
    struct Case {
        std::string word;
        std::vector<uint32_t> sizes;
    };
    std::vector<uint32_t> first128;
    for (uint32_t i = 1; i <= 128; ++i) first128.push_back(i);
    const Case cases[] = {
        {"100,,200", {100, 200}}, {",,5,", {5}},  {"0,0", {}},
        {"abc,7", {7}},           {"-3,4", {4}},  {"12", {12}},
        {many, first128},
    };
    for (const Case& c : cases) EXPECT_EQ(oam_perf_sizes(c.word.c_str()), c.sizes) << c.word;
}

// The positions a walk visits, from the names it builds ("ITER1.<index>" per level).
std::vector<std::string> walk(uint32_t fanout, uint32_t levels, char direction) {
    DbgProtoArgv proto;
    DbgPerfArgv command(proto, nullptr, 0, 1, 1);
    command.remaining = 0;  // in the first iteration
    OamCmipPerfData d(nullptr, &command, fanout, levels, 1, direction);
    d.oid = Oid("1.3.6.1.4.1.32473.2.2.2.1.7.101");
    d.name = "ITER";
    std::vector<std::string> seen;
    for (int guard = 0; guard < 100 && !d.final_depth(); ++guard) {
        Asn1Value oi;
        if (!d.get_oi(oi)) return {"<failed>"};
        std::string path;
        Asn1Value rdn;
        for (oi.first_component(rdn); rdn; oi.next_component(rdn, rdn)) {
            Asn1Value ava, id, value;
            rdn.first_component(ava);
            ava.first_component(id);
            ava.next_component(id, value);
            DataUnit du;
            value.decode_octets(du);
            std::string text(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)),
                             du.size());
            EXPECT_EQ(text.rfind("ITER1.", 0), 0u) << text;
            path += (path.empty() ? "" : ",") + text.substr(6);
        }
        seen.push_back("(" + path + ")");
    }
    return seen;
}

TEST(OamPerfNode, TreesAreWalkedLevelByLevel) {
    struct Case {
        uint32_t fanout, levels;
        char direction;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {2, 2, 1, {"(0)", "(1)", "(0,0)", "(0,1)", "(1,0)", "(1,1)"}},
        {2, 2, 0, {"(0,0)", "(0,1)", "(1,0)", "(1,1)", "(0)", "(1)"}},  // delete
        {1, 3, 1, {"(0)", "(0,0)", "(0,0,0)"}},
        {1, 3, 0, {"(0,0,0)", "(0,0)", "(0)"}},
        {3, 1, 1, {"(0)", "(1)", "(2)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fanout) + "x" + std::to_string(c.levels) + " direction " +
                     std::to_string(c.direction));
        EXPECT_EQ(walk(c.fanout, c.levels, c.direction), c.order);
    }
}

}  // namespace
