// The database classes through the real server: vx_zuz keeps its objects in a throw-away
// PostgreSQL database, vx_dbaux serves the channel under a role of its own, and the
// catalogue of that database referees the privileges. The stand-in's listed user becomes
// a role with CONNECT from the engine's first reading; the installation's container and a
// database object for the user's group, made by M-CREATE, give SELECT on its tables and
// take PUBLIC's; a changed table list moves the grants; deleting the object withdraws
// them; vx_dbaux's own privileges stay. One world, one database, one vx_dbaux and one
// vx_zuz for the program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <filesystem>

#include "cmis_manager_test_support.h"
#include "ifx/sql.h"
#include "ifx/testing/PgServer.h"
#include "pmi/Message.h"
#include "stack_test_support.h"
#include "zuz_world.h"

namespace {

using namespace zuztest;
using mistest::Child;

const char kDb[] = "vxzuzdb";
const char* const kSystemId = "2.9.3.2.7.4";
const char* const kSubsystemId = "2.9.3.5.7.11";
const char* const kDbInfoClass = "1.3.6.1.4.1.32473.2.2.2.56.3.1";
const char* const kDbObjectClass = "1.3.6.1.4.1.32473.2.2.2.56.3.2";
const char* const kDbName = "1.3.6.1.4.1.32473.2.2.2.56.7.1";
const char* const kDbServerName = "1.3.6.1.4.1.32473.2.2.2.56.7.2";
const char* const kDbServerType = "1.3.6.1.4.1.32473.2.2.2.56.7.3";
const char* const kDbObjectName = "1.3.6.1.4.1.32473.2.2.2.56.7.4";
const char* const kTableList = "1.3.6.1.4.1.32473.2.2.2.56.7.5";
const char* const kAccessList = "1.3.6.1.4.1.32473.2.2.2.56.7.6";

Asn1Value oid_v(const Asn1Tag& tag, const char* dotted) {
    Asn1Value v;
    v.encode_oid(tag, Oid(dotted));
    return v;
}

Asn1Value text_v(const std::string& t) {
    Asn1Value v;
    v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(t.data()), t.size());
    return v;
}

Asn1Value set_v(const std::vector<std::string>& items) {
    Asn1Value v;
    v.start_construct(TAG_SET, 0);
    for (const std::string& s : items) v.add_component(text_v(s));
    return v;
}

using Name = std::vector<std::pair<const char*, std::string>>;
Asn1Value dn(const Name& rdns) {
    Asn1Value v;
    v.start_construct(TAG_CONT(2), 0);
    for (const auto& r : rdns) {
        Asn1Value set, ava;
        ava.start_construct(TAG_SEQ, 0);
        ava.add_component(oid_v(TAG_OID, r.first));
        ava.add_component(text_v(r.second));
        set.start_construct(TAG_SET, 0);
        set.add_component(ava);
        v.add_component(set);
    }
    return v;
}

Name container_name() {
    return {{kSystemId, "sys"}, {kSubsystemId, "VX-ZUZ"}, {kDbName, "dbObjectContainer"}};
}
Name object_name(const std::string& o) {
    Name n = container_name();
    n.push_back({kDbObjectName, o});
    return n;
}

// A manager on the server's CMIS port: the type of the final reply of each request (-1
// when nothing came back).
class Manager {
  public:
    static Manager& get() {
        static Manager m;
        return m;
    }
    bool ok() const { return cmistest::Manager::get().ok(); }
    int exchange(unsigned short port, Message* request) {
        return cmistest::Manager::get().exchange(port, request, std::chrono::seconds(60))->type();
    }
};

Message* create_req(const char* cls, const Name& name, const std::vector<std::pair<const char*, Asn1Value>>& values) {
    auto* c = static_cast<CreateReq*>(Message::new_message(MessType::CreateReq));
    c->mode = CONFIRMED;
    c->oc = oid_v(TAG_CONT(0), cls);
    c->oi = dn(name);
    if (!values.empty()) {
        c->attr_list.start_construct(TAG_CONT(7), 0);
        for (const auto& v : values) {
            Asn1Value a;
            a.start_construct(TAG_SEQ, 0);
            a.add_component(oid_v(TAG_CONT(0), v.first));
            a.add_component(v.second);
            c->attr_list.add_component(a);
        }
    }
    return c;
}

