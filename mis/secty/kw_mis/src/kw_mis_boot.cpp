// The compiled-in module "VX".
#include <new>
#include <string>

#include "mis/KwMisBoot.h"
#include "mis/ObjMethStandin.h"
#include "pmi/PMIException.h"

namespace {
// Describes a fixed set of classes in constant tables and turns them into registry entries. The
// descriptor tables hold the labels, and parallel row tables hold the details, joined by index.
// Each boot_ function that has work to do creates the entry for one label and finds what it refers
// to by label in the registry. The OIDs must therefore be entered first, attributes before
// packages, and packages and attributes before the classes and bindings that use them. A missing
// entry or lack of memory ends the call with an error.
constexpr const char* kSource = "kw_mis_boot";
// __LINE__ expands where the macro is used, so each message carries the line of the failing call.
#define KW_FAIL(expr) reg_fail_expr(expr, kSource, __LINE__)
}  // namespace

KWr1Boot* KWr1_Boot = nullptr;
const char* const KWr1_module = "VX";

const DefinitionDesc KWr1_definition = {"VX", "1.2.3"};
// The single null row is the end mark: the module imports nothing.
const ImportDesc KWr1_imports[] = {{nullptr}};
// Each attribute, name binding and class below needs its label here, because its boot_ function
// retrieves the OID by that label. Packages are missing since boot_package looks up no OID.
const OIDDesc KWr1_oids[] = {{"objectClass", "1.2.124.360501.1.101"},
                             {"cmeID", "1.2.124.360501.1.20"},
                             {"shadowObjectClass", "1.3.6.1.2.1.32473.0.1.9996"},
                             {"shadowAddress", "1.3.6.1.2.1.32473.0.1.9997"},
                             {"shadowAva", "1.3.6.1.2.1.32473.0.1.9998"},
                             {"shell_ID", "1.3.6.1.2.1.32473.0.1.1001"},
                             {"shell_cmd", "1.3.6.1.2.1.32473.0.1.1002"},
                             {"shell_data", "1.3.6.1.2.1.32473.0.1.1003"},
                             {"agentCME_nb_1", "1.2.124.360501.4.1"},
                             {"shadow_nb_1", "1.3.6.1.2.1.32473.0.4.9998"},
                             {"shellObject_nb_1", "1.3.6.1.2.1.32473.0.4.9997"},
                             {"root", "1.2.124.360501.3.28"},
                             {"top", "1.2.124.360501.3.31"},
                             {"agentCME", "1.2.124.360501.3.1"},
                             {"shadow", "1.3.6.1.2.1.32473.0.3.9998"},
                             {"shellObject", "1.3.6.1.2.1.32473.0.3.9997"},
                             {nullptr, nullptr}};
// The position selects the row in kAttrRows, so both must change together. The order differs from
// the OID table: shell_data is at 5 and shell_ID at 7.
const AttrDesc KWr1_attrs[] = {{"objectClass"},   {"cmeID"},     {"shadowObjectClass"},
                               {"shadowAddress"}, {"shadowAva"}, {"shell_data"},
                               {"shell_cmd"},     {"shell_ID"},  {nullptr}};
const ActionDesc KWr1_actions[] = {{nullptr}};
// Parallel to kNbRows; boot_nb also counts on the first two positions.
const NBDesc KWr1_nbs[] = {{"agentCME_nb_1"}, {"shadow_nb_1"}, {"shellObject_nb_1"}, {nullptr}};
const PackageDesc KWr1_packages[] = {
    {"topPackage"}, {"agentCMEPackage"}, {"shadowPackage"}, {"shellObjectPackage"}, {nullptr}};
// "top" must stay at index 0, which boot_class takes as the class without a superior. The index is
// also passed to OCRegistry.
const OCDesc KWr1_classes[] = {{"top"},    {"root"},        {"agentCME"},
                               {"shadow"}, {"shellObject"}, {nullptr}};

