// The pending-request queue and the dispatch of operations to the metaMgr object.
#include "PendingRequest.h"

#include "MdrObjImpl.h"
#include "MpaUtils.h"
#include "mis/MdrError.h"
#include "pmi/PMIException.h"

// Each request puts itself on one shared queue and stays there until it is destroyed. Running the
// queue starts the waiting ones, which hand their operation to the single managed object; the
// object reports back through the done methods, which send or hold the reply. A count of
// outstanding operations decides when a request is finished, and its state decides who deletes it:
// the queue loop if it finished while starting, the completion callback otherwise. The destructor
// sends whatever is still owed to the client, such as held replies, the closing reply or an error.
DebugI18n mdr_server_debug("mdr_server_debug", 0, stderr);

namespace {

// Returns a reference so that the first request can create the queue through it. Until then the
// pointer is null, which the other users test for.
PendingRequestQueue*& q_pending_reqs() {
    static PendingRequestQueue* q = nullptr;
    return q;
}

}  // namespace

// Counts the unconfirmed event reports that start_req discards without an answer.
long mdr_dropped_events = 0;

// Must be created with new, since the queue code deletes it. The id is read from orig_message and
// not from req, which has been moved from by then, so orig_message has to be declared before id.
PendingRequest::PendingRequest(MessagePtr req, MessageSAP* s)
    : sap(s), orig_message(std::move(req)), id(orig_message ? orig_message->id : 0) {
    if (!q_pending_reqs()) q_pending_reqs() = new PendingRequestQueue(kQueueUnlocked);
    q_pending_reqs()->enq(this);
}

int PendingRequest::queued() {
    // Started requests count too, because a request leaves the queue only in its destructor.
    return q_pending_reqs() ? q_pending_reqs()->nmq() : 0;
}

Asn1Value PendingRequest::get_filter() const {
    const Message* m = orig_message.get();
    // The base type is checked before the cast, since only scoped requests have a filter. Others,
    // and a request whose message was given up, yield an empty value.
    if (!m || m->basetype() != MB_SCOPED_REQ) return Asn1Value();
    return static_cast<const ScopedReqMess*>(m)->filter;
}

bool PendingRequest::is_multi_object() const {
    const Message* m = orig_message.get();
    // Goes by the scope type and not by how many objects match. NTH_LEVEL with level 0 selects
    // just the base object, yet its replies are linked and closed by a final one.
    return m && m->basetype() == MB_SCOPED_REQ &&
           static_cast<const ScopedReqMess*>(m)->scope.type != BASE_OBJECT;
}

// ---------------------------------------------------------------------------
// Running the queue

void PendingRequest::service_req_q() {
    PendingRequestQueue* q = q_pending_reqs();
    if (!q) return;
    PendingRequest* pr = q->fiq();
    while (pr) {
        // Requests already started stay in the queue while the object works on them and must not
        // be started twice.
        if (pr->state != QUEUED) {
            pr = q->niq(pr);
            continue;
        }
        {
            PMIException frame;
            // Set before the start, because the operation may finish inside start_req. req_done
            // then only marks the request, instead of deleting it under this loop.
            pr->state = STARTING;
            if (!pr->start_req(Callback(&PendingRequest::req_done, pr)) && !mdr_pending())
                mdr_raise(new ResourceLimX);
            // The request carries its own failure state; the frame's error goes.
        }
        // The successor is fetched after the start, so requests queued meanwhile are seen, and
        // before the delete, which takes pr out of the queue.
        PendingRequest* next = q->niq(pr);
        if (pr->state == COMPLETED_IN_START)
            delete pr;
        else
            pr->state = STARTED;
        pr = next;
    }
}