Message* set_req(const char* cls, const Name& name, const char* attr, const Asn1Value& value) {
    auto* s = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
    s->mode = CONFIRMED;
    s->oc = oid_v(TAG_CONT(0), cls);
    s->oi = dn(name);
    Asn1Value item, op;
    op.encode_enum(TAG_CONT(2), 0);
    item.start_construct(TAG_SEQ, 0);
    item.add_component(op);
    item.add_component(oid_v(TAG_CONT(0), attr));
    item.add_component(value);
    s->mod_list.start_construct(TAG_CONT(12), 0);
    s->mod_list.add_component(item);
    return s;
}

Message* delete_req(const char* cls, const Name& name) {
    auto* d = static_cast<DeleteReq*>(Message::new_message(MessType::DeleteReq));
    d->mode = CONFIRMED;
    d->oc = oid_v(TAG_CONT(0), cls);
    d->oi = dn(name);
    return d;
}

// The catalogue's view of a role: "-" when it does not exist, else "C" for CONNECT
// followed by the tables among t1, t2, t3 on which it was granted SELECT itself.
std::string role_state(const std::string& role) {
    ifx::Row row;
    std::string sql =
        "SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + role +
        "') THEN '-' ELSE "
        "(CASE WHEN has_database_privilege('" + role + "', current_database(), 'CONNECT') THEN 'C' ELSE '' END) "
        "|| (SELECT coalesce(string_agg(relname, ',' ORDER BY relname), '') FROM pg_class c, "
        "LATERAL aclexplode(c.relacl) a WHERE relname IN ('t1', 't2', 't3') AND a.privilege_type = 'SELECT' "
        "AND a.grantee = (SELECT oid FROM pg_roles WHERE rolname = '" + role + "')) END";
    if (ifx::execute_immediate(sql, &row) != 0 || row.empty()) return "?" + ifx::diagnostics().message;
    return row[0].data;
}

std::string public_tables() {
    ifx::Row row;
    if (ifx::execute_immediate("SELECT coalesce(string_agg(relname, ',' ORDER BY relname), '') FROM pg_class "
                               "c, LATERAL aclexplode(c.relacl) a WHERE relname IN ('t1', 't2', 't3') "
                               "AND a.grantee = 0",
                               &row) != 0 || row.empty())
        return "?";
    return row[0].data;
}

// Waits (bounded) until the role's state is `want`; the last state seen.
std::string wait_role(const std::string& role, const std::string& want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string got = role_state(role);
    while (got != want && std::chrono::steady_clock::now() < deadline) {
        poll(nullptr, 0, 50);
        got = role_state(role);
    }
    return got;
}

// The world, the database with the tables and vx_dbaux's role, the channel's FIFOs, the
// auxiliary process and the server.
class Installation {
  public:
    static Installation& get() {
        if (!made) made = new Installation();
        return *made;
    }
    // The server first (its channel's end ends vx_dbaux), then the world.
    static void end() {
        if (!made) return;
        made->zuz.stop(SIGTERM);
        made->aux.wait_end(std::chrono::seconds(30));
        made->aux.stop();
        delete made;
        made = nullptr;
    }
    static Installation* made;
    ZuzWorld w;
    Child zuz, aux;
    bool ok = false;
    std::string why;

    int request(Message* m) { return Manager::get().exchange(w.zuz_port, m); }

