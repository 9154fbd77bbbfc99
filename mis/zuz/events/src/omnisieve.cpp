// The event sieves, their two static queues and the fast path over object classes and
// event types.
#include "asn1_walk.h"
#include "mis/OmniSieve.h"

#include <vector>

#include "mis/Repository.h"
#include "mis/SieveFilter.h"
#include "mis/ZuzVxm.h"
#include "pmi/Debug.h"
#include "pmi/PMIException.h"

// Offers an event to the active sieves and delivers it through those whose filter holds. A sieve
// enters the active queue when unlocked and enabled, otherwise the inactive one, and state_update
// moves it between them. offer_to_active_sieves walks the active queue and decodes the event's
// class and type once into g_keys, which check_sieve reads. parse_filter reduces a plain or of
// class and type equalities to two OID sets; check_sieve decides by them and turns to SieveFilter
// where they cannot. Walks may nest, so g_walks and g_keys are put back to the outer walk's values
// at the end.
OmniSieveQ::OmniSieveQQueue* OmniSieveQ::p_omni_active_sieve_q = nullptr;
OmniSieveQ::OmniSieveQQueue* OmniSieveQ::p_omni_inactive_sieve_q = nullptr;
int OmniSieveQ::logRecordEventSieves = 0;

Debug discrim_info("discrim_info", 0, stderr);

// eventType (Rec. X.721).
const Oid eventType_oid("2.9.3.2.7.14");

void OidSet::insert(const Oid& oid) {
    // The raw octets with their length are the key, so an octet of zero does not cut the OID
    // short.
    const unsigned char* p = oid;
    set_.emplace(reinterpret_cast<const char*>(p), oid.size());
}

// ---------------------------------------------------------------------------
// Walks of the active queue. A sieve's deliver_event may lock, unlock or destroy
// sieves, itself included; every walk in progress keeps the sieve it offers next, and a
// sieve that leaves the active queue first moves such a cursor past itself.

namespace {

struct SieveWalk {
    OmniSieveQ* next;
    SieveWalk* outer;
};

SieveWalk* g_walks = nullptr;

// The class and type of the event being walked, decoded once for all the sieves.
struct EventKeys {
    const EventReq* event = nullptr;
    bool class_ok = false;
    bool type_ok = false;
    Oid oc;
    Oid type;
};

EventKeys* g_keys = nullptr;

}  // namespace

bool sieve_oid_of(const Asn1Value& v, Oid& out);

int offer_to_active_sieves(EventReq* event, NotificationRepository* notif, Debug& d,
                           const char* count_text, const char* refused_text) {
    OmniSieveQ::OmniSieveQQueue* q = OmniSieveQ::p_omni_active_sieve_q;
    if (!q) return 0;
    // count_text is used as a format and must take one int; refused_text is printed as it is.
    if (d.is_on()) d.print(count_text, q->nmq());
    int accepted = 0;
    SieveWalk walk{q->fiq(), g_walks};
    g_walks = &walk;
    EventKeys keys;
    EventKeys* outer_keys = g_keys;
    // Without an event the keys of an outer walk stay in place; check_sieve returns 0 for a null
    // event before it looks at them.
    if (event) {
        keys.event = event;
        keys.class_ok = sieve_oid_of(event->oc, keys.oc);
        keys.type_ok = sieve_oid_of(event->event_type, keys.type);
        g_keys = &keys;
    }
    {
        PMIException scope;  // what a sieve leaves here is dropped before the next one
        while (OmniSieveQ* s = walk.next) {
            // The cursor moves on before the sieve is asked, because s may be destroyed by its own
            // deliver_event and must not be used afterwards.
            walk.next = q->niq(s);
            char r = 0;
            try {
                r = s->check_sieve(event, notif);
            } catch (ExceptionType* e) {
                // A sieve that throws counts as a refusal, since r is still 0, and the walk goes
                // on.
                delete e;
            }
            if (scope.get()) scope.set(nullptr);
            if (r == 1)
                ++accepted;
            else if (d.is_on())
                d.print("%s", refused_text);
        }
    }
    g_keys = outer_keys;
    g_walks = walk.outer;
    return accepted;
}

