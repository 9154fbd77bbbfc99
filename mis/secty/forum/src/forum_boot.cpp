// The NM-Forum library module "FORUM-TYPES-GDMO-1".
#include <new>
#include <string>

#include "forum_rows.h"
#include "mis/ObjMethStandin.h"
#include "pmi/Asn1Tag.h"
#include "pmi/PMIException.h"

namespace {
constexpr const char* kSource = "forum_boot";
// A macro rather than a function, so that __LINE__ is the line of the statement that failed. Its
// value is what the boot methods and the callback return, so a failing step both reports its
// expression text and ends the method.
#define FORUM_FAIL(expr) reg_fail_expr(expr, kSource, __LINE__)

// Puts a label in double quotes so that a failure text reads like the source expression: q("top")
// turns into "top" with its quotes, giving retrieve("top", oc). The label must not be null, since
// it is appended to a std::string.
std::string q(const char* s) {
    return std::string("\"") + s + "\"";
}
}  // namespace

// The static callback has no instance of its own and reaches the registry through this pointer.
// Whoever constructs the module sets it; the destructor clears it again.
ForumBoot* Forum_Boot = nullptr;
const char* const Forum_module = "FORUM-TYPES-GDMO-1";

Oid src_obj_OID;
Oid src_obji_OID;
Oid event_type_OID;
Oid event_recordID_OID;
Oid attchg_nb;
Oid enrol_nb;
Oid deenrol_nb;

const DefinitionDesc Forum_definition = {"FORUM-TYPES-GDMO-1", "1.2.3"};
// The imported module supplies the labels that this module uses but does not define, such as the
// superior classes root and agentCME of the name bindings. A row with a null label ends this
// table, as it does the action and package tables below.
const ImportDesc Forum_imports[] = {{"VX"}, {nullptr}};
const ActionDesc Forum_actions[] = {{"toTrigger"}, {"upperTesterCommand"}, {nullptr}};
// The position of a label here is the index that selects its row in kPkgs, so the two tables must
// change together: sievePackage is at index 27, and so is the row that starts with
// administrativeState and ENUM0. A label inserted in only one of them would give every later
// package the attributes of its neighbour.
const PackageDesc Forum_packages[] = {{"forumTestObjectPackage"},
                                      {"toMultiValuedPkg"},
                                      {"toOrderingPkg"},
                                      {"toSubstringPkg"},
                                      {"contactPackage"},
                                      {"contactTypePkg"},
                                      {"electronicMailAddressPkg"},
                                      {"facsimileTelephoneNumberPkg"},
                                      {"locationNamePkg"},
                                      {"typeTextPkg"},
                                      {"userLabelsPkg"},
                                      {"customerPackage"},
                                      {"customerTypePkg"},
                                      {"networkNamesPkg"},
                                      {"serviceNamesPkg"},
                                      {"manufacturerPackage"},
                                      {"contactNamesPkg"},
                                      {"networkPackage"},
                                      {"providerPackage"},
                                      {"providerTypePkg"},
                                      {"servicePackage"},
                                      {"clientNamesPkg"},
                                      {"serviceTypePkg"},
                                      {"vendorPackage"},
                                      {"upperTesterPackage"},
                                      {"locationPackage"},
                                      {"computerSystemPackage"},
                                      {"sievePackage"},
                                      {"eventLogPackage"},
                                      {"capacityAlarmThresholdPkg"},
                                      {"logFullActionPkg"},
                                      {"timeOfLastEntryPkg"},
                                      {"eventRecordPackage"},
                                      {"addValueEventRecordPackage"},
                                      {"attributeChangeEventRecordPackage"},
                                      {"deenrolObjectEventRecordPackage"},
                                      {"enrolObjectEventRecordPackage"},
                                      {"reenrolObjectEventRecordPackage"},
                                      {nullptr}};

// ---------------------------------------------------------------------------
// Value builders and action stubs

