// Per-object request transactions: object registry, locks, filter start and the
// standard failure replies.
#include "mis/OamReqXact.h"

#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "pmi/ErrorScope.h"
#include "pmi/PMIException.h"
#include "pmi/Recycled.h"
#include "pmi/VXAssert.h"
#include "xact_guard.h"

// The transactions registered on one object, newest first, linked through their own
// members (changed on the engine's one thread only), and the object's key in the table.
struct HrefRecord : RecycledBlocks {
    // remove_href() erases by this copy, because notify_delete() or notify_pageOut() may have made
    // the transaction's own handle forget its object by then.
    std::string key;
    OamReqXact* head = nullptr;
};

namespace {

// The object store's own key of an identity: short enough to need no allocation.
std::string key_of(const Puid& p) {
    return pobj_key(p);
}

// The table is made on first use and never freed, so a transaction destroyed late in the process's
// exit still finds it.
RecyclingMap<std::string, HrefRecord*>& href_table() {
    static auto* t = new RecyclingMap<std::string, HrefRecord*>();
    return *t;
}

// A null message or a request that is not scoped counts as concerning its base object alone.
bool scoped_beyond_base(const Message* m) {
    return m && m->basetype() == MB_SCOPED_REQ &&
           static_cast<const ScopedReqMess*>(m)->scope.type != BASE_OBJECT;
}

// Page-out tells the transactions registered on an instance before the instance goes, so
// none keeps a pointer to it; their next GetMOI brings it back.
void page_out_notify(LocalMOI* m) {
    MOIHandle h(m->puid());
    OamReqXact::notify_pageOut(h);
}
// The comma expression installs the hook during static initialisation and leaves true as the
// value; nothing reads the constant.
[[maybe_unused]] const bool kPageOutHooked = (set_page_out_notify(&page_out_notify), true);

// Every live transaction registered on the object.
std::vector<OamReqXact*> registered(MOIHandle& h) {
    // Callers get a snapshot, so relinking the list while they loop does not break the walk. It
    // holds plain pointers and does not keep the transactions alive.
    std::vector<OamReqXact*> out;
    auto it = href_table().find(key_of(h.puid()));
    if (it == href_table().end()) return out;
    for (OamReqXact* x = it->second->head; x; x = x->href_next) out.push_back(x);
    return out;
}

}  // namespace

// If the handle yields no LocalMOI, moi stays null and the transaction is not registered, so
// GetMOI() answers null and the steps take the deleted-object path. The reply pointer leads into
// the descriptor's own result slot, so what is set here is seen there.
OamReqXact::OamReqXact(ActXactDesc& d, ObjReqXact* oreq, LookupData& ld, const ReqSteps* steps)
    : OamActXact(d),
      handle(ld.local),
      objreq(oreq),
      moi(nullptr),
      reply(&static_cast<OamActXactDesc&>(d).res),
      steps_(steps) {
    oamxact_count(OX_A_REQXACT);
    oamxact_count(OX_T_REQXACT);
    moi = dynamic_cast<LocalMOI*>(handle.oi());
    if (moi) {
        OamActXactDesc* od = odesc();
        // Name and class are filled in just where the descriptor has none yet; values put there
        // earlier stand.
        if (!od->oi) od->oi = moi->fdn();
        if (!od->oc) od->oc.encode_oid(TAG_CONT(0), moi->object_class());
        if (!add_href())
            pobj_raise(new InvalidX("Failed \"add_href()\" in %s line %d", __FILE__, __LINE__));
    }
}

OamReqXact::~OamReqXact() {
    oamxact_down(OX_A_REQXACT);
    // The record and the neighbours in the list point into this transaction, so it must be
    // unlinked before its memory goes.
    if (!remove_href())
        pobj_raise(new InvalidX("Failed \"remove_href()\" in %s line %d", __FILE__, __LINE__));
    filter.reset();
}

Message* OamReqXact::_req() {
    return oact()->request;
}

// Counts objects with at least one registered transaction, not transactions: two on the same
// object give 1.
size_t OamReqXact::href_records() {
    return href_table().size();
}

