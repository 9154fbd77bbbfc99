// The M-SET step on one object: lock, filter, access, the modification list, fetch,
// read and apply, the reply, write, store, notifications, and undo on abort.
#include "mis/SetReqXact.h"

#include <new>

#include "mis/LocalMOC.h"
#include "mis/MetaFlags.h"
#include "mis/NotifCfg.h"
#include "mis/OamLock.h"
#include "mis/Registry.h"
#include "mis/mis_cat.h"
#include "pmi/PMIException.h"
#include "pmi/VXAssert.h"
#include "xact_guard.h"

// When true, notifications built by a set wait for commit(); when false they are issued as soon as
// the stores have completed.
bool delay_notif_issue = true;

namespace {

const PstatTmpl kSetReqTmpl[] = {
    {"t_xact", "Total transactions", SR_T_XACT},
    {"a_xact", "Active transactions", SR_A_XACT},
    {"c_perform", "Calls to perform()", SR_C_PERFORM},
    {"c_donelock", "Objects held (lock granted)", SR_C_DONELOCK},
    {"c_startfilter", "Filters started", SR_C_STARTFILTER},
    {"c_donefilter", "Filter outcomes", SR_C_DONEFILTER},
    {"c_startop", "Calls to start_operation()", SR_C_STARTOP},
    {"c_finishop", "Calls to finish_operation()", SR_C_FINISHOP},
    {"l_free", "Lock FREE", SR_L_FREE},
    {"l_granted", "Lock GRANTED", SR_L_GRANTED},
    {"l_conflict", "Lock CONFLICT", SR_L_CONFLICT},
    {"l_deadlock", "Lock DEADLOCK", SR_L_DEADLOCK},
    {"l_invalid", "Lock INVALID", SR_L_INVALID},
    {"l_processerr", "Lock PROCESSERR", SR_L_PROCESSERR},
    {"f_match", "Filter MATCH", SR_F_MATCH},
    {"f_nomatch", "Filter NOMATCH", SR_F_NOMATCH},
    {"f_invalid", "Filter INVALID", SR_F_INVALID},
    {"f_resourcelim", "Filter RESOURCELIM", SR_F_RESOURCELIM},
    {"f_processfail", "Filter PROCESSFAIL", SR_F_PROCESSFAIL},
    {"fo_resourcelimx", "Finish op resource limit", SR_FO_RESOURCELIMX},
    {"fo_nosuchx", "Finish op no such", SR_FO_NOSUCHX},
    {"fo_catchall", "Finish op catchall", SR_FO_CATCHALL},
    {"for_resourcelimx", "Finish op resp resource limit", SR_FOR_RESOURCELIMX},
    {"for_catchall", "Finish op resp catchall", SR_FOR_CATCHALL},
    {"e_mistypedarg", "Error: mistyped arg", SR_E_MISTYPEDARG},
    {"e_startfilter", "Error: start filter", SR_E_STARTFILTER},
    {"e_resourcelim", "Error: resource limit", SR_E_RESOURCELIM},
    {"e_access", "Error: access denied", SR_E_ACCESS},
};
// Catches a counter added without a row here, or the reverse. It compares the number of rows only,
// not which counter each row names.
static_assert(sizeof kSetReqTmpl / sizeof kSetReqTmpl[0] == SR_NCOUNTERS);

const ReqSteps::LockAnswers kSetLockAnswers = {SR_L_FREE, SR_L_CONFLICT, SR_L_DEADLOCK,
                                               SR_L_INVALID, SR_L_PROCESSERR};

// Filled by position, so the entries must stay in the order of the ReqSteps members. It tells the
// shared lock and filter steps which counters to raise for a set request.
const ReqSteps kSetSteps = {
    &set_req_stats,   MessType::SetRes, SR_C_PERFORM,     SR_C_DONELOCK,    SR_L_GRANTED,
    SR_C_STARTFILTER, SR_E_STARTFILTER, SR_C_DONEFILTER,  SR_F_MATCH,       SR_F_NOMATCH,
    SR_F_INVALID,     SR_F_RESOURCELIM, SR_F_PROCESSFAIL, &kSetLockAnswers,
};

void count(SetReqStatCounter c) {
    ++set_req_stats().counter(c);
}

// `f` answers true; any failure counts as false.
template <class F>
bool succeeds(F&& f) {
    bool ok = false;
    return guarded([&] { ok = f(); }) == NoException && ok;
}

// The modify operator of an operator value 0 to 3, as the property bit it needs.
constexpr uint32_t kOpBits[4] = {AP_REPLACE, AP_ADD, AP_REMOVE, AP_REPLACE_WITH_DEFAULT};

long operator_of(uint32_t op) {
    for (long i = 0; i < 4; ++i)
        if (kOpBits[i] == op) return i;
    // A value that is none of the four bits is reported as operator 0.
    return 0;
}

// Whether the attribute's properties allow the operator; the in-process override lets
// replace through always and the set operators when the attribute has either of them.
bool allowed(uint32_t flags, uint32_t op, bool override_checks) {
    // Example: an attribute that has AP_ADD alone refuses AP_REMOVE here, but under the override
    // below it accepts it, since either set bit then stands for both.
    if (!override_checks) return (flags & op) != 0;
    switch (op) {
        case AP_REPLACE:
            return true;
        case AP_ADD:
        case AP_REMOVE:
            return (flags & (AP_ADD | AP_REMOVE)) != 0;
        default:
            return (flags & AP_REPLACE_WITH_DEFAULT) != 0;
    }
}

void say(int number) {
    // The catalogue text goes through "%s" so that a percent sign in it is printed and not taken
    // as a format.
    oam_error.print("%s", vx_mis_cat_text(number));
}

// SEQUENCE { ENUMERATED 1 (management operation), SET OF changes }.
bool make_info(const Asn1Value& list, Asn1Value& info, int make_msg, int add_msg) {
    Asn1Value source;
    if (!info.start_construct(TAG_SEQ, 0) || !source.encode_enum(TAG_ENUM, 1) ||
        !info.add_component(source)) {
        say(make_msg);
        // Emptied on failure because issue_notifs() sends whatever is not empty; a half-built
        // value must not be left behind.
        info = Asn1Value();
        return false;
    }
    if (!info.add_component(list)) {
        say(add_msg);
        info = Asn1Value();
        return false;
    }
    return true;
}

}  // namespace

