// Class composition against the test module's cache: a class with a superclass,
// mandatory and conditional packages; every composition error as a table; class-object
// factories; the one owner of a class registry entry when the callback fails late.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mis/ObjMethMOI.h"
#include "om_module.h"
#include "pmi/PMIException.h"

namespace {

// A %s argument as the error scope's reason formatting prints it: whole.
std::string arg(const std::string& text) {
    return text;
}
// Turns a test key into the dotted text used in messages. In the keys of these tests, the letter
// before the point tells the kind: c for a class, i for an implementation, s for a secretary.
std::string dotted(const std::string& key) {
    return arg(om_dotted(om::oid(key)));
}

// Composes and answers the reason of the failure ("" on success).
std::string compose(const std::string& cls, const std::string& impl) {
    PMIException frame;
    bool ok = ObjMethMOC::compose_oc(om::oid(cls), om::oid(impl));
    // The reason is copied into a string before the frame is cleared, as the error may go with it.
    std::string why = frame.get() ? frame.get()->reason() : "";
    frame.set(nullptr);
    // Success must also leave no error behind in the frame.
    if (ok) {
        EXPECT_EQ(why, "");
    }
    // A failure without text gets a marker, so it cannot be taken for the empty string that means
    // success.
    return ok ? "" : (why.empty() ? "<no reason>" : why);
}

// Follows one class through the whole path: registry entries for itself, its superclass and its
// packages, then the class object with its completed tables.
TEST(Composition, ClassWithSuperclassAndPackagesGetsEveryAttributeAndAction) {
    om::load();
    // Class objects outlive a test, and a second composition is refused, so the class is composed
    // only if it is not there yet.
    if (!ManagedObjectClass::find_class(om::oid("c.vxDbInfo"))) {
        ASSERT_EQ(compose("c.vxDbInfo", "i.vxDbInfo-impl-1"), "");
    }
    auto* c = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(om::oid("c.vxDbInfo")));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->attrs.count, 7u);    // four of the superclass's package, three of its own
    EXPECT_EQ(c->actions.count, 2u);  // the mandatory and the conditional package's
    // Packages of the superclass and of the class itself are counted together.
    EXPECT_EQ(c->packages.count, 3u);
    ASSERT_NE(c->registry, nullptr);
    // The class object must hold the very entry that the registry finds, since deleting the object
    // is what removes the entry.
    EXPECT_EQ(c->registry, OCRegistry::retrieve(om::oid("c.vxDbInfo")));
    EXPECT_EQ(c->impl_oid, om::oid("i.vxDbInfo-impl-1"));
    for (uint32_t k = 0; k < c->attrs.count; ++k) {
        // Shows that compose_body changed the tables the class object views and not a separate
        // copy.
        EXPECT_EQ(c->attrs.elems[k].afs.fetch, &ObjMethMOC::fetch);
        EXPECT_NE(c->attrs.elems[k].secretary, nullptr);
    }
    for (uint32_t k = 0; k < c->actions.count; ++k) {
        EXPECT_EQ(c->actions.elems[k].check, &ObjMethMOC::check_action);
        EXPECT_NE(c->actions.elems[k].arg, nullptr);
    }
    // The superclass entry was registered, not composed: it has no class object.
    EXPECT_NE(OCRegistry::retrieve(om::oid("c.vxTop")), nullptr);
    EXPECT_EQ(ManagedObjectClass::find_class(om::oid("c.vxTop")), nullptr);
    // A class is composed once.
    EXPECT_NE(compose("c.vxDbInfo", "i.vxDbInfo-impl-1").find("already in the class table"),
              std::string::npos);
}

// The two functions let a case enter its definitions just before it is composed and build the
// wanted text afterwards.
struct ErrorCase {
    const char* name;
    std::function<void()> define;  // enters what the case needs
    std::string cls, impl;
    std::function<std::string()> expected;  // the start of the reason
};

