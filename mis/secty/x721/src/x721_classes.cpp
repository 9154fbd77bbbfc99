// The X.721 object classes and the packages of theirs that the registration does not file.
#include "mis/X721Classes.h"

#include <set>
#include <string>
#include <vector>

#include "mis/MetaFlags.h"
#include "mis/Repository.h"
#include "pmi/Asn1Type.h"
#include "pmi/PMIException.h"

namespace {

// Enters five X.721 classes into the repository cache from three constant tables: attributes,
// packages and classes. The entry function walks the tables in that order, so what an entry refers
// to by label is handled before the entry itself. Whatever the cache already holds is skipped,
// which lets this code run beside another source of the same definitions. Classes named through
// x721_leave_out are passed over, and that set must be filled before the entry function runs.
const char* const X = X721_DOCUMENT_NAME;

// Raises a general failure only when no exception is current, so a more precise reason set by a
// lower call survives. The label passed in tells which entry failed.
bool failed(const char* what) {
    if (static_cast<ExceptionValue>(*PMIException::top()) == NoException)
        PMIException::top()->set(new InvalidX("Failed \"%s\" in %s line %d", what, __FILE__, __LINE__));
    return false;
}

// Turns a thrown syntax error into an empty type, which the caller recognises by the kind AK_NONE.
// The exception arrives as a pointer and is deleted here, as nothing else will take it over.
Asn1Type notation(const char* text) {
    try {
        return Asn1Type(DataUnit(""), text, 0);
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Type();
    }
}

// The attributes of the packages of top and system, with their syntaxes
// (Attribute-ASN1Module) and matching rules as the registration files them.
struct Attr {
    unsigned n;  // 2.9.3.2.7.n
    const char* label;
    const char* syntax;
    uint32_t match;
};
// For the set-valued attributes: allomorphs, packages and supportedFeatures. The others are
// matched for equality only.
constexpr uint32_t kSetMatch = F_EQUALITY | F_SET_COMPARISON | F_SET_INTERSECTION;
// A macro rather than a constant, because "SET OF " VX_OBJECT_CLASS relies on the joining of
// adjacent string literals.
#define VX_OBJECT_CLASS \
    "CHOICE { globalForm [0] IMPLICIT OBJECT IDENTIFIER, localForm [1] IMPLICIT INTEGER }"
// The number is the last arc of the OID: 65 gives 2.9.3.2.7.65 for objectClass. schedulerName,
// used by externalScheduler below, is not in this table and has to come from the registration.
const Attr kAttrs[] = {
    {4, "systemId", "CHOICE { name GraphicString, number INTEGER, nothing NULL }", F_EQUALITY},
    {5, "systemTitle",
     "CHOICE { distinguishedName SEQUENCE OF SET OF SEQUENCE { attributeType OBJECT "
     "IDENTIFIER, attributeValue ANY DEFINED BY attributeType }, oid OBJECT IDENTIFIER, "
     "nothing NULL }",
     F_EQUALITY},
    {31, "administrativeState", "ENUMERATED { locked(0), unlocked(1), shuttingDown(2) }",
     F_EQUALITY},
    {35, "operationalState", "ENUMERATED { disabled(0), enabled(1) }", F_EQUALITY},
    {39, "usageState", "ENUMERATED { idle(0), active(1), busy(2) }", F_EQUALITY},
    {50, "allomorphs", "SET OF " VX_OBJECT_CLASS, kSetMatch},
    {63, "nameBinding", "OBJECT IDENTIFIER", F_EQUALITY},
    {65, "objectClass", VX_OBJECT_CLASS, F_EQUALITY},
    {66, "packages", "SET OF OBJECT IDENTIFIER", kSetMatch},
    {70, "supportedFeatures",
     "SET OF SEQUENCE { featureIdentifier OBJECT IDENTIFIER, featureInfo ANY DEFINED BY "
     "featureIdentifier }",
     kSetMatch},
};
#undef VX_OBJECT_CLASS

constexpr uint32_t GET = AP_GET, GET_REPLACE = AP_GET | AP_REPLACE;
// The label must be that of an attribute in the X.721 document; props are the AP_ flags that say
// what may be done with it in this package.
struct PkgAttr {
    const char* label;
    uint32_t props;
};
struct Pkg {
    const char* label;
    const char* oid;  // "" for none
    std::vector<PkgAttr> attrs;
};
// objectClass and nameBinding follow from the class and the binding the server chose:
// they take no value at creation (a create's reply reads them from the new object).
const Pkg kPkgs[] = {
    {"topPackage", "", {{"objectClass", GET | AP_NOCREATE}, {"nameBinding", GET | AP_NOCREATE}}},
    {"packagesPackage", "2.9.3.2.4.16", {{"packages", GET}}},
    {"allomorphicPackage", "2.9.3.2.4.17", {{"allomorphs", GET}}},
    {"systemPackage",
     "",
     {{"systemId", GET}, {"systemTitle", GET}, {"operationalState", GET}, {"usageState", GET}}},
    {"administrativeStatePackage", "2.9.3.2.4.14", {{"administrativeState", GET_REPLACE}}},
    {"supportedFeaturesPackage",
     "2.9.3.2.4.15",
     {{"supportedFeatures", GET_REPLACE | AP_ADD | AP_REMOVE}}},
    {"externalScheduler", "2.9.3.2.4.27", {{"schedulerName", GET}}},
};

// The condition is plain text handed on to insert_opt_pkg; nothing here evaluates it.
struct Cond {
    const char* package;
    const char* present_if;
};
// Every class has exactly one mandatory package; derived is null for top, which has no superior.
struct Cls {
    const char* label;
    unsigned n;  // 2.9.3.2.3.n
    const char* derived;
    const char* mandatory;
    std::vector<Cond> conditional;
};
const char* const kScheduled = "any of the scheduling packages are present";
const char* const kStart = "the function is scheduled to start at a specified time";
const char* const kDaily = "daily scheduling is supported by that instance";
const char* const kWeekly = "weekly scheduling is supported by that instance";
const char* const kExternal = "external scheduling is supported by that instance";
// A superior stands before the classes derived from it: top first, discriminator before
// eventForwardingDiscriminator. Keep that order when adding a class.
const Cls kClasses[] = {
    {"top",
     14,
     nullptr,
     "topPackage",
     {{"packagesPackage", "any registered package, other than this package has been instantiated"},
      {"allomorphicPackage", "if an object supports allomorphism"}}},
    {"system",
     13,
     "top",
     "systemPackage",
     {{"administrativeStatePackage", "an instance supports it."},
      {"supportedFeaturesPackage", "an instance supports it."}}},
    {"discriminator",
     3,
     "top",
     "discriminatorPackage",
     {{"availabilityStatusPackage", kScheduled},
      {"duration", kStart},
      {"dailyScheduling", kDaily},
      {"weeklyScheduling", kWeekly},
      {"externalScheduler", kExternal}}},
    {"eventForwardingDiscriminator",
     4,
     "discriminator",
     "efdPackage",
     {{"backUpDestinationListPackage", "a backup for the destination is required"},
      {"modePackage", "the mode for reporting events may be specified"}}},
    {"log",
     6,
     "top",
     "logPackage",
     {{"finiteLogSizePackage", "an instance supports it"},
      {"logAlarmPackage", "a log is of finite size and halts logging when full"},
      {"availabilityStatusPackage", kScheduled},
      {"duration", kStart},
      {"dailyScheduling", kDaily},
      {"weeklyScheduling", kWeekly},
      {"externalScheduler", kExternal}}},
};

// A static inside the function is built on first use, so x721_leave_out also works when called
// from another file's static initialisation.
std::set<std::string>& left_out() {
    static std::set<std::string> s;
    return s;
}

// The base must end with a dot: "2.9.3.2.7." and 65 give 2.9.3.2.7.65.
Oid arc(const char* base, unsigned n) {
    return Oid((std::string(base) + std::to_string(n)).c_str());
}

}  // namespace