bool PendingRequest::start_req(const Callback& cb) {
    done_cb = cb;
    error_pending = false;
    Message* m = orig_message.get();
    // The count is raised first because the callback lowers it again: 0 to 1 to 0 marks the
    // request complete. The error itself goes out later, from the destructor.
    auto complete_with_error = [&] {
        error_pending = true;
        ++outstanding_count;
        done_cb.exec(this);
    };
    // A request without a message is treated as EventRes, which has no case of its own and ends in
    // the default branch.
    switch (m ? m->type() : MessType::EventRes) {
        case MessType::CreateReq:
            // The object is never created: the request is answered with a processing
            // failure, so that the client does not wait for ever.
            do_create_req();
            complete_with_error();
            return true;
        case MessType::EventReq:
            if (static_cast<ReqMess*>(m)->mode == UNCONFIRMED) {
                ++mdr_dropped_events;
                // An unconfirmed report gets no answer. Without its message the destructor has
                // nothing to reply to and stays silent.
                orig_message.reset();
                ++outstanding_count;
                done_cb.exec(this);
            } else {
                complete_with_error();
            }
            return true;
        case MessType::GetReq:
        case MessType::SetReq:
        case MessType::ActionReq:
        case MessType::DeleteReq:
            break;
        default:
            complete_with_error();
            return true;
    }
    bool had_error = false;
    {
        // Collects what building the list raises. A thrown exception is turned into a raised one
        // below, so both kinds are seen by the single test before the frame closes.
        PMIException frame;
        bool ok = false;
        try {
            ok = build_list();
        } catch (ExceptionType* e) {
            mdr_raise(e);
        }
        if (!ok && !mdr_pending()) mdr_raise(new ResourceLimX);
        had_error = static_cast<ExceptionValue>(frame) != NoException;
    }
    if (had_error) {
        error_pending = true;
        // A failed operation_start has already counted down to 0, so the count is raised again for
        // the callback. When no object exists it is 0 as well: the request completes, and the
        // destructor answers NoSuchOI.
        if (outstanding_count == 0) ++outstanding_count;
        done_cb.exec(this);
        return true;
    }
    if (started_count == 0) {
        ++outstanding_count;
        done_cb.exec(this);
    }
    return true;
}

bool PendingRequest::build_list() {
    // The cast holds because start_req lets only get, set, action and delete requests get this
    // far.
    auto* s = static_cast<ScopedReqMess*>(orig_message.get());
    switch (s->scope.type) {
        case BASE_OBJECT:
        case BASE_TO_NTH_LEVEL:
        case ALL_LEVELS:
            // There is one object and nothing below it, so every scope that includes the base
            // selects just that object.
            return build_list_base_object();
        case NTH_LEVEL:
            if (s->scope.level == 0) return build_list_base_object();
            return false;  // the object has no subordinates
        default:
            return false;
    }
}

bool PendingRequest::build_list_base_object() {
    started_count = 0;
    outstanding_count = 0;
    MdrObjImpl* obj = MdrObjImpl::get_instance();
    if (!obj) {
        // Remembered here and sent by the destructor; the false result makes start_req flag the
        // error.
        error_type = MessType::NoSuchOI;
        return false;
    }
    // Counted before the operation starts, since the object may complete within the call and
    // req_done needs something to count down.
    ++outstanding_count;
    ++started_count;
    ++obj->selected_count;
    return operation_start(get_orig_message(), obj);
}

bool PendingRequest::operation_start(ObjReqMess* req, MdrObjImpl* obj) {
    bool failed = false;
    {
        // Gathers errors from the object, whether raised, thrown or shown only by a false result.
        // A false result with nothing pending is given a general error, so that the test below
        // catches it.
        PMIException frame;
        bool ok = true;
        try {
            switch (req->type()) {
                case MessType::GetReq:
                    ok = obj->start_get_req(this, static_cast<GetReq*>(req)->attr_id_list);
                    break;
                case MessType::SetReq:
                    ok = obj->start_set_req(this, static_cast<SetReq*>(req)->mod_list);
                    break;
                case MessType::ActionReq: {
                    auto* a = static_cast<ActionReq*>(req);
                    ok = obj->start_action_req(this, a->action_type, a->action_info);
                    break;
                }
                case MessType::DeleteReq:
                    ok = obj->start_del_req(this);
                    break;
                default:
                    break;
            }
        } catch (ExceptionType* e) {
            // A malformed value found while the operation ran: a processing failure for
            // this request, never the end of the server.
            mdr_raise(e);
            ok = false;
        }
        if (!ok && !mdr_pending()) mdr_raise(new ResourceLimX);
        failed = static_cast<ExceptionValue>(frame) != NoException;
    }
    if (failed) {
        group_failed = true;
        // A scoped request reports failure once for the whole group through group_failed; a
        // single-object one uses its own error type.
        if (!is_multi_object()) error_pending = true;
        if (outstanding_count == 0) ++outstanding_count;
        // The request is still in state STARTING, so this marks it and does not delete it. The
        // callers go on using its members after the return.
        done_cb.exec(this);
        return false;
    }
    return true;
}