Pstatistic& set_req_stats() {
    // Made on first use and never deleted, so the destructor of a late transaction can still count
    // down on it.
    static auto* s = new Pstatistic("SetReqStats", "SetReq statistics", kSetReqTmpl, SR_NCOUNTERS);
    return *s;
}

SetReqXact::SetReqXact(ActXactDesc& d, ObjReqXact* objreq, LookupData& ld)
    : OamReqXact(d, objreq, ld, &kSetSteps) {
    count(SR_T_XACT);
    count(SR_A_XACT);
    if (const LocalMOC* c = moc()) {
        // touched_, work_ and saved_ run in parallel, indexed by the attribute's place in the
        // class. start_operation() sizes them again once the lock is granted.
        touched_.assign(c->attrs.count, 0);
        work_.resize(c->attrs.count);
        saved_.resize(c->attrs.count);
    }
}

SetReqXact::~SetReqXact() {
    // Pairs with the count in the constructor. SR_T_XACT is left alone, as it is a running total.
    --set_req_stats().counter(SR_A_XACT);
}

OamReqXact* SetReqXact::new_xact(ActXactDesc& d, ObjReqXact& objreq, LookupData& ld) {
    // Gives null, not an exception, when there is no memory for the object itself.
    return new (std::nothrow) SetReqXact(d, &objreq, ld);
}

const LocalMOC* SetReqXact::moc() const {
    // Null while there is no object, so callers that can run that early test the result.
    return moi ? &moi->oc() : nullptr;
}

bool SetReqXact::perform(const Callback& done) {
    if (!begin_steps(done)) return true;
    // The object is changed only under its granted lock: lock_object answers every
    // other outcome itself (deadlock 45, any other refusal 24) and runs the continuation.
    return lock_then_filter(LOCK_EXCL);
}