// Finds or creates the object's record and puts this transaction at its front. Calling it again
// while registered changes nothing. On false, neither the table nor this transaction has changed.
bool OamReqXact::add_href() {
    if (href_rec) return true;
    std::string k = key_of(handle.puid());
    auto it = href_table().find(k);
    HrefRecord* r;
    if (it == href_table().end()) {
        r = new (std::nothrow) HrefRecord();
        if (!r) {
            pobj_raise(new ResourceLimX());
            return false;
        }
        // Copying the key and growing the table can both run out of memory. Either way the table
        // does not hold the record yet, so it can simply be deleted.
        try {
            r->key = k;
            href_table().emplace(k, r);
        } catch (const std::bad_alloc&) {
            delete r;
            pobj_raise(new ResourceLimX());
            return false;
        }
        oamxact_count(OX_A_HREF);
        oamxact_count(OX_T_HREF);
    } else {
        r = it->second;
    }
    // href_prev holds the address of whichever pointer leads here, so removal needs no special
    // case for the first entry. With A listed and B added: B.href_next is A, A.href_prev becomes
    // &B.href_next, head becomes B and B.href_prev is &head.
    href_next = r->head;
    if (href_next) href_next->href_prev = &href_next;
    r->head = this;
    href_prev = &r->head;
    href_rec = r;
    return true;
}

bool OamReqXact::remove_href() {
    HrefRecord* r = href_rec;
    // Not being registered counts as success, so the destructor may call this whether or not an
    // object was ever found.
    if (!r) return true;
    *href_prev = href_next;
    if (href_next) href_next->href_prev = href_prev;
    href_rec = nullptr;
    href_next = nullptr;
    href_prev = nullptr;
    // The last transaction to leave takes the record with it. The erase comes first because its
    // key is stored inside the record.
    if (!r->head) {
        href_table().erase(r->key);
        delete r;
        oamxact_down(OX_A_HREF);
    }
    return true;
}

// Clearing paged_out_ is what makes the loss final: GetMOI() then returns null without trying the
// handle. The transactions stay registered until they are destroyed.
void OamReqXact::notify_delete(MOIHandle& h) {
    for (OamReqXact* x : registered(h)) {
        x->moi = nullptr;
        x->paged_out_ = false;
        x->handle.forget();
        oamxact_count(OX_RQS_DELETED);
    }
}

void OamReqXact::notify_pageOut(MOIHandle& h) {
    for (OamReqXact* x : registered(h)) {
        // One that already lost its object is passed over; marking a deleted object as paged out
        // would let GetMOI() try to bring it back.
        if (!x->moi) continue;
        // The key must be read while moi is still set. It stands in for the full name in the
        // descriptor until GetMOI() writes fdn() back.
        x->odesc()->oi = x->moi->key();
        x->moi = nullptr;
        x->paged_out_ = true;
        x->handle.forget();
        oamxact_count(OX_RQS_DELETED);
    }
}

// Returns the object, or null if it was deleted, was never found or cannot be brought back. Call
// it again after every wait instead of keeping an earlier pointer, since a page-out or a deletion
// may have come in between.
LocalMOI* OamReqXact::GetMOI() {
    if (moi) return moi;
    // Only a page-out is undone; a deleted object stays gone even while its deletion is
    // still being committed.
    if (!paged_out_) return nullptr;
    // A paged-out object comes back through its identity: resolving the handle renews
    // it from its page-out record. A deleted one stays gone.
    auto* m = dynamic_cast<LocalMOI*>(handle.oi());
    if (!m) return nullptr;
    moi = m;
    paged_out_ = false;
    odesc()->oi = moi->fdn();
    if (Message* r = _req(); r && r->type() == MessType::DeleteReq) moi->set_del_type(DEL_CMIS);
    // One successful return serves the other transactions that lost the object to the same
    // page-out: they take over the pointer and the renewed handle without resolving it themselves.
    bool listed = false;
    for (OamReqXact* x : registered(handle)) {
        if (x == this) {
            listed = true;
        } else if (!x->moi && x->paged_out_) {
            x->moi = moi;
            x->paged_out_ = false;
            x->handle = handle;
            x->odesc()->oi = moi->fdn();
        }
    }
    // An unregistered transaction would not hear of the next page-out or deletion, so the pointer
    // is given up if registering fails.
    if (!listed && !add_href()) {
        moi = nullptr;
        return nullptr;
    }
    return moi;
}

