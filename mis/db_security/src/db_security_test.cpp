// Tests of database security (db_security.h): grant and revoke texts, bad names refused
// before any statement, users and privileges, and all-or-nothing user changes.
#include "mis/db_security.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "bs/infx/blob_table.h"
#include "ifx/sql.h"
#include "ifx/testing/PgServer.h"

namespace {

// A command channel that records what it is sent and can fail the n-th command.
std::vector<std::string> g_sent;
// Compared with the size of g_sent after the command is added, so 1 means the first command since
// the last clear. Zero never matches. Clearing g_sent therefore restarts the numbering as well.
int g_fail_at = 0;

// Whether the fake runs what it accepts, as the auxiliary process would.
bool g_perform = false;

// Answers as change_user and send expect of a channel: 1 for done, anything else for refused. A
// refused command is still recorded but not run. Undo commands pass through here too and are
// counted like the others.
int FakeChannel(const char* command) {
    g_sent.push_back(command);
    if (static_cast<int>(g_sent.size()) == g_fail_at) return 0;
    // Runs on the test's own connection with no transaction opened around it, so an earlier step
    // stays in effect until its undo command reverses it.
    if (g_perform && ifx::execute_immediate(command) != 0) return 0;
    return 1;
}

class DbSecurityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& pg = ifx::testing::PgServer::instance();
        ASSERT_TRUE(pg.ok()) << pg.error();
        // The connection outlives a single test, so the database is created only by the first test
        // that finds none open.
        if (!ifx::connected()) {
            pg.create_database("vxmisdb");
            ASSERT_EQ(infx_connect("vxmisdb"), 0);
        }
        g_sent.clear();
        g_fail_at = 0;
        g_perform = false;
        // The channel is a global of the code under test. With null, user changes and grants run
        // on this connection; a test that wants the recording channel installs it itself.
        set_db_access_execute(nullptr);
    }
    void TearDown() override { set_db_access_execute(nullptr); }

    // The name is compared exactly with the catalogue, so pass it in lower case:
    // create_db_user("User0") makes the role user0.
    static bool RoleExists(const std::string& name) {
        ifx::Row row;
        ifx::Param p = ifx::Param::text(name);
        ifx::prepare("role_q", "SELECT count(*) FROM pg_roles WHERE rolname = ?");
        ifx::execute("role_q", std::span<const ifx::Param>(&p, 1), &row);
        return !row.empty() && row[0].i == 1;
    }
    static bool CanConnect(const std::string& name) {
        ifx::Row row;
        ifx::Param p = ifx::Param::text(name);
        ifx::prepare("conn_q", "SELECT has_database_privilege(?, current_database(), 'CONNECT')");
        ifx::execute("conn_q", std::span<const ifx::Param>(&p, 1), &row);
        return !row.empty() && row[0].i == 1;
    }
    // Takes over the result of get_authorized_users: each name and the array itself come from the
    // C heap and are released here with free, after the null entries have been counted.
    static std::vector<std::string> Grantees(const char* table, int* capacity_nulls = nullptr) {
        char** users = nullptr;
        int count = -1;
        EXPECT_EQ(get_authorized_users(table, &users, &count), 1);
        std::vector<std::string> out;
        for (int i = 0; i < count; i++) out.push_back(users[i]);
        if (capacity_nulls != nullptr) {
            // Unused entries up to the next multiple of ten are null.
            int capacity = (count / 10 + 1) * 10;
            *capacity_nulls = 0;
            for (int i = count; i < capacity; i++) *capacity_nulls += users[i] == nullptr;
        }
        for (int i = 0; i < count; i++) free(users[i]);
        free(users);
        return out;
    }
};

// A count of zero or less addresses PUBLIC and ignores the array, even though two users are
// passed; a count of 1 takes only the first of them.
TEST_F(DbSecurityTest, GrantAndRevokeTexts) {
    set_db_access_execute(FakeChannel);
    char u1[] = "u1", u2[] = "u2";
    char* two[] = {u1, u2};
    const struct {
        bool grant;
        int all;
        int count;
        const char* text;
    } cases[] = {
        {true, 0, 0, "GRANT SELECT ON t TO PUBLIC ;"},
        {false, 1, 2, "REVOKE ALL ON t FROM u1, u2;"},
        {true, 1, 1, "GRANT ALL ON t TO u1;"},
        {false, 0, -1, "REVOKE SELECT ON t FROM PUBLIC ;"},
    };
    for (const auto& c : cases) {
        g_sent.clear();
        int rc = c.grant ? grant_privilege(c.all, "t", two, c.count)
                         : revoke_privilege(c.all, "t", two, c.count);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(g_sent, std::vector<std::string>{c.text});
    }
    g_sent.clear();
    // The next command is the first since the clear, so it is refused, and the refusal must come
    // back as 0.
    g_fail_at = 1;
    EXPECT_EQ(grant_privilege(1, "t", two, 2), 0);
}

