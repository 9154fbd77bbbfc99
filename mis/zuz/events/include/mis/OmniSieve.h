// Event sieves. Every event that reaches the ZUZ server, raw from vx_mis or issued about
// one of its own objects, is offered to each sieve of the active sieve queue in queue
// order. A sieve holds a discriminator construct (a CMIS filter), the administrative and
// operational state of the discriminator that owns it and three event-class flags; a
// sieve that accepts an event acts on it in its own deliver_event.
//
// The commonest constructs, an `or` of equality items on managedObjectClass and on
// eventType, are decided from two OID sets without evaluating the filter; any other
// construct, and an event whose class or type is missing or not an OID, is evaluated in
// full by a SieveFilter.
//
//   class MySieve : public OmniSieveQ {
//     public:
//       explicit MySieve(Asn1Value& f) : OmniSieveQ(OPER_ENABLED, ADMIN_UNLOCKED, f) {}
//       char deliver_event(Message* ev, void* notif) override { ...; return 1; }
//   };
//   for (OmniSieveQ* s = q->fiq(); s; s = q->niq(s)) s->check_sieve(ev, notif);
//
// A sieve sits in exactly one of the two static queues (the active one when unlocked and
// enabled) unless it has been taken off them for good. deliver_event must not remove or
// destroy the sieve being offered the event. Single-threaded.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "pmi/Asn1Value.h"
#include "pmi/Filter.h"
#include "pmi/Message.h"
#include "pmi/Queue.h"

class NotificationRepository;

// Rec. X.721 states.
enum ADMIN_VAL { ADMIN_LOCKED = 0, ADMIN_UNLOCKED = 1, ADMIN_SHUTTING_DOWN = 2 };
enum OPER_VAL { OPER_DISABLED = 0, OPER_ENABLED = 1 };

// A set of OIDs keyed by their encoding; looking up takes no allocation.
class OidSet {
  public:
    void insert(const Oid& oid);
    bool contains(std::string_view encoding) const { return set_.find(encoding) != set_.end(); }
    size_t size() const { return set_.size(); }

  private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_set<std::string, Hash, std::equal_to<>> set_;
};

class OmniSieveQ : public QueueElem {
  public:
    class OmniSieveQQueue : public TypedQueue<OmniSieveQ> {
      public:
        OmniSieveQQueue() : TypedQueue<OmniSieveQ>(QueueUnlocked{}) {}
    };

    static OmniSieveQQueue* p_omni_active_sieve_q;
    static OmniSieveQQueue* p_omni_inactive_sieve_q;
    // Sieves whose log-record flag is set.
    static int logRecordEventSieves;

    // Enabled, locked, no construct: starts in the inactive queue.
    OmniSieveQ();
    // Starts in the active queue when unlocked and enabled, else in the inactive one.
    OmniSieveQ(OPER_VAL oper, ADMIN_VAL admin, const Asn1Value& construct);
    virtual ~OmniSieveQ();
    OmniSieveQ(const OmniSieveQ&) = delete;
    OmniSieveQ& operator=(const OmniSieveQ&) = delete;

    // Offers one event: 1 when the sieve accepted it and its deliver_event answered 1.
    // `notif` is the event type's notification template, or null.
    char check_sieve(EventReq* event, NotificationRepository* notif);
    // Moves the sieve for a coming change of states; the caller stores them afterwards.
    void state_update(ADMIN_VAL admin, OPER_VAL oper);

    // Rebuilds the fast-path sets from a construct.
    virtual void parse_filter(const Asn1Value& construct);
    virtual void SetLogRecordEvent(char on);
    virtual void SetAccessControlEvent(char on);
    virtual void SetAllAlarmRecords(char value);
    // Acts on an accepted event; 1 when handled.
    virtual char deliver_event(Message* event, void* notif) = 0;
    // For a sieve served by the event distribution server; nothing here.
    virtual void eds_state_update(ADMIN_VAL admin, OPER_VAL oper);

    // 1 in the set, 0 an OID not in the set, 2 empty or not an OID.
    FilterResult inObjectClassCache(const Asn1Value& value) const;
    FilterResult inEventTypeCache(const Asn1Value& value) const;

    ADMIN_VAL& get_admin_state() { return admin_; }
    OPER_VAL& get_oper_state() { return oper_; }
    Asn1Value& get_asn_filter() { return construct_; }
    char log_record_flag() const { return log_record_; }
    char access_control_flag() const { return access_control_; }
    char all_alarms_flag() const { return all_alarms_; }
    bool cache_ready() const { return cache_ready_ != 0; }
    // True when the sieve sits in the active queue.
    bool is_active() const;

  protected:
    // Takes the sieve out of whichever static queue holds it.
    void leave_queue();
    void enter_queue(ADMIN_VAL admin, OPER_VAL oper);

    char log_record_ = 0;
    char access_control_ = 0;
    char all_alarms_ = 0;
    OPER_VAL oper_ = OPER_ENABLED;
    ADMIN_VAL admin_ = ADMIN_LOCKED;
    Asn1Value construct_;
    char cache_ready_ = 0;
    char uses_eds_ = 0;
    char off_queues_ = 0;
    char registered_ = 0;
    OidSet* classes_ = nullptr;
    OidSet* types_ = nullptr;

  private:
    static void make_queues();
    FilterResult in_set(const OidSet* set, const Asn1Value& value) const;
    FilterResult in_set(const OidSet* set, const Oid& oid) const;
    OmniSieveQQueue* queue_ = nullptr;  // the static queue that holds the sieve
};

// Evaluates a CMIS filter against an event for the access-control engine: the filter's
// result, or 2 when the evaluation did not complete.
FilterResult acc_check_event_filter(const Asn1Value& filter, EventReq* event);
