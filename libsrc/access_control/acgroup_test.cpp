// Groups: members, flags and description, grants, the container, and the destruction of
// applications and features that groups grant.
#include "ac_test_support.h"
#include "acgroup_impl.h"
#include "pmi/acappfeaturecontainer.h"
#include "pmi/acapplication.h"
#include "pmi/acapplicationcontainer.h"
#include "pmi/acapplicationfeature.h"
#include "pmi/acgroup.h"
#include "pmi/acgroupcontainer.h"

// This file's cases and helpers, apart from the other files built with it.
namespace acgroup_test_cases {

using namespace actest;

namespace {

// Runs groups, applications and features against a scripted server that holds objects and logs
// what is written. The fixture installs plain-text grant forms, and each test puts objects on the
// server, works through the public facades and compares the logged creates, stores and destroys.
// Several tests walk a table of cases, each with an operation and the text or error it must give.
// An error stays on the shared implementation, so the loops reset it between operations.
std::string group_dn(const std::string& n) {
    return s(ACGlobal::AC_GROUP_CONTAINER_NAME) + "/accessControlObjectName=\"" + n + "\"";
}
std::string app_dn(const std::string& n) {
    return s(ACGlobal::AC_APPLICATION_CONTAINER_NAME) + "/applicationName=\"" + n + "\"";
}
std::string feature_dn(const std::string& a, const std::string& f) {
    return app_dn(a) + "/applicationFeatureName=\"" + f + "\"";
}
// Written out as a literal because the order in which statics of different files are initialised
// is not fixed; building it from ACGlobal here could read a string not yet constructed.
const std::string kAll = "/vx-name=\"accessControlContainer\"/vx-name=\"applicationContainer\"";

// With this form and the next, grants cross the image as plain distinguished-name text, so the
// expected lists can be written simply as {dn,dn}.
RWCString read_as_text(Morf& m) {
    return RWCString(hi_str(m.get_str(0)));
}
RWCString write_as_text(const RWCString& dn) {
    return dn;
}

// The group's setter takes a non-const reference, so callers first keep the result in a variable.
RWTValSlist<RWCString> list(std::initializer_list<std::string> items) {
    RWTValSlist<RWCString> out;
    for (const std::string& i : items) out.append(RWCString(i));
    return out;
}

struct Groups : Fixture {
    void SetUp() override {
        Fixture::SetUp();
        // The forms are global to the process, not part of a group, so each test sets them before
        // it opens one.
        ac_set_grant_forms(&read_as_text, &write_as_text);
    }
    void TearDown() override {
        // Clears the forms, so that tests of other fixtures do not run with them.
        ac_set_grant_forms(nullptr, nullptr);
        Fixture::TearDown();
    }
    // A group on the server with members and grants.
    void group(const std::string& n, const std::string& members, const std::string& grants) {
        // The server keeps attribute values under a "full." prefix, while the log of writes shows
        // the bare attribute names.
        srv.put(group_dn(n), "group",
                {{"full.groupMemberList", members},
                 {"full.applicationAndFeatureList", grants},
                 {"full.initiatorACImandated", "FALSE"},
                 {"full.groupDescription", "ops people"}});
    }
};

// A new group answers from its presets, and create sends all five attributes.
TEST_F(Groups, NewGroupGetsPresets) {
    ACGroup g("ops");
    // The short name and the distinguished name must give one shared implementation, not two
    // copies with separate changes.
    ACGroup same(group_dn("ops").c_str());
    EXPECT_EQ(g.get_impl(), same.get_impl());
    EXPECT_EQ(g.get_error_type(), ACC_OK);
    EXPECT_FALSE(g.exists());
    EXPECT_TRUE(v(g.get_group_member_list()).empty());
    EXPECT_TRUE(g.get_initiator_aci_mandated());
    EXPECT_EQ(s(g.get_group_description()), "{}");
    EXPECT_TRUE(g.set_initiator_aci_mandated(2));  // anything but 1 is FALSE
    EXPECT_FALSE(g.get_initiator_aci_mandated());
    ASSERT_TRUE(g.create());
    std::vector<std::string> c = srv.logged("create " + group_dn("ops"));
    // The log lists the attributes in alphabetical order, and the flag carries the changed value
    // FALSE, not the preset TRUE.
    std::vector<std::string> want;
    for (const char* a : {"accessControlList {}", "applicationAndFeatureList {}",
                          "groupDescription {}", "groupMemberList {}", "initiatorACImandated FALSE"})
        want.push_back("create " + group_dn("ops") + " " + a);
    EXPECT_EQ(c, want);
}

// Follows a member edit to the text that reaches the server: a new group gets its list with
// create, an existing one gets INCLUDE, EXCLUDE or REPLACE with store.
TEST_F(Groups, MemberTextsOnNewAndExistingGroups) {
    group("old", "{\"x\"}", "{}");
    // The "@" in a text stands for the group's distinguished name, which is put in before the
    // comparison.
    struct Case {
        const char* group;
        std::function<char(ACGroup&)> edit;
        std::string text;  // what reaches the server
    } cases[] = {
        {"new1", [](ACGroup& g) { return g.add_group_member("a"); }, "create @ groupMemberList {\"a\"}"},
        {"old", [](ACGroup& g) { return g.add_group_member("a"); }, "store @ groupMemberList INCLUDE {\"a\"}"},
        {"old", [](ACGroup& g) { return g.remove_group_member("x"); }, "store @ groupMemberList EXCLUDE {\"x\"}"},
        {"old", [](ACGroup& g) { return g.remove_group_member("{y}"); }, "store @ groupMemberList EXCLUDE {y}"},
        {"new2", [](ACGroup& g) { auto l = list({"a", "b"}); return g.set_group_member_list(l); },
         "create @ groupMemberList {\"a\",\"b\"}"},
        {"new3", [](ACGroup& g) { auto l = list({"{{a},{b}}"}); return g.set_group_member_list(l); },
         "create @ groupMemberList {{a},{b}}"},
        {"old", [](ACGroup& g) { auto l = list({}); return g.set_group_member_list(l); },
         "store @ groupMemberList REPLACE {}"},
    };
    for (const Case& c : cases) {
        srv.log.clear();
        ACGroup g(c.group);
        ASSERT_TRUE(c.edit(g)) << c.text << ": " << s(g.get_error_string());
        // Edits are only recorded on the image; this call sends them, as a store or a create
        // depending on whether the group exists.
        ASSERT_TRUE(g.exists() ? g.store() : g.create()) << c.text;
        std::string want = c.text;
        want.replace(want.find('@'), 1, group_dn(c.group));
        std::vector<std::string> got;
        // A create also logs the other attributes, so only the lines about the member list are
        // kept.
        for (const std::string& l : writes())
            if (l.find("groupMemberList") != std::string::npos) got.push_back(l);
        EXPECT_EQ(got, std::vector<std::string>{want});
        // The cases share the group "old", so its member list is set back to {"x"} for the next
        // one.
        if (std::string(c.group) == "old") {  // back to the start
            srv.put(group_dn("old"), "group", {{"full.groupMemberList", "{\"x\"}"}});
        }
    }
    // The server's value reads back.
    ACGroup n("new2");
    // The argument 1 asks for the server's value, not the one the image may still hold.
    EXPECT_EQ(v(n.get_group_member_list(1)), (std::vector<std::string>{"a", "b"}));
}

// Refused edits must set the right error and leave nothing behind to store.
TEST_F(Groups, MemberRefusals) {
    group("g", "{\"x\"}", "{}");
    ACGroup g("g");
    struct Case {
        std::function<char()> op;
        ACErrorType type;
        const char* text;
    } cases[] = {
        {[&] { return g.add_group_member("x"); }, ACC_USER_EXISTS, "User exists in groupMemberList !"},
        {[&] { return g.remove_group_member("y"); }, ACC_USER_NOT_EXISTS, "User doesn't exist in groupMemberList !"},
        {[&] { auto l = list({"a", "{x}", "b"}); return g.set_group_member_list(l); }, ACC_FAILURE, "Invalid name"},
        {[&] { auto l = list({"{x}", "a"}); return g.set_group_member_list(l); }, ACC_FAILURE, "Invalid name"},
    };
    // Without the reset, the next operation would return 0 at its first test and show the earlier
    // case's error.
    for (const Case& c : cases) {
        EXPECT_FALSE(c.op()) << c.text;
        EXPECT_EQ(g.get_error_type(), c.type) << c.text;
        EXPECT_EQ(s(g.get_error_string()), c.text);
        g.reset_error();
    }
    // A store with no recorded change succeeds and writes nothing, which proves that the refusals
    // came before any write.
    EXPECT_TRUE(g.store());  // nothing was recorded
    EXPECT_TRUE(srv.logged("store").empty());
}

// Checks the exact list written after each grant edit, starting from a given list.
TEST_F(Groups, GrantTexts) {
    // The application mailer begins with mail, so a match on part of a name would show up as a
    // lost or wrong grant.
    const std::string mail = app_dn("mail"), send = feature_dn("mail", "send"),
                      recv = feature_dn("mail", "recv"), other = feature_dn("mailer", "x");
    struct Case {
        std::string before;
        std::function<char(ACGroup&)> edit;
        std::string after;  // the whole list written, "-" when the edit fails
        ACErrorType error;
    } cases[] = {
        {"{" + kAll + "}", [](ACGroup& g) { return g.add_application_feature("mail", "send"); },
         "{" + send + "}", ACC_OK},
        {"{" + send + "," + recv + "," + other + "}",
         [](ACGroup& g) { return g.set_application_full_access("mail"); }, "{" + other + "," + mail + "}", ACC_OK},
        {"{" + mail + "}", [](ACGroup& g) { return g.add_application("mail"); }, "-", ACC_APPLICATION_EXISTS},
        {"{" + mail + "}", [](ACGroup& g) { return g.add_application_feature("mail", "a/b"); }, "-", ACC_FAILURE},
        {"{" + send + "}", [](ACGroup& g) { return g.add_application_feature("mail", "send"); }, "-",
         ACC_FEATURE_EXISTS},
        {"{" + send + "}", [](ACGroup& g) { return g.remove_application_feature("mail", "recv"); }, "-",
         ACC_FEATURE_NOT_EXISTS},
        {"{" + send + "," + recv + "}", [](ACGroup& g) { return g.remove_application("mail"); }, "{}",
         ACC_APPLICATION_NOT_EXISTS},
        {"{" + mail + "," + send + "," + other + "}", [](ACGroup& g) { return g.remove_application("mail"); },
         "{" + other + "}", ACC_OK},
        {"{" + kAll + "," + send + "}", [](ACGroup& g) { return g.set_all_applications_full_access(0); },
         "{" + send + "}", ACC_OK},
        {"{" + send + "}", [](ACGroup& g) { return g.set_all_applications_full_access(1); }, "{" + kAll + "}",
         ACC_OK},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case has a group of its own, so no recorded change or error carries over.
        std::string name = "g" + std::to_string(n++);
        group(name, "{}", c.before);
        ACGroup g(name.c_str());
        char ok = c.edit(g);
        EXPECT_EQ(ok != 0, c.error == ACC_OK) << name;
        EXPECT_EQ(g.get_error_type(), c.error) << name << " " << s(g.get_error_string());
        // The store is tried after failed edits too, to see what they recorded. Removing mail when
        // only its features are granted is the case that reports an error and still writes {}.
        g.reset_error();
        g.store();
        std::vector<std::string> stored = srv.logged("store " + group_dn(name));
        // A "-" means that the edit must not have recorded a change.
        if (c.after == "-")
            EXPECT_TRUE(stored.empty()) << name;
        else
            EXPECT_EQ(stored, std::vector<std::string>{"store " + group_dn(name) +
                                                       " applicationAndFeatureList REPLACE " + c.after})
                << name;
    }
    // A list holding the general grant and specific ones shows what each reader counts: mail has
    // no full access of its own, the container is listed among the applications, and mai finds
    // none of mail's features.
    group("all", "{}", "{" + kAll + "," + send + "," + other + "}");
    ACGroup all("all");
    EXPECT_TRUE(all.get_all_applications_full_access());
    EXPECT_FALSE(all.get_application_full_access("mail"));
    EXPECT_EQ(v(all.get_applications()), (std::vector<std::string>{"applicationContainer", "mail", "mailer"}));
    EXPECT_EQ(v(all.get_application_features("mail")), std::vector<std::string>{"send"});
    EXPECT_EQ(v(all.get_application_features("mai")), std::vector<std::string>{});
}

// Looks up groups by user and shows how one failing group affects its container.
TEST_F(Groups, ContainerListsGroupsAndUsers) {
    group("a", "{\"u1\",\"u2\"}", "{}");
    group("b", "{\"u2\"}", "{}");
    group("c", "{}", "{}");
    ACGroupContainer gc;
    EXPECT_EQ(v(gc.get_all_groups()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(v(gc.get_user_group_list("u2")), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(v(gc.get_user_group_list("nobody")).empty());
    EXPECT_EQ(gc.get_error_type(), ACC_OK);
    ACGroup got = gc.get_group("a");
    EXPECT_EQ(s(got.get_name_only()), "a");
    // A member in error passes its error to the container, which then answers empty.
    srv.fail.insert("boot " + group_dn("z"));
    ACGroup z = gc.get_group("z");
    EXPECT_EQ(gc.get_error_type(), ACC_FAILURE);
    EXPECT_EQ(s(gc.get_error_string()), "scripted boot failure");
    // The container is now in error and answers empty, and even group a, which is on the server,
    // comes back without a name.
    EXPECT_TRUE(v(gc.get_all_groups()).empty());
    EXPECT_EQ(s(gc.get_group("a").get_name_only()), "");
}

// The group object is still on the server, but without the container object every call answers
// empty.
TEST_F(Groups, MissingGroupContainer) {
    srv.objects.erase(s(ACGlobal::AC_GROUP_CONTAINER_NAME));
    group("a", "{\"u\"}", "{}");
    ACGroupContainer gc;
    EXPECT_EQ(gc.get_error_type(), ACC_FAILURE);
    EXPECT_EQ(s(gc.get_error_string()), "groupContainer GDMO object doesn't exist !");
    EXPECT_TRUE(v(gc.get_all_groups()).empty());
    EXPECT_TRUE(v(gc.get_user_group_list("u")).empty());
    EXPECT_EQ(s(gc.get_group("a").get_name_only()), "");
}

TEST_F(Groups, GrantErrorTexts) {
    // The run of 28 blanks is part of three of the error texts, and the comparison is exact, so
    // tidying the messages would break this test.
    const std::string blanks(28, ' ');
    // Here web is granted as a whole and mail only through a feature, so each kind of duplicate
    // and missing grant can be provoked.
    group("g", "{}", "{" + feature_dn("mail", "send") + "," + app_dn("web") + "}");
    ACGroup g("g");
    struct Case {
        std::function<char()> op;
        ACErrorType type;
        std::string text;
    } cases[] = {
        {[&] { return g.add_application("web"); }, ACC_APPLICATION_EXISTS,
         "Application exists in applicationAndFeatureList!"},
        {[&] { return g.remove_application("ftp"); }, ACC_APPLICATION_NOT_EXISTS,
         "Application doesn't exist in" + blanks + "applicationAndFeatureList!"},
        {[&] { return g.add_application_feature("mail", "send"); }, ACC_FEATURE_EXISTS,
         "Application feature exists in" + blanks + "applicationAndFeatureList!"},
        {[&] { return g.remove_application_feature("mail", "recv"); }, ACC_FEATURE_NOT_EXISTS,
         "Application feature doesn't exist in" + blanks + "applicationAndFeatureList!"},
        {[&] { return g.remove_application_feature("mail", "a/b"); }, ACC_FAILURE, "Invalid feature name"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.op()) << c.text;
        EXPECT_EQ(g.get_error_type(), c.type) << c.text;
        EXPECT_EQ(s(g.get_error_string()), c.text);
        g.reset_error();
    }
}

// Destroying an application takes its grants out of the groups before the application itself goes.
TEST_F(Groups, ApplicationDestroyWithdrawsFromEveryGroup) {
    srv.put(app_dn("mail"), "application", {{"full.applicationDescription", "post"}});
    srv.put(feature_dn("mail", "send"), "applicationFeature");
    // The groups cover the three situations: g1 grants the application, g2 only one of its
    // features, and g3 neither.
    group("g1", "{}", "{" + app_dn("mail") + "," + app_dn("web") + "}");
    group("g2", "{}", "{" + feature_dn("mail", "send") + "}");
    group("g3", "{}", "{" + app_dn("web") + "}");
    ACApplication mail("mail");
    EXPECT_EQ(s(mail.get_application_description()), "post");
    ASSERT_TRUE(mail.destroy()) << s(mail.get_error_string());
    // The order is part of the check: the groups are stored first and the destroy comes last. g1
    // keeps web, and g3 is not written at all.
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "store " + group_dn("g1") + " applicationAndFeatureList REPLACE {" + app_dn("web") + "}",
                            "store " + group_dn("g2") + " applicationAndFeatureList REPLACE {}",
                            "destroy " + app_dn("mail")}));
}

// The withdrawal is not undone on failure. The store of g2 fails, so g1 has already lost the
// grant, g3 still has it, and the application remains on the server with the group's error text on
// it.
TEST_F(Groups, FailingStoreStopsWithEarlierGroupsChanged) {
    srv.put(app_dn("mail"), "application");
    group("g1", "{}", "{" + app_dn("mail") + "}");
    group("g2", "{}", "{" + app_dn("mail") + "}");
    group("g3", "{}", "{" + app_dn("mail") + "}");
    srv.fail.insert("store " + group_dn("g2"));
    ACApplication mail("mail");
    EXPECT_FALSE(mail.destroy());
    EXPECT_EQ(mail.get_error_type(), ACC_FAILURE);
    EXPECT_EQ(s(mail.get_error_string()), "scripted store failure");
    EXPECT_EQ(srv.attr(group_dn("g1"), "full.applicationAndFeatureList"), "{}");
    EXPECT_EQ(srv.attr(group_dn("g3"), "full.applicationAndFeatureList"), "{" + app_dn("mail") + "}");
    EXPECT_TRUE(srv.has(app_dn("mail")));
}

// Covers destroying a feature, listing through the two containers, and creating a feature and an
// application.
TEST_F(Groups, FeatureDestroyAndContainers) {
    srv.put(app_dn("mail"), "application");
    srv.put(feature_dn("mail", "send"), "applicationFeature",
            {{"full.applicationFeatureDescription", "sending"}});
    // An object of another class below the application shows that the feature container lists by
    // position and not by class: x appears beside send.
    srv.put(app_dn("mail") + "/other=\"x\"", "other");
    group("g1", "{}", "{" + feature_dn("mail", "send") + "," + app_dn("mail") + "}");
    group("g2", "{}", "{" + app_dn("web") + "}");
    ACAppFeatureContainer fc("mail");
    EXPECT_EQ(fc.get_error_type(), ACC_OK);
    EXPECT_EQ(s(fc.get_container_name()), "mail");
    EXPECT_EQ(v(fc.get_all_features()), (std::vector<std::string>{"send", "x"}));
    ACApplicationFeature send = fc.get_feature("send");
    // A feature opened through its container and one opened by application name and feature name
    // must share one implementation.
    ACApplicationFeature same(app_dn("mail").c_str(), "send");
    EXPECT_EQ(send.get_impl(), same.get_impl());
    EXPECT_EQ(s(send.get_feature_description()), "sending");
    ASSERT_TRUE(send.destroy());
    // Only the entry for the feature is withdrawn: g1 keeps its grant of the whole application,
    // and g2, which never named the feature, is not written.
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "store " + group_dn("g1") + " applicationAndFeatureList REPLACE {" + app_dn("mail") + "}",
                            "destroy " + feature_dn("mail", "send")}));
    // The same container object no longer lists the destroyed feature.
    EXPECT_EQ(v(fc.get_all_features()), (std::vector<std::string>{"x"}));
    // A new feature and a new application.
    ACApplicationFeature recv("mail", "recv");
    // A new feature's description reads as an empty string, unlike a new group's, which reads as
    // {}.
    EXPECT_EQ(s(recv.get_feature_description()), "");
    EXPECT_TRUE(recv.set_feature_description("receiving"));
    EXPECT_TRUE(recv.create());
    EXPECT_EQ(srv.attr(feature_dn("mail", "recv"), "full.applicationFeatureDescription"), "receiving");
    ACApplicationContainer ac;
    // The feature recv created just before is not listed, as it lies two levels below the
    // application container.
    EXPECT_EQ(v(ac.get_all_applications()), std::vector<std::string>{"mail"});
    ACApplication web = ac.get_application("web");
    EXPECT_TRUE(web.set_application_description("pages"));
    // The description can be read back from the image before the application has been created on
    // the server.
    EXPECT_EQ(s(web.get_application_description()), "pages");
    EXPECT_TRUE(web.create());
    EXPECT_EQ(v(ac.get_all_applications()), (std::vector<std::string>{"mail", "web"}));
}

}  // namespace

}  // namespace acgroup_test_cases
