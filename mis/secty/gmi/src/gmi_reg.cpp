// The X.723 definitions the kernel is named by, entered by hand at level 4 so that the
// kernel's bootstrap finds them in the repository: the attribute subsystemId, the package
// subsystemP1, the class subsystem and the name binding subsystem-system. And the
// registration and binding helpers the "VX GMI" class modules share.
#include <new>
#include <string>

#include "mis/GmiReg.h"
#include "mis/InitConf.h"
#include "mis/MdrAccess.h"
#include "mis/MetaFlags.h"
#include "mis/ObjMethMOC.h"
#include "mis/Registry.h"
#include "mis/Top.h"
#include "pmi/Asn1Module.h"
#include "pmi/Asn1Type.h"
#include "pmi/Config.h"

namespace {

// Builds the repository entries from which the kernel instance is later named, and turns a class
// description into registered implementations. GmiInitialize runs the register_ functions in the
// order of their references: the package names the attribute, the class names the package, and the
// binding names class and attribute by OID. The class modules later pass a GmiClass to
// gmi_register_and_compose, which derives labels and OIDs from it. Functions report through the
// current error, where the innermost reason is kept because gmi_fail sets one only when none is
// present.
const char* const GLOBAL_ASN1 = "VX-GMI-ASN1";

// The type constructor throws its error as a pointer, which must end up either in the current
// error or deleted. An error that is already current is kept. The empty type returned here is what
// register_attributes tests for.
Asn1Type graphic_string() {
    try {
        return Asn1Type(DataUnit(GLOBAL_ASN1), "GraphicString", 0);
    } catch (ExceptionType* e) {
        if (!om_error_current()) PMIException::top()->set(e);
        else delete e;
        return Asn1Type();
    }
}

// The document's own module, VX-GMI-ASN1.asn beside the standards' modules, so that the
// syntaxes of its attributes (the kernel's domain among them) resolve in this server. A
// missing or unreadable file is left to the first use of such a syntax to report.
void load_gmi_module() {
    // A module that is already known is not loaded a second time.
    if (Asn1Module::find_module_by_name(DataUnit(GLOBAL_ASN1))) return;
    const char* dir = Installation::theInstallationObject.getenv("VX_ASN1_MODULE_DIR");
    if (!dir || !*dir) return;
    // With the directory "/asn1" this gives "/asn1/VX-GMI-ASN1.asn".
    std::string path = std::string(dir) + "/" + GLOBAL_ASN1 + ".asn";
    // The local frame takes the errors of the load, so that they stay apart from those of the
    // start-up step.
    PMIException frame;
    try {
        (void)Asn1Module::load_module(path.c_str());
    } catch (ExceptionType* e) {
        delete e;
    }
    // Clears what the load recorded. Without this a missing file could pass for a failure of the
    // step, since later checks look at the current error.
    frame.set(nullptr);
}

char register_attributes() {
    Asn1Type syntax = graphic_string();
    if (!syntax) return gmi_fail("Asn1Type(GLOBAL_ASN1, \"GraphicString\")", __FILE__, __LINE__);
    // F_EQUALITY is the one matching rule given. The label must stay as it is: the package below
    // and the kernel's bootstrap look the attribute up by it.
    if (!AttributeRepository::insert(GMI_DOC, "subsystemId", Oid("2.9.3.5.7.11"), syntax, F_EQUALITY, 0))
        return gmi_fail("AttributeRepository::insert(GMI_DOC, \"subsystemId\", Oid(\"2.9.3.5.7.11\"), "
                        "Asn1Type(GLOBAL_ASN1, \"GraphicString\"), F_EQUALITY, FALSE)",
                        __FILE__, __LINE__);
    return 1;
}

// These four kinds have no entries here. They return 1 because GMI_CHECK takes 0 as a failure of
// the whole step.
char register_attribute_groups() { return 1; }
char register_parameters() { return 1; }
char register_actions() { return 1; }
char register_notifications() { return 1; }

char register_packages() {
    PackageRepository* pkg;
    // The package has no identifier of its own, hence the empty Oid; the class refers to it by
    // label.
    if (!(pkg = PackageRepository::insert(GMI_DOC, "subsystemP1", Oid(), 0)))
        return gmi_fail("pkg = PackageRepository::insert(GMI_DOC, \"subsystemP1\", Oid(), FALSE)", __FILE__,
                        __LINE__);
    // AP_GET alone makes the attribute readable but not replaceable.
    if (!pkg->insert_attrinfo(GMI_DOC, "subsystemId", AP_GET, Asn1Value(), Asn1Value(), Asn1Type(), Asn1Type(),
                              0))
        return gmi_fail("pkg->insert_attrinfo(GMI_DOC, \"subsystemId\", AP_GET, Asn1Value(), Asn1Value(), "
                        "Asn1Type(), Asn1Type(), FALSE)",
                        __FILE__, __LINE__);
    return 1;
}

char register_object_classes() {
    OCRepository* oc;
    // The assignment stands inside the check, so a null result returns before oc is used below.
    GMI_CHECK(oc = OCRepository::insert(GMI_DOC, "subsystem", Oid("2.9.3.5.3.7"), STD_ENROL | STD_DEENROL, 0));
    if (!oc->insert_derived_from(DMI_DOC, "top", 0))
        return gmi_fail("oc->insert_derived_from(DMI_DOC, \"top\", FALSE)", __FILE__, __LINE__);
    if (!oc->insert_manda_pkg(GMI_DOC, "subsystemP1", 0))
        return gmi_fail("oc->insert_manda_pkg(GMI_DOC, \"subsystemP1\", FALSE)", __FILE__, __LINE__);
    return 1;
}

char register_name_bindings() {
    // The OIDs are, in order, the binding itself, the superior class system, the subordinate class
    // subsystem and the naming attribute subsystemId; the last two must equal those registered
    // above. NBP_INFERIOR_DERIVED_CLASSES extends the binding to classes derived from subsystem.
    GMI_CHECK(NBRepository::insert(GMI_DOC, "subsystem-system", Oid("2.9.3.5.6.6"), Oid("2.9.3.2.3.13"),
                                   Oid("2.9.3.5.3.7"), Oid("2.9.3.5.7.11"),
                                   NBP_CREATE_OK | NBP_DELETE_OK | NBP_DELETE_ONLY_IF_NO_CONTAINED |
                                       NBP_SUPERIOR_DERIVED_CLASSES | NBP_INFERIOR_DERIVED_CLASSES,
                                   0));
    return 1;
}

}  // namespace