  private:
    Installation() {
        if (!w.ok) {
            why = w.why;
            return;
        }
        auto& pg = ifx::testing::PgServer::instance();
        if (!pg.ok()) {
            why = "no PostgreSQL: " + pg.error();
            return;
        }
        std::string conn = pg.create_database(kDb);
        if (ifx::connect(conn.c_str()) != 0) {
            why = "cannot connect: " + ifx::diagnostics().message;
            return;
        }
        const std::string db = kDb;
        const std::string setup[] = {
            "CREATE ROLE vx_dbaux LOGIN CREATEROLE NOSUPERUSER",
            "CREATE TABLE t1 (a integer)",
            "CREATE TABLE t2 (a integer)",
            "CREATE TABLE t3 (a integer)",
            "GRANT ALL ON t1, t2, t3 TO vx_dbaux WITH GRANT OPTION",
            // What an earlier channel gave everyone (the auxiliary process revokes only
            // what its own role granted).
            "SET ROLE vx_dbaux",
            "GRANT SELECT ON t1, t2, t3 TO PUBLIC",
            "RESET ROLE",
            "GRANT CONNECT ON DATABASE " + db + " TO vx_dbaux WITH GRANT OPTION",
            "GRANT INSERT, DELETE ON vx_ifx.sysusers TO vx_dbaux",
        };
        for (const std::string& s : setup) {
            if (ifx::execute_immediate(s) != 0) {
                why = s + ": " + ifx::diagnostics().message;
                return;
            }
        }
        // The installer's FIFOs, then the auxiliary process on them.
        const std::string data = w.runtime + "/data";
        for (const char* p : {"/DBCMDPIPE", "/DBRESPIPE"})
            if (mkfifo((data + p).c_str(), 0600) != 0) {
                why = "mkfifo failed";
                return;
            }
        std::string aux_conn = pg.conninfo(kDb);
        aux_conn.replace(aux_conn.find("user=vxtest"), 11, "user=vx_dbaux");
        if (!aux.start({mistest::bin("vx_dbaux"), "-d", "vxdb", "-c", aux_conn, "-p", data, "-w", "60", "-1"}, {},
                       "", w.fx.dir.path + "/dbaux.err")) {
            why = "vx_dbaux did not start";
            return;
        }
        // The server keeps its objects in the same database.
        if (!w.start(zuz, {}, current_user(),
                     {"VX_DB_SERVER_TYPE=informix", std::string("VX_MISDB_NAME=") + kDb, "VX_DB_CHANNEL_TIMEOUT=20"}) ||
            !w.ready(zuz)) {
            why = "vx_zuz did not start: " + w.errors() + slurp(w.fx.dir.path + "/dbaux.err");
            return;
        }
        if (!Manager::get().ok()) {
            why = "no manager";
            return;
        }
        ok = true;
    }
};

Installation* Installation::made = nullptr;

class Ending : public ::testing::Environment {
  public:
    void TearDown() override { Installation::end(); }
};
const auto* const ending = ::testing::AddGlobalTestEnvironment(new Ending);

class DbSecurity : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Installation::get().ok) << Installation::get().why; }
    Installation& in = Installation::get();
    std::string errors() { return in.w.errors() + slurp(in.w.fx.dir.path + "/dbaux.err"); }
};

TEST_F(DbSecurity, UsersGroupsAndObjectsReachTheCatalogue) {
    // The listed user of the access tree is a database user from the first reading on.
    EXPECT_EQ(wait_role("alice", "C"), "C") << errors();

    // The installation's container below the kernel, then an object for the group ops.
    ASSERT_EQ(in.request(create_req(kDbInfoClass, container_name(), {{kDbName, text_v("dbObjectContainer")},
                                                                             {kDbServerType, text_v("postgresql")},
                                                                             {kDbServerName, text_v("local")}})),
              static_cast<int>(MessType::CreateRes))
        << errors();
    ASSERT_EQ(in.request(create_req(kDbObjectClass, object_name("o1"),
                                    {{kDbObjectName, text_v("o1")},
                                     {kTableList, set_v({"t1", "t2"})},
                                     {kAccessList, set_v({"ops"})}})),
              static_cast<int>(MessType::CreateRes))
        << errors();
    EXPECT_EQ(wait_role("alice", "Ct1,t2"), "Ct1,t2") << errors();
    EXPECT_EQ(public_tables(), "t3");  // PUBLIC lost its privileges on the object's tables

    // The table list changes: t2 out, t3 in.
    EXPECT_EQ(in.request(set_req(kDbObjectClass, object_name("o1"), kTableList, set_v({"t1", "t3"}))),
              static_cast<int>(MessType::SetRes))
        << errors();
    EXPECT_EQ(role_state("alice"), "Ct1,t3");
    EXPECT_EQ(public_tables(), "");

    // Deleting the object withdraws what it gave.
    EXPECT_EQ(in.request(delete_req(kDbObjectClass, object_name("o1"))), static_cast<int>(MessType::DeleteRes))
        << errors();
    EXPECT_EQ(role_state("alice"), "C");
    // vx_dbaux's own privileges were never touched.
    EXPECT_EQ(role_state("vx_dbaux"), "Ct1,t2,t3");
}

