// The module "VX": what it registers and how its boot operations fail.
#include <gtest/gtest.h>

#include <string>

#include "mis/KwMisBoot.h"
#include "pmi/PMIException.h"

namespace {

// Gives "?" when format reports failure, so a comparison fails with a readable mismatch instead of
// reading an unset buffer.
std::string dotted(const Oid& o) {
    char buf[128];
    return o.format(buf, sizeof buf) ? buf : "?";
}

// Initialises the module on first use, whichever test comes first, and hands later callers the
// same instance.
KWr1Boot& module() {
    if (!KWr1_Boot) {
        EXPECT_NE(kwr1_init(), nullptr);
    }
    return *KWr1_Boot;
}

// get_name builds the key from "VX" and the label, and retrieve looks it up within one registry
// kind. Its result is not looked at: e starts null, so a lookup that sets nothing reads as "not
// registered".
GlobalRegistry* find(const char* label, RegistryType kind) {
    charArray n;
    GlobalRegistry::get_name("VX", label, n);
    GlobalRegistry* e = nullptr;
    GlobalRegistry::retrieve(&n[0], e, kind);
    return e;
}

// Retrieves one name binding, then expects the classes, packages and attributes behind it to be
// registered too. This proves something only while it runs before the strap test: once the whole
// module is strapped, the lookups succeed whatever retrieve did.
TEST(VxModule, ShadowBindingBootsItsDependencies) {
    KWr1Boot& m = module();
    PMIException frame;
    NBRegistry* nb = nullptr;
    ASSERT_TRUE(m.retrieve("shadow_nb_1", nb)) << (frame.get() ? frame.get()->reason() : "");
    EXPECT_EQ(nb->flags, 0x09u);
    EXPECT_EQ(dotted(nb->oid), "1.3.6.1.2.1.32473.0.4.9998");
    ASSERT_NE(nb->nbinfo, nullptr);
    EXPECT_EQ(dotted(nb->nbinfo->superior), "1.2.124.360501.3.31");
    for (const char* c : {"top", "shadow"}) EXPECT_NE(find(c, R_OC), nullptr) << c;
    for (const char* p : {"topPackage", "shadowPackage"}) EXPECT_NE(find(p, R_PACKAGE), nullptr);
    for (const char* a : {"objectClass", "shadowObjectClass", "shadowAddress", "shadowAva"})
        EXPECT_NE(find(a, R_ATTR), nullptr) << a;
    auto* shadow = static_cast<PackageRegistry*>(find("shadowPackage", R_PACKAGE));
    for (AttributeInfoRegistry* a = shadow->attrs.fiq(); a; a = shadow->attrs.niq(a)) {
        EXPECT_EQ(a->afs_kind, 0u);
        EXPECT_EQ(a->props, AP_GET | AP_MANDATORY);
    }
}

TEST(VxModule, StrapRegistersEveryDefinition) {
    KWr1Boot& m = module();
    PMIException frame;
    // Keeps what strapping prints out of the test log; the captured text is discarded.
    testing::internal::CaptureStdout();
    Boot::strap_module(&m);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cur_except, NoException) << (frame.get() ? frame.get()->reason() : "");
    // The loops below address these rows by position, so the order must match the indexes 0, 1, 3,
    // 4 and 5. R_ACTION at index 2 has no loop: its got stays 0, which is the wanted count.
    struct Kind {
        RegistryType kind;
        int want;
        int got = 0;
    } kinds[] = {{R_OID, 16}, {R_ATTR, 8}, {R_ACTION, 0}, {R_PACKAGE, 4}, {R_OC, 5}, {R_NB, 3}};
    // A null label ends each table. A definition that failed to register lowers the count (15 of
    // 16 OIDs), and a row added to a table raises it, so want has to change along with the tables.
    for (const OIDDesc* d = KWr1_oids; d->label; ++d) kinds[0].got += find(d->label, R_OID) != 0;
    for (const AttrDesc* d = KWr1_attrs; d->label; ++d) kinds[1].got += find(d->label, R_ATTR) != 0;
    for (const PackageDesc* d = KWr1_packages; d->label; ++d)
        kinds[3].got += find(d->label, R_PACKAGE) != 0;
    for (const OCDesc* d = KWr1_classes; d->label; ++d) kinds[4].got += find(d->label, R_OC) != 0;
    for (const NBDesc* d = KWr1_nbs; d->label; ++d) kinds[5].got += find(d->label, R_NB) != 0;
    for (const Kind& k : kinds) EXPECT_EQ(k.got, k.want) << k.kind;
    // agentCME is a class of "VX", so both bindings that name it register.
    auto* agent = static_cast<OCRegistry*>(find("agentCME", R_OC));
    ASSERT_NE(agent, nullptr);
    // Compares pointers: the lookup by OID must reach the very entry that the lookup by name
    // found.
    EXPECT_EQ(OCRegistry::retrieve(Oid("1.2.124.360501.3.1")), agent);
    auto* shell = static_cast<OCRegistry*>(find("shellObject", R_OC));
    EXPECT_EQ(shell->std_events, 0x19u);
    EXPECT_EQ(shell->id, 4u);
    EXPECT_EQ(static_cast<NBRegistry*>(find("shellObject_nb_1", R_NB))->flags, 0x2Fu);
    EXPECT_EQ(static_cast<NBRegistry*>(find("agentCME_nb_1", R_NB))->flags, 0u);
    auto* cme = static_cast<AttributeRegistry*>(find("cmeID", R_ATTR));
    EXPECT_EQ(cme->syntax.kind() == AK_OBJECT_IDENTIFIER ||
                  cme->syntax.base_kind() == AK_OBJECT_IDENTIFIER,
              true);
    EXPECT_EQ(AttributeTmpl::find_attribute(Oid("1.2.124.360501.1.20")), &cme->tmpl);
}

