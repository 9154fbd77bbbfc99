// The CMIS filter evaluator over one event report. Every question of the evaluator is
// answered at once from the event: managedObjectClass, managedObjectInstance, eventType
// and eventTime from the report's own fields, and the attributes that the event's
// notification maps onto fields of its information (AND ATTRIBUTE IDS) from those
// fields. Anything else is absent. So an evaluation is finished when start_filter
// returns:
//
//   SieveFilter f(construct, event, find_notification_info(event));
//   bool pass = f.start_filter() && f.get_filter_result() == FR_TRUE;
//
// Used only from the server's single dispatch thread.
#pragma once

#include <cstdint>

#include "pmi/Asn1Value.h"
#include "pmi/Debug.h"
#include "pmi/Filter.h"
#include "pmi/Message.h"
#include "pmi/Oid.h"

class NotificationRepository;

// Well-known attributes (Rec. X.721) answered from an event's own fields.
extern const Oid moc_OID;        // managedObjectClass 2.9.3.2.7.60
extern const Oid moi_OID;        // managedObjectInstance 2.9.3.2.7.61
extern const Oid eventType_OID;  // eventType 2.9.3.2.7.14
extern const Oid eventTime_OID;  // eventTime 2.9.3.2.7.13
// The NM-Forum library's sourceObjectClass, sourceObjectInstance and eventType: empty
// unless that module is started, and then they match nothing.
extern Oid src_obj_OID;
extern Oid src_obji_OID;
extern Oid event_type_OID;

extern Debug sv_info;
extern Debug sv_debug;
extern Debug sv_error;
extern Debug sieve_stat_info;
extern Debug sv_trace;

struct SieveStats {
    SieveStats() : words{0, 0, 0, 0} {}
    uint32_t words[4];
};
extern SieveStats sieve_stat;
extern int sv_sample;

// An event's type and information.
class EventInfo {
  public:
    enum Kind { EV_NOTYPE = 0, ADDVAL = 1, ATTCHG = 2, DENROL = 3, ENROL = 4, REMOVE = 5, NC_EVENT = 6 };

    EventInfo(const Asn1Value& information, const Asn1Value& type);
    ~EventInfo() = default;

    // Decodes and classifies the type; 1 when it is an OBJECT IDENTIFIER.
    char find_ev_type();
    // 1 when the notification maps the attribute onto a field of the information; the
    // value is then that field (empty when it cannot be taken out). Else 0.
    char find_ev_attr_val(const Asn1Value& attribute_id, Asn1Value& value,
                          NotificationRepository* notif);
    int kind() const { return kind_; }

  private:
    int kind_ = EV_NOTYPE;
    Asn1Value info_;
    Asn1Value type_;
    Oid type_oid_;
};

class SieveFilter : public Filter {
  public:
    SieveFilter(const Asn1Value& filter, EventReq* event, NotificationRepository* notif);
    ~SieveFilter() override;

    FilterResult get_filter_result() const { return result_; }
    // Sieve filters built since the program started: the events that a sieve's fast path
    // could not decide.
    static uint64_t evaluations;
    // 1 with the value filled when the attribute is answered from the event's own fields.
    char well_known(const Asn1Value& attribute_id, Asn1Value& value);

  protected:
    bool need_type(const Asn1Value& attribute_id) override;
    bool need_value(const Asn1Value& attribute_id) override;
    void end_filter(FilterResult result) override;

  private:
    FilterResult result_ = FR_PROCESS;
    EventReq* event_;
    EventInfo* info_ = nullptr;
    NotificationRepository* notif_;
};
