// The M-CANCEL-GET transaction.
#include "mis/CancelGetReqXact.h"

#include <new>

#include "pmi/PMIException.h"

namespace {

const PstatTmpl kCancelGetReqTmpl[] = {
    {"t_xact", "Total transactions", CG_T_XACT},
    {"a_xact", "Active transactions", CG_A_XACT},
};
// Pstatistic gets a bare pointer and CG_NCOUNTERS, so a counter added without a row here would
// make the count run past the table.
static_assert(sizeof kCancelGetReqTmpl / sizeof kCancelGetReqTmpl[0] == CG_NCOUNTERS);

}  // namespace

// Made on first use and never freed, so a transaction destroyed late in the process can still
// count down.
Pstatistic& cancel_get_req_stats() {
    static auto* s = new Pstatistic("CancelGetReqStats", "CancelGetReq statistics",
                                    kCancelGetReqTmpl, CG_NCOUNTERS);
    return *s;
}

CancelGetReqXact::CancelGetReqXact(ActXactDesc& d) : OamActXact(d) {
    ++cancel_get_req_stats().counter(CG_T_XACT);
    ++cancel_get_req_stats().counter(CG_A_XACT);
}

CancelGetReqXact::~CancelGetReqXact() {
    --cancel_get_req_stats().counter(CG_A_XACT);
}

ActXact* CancelGetReqXact::new_xact(ActXactDesc& d) {
    // Gives null when memory runs out instead of throwing.
    return new (std::nothrow) CancelGetReqXact(d);
}

CancelGetReq* CancelGetReqXact::req() {
    Message* m = oact()->request;
    return m && m->type() == MessType::CancelGetReq ? static_cast<CancelGetReq*>(m) : nullptr;
}

// Restricts the cancel to M-GETs: an M-ACTION with the same invoke identifier is not matched.
bool CancelGetReqXact::filter(OamActivity*, OamActivity* other) {
    return other && other->request && other->request->type() == MessType::GetReq;
}

// On true, the callback has run or will run, possibly before this returns; on false it is not
// called here.
bool CancelGetReqXact::perform(const Callback& done) {
    cont_ = done;
    CancelGetReq* r = req();
    if (!r) {
        process_fail();
        finished_ = true;
        cont_.exec(nullptr);
        return true;
    }
    if (!oact()->cancel(r->get_id, &CancelGetReqXact::filter,
                        Callback(&CancelGetReqXact::done_cancel, this))) {
        // The activity ends this step as failed; its manager must not read a result.
        finished_ = true;
        process_fail();
        // An exception already pending is kept; one is raised only if there is none.
        if (cur_except == NoException)
            pobj_raise(
                new InvalidX("Failed \"act->cancel(req()->get_id, filter, cb)\" in %s line %d",
                             __FILE__, __LINE__));
        return false;
    }
    return true;
}

void CancelGetReqXact::done_cancel(void* me, void* check) {
    auto* x = static_cast<CancelGetReqXact*>(me);
    CheckData none;
    x->finish_operation(check ? static_cast<CheckData*>(check) : &none);
}

void CancelGetReqXact::finish_operation(CheckData* c) {
    Message* m = c->message;
    // Takes the message out of the check data; from here each path deletes it or passes it to
    // fatal.
    c->message = nullptr;
    if (m && m->is_request()) {  // only a reply can answer the manager
        Message::delete_message(m);
        m = nullptr;
    }
    if (finished_) {  // the cancel answers once; a second answer is dropped
        Message::delete_message(m);
        return;
    }
    // For 2 and 6 no failure is sent and the step simply completes; 0, 1 and 5 become a processing
    // failure, whatever message came along.
    switch (c->status) {
        case 2:
        case 6:
            Message::delete_message(m);
            break;
        case 0:
        case 1:
        case 5:
            Message::delete_message(m);
            process_fail();
            break;
        default:
            // The answer's own message is the cancel-get's final reply; without one the
            // manager still hears that the cancel failed.
            if (m) {
                oact()->fatal(m, false, false);
            } else {
                process_fail();
            }
    }
    // Set before the callback runs, so an answer arriving during it is dropped. No member is
    // touched afterwards.
    finished_ = true;
    cont_.exec(nullptr);
}

void CancelGetReqXact::process_fail(bool) {
    OamActivity* a = oact();
    Message* m;
    {
        PMIException scope;
        m = a->bad_news(MessType::ProcessFailure, nullptr);
    }
    a->fatal(m, false, false);
}
