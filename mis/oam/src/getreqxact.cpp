// The M-GET step on one object: lock, filter, access, attribute selection, fetch, read
// and the object's reply.
#include "mis/GetReqXact.h"

#include <new>

#include "mis/LocalMOC.h"
#include "mis/MetaFlags.h"
#include "mis/OamLock.h"
#include "mis/Registry.h"
#include "pmi/PMIException.h"
#include "pmi/VXAssert.h"
#include "xact_guard.h"

namespace {

// Each row carries its own counter index as the third field, next to its short name and
// description.
const PstatTmpl kGetReqTmpl[] = {
    {"t_xact", "Total transactions", GR_T_XACT},
    {"a_xact", "Active transactions", GR_A_XACT},
    {"c_perform", "Calls to perform()", GR_C_PERFORM},
    {"c_donelock", "Objects held (lock granted)", GR_C_DONELOCK},
    {"c_startfilter", "Filters started", GR_C_STARTFILTER},
    {"c_donefilter", "Filter outcomes", GR_C_DONEFILTER},
    {"c_startop", "Calls to start_operation()", GR_C_STARTOP},
    {"c_finishop", "Calls to finish_operation()", GR_C_FINISHOP},
    {"l_free", "Lock FREE", GR_L_FREE},
    {"l_granted", "Lock GRANTED", GR_L_GRANTED},
    {"l_conflict", "Lock CONFLICT", GR_L_CONFLICT},
    {"l_deadlock", "Lock DEADLOCK", GR_L_DEADLOCK},
    {"l_invalid", "Lock INVALID", GR_L_INVALID},
    {"l_processerr", "Lock PROCESSERR", GR_L_PROCESSERR},
    {"f_match", "Filter MATCH", GR_F_MATCH},
    {"f_nomatch", "Filter NOMATCH", GR_F_NOMATCH},
    {"f_invalid", "Filter INVALID", GR_F_INVALID},
    {"f_resourcelim", "Filter RESOURCELIM", GR_F_RESOURCELIM},
    {"f_processfail", "Filter PROCESSFAIL", GR_F_PROCESSFAIL},
    {"fo_resourcelimx", "Finish op resource limit", GR_FO_RESOURCELIMX},
    {"fo_nosuchx", "Finish op no such", GR_FO_NOSUCHX},
    {"fo_catchall", "Finish op catchall", GR_FO_CATCHALL},
    {"for_resourcelimx", "Finish op resp resource limit", GR_FOR_RESOURCELIMX},
    {"for_catchall", "Finish op resp catchall", GR_FOR_CATCHALL},
    {"e_mistypedarg", "Error: mistyped arg", GR_E_MISTYPEDARG},
    {"e_startfilter", "Error: start filter", GR_E_STARTFILTER},
    {"e_resourcelim", "Error: resource limit", GR_E_RESOURCELIM},
    {"e_access", "Error: access denied", GR_E_ACCESS},
};
// Adding a counter without a row, or the reverse, stops the build here. Only the number of rows is
// compared, so a row with the wrong index still compiles.
static_assert(sizeof kGetReqTmpl / sizeof kGetReqTmpl[0] == GR_NCOUNTERS);

const ReqSteps::LockAnswers kGetLockAnswers = {GR_L_FREE, GR_L_CONFLICT, GR_L_DEADLOCK,
                                               GR_L_INVALID, GR_L_PROCESSERR};

// Filled by position, so the entries must follow the order in which ReqSteps declares its members;
// two swapped counters would compile and count the wrong events. The constructor hands on the
// table's address, which is why it has static storage.
const ReqSteps kGetSteps = {
    &get_req_stats,   MessType::GetRes, GR_C_PERFORM,     GR_C_DONELOCK,    GR_L_GRANTED,
    GR_C_STARTFILTER, GR_E_STARTFILTER, GR_C_DONEFILTER,  GR_F_MATCH,       GR_F_NOMATCH,
    GR_F_INVALID,     GR_F_RESOURCELIM, GR_F_PROCESSFAIL, &kGetLockAnswers,
};

void count(GetReqStatCounter c) {
    ++get_req_stats().counter(c);
}

}  // namespace