// The module is loaded first because the syntax of subsystemId is built under its name. The first
// failing check ends the step, and entries made before it are not taken back.
char GmiInitialize(void*) {
    load_gmi_module();
    GMI_CHECK(register_attributes());
    GMI_CHECK(register_attribute_groups());
    GMI_CHECK(register_parameters());
    GMI_CHECK(register_actions());
    GMI_CHECK(register_notifications());
    GMI_CHECK(register_packages());
    GMI_CHECK(register_object_classes());
    GMI_CHECK(register_name_bindings());
    return 1;
}

// For vxKernel, whose OID ends in 3.4, the attribute secretary becomes "vxKernel-attr-impl-1" with
// the OID ending in 3.4.1, the action secretary ends in 3.4.2 and the implementation in 3.4.3. The
// order matters: the implementation refers to both secretaries, and the composition to the
// implementation.
char gmi_register_and_compose(const GmiClass& c) {
    const std::string C = c.oid;
    const std::string attr_impl = std::string(c.label) + "-attr-impl-1";
    const std::string action_impl = std::string(c.label) + "-action-impl-1";
    const std::string impl = std::string(c.label) + "-impl-1";
    const char* const top[] = {"objectClass", "nameBinding", "packages", "allomorphs"};

    // register_attr_secty: every attribute of the class, the X.721 four to topAttrSecty,
    // the class's own to persist-attr.
    {
        // The first array lists the attributes, the second divides them between two secretaries.
        // The kernel has three of its own, so the first holds 4 + 3 = 7 entries: 0 to 3 from
        // X.721, 4 to 6 its own.
        AttrSectyInfoRepositoryArray in;
        OCImplElementArray out;
        bool ok = in.alloc(4 + c.own_count) && out.alloc(2) && out[0].attrs.alloc(4) &&
                  out[1].attrs.alloc(c.own_count);
        if (ok) {
            for (int i = 0; i < 4; ++i) {
                in[i].name.set(DMI_DOC, top[i]);
                out[0].attrs[i].set(DMI_DOC, top[i]);
            }
            for (int i = 0; i < c.own_count; ++i) {
                in[4 + i].name.set(c.own[i].doc, c.own[i].label);
                out[1].attrs[i].set(c.own[i].doc, c.own[i].label);
            }
            out[0].secty.set(DMI_DOC, "topAttrSecty");
            out[1].secty.set(DOC_VX, "persist-attr");
            ok = AttrSectyRepository::insert(DOC_VX_GMI, attr_impl.c_str(), Oid((C + ".1").c_str()), in, out, 0);
        }
        if (!ok) return gmi_fail("register_attr_secty()", __FILE__, __LINE__);
    }
    // register_action_secty: no actions.
    {
        // The empty secretary is still entered, since the implementation below names it.
        ActionSectyInfoRepositoryArray none;
        OCImplElementArray no_routes;
        if (!ActionSectyRepository::insert(DOC_VX_GMI, action_impl.c_str(), Oid((C + ".2").c_str()), none,
                                           no_routes, 0))
            return gmi_fail("register_action_secty()", __FILE__, __LINE__);
    }
    // register_oc_impl
    {
        InfoReferenceArray contain, instance;
        // Without instances the array stays empty and no instance secretary is named. The kernel
        // is such a class: its bootstrap builds the one instance itself.
        bool ok = contain.alloc(1) && (!c.instances || instance.alloc(1));
        if (ok) {
            contain[0].set(DOC_VX, "persist-contain");
            if (c.instances) instance[0].set(DOC_VX, "persist-instance");
            ok = OCImplRepository::insert(DOC_VX_GMI, impl.c_str(), Oid((C + ".3").c_str()),
                                          InfoReference(DOC_VX_GMI, attr_impl.c_str()),
                                          InfoReference(DOC_VX_GMI, action_impl.c_str()), contain, instance, 1, 0);
        }
        if (!ok) return gmi_fail("register_oc_impl()", __FILE__, __LINE__);
    }
    // register_sectys: the framework's composite secretaries, no map.
    if (!AttrSectyRegistry::find(Oid((C + ".1").c_str())) &&
        !(new (std::nothrow) AttrSectyRegistry(Oid((C + ".1").c_str()), 0, 0, 0)))
        return gmi_fail("register_sectys()", __FILE__, __LINE__);
    // Looking first keeps a second call from making a second secretary under the same OID.
    if (!ActionSectyRegistry::find(Oid((C + ".2").c_str())) &&
        !(new (std::nothrow) ActionSectyRegistry(Oid((C + ".2").c_str()), 0, 0, 0)))
        return gmi_fail("register_sectys()", __FILE__, __LINE__);
    // An existing class is left as it is; otherwise it is composed last, from the entries made
    // above.
    if (!ManagedObjectClass::find_class(Oid(c.oid)) &&
        !ObjMethMOC::compose_oc(Oid(c.oid), Oid((C + ".3").c_str()))) {
        // Written out by hand so that the message names the class, which the macro's expression
        // text would not.
        std::string text = "ObjMethMOC::compose_oc(Oid(" + std::string(c.label) + "_MOC), Oid(" + c.label +
                           "_impl_1))";
        return gmi_fail(text.c_str(), __FILE__, __LINE__);
    }
    return 1;
}

// A binding found locally needs no request to the server; a null from the server goes to the
// caller unchanged.
NBRepository* gmi_binding(const Oid& nb) {
    if (NBRepository* r = NBRepository::retrieve(nb)) return r;
    return MdrAccess::mdr_retrieve_nb(nb);
}

namespace {
// Level 4 puts these definitions before the class steps of level 7 and before the kernel's
// bootstrap at level 8, which retrieves subsystem-system.
InitConf RegisteringVxGmi(&GmiInitialize, nullptr, "Registering VX-GMI GDMO", 4, INIT_KEY_VXGMI_GDMO);
}  // namespace
