// Start-up of levels 3 and 4 with the ASN.1 modules of the standards: the module "VX"
// and the X.721 registration. Each scenario runs in a child process of its own, since
// the registries, the repository and the start-up steps are process-wide and run once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "mis/DmiReg.h"
#include "mis/InitConf.h"
#include "mis/KwMisBoot.h"
#include "mis/ModuleLoader.h"
#include "pmi/Asn1Module.h"
#include "pmi/PMIException.h"

namespace {

// Collected failures of a scenario; the child exits 1 with them on standard error.
struct Checks {
    std::ostringstream out;
    bool ok = true;
    // A failed check is noted and the scenario goes on, so one run reports every failure. Code
    // that would use a missing object must therefore guard itself after the check.
    void expect(bool c, const std::string& what) {
        if (!c) {
            ok = false;
            out << "failed: " << what << "\n";
        }
    }
    // Ends the child with the status the death tests look for: 0 only if no check failed. _Exit
    // runs no static destructors or exit handlers, so the registries are not torn down, and the
    // output is flushed by hand first.
    [[noreturn]] void finish() {
        std::fputs(out.str().c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 1);
    }
};

// Writes each byte as two hex digits and a space, so the text also ends in a space; expected
// strings must do the same. The four-byte buffer holds exactly that plus the terminator.
std::string hex(const DataUnit& du) {
    std::string s;
    char b[4];
    const unsigned char* p = du;
    for (unsigned long i = 0; i < du.size(); ++i) {
        std::snprintf(b, sizeof b, "%02X ", p[i]);
        s += b;
    }
    return s;
}

// Points the module loader at the standards' modules, replacing any value inherited from the
// environment. It must come before run_all, as the loader is a level 3 step.
void use_standards() {
    setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
}

// Finds the nth entry with this label, counting from 0. The count goes down only on a matching
// label, because && skips nth-- otherwise. Returns null when there are too few matches.
AttributeInfoRepository* entry(PackageRepository* p, const char* label, int nth = 0) {
    for (auto* a = p->attrinfo.fiq(); a; a = p->attrinfo.niq(a))
        if (std::strcmp(a->label_name(), label) == 0 && nth-- == 0) return a;
    return nullptr;
}

// Runs levels 3 and 4 with their output captured; a failing step is a failed check,
// named with its reason.
bool start_up(Checks& c) {
    // The reason of a failing step is read from this frame, so it must be open before run_all and
    // still be open when the message is built.
    PMIException frame;
    const char* failed = nullptr;
    testing::internal::CaptureStdout();
    bool ok = InitConf::run_all(4, &failed);
    // Ends the capture begun above and drops the text; gtest allows only one stdout capture at a
    // time.
    testing::internal::GetCapturedStdout();
    c.expect(ok, std::string("start-up failed at ") + (failed ? failed : "?") + ": " +
                     (frame.get() ? frame.get()->reason() : ""));
    return ok;
}

// The main scenario: runs a normal start-up, then compares the repositories with the tables in
// dmi_reg.cpp and with values written out here, so that a slip in a table is noticed as well.
void clean_start() {
    Checks c;
    use_standards();
    PMIException frame;
    start_up(c);

    // 71 attributes, by label and by OID, each with a syntax that resolves.
    c.expect(dmi_attr_count == 71, "71 attributes in the table");
    for (unsigned i = 0; i < dmi_attr_count; ++i) {
        const DmiAttr& a = dmi_attrs[i];
        c.expect(a.n == i + 1, "attribute order");
        AttributeRepository* by_label = AttributeRepository::retrieve(DMI_DOC, a.label);
        // Looking the attribute up by OID must give the very same entry as by label, which shows
        // that the two were filed together.
        AttributeRepository* by_oid =
            AttributeRepository::retrieve(Oid(("2.9.3.2.7." + std::to_string(a.n)).c_str()));
        c.expect(by_label && by_label == by_oid, std::string("attribute ") + a.label);
        if (!by_label) continue;
        c.expect(by_label->match_rule() == a.match, std::string("rules of ") + a.label);
        Asn1Type t = by_label->syntax();
        bool resolves = false;
        try {
            // A kind of AK_DEFINED_TYPE would mean that the type is still a reference to another
            // one, so it does not count as resolved. An exception during the lookup leaves the
            // result false.
            resolves = t && t.base_kind() != AK_NONE && t.base_kind() != AK_DEFINED_TYPE;
        } catch (ExceptionType* e) {
            delete e;
        }
        c.expect(resolves, std::string("syntax of ") + a.label + " (" + a.type + ") resolves");
    }
    // schedulerName once, at 67, as an ObjectInstance with equality only.
    c.expect(std::string(dmi_attrs[66].label) == "schedulerName" &&
                 std::string(dmi_attrs[66].type) == "ObjectInstance" &&
                 dmi_attrs[66].match == F_EQUALITY,
             "schedulerName");

    // 11 packages by label, the 8 with an OID also by OID.
    int by_oid = 0;
    for (unsigned i = 0; i < dmi_pkg_count; ++i) {
        PackageRepository* p = PackageRepository::retrieve(DMI_DOC, dmi_pkgs[i].label);
        c.expect(p != nullptr, std::string("package ") + dmi_pkgs[i].label);
        if (*dmi_pkgs[i].oid) {
            // Adds 1 when the OID leads to the same entry as the label. A package without an OID
            // text is skipped here and was checked by label only.
            by_oid += PackageRepository::retrieve(Oid(dmi_pkgs[i].oid)) == p;
        }
    }
    c.expect(dmi_pkg_count == 11 && by_oid == 8, "packages by OID");

    PackageRepository* disc = PackageRepository::retrieve(DMI_DOC, "discriminatorPackage");
    PackageRepository* log = PackageRepository::retrieve(DMI_DOC, "logPackage");
    PackageRepository* dur = PackageRepository::retrieve(DMI_DOC, "duration");
    // Guards the pointers used below. Skipping the block hides nothing, since a missing package
    // has already failed its check in the loop above.
    if (disc && log && dur) {
        AttributeInfoRepository* admin = entry(disc, "administrativeState");
        // The expected encoding is put together independently of identifier_value. 0C is 12: four
        // bytes for the two inner headers plus the eight letters of "unlocked", whose codes the
        // loop appends.
        std::string want = "A3 0C 13 00 80 08 ";
        for (char ch : std::string("unlocked")) {
            char b[4];
            std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned char>(ch));
            want += b;
        }
        c.expect(
            admin && hex(DataUnit(admin->default_val)) == want,
            "administrativeState default: " + (admin ? hex(DataUnit(admin->default_val)) : ""));
        c.expect(admin && admin->props == (AP_GET | AP_REPLACE), "administrativeState props");
        // Here the name is "enabled" with seven letters, hence 0B and 07. The rfind call with
        // position 0 tests only that the text starts with this header.
        AttributeInfoRepository* oper = entry(disc, "operationalState");
        c.expect(oper && hex(DataUnit(oper->default_val)).rfind("A3 0B 13 00 80 07 ", 0) == 0,
                 "operationalState default");
        // The same attribute has a default in discriminatorPackage but none in logPackage, so the
        // two entries must not share their settings.
        AttributeInfoRepository* log_admin = entry(log, "administrativeState");
        c.expect(log_admin && !log_admin->default_val, "logPackage administrativeState default");
        // Entry order is the table's.
        std::vector<std::string> order;
        for (auto* a = log->attrinfo.fiq(); a; a = log->attrinfo.niq(a))
            order.push_back(a->label_name());
        c.expect(order == std::vector<std::string>{"logId", "administrativeState",
                                                   "operationalState", "discriminatorConstruct",
                                                   "availabilityStatus", "logFullAction"},
                 "logPackage order");
        c.expect(log->notifinfo.nmq() == 5 && disc->notifinfo.nmq() == 4, "notifications");
        // Both packages give this attribute get, replace and replace-with-default, which together
        // make 7, and the same default. The defaults are built separately, so their encoded bytes
        // are compared.
        AttributeInfoRepository* dc1 = entry(disc, "discriminatorConstruct");
        AttributeInfoRepository* dc2 = entry(log, "discriminatorConstruct");
        c.expect(dc1 && dc2 && dc1->props == dc2->props && dc1->props == 7 && !!dc1->default_val &&
                     DataUnit(dc1->default_val) == DataUnit(dc2->default_val),
                 "discriminatorConstruct in both packages");
        // The two times of the duration package are opposites: startTime has permitted values and
        // no default, stopTime a default and no permitted values.
        AttributeInfoRepository* start = entry(dur, "startTime");
        AttributeInfoRepository* stop = entry(dur, "stopTime");
        c.expect(start && !start->default_val && !!start->permitted_vals,
                 "startTime: no default, GeneralizedTime permitted");
        c.expect(stop && !!stop->default_val && !stop->permitted_vals, "stopTime default");
    }

