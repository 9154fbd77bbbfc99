// Tests of the SQL layer (ifx/sql.h) against a scratch PostgreSQL server: prepared
// statements and cursors, positioned updates and deletes, result codes, catalogue and
// session settings.
#include "ifx/sql.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <string>
#include <vector>

#include "ifx/testing/PgServer.h"

namespace ifx {
namespace {

using testing::PgServer;

class SqlTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(PgServer::instance().ok()) << PgServer::instance().error();
        PgServer::instance().create_database("ifxtest");
    }
    void SetUp() override {
        ASSERT_EQ(connect("ifxtest"), SQL_OK) << diagnostics().message;
        execute_immediate("DROP TABLE IF EXISTS t");
        ASSERT_EQ(execute_immediate("CREATE TABLE t (k integer, blob byte) LOCK MODE ROW"), SQL_OK)
            << diagnostics().message;
    }
    void TearDown() override { disconnect(); }

    // Rows of t as another connection sees them (committed data only).
    static std::vector<std::string> Committed() {
        PGconn* c = PQconnectdb(PgServer::instance().conninfo("ifxtest").c_str());
        PGresult* r = PQexec(c, "SELECT k || ':' || encode(blob, 'escape') FROM t ORDER BY k");
        std::vector<std::string> out;
        for (int i = 0; i < PQntuples(r); i++) out.push_back(PQgetvalue(r, i, 0));
        PQclear(r);
        PQfinish(c);
        return out;
    }
};

TEST_F(SqlTest, PreparedStatementsAndCursors) {
    ASSERT_EQ(prepare("ins", "INSERT INTO t VALUES ( ?, ? );"), SQL_OK);
    std::string big(70000, '\0');
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7);
    const std::vector<std::string> blobs = {std::string("a\0b", 3), big, "x"};
    for (size_t i = 0; i < blobs.size(); i++) {
        Param p[] = {Param::integer(i == 2 ? -5 : 1),
                     Param::bytes(blobs[i].data(), blobs[i].size())};
        ASSERT_EQ(execute("ins", p), SQL_OK) << diagnostics().message;
        EXPECT_EQ(rowcount(), 1);
    }
    ASSERT_EQ(prepare("sel", "SELECT k, blob FROM t WHERE k = ? ;"), SQL_OK);
    ASSERT_EQ(declare_cursor("cur", "sel"), SQL_OK);
    ASSERT_EQ(free_id("sel"), SQL_OK);  // the cursor keeps its statement
    for (int k : {1, -5, 1}) {
        Param p[] = {Param::integer(k)};
        ASSERT_EQ(open_cursor("cur", p), SQL_OK) << diagnostics().message;
        std::vector<std::string> got;
        Row row;
        while (fetch("cur", row) == SQL_OK) {
            ASSERT_EQ(row.size(), 2u);
            EXPECT_EQ(row[0].i, k);
            got.push_back(row[1].data);
        }
        EXPECT_EQ(sqlcode(), SQL_NOTFOUND);
        EXPECT_EQ(std::string(sqlstate()), "02000");
        std::vector<std::string> want = {blobs[2]};
        if (k == 1) want = {blobs[0], blobs[1]};
        EXPECT_EQ(got, want);
    }
    EXPECT_EQ(close_cursor("cur"), SQL_OK);
    EXPECT_EQ(close_cursor("cur"), SQL_OK);
    Row row;
    EXPECT_EQ(fetch("cur", row), SQL_CURSOR_NOT_OPEN);
}

