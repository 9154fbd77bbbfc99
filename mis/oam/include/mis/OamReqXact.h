// Per-object request transactions: the step of a CMIS request on one managed object. It
// takes the object's resource lock for the request's activity, evaluates the request's
// filter on the object, performs the operation (in the subclass of its operation) and
// leaves the object's reply in its descriptor.
//
// The operations on existing objects (get, set, action, delete) share their steps: begin,
// lock, filter and the answer to the filter's outcome are made here once, counted in the
// operation's own statistics record (ReqSteps), and the operation supplies its part
// through start_operation:
//
//   const ReqSteps kMySteps = {&my_stats, MessType::GetRes, MY_C_PERFORM, ...};
//   MyGetXact(ActXactDesc& d, ObjReqXact* o, LookupData& ld) : OamReqXact(d, o, ld, &kMySteps) {}
//   bool MyGetXact::perform(const Callback& done) {
//       if (!begin_steps(done)) return true;      // the object is gone: answered
//       return lock_then_filter(LOCK_SHARE);      // start_operation runs on a match
//   }
//   void MyGetXact::start_operation() { ... set_reply(m); finish_steps(); }
//
// The object is changed only under its granted lock, and read under it or under the
// check of read_unlocked (a best-effort read that no writer holds up takes no lock, and
// starts again under one if a writer took hold before its values were read): when the
// lock cannot be had the object's reply is resource limitation (deadlock) or processing
// failure (any other refusal) and the continuation runs without the object being touched.
// Transactions register on their object so that its deletion or page-out reaches them.
//
// Errors take one channel: the object's reply in the descriptor (set_reply), or the end
// of the whole activity (OamActivity::fatal) for an atomic request. A class's function
// runs under xact_guard.h's guarded/raises, so what it throws becomes such a reply; an
// asynchronous one hands back an Operr (take_operr). Nothing here throws to its caller.
// Single-threaded.
#pragma once

#include <memory>

#include "ace/ACE.h"
#include "mis/OamAct.h"
#include "mis/OamFilter.h"
#include "mis/OamMoi.h"
#include "mis/OamNotif.h"
#include "mis/RsrcLock.h"
#include "pmi/Pstatistic.h"

class ObjReqXact;
struct HrefRecord;

// An operation's part in the shared steps: its statistics record and where each step is
// counted in it, and the empty result that answers a base object its filter does not
// match.
struct ReqSteps {
    Pstatistic& (*record)();
    MessType no_match_reply;
    unsigned long perform, done_lock, lock_granted, start_filter, start_filter_failed, done_filter,
        match, no_match, invalid, resource_limit, process_fail;
    // Where the lock's other answers are counted (null: they are not): freed while waited
    // for, conflict, deadlock, invalid, not recorded.
    struct LockAnswers {
        unsigned long freed, conflict, deadlock, invalid, not_recorded;
    };
    const LockAnswers* lock_answers = nullptr;
};

class OamReqXact : public OamActXact {
  public:
    // `objreq` is the request transaction that found the object (may be null for a
    // request made without one); `ld` the look-up result that found it.
    // `steps`: the operation's part in the shared steps (null for a transaction that
    // runs steps of its own).
    OamReqXact(ActXactDesc& d, ObjReqXact* objreq, LookupData& ld, const ReqSteps* steps = nullptr);
    ~OamReqXact() override;

    OamActXactType type() override { return OAM_XACT_REPLIES; }
    bool precommit() override;
    bool commit() override;
    bool abort() override;

    // The object, or null when it is gone. An object paged out since the look-up is
    // brought back (and given to every other transaction registered on it that lost it).
    LocalMOI* GetMOI();
    // Starts the request's filter on the object; `cont` receives LocalMOIFilterData*.
    bool start_filter(const Callback& cont);
    void filter_nomatch();
    // After filter_nomatch: a request on this one object still gets its final answer, an
    // empty result of `type` that names no object (nothing was done to it); a scoped
    // request gets nothing for the object.
    void answer_no_match(MessType type);
    void invalid_filter();
    void resource_limit();
    // The object's reply is a processing failure (made from `e` when there is one); `fatal`
    // or an atomic request ends the whole activity with it.
    void process_fail(bool fatal, std::unique_ptr<Operr> e);
    void access_denied(ACEDecision& decision, ACEEnforcementAction action);
    void deleted_moi();
    // Builds the report of `type` on `moi` and passes it to issue_evr. False when none
    // was built, or (with InvalidX raised) when issue_evr refused it.
    static bool issue_notif(ManagedObjectInstance* moi, OamNotif::NotificationType type,
                            const Asn1Value& info);
    // Whether request `m` is on its base object alone (no scope, or base object only).
    static bool base_only(const Message* m);
    // What the per-object access check is asked about this object: the activity's
    // access-control data and context, the operation, the object's class ([0] OBJECT
    // IDENTIFIER) and name; value, class components and scope empty.
    ACEReqData ace_req_data(int operation);
    // The per-object access check, made when the activity's decision asks for a check on
    // each object. `query` is what the engine is asked (null: ace_req_data(operation));
    // `point` the access_debug line, `who` the prefix of the access_error line carrying an
    // engine exception's text, `unknown` the access_error line for any other exception.
    // EngineFailed: the engine threw (logged; the caller answers). Denied: the refusal is
    // already in the reply (access_denied).
    enum class AccessCheck { Permitted, EngineFailed, Denied };
    AccessCheck check_object_access(int operation, const ACEReqData* query, const char* point,
                                    const char* who, const char* unknown);