void forum_int_value(Asn1Value& v, long n) {
    // Universal tag 2 is INTEGER. The default 1 is encoded as the bytes 02 01 01, and 100 as 02 01
    // 64.
    v.encode_int(TAG_UNIV(2), n);
}
void forum_enum_value(Asn1Value& v, long n) {
    // Universal tag 10 is ENUMERATED, which differs from an INTEGER of the same number in the tag
    // alone: 0 is encoded as 0A 01 00. An administrativeState default therefore has to come from
    // here and not from forum_int_value.
    v.encode_enum(TAG_UNIV(10), n);
}
void forum_octets_value(Asn1Value& v, const unsigned char* bytes, unsigned long len) {
    v.encode_octets(TAG_UNIV(4), bytes, len);
}
void forum_empty_set_value(Asn1Value& v) {
    // Universal tag 17 serves both SET and SET OF. With empty contents the value is a set without
    // members, which is not the same as an unset Asn1Value: the set is a real default, the unset
    // value means that there is none.
    v = Asn1Value(TAG_UNIV(17), 1, DataUnit());
}
void forum_empty_filter_value(Asn1Value& v) {
    // Context tag 9 is the "and" alternative of CMIP's CMISFilter. An "and" without any items is
    // true, so a sieve or log that starts with this default lets everything through rather than
    // nothing.
    v = Asn1Value(TAG_CONT(9), 1, DataUnit());
}

void ForumAction::check_toTrigger(LocalMOI*, const ActionInfo*, const Asn1Value&, Callback&) {}
void ForumAction::perform_toTrigger(LocalMOI*, const ActionInfo*, const Asn1Value&, Asn1Value&) {}
void ForumAction::check_upperTesterCommand(LocalMOI*, const ActionInfo*, const Asn1Value&,
                                           Callback&) {}
void ForumAction::perform_upperTesterCommand(LocalMOI*, const ActionInfo*, const Asn1Value&,
                                             Asn1Value&) {}

