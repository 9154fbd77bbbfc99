// Registry entries, names, templates, name bindings and class construction.
#include "mis/Registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pmi/PMIException.h"

namespace {

// Checks name lookup, class composition, attribute templates and name bindings against small
// schemas built on the spot. Schema makes attributes, actions, packages and classes under one
// document name and OID arc, and gives its classes capture as their callback. compose then hands
// the finished dictionaries to capture, which copies them into the global seen, where the test
// reads them. Since seen holds one result, its checks must come before the next compose. Many
// entries stay registered after their test, so a new test needs a document name and arc not used
// elsewhere.
std::string dotted(const Oid& o) {
    char buf[128];
    // A default Oid formats as an empty string, so "?" stands only for a failed format.
    return o.format(buf, sizeof buf) ? buf : "?";
}

// What the compose callback was handed, copied out.
struct Seen {
    struct Attr {
        std::string oid;
        uint32_t flags;
        // Indices into pkgs, in the order the packages were merged.
        std::vector<uint32_t> packages;
    };
    struct Pkg {
        std::string oid;
        // Indices into attrs, in the order the package lists its attributes, which need not be
        // ascending.
        std::vector<uint32_t> attrs;
        int mandatory;
    };
    struct Action {
        std::string oid;
        const void* arg;
    };
    std::vector<Attr> attrs;
    std::vector<Pkg> pkgs;
    std::vector<Action> actions;
    uint32_t id = 0;
    int calls = 0;
};
Seen seen;

bool capture(const Oid&, const Oid&, uint32_t id, const U32PackageInfoDict& p,
             const OidAttributeInfoDict& a, const OidAttributeGroupInfoDict& g,
             const OidActionInfoDict& c, const U32BackingStoreInfoDict& b) {
    // The loops below append, so without this reset the entries of an earlier compose would still
    // be there.
    seen = Seen();
    seen.calls = 1;
    seen.id = id;
    // No schema here defines attribute groups or backing stores, so both dictionaries must arrive
    // empty.
    EXPECT_EQ(g.count, 0u);
    EXPECT_EQ(b.count, 0u);
    for (uint32_t i = 0; i < a.count; ++i) {
        Seen::Attr x{dotted(a.elems[i].tmpl->id), a.elems[i].flags, {}};
        for (uint32_t k = 0; k < a.elems[i].packages.count; ++k)
            x.packages.push_back(a.elems[i].packages.elems[k]);
        seen.attrs.push_back(x);
    }
    for (uint32_t i = 0; i < p.count; ++i) {
        Seen::Pkg x{dotted(p.elems[i].oid), {}, p.elems[i].mandatory};
        for (uint32_t k = 0; k < p.elems[i].attrs.count; ++k)
            x.attrs.push_back(p.elems[i].attrs.elems[k]);
        seen.pkgs.push_back(x);
    }
    for (uint32_t i = 0; i < c.count; ++i)
        seen.actions.push_back({dotted(c.elems[i].oid), c.elems[i].arg});
    // True lets compose succeed; FailingCallbackFailsComposition covers the other answer.
    return true;
}

// A small schema under one document; every test uses its own document and OID arc.
struct Schema {
    const char* doc;
    std::string arc;
    explicit Schema(const char* d, const char* a) : doc(d), arc(a) {}

