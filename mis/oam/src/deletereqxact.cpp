// The M-DELETE step on one object: locks, filter, access, the name binding's deletion
// rules, the internal deletion of the subordinates, and destruction at commit.
#include "mis/DeleteReqXact.h"

#include <new>

#include "mis/FdnCache.h"
#include "mis/LocalMOC.h"
#include "mis/MetaFlags.h"
#include "mis/NotifCfg.h"
#include "mis/OamAp.h"
#include "mis/Registry.h"
#include "pmi/PMIException.h"
#include "pmi/VXAssert.h"

namespace {

// The rows name the counters for the statistics built in delete_req_stats(). The prefixes sort
// them: c_ for calls, l_ and lp_ for the answers to the object's and the parent's lock, f_ for
// filter outcomes, e_ for errors.
const PstatTmpl kDeleteReqTmpl[] = {
    {"t_xact", "Total transactions", DR_T_XACT},
    {"a_xact", "Active transactions", DR_A_XACT},
    {"c_perform", "Calls to perform()", DR_C_PERFORM},
    {"c_donelock", "Calls to done_lock()", DR_C_DONELOCK},
    {"c_donelockparent", "Calls to done_lock_parent()", DR_C_DONELOCKPARENT},
    {"c_startfilter", "Filters started", DR_C_STARTFILTER},
    {"c_donefilter", "Filter outcomes", DR_C_DONEFILTER},
    {"c_startop", "Calls to start_operation()", DR_C_STARTOP},
    {"c_finsubdel", "Calls to finish_subdelete();", DR_C_FINSUBDEL},
    {"c_finishop", "Calls to finish_operation();", DR_C_FINISHOP},
    {"c_precommit", "Calls to precommit()", DR_C_PRECOMMIT},
    {"c_commit", "Calls to commit()", DR_C_COMMIT},
    {"c_abort", "Calls to abort()", DR_C_ABORT},
    {"l_free", "Lock FREE", DR_L_FREE},
    {"l_granted", "Lock GRANTED", DR_L_GRANTED},
    {"l_conflict", "Lock CONFLICT", DR_L_CONFLICT},
    {"l_deadlock", "Lock DEADLOCK", DR_L_DEADLOCK},
    {"l_invalid", "Lock INVALID", DR_L_INVALID},
    {"l_processerr", "Lock PROCESSERR", DR_L_PROCESSERR},
    {"lp_free", "Lock parent FREE", DR_LP_FREE},
    {"lp_granted", "Lock parent GRANTED", DR_LP_GRANTED},
    {"lp_conflict", "Lock parent CONFLICT", DR_LP_CONFLICT},
    {"lp_deadlock", "Lock parent DEADLOCK", DR_LP_DEADLOCK},
    {"lp_invalid", "Lock parent INVALID", DR_LP_INVALID},
    {"lp_processerr", "Lock parent PROCESSERR", DR_LP_PROCESSERR},
    {"f_match", "Filter MATCH", DR_F_MATCH},
    {"f_nomatch", "Filter NOMATCH", DR_F_NOMATCH},
    {"f_invalid", "Filter INVALID", DR_F_INVALID},
    {"f_resourcelim", "Filter RESOURCELIM", DR_F_RESOURCELIM},
    {"f_processfail", "Filter PROCESSFAIL", DR_F_PROCESSFAIL},
    {"so_children", "Start op children", DR_SO_CHILDREN},
    {"so_delcontained", "Start op delete contained", DR_SO_DELCONTAINED},
    {"cc_childrenleft", "Check children not empty", DR_CC_CHILDRENLEFT},
    {"e_badfilter", "Error: bad filter", DR_E_BADFILTER},
    {"e_unknownnb", "Error: unknown nb", DR_E_UNKNOWNNB},
    {"e_badnb", "Error: nb restricts use", DR_E_BADNB},
    {"e_badsend", "Error: bad send", DR_E_BADSEND},
    {"e_children", "Error: delete children fails", DR_E_CHILDREN},
    {"e_delfails", "Error: delete inst fails", DR_E_DELFAILS},
    {"e_access", "Error: access denied", DR_E_ACCESS},
};
// A counter added to the enum without a row here, or a row without a counter, stops the build.
// Only the number of rows is compared, not their order.
static_assert(sizeof kDeleteReqTmpl / sizeof kDeleteReqTmpl[0] == DR_NCOUNTERS);

// Delete takes its two locks itself and then joins the shared steps at the filter.
const ReqSteps kDeleteSteps = {
    &delete_req_stats, MessType::DeleteRes, DR_C_PERFORM,     DR_C_DONELOCK, DR_L_GRANTED,
    DR_C_STARTFILTER,  DR_E_BADFILTER,      DR_C_DONEFILTER,  DR_F_MATCH,    DR_F_NOMATCH,
    DR_F_INVALID,      DR_F_RESOURCELIM,    DR_F_PROCESSFAIL,
};

void count(DeleteReqStatCounter c) {
    ++delete_req_stats().counter(c);
}

// Reads the exception held by the innermost error frame. Without a frame the answer is
// NoException, so callers can use it to avoid raising a second error over a first.
ExceptionValue delete_pending() {
    PMIException* f = PMIException::top();
    return f ? static_cast<ExceptionValue>(*f) : NoException;
}

// The message identifiers of the internal deletions of subordinates.
int32_t next_delete_sub_id() {
    // Shared by all delete transactions of the process and raised before use, so the first
    // identifier is 1.
    static int32_t n = 0;
    return ++n;
}

// Null means that acquire() goes to RsrcLock. Once set, the replacement answers for both the
// object's and the parent's lock, in every transaction.
DeleteReqXact::LockFn lock_fn = nullptr;

bool acquire(const Puid& rsrc, const Puid& owner, RsrcLockType type, const Callback& cont) {
    if (lock_fn) return lock_fn(rsrc, owner, type, cont);
    return RsrcLock::acquire(rsrc, owner, type, cont);
}

}  // namespace