TEST_F(DbSecurityTest, BadNamesAreRefusedBeforeAnyStatement) {
    set_db_access_execute(FakeChannel);
    char good[] = "u1", evil[] = "u1; DROP TABLE t", quote[] = "o'neil";
    char* with_evil[] = {good, evil};
    char* with_quote[] = {quote};
    char** users = nullptr;
    int count = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(grant_privilege(1, "t; DROP TABLE x", with_evil, 1), 0);
    // The first user is good and the second is not. Every name is checked before the statement is
    // built, so nothing goes out for the good one either.
    EXPECT_EQ(grant_privilege(1, "t", with_evil, 2), 0);
    EXPECT_EQ(revoke_privilege(1, nullptr, with_evil, 1), 0);
    // The statement for the channel puts the name between single quotes, where a quote inside the
    // name would end the literal early.
    EXPECT_EQ(create_db_user(quote), 0);
    EXPECT_EQ(create_db_user(nullptr), 0);
    EXPECT_EQ(delete_db_user(""), 0);
    EXPECT_EQ(revoke_privilege(0, "t", with_quote, 1), 0);
    EXPECT_EQ(get_authorized_users("x' OR '1'='1", &users, &count), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_sent.empty());
}

// No channel is installed, so each user change runs here in its own transaction, and the checks
// read the real catalogue.
TEST_F(DbSecurityTest, UsersAndTheirPrivilegesOnTheDatabase) {
    ifx::execute_immediate("DROP TABLE IF EXISTS priv_t");
    ifx::execute_immediate("DROP TABLE IF EXISTS priv_none");
    ASSERT_EQ(ifx::execute_immediate("CREATE TABLE priv_t (k integer)"), 0);
    ASSERT_EQ(ifx::execute_immediate("CREATE TABLE priv_none (k integer)"), 0);
    int nulls = 0;
    EXPECT_TRUE(Grantees("priv_none", &nulls).empty());
    // The array is allocated before the first row is fetched, so a table without grantees still
    // yields ten null entries.
    EXPECT_EQ(nulls, 10);

    std::vector<std::string> names;
    std::vector<char*> argv;
    // Eleven users are one more than the array's first ten entries, which forces it to grow.
    for (int i = 0; i < 11; i++) names.push_back("User" + std::to_string(i));
    for (auto& n : names) {
        ASSERT_EQ(create_db_user(n.c_str()), 1) << n << ": " << ifx::diagnostics().message;
        // argv points into the strings of names, so names must not be resized or changed while
        // argv is in use.
        argv.push_back(n.data());
    }
    EXPECT_TRUE(RoleExists("user0"));
    EXPECT_TRUE(CanConnect("user0"));
    EXPECT_EQ(create_db_user("user0"), 0);  // exists already

    ASSERT_EQ(grant_privilege(0, "priv_t", argv.data(), 11), 1);
    std::vector<std::string> got = Grantees("priv_t", &nulls);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 11u);
    EXPECT_EQ(got.size(), 11u);
    // The eleventh row grows the array from 10 to 20 entries: 20 - 11 = 9 remain null.
    EXPECT_EQ(nulls, 9);
    // Skipping the first pointer revokes from User1 to User10 and leaves user0 as the sole
    // grantee.
    ASSERT_EQ(revoke_privilege(0, "priv_t", argv.data() + 1, 10), 1);
    EXPECT_EQ(Grantees("priv_t"), std::vector<std::string>{"user0"});

    // A user holding table privileges can still be deleted.
    EXPECT_EQ(delete_db_user("User0"), 1) << ifx::diagnostics().message;
    EXPECT_FALSE(RoleExists("user0"));
    EXPECT_TRUE(Grantees("priv_t").empty());
    EXPECT_EQ(delete_db_user("user0"), 0);

    // Leave the database as it was.
    for (int i = 1; i < 11; i++) EXPECT_EQ(delete_db_user(names[i].c_str()), 1) << names[i];
    EXPECT_EQ(ifx::execute_immediate("DROP TABLE priv_t"), 0);
    EXPECT_EQ(ifx::execute_immediate("DROP TABLE priv_none"), 0);
}

TEST_F(DbSecurityTest, UserChangesAreAllOrNothing) {
    set_db_access_execute(FakeChannel);
    // Commands really run, so the role exists after the INSERT and only the undo command can
    // remove it again.
    g_perform = true;
    g_fail_at = 2;  // the auxiliary process refuses the GRANT CONNECT
    EXPECT_EQ(create_db_user("carol"), 0);
    EXPECT_FALSE(RoleExists("carol"));
    // Command 1 runs, command 2 is refused, and command 3 undoes the first. The refused GRANT has
    // no undo of its own, since only accepted steps are reversed.
    EXPECT_EQ(g_sent,
              (std::vector<std::string>{"INSERT INTO sysusers VALUES('carol', 'C', 5, null);",
                                        "GRANT CONNECT TO carol;",
                                        "DELETE FROM sysusers WHERE username = 'carol';"}));

    g_sent.clear();
    g_fail_at = 0;
    ASSERT_EQ(create_db_user("carol"), 1);
    // The successful creation left two commands in the list. Without this clear, position 2 would
    // already have passed and the DELETE would not be refused.
    g_sent.clear();
    g_fail_at = 2;  // the auxiliary process refuses the DELETE
    EXPECT_EQ(delete_db_user("carol"), 0);
    EXPECT_TRUE(RoleExists("carol"));
    EXPECT_TRUE(CanConnect("carol"));
    // REVOKE CONNECT was accepted before the DELETE was refused, so its reverse is the last
    // command sent.
    EXPECT_EQ(g_sent.back(), "GRANT CONNECT TO carol;");

    g_sent.clear();
    g_fail_at = 0;
    EXPECT_EQ(delete_db_user("carol"), 1);
    EXPECT_FALSE(RoleExists("carol"));
}

}  // namespace
