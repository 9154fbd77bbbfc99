// The M-ACTION step on one object: lock, filter, access, argument, check, perform and
// the object's reply.
#include "mis/ActionReqXact.h"

#include <new>
#include <vector>

#include "mis/LocalMOC.h"
#include "mis/OamLock.h"
#include "mis/Registry.h"
#include "pmi/GenInt.h"
#include "pmi/PMIException.h"
#include "pmi/VXAssert.h"
#include "xact_guard.h"

// Names one object that oam_action_unlocked exempts from locking besides the registered ones. Only
// its current value counts, and an empty value matches nothing because the size is tested before
// the comparison.
PuidImpl oam_action_really_special_moi;

namespace {
// The list is created on first use and never deleted, so code running during static initialisation
// or at exit can still reach it.
std::vector<PuidImpl>& unlocked_mois() {
    static std::vector<PuidImpl>* v = new std::vector<PuidImpl>;
    return *v;
}
}  // namespace

// Empty names and names already exempt are ignored, which keeps the list free of duplicates. A
// name that equals oam_action_really_special_moi at this moment is not stored either, so its
// exemption lasts only while that variable keeps the value.
void oam_action_add_unlocked_moi(const PuidImpl& puid) {
    if (!puid.value().size() || oam_action_unlocked(puid)) return;
    unlocked_mois().push_back(puid);
}

bool oam_action_unlocked(const PuidImpl& puid) {
    if (!puid.value().size()) return false;
    if (oam_action_really_special_moi.value().size() && puid == oam_action_really_special_moi) return true;
    for (const PuidImpl& p : unlocked_mois())
        if (p == puid) return true;
    return false;
}

namespace {

const PstatTmpl kActionReqTmpl[] = {
    {"t_xact", "Total transactions", AR_T_XACT},
    {"a_xact", "Active transactions", AR_A_XACT},
    {"c_perform", "Calls to perform()", AR_C_PERFORM},
    {"c_donelock", "Objects held (lock granted)", AR_C_DONELOCK},
    {"c_startfilter", "Filters started", AR_C_STARTFILTER},
    {"c_donefilter", "Filter outcomes", AR_C_DONEFILTER},
    {"c_startop", "Calls to start_operation()", AR_C_STARTOP},
    {"c_donecheck", "Calls to done_check()", AR_C_DONECHECK},
    {"c_finishop", "Calls to finish_operation();", AR_C_FINISHOP},
    {"e_badtype", "Error: bad type", AR_E_BADTYPE},
    {"e_badoid", "Error: bad oid", AR_E_BADOID},
    {"e_badfilter", "Error: bad filter", AR_E_BADFILTER},
    {"e_nosuchaction", "Error: no such action", AR_E_NOSUCHACTION},
    {"e_nosucharg", "Error: no such argument", AR_E_NOSUCHARG},
    {"e_invalidarg", "Error: invalid argument", AR_E_INVALIDARG},
    {"e_checkfail", "Error: check failed", AR_E_CHECKFAIL},
    {"e_performfail", "Error: perform failed", AR_E_PERFORMFAIL},
    {"e_resource", "Error: resource limit", AR_E_RESOURCE},
    {"e_access", "Error: access denied", AR_E_ACCESS},
    {"l_free", "Lock FREE", AR_L_FREE},
    {"l_granted", "Lock GRANTED", AR_L_GRANTED},
    {"l_conflict", "Lock CONFLICT", AR_L_CONFLICT},
    {"l_deadlock", "Lock DEADLOCK", AR_L_DEADLOCK},
    {"l_invalid", "Lock INVALID", AR_L_INVALID},
    {"l_processerr", "Lock PROCESSERR", AR_L_PROCESSERR},
    {"f_match", "Filter MATCH", AR_F_MATCH},
    {"f_nomatch", "Filter NOMATCH", AR_F_NOMATCH},
    {"f_invalid", "Filter INVALID", AR_F_INVALID},
    {"f_resourcelim", "Filter RESOURCELIM", AR_F_RESOURCELIM},
    {"f_processfail", "Filter PROCESSFAIL", AR_F_PROCESSFAIL},
    {"ch_ok", "Check OK", AR_CH_OK},
    {"ch_done", "Check DONE", AR_CH_DONE},
    {"ch_error", "Check ERROR", AR_CH_ERROR},
};
// Catches a counter added to the enumeration without a row here. It compares numbers only, so a
// row with the wrong index still compiles.
static_assert(sizeof kActionReqTmpl / sizeof kActionReqTmpl[0] == AR_NCOUNTERS);

// The outcomes other than a granted lock; AR_L_GRANTED stands in kActionSteps itself.
const ReqSteps::LockAnswers kActionLockAnswers = {AR_L_FREE, AR_L_CONFLICT, AR_L_DEADLOCK,
                                                  AR_L_INVALID, AR_L_PROCESSERR};

// The values are matched to the fields of ReqSteps by position. Most are counters of one
// enumeration, so two of them swapped would still compile and count the wrong event.
const ReqSteps kActionSteps = {
    &action_req_stats, MessType::ActionRes, AR_C_PERFORM,     AR_C_DONELOCK,       AR_L_GRANTED,
    AR_C_STARTFILTER,  AR_E_BADFILTER,      AR_C_DONEFILTER,  AR_F_MATCH,          AR_F_NOMATCH,
    AR_F_INVALID,      AR_F_RESOURCELIM,    AR_F_PROCESSFAIL, &kActionLockAnswers,
};

void count(ActionReqStatCounter c) {
    ++action_req_stats().counter(c);
}

// An action type in the local form: a [3] INTEGER that decodes.
bool is_local_form(const Asn1Value& type) {
    // Of the malformed local forms, one without contents fails to decode and yields false.
    // perform() then finds that its tag is not [2] either and answers with a mistyped argument
    // instead of no such action.
    if (!type || !(type.tag() == TAG_CONT(3)) || type.constructed()) return false;
    try {
        GenInt n;
        return type.decode_int(n);
    } catch (ExceptionType* e) {
        // Exceptions are thrown as pointers here, so the handler has to free them.
        delete e;
        return false;
    }
}

}  // namespace