// ---------------------------------------------------------------------------

void OmniSieveQ::make_queues() {
    if (!p_omni_active_sieve_q) p_omni_active_sieve_q = new OmniSieveQQueue;
    if (!p_omni_inactive_sieve_q) p_omni_inactive_sieve_q = new OmniSieveQQueue;
}

OmniSieveQ::OmniSieveQ() {
    make_queues();
    enter_queue(admin_, oper_);
}

OmniSieveQ::OmniSieveQ(OPER_VAL oper, ADMIN_VAL admin, const Asn1Value& construct)
    : oper_(oper), admin_(admin), construct_(construct) {
    make_queues();
    enter_queue(admin, oper);
    OmniSieveQ::parse_filter(construct_);
}

OmniSieveQ::~OmniSieveQ() {
    if (!off_queues_) leave_queue();
    if (log_record_) --logRecordEventSieves;
    delete classes_;
    delete types_;
}

bool OmniSieveQ::is_active() const {
    // queue_ is tested first because null would equal a queue pointer that is not set yet.
    return queue_ && queue_ == p_omni_active_sieve_q;
}

void OmniSieveQ::leave_queue() {
    if (!queue_) return;
    // Walks run over the active queue only, so leaving the inactive one touches no cursor. This
    // comes before exq, while niq can still find the successor.
    if (queue_ == p_omni_active_sieve_q)
        for (SieveWalk* w = g_walks; w; w = w->outer)
            if (w->next == this) w->next = queue_->niq(this);
    queue_->exq(this);
    queue_ = nullptr;
}

void OmniSieveQ::enter_queue(ADMIN_VAL admin, OPER_VAL oper) {
    queue_ = admin == ADMIN_UNLOCKED && oper == OPER_ENABLED ? p_omni_active_sieve_q
                                                             : p_omni_inactive_sieve_q;
    queue_->enq(this);
}

void OmniSieveQ::state_update(ADMIN_VAL admin, OPER_VAL oper) {
    if (uses_eds_) {  // the event distribution interface is always there
        eds_state_update(admin, oper);
        return;
    }
    if (off_queues_) return;
    // The sieve leaves and enters again even when its state stays the same, which moves a cursor
    // standing at it on to its successor.
    leave_queue();
    enter_queue(admin, oper);
}

void OmniSieveQ::eds_state_update(ADMIN_VAL, OPER_VAL) {}

void OmniSieveQ::SetLogRecordEvent(char on) {
    char now = on ? 1 : 0;
    // A repeated setting must not change the shared count: two calls with 1 add one, and the
    // destructor takes one away.
    if (now == log_record_) return;
    log_record_ = now;
    logRecordEventSieves += now ? 1 : -1;
}

void OmniSieveQ::SetAccessControlEvent(char on) {
    access_control_ = on ? 1 : 0;
}

void OmniSieveQ::SetAllAlarmRecords(char value) {
    all_alarms_ = value;
}

// ---------------------------------------------------------------------------
// The fast path