    // The module "VX" was constructed and strapped at level 4.
    c.expect(KWr1_Boot != nullptr, "VX module constructed");
    int nbs = 0;
    // The table ends with an entry whose label is null. Each name binding is looked up under its
    // label with the module prefix "VX$", and each one found adds 1.
    for (const NBDesc* d = KWr1_nbs; d->label; ++d) {
        GlobalRegistry* e = nullptr;
        nbs += GlobalRegistry::retrieve(("VX$" + std::string(d->label)).c_str(), e, R_NB);
    }
    c.expect(nbs == 3, "VX name bindings registered");
    // InformationFramework is held under both names.
    c.expect(Asn1Module::find_module_by_name(DataUnit("Information-Framework")) &&
                 Asn1Module::find_module_by_name(DataUnit("InformationFramework"))
                     .find_type(DataUnit("DistinguishedName")),
             "InformationFramework under both names");
    c.finish();
}

// An attribute with the same label and OID is already there, but with a different syntax and other
// rules. The start-up must accept it as registered and must not overwrite it.
void preexisting_discriminator_id() {
    Checks c;
    use_standards();
    PMIException frame;
    AttributeRepository* before = AttributeRepository::insert(
        DMI_DOC, "discriminatorId", Oid("2.9.3.2.7.1"), Asn1Type(AK_BOOLEAN), F_EQUALITY, 0);
    c.expect(before != nullptr, "pre-insert");
    const char* failed = nullptr;
    testing::internal::CaptureStdout();
    bool ok = InitConf::run_all(4, &failed);
    testing::internal::GetCapturedStdout();
    c.expect(ok, std::string("start-up failed at ") + (failed ? failed : ""));
    AttributeRepository* after = AttributeRepository::retrieve(DMI_DOC, "discriminatorId");
    // Comparing the pointers shows that the entry was not replaced; the next check shows that its
    // contents were not changed in place either.
    c.expect(after == before, "same entry");
    c.expect(after && after->match_rule() == F_EQUALITY && after->syntax().kind() == AK_BOOLEAN,
             "entry unchanged");
    c.expect(AttributeRepository::retrieve(DMI_DOC, "weekMask") != nullptr, "rest registered");
    c.finish();
}