Pstatistic& delete_req_stats() {
    // Created on first use and never deleted, so transactions destroyed late in the process can
    // still count.
    static auto* s =
        new Pstatistic("DeleteReqStats", "DeleteReq statistics", kDeleteReqTmpl, DR_NCOUNTERS);
    return *s;
}

void DeleteReqXact::set_lock_fn(LockFn f) {
    lock_fn = f;
}

DeleteReqXact::DeleteReqXact(ActXactDesc& d, ObjReqXact* objreq, LookupData& ld)
    : OamReqXact(d, objreq, ld, &kDeleteSteps) {
    count(DR_T_XACT);
    count(DR_A_XACT);
}

// finish_op_cb may still be queued with this transaction as its data, so the callbacks are purged
// before the memory goes.
DeleteReqXact::~DeleteReqXact() {
    purge_callback_data(this);
    --delete_req_stats().counter(DR_A_XACT);
}

// Running out of memory gives a null pointer here instead of an exception, and the caller has to
// check for it.
OamReqXact* DeleteReqXact::new_xact(ActXactDesc& d, ObjReqXact& objreq, LookupData& ld) {
    return new (std::nothrow) DeleteReqXact(d, &objreq, ld);
}

// Puts an error reply of type t in place, or a processing failure when the activity cannot make
// one of that type, and marks the step as failed. It does not end the steps: the callers that are
// done call finish_steps() right after it.
void DeleteReqXact::error_reply(MessType t) {
    OamActivity* a = oact();
    Message* m = a->bad_news(t, odesc());
    if (!m) m = a->bad_news(MessType::ProcessFailure, odesc());
    set_reply(m);
    odesc()->state = ActXactDesc::STATE_ERROR;
}

// Starts the chain: lock the object, then its parent, then filter, then start_operation. The
// return value is true in both cases, so the outcome is learned only through the callback and the
// reply.
bool DeleteReqXact::perform(const Callback& done) {
    if (!begin_steps(done)) return true;
    lock(moi->puid(), &DeleteReqXact::done_lock);
    return true;
}

