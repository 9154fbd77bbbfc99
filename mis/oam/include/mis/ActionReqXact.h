// The M-ACTION step on one managed object: takes the object's lock at the level of the
// action lock table (exclusive without an entry), lets the request's filter decide
// whether the object takes part, checks access per object when the activity asks for
// it, checks the argument against the action's information syntax, runs the action's
// asynchronous check and then its synchronous perform, and leaves one reply in its
// descriptor: an action result or an error.
//
//   // the access point's table names ActionReqXact::new_xact for action requests
//   void my_check(LocalMOI*, const ActionInfo*, const Asn1Value& arg, Callback& done) {
//       CheckData c;
//       c.status = 1;            // go on and perform
//       done.exec(&c);           // now or later, exactly once
//   }
//
// Single-threaded; the check may complete later.
#pragma once

#include "mis/CheckData.h"
#include "mis/ObjReqXact.h"
#include "mis/Registry.h"
#include "pmi/Pstatistic.h"

// The "ActionReqStats" record, in this order.
enum ActionReqStatCounter : unsigned long {
    AR_T_XACT,
    AR_A_XACT,
    AR_C_PERFORM,
    AR_C_DONELOCK,
    AR_C_STARTFILTER,
    AR_C_DONEFILTER,
    AR_C_STARTOP,
    AR_C_DONECHECK,
    AR_C_FINISHOP,
    AR_E_BADTYPE,
    AR_E_BADOID,
    AR_E_BADFILTER,
    AR_E_NOSUCHACTION,
    AR_E_NOSUCHARG,
    AR_E_INVALIDARG,
    AR_E_CHECKFAIL,
    AR_E_PERFORMFAIL,
    AR_E_RESOURCE,
    AR_E_ACCESS,
    AR_L_FREE,
    AR_L_GRANTED,
    AR_L_CONFLICT,
    AR_L_DEADLOCK,
    AR_L_INVALID,
    AR_L_PROCESSERR,
    AR_F_MATCH,
    AR_F_NOMATCH,
    AR_F_INVALID,
    AR_F_RESOURCELIM,
    AR_F_PROCESSFAIL,
    AR_CH_OK,
    AR_CH_DONE,
    AR_CH_ERROR,
    AR_NCOUNTERS
};
Pstatistic& action_req_stats();

// The one object whose actions take no lock (an object that serialises its own work
// registers its identity here); empty when there is none.
extern PuidImpl oam_action_really_special_moi;

// Further objects of that kind: each annotation database serialises its own work, and
// the lock of its action would hold up the requests for its children that the action
// waits for. Adding an object twice keeps one entry.
void oam_action_add_unlocked_moi(const PuidImpl& puid);
// Whether the object's actions take no lock (the one above or one of these).
bool oam_action_unlocked(const PuidImpl& puid);

class ActionReqXact : public OamReqXact {
  public:
    ActionReqXact(ActXactDesc& d, ObjReqXact* objreq, LookupData& ld);
    ~ActionReqXact() override;
    static OamReqXact* new_xact(ActXactDesc& d, ObjReqXact& objreq, LookupData& ld);

    const char* name() override { return "CMIS Action Req"; }
    bool perform(const Callback& done) override;
    ActionReq* req() { return static_cast<ActionReq*>(_req()); }

    static void done_check(void* me, void* data);
    void start_operation() override;
    void finish_operation(CheckData* c);

    // The requested action of the object's class (null until perform found it, and when
    // the class has none).
    const ActionInfo* info = nullptr;

  private:
    // The object's class has no such action: its answer.
    void no_such_action();

    Callback check_cb_;  // handed to the check, which may keep a reference to it
    unsigned outstanding_ = 0;
    bool checked_ = false;
};
