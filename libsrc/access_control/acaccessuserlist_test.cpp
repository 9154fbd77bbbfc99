// The access user list and the rules object: value texts on new and existing objects,
// refusals, the super-user and trusted-host checks, and names that may not go into a
// value or a name.
#include "ac_test_support.h"
#include "pmi/acaccesscontrolrules.h"
#include "pmi/acaccessuserlist.h"
#include "pmi/acapplication.h"
#include "pmi/acappfeaturecontainer.h"
#include "pmi/acapplicationfeature.h"
#include "pmi/acgroup.h"
#include "pmi/acgroupcontainer.h"
#include "pmi/acloginanswers.h"

#include <functional>

// This file's cases and helpers, apart from the other files built with it.
namespace acaccessuserlist_test_cases {

using namespace actest;

namespace {

// These names are both the keys of the objects in the test server and the start of the expected
// write lines, so they must match the names the library builds.
const std::string kUsers = "/vx-name=\"accessControlContainer\"/accessUserListId=\"accessUserList\"";
const std::string kRules = "/vx-name=\"accessControlContainer\"/accessControlObjectName=\"accessControlRules\"";

// For "g1" this gives the container's name followed by /accessControlObjectName="g1".
std::string group_dn(const std::string& n) {
    return s(ACGlobal::AC_GROUP_CONTAINER_NAME) + "/accessControlObjectName=\"" + n + "\"";
}

// Takes the place of the login service: every login but "ghost" is accepted, so no case needs a
// running service.
char known_users(const RWCString& login, unsigned int& error) {
    if (login == "ghost") {
        // No case here looks at this code, because add_user() turns any refusal into
        // ACC_INVALID_USER.
        error = 18;
        return 0;
    }
    return 1;
}

ACNameSet names(std::initializer_list<const char*> items) {
    ACNameSet out = ac_name_set();
    for (const char* i : items) out.insert(i);
    return out;
}

// The order of a name set is not something to compare against, so the names are sorted first.
std::vector<std::string> sorted(const ACNameSet& set) {
    std::vector<std::string> out;
    for (const RWCString& n : set) out.push_back(s(n));
    std::sort(out.begin(), out.end());
    return out;
}

// Starts each case with ann and bob as users and ann as the only super-user. Some rule values,
// such as "bogus" and "maybe", match no known setting on purpose, so that RulesValues can check
// the defaults.
struct Users : Fixture {
    void SetUp() override {
        Fixture::SetUp();
        ACUser::set_validator(&known_users);
        srv.put(kUsers, "accessUserList",
                {{"full.accessUserListSet", "{{user \"ann\",fullName \"Ann A\"},{user \"bob\",fullName \"Bob B\"}}"},
                 {"full.superUserList", "{\"ann\"}"}});
        srv.put(kRules, "vxAccessControlRules",
                {{"full.trustedHostList", "{\"h1\"}"},
                 {"full.defaultAccess", "{action allow,create denyWithoutResponse,delete \"\"}"},
                 {"full.domainIdentity", "{x 1}"},
                 {"full.denialGranularity", "bogus"},
                 {"full.defaultDenialResponse", "allow"},
                 {"full.accessControlSwitch", "maybe"},
                 {"full.defaultEventAccess", "allow"}});
    }
    void TearDown() override {
        // The validator outlives the fixture, so it is taken out here to keep it from deciding
        // logins in later tests.
        ACUser::set_validator(nullptr);
        Fixture::TearDown();
    }
};

TEST_F(Users, UserTextsAndRefusals) {
    ACAccessUserList ul;
    ASSERT_EQ(ul.get_error_type(), ACC_OK) << s(ul.get_error_string());
    RWTValSlist<ACUser> users = ul.get_access_user_list_set(1);
    // Fatal on a mismatch, because the next check indexes the second entry.
    ASSERT_EQ(users.entries(), 2u);
    EXPECT_EQ(s(users[1].get_full_name()), "Bob B");
    ACUser carl("carl", "Carl C");
    ASSERT_TRUE(ul.add_user(carl));
    ASSERT_TRUE(ul.store());
    // The full name is wrong on purpose: removal must find bob by login and exclude the stored
    // entry, full name included.
    ACUser bob("bob", "wrong name");
    ASSERT_TRUE(ul.remove_user(bob));
    EXPECT_EQ(s(bob.get_full_name()), "Bob B");  // the stored entry
    ASSERT_TRUE(ul.store());
    // Each store sends just the one entry that changed, not the remaining list.
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "store " + kUsers + " accessUserListSet INCLUDE {{user \"carl\",fullName \"Carl C\"}}",
                            "store " + kUsers + " accessUserListSet EXCLUDE {{user \"bob\",fullName \"Bob B\"}}"}));
    struct Case {
        ACUser user;
        bool add;
        ACErrorType type;
        const char* text;
    } cases[] = {
        {ACUser("ann", "other"), true, ACC_USER_EXISTS, "User exists in accessUserList !"},
        {ACUser("ghost", "G"), true, ACC_INVALID_USER, "Invalid user name on MIS host !"},
        {ACUser("zed", "Z"), false, ACC_USER_NOT_EXISTS, "User doesn't exist in accessUserList !"},
    };
    // The three refusals run on one object. ann fails as a duplicate, ghost fails the login check
    // before the duplicate check is reached, and zed is missing from the list.
    for (Case& c : cases) {
        EXPECT_FALSE(c.add ? ul.add_user(c.user) : ul.remove_user(c.user)) << c.text;
        EXPECT_EQ(ul.get_error_type(), c.type);
        EXPECT_EQ(s(ul.get_error_string()), c.text);
        // An error stays on the object and makes later calls return at once, so without the reset
        // the next case would see this case's error.
        ul.reset_error();
    }
    // An empty list asks the login service nothing.
    ACUser::set_validator([](const RWCString&, unsigned int&) -> char { ADD_FAILURE(); return 0; });
    RWTValSlist<ACUser> none;
    EXPECT_TRUE(ul.set_access_user_list_set(none));
    // The empty replacement was accepted but not stored, so it is dropped and ann and bob stay on
    // the server.
    ul.revert();
}

