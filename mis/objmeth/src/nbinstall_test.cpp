// Name-binding installation: the root rule, superiors and subordinates given by OID or by
// reference, classes that were never composed, a binding installed twice, and
// load_binding, which a module calls for each of its bindings.
#include <gtest/gtest.h>

#include <string>

#include "mis/ObjMethMOC.h"
#include "om_module.h"
#include "pmi/PMIException.h"

namespace {

// Must stay equal to kRootDocument in nbinstall.cpp: module() registers the root under this text
// and load_impl looks it up under the other.
const char* const kRootDoc = "Rec. X.660 | ISO/IEC 9834-1 : 1992";

// Composes the database-information class and registers the root class entry, as the
// root-class module does.
void module() {
    om::load();
    // The registries outlive a single test and the entry made below may be added once only, so the
    // set-up runs on the first call. Each test calls module() first and so can also run alone.
    static bool done = false;
    if (done) return;
    done = true;
    if (!ManagedObjectClass::find_class(om::oid("c.vxDbInfo"))) {
        // Catches an error from composing the class, and is emptied so that the error does not
        // show up in a later check.
        PMIException frame;
        EXPECT_TRUE(ObjMethMOC::compose_oc(om::oid("c.vxDbInfo"), om::oid("i.vxDbInfo-impl-1")));
        frame.set(nullptr);
    }
    // Left allocated for the tests that follow. Its OID is the superior that the root test expects
    // to find in the installed binding.
    new OCRegistry(kRootDoc, "root", Oid("2.9.3.2.3.999"), 0, 0, nullptr);
    om::oclass("vxNever", {"vxTop"}, {"vxTopPkg"});  // in the cache, never composed
}

// load_impl's answer: "" or the reason.
std::string install(NBRepository* nb) {
    EXPECT_NE(nb, nullptr);
    // EXPECT_NE does not stop the test, so the null case returns a text that matches none of the
    // expected answers.
    if (!nb) return "<no binding>";
    PMIException frame;
    bool ok = nb->load_impl();
    // The reason is copied into a string before the frame is cleared, since it belongs to the
    // error held there.
    std::string why = frame.get() ? frame.get()->reason() : "";
    frame.set(nullptr);
    return ok ? "" : why;
}

InfoReference ref(const char* doc, const char* label) {
    return InfoReference(doc, label);
}

// The binding refers to the root under "Some Other Doc", where nothing is registered, so it can be
// installed only if end_class swaps in the root's document.
TEST(NameBindings, RootSuperiorIsTheRootClassWhateverItsDocument) {
    module();
    NBRepository* nb = NBRepository::insert(om::D, "db-root", om::oid("n.db-root"),
                                            ref("Some Other Doc", "root"),
                                            ref(om::D, "vxDbInfo"), ref(om::D, "vxDbName"), 0);
    EXPECT_EQ(install(nb), "");
    const NameBindingInfo* info = NameBindingInfo::find_binding(om::oid("n.db-root"));
    ASSERT_NE(info, nullptr);
    // The binding was given by labels, yet the installed information holds OIDs: those of the two
    // class entries and of the attribute definition.
    EXPECT_EQ(info->superior, Oid("2.9.3.2.3.999"));
    EXPECT_EQ(info->subordinate, om::oid("c.vxDbInfo"));
    EXPECT_EQ(info->naming_attr, om::oid("a.vxDbName"));

    // Installed once only.
    EXPECT_EQ(install(nb), "OAM rejects name binding (root, vxDbInfo, vxDbName)\n");
}

// Two definitions share the OID c.twoNames, but only twoNamesToo gets a registry entry. The
// installation therefore succeeds only if the walk over the aliases does not end at twoNames.
TEST(NameBindings, SuperiorByOidIsFoundUnderItsSecondName) {
    module();
    OCRepository::insert(om::D, "twoNames", om::oid("c.twoNames"), 0);
    OCRepository::insert("VX-OMF-OTHER", "twoNamesToo", om::oid("c.twoNames"), 0);
    new OCRegistry("VX-OMF-OTHER", "twoNamesToo", om::oid("c.twoNames"), 0, 0, nullptr);
    NBRepository* nb = NBRepository::insert(om::D, "db-two", om::oid("n.db-two"),
                                            om::oid("c.twoNames"), om::oid("c.vxDbInfo"),
                                            om::oid("a.vxDbName"), 0);
    EXPECT_EQ(install(nb), "");
    ASSERT_NE(NameBindingInfo::find_binding(om::oid("n.db-two")), nullptr);
    EXPECT_EQ(NameBindingInfo::find_binding(om::oid("n.db-two"))->superior, om::oid("c.twoNames"));
}

TEST(NameBindings, RefusalsNameWhatIsMissing) {
    module();
    const std::string never = om_dotted(om::oid("c.vxNever"));
    // With by_oid set a row uses the three OIDs, otherwise the three references; the unused half
    // stays default-constructed.
    struct Case {
        const char* label;
        bool by_oid;
        InfoReference sup, sub, attr;
        Oid sup_oid, sub_oid, attr_oid;
        std::string want;
    };
    // load_impl stops at the first part it cannot find, so in each row the parts before the
    // missing one are valid. The first two rows miss the same class, vxNever, but expect different
    // texts: by OID its definition is found and only the registry entry is lacking, while by
    // reference the registry is asked directly.
    const Case cases[] = {
        {"nb-never-oid", true, {}, {}, {}, om::oid("c.vxDbInfo"), om::oid("c.vxNever"),
         om::oid("a.vxDbName"), "Inferior object class (" + never + ") has not been instantiated\n"},
        {"nb-never-ref", false, ref(om::D, "vxDbInfo"), ref(om::D, "vxNever"),
         ref(om::D, "vxDbName"), {}, {}, {},
         std::string("Couldn't find inferior object class (") + om::D +
             ":vxNever) in Registry\n"},
        {"nb-no-sup", false, ref(om::D, "noSuchClass"), ref(om::D, "vxDbInfo"),
         ref(om::D, "vxDbName"), {}, {}, {},
         std::string("Couldn't find superior object class (") + om::D +
             ":noSuchClass) in Registry\n"},
        {"nb-no-sup-oid", true, {}, {}, {}, Oid("1.3.6.1.4.1.32473.77.2.999"),
         om::oid("c.vxDbInfo"), om::oid("a.vxDbName"),
         "Couldn't find superior object class (1.3.6.1.4.1.32473.77.2.999) in metadata "
         "repository\n"},
        {"nb-no-attr", false, ref(om::D, "vxDbInfo"), ref(om::D, "vxDbInfo"),
         ref(om::D, "noSuchAttr"), {}, {}, {},
         std::string("Couldn't find naming attribute (") + om::D +
             ":noSuchAttr) in metadata repository\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The label also forms the binding's own OID, such as n.nb-no-sup, so no row meets the
        // binding of another.
        NBRepository* nb =
            c.by_oid ? NBRepository::insert(om::D, c.label, om::oid(std::string("n.") + c.label),
                                            c.sup_oid, c.sub_oid, c.attr_oid, 0)
                     : NBRepository::insert(om::D, c.label, om::oid(std::string("n.") + c.label),
                                            c.sup, c.sub, c.attr, 0);
        EXPECT_EQ(install(nb), c.want);
        // A refusal must leave nothing behind: load_impl resolves all three parts before it
        // creates the registry entry.
        EXPECT_EQ(NameBindingInfo::find_binding(om::oid(std::string("n.") + c.label)), nullptr);
    }
}

// Both bindings have vxDbInfo as superior, and the first has it as subordinate too; one class may
// stand at both ends.
TEST(NameBindings, LoadBindingInstallsOnceAndNamesWhatItCannotLoad) {
    module();
    NBRepository::insert(om::D, "db-load", om::oid("n.db-load"), ref(om::D, "vxDbInfo"),
                         ref(om::D, "vxDbInfo"), ref(om::D, "vxDbName"), 0);
    NBRepository::insert(om::D, "db-load-never", om::oid("n.db-load-never"), ref(om::D, "vxDbInfo"),
                         ref(om::D, "vxNever"), ref(om::D, "vxDbName"), 0);
    struct Case {
        const char* what;
        Oid nb;
        bool ok;
        bool installed;
    };
    // The order matters: the second row repeats the OID of the first and relies on it being
    // installed by then. Calling load_impl again would give an error, so this row covers the early
    // return in load_binding.
    const Case cases[] = {
        {"in the cache: installed", om::oid("n.db-load"), true, true},
        {"installed already: left as it is, no error", om::oid("n.db-load"), true, true},
        {"subordinate never composed", om::oid("n.db-load-never"), false, false},
        {"neither cached nor served (no repository server)", Oid("1.3.6.1.4.1.32473.77.6.999"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new frame for each row, so that the reason left by one row cannot pass for that of the
        // next.
        PMIException frame;
        EXPECT_EQ(ObjMethMOC::load_binding(c.nb), c.ok);
        EXPECT_EQ(frame.get() != nullptr, !c.ok);  // a failure always leaves its reason
        frame.set(nullptr);
        EXPECT_EQ(NameBindingInfo::find_binding(c.nb) != nullptr, c.installed);
    }
}

}  // namespace
