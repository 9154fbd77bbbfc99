// vx_dbaux against a throw-away PostgreSQL: the process runs under a role of
// its own (CREATEROLE, grant options on the managed tables and the
// database's CONNECT only), reached through real FIFOs with the server's
// channel; PostgreSQL's catalogue says what each command did.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbaux.h"
#include "dbaux_role.h"
#include "ifx/sql.h"
#include "ifx/testing/PgServer.h"
#include "mis/db_channel.h"
#include "mis/db_security.h"

namespace {

namespace fs = std::filesystem;

const char kDb[] = "dbauxdb";

int count(const std::string& sql) {
    ifx::Row row;
    int rc = ifx::execute_immediate(sql, &row);
    EXPECT_EQ(rc, 0) << sql << ": " << ifx::diagnostics().message;
    return rc == 0 && !row.empty() ? static_cast<int>(row[0].i) : -1;
}

std::string text(const std::string& sql) {
    ifx::Row row;
    int rc = ifx::execute_immediate(sql, &row);
    EXPECT_EQ(rc, 0) << sql << ": " << ifx::diagnostics().message;
    return rc == 0 && !row.empty() ? row[0].data : std::string();
}

// The privileges and roles the auxiliary process could change, as one text.
std::string catalogue_state() {
    return text(
        "SELECT string_agg(rolname, ',' ORDER BY rolname) || ' | ' || "
        "(SELECT string_agg(relname || '=' || coalesce(relacl::text, '-'), ' ' ORDER BY relname) "
        "FROM pg_class WHERE relname IN ('t1', 't2', 'secret')) || ' | ' || "
        "(SELECT coalesce(datacl::text, '-') FROM pg_database WHERE datname = current_database()) "
        "FROM pg_roles");
}

// One database, the process's role and tables, vx_dbaux on a pair of FIFOs,
// and the server's channel to it; shared by the cases of this program.
class Aux {
  public:
    static Aux& get() {
        static Aux aux;
        return aux;
    }
    bool ok() const { return ok_; }
    PipeClientIPC& ipc() { return *ipc_; }
    DatabaseClient& client() { return *client_; }

    // Stops the process: closing the channel ends it (-1).
    void stop() {
        client_.reset();
        ipc_.reset();
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            exit_status_ = status;
            pid_ = -1;
        }
        if (hold_ >= 0) close(hold_);
        hold_ = -1;
        if (!dir_.empty()) fs::remove_all(dir_);
        dir_.clear();
    }
    int exit_status() const { return exit_status_; }
    ~Aux() { stop(); }