// Takes ownership of m and deletes the reply held before. So m must not be the message already in
// the slot.
void OamReqXact::set_reply(Message* m) {
    if (*reply) Message::delete_message(*reply);
    *reply = m;
}

// True means that the outcome goes to c, which may already have run before this returns, as it
// does when there is no filter. False means that the filter did not start, and the caller has to
// answer.
bool OamReqXact::start_filter(const Callback& c) {
    if (!moi) {
        pobj_raise(new InvalidX("Failed \"moi\" in %s line %d", __FILE__, __LINE__));
        return false;
    }
    Asn1Value f;
    // Passed on to the filter; a request carrying OVERRIDE_ATTR_CHECKS turns it off.
    bool readable_only = true;
    if (Message* r = _req(); r) {
        if (r->basetype() == MB_SCOPED_REQ) f = static_cast<ScopedReqMess*>(r)->filter;
        if (r->is_request() && (static_cast<ReqMess*>(r)->flags & ReqMess::OVERRIDE_ATTR_CHECKS))
            readable_only = false;
    }
    // Without a filter every object matches: the answer a filter of nothing gives at
    // once, given here without making one.
    if (f) {
        filter.reset(new (std::nothrow) LocalMOIFilter(f, *moi, this, readable_only));
        if (!filter) {
            pobj_raise(new ResourceLimX());
            return false;
        }
        filter->done = c;
    }
    // An exception raised while filtering is caught by the scope below, so it is copied out and
    // raised again once that scope has ended. It also overrules a true result from start_filter().
    ExceptionType* failure = nullptr;
    bool ok;
    {
        ErrorScope scope;
        if (filter) {
            ok = filter->start_filter();
        } else {
            // This lives on the stack, so the callback must read the outcome at once and not keep
            // the pointer.
            LocalMOIFilterData matched{FR_TRUE, this};
            Callback done = c;
            done.exec(&matched);
            ok = true;
        }
        if (static_cast<ExceptionValue>(scope) != NoException) {
            failure = scope.get() ? scope.get()->copy() : nullptr;
            ok = false;
        }
    }
    if (failure) pobj_raise(failure);
    return ok;
}

// The member pointer picks a field of steps_, and the value of that field is the index of the
// counter to raise. Without steps nothing is counted.
void OamReqXact::count_step(unsigned long ReqSteps::*which) {
    if (steps_) ++steps_->record().counter(steps_->*which);
}

void OamReqXact::count_lock_answer(RsrcLockResult r) {
    const ReqSteps::LockAnswers* c = steps_ ? steps_->lock_answers : nullptr;
    // A granted lock is counted as the steps go on (lock_granted).
    if (!c || r == LOCK_GRANTED || r == LOCK_DUPLICATE) return;
    // Results without a field of their own, such as LOCK_PROCESSERR, go to not_recorded.
    unsigned long which = r == LOCK_FREE       ? c->freed
                          : r == LOCK_CONFLICT ? c->conflict
                          : r == LOCK_DEADLOCK ? c->deadlock
                          : r == LOCK_INVALID  ? c->invalid
                                               : c->not_recorded;
    ++steps_->record().counter(which);
}

// On false the answer has been given and done has already run, so the caller must not go on to
// lock or filter.
bool OamReqXact::begin_steps(const Callback& done) {
    cont = done;
    count_step(&ReqSteps::perform);
    if (GetMOI()) return true;
    deleted_moi();
    finish_steps();
    return false;
}

// The grant leads through locked() and lock_granted() to filter_step(), whose outcome arrives in
// filtered().
bool OamReqXact::lock_then_filter(RsrcLockType type) {
    return lock_object(type, Callback(&OamReqXact::locked, this));
}