namespace {
// ---------------------------------------------------------------------------
// Packages

enum Dflt { NONE, INT1, INT100, OCTET_FF, EMPTY_SET, ENUM0, ENUM1, FILTER };
// Short names that keep the rows of kPkgs readable; a row ORs them into the property mask of one
// attribute. AR joins the add and remove bits because no row grants one without the other. RWD
// appears just on rows that also name a default, since replacing with the default needs a value to
// go back to.
constexpr uint32_t G = AP_GET, R = AP_REPLACE, RWD = AP_REPLACE_WITH_DEFAULT,
                   AR = AP_ADD | AP_REMOVE, M = AP_MANDATORY, NC = AP_NOCREATE;
// One attribute of a package. The label must be that of a registered attribute, as boot_package
// looks it up by name. The default is kept as a selector and not as an encoded value, so that the
// table stays plain data; build makes the value when the package is registered.
struct PkgAttr {
    const char* label;
    uint32_t props;
    Dflt dflt;
};
// The list does not own its elements, it refers to an array the compiler makes. For the
// namespace-scope rows of kPkgs that array lasts as long as the table; a row built as a temporary
// inside a function would be left referring to an array that is gone. An empty list is valid and
// gives a package without attributes.
struct PkgRow {
    std::initializer_list<PkgAttr> attrs;
    const char* action;  // at most one per package
};
// In PackageDesc order.
const PkgRow kPkgs[] = {
    {{{"toID", G, NONE}, {"toInteger", G | R | RWD, INT1}}, "toTrigger"},
    {{{"toMultiValued", G | R | AR | RWD, EMPTY_SET}}, nullptr},
    {{{"toOrdering", G | R | RWD, INT100}}, nullptr},
    {{{"toSubstring", G | R | RWD, OCTET_FF}}, nullptr},
    {{{"contactDetails", G | R, NONE},
      {"contactID", G, NONE},
      {"telephoneNumber", G | R | AR, NONE}},
     nullptr},
    {{{"contactType", G | R, NONE}}, nullptr},
    {{{"electronicMailAddress", G | R | AR, NONE}}, nullptr},
    {{{"facsimileTelephoneNumber", G | R | AR, NONE}}, nullptr},
    {{{"locationName", G | R, NONE}}, nullptr},
    {{{"typeText", G | R, NONE}}, nullptr},
    {{{"userLabels", G | R | AR, NONE}}, nullptr},
    {{{"contactNames", G | R | AR, NONE}, {"customerID", G, NONE}}, nullptr},
    {{{"customerType", G | R | AR, NONE}}, nullptr},
    {{{"networkNames", G | R | AR, NONE}}, nullptr},
    {{{"serviceNames", G | R | AR, NONE}}, nullptr},
    {{{"manufacturerID", G, NONE}}, nullptr},
    {{{"contactNames", G | R | AR, NONE}}, nullptr},
    {{{"networkID", G, NONE}}, nullptr},
    {{{"providerID", G, NONE}}, nullptr},
    {{{"providerType", G, NONE}}, nullptr},
    {{{"providerName", G | R, NONE}, {"serviceID", G, NONE}}, nullptr},
    {{{"clientNames", G | R | AR, NONE}}, nullptr},
    {{{"serviceType", G | R | AR, NONE}}, nullptr},
    {{{"vendorID", G, NONE}}, nullptr},
    {{{"upperTesterID", G | R, NONE}}, "upperTesterCommand"},
    {{{"geographicCoordinates", G | R, NONE},
      {"locationID", G, NONE},
      {"locationDetails", G | R, NONE},
      {"locationType", G | R, NONE},
      {"postalAddress", G | R, NONE}},
     nullptr},
    {{{"administrativeState", G | R | M, ENUM1},
      {"operationalState", G | NC, NONE},
      {"systemID", G, NONE}},
     nullptr},
    // The table gives operationalState and sieveID the empty filter as default too.
    {{{"administrativeState", G | R | M, ENUM0},
      {"destinationAddress", G | M, NONE},
      {"operationalState", G | NC, FILTER},
      {"sieveConstruct", G | R | M, FILTER},
      {"sieveID", G | M, FILTER}},
     nullptr},
    {{{"administrativeState", G | R | M, ENUM1},
      {"logID", G, NONE},
      {"maxLogSize", G | R, NONE},
      {"operationalState", G | NC, NONE},
      {"sieveConstruct", G | R | M, FILTER}},
     nullptr},
    {{{"capacityAlarmThreshold", G | R | AR, NONE}}, nullptr},
    {{{"logFullAction", G | R, NONE}}, nullptr},
    {{{"timeOfLastEntry", G | NC, NONE}}, nullptr},
    {{{"eventRecordID", G, NONE},
      {"eventType", G, NONE},
      {"eventTime", G, NONE},
      {"sourceObjectClass", G, NONE},
      {"sourceObjectInstance", G, NONE}},
     nullptr},
    {{{"addedValues", G, NONE}}, nullptr},
    {{{"changedAttributes", G, NONE}}, nullptr},
    {{}, nullptr},
    {{}, nullptr},
    {{{"newInstance", G, NONE}}, nullptr},
};

// Turns a default selector into an encoded value by way of the builders above. NONE falls to the
// default branch and returns v as constructed, unset, which is how boot_package passes on that an
// attribute has no default. A new selector needs a case here, or its rows would be registered
// without their default.
Asn1Value build(Dflt d) {
    // Static, so the address handed to the octet builder stays valid after build has returned.
    static const unsigned char ff = 0xFF;
    Asn1Value v;
    switch (d) {
        case INT1:
            forum_int_value(v, 1);
            break;
        case INT100:
            forum_int_value(v, 100);
            break;
        case OCTET_FF:
            forum_octets_value(v, &ff, 1);
            break;
        case EMPTY_SET:
            forum_empty_set_value(v);
            break;
        case ENUM0:
            forum_enum_value(v, 0);
            break;
        case ENUM1:
            forum_enum_value(v, 1);
            break;
        case FILTER:
            forum_empty_filter_value(v);
            break;
        default:
            break;
    }
    return v;
}

// ---------------------------------------------------------------------------
// Classes

constexpr uint32_t ALL5 = STD_ADDVAL | STD_CHANGE | STD_DEENROL | STD_ENROL | STD_RMVAL;
// The sieve classes and the event log leave out the add-value and remove-value events. The upper
// tester and the event record classes use 0 and so ask for none of the five.
constexpr uint32_t THREE = STD_CHANGE | STD_DEENROL | STD_ENROL;
// A package reference of a class. The flag goes unchanged to add_elem: true makes the package part
// of the class in any case, false makes it optional.
struct ClassPkg {
    const char* label;
    bool mandatory;
};
// One class to register. The position of a row is its index in boot_class and also the class id
// that callback receives. The superclass is given by label, and it may be a class of this table or
// one from elsewhere, such as top.
struct ClassRow {
    uint32_t events;
    bool objmeth;  // composed by the object-method class
    const char* superclass;
    std::initializer_list<ClassPkg> pkgs;
};
// Rows follow the class table, so eventLog is row 12 and has id 12. Base classes stand before the
// classes derived from them: sieve is row 10 and its subclass row 11, eventRecord is row 13 and
// its subclasses rows 14 to 18. Inserting or moving a row shifts the ids, and the cases 10, 13,
// 15, 16 and 17 in callback must then move with them.
const ClassRow kClasses[] = {
    {ALL5,
     true,
     "top",
     {{"forumTestObjectPackage", true},
      {"toMultiValuedPkg", false},
      {"toOrderingPkg", false},
      {"toSubstringPkg", false}}},
    {ALL5,
     false,
     "top",
     {{"contactPackage", true},
      {"contactTypePkg", false},
      {"electronicMailAddressPkg", false},
      {"facsimileTelephoneNumberPkg", false},
      {"locationNamePkg", false},
      {"typeTextPkg", false},
      {"userLabelsPkg", false}}},
    {ALL5,
     false,
     "top",
     {{"customerPackage", true},
      {"customerTypePkg", false},
      {"networkNamesPkg", false},
      {"serviceNamesPkg", false},
      {"typeTextPkg", false},
      {"userLabelsPkg", false}}},
    {ALL5,
     false,
     "top",
     {{"manufacturerPackage", true}, {"contactNamesPkg", true}, {"userLabelsPkg", false}}},
    {ALL5, false, "top", {{"networkPackage", true}, {"userLabelsPkg", false}}},
    {ALL5,
     false,
     "top",
     {{"providerPackage", true},
      {"contactNamesPkg", true},
      {"networkNamesPkg", false},
      {"providerTypePkg", false},
      {"serviceNamesPkg", false},
      {"typeTextPkg", false},
      {"userLabelsPkg", false}}},
    {ALL5,
     false,
     "top",
     {{"vendorPackage", true}, {"contactNamesPkg", true}, {"userLabelsPkg", false}}},
    {ALL5,
     false,
     "top",
     {{"servicePackage", true},
      {"clientNamesPkg", true},
      {"contactNamesPkg", true},
      {"serviceTypePkg", true},
      {"typeTextPkg", true},
      {"userLabelsPkg", true}}},
    {0, false, "top", {{"upperTesterPackage", true}}},
    {ALL5,
     false,
     "top",
     {{"locationPackage", true},
      {"contactNamesPkg", false},
      {"typeTextPkg", false},
      {"userLabelsPkg", false}}},
    {THREE, false, "top", {{"sievePackage", true}}},
    {THREE, false, "sieve", {}},
    {THREE,
     false,
     "top",
     {{"eventLogPackage", true},
      {"capacityAlarmThresholdPkg", false},
      {"logFullActionPkg", false},
      {"timeOfLastEntryPkg", false}}},
    {0, false, "top", {{"eventRecordPackage", true}}},
    {0, false, "eventRecord", {{"addValueEventRecordPackage", true}}},
    {0, false, "eventRecord", {{"attributeChangeEventRecordPackage", true}}},
    {0, false, "eventRecord", {{"deenrolObjectEventRecordPackage", true}}},
    {0, false, "eventRecord", {{"enrolObjectEventRecordPackage", true}}},
    {0, false, "eventRecord", {{"reenrolObjectEventRecordPackage", true}}},
};

// Deduces the length from the array type, so the bounds in boot_package and boot_class follow
// their tables without a number to maintain. A pointer does not match the parameter and is refused
// at compile time.
template <size_t N, class T>
constexpr uint32_t count(const T (&)[N]) {
    return N;
}
}  // namespace