// The statistics are made once and never deleted, so a transaction destroyed late can still lower
// its active count.
Pstatistic& action_req_stats() {
    static auto* s =
        new Pstatistic("ActionReqStats", "ActionReq statistics", kActionReqTmpl, AR_NCOUNTERS);
    return *s;
}

// The base class gets kActionSteps, which ties its shared lock and filter steps to the action
// counters. The active count raised here is lowered again by the destructor.
ActionReqXact::ActionReqXact(ActXactDesc& d, ObjReqXact* objreq, LookupData& ld)
    : OamReqXact(d, objreq, ld, &kActionSteps) {
    count(AR_T_XACT);
    count(AR_A_XACT);
    // After a freed lock the action asks again exclusively, whatever the table said.
    excl_after_free = 1;
}

ActionReqXact::~ActionReqXact() {
    --action_req_stats().counter(AR_A_XACT);
}

// Yields null when memory runs out instead of throwing, so the caller has to test the result.
OamReqXact* ActionReqXact::new_xact(ActXactDesc& d, ObjReqXact& objreq, LookupData& ld) {
    return new (std::nothrow) ActionReqXact(d, &objreq, ld);
}

// Settles what can be decided without the object's lock, namely the form of the type and the
// lookup of the action, and then asks for the lock. The paths that answer at once return true;
// otherwise the result is that of lock_then_filter.
bool ActionReqXact::perform(const Callback& done) {
    if (!begin_steps(done)) return true;
    OamActivity* a = oact();
    Oid action;
    const Asn1Value& type = req()->action_type;
    // For a local form the identifier is not decoded, so action keeps its default value and info
    // becomes null. With a filter present such a request still goes on to the lock.
    bool local = is_local_form(type);
    if (!local && (!type || !(type.tag() == TAG_CONT(2)) || type.constructed() ||
                   !type.decode_oid(action))) {
        count(AR_E_BADTYPE);
        set_reply(a->bad_news(MessType::MistypedArg, odesc()));
        finish_steps();
        return true;
    }
    // Classes name their actions by object identifier only: a local form names none.
    info = local ? nullptr : moi->oc().actions.lookup(action);
    // Under a filter only the objects it selects are answered: an object without the
    // action hears of it once the filter has chosen it (start_operation).
    if (!info && !req()->filter) {
        // Answered before a lock is requested, so an unknown action never waits for the object.
        no_such_action();
        return true;
    }
    if (oam_action_unlocked(moi->puid())) {
        // That object serialises its own work: it takes its actions without a lock.
        lock_granted();
        return true;
    }
    RsrcLockType type_of_lock = LOCK_EXCL;
    // The level is set again when the table has no answer, so nothing the call may have left in
    // type_of_lock can weaken the exclusive default.
    if (!check_action_lock_level(action, type_of_lock)) type_of_lock = LOCK_EXCL;
    // The object is changed only under its granted lock: lock_object answers every
    // other outcome itself and runs the continuation.
    return lock_then_filter(type_of_lock);
}