    // The shared steps. begin_steps keeps the completion and counts the call; false when
    // the object is gone (answered, and the completion has run).
    bool begin_steps(const Callback& done);
    // Asks for the object's lock; once granted, lock_granted runs.
    bool lock_then_filter(RsrcLockType type);
    // A read of a best-effort request: when a shared lock would be granted at once, the
    // steps go on without one (no lock-table entry): true, and lock_granted has run.
    // Whether a writer took hold of anything meanwhile is asked before the outcome of
    // the filter is used and before the values are read (writer_intervened); if one did,
    // the read starts again under the lock (read_again). False: nothing was done (an
    // atomic request, or the object is held or waited for): lock as usual.
    bool read_unlocked();
    // Whether a writer was granted an exclusive hold since read_unlocked began.
    bool writer_intervened() const;
    // Drops what the read without lock found and starts again under a shared lock:
    // reset_read clears the operation's state first.
    void read_again();
    virtual void reset_read() {}
    // The object is held (or needs no lock): counts the step and starts the filter.
    void lock_granted();
    // Starts the request's filter on the object. No match answers with the operation's
    // empty result on a base object alone (nothing for a wider scope); an invalid filter,
    // a resource limit or a failure end with the standard answers; a match runs
    // start_operation.
    void filter_step();
    // Runs the completion, once.
    void finish_steps();
    bool steps_finished() const { return steps_finished_; }
    // The operation's own part, after the filter matched. It ends in finish_steps.
    virtual void start_operation() {}
    // A filter that could not be started: the whole request fails (processing failure).
    virtual void filter_not_started();

    // Asks for the object's lock for the request's activity; `granted` runs (argument
    // null) once the lock is held and the object still exists. Otherwise the reply is
    // left in the descriptor and the stored continuation `cont` runs.
    bool lock_object(RsrcLockType type, const Callback& granted);
    // The continuation of the lock request (user data: the transaction).
    static void lock_answer(void* me, void* data);

    // The request of the activity.
    Message* _req();
    OamActXactDesc* odesc() { return static_cast<OamActXactDesc*>(desc); }
    OamActivity* oact() { return static_cast<OamActivity*>(desc->act); }

    bool add_href();
    bool remove_href();
    static void notify_delete(MOIHandle& h);
    static void notify_pageOut(MOIHandle& h);
    // Objects with registered transactions (for tests and statistics).
    static size_t href_records();

    // Asks for an exclusive lock when the lock waited for was freed, whatever type was
    // asked first (the object may have changed hands meanwhile).
    unsigned char excl_after_free = 0;
    MOIHandle handle;
    // Its place in the list of transactions registered on its object (add_href): the
    // record of that list, the next one, and the link that points here.
    HrefRecord* href_rec = nullptr;
    OamReqXact* href_next = nullptr;
    OamReqXact** href_prev = nullptr;
    std::unique_ptr<LocalMOIFilter> filter;
    Callback cont;
    ObjReqXact* objreq;
    LocalMOI* moi;
    Message** reply;

    // Puts m (owned; may be null) into the descriptor's reply slot, replacing what it held.
    void set_reply(Message* m);

  private:
    void count_step(unsigned long ReqSteps::*which);
    void count_lock_answer(RsrcLockResult r);
    static void locked(void* me, void* data);
    static void filtered(void* me, void* data);

    const ReqSteps* steps_;
    bool steps_finished_ = false;
    RsrcLockType lock_type_ = LOCK_SHARE;
    Callback granted_;
    bool paged_out_ = false;  // the object left memory since it was found
    bool unlocked_ = false;   // reading without a lock (read_unlocked)
    uint64_t unlocked_since_ = 0;  // RsrcLock::exclusive_grants() when it began
    // The filter of a read begun again: it may still be on the stack (its answer began
    // the read again), so it lives as long as the transaction.
    std::unique_ptr<LocalMOIFilter> dropped_filter_;
};
