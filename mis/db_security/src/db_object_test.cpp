// Database object records: the statements each change sends over the channel, with a
// channel that runs what it accepts on a throw-away PostgreSQL (so the catalogue check
// reads real grants), the access-control engine's users and groups set by its test hooks,
// and transactions on a recording XA switch.
#include "mis/db_object.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ace/ACEUser.h"
#include "bs/infx/blob_table.h"
#include "ifx/sql.h"
#include "ifx/testing/PgServer.h"
#include "mis/BlobInfx.h"
#include "mis/PxactLog.h"
#include "mis/db_security.h"
#include "mis/db_xact.h"
#include "pmi/Scheduler.h"

namespace {

std::vector<std::string> sent;
std::string refuse_prefix;  // a statement starting so is answered with an error

class RunningChannel : public ClientIPC {
  public:
    bool send_command(const std::string& line) override {
        std::string stmt = line.substr(line.find(':') + 1);
        sent.push_back(stmt);
        if (!refuse_prefix.empty() && stmt.rfind(refuse_prefix, 0) == 0)
            answer_ = "ERROR:refused";
        else if (stmt == "BEGIN WORK" || stmt == "COMMIT WORK" || stmt == "ROLLBACK WORK")
            answer_ = "OK";
        else
            answer_ = ifx::execute_immediate(stmt) == 0 ? "OK" : "ERROR:" + ifx::diagnostics().message;
        return true;
    }
    bool receive_response(std::string& line) override {
        line = answer_;
        return true;
    }
    bool connection_status() override { return true; }

  private:
    std::string answer_;
};

int xa_ok_open(char*, int, long) { return XA_OK; }
int xa_ok(XID*, int, long) { return XA_OK; }
int xa_none(XID*, long, int, long) { return 0; }
int xa_ok_complete(int*, int*, int, long) { return XA_OK; }
xa_switch_t ok_switch = {"recording", 0, 0, xa_ok_open, xa_ok_open, xa_ok, xa_ok, xa_ok, xa_ok, xa_ok,
                         xa_none, xa_ok, xa_ok_complete};

Asn1Value set_of(const std::vector<std::string>& items) {
    Asn1Value v;
    v.start_construct(TAG_SET, 0);
    for (const std::string& s : items) {
        Asn1Value e;
        e.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(s.data()), s.size());
        v.add_component(e);
    }
    return v;
}

void run_posted() {
    for (int i = 0; i < 4; ++i) dispatch_recursive(0);
}

std::string grantees(const char* table) {
    ifx::Row row;
    std::string sql = std::string("SELECT coalesce(string_agg(g, ',' ORDER BY g), '') FROM (SELECT DISTINCT "
                                  "CASE WHEN a.grantee = 0 THEN 'public' ELSE pg_get_userbyid(a.grantee) END g "
                                  "FROM pg_class c, LATERAL aclexplode(c.relacl) a WHERE c.relname = '") +
                      table + "' AND a.privilege_type = 'SELECT' AND a.grantee <> c.relowner) x";
    if (ifx::execute_immediate(sql, &row) != 0 || row.empty()) return "?";
    return row[0].data;
}

class DbObjectTest : public ::testing::Test {
  protected:
    static inline std::string run_dir;
    static void SetUpTestSuite() {
        auto& pg = ifx::testing::PgServer::instance();
        ASSERT_TRUE(pg.ok()) << pg.error();
        if (!ifx::connected()) {
            pg.create_database("vxmisdb");
            ASSERT_EQ(infx_connect("vxmisdb"), 0);
        }
        for (const char* s : {"CREATE ROLE u1", "CREATE ROLE u2", "CREATE ROLE u3", "CREATE ROLE stray",
                              "CREATE ROLE auxrole", "DROP TABLE IF EXISTS ta", "DROP TABLE IF EXISTS tb",
                              "CREATE TABLE ta (k integer)", "CREATE TABLE tb (k integer)"})
            ifx::execute_immediate(s);
        // The transactions keep their run identity in a folder of their own.
        char tmpl[] = "/tmp/vx_dbobject_XXXXXX";
        run_dir = mkdtemp(tmpl);
        PxactLog::set_folder(run_dir);
        xa.set_xa_intf(&ok_switch);
        DbXATransactionManager::store_branch_open = [] { return false; };
        ASSERT_TRUE(remotedb_rm_init_with(std::make_unique<RunningChannel>()));
    }
    static void TearDownTestSuite() {
        remotedb_rm_release();
        xa.set_xa_intf(nullptr);
        std::filesystem::remove_all(run_dir);
    }
    void SetUp() override {
        sent.clear();
        refuse_prefix.clear();
        // The directory forgets its callbacks: they are given again as DbInfo gives them.
        ace_directory::reset();
        ACEUser::add_create_callback(Callback(&DbObject::process_user_creation, nullptr));
        ACEUser::add_delete_callback(Callback(&DbObject::process_user_deletion, nullptr));
        ACEGroup::add_modify_callback(Callback(&DbObject::process_group_modification, nullptr));
        ace_directory::set_users({"u1", "u2", "u3", "Bad name"});
        ace_directory::set_group("ops", {"u1", "u2", "Bad name"});
        ace_directory::set_group("dev", {"u1"});
        run_posted();
        sent.clear();
    }
    void TearDown() override {
        while (!DbObject::all().empty()) delete DbObject::all().front();
        ifx::execute_immediate("DELETE FROM sysusers WHERE username = 'newbie'");
        for (const char* t : {"ta", "tb"}) {
            ifx::execute_immediate(std::string("REVOKE ALL ON ") + t + " FROM PUBLIC, u1, u2, u3, stray, auxrole");
        }
    }
};