// Shows how a refused attribute is reported and how far the registration still gets: no further
// attributes, but all the packages.
void failing_first_insertion() {
    Checks c;
    use_standards();
    // The label is taken under another OID: the first insertion is refused.
    AttributeRepository::insert(DMI_DOC, "discriminatorId", Oid("1.3.9997.1"), Asn1Type(AK_BOOLEAN),
                                F_EQUALITY, 0);
    PMIException frame;
    const char* failed = nullptr;
    testing::internal::CaptureStdout();
    bool ok = InitConf::run_all(4, &failed);
    testing::internal::GetCapturedStdout();
    c.expect(!ok, "start-up stops");
    c.expect(failed && std::string(failed) == "Registering DMI oids and attrs",
             std::string("failing step: ") + (failed ? failed : "none"));
    c.expect(cur_except == InvalidXValue, "InvalidX");
    // The reason must begin with the call text that dmi_load_attrsyn composed for the first row,
    // which shows that no later error has taken its place.
    std::string why = frame.get() ? frame.get()->reason() : "";
    c.expect(why.rfind("Failed \"AttributeRepository::insert(DMI_DOC, \"discriminatorId\"", 0) == 0,
             "reason names the call: " + why);
    // logId is the second row of the table, so its absence shows that the loop stopped at the
    // first. logAlarmPackage is the last package, so its presence shows that the package loop ran
    // to its end.
    c.expect(AttributeRepository::retrieve(DMI_DOC, "logId") == nullptr, "no later attribute");
    c.expect(PackageRepository::retrieve(DMI_DOC, "logAlarmPackage") != nullptr,
             "packages still registered");
    c.finish();
}