// zed belongs to both groups but is not in the user list, so a removal that went through the
// groups first would show up as writes.
TEST_F(Users, RemovalChecksTheListBeforeTouchingGroups) {
    srv.put(group_dn("g1"), "group", {{"full.groupMemberList", "{\"zed\",\"ann\"}"}});
    srv.put(group_dn("g2"), "group", {{"full.groupMemberList", "{\"zed\"}"}});
    ACAccessUserList ul;
    ACUser zed("zed", "");
    EXPECT_FALSE(ul.remove_user(zed));
    EXPECT_EQ(ul.get_error_type(), ACC_USER_NOT_EXISTS);
    EXPECT_TRUE(writes().empty());
    ul.reset_error();
    // Puts g1 back without zed, leaving ann as the one member to be taken out.
    srv.put(group_dn("g1"), "group", {{"full.groupMemberList", "{\"ann\"}"}});
    ACUser ann("ann", "");
    ASSERT_TRUE(ul.remove_user(ann));
    // Only the group write appears: g2 does not hold ann, and the list's own exclusion is still
    // waiting because ul.store() is not called.
    EXPECT_EQ(writes(), std::vector<std::string>{"store " + group_dn("g1") + " groupMemberList EXCLUDE {\"ann\"}"});
}

TEST_F(Users, SuperUsersAndNewObjects) {
    ACAccessUserList ul;
    EXPECT_TRUE(ul.is_superuser("ann"));
    // Super-user names are compared with case.
    EXPECT_FALSE(ul.is_superuser("Ann"));
    // ann is already a super-user and bob is given twice, so the INCLUDE should carry bob once and
    // nothing else.
    ACNameSet add = names({"bob", "ann", "bob"});
    ASSERT_TRUE(ul.add_superusers(add));
    // Removing a name that is not listed succeeds and writes an EXCLUDE with an empty set, as
    // expected below.
    ACNameSet gone = names({"nobody"});
    ul.store();
    ASSERT_TRUE(ul.remove_superusers(gone));
    ul.store();
    EXPECT_EQ(writes(), (std::vector<std::string>{"store " + kUsers + " superUserList INCLUDE {\"bob\"}",
                                                  "store " + kUsers + " superUserList EXCLUDE {}"}));
    EXPECT_TRUE(ul.is_superuser("bob"));  // the server's change came back
    EXPECT_EQ(sorted(ul.get_superuser_list(1)), (std::vector<std::string>{"ann", "bob"}));
}