TEST_F(DbObjectTest, ChangesSendTheirStatementsInOneTransaction) {
    DbObject o("o");
    struct Step {
        const char* what;
        std::function<bool()> change;
        std::vector<std::string> statements;
        const char* ta;  // grantees of SELECT on ta afterwards
    } steps[] = {
        {"a table, no users yet", [&] { return o.replace_table_list(set_of({"ta"})); },
         {"BEGIN WORK", "REVOKE ALL ON ta FROM PUBLIC ;", "COMMIT WORK"}, ""},
        {"a group of two plain users (one in two groups, one no plain name)",
         [&] {
             DbXATransactionManager tm("vxdb");
             o.set_access_init();
             o.replace_access_list(set_of({"ops", "dev", "ops"}));
             return tm.commit();
         },
         {"BEGIN WORK", "GRANT SELECT ON ta TO u1, u2;", "COMMIT WORK"}, "u1,u2"},
        {"the same tables", [&] { return o.replace_table_list(set_of({"ta"})); }, {"BEGIN WORK", "COMMIT WORK"},
         "u1,u2"},
        {"a second table", [&] { return o.replace_table_list(set_of({"ta", "tb"})); },
         {"BEGIN WORK", "REVOKE ALL ON tb FROM PUBLIC ;", "GRANT SELECT ON tb TO u1, u2;", "COMMIT WORK"},
         "u1,u2"},
        {"the first table out", [&] { return o.replace_table_list(set_of({"tb"})); },
         {"BEGIN WORK", "REVOKE ALL ON ta FROM PUBLIC ;", "REVOKE SELECT ON ta FROM u1, u2;", "COMMIT WORK"}, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        sent.clear();
        EXPECT_TRUE(s.change());
        EXPECT_EQ(sent, s.statements);
        EXPECT_EQ(grantees("ta"), s.ta);
    }
    EXPECT_EQ(o.groups(), (DbObject::List{"ops", "dev"}));
    EXPECT_EQ(grantees("tb"), "u1,u2");

    // A group change reaches every record in one transaction, from the dispatch loop.
    DbObject p("p");
    ASSERT_TRUE(p.replace_table_list(set_of({"ta"})));
    {
        DbXATransactionManager tm("vxdb");
        p.set_access_init();
        p.replace_access_list(set_of({"dev"}));
        ASSERT_TRUE(tm.commit());
    }
    sent.clear();
    ace_directory::set_group("ops", {"u2", "u3"});
    EXPECT_TRUE(sent.empty());
    run_posted();
    EXPECT_EQ(sent, (std::vector<std::string>{"BEGIN WORK", "GRANT SELECT ON tb TO u3;", "COMMIT WORK"}));
    EXPECT_EQ(o.users(), (DbObject::List{"u2", "u3", "u1"}));

    // An emptied access list withdraws SELECT from every former reader.
    sent.clear();
    {
        DbXATransactionManager tm("vxdb");
        o.replace_access_list(set_of({}));
        ASSERT_TRUE(tm.commit());
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"BEGIN WORK", "REVOKE SELECT ON tb FROM u2, u3, u1;", "COMMIT WORK"}));
    EXPECT_EQ(grantees("tb"), "");
}