// Skips the lock when the lock table says the object is free to read, and goes on as if it had
// been granted. On false nothing has started and the caller still needs lock_then_filter(). An
// atomic request does not take this path.
bool OamReqXact::read_unlocked() {
    if (desc->bond == BOND_ATOMIC || !moi ||
        !RsrcLock::free_to_read(moi->puid(), desc->act->master->puid()))
        return false;
    unlocked_ = true;
    // The stamp must be taken before lock_granted(), because the filter can finish inside that
    // call and filtered() compares against it.
    unlocked_since_ = RsrcLock::exclusive_grants();
    lock_granted();
    return true;
}

// The grant count is asked for without naming an object. If it was 7 at the start and is 8 now,
// the reading is repeated, even if the grant may have concerned another object.
bool OamReqXact::writer_intervened() const {
    return unlocked_ && RsrcLock::exclusive_grants() != unlocked_since_;
}

void OamReqXact::read_again() {
    // Clearing the flag means the second pass, made under a shared lock, is not sent back here
    // again.
    unlocked_ = false;
    // The filter may be the very one whose callback is running now, and start_filter() will
    // replace it. Moving it aside keeps it alive until its call has returned.
    if (filter) dropped_filter_ = std::move(filter);
    reset_read();
    lock_then_filter(LOCK_SHARE);
}

void OamReqXact::locked(void* me, void*) {
    static_cast<OamReqXact*>(me)->lock_granted();
}

void OamReqXact::lock_granted() {
    count_step(&ReqSteps::done_lock);
    count_step(&ReqSteps::lock_granted);
    filter_step();
}

void OamReqXact::filter_step() {
    count_step(&ReqSteps::start_filter);
    if (steps_finished_) return;
    bool ok = false;
    // Success ends this step, since filtered() has run or will run. After a failure,
    // steps_finished_ is tested again because the callback may have answered before the failure
    // came, and a second answer must not follow.
    if (!raises([&] { ok = start_filter(Callback(&OamReqXact::filtered, this)); }) && ok) return;
    count_step(&ReqSteps::start_filter_failed);
    if (steps_finished_) return;
    filter_not_started();
    finish_steps();
}

// Passing true makes this fail the whole request whatever the bond, whereas a ProcessFailure
// outcome in filtered() passes false and can stay with the one object.
void OamReqXact::filter_not_started() {
    process_fail(true, nullptr);
}

void OamReqXact::filtered(void* me, void* data) {
    auto* x = static_cast<OamReqXact*>(me);
    auto* fd = static_cast<LocalMOIFilterData*>(data);
    VX_ASSERT(fd && fd->xact == x && "filter of this transaction");
    x->count_step(&ReqSteps::done_filter);
    if (x->steps_finished_) return;
    // Judged without a lock while a writer may have held the object: judged again.
    if (x->writer_intervened()) {
        x->read_again();
        return;
    }
    switch (fd->outcome()) {
        case FilterOutcome::NoMatch:
            x->count_step(&ReqSteps::no_match);
            x->filter_nomatch();
            if (x->steps_) x->answer_no_match(x->steps_->no_match_reply);
            x->finish_steps();
            return;
        case FilterOutcome::Invalid:
            x->count_step(&ReqSteps::invalid);
            x->invalid_filter();
            x->finish_steps();
            return;
        case FilterOutcome::ResourceLimit:
            x->count_step(&ReqSteps::resource_limit);
            x->resource_limit();
            x->finish_steps();
            return;
        case FilterOutcome::ProcessFailure:
            x->count_step(&ReqSteps::process_fail);
            x->process_fail(false, nullptr);
            x->finish_steps();
            return;
        // Unlike the other outcomes this one does not finish the steps; start_operation() has to
        // see that finish_steps() is reached.
        case FilterOutcome::Match:
            x->count_step(&ReqSteps::match);
            x->start_operation();
            return;
    }
}

// Runs the continuation at most once. The flag is set first, so a call arriving from within cont
// returns at once.
void OamReqXact::finish_steps() {
    if (steps_finished_) return;
    steps_finished_ = true;
    cont.exec(nullptr);
}

void OamReqXact::filter_nomatch() {
    oamxact_count(OX_RX_NOMATCH);
    odesc()->selected = 0;
}

