// The two roads by which events reach the ZUZ server's sieves, and the helpers for event
// contents that the server offers to its object-class modules.
//
// Raw events: vx_mis hands the server every M-EVENT-REPORT it receives; the platform
// delivers each as a "RAW_EVENT" to zuz_raw_event_cb, which runs a copy of it through the
// active sieves and sends nothing. Own events: issue_evr (below) runs a report
// about one of the server's objects through the same sieves and then sends it to vx_mis
// on raw_sap (below).
//
// Single-threaded (the server's dispatch loop).
#pragma once

#include <cstdint>

#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/Debug.h"
#include "pmi/Message.h"
#include "pmi/Oid.h"

class MessageSAP;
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

// The ZUZ server's service access point towards vx_mis. Null until the server has
// connected. Everything the server sends to vx_mis goes through it: its own event
// reports, the discriminator messages for the event distribution server, the
// access-control engine's traffic and the requests of the object services.
//
// It is set with set_raw_sap (mis/ServReq.h), which also follows the connection's
// detach; the event machinery only reads it.
//
//   if (MessageSAP* s = raw_sap) s->send(m, MessageSAP::NO_BLOCK_LIMIT);
extern MessageSAP* raw_sap;

// Where the event reports of the server's own objects go: issue_evr offers a report to
// the server's active event sieves and then sends it to vx_mis on raw_sap. On success
// the report belongs to the service access point; on failure it answers false with the
// reason in the current error frame, and the caller keeps the report.
//
// Tests and hosts without a connection to vx_mis install another road, such as the
// recorder of mis/OamNotif.h (issue_evr_record), or one that refuses all:
//
//   IssueEvrFunc old = set_issue_evr([](Message*) { return false; });
//   ... run a request ...
//   set_issue_evr(old);
bool issue_evr(Message* m);

using IssueEvrFunc = bool (*)(Message* m);
// Installs `f` (null: the default) and returns the one installed before.
IssueEvrFunc set_issue_evr(IssueEvrFunc f);
// The default: numbers the report from raw_sap, offers it to the active sieves and sends
// it. False ("sap") while raw_sap is null, without running any sieve; false with NoSuchX
// when the send is refused.
bool issue_evr_default(Message* m);
