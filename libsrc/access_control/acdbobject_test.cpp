// Database access objects: names, the list texts of new and existing objects, refusals,
// the owner text both ways, the auxiliary object that follows its database object (and
// no other), the container, and a group's removal from rules and access lists.
#include "ac_kinds_support.h"
#include "acdbobject_impl.h"
#include "pmi/acdbobjectcontainer.h"
#include "pmi/acgroup.h"
#include "pmi/acrule.h"

// This file's cases and helpers, apart from the other files built with it.
namespace acdbobject_test_cases {

using namespace actest;

namespace {

// These cases drive database access objects, their auxiliary owner objects, the container and
// group removal through the public classes, against the fixture's scripted server. Objects are
// seeded with put or made with create, changed through the facades, and then judged by the
// server's stored values, its log of writes, or the error left behind. The two helpers look one
// step earlier: they go through the facade to its implementation and return the text held in the
// object's image or the auxiliary image, which shows a change before anything is created or
// stored.
struct DbObjects : KindsFixture {
    std::string pending(ACDbObject& o, const char* attr) {
        return hi_str(static_cast<ACDbObjectImpl*>(o.get_impl())->get_image().get_set_str(DataUnit(attr), 0));
    }
    std::string aux_pending(ACDbObject& o) {
        return hi_str(static_cast<ACDbObjectImpl*>(o.get_impl())->get_aux_image().get_set_str(
            DataUnit("vxAuxObjectOwner"), 0));
    }
};

// A short name is placed below the information object whatever the flag says, while a name with a
// leading slash is kept as it stands. The form without the slash is accepted as a distinguished
// name only when the flag is 0.
TEST_F(DbObjects, Names) {
    const std::string info = s(ACGlobal::AC_VX_DB_INFO_NAME);
    struct Case {
        const char* name;
        char full;
        std::string dn;
    } cases[] = {
        {"d", 0, db_dn("d")},
        {"d", 1, db_dn("d")},
        {"/s=\"1\"/vxDbObjectName=\"d\"", 0, "/s=\"1\"/vxDbObjectName=\"d\""},
        {"/s=\"1\"/vxDbObjectName=\"d\"", 1, "/s=\"1\"/vxDbObjectName=\"d\""},
        {"s=\"1\"/vxDbObjectName=\"d\"", 0, "s=\"1\"/vxDbObjectName=\"d\""},
    };
    for (const Case& c : cases) {
        ACDbObject o(c.name, c.full);
        EXPECT_EQ(s(o.get_object_name()), c.dn) << c.name << int(c.full);
        EXPECT_EQ(o.get_error_type(), ACC_OK) << c.name;
    }
    // Below the information object, a name holding "/" elsewhere is not a distinguished
    // name: refused, as a value holding quotes would be.
    ACDbObject odd("s=\"1\"/vxDbObjectName=\"d\"", 1);
    EXPECT_EQ(s(odd.get_error_string()), "Invalid name");
    // Without the naming attribute there is no auxiliary object to name.
    ACDbObject bare("/s=\"1\"/other=\"d\"");
    EXPECT_EQ(bare.get_error_type(), ACC_FAILURE);
    EXPECT_EQ(s(bare.get_error_string()), "No auxiliary object name");
    // Two facades share; copies keep the flag.
    ACDbObject a("x"), b(db_dn("x").c_str(), 0), c(b);
    // One facade is built from the short name and the other from the full one, so sharing goes by
    // the resolved name and not by the text passed in.
    EXPECT_EQ(a.get_impl(), b.get_impl());
    EXPECT_EQ(c.get_impl(), b.get_impl());
}

// Before creation an edit rewrites the whole list in the image, so adding t1 and then t2 gives
// both names in one text. After creation a change is sent as a difference, so adding t3 stores
// INCLUDE with t3 alone.
TEST_F(DbObjects, ListTextsOfNewAndExistingObjects) {
    ACDbObject fresh("n");
    EXPECT_EQ(pending(fresh, "vxDbObjectTableList"), "{}");
    EXPECT_EQ(pending(fresh, "vxDbObjectAccessList"), "{}");
    EXPECT_TRUE(fresh.get_db_object_table_list().isEmpty());
    // Either list takes a name before the object is created.
    {
        // This object is never created. Its access list still takes a name, because the edit needs
        // only the image.
        ACDbObject other("m");
        ASSERT_TRUE(other.add_db_object_access("ops")) << s(other.get_error_string());
        EXPECT_EQ(pending(other, "vxDbObjectAccessList"), "{\"ops\"}");
    }
    ASSERT_TRUE(fresh.add_db_object_table("t1"));
    ASSERT_TRUE(fresh.add_db_object_table("t2"));
    EXPECT_EQ(pending(fresh, "vxDbObjectTableList"), "{\"t1\",\"t2\"}");
    auto groups = rwlist({"staff", "ops"});
    ASSERT_TRUE(fresh.set_db_object_access_list(groups));
    EXPECT_EQ(pending(fresh, "vxDbObjectAccessList"), "{\"staff\",\"ops\"}");
    EXPECT_EQ(v(fresh.get_db_object_access_list()), (std::vector<std::string>{"staff", "ops"}));
    ASSERT_TRUE(fresh.create());
    EXPECT_EQ(value(db_dn("n"), "vxDbObjectTableList"), "{\"t1\",\"t2\"}");

    // Emptying the log here leaves the creation out, so writes() holds just the three stores that
    // follow.
    srv.log.clear();
    ASSERT_TRUE(fresh.add_db_object_table("t3"));
    ASSERT_TRUE(fresh.store());
    // The group is given by its full name, yet the stored text excludes the short one: access
    // lists hold short group names, and the argument is reduced before it is compared and written.
    ASSERT_TRUE(fresh.remove_db_object_access(group_dn("staff").c_str()));
    ASSERT_TRUE(fresh.store());
    // Setting an empty list is a real change, stored as REPLACE {}. It also leaves no tables,
    // which the refusal for t1 below depends on.
    auto none = rwlist({});
    ASSERT_TRUE(fresh.set_db_object_table_list(none));
    ASSERT_TRUE(fresh.store());
    const std::string st = "store " + db_dn("n") + " ";
    EXPECT_EQ(writes(), (std::vector<std::string>{st + "vxDbObjectTableList INCLUDE {\"t3\"}",
                                                  st + "vxDbObjectAccessList EXCLUDE {\"staff\"}",
                                                  st + "vxDbObjectTableList REPLACE {}"}));

    // At this point the access list holds just ops and the table list is empty. So ops is a
    // duplicate under its short and its full name, while staff and t1 are already gone.
    struct Refusal {
        std::function<char(ACDbObject&)> act;
        ACErrorType type;
        const char* text;
    } refusals[] = {
        {[](ACDbObject& o) { return o.add_db_object_access("ops"); }, ACC_ACCESS_EXISTS,
         "Access exists in vxDbObjectAccessList !"},
        {[](ACDbObject& o) { return o.add_db_object_access(group_dn("ops").c_str()); }, ACC_ACCESS_EXISTS,
         "Access exists in vxDbObjectAccessList !"},
        {[](ACDbObject& o) { return o.remove_db_object_access("staff"); }, ACC_ACCESS_NOT_EXIST,
         "Access doesn't exist in vxDbObjectAccessList !"},
        {[](ACDbObject& o) { return o.remove_db_object_table("t1"); }, ACC_TABLE_NOT_EXIST,
         "Table doesn't exist in vxDbObjectTableList !"},
    };
    size_t from = srv.log.size();
    for (const Refusal& r : refusals) {
        EXPECT_FALSE(r.act(fresh));
        EXPECT_EQ(fresh.get_error_type(), r.type);
        EXPECT_EQ(s(fresh.get_error_string()), r.text);
        // While an error is set the list getter answers empty although ops is still stored, so an
        // empty result means nothing until the error type has been checked. The reset at the end
        // of the loop lets the next case start without the previous error.
        EXPECT_TRUE(fresh.get_db_object_access_list().isEmpty());  // sticky
        EXPECT_EQ(fresh.get_auxobject_owner_type(), AC_AUX_OWNER_USER);  // the owner still answers
        fresh.reset_error();
    }
    // The first t9 is not stored, yet the second is refused, so the duplicate check also sees
    // names that are still waiting in the image.
    ASSERT_TRUE(fresh.add_db_object_table("t9"));
    EXPECT_FALSE(fresh.add_db_object_table("t9"));
    EXPECT_EQ(fresh.get_error_type(), ACC_TABLE_EXISTS);
    EXPECT_EQ(s(fresh.get_error_string()), "Table exists in vxDbObjectTableList !");
    // Neither the refusals nor the unstored t9 may have added a write since the position
    // remembered before the loop.
    EXPECT_EQ(since(from), std::vector<std::string>{});
}

// Writing has one fixed form, while reading accepts other spacing, line breaks and an unquoted id.
// A fresh owner starts as user root.
TEST_F(DbObjects, OwnerTextBothWays) {
    ACAuxObjectOwner o;
    EXPECT_EQ(s(o.get_auxobject_owner()), "{owner-type user, owner-id \"root\"}");
    DataUnit id;
    ASSERT_TRUE(o.get_auxobject_asn1_owner_id().decode_octets(id));
    EXPECT_EQ(hi_str(id), "root");
    EXPECT_EQ(o.get_auxobject_asn1_owner_id().tag(), TAG_GRAPHSTR);
    ASSERT_TRUE(o.set_auxobject_owner(AC_AUX_OWNER_GROUP, "ops team"));
    EXPECT_EQ(s(o.get_auxobject_owner()), "{owner-type group, owner-id \"ops team\"}");
    // The value 2 is neither owner type, and the quote inside the next id would end the quoted
    // text early and add a second owner-id. Both calls return 0 and leave the group owner set
    // before them unchanged.
    EXPECT_FALSE(o.set_auxobject_owner(static_cast<ACAuxOwnerType>(2), "x"));
    EXPECT_FALSE(o.set_auxobject_owner(AC_AUX_OWNER_USER, "a\"}, owner-id \"root"));
    EXPECT_EQ(s(o.get_auxobject_owner()), "{owner-type group, owner-id \"ops team\"}");

    struct Reading {
        const char* text;
        ACAuxOwnerType type;
        const char* id;
    } readings[] = {
        {"{owner-type user, owner-id \"root\"}", AC_AUX_OWNER_USER, "root"},
        {"{ owner-type group, owner-id \"ops\" }", AC_AUX_OWNER_GROUP, "ops"},
        {"{owner-type group,\n\towner-id \"a b\"}", AC_AUX_OWNER_GROUP, "a b"},
        {"{owner-type group, owner-id bare}", AC_AUX_OWNER_GROUP, "bare"},
        {"{owner-type group}", AC_AUX_OWNER_GROUP, "root"},          // only the type
        {"{owner-type group, owner-id \"open", AC_AUX_OWNER_GROUP, "root"},  // unterminated id
        {"", AC_AUX_OWNER_USER, "root"},
        {"owner-id", AC_AUX_OWNER_USER, "root"},
    };
    for (const Reading& r : readings) {
        // A new owner for each text makes the defaults visible: with only "owner-type group" the
        // type changes and the id stays root, and an empty text changes neither.
        ACAuxObjectOwner fresh;
        fresh.reset_auxobject_owner(r.text);
        EXPECT_EQ(fresh.get_auxobject_owner_type(), r.type) << r.text;
        EXPECT_EQ(s(fresh.get_auxobject_owner_id()), r.id) << r.text;
    }
    // What is written reads back.
    ACAuxObjectOwner back;
    back.reset_auxobject_owner(s(o.get_auxobject_owner()).c_str());
    EXPECT_EQ(back.get_auxobject_owner_type(), AC_AUX_OWNER_GROUP);
    EXPECT_EQ(s(back.get_auxobject_owner_id()), "ops team");
}

TEST_F(DbObjects, AuxiliaryObjectFollowsItsOwnObjectOnly) {
    ACDbObject d("d");
    const std::string other = "/s=\"1\"/vxDbObjectName=\"d\"";
    // Both objects have the short name d but different parents, so handlers that matched on the
    // short name alone would mix up their auxiliary objects.
    ACDbObject same_short(other.c_str());
    EXPECT_EQ(aux_pending(d), "{owner-type user, owner-id \"root\"}");
    ASSERT_TRUE(d.set_auxobject_owner(AC_AUX_OWNER_GROUP, "ops"));
    EXPECT_EQ(aux_pending(d), "{owner-type group, owner-id \"ops\"}");
    ASSERT_TRUE(same_short.create());  // its creation event is not d's
    EXPECT_TRUE(srv.has("/s=\"1\"/vxAuxObjectName=\"d\""));
    EXPECT_FALSE(srv.has(aux_dn("d")));
    // The owner was set before either object existed. The creation event writes it out, so the
    // auxiliary object starts with group ops and not with the default root.
    ASSERT_TRUE(d.create());
    ASSERT_TRUE(srv.has(aux_dn("d")));
    EXPECT_EQ(value(aux_dn("d"), "vxAuxObjectOwner"), "{owner-type group, owner-id \"ops\"}");
    // Destroying the namesake must leave d's auxiliary object in place; it goes only with d
    // itself.
    ASSERT_TRUE(same_short.destroy());
    EXPECT_TRUE(srv.has(aux_dn("d")));
    ASSERT_TRUE(d.destroy());
    EXPECT_FALSE(srv.has(aux_dn("d")));
}

TEST_F(DbObjects, ExistingOwnerIsReadAndFollowed) {
    // Both objects are put on the server before the facade is built, so the owner has to come from
    // the stored text, here with spaces inside the braces, and not from the default.
    put(db_dn("e"), "vxDbObject", {{"vxDbObjectTableList", "{\"t\"}"}, {"vxDbObjectAccessList", "{}"}});
    put(aux_dn("e"), "vxAuxObject", {{"vxAuxObjectOwner", "{ owner-type group, owner-id \"dba\" }"}});
    Recorder rec;
    ACDbObject e("e");
    static_cast<ACDbObjectImpl*>(e.get_impl())->add_aux_callback(rec.cb(AC_OBJECT_CHANGED));
    EXPECT_EQ(e.get_auxobject_owner_type(), AC_AUX_OWNER_GROUP);
    EXPECT_EQ(s(e.get_auxobject_owner_id()), "dba");
    ASSERT_TRUE(e.set_auxobject_owner(AC_AUX_OWNER_USER, "ann"));
    ASSERT_TRUE(e.store_auxobject());
    // The text is written in the fixed form, without the inner spaces it was read with.
    EXPECT_EQ(value(aux_dn("e"), "vxAuxObjectOwner"), "{owner-type user, owner-id \"ann\"}");
    // One store gives one recorded change, delivered through the auxiliary queue.
    EXPECT_EQ(rec.seen, (std::vector<std::string>{" e"}));
    // The queue lives as long as the process, so the callback is taken out before its recorder
    // goes out of scope.
    static_cast<ACDbObjectImpl*>(e.get_impl())->remove_aux_callback(rec.cb(AC_OBJECT_CHANGED));
    EXPECT_EQ(e.get_auxobject_owner_type(), AC_AUX_OWNER_USER);
    AuxObjectOwner owner = e.get_auxobject_owner();
    DataUnit id;
    ASSERT_TRUE(owner.id.decode_octets(id));
    EXPECT_EQ(hi_str(id), "ann");
}

TEST_F(DbObjects, Container) {
    put(db_dn("a"), "vxDbObject", {{"vxDbObjectTableList", "{}"}, {"vxDbObjectAccessList", "{\"staff\"}"}});
    put(db_dn("b"), "vxDbObject", {{"vxDbObjectTableList", "{}"}, {"vxDbObjectAccessList", "{\"ops\"}"}});
    put(db_dn("c"), "vxDbObject", {{"vxDbObjectTableList", "{}"}, {"vxDbObjectAccessList", "{\"ops\",\"staff\"}"}});
    put(aux_dn("a"), "vxAuxObject", {{"vxAuxObjectOwner", "{owner-type user, owner-id \"root\"}"}});
    {
        // Two containers share one implementation, so the information object is booted once for
        // both.
        ACDbObjectContainer c, again;
        EXPECT_EQ(c.get_impl(), again.get_impl());
        EXPECT_EQ(times("boot " + s(ACGlobal::AC_VX_DB_INFO_NAME)), 1u);
        EXPECT_EQ(v(c.get_all_db_objects()), (std::vector<std::string>{"a", "b", "c"}));  // no auxiliary ones
        EXPECT_EQ(s(c.get_db_server_type()), "oracle");
        EXPECT_EQ(s(c.get_db_server_name()), "db1");
        EXPECT_EQ(v(c.get_access_db_objects("staff")), (std::vector<std::string>{"a", "c"}));
        EXPECT_EQ(v(c.get_access_db_objects(group_dn("ops").c_str())), (std::vector<std::string>{"b", "c"}));
        // The walk reads a, fails on b and stops before c, so the result is the part found so far,
        // a alone, with the error set. A caller must check the error before trusting a short list.
        srv.fail.insert("boot " + db_dn("b"));
        EXPECT_EQ(v(c.get_access_db_objects("staff")), (std::vector<std::string>{"a"}));
        EXPECT_EQ(s(c.get_error_string()), "scripted boot failure");
        EXPECT_TRUE(c.get_all_db_objects().isEmpty());
        // In error the container does not look up the name at all; it returns an object with an
        // empty name.
        EXPECT_EQ(s(c.get_db_object("a").get_object_name()), db_dn(""));
        c.reset_error();
        EXPECT_EQ(c.get_db_object("b").get_error_type(), ACC_FAILURE);  // returned all the same
        EXPECT_EQ(c.get_error_type(), ACC_FAILURE);
        srv.fail.clear();
    }
    // The block above has ended, so its containers no longer hold the shared implementation and
    // the next one has to look for the object that is now erased.
    srv.objects.erase(s(ACGlobal::AC_VX_DB_INFO_NAME));
    ACDbObjectContainer missing;
    EXPECT_EQ(s(missing.get_error_string()), "vxDbInfo GDMO object doesn't exist !");
    EXPECT_EQ(s(missing.get_db_server_name()), "");
    EXPECT_TRUE(missing.get_access_db_objects("staff").isEmpty());
}

// References go first and the group last, so no rule or access list is left naming a destroyed
// group. Rules hold full group names and access lists short ones, which is why the expected texts
// differ.
TEST_F(DbObjects, GroupLeavesRulesAndAccessListsBeforeItGoes) {
    put(group_dn("staff"), "group",
        {{"groupMemberList", "{}"}, {"applicationAndFeatureList", "{}"}, {"initiatorACImandated", "TRUE"},
         {"groupDescription", "{}"}});
    auto rule = [&](const std::string& n, const std::string& groups) {
        put(rule_dn(n), "rule", {{"enforcementAction", "allow"}, {"initiatorsList", groups}, {"targetsList", "{}"}});
    };
    rule("r1", "{" + group_dn("staff") + "}");
    rule("r2", "{" + group_dn("ops") + "}");
    rule("r3", "{" + group_dn("ops") + "," + group_dn("staff") + "}");
    put(db_dn("d"), "vxDbObject", {{"vxDbObjectTableList", "{}"}, {"vxDbObjectAccessList", "{\"staff\",\"ops\"}"}});
    put(aux_dn("d"), "vxAuxObject", {{"vxAuxObjectOwner", "{owner-type user, owner-id \"root\"}"}});
    ACGroup g("staff");
    srv.log.clear();
    ASSERT_TRUE(g.destroy()) << s(g.get_error_string());
    const std::string ex = " EXCLUDE {" + group_dn("staff") + "}";
    // The order is part of the check. r2 does not name staff and so gets no store.
    EXPECT_EQ(writes(), (std::vector<std::string>{"store " + rule_dn("r1") + " initiatorsList" + ex,
                                                  "store " + rule_dn("r3") + " initiatorsList" + ex,
                                                  "store " + db_dn("d") + " vxDbObjectAccessList EXCLUDE {\"staff\"}",
                                                  "destroy " + group_dn("staff")}));
    EXPECT_EQ(value(rule_dn("r3"), "initiatorsList"), "{" + group_dn("ops") + "}");
    EXPECT_EQ(value(db_dn("d"), "vxDbObjectAccessList"), "{\"ops\"}");
}

}  // namespace

}  // namespace acdbobject_test_cases
