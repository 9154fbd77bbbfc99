// The event distribution module of the stand-in: the object "EDRManager" under
// subsystemId "VX-MIS", which takes the ZUZ server's add, change and delete messages of
// forwarding entries, and the entries themselves, which send events to the associations
// whose AE title is an entry's destination.
//
// An entry is keyed by (the discriminator's name with tag [2], the target's OCTET STRING,
// that is the BER of the destination's AE title). It holds the filter, the schedule and
// the backup destinations; its user flags and gateway are kept and shown, not acted on.
// An entry takes an event when its filter accepts it (an absent or NULL filter accepts
// everything) and its schedule is available now; it then goes to the active destination
// when one is set, else to the target.
//
// Entries are volatile (the ZUZ server re-sends its adds) and bounded: past kMaxEntries an
// add of a new key is refused; a list a peer sends is bounded by the message size.
//
// Single-threaded (the stand-in's dispatch loop).
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mis_filter.h"
#include "mis_names.h"
#include "pmi/Address.h"
#include "pmi/Asn1Value.h"
#include "pmi/Message.h"

namespace mis {

extern const char* const kEdrManagerNamingAttr;  // 1.3.6.1.4.1.32473.2.2.2.279.7.1
extern const char* const kEdrManagerClass;       // 1.3.6.1.4.1.32473.2.2.2.279.3.1
extern const char* const kEfdClass;              // 2.9.3.2.3.4
extern const char* const kActiveDestinationAttr;  // 2.9.3.2.7.49
extern const char* const kActiveDestinationReport;  // 1.3.6.1.4.1.32473.2.2.2.1.105.10.1

struct EdsEntry {
    Asn1Value efd_name;  // tag [2]
    Address target;
    Asn1Value filter;    // NULL or undefined: every event
    Asn1Value user;      // recorded
    Asn1Value gateway;   // recorded
    Asn1Value duration;  // [91] { start, stop }
    Asn1Value intervals;  // [92]
    Asn1Value weekmask;   // [93]
    Asn1Value backups;    // [94] list
    Asn1Value active;     // OBJECT IDENTIFIER, or undefined
    // The BER of each backup destination, in order.
    std::vector<std::string> backup_titles;

    // The AE title (BER) events go to.
    std::string destination() const;
    bool available() const;
};

class EdsTable {
  public:
    static constexpr size_t kMaxEntries = 10000;

    // Whether the instance names the manager object (below the system).
    static bool is_manager(const Name& n);

    // Applies one message to the manager object. False with `why` when it is no add,
    // change or delete, cannot be read, or would pass the bound; nothing changes then.
    bool apply(const ActionReq& r, std::string& why);

    // The AE titles (BER) that take the event; `value_of` answers the event's fields.
    std::set<std::string> takers(const ValueOf& value_of, const TypeOf& type_of);

    // Makes backup n (from 1) of every entry of the discriminator active and gives the
    // report of the switch. The name is the BER of the [2] name in hex, or the text value
    // of its last RDN. False with `why`.
    bool switch_backup(const std::string& efd, long n, MessagePtr& report, std::string& why);

    // One line per entry.
    std::string describe() const;
    size_t size() const { return entries_.size(); }
    const EdsEntry* find(const std::string& efd_ber, const std::string& target) const;

    long refused = 0;            // messages not applied
    long foreign = 0;            // messages from associations that may not send them (dropped)
    long other_actions = 0;      // unconfirmed actions of other types (dropped)
    long filter_failures = 0;    // filters that could not be evaluated
    long unavailable_skips = 0;  // events an entry held back outside its schedule

  private:
    using Key = std::pair<std::string, std::string>;
    std::map<Key, EdsEntry> entries_;
};

// The report that a discriminator's active destination changed from `old_dest` to
// `new_dest` (both AE title values).
MessagePtr active_destination_report(const Asn1Value& efd_name, const Asn1Value& old_dest,
                                     const Asn1Value& new_dest);

}  // namespace mis