// Each case uses a class label of its own, so the definitions of one case do not disturb another.
// The first two fail in compose_oc before an entry exists, the next seven in process_oc or
// process_pkg, and the last three while the entry is composed.
TEST(Composition, EachFailureNamesItsCauseAndLeavesNoClassBehind) {
    om::load();
    const std::string D = arg(om::D);
    // Gives a class an implementation that fits the four attributes of vxTopPkg and has no
    // actions, so the fault set up by the case is the only one.
    auto top_impl = [](const char* label) {
        om::impl(label, "topAttrSecty", "no-act");
    };
    const ErrorCase cases[] = {
        {"class not in the cache", [] {}, "c.eAbsent", "i.vxDbInfo-impl-1",
         [] {
             // The text names both identifiers, although the implementation does exist here.
             return "(" + dotted("c.eAbsent") + ", " + dotted("i.vxDbInfo-impl-1") +
                    ")\nUnable to find gdmo identifer in metadata repository";
         }},
        {"implementation not in the cache", [] { om::oclass("eNoImpl", {"vxTop"}, {}); },
         "c.eNoImpl", "i.eAbsentImpl",
         [] {
             return "(" + dotted("c.eNoImpl") + ", " + dotted("i.eAbsentImpl") +
                    ")\nUnable to find annotation identifer in metadata repository";
         }},
        {"missing superclass",
         [&] {
             // Base classes are handled before packages, so the sound vxTopPkg is not reached.
             om::oclass("eBadSup", {"noSuchClass"}, {"vxTopPkg"});
             top_impl("eBadSup-impl");
         },
         "c.eBadSup", "i.eBadSup-impl",
         [&] {
             return "'" + D + "':'eBadSup'\nUnable to find base class '" + D +
                    "':'noSuchClass' in metadata repository";
         }},
        {"missing mandatory package",
         [&] {
             om::oclass("eBadPkg", {}, {"noSuchPkg"});
             top_impl("eBadPkg-impl");
         },
         "c.eBadPkg", "i.eBadPkg-impl",
         [&] {
             return "'" + D + "':'eBadPkg'\nUnable to find mandatory package '" + D +
                    "':'noSuchPkg' in metadata repository";
         }},
        {"missing optional package",
         [&] {
             // The mandatory package is sound, so processing gets as far as the optional list.
             om::oclass("eBadOpt", {}, {"vxTopPkg"}, {"noSuchOpt"});
             top_impl("eBadOpt-impl");
         },
         "c.eBadOpt", "i.eBadOpt-impl",
         [&] {
             return "'" + D + "':'eBadOpt'\nUnable to find optional package '" + D +
                    "':'noSuchOpt' in metadata repository";
         }},
        {"missing attribute",
         [&] {
             // The attribute is named by the package but defined nowhere. process_pkg reports it
             // and still returns true, so the composition fails only because process_oc looks into
             // the frame.
             om::package("eGhostPkg", {"ghostAttr"});
             om::oclass("eGhost", {}, {"vxTopPkg", "eGhostPkg"});
             top_impl("eGhost-impl");
         },
         "c.eGhost", "i.eGhost-impl",
         [&] { return "'" + D + "':'eGhost' (Process package):\n'" + D + "':'eGhostPkg'\n"; }},
        {"missing action",
         [&] {
             // The empty second list means no attributes; the third one names an action that is
             // not defined.
             om::package("eGhostActPkg", {}, {"ghostAction"});
             om::oclass("eGhostAct", {}, {"vxTopPkg", "eGhostActPkg"});
             top_impl("eGhostAct-impl");
         },
         "c.eGhostAct", "i.eGhostAct-impl",
         [&] {
             return "'" + D + "':'eGhostAct' (Process package):\n'" + D + "':'eGhostActPkg'\n";
         }},
        {"missing syntax",
         [&] {
             // The attribute derives its syntax from a parent that does not exist, so the
             // attribute is found but its syntax cannot be resolved.
             AttributeRepository::insert(om::D, "eNoSyntax", om::oid("a.eNoSyntax"),
                                         InfoReference(om::D, "eNoParent"), DERIVED_ATTR, 0);
             om::package("eNoSyntaxPkg", {"eNoSyntax"});
             om::oclass("eSyntax", {}, {"vxTopPkg", "eNoSyntaxPkg"});
             top_impl("eSyntax-impl");
         },
         "c.eSyntax", "i.eSyntax-impl",
         [&] {
             return "'" + D + "':'eSyntax' (Process package):\n'" + D +
                    "':'eNoSyntaxPkg'\nUnable to find syntax in metadata repository";
         }},
        {"default value of another syntax",
         [&] {
             om::attr("eBoolAttr", AK_BOOLEAN);
             PackageRepository* p =
                 PackageRepository::insert(om::D, "eDefaultPkg", om::oid("p.eDefaultPkg"));
             // The default is text while the attribute is boolean, so conversion yields no value.
             // The initial value is empty and would have been skipped.
             p->insert_attrinfo(om::D, "eBoolAttr", AP_GET, om::text("not a boolean"),
                                Asn1Value(), Asn1Type(), Asn1Type());
             om::oclass("eDefault", {}, {"vxTopPkg", "eDefaultPkg"});
             top_impl("eDefault-impl");
         },
         "c.eDefault", "i.eDefault-impl",
         [&] {
             return "'" + D +
                    "':'eDefault' (Process package):\nFailed \"default_val = "
                    "aap->syntax.determine_real_val(aip->default_val)\"";
         }},
        {"input list shorter than the attributes",
         [&] {
             // Two names are listed, while vxTopPkg brings four attributes; the expected text
             // shows both numbers.
             om::attr_secty("eShort-attr", {"objectClass", "nameBinding"});
             // Registered, so that the case fails on the count and not on a missing registration.
             om::register_mem_attr("eShort-attr");
             om::oclass("eShort", {}, {"vxTopPkg"});
             om::impl("eShort-impl", "eShort-attr", "no-act");
         },
         "c.eShort", "i.eShort-impl",
         [] {
             return "(" + dotted("c.eShort") + ", " + dotted("i.eShort-impl") +
                    "):\nBase attribute secty input list (2) does not match metadata attribute "
                    "count (4)";
         }},
        {"attribute secretary not registered",
         [&] {
             // All four attributes are listed, so the count fits; what is left out is the
             // registration that the previous case makes.
             om::attr_secty("eUnreg-attr", {"objectClass", "nameBinding", "packages",
                                             "allomorphs"});
             om::oclass("eUnreg", {}, {"vxTopPkg"});
             om::impl("eUnreg-impl", "eUnreg-attr", "no-act");
         },
         "c.eUnreg", "i.eUnreg-impl",
         [&] {
             // The secretary's own identifier stands in front of the class and implementation
             // here.
             return "(" + dotted("s.eUnreg-attr") + "::" + dotted("c.eUnreg") + ", " +
                    dotted("i.eUnreg-impl") + "):\nOid for base attr secty '" + D +
                    "':'eUnreg-attr' not registered with platform";
         }},
        {"containment secretary not registered",
         [&] {
             // Defined in the repository but not registered with a factory. The zero in the
             // expected text is its position in the list given to the implementation.
             om::contain_secty("eUnreg-contain");
             om::oclass("eContain", {}, {"vxTopPkg"});
             om::impl("eContain-impl", "topAttrSecty", "no-act", {"eUnreg-contain"});
         },
         "c.eContain", "i.eContain-impl",
         [&] {
             return "(" + dotted("c.eContain") + ", " + dotted("i.eContain-impl") +
                    "):\nContainment secty [0] '" + D +
                    "':'eUnreg-contain' not registered with platform";
         }},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.define();
        std::string why = compose(c.cls, c.impl);
        std::string want = c.expected();
        // Only the start is compared, because a reason may go on after the wanted text, as it does
        // for the missing attribute.
        EXPECT_EQ(why.substr(0, want.size()), want);
        // Neither a class object nor a registry entry may remain, whether the entry was never made
        // or was deleted by compose_oc.
        EXPECT_EQ(ManagedObjectClass::find_class(om::oid(c.cls)), nullptr);
        EXPECT_EQ(OCRegistry::retrieve(om::oid(c.cls)), nullptr);
    }
}