// A wider scope gets no message for an object that does not match; just a request for the base
// object gets the empty result.
void OamReqXact::answer_no_match(MessType type) {
    if (!base_only(_req())) return;
    Message* m = Message::new_message(type);
    if (!m) {
        resource_limit();
        return;
    }
    oam_reply_header(m, _req());
    oact()->fatal(m, false, false);
}

void OamReqXact::invalid_filter() {
    oamxact_count(OX_RX_FILTER);
    OamActivity* a = oact();
    a->fatal(a->bad_news(MessType::InvalidFilter, nullptr), false, false);
}

// Like invalid_filter(), this ends the whole request whatever the bond; the null descriptor ties
// the message to no single object.
void OamReqXact::resource_limit() {
    oamxact_count(OX_RX_RESOURCE);
    OamActivity* a = oact();
    a->fatal(a->bad_news(MessType::ResourceLimit, nullptr), false, false);
}

// Takes over e. With BOND_COMMIT and fatal false, the failure becomes this object's reply and the
// other objects go on; with fatal true or an atomic bond it goes to the activity as the answer to
// the request.
void OamReqXact::process_fail(bool fatal, std::unique_ptr<Operr> e) {
    oamxact_count(OX_RX_PROCESS);
    OamActivity* a = oact();
    if (!fatal && desc->bond != BOND_ATOMIC) {
        set_reply(e ? a->Operr_bad_news(e.release(), odesc())
                    : a->bad_news(MessType::ProcessFailure, odesc()));
        return;
    }
    a->fatal(e ? a->Operr_bad_news(e.release(), nullptr)
               : a->bad_news(MessType::ProcessFailure, nullptr),
             false, false);
}

void OamReqXact::access_denied(ACEDecision& decision, ACEEnforcementAction action) {
    oamxact_count(OX_RX_ACCESS);
    OamActivity* a = oact();
    // Owns the proposed response from here on. Branches that pass it on release it; the others let
    // it be freed on return.
    MessagePtr resp(decision.get_proposed_response());
    auto invalid = [&]() {
        access_error.print("Invalid access denial response\n");
        set_reply(a->bad_news(MessType::ProcessFailure, odesc()));
    };
    if (!resp) {
        invalid();
        return;
    }
    oam_reply_header(resp.get(), _req());
    bool atomic = desc->bond == BOND_ATOMIC;
    switch (action) {
        case ACE_REFUSE_0:
            if (atomic) {
                a->fatal(resp.release(), false, false);
            } else if (scoped_beyond_base(_req())) {
                // For a wider scope the proposed response is not sent for the object. A plain
                // refusal made from the request takes its place.
                ACEDecision d1(ACEGlobals::null_asn1_value, ACEGlobals::null_asn1_value, ACE_REFUSE,
                               _req());
                Message* m = d1.get_proposed_response();
                if (!m) {
                    invalid();
                    return;
                }
                oam_reply_header(m, _req());
                set_reply(m);
            } else {
                set_reply(resp.release());
            }
            break;
        case ACE_REFUSE:
            if (atomic)
                a->fatal(resp.release(), false, false);
            else
                set_reply(resp.release());
            break;
        case ACE_REFUSE_FATAL:
            a->fatal(resp.release(), false, false);
            break;
        default:
            invalid();
    }
}

bool OamReqXact::base_only(const Message* m) {
    return !scoped_beyond_base(m);
}

// A request for the base object is told NoSuchOI, while a wider scope silently counts the object
// as not selected. The caller must still finish the steps.
void OamReqXact::deleted_moi() {
    oamxact_count(OX_RX_DELMOI);
    if (scoped_beyond_base(_req())) {
        filter_nomatch();
        return;
    }
    set_reply(oact()->bad_news(MessType::NoSuchOI, nullptr));
}

// Class and name come from the descriptor, so the question can be put together without touching
// moi. The null scope confines it to this one object.
ACEReqData OamReqXact::ace_req_data(int operation) {
    ACEReqData d;
    OamActivity* a = oact();
    d.request = a->request;
    d.access = a->access_data;
    d.operation = operation;
    d.oc = odesc()->oc;
    d.oi = odesc()->oi;
    d.scope = ACEGlobals::null_scope;
    d.context = a->access_context;
    return d;
}

