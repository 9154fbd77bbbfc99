// The objects the server holds itself: the root, the system, the subsystem "VX-MIS", one
// application object per application association, the FDN table (its container, the
// repository's entry in it and the entries agents create, on privileged associations
// only, kept while the server runs) and, when switched on, a persistent test class. Requests on them are served here; classes
// marked persistent are kept in the data file.
//
// Data file: "VXMISDB1" (8 octets), the payload length (4 octets, most significant first),
// the payload, and the CRC-32 of the payload (4 octets). The payload is the BER of
// SEQUENCE OF SEQUENCE { [2] full name, OBJECT IDENTIFIER class, SET OF Attribute }: the
// persistent objects, then the records other holders add (the name server's). It is
// written to a temporary file beside the data file, flushed to disk and renamed over it,
// so a crash leaves the old file or the new one, never a mixture.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mis_names.h"
#include "pmi/Message.h"

namespace mis {

extern const char* const kRootClass;
extern const char* const kSystemClass;
extern const char* const kSubsystemClass;
extern const char* const kApplicationClass;
extern const char* const kFdnContainerClass;
extern const char* const kFdnEntryClass;
extern const char* const kObjectClassAttr;
extern const char* const kNameBindingAttr;
extern const char* const kAdministrativeStateAttr;
extern const char* const kDiscriminatorConstructAttr;
extern const char* const kSpecialEventsAttr;
extern const char* const kAgentAddressInfoAttr;
// The other attributes of an agent entry ("VX MPA" and X.721).
extern const char* const kAgentAddressTagAttr;
extern const char* const kManagedDNsAttr;
extern const char* const kApplicationEntityTitleAttr;
extern const char* const kMpaAddressInfoAttr;
extern const char* const kNetworkSAPAttr;
extern const char* const kPresentationSelectorAttr;
extern const char* const kSessionSelectorAttr;
extern const char* const kTransportSelectorAttr;
extern const char* const kOperationalStateAttr;
extern const char* const kObjectCreation;
extern const char* const kObjectDeletion;
extern const char* const kAttributeValueChange;
// The persistent test class and its attributes.
extern const char* const kTestClass;
extern const char* const kTestNameAttr;
extern const char* const kTestValueAttr;

struct AttrDef {
    std::string id;
    bool writable = false;   // by whoever may write the object
    bool set_valued = false;
    bool mandatory = false;  // at creation
    Asn1Value dflt;          // set-to-default and creation
};

struct ClassDef {
    enum Kind { root, system, subsystem, application, fdn_container, fdn_entry, test, access } kind;
    std::string oid;
    std::string name_binding;  // empty: none
    std::vector<AttrDef> attrs;
    bool persistent = false;
    // Made by clients with M-CREATE: named by `naming` below an object of one of the
    // `superiors` classes.
    bool creatable = false;
    std::string naming;
    std::vector<std::string> superiors;
    // What M-DELETE does: refuse (kept), delete an object without subordinates (leaf), or
    // delete the subordinates first, one deletion event each (with_subordinates).
    enum Removal { kept, leaf, with_subordinates } removal = kept;
    // Classes the objects of this one also answer for (the classes it is derived from that
    // clients name in requests).
    std::vector<std::string> allomorphs;
    const AttrDef* attr(const Oid& id) const;
    bool answers_for(const Oid& asked) const;
};

struct Object {
    Name name;
    const ClassDef* cls = nullptr;
    std::vector<std::pair<Oid, Asn1Value>> attrs;  // in class order
    long owner = 0;                                // application objects: the tag
    std::vector<std::string> children;             // keys, creation order
    const Asn1Value* get(const Oid& id) const;
    void put(const Oid& id, const Asn1Value& v);
};

// Who asks: the association tag (0: the server itself) and whether its login is privileged.
struct Requester {
    long tag = 0;
    bool privileged = false;
};

// What serving a request made: replies in order (linked ones first), events to distribute.
struct Outcome {
    std::vector<MessagePtr> replies;
    std::vector<MessagePtr> events;
};

class Store {
  public:
    Store(const System& sys, const std::string& data_file, bool test_class,
          const std::string& mdr_address_text);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Makes the root, the system, the subsystem and the repository's entry, then reads
    // the data file (a missing file is an empty one). False with `why` when the file is
    // damaged or of another version; nothing is loaded then.
    bool boot(std::string& why);

