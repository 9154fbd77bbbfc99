// Tests of the XA layer (ifx/xa.h) against a scratch PostgreSQL server: two-phase commit
// and roll-back, suspended branches, read-only and one-phase branches, protocol errors,
// and a prepared branch outliving its connection.
#include "ifx/xa.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstring>
#include <set>
#include <string>

#include "ifx/sql.h"
#include "ifx/testing/PgServer.h"

namespace ifx {
namespace {

using testing::PgServer;

XID Xid(int gtrid, int bqual) {
    XID x{};
    x.formatID = 99;
    x.gtrid_length = 4;
    x.bqual_length = 4;
    for (int i = 0; i < 4; i++) {
        x.data[i] = static_cast<char>(gtrid >> (24 - 8 * i));
        x.data[4 + i] = static_cast<char>(bqual >> (24 - 8 * i));
    }
    return x;
}

class XaTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(PgServer::instance().ok()) << PgServer::instance().error();
        PgServer::instance().create_database("xatest");
    }
    void SetUp() override {
        ASSERT_EQ(Open(), XA_OK) << diagnostics().message;
        // Branches left prepared by an earlier test are rolled back.
        XID left[16];
        int n = infx_xa_switch.xa_recover_entry(left, 16, 1, TMSTARTRSCAN | TMENDRSCAN);
        for (int i = 0; i < n; i++) infx_xa_switch.xa_rollback_entry(&left[i], 1, TMNOFLAGS);
        execute_immediate("DROP TABLE IF EXISTS r");
        ASSERT_EQ(execute_immediate("CREATE TABLE r (v integer)"), SQL_OK);
        ASSERT_EQ(prepare("ins", "INSERT INTO r VALUES (?)"), SQL_OK);
    }
    void TearDown() override { infx_xa_switch.xa_close_entry(const_cast<char*>(""), 1, TMNOFLAGS); }

    static int Open() {
        return infx_xa_switch.xa_open_entry(const_cast<char*>("xatest"), 1, TMNOFLAGS);
    }
    static int Start(XID x, long f = TMNOFLAGS) { return infx_xa_switch.xa_start_entry(&x, 1, f); }
    static int End(XID x, long f = TMSUCCESS) { return infx_xa_switch.xa_end_entry(&x, 1, f); }
    static int Prepare(XID x) { return infx_xa_switch.xa_prepare_entry(&x, 1, TMNOFLAGS); }
    static int Commit(XID x, long f = TMNOFLAGS) {
        return infx_xa_switch.xa_commit_entry(&x, 1, f);
    }
    static int Rollback(XID x) { return infx_xa_switch.xa_rollback_entry(&x, 1, TMNOFLAGS); }
    static int Insert(int v) {
        Param p[] = {Param::integer(v)};
        return execute("ins", p);
    }
    static std::set<int> Committed() {
        PGconn* c = PQconnectdb(PgServer::instance().conninfo("xatest").c_str());
        PGresult* r = PQexec(c, "SELECT v FROM r");
        std::set<int> out;
        for (int i = 0; i < PQntuples(r); i++) out.insert(atoi(PQgetvalue(r, i, 0)));
        PQclear(r);
        PQfinish(c);
        return out;
    }
    static std::set<std::string> Recovered() {
        XID x[16];
        int n = infx_xa_switch.xa_recover_entry(x, 16, 1, TMSTARTRSCAN | TMENDRSCAN);
        std::set<std::string> out;
        for (int i = 0; i < n; i++) out.insert(std::string(x[i].data, 8));
        return out;
    }
};

TEST_F(XaTest, TwoPhaseCommitAndRollback) {
    XID t1 = Xid(1, 141), t2 = Xid(2, 141);
    ASSERT_EQ(Start(t1), XA_OK);
    ASSERT_EQ(Insert(10), SQL_OK);
    ASSERT_EQ(End(t1), XA_OK);
    ASSERT_EQ(Prepare(t1), XA_OK);
    ASSERT_EQ(Start(t2), XA_OK);
    ASSERT_EQ(Insert(20), SQL_OK);
    ASSERT_EQ(End(t2), XA_OK);
    ASSERT_EQ(Prepare(t2), XA_OK);
    EXPECT_TRUE(Committed().empty());
    EXPECT_EQ(Recovered(),
              (std::set<std::string>{std::string(t1.data, 8), std::string(t2.data, 8)}));

    EXPECT_EQ(Commit(t1), XA_OK);
    EXPECT_EQ(Rollback(t2), XA_OK);
    EXPECT_EQ(Committed(), std::set<int>{10});
    EXPECT_TRUE(Recovered().empty());
    EXPECT_EQ(Commit(t1), XAER_NOTA);
}