// Asks for an exclusive lock, with the answer delivered to next. The owner is the master activity,
// so requests made by different transactions under one master count as the same owner. The local
// frame keeps errors raised by the lock call away from the caller.
void DeleteReqXact::lock(const Puid& rsrc, CallbackFunc next) {
    bool ok;
    {
        PMIException frame;
        ok = acquire(rsrc, oact()->master->puid(), LOCK_EXCL, Callback(next, this));
    }
    // A request that could not be recorded may have been answered already (processing
    // error); otherwise nothing will ever answer it.
    if (!ok && !steps_finished()) {
        error_reply(MessType::ProcessFailure);
        finish_steps();
    }
}

// A duplicate means the owner already holds the lock, so it passes like a grant. On any other
// result the reply is set and the steps are finished, and a caller that gets true must return
// without touching the transaction further.
bool DeleteReqXact::lock_refused(RsrcLockResult r) {
    if (r == LOCK_GRANTED || r == LOCK_DUPLICATE) return false;
    // Nothing has been touched: a deadlock may go away, anything else is a failure.
    error_reply(r == LOCK_DEADLOCK ? MessType::ResourceLimit : MessType::ProcessFailure);
    finish_steps();
    return true;
}

// Answer to the object's lock. The wait may have been long, so it first checks that the steps are
// still running and that the object still exists, and only then uses moi. A duplicate falls to the
// default case and goes uncounted.
void DeleteReqXact::done_lock(void* me, void* data) {
    auto* x = static_cast<DeleteReqXact*>(me);
    auto* ld = static_cast<RsrcLockData*>(data);
    count(DR_C_DONELOCK);
    if (x->steps_finished()) return;
    if (!x->GetMOI()) {
        x->deleted_moi();
        x->finish_steps();
        return;
    }
    VX_ASSERT(x->moi->puid() == ld->rsrc && "xact->moi->puid() == ld->rsrc");
    switch (ld->result) {
        // Free is not a grant: the lock has to be asked for again, and the answer comes back to
        // this same function.
        case LOCK_FREE:
            count(DR_L_FREE);
            x->lock(x->moi->puid(), &DeleteReqXact::done_lock);
            return;
        case LOCK_GRANTED:
            count(DR_L_GRANTED);
            break;
        case LOCK_CONFLICT:
            count(DR_L_CONFLICT);
            break;
        case LOCK_DEADLOCK:
            count(DR_L_DEADLOCK);
            break;
        case LOCK_INVALID:
            count(DR_L_INVALID);
            break;
        case LOCK_PROCESSERR:
            count(DR_L_PROCESSERR);
            break;
        default:
            break;
    }
    if (x->lock_refused(ld->result)) return;
    // The parent is asked for only once the object's own lock is held, so each delete takes the
    // two in the same order, child before parent.
    x->lock(x->moi->parent(), &DeleteReqXact::done_lock_parent);
}

// Answer to the parent's lock, handled as in done_lock. The object is looked up again because it
// may have gone during this second wait.
void DeleteReqXact::done_lock_parent(void* me, void* data) {
    auto* x = static_cast<DeleteReqXact*>(me);
    auto* ld = static_cast<RsrcLockData*>(data);
    count(DR_C_DONELOCKPARENT);
    if (x->steps_finished()) return;
    if (!x->GetMOI()) {
        x->deleted_moi();
        x->finish_steps();
        return;
    }
    switch (ld->result) {
        case LOCK_FREE:
            count(DR_LP_FREE);
            x->lock(x->moi->parent(), &DeleteReqXact::done_lock_parent);
            return;
        case LOCK_GRANTED:
            count(DR_LP_GRANTED);
            break;
        case LOCK_CONFLICT:
            count(DR_LP_CONFLICT);
            break;
        case LOCK_DEADLOCK:
            count(DR_LP_DEADLOCK);
            break;
        case LOCK_INVALID:
            count(DR_LP_INVALID);
            break;
        case LOCK_PROCESSERR:
            count(DR_LP_PROCESSERR);
            break;
        default:
            break;
    }
    if (x->lock_refused(ld->result)) return;
    x->filter_step();
}

