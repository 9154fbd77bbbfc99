// The event-to-object-class list: the server's one object of class event2ObjectClass
// (document "VX GMI") keeps in `evr2oclist` pairs (notification type, log-record class).
// Each pair that is loaded or added is resolved against the metadata repository (asking
// the repository server, synchronously, for what the cache lacks) into an entry that
// says, for each attribute of the record class, where its value comes from: a field of
// the notification's information (its AND ATTRIBUTE IDS), the class's default value, or
// nowhere. The entries live in one process-wide table keyed by notification type; the
// last pair added for a type wins, and entries stay until the object goes.
//
// A record class must carry the six record fields (logRecordId, loggingTime,
// managedObjectClass, managedObjectInstance, eventType, eventTime) and the four
// attributes of top; a class that lacks any, or whose superclasses, packages or
// attributes the repository cannot supply, is refused (ProcessFailX).
//
//   Field2AttrArray map;
//   if (evr2oc_init_item(Oid("2.9.3.2.10.2"), Oid("2.9.3.2.3.1"), map)) ...
//   const Event2ObjectList* e = Event2ObjectList::find_evr2oc(Oid("2.9.3.2.10.2"));
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/Debug.h"
#include "pmi/Oid.h"

class AttributeRepository;

#define OID_MOC_evr2oc "1.3.6.1.4.1.32473.2.2.2.1.3.75"
#define OID_NAMEBINDING_event2objectclass_system "1.3.6.1.4.1.32473.2.2.2.1.6.75"
#define EVR2OC_DOC "VX GMI"
#define OID_ATTR_evr2oclist "1.3.6.1.4.1.32473.2.2.2.1.7.120"
#define OID_ATTR_newitem "1.3.6.1.4.1.32473.2.2.2.1.7.121"
#define OID_ATTR_listname "1.3.6.1.4.1.32473.2.2.2.1.7.122"

extern Debug evr2oc_info;
extern Debug evr2oc_error;
extern Debug evr2oc_trace;

// Where one attribute of a record comes from.
struct Field2Attr {
    Oid attr;
    DataUnit field;                      // the notification's field; empty when none
    AttributeRepository* def = nullptr;  // not owned
    DataUnit label;                      // the attribute's first label
    Asn1Value value;                     // the class's default, in the attribute's syntax
    bool unset = true;                   // neither a field nor a default
};
using Field2AttrArray = std::vector<Field2Attr>;

class Event2ObjectList {
  public:
    Event2ObjectList(const Oid& et, const Oid& oc, const DataUnit& event_label, const DataUnit& class_label,
                     Field2AttrArray&& attrinfo);

    // Enters the entry for the pair (replacing one of the same notification type); the
    // map is taken over. False with ProcessFailX when the repository lacks either.
    static bool insert(const Oid& et, const Oid& oc, Field2AttrArray& attrinfo);
    // True also when there was nothing.
    static bool remove(const Oid& et);
    static void delete_list();
    static const Event2ObjectList* find_evr2oc(const Oid& et);
    static size_t entries();

    Oid event_type;
    DataUnit event_label;
    Oid object_class;
    DataUnit class_label;
    Field2AttrArray attrinfo;
};

// Resolves one pair into `map` (replaced). False with the error current.
bool evr2oc_init_item(const Oid& et, const Oid& oc, Field2AttrArray& map);
// Every pair of a list into the table, in order; entries made before a failure stay.
bool evr2oc_make_list(const Asn1Value& list);
// One item: absent or NULL does nothing; a CHOICE-free SEQUENCE of two OIDs is entered.
bool evr2oc_add_item(const Asn1Value& item);

// The three list attributes of one instance over its stored values. Local indices:
// 0 evr2oclist, 1 newitem, 2 listname.
class Evr2ocLists {
  public:
    virtual ~Evr2ocLists() = default;
    bool read(uint32_t local, Asn1Value& value);
    bool write(uint32_t local, const Asn1Value& value);

  protected:
    // The stored value of an attribute (absent when none) and its replacement.
    virtual bool stored_read(uint32_t local, Asn1Value& value) = 0;
    virtual bool stored_write(uint32_t local, const Asn1Value& value) = 0;

    Asn1Value list_;
    Asn1Value newitem_;
    Asn1Value listname_;
};

// The single instance: enter() when one is made (false with ResourceLimX when another
// lives), leave() when it goes; the last leave empties the table.
struct Evr2ocInstances {
    static bool enter();
    static void leave();
    static int count;
};