OamReqXact::AccessCheck OamReqXact::check_object_access(int operation, const ACEReqData* query,
                                                        const char* point, const char* who,
                                                        const char* unknown) {
    // Just this action leaves the decision to each object. With another one no question is asked
    // here.
    if (oact()->decision.get_enforcement_action() != ACE_PERMIT_CHECK_EACH)
        return AccessCheck::Permitted;
    access_debug.print("%s\n", point);
    ACEDecision d(ACEGlobals::null_asn1_value, ACEGlobals::null_asn1_value, ACE_REFUSE, nullptr);
    try {
        d = MisAccessControl::GetAce().check_access(query ? *query : ace_req_data(operation));
    } catch (const ACEException& e) {
        // EngineFailed sets no reply, so answering is left to the caller. Denied means that
        // access_denied() has already dealt with it.
        access_error.print("%s -> %s\n", who, e.text());
        return AccessCheck::EngineFailed;
    } catch (...) {
        access_error.print("%s\n", unknown);
        return AccessCheck::EngineFailed;
    }
    if (d.get_enforcement_action() == ACE_PERMIT) return AccessCheck::Permitted;
    access_denied(d, d.get_enforcement_action());
    return AccessCheck::Denied;
}

bool OamReqXact::precommit() {
    oamxact_count(OX_RXX_PRECOMMIT);
    // An error reply refuses the commit, but the two list errors pass, as does having no reply at
    // all.
    if (*reply && (*reply)->is_error() && (*reply)->type() != MessType::GetListErr &&
        (*reply)->type() != MessType::SetListErr)
        return false;
    return ActXact::precommit();
}

bool OamReqXact::commit() {
    oamxact_count(OX_RXX_COMMIT);
    return ActXact::commit();
}

bool OamReqXact::abort() {
    oamxact_count(OX_RXX_ABORT);
    return ActXact::abort();
}

// Returns true in both cases; what happened is told through granted or through the continuation.
// Type and callback are stored first because lock_answer() needs them, perhaps more than once.
bool OamReqXact::lock_object(RsrcLockType type, const Callback& granted) {
    lock_type_ = type;
    granted_ = granted;
    if (!moi) {
        deleted_moi();
        finish_steps();
        return true;
    }
    RsrcLock::acquire(moi->puid(), desc->act->master->puid(), type,
                      Callback(&OamReqXact::lock_answer, this));
    return true;
}

void OamReqXact::lock_answer(void* me, void* data) {
    auto* x = static_cast<OamReqXact*>(me);
    auto* r = static_cast<RsrcLockData*>(data);
    OamActivity* a = x->oact();
    x->count_lock_answer(r->result);
    switch (r->result) {
        // Being told that the lock is free is not a grant. It has to be asked for again, and
        // another request may have taken it first, which leads to another wait.
        case LOCK_FREE:
            // The lock waited for was freed: the object may have gone meanwhile.
            if (!x->GetMOI()) break;
            if (x->excl_after_free) x->lock_type_ = LOCK_EXCL;
            RsrcLock::acquire(x->moi->puid(), a->master->puid(), x->lock_type_,
                              Callback(&OamReqXact::lock_answer, x));
            return;
        case LOCK_GRANTED:
        case LOCK_DUPLICATE:
            // The object may have been paged out or deleted since the request for the lock, so it
            // is fetched anew before the operation may use it. If it is gone, the break leads to
            // deleted_moi() below.
            if (!x->GetMOI()) break;
            x->granted_.exec(nullptr);
            return;
        case LOCK_DEADLOCK:
            x->set_reply(a->bad_news(MessType::ResourceLimit, x->odesc()));
            x->finish_steps();
            return;
        default:
            x->set_reply(a->bad_news(MessType::ProcessFailure, x->odesc()));
            x->finish_steps();
            return;
    }
    x->deleted_moi();
    x->finish_steps();
}