// Only sets the reply; unlike the other error paths here, it leaves finish_steps() to its caller.
void DeleteReqXact::filter_not_started() {
    error_reply(MessType::ProcessFailure);
}

// Runs the checks a to f in order, and the first that fails sets the outcome and ends the steps.
// The deletion itself is always left to finish_operation(), reached directly, through
// count_children() or through finish_subdelete().
void DeleteReqXact::start_operation() {
    count(DR_C_STARTOP);
    OamActivity* a = oact();
    if (!GetMOI()) {
        deleted_moi();
        finish_steps();
        return;
    }
    // a. Access, per object when the activity asks for it.
    switch (check_object_access(ACE_OP_DELETE, nullptr, "Delete Subtransaction Access point",
                                "Delete Req",
                                "Unkown exception caught while checking access in Delete Req")) {
        case AccessCheck::Permitted:
            break;
        // The access engine broke down, which says nothing about permission, so the manager gets a
        // processing failure and not a refusal.
        case AccessCheck::EngineFailed: {
            Message* m = Message::new_message(MessType::ProcessFailure);
            if (m) oam_reply_header(m, _req());
            set_reply(m);
            finish_steps();
            return;
        }
        case AccessCheck::Denied:
            count(DR_E_ACCESS);
            finish_steps();
            return;
    }
    // b. The binding the object was named under.
    binding = NameBindingInfo::find_binding(moi->nb());
    if (!binding) {
        count(DR_E_UNKNOWNNB);
        process_fail(false, nullptr);
        finish_steps();
        return;
    }
    // c. Permission.
    if (!(binding->flags & NBP_DELETE_OK) && !(req()->flags & ReqMess::OVERRIDE_NB_PERMS)) {
        // Reached only when the binding lacks the delete permission and the request does not
        // override it; either one alone is enough to go on.
        count(DR_E_BADNB);
        process_fail(false, nullptr);
        finish_steps();
        return;
    }
    // d. Only without subordinates: ask for every child, the containment rules' too.
    if (binding->flags & NBP_DELETE_ONLY_IF_NO_CONTAINED) {
        count(DR_SO_CHILDREN);
        // Both are set before the enumeration starts, so an answer arriving from inside the call
        // is already counted.
        children = 0;
        counting_ = true;
        moi->lookup_children(a->puid(), Callback(&DeleteReqXact::check_children, this));
        return;
    }
    // e. The subordinates go first, in one atomic request that commits with this object.
    if (binding->flags & NBP_DELETE_CONTAINED) {
        count(DR_SO_DELCONTAINED);
        // With nothing below the object an internal request would be pointless, so the deletion
        // goes straight on.
        if (moi->active_children() == 0) {
            finish_operation();
            return;
        }
        auto* d = static_cast<DeleteReq*>(Message::new_message(MessType::DeleteReq));
        if (!d) {
            resource_limit();
            finish_steps();
            return;
        }
        d->oc.encode_oid(TAG_CONT(0), moi->object_class());
        d->oi = moi->fdn();
        // The base is this object itself and must stay out of the scope, because
        // finish_operation() removes it afterwards. With B under this object and C under B, the
        // internal request deletes B and C only.
        d->scope = MessScope(ALL_LEVELS_EXCEPT_BASE, 0);
        d->sync = ATOMIC;
        // Kept so that finish_subdelete() can check that the replies belong to this request.
        d->id = sub_id = next_delete_sub_id();
        ExceptionValue ev;
        {
            PMIException frame;
            // The access point takes the request over, refused or not.
            if (!OamAp::receive_req(d, desc, BOND_ATOMIC,
                                    Callback(&DeleteReqXact::done_subdelete, this)))
                if (delete_pending() == NoException) pobj_raise(new ResourceLimX());
            // The error has to be read while the frame still exists; it is acted on only after the
            // frame is closed.
            ev = static_cast<ExceptionValue>(frame);
        }
        if (ev != NoException) {
            count(DR_E_BADSEND);
            process_fail(true, nullptr);
            finish_steps();
        }
        // On success nothing more happens here: the transaction waits until done_subdelete() is
        // called.
        return;
    }
    // f. No rule: only an object without subordinates goes.
    if (moi->active_children() > 0) {
        count(DR_E_CHILDREN);
        error_reply(MessType::ProcessFailure);
        finish_steps();
        return;
    }
    finish_operation();
}