// Built on the first call and never deleted, so a transaction destroyed late in the program's exit
// can still count down.
Pstatistic& get_req_stats() {
    static auto* s = new Pstatistic("GetReqStats", "GetReq statistics", kGetReqTmpl, GR_NCOUNTERS);
    return *s;
}

GetReqXact::GetReqXact(ActXactDesc& d, ObjReqXact* objreq, LookupData& ld)
    : OamReqXact(d, objreq, ld, &kGetSteps) {
    count(GR_T_XACT);
    count(GR_A_XACT);
    // selected_ and values_ run parallel to the class's attribute table: index i means the same
    // attribute in all three. Without an object both stay empty and the loops over selected_ do
    // nothing.
    if (const LocalMOC* c = moc()) {
        selected_.assign(c->attrs.count, 0);
        values_.resize(c->attrs.count);
    }
}

GetReqXact::~GetReqXact() {
    --get_req_stats().counter(GR_A_XACT);
}

OamReqXact* GetReqXact::new_xact(ActXactDesc& d, ObjReqXact& objreq, LookupData& ld) {
    // Gives null when there is no memory for the transaction, so the caller must test the result.
    return new (std::nothrow) GetReqXact(d, &objreq, ld);
}

const LocalMOC* GetReqXact::moc() const {
    return moi ? &moi->oc() : nullptr;
}

bool GetReqXact::perform(const Callback& done) {
    if (!begin_steps(done)) return true;
    // A best-effort read that no writer holds up goes on without a lock, and starts again
    // under one if a writer takes hold before its values are read. Otherwise the object
    // is read only under its granted lock: lock_object answers every other outcome
    // itself and runs the continuation.
    if (read_unlocked()) return true;
    return lock_then_filter(LOCK_SHARE);
}

// Puts the read back to its beginning. The two vectors keep their length, which belongs to the
// class. Identifiers left in ops_ would be answered twice after the next selection, and an old
// error_ would turn a good reply into an error list.
void GetReqXact::reset_read() {
    ops_.clear();
    selected_.assign(selected_.size(), 0);
    for (Asn1Value& v : values_) v = Asn1Value();
    error_ = false;
    fetch_failed_ = false;
    fetch_error_.reset();
    outstanding_ = 0;
}

// Turns the request into selected_ flags and, for a request that names attributes, one GetOp per
// identifier in request order, duplicates included. False means the list itself is malformed; an
// unknown or unreadable attribute still gives true and is answered by its own error entry.
bool GetReqXact::select_attributes() {
    const LocalMOC* c = moc();
    GetReq* g = req();
    bool override_checks = (g->flags & ReqMess::OVERRIDE_ATTR_CHECKS) != 0;
    if (!g->attr_id_list) {
        // Every attribute the manager may read.
        for (size_t i = 0; i < selected_.size(); ++i)
            selected_[i] = override_checks || (c->attrs.elems[i].flags & AP_GET) ? 1 : 0;
        // ops_ stays empty here, so attributes the manager may not read are left out of the reply
        // without an error.
        return true;
    }
    if (!g->attr_id_list.constructed()) return false;
    Asn1Value id;
    for (bool more = g->attr_id_list.first_component(id); more && id;
         more = g->attr_id_list.next_component(id, id)) {
        GetOp op;
        op.id = id;
        Oid oid;
        // An identifier in another form, or one the class does not have, leaves op.attr null and
        // op.status at its initial value, which finish_operation puts in the error entry.
        if (id.tag() == TAG_CONT(0) && id.decode_oid(oid)) {
            long i = c->attr_index(oid);
            if (i >= 0) {
                const AttributeInfo* ai = (&c->attrs.elems[i]);
                if ((ai->flags & AP_GET) || override_checks) {
                    selected_[i] = 1;
                    op.attr = ai;
                } else {
                    op.status = kAccessDenied;  // the class does not let managers read it
                }
            }
        }
        if (!op.attr) error_ = true;
        ops_.push_back(op);
    }
    return true;
}

