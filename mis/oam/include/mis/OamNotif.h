// Event reports of the server's own objects: OamNotif builds the M-EVENT-REPORT
// request (an EventReq, unconfirmed, destination DEF/1) that tells managers an object
// was created, deleted or changed, or that any other event happened on it.
//
//   Message* m = OamNotif::make_notif(OamNotif::ENROL_EVENT, moi->fdn(),
//                                     moi->object_class(), Asn1Value());
//   if (m && !issue_evr(m)) Message::delete_message(m);   // issue_evr takes it on success
//
// The request transactions emit through OamReqXact::issue_notif, which does just that.
// Builders answer null on bad arguments or short memory, after a message on oam_error;
// no exception stays current from them. Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "pmi/Asn1Value.h"
#include "pmi/Debug.h"
#include "pmi/Message.h"
#include "pmi/Oid.h"

// The event types of the reports the server builds itself.
extern const Oid objectCreationOid;        // 2.9.3.2.10.6
extern const Oid objectDeletionOid;        // 2.9.3.2.10.7
extern const Oid attributeValueChangeOid;  // 2.9.3.2.10.1
extern const Oid stateChangeOid;           // 2.9.3.2.10.14
extern const Oid serverEventOid;           // 1.3.6.1.2.1.32473.0.3.59.3

// Every report built is printed here (off by default).
extern Debug oamnot_debug;

class OamNotif {
  public:
    // The kinds the first builder knows; 2, 4 and 5 are not kinds. Any int is a value of
    // the type (the builder refuses what is not a kind); without the fixed type only 0 to
    // 7 would be, and another value would be undefined.
    enum NotificationType : int {
        ENROL_EVENT = 0,     // objectCreation
        DEENROL_EVENT = 1,   // objectDeletion
        ATTRCHG_EVENT = 3,   // attributeValueChange
        SERVER_EVENT = 6,    // the server's own event type
        STATECHG_EVENT = 7,  // stateChange
    };

    // The report of a standard kind on the object named `instance` ([2] distinguished
    // name) of class `oc`, carrying `info` as its event information (may be empty).
    static Message* make_notif(NotificationType kind, const Asn1Value& instance, const Oid& oc,
                               const Asn1Value& info);
    // The report of any event type: `event_type` must carry [6] (the global form) and
    // `instance` [2]. Null after message 372 otherwise.
    static Message* make_notif(const Asn1Value& event_type, const Asn1Value& instance,
                               const Oid& oc, const Asn1Value& info);
    // The event type OID of a kind; null for a value that is not a kind.
    static const Oid* event_type_oid(int kind);
};

// Tests and hosts without a connection to vx_mis send the reports to the recorder
// instead (mis/ZuzVxm.h): it keeps each numbered report in a bounded store (the oldest
// report leaves when it is full).
//
//   IssueEvrFunc old = set_issue_evr(issue_evr_record);
//   EvrRecorder::instance().clear();
//   ... run a request ...
//   ASSERT_EQ(EvrRecorder::instance().size(), 1u);
//   auto* e = static_cast<const EventReq*>(EvrRecorder::instance().at(0));
//   set_issue_evr(old);
//
// The recorder: numbers the report, records it, traces it on oamnot_debug. Refuses
// (false) anything but an event-report request.
bool issue_evr_record(Message* m);

class EvrRecorder {
  public:
    static constexpr size_t kDefaultCapacity = 1024;
    static EvrRecorder& instance();

    ~EvrRecorder();
    // Takes `m` over, dropping the oldest report when full.
    void record(Message* m);
    size_t size() const { return reports_.size(); }
    const Message* at(size_t i) const { return reports_.at(i).get(); }
    // Takes the oldest report out (null when none).
    MessagePtr take();
    void clear();
    void set_capacity(size_t n);
    size_t capacity() const { return capacity_; }
    // Reports numbered since start and reports dropped because the recorder was full.
    uint64_t numbered() const { return numbered_; }
    uint64_t dropped() const { return dropped_; }
    // The identifier the next report gets (1 after INT32_MAX).
    int32_t next_id();

  private:
    std::deque<MessagePtr> reports_;
    size_t capacity_ = kDefaultCapacity;
    uint64_t numbered_ = 0;
    uint64_t dropped_ = 0;
    int32_t last_id_ = 0;
};
