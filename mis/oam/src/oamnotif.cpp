// Event reports of the server's own objects, the default road they take out of the
// object layer, and the object layer's emission step.
#include "mis/OamNotif.h"

#include <cstdarg>
#include <new>

#include "mis/OamReqXact.h"
#include "mis/ZuzVxm.h"
#include "mis/mis_cat.h"
#include "pmi/PMIException.h"
#include "pmi/TimeValue.h"

// Builds event reports about the server's objects and passes them on. A kind picks an event type
// OID, the two make_notif steps encode it and fill an EventReq, and issue_notif gives that message
// to issue_evr. The default road numbers the report and parks it in a bounded recorder from which
// take() hands out the oldest first. Ownership moves with success: a road that returns true has
// taken the message, one that returns false leaves it to the caller to free.
const Oid objectCreationOid("2.9.3.2.10.6");
const Oid objectDeletionOid("2.9.3.2.10.7");
const Oid attributeValueChangeOid("2.9.3.2.10.1");
const Oid stateChangeOid("2.9.3.2.10.14");
const Oid serverEventOid("1.3.6.1.2.1.32473.0.3.59.3");

Debug oamnot_debug("oamnot_debug", 0, stderr);

namespace {

// The catalogue text goes in as an argument to "%s", so a percent sign inside it is printed and
// not read as a format.
void say(Debug& d, int number) {
    d.print("%s", vx_mis_cat_text(number));
}

}  // namespace

const Oid* OamNotif::event_type_oid(int kind) {
    switch (kind) {
        case ENROL_EVENT:
            return &objectCreationOid;
        case DEENROL_EVENT:
            return &objectDeletionOid;
        case ATTRCHG_EVENT:
            return &attributeValueChangeOid;
        case SERVER_EVENT:
            return &serverEventOid;
        case STATECHG_EVENT:
            return &stateChangeOid;
        default:
            return nullptr;
    }
}

// Turns the kind into an encoded event type and leaves the rest to the overload below. A kind
// without an OID ends here with message 371 and a null result, before any message is allocated.
Message* OamNotif::make_notif(NotificationType kind, const Asn1Value& instance, const Oid& oc,
                              const Asn1Value& info) {
    const Oid* type_oid = event_type_oid(kind);
    if (!type_oid) {
        say(oam_error, 371);
        return nullptr;
    }
    Asn1Value event;
    {
        PMIException scope;
        if (!event.encode_oid(TAG_CONT(6), *type_oid)) {
            scope.set(
                new InvalidX("Failed \"event.encode_oid(TAG_CONT(6), type_oid)\" in %s line %d",
                             __FILE__, __LINE__));
            return nullptr;
        }
    }
    return make_notif(event, instance, oc, info);
}

Message* OamNotif::make_notif(const Asn1Value& event_type, const Asn1Value& instance, const Oid& oc,
                              const Asn1Value& info) {
    // Emptiness is tested before the tag, for the instance as well as for the event type. The
    // instance must carry context tag 2 and the event type context tag 6, because both are put
    // into the report as they are, without retagging.
    if (!instance || instance.tag() != TAG_CONT(2) || !event_type ||
        event_type.tag() != TAG_CONT(6)) {
        say(oam_error, 372);
        return nullptr;
    }
    auto* mp = static_cast<EventReq*>(Message::new_message(MessType::EventReq));
    if (!mp) {
        say(oam_error, 373);
        return nullptr;
    }
    mp->dst = Address(Address::DEF, 1, DataUnit());
    mp->mode = UNCONFIRMED;
    {
        PMIException scope;
        if (!mp->oc.encode_oid(TAG_CONT(0), oc)) {
            scope.set(new InvalidX("Failed \"(mp->oc.encode_oid(TAG_CONT(0), oc))\" in %s line %d",
                                   __FILE__, __LINE__));
            // Until it is returned the message belongs to this function, so the failing path has
            // to free it.
            Message::delete_message(mp);
            return nullptr;
        }
    }
    mp->oi = instance;
    mp->event_type = event_type;
    mp->event_info = info;
    bool timed;
    {
        // A clock that cannot be read leaves the report without a time rather than
        // losing it; the scope keeps the failure from the caller.
        PMIException scope;
        timed = getGeneralizedTime(mp->event_time, TAG_CONT(5));
    }
    // A failed call may have left something in the field; assigning an empty value makes "no time"
    // unambiguous.
    if (!timed) mp->event_time = Asn1Value();
    if (oamnot_debug.is_on()) {
        oamnot_debug.print("M-Event-Report Message =\n");
        mp->print(oamnot_debug);
    }
    return mp;
}