TEST_F(DbObjectTest, ObjectsSharingATableKeepTheirReadersAndAGroupChangeSendsOneStatementPerTable) {
    DbObject a("a"), b("b");
    for (DbObject* o : {&a, &b}) {
        ASSERT_TRUE(o->replace_table_list(set_of({"ta"})));
        DbXATransactionManager tm("vxdb");
        o->set_access_init();
        o->replace_access_list(set_of({o == &a ? "ops" : "dev"}));
        ASSERT_TRUE(tm.commit());
    }
    ASSERT_EQ(grantees("ta"), "u1,u2");
    // u1 reads ta through both: b letting go of u1 leaves u1 its SELECT through a.
    sent.clear();
    {
        DbXATransactionManager tm("vxdb");
        b.replace_access_list(set_of({}));
        ASSERT_TRUE(tm.commit());
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"BEGIN WORK", "COMMIT WORK"}));
    EXPECT_EQ(grantees("ta"), "u1,u2");
    // A group change is one statement per table for all objects.
    {
        DbXATransactionManager tm("vxdb");
        b.replace_access_list(set_of({"ops"}));
        ASSERT_TRUE(tm.commit());
    }
    sent.clear();
    ace_directory::set_group("ops", {"u2", "u3"});
    run_posted();
    EXPECT_EQ(sent, (std::vector<std::string>{"BEGIN WORK", "REVOKE SELECT ON ta FROM u1;",
                                              "GRANT SELECT ON ta TO u3;", "COMMIT WORK"}));
    EXPECT_EQ(grantees("ta"), "u2,u3");
    // a gives ta up; b still lists it for the same readers.
    ASSERT_TRUE(a.replace_table_list(set_of({})));
    EXPECT_EQ(grantees("ta"), "u2,u3");
}

TEST_F(DbObjectTest, FailedChangesLeaveListsAndCatalogueAsTheyWere) {
    DbObject o("o");
    {
        DbXATransactionManager tm("vxdb");
        o.set_access_init();
        o.replace_access_list(set_of({"ops"}));
        ASSERT_TRUE(tm.commit());
    }
    ASSERT_TRUE(o.replace_table_list(set_of({"ta"})));
    const DbObject::Snapshot before = o.snapshot();

    struct Case {
        const char* what;
        const char* refuse;
        Asn1Value tables;
        std::vector<std::string> statements;
    } cases[] = {
        {"the grant refused", "GRANT", set_of({"ta", "tb"}),
         {"BEGIN WORK", "REVOKE ALL ON tb FROM PUBLIC ;", "GRANT SELECT ON tb TO u1, u2;", "ROLLBACK WORK"}},
        {"a table that is no plain name", "", set_of({"ta", "tb; DROP TABLE ta"}), {}},
        {"no set", "", set_of({}).copy(), {}},
    };
    cases[2].tables = Asn1Value();
    cases[2].tables.encode_int(TAG_UNIV(2), 3);
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        refuse_prefix = c.refuse;
        EXPECT_FALSE(o.replace_table_list(c.tables));
        EXPECT_EQ(sent, c.statements);
        EXPECT_EQ(o.tables(), before.tables);
        EXPECT_EQ(o.users(), before.users);
    }
    refuse_prefix.clear();

    // A failed group change puts every record's users back.
    refuse_prefix = "GRANT";
    ace_directory::set_group("ops", {"u1", "u2", "u3"});
    run_posted();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "ROLLBACK WORK");
    EXPECT_EQ(o.users(), before.users);
}

TEST_F(DbObjectTest, TheCatalogueCheckRevokesStrangersOnlyAndUsersComeAndGo) {
    // After a restart the record lists ops's users; the catalogue holds a stranger and a
    // role that administers the table (as the auxiliary process's does) and PUBLIC.
    for (const char* s : {"GRANT SELECT ON ta TO stray, u1", "GRANT SELECT ON ta TO auxrole WITH GRANT OPTION",
                          "GRANT SELECT ON ta TO PUBLIC"})
        ASSERT_EQ(ifx::execute_immediate(s), 0) << s;
    DbObject o("o");
    ASSERT_TRUE(o.replace_table_list(set_of({"ta"})));
    sent.clear();
    DbXATransactionManager tm("vxdb");
    o.set_access_init();
    o.replace_access_list(set_of({"ops"}));
    ASSERT_TRUE(tm.commit());
    // (u1, not yet among the record's users when the catalogue is checked, is granted again.)
    EXPECT_EQ(sent, (std::vector<std::string>{"BEGIN WORK", "REVOKE SELECT ON ta FROM stray, u1;",
                                              "GRANT SELECT ON ta TO u1, u2;", "COMMIT WORK"}));
    EXPECT_EQ(grantees("ta"), "auxrole,u1,u2");

    // Users entering the list become database users once; leaving, they go.
    sent.clear();
    EXPECT_TRUE(DbObject::create_db_user("u1"));  // exists: nothing sent
    EXPECT_TRUE(sent.empty());
    // ("Bad name" leaves too: no plain name, no statement.)
    ace_directory::set_users({"u1", "u2", "u3", "newbie"});
    run_posted();
    EXPECT_EQ(sent, (std::vector<std::string>{"BEGIN WORK", "INSERT INTO sysusers VALUES('newbie', 'C', 5, null);",
                                              "GRANT CONNECT TO newbie;", "COMMIT WORK"}));
    EXPECT_EQ(db_user_exists("newbie"), 1);
    sent.clear();
    ace_directory::set_users({"u1", "u2", "u3"});
    run_posted();
    EXPECT_EQ(sent, (std::vector<std::string>{"BEGIN WORK", "REVOKE CONNECT FROM newbie;",
                                              "DELETE FROM sysusers WHERE username = 'newbie';", "COMMIT WORK"}));
    EXPECT_EQ(db_user_exists("newbie"), 0);
    sent.clear();
    EXPECT_TRUE(DbObject::delete_db_user("newbie"));  // gone already: nothing sent
    EXPECT_TRUE(sent.empty());
}

