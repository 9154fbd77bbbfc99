// Registration of the X.721 attributes and packages into the metadata repository cache.
#include <string>

#include "mis/DmiReg.h"
#include "pmi/PMIException.h"

namespace {
constexpr const char* kSource = "../secty/registration/dmi_reg";
// Both the attribute syntaxes and the named default values are looked up in this ASN.1 module, so
// it has to be loaded before either half of the registration runs.
constexpr const char* kModule = "Attribute-ASN1Module";

// Shorthand for the match column of dmi_attrs. SET stands for two bits, so a row with EQ | SET
// carries three flags.
constexpr uint32_t EQ = F_EQUALITY, ORD = F_ORDERING, SUB = F_SUBSTRINGS,
                   SET = F_SET_COMPARISON | F_SET_INTERSECTION;

// Records InvalidX "Failed \"<call>\" in ... line ..." unless an error is current.
bool failed(const std::string& call, int line) {
    // An error that is already current is kept, since it came first. This also holds across the
    // two halves run by dmi_reg: a package failure does not replace an attribute failure.
    if (cur_except != NoException) return false;
    std::string f = "Failed \"";
    // The finished text is used as a printf-style format by InvalidX, so each percent sign of the
    // call is doubled. Only the %s and %d appended below then take arguments.
    for (char c : call) {
        if (c == '%') f += '%';
        f += c;
    }
    f += "\" in %s line %d";
    PMIException::top()->set(new InvalidX(f.c_str(), kSource, line));
    return false;
}

// Spells a match mask for the error text. Names come in the fixed order of the add calls, not in
// the order a table row uses: EQ | ORD | SUB gives "F_EQUALITY | F_SUBSTRINGS | F_ORDERING", and a
// mask of 0 gives "0".
std::string flag_names(uint32_t m) {
    std::string s;
    auto add = [&](uint32_t bit, const char* name) {
        if (!(m & bit)) return;
        if (!s.empty()) s += " | ";
        s += name;
    };
    add(F_EQUALITY, "F_EQUALITY");
    add(F_SUBSTRINGS, "F_SUBSTRINGS");
    add(F_ORDERING, "F_ORDERING");
    add(F_SET_COMPARISON, "F_SET_COMPARISON");
    add(F_SET_INTERSECTION, "F_SET_INTERSECTION");
    return s.empty() ? "0" : s;
}
}  // namespace

