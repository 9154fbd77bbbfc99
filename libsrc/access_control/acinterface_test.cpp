// The entry points: the handed-out containers, the merge of name lists, and the privilege
// queries over the user's groups, also as the high-level API asks them.
#include "ac_kinds_support.h"
#include "acgroup_impl.h"
#include "pmi/acgroup.h"
#include "pmi/acinterface.h"

// This file's cases and helpers, apart from the other files built with it.
namespace acinterface_test_cases {

using namespace actest;

namespace {

// The name of the application container itself. As a grant it stands for every application, which
// is why the rows below that hold it expect "all".
const std::string kAll = s(ACGlobal::AC_APPLICATION_CONTAINER_NAME);
std::string app_dn(const std::string& n) {
    return kAll + "/applicationName=\"" + n + "\"";
}
// Nests under app_dn, so feature_dn("mail", "send") ends in
// /applicationName="mail"/applicationFeatureName="send".
std::string feature_dn(const std::string& a, const std::string& f) {
    return app_dn(a) + "/applicationFeatureName=\"" + f + "\"";
}

// A grant element reading "BAD" cannot be read: the group that holds it goes into error.
RWCString grant_reader(Morf& m) {
    // Thrown as a heap pointer because the access-control code catches ExceptionType* and deletes
    // what it caught.
    std::string t = hi_str(m.get_str(0));
    if (t == "BAD") throw new ProcessFailX("unreadable grant");
    return RWCString(t);
}
// Writes a grant unchanged, matching the reader above, so a grant in these cases is simply the
// text of its name.
RWCString grant_writer(const RWCString& dn) {
    return dn;
}

// Runs the queries with the plain-text grant forms above in place. The forms are set through a
// free function rather than on an object, so TearDown has to clear them or later fixtures would
// read grants through these helpers.
struct Privileges : KindsFixture {
    void SetUp() override {
        KindsFixture::SetUp();
        ac_set_grant_forms(&grant_reader, &grant_writer);
    }
    void TearDown() override {
        ac_set_grant_forms(nullptr, nullptr);
        KindsFixture::TearDown();
    }
    // Puts a group straight onto the test server, without going through a facade. `members` is
    // finished list text such as {"ann","eve"}, while `grants` holds single elements that are
    // joined here.
    void group(const std::string& n, const std::string& members, std::vector<std::string> grants) {
        std::string g = "{";
        // The comma goes in front of each element but the first: grants x and y give "{x,y}", and
        // no grants give "{}".
        for (size_t i = 0; i < grants.size(); ++i) g += (i ? "," : "") + grants[i];
        put(group_dn(n), "group",
            {{"groupMemberList", members}, {"applicationAndFeatureList", g + "}"},
             {"initiatorACImandated", "TRUE"}, {"groupDescription", "{}"}});
    }
    // "false", "all" or the names granted, joined by blanks.
    static std::string answer(bool ok, const DUArray& out) {
        // A refused query must leave the output array alone, so names left behind by one get a
        // text of their own that no row expects.
        if (!ok) return out.size ? "false with names" : "false";
        // True with an empty array is how the queries report full access. A user with no grants
        // gets false instead, so the two cannot be confused.
        if (!out.size) return "all";
        std::string t;
        for (unsigned long i = 0; i < out.size; ++i) t += (i ? " " : "") + hi_str(out[i]);
        return t;
    }
};

// Each row rebuilds the groups and puts both queries to them. In "features of mail" the
// application answer is "mail other", since a feature grant also names its application, and the
// feature answer is "send recv", since the second group's repeated "send" is merged away. A full
// grant met first ends the query before a later unreadable group is read; an unreadable group met
// first ends it with false.
TEST_F(Privileges, ApplicationsAndFeaturesFromTheGroups) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::vector<std::string>, bool>> groups;  // grants, and whether eve is a member
        // Expected answer() texts: `apps` for the application query, `mail_features` for the
        // features of "mail".
        std::string apps;
        std::string mail_features;
    } cases[] = {
        {"no group", {{{app_dn("a")}, false}}, "false", "false"},
        {"a,b plus b,c", {{{app_dn("a"), app_dn("b")}, true}, {{app_dn("b"), app_dn("c")}, true}}, "a b c", "false"},
        {"full access in the second group", {{{app_dn("a")}, true}, {{kAll}, true}}, "all", "all"},
        {"a group in error before a full grant", {{{"BAD"}, true}, {{kAll}, true}}, "false", "false"},
        {"a group in error after a full grant", {{{kAll}, true}, {{"BAD"}, true}}, "all", "all"},
        {"features of mail",
         {{{feature_dn("mail", "send"), feature_dn("other", "x")}, true},
          {{feature_dn("mail", "recv"), feature_dn("mail", "send")}, true}},
         "mail other", "send recv"},
        {"full access to mail", {{{feature_dn("mail", "send")}, true}, {{app_dn("mail")}, true}}, "mail", "all"},
        {"only other applications' features", {{{feature_dn("other", "x")}, true}}, "other", "false"},
    };
    // The high-level API takes its user from this property, so it must name the same user as the
    // direct calls below.
    p.set_prop(duEFFECTIVE_USER, DataUnit("eve"));
    for (const Case& c : cases) {
        // Clears the groups of the previous row. The prefix includes the "/" after the container's
        // name, so the container object itself stays. erase() returns the next iterator, hence no
        // increment in the loop header.
        for (auto it = srv.objects.begin(); it != srv.objects.end();)
            it = it->first.compare(0, s(ACGlobal::AC_GROUP_CONTAINER_NAME).size() + 1,
                                   s(ACGlobal::AC_GROUP_CONTAINER_NAME) + "/") == 0
                     ? srv.objects.erase(it)
                     : std::next(it);
        // Groups are named g1, g2 and so on in row order. The two rows that mix an unreadable
        // group with a full grant differ only in that order.
        int i = 0;
        for (auto& [grants, member] : c.groups)
            group("g" + std::to_string(++i), member ? "{\"ann\",\"eve\"}" : "{\"ann\"}", grants);
        // Fresh arrays for each row: the queries write their output only on success, so a reused
        // array would still show the previous row's names.
        DUArray apps, features;
        bool a = ac_get_user_appl_privileges(DataUnit("eve"), apps);
        bool f = ac_get_user_feature_privileges(DataUnit("eve"), DataUnit("mail"), features);
        const std::string& want_apps = c.apps;
        EXPECT_EQ(answer(a, apps), want_apps) << c.what;
        EXPECT_EQ(answer(f, features), c.mail_features) << c.what;
        // The high-level API reads the same answers.
        AuthApps auth;
        // The call reports 1 for full access and for a list of names alike; all_authorized() on
        // the next line tells these apart.
        EXPECT_EQ(p.get_authorized_applications(auth, nullptr), a ? 1 : 0) << c.what;
        EXPECT_EQ(auth.all_authorized(), a && want_apps == "all" ? 1 : 0) << c.what;
        // "c" is granted by the second group alone, so finding it shows that the merged list, not
        // just the first group's, reaches the high-level API.
        if (a && want_apps == "a b c") {
            EXPECT_TRUE(auth.is_authorized("c")) << c.what;
        }
    }
}