// A user leaving the access user list loses the role (and with it every privilege) and
// leaves the group; the engine may report the deletion before the group change, after
// it, or the object may go before any group change. Every way the record lets the user
// go, the other members keep their grants, and the object can be deleted; a refused
// revocation from users who still exist still fails.
TEST_F(DbObjectTest, AUserWhoseRoleIsGoneIsLeftOutOfRevocations) {
    const std::vector<std::string> all = {"u1", "u2", "u3", "Bad name"};
    const std::vector<std::string> ops = {"u1", "u2", "Bad name"};
    const std::vector<std::string> deletion = {"BEGIN WORK", "REVOKE CONNECT FROM newbie;",
                                               "DELETE FROM sysusers WHERE username = 'newbie';", "COMMIT WORK"};
    auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Order {
        const char* what;
        std::function<void()> leave;
        std::vector<std::string> statements;  // of the user's leaving
        DbObject::List users;                 // the record's users afterwards
    } orders[] = {
        {"deletion, then group change",
         [&] {
             ace_directory::set_users(all);
             ace_directory::set_group("ops", ops);
         },
         then(deletion, {"BEGIN WORK", "COMMIT WORK"}), {"u1", "u2"}},
        {"group change, then deletion",
         [&] {
             ace_directory::set_group("ops", ops);
             ace_directory::set_users(all);
         },
         then({"BEGIN WORK", "REVOKE SELECT ON ta FROM newbie;", "COMMIT WORK"}, deletion), {"u1", "u2"}},
        {"deletion, no group change yet", [&] { ace_directory::set_users(all); }, deletion,
         {"u1", "u2", "newbie"}},
    };
    for (const Order& c : orders) {
        SCOPED_TRACE(c.what);
        ace_directory::set_users(then(all, {"newbie"}));
        ace_directory::set_group("ops", then(ops, {"newbie"}));
        run_posted();
        ASSERT_EQ(db_user_exists("newbie"), 1);
        DbObject o("o");
        ASSERT_TRUE(o.replace_table_list(set_of({"ta"})));
        {
            DbXATransactionManager tm("vxdb");
            o.set_access_init();
            o.replace_access_list(set_of({"ops"}));
            ASSERT_TRUE(tm.commit());
        }
        ASSERT_EQ(grantees("ta"), "newbie,u1,u2");

        sent.clear();
        c.leave();
        run_posted();
        EXPECT_EQ(sent, c.statements);
        EXPECT_EQ(db_user_exists("newbie"), 0);
        EXPECT_EQ(o.users(), c.users);
        EXPECT_EQ(grantees("ta"), "u1,u2");

        // A refused revocation from users that exist still fails the change.
        refuse_prefix = "REVOKE SELECT";
        {
            const DbObject::Snapshot keep = o.snapshot();
            DbXATransactionManager tm("vxdb");
            EXPECT_THROW(o.replace_access_list(set_of({})), DBOException);
            tm.rollback();
            o.restore(keep);
        }
        refuse_prefix.clear();
        // The object's deletion withdraws SELECT from the members that are left.
        sent.clear();
        {
            DbXATransactionManager tm("vxdb");
            o.replace_access_list(set_of({}));
            EXPECT_TRUE(tm.commit());
        }
        EXPECT_EQ(sent, (std::vector<std::string>{"BEGIN WORK", "REVOKE SELECT ON ta FROM u1, u2;", "COMMIT WORK"}));
        EXPECT_EQ(grantees("ta"), "");
    }
}

}  // namespace
