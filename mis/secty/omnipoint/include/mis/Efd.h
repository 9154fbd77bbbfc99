// The event forwarding discriminator (X.721 eventForwardingDiscriminator) of the ZUZ
// server. The class is composed at start-up (step "efd", level 8) from secretaries: the
// destination secretary "efd-attr" below, the discriminator, scheduling and backup
// secretaries (Discrim.h, Sched.h), the top and storage secretaries, and the
// instance secretary "efd-instance" below, which names instances EFD_AUTO_%08X from a
// persistent counter and places them under the system object.
//
// Each instance (EFD_MOI) gathers from its secretaries the filter, destinations,
// schedule and backup destinations, and keeps the event distribution server informed
// through unconfirmed M-ACTIONs on "EDRManager" (EdsIntf.h): one entry per
// destination address, added, changed and deleted as the discriminator is created,
// changed, locked, unlocked and deleted. An add that comes before both the filter and
// the destination are known is retried once a second until they are.
//
// The way back: the distribution server reports a switch to a backup destination as an
// event of the discriminator; one process-wide EfdOmniSieveQ takes it, sets the
// discriminator's activeDestination (when the discriminator exists, has backups and the
// new value is one of its destinations) and re-issues the report as an
// attributeValueChange.
//
// Single-threaded (the server's dispatch loop).
#pragma once

#include <cstdint>
#include <string>

#include "mis/AttrSecty.h"
#include "mis/EdsIntf.h"
#include "mis/ObjMethMOI.h"
#include "mis/OmniSieve.h"
#include "mis/Persist.h"
#include "pmi/Asn1Value.h"
#include "pmi/Debug.h"
#include "pmi/Message.h"

class CreateReqXact;
class DiscriminatorAttrSecty;
class SchedulingPkgsAttrSecty;
class BkupDestinationAttrSecty;

// Debug category of the forwarding discriminators (off at start).
extern Debug edr_debug;

// The private command with which an instance hands an accepted event to "efd-attr".
extern const Command efd_deliver_event;

// The event type of the distribution server's active-destination report.
extern const char* const ACTIVE_DEST_EVENT_OID;  // 1.3.6.1.4.1.32473.2.2.2.1.105.10.1

class efdAttrSecty : public AttrSecty {
  public:
    enum AttrChange {
        NO_ATTR_CHANGE = 0,
        DESTINATION_CHANGE = 1,
        FILTER_CHANGE = 2,
        SCHEDULE_CHANGE = 3,
        BKUP_DEST_CHANGE = 4
    };

    efdAttrSecty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);
    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);

    bool call_moi(void* parm, const Command& cmd, void* arg) override;
    bool invoke_secty(void* parm, const Command& cmd, void* arg) override;
    bool read(const AttrSectyInfo& info, Asn1Value& out) override;
    bool write(const AttrSectyInfo& info, const Asn1Value& value) override;

    // Files the destination's addresses in the forwarding destination list.
    bool deliver_event(EventReq* event);
    const Asn1Value& get_asn_dest() const { return asn_dest; }
    // Reads the destination from the store when it is not known yet.
    bool load_dest();

    // Turns one operation on one discriminator into entry messages, one per address of
    // `subject` (the destination; the filter for a destination change). Takes `entry`.
    static void send_to_eds(EDSInterface::EdsAppOperation op, EdsData* entry, Asn1Value& subject,
                            Asn1Value& efdName, Asn1Value& activeDestination, AttrChange change,
                            Asn1Value& gateway);

  private:
    Asn1Value asn_dest;
};

class efdInstanceSecty : public PersistInstanceSecty {
  public:
    efdInstanceSecty(ObjMethMOC& cls, const Oid& impl, std::vector<uint32_t> indices);
    static InstanceSecty* new_secty(ObjMethMOC& cls, const Oid& impl, std::vector<uint32_t>& indices);

    ObjMethMOI* new_instance(const ObjMethCreate& create, LookupData& ld) override;
    bool auto_sup_oi(CreateReqXact* xact, Asn1Value& out) override;
    bool auto_name(CreateReqXact* xact, Asn1Value& out) override;

    static const Oid efd_counter_oid;  // 1.3.6.1.2.1.32473.0.12.1000.9
    // The highest counter value that still names an instance: the value after it would
    // read as "no counter" and start the names again.
    static constexpr uint32_t LAST_COUNTER = 0xFFFFFFFDu;
};

class EfdOmniSieveQ;

class EFD_MOI : public ObjMethMOI {
  public:
    EFD_MOI(const ObjMethMOC& cls, const Asn1Value& fdn, const Asn1Value& ava, const Puid& parent,
            const Oid& nb, const LocalMOC& oc, const DataUnit& packages, const Puid& puid);
    ~EFD_MOI() override;

    // The factory of creation and renewal: registers the secretaries and, for an
    // instance loaded from the store, reads its values (so that a later write is seen
    // as a change, and its entries are registered again).
    static ObjMethMOI* make(const ObjMethMOC& cls, const Asn1Value& fdn, const Asn1Value& ava,
                            const Puid& parent, const Oid& nb, const LocalMOC& oc,
                            const DataUnit& packages, const Puid& identity);

    bool invoke_moi(void* sender, const Command& cmd, void* arg) override;
    bool call_secty(void* sender, const Command& cmd, void* arg) override;
    bool remember_secty(void* secretary, void* name);
    void resolve_add_pending();
    static void resolve_add_pending_cb(void* instance, void* ignored);

    // The live instance of that full name (any tag), or null.
    static EFD_MOI* find(const Asn1Value& fdn);
    // Whether `dest` (an AE title) is this instance's destination or one of its backups;
    // false when it has no backup list.
    bool may_activate(const Asn1Value& dest);

    bool add_pending() const { return add_pending_ != 0; }
    // How the adds of this process went: sent at once on a secretary's command,
    // postponed for a missing filter or destination, sent when a postponed add became
    // ready. The debug port's "efd counts" shows them.
    struct AddCounts {
        unsigned long at_once = 0, postponed = 0, resolved = 0;
    };
    static AddCounts& add_counts();
    const Asn1Value& efd_name() const { return efd_name_; }
    // The process-wide sieve of active-destination reports (null until needed).
    static EfdOmniSieveQ* bkup_sieve();

  private:
    void load_values();
    void send_add(EdsData* entry);
    void postpone();
    bool gateway(Asn1Value& gw);
    bool filter(Asn1Value& f);
    bool destination(Asn1Value& d);

    efdAttrSecty* efd_secty = nullptr;
    DiscriminatorAttrSecty* discrim_secty = nullptr;
    SchedulingPkgsAttrSecty* sched_secty = nullptr;
    BkupDestinationAttrSecty* bkup_secty = nullptr;
    char add_pending_ = 0;
    Asn1Value efd_name_;
    Asn1Value active_dest;
};

class EfdOmniSieveQ : public OmniSieveQ {
  public:
    EfdOmniSieveQ(OPER_VAL oper, ADMIN_VAL admin, Asn1Value& filter);
    char deliver_event(Message* event, void* ignored) override;
};

// An unconfirmed M-SET the server hands to its own access point as if received.
bool send_internal_setReq_with_flags(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& modlist,
                                     unsigned long flags, const MessScope& scope, const Asn1Value& filter,
                                     MessSync sync, const Asn1Value& access);

// The start-up step "efd".
char efd_callback(void*);
// The debug port's command "efd" ("efd counts"): its reply text for the words after "efd".
std::string efd_debug_command(const std::string& words);