  private:
    Aux() {
        auto& pg = ifx::testing::PgServer::instance();
        if (!pg.ok()) return;
        std::string conn = pg.create_database(kDb);
        if (ifx::connect(conn.c_str()) != 0) return;
        // The role as the installation makes it, then the tables.
        std::vector<std::string> setup = dbsectest::dbaux_role_statements("dbauxdb");
        if (setup.size() != 3) {
            ADD_FAILURE() << "the role script of vx_dbaux does not read";
            return;
        }
        for (const char* s : {"CREATE TABLE t1 (a integer)", "CREATE TABLE t2 (a integer)",
                              "CREATE TABLE secret (a integer)",
                              "GRANT ALL ON t1, t2 TO vx_dbaux WITH GRANT OPTION",
                              "REVOKE CONNECT ON DATABASE dbauxdb FROM PUBLIC"})
            setup.push_back(s);
        for (const std::string& s : setup) {
            if (ifx::execute_immediate(s.c_str()) != 0) {
                ADD_FAILURE() << s << ": " << ifx::diagnostics().message;
                return;
            }
        }
        char tmpl[] = "/tmp/vx_dbaux_XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::string cmd = dir_ + "/DBCMDPIPE", res = dir_ + "/DBRESPIPE";
        if (mkfifo(cmd.c_str(), 0600) != 0 || mkfifo(res.c_str(), 0600) != 0) return;
        // A reader of our own keeps the command pipe open until vx_dbaux has
        // opened it, so the channel does not depend on who starts first.
        hold_ = open(cmd.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        std::string aux_conn = pg.conninfo(kDb);
        aux_conn.replace(aux_conn.find("user=vxtest"), 11, "user=vx_dbaux");
        std::string bin = std::string(VX_TEST_BIN_DIR) + "/vx_dbaux";
        pid_ = fork();
        if (pid_ == 0) {
            execl(bin.c_str(), "vx_dbaux", "-d", "vxdb", "-c", aux_conn.c_str(), "-p",
                  dir_.c_str(), "-w", "1", "-1", static_cast<char*>(nullptr));
            _exit(127);
        }
        ipc_ = std::make_unique<PipeClientIPC>(cmd, res, 20000);
        client_ = std::make_unique<DatabaseClient>(ipc_.get());
        ok_ = ipc_->connection_status();
    }

    bool ok_ = false;
    std::string dir_;
    int hold_ = -1;
    pid_t pid_ = -1;
    int exit_status_ = -1;
    std::unique_ptr<PipeClientIPC> ipc_;
    std::unique_ptr<DatabaseClient> client_;
};

class DbauxTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Aux::get().ok()) << Aux::get().ipc().failure(); }
    static std::string answer(const std::string& command) {
        DatabaseClient& c = Aux::get().client();
        return c.execute_command(command, "vxdb") ? "OK" : "ERROR:" + c.get_error_string();
    }
};

// 1 when the role exists and holds the privilege, else 0.
std::string holds(const char* user, const std::string& test) {
    return std::string("SELECT CASE WHEN EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '") +
           user + "') THEN (CASE WHEN " + test + " THEN 1 ELSE 0 END) ELSE 0 END";
}
std::string has_table(const char* user, const char* table, const char* privilege) {
    return holds(user, std::string("has_table_privilege('") + user + "', '" + table + "', '" +
                           privilege + "')");
}
std::string has_connect(const char* user) {
    return holds(user, std::string("has_database_privilege('") + user +
                           "', current_database(), 'CONNECT')");
}
std::string role(const char* user) {
    return std::string("SELECT count(*) FROM pg_roles WHERE rolname = '") + user + "'";
}

// Each command in turn, with what it answers and a catalogue fact after it.
TEST_F(DbauxTest, StatementsAndTheirEffects) {
    struct Row {
        std::string command;
        std::string answer;  // "OK", or the start of the error answer
        std::string check;   // a count that must be `expect` afterwards
        int expect;
    };
    const std::vector<Row> rows = {
        {"INSERT INTO sysusers VALUES('alice', 'C', 5, null);", "OK", role("alice"), 1},
        {"GRANT CONNECT TO alice;", "OK", has_connect("alice"), 1},
        {"REVOKE ALL ON t1 FROM PUBLIC ;", "OK", has_table("alice", "t1", "SELECT"), 0},
        {"GRANT SELECT ON t1 TO alice;", "OK", has_table("alice", "t1", "SELECT"), 1},
        {"BEGIN WORK", "OK", has_table("alice", "t2", "SELECT"), 0},
        {"GRANT SELECT ON t2 TO alice;", "OK", has_table("alice", "t2", "SELECT"), 0},
        {"ROLLBACK WORK", "OK", has_table("alice", "t2", "SELECT"), 0},
        {"begin work", "OK", role("bob"), 0},
        {"INSERT INTO sysusers VALUES('Bob', 'C', 5, null);", "OK", role("bob"), 0},
        {"GRANT SELECT ON T2 TO Alice, bob;", "OK", has_table("bob", "t2", "SELECT"), 0},
        {"COMMIT WORK", "OK", has_table("bob", "t2", "SELECT"), 1},
        {"GRANT ALL ON t2 TO bob;", "OK", has_table("bob", "t2", "INSERT"), 1},
        {"REVOKE ALL ON t2 FROM bob;", "OK", has_table("bob", "t2", "SELECT"), 0},
        {"GRANT SELECT ON t1 TO nobody;", "ERROR:", role("nobody"), 0},
        {"REVOKE SELECT ON t1 FROM alice;", "OK", has_table("alice", "t1", "SELECT"), 0},
        {"REVOKE CONNECT FROM alice;", "OK", has_connect("alice"), 0},
        {"DELETE FROM sysusers WHERE username = 'alice';", "OK", role("alice"), 0},
        {"DELETE FROM sysusers WHERE username = 'bob';", "OK", role("bob"), 0},
        // A superuser is beyond the process's role: PostgreSQL refuses.
        {"DELETE FROM sysusers WHERE username = 'vxtest';", "ERROR:", role("vxtest"), 1},
    };
    for (const Row& r : rows) {
        std::string a = answer(r.command);
        EXPECT_EQ(a.compare(0, r.answer.size(), r.answer), 0) << r.command << " -> " << a;
        EXPECT_EQ(count(r.check), r.expect) << r.command;
    }
}