// Goes from the attribute row to its syntax number and from there to the text, so attributes can
// share one syntax entry. Numbers 24 to 26 are the types to be looked up by name in CMIP-1: 26
// sets *cmip to true, 27 to false. The caller may pass a null cmip. For an index of 53 or more the
// result is null and *cmip keeps its old value.
const char* forum_attr_syntax(uint32_t i, bool* cmip) {
    if (i >= 53) return nullptr;
    int s = forum_attr_rows[i].syntax;
    if (cmip) *cmip = s >= 24 && s <= 26;
    return forum_syntaxes[s];
}

// ---------------------------------------------------------------------------
// The module

ForumBoot::ForumBoot()
    : Boot(Forum_definition, Forum_imports, Forum_oids, Forum_attrs, Forum_actions, Forum_nbs,
           Forum_packages, Forum_classes) {}

// Clears the global pointer only if it refers to this object, so destroying a second instance does
// not detach the active one. Once it is cleared, callback fails cleanly on the null test instead
// of going through a dead module. OID holders that were already filled keep their values.
ForumBoot::~ForumBoot() {
    if (Forum_Boot == this) Forum_Boot = nullptr;
}

// The module stays inactive in the server: nothing is constructed.
void* forum_init() {
    // A non-null marker and not an address: callers may compare it with null but must not
    // dereference it.
    return reinterpret_cast<void*>(1);
}