TEST_F(Users, SecurityChecksAnswerFalseWhenTheImageRaises) {
    ACAccessUserList ul;
    ACAccessControlRules rules;
    // Shows that h1 is trusted while the object exists, so the later "false" can only come from
    // the failed read.
    EXPECT_TRUE(rules.is_trusted_host("h1"));
    // The objects vanish: reading the server's values raises in the image.
    srv.objects.erase(kUsers);
    srv.objects.erase(kRules);
    ul.get_impl();
    // Erasing an object on the test server does not tell the images; booting them again makes them
    // find out that it is gone.
    Image(DataUnit(kUsers.c_str()), DataUnit(), p).boot(kDefaultTimeout);
    Image(DataUnit(kRules.c_str()), DataUnit(), p).boot(kDefaultTimeout);
    EXPECT_FALSE(ul.is_superuser("ann"));
    EXPECT_EQ(ul.get_error_type(), ACC_FAILURE);
    // The text comes from the exception raised in the image, which shows that it was caught and
    // kept as the object's error.
    EXPECT_EQ(s(ul.get_error_string()), "Can't get real attribute from non-existent object");
    EXPECT_FALSE(rules.is_trusted_host("h1"));
    EXPECT_EQ(rules.get_error_type(), ACC_FAILURE);
}

// Reads the fixture's odd values first, then checks what the setters write, and last what the
// getters answer once the object is in error.
TEST_F(Users, RulesValues) {
    ACAccessControlRules rules;
    ASSERT_EQ(rules.get_error_type(), ACC_OK) << s(rules.get_error_string());
    EXPECT_EQ(v(rules.get_default_access(1)),
              (std::vector<std::string>{"action allow", "create denyWithoutResponse", "delete denyWithResponse"}));
    EXPECT_EQ(s(rules.get_domain_identity()), "or:{x 1}");
    // "bogus" is no known granularity, so the default comes back. In the same way "allow" is no
    // valid denial response, and "maybe" leaves the switch on.
    EXPECT_EQ(rules.get_denial_granularity(), AC_GRANULARITY_REQUEST);
    EXPECT_EQ(rules.get_denial_response(), AC_DENY_WITH_RESPONSE);
    EXPECT_EQ(rules.get_access_control_switch(), AC_SWITCH_ON);
    EXPECT_EQ(rules.get_default_event_access(), AC_ALLOW);
    RWTValSlist<RWCString> access;
    access.append("get allow");
    access.append("replace denyWithResponse");
    EXPECT_TRUE(rules.set_default_access(access));
    // A value outside the enumeration is reported as success but queues nothing, which is why
    // denialGranularity is absent from the expected writes.
    EXPECT_TRUE(rules.set_denial_granularity(static_cast<ACDenialGranularity>(7)));  // nothing written
    EXPECT_TRUE(rules.set_access_control_switch(AC_SWITCH_OFF));
    // h1 is already trusted and h2 is given twice, so a single h2 is included.
    ACNameSet hosts = names({"h2", "h1", "h2"});
    EXPECT_TRUE(rules.add_trusted_hosts(hosts));
    ASSERT_TRUE(rules.store());
    std::vector<std::string> w = writes();
    // One store sends three attributes, and sorting keeps the check independent of their order.
    std::sort(w.begin(), w.end());
    EXPECT_EQ(w, (std::vector<std::string>{"store " + kRules + " accessControlSwitch REPLACE off",
                                           "store " + kRules + " defaultAccess REPLACE {get allow,replace denyWithResponse}",
                                           "store " + kRules + " trustedHostList INCLUDE {\"h2\"}"}));
    EXPECT_TRUE(rules.is_trusted_host("h2"));
    EXPECT_FALSE(rules.is_trusted_host("H2"));
    // Besides checking the refusal, this puts the object in error for the two reads that follow.
    EXPECT_FALSE(rules.set_denial_response(AC_ALLOW));
    EXPECT_EQ(s(rules.get_error_string()), "defaultDenialResponse can not be set to \"allow\"");
    // The server holds "off" by now, yet an object in error answers with the default, on.
    EXPECT_EQ(rules.get_access_control_switch(), AC_SWITCH_ON);  // the error default
    // The two entries stored above are not returned either, because of the same error.
    EXPECT_TRUE(v(rules.get_default_access()).empty());
}

// Twelve unlabelled values go in and ten come out. Each gets its label from its position, so the
// tenth becomes "filter allow" and the last two are dropped.
TEST_F(Users, DefaultAccessKeepsTenComponents) {
    srv.put(kRules, "vxAccessControlRules",
            {{"full.defaultAccess", "{allow,allow,allow,allow,allow,allow,allow,allow,allow,allow,allow,allow}"}});
    ACAccessControlRules rules;
    std::vector<std::string> got = v(rules.get_default_access(1));
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got.back(), "filter allow");
}

