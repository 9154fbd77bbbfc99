// The two roads by which events reach the ZUZ server's sieves, and the helpers for event
// contents that the server offers to its object-class modules.
//
// Raw events: vx_mis hands the server every M-EVENT-REPORT it receives; the platform
// delivers each as a "RAW_EVENT" to zuz_raw_event_cb, which runs a copy of it through the
// active sieves and sends nothing. Own events: issue_evr (mis/IssueEvr.h) runs a report
// about one of the server's objects through the same sieves and then sends it to vx_mis
// on raw_sap (mis/RawSap.h).
//
// Single-threaded (the server's dispatch loop).
#pragma once

#include <cstdint>

#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/Debug.h"
#include "pmi/Message.h"
#include "pmi/Oid.h"

class NotificationRepository;

// The server's informational trace; the sieve loops print on it.
extern Debug zuz_info;
// Discriminator traces.
extern Debug discrim_info;

// The clear-operator element of an event's additional information.
extern const Oid ClearOperatorOid;

// The platform callback for "RAW_EVENT": `event` is the platform's event record.
void zuz_raw_event_cb(void* context, void* event);

// The notification template of the event's type; null when the type is not an OID or
// nothing is known of it.
NotificationRepository* find_notification_info(EventReq* ev);

// Offers `event` to every sieve of the active queue in order; the number that accepted
// it. Prints `count_text` (with the number of sieves) before and `refused_text` for
// each sieve that did not accept, on `d`. An error a sieve raises stays inside.
int offer_to_active_sieves(EventReq* event, NotificationRepository* notif, Debug& d,
                           const char* count_text, const char* refused_text);

// Prints a message between two rules of stars when `category` is on.
void print_msg_info(Debug& category, Message* mp, const char* title);

// Compares two managed-object instances: the same form, or a distinguished name against
// the other without that name's first relative name.
bool chk_log_oi(const Asn1Value& a, const Asn1Value& b);

// The current local time: a GeneralizedTime inside a [0] constructed value.
Asn1Value GetCurrentEventTime();

// The clear-operator value of an additional-information set, or an empty value.
Asn1Value GetClearOperator(Asn1Value& addInfo);

// The destinations named by the server's forwarding discriminators, keyed by the BER
// encoding of the address. Entries are never removed.
class vxm_dest_addr {
  public:
    // Makes an entry with a private copy of the address and files it.
    vxm_dest_addr(unsigned long number, DataUnit& address);
    static vxm_dest_addr* find_dest_addr(DataUnit* address);
    static unsigned long num_dests;

    unsigned long number() const { return number_; }
    const DataUnit& address() const { return address_; }

  private:
    uint32_t number_;
    DataUnit address_;
};

// Records a destination: true when a new entry was made, false when it was known.
bool add_vxm_dest_list(unsigned long number, DataUnit& address);