bool PendingRequest::do_create_req() {
    return false;
}

// ---------------------------------------------------------------------------
// Completion

template <class Take>
bool PendingRequest::done_with(MdrObjImpl* obj, Take take) {
    {
        // Common end of the five done methods: take fetches the finished reply from the object,
        // and a missing one counts as an error of the request.
        PMIException frame;
        Message* got = nullptr;
        if (!take(obj, got) || !got) {
            if (!mdr_pending()) mdr_raise(new ResourceLimX);
        } else {
            // Ownership is taken at once, so the reply is deleted on every path that does not pass
            // it on.
            MessagePtr reply(got);
            auto* r = static_cast<ResMess*>(reply.get());
            const Message* req = orig_message.get();
            if (is_multi_object()) {
                r->linked = true;
                // Best effort lets each reply go out as it comes. Otherwise replies are held until
                // the destructor, because one failure voids them all: with three held and one of
                // them an error, the client gets a single processing failure.
                if (static_cast<const ScopedReqMess*>(req)->sync == BEST_EFFORT) {
                    send_resp(std::move(reply), obj->err_info);
                } else {
                    if (reply->is_error()) group_failed = true;
                    responses.enq(new RespQElement(std::move(reply)));
                }
            } else {
                send_resp(std::move(reply), obj->err_info);
            }
        }
        if (static_cast<ExceptionValue>(frame) != NoException) error_pending = true;
    }
    // This may delete the request when it was the last outstanding operation, so no member may be
    // touched afterwards.
    done_cb.exec(this);
    return true;
}

// The object calls this, or its counterpart for the other operations, when a result is ready. It
// must not use the request after that, as it may be gone.
bool PendingRequest::get_done(MdrObjImpl* obj) {
    return done_with(obj, [](MdrObjImpl* o, Message*& m) { return o->get_get_resp(m); });
}
bool PendingRequest::set_done(MdrObjImpl* obj) {
    return done_with(obj, [](MdrObjImpl* o, Message*& m) { return o->get_set_resp(m); });
}
bool PendingRequest::del_done(MdrObjImpl* obj) {
    return done_with(obj, [](MdrObjImpl* o, Message*& m) { return o->get_del_resp(m); });
}
bool PendingRequest::cr_done(MdrObjImpl* obj) {
    return done_with(obj, [](MdrObjImpl* o, Message*& m) { return o->get_cr_resp(m); });
}
bool PendingRequest::action_done(MdrObjImpl* obj) {
    return done_with(obj, [](MdrObjImpl* o, Message*& m) { return o->get_action_resp(m); });
}

bool PendingRequest::send_resp(MessagePtr reply, const Asn1Value& err_info) {
    const Message* req = orig_message.get();
    if (!reply || !req) return true;
    // The reply travels back the way the request came: same id, source and destination swapped.
    reply->id = id;
    reply->src = req->dst;
    reply->dst = req->src;
    auto* r = static_cast<ResMess*>(reply.get());
    // An error built bare takes its parameters from the request; one the object built
    // already carries them.
    if (reply->is_error() && !r->oc && !r->oi) fill_in_err_resp(reply.get(), req, err_info, Asn1Value());
    mdr_server_debug.print(26, "PendingRequest::send_resp Message->\n");
    reply->print(mdr_server_debug);
    bool sent = false;
    // The destructor sends through here as well, and an exception leaving a destructor would end
    // the process. A failed send is therefore dropped.
    try {
        sent = sap && sap->send(reply.get(), MessageSAP::NO_BLOCK_LIMIT);
    } catch (ExceptionType* e) {
        delete e;
    }
    // A sent message belongs to the SAP; one that was not sent is deleted with the pointer.
    if (sent) reply.release();
    return true;
}

