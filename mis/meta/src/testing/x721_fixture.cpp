// The X.721 fixture schema. Each table row is one definition as the standard's GDMO
// writes it; packages without REGISTERED AS have no OID.
#include "x721_fixture.h"

#include <string>

#include "mis/MetaFlags.h"
#include "pmi/Asn1Views.h"

namespace x721 {
namespace {

// Every row is entered under this one document name, and rows refer to each other by this name
// plus a label, so a label used in one table has to match its definition in another letter for
// letter.
const char* const D = X721_DOCUMENT_NAME;

// The number is appended in decimal with nothing between, so the prefix must end in a dot:
// "2.9.3.2.7." and 65 give 2.9.3.2.7.65. The temporary string lives until the Oid constructor has
// returned, which keeps the c_str() pointer valid for the call.
Oid arc(const char* prefix, unsigned n) {
    return Oid((std::string(prefix) + std::to_string(n)).c_str());
}

struct AttrDef {
    const char* label;
    unsigned id;
    const char* type;  // in Attribute-ASN1Module
    // An OR of F_ flags handed on unchanged; 0 enters the attribute with no matching flag, as for
    // discriminatorConstruct and intervalsOfDay.
    uint32_t match;
};

// kPkgs names these rows by label, not by id, so a changed label must be changed there too. The
// type can't be derived from the label: discriminatorId has SimpleNameType and schedulerName has
// ObjectInstance.
const AttrDef kAttrs[] = {
    {"objectClass", 65, "ObjectClass", F_EQUALITY},
    {"nameBinding", 63, "NameBinding", F_EQUALITY},
    {"packages", 66, "Packages", F_EQUALITY | F_SET_COMPARISON | F_SET_INTERSECTION},
    {"allomorphs", 50, "Allomorphs", F_EQUALITY | F_SET_COMPARISON | F_SET_INTERSECTION},
    {"systemId", 4, "SystemId", F_EQUALITY},
    {"systemTitle", 5, "SystemTitle", F_EQUALITY},
    {"operationalState", 35, "OperationalState", F_EQUALITY},
    {"usageState", 39, "UsageState", F_EQUALITY},
    {"administrativeState", 31, "AdministrativeState", F_EQUALITY},
    {"supportedFeatures", 70, "SupportedFeatures",
     F_SET_COMPARISON | F_SET_INTERSECTION | F_EQUALITY},
    {"discriminatorId", 1, "SimpleNameType", F_EQUALITY | F_SUBSTRINGS | F_ORDERING},
    {"discriminatorConstruct", 56, "DiscriminatorConstruct", 0},
    {"availabilityStatus", 33, "AvailabilityStatus",
     F_EQUALITY | F_SET_COMPARISON | F_SET_INTERSECTION},
    {"startTime", 68, "StartTime", F_EQUALITY | F_ORDERING},
    {"stopTime", 69, "StopTime", F_EQUALITY | F_ORDERING},
    {"intervalsOfDay", 57, "IntervalsOfDay", 0},
    {"weekMask", 71, "WeekMask", F_EQUALITY},
    {"schedulerName", 67, "ObjectInstance", F_EQUALITY},
    {"destination", 55, "Destination", F_EQUALITY},
    {"activeDestination", 49, "ActiveDestination", F_EQUALITY},
    {"backUpDestinationList", 51, "BackUpDestinationList",
     F_EQUALITY | F_SET_COMPARISON | F_SET_INTERSECTION},
    {"confirmedMode", 53, "ConfirmedMode", F_EQUALITY},
};

struct NotifDef {
    const char* label;
    unsigned id;
    const char* info;  // in Notification-ASN1Module
};

// The type need not be unique to a row: creation and deletion both carry ObjectInfo.
const NotifDef kNotifs[] = {
    {"stateChange", 14, "StateChangeInfo"},
    {"attributeValueChange", 1, "AttributeValueChangeInfo"},
    {"objectCreation", 6, "ObjectInfo"},
    {"objectDeletion", 7, "ObjectInfo"},
};

// There is no id here because load() enters behaviours with an empty OID; the label is what a
// package uses to name one.
struct BehaviourDef {
    const char* label;
    const char* text;
};

// Adjacent literals are joined with nothing between them, so each piece of a text must carry its
// own space at the break.
const BehaviourDef kBehaviours[] = {
    {"topBehaviour",
     "This is the top level of managed object class hierarchy and every other managed object "
     "class is a specialization of either this generic class (top) or a specialization of "
     "subclass of top. The parameter miscellaneousError is to be used when a processing "
     "failure has occurred and the error condition encountered does not match any of "
     "object's defined specific error types."},
    {"discriminatorBehaviour",
     "This managed object is used to represent the criteria for controlling management "
     "services."},
    {"availabilityStatusBehaviour",
     "This package is described in CCITT Rec. X.734,X.735 | ISO/IEC 10164-5, 10164-6. It is "
     "used to indicate the availability of the resource according to a predetermined time "
     "schedule."},
    {"eventForwardingDiscriminatorBehaviour",
     "This managed object is used to represent the criteria that shall be satisfied by "
     "potential event reports before the event report is forwarded to a particular "
     "destination."},
};

struct PkgAttr {
    const char* label;
    uint32_t props;
    // The null default lets a row leave it out, and load() then passes an empty type. Only
    // availabilityStatus sets it.
    const char* required = nullptr;  // REQUIRED VALUES type in Attribute-ASN1Module
};

// The lists only point at their elements. The arrays behind them last as long as the static table
// they are written in, so rows belong in the table's own braces; a row returned from a function
// would be left with dangling lists.
struct PkgDef {
    const char* label;
    unsigned id;  // 0: not registered
    const char* behaviour;
    std::initializer_list<PkgAttr> attrs;
    std::initializer_list<const char*> notifs;
};

constexpr uint32_t GET = AP_GET;
constexpr uint32_t GET_REPLACE = AP_GET | AP_REPLACE;
// Holds no read or replace right of its own, so rows combine it with GET_REPLACE. For weekMask the
// result is get, replace, add, remove and replace-with-default.
constexpr uint32_t ADD_REMOVE = AP_ADD | AP_REMOVE;

// The four rows with id 0 are the mandatory packages of kClasses, while each conditional package
// there has an id. An attribute may stand in several packages: administrativeState is in
// administrativeStatePackage and again in discriminatorPackage, each time with its own properties.
const PkgDef kPkgs[] = {
    {"topPackage", 0, "topBehaviour", {{"objectClass", GET}, {"nameBinding", GET}}, {}},
    {"packagesPackage", 16, nullptr, {{"packages", GET}}, {}},
    {"allomorphicPackage", 17, nullptr, {{"allomorphs", GET}}, {}},
    {"systemPackage",
     0,
     nullptr,
     {{"systemId", GET}, {"systemTitle", GET}, {"operationalState", GET}, {"usageState", GET}},
     {}},
    {"administrativeStatePackage", 14, nullptr, {{"administrativeState", GET_REPLACE}}, {}},
    {"supportedFeaturesPackage",
     15,
     nullptr,
     {{"supportedFeatures", GET_REPLACE | ADD_REMOVE}},
     {}},
    {"discriminatorPackage",
     0,
     "discriminatorBehaviour",
     {{"discriminatorId", GET},
      {"discriminatorConstruct", AP_REPLACE_WITH_DEFAULT | GET_REPLACE},
      {"administrativeState", GET_REPLACE},
      {"operationalState", GET}},
     {"stateChange", "attributeValueChange", "objectCreation", "objectDeletion"}},
    {"availabilityStatusPackage",
     22,
     "availabilityStatusBehaviour",
     {{"availabilityStatus", GET, "SchedulingAvailability"}},
     {}},
    {"duration",
     26,
     nullptr,
     {{"startTime", GET_REPLACE}, {"stopTime", AP_REPLACE_WITH_DEFAULT | GET_REPLACE}},
     {}},
    {"dailyScheduling",
     25,
     nullptr,
     {{"intervalsOfDay", AP_REPLACE_WITH_DEFAULT | GET_REPLACE | ADD_REMOVE}},
     {}},
    {"weeklyScheduling",
     29,
     nullptr,
     {{"weekMask", AP_REPLACE_WITH_DEFAULT | GET_REPLACE | ADD_REMOVE}},
     {}},
    {"externalScheduler", 27, nullptr, {{"schedulerName", GET}}, {}},
    {"efdPackage", 0, "eventForwardingDiscriminatorBehaviour", {{"destination", GET_REPLACE}}, {}},
    {"backUpDestinationListPackage",
     9,
     nullptr,
     {{"activeDestination", GET}, {"backUpDestinationList", GET_REPLACE}},
     {}},
    {"modePackage", 10, nullptr, {{"confirmedMode", GET}}, {}},
};

struct CondPkg {
    const char* label;
    // Free text passed along with the package; nothing here evaluates it.
    const char* present_if;
};

// Holds one superclass and one mandatory package. A class with more of either needs a wider struct
// and a matching loop in load().
struct ClassDef {
    const char* label;
    unsigned id;
    const char* derived_from;  // null for top
    const char* mandatory;
    std::initializer_list<CondPkg> conditional;
};

// A superclass stands before the classes derived from it, so the class named in derived_from is
// already entered when load() reaches a row. A row lists only the packages its class adds:
// eventForwardingDiscriminator does not repeat those of discriminator or top.
const ClassDef kClasses[] = {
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
     {{"availabilityStatusPackage",
       "any of the scheduling packages, (duration, weekly scheduling, external) are present"},
      {"duration",
       "the discriminator function is scheduled to start at a specified time and stop at "
       "either a specified time or function continuously"},
      {"dailyScheduling",
       "both the weekly scheduling package and external scheduler packages are not present in "
       "an instance and daily scheduling is supported by that instance"},
      {"weeklyScheduling",
       "both the daily scheduling package and external scheduler packages are not present in "
       "an instance and weekly scheduling is supported by that instance"},
      {"externalScheduler",
       "both the daily scheduling package and weekly scheduling packages are not present in an "
       "instance and external scheduling is supported by that instance"}}},
    {"eventForwardingDiscriminator",
     4,
     "discriminator",
     "efdPackage",
     {{"backUpDestinationListPackage",
       "the event forwarding discriminator is required to provide a backup for the "
       "destination"},
      {"modePackage",
       "the event forwarding discriminator permits mode for reporting events to be specified "
       "by the managing system"}}},
};

// Names a type by module and type name instead of spelling out its structure. It serves
// notification types and required values; attribute syntaxes are given as an InfoReference.
Asn1Type defined(const char* module, const char* type) {
    return Asn1TypeDefinedType(DataUnit(module), DataUnit(type));
}

}  // namespace

