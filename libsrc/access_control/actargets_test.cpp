// Targets objects: the defaults of a new object, the value texts of the lists, the scope
// both ways, single-entry edits, the kind fixed by the first facade, the event
// discriminator, removal from rules on destroy, and the container.
#include "ac_kinds_support.h"
#include "actargets_impl.h"
#include "pmi/acrule.h"
#include "pmi/actargetscontainer.h"

using namespace actest;

namespace {

// Adds a look at the text an attribute has in the object's image, so that a setter can be checked
// without create() or store(). The cast holds for both kinds, as each implementation made by these
// facades is an ACTargetsImpl or derives from it.
struct Targets : KindsFixture {
    std::string pending(ACTargets& t, const char* attr) {
        return hi_str(static_cast<ACTargetsImpl*>(t.get_impl())->get_image().get_set_str(DataUnit(attr), 0));
    }
};

// Both kinds start from the same presets, apart from the discriminator, and create() uses the
// class name that belongs to the kind.
TEST_F(Targets, NewObjectsCarryTheDefaults) {
    ACTargets t("plain");
    ACVXTargets vx("withDiscriminator");
    ASSERT_EQ(t.get_error_type(), ACC_OK);
    // The casts give the list one element type; the addresses of two different classes would not
    // deduce to a common one.
    for (ACTargets* x : {static_cast<ACTargets*>(&t), static_cast<ACTargets*>(&vx)}) {
        EXPECT_EQ(pending(*x, "managedObjectClasses"), "{}");
        EXPECT_EQ(pending(*x, "managedObjectInstances"), "{}");
        EXPECT_EQ(pending(*x, "scope"), "0");
        EXPECT_EQ(pending(*x, "filter"), "and:{}");
        EXPECT_EQ(pending(*x, "operationsList"), "{}");
        EXPECT_TRUE(x->get_moc_list().isEmpty());
        EXPECT_EQ(x->get_scope(), ACScope());
        EXPECT_EQ(s(x->get_filter()), "and:{}");
    }
    // The plain kind has no preset for this attribute, so nothing is pending.
    EXPECT_EQ(pending(t, "eventDiscriminator"), "");
    EXPECT_EQ(pending(vx, "eventDiscriminator"), "and:{}");
    EXPECT_EQ(s(vx.get_event_discriminator()), "and:{}");
    ASSERT_TRUE(vx.create());
    EXPECT_EQ(srv.objects[targets_dn("withDiscriminator")].cls, "vxTargets");
    EXPECT_EQ(value(targets_dn("withDiscriminator"), "eventDiscriminator"), "and:{}");
}

// Checks each list and the filter twice: the text that is written, and what the getter makes of
// that text. The two differ for classes, which are stored in braces of their own, and for the
// filter, which is stored with its leading blanks but read without them.
TEST_F(Targets, ListTexts) {
    ACTargets t("t");
    struct Case {
        const char* what;
        std::function<char(ACTargets&)> set;
        const char* attr;
        std::string text;
        std::function<std::vector<std::string>(ACTargets&)> get;
        std::vector<std::string> back;
    } cases[] = {
        {"no classes", [](ACTargets& x) { auto l = rwlist({}); return x.set_moc_list(l); },
         "managedObjectClasses", "{}", [](ACTargets& x) { return v(x.get_moc_list()); }, {}},
        {"two classes", [](ACTargets& x) { auto l = rwlist({"a", "b"}); return x.set_moc_list(l); },
         "managedObjectClasses", "{{a},{b}}", [](ACTargets& x) { return v(x.get_moc_list()); }, {"a", "b"}},
        {"instances", [](ACTargets& x) { auto l = rwlist({"/s=\"1\"", "/s=\"1\"/e=\"2\""}); return x.set_moi_list(l); },
         "managedObjectInstances", "{/s=\"1\",/s=\"1\"/e=\"2\"}",
         [](ACTargets& x) { return v(x.get_moi_list()); }, {"/s=\"1\"", "/s=\"1\"/e=\"2\""}},
        {"operations", [](ACTargets& x) { auto l = rwlist({"get", "replace"}); return x.set_operations_list(l); },
         "operationsList", "{get,replace}", [](ACTargets& x) { return v(x.get_operations_list()); },
         {"get", "replace"}},
        {"filter", [](ACTargets& x) { return x.set_filter(" \n\tand:{item:present:x}"); }, "filter",
         " \n\tand:{item:present:x}", [](ACTargets& x) { return std::vector<std::string>{s(x.get_filter())}; },
         {"and:{item:present:x}"}},
    };
    // The cases share one object, which works because each writes its attribute as a whole: "two
    // classes" leaves nothing of "no classes".
    for (const Case& c : cases) {
        ASSERT_TRUE(c.set(t)) << c.what;
        EXPECT_EQ(pending(t, c.attr), c.text) << c.what;
        EXPECT_EQ(c.get(t), c.back) << c.what;
    }
    // A class element: the text from its first quote to the brace or newline after it.
    struct Name {
        const char* element;
        const char* name;
    } names[] = {
        {"plainClass", "plainClass"},
        {"{wrapped}", "wrapped"},
        {"{localForm \"x\"}", "\"x\""},
        {"a \"x\ny}", "\"x"},
        {"a \"open", "a \"open"},
    };
    // class_name is static, so these element forms can be tried without an object that stores
    // them. The last one has a quote but no closing brace and comes back unchanged.
    for (const Name& n : names) EXPECT_EQ(s(ACTargetsImpl::class_name(n.element)), n.name) << n.element;
}

// Takes scopes to text through an object, then texts to scopes through scope_of alone, since some
// of those texts are never written by set_scope.
TEST_F(Targets, ScopeBothWays) {
    struct Out {
        ACScope scope;
        const char* text;
    } out[] = {
        {{BASE_OBJECT, 7}, "0"},
        {{NTH_LEVEL, 1}, "1"},
        {{NTH_LEVEL, 3}, "individualLevels:3"},
        {{BASE_TO_NTH_LEVEL, 12}, "baseToNthLevel:12"},
        {{ALL_LEVELS, 5}, "2"},
    };
    ACTargets t("t");
    // The levels 7 and 5 in the table don't show up in the texts: for a base object and for all
    // levels the number has no part.
    for (const Out& o : out) {
        ASSERT_TRUE(t.set_scope(o.scope)) << o.text;
        EXPECT_EQ(pending(t, "scope"), o.text);
    }
    // A type that scope_text has no case for.
    EXPECT_FALSE(t.set_scope(ACScope(static_cast<MessScopeType>(4), 0)));
    EXPECT_EQ(t.get_error_type(), ACC_FAILURE);
    EXPECT_EQ(s(t.get_error_string()), "Invalid MessScopeType");
    EXPECT_EQ(pending(t, "scope"), "2");  // nothing written
    // The error would otherwise stay and make the set_scope at the end of this test return 0.
    t.reset_error();

    struct In {
        const char* text;
        ACScope scope;
    } in[] = {
        {"firstLevelOnly", {NTH_LEVEL, 1}},
        {"wholeSubtree", {ALL_LEVELS, 0}},
        {"baseObject", {BASE_OBJECT, 0}},
        {"individualLevels:3", {NTH_LEVEL, 3}},
        {"individualLevels : 4", {NTH_LEVEL, 4}},
        {"baseToNthLevel:12", {BASE_TO_NTH_LEVEL, 12}},
        {"0", {BASE_OBJECT, 0}},
        {"9", {BASE_OBJECT, 9}},
        {"garbage", {BASE_OBJECT, 0}},
        {"", {BASE_OBJECT, 0}},
    };
    // Type and level are compared one by one, so a failure names the part that is wrong. The odd
    // texts matter most here: "garbage" and the empty text must give a base object at level 0 and
    // not an error.
    for (const In& i : in) {
        ACScope got = ACTargetsImpl::scope_of(i.text);
        EXPECT_EQ(got.type, i.scope.type) << i.text;
        EXPECT_EQ(got.level, i.scope.level) << i.text;
    }
    // The same object both ways: the pending text "baseToNthLevel:6" is parsed back into the scope
    // that was set.
    ASSERT_TRUE(t.set_scope(ACScope(BASE_TO_NTH_LEVEL, 6)));
    EXPECT_EQ(t.get_scope(), ACScope(BASE_TO_NTH_LEVEL, 6));
}

// Follows single-entry edits on an object the server has, where only the change is sent, and on a
// new one, where the whole list is kept. After that come the refusals and what still works while
// an error is recorded.
TEST_F(Targets, SingleEntryEditsOnExistingAndNewObjects) {
    put(targets_dn("old"), "targets",
            {{"managedObjectClasses", "{a}"}, {"managedObjectInstances", "{/s=\"1\"}"}, {"scope", "0"},
             {"filter", "and:{}"}, {"operationsList", "{}"}});
    ACTargets old("old");
    ASSERT_TRUE(old.exists());
    // Leaves out what building the object logged, so that the four stores can be compared with the
    // whole log.
    srv.log.clear();
    ASSERT_TRUE(old.add_moc("b"));
    // Storing after each edit gives every operator a line of its own in the log and shows that the
    // one before it has not stuck: INCLUDE comes first and EXCLUDE later for the same attribute.
    ASSERT_TRUE(old.store());
    ASSERT_TRUE(old.add_moi("/s=\"2\""));
    ASSERT_TRUE(old.store());
    ASSERT_TRUE(old.remove_moc("a"));
    ASSERT_TRUE(old.store());
    ASSERT_TRUE(old.remove_moi("/s=\"1\""));
    ASSERT_TRUE(old.store());
    const std::string st = "store " + targets_dn("old") + " ";
    EXPECT_EQ(srv.log, (std::vector<std::string>{st + "managedObjectClasses INCLUDE {{b}}",
                                                 st + "managedObjectInstances INCLUDE {/s=\"2\"}",
                                                 st + "managedObjectClasses EXCLUDE {{a}}",
                                                 st + "managedObjectInstances EXCLUDE {/s=\"1\"}"}));
    ACTargets fresh("fresh");
    ASSERT_TRUE(fresh.add_moc("a"));
    // The second add has to write a again along with b, because the list is pending as one text
    // and a later write takes the place of the earlier.
    ASSERT_TRUE(fresh.add_moc("b"));
    EXPECT_EQ(pending(fresh, "managedObjectClasses"), "{{a},{b}}");

    struct Refusal {
        std::function<char(ACTargets&)> act;
        ACErrorType type;
        const char* text;
    } refusals[] = {
        {[](ACTargets& x) { return x.add_moc("a"); }, ACC_MOC_EXISTS, "MOC exists in targetsList !"},
        {[](ACTargets& x) { return x.remove_moc("z"); }, ACC_MOC_NOT_EXIST, "MOC doesn't exist in targetsList !"},
        {[](ACTargets& x) { return x.remove_moi("/s=\"9\""); }, ACC_MOI_NOT_EXIST,
         "MOI doesn't exist in targetsList !"},
    };
    // These run on the new object, whose classes a and b are only pending, so the checks are made
    // against the image and not against the server.
    for (const Refusal& r : refusals) {
        EXPECT_FALSE(r.act(fresh));
        EXPECT_EQ(fresh.get_error_type(), r.type);
        EXPECT_EQ(s(fresh.get_error_string()), r.text);
        EXPECT_TRUE(fresh.get_moc_list().isEmpty());  // sticky
        // Even a setter that has nothing to do with the failed list refuses until the reset.
        EXPECT_FALSE(fresh.set_filter("x"));
        // The discriminator is written all the same.
        ACVXTargets same("fresh");
        // This facade shares the implementation of "fresh" and so its recorded error. The call
        // succeeds nevertheless, because set_event_discriminator_text doesn't ask for an error
        // first as the other setters do.
        EXPECT_TRUE(same.set_event_discriminator("and:{}"));
        fresh.reset_error();
    }
    ASSERT_TRUE(fresh.add_moi("/s=\"1\""));
    // The first add was never stored; a pending instance is enough to make the second a duplicate.
    EXPECT_FALSE(fresh.add_moi("/s=\"1\""));
    EXPECT_EQ(fresh.get_error_type(), ACC_MOI_EXISTS);
    EXPECT_EQ(s(fresh.get_error_string()), "MOI exists in targetsList !");
}

// Opens one name through both facade types in either order. The implementation is shared, and its
// kind stays that of the first facade, which is why the discriminator methods must work on a plain
// implementation too.
TEST_F(Targets, FirstFacadeFixesTheKind) {
    ACVXTargets vx("a");
    ACTargets plain("a");
    EXPECT_EQ(vx.get_impl(), plain.get_impl());
    EXPECT_EQ(static_cast<ACTargetsImpl*>(plain.get_impl())->get_kind(), AC_TARGETS_VX);
    ACTargets p2("b");
    ACVXTargets vx2("b");
    EXPECT_EQ(p2.get_impl(), vx2.get_impl());
    // The second facade has a discriminator, yet the implementation stays plain: no
    // ACVXTargetsImpl is made for it.
    EXPECT_EQ(static_cast<ACTargetsImpl*>(vx2.get_impl())->get_kind(), AC_TARGETS_PLAIN);
    // Leading blanks, newlines and tabs go from the discriminator as read.
    ASSERT_TRUE(vx.set_event_discriminator("\t \n and:{}"));
    EXPECT_EQ(s(vx.get_event_discriminator()), "and:{}");
    // An empty text has no first character to start from and must come back empty.
    ASSERT_TRUE(vx.set_event_discriminator(""));
    EXPECT_EQ(s(vx.get_event_discriminator()), "");
}

// Destroying a targets object first takes its name out of the rules that hold it. The first
// attempt fails at r3, the second succeeds and finishes what is left.
TEST_F(Targets, DestroyTakesTheTargetsOutOfRules) {
    put(targets_dn("t"), "targets", {{"managedObjectClasses", "{}"}});
    auto rule = [&](const std::string& n, const std::string& targets) {
        put(rule_dn(n), "rule", {{"enforcementAction", "allow"}, {"initiatorsList", "{}"},
                                     {"targetsList", targets}});
    };
    rule("r1", "{" + targets_dn("t") + "," + targets_dn("u") + "}");
    rule("r2", "{" + targets_dn("u") + "}");
    rule("r3", "{" + targets_dn("t") + "}");
    {
        // A rule that cannot be stored stops the destruction; rules before it stay changed.
        srv.fail.insert("store " + rule_dn("r3"));
        ACTargets t("t");
        // r1 and r3 name t. r1 is changed and stored, then the store of r3 fails, so destroy()
        // returns 0 before the object itself is touched.
        EXPECT_FALSE(t.destroy());
        EXPECT_EQ(t.get_error_type(), ACC_FAILURE);
        EXPECT_EQ(s(t.get_error_string()), "scripted store failure");
        EXPECT_TRUE(srv.has(targets_dn("t")));
        EXPECT_EQ(value(rule_dn("r1"), "targetsList"), "{" + targets_dn("u") + "}");
        srv.fail.clear();
    }
    // The facade of the block above is gone, and with it the recorded error on which destroy()
    // would return 0 at once.
    ACTargets t("t");
    srv.log.clear();
    ASSERT_TRUE(t.destroy());
    EXPECT_FALSE(srv.has(targets_dn("t")));
    EXPECT_EQ(value(rule_dn("r3"), "targetsList"), "{}");
    EXPECT_EQ(value(rule_dn("r2"), "targetsList"), "{" + targets_dn("u") + "}");
    // The order is the point: r3 lets go before the object is destroyed. r1 was dealt with in the
    // first attempt and r2 never named t, so neither is written again.
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "store " + rule_dn("r3") + " targetsList EXCLUDE {" + targets_dn("t") + "}",
                            "destroy " + targets_dn("t")}));
}

