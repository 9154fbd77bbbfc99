// The M-SET step on one managed object: takes the object's exclusive lock, lets the
// request's filter decide whether the object takes part, checks access per object when
// the activity asks for it, checks each modification of the request against the class,
// reads every attribute named once, applies the modifications in request order to one
// working value per attribute, answers a set result (or a set-list error with the
// failed modifications), writes and stores each changed attribute once, and reports the
// changes as attribute-value-change and state-change notifications.
//
//   ObjReqXact::set_factory(MessType::SetReq, &SetReqXact::new_xact);
//
// A modification that fails becomes an attribute error of a set-list error while the
// others are committed; in an atomic request it fails the whole activity. An abort
// writes back the values read and turns the reply into resource limitation. Attribute
// functions: fetch, read, write and store as for every class; setToDefault takes the
// attribute's default value or, when it has none, what afs.spare2 (a function of the
// read form) fills in.
//
// Single-threaded; fetches and stores may complete later, in any order.
#pragma once

#include <memory>
#include <vector>

#include "mis/MetaFlags.h"
#include "mis/ObjReqXact.h"
#include "pmi/Pstatistic.h"

// The "SetReqStats" record, in this order.
enum SetReqStatCounter : unsigned long {
    SR_T_XACT,
    SR_A_XACT,
    SR_C_PERFORM,
    SR_C_DONELOCK,
    SR_C_STARTFILTER,
    SR_C_DONEFILTER,
    SR_C_STARTOP,
    SR_C_FINISHOP,
    SR_L_FREE,
    SR_L_GRANTED,
    SR_L_CONFLICT,
    SR_L_DEADLOCK,
    SR_L_INVALID,
    SR_L_PROCESSERR,
    SR_F_MATCH,
    SR_F_NOMATCH,
    SR_F_INVALID,
    SR_F_RESOURCELIM,
    SR_F_PROCESSFAIL,
    SR_FO_RESOURCELIMX,
    SR_FO_NOSUCHX,
    SR_FO_CATCHALL,
    SR_FOR_RESOURCELIMX,
    SR_FOR_CATCHALL,
    SR_E_MISTYPEDARG,
    SR_E_STARTFILTER,
    SR_E_RESOURCELIM,
    SR_E_ACCESS,
    SR_NCOUNTERS
};
Pstatistic& set_req_stats();

// True (the default): the notifications of an M-SET leave when its transaction
// commits; false: as soon as its stores have completed.
extern bool delay_notif_issue;

// One modification of the request.
struct SetOp {
    Asn1Value attr;                       // the attribute identifier as received
    const AttributeInfo* info = nullptr;  // the attribute, once resolved
    uint32_t op = AP_REPLACE;             // the property the operator needs
    Asn1Value value;                      // the value given, empty when none
    uint32_t status = 0;                  // 0, or the attribute error status (5, 6, 24, 25)
};

class SetReqXact : public OamReqXact {
  public:
    SetReqXact(ActXactDesc& d, ObjReqXact* objreq, LookupData& ld);
    ~SetReqXact() override;
    static OamReqXact* new_xact(ActXactDesc& d, ObjReqXact& objreq, LookupData& ld);

    const char* name() override { return "CMIS Set Req"; }
    bool perform(const Callback& done) override;
    bool commit() override;
    bool abort() override;
    SetReq* req() { return static_cast<SetReq*>(_req()); }

    static void done_fetch(void* me, void* err);
    static void done_store(void* me, void* err);
    void start_operation() override;
    void finish_operation();
    void stores_completed();
    // Files the change of attribute `index` (old and new value) into the report the
    // set table of the notification configuration names; false when it cannot be built.
    bool add_attr_to_notif_info(size_t index, const Asn1Value& old_value,
                                const Asn1Value& new_value);

    const std::vector<SetOp>& ops() const { return ops_; }

  private:
    const LocalMOC* moc() const;
    bool decode_ops();
    void check_op(SetOp& op, long modify_operator);
    bool apply(SetOp& op);
    Message* build_reply();
    void issue_notifs();

    std::vector<SetOp> ops_;
    std::vector<char> touched_;
    std::vector<Asn1Value> work_;
    std::vector<Asn1Value> saved_;
    Asn1Value avc_list_, stc_list_;
    Asn1Value avc_info_, stc_info_;
    bool errors_ = false;
    bool fetch_failed_ = false;
    bool store_failed_ = false;
    std::unique_ptr<Operr> first_error_;  // the first failed fetch's or store's record
    long pending_ = 0;
};