// Registers one label with its OID. The other boot methods, except boot_package, start by
// retrieving this entry by the same label, so the OIDs have to be registered before attributes,
// actions, classes and name bindings. The entry stays reachable through the registry by its name,
// which is why the pointer is only tested and then dropped. With std::nothrow a failed allocation
// of the entry gives null and so a false return instead of an exception.
bool ForumBoot::boot_oid(uint32_t, const char* label, const char* value) {
    auto* e = new (std::nothrow) OIDRegistry(Forum_module, label, Oid(value));
    if (!e) return FORUM_FAIL("new OIDRegistry(Forum_module, name, obj)");
    return true;
}

// Registers one attribute from three sources: the OID found under its label, the syntax from
// forum_attr_syntax and the match flags of row i. The bound is tested first, because both the
// syntax text and the row are read without a further check. Packages retrieve attributes by label,
// so this has to run before boot_package.
bool ForumBoot::boot_attr(uint32_t i, const char* label) {
    if (i >= 53) return reg_fail(new InvalidX);
    OIDRegistry* oidr = nullptr;
    if (!retrieve(label, oidr)) return FORUM_FAIL("retrieve(name, oidr)");
    bool cmip = false;
    const char* text = forum_attr_syntax(i, &cmip);
    Asn1Type syntax;
    // Constructing a type from text can throw an ExceptionType pointer. It is caught here and
    // handed to reg_fail, so this method reports a bad syntax like any other failure, by returning
    // false.
    try {
        syntax = cmip ? Asn1Type(DataUnit("CMIP-1"), text, 0) : Asn1Type(DataUnit(), text, 0);
    } catch (ExceptionType* e) {
        return reg_fail(e);
    }
    auto* a = new (std::nothrow)
        AttributeRegistry(Forum_module, label, oidr->oid, syntax, forum_attr_rows[i].match);
    if (!a) {
        // Rebuilds the constructor call with the module and type text actually used, so the
        // message tells which syntax was being registered.
        std::string expr = "new AttributeRegistry(Forum_module, name, oidr->oid, Asn1Type(" +
                           std::string(cmip ? "DataUnit(\"CMIP-1\")" : "DataUnit()") + ", " +
                           q(text) + " ), ...)";
        return FORUM_FAIL(expr.c_str());
    }
    return true;
}

// Index 0 is toTrigger, which works with an OBJECT IDENTIFIER, and index 1 is upperTesterCommand,
// which works with an OCTET STRING. The same kind fills both type arguments of the entry. The test
// on i == 0 leaves just these two cases, so a third action needs its own kind as well as a higher
// bound.
bool ForumBoot::boot_action(uint32_t i, const char* label) {
    if (i >= 2) return reg_fail(new InvalidX);
    OIDRegistry* oidr = nullptr;
    if (!retrieve(label, oidr)) return FORUM_FAIL("retrieve(name, oidr)");
    Asn1Kind k = i == 0 ? AK_OBJECT_IDENTIFIER : AK_OCTET_STRING;
    auto* a =
        new (std::nothrow) ActionRegistry(Forum_module, label, oidr->oid, Asn1Type(k), Asn1Type(k));
    if (!a)
        return FORUM_FAIL(i == 0 ? "new ActionRegistry(Forum_module, name, oidr->oid, "
                                   "AK_OBJECT_IDENTIFIER, AK_OBJECT_IDENTIFIER)"
                                 : "new ActionRegistry(Forum_module, name, oidr->oid, "
                                   "AK_OCTET_STRING, AK_OCTET_STRING)");
    return true;
}