// Splits the modification list into ops_; false when its shape is wrong.
bool SetReqXact::decode_ops() {
    const Asn1Value& list = req()->mod_list;
    if (!list || !list.constructed()) return false;
    Asn1Value item;
    for (bool more = list.first_component(item); more && item;
         more = list.next_component(item, item)) {
        if (!item.constructed()) return false;
        SetOp op;
        // An item without an operator means 0, replace.
        long modify_operator = 0;
        Asn1Value c;
        if (!item.first_component(c) || !c) return false;
        // The tag tells the two forms apart: with [2] first, the component after it is the
        // identifier; otherwise the first component is already the identifier.
        if (c.tag() == TAG_CONT(2)) {
            if (c.constructed() || !c.decode_enum(modify_operator)) return false;
            Asn1Value id;
            if (!item.next_component(c, id) || !id) return false;
            c = id;
        }
        op.attr = c;
        Asn1Value v;
        if (item.next_component(c, v) && v) {
            op.value = v;
            Asn1Value extra;
            // Anything after the value makes the item, and so the list, malformed.
            if (item.next_component(v, extra) && extra) return false;
        }
        check_op(op, modify_operator);
        oam_debug.print("MODOP = %ld, stat = %u\n", modify_operator, op.status);
        if (op.status) {
            errors_ = true;
        } else {
            // Marks the attribute for fetching. op.info may be used here because check_op() sets
            // it whenever it accepts an item.
            touched_[moc()->attr_index(op.info->tmpl->id)] = 1;
        }
        ops_.push_back(op);
    }
    return true;
}

// The first failing test decides the status: 5 for an attribute the class lacks, 6 for a value
// that does not fit, 25 for an operator out of range, 24 for an operation not allowed. op.info is
// set only after all of them pass, so later code can tell accepted items by it.
void SetReqXact::check_op(SetOp& op, long modify_operator) {
    const LocalMOC* c = moc();
    Oid id;
    long i = -1;
    if (op.attr.tag() == TAG_CONT(0) && !op.attr.constructed() &&
        succeeds([&] { return op.attr.decode_oid(id); }))
        i = c->attr_index(id);
    if (i < 0) {
        op.status = 5;
        return;
    }
    const AttributeInfo* ai = &c->attrs.elems[i];
    // Operator 3 takes the default and needs no value. Every other operator does, even one out of
    // range: operator 7 with no value gets status 6, not 25.
    if (modify_operator != 3) {
        // The permitted type, where the attribute has one, takes the place of the general syntax.
        const Asn1Type& t = ai->permitted ? ai->permitted : ai->tmpl->syntax;
        if (!op.value || !succeeds([&] { return t.validate(op.value); })) {
            op.status = 6;
            return;
        }
    }
    // Must come before the table lookup below, which would otherwise read outside kOpBits.
    if (modify_operator < 0 || modify_operator > 3) {
        op.status = 25;
        return;
    }
    op.op = kOpBits[modify_operator];
    bool override_checks = (req()->flags & ReqMess::OVERRIDE_ATTR_CHECKS) != 0;
    Oid naming = moi->naming_attribute_oid();
    // The naming attribute is refused whatever its flags and even under the override, since the
    // object is named by it.
    if (!allowed(ai->flags, op.op, override_checks) ||
        (naming.size() && cmpOid(&naming, const_cast<Oid*>(&ai->tmpl->id)) == 0)) {
        op.status = 24;
        return;
    }
    op.info = ai;
}

