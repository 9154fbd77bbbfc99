// Per-object request transactions: the step of a CMIS request on one managed object. It
// takes the object's resource lock for the request's activity, evaluates the request's
// filter on the object, performs the operation (in the subclass of its operation) and
// leaves the object's reply in its descriptor.
//
//   bool MyGetXact::perform(const Callback& done) {
//       cont = done;
//       if (!GetMOI()) { deleted_moi(); done.exec(nullptr); return true; }
//       return lock_object(LOCK_SHARE, Callback(&MyGetXact::locked, this));
//   }
//   // locked(me, nullptr): the lock is held and the object exists; start_filter ...,
//   // store the reply in *reply, then cont.exec(nullptr).
//
// The object is read or changed only under its granted lock: when the lock cannot be
// had the object's reply is resource limitation (deadlock) or processing failure (any
// other refusal) and the continuation runs without the object being touched.
// Transactions register on their object so that its deletion or page-out reaches them.
// Single-threaded.
#pragma once

#include <memory>

#include "ace/ACE.h"
#include "mis/LocalMOIFilter.h"
#include "mis/OamActivity.h"
#include "mis/OamMoi.h"
#include "mis/OamNotif.h"
#include "mis/RsrcLock.h"

class ObjReqXact;

class OamReqXact : public OamActXact {
  public:
    // `objreq` is the request transaction that found the object (may be null for a
    // request made without one); `ld` the look-up result that found it.
    OamReqXact(ActXactDesc& d, ObjReqXact* objreq, LookupData& ld);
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
    void process_fail(bool fatal, Operr* e);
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
    PobjHandle* href;
    std::unique_ptr<LocalMOIFilter> filter;
    Callback cont;
    ObjReqXact* objreq;
    LocalMOI* moi;
    ManagedObjectInstance* parent;
    Message** reply;

    // Puts m (owned; may be null) into the descriptor's reply slot, replacing what it held.
    void set_reply(Message* m);

  private:
    RsrcLockType lock_type_ = LOCK_SHARE;
    Callback granted_;
    bool paged_out_ = false;  // the object left memory since it was found
};