// ---------------------------------------------------------------------------
// The event-report recorder

// The recorder road: for tests and hosts that have no connection to vx_mis.
bool issue_evr_record(Message* m) {
    // Refusing happens before the id is drawn, so a refused message uses up no number and stays
    // with the caller.
    if (!m || m->type() != MessType::EventReq) return false;
    EvrRecorder& r = EvrRecorder::instance();
    m->id = r.next_id();
    // The id has to be printed before record(), which frees the message at once when the capacity
    // is 0.
    if (oamnot_debug.is_on())
        oamnot_debug.print("Event report %d issued\n", static_cast<int>(m->id));
    r.record(m);
    return true;
}

EvrRecorder& EvrRecorder::instance() {
    static auto* r = new EvrRecorder();
    return *r;
}

EvrRecorder::~EvrRecorder() = default;

int32_t EvrRecorder::next_id() {
    // The wrap is tested before adding, so the counter never overflows: after 2147483647 comes 1.
    last_id_ = last_id_ == INT32_MAX ? 1 : last_id_ + 1;
    ++numbered_;
    return last_id_;
}

// Takes ownership of the message in every case. Old reports leave before the new one is appended,
// so the queue never exceeds the capacity: with capacity 2 and reports 5 and 6 held, recording 7
// drops 5 and keeps 6 and 7.
void EvrRecorder::record(Message* m) {
    while (capacity_ > 0 && reports_.size() >= capacity_) {
        reports_.pop_front();
        ++dropped_;
    }
    // With capacity 0 the loop above is skipped and the new report itself is the one dropped. The
    // road still counts as having accepted it.
    if (capacity_ == 0) {
        Message::delete_message(m);
        ++dropped_;
        return;
    }
    reports_.emplace_back(m);
}

// Moves the oldest report to the caller, who then owns it; an empty recorder gives null.
MessagePtr EvrRecorder::take() {
    if (reports_.empty()) return nullptr;
    MessagePtr m = std::move(reports_.front());
    reports_.pop_front();
    return m;
}

// Frees the held reports without adding to the dropped count and without restarting the ids.
void EvrRecorder::clear() {
    reports_.clear();
}

// Shrinking takes effect at once and drops from the old end; growing drops nothing.
void EvrRecorder::set_capacity(size_t n) {
    capacity_ = n;
    while (reports_.size() > capacity_) {
        reports_.pop_front();
        ++dropped_;
    }
}

// ---------------------------------------------------------------------------
// The object layer's emission

bool OamReqXact::issue_notif(ManagedObjectInstance* moi, OamNotif::NotificationType type,
                             const Asn1Value& info) {
    if (!moi) return false;
    Message* mp;
    bool taken = false;
    ExceptionType* failure = nullptr;
    {
        PMIException scope;
        mp = OamNotif::make_notif(type, moi->fdn(), moi->object_class(), info);
        // An unknown kind or a bad instance name returns false without raising anything to the
        // caller.
        if (!mp) return false;
        taken = issue_evr(mp);
        // A road may refuse silently. An exception is supplied only if it set none itself, so its
        // own reason is not overwritten.
        if (!taken && static_cast<ExceptionValue>(scope) == NoException)
            scope.set(new InvalidX("Failed \"issue_evr(mp)\" in %s line %d", __FILE__, __LINE__));
        // The exception belongs to the scope, which ends with this block, so a copy is carried
        // out. If the scope reports a failure but holds no object, a plain InvalidX stands in for
        // it.
        if (static_cast<ExceptionValue>(scope) != NoException)
            failure = scope.get() ? scope.get()->copy() : new InvalidX();
    }
    // A refused report is still ours; an accepted one belongs to the road it took.
    if (!taken) Message::delete_message(mp);
    if (!failure) return true;
    // Raised only after the inner scope has closed, so that it lands in the caller's frame.
    pobj_raise(failure);
    return false;
}