TEST_F(DbauxTest, InjectionsAreRefusedAndChangeNothing) {
    ASSERT_EQ(answer("INSERT INTO sysusers VALUES('carol', 'C', 5, null);"), "OK");
    const std::string before = catalogue_state();
    const std::string long_list = "GRANT SELECT ON t1 TO " + std::string(2100, 'a') + ", carol;";
    struct Row {
        std::string line;  // sent as it is (the server's checks are bypassed)
        std::string answer;
    };
    const std::vector<Row> rows = {
        {"vxdb:GRANT SELECT ON t1; DROP TABLE t2 TO carol;", "ERROR:refused"},
        {"vxdb:GRANT SELECT ON t1 TO carol; DROP TABLE t2;", "ERROR:refused"},
        {"vxdb:GRANT SELECT ON t1 TO carol; GRANT SELECT ON secret TO carol;", "ERROR:refused"},
        {"vxdb:INSERT INTO sysusers VALUES('x'', ''C'', 5, null); DROP TABLE t2; --', 'C', 5, "
         "null);",
         "ERROR:refused"},
        {"vxdb:DELETE FROM sysusers WHERE username = 'carol' OR 'a' = 'a';", "ERROR:refused"},
        {"vxdb:GRANT SELECT ON \"secret\" TO carol;", "ERROR:refused"},
        {"vxdb:GRANT SELECT ON t1 TO \"carol\";", "ERROR:refused"},
        {"vxdb:GRANT SELECT ON t1 TO carol\r", "ERROR:refused"},
        {"vxdb:GRANT SELECT ON t1 TO carol -- x", "ERROR:refused"},
        {"vxdb:DROP TABLE t1;", "ERROR:refused"},
        {"vxdb:ALTER ROLE carol SUPERUSER;", "ERROR:refused"},
        {"vxdb:SELECT 1;", "ERROR:refused"},
        {"vxdb:GRANT UPDATE ON t1 TO carol;", "ERROR:refused"},
        {"vxdb:GRANT SELECT ON t1 TO carol WITH GRANT OPTION;", "ERROR:refused"},
        {"vxdb:GRANT vx_dbaux TO carol;", "ERROR:refused"},
        {"postgres:GRANT SELECT ON t1 TO carol;", "ERROR:refused"},
        {"VXDB:GRANT SELECT ON t1 TO carol;", "ERROR:refused"},
        {"GRANT SELECT ON t1 TO carol;", "ERROR:refused"},
        {"vxdb:GRANT SELECT ON secret TO carol;", "ERROR:refused"},
        {"vxdb:GRANT SELECT ON sysusers TO carol;", "ERROR:refused"},
        {"vxdb:GRANT SELECT ON pg_authid TO carol;", "ERROR:refused"},
        {"vxdb:GRANT SELECT ON t1 TO pg_read_all_data;", "ERROR:refused"},
        {"vxdb:GRANT SELECT ON t1 TO PUBLIC, carol;", "ERROR:refused"},
        {"vxdb:INSERT INTO sysusers VALUES('pg_x', 'C', 5, null);", "ERROR:refused"},
        {"vxdb:DELETE FROM sysusers WHERE username = 'vx_dbaux';", "ERROR:refused"},
        {"vxdb:" + long_list, "ERROR:refused"},
        {"vxdb:", "ERROR:refused"},
        {"", "ERROR:refused"},
    };
    PipeClientIPC& ipc = Aux::get().ipc();
    for (const Row& r : rows) {
        ASSERT_TRUE(ipc.send_command(r.line)) << ipc.failure();
        std::string a;
        ASSERT_TRUE(ipc.receive_response(a)) << ipc.failure();
        EXPECT_EQ(a, r.answer) << r.line;
    }
    // A line end inside a command makes two lines, and each is refused.
    ASSERT_TRUE(ipc.send_command("vxdb:GRANT SELECT ON t1 TO\ncarol;"));
    for (int i = 0; i < 2; i++) {
        std::string a;
        ASSERT_TRUE(ipc.receive_response(a));
        EXPECT_EQ(a, "ERROR:refused");
    }
    EXPECT_EQ(catalogue_state(), before);
    EXPECT_EQ(count("SELECT count(*) FROM pg_class WHERE relname = 't2'"), 1);
    // Still in step.
    EXPECT_EQ(answer("DELETE FROM sysusers WHERE username = 'carol';"), "OK");
}

