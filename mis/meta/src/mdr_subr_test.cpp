// Schema queries: the name-binding caches and when they are rebuilt, the derived
// queries, and the attribute and class queries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>

#include "meta_test_util.h"
#include "mis/MdrSubr.h"
#include "x721_fixture.h"

// This file's cases and helpers, apart from the other files built with it.
namespace mdr_subr_test_cases {

using metatest::Schema;
using testing::HasSubstr;

namespace {

std::string dotted(const Oid& o) {
    char b[256];
    o.format(b, sizeof b);
    return b;
}

using Pairs = std::set<std::pair<std::string, std::string>>;

// A set forgets order and repeats, so a case that cares about repeated pairs uses pair_bag(). The
// size check catches lists that do not run in parallel.
Pairs pairs(const OidArray& a, const OidArray& b) {
    Pairs p;
    EXPECT_EQ(a.size, b.size);
    for (unsigned i = 0; i < a.size && i < b.size; ++i) p.emplace(dotted(a[i]), dotted(b[i]));
    return p;
}

std::multiset<std::pair<std::string, std::string>> pair_bag(const OidArray& a, const OidArray& b) {
    std::multiset<std::pair<std::string, std::string>> p;
    for (unsigned i = 0; i < a.size && i < b.size; ++i) p.emplace(dotted(a[i]), dotted(b[i]));
    return p;
}

// A rebuild is seen as a move of the caches' stamp.
bool rebuilt_by(const std::function<void()>& change, const Oid& probe) {
    // The first query brings the caches up to date, so a later move of the stamp comes from what
    // `change` did. Its answer does not matter: freshness is checked before the class is looked
    // up.
    OidArray a, b;
    MdrSubr::get_subord_oc(probe, a, b);
    RepTime before = SubordOcElement::last_update;
    change();
    PMIException frame;
    MdrSubr::get_nb(probe, a, b);
    return !(SubordOcElement::last_update == before);
}

TEST(SchemaCaches, RebuiltExactlyAfterClassBindingOrAttributeInserts) {
    Schema s;
    s.cls("sup", 1);
    s.cls("sub", 2);
    s.attr("name", 3);
    s.binding("sub-sup", 4, 1, 2, 3);
    const Oid probe = s.oid(2);
    // The cases run in order on one schema and build on each other: the duplicate and the refused
    // class need c5 from the second case. The caches' stamp is compared with those of classes,
    // bindings and attributes, so a package or behaviour causes no rebuild, while an attribute
    // that no binding names does.
    struct Case {
        const char* what;
        std::function<void()> change;
        bool rebuild;
    } cases[] = {
        {"nothing", [] {}, false},
        {"a class", [&] { s.cls("c5", 5); }, true},
        {"an attribute nothing names", [&] { s.attr("a6", 6); }, true},
        {"a name binding", [&] { s.binding("nb7", 7, 5, 2, 3); }, true},
        {"a package", [&] { s.pkg("p8", 8, {}); }, false},
        {"a behaviour", [&] { BehaviourRepository::insert(s.doc(), "b9", s.oid(9), "text"); },
         false},
        {"a duplicate class", [&] { s.cls("c5", 5); }, false},
        {"a refused class name", [&] { s.cls("c5", 10); }, false},
        // The entry is made (and thrown away after adding its name): its kind moved on.
        {"a known class OID under a new name", [&] { s.cls("c11", 5); }, true},
        {"nothing again", [] {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(rebuilt_by(c.change, probe), c.rebuild) << c.what;
}

// The comparison is strict, so equal stamps are not recent; {1, 0} beats {0, 5} because the
// seconds settle it before the microseconds are looked at.
TEST(SchemaCaches, RecentComparesSecondsThenMicroseconds) {
    struct Case {
        RepTime a, b;
        char recent;
    } cases[] = {
        {{1, 0}, {0, 5}, 1},
        {{0, 6}, {0, 5}, 1},
        {{0, 5}, {0, 5}, 0},
        {{0, 5}, {1, 0}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(MdrSubr::recent(c.a, c.b), c.recent);
}

TEST(SchemaCaches, BindingsOfAClassAndOfItsSuperclasses) {
    Schema s;
    s.cls("container", 1);
    s.cls("base", 2);
    s.cls("derived", 3, {"base"});
    s.cls("lonely", 4);
    s.attr("id", 5);
    // The cache files this binding under base alone, so the query for derived falls back to
    // get_derived_sup_nb(), where the inferior flag lets the binding apply.
    s.binding("base-container", 10, 1, 2, 5, NBP_CREATE_OK | NBP_INFERIOR_DERIVED_CLASSES);

    PMIException frame;
    OidArray nbs, nms;
    // Direct: the binding's own subordinate.
    nbs.alloc(3);  // whatever the lists held before is replaced
    ASSERT_EQ(MdrSubr::get_nb(s.oid(2), nbs, nms), 1);
    EXPECT_EQ(pairs(nbs, nms), (Pairs{{dotted(s.oid(10)), dotted(s.oid(5))}}));
    // Through an inferior-derived binding of a superclass.
    ASSERT_EQ(MdrSubr::get_nb(s.oid(3), nbs, nms), 1);
    EXPECT_EQ(pairs(nbs, nms), (Pairs{{dotted(s.oid(10)), dotted(s.oid(5))}}));
    EXPECT_EQ(metatest::pending_kind(), NoException);
    // No binding at all.
    EXPECT_EQ(MdrSubr::get_nb(s.oid(4), nbs, nms), 0);
    // For lonely the fallback itself succeeds with empty lists, and get_nb() turns that into an
    // error.
    EXPECT_THAT(metatest::pending_reason(), HasSubstr("Failed \"nb_list.size\""));
}

TEST(SchemaCaches, SubordinatesAreDirectSuperiorsOnly) {
    Schema s;
    s.cls("sup", 1);
    s.cls("supSub", 2, {"sup"});
    s.cls("inf", 3);
    s.attr("id", 4);
    // Both bindings join superior 1 and inferior 3 and differ in their own OID, 10 against 11. The
    // cache keeps one relation for each binding, while the derived query keys its pairs by
    // inferior class.
    s.binding("inf-sup-a", 10, 1, 3, 4, NBP_SUPERIOR_DERIVED_CLASSES);
    s.binding("inf-sup-b", 11, 1, 3, 4, NBP_SUPERIOR_DERIVED_CLASSES);

    OidArray subs, nbs;
    {
        PMIException frame;
        ASSERT_EQ(MdrSubr::get_subord_oc(s.oid(1), subs, nbs), 1);
        // Two bindings of one pair: the subordinate is listed with each.
        EXPECT_EQ(pair_bag(subs, nbs), (std::multiset<std::pair<std::string, std::string>>{
                                           {dotted(s.oid(3)), dotted(s.oid(10))},
                                           {dotted(s.oid(3)), dotted(s.oid(11))}}));
    }
    {
        PMIException frame;
        // Cache elements are filed under a binding's own superior, so supSub has none, even with
        // the superior-derived flag set.
        EXPECT_EQ(MdrSubr::get_subord_oc(s.oid(2), subs, nbs), 0);
        EXPECT_THAT(metatest::pending_reason(), HasSubstr("Failed \"elem\""));
    }
    // The derived query lists the pair once, with the binding met last.
    PMIException frame;
    ASSERT_EQ(MdrSubr::get_derived_sub_nb(s.oid(2), subs, nbs), 1);
    ASSERT_EQ(subs.size, 1u);
    EXPECT_EQ(subs[0], s.oid(3));
    // The name-binding table is walked in the order of insertion.
    EXPECT_EQ(nbs[0], s.oid(11));
}

TEST(SchemaCaches, BindingWithMissingNamingAttributeIsInNoAnswer) {
    Schema s;
    s.cls("sup", 1);
    s.cls("inf", 2);
    s.binding("inf-sup", 10, 1, 2, 99, NBP_INFERIOR_DERIVED_CLASSES);
    PMIException frame;
    OidArray a, b;
    EXPECT_EQ(MdrSubr::get_subord_oc(s.oid(1), a, b), 0);
    {
        PMIException inner;
        EXPECT_EQ(MdrSubr::get_nb(s.oid(2), a, b), 0);
    }
    // The derived queries count an empty result as success, where get_nb() fails. The error from
    // get_subord_oc() is still pending in the outer frame, but collect_pairs() judges its result
    // by a frame of its own.
    EXPECT_EQ(MdrSubr::get_derived_sup_nb(s.oid(2), a, b), 1);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(MdrSubr::get_derived_sub_nb(s.oid(1), a, b), 1);
    EXPECT_EQ(a.size, 0u);
}

TEST(SchemaCaches, DerivedSubordinatesThroughBothSides) {
    Schema s;
    s.cls("sys", 1);
    s.cls("sysSub", 2, {"sys"});
    s.cls("disc", 3);
    s.cls("efd", 4, {"disc"});
    s.cls("efdSub", 5, {"efd"});
    s.cls("broken", 6, {"missing"});  // its walk fails: it is only left out
    // Superclasses are walked in order: the base is found before the missing class, or not.
    s.cls("foundFirst", 8, {"efdSub", "missing"});
    s.cls("missingFirst", 9, {"missing", "efd"});
    s.attr("id", 7);
    s.binding("disc-sys", 10, 1, 3, 7, NBP_SUPERIOR_DERIVED_CLASSES | NBP_INFERIOR_DERIVED_CLASSES);
    PMIException frame;
    OidArray subs, nbs;
    // The superior flag lets the binding apply to sysSub, which derives from sys; the inferior
    // flag then spreads it over disc and the classes whose walk reaches disc, giving 3, 4, 5 and
    // 8.
    ASSERT_EQ(MdrSubr::get_derived_sub_nb(s.oid(2), subs, nbs), 1);
    const std::string nb = dotted(s.oid(10));
    EXPECT_EQ(pairs(subs, nbs), (Pairs{{dotted(s.oid(3)), nb},
                                       {dotted(s.oid(4)), nb},
                                       {dotted(s.oid(5)), nb},
                                       {dotted(s.oid(8)), nb}}));
    EXPECT_EQ(metatest::pending_kind(), NoException);
}

TEST(SchemaCaches, DerivedQueriesSwallowTheirErrors) {
    Schema s;
    s.cls("sup", 1);
    s.cls("inf", 2);
    OCRepository* orphan = s.cls("orphan", 3, {"missing"});
    ASSERT_NE(orphan, nullptr);
    s.attr("id", 4);
    // Both classes and the attribute resolve, so each query gets to ask whether orphan derives
    // from one of the classes, which fails on the missing superclass.
    s.binding("inf-sup", 10, 1, 2, 4);
    PMIException frame;
    OidArray a, b;
    a.alloc(2);
    b.alloc(2);
    // Tracing is switched on just around the two failing queries: the message is the one place
    // where they tell what happened, as the exception itself does not leave them.
    Debug::able("mdr_info", 1, Debug::ableizer, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MdrSubr::get_derived_sup_nb(s.oid(3), a, b), 0);
    EXPECT_EQ(MdrSubr::get_derived_sub_nb(s.oid(3), a, b), 0);
    std::string out = testing::internal::GetCapturedStderr();
    Debug::able("mdr_info", 0, Debug::ableizer, nullptr);
    EXPECT_EQ(metatest::pending_kind(), NoException);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(b.size, 0u);
    EXPECT_THAT(out, HasSubstr("exception in MdrSubr::get_derived_sup_nb()"));
    EXPECT_THAT(out, HasSubstr("exception in MdrSubr::get_derived_sub_nb()"));
    // A class that is not there: 0, quietly.
    EXPECT_EQ(MdrSubr::get_derived_sup_nb(s.oid(77), a, b), 0);
    EXPECT_EQ(metatest::pending_kind(), NoException);
}

TEST(SchemaQueries, AttributesActionsAndClasses) {
    x721::load();
    PMIException frame;
    OidArray attrs;
    ASSERT_EQ(MdrSubr::get_manda_attr(x721::oc(13), attrs), 1);  // system
    std::set<std::string> got;
    for (const Oid& a : attrs) got.insert(dotted(a));
    EXPECT_EQ(got, (std::set<std::string>{dotted(x721::attr(65)), dotted(x721::attr(63)),
                                          dotted(x721::attr(4)), dotted(x721::attr(5)),
                                          dotted(x721::attr(35)), dotted(x721::attr(39))}));
    char answer = 7;
    EXPECT_EQ(MdrSubr::is_attr_in_oc(x721::oc(13), x721::attr(70), answer), 1);  // conditional
    EXPECT_EQ(answer, 1);
    // The return value says that the lookup worked and `answer` holds the result, so an attribute
    // the class lacks gives 1 with an answer of 0.
    EXPECT_EQ(MdrSubr::is_attr_in_oc(x721::oc(13), x721::attr(1), answer), 1);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(MdrSubr::validate_oc(x721::oc(4)), 1);
    OidArray all;
    ASSERT_EQ(MdrSubr::get_all_oc(all), 1);
    // The class table is shared by the whole process and may hold classes of other cases, hence a
    // lower bound.
    EXPECT_GE(all.size, 4u);

    // The standard's binding names discriminators and their subclasses under systems.
    OidArray nbs, nms;
    ASSERT_EQ(MdrSubr::get_nb(x721::oc(4), nbs, nms), 1);
    EXPECT_EQ(pairs(nbs, nms), (Pairs{{dotted(x721::nb(1)), dotted(x721::attr(1))}}));
    EXPECT_EQ(metatest::pending_kind(), NoException);
}

TEST(SchemaQueries, ClassWithoutAttributesAndMissingClass) {
    Schema s;
    s.cls("bare", 1);
    OidArray attrs;
    {
        PMIException frame;
        EXPECT_EQ(MdrSubr::get_attr(s.oid(1), attrs, 0), 1);
        EXPECT_EQ(attrs.size, 0u);
        EXPECT_EQ(MdrSubr::get_actions(s.oid(1), attrs), 1);
        char answer = 7;
        // An empty attribute list is fine for get_attr(), but is_attr_in_oc() reports it as
        // ProcessFailX, so the 0 returned here is a failure and not a plain no.
        EXPECT_EQ(MdrSubr::is_attr_in_oc(s.oid(1), s.oid(2), answer), 0);
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(metatest::pending_kind(), ProcessFailXValue);
    }
    PMIException frame;
    EXPECT_EQ(MdrSubr::validate_oc(s.oid(9)), 0);
    EXPECT_EQ(metatest::pending_kind(), InvalidXValue);
    // The reason still carries the innermost check, `r` in processed_info_of(), after
    // validate_oc() has reported its own failure on top and passed the error on to this frame.
    EXPECT_THAT(metatest::pending_reason(), HasSubstr("Failed \"r\" in ../meta/mdr_subr"));
}

TEST(SchemaQueries, ActionsOfPackagesResolveByName) {
    Schema s;
    ASSERT_NE(ActionRepository::insert(s.doc(), "act", s.oid(1), 1, Asn1Type(), Asn1Type()),
              nullptr);
    PackageRepository* p = s.pkg("p", 2, {});
    p->insert_actioninfo(s.doc(), "act");
    PackageRepository* q = s.pkg("q", 3, {});
    // The package refers to the action by name and no such action is inserted; the lookup happens
    // in get_actions(), which is where class d fails.
    q->insert_actioninfo(s.doc(), "gone");
    s.cls("c", 4, {}, {"p"});
    s.cls("d", 5, {}, {"q"});
    PMIException frame;
    OidArray acts;
    ASSERT_EQ(MdrSubr::get_actions(s.oid(4), acts), 1);
    ASSERT_EQ(acts.size, 1u);
    EXPECT_EQ(acts[0], s.oid(1));
    EXPECT_EQ(MdrSubr::get_actions(s.oid(5), acts), 0);
    EXPECT_THAT(metatest::pending_reason(), HasSubstr("ActionRepository::retrieve"));
}

}  // namespace

}  // namespace mdr_subr_test_cases