// ---- class-object factories

class BoxClass : public ObjMethMOC {
  public:
    using ObjMethMOC::ObjMethMOC;
};

// The subclass adds no behaviour; its type alone lets the test see which factory made the class
// object.
ObjMethMOC* make_box_class(const ObjMethMOCArgs& a) {
    return new BoxClass(a);
}

// Takes the entry like every class object, then loses its attribute entries, so that the
// callback fails after the class object owns its registry entry.
ObjMethMOC* make_broken_class(const ObjMethMOCArgs& a) {
    auto* c = new ObjMethMOC(a);
    // The constructor has run in full, so the fault shows only when compose_body looks up the
    // first attribute's secretary and finds nothing.
    if (c->attr_tmpl) c->attr_tmpl->super_dict = OidAttrSectyInfoHdict();
    return c;
}

// Registers two factories for one class under different implementations and checks that the
// composed pair gets its own. The registrations are local objects and leave the table at the end
// of the test.
TEST(Composition, RegisteredFactoryMakesTheClassObjectOfItsPairOnly) {
    om::load();
    om::oclass("vxFactory", {}, {"vxTopPkg"});
    om::impl("vxFactory-impl", "topAttrSecty", "no-act");
    om::impl("vxFactory-other", "topAttrSecty", "no-act");
    // Another implementation of the same class is another key.
    OMSectyRegistry elsewhere(om::oid("c.vxFactory"), om::oid("i.vxFactory-other"),
                              &make_broken_class);
    OMSectyRegistry reg(om::oid("c.vxFactory"), om::oid("i.vxFactory-impl"), &make_box_class);
    EXPECT_EQ(OMSectyRegistry::find(om::oid("c.vxFactory"), om::oid("i.vxFactory-impl")), &reg);
    ASSERT_EQ(compose("c.vxFactory", "i.vxFactory-impl"), "");
    EXPECT_NE(dynamic_cast<BoxClass*>(ManagedObjectClass::find_class(om::oid("c.vxFactory"))),
              nullptr);
}

