// Tests of the statement translation to PostgreSQL: the dialect's mapping, statement kinds
// and cursor use, and what cannot be mapped safely refused.
#include "translate.h"

#include <gtest/gtest.h>

namespace ifx::detail {
namespace {

TEST(TranslateTest, DialectMapsToPostgres) {
    const struct {
        const char* in;
        const char* out;
        int params;
    } cases[] = {
        {"SELECT blob FROM t WHERE keyhashed = ? ;", "SELECT blob FROM t WHERE keyhashed = $1", 1},
        {"INSERT INTO t VALUES ( ?, ? ,? );", "INSERT INTO t VALUES ( $1, $2 ,$3 )", 3},
        {"CREATE TABLE t  (keyhashed integer,secondkey integer,  blob byte) LOCK MODE ROW",
         "CREATE TABLE t (keyhashed integer,secondkey integer, blob bytea)", 0},
        {"SELECT grantee FROM systabauth WHERE tabid == (SELECT tabid FROM systables WHERE "
         "tabname == ?);",
         "SELECT grantee FROM systabauth WHERE tabid = (SELECT tabid FROM systables WHERE "
         "tabname = $1)",
         1},
        {"SELECT '?', 'it''s ?', \"a?\" FROM x WHERE a = ? -- why?\n",
         "SELECT '?', 'it''s ?', \"a?\" FROM x WHERE a = $1", 1},
        {"GRANT CONNECT TO u1, u2;", "GRANT CONNECT ON DATABASE \"my\"\"db\" TO u1, u2", 0},
        {"REVOKE CONNECT FROM u1;", "REVOKE CONNECT ON DATABASE \"my\"\"db\" FROM u1", 0},
        {"SET LOCK MODE TO WAIT 5;", "SET lock_timeout = 5000", 0},
        {"SET LOCK MODE TO WAIT;", "SET lock_timeout = 0", 0},
        {"set lock mode to not wait", "SET lock_timeout = 1", 0},
        {" SET ISOLATION TO DIRTY READ",
         "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ UNCOMMITTED", 0},
        {"UPDATE STATISTICS HIGH", "ANALYZE", 0},
        {"GRANT ALL ON t TO u1, u2;", "GRANT ALL ON t TO u1, u2", 0},
        {"COMMIT WORK", "COMMIT", 0},
    };
    for (const auto& c : cases) {
        Translation t = translate(c.in, "my\"db");
        ASSERT_TRUE(t.ok) << c.in << ": " << t.error;
        EXPECT_EQ(t.sql, c.out) << c.in;
        EXPECT_EQ(t.params, c.params) << c.in;
    }
}

TEST(TranslateTest, StatementKindsAndCursorUse) {
    Translation upd = translate("UPDATE t SET blob = ? WHERE CURRENT OF sel_upd_cur_3 ;", "db");
    EXPECT_TRUE(upd.changes_rows);
    EXPECT_EQ(upd.current_of, "sel_upd_cur_3");
    EXPECT_TRUE(translate("SELECT blob FROM t WHERE k = ? FOR UPDATE ;", "db").for_update);
    EXPECT_FALSE(translate("SELECT blob FROM t;", "db").for_update);
    EXPECT_EQ(translate("BEGIN WORK", "db").kind, Translation::Begin);
    EXPECT_EQ(translate("rollback work;", "db").kind, Translation::Rollback);
    EXPECT_EQ(translate("SET LOCK MODE TO WAIT 2", "db").setting, "lock");
}

TEST(TranslateTest, RefusesWhatCannotBeMappedSafely) {
    for (const char* bad : {"SELECT 1; DROP TABLE t", "SELECT 'unterminated", "SELECT $1",
                            "SELECT $$x$$", "SET LOCK MODE TO SOMETIMES", "GRANT CONNECT TO a b",
                            "GRANT CONNECT TO", "SET ISOLATION TO CHAOS", "   ;  ", "/* open"}) {
        EXPECT_FALSE(translate(bad, "db").ok) << bad;
    }
}

}  // namespace
}  // namespace ifx::detail