void DeleteReqXact::check_children(void* me, void* ld) {
    static_cast<DeleteReqXact*>(me)->count_children(*static_cast<LookupData*>(ld));
}

// Called once per answer of the enumeration. Only a DONE as the very first answer means there are
// no children. With two entries and then DONE, children goes 1, 2, 3 and the delete is refused at
// DONE, not at the first entry. Clearing counting_ makes any later answer a no-op.
void DeleteReqXact::count_children(LookupData& ld) {
    if (!counting_ || steps_finished()) return;
    if (children == 0 && ld.type == LOOKUP_DONE) {
        counting_ = false;
        // Not inside the enumeration: the deletion changes the set being walked.
        post_callback(Callback(&DeleteReqXact::finish_op_cb, this), nullptr);
        return;
    }
    if (ld.type == LOOKUP_ERROR) {
        // The enumeration failed and will not end: whether children are left is
        // unknown, so the object stays.
        counting_ = false;
        error_reply(MessType::ProcessFailure);
        finish_steps();
        return;
    }
    ++children;
    if (ld.type == LOOKUP_DONE) {
        counting_ = false;
        count(DR_CC_CHILDRENLEFT);
        error_reply(MessType::ProcessFailure);
        finish_steps();
    }
}

// Time has passed since the callback was posted, so finish_operation() checks again that the steps
// are running and the object exists.
void DeleteReqXact::finish_op_cb(void* me, void*) {
    static_cast<DeleteReqXact*>(me)->finish_operation();
}

// A missing result is passed on as a null activity, which finish_subdelete() answers with a
// processing failure.
void DeleteReqXact::done_subdelete(void* me, void* result) {
    auto* r = static_cast<ActivityResult*>(result);
    static_cast<DeleteReqXact*>(me)->finish_subdelete(r ? r->act : nullptr);
}

// Goes on with the object itself only if the internal delete reported no error and left no
// subordinates.
void DeleteReqXact::finish_subdelete(Activity* sub) {
    count(DR_C_FINSUBDEL);
    if (steps_finished()) return;
    // Null both for a missing activity and for one of another kind; without its replies the
    // outcome is unknown, so the object is kept.
    auto* ia = dynamic_cast<OamInternActivity*>(sub);
    Message* first_error = nullptr;
    if (ia) {
        for (Message* m = ia->replies.fiq(); m; m = ia->replies.niq(m)) {
            VX_ASSERT(m->id == sub_id && "reply of the internal delete");
            // The first error decides the type of this object's reply: after a success, an access
            // denial and a processing failure, the answer is access denied.
            if (m->is_error() && !first_error) first_error = m;
        }
    }
    if (!ia) {
        error_reply(MessType::ProcessFailure);
        finish_steps();
        return;
    }
    if (first_error) {
        error_reply(first_error->type());
        finish_steps();
        return;
    }
    if (!GetMOI()) {
        deleted_moi();
        finish_steps();
        return;
    }
    // Replies without errors do not prove that the subtree is empty, so the children are counted
    // once more before their superior goes.
    if (moi->active_children() > 0) {
        error_reply(MessType::AccessDenied);
        finish_steps();
        return;
    }
    finish_operation();
}