namespace {
struct AttrRow {
    const char* syntax;
    uint32_t match;
};
// The texts are parsed under an empty module name, so they use only built-in ASN.1 types.
// [UNIVERSAL 19] is the tag of PrintableString. Row 7, for example, limits shell_ID to 64 octets.
const AttrRow kAttrRows[] = {
    {"CHOICE { globalForm [0] IMPLICIT OBJECT IDENTIFIER, localForm [1] IMPLICIT INTEGER }",
     F_EQUALITY},
    {"OBJECT IDENTIFIER", F_EQUALITY},
    {"OBJECT IDENTIFIER", F_EQUALITY},
    {"SEQUENCE { addressClass ENUMERATED { oAM (0), aPP (1), dIR (2), pRIMITIVE (3) }, "
     "addressTag INTEGER, addressValue OCTET STRING }",
     F_EQUALITY},
    {"SEQUENCE { attributeId OBJECT IDENTIFIER, attributeValue ANY DEFINED BY attributeId }",
     F_EQUALITY},
    {"OCTET STRING", F_SUBSTRINGS},
    {"[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..256))", F_SUBSTRINGS},
    {"[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64))", F_SUBSTRINGS},
};

struct NbRow {
    const char* superior;
    const char* subordinate;
    const char* naming;
    uint32_t flags;
};
// The first row sets no create or delete flag for agentCME. Only shellObject may be created with
// automatic naming or a reference object, and deleted together with what it contains.
const NbRow kNbRows[] = {
    {"root", "agentCME", "cmeID", 0},
    {"top", "shadow", "shadowAva", NBP_CREATE_OK | NBP_DELETE_OK},
    {"agentCME", "shellObject", "shell_ID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_CONTAINED},
};

// A list of these ends at the row with a null label, which boot_package relies on to stop.
struct PkgAttr {
    const char* label;
    uint32_t props;
    uint32_t afs_kind;
};
// Zero is a kind in use, by the shadow package, so the mark for none has to be another value.
constexpr uint32_t kNoAfs = 0xFFFFFFFFu;
const PkgAttr kTopPkg[] = {{"objectClass", AP_GET | AP_NOCREATE, kNoAfs}, {nullptr, 0, 0}};
const PkgAttr kAgentPkg[] = {{"cmeID", AP_GET, kNoAfs}, {nullptr, 0, 0}};
const PkgAttr kShadowPkg[] = {{"shadowObjectClass", AP_GET | AP_MANDATORY, 0},
                              {"shadowAddress", AP_GET | AP_MANDATORY, 0},
                              {"shadowAva", AP_GET | AP_MANDATORY, 0},
                              {nullptr, 0, 0}};
// shell_cmd is the only attribute of the module that can be replaced. shell_data is neither
// mandatory nor accepted in a create.
const PkgAttr kShellPkg[] = {{"shell_cmd", AP_GET | AP_REPLACE | AP_MANDATORY, kNoAfs},
                             {"shell_ID", AP_GET | AP_MANDATORY, kNoAfs},
                             {"shell_data", AP_GET | AP_NOCREATE, kNoAfs},
                             {nullptr, 0, 0}};
// In the order of KWr1_packages, as boot_package picks the list by index.
const PkgAttr* const kPkgRows[] = {kTopPkg, kAgentPkg, kShadowPkg, kShellPkg};

// The callback's name is kept beside the pointer only for the failure text. A null package means
// the class has none of its own.
struct ClassRow {
    uint32_t events;
    ComposeCallback callback;
    const char* callback_name;
    const char* package;
};
// In the order of KWr1_classes. Only shellObject has standard events, and only root has no
// package.
const ClassRow kClassRows[] = {
    {0, KWr1Boot::callback, "Bootobj(KWr1)::callback", "topPackage"},
    {0, objmeth_compose_oc_callback, "ObjMethMOC::compose_oc_callback", nullptr},
    {0, objmeth_compose_oc_callback, "ObjMethMOC::compose_oc_callback", "agentCMEPackage"},
    {0, KWr1Boot::callback, "Bootobj(KWr1)::callback", "shadowPackage"},
    {STD_CHANGE | STD_DEENROL | STD_ENROL, KWr1Boot::callback, "Bootobj(KWr1)::callback",
     "shellObjectPackage"},
};

// Takes the length from the array's type, so the index checks follow the tables when rows are
// added. A plain pointer does not compile here.
template <size_t N, class T>
constexpr size_t count(const T (&)[N]) {
    return N;
}

std::string q(const char* s) {
    return std::string("\"") + s + "\"";
}
}  // namespace

// Only hands over the tables. While the base constructor runs, the overrides below are not yet in
// effect, so the registry entries come from later calls.
KWr1Boot::KWr1Boot()
    : Boot(KWr1_definition, KWr1_imports, KWr1_oids, KWr1_attrs, KWr1_actions, KWr1_nbs,
           KWr1_packages, KWr1_classes) {}

// The test keeps the global pointer when some other module object is the one it refers to.
KWr1Boot::~KWr1Boot() {
    if (KWr1_Boot == this) KWr1_Boot = nullptr;
}

// When memory runs out, both the result and KWr1_Boot are null.
void* kwr1_init() {
    KWr1Boot* m = new (std::nothrow) KWr1Boot;
    KWr1_Boot = m;
    return m;
}

bool KWr1Boot::callback(const Oid&, const Oid&, uint32_t, const U32PackageInfoDict&,
                        const OidAttributeInfoDict&, const OidAttributeGroupInfoDict&,
                        const OidActionInfoDict&, const U32BackingStoreInfoDict&) {
    return true;
}

bool KWr1Boot::boot_oid(uint32_t, const char* label, const char* value) {
    // The pointer is not kept: later functions find the entry by module and label through
    // retrieve.
    auto* e = new (std::nothrow) OIDRegistry(KWr1_module, label, Oid(value));
    if (!e) return KW_FAIL("new OIDRegistry(KWr1_module, name, _oid)");
    return true;
}

bool KWr1Boot::boot_attr(uint32_t i, const char* label) {
    // A label without a row is reported as InvalidX instead of reading past the table.
    if (i >= count(kAttrRows)) return reg_fail(new InvalidX);
    OIDRegistry* oidr = nullptr;
    if (!retrieve(label, oidr)) return KW_FAIL("retrieve(name, _oid)");
    Asn1Type syntax;
    try {
        // A syntax text that does not parse throws, and the error is turned into a false result,
        // so no attribute is made with an incomplete type.
        syntax = Asn1Type(DataUnit(), kAttrRows[i].syntax, 0);
    } catch (ExceptionType* e) {
        reg_fail(e);
        return false;
    }
    auto* a = new (std::nothrow)
        AttributeRegistry(KWr1_module, label, oidr->oid, syntax, kAttrRows[i].match);
    if (!a) {
        std::string expr = std::string(
                               "new AttributeRegistry(KWr1_module, name, _oid->oid, "
                               "Asn1Type(DataUnit(), ") +
                           q(kAttrRows[i].syntax) + ", 0), ...)";
        return KW_FAIL(expr.c_str());
    }
    return true;
}

// The action table is empty, so there is nothing to enter and the result is success.
bool KWr1Boot::boot_action(uint32_t, const char*) {
    return true;
}

// All four lookups must succeed before the binding is made, since it takes the classes by
// reference. For index 2 these are shellObject_nb_1, the classes agentCME and shellObject, and the
// attribute shell_ID; both classes must already be registered.
bool KWr1Boot::boot_nb(uint32_t i, const char* label) {
    if (i >= count(kNbRows)) return reg_fail(new InvalidX);
    const NbRow& r = kNbRows[i];
    // The first two rows name their own OID entry literally, as the document lists them.
    const char* own = i == 0 ? "agentCME_nb_1" : i == 1 ? "shadow_nb_1" : label;
    OIDRegistry* oidr = nullptr;
    OCRegistry *superior = nullptr, *inferior = nullptr;
    OIDRegistry* ava = nullptr;
    if (!retrieve(own, oidr)) return KW_FAIL("retrieve(name, _oid)");
    if (!retrieve(r.superior, superior))
        return KW_FAIL(("retrieve(" + q(r.superior) + ", superior)").c_str());
    if (!retrieve(r.subordinate, inferior))
        return KW_FAIL(("retrieve(" + q(r.subordinate) + ", inferior)").c_str());
    if (!retrieve(r.naming, ava)) return KW_FAIL(("retrieve(" + q(r.naming) + ", ava)").c_str());
    auto* nb = new (std::nothrow)
        NBRegistry(KWr1_module, label, oidr->oid, *superior, *inferior, ava->oid, r.flags);
    if (!nb)
        return KW_FAIL(
            "new NBRegistry(KWr1_module, name, _oid->oid, *superior, *inferior, ava->oid, ...)");
    return true;
}

// Makes the package first and then attaches its attributes one by one. If one of them fails, the
// package and the attributes already attached remain.
bool KWr1Boot::boot_package(uint32_t i, const char* label) {
    if (i >= count(kPkgRows)) return reg_fail(new InvalidX);
    auto* pr = new (std::nothrow) PackageRegistry(KWr1_module, label);
    if (!pr) return KW_FAIL("pr = new PackageRegistry(KWr1_module, name)");
    for (const PkgAttr* a = kPkgRows[i]; a->label; ++a) {
        AttributeRegistry* ar = nullptr;
        if (!retrieve(a->label, ar)) return KW_FAIL(("retrieve(" + q(a->label) + ", ar)").c_str());
        // The entry is tied to the package through the reference given to its constructor; the
        // pointer serves only for the null test.
        auto* info = new (std::nothrow) AttributeInfoRegistry(
            *pr, *ar, a->props, Asn1Value(), Asn1Value(), Asn1Type(), Asn1Type(), a->afs_kind);
        if (!info) return KW_FAIL("new AttributeInfoRegistry(*pr, *ar, ...)");
    }
    return true;
}

// For index 4 this makes shellObject with its three standard events, then adds top and
// shellObjectPackage. The class entry exists before these lookups, so it remains if one of them
// fails.
bool KWr1Boot::boot_class(uint32_t i, const char* label) {
    if (i >= count(kClassRows)) return reg_fail(new InvalidX);
    const ClassRow& r = kClassRows[i];
    OIDRegistry* oidr = nullptr;
    if (!retrieve(label, oidr)) return KW_FAIL("retrieve(name, _oid)");
    auto* ocr =
        new (std::nothrow) OCRegistry(KWr1_module, label, oidr->oid, i, r.events, r.callback);
    if (!ocr) {
        std::string expr = std::string("ocr = new OCRegistry(KWr1_module, name, _oid->oid, id, ") +
                           std::to_string(r.events) + ", " + r.callback_name + ")";
        return KW_FAIL(expr.c_str());
    }
    // Every class but top derives directly from top, which therefore has to be registered before
    // the others.
    if (i != 0) {
        OCRegistryHandle* top = nullptr;
        if (!retrieve("top", top)) return KW_FAIL("retrieve(\"top\", oc)");
        ocr->add_elem(*top);
    }
    // Skipped for root, which adds nothing to what it has from top.
    if (r.package) {
        PackageRegistryHandle* pkg = nullptr;
        if (!retrieve(r.package, pkg))
            return KW_FAIL(("retrieve(" + q(r.package) + ", pkg)").c_str());
        ocr->add_elem(*pkg, true);
    }
    return true;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef KW_FAIL
