// The "perf" command over the debug port.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "dbgport_test_support.h"
#include "pmi/PerfCommand.h"
#include "pmi/Scheduler.h"

using dbgtest::transcript;
using dbgtest::version_reply;

namespace {

// "#" stands for digits.
const char kTimesReport[] =
    "/overall time used/#.#\n/user time used/#\n/system time used/#\n"
    "/[$VX_MIS_HOME] free blocks/0\n/[$VX_MIS_HOME] free files/0\n";

void pass_on(DbgPerfArgv*, DbgPerfData* d) {
    post_callback(d->continuation, d);
}

// Node "fixed": standard quantities with known readings (10.950000 s then 13.000000 s).
class FixedDelta : public StdPerfDelta {
  public:
    explicit FixedDelta(int role) : role_(role) {}
    void gather() override {
        sec = role_ == 0 ? 10 : 13;
        usec = role_ == 0 ? 950000 : 0;
        utime = role_ == 0 ? 5 : 12;
        stime = role_ == 0 ? 1 : 4;
    }

  private:
    int role_;
};
PerfDelta* fixed_factory(DbgPerfArgv*) {
    static int made = 0;  // start, end, delta in turn
    return new FixedDelta(made++ % 3);
}
void fixed_node(void*, void* a) {
    DbgPerfArgv* r = static_cast<DbgPerfArgv*>(a);
    r->ready = 1;
    post_callback(r->start, new DbgPerfData(&pass_on, &fixed_factory));
}

// Node "counted": the counters of a record, bumped once per run.
const PstatTmpl kTable[] = {{"runs", "Runs", 0}, {"idle", "Idle", 1}};
Pstatistic pstat("pstat", "Perf counters", kTable, 2);
class PstatDelta : public StatsPerfDelta {
  public:
    Pstatistic* ref() override { return &pstat; }
};
PerfDelta* pstat_factory(DbgPerfArgv*) {
    return new PstatDelta;
}
void bump(DbgPerfArgv*, DbgPerfData* d) {
    pstat.counter(0)++;
    post_callback(d->continuation, d);
}
void counted_node(void*, void* a) {
    DbgPerfArgv* r = static_cast<DbgPerfArgv*>(a);
    r->ready = 1;
    post_callback(r->start, new DbgPerfData(&bump, &pstat_factory));
}

// Nodes that break the node contract.
void not_ready_node(void*, void* a) {
    post_callback(static_cast<DbgPerfArgv*>(a)->start, new DbgPerfData(&pass_on));
}
void no_action_node(void*, void* a) {
    DbgPerfArgv* r = static_cast<DbgPerfArgv*>(a);
    r->ready = 1;
    post_callback(r->start, new DbgPerfData(nullptr));
}
dbgtest::Event thrown;
void throw_action(DbgPerfArgv*, DbgPerfData*) {
    thrown.set();
    throw new InvalidX("measured operation failed");
}
void throwing_node(void*, void* a) {
    DbgPerfArgv* r = static_cast<DbgPerfArgv*>(a);
    r->ready = 1;
    post_callback(r->start, new DbgPerfData(&throw_action));
}

class PerfTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dbgtest::server_port();
        static std::once_flag once;
        std::call_once(once, [] {
            DbgPerfNode* n;
            DbgPerfNode::new_node(&fixed_node, DataUnit("fixed"), n);
            DbgPerfNode::new_node(&counted_node, DataUnit("counted"), n);
            DbgPerfNode::new_node(&not_ready_node, DataUnit("notready"), n);
            DbgPerfNode::new_node(&no_action_node, DataUnit("noaction"), n);
            DbgPerfNode::new_node(&throwing_node, DataUnit("throwing"), n);
        });
    }
};

TEST_F(PerfTest, NullNodeReportsTimes) {
    for (const char* request : {"perf null\n", "perf -c 50 NULL\n", "perf -c 0 null\n"})
        EXPECT_TRUE(dbgtest::like(transcript(request), kTimesReport)) << request;
}

TEST_F(PerfTest, ReportsAreExact) {
    EXPECT_EQ(transcript("perf fixed\n"),
              "/overall time used/2.05\n/user time used/7\n/system time used/3\n"
              "/[$VX_MIS_HOME] free blocks/0\n/[$VX_MIS_HOME] free files/0\n");
    pstat.clearallvalues();
    EXPECT_EQ(transcript("perf -c 3 counted\n"), "/[pstat] Runs/3\n/[pstat] Idle/0\n");
}

TEST_F(PerfTest, StoredMeasurementEndsOnce) {
    std::string id = transcript("perf -s null\n");
    ASSERT_TRUE(dbgtest::like(id, "#\n")) << id;
    id.pop_back();
    EXPECT_TRUE(dbgtest::like(transcript("perf -e " + id + "\n"), kTimesReport));
    EXPECT_EQ(transcript("perf -e " + id + "\n"), "ERROR ('Unable to find index').\n");
}

TEST_F(PerfTest, ErrorReplies) {
    struct Case {
        const char* request;
        const char* error;
    } cases[] = {
        {"perf -c\n", "Missing -c arg"},         {"perf -c many null\n", "Missing -c arg"},
        {"perf -c -1 null\n", "Missing -c arg"}, {"perf -e\n", "Missing -e arg"},
        {"perf -x null\n", "Unknown control"},   {"perf nosuch\n", "Unknown performance node"},
        {"perf\n", "Unknown performance node"},  {"perf -e 999999\n", "Unable to find index"},
        {"perf notready\n", "Processing error"}, {"perf noaction\n", "No action function"},
        // Counts past the ceiling, or past any integer, are refused rather than wrapped.
        {"perf -c 2147483647 null\n", "Count above the limit of 1000000"},
        {"perf -c 99999999999 null\n", "Count above the limit of 1000000"},
        {"perf -c 99999999999999999999999 null\n", "Count above the limit of 1000000"},
        {"perf -c 12x null\n", "Missing -c arg"},
        {"perf -e 99999999999\n", "Missing -e arg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(transcript(c.request), std::string("ERROR ('") + c.error + "').\n") << c.request;
}

TEST_F(PerfTest, FailingActionStopsWithoutReport) {
    dbgtest::Client c(dbgtest::server_port());
    c.send("perf -c 2 throwing\n");
    ASSERT_TRUE(thrown.wait());
    c.send("version\n");
    EXPECT_EQ(c.read_to_eof(), version_reply());
}

}  // namespace