void GetReqXact::start_operation() {
    count(GR_C_STARTOP);
    OamActivity* a = oact();
    switch (check_object_access(ACE_OP_GET, nullptr, "Get Subtransaction Access point", "Get Req",
                                "Unkown exception caught while checking access in Get Request")) {
        case AccessCheck::Permitted:
            break;
        case AccessCheck::EngineFailed:
            process_fail(false, nullptr);
            finish_steps();
            return;
        case AccessCheck::Denied:
            count(GR_E_ACCESS);
            finish_steps();
            return;
    }
    if (!select_attributes()) {
        count(GR_E_MISTYPEDARG);
        set_reply(a->bad_news(MessType::MistypedArg, odesc()));
        odesc()->state = ActXactDesc::STATE_ERROR;
        finish_steps();
        return;
    }
    // The count starts at one for this loop itself, because a fetch may call back before it
    // returns. With two such fetches it goes 1, 2, 1, 2, 1 and reaches 0 only after the loop;
    // starting from 0, the first callback would finish the operation before the second fetch
    // began.
    outstanding_ = 1;
    fetch_failed_ = false;
    const LocalMOC* c = moc();
    for (size_t i = 0; i < selected_.size(); ++i) {
        if (!selected_[i]) continue;
        const AttributeInfo* ai = (&c->attrs.elems[i]);
        // Without a fetch function there is nothing to wait for; the attribute stays selected and
        // is read in finish_operation.
        if (!ai->afs.fetch) continue;
        ++outstanding_;
        ExceptionValue ev =
            guarded([&] { ai->afs.fetch(moi, *ai, Callback(&GetReqXact::done_fetch, this)); });
        // A fetch that throws is taken not to call back, so its count is given back here. A fetch
        // must therefore do one or the other, never both. The attribute alone is lost, not the
        // whole read.
        if (ev != NoException) {
            error_ = true;
            --outstanding_;
            selected_[i] = 0;
        }
    }
    if (--outstanding_ == 0) finish_operation();
}

// A failure is only noted here. The remaining fetches still hold a callback to this transaction,
// so the outcome waits until the last of them has answered.
void GetReqXact::done_fetch(void* me, void* err) {
    auto* x = static_cast<GetReqXact*>(me);
    if (std::unique_ptr<Operr> e = take_operr(err)) {
        x->fetch_failed_ = true;
        if (!x->fetch_error_) x->fetch_error_ = std::move(e);  // a later one goes, with its reply
    }
    if (--x->outstanding_ == 0) x->finish_operation();
}