// Joins four lookups into one name binding: its own OID, the superior class, the subordinate class
// and the OID of the naming attribute. Both classes are dereferenced, so they must already be
// registered, the superior possibly by the imported module. For eventLog_nb_1 the superior is
// agentCME, whose OID 1.2.124.360501.3.1 ends up in the binding, with the flags 0x2F. The text
// form of the flags is used in the failure message alone.
bool ForumBoot::boot_nb(uint32_t i, const char* label) {
    if (i >= 40) return reg_fail(new InvalidX);
    const ForumNbRow& r = forum_nb_rows[i];
    OIDRegistry *oidr = nullptr, *ava = nullptr;
    OCRegistry *superior = nullptr, *inferior = nullptr;
    if (!retrieve(label, oidr)) return FORUM_FAIL("retrieve(name, oidr)");
    if (!retrieve(r.superior, superior))
        return FORUM_FAIL(("retrieve(" + q(r.superior) + ", superior)").c_str());
    if (!retrieve(r.subordinate, inferior))
        return FORUM_FAIL(("retrieve(" + q(r.subordinate) + ", inferior)").c_str());
    if (!retrieve(r.naming, ava)) return FORUM_FAIL(("retrieve(" + q(r.naming) + ", ava)").c_str());
    auto* nb = new (std::nothrow)
        NBRegistry(Forum_module, label, oidr->oid, *superior, *inferior, ava->oid, r.flags);
    if (!nb) {
        std::string expr = std::string(
                               "new NBRegistry(Forum_module, name, oidr->oid, *superior, "
                               "*inferior, ava->oid, ") +
                           r.flags_text + ")";
        return FORUM_FAIL(expr.c_str());
    }
    return true;
}

// Creates the package first and then attaches the attributes of its row, in row order, and at most
// one action. Index 27, for example, gives sievePackage with five attributes. Each attribute and
// action is retrieved by label and must be registered by then. A failed step returns false at
// once, and what was attached before it stays in the registry.
bool ForumBoot::boot_package(uint32_t i, const char* label) {
    if (i >= count(kPkgs)) return reg_fail(new InvalidX);
    const PkgRow& row = kPkgs[i];
    auto* pr = new (std::nothrow) PackageRegistry(Forum_module, label);
    if (!pr) return FORUM_FAIL("pr = new PackageRegistry(Forum_module, name)");
    for (const PkgAttr& a : row.attrs) {
        AttributeRegistry* ar = nullptr;
        if (!retrieve(a.label, ar)) return FORUM_FAIL(("retrieve(" + q(a.label) + ", ar)").c_str());
        // Constructing the entry with *pr is enough to attach it to the package, so the pointer is
        // only compared with null. The default is built anew for each use.
        if (!new (std::nothrow) AttributeInfoRegistry(*pr, *ar, a.props, build(a.dflt), Asn1Value(),
                                                      Asn1Type(), Asn1Type()))
            return FORUM_FAIL("new AttributeInfoRegistry(*pr, *ar, ...)");
    }
    if (row.action) {
        ActionRegistry* act = nullptr;
        if (!retrieve(row.action, act))
            return FORUM_FAIL(("retrieve(" + q(row.action) + ", act)").c_str());
        // A two-way choice by label: any action other than toTrigger gets the upperTesterCommand
        // functions. A package with a third action would need a further case here.
        bool trigger = std::string(row.action) == "toTrigger";
        if (!new (std::nothrow) ActionInfoRegistry(
                *pr, *act,
                trigger ? ForumAction::check_toTrigger : ForumAction::check_upperTesterCommand,
                trigger ? ForumAction::perform_toTrigger : ForumAction::perform_upperTesterCommand,
                nullptr))
            return FORUM_FAIL("new ActionInfoRegistry(*pr, *act, ...)");
    }
    return true;
}