void without_modules() {
    Checks c;
    // Removed explicitly, since the child inherits the environment of whoever started the tests.
    unsetenv("VX_ASN1_MODULE_DIR");
    PMIException frame;
    const char* failed = nullptr;
    testing::internal::CaptureStdout();
    bool ok = InitConf::run_all(4, &failed);
    testing::internal::GetCapturedStdout();
    // No syntax would resolve: the loader stops the start-up, naming the setting and the
    // files, before the first attribute would fail with no word of either.
    c.expect(!ok && failed && std::string(failed) == "Loading ASN.1 modules",
             std::string("the loader fails without the modules, not ") + (failed ? failed : "no step"));
    std::string why = frame.get() ? frame.get()->reason() : "";
    c.expect(cur_except == InvalidXValue && why.rfind("VX_ASN1_MODULE_DIR is not set", 0) == 0 &&
                 why.find("X.501-1988.asn, X.227.asn, X.711.asn, X.721.asn") != std::string::npos,
             "InvalidX naming the setting and the files: " + why);
    c.expect(InitConf::last_failure().rfind("'Loading ASN.1 modules': VX_ASN1_MODULE_DIR is not set", 0) == 0,
             "the last failure names the step: " + InitConf::last_failure());
    // The loader is a level 3 step, so its failure must keep the level 4 registration from running
    // at all.
    c.expect(AttributeRepository::retrieve(DMI_DOC, "discriminatorId") == nullptr, "no attribute registered");
    c.finish();
}

// Modules already held (loaded by the program, or fetched from a repository server) stand
// in for the folder.
void modules_held_without_the_setting() {
    // Loads the modules directly from their folder, then removes the setting before the start-up.
    // The loader step must then succeed with the modules already held.
    Checks c;
    {
        // This frame covers only the loading and closes before start_up opens its own, so an error
        // from one cannot be taken for an error of the other.
        PMIException frame;
        testing::internal::CaptureStdout();
        const bool loaded = asn1_load_module_dir(VX_TEST_STANDARDS);
        testing::internal::GetCapturedStdout();
        c.expect(loaded, "the standards' modules load");
    }
    unsetenv("VX_ASN1_MODULE_DIR");
    start_up(c);
    c.expect(AttributeRepository::retrieve(DMI_DOC, "discriminatorId") != nullptr, "the attributes registered");
    c.finish();
}

// Unlike without_modules, the setting is present but leads nowhere. The loader must fail all the
// same, and its reason must name a module file it wanted.
void unreadable_module_dir() {
    Checks c;
    setenv("VX_ASN1_MODULE_DIR", "/nonexistent/vx-modules", 1);
    PMIException frame;
    const char* failed = nullptr;
    bool ok = InitConf::run_all(4, &failed);
    c.expect(!ok && failed && std::string(failed) == "Loading ASN.1 modules", "loader fails");
    std::string why = frame.get() ? frame.get()->reason() : "";
    c.expect(why.find("X.501-1988.asn") != std::string::npos, "names the file: " + why);
    c.finish();
}

// The scenario runs in a child process and passes when that exits with 0, which finish gives only
// if every check held. gtest runs suites whose names end in DeathTest before the others.
TEST(StartupDeathTest, CleanStartRegistersEverything) {
    EXPECT_EXIT(clean_start(), testing::ExitedWithCode(0), "");
}
TEST(StartupDeathTest, PreexistingDiscriminatorIdIsLeftUnchanged) {
    EXPECT_EXIT(preexisting_discriminator_id(), testing::ExitedWithCode(0), "");
}
TEST(StartupDeathTest, FailingFirstInsertionStopsStartup) {
    // Message 400 on init_error names the step.
    EXPECT_EXIT(failing_first_insertion(), testing::ExitedWithCode(0),
                "Initialization of 'Registering DMI oids and attrs' fails");
}
TEST(StartupDeathTest, WithoutModulesTheLoaderNamesTheSetting) {
    EXPECT_EXIT(without_modules(), testing::ExitedWithCode(0), "");
}
TEST(StartupDeathTest, ModulesHeldStandInForTheSetting) {
    EXPECT_EXIT(modules_held_without_the_setting(), testing::ExitedWithCode(0), "");
}
TEST(StartupDeathTest, UnreadableModuleDirectoryFailsTheLoader) {
    EXPECT_EXIT(unreadable_module_dir(), testing::ExitedWithCode(0), "");
}

// Only looks the steps up by name and runs none of them, so it needs no child process. ASSERT_NE
// ends the test at a missing step, before its pointer would be used.
TEST(StartupSteps, OrderOfTheSteps) {
    const char* names[] = {"Loading ASN.1 modules", "Registry Bootstrap", "Object Bootstrap",
                           "Registering DMI oids and attrs"};
    int levels[] = {3, 3, 4, 4};
    for (int i = 0; i < 4; ++i) {
        InitConf* s = InitConf::find(names[i]);
        ASSERT_NE(s, nullptr) << names[i];
        EXPECT_EQ(s->level(), levels[i]);
    }
}

}  // namespace