// Each row holds the last OID arc, the label, the type name in kModule and the matching rules. The
// rows are inserted from top to bottom, and the arc is one more than the row's index:
// schedulerName at index 66 has arc 67 and becomes 2.9.3.2.7.67.
const DmiAttr dmi_attrs[] = {
    {1, "discriminatorId", "SimpleNameType", EQ | ORD | SUB},
    {2, "logId", "SimpleNameType", EQ | SUB},
    {3, "logRecordId", "LogRecordId", EQ | ORD},
    {4, "systemId", "SystemId", EQ},
    {5, "systemTitle", "SystemTitle", EQ},
    {6, "additionalInformation", "AdditionalInformation", 0},
    {7, "additionalText", "AdditionalText", EQ | SUB},
    {8, "attributeIdentifierList", "AttributeIdentifierList", EQ | SET},
    {9, "attributeList", "AttributeList", EQ | SET},
    {10, "attributeValueChangeDefinition", "AttributeValueChangeDefinition", 0},
    {11, "backedUpStatus", "BackedUpStatus", EQ},
    {12, "correlatedNotifications", "CorrelatedNotifications", 0},
    {13, "eventTime", "EventTime", EQ | ORD},
    {14, "eventType", "EventTypeId", EQ},
    {15, "monitoredAttributes", "MonitoredAttributes", 0},
    {16, "notificationIdentifier", "NotificationIdentifier", EQ},
    {17, "perceivedSeverity", "PerceivedSeverity", EQ},
    {18, "probableCause", "ProbableCause", EQ},
    {19, "proposedRepairActions", "ProposedRepairActions", EQ | SET},
    {20, "relationshipChangeDefinition", "AttributeValueChangeDefinition", 0},
    {21, "securityAlarmCause", "SecurityAlarmCause", EQ},
    {22, "securityAlarmDetector", "SecurityAlarmDetector", EQ},
    {23, "securityAlarmSeverity", "SecurityAlarmSeverity", EQ},
    {24, "serviceProvider", "ServiceProvider", EQ},
    {25, "serviceUser", "ServiceUser", EQ},
    {26, "sourceIndicator", "SourceIndicator", EQ},
    {27, "specificProblems", "SpecificProblems", EQ | SET},
    {28, "stateChangeDefinition", "AttributeValueChangeDefinition", 0},
    {29, "thresholdInfo", "ThresholdInfo", 0},
    {30, "trendIndication", "TrendIndication", EQ},
    {31, "administrativeState", "AdministrativeState", EQ},
    {32, "alarmStatus", "AlarmStatus", EQ | SET},
    {33, "availabilityStatus", "AvailabilityStatus", EQ | SET},
    {34, "controlStatus", "ControlStatus", EQ | SET},
    {35, "operationalState", "OperationalState", EQ},
    {36, "proceduralStatus", "ProceduralStatus", EQ | SET},
    {37, "standbyStatus", "StandbyStatus", EQ},
    {38, "unknownStatus", "UnknownStatus", EQ},
    {39, "usageState", "UsageState", EQ},
    {40, "backUpObject", "BackUpRelationshipObject", EQ},
    {41, "backedUpObject", "BackUpRelationshipObject", EQ},
    {42, "member", "GroupObjects", EQ | SET},
    {43, "owner", "GroupObjects", EQ | SET},
    {44, "peer", "BackUpRelationshipObject", EQ},
    {45, "primary", "PrioritisedObject", 0},
    {46, "providerObject", "PrioritisedObject", 0},
    {47, "secondary", "PrioritisedObject", 0},
    {48, "userObject", "PrioritisedObject", 0},
    {49, "activeDestination", "ActiveDestination", EQ},
    {50, "allomorphs", "Allomorphs", EQ | SET},
    {51, "backUpDestinationList", "BackUpDestinationList", EQ | SET},
    {52, "capacityAlarmThreshold", "CapacityAlarmThreshold", EQ | SET},
    {53, "confirmedMode", "ConfirmedMode", EQ},
    {54, "currentLogSize", "CurrentLogSize", EQ | ORD},
    {55, "destination", "Destination", EQ},
    {56, "discriminatorConstruct", "DiscriminatorConstruct", 0},
    {57, "intervalsOfDay", "IntervalsOfDay", 0},
    {58, "logFullAction", "LogFullAction", EQ},
    {59, "loggingTime", "LoggingTime", EQ | ORD},
    {60, "managedObjectClass", "ObjectClass", EQ},
    {61, "managedObjectInstance", "ObjectInstance", EQ},
    {62, "maxLogSize", "MaxLogSize", EQ | ORD},
    {63, "nameBinding", "NameBinding", EQ},
    {64, "numberOfRecords", "NumberOfRecords", EQ | ORD},
    {65, "objectClass", "ObjectClass", EQ},
    {66, "packages", "Packages", EQ | SET},
    {67, "schedulerName", "ObjectInstance", EQ},
    {68, "startTime", "StartTime", EQ | ORD},
    {69, "stopTime", "StopTime", EQ | ORD},
    {70, "supportedFeatures", "SupportedFeatures", EQ | SET},
    {71, "weekMask", "WeekMask", EQ},
};
const unsigned dmi_attr_count = sizeof dmi_attrs / sizeof dmi_attrs[0];

// The position of a row matters: kPkgAttrs and kPkgNotifs refer to packages by index. A row
// inserted in the middle shifts the later ones, and the pkg numbers in both tables must then be
// changed too.
const DmiPkg dmi_pkgs[] = {
    {"availabilityStatusPackage", "2.9.3.2.4.22"},
    {"duration", "2.9.3.2.4.26"},
    {"backUpDestinationListPackage", "2.9.3.2.4.9"},
    {"dailyScheduling", "2.9.3.2.4.25"},
    {"weeklyScheduling", "2.9.3.2.4.29"},
    {"discriminatorPackage", ""},
    {"efdPackage", ""},
    {"modePackage", "2.9.3.2.4.10"},
    {"logPackage", ""},
    {"finiteLogSizePackage", "2.9.3.2.4.12"},
    {"logAlarmPackage", "2.9.3.2.4.13"},
};
const unsigned dmi_pkg_count = sizeof dmi_pkgs / sizeof dmi_pkgs[0];

