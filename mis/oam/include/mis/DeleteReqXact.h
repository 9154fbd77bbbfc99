// The M-DELETE step on one managed object: locks the object and then its superior
// exclusively, lets the request's filter decide whether the object takes part, checks
// access per object when the activity asks for it, applies the deletion rules of the
// object's name binding (refuse while it has subordinates, or delete them first through
// one internal atomic M-DELETE of everything below it, which commits or aborts with this
// object), has the class take the instance out of the containment tree within the
// transaction and leaves one reply: a delete result or an error. The instance is
// destroyed, and its deletion reported, only when the transaction commits; an abort
// leaves it in place.
//
//   ObjReqXact::set_factory(MessType::DeleteReq, &DeleteReqXact::new_xact);
//
// Single-threaded; every wait (locks, filter, children, the internal request) resumes in
// a callback, and every path calls the done callback exactly once.
#pragma once

#include "mis/ObjReqXact.h"
#include "mis/Registry.h"
#include "mis/RsrcLock.h"
#include "pmi/Pstatistic.h"

// The "DeleteReqStats" record, in this order.
enum DeleteReqStatCounter : unsigned long {
    DR_T_XACT,
    DR_A_XACT,
    DR_C_PERFORM,
    DR_C_DONELOCK,
    DR_C_DONELOCKPARENT,
    DR_C_STARTFILTER,
    DR_C_DONEFILTER,
    DR_C_STARTOP,
    DR_C_FINSUBDEL,
    DR_C_FINISHOP,
    DR_C_PRECOMMIT,
    DR_C_COMMIT,
    DR_C_ABORT,
    DR_L_FREE,
    DR_L_GRANTED,
    DR_L_CONFLICT,
    DR_L_DEADLOCK,
    DR_L_INVALID,
    DR_L_PROCESSERR,
    DR_LP_FREE,
    DR_LP_GRANTED,
    DR_LP_CONFLICT,
    DR_LP_DEADLOCK,
    DR_LP_INVALID,
    DR_LP_PROCESSERR,
    DR_F_MATCH,
    DR_F_NOMATCH,
    DR_F_INVALID,
    DR_F_RESOURCELIM,
    DR_F_PROCESSFAIL,
    DR_SO_CHILDREN,
    DR_SO_DELCONTAINED,
    DR_CC_CHILDRENLEFT,
    DR_E_BADFILTER,
    DR_E_UNKNOWNNB,
    DR_E_BADNB,
    DR_E_BADSEND,
    DR_E_CHILDREN,
    DR_E_DELFAILS,
    DR_E_ACCESS,
    DR_NCOUNTERS
};
Pstatistic& delete_req_stats();

// The mode of LocalMOC::delete_instance that removes the instance from the containment
// tree within the current transaction.
enum { DELETE_MIT_ENTRY = 1 };

class DeleteReqXact : public OamReqXact {
  public:
    DeleteReqXact(ActXactDesc& d, ObjReqXact* objreq, LookupData& ld);
    ~DeleteReqXact() override;
    static OamReqXact* new_xact(ActXactDesc& d, ObjReqXact& objreq, LookupData& ld);

    const char* name() override { return "CMIS Delete Req"; }
    bool describe(DataUnit&) override { return true; }
    bool perform(const Callback& done) override;
    bool precommit() override;
    bool commit() override;
    bool abort() override;
    DeleteReq* req() { return static_cast<DeleteReq*>(_req()); }

    static void done_lock(void* me, void* data);
    static void done_lock_parent(void* me, void* data);
    static void check_children(void* me, void* ld);
    static void done_subdelete(void* me, void* result);
    static void finish_op_cb(void* me, void* unused);
    void start_operation() override;
    void filter_not_started() override;
    void count_children(LookupData& ld);
    void finish_subdelete(Activity* sub);
    void finish_operation();

    // How locks are asked for (RsrcLock::acquire unless a test replaces it).
    typedef bool (*LockFn)(const Puid& rsrc, const Puid& owner, RsrcLockType type,
                           const Callback& cont);
    static void set_lock_fn(LockFn f);

    NameBindingInfo* binding = nullptr;
    uint32_t children = 0;
    int32_t sub_id = 0;

  private:
    // Asks for the exclusive lock of `rsrc`; a request that cannot even be made answers
    // processing failure (once) and finishes.
    void lock(const Puid& rsrc, CallbackFunc next);
    // The rule for lock answers other than granted: false when the transaction
    // has been answered (45 on deadlock, 24 otherwise).
    bool lock_refused(RsrcLockResult r);
    void error_reply(MessType t);

    bool op_finished_ = false;
    bool removed_ = false;   // taken out of the containment tree, to be destroyed at commit
    bool counting_ = false;  // waiting for the children enumeration's end
};