// Runs the access check, decodes the list and starts the fetches. Each way out either calls
// finish_steps() or leaves the fetch callbacks to go on to finish_operation().
void SetReqXact::start_operation() {
    count(SR_C_STARTOP);
    OamActivity* a = oact();
    switch (check_object_access(ACE_OP_SET, nullptr, "Set Subtransaction Access point", "Set Req",
                                "Unkown exception caught while checking access in Set Request")) {
        case AccessCheck::Permitted:
            break;
        case AccessCheck::EngineFailed:
            process_fail(false, nullptr);
            finish_steps();
            return;
        case AccessCheck::Denied:
            count(SR_E_ACCESS);
            finish_steps();
            return;
    }
    // Sized for the class of the object the lock was granted on.
    size_t nattrs = moc()->attrs.count;
    touched_.assign(nattrs, 0);
    work_.resize(nattrs);
    saved_.resize(nattrs);
    bool shaped = false;
    ExceptionValue ev = guarded([&] { shaped = decode_ops(); });
    // Running out of resources while decoding is answered as such; any other exception is treated
    // like a badly shaped list.
    if (ev == ResourceLimXValue) {
        count(SR_E_RESOURCELIM);
        resource_limit();
        finish_steps();
        return;
    }
    if (!shaped || ev != NoException) {
        count(SR_E_MISTYPEDARG);
        set_reply(a->bad_news(MessType::MistypedArg, odesc()));
        odesc()->state = ActXactDesc::STATE_ERROR;
        finish_steps();
        return;
    }
    // Each attribute is fetched once however many modifications name it.
    pending_ = 1;
    fetch_failed_ = false;
    const LocalMOC* c = moc();
    for (size_t i = 0; i < touched_.size(); ++i) {
        if (!touched_[i]) continue;
        const AttributeInfo* ai = &c->attrs.elems[i];
        // Nothing to wait for; the attribute stays touched and is still read in
        // finish_operation().
        if (!ai->afs.fetch) continue;
        ++pending_;
        if (guarded([&] { ai->afs.fetch(moi, *ai, Callback(&SetReqXact::done_fetch, this)); }) !=
            NoException) {
            errors_ = true;
            // A fetch that threw is not waited for, so its count is taken back. With the touched
            // mark cleared the attribute is not read, its working value stays empty, and apply()
            // gives the modification status 5.
            --pending_;
            touched_[i] = 0;
        }
    }
    if (--pending_ == 0) finish_operation();
}

// Runs once per fetch, possibly from inside the fetch call itself. A failure is only recorded
// here; the request is failed in finish_operation(), when the last fetch has answered.
void SetReqXact::done_fetch(void* me, void* err) {
    auto* x = static_cast<SetReqXact*>(me);
    if (std::unique_ptr<Operr> e = take_operr(err)) {
        x->fetch_failed_ = true;
        if (!x->first_error_) x->first_error_ = std::move(e);  // a later one goes, with its reply
    }
    if (--x->pending_ == 0) x->finish_operation();
}

void SetReqXact::done_store(void* me, void* err) {
    auto* x = static_cast<SetReqXact*>(me);
    if (std::unique_ptr<Operr> e = take_operr(err)) {
        // Also ends the loop that starts the stores, if this answer arrives while that loop is
        // still running.
        x->store_failed_ = true;
        if (!x->first_error_) x->first_error_ = std::move(e);  // a later one goes, with its reply
    }
    if (--x->pending_ == 0) x->stores_completed();
}