// Used by perform() when there is no filter and by start_operation() after the filter. It finishes
// the steps, so callers must return straight after it.
void ActionReqXact::no_such_action() {
    // A type in local form names no action of any class; an identifier one this class lacks.
    count(is_local_form(req()->action_type) ? AR_E_BADOID : AR_E_NOSUCHACTION);
    set_reply(oact()->bad_news(MessType::NoSuchAction, odesc()));
    finish_steps();
}

// Handles an object that has its lock and passed the filter. Each path either finishes the steps,
// goes on to finish_operation(), or leaves the transaction waiting for done_check().
void ActionReqXact::start_operation() {
    count(AR_C_STARTOP);
    if (!info) {
        no_such_action();
        return;
    }
    OamActivity* a = oact();
    switch (check_object_access(ACE_OP_ACTION, nullptr, "Action Subtransaction Access point",
                                "Action Req",
                                "Unkown exception caught while checking access in Action Req")) {
        case AccessCheck::Permitted:
            break;
        case AccessCheck::EngineFailed:
            process_fail(false, nullptr);
            finish_steps();
            return;
        case AccessCheck::Denied:
            count(AR_E_ACCESS);
            finish_steps();
            return;
    }
    // The object may go away between steps, so it is asked for again before moi is handed to the
    // check, and once more in finish_operation() after the check has answered.
    if (!GetMOI()) {
        deleted_moi();
        finish_steps();
        return;
    }
    const Asn1Value& arg = req()->action_info;
    // An argument needs a syntax that validates it, and a missing argument is fine only for an
    // action without syntax. An INTEGER sent to an action without syntax is therefore refused just
    // like a missing one where a syntax exists.
    bool acceptable;
    if (arg) {
        acceptable = false;
        if (info->info_syntax) {
            // A validation that raises counts as a refusal, even if it had already set acceptable.
            bool failed = raises([&] { acceptable = info->info_syntax.validate(arg); });
            acceptable = acceptable && !failed;
        }
    } else {
        acceptable = !info->info_syntax;
    }
    if (!acceptable) {
        count(AR_E_INVALIDARG);
        // Peers rely on no-such-argument here, also for an argument of the wrong syntax.
        OamActXactDesc* od = odesc();
        // The reply is built from the object's name, its class and the action type; if one is
        // missing, a resource limit is reported instead.
        if (!od->oi || !od->oc || !req()->action_type) {
            resource_limit();
            finish_steps();
            return;
        }
        count(AR_E_NOSUCHARG);
        Message* m = a->bad_news(MessType::NoSuchActionArg, od);
        if (!m) {
            resource_limit();
            finish_steps();
            return;
        }
        set_reply(m);
        finish_steps();
        return;
    }
    if (!info->check) {
        // An action without a check is always to be performed.
        checked_ = true;
        CheckData passed;
        passed.status = 1;
        finish_operation(&passed);
        return;
    }
    // Must be raised before the check is called: a check may answer from inside the call, and
    // done_check() drops answers that arrive while the count is zero.
    ++outstanding_;
    check_cb_ = Callback(&ActionReqXact::done_check, this);
    bool failed = raises([&] { info->check(moi, info, arg, check_cb_); });
    // If the check answered before it raised, that answer stands. Otherwise the count is taken
    // back, so that an answer arriving later is dropped.
    if (failed && !checked_) {
        count(AR_E_CHECKFAIL);
        --outstanding_;
        process_fail(false, nullptr);
        finish_steps();
    }
}