// The label is copied into the set. It affects later calls of x721_enter_classes only and does not
// remove a class already entered; the class's packages are still entered.
void x721_leave_out(const char* label) {
    left_out().insert(label);
}

bool x721_enter_classes() {
    for (const Attr& a : kAttrs) {
        // An attribute that is already there keeps its own syntax and matching rules; the row of
        // the table is then not even parsed.
        if (AttributeRepository::retrieve(X, a.label)) continue;
        Asn1Type syntax = notation(a.syntax);
        if (syntax.kind() == AK_NONE ||
            !AttributeRepository::insert(X, a.label, arc("2.9.3.2.7.", a.n), syntax, a.match))
            return failed(a.label);
    }
    for (const Pkg& p : kPkgs) {
        if (PackageRepository::retrieve(X, p.label)) continue;
        // An empty string in the table means the package has no registered OID, so it is entered
        // with a default Oid instead of one parsed from "".
        PackageRepository* r = PackageRepository::insert(X, p.label, *p.oid ? Oid(p.oid) : Oid());
        if (!r) return failed(p.label);
        for (const PkgAttr& a : p.attrs)
            if (!r->insert_attrinfo(X, a.label, a.props, Asn1Value(), Asn1Value(), Asn1Type(),
                                    Asn1Type()))
                return failed(a.label);
    }
    for (const Cls& c : kClasses) {
        // A class found in the cache is skipped as a whole: no superior or package from the table
        // is added to it.
        if (left_out().count(c.label) || OCRepository::retrieve(X, c.label)) continue;
        OCRepository* r = OCRepository::insert(X, c.label, arc("2.9.3.2.3.", c.n), 0);
        if (!r) return failed(c.label);
        if ((c.derived && !r->insert_derived_from(X, c.derived)) ||
            !r->insert_manda_pkg(X, c.mandatory))
            return failed(c.label);
        // A failure here is reported under the package's label, not the class's.
        for (const Cond& k : c.conditional)
            if (!r->insert_opt_pkg(X, k.package, k.present_if)) return failed(k.package);
    }
    return true;
}