// The privilege functions' statements, sent through dbAccessExecuteCmd on
// the default connection, take effect in the database; a refused table
// sends nothing.
TEST_F(DbauxTest, PrivilegeFunctionsThroughTheChannel) {
    ASSERT_EQ(DatabaseClient::get_default_connection(), &Aux::get().client());
    ASSERT_EQ(answer("INSERT INTO sysusers VALUES('frank', 'C', 5, null);"), "OK");
    set_db_access_execute([](const char* s) { return dbAccessExecuteCmd(s) ? 1 : 0; });
    char frank[] = "frank";
    char* users[] = {frank};
    EXPECT_EQ(grant_privilege(0, "t2", users, 1), 1);
    EXPECT_EQ(count(has_table("frank", "t2", "SELECT")), 1);
    EXPECT_EQ(grant_privilege(0, "secret", users, 1), 0);  // not a managed table
    EXPECT_EQ(count(has_table("frank", "secret", "SELECT")), 0);
    EXPECT_EQ(grant_privilege(0, "t2; DROP TABLE t1", users, 1), 0);
    EXPECT_EQ(revoke_privilege(0, "t2", users, 1), 1);
    EXPECT_EQ(count(has_table("frank", "t2", "SELECT")), 0);
    set_db_access_execute(nullptr);
    EXPECT_EQ(answer("DELETE FROM sysusers WHERE username = 'frank';"), "OK");
}

// The server's own connection creates a user in a transaction not yet
// committed and sends the same statement: vx_dbaux would wait on the
// server's lock while the server waits for its answer. It gives up after its
// lock wait (1 s here) and answers an error; the channel stays usable.
TEST_F(DbauxTest, WaitOnTheServersOwnWorkEndsInAnError) {
    ASSERT_EQ(ifx::execute_immediate("BEGIN WORK"), 0);
    ASSERT_EQ(ifx::execute_immediate("INSERT INTO sysusers VALUES('erin', 'C', 5, null)"), 0);
    std::string a = answer("INSERT INTO sysusers VALUES('erin', 'C', 5, null);");
    EXPECT_EQ(a.compare(0, 6, "ERROR:"), 0) << a;
    EXPECT_TRUE(Aux::get().client().connection_status());
    ASSERT_EQ(ifx::execute_immediate("ROLLBACK WORK"), 0);
    EXPECT_EQ(answer("INSERT INTO sysusers VALUES('erin', 'C', 5, null);"), "OK");
    EXPECT_EQ(answer("DELETE FROM sysusers WHERE username = 'erin';"), "OK");
}