// Registers a class, then links it to its superclass and to the packages of its row. The lookups
// here are for handles of the superclass and packages, not for the full entries that boot_nb
// needs. Row 11 has no packages of its own, so it adds nothing beyond its superclass sieve.
bool ForumBoot::boot_class(uint32_t i, const char* label) {
    if (i >= count(kClasses)) return reg_fail(new InvalidX);
    const ClassRow& row = kClasses[i];
    OIDRegistry* oidr = nullptr;
    if (!retrieve(label, oidr)) return FORUM_FAIL("retrieve(name, oidr)");
    // The table index is stored as the class id and comes back as the id argument of callback when
    // the class is composed. Rows marked objmeth get the callback of the object-method class
    // instead and so do not reach ForumBoot::callback.
    auto* ocr = new (std::nothrow)
        OCRegistry(Forum_module, label, oidr->oid, i, row.events,
                   row.objmeth ? objmeth_compose_oc_callback : ForumBoot::callback);
    if (!ocr) return FORUM_FAIL("ocr = new OCRegistry(Forum_module, name, oidr->oid, id, ...)");
    OCRegistryHandle* sup = nullptr;
    if (!retrieve(row.superclass, sup))
        return FORUM_FAIL(("retrieve(" + q(row.superclass) + ", oc)").c_str());
    ocr->add_elem(*sup);
    for (const ClassPkg& p : row.pkgs) {
        PackageRegistryHandle* pkg = nullptr;
        if (!retrieve(p.label, pkg))
            return FORUM_FAIL(("retrieve(" + q(p.label) + ", pkg)").c_str());
        ocr->add_elem(*pkg, p.mandatory);
    }
    return true;
}

// Runs when a class is composed and copies registered OIDs into the global holders. It decides by
// the id alone and reads none of the other arguments. Being static, it needs Forum_Boot, so that
// pointer must be set before the first of these classes is composed; otherwise it returns false.
// For id 15 it looks up attributeChangeEventRecord_nb_1 and stores 1.2.124.360501.4.3 in
// attchg_nb. Composing a class again stores the same values once more.
bool ForumBoot::callback(const Oid&, const Oid&, uint32_t id, const U32PackageInfoDict&,
                         const OidAttributeInfoDict&, const OidAttributeGroupInfoDict&,
                         const OidActionInfoDict&, const U32BackingStoreInfoDict&) {
    // Pairs a label with the holder to fill. Attribute and name binding labels can share this type
    // because both have an OID entry, and that entry is all the loop looks up.
    struct Fill {
        const char* label;
        Oid* holder;
    };
    static const Fill sieve[] = {{"sourceObjectClass", &src_obj_OID},
                                 {"sourceObjectInstance", &src_obji_OID},
                                 {"eventType", &event_type_OID}};
    static const Fill record[] = {{"eventRecordID", &event_recordID_OID}};
    static const Fill attchg[] = {{"attributeChangeEventRecord_nb_1", &attchg_nb}};
    static const Fill deenrol[] = {{"deenrolObjectEventRecord_nb_1", &deenrol_nb}};
    static const Fill enrol[] = {{"enrolObjectEventRecord_nb_1", &enrol_nb}};
    const Fill* fills = nullptr;
    size_t n = 0;
    // The cases are row positions in kClasses. Rows 14 and 18, the add-value and re-enrol records,
    // have no holder and end in the default branch, which counts as success.
    switch (id) {
        case 10:
            fills = sieve, n = 3;
            break;
        case 13:
            fills = record, n = 1;
            break;
        case 15:
            fills = attchg, n = 1;
            break;
        case 16:
            fills = deenrol, n = 1;
            break;
        case 17:
            fills = enrol, n = 1;
            break;
        default:
            return true;
    }
    // Stops at the first label that cannot be retrieved. Holders filled earlier in the same run
    // keep their new values.
    for (size_t k = 0; k < n; ++k) {
        OIDRegistry* oir = nullptr;
        std::string expr = "Forum_Boot->retrieve(" + q(fills[k].label) + ", oir)";
        if (!Forum_Boot || !Forum_Boot->retrieve(fills[k].label, oir))
            return FORUM_FAIL(expr.c_str());
        *fills[k].holder = oir->oid;
    }
    return true;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef FORUM_FAIL