TEST_F(SqlTest, PositionedUpdateAndDeleteCommitWhenTheCursorCloses) {
    ASSERT_EQ(execute_immediate("INSERT INTO t VALUES (1, 'one')"), SQL_OK);
    ASSERT_EQ(execute_immediate("INSERT INTO t VALUES (2, 'two')"), SQL_OK);
    ASSERT_EQ(prepare("p", "SELECT blob FROM t WHERE k = ? FOR UPDATE ;"), SQL_OK);
    ASSERT_EQ(declare_cursor("upd_cur", "p"), SQL_OK);
    ASSERT_EQ(prepare("upd", "UPDATE t SET blob = ? WHERE CURRENT OF upd_cur ;"), SQL_OK)
        << diagnostics().message;
    ASSERT_EQ(prepare("del", "DELETE FROM t WHERE CURRENT OF upd_cur ;"), SQL_OK);

    Param k1[] = {Param::integer(1)};
    ASSERT_EQ(open_cursor("upd_cur", k1), SQL_OK);
    Row row;
    ASSERT_EQ(fetch("upd_cur", row), SQL_OK);
    Param v[] = {Param::bytes("uno", 3)};
    ASSERT_EQ(execute("upd", v), SQL_OK) << diagnostics().message;
    EXPECT_EQ(rowcount(), 1);
    EXPECT_EQ(Committed(), (std::vector<std::string>{"1:one", "2:two"}));  // not before the close
    ASSERT_EQ(close_cursor("upd_cur"), SQL_OK);
    EXPECT_EQ(Committed(), (std::vector<std::string>{"1:uno", "2:two"}));

    Param k2[] = {Param::integer(2)};
    ASSERT_EQ(open_cursor("upd_cur", k2), SQL_OK);
    ASSERT_EQ(fetch("upd_cur", row), SQL_OK);
    ASSERT_EQ(execute("del", {}), SQL_OK);
    ASSERT_EQ(close_cursor("upd_cur"), SQL_OK);
    EXPECT_EQ(Committed(), (std::vector<std::string>{"1:uno"}));
}

TEST_F(SqlTest, ResultCodes) {
    const struct {
        const char* what;
        int (*call)();
        int code;
    } cases[] = {
        {"missing table", [] { return prepare("s", "SELECT * FROM nosuch WHERE k = ?"); },
         SQL_NOTABLE},
        {"missing column", [] { return execute_immediate("SELECT nosuch FROM t"); }, SQL_NOCOLUMN},
        {"table exists", [] { return execute_immediate("CREATE TABLE t (k integer)"); },
         SQL_TABLE_EXISTS},
        {"syntax", [] { return execute_immediate("SELEKT 1"); }, SQL_SYNTAX},
        {"stacked statements", [] { return execute_immediate("SELECT 1; DROP TABLE t"); },
         SQL_SYNTAX},
        {"no row changed", [] { return execute_immediate("DELETE FROM t WHERE k = 99"); },
         SQL_NOTFOUND},
        {"no row selected",
         [] {
             Row r;
             return execute_immediate("SELECT k FROM t", &r);
         },
         SQL_NOTFOUND},
        {"unknown statement", [] { return execute("never_prepared"); }, SQL_NO_STATEMENT},
        {"bad statement name", [] { return prepare("a b", "SELECT 1"); }, SQL_BAD_NAME},
        {"bad cursor name", [] { return declare_cursor("c;d", "x"); }, SQL_BAD_NAME},
        {"unopened cursor",
         [] {
             Row r;
             return fetch("nocur", r);
         },
         SQL_CURSOR_NOT_OPEN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), c.code) << c.what << ": " << diagnostics().message;
    EXPECT_TRUE(Committed().empty());  // the stacked DROP never ran
    disconnect();
    EXPECT_EQ(execute_immediate("SELECT 1"), SQL_NOT_CONNECTED);
    EXPECT_EQ(connect("no_such_database"), SQL_CONNECT_FAILED);
}

TEST_F(SqlTest, CatalogueAndSessionSettings) {
    ASSERT_EQ(prepare("tab", "SELECT tabtype FROM systables WHERE tabname = ?"), SQL_OK)
        << diagnostics().message;
    Row row;
    Param present[] = {Param::text("t")}, absent[] = {Param::text("nosuch")};
    ASSERT_EQ(execute("tab", present, &row), SQL_OK);
    EXPECT_EQ(row[0].data, "T");
    EXPECT_EQ(execute("tab", absent, &row), SQL_NOTFOUND);

    ASSERT_EQ(execute_immediate("SET LOCK MODE TO WAIT 3"), SQL_OK);
    ASSERT_EQ(execute_immediate("SHOW lock_timeout", &row), SQL_OK);
    EXPECT_EQ(row[0].data, "3s");
}

}  // namespace
}  // namespace ifx