Oid oc(unsigned n) {
    return arc("2.9.3.2.3.", n);
}
// Zero is not special here: pkg(0) would be 2.9.3.2.4.0, not the empty OID, so load() tests the id
// before calling.
Oid pkg(unsigned n) {
    return arc("2.9.3.2.4.", n);
}
Oid nb(unsigned n) {
    return arc("2.9.3.2.6.", n);
}
Oid attr(unsigned n) {
    return arc("2.9.3.2.7.", n);
}
// Numbers are unique only within an arc: notif(1) is attributeValueChange, while attr(1) is
// discriminatorId.
Oid notif(unsigned n) {
    return arc("2.9.3.2.10.", n);
}

// Definitions go in before whatever refers to them: behaviours, attributes and notifications
// first, then the packages that list them, then the classes that list packages, and last the name
// binding between two classes.
void load() {
    static bool loaded = false;
    if (loaded) return;
    // Set before the first insert, so a load cut short by an exception is not started again by a
    // later call.
    loaded = true;

    for (const BehaviourDef& b : kBehaviours)
        BehaviourRepository::insert(D, b.label, Oid(), b.text);
    for (const AttrDef& a : kAttrs)
        AttributeRepository::insert(D, a.label, attr(a.id),
                                    InfoReference("Attribute-ASN1Module", a.type), NAMED_SYNTAX,
                                    a.match);
    for (const NotifDef& n : kNotifs)
        NotificationRepository::insert(D, n.label, notif(n.id),
                                       defined("Notification-ASN1Module", n.info), Asn1Type());
    for (const PkgDef& p : kPkgs) {
        // Id 14 becomes 2.9.3.2.4.14, while topPackage with id 0 gets the empty OID and can be
        // found by its label.
        PackageRepository* pr = PackageRepository::insert(D, p.label, p.id ? pkg(p.id) : Oid());
        // A package that could not be entered loses its contents, but the rows after it are still
        // loaded.
        if (!pr) continue;
        if (p.behaviour) pr->insert_behaviour(D, p.behaviour);
        // The empty values and types fill the parts of an attribute entry that the tables do not
        // describe; only the last argument can come from a row.
        for (const PkgAttr& a : p.attrs)
            pr->insert_attrinfo(
                D, a.label, a.props, Asn1Value(), Asn1Value(), Asn1Type(),
                a.required ? defined("Attribute-ASN1Module", a.required) : Asn1Type());
        for (const char* n : p.notifs) pr->insert_notifinfo(D, n);
    }
    for (const ClassDef& c : kClasses) {
        OCRepository* r = OCRepository::insert(D, c.label, oc(c.id), 0);
        if (!r) continue;
        // Only top has no superclass; the test keeps a null label from being passed on.
        if (c.derived_from) r->insert_derived_from(D, c.derived_from);
        r->insert_manda_pkg(D, c.mandatory);
        // Conditional packages go in one by one in table order, each with its own condition text.
        for (const CondPkg& p : c.conditional) r->insert_opt_pkg(D, p.label, p.present_if);
    }
    // discriminator-system: SUBORDINATE OBJECT CLASS discriminator AND SUBCLASSES; NAMED BY
    // SUPERIOR OBJECT CLASS system AND SUBCLASSES; WITH ATTRIBUTE discriminatorId; CREATE
    // WITH-REFERENCE-OBJECT, WITH-AUTOMATIC-INSTANCE-NAMING; DELETE
    // ONLY-IF-NO-CONTAINED-OBJECTS.
    NBRepository::insert(D, "discriminator-system", nb(1), oc(13), oc(3), attr(1),
                         NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING |
                             NBP_DELETE_OK | NBP_DELETE_ONLY_IF_NO_CONTAINED |
                             NBP_SUPERIOR_DERIVED_CLASSES | NBP_INFERIOR_DERIVED_CLASSES);
}

}  // namespace x721