TEST(VxModule, ClassesComposeThroughTheirCallbacks) {
    KWr1Boot& m = module();
    PMIException frame;
    OCRegistry* shell = nullptr;
    ASSERT_TRUE(m.retrieve("shellObject", shell));
    ASSERT_TRUE(shell->compose(Oid("1.3.6.1.2.1.32473.0.9")));
    ASSERT_EQ(shell->attrinfo_tablesz, 4u);  // objectClass from top and the three of the shell
    ASSERT_EQ(shell->packageinfo_tablesz, 2u);
    // root is composed by the object-method class, which is not built yet.
    OCRegistry* root = nullptr;
    // Retrieving root succeeds although composing it fails, as the two are separate steps.
    ASSERT_TRUE(m.retrieve("root", root));
    EXPECT_FALSE(root->compose(Oid("1.3.6.1.2.1.32473.0.9")));
    EXPECT_EQ(cur_except, ProcessFailXValue);
    EXPECT_NE(std::string(frame.get()->reason()).find("class composition not built yet"),
              std::string::npos);
}

// Each index is the first one past its table, so 8, 3, 4 and 5 equal the attribute, binding,
// package and class counts of the strap test and move with them.
TEST(VxModule, IndexesPastTheTablesAndActions) {
    KWr1Boot& m = module();
    struct Case {
        const char* what;
        bool (*call)(KWr1Boot&);
    } cases[] = {
        {"attr 8", [](KWr1Boot& k) { return k.boot_attr(8, "x"); }},
        {"nb 3", [](KWr1Boot& k) { return k.boot_nb(3, "x"); }},
        {"package 4", [](KWr1Boot& k) { return k.boot_package(4, "x"); }},
        {"class 5", [](KWr1Boot& k) { return k.boot_class(5, "x"); }},
    };
    for (const Case& c : cases) {
        // A fresh frame for each case keeps the error of one call from being taken for that of the
        // next.
        PMIException frame;
        EXPECT_FALSE(c.call(m)) << c.what;
        EXPECT_EQ(cur_except, InvalidXValue) << c.what;
    }
    PMIException frame;
    // The module has no actions, and boot_action accepts an index without raising an error, unlike
    // the four calls above.
    EXPECT_TRUE(m.boot_action(0, "anything"));
    EXPECT_TRUE(m.boot_action(7, "anything"));
    EXPECT_EQ(cur_except, NoException);
    EXPECT_EQ(Boot::find_module("VX"), &m);
}

}  // namespace