TEST_F(XaTest, SuspendedBranchesInterleave) {
    XID t1 = Xid(3, 141), t2 = Xid(4, 141);
    ASSERT_EQ(Start(t1), XA_OK);
    ASSERT_EQ(Insert(1), SQL_OK);
    ASSERT_EQ(End(t1, TMSUSPEND), XA_OK);
    ASSERT_EQ(Insert(100), SQL_OK);  // outside any branch: commits at once
    ASSERT_EQ(Start(t2), XA_OK);
    ASSERT_EQ(Insert(2), SQL_OK);
    ASSERT_EQ(End(t2, TMSUSPEND), XA_OK);
    ASSERT_EQ(Start(t1, TMRESUME), XA_OK);
    ASSERT_EQ(Insert(11), SQL_OK);
    ASSERT_EQ(End(t1), XA_OK);
    ASSERT_EQ(End(t2), XA_OK);  // a suspended branch may end directly
    EXPECT_EQ(Committed(), std::set<int>{100});
    ASSERT_EQ(Prepare(t1), XA_OK);
    ASSERT_EQ(Prepare(t2), XA_OK);
    ASSERT_EQ(Commit(t2), XA_OK);
    EXPECT_EQ(Committed(), (std::set<int>{2, 100}));
    ASSERT_EQ(Commit(t1), XA_OK);
    EXPECT_EQ(Committed(), (std::set<int>{1, 2, 11, 100}));
}

TEST_F(XaTest, ReadOnlyFailedAndOnePhaseBranches) {
    XID ro = Xid(5, 141), bad = Xid(6, 141), one = Xid(7, 141), failed = Xid(8, 141);
    ASSERT_EQ(Start(ro), XA_OK);
    Row row;
    EXPECT_EQ(execute_immediate("SELECT count(*) FROM r", &row), SQL_OK);
    ASSERT_EQ(End(ro), XA_OK);
    EXPECT_EQ(Prepare(ro), XA_RDONLY);

    ASSERT_EQ(Start(bad), XA_OK);
    ASSERT_EQ(Insert(1), SQL_OK);
    EXPECT_EQ(execute_immediate("SELECT nosuch FROM r"), SQL_NOCOLUMN);
    ASSERT_EQ(End(bad), XA_OK);
    EXPECT_EQ(Prepare(bad), XA_RBROLLBACK);

    ASSERT_EQ(Start(failed), XA_OK);
    ASSERT_EQ(Insert(2), SQL_OK);
    EXPECT_EQ(End(failed, TMFAIL), XA_RBROLLBACK);
    EXPECT_EQ(Prepare(failed), XA_RBROLLBACK);

    ASSERT_EQ(Start(one), XA_OK);
    ASSERT_EQ(Insert(3), SQL_OK);
    ASSERT_EQ(End(one), XA_OK);
    EXPECT_EQ(Commit(one, TMONEPHASE), XA_OK);
    EXPECT_EQ(Committed(), std::set<int>{3});
    EXPECT_TRUE(Recovered().empty());
}

TEST_F(XaTest, ProtocolErrors) {
    XID a = Xid(9, 141), b = Xid(10, 141), unknown = Xid(11, 141);
    XID null_xid = a;
    null_xid.formatID = -1;
    EXPECT_EQ(Start(null_xid), XAER_INVAL);
    EXPECT_EQ(End(unknown), XAER_NOTA);
    EXPECT_EQ(Start(unknown, TMRESUME), XAER_NOTA);
    ASSERT_EQ(Start(a), XA_OK);
    EXPECT_EQ(Start(b), XAER_PROTO);  // the connection already carries a branch
    EXPECT_EQ(Rollback(a), XAER_PROTO);
    EXPECT_EQ(execute_immediate("BEGIN WORK"), -535);
    ASSERT_EQ(End(a), XA_OK);
    EXPECT_EQ(Start(a), XAER_DUPID);
    EXPECT_EQ(Start(a, TMRESUME), XAER_PROTO);  // ended, not suspended
    EXPECT_EQ(Commit(a), XAER_PROTO);           // two-phase commit before prepare
    EXPECT_EQ(Rollback(a), XA_OK);
    EXPECT_EQ(Commit(unknown), XAER_NOTA);
    EXPECT_EQ(Rollback(unknown), XAER_NOTA);
}

TEST_F(XaTest, PreparedBranchOutlivesTheConnection) {
    XID t = Xid(12, 141);
    ASSERT_EQ(Start(t), XA_OK);
    ASSERT_EQ(Insert(42), SQL_OK);
    ASSERT_EQ(End(t), XA_OK);
    ASSERT_EQ(Prepare(t), XA_OK);
    ASSERT_EQ(infx_xa_switch.xa_close_entry(const_cast<char*>(""), 1, TMNOFLAGS), XA_OK);
    ASSERT_EQ(Open(), XA_OK);
    EXPECT_EQ(Recovered(), std::set<std::string>{std::string(t.data, 8)});
    EXPECT_EQ(Commit(t), XA_OK);
    EXPECT_EQ(Committed(), std::set<int>{42});
}

}  // namespace
}  // namespace ifx