// The source repeats "c" and shares "b" with the target. Membership is tested against the growing
// target, so the second "c" is dropped just like "b", and a, b, c remains.
TEST(ACInterfaceLists, MergeKeepsOrderAndDropsRepeats) {
    auto target = rwlist({"a", "b"});
    auto source = rwlist({"b", "c", "c"});
    RWTValSlist<RWCString> copy = ac_add_list(target, source);
    EXPECT_EQ(v(target), (std::vector<std::string>{"a", "b", "c"}));
    // The merge changes its first argument in place and returns the same contents, so callers may
    // use either.
    EXPECT_EQ(v(copy), v(target));
}

TEST_F(Privileges, InterfaceHandsOutSharedContainers) {
    ACInterface ac;
    ACRuleContainer r1 = ac.get_rule_container(), r2 = ac.get_rule_container();
    // Both facades are alive here, so they must hold one implementation between them rather than
    // one each.
    EXPECT_EQ(r1.get_impl(), r2.get_impl());
    // The two temporaries live until the whole comparison has been evaluated, so they overlap and
    // must share as well.
    EXPECT_EQ(ac.get_targets_container().get_impl(), ACTargetsContainer().get_impl());
    EXPECT_EQ(ac.get_group_container().get_error_type(), ACC_OK);
    // Made from the short name, yet the facade is expected to report the full object name.
    ACVXNotificationEmitter e = ac.get_vx_notification_emitter("vxNotificationEmitter");
    EXPECT_EQ(s(e.get_object_name()), s(ACGlobal::AC_VX_NOTIFICATION_EMITTER_NAME));
    EXPECT_EQ(ac.get_db_object_container().get_error_type(), ACC_OK);
}

}  // namespace