// Applies one accepted modification to its working value; false when the activity
// has been failed (the caller stops).
bool SetReqXact::apply(SetOp& op) {
    const LocalMOC* c = moc();
    size_t i = static_cast<size_t>(c->attr_index(op.info->tmpl->id));
    // The attribute could not be fetched or read. True is returned so that the other modifications
    // are still tried; under an atomic bond errors_ later fails them all.
    if (!work_[i]) {
        op.status = 5;
        errors_ = true;
        return true;
    }
    const Asn1Type& t = op.info->tmpl->syntax;
    Asn1Value old = work_[i];
    Asn1Value now;
    bool set_of = false;
    // If the kind cannot be found out, the value is handled as a single one and replaced as given.
    guarded([&] { set_of = t.base_kind() == AK_SET_OF; });
    // Drops repeated members, so {1,1,2} becomes {1,2}. It works on a copy to leave op.value as
    // the request gave it.
    auto dedup = [&](Asn1Value& v) {
        v = op.value.copy();
        return succeeds([&] { return t.set_remove_dup_members(v); });
    };
    switch (op.op) {
        case AP_REPLACE: {
            if (set_of) {
                if (!dedup(now)) {
                    process_fail(false, nullptr);
                    return false;
                }
            } else {
                now = op.value;
            }
            bool same = false;
            guarded([&] { same = t.equivalent(now, old); });
            // Replacing a value by an equivalent one files no change, but the attribute is still
            // marked and written below. A comparison that throws counts as different.
            if (!same && !add_attr_to_notif_info(i, old, now)) {
                resource_limit();
                return false;
            }
            break;
        }
        case AP_ADD: {
            Asn1Value given;
            if (!dedup(given)) {
                process_fail(false, nullptr);
                return false;
            }
            // The members are added in place, so this has to be a copy: `old` is still needed
            // unchanged as the old value in the notification.
            now = old.copy();
            if (!succeeds([&] { return t.set_add_members(given, now); }) ||
                !add_attr_to_notif_info(i, old, now)) {
                resource_limit();
                return false;
            }
            break;
        }
        case AP_REMOVE: {
            now = old.copy();
            if (!succeeds([&] { return t.set_remove_members(op.value, now); }) ||
                !add_attr_to_notif_info(i, old, now)) {
                resource_limit();
                return false;
            }
            break;
        }
        default: {  // setToDefault
            now = op.info->default_val;
            if (!now && op.info->afs.spare2) {
                // spare2 is a plain pointer cast to this signature. Whoever fills it in for an
                // attribute must store a function of exactly this type, as the compiler cannot
                // check it.
                auto fill = reinterpret_cast<void (*)(LocalMOI*, const AttributeInfo&, Asn1Value&)>(
                    op.info->afs.spare2);
                guarded([&] { fill(moi, *op.info, now); });
            }
            // Neither a default value nor a filler produced anything, or the filler threw.
            if (!now) {
                process_fail(false, nullptr);
                return false;
            }
            if (!add_attr_to_notif_info(i, old, now)) {
                resource_limit();
                return false;
            }
        }
    }
    work_[i] = now;
    // finish_operation() cleared these marks while reading. From here on a mark means changed, and
    // so to be written and stored.
    touched_[i] = 1;
    return true;
}

// Files one change per modification, not per attribute: replacing 5 by 6 and then by 7 files 5 to
// 6 and 6 to 7. False means the encoding failed, and the caller then fails the request.
bool SetReqXact::add_attr_to_notif_info(size_t index, const Asn1Value& old_value,
                                        const Asn1Value& new_value) {
    const LocalMOC* c = moc();
    const AttributeInfo* ai = &c->attrs.elems[index];
    NotifConfigVal where = NOTIF_AVC;
    // NOTIF_AVC stands unless the configuration has an entry for this class and attribute.
    setNotifConfig.lookup(moi->object_class(), ai->tmpl->id, where);
    if (where == NOTIF_NONE) return true;
    // The identifier as the request gave it, for the first modification of the attribute.
    Asn1Value id;
    for (const SetOp& op : ops_)
        if (op.info == ai) {
            id = op.attr;
            break;
        }
    if (!id && !id.encode_oid(TAG_CONT(0), ai->tmpl->id)) return false;
    Asn1Value change, o, n;
    if (!change.start_construct(TAG_SEQ, 0) || !change.add_component(id) ||
        !o.make_explicit_tagged(TAG_CONT(1), old_value, 0) || !change.add_component(o) ||
        !n.make_explicit_tagged(TAG_CONT(2), new_value, 0) || !change.add_component(n))
        return false;
    // The set is opened at its first change, so a list that stays empty means there is nothing to
    // report.
    auto file = [&](Asn1Value& list) {
        if (!list && !list.start_construct(TAG_SET, 0)) return false;
        return list.add_component(change);
    };
    // The two bits are tested separately: an attribute configured with both goes into both lists.
    if ((where & NOTIF_AVC) && !file(avc_list_)) return false;
    if ((where & NOTIF_STC) && !file(stc_list_)) return false;
    return true;
}