namespace {
// Default-value builders; each call makes a new value.
enum Default { D_NONE, D_ADMIN, D_OPER, D_FILTER, D_STOP, D_INTERVALS, D_WEEK };

// The identifier form of value 1 of a state type: [3] { PrintableString "", [0] name }.
Asn1Value identifier_value(const char* id) {
    // Six header bytes precede the name, so the buffer takes names of up to 58 characters. Within
    // that limit both lengths stay below 128 and fit the single-byte BER length form written here.
    unsigned char buf[64];
    size_t n = std::char_traits<char>::length(id);
    buf[0] = 0xA3;
    // The outer length covers the two-byte empty string, the two-byte header of [0] and the name.
    // For "unlocked", n is 8, so the length is 12 and the value begins A3 0C 13 00 80 08.
    buf[1] = static_cast<unsigned char>(4 + n);
    buf[2] = 0x13;
    buf[3] = 0x00;
    buf[4] = 0x80;
    buf[5] = static_cast<unsigned char>(n);
    for (size_t i = 0; i < n; ++i) buf[6 + i] = static_cast<unsigned char>(id[i]);
    return Asn1Value(DataUnit(6 + n, buf));  // copies the bytes
}

// Takes a value defined by name in the ASN.1 module, so the contents of these defaults live in the
// module text and not in this file.
Asn1Value module_value(const char* name) {
    return Asn1Type().parse_value(DataUnit(kModule), name, 0);
}

// Turns the dflt column of a kPkgAttrs row into a value. D_NONE falls to the last branch and
// yields an empty Asn1Value, which is how an entry without a default is registered.
Asn1Value build(Default d) {
    switch (d) {
        case D_ADMIN:
            return identifier_value("unlocked");
        case D_OPER:
            return identifier_value("enabled");
        case D_FILTER:
            return module_value("defaultDiscriminatorConstruct");
        case D_STOP:
            return module_value("defaultStopTime");
        case D_INTERVALS:
            return module_value("defaultIntervalsOfDay");
        case D_WEEK:
            return module_value("defaultWeekMask");
        default:
            return Asn1Value();
    }
}

// One attribute of one package. The rows form a flat list, and dmi_loadpackages picks those whose
// pkg matches the package it is filling, so a package's entries are made in the order of its rows.
struct PkgAttr {
    unsigned pkg;  // index into dmi_pkgs
    const char* label;
    uint32_t props;
    Default dflt;
    bool generalized_time;  // permitted values: GeneralizedTime
};
// Shorthand for the props column. Each row with RWD also names a default, because
// replace-with-default needs a value to go back to; keep the two together when changing a row. A
// default without RWD is possible, as for administrativeState in package 5.
constexpr uint32_t G = AP_GET, R = AP_REPLACE, RWD = AP_REPLACE_WITH_DEFAULT,
                   AR = AP_ADD | AP_REMOVE, NC = AP_NOCREATE;
// startTime has no default: the duration package of X.721 gives it none, and the stop
// time's default (continual) is no start time.
const PkgAttr kPkgAttrs[] = {
    {0, "availabilityStatus", G, D_NONE, false},
    {1, "startTime", G | R, D_NONE, true},
    {1, "stopTime", RWD | G | R, D_STOP, false},
    {2, "activeDestination", G, D_NONE, false},
    {2, "backUpDestinationList", G | R, D_NONE, false},
    {3, "intervalsOfDay", RWD | G | R | AR, D_INTERVALS, false},
    {4, "weekMask", RWD | G | R | AR, D_WEEK, false},
    {5, "discriminatorId", G, D_NONE, false},
    {5, "administrativeState", G | R, D_ADMIN, false},
    {5, "operationalState", G, D_OPER, false},
    {5, "discriminatorConstruct", G | R | RWD, D_FILTER, false},
    {6, "destination", G | R, D_NONE, false},
    {7, "confirmedMode", G, D_NONE, false},
    {8, "logId", G, D_NONE, false},
    {8, "administrativeState", G | R, D_NONE, false},
    {8, "operationalState", G, D_NONE, false},
    {8, "discriminatorConstruct", G | R | RWD, D_FILTER, false},
    {8, "availabilityStatus", G | NC, D_NONE, false},
    {8, "logFullAction", G | R, D_NONE, false},
    {9, "maxLogSize", G | R, D_NONE, false},
    {9, "currentLogSize", G, D_NONE, false},
    {9, "numberOfRecords", G, D_NONE, false},
    {10, "capacityAlarmThreshold", G | R | AR, D_NONE, false},
};

// One notification of one package, with pkg again an index into dmi_pkgs.
struct PkgNotif {
    unsigned pkg;
    const char* label;
};
const PkgNotif kPkgNotifs[] = {
    {5, "stateChange"},          {5, "attributeValueChange"}, {5, "objectCreation"},
    {5, "objectDeletion"},       {8, "objectCreation"},       {8, "objectDeletion"},
    {8, "attributeValueChange"}, {8, "stateChange"},          {8, "processingErrorAlarm"},
};
}  // namespace

