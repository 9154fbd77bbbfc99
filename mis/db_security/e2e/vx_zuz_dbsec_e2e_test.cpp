// The database classes through the real server: vx_zuz keeps its objects in a throw-away
// PostgreSQL database, vx_dbaux serves the channel under a role of its own, and the
// catalogue of that database referees the privileges. The stand-in's listed user becomes
// a role with CONNECT from the engine's first reading; the installation's container and a
// database object for the user's group, made by M-CREATE, give SELECT on its tables and
// take PUBLIC's; a changed table list moves the grants; deleting the object withdraws
// them; vx_dbaux's own privileges stay. Database and auxiliary objects outlive a restart.
// One installation for the program (dbsec_installation.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <filesystem>

#include "cmis_manager_test_support.h"
#include "cmis_request_test_support.h"
#include "dbsec_installation.h"
#include "ifx/sql.h"
#include "ifx/testing/PgServer.h"
#include "pmi/Message.h"
#include "stack_test_support.h"
#include "zuz_world.h"

namespace {

using namespace zuztest;
using namespace dbsectest;
using mistest::Child;

const char* const kDbObjectClass = "1.3.6.1.4.1.32473.2.2.2.56.3.2";
const char* const kDbObjectName = "1.3.6.1.4.1.32473.2.2.2.56.7.4";
const char* const kTableList = "1.3.6.1.4.1.32473.2.2.2.56.7.5";
const char* const kAccessList = "1.3.6.1.4.1.32473.2.2.2.56.7.6";

Asn1Value text_v(const std::string& t) {
    return cmistest::graphic(t);
}

Asn1Value set_v(const std::vector<std::string>& items) {
    Asn1Value v;
    v.start_construct(TAG_SET, 0);
    for (const std::string& s : items) v.add_component(text_v(s));
    return v;
}

using cmistest::dn;
using cmistest::Name;

Name object_name(const std::string& o) {
    Name n = Installation::get().container_name();
    n.push_back({kDbObjectName, o});
    return n;
}

Message* create_req(const char* cls, const Name& name, const std::vector<cmistest::Attr>& values) {
    return cmistest::create_req(cls, dn(name), values);
}

Message* set_req(const char* cls, const Name& name, const char* attr, const Asn1Value& value) {
    return cmistest::set_req(cls, dn(name), {{attr, value}});
}

Message* delete_req(const char* cls, const Name& name) {
    return cmistest::delete_req(cls, dn(name));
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

// Database and auxiliary objects made, read and deleted on the server's port: an
// auxiliary object is made once, and what is left keeps its values when the server and
// vx_dbaux start again.
TEST_F(DbSecurity, DatabaseAndAuxiliaryObjectsOutliveARestart) {
    ASSERT_TRUE(in.container()) << in.why << errors();
    const char* const aux_class = "1.3.6.1.4.1.32473.2.2.2.56.3.3";
    const char* const aux_name = "1.3.6.1.4.1.32473.2.2.2.56.7.7";
    const char* const aux_owner = "1.3.6.1.4.1.32473.2.2.2.56.7.8";
    auto aux_object = [&](const std::string& n) {
        Name name = Installation::get().container_name();
        name.push_back({aux_name, n});
        return name;
    };
    const Asn1Value tables = set_v({"t1"}), groups = set_v({"ops"});
    Asn1Value owner;
    owner.start_construct(TAG_SEQ, 0);
    {
        Asn1Value group;
        group.encode_enum(TAG_ENUM, 1);
        owner.add_component(group);
        owner.add_component(text_v("ops"));
    }
    // The BER of the attribute in the reply to a get, or the reply's type.
    auto value_of = [&](const char* cls, const Name& name, const char* attr) -> std::string {
        cmistest::Exchange* x = in.exchange(cmistest::get_req(cls, dn(name), {attr}));
        if (x->type() != static_cast<int>(MessType::GetRes)) return "reply " + std::to_string(x->type());
        const Asn1Value& list = static_cast<const GetRes*>(x->last())->attr_list;
        Asn1Value a, id, v;
        for (bool more = list && list.first_component(a); more && a; more = list.next_component(a, a))
            if (a.first_component(id) && a.next_component(id, v) &&
                stacktest::bytes_of(id) == stacktest::bytes_of(cmistest::oid_value(TAG_CONT(0), attr)))
                return stacktest::bytes_of(v);
        return "absent";
    };
    const int created = static_cast<int>(MessType::CreateRes), deleted = static_cast<int>(MessType::DeleteRes);
    const std::string none = "reply " + std::to_string(static_cast<int>(MessType::NoSuchOI));
    EXPECT_EQ(value_of(kDbInfoClass, Installation::get().container_name(), kDbName),
              stacktest::bytes_of(text_v("dbObjectContainer")));
    for (const char* n : {"payroll", "scratch"})
        ASSERT_EQ(in.request(create_req(kDbObjectClass, object_name(n),
                                        {{kDbObjectName, text_v(n)}, {kTableList, tables}, {kAccessList, groups}})),
                  created)
            << n << "\n" << errors();
    EXPECT_EQ(in.request(create_req(aux_class, aux_object("payroll"), {{aux_owner, owner}})), created) << errors();
    EXPECT_EQ(in.request(create_req(aux_class, aux_object("payroll"), {{aux_owner, owner}})),
              static_cast<int>(MessType::DuplicateOI));
    EXPECT_EQ(value_of(kDbObjectClass, object_name("payroll"), kTableList), stacktest::bytes_of(tables));
    EXPECT_EQ(value_of(aux_class, aux_object("payroll"), aux_owner), stacktest::bytes_of(owner));
    EXPECT_EQ(in.request(delete_req(kDbObjectClass, object_name("scratch"))), deleted) << errors();
    EXPECT_EQ(value_of(kDbObjectClass, object_name("scratch"), kTableList), none);

    ASSERT_TRUE(in.restart()) << in.why;
    EXPECT_EQ(value_of(kDbObjectClass, object_name("payroll"), kTableList), stacktest::bytes_of(tables)) << errors();
    EXPECT_EQ(value_of(kDbObjectClass, object_name("payroll"), kAccessList), stacktest::bytes_of(groups));
    EXPECT_EQ(value_of(aux_class, aux_object("payroll"), aux_owner), stacktest::bytes_of(owner));
    EXPECT_EQ(value_of(kDbObjectClass, object_name("scratch"), kTableList), none);
    // What the test made goes, so that the next finds the catalogue as it was.
    EXPECT_EQ(in.request(delete_req(aux_class, aux_object("payroll"))), deleted);
    EXPECT_EQ(in.request(delete_req(kDbObjectClass, object_name("payroll"))), deleted) << errors();
}

TEST_F(DbSecurity, UsersGroupsAndObjectsReachTheCatalogue) {
    // The listed user of the access tree is a database user from the first reading on.
    EXPECT_EQ(wait_role("alice", "C"), "C") << errors();

    // The installation's container below the kernel, then an object for the group ops.
    ASSERT_TRUE(in.container()) << in.why << errors();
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
    ASSERT_TRUE(in.container()) << in.why << errors();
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