// Builds one entry per modification in the order of the request, after all have been applied. Two
// modifications of one attribute therefore both show its final value. Null means the encoding or
// the allocation failed.
Message* SetReqXact::build_reply() {
    const LocalMOC* c = moc();
    Asn1Value list;
    bool ok = list.start_construct(TAG_CONT(6), 0);
    for (const SetOp& op : ops_) {
        if (!ok) break;
        Asn1Value e;
        if (!op.status) {
            size_t i = static_cast<size_t>(c->attr_index(op.info->tmpl->id));
            // With any error in the request, good entries are tagged [1] to stand beside the [0]
            // error entries; without one the list holds plain sequences.
            ok = e.start_construct(errors_ ? TAG_CONT(1) : TAG_SEQ, 0) &&
                 e.add_component(op.attr) && e.add_component(work_[i]);
        } else {
            Asn1Value status;
            ok = e.start_construct(TAG_CONT(0), 0) && status.encode_enum(TAG_ENUM, op.status) &&
                 e.add_component(status);
            // These two statuses concern the operator, so the entry names it as well.
            if (ok && (op.status == 24 || op.status == 25)) {
                Asn1Value modop;
                ok = modop.encode_enum(TAG_CONT(2), operator_of(op.op)) && e.add_component(modop);
            }
            ok = ok && e.add_component(op.attr) && (!op.value || e.add_component(op.value));
        }
        ok = ok && list.add_component(e);
    }
    if (!ok) return nullptr;
    auto* m = static_cast<ResMess*>(
        Message::new_message(errors_ ? MessType::SetListErr : MessType::SetRes));
    if (!m) return nullptr;
    oam_reply_header(m, _req());
    if (errors_)
        static_cast<SetListErr*>(m)->set_info_list = list;
    else
        static_cast<SetRes*>(m)->attr_list = list;
    if (!m->oc.encode_oid(TAG_CONT(0), moi->object_class())) {
        Message::delete_message(m);
        return nullptr;
    }
    m->oi = moi->fdn();
    return m;
}

// The order keeps the object untouched as long as possible: read, apply to working copies, build
// the reply, decide on atomic failure, and only then write and store.
void SetReqXact::finish_operation() {
    count(SR_C_FINISHOP);
    // One failed fetch fails the whole request, even if the others succeeded, and the first error
    // is handed on.
    if (fetch_failed_) {
        process_fail(false, std::move(first_error_));
        finish_steps();
        return;
    }
    // Asked again because fetches may answer later, and the object can have been deleted in
    // between.
    if (!GetMOI()) {
        deleted_moi();
        finish_steps();
        return;
    }
    const LocalMOC* c = moc();
    // Read each attribute once and keep what was read for the undo.
    for (size_t i = 0; i < touched_.size(); ++i) {
        if (!touched_[i]) continue;
        // The read marks are used up here so that apply() can set them afresh for changed
        // attributes.
        touched_[i] = 0;
        const AttributeInfo* ai = &c->attrs.elems[i];
        ExceptionValue ev = NoException;
        if (ai->afs.read) ev = guarded([&] { ai->afs.read(moi, *ai, work_[i]); });
        if (ev == ResourceLimXValue) {
            count(SR_FO_RESOURCELIMX);
            resource_limit();
            finish_steps();
            return;
        }
        // Other read failures do not stop the request. The value is left empty, as it is for an
        // attribute with no read function, and its modifications get status 5.
        if (ev != NoException) {
            count(ev == NoSuchXValue ? SR_FO_NOSUCHX : SR_FO_CATCHALL);
            work_[i] = Asn1Value();
        }
        if (!work_[i]) errors_ = true;
        // A copy, so that work on work_ cannot reach the value abort() writes back.
        saved_[i] = work_[i].copy();
    }
    for (SetOp& op : ops_) {
        if (op.status) continue;
        if (!apply(op)) {
            finish_steps();
            return;
        }
    }
    Message* m = nullptr;
    ExceptionValue ev = guarded([&] { m = build_reply(); });
    if (!m || ev != NoException) {
        if (m) Message::delete_message(m);
        // No message without an exception is counted as a resource limit, like the exception of
        // that name.
        count(ev == NoException || ev == ResourceLimXValue ? SR_FOR_RESOURCELIMX : SR_FOR_CATCHALL);
        resource_limit();
        finish_steps();
        return;
    }
    // Decided before the first write, so a failed atomic request has changed nothing. With another
    // bond the good modifications go ahead and the reply lists the errors beside them.
    if (errors_ && desc->bond == BOND_ATOMIC) {
        Message::delete_message(m);
        process_fail(true, nullptr);
        finish_steps();
        return;
    }
    set_reply(m);
    // Write, then store, each changed attribute once.
    for (size_t i = 0; i < touched_.size(); ++i) {
        const AttributeInfo* ai = &c->attrs.elems[i];
        if (!touched_[i] || !ai->afs.write) continue;
        // A failure here can follow successful writes; abort() puts those back from saved_.
        if (guarded([&] { ai->afs.write(moi, *ai, work_[i]); }) != NoException) {
            process_fail(false, nullptr);
            finish_steps();
            return;
        }
    }
    // Same extra hold as for the fetches, so stores_completed() runs once, after the loop and the
    // last answer.
    pending_ = 1;
    store_failed_ = false;
    for (size_t i = 0; i < touched_.size() && !store_failed_; ++i) {
        const AttributeInfo* ai = &c->attrs.elems[i];
        if (!touched_[i] || !ai->afs.store) continue;
        ++pending_;
        if (guarded([&] { ai->afs.store(moi, *ai, Callback(&SetReqXact::done_store, this)); }) !=
            NoException) {
            // The reply already set says the change was made, so it is withdrawn. Stores started
            // earlier remain counted, and the failure is dealt with when they have answered.
            set_reply(nullptr);
            --pending_;
            store_failed_ = true;
        }
    }
    if (--pending_ == 0) stores_completed();
}