// Entry point for the check's answer, during the call or later. Null data counts as a pass with
// status 1.
void ActionReqXact::done_check(void* me, void* data) {
    auto* x = static_cast<ActionReqXact*>(me);
    VX_ASSERT(x && "x");
    count(AR_C_DONECHECK);
    // A check answers once; a second answer (or one after its call failed) is dropped.
    if (x->checked_ || x->outstanding_ == 0) {
        // The answer's message belongs to this side once delivered, so a dropped answer must free
        // it.
        if (auto* c = static_cast<CheckData*>(data)) Message::delete_message(c->message);
        return;
    }
    if (--x->outstanding_ > 0) return;
    x->checked_ = true;
    CheckData passed;
    passed.status = 1;
    x->finish_operation(data ? static_cast<CheckData*>(data) : &passed);
}

// Status 1 runs perform, status 2 means the check did the work and c->value is the reply
// information, and any other status refuses. A check answering 2 with value 42 thus yields a reply
// holding 42 without a perform call.
void ActionReqXact::finish_operation(CheckData* c) {
    count(AR_C_FINISHOP);
    if (c->status != 1 && c->status != 2) {
        count(AR_CH_ERROR);
        Message* m = c->message;
        // Ownership moves out of the check's data, so the message is not reachable from two
        // places.
        c->message = nullptr;
        if (m && m->is_request()) {
            // Only a reply can answer the manager.
            Message::delete_message(m);
            m = nullptr;
        }
        if (m) {
            oam_reply_header(m, _req());
            set_reply(m);
        } else if (!*reply) {
            // Reached only when the check gave no usable message and no reply is set yet; an
            // existing reply is kept.
            process_fail(false, nullptr);
        }
        finish_steps();
        return;
    }
    // A message that came with a passing answer is not ours to send.
    Message::delete_message(c->message);
    c->message = nullptr;
    count(c->status == 1 ? AR_CH_OK : AR_CH_DONE);
    if (!GetMOI()) {
        deleted_moi();
        finish_steps();
        return;
    }
    // The reply is completed before perform runs, so a lack of memory or of a name is reported
    // while the action has not yet changed the object.
    auto* r = static_cast<ActionRes*>(Message::new_message(MessType::ActionRes));
    Asn1Value oi = moi->fdn();
    bool ok = r && req()->action_type && oi;
    if (ok) {
        oam_reply_header(r, _req());
        r->action_type = req()->action_type;
        r->oi = oi;
        ok = r->oc.encode_oid(TAG_CONT(0), moi->object_class());
    }
    if (!ok) {
        Message::delete_message(r);
        count(AR_E_RESOURCE);
        resource_limit();
        finish_steps();
        return;
    }
    // perform writes its information into this reply through r, after it has been set.
    set_reply(r);
    if (c->status == 2) {
        r->action_reply = c->value;
        finish_steps();
        return;
    }
    const Asn1Value& arg = req()->action_info;
    // An action without a perform function is treated like one whose perform raised.
    bool failed = !info->perform || raises([&] { info->perform(moi, info, arg, r->action_reply); });
    if (failed) {
        count(AR_E_PERFORMFAIL);
        process_fail(false, nullptr);
    }
    finish_steps();
}