// Covers the branch of compose_oc in which the class object already owns the new entry: deleting
// the object must remove the entry too, and exactly once.
TEST(Composition, CallbackFailingAfterTakingItsEntryLeavesNeitherClassNorEntry) {
    om::load();
    om::oclass("vxLate", {}, {"vxTopPkg"});
    om::impl("vxLate-impl", "topAttrSecty", "no-act");
    OMSectyRegistry reg(om::oid("c.vxLate"), om::oid("i.vxLate-impl"), &make_broken_class);
    std::string why = compose("c.vxLate", "i.vxLate-impl");
    // The whole reason is compared here, including the line break at its end, which the message's
    // format string does not contain.
    EXPECT_EQ(why, "(" + dotted("c.vxLate") + ", " + dotted("i.vxLate-impl") +
                       "):\nError in Registry (attr)\n");
    EXPECT_EQ(ManagedObjectClass::find_class(om::oid("c.vxLate")), nullptr);
    EXPECT_EQ(OCRegistry::retrieve(om::oid("c.vxLate")), nullptr);
    // Composing again, now with the plain class object, succeeds from a clean slate.
    OMSectyRegistry plain(om::oid("c.vxLate"), om::oid("i.vxLate-impl"), nullptr);
    // The second registration has the key of the first and replaces it in the table; its null
    // function selects OMSectyRegistry::new_impl. A leftover class object would make this
    // composition fail as a duplicate.
    EXPECT_EQ(compose("c.vxLate", "i.vxLate-impl"), "");
}

TEST(Composition, DecomposeRemovesTheClassAndItsEntry) {
    om::load();
    om::oclass("vxGone", {}, {"vxTopPkg"});
    om::impl("vxGone-impl", "topAttrSecty", "no-act");
    ASSERT_EQ(compose("c.vxGone", "i.vxGone-impl"), "");
    // The second identifier is not used by decompose_oc, so an empty one will do.
    EXPECT_TRUE(ObjMethMOC::decompose_oc(om::oid("c.vxGone"), Oid()));
    EXPECT_EQ(ManagedObjectClass::find_class(om::oid("c.vxGone")), nullptr);
    EXPECT_EQ(OCRegistry::retrieve(om::oid("c.vxGone")), nullptr);
    // Catches the error of the second call, which finds no class object any more.
    PMIException frame;
    EXPECT_FALSE(ObjMethMOC::decompose_oc(om::oid("c.vxGone"), Oid()));
    // Read before the frame is cleared, while the error is still the current one.
    EXPECT_EQ(cur_except, ProcessFailXValue);
    frame.set(nullptr);
}

}  // namespace