// The OID of a value: an OBJECT IDENTIFIER or the globalForm of a class, attribute or
// event type. The localForm alternatives ([1], [7]) and integers are not OIDs.
bool sieve_oid_of(const Asn1Value& v, Oid& out) {
    if (!v || v.constructed()) return false;
    const Asn1Tag& t = v.tag();
    if (t == TAG_CONT(1) || t == TAG_CONT(7) || t == TAG_INT) return false;
    try {
        return v.decode_oid(out) && out.size() > 0;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

void OmniSieveQ::parse_filter(const Asn1Value& construct) {
    // Stays 0 on each early return below, so check_sieve does not use a half-filled pair of sets.
    cache_ready_ = 0;
    delete classes_;
    delete types_;
    classes_ = new OidSet;
    types_ = new OidSet;
    if (!construct || !(construct.tag() == TAG_CONT(10)) || !construct.constructed()) return;
    try {
        Asn1Value item;
        // An or with no items skips the loop and still ends with cache_ready_ at 1: with both sets
        // empty, an event with a readable class and type is refused.
        bool more = zuz::first_of(construct, item);
        while (more) {
            if (!(item.tag() == TAG_CONT(8)) || !item.constructed()) return;
            Asn1Value eq;
            if (!zuz::first_of(item, eq) || !(eq.tag() == TAG_CONT(0)) || !eq.constructed())
                return;
            Asn1Value id, val;
            Oid attr, v;
            if (!zuz::first_of(eq, id) || !sieve_oid_of(id, attr)) return;
            if (!zuz::next_of(eq, id, val) || !sieve_oid_of(val, v)) return;
            if (attr == moc_OID || (src_obj_OID.size() && attr == src_obj_OID))
                classes_->insert(v);
            else if (attr == eventType_oid)
                types_->insert(v);
            else
                return;
            Asn1Value next;
            more = zuz::next_of(construct, item, next);
            item = next;
        }
    } catch (ExceptionType* e) {
        delete e;
        return;
    }
    cache_ready_ = 1;
}

FilterResult OmniSieveQ::in_set(const OidSet* set, const Oid& oid) const {
    const unsigned char* p = oid;
    if (!set) return FR_FALSE;
    return set->contains(std::string_view(reinterpret_cast<const char*>(p), oid.size())) ? FR_TRUE
                                                                                          : FR_FALSE;
}

FilterResult OmniSieveQ::in_set(const OidSet* set, const Asn1Value& value) const {
    Oid oid;
    // An unreadable OID is neither in nor out of the set; check_sieve then evaluates the filter in
    // full unless the other key is a hit.
    if (!sieve_oid_of(value, oid)) return FR_INVALID;
    return in_set(set, oid);
}

FilterResult OmniSieveQ::inObjectClassCache(const Asn1Value& value) const {
    return in_set(classes_, value);
}

FilterResult OmniSieveQ::inEventTypeCache(const Asn1Value& value) const {
    return in_set(types_, value);
}

// ---------------------------------------------------------------------------

char OmniSieveQ::check_sieve(EventReq* event, NotificationRepository* notif) {
    if (!event) return 0;
    if ((event->flags & ReqMess::LOG_RECORD_EVENT) && !log_record_) return 0;
    // An access control sieve gets such an event without its filter being looked at.
    if ((event->flags & ReqMess::ACE_PROCESSED) && access_control_)
        return deliver_event(event, notif) == 1 ? 1 : 0;
    bool evaluate = true;
    if (cache_ready_) {
        FilterResult c, t;
        if (g_keys && g_keys->event == event) {  // decoded once for the whole walk
            c = g_keys->class_ok ? in_set(classes_, g_keys->oc) : FR_INVALID;
            // The filter is an or, so a class hit settles it and the type is not looked up.
            t = c == FR_TRUE ? FR_TRUE
                : g_keys->type_ok ? in_set(types_, g_keys->type)
                                  : FR_INVALID;
        } else {
            c = inObjectClassCache(event->oc);
            t = c == FR_TRUE ? FR_TRUE : inEventTypeCache(event->event_type);
        }
        // One hit passes the event and two misses refuse it. A class in localForm gives
        // FR_INVALID, and with a type miss the full filter has to decide.
        if (c == FR_TRUE || t == FR_TRUE)
            evaluate = false;
        else if (c == FR_FALSE && t == FR_FALSE)
            return 0;
    }
    if (evaluate) {
        SieveFilter f(construct_, event, notif);
        if (!f.start_filter() || f.get_filter_result() != FR_TRUE) return 0;
    }
    return deliver_event(event, notif) == 1 ? 1 : 0;
}

// Evaluates a filter without a sieve: no sets, no delivery, and the result is returned as it is,
// where check_sieve turns all but FR_TRUE into 0.
FilterResult acc_check_event_filter(const Asn1Value& filter, EventReq* event) {
    if (!event) return FR_INVALID;
    NotificationRepository* notif = find_notification_info(event);
    SieveFilter f(filter, event, notif);
    if (!f.start_filter()) {
        discrim_info.print("check_sieve: resource limit\n");
        return FR_INVALID;
    }
    return f.get_filter_result();
}
