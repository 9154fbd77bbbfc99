// Internal activities: requests of the server on its own objects.
#include "mis/OamInternActivity.h"

#include <new>

#include "mis/ObjReqXact.h"
#include "mis/OamMgmntActivity.h"
#include "pmi/PMIException.h"

OamInternActivity::OamInternActivity(Message* req, ActXactDesc* sup, ActXactBond bond,
                                     const Callback& completion)
    : OamActivity(req, *sup->act, sup, bond, completion) {
    oamxact_count(OX_A_INTERNACT);
    oamxact_count(OX_T_INTERNACT);
}

OamInternActivity::~OamInternActivity() {
    // Replies not yet taken from the queue belong to the activity, so they are freed with it.
    oamxact_down(OX_A_INTERNACT);
    while (Message* m = replies.deq()) Message::delete_message(m);
}

// Takes ownership of the reply and queues it instead of sending it. The request's id is copied on
// first, so whoever drains the queue can match the two.
void OamInternActivity::process(Message* m) {
    if (!m) return;
    if (request) m->id = request->id;
    replies.enq(m);
}

bool OamInternActivity::cancel(long, bool (*)(OamActivity*, OamActivity*), const Callback& cb) {
    CancelGetCheck check;
    check.status = 2;
    cb.exec(&check);
    return true;
}

// False means nothing was started and the caller still owns m. True means the request ran, even if
// it failed, and the outcome arrives through the activity.
bool oam_internal_request(Message* m, ActXactDesc* sup, ActXactBond bond, const Callback& done) {
    if (!m || !sup || !m->is_request()) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    auto* a = new (std::nothrow) OamInternActivity(m, sup, bond, done);
    if (!a) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    auto* d = new (std::nothrow) OamActXactDesc(*a, &a->desc, bond, nullptr);
    ActXact* x = d ? ObjReqXact::new_xact(*d) : nullptr;
    if (!x) {
        // Nothing has run: the caller keeps its request.
        a->request = nullptr;
        delete a;  // takes the descriptor with it
        pobj_raise(new ResourceLimX());
        return false;
    }
    d->xact = x;
    bool failed;
    {
        PMIException scope;
        // A plain false return is turned into an exception, so the test below sees both kinds of
        // failure in one place.
        if (!a->perform(nullptr))
            pobj_raise(new InvalidX("Failed \"a->perform()\" in %s line %d", __FILE__, __LINE__));
        failed = static_cast<ExceptionValue>(scope) != NoException;
    }
    // Done after the scope has closed, so the failure is answered as a message and not also raised
    // to the caller.
    if (failed) {
        // The request has started: it is answered through the queue, once.
        a->fatal(a->bad_news(MessType::ProcessFailure, nullptr), false, false);
    }
    return true;
}