// An access-control application (vx_ac_test_app, as alice) changes the access user list
// and a group through the stand-in: the events reach the server's engine, whose callbacks
// make the new user a role with CONNECT, give the group member SELECT on the tables of
// the objects the group may use, and take both back when the user leaves the list.
TEST_F(DbSecurity, AnApplicationsUsersAndGroupsReachTheCatalogue) {
    Child app;
    std::vector<std::string> env = in.w.env(current_user());
    env.push_back("VX_MIS_PORT=" + std::to_string(in.w.mis_port));
    ASSERT_TRUE(app.start({mistest::bin("vx_ac_test_app"), "vx_datad"}, env, "CONNECTED",
                          in.w.fx.dir.path + "/app.err"))
        << ::testing::PrintToString(app.lines) << " status " << app.wait_end(std::chrono::seconds(5)) << " "
        << slurp(in.w.fx.dir.path + "/app.err");
    auto ask = [&](const std::string& line) {
        app.send_line(line);
        std::string got;
        return app.next_line(got, std::chrono::seconds(120)) ? got : std::string("(no answer)");
    };

    // The container is there when this case runs alone.
    (void)in.request(create_req(kDbInfoClass, container_name(), {{kDbName, text_v("dbObjectContainer")},
                                                                 {kDbServerType, text_v("postgresql")},
                                                                 {kDbServerName, text_v("local")}}));
    ASSERT_EQ(in.request(create_req(kDbObjectClass, object_name("o2"),
                                    {{kDbObjectName, text_v("o2")},
                                     {kTableList, set_v({"t2"})},
                                     {kAccessList, set_v({"ops"})}})),
              static_cast<int>(MessType::CreateRes))
        << errors();

    // A new user of the list: a role that may connect, no table yet.
    ASSERT_EQ(ask("user carol Carol Smith"), "OK") << errors() << slurp(in.w.fx.dir.path + "/standin.err");
    EXPECT_EQ(wait_role("carol", "C"), "C") << errors();
    // A member of the object's group: SELECT on its table.
    ASSERT_EQ(ask("member ops carol"), "OK") << errors();
    EXPECT_EQ(wait_role("carol", "Ct2"), "Ct2") << errors();
    // Out of the list (and with it out of the group): the grant on the table goes, then
    // the role itself (the user table's row takes it along).
    ASSERT_EQ(ask("remove-user carol"), "OK") << errors();
    EXPECT_EQ(wait_role("carol", "-"), "-") << errors();
    // The other member keeps what the group gives.
    EXPECT_EQ(role_state("alice"), "Ct2");
    // The object goes while the user is gone (whichever of the user's deletion and the
    // group's change came first): its deletion withdraws what it gave the others.
    EXPECT_EQ(in.request(delete_req(kDbObjectClass, object_name("o2"))), static_cast<int>(MessType::DeleteRes))
        << errors();
    EXPECT_EQ(role_state("alice"), "C");
    EXPECT_EQ(role_state("carol"), "-");
    app.send_line("quit");
    app.wait_end(std::chrono::seconds(30));
}

}  // namespace