    // Attributes get OIDs under arm 1 of the arc, classes under 3, packages under 4 and actions
    // under 6, so numbers can be reused between kinds. With arc "1.3.9999.2", n "1" gives
    // attribute 1.3.9999.2.1.1.
    AttributeRegistry* attr(const char* label, const char* n) {
        return new AttributeRegistry(doc, label, Oid((arc + ".1." + n).c_str()),
                                     Asn1Type(AK_OCTET_STRING), F_EQUALITY);
    }
    ActionRegistry* action(const char* label, const char* n) {
        return new ActionRegistry(doc, label, Oid((arc + ".6." + n).c_str()), Asn1Type(),
                                  Asn1Type());
    }
    // A null n makes a package without an OID. The order of attrs becomes the queue order, which
    // decides the index lists seen later.
    PackageRegistry* pkg(const char* label, const char* n,
                         std::vector<std::pair<AttributeRegistry*, uint32_t>> attrs) {
        auto* p = n ? new PackageRegistry(doc, label, Oid((arc + ".4." + n).c_str()))
                    : new PackageRegistry(doc, label);
        // The new entries are not leaked: each queues itself on the package, whose destructor
        // deletes it.
        for (auto [a, props] : attrs)
            new AttributeInfoRegistry(*p, *a, props, Asn1Value(), Asn1Value(), Asn1Type(),
                                      Asn1Type());
        return p;
    }
    // Superclasses and packages are added in the order given, and the package numbers checked
    // below depend on it. The bool beside a package says whether it is mandatory.
    OCRegistry* oc(const char* label, const char* n, std::vector<OCRegistry*> supers,
                   std::vector<std::pair<PackageRegistry*, bool>> pkgs) {
        // The 7 is the id that capture receives and TablesOfTheComposedClass checks.
        auto* c = new OCRegistry(doc, label, Oid((arc + ".3." + n).c_str()), 7, 0, capture);
        for (OCRegistry* s : supers) c->add_elem(*new OCRegistryHandle(s));
        for (auto [p, m] : pkgs) c->add_elem(*new PackageRegistryHandle(p), m);
        return c;
    }
};

TEST(RegistryNames, DocLabelSplitAndForm) {
    struct Case {
        const char* name;
        const char* doc;
        const char* label;  // "(kept)" when the label buffer stays as it was
    } cases[] = {
        {"X$y", "X", "y"},
        {"X$y$z", "X", "y$z"},
        {"nodollar", "nodollar", "(kept)"},
        {"$y", "", "y"},
    };
    for (const Case& c : cases) {
        charArray d, l;
        // Seven bytes hold "(kept)" and its terminator. Filling the label beforehand shows whether
        // get_doclabel wrote to it.
        l.alloc(7);
        std::snprintf(&l[0], 7, "(kept)");
        GlobalRegistry::get_doclabel(c.name, d, l);
        EXPECT_STREQ(&d[0], c.doc) << c.name;
        EXPECT_STREQ(&l[0], c.label) << c.name;
    }
    charArray n;
    ASSERT_TRUE(GlobalRegistry::get_name("X", "y", n));
    EXPECT_STREQ(&n[0], "X$y");
    ASSERT_TRUE(GlobalRegistry::get_name(nullptr, "y", n));
    EXPECT_STREQ(&n[0], "$y");
}

// The same label is used for an attribute and a package to show that each kind has a name table of
// its own.
TEST(RegistryNames, KindsAreSeparateAndSecondOfANameWins) {
    Schema s("NAMES-DOC", "1.3.9999.1");
    AttributeRegistry* a = s.attr("same", "1");
    PackageRegistry* p1 = s.pkg("same", nullptr, {{a, AP_GET}});
    EXPECT_EQ(AttributeRegistry::retrieve("NAMES-DOC", "same"), a);
    EXPECT_EQ(PackageRegistry::retrieve("NAMES-DOC", "same"), p1);
    EXPECT_EQ(OCRegistry::retrieve("NAMES-DOC", "same"), nullptr);
    GlobalRegistry* e = nullptr;
    // Kind 9 has no table, so this call returns false without writing e. The next one searches a
    // real table and sets e to null on the miss.
    EXPECT_FALSE(GlobalRegistry::retrieve("NAMES-DOC$same", e, static_cast<RegistryType>(9)));
    EXPECT_FALSE(GlobalRegistry::retrieve("NAMES-DOC$other", e, R_PACKAGE));
    EXPECT_EQ(e, nullptr);

    // A class holding a handle on the first package keeps using it after a second
    // package of that name has replaced it in the name hash.
    OCRegistry* c = s.oc("cls", "1", {}, {{p1, true}});
    AttributeRegistry* b = s.attr("other", "2");
    PackageRegistry* p2 = s.pkg("same", nullptr, {{b, AP_GET}});
    EXPECT_EQ(PackageRegistry::retrieve("NAMES-DOC", "same"), p2);
    ASSERT_TRUE(c->compose(Oid("1.3.9999.1.99")));
    ASSERT_EQ(seen.attrs.size(), 1u);
    // This is the OID of a, held by the first package; the second package would have given
    // 1.3.9999.1.1.2.
    EXPECT_EQ(seen.attrs[0].oid, "1.3.9999.1.1.1");

    // The helper passes neither access functions nor a kind, so these are the defaults. The entry
    // has no name and no kind of its own, which keeps it out of the name tables.
    AttributeInfoRegistry* info = p1->attrs.fiq();
    EXPECT_EQ(info->afs, nullptr);
    EXPECT_EQ(info->afs_kind, 0xFFFFFFFFu);
    EXPECT_EQ(info->identity(), R_NONE);
    EXPECT_EQ(info->name.size, 0u);
}

// Class C with superclass B and packages P (mandatory) and Q (conditional); B has P2
// (mandatory). P holds x and y, Q holds y and z, P2 holds w; w < z < x < y by OID.
class WorkedExample : public ::testing::Test {
  protected:
    // Members are initialised in declaration order, so s must come first and each entry must
    // follow those it refers to.
    Schema s{"WORKED-DOC", "1.3.9999.2"};
    AttributeRegistry *w = s.attr("w", "1"), *z = s.attr("z", "2"), *x = s.attr("x", "3"),
                      *y = s.attr("y", "4");
    PackageRegistry* p2 = s.pkg("P2", "1", {{w, AP_GET}});
    PackageRegistry* p = s.pkg("P", "2", {{x, AP_GET}, {y, AP_GET}});
    PackageRegistry* q = s.pkg("Q", "3", {{y, AP_REPLACE}, {z, AP_GET}});
    OCRegistry* b = s.oc("B", "1", {}, {{p2, true}});
    OCRegistry* c = s.oc("C", "2", {b}, {{p, true}, {q, false}});
    // The next test makes the same entries afresh.
    void TearDown() override {
        // Users go before what they use: classes, then packages, then attributes. Attributes left
        // behind would keep their OIDs in the template table, and the templates of the next test
        // would not be indexed.
        delete c;
        delete b;
        for (PackageRegistry* pk : {p2, p, q}) delete pk;
        for (AttributeRegistry* at : {w, z, x, y}) delete at;
    }
};

TEST_F(WorkedExample, TablesOfTheComposedClass) {
    PMIException frame;
    ASSERT_TRUE(c->compose(Oid("1.3.9999.2.99")));
    EXPECT_EQ(cur_except, NoException);
    EXPECT_EQ(seen.id, 7u);
    std::string a = "1.3.9999.2.1.";
    // Five attribute uses give four entries, because y is in both P and Q. The table is in OID
    // order, not in the order of the packages.
    ASSERT_EQ(seen.attrs.size(), 4u);
    EXPECT_EQ(seen.attrs[0].oid, a + "1");  // w
    EXPECT_EQ(seen.attrs[1].oid, a + "2");  // z
    EXPECT_EQ(seen.attrs[2].oid, a + "3");  // x
    EXPECT_EQ(seen.attrs[3].oid, a + "4");  // y
    EXPECT_EQ(seen.attrs[0].flags, AP_GET | AP_MANDATORY);
    // z comes only from Q, which is conditional, so it is not mandatory.
    EXPECT_EQ(seen.attrs[1].flags, AP_GET);
    EXPECT_EQ(seen.attrs[2].flags, AP_GET | AP_MANDATORY);
    // y takes the union of both packages: get from P, replace from Q, and mandatory because P is.
    EXPECT_EQ(seen.attrs[3].flags, AP_GET | AP_REPLACE | AP_MANDATORY);
    // The superclass package P2 is merged first and gets number 0, then P gets 1 and Q gets 2. So
    // y lists {1, 2}.
    EXPECT_EQ(seen.attrs[3].packages, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(seen.attrs[1].packages, (std::vector<uint32_t>{2}));
    ASSERT_EQ(seen.pkgs.size(), 3u);
    EXPECT_EQ(seen.pkgs[0].oid, "1.3.9999.2.4.1");
    EXPECT_EQ(seen.pkgs[0].attrs, (std::vector<uint32_t>{0}));
    EXPECT_EQ(seen.pkgs[1].attrs, (std::vector<uint32_t>{2, 3}));
    // Q lists y before z, and y is attribute 3 while z is attribute 1. The package keeps its own
    // order although the table is sorted.
    EXPECT_EQ(seen.pkgs[2].attrs, (std::vector<uint32_t>{3, 1}));
    EXPECT_EQ(seen.pkgs[0].mandatory, 1);
    EXPECT_EQ(seen.pkgs[1].mandatory, 1);
    EXPECT_EQ(seen.pkgs[2].mandatory, 0);
    // Found by OID while it exists, not after.
    EXPECT_EQ(OCRegistry::retrieve(Oid("1.3.9999.2.3.2")), c);
    OidAttributeInfoDict dict(c->attrinfo_table, c->attrinfo_tablesz);
    ASSERT_NE(dict.lookup(Oid("1.3.9999.2.1.3")), nullptr);
    // The table points to the template inside the registry entry, not to a copy.
    EXPECT_EQ(dict.lookup(Oid("1.3.9999.2.1.3"))->tmpl, &x->tmpl);
    EXPECT_EQ(dict.lookup(Oid("1.3.9999.2.1.9")), nullptr);
}

// Rights are joined in the tables of the composed class. If the merge wrote into the shared
// package entries instead, another class using Q would gain get on y.
TEST_F(WorkedExample, MergeDoesNotWidenOtherClassesRights) {
    ASSERT_TRUE(c->compose(Oid("1.3.9999.2.99")));
    // The package entries are unchanged by C's merge ...
    EXPECT_EQ(q->attrs.fiq()->props, AP_REPLACE);
    // The second entry of P is y, which must still have get alone.
    EXPECT_EQ(p->attrs.niq(p->attrs.fiq())->props, AP_GET);
    // ... so a class that uses Q alone sees only Q's rights.
    OCRegistry* d = s.oc("D", "3", {}, {{q, false}});
    ASSERT_TRUE(d->compose(Oid("1.3.9999.2.99")));
    ASSERT_EQ(seen.attrs.size(), 2u);
    EXPECT_EQ(seen.attrs[0].oid, "1.3.9999.2.1.2");
    // Index 1 is y, since z has the smaller OID. Q is conditional here, so there is no mandatory
    // flag either.
    EXPECT_EQ(seen.attrs[1].flags, AP_REPLACE);
    EXPECT_EQ(seen.attrs[0].flags, AP_GET);
}

TEST_F(WorkedExample, DeletedClassIsNotFoundByOid) {
    OCRegistry* e = s.oc("E", "4", {b}, {});
    // E has not been composed, so construction alone makes a class known by OID.
    EXPECT_EQ(OCRegistry::retrieve(Oid("1.3.9999.2.3.4")), e);
    delete e;
    EXPECT_EQ(OCRegistry::retrieve(Oid("1.3.9999.2.3.4")), nullptr);
    EXPECT_EQ(OCRegistry::retrieve("WORKED-DOC", "E"), nullptr);
    EXPECT_EQ(OCRegistry::retrieve("WORKED-DOC", "B"), b);  // superclass untouched
}

// tp reaches D by three routes: conditional through A by way of B1 and again by way of B2, and
// mandatory from B2 itself. It must be merged once, and a single mandatory use is enough to make
// it mandatory.
TEST(ClassConstruction, DiamondMergesPackageOnceAndOrsMandatory) {
    Schema s("DIAMOND-DOC", "1.3.9999.3");
    AttributeRegistry* t = s.attr("t", "1");
    PackageRegistry* tp = s.pkg("tp", "1", {{t, AP_GET}});
    OCRegistry* a = s.oc("A", "1", {}, {{tp, false}});
    OCRegistry* b1 = s.oc("B1", "2", {a}, {});
    OCRegistry* b2 = s.oc("B2", "3", {a}, {{tp, true}});
    OCRegistry* d = s.oc("D", "4", {b1, b2}, {});
    ASSERT_TRUE(d->compose(Oid("1.3.9999.3.99")));
    ASSERT_EQ(seen.pkgs.size(), 1u);
    EXPECT_EQ(seen.pkgs[0].mandatory, 1);
    ASSERT_EQ(seen.attrs.size(), 1u);
    EXPECT_EQ(seen.attrs[0].flags, AP_GET | AP_MANDATORY);
    EXPECT_EQ(seen.attrs[0].packages, (std::vector<uint32_t>{0}));
}

TEST(ClassConstruction, SuperclassCycleFailsNamingTheClass) {
    Schema s("CYCLE-DOC", "1.3.9999.4");
    OCRegistry* e = s.oc("E", "1", {}, {});
    OCRegistry* f = s.oc("F", "2", {e}, {});
    // Closes the cycle E to F to E. It takes this extra step because F could only be built once E
    // existed.
    e->add_elem(*new OCRegistryHandle(f));
    // reg_fail does not replace an exception already recorded, so a test that expects a failure
    // works in a frame of its own.
    PMIException frame;
    EXPECT_FALSE(e->compose(Oid("1.3.9999.4.99")));
    ASSERT_EQ(cur_except, ProcessFailXValue);
    EXPECT_NE(std::string(frame.get()->reason()).find("CYCLE-DOC$E"), std::string::npos)
        << frame.get()->reason();
}

// These two do nothing; only their addresses matter, to tell which package supplied the check
// function.
void check_a(LocalMOI*, const ActionInfo*, const Asn1Value&, Callback&) {}
void check_b(LocalMOI*, const ActionInfo*, const Asn1Value&, Callback&) {}

TEST(ClassConstruction, PackageWithoutAttributesAndActionInTwoPackages) {
    Schema s("ACTION-DOC", "1.3.9999.5");
    AttributeRegistry* a = s.attr("a", "1");
    ActionRegistry* go = s.action("go", "1");
    PackageRegistry* only_actions = s.pkg("onlyActions", "1", {});
    // The address of seen serves only as a recognisable argument value.
    new ActionInfoRegistry(*only_actions, *go, check_a, nullptr, &seen);
    PackageRegistry* both = s.pkg("both", "2", {{a, AP_GET}});
    new ActionInfoRegistry(*both, *go, check_b, nullptr, nullptr);
    OCRegistry* c = s.oc("C", "1", {}, {{only_actions, true}, {both, true}});
    ASSERT_TRUE(c->compose(Oid("1.3.9999.5.99")));
    ASSERT_EQ(seen.pkgs.size(), 2u);
    EXPECT_EQ(seen.pkgs[0].oid, "");  // default record: no OID, no attributes
    EXPECT_TRUE(seen.pkgs[0].attrs.empty());
    // The package was added as mandatory, but its default record does not carry that. The record
    // still takes number 0, so the other package is number 1.
    EXPECT_EQ(seen.pkgs[0].mandatory, 0);
    EXPECT_EQ(seen.pkgs[1].attrs, (std::vector<uint32_t>{0}));
    // Both packages bring the same action, yet it is listed once, with the argument and check
    // function of the first package.
    ASSERT_EQ(seen.actions.size(), 1u);
    EXPECT_EQ(seen.actions[0].arg, &seen);  // the package merged first decides
    EXPECT_EQ(c->actioninfo_table[0].check, &check_a);

    // A class whose packages bring no attributes hands an empty attribute dictionary.
    OCRegistry* c2 = s.oc("C2", "2", {}, {{only_actions, false}});
    ASSERT_TRUE(c2->compose(Oid("1.3.9999.5.99")));
    EXPECT_TRUE(seen.attrs.empty());
    EXPECT_EQ(c2->attrinfo_table, nullptr);
}

TEST(ClassConstruction, OnlyTheDefaultAccessFunctionKindIsAccepted) {
    // Static because the entries keep its address and stay registered after the test.
    static const AttrAccessFuncs afs{};
    struct Case {
        uint32_t kind;
        bool ok;
    } cases[] = {{0xFFFFFFFFu, true}, {0, false}, {1, false}, {5, false}};
    int n = 0;
    for (const Case& k : cases) {
        // Each pass gets its own document and arc, for example "AFS-DOC-1" with 1.3.9999.6.1. n is
        // raised only in the second line, so both use the same number.
        std::string doc = "AFS-DOC-" + std::to_string(n);
        std::string arc = "1.3.9999.6." + std::to_string(n++);
        // The entries outlive this pass while doc does not, so they get a heap copy of the name.
        Schema s(strdup(doc.c_str()), arc.c_str());
        AttributeRegistry* a = s.attr("a", "1");
        // The helper cannot attach access functions, so the package starts empty and the attribute
        // is added by hand.
        PackageRegistry* p = s.pkg("p", "1", {});
        new AttributeInfoRegistry(*p, *a, AP_GET, Asn1Value(), Asn1Value(), Asn1Type(), Asn1Type(),
                                  afs, k.kind);
        OCRegistry* c = s.oc("c", "1", {}, {{p, true}});
        PMIException frame;
        // Capture starts after the entries are made, so only what compose prints is compared.
        testing::internal::CaptureStdout();
        EXPECT_EQ(c->compose(Oid("1.3.9999.6.99")), k.ok) << k.kind;
        std::string out = testing::internal::GetCapturedStdout();
        if (!k.ok) {
            EXPECT_EQ(cur_except, InvalidXValue);
            EXPECT_EQ(out, "construct_oc: illegal afs (" + doc + "$a)\n");
        }
    }
}

TEST(ClassConstruction, FailingCallbackFailsComposition) {
    Schema s("CB-DOC", "1.3.9999.7");
    auto* c = new OCRegistry(
        "CB-DOC", "c", Oid("1.3.9999.7.3.1"), 0, 0,
        [](const Oid&, const Oid&, uint32_t, const U32PackageInfoDict&, const OidAttributeInfoDict&,
           const OidAttributeGroupInfoDict&, const OidActionInfoDict&,
           const U32BackingStoreInfoDict&) { return false; });
    PMIException frame;
    EXPECT_FALSE(c->compose(Oid("1.3.9999.7.99")));
    ASSERT_EQ(cur_except, ProcessFailXValue);
    // Checks the start only, since the text goes on with the rest of the expression, the file and
    // the line. The format is the one built by reg_fail_expr.
    EXPECT_EQ(std::string(frame.get()->reason()).rfind("Failed \"callback(oid, impl, id,", 0), 0u);
}

TEST(AttributeTemplates, OneIndexedTemplatePerOid) {
    Oid id("1.3.9999.8.1.1");
    auto* first = new AttributeRegistry("TMPL-A", "a", id, Asn1Type(AK_BOOLEAN), F_EQUALITY);
    EXPECT_EQ(AttributeTmpl::find_attribute(id), &first->tmpl);
    // The same OID with another syntax still does not replace the first template; the OID alone
    // decides.
    auto* second = new AttributeRegistry("TMPL-B", "a", id, Asn1Type(AK_NULL), 0);
    EXPECT_TRUE(first->tmpl.indexed());
    EXPECT_FALSE(second->tmpl.indexed());
    EXPECT_EQ(AttributeTmpl::find_attribute(id), &first->tmpl);
    EXPECT_EQ(AttributeRegistry::retrieve("TMPL-B", "a"), second);  // registered by name
    // Deleting the unindexed template must leave the first one findable.
    delete second;
    EXPECT_EQ(AttributeTmpl::find_attribute(id), &first->tmpl);
    delete first;
    EXPECT_EQ(AttributeTmpl::find_attribute(id), nullptr);
}

TEST(NameBindings, TableChecksAndDuplicates) {
    Schema s("NB-DOC", "1.3.9999.9");
    OCRegistry* top = s.oc("top", "1", {}, {});
    OCRegistry* sup = s.oc("sup", "2", {top}, {});
    OCRegistry* derived = s.oc("derived", "3", {sup}, {});
    OCRegistry* sub = s.oc("sub", "4", {top}, {});
    Oid naming("1.3.9999.9.1.1");
    auto* nb = new NBRegistry("NB-DOC", "nb", Oid("1.3.9999.9.5.1"), *sup, *sub, naming,
                              NBP_CREATE_OK | NBP_SUPERIOR_DERIVED_CLASSES);
    ASSERT_NE(nb->nbinfo, nullptr);
    EXPECT_EQ(NameBindingInfo::find_binding(Oid("1.3.9999.9.5.1")), nb->nbinfo);
    EXPECT_TRUE(nb->nbinfo->check_sup(sup->oid, sup));
    EXPECT_TRUE(nb->nbinfo->check_sup(derived->oid, derived));
    // Derivation counts in one direction: top is an ancestor of sup, not derived from it.
    EXPECT_FALSE(nb->nbinfo->check_sup(top->oid, top));
    EXPECT_TRUE(nb->nbinfo->check_inf(sub->oid, sub));
    EXPECT_FALSE(nb->nbinfo->check_inf(derived->oid, derived));  // no inferior derivation
    // The second index is keyed by the subordinate class and leads to a queue of its bindings.
    NameBindingInfoRef* r = nb_child_table()->fetch(&sub->oid);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->bindings.fiq(), nb->nbinfo);
    // A second binding with the same identifier gets no run-time binding; the first stays.
    auto* again = new NBRegistry("NB-DOC", "nb2", Oid("1.3.9999.9.5.1"), *top, *sub, naming, 0);
    EXPECT_EQ(again->nbinfo, nullptr);
    EXPECT_EQ(NameBindingInfo::find_binding(Oid("1.3.9999.9.5.1")), nb->nbinfo);
}

}  // namespace