namespace {

// Names that would leave their quotes or braces are refused with error 1 before anything
// is written; nothing reaches the server.
TEST_F(Privileges, NamesThatWouldLeaveTheirQuotesAreRefused) {
    // The objects behind "r", "t" and "d" exist and are well formed, so a refusal below is due to
    // the name and not to a missing object.
    put(rule_dn("r"), "rule", {{"enforcementAction", "allow"}, {"initiatorsList", "{}"}, {"targetsList", "{}"}});
    put(targets_dn("t"), "targets", {{"managedObjectClasses", "{}"}, {"managedObjectInstances", "{}"},
                                     {"operationsList", "{}"}});
    put(db_dn("d"), "vxDbObject", {{"vxDbObjectTableList", "{}"}, {"vxDbObjectAccessList", "{}"}});
    put(aux_dn("d"), "vxAuxObject", {{"vxAuxObjectOwner", "{owner-type user, owner-id \"root\"}"}});
    // In turn: closing the quote and brace to begin another element, closing the quote to add a
    // second name, a control character, and a full name with a stray quote between its parts.
    const char* evil[] = {"x\"},{user \"root\",fullName \"", "a\",\"evil", "tab\tx", "/a=\"1\"\"/b=\"2\""};
    // Each act returns zero when the name was refused. The "change || store" form calls store()
    // only after the change was refused, so zero shows that the store refused too. "set groups"
    // places a good name before the bad one: a single bad name must refuse the whole list.
    struct Act {
        const char* what;
        std::function<char(const RWCString&)> act;
    } acts[] = {
        {"rule name", [](const RWCString& n) { ACRule r(n); return r.store(); }},
        {"add group", [](const RWCString& n) { ACRule r("r"); return char(r.add_group(n) || r.store()); }},
        {"remove group", [](const RWCString& n) { ACRule r("r"); return char(r.remove_group(n) || r.store()); }},
        {"set groups", [](const RWCString& n) { ACRule r("r"); auto l = rwlist({"ok", s(n)}); return char(r.set_group_list(l) || r.store()); }},
        {"add targets", [](const RWCString& n) { ACRule r("r"); return char(r.add_targets(n) || r.store()); }},
        {"targets name", [](const RWCString& n) { ACTargets t(n); return t.create(); }},
        {"add class", [](const RWCString& n) { ACTargets t("t"); return char(t.add_moc(n) || t.store()); }},
        {"set classes", [](const RWCString& n) { ACTargets t("t"); auto l = rwlist({s(n)}); return char(t.set_moc_list(l) || t.store()); }},
        {"add instance", [](const RWCString& n) { ACTargets t("t"); return char(t.add_moi(n) || t.store()); }},
        {"set operations", [](const RWCString& n) { ACTargets t("t"); auto l = rwlist({s(n)}); return char(t.set_operations_list(l) || t.store()); }},
        {"db object name", [](const RWCString& n) { ACDbObject d(n, 1); return d.create(); }},
        {"add table", [](const RWCString& n) { ACDbObject d("d"); return char(d.add_db_object_table(n) || d.store()); }},
        {"set tables", [](const RWCString& n) { ACDbObject d("d"); auto l = rwlist({s(n)}); return char(d.set_db_object_table_list(l) || d.store()); }},
        {"add access", [](const RWCString& n) { ACDbObject d("d"); return char(d.add_db_object_access(n) || d.store()); }},
        {"owner", [](const RWCString& n) {
             ACDbObject d("d");
             // Kept for the return value, because the calls that follow change the facade's state.
             char r = d.set_auxobject_owner(AC_AUX_OWNER_GROUP, n);
             EXPECT_EQ(s(d.get_error_string()), "Invalid name");
             // Called while the error still stands. Anything it sent would show up in the log
             // check below.
             d.store_auxobject();
             d.reset_error();
             return r;
         }},
        {"emitter name", [](const RWCString& n) { ACVXNotificationEmitter e(n); return e.create(); }},
    };
    for (const Act& a : acts)
        for (const char* name : evil) {
            // Marks the end of the log before the act, so only the lines this act causes are
            // looked at.
            size_t from = srv.log.size();
            EXPECT_FALSE(a.act(name)) << a.what << " " << name;
            std::vector<std::string> sent;
            // Making a facade boots its image, which is logged even when the change is refused;
            // those lines are left out of the count.
            for (const std::string& l : since(from))
                if (l.compare(0, 5, "boot ") != 0) sent.push_back(l);
            // Comparing the lists rather than their sizes makes a failure print the requests that
            // went out.
            EXPECT_EQ(sent, std::vector<std::string>{}) << a.what << " " << name;
        }
}

}  // namespace

}  // namespace acinterface_test_cases
