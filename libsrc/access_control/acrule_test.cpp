// Rules and their container: the action, the two lists of object instances as they are
// written for new and existing rules, refusals, and the container's look-ups.
#include "ac_kinds_support.h"
#include "acrule_impl.h"
#include "pmi/acrulecontainer.h"

// This file's cases and helpers, apart from the other files built with it.
namespace acrule_test_cases {

using namespace actest;

namespace {

using Rules = KindsFixture;

// A rule that the server doesn't have yet gathers its edits locally, and create() then sends both
// lists whole. Groups are given once by short name and once by distinguished name to show that
// both end up in the same form.
TEST_F(Rules, NewRuleKeepsWholeListsUntilCreate) {
    ACRule r("r1");
    ASSERT_EQ(r.get_error_type(), ACC_OK);
    EXPECT_FALSE(r.exists());
    // With nothing set, a new rule denies with a response.
    EXPECT_EQ(r.get_enforcement_action(), AC_DENY_WITH_RESPONSE);
    auto* impl = static_cast<ACRuleImpl*>(r.get_impl());
    EXPECT_TRUE(impl->get_group_list(0).isEmpty());
    EXPECT_TRUE(impl->get_targets_list(0).isEmpty());
    EXPECT_TRUE(r.add_group("staff"));
    EXPECT_TRUE(r.add_group(group_dn("admins").c_str()));  // a distinguished name counts by its value
    EXPECT_TRUE(r.add_targets("t1"));
    EXPECT_TRUE(r.set_enforcement_action(AC_ALLOW));
    // Successful edits alone send no store; the values wait for create().
    EXPECT_TRUE(srv.logged("store").empty());
    ASSERT_TRUE(r.create());
    // The stored text holds full distinguished names in the order of adding, also for "staff",
    // which was given by its short name.
    EXPECT_EQ(value(rule_dn("r1"), "initiatorsList"),
              "{" + group_dn("staff") + "," + group_dn("admins") + "}");
    EXPECT_EQ(value(rule_dn("r1"), "targetsList"), "{" + targets_dn("t1") + "}");
    EXPECT_EQ(value(rule_dn("r1"), "enforcementAction"), "allow");
    // Reading goes the other way: the distinguished names come back as short names, so callers
    // compare against "staff" and not against the stored text.
    EXPECT_EQ(v(r.get_group_list()), (std::vector<std::string>{"staff", "admins"}));
    EXPECT_EQ(v(r.get_targets_list()), (std::vector<std::string>{"t1"}));
}

// Runs the same edit on a rule the server has and on one it doesn't. The existing rule sends only
// the change, with INCLUDE for an added entry and REPLACE for a whole list, while the new rule
// holds the full list text, as there is no stored list to change.
TEST_F(Rules, ListEditsOnExistingAndNewRules) {
    put(rule_dn("old"), "rule",
            {{"enforcementAction", "allow"},
             {"initiatorsList", "{" + group_dn("staff") + "}"},
             {"targetsList", "{" + targets_dn("t1") + "}"}});
    struct Case {
        const char* what;
        std::function<char(ACRule&)> act;
        const char* attr;
        std::string old_text;  // sent for the existing rule ("OP text")
        std::string new_text;  // pending on the new rule
    } cases[] = {
        {"add group", [](ACRule& r) { return r.add_group("ops"); }, "initiatorsList",
         "INCLUDE {" + group_dn("ops") + "}", "{" + group_dn("ops") + "}"},
        {"add targets", [](ACRule& r) { return r.add_targets("t2"); }, "targetsList",
         "INCLUDE {" + targets_dn("t2") + "}", "{" + targets_dn("t2") + "}"},
        {"set groups", [](ACRule& r) { auto l = rwlist({"a", "b"}); return r.set_group_list(l); },
         "initiatorsList", "REPLACE {" + group_dn("a") + "," + group_dn("b") + "}",
         "{" + group_dn("a") + "," + group_dn("b") + "}"},
        {"set no targets", [](ACRule& r) { auto l = rwlist({}); return r.set_targets_list(l); },
         "targetsList", "REPLACE {}", "{}"},
    };
    for (const Case& c : cases) {
        ACRule existing("old");
        // Taken after the rule is built, so that only what the edit and store() log is compared.
        size_t from = srv.log.size();
        ASSERT_TRUE(c.act(existing)) << c.what;
        ASSERT_TRUE(existing.store()) << c.what;
        EXPECT_EQ(since(from), (std::vector<std::string>{"store " + rule_dn("old") + " " + c.attr + " " +
                                                         c.old_text}))
            << c.what;
        existing.revert();

        ACRule fresh("new");
        ASSERT_TRUE(c.act(fresh)) << c.what;
        // The new rule is never created here; its list text is read straight from the image.
        EXPECT_EQ(s(RWCString(hi_str(static_cast<ACRuleImpl*>(fresh.get_impl())
                                         ->get_image()
                                         .get_set_str(DataUnit(c.attr), 0)))),
                  c.new_text)
            << c.what;
    }
    // Removal sends one EXCLUDE; the operator is REPLACE again afterwards.
    ACRule r("old");
    // The earlier cases left groups a and b on the server through "set groups", so a is there to
    // be removed. Clearing the log lets the whole of it be compared below.
    srv.log.clear();
    ASSERT_TRUE(r.remove_group(group_dn("a").c_str()));
    ASSERT_TRUE(r.store());
    auto l = rwlist({"x"});
    // Sets a list straight after a removal: an operator left at EXCLUDE would take x out of the
    // stored list instead of making it the only entry.
    ASSERT_TRUE(r.set_group_list(l));
    ASSERT_TRUE(r.store());
    EXPECT_EQ(srv.log, (std::vector<std::string>{
                           "store " + rule_dn("old") + " initiatorsList EXCLUDE {" + group_dn("a") + "}",
                           "store " + rule_dn("old") + " initiatorsList REPLACE {" + group_dn("x") + "}"}));
}

// Checks the action in both directions between number and text, then the refused edits and how a
// recorded error blocks later calls until it is reset.
TEST_F(Rules, ActionsAndRefusals) {
    put(rule_dn("r"), "rule",
            {{"enforcementAction", "denyWithFalseResponse"},
             {"initiatorsList", "{" + group_dn("staff") + "}"},
             {"targetsList", "{}"}});
    ACRule r("r");
    EXPECT_EQ(r.get_enforcement_action(), AC_DENY_WITH_FALSE_RESPONSE);
    // The order is that of the enumeration's values, because the loop uses the number as index: 0
    // is "denyWithResponse" and 4 is "allow".
    const char* texts[] = {"denyWithResponse", "denyWithoutResponse", "abortAssociation",
                           "denyWithFalseResponse", "allow"};
    for (int a = 0; a < 5; ++a) {
        ASSERT_TRUE(r.set_enforcement_action(static_cast<EnforcementAction>(a)));
        EXPECT_EQ(r.get_enforcement_action(), a);
        EXPECT_EQ(s(RWCString(hi_str(static_cast<ACRuleImpl*>(r.get_impl())->get_image().get_set_str(
                      DataUnit("enforcementAction"), 0)))),
                  texts[a]);
    }
    // Out of range: false, nothing written, no error.
    EXPECT_FALSE(r.set_enforcement_action(static_cast<EnforcementAction>(5)));
    // AC_ALLOW is 4, the last value the loop set, so the refused 5 left the action as it was.
    EXPECT_EQ(r.get_enforcement_action(), AC_ALLOW);
    EXPECT_EQ(r.get_error_type(), ACC_OK);
    put(rule_dn("odd"), "rule", {{"enforcementAction", "mystery"}});
    ACRule unknown("odd");
    // A text that matches no known action reads as a denial, and without an error, so a caller
    // can't tell it from a rule that really says "denyWithResponse".
    EXPECT_EQ(unknown.get_enforcement_action(), AC_DENY_WITH_RESPONSE);
    EXPECT_EQ(unknown.get_error_type(), ACC_OK);

    // One edit that must fail, with the error type and text it must leave. "staff" appears both by
    // short name and by distinguished name, since a duplicate has to be found whichever way it is
    // written.
    struct Refusal {
        std::function<char(ACRule&)> act;
        ACErrorType type;
        const char* text;
    } refusals[] = {
        {[](ACRule& x) { return x.add_group("staff"); }, ACC_GROUP_EXISTS, "Group exists in initiatorsList !"},
        {[](ACRule& x) { return x.add_group(group_dn("staff").c_str()); }, ACC_GROUP_EXISTS,
         "Group exists in initiatorsList !"},
        {[](ACRule& x) { return x.remove_group("nobody"); }, ACC_GROUP_NOT_EXIST,
         "Group doesn't exist in initiatorsList !"},
        {[](ACRule& x) { return x.remove_targets("t9"); }, ACC_TARGETS_NOT_EXIST,
         "Targets doesn't exist in initiatorsList !"},
    };
    // Marks the log so that the last check can show that neither the refusals nor the pending add
    // sent anything.
    size_t from = srv.log.size();
    for (const Refusal& f : refusals) {
        EXPECT_FALSE(f.act(r));
        EXPECT_EQ(r.get_error_type(), f.type);
        EXPECT_EQ(s(r.get_error_string()), f.text);
        // Sticky: everything refuses until reset.
        EXPECT_FALSE(r.add_group("other"));
        // The rule still has "staff" in its list, so an empty result here means a recorded error
        // and not an empty list. Callers have to look at the error type to tell the two apart.
        EXPECT_TRUE(r.get_group_list().isEmpty());
        // Without this the next case would meet the old error and not its own.
        r.reset_error();
        EXPECT_EQ(s(r.get_error_string()), "ACC_OK");
    }
    // Nothing is stored between the two calls: the second is refused on the strength of the
    // pending entry alone.
    EXPECT_TRUE(r.add_targets("t1"));
    EXPECT_FALSE(r.add_targets("t1"));  // already pending
    EXPECT_EQ(r.get_error_type(), ACC_TARGETS_EXISTS);
    EXPECT_EQ(s(r.get_error_string()), "Targets exists in initiatorsList !");
    EXPECT_EQ(since(from), std::vector<std::string>{});
}

// Looks rules up by what they name, then breaks one rule to show how its error reaches the
// container and what the container answers until it is reset.
TEST_F(Rules, ContainerFindsRulesByGroupAndTargets) {
    auto rule = [&](const std::string& n, const std::string& groups, const std::string& targets) {
        put(rule_dn(n), "rule", {{"enforcementAction", "allow"}, {"initiatorsList", groups},
                                     {"targetsList", targets}});
    };
    // r1 is in both groups' answers, r2 only in that of "ops", and r3 only in that of "staff"; r2
    // has no targets and so must not appear for "t".
    rule("r1", "{" + group_dn("staff") + "," + group_dn("ops") + "}", "{" + targets_dn("t") + "}");
    rule("r2", "{" + group_dn("ops") + "}", "{}");
    rule("r3", "{" + group_dn("staff") + "}", "{" + targets_dn("t") + "}");
    ACRuleContainer c;
    ASSERT_EQ(c.get_error_type(), ACC_OK);
    EXPECT_EQ(v(c.get_all_rules()), (std::vector<std::string>{"r1", "r2", "r3"}));
    EXPECT_EQ(v(c.get_group_rule_list("staff")), (std::vector<std::string>{"r1", "r3"}));
    // A distinguished name finds the same rules as the short name would, as the container shortens
    // it before comparing.
    EXPECT_EQ(v(c.get_group_rule_list(group_dn("ops").c_str())), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(v(c.get_targets_rule_list("t")), (std::vector<std::string>{"r1", "r3"}));
    // Two facades of one rule share one implementation, so an edit or an error made through one is
    // seen through the other.
    EXPECT_EQ(c.get_rule("r2").get_impl(), ACRule("r2").get_impl());
    EXPECT_EQ(s(c.get_access_control_rules().get_object_name()), s(ACGlobal::ACCESS_CONTROL_RULES_NAME));
    // A rule that cannot be read ends the walk; the container keeps its error.
    srv.fail.insert("boot " + rule_dn("r2"));
    // Both r1 and r2 name "ops". r1 is read first and kept, then r2 fails, so the answer is a
    // partial list and is complete only if no error is recorded.
    EXPECT_EQ(v(c.get_group_rule_list("ops")), (std::vector<std::string>{"r1"}));
    EXPECT_EQ(c.get_error_type(), ACC_FAILURE);
    EXPECT_EQ(s(c.get_error_string()), "scripted boot failure");
    EXPECT_TRUE(c.get_all_rules().isEmpty());
    // In the error state get_rule hands out a rule with an empty name rather than the one asked
    // for.
    EXPECT_EQ(s(c.get_rule("r1").get_object_name()), rule_dn(""));
    // Both steps are needed: the reset lets the container answer again, and clearing the script
    // lets r2 be read again.
    c.reset_error();
    srv.fail.clear();
    EXPECT_EQ(c.get_all_rules().entries(), 3u);
}

// Without the rules object on the server the container is in error from its construction on, and
// its look-ups give empty lists instead of failing harder.
TEST_F(Rules, MissingRulesObject) {
    srv.objects.erase(s(ACGlobal::AC_RULE_CONTAINER_NAME));
    ACRuleContainer c;
    EXPECT_EQ(c.get_error_type(), ACC_FAILURE);
    EXPECT_EQ(s(c.get_error_string()), "accessControlRules(ruleContainer) GDMO object doesn't exist !");
    EXPECT_TRUE(c.get_group_rule_list("x").isEmpty());
    EXPECT_TRUE(c.get_all_rules().isEmpty());
}

}  // namespace

}  // namespace acrule_test_cases