// With both objects gone, construction itself sets the error. The getters must then still give
// usable answers: no super-users, an empty list, request granularity and the switch on.
TEST_F(Users, MissingObjects) {
    srv.objects.erase(kUsers);
    srv.objects.erase(kRules);
    ACAccessUserList ul;
    ACAccessControlRules rules;
    EXPECT_EQ(s(ul.get_error_string()), "accessUserList GDMO object doesn't exist !");
    EXPECT_EQ(s(rules.get_error_string()),
              "vxAccessControlRules(ruleContainer)                          GDMO object doesn't exist !");
    EXPECT_FALSE(ul.is_superuser("ann"));
    EXPECT_TRUE(ul.get_access_user_list_set().isEmpty());
    EXPECT_EQ(rules.get_denial_granularity(), AC_GRANULARITY_REQUEST);
    EXPECT_EQ(rules.get_access_control_switch(), AC_SWITCH_ON);
    ACNameSet hosts = names({"h"});
    // The edit is refused because the object is already in error, not because of the host name.
    EXPECT_FALSE(rules.add_trusted_hosts(hosts));
}

// Every kind of name that goes into a value or a distinguished name: refused with error 1
// "Invalid name", and nothing reaches the server.
TEST_F(Users, NamesThatCouldBreakOutAreRefused) {
    // Placed between quotes unchecked, this text would close the first entry and begin a second
    // one for root.
    const char* user_break = "x\"},{user \"root\",fullName \"";
    // In a name list this would turn one name into two, as {"a","evil"}. The word "evil" also
    // serves as the marker searched for in the server log.
    const char* host_break = "a\",\"evil";
    // Holds no quote, only a line break, so it tests the refusal of control characters on its own.
    const char* ctrl = "a\nb";
    struct Case {
        const char* what;
        // Builds its objects, tries the bad name and returns the error type while the object is
        // still alive.
        std::function<ACErrorType()> op;
    } cases[] = {
        {"login name", [&] { ACAccessUserList u; ACUser x(user_break, "X"); u.add_user(x); return u.get_error_type(); }},
        {"full name", [&] { ACAccessUserList u; ACUser x("x", user_break); u.add_user(x); return u.get_error_type(); }},
        {"login name, control", [&] { ACAccessUserList u; ACUser x(ctrl, "X"); u.add_user(x); return u.get_error_type(); }},
        {"whole user list", [&] { ACAccessUserList u; RWTValSlist<ACUser> l; l.append(ACUser("ok", "O")); l.append(ACUser(user_break, "")); u.set_access_user_list_set(l); return u.get_error_type(); }},
        {"super-user", [&] { ACAccessUserList u; ACNameSet n = names({host_break}); u.add_superusers(n); return u.get_error_type(); }},
        {"host", [&] { ACAccessControlRules r; ACNameSet n = names({host_break}); r.add_trusted_hosts(n); return r.get_error_type(); }},
        {"host list", [&] { ACAccessControlRules r; ACNameSet n = names({"ok", ctrl}); r.replace_trusted_host_list(n); return r.get_error_type(); }},
        {"group", [&] { ACGroup g(host_break); g.create(); return g.get_error_type(); }},
        {"group member", [&] { ACGroup g("ok"); g.add_group_member(host_break); g.create(); return g.get_error_type(); }},
        {"application", [&] { ACApplication a("m\"/x=\"y"); a.create(); return a.get_error_type(); }},
        {"granted application", [&] { ACGroup g("ok2"); g.add_application(host_break); g.create(); return g.get_error_type(); }},
        {"feature", [&] { ACApplicationFeature f("mail", host_break); f.create(); return f.get_error_type(); }},
        {"feature's application", [&] { ACApplicationFeature f(host_break, "f"); f.create(); return f.get_error_type(); }},
        {"granted feature", [&] { ACGroup g("ok3"); g.add_application_feature("mail", host_break); g.create(); return g.get_error_type(); }},
        {"feature container", [&] { ACAppFeatureContainer c(host_break); return c.get_error_type(); }},
    };
    for (const Case& c : cases) {
        // Empties the log so that each case is judged by its own traffic.
        srv.log.clear();
        EXPECT_EQ(c.op(), ACC_FAILURE) << c.what;
        EXPECT_TRUE(writes().empty()) << c.what;
        // Looks at all logged requests, not just the writes, so a name that reached the server in
        // a read would be found too.
        for (const std::string& l : srv.log) EXPECT_EQ(l.find("evil"), std::string::npos) << c.what;
    }
}

}  // namespace