void PendingRequest::req_done(void* request, void*) {
    auto* pr = static_cast<PendingRequest*>(request);
    if (pr->outstanding_count > 0) --pr->outstanding_count;
    if (pr->outstanding_count != 0) return;
    // Deletes only when the queue loop has let go of the request; during a start the mark tells
    // that loop to do it.
    if (pr->state == STARTED)
        delete pr;
    else
        pr->state = COMPLETED_IN_START;
}

PendingRequest::~PendingRequest() {
    const Message* req = orig_message.get();
    // A cancelled get sends one reply that names its own id. Clearing req then skips the group,
    // closing and error replies below.
    if (req && cancelled) {
        while (RespQElement* e = responses.deq()) delete e;
        MessagePtr oc(Message::new_message(MessType::OpCancelled));
        if (oc) {
            static_cast<ResMess*>(oc.get())->get_id = id;
            send_resp(std::move(oc), Asn1Value());
        }
        req = nullptr;
    }
    if (req && is_multi_object()) {
        // A failed group is answered by one processing failure in place of the held replies, so no
        // partial result reaches the client.
        if (group_failed) {
            MessagePtr pf(Message::new_message(MessType::ProcessFailure));
            if (pf) {
                auto* p = static_cast<ProcessFailure*>(pf.get());
                p->oc = static_cast<const ObjReqMess*>(req)->oc;
                p->oi = static_cast<const ObjReqMess*>(req)->oi;
                p->spec_err_info = processing_failure_info();
                send_resp(std::move(pf), Asn1Value());
            }
            while (RespQElement* e = responses.deq()) delete e;
            // A failed start sets both flags. Clearing this one keeps a second error from
            // following the group's failure.
            error_pending = false;
        } else {
            while (RespQElement* e = responses.deq()) {
                send_resp(std::move(e->msg), Asn1Value());
                delete e;
            }
            // The linked replies need an end mark: an unlinked result that fits the request type.
            // When an error is pending, the error below closes the exchange instead.
            if (!error_pending) {
                MessType ft = scoped_result_type(req->type());
                MessagePtr fin(Message::new_message(ft == MessType(-1) ? MessType::ProcessFailure : ft));
                if (fin) send_resp(std::move(fin), Asn1Value());
            }
        }
    }
    if (req && error_pending) {
        MessagePtr err(Message::new_message(error_type));
        if (err) send_resp(std::move(err), Asn1Value());
    }
    while (RespQElement* e = responses.deq()) delete e;
    // Released only after the last send, as send_resp takes id, addresses and error parameters
    // from it.
    orig_message.reset();
    if (q_pending_reqs() && next) q_pending_reqs()->exq(this);
}

// ---------------------------------------------------------------------------
// M-CANCEL-GET

void PendingRequest::cancel_pending_request(int32_t get_id, const Message* cancel,
                                            MessageSAP* reply_sap) {
    PendingRequestQueue* q = q_pending_reqs();
    PendingRequest* found = nullptr;
    for (PendingRequest* pr = q ? q->fiq() : nullptr; pr; pr = q->niq(pr))
        if (pr->id == get_id && pr->orig_message && pr->orig_message->type() == MessType::GetReq) {
            found = pr;
            break;
        }
    if (!found) {
        // Never silence: the canceller learns that no such get is under way.
        if (!cancel || !reply_sap) return;
        MessagePtr n(Message::new_message(MessType::NoSuchMessageId));
        if (!n) return;
        n->id = cancel->id;
        n->src = cancel->dst;
        n->dst = cancel->src;
        // The answer carries the canceller's own id, while this field names the get that was
        // looked for.
        static_cast<ResMess*>(n.get())->get_id = get_id;
        bool sent = false;
        try {
            sent = reply_sap->send(n.get(), MessageSAP::NO_BLOCK_LIMIT);
        } catch (ExceptionType* e) {
            delete e;
        }
        if (sent) n.release();
        return;
    }
    // The get ends with "operation cancelled"; what it held back is dropped.
    found->cancelled = true;
    // The delete sends the reply to the get itself, so the client sees its get end before the
    // cancel is confirmed. The flag must be set by then, because the destructor chooses its reply
    // by it.
    delete found;
    if (cancel) send_resp_to_source(reply_sap, MessType::CancelGetRes, cancel, Asn1Value(), Asn1Value());
}