// Registers the rows of dmi_attrs in order and stops at the first that fails. Rows inserted before
// it stay registered, as nothing here takes them back.
bool dmi_load_attrsyn() {
    for (unsigned i = 0; i < dmi_attr_count; ++i) {
        const DmiAttr& a = dmi_attrs[i];
        // The call is written out before it is attempted, so that every way of failing below can
        // be reported with the label, type and flags of the row concerned.
        std::string call = std::string("AttributeRepository::insert(DMI_DOC, \"") + a.label +
                           "\", OID_ATTRIBUTE_" + a.label + ", Asn1Type(\"" + kModule + "\", \"" +
                           a.type + "\", 0), " + flag_names(a.match) + ", FALSE)";
        // Stays null in three cases: the syntax does not resolve, insert returns null, or
        // something throws. All three end in the same check after the try block.
        AttributeRepository* r = nullptr;
        try {
            // The arc is appended to the common prefix, so logId with n = 2 gets 2.9.3.2.7.2.
            Oid oid(("2.9.3.2.7." + std::to_string(a.n)).c_str());
            Asn1Type syntax(DataUnit(kModule), a.type, 0);
            // A type name the module store cannot resolve (the module is not loaded, or
            // lacks the type) would leave an attribute whose values nobody can read.
            if (syntax.base_kind() != AK_NONE)
                r = AttributeRepository::insert(DMI_DOC, a.label, oid, syntax, a.match, 0);
        } catch (ExceptionType* e) {
            delete e;  // the call named below is the failure the step reports
        }
        if (!r) return failed(call, __LINE__);
    }
    return true;
}

// For each package, inserts the package itself, then its attributes, then its notifications, since
// the latter two are added through the returned pkg. The first failure ends the whole run, leaving
// the entries made so far in place.
bool dmi_loadpackages() {
    for (unsigned p = 0; p < dmi_pkg_count; ++p) {
        std::string call = std::string("PackageRepository::insert(DMI_DOC, \"") +
                           dmi_pkgs[p].label + "\", oid, FALSE)";
        PackageRepository* pkg = nullptr;
        try {
            // A row with no OID text gets a default-constructed Oid, so that package can be found
            // by its label but has no identifier of its own to be looked up by.
            Oid oid = *dmi_pkgs[p].oid ? Oid(dmi_pkgs[p].oid) : Oid();
            pkg = PackageRepository::insert(DMI_DOC, dmi_pkgs[p].label, oid, 0);
        } catch (ExceptionType* e) {
            delete e;
        }
        if (!pkg) return failed(call, __LINE__);
        // The whole table is scanned for each package. Rows need not be grouped by package, but
        // their relative order becomes the entry order, which the start-up test compares for
        // logPackage.
        for (const PkgAttr& a : kPkgAttrs) {
            if (a.pkg != p) continue;
            std::string acall = std::string("pkg->insert_attrinfo(DMI_DOC, \"") + a.label + "\", " +
                                std::to_string(a.props) + ", ...)";
            AttributeInfoRepository* info = nullptr;
            try {
                // Built inside the try block because taking a value from the module may throw; the
                // entry is then reported as a failed insert_attrinfo.
                Asn1Value dflt = build(a.dflt);
                // An empty type means no restriction on the permitted values. Only the startTime
                // row sets the flag and gets GeneralizedTime here.
                Asn1Type permitted = a.generalized_time ? GeneralizedTimeType : Asn1Type();
                info = pkg->insert_attrinfo(DMI_DOC, a.label, a.props, dflt, Asn1Value(), permitted,
                                            Asn1Type(), 0);
            } catch (ExceptionType* e) {
                delete e;
            }
            if (!info) return failed(acall, __LINE__);
        }
        for (const PkgNotif& n : kPkgNotifs) {
            if (n.pkg != p) continue;
            if (!pkg->insert_notifinfo(DMI_DOC, n.label, 0))
                return failed(
                    std::string("pkg->insert_notifinfo(DMI_DOC, \"") + n.label + "\", FALSE)",
                    __LINE__);
        }
    }
    return true;
}

// The start-up step itself. It succeeds exactly when its own error frame holds no error at the
// end.
char dmi_reg(void*) {
    // Both halves run whatever the first gives; the failure, if any, is the step's.
    PMIException frame;
    // The results of both calls are dropped on purpose: a failure is read from the frame
    // afterwards. The packages refer to attributes by label only, so they can be registered even
    // when an attribute was refused.
    dmi_load_attrsyn();
    dmi_loadpackages();
    const ExceptionType* e = frame.get();
    if (!e || e->type() == NoException) return true;
    PMIException* below = frame.next_frame();
    // This frame ends with the function, so the caller's frame is given a copy of the error. An
    // error the caller already holds is left as it is.
    if (below && static_cast<ExceptionValue>(*below) == NoException) below->set(e->copy());
    return false;
}