namespace {

// Objects that cannot be read when the answers are made (the server failing the first
// reads) answer "no" (the switch: on) and say why; the next question tries again.
TEST_F(Users, LoginAnswersRetryObjectsThatCouldNotBeRead) {
    // Makes the boot of each object fail on the test server while the objects themselves stay in
    // place, so clearing the set is enough to make them readable.
    srv.fail.insert("boot " + kUsers);
    srv.fail.insert("boot " + kRules);
    ACLoginAnswers answers;
    EXPECT_NE(answers.trouble(), "");
    EXPECT_FALSE(answers.is_superuser("ann"));
    EXPECT_FALSE(answers.is_trusted_host("h1"));
    EXPECT_TRUE(answers.access_control_switch());
    // The same answers object is asked again from here on, so a "yes" proves that it tried the
    // read anew.
    srv.fail.clear();
    EXPECT_TRUE(answers.is_superuser("ann"));
    // bob is a plain user in the fixture, so this shows that the list was really read and not that
    // everybody is now accepted.
    EXPECT_FALSE(answers.is_superuser("bob"));
    EXPECT_TRUE(answers.is_trusted_host("h1"));
    // The earlier complaint must be gone once both objects could be read.
    EXPECT_EQ(answers.trouble(), "");
}

// The login service's answers follow the tracked objects as they change, and a failed
// read does not leave them stuck at "no".
TEST_F(Users, LoginAnswersFollowTheTrackedObjects) {
    // Made once and kept through all the steps, while the changes go through separate objects; the
    // answers can only be right if they follow the tracked values.
    ACLoginAnswers answers;
    ACAccessUserList ul;
    ACAccessControlRules rules;
    // The steps build on each other: the expected flags give the state after this step and all
    // those before it, so the order of the table matters.
    struct Case {
        const char* step;
        std::function<bool()> change;
        bool bob_super, ann_super, h1_trusted, h2_trusted, switch_on;
    };
    const Case cases[] = {
        {"as found", [] { return true; }, false, true, true, false, true},
        {"bob made super user",
         [&] {
             ACNameSet n = names({"bob"});
             return ul.add_superusers(n) && ul.store();
         },
         true, true, true, false, true},
        {"h2 trusted, h1 no longer",
         [&] {
             // The addition is stored before the removal is made, so the INCLUDE and the EXCLUDE
             // of the same attribute go out in separate stores.
             ACNameSet add = names({"h2"}), gone = names({"h1"});
             return rules.add_trusted_hosts(add) && rules.store() && rules.remove_trusted_hosts(gone) &&
                    rules.store();
         },
         true, true, false, true, true},
        {"switch off",
         [&] { return rules.set_access_control_switch(AC_SWITCH_OFF) && rules.store(); },
         true, true, false, true, false},
        {"ann no longer super user",
         [&] {
             ACNameSet gone = names({"ann"});
             return ul.remove_superusers(gone) && ul.store();
         },
         true, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // Stops at a failed change, since the later rows depend on it; the message shows both
        // objects' errors because either may have caused it.
        ASSERT_TRUE(c.change()) << s(ul.get_error_string()) << " " << s(rules.get_error_string());
        EXPECT_EQ(answers.is_superuser("bob"), c.bob_super);
        EXPECT_EQ(answers.is_superuser("ann"), c.ann_super);
        EXPECT_EQ(answers.is_trusted_host("h1"), c.h1_trusted);
        EXPECT_EQ(answers.is_trusted_host("h2"), c.h2_trusted);
        EXPECT_EQ(answers.access_control_switch(), c.switch_on);
        // Empty and null names are asked at every step and must get "no", whatever the lists hold.
        EXPECT_FALSE(answers.is_superuser(""));
        EXPECT_FALSE(answers.is_superuser(nullptr));
        EXPECT_FALSE(answers.is_trusted_host(nullptr));
    }
    // The user list vanishes and comes back: "no" while it is gone, then the tracked answer.
    auto saved = srv.objects.at(kUsers);
    srv.objects.erase(kUsers);
    // The boot makes the tracked image notice the loss. bob was a super-user until now, so the
    // "no" that follows comes from the missing object.
    Image(DataUnit(kUsers.c_str()), DataUnit(), p).boot(kDefaultTimeout);
    EXPECT_FALSE(answers.is_superuser("bob"));
    // The copy was taken after the last step, so it has bob as a super-user and the final check
    // must answer "yes" again.
    srv.objects[kUsers] = saved;
    Image(DataUnit(kUsers.c_str()), DataUnit(), p).boot(kDefaultTimeout);
    EXPECT_TRUE(answers.is_superuser("bob"));
}

}  // namespace

}  // namespace acaccessuserlist_test_cases