// Runs once the count of fetches reaches zero. It reads the selected values, settles whether there
// was an error, builds the list and sets the reply. The check for a writer comes first, since a
// new read makes the fetch results and their errors worthless.
void GetReqXact::finish_operation() {
    // Fetched without a lock while a writer may have changed the object: read again.
    if (writer_intervened()) {
        read_again();
        return;
    }
    count(GR_C_FINISHOP);
    // An error told through the callback fails the whole object, unlike a fetch or read that
    // throws, which mostly costs one attribute.
    if (fetch_failed_) {
        process_fail(false, std::move(fetch_error_));
        finish_steps();
        return;
    }
    // The object may have gone while the fetches were outstanding, so this must come before moc()
    // and moi are used.
    if (!GetMOI()) {
        deleted_moi();
        finish_steps();
        return;
    }
    const LocalMOC* c = moc();
    for (size_t i = 0; i < selected_.size(); ++i) {
        if (!selected_[i]) continue;
        const AttributeInfo* ai = (&c->attrs.elems[i]);
        if (ai->afs.read) {
            ExceptionValue ev = guarded([&] { ai->afs.read(moi, *ai, values_[i]); });
            if (ev == ResourceLimXValue) {
                count(GR_FO_RESOURCELIMX);
                resource_limit();
                finish_steps();
                return;
            }
            if (ev != NoException) {
                count(ev == NoSuchXValue ? GR_FO_NOSUCHX : GR_FO_CATCHALL);
                error_ = true;
                // A read that threw may have left something behind; the steps below take an empty
                // value to mean that there is none.
                values_[i] = Asn1Value();
                selected_[i] = 0;
            }
        }
        // No value and no exception is not an error in itself: a request for every attribute just
        // omits it, while one that named it gets an error from the next loop.
        if (!values_[i]) selected_[i] = 0;
    }
    // error_ must be final before the list is built, because it picks the tag of each attribute.
    // If X has a value and Y has none, X goes under [1] and Y under [0] with its status; had both
    // values, each would be a plain sequence.
    for (const GetOp& op : ops_) {
        if (!op.attr || !values_[c->attr_index(op.attr->tmpl->id)]) error_ = true;
    }
    Asn1Value list;
    bool ok = list.start_construct(TAG_CONT(6), 0);
    auto attribute = [&](const Asn1Value& id, const Asn1Value& v) {
        Asn1Value at;
        ok = ok && at.start_construct(error_ ? TAG_CONT(1) : TAG_SEQ, 0) && at.add_component(id) &&
             at.add_component(v) && list.add_component(at);
    };
    for (const GetOp& op : ops_) {
        long i = op.attr ? c->attr_index(op.attr->tmpl->id) : -1;
        if (i >= 0 && values_[i]) {
            // From here selected_ means not yet sent. An identifier asked for twice finds its flag
            // cleared the second time, and adds neither a second value nor an error.
            if (selected_[i]) attribute(op.id, values_[i]);
            selected_[i] = 0;
        } else {
            Asn1Value err, status;
            ok = ok && err.start_construct(TAG_CONT(0), 0) &&
                 status.encode_enum(TAG_ENUM, op.status) && err.add_component(status) &&
                 err.add_component(op.id) && list.add_component(err);
        }
    }
    // Finds something only when the request named no attributes, since the loop above clears the
    // flags of those it named. The order is that of the class, and the identifiers come from the
    // templates.
    for (size_t i = 0; i < selected_.size(); ++i) {
        if (!selected_[i]) continue;
        Asn1Value id;
        ok = ok && id.encode_oid(TAG_CONT(0), (&c->attrs.elems[i])->tmpl->id);
        attribute(id, values_[i]);
    }
    if (!ok) {
        count(GR_FOR_RESOURCELIMX);
        resource_limit();
        finish_steps();
        return;
    }
    // Under an atomic bond one failed attribute discards the list built so far and fails the
    // object; otherwise the values go out together with the errors.
    if (error_ && desc->bond == BOND_ATOMIC) {
        process_fail(true, nullptr);
        finish_steps();
        return;
    }
    ResMess* m = static_cast<ResMess*>(
        Message::new_message(error_ ? MessType::GetListErr : MessType::GetRes));
    // The name the transaction gave its descriptor when it found the object (or when
    // the object came back from a page-out); built anew only when it has none.
    const Asn1Value name = !m ? Asn1Value() : odesc()->oi ? odesc()->oi : moi->fdn();
    if (!m || !name) {
        count(m ? GR_FOR_CATCHALL : GR_E_RESOURCELIM);  // the object lost its name, or no memory
        if (m) Message::delete_message(m);
        resource_limit();
        finish_steps();
        return;
    }
    oam_reply_header(m, _req());
    // The casts rely on error_ being unchanged since it chose the message type above.
    if (error_)
        static_cast<GetListErr*>(m)->get_info_list = list;
    else
        static_cast<GetRes*>(m)->attr_list = list;
    m->oc.encode_oid(TAG_CONT(0), moi->object_class());
    m->oi = name;
    set_reply(m);
    finish_steps();
}