// Covers the sharing of one container, its list as objects are added, the errors it takes over
// from an object it opens, and a missing container object.
TEST_F(Targets, Container) {
    put(targets_dn("p"), "targets");
    put(targets_dn("x"), "vxTargets");
    {
        ACTargetsContainer c;
        ACTargetsContainer again;
        EXPECT_EQ(c.get_impl(), again.get_impl());
        // Two facades cause one boot, since the second uses the implementation of the first.
        EXPECT_EQ(times("boot " + s(ACGlobal::AC_TARGETS_CONTAINER_NAME)), 1u);
        EXPECT_EQ(v(c.get_all_targets()), (std::vector<std::string>{"p", "x"}));
        ACVXTargets made("y");
        made.create();
        // An object created after the container was opened shows up without opening it again.
        EXPECT_EQ(v(c.get_all_targets()), (std::vector<std::string>{"p", "x", "y"}));
        EXPECT_EQ(c.get_targets("p").get_impl(), ACTargets("p").get_impl());
        srv.fail.insert("boot " + targets_dn("bad"));
        ACTargets bad = c.get_targets("bad");
        // The failure belongs to the object "bad", but the container records it as well, and from
        // then on gives an empty list and an object without a name.
        EXPECT_EQ(c.get_error_type(), ACC_FAILURE);
        EXPECT_EQ(s(c.get_error_string()), "scripted boot failure");
        EXPECT_TRUE(c.get_all_targets().isEmpty());
        EXPECT_EQ(s(c.get_vx_targets("p").get_object_name()), targets_dn(""));
    }
    // Done after the block has ended: a container facade still alive would share its
    // implementation with the new one, and the missing object would not be noticed.
    srv.objects.erase(s(ACGlobal::AC_TARGETS_CONTAINER_NAME));
    ACTargetsContainer missing;
    EXPECT_EQ(s(missing.get_error_string()), "targetsContainer GDMO object doesn't exist !");
    EXPECT_TRUE(missing.get_all_targets().isEmpty());
}

}  // namespace