// Takes the object out of the tree and builds the reply, while the C++ object lives on until
// commit(). Several paths lead here, and op_finished_ lets only the first one through.
void DeleteReqXact::finish_operation() {
    if (op_finished_ || steps_finished()) return;
    op_finished_ = true;
    count(DR_C_FINISHOP);
    if (!GetMOI()) {
        deleted_moi();
        finish_steps();
        return;
    }
    // Set before the class's delete function runs, so that function can see the kind of deletion.
    // It is reset if the function fails, and by abort().
    moi->set_del_type(DEL_CMIS);
    const LocalMOC& c = moi->oc();
    ExceptionValue ev;
    {
        PMIException frame;
        if (!c.delete_instance)
            pobj_raise(
                new InvalidX("Failed \"moc.delete_instance\" in %s line %d", __FILE__, __LINE__));
        else if (!c.delete_instance(moi, this, DELETE_MIT_ENTRY))
            pobj_raise(new InvalidX(
                "Failed \"(*moc.delete_instance)(moi, this, DELETE_MIT_ENTRY)\" in %s line %d",
                __FILE__, __LINE__));
        ev = static_cast<ExceptionValue>(frame);
    }
    if (ev != NoException) {
        count(DR_E_DELFAILS);
        moi->set_del_type(DEL_NONE);
        process_fail(false, nullptr);
        finish_steps();
        return;
    }
    // The name and the identifier are dropped from the cache together, so later lookups do not
    // find an object that has left the tree.
    fdn_cache_remove(moi->fdn());
    fdn_cache_forget(moi->puid());
    auto* m = static_cast<ResMess*>(Message::new_message(MessType::DeleteRes));
    if (!m) {
        resource_limit();
        finish_steps();
        return;
    }
    // Tells commit() that the object is out of the tree and may be destroyed. Without it commit()
    // leaves the object alone, as after a refused delete.
    removed_ = true;
    oam_reply_header(m, _req());
    m->oc.encode_oid(TAG_CONT(0), moi->object_class());
    m->oi = moi->fdn();
    set_reply(m);
    finish_steps();
}

bool DeleteReqXact::precommit() {
    count(DR_C_PRECOMMIT);
    return OamReqXact::precommit();
}

// The shared commit comes first, and its failure returns before the object is destroyed. An error
// is raised here only if none is pending, so the original reason is kept.
bool DeleteReqXact::commit() {
    count(DR_C_COMMIT);
    if (!OamReqXact::commit()) {
        if (delete_pending() == NoException)
            pobj_raise(
                new InvalidX("Failed \"OamReqXact::commit()\" in %s line %d", __FILE__, __LINE__));
        return false;
    }
    // Only an object that finish_operation took out of the tree goes (the reply has
    // left with the activity by now).
    if (!odesc()->selected || !moi || !removed_) return true;
    // The member is cleared before the object is destroyed, so nothing that runs meanwhile, nor a
    // later abort(), can reach it through this transaction.
    LocalMOI* m = moi;
    moi = nullptr;
    const LocalMOC& c = m->oc();
    if (c.flags & STD_DEENROL) {
        NotifConfigVal setting = NOTIF_NO_ATTRLIST;
        // A class without an entry gets the default again, so it is reported.
        if (!deleteNotifConfig.lookup(c.class_oid(), setting)) setting = NOTIF_NO_ATTRLIST;
        if (setting == NOTIF_NO_ATTRLIST) {
            // A report that cannot be made never fails the commit.
            PMIException frame;
            // The report is made from the live object, so it has to come before the delete.
            if (!issue_notif(m, OamNotif::DEENROL_EVENT, Asn1Value()))
                pobj_raise(new InvalidX(
                    "Failed \"issue_notif(m, OamNotif::DEENROL_EVENT, Asn1Value())\" in %s line %d",
                    __FILE__, __LINE__));
        }
    }
    // The handle is built first, because the identifier cannot be read from a destroyed object.
    // The notification then goes out when the object is really gone.
    MOIHandle h(m->puid());
    {
        // What the destruction leaves in the error frame is no failure of this commit.
        PMIException frame;
        delete m;
    }
    notify_delete(h);
    return true;
}

// Withdraws the mark that finish_operation() set, so the object no longer counts as being deleted.
// After a commit that destroyed the object moi is null and this is skipped.
bool DeleteReqXact::abort() {
    count(DR_C_ABORT);
    if (moi) moi->set_del_type(DEL_NONE);
    return OamReqXact::abort();
}