    // The application object of a new association (locked, discriminator and:{}); its
    // objectCreation event.
    MessagePtr add_application(long tag);
    // Deletes it; its objectDeletion event (null when there was none).
    MessagePtr remove_application(long tag);
    const Object* application(long tag) const;

    // Serves a request (types 1 to 5) on own objects; `name` is its normal-form instance.
    void serve(const Message& req, const Name& name, const Requester& who, Outcome& out);

    const Object* find(const Name& n) const;
    // The objects directly below n, in creation order.
    std::vector<const Object*> subordinates(const Name& n) const;
    // Further classes (before boot), and makers of further fixed objects that boot runs
    // before it reads the data file (stored values then replace their initial ones).
    void add_class(std::unique_ptr<ClassDef> c) { classes_.push_back(std::move(c)); }
    const ClassDef* class_of(const Oid& oid) const;
    std::vector<std::function<void(Store&)>> fixed_objects;
    // Puts an object (its objectClass and nameBinding set) below its superior.
    Object& insert(const Name& n, const ClassDef& c);
    // One line per object under the prefix text (empty: all): class and name.
    std::string list(const std::string& prefix) const;
    // The name of an object as list() writes it.
    std::string name_text(const Name& n) const { return describe_name(n); }
    // The attributes of the object whose name list() writes as `name`, one line each: the
    // attribute and the BER of its value in hex; "" when no object has that name.
    std::string attributes(const std::string& name) const;
    size_t size() const { return objects_.size(); }
    // Writes of the data file that failed (the change stays in memory).
    long save_failures = 0;
    // Writes the data file now; false with `why`.
    bool save_now(std::string& why) { return save(why); }
    // Records of other persistent objects kept in the same file (the name server's):
    // `extra_records` adds them to every write; `extra_record` is offered each record of
    // a class this store does not hold, and says whether it took it (false with `why` for
    // one of its class that does not read).
    std::function<void(std::vector<Asn1Value>& records)> extra_records;
    std::function<bool(const Oid& cls, const Asn1Value& record, std::string& why)> extra_record;

  private:
    Object* find_mut(const Name& n);
    Object* find_mut_key(const std::string& key);
    void erase(const std::string& key);
    bool save(std::string& why);
    bool load(std::string& why);
    std::string describe_name(const Name& n) const;
    MessagePtr event(const Object& o, const char* type, long source) const;
    void serve_get(const GetReq& r, Object& base, const Requester& who, Outcome& out);
    void serve_set(const SetReq& r, Object& o, const Requester& who, Outcome& out);
    void serve_create(const CreateReq& r, const Name& name, const Requester& who, Outcome& out);
    void serve_delete(const DeleteReq& r, Object& o, const Requester& who, Outcome& out);
    bool may_write(const Object& o, const Requester& who) const;
    void scope_walk(Object& base, const MessScope& scope, std::vector<Object*>& out);
    void persist_if(const ClassDef& c);

    const System& sys_;
    std::string data_file_;
    bool test_class_;
    std::string mdr_address_;
    std::vector<std::unique_ptr<ClassDef>> classes_;
    std::map<std::string, std::unique_ptr<Object>> objects_;  // by Name::key
    const ClassDef* cls(ClassDef::Kind k) const;
};

// ObjectInfo of X.721 for an attribute list: SEQUENCE { ENUMERATED source, SET OF Attribute }.
Asn1Value object_info(long source, const std::vector<std::pair<Oid, Asn1Value>>& attrs);
// Attribute ::= SEQUENCE { [0] id, value }
Asn1Value attribute(const Oid& id, const Asn1Value& v);
// GeneralizedTime [5] of the local time now, "YYYYMMDDhhmmss".
Asn1Value time_now();
// The CRC-32 (IEEE 802.3) of octets: the check sum of the data file.
uint32_t crc32_of(const std::string& data);
// Writes every octet to fd (again after interruptions); false with errno set when a
// write fails, `done` octets having gone out.
bool write_all(int fd, const std::string& octets, size_t& done);
// Whether a value has the structure of a CMISFilter (tags [8] to [11] and their nesting).
bool is_cmis_filter(const Asn1Value& f);

}  // namespace mis