void SetReqXact::stores_completed() {
    if (store_failed_) {
        process_fail(false, std::move(first_error_));
        finish_steps();
        return;
    }
    const LocalMOC* c = moc();
    if (c && (c->flags & 0x1) && (avc_list_ || stc_list_)) {
        // If either report cannot be built both are dropped, and the request still finishes with
        // its change and reply in place.
        if ((avc_list_ && !make_info(avc_list_, avc_info_, 707, 708)) ||
            (stc_list_ && !make_info(stc_list_, stc_info_, 709, 710))) {
            avc_info_ = Asn1Value();
            stc_info_ = Asn1Value();
            finish_steps();
            return;
        }
        if (!delay_notif_issue) issue_notifs();
    }
    finish_steps();
}

void SetReqXact::issue_notifs() {
    // A report that cannot leave does not undo the change: it is said and dropped.
    if (avc_info_) {
        // Each report has its own exception frame, so a failure of the first neither stops the
        // second nor reaches the caller.
        PMIException scope;
        if (!issue_notif(moi, OamNotif::ATTRCHG_EVENT, avc_info_)) say(383);
    }
    if (stc_info_) {
        PMIException scope;
        if (!issue_notif(moi, OamNotif::STATECHG_EVENT, stc_info_)) say(711);
    }
    // Emptied so that a further call does not send the same reports twice.
    avc_info_ = Asn1Value();
    stc_info_ = Asn1Value();
}

bool SetReqXact::commit() {
    // Sends what stores_completed() built; both values are empty if the request failed before
    // that, and then nothing goes out.
    if (delay_notif_issue && moi) issue_notifs();
    return OamReqXact::commit();
}

bool SetReqXact::abort() {
    if (const LocalMOC* c = moi ? moc() : nullptr) {
        for (size_t i = 0; i < saved_.size(); ++i) {
            const AttributeInfo* ai = &c->attrs.elems[i];
            // Attributes that were never read have no saved value and are passed over. Each write
            // is guarded separately, so one that throws does not keep the rest from being
            // restored.
            if (!saved_[i] || !ai->afs.write) continue;
            guarded([&] { ai->afs.write(moi, *ai, saved_[i]); });
        }
    }
    // Dropped so that no report goes out for a change that has been undone.
    avc_info_ = Asn1Value();
    stc_info_ = Asn1Value();
    // A success reply, or a SetListErr that lists some modifications as done, would now be untrue
    // and is replaced. Other error replies already say that the set failed and are kept.
    if (*reply && (!(*reply)->is_error() || (*reply)->type() == MessType::SetListErr)) {
        set_reply(oact()->bad_news(MessType::ResourceLimit, odesc()));
    }
    return OamReqXact::abort();
}