// The process leaves when the server closes the channel, after rolling back
// what the server left open.
TEST_F(DbauxTest, ZEndRollsBackWhatWasLeftOpen) {
    ASSERT_EQ(answer("BEGIN WORK"), "OK");
    ASSERT_EQ(answer("INSERT INTO sysusers VALUES('dave', 'C', 5, null);"), "OK");
    Aux::get().stop();
    EXPECT_TRUE(WIFEXITED(Aux::get().exit_status()));
    EXPECT_EQ(WEXITSTATUS(Aux::get().exit_status()), 0);
    EXPECT_EQ(count(role("dave")), 0);
}

TEST(DbauxParse, AcceptedFormsAndTheirStatements) {
    struct Row {
        const char* line;
        const char* rendered;
        const char* sql;
        std::vector<std::string> params;
    };
    const std::vector<Row> rows = {
        {"vxdb:BEGIN WORK", "BEGIN WORK", "BEGIN WORK", {}},
        {"vxdb:Commit  Work ;", "COMMIT WORK", "COMMIT WORK", {}},
        {"vxdb:GRANT SELECT ON Tab TO PUBLIC ;", "GRANT SELECT ON tab TO PUBLIC ;",
         "GRANT SELECT ON \"tab\" TO PUBLIC", {}},
        {"vxdb:REVOKE ALL ON t FROM u1, U2;", "REVOKE ALL ON t FROM u1, u2;",
         "REVOKE ALL ON \"t\" FROM \"u1\", \"u2\"", {}},
        {"vxdb:GRANT CONNECT TO u;", "GRANT CONNECT TO u;",
         "GRANT CONNECT ON DATABASE \"d\"\"b\" TO \"u\"", {}},
        {"vxdb:INSERT INTO sysusers VALUES('U', 'C', 5, null);",
         "INSERT INTO sysusers VALUES('u', 'C', 5, null);",
         "INSERT INTO sysusers VALUES(?, 'C', 5, null)", {"u"}},
        {"vxdb:DELETE FROM sysusers WHERE username = 'u';",
         "DELETE FROM sysusers WHERE username = 'u';", "DELETE FROM sysusers WHERE username = ?",
         {"u"}},
    };
    for (const Row& r : rows) {
        dbaux::Command c;
        ASSERT_TRUE(dbaux::parse_line(r.line, "vxdb", c)) << r.line;
        EXPECT_EQ(dbaux::render(c), r.rendered);
        dbaux::Statement st = dbaux::statement_for(c, "d\"b");
        EXPECT_EQ(st.sql, r.sql);
        EXPECT_EQ(st.params, r.params);
        dbaux::Command again;
        ASSERT_TRUE(dbaux::parse_line(std::string("vxdb:") + r.rendered, "vxdb", again));
        EXPECT_EQ(again, c);
    }
    dbaux::Command c;
    EXPECT_TRUE(dbaux::parse_line("vxdb:GRANT SELECT ON t TO " + std::string(32, 'u'), "vxdb", c));
    EXPECT_FALSE(dbaux::parse_line("vxdb:GRANT SELECT ON t TO " + std::string(33, 'u'), "vxdb", c));
    std::string at_limit = "vxdb:GRANT SELECT ON t TO u";
    while (at_limit.size() + 3 <= dbaux::kMaxLine) at_limit += ", u";
    at_limit.append(dbaux::kMaxLine - at_limit.size(), 'u');  // the last name grows
    EXPECT_TRUE(dbaux::parse_line(at_limit, "vxdb", c));
    EXPECT_FALSE(dbaux::parse_line(at_limit + "u", "vxdb", c));
}

}  // namespace
