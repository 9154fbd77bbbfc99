// The M-CANCEL-GET transaction: not a per-object step. It asks the activity that carries
// the cancel-get to cancel the running M-GET of the invoke id the request names, among
// the activities that arrived on the same service access point, and turns the answer
// into the outcome of the cancel-get (its result is made by the activity when it ends).
//
//   // the access point's table names CancelGetReqXact::new_xact for cancel-get requests
//
// Single-threaded.
#pragma once

#include "mis/CheckData.h"
#include "mis/OamAct.h"
#include "pmi/Pstatistic.h"

// The "CancelGetReqStats" record, in this order.
enum CancelGetReqStatCounter : unsigned long { CG_T_XACT, CG_A_XACT, CG_NCOUNTERS };
Pstatistic& cancel_get_req_stats();

class CancelGetReqXact : public OamActXact {
  public:
    explicit CancelGetReqXact(ActXactDesc& d);
    ~CancelGetReqXact() override;
    static ActXact* new_xact(ActXactDesc& d);

    OamActXactType type() override { return OAM_XACT_NO_REPLIES; }
    const char* name() override { return "CMIS Cancel Get Req"; }
    bool perform(const Callback& done) override;

    // Only M-GET activities are cancelled.
    static bool filter(OamActivity* self, OamActivity* other);
    static void done_cancel(void* me, void* check);
    void finish_operation(CheckData* c);
    // The cancel-get fails with processing failure as its final reply.
    void process_fail(bool unused = false);
    CancelGetReq* req();

  private:
    OamActivity* oact() { return static_cast<OamActivity*>(desc->act); }
    Callback cont_;
    bool finished_ = false;
};
