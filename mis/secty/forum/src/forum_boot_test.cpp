// The NM-Forum library module: inactive as built, and everything it registers once a test
// constructs it.
#include <gtest/gtest.h>

#include <string>

#include "mis/ForumBoot.h"
#include "mis/KwMisBoot.h"
#include "mis/ModuleLoader.h"
#include "pmi/PMIException.h"

namespace {

// Formats an OID for comparison with a literal. If format yields nothing, the result is "?", so
// the comparison fails with a readable text.
std::string dotted(const Oid& o) {
    char buf[128];
    return o.format(buf, sizeof buf) ? buf : "?";
}

// Looks up an entry by the name that get_name forms from document and label. The result of
// retrieve is ignored because e starts as null and an unknown name leaves it so. Callers cast the
// result to a concrete registry type, so the kind they pass must match that cast.
GlobalRegistry* find(const char* doc, const char* label, RegistryType kind) {
    charArray n;
    GlobalRegistry::get_name(doc, label, n);
    GlobalRegistry* e = nullptr;
    GlobalRegistry::retrieve(&n[0], e, kind);
    return e;
}

// Gives the reason of the exception held by the frame, or an empty text if it holds none, so it
// can be streamed into an assertion that may not have an exception behind it.
std::string reason(const PMIException& f) {
    return f.get() ? f.get()->reason() : "";
}

// Runs first: nothing has constructed the module yet.
TEST(ForumModule, InactiveAsBuilt) {
    EXPECT_EQ(forum_init(), reinterpret_cast<void*>(1));
    EXPECT_EQ(Forum_Boot, nullptr);
    EXPECT_EQ(Boot::find_module("FORUM-TYPES-GDMO-1"), nullptr);
    for (const Oid* o : {&src_obj_OID, &src_obji_OID, &event_type_OID, &event_recordID_OID,
                         &attchg_nb, &enrol_nb, &deenrol_nb})
        EXPECT_EQ(o->size(), 0u);
    EXPECT_EQ(find("FORUM-TYPES-GDMO-1", "contact", R_OC), nullptr);
}

// The sieve bindings need agentCME, which only "VX" defines.
TEST(ForumModuleDeathTest, SieveBindingNeedsTheVxModule) {
    // The statement runs in a child process, so the assignment to Forum_Boot and whatever the
    // local module registers do not reach the parent. That matters because GoogleTest runs suites
    // whose names end in DeathTest ahead of the others, and InactiveAsBuilt still has to find the
    // pointer null. The outcome travels as the exit code: 0 only if boot_nb failed and the current
    // exception is InvalidXValue. _Exit leaves at once, without running the destructors of the
    // module and the frame.
    EXPECT_EXIT(
        {
            PMIException frame;
            ForumBoot m;
            Forum_Boot = &m;
            testing::internal::CaptureStdout();
            bool ok = m.boot_nb(33, "eventReportingSieve_nb_1");
            testing::internal::GetCapturedStdout();
            std::_Exit(!ok && cur_except == InvalidXValue ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Boots the module once for the whole suite. The tests share that registry and nothing is torn
// down, so an entry added or a holder filled by one test is still there for the next.
class ForumBooted : public ::testing::Test {
  protected:
    // The order counts. The ASN.1 modules are loaded first, because registering an attribute
    // parses its syntax, which can name types from them. KWr1_Boot is strapped next, since the
    // name bindings retrieve classes such as root and agentCME. The forum module comes last. It is
    // created with new and kept, because the callback uses it whenever a class is composed later.
    static void SetUpTestSuite() {
        PMIException frame;
        ASSERT_TRUE(asn1_load_module_dir(VX_TEST_STANDARDS)) << reason(frame);
        ASSERT_NE(kwr1_init(), nullptr);
        testing::internal::CaptureStdout();
        Boot::strap_module(KWr1_Boot);
        Forum_Boot = new ForumBoot;  // assigned before any class is composed
        Boot::strap_module(Forum_Boot);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(cur_except, NoException) << reason(frame);
    }
};

// Walks each description table up to its null label and counts the entries that the registry can
// find, so a definition that was skipped while booting shows up as a lower number. The expected
// counts are written out and must be raised together with the tables.
TEST_F(ForumBooted, RegistersEveryDefinition) {
    const char* doc = "FORUM-TYPES-GDMO-1";
    struct Kind {
        RegistryType kind;
        int want;
        int got;
    } k[] = {{R_OID, 118, 0},    {R_ATTR, 53, 0}, {R_ACTION, 2, 0},
             {R_PACKAGE, 38, 0}, {R_OC, 19, 0},   {R_NB, 40, 0}};
    // The double negation turns a found pointer into 1 and null into 0, so the sum counts hits.
    for (const OIDDesc* d = Forum_oids; d->label; ++d) k[0].got += !!find(doc, d->label, R_OID);
    for (const AttrDesc* d = Forum_attrs; d->label; ++d) k[1].got += !!find(doc, d->label, R_ATTR);
    for (const ActionDesc* d = Forum_actions; d->label; ++d)
        k[2].got += !!find(doc, d->label, R_ACTION);
    for (const PackageDesc* d = Forum_packages; d->label; ++d)
        k[3].got += !!find(doc, d->label, R_PACKAGE);
    for (const OCDesc* d = Forum_classes; d->label; ++d) k[4].got += !!find(doc, d->label, R_OC);
    for (const NBDesc* d = Forum_nbs; d->label; ++d) k[5].got += !!find(doc, d->label, R_NB);
    for (const Kind& x : k) EXPECT_EQ(x.got, x.want) << x.kind;

    // A sample of entries against the module's tables.
    auto* contact_id = static_cast<AttributeRegistry*>(find(doc, "contactID", R_ATTR));
    EXPECT_EQ(dotted(contact_id->oid), "1.2.124.360501.1.24");
    EXPECT_EQ(contact_id->match_flags, F_EQUALITY | F_SUBSTRINGS);
    auto* cap = static_cast<AttributeRegistry*>(find(doc, "capacityAlarmThreshold", R_ATTR));
    EXPECT_EQ(cap->match_flags, 0x1Bu);
    auto* nb = static_cast<NBRegistry*>(find(doc, "eventLog_nb_1", R_NB));
    EXPECT_EQ(nb->flags, 0x2Fu);
    EXPECT_EQ(dotted(nb->oid), "1.2.124.360501.4.36");
    EXPECT_EQ(dotted(nb->superior), "1.2.124.360501.3.1");  // agentCME of "VX"
    EXPECT_EQ(static_cast<NBRegistry*>(find(doc, "contact_nb_1", R_NB))->flags, 0x1Fu);
    EXPECT_EQ(static_cast<NBRegistry*>(find(doc, "upperTester_nb_1", R_NB))->flags, 0u);
    EXPECT_EQ(static_cast<NBRegistry*>(find(doc, "reenrolObjectEventRecord_nb_1", R_NB))->flags,
              0x10u);
    EXPECT_EQ(dotted(static_cast<NBRegistry*>(find(doc, "customer_nb_1", R_NB))->superior),
              "1.2.124.360501.3.28");  // root, through the import
    auto* sieve_pkg = static_cast<PackageRegistry*>(find(doc, "sievePackage", R_PACKAGE));
    ASSERT_EQ(sieve_pkg->attrs.nmq(), 5);
    // The first entry is administrativeState, because boot_package attaches attributes in row
    // order.
    AttributeInfoRegistry* admin = sieve_pkg->attrs.fiq();
    EXPECT_EQ(admin->props, AP_GET | AP_REPLACE | AP_MANDATORY);
    // The three bytes are the tag 0A, the length 01 and the content 00.
    EXPECT_EQ(DataUnit(admin->default_val).size(), 3u);  // ENUMERATED 0
    EXPECT_EQ(static_cast<const unsigned char*>(DataUnit(admin->default_val))[0], 0x0A);
    auto* ft = static_cast<PackageRegistry*>(find(doc, "forumTestObjectPackage", R_PACKAGE));
    ASSERT_EQ(ft->actions.nmq(), 1);
    EXPECT_EQ(ft->actions.fiq()->check, &ForumAction::check_toTrigger);
    auto* log = static_cast<OCRegistry*>(find(doc, "eventLog", R_OC));
    // 0x19 is the three-event mask of the class table. The contact class below has all five
    // events, 0xD9; the difference, 0xC0, is the add-value and remove-value bits.
    EXPECT_EQ(log->std_events, 0x19u);
    EXPECT_EQ(log->id, 12u);
    EXPECT_EQ(static_cast<OCRegistry*>(find(doc, "contact", R_OC))->std_events, 0xD9u);
}

// A boot without errors shows just that no syntax threw while it was constructed. This test also
// asks each stored syntax for its base kind, where AK_NONE would mean that no type stands behind
// the text.
TEST_F(ForumBooted, EverySyntaxParsesAndResolves) {
    for (uint32_t i = 0; i < 53; ++i) {
        auto* a = static_cast<AttributeRegistry*>(
            find("FORUM-TYPES-GDMO-1", Forum_attrs[i].label, R_ATTR));
        ASSERT_NE(a, nullptr) << Forum_attrs[i].label;
        EXPECT_NE(a->syntax.base_kind(), AK_NONE) << Forum_attrs[i].label;
    }
    // S13 names the naming types by the module's second name.
    EXPECT_EQ(Asn1Type(DataUnit(), "Information-Framework.DistinguishedName", 0).base_kind(),
              AK_SEQUENCE_OF);
}

// Composes classes of both sorts: those whose ids have a case in the callback, and contact,
// eventReportingSieve and eventLog, which take its default branch and must succeed too. The
// holders are then compared with the OIDs registered under the labels in the fill tables.
TEST_F(ForumBooted, CallbackFillsTheOidHolders) {
    PMIException frame;
    const char* classes[] = {"contact",
                             "sieve",
                             "eventRecord",
                             "attributeChangeEventRecord",
                             "deenrolObjectEventRecord",
                             "enrolObjectEventRecord",
                             "eventReportingSieve",
                             "eventLog"};
    for (const char* c : classes) {
        OCRegistry* oc = nullptr;
        ASSERT_TRUE(Forum_Boot->retrieve(c, oc)) << c;
        EXPECT_TRUE(oc->compose(Oid("1.3.6.1.2.1.32473.0.9"))) << c << ": " << reason(frame);
    }
    EXPECT_EQ(dotted(src_obj_OID), "1.2.124.360501.1.139");
    EXPECT_EQ(dotted(src_obji_OID), "1.2.124.360501.1.140");
    EXPECT_EQ(dotted(event_type_OID), "1.2.124.360501.1.40");
    EXPECT_EQ(dotted(event_recordID_OID), "1.2.124.360501.1.39");
    EXPECT_EQ(dotted(attchg_nb), "1.2.124.360501.4.3");
    EXPECT_EQ(dotted(deenrol_nb), "1.2.124.360501.4.29");
    EXPECT_EQ(dotted(enrol_nb), "1.2.124.360501.4.30");
    // The sieve: its package's five attributes plus objectClass from top.
    OCRegistry* sieve = nullptr;
    ASSERT_TRUE(Forum_Boot->retrieve("sieve", sieve));
    EXPECT_EQ(sieve->attrinfo_tablesz, 6u);
    // forumTestObject is composed by the object-method class, not built yet.
    OCRegistry* fto = nullptr;
    ASSERT_TRUE(Forum_Boot->retrieve("forumTestObject", fto));
    EXPECT_FALSE(fto->compose(Oid("1.3.6.1.2.1.32473.0.9")));
    EXPECT_EQ(cur_except, ProcessFailXValue);
}

// Each index is the first one past its table. The label "x" is not registered, but it does not
// matter here, because the bound is tested before any lookup. The lambdas capture nothing and so
// convert to plain function pointers.
TEST_F(ForumBooted, IndexesPastTheTablesAndStubs) {
    struct Case {
        const char* what;
        bool (*call)(ForumBoot&);
    } cases[] = {
        {"attr 53", [](ForumBoot& m) { return m.boot_attr(53, "x"); }},
        {"action 2", [](ForumBoot& m) { return m.boot_action(2, "x"); }},
        {"nb 40", [](ForumBoot& m) { return m.boot_nb(40, "x"); }},
        {"package 38", [](ForumBoot& m) { return m.boot_package(38, "x"); }},
        {"class 19", [](ForumBoot& m) { return m.boot_class(19, "x"); }},
    };
    for (const Case& c : cases) {
        PMIException frame;
        EXPECT_FALSE(c.call(*Forum_Boot)) << c.what;
        EXPECT_EQ(cur_except, InvalidXValue) << c.what;
    }
    // boot_oid ignores its index.
    PMIException frame;
    // The new entry stays in the shared registry. It does not disturb the counts in
    // RegistersEveryDefinition, which look up only the labels of the tables.
    EXPECT_TRUE(Forum_Boot->boot_oid(9999, "anyLabel", "1.3.9996.1"));
    auto* o = static_cast<OIDRegistry*>(find("FORUM-TYPES-GDMO-1", "anyLabel", R_OID));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(dotted(o->oid), "1.3.9996.1");
    Asn1Value arg, reply;
    ForumAction::perform_toTrigger(nullptr, nullptr, arg, reply);
    EXPECT_FALSE(reply);
    // The callback of any other class writes nothing.
    Oid before = src_obj_OID;
    // Id 3 has no case in the callback. Empty dictionaries will do, since the callback reads none
    // of them. Comparing with a copy taken just before makes the check independent of whether the
    // holder was already filled by another test.
    EXPECT_TRUE(ForumBoot::callback(Oid(), Oid(), 3, {}, {}, {}, {}, {}));
    EXPECT_EQ(dotted(src_obj_OID), dotted(before));
}

}  // namespace
