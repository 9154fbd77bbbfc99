// The part of the event sieve queue that the access-control sieve builds on: the states
// of a sieve's discriminator, the sieve base with its construct and the hand-over of an
// accepted event, and the filter test of an event for the access-control engine.
//
// This is the smallest form of the sieve queue, kept here until the queue itself is in
// the tree; the access-control sieve uses nothing else of it. Replace the include of
// this header with the queue's own header and delete it (and ac_sieve_queue_seam.cpp).
#pragma once

#include "pmi/Asn1Value.h"
#include "pmi/Filter.h"
#include "pmi/Message.h"

enum ADMIN_VAL { ADMIN_LOCKED = 0, ADMIN_UNLOCKED = 1, ADMIN_SHUTTING_DOWN = 2 };
enum OPER_VAL { OPER_DISABLED = 0, OPER_ENABLED = 1 };

class OmniSieveQ {
  public:
    OmniSieveQ(OPER_VAL oper, ADMIN_VAL admin, Asn1Value& construct)
        : oper_(oper), admin_(admin), construct_(construct) {}
    virtual ~OmniSieveQ() = default;
    OmniSieveQ(const OmniSieveQ&) = delete;
    OmniSieveQ& operator=(const OmniSieveQ&) = delete;

    // Acts on an accepted event; 1 when handled.
    virtual char deliver_event(Message* event, void* notif) = 0;
    ADMIN_VAL& get_admin_state() { return admin_; }
    OPER_VAL get_oper_state() const { return oper_; }
    Asn1Value& get_asn_filter() { return construct_; }

  private:
    OPER_VAL oper_;
    ADMIN_VAL admin_;
    Asn1Value construct_;
};

// A CMIS filter against an event report.
FilterResult acc_check_event_filter(const Asn1Value& filter, EventReq* event);
