// Names of the management information server stand-in: value helpers, the normal form
// of an object instance (rooted or under this system) and the route table that says
// which server holds an object.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pmi/Asn1Value.h"
#include "pmi/Oid.h"

namespace mis {

// Object identifiers the server uses.
extern const char* const kSystemIdAttr;        // 2.9.3.2.7.4
extern const char* const kSubsystemIdAttr;     // 2.9.3.5.7.11
extern const char* const kDiscriminatorIdAttr;  // 2.9.3.2.7.1
extern const char* const kFdnContainerAttr;    // ...10.7.4
extern const char* const kFdnEntryAttr;        // ...10.7.3
extern const char* const kMetaNameAttr;        // 1.3.6.1.2.1.32473.0.1.1050
extern const char* const kApplicationIdAttr;   // ...1.7.1
// Naming attributes of the "VX GMI" document, used when the repository does not give them.
extern const char* const kApplicationTypeAttr;  // vxApplicationType, ...1.7.8
extern const char* const kDomainIdAttr;         // vxDomainID, ...1.7.5
extern const char* const kActualClass;         // 2.9.3.4.3.42

// Small value builders and readers.
Asn1Value oid_value(const Asn1Tag& tag, const char* dotted);
Asn1Value oid_value(const Asn1Tag& tag, const Oid& oid);
Asn1Value text_value(const std::string& text, const Asn1Tag& tag = TAG_GRAPHSTR);
Asn1Value int_value(long v, const Asn1Tag& tag = TAG_INT);
Asn1Value enum_value(long v, const Asn1Tag& tag = TAG_ENUM);
// SET { SEQUENCE { OBJECT IDENTIFIER id, value } }
Asn1Value rdn(const char* id, const Asn1Value& value);
// The BER octets of a value ("" for none).
std::string ber(const Asn1Value& v);
// The dotted text of an OID.
std::string oid_text(const Oid& o);
// The OID of an ObjectClass / AttributeId / EventTypeId / ActionTypeId stored as its chosen
// alternative ([0]/[2]/[6] OBJECT IDENTIFIER, or a universal one); false for the local form.
bool global_oid(const Asn1Value& v, Oid& out);
// The text of a string value; false when it is not primitive.
bool value_text(const Asn1Value& v, std::string& out);
// "hh" hex of octets.
std::string hex(const std::string& octets);
bool unhex(const std::string& text, std::string& octets);

// An object instance in normal form: `rdns` below this system (rooted false), or below the
// root (rooted true).
struct Name {
    bool rooted = false;
    std::vector<Asn1Value> rdns;
    // A key that orders names and tells them apart.
    std::string key() const;
    Name parent() const;
    bool operator==(const Name& o) const { return key() == o.key(); }
};

// What this system is called.
class System {
  public:
    explicit System(const std::string& name = "");
    const std::string& name() const { return name_; }
    // SET { SEQUENCE { systemId, GraphicString name } }
    const Asn1Value& rdn() const { return rdn_; }
    // Whether a systemId RDN names this system: byte-equal to rdn(), or a GraphicString
    // value equal (without regard to case) to the system name or the local host name, or
    // to the part of either before the first ".".
    bool names_this_system(const Asn1Value& rdn) const;
    // The full name [2] of a normal-form name.
    Asn1Value full_dn(const Name& n) const;
    // "/systemId=name:\"<name>\""
    std::string platform_objname() const;

  private:
    std::string name_;
    Asn1Value rdn_;
    std::vector<std::string> aliases_;  // lower case
};

enum class NormalResult { ok, non_specific, malformed };
// Normalises an ObjectInstance ([2] distinguishedName, [3] nonSpecificForm, [4]
// localDistinguishedName, as the codec stores it: the chosen alternative).
NormalResult normalise(const Asn1Value& oi, const System& sys, Name& out);

// Where requests for an object go.
struct Target {
    enum Kind { none, own, zuz, mdr, peer } kind = none;
    std::string host{};  // peer only
    unsigned short port = 0;
    std::string text() const;
    bool operator==(const Target& o) const {
        return kind == o.kind && host == o.host && port == o.port;
    }
};

class Routes {
  public:
    // The fixed entries: the system and the root, subsystemId "VX-MIS" (own), "VX-ZUZ"
    // (zuz), discriminatorId (zuz), the FDN table (own), metaName (mdr).
    Routes();
    // Gives the identifier of an attribute label, or false with the reason.
    using LabelResolver = std::function<bool(const std::string& label, Oid& out, std::string& why)>;
    // Adds the entries of a VX_MIS_ROUTES text: entries separated by ';' or new lines,
    // each "<prefix> -> <target>"; the prefix is a slash-separated list of
    // <attribute>=<value> (value "text", an integer or * for any), rooted when it starts
    // with "/"; the attribute is a dotted OID, or a label when `resolve` is given (for
    // example vx-name or "VX ZUVE":vx-name); the target is own, zuz, mdr or host:port.
    // False with `why` for the first malformed entry or unknown label (nothing added then).
    bool add_text(const std::string& text, std::string& why, const LabelResolver& resolve = {});
    // Adds the entry of one name (every RDN of a single AVA; false when one is not).
    // Entries added as `from_agents` come from the FDN table's agent entries and go
    // again with clear_agent_routes.
    bool add_name(const Name& n, Target t, const std::string& text, bool from_agents = false);
    void clear_agent_routes();
    // One line per entry that came from the agent entries.
    std::string describe_agent_routes() const;
    // Longest matching prefix; none when nothing matches.
    Target route(const Name& n) const;
    // One line per entry.
    std::string describe() const;

  private:
    struct Step {
        Oid attr;
        Asn1Value value;  // undefined: any value
    };
    struct Entry {
        bool rooted = false;
        std::vector<Step> prefix;
        Target target;
        std::string text;
        bool from_agents = false;
    };
    void add(bool rooted, std::vector<Step> prefix, Target t, const std::string& text);
    static bool step_matches(const Step& s, const Asn1Value& rdn);
    std::vector<Entry> entries_;
};

}  // namespace mis
