// OAM activities, their reply descriptors and steps, error replies and the
// "OamXactStats" record.
#include <new>
#include <typeinfo>

#include "mis/InitConf.h"
#include "mis/OamAct.h"
#include "pmi/PMIException.h"
#include "pmi/VXAssert.h"

// Runs management requests as activities and sends their answers. An OamActivity owns its request;
// each addressed object has an OamActXactDesc collecting replies, and done sends those when it is
// called for that descriptor. An error goes through fatal, which keeps one error reply in resp and
// cancels the registered steps; done without a descriptor then sends resp. bad_news and
// Operr_bad_news build the error replies, addressed back to the requester. Constructors and
// destructors keep the active counts in one shared statistics record.
Debug access_debug("access_debug", 0, stdout);
Debug access_error("access_error", 0, stdout);

namespace {

// Each row ties a short name and a label to a counter index. A new counter needs a row here as
// well as its index.
const PstatTmpl kOamXactTmpl[] = {
    {"a_act", "Active activities", OX_A_ACT},
    {"a_mgmntact", "Active management activities", OX_A_MGMNTACT},
    {"a_internact", "Active internal activities", OX_A_INTERNACT},
    {"a_desc", "Active descriptors", OX_A_DESC},
    {"a_xact", "Active transactions", OX_A_XACT},
    {"a_reqxact", "Active request transactions", OX_A_REQXACT},
    {"a_objxact", "Active object transactions", OX_A_OBJXACT},
    {"a_lookup", "Active lookup tags", OX_A_LOOKUP},
    {"a_href", "Active handle references", OX_A_HREF},
    {"ax_cancel", "Activity xact cancelled", OX_AX_CANCEL},
    {"t_act", "Total activities", OX_T_ACT},
    {"t_mgmntact", "Total management activities", OX_T_MGMNTACT},
    {"t_internact", "Total internal activities", OX_T_INTERNACT},
    {"t_desc", "Total descriptors", OX_T_DESC},
    {"t_xact", "Total transactions", OX_T_XACT},
    {"t_reqxact", "Total request transactions", OX_T_REQXACT},
    {"t_objxact", "Total object transactions", OX_T_OBJXACT},
    {"t_lookup", "Total lookup tags", OX_T_LOOKUP},
    {"t_href", "Active handle references", OX_T_HREF},
    {"req_evr", "Event report request", OX_REQ_EVR},
    {"req_get", "Get request", OX_REQ_GET},
    {"req_set", "Set request", OX_REQ_SET},
    {"req_action", "Action request", OX_REQ_ACTION},
    {"req_create", "Create request", OX_REQ_CREATE},
    {"req_delete", "Delete request", OX_REQ_DELETE},
    {"req_cgt", "Cancel get request", OX_REQ_CGT},
    {"req_unknown", "Unknown request", OX_REQ_UNKNOWN},
    {"rqs_error", "Error starting request", OX_RQS_ERROR},
    {"rqs_deleted", "Delete removes xact", OX_RQS_DELETED},
    {"rx_access", "Req xact access denied", OX_RX_ACCESS},
    {"rx_nomatch", "Req xact no match", OX_RX_NOMATCH},
    {"rx_filter", "Req xact invalid filter", OX_RX_FILTER},
    {"rx_resource", "Req xact resource limit", OX_RX_RESOURCE},
    {"rx_process", "Req xact process failure", OX_RX_PROCESS},
    {"rx_delmoi", "Req xact deleted moi", OX_RX_DELMOI},
    {"rxx_precommit", "Req xact precommit", OX_RXX_PRECOMMIT},
    {"rxx_commit", "Req xact commit", OX_RXX_COMMIT},
    {"rxx_abort", "Req xact abort", OX_RXX_ABORT},
    {"ox_perform", "Obj xact perform", OX_OX_PERFORM},
    {"ox_reqmess", "Obj xact req mess", OX_OX_REQMESS},
    {"ox_objreqmess", "Obj xact obj req mess", OX_OX_OBJREQMESS},
    {"ox_scopereqmess", "Obj xact scoped req mess", OX_OX_SCOPEREQMESS},
    {"ox_buildact", "Obj xact build activity", OX_OX_BUILDACT},
    {"ox_buildacterr", "Obj xact error building activity", OX_OX_BUILDACTERR},
    {"ox_buildxact", "Obj xact done look", OX_OX_BUILDXACT},
    {"oxx_precommit", "Obj xact precommit", OX_OXX_PRECOMMIT},
    {"oxx_commit", "Obj xact commit", OX_OXX_COMMIT},
    {"oxx_abort", "Obj xact abort", OX_OXX_ABORT},
    {"oxl_local", "Obj xact LOCAL", OX_OXL_LOCAL},
    {"oxl_forward", "Obj xact FORWARD", OX_OXL_FORWARD},
    {"oxl_remote", "Obj xact REMOTE", OX_OXL_REMOTE},
    {"oxl_done", "Obj xact DONE", OX_OXL_DONE},
    {"oxl_conflict", "Obj xact CONFLICT", OX_OXL_CONFLICT},
    {"oxl_error", "Obj xact ERROR", OX_OXL_ERROR},
    {"oxlx_cb", "Obj xact issue callback", OX_OXLX_CB},
    {"oxlx_herr", "Obj xact handle error", OX_OXLX_HERR},
    {"oxlx_decodeerr", "Obj xact decode error", OX_OXLX_DECODEERR},
    {"ax_done", "Activity done", OX_AX_DONE},
    {"ax_badnews", "Activity bad news", OX_AX_BADNEWS},
    {"oxl_filtered", "Obj xact passed over by the filter at once", OX_OXL_FILTERED},
};
// Stops the build when a counter has no row or a row is left over. Only the number of rows is
// compared, not which index each one names.
static_assert(sizeof kOamXactTmpl / sizeof kOamXactTmpl[0] == OX_NCOUNTERS);

void OamXact_stats(void*, void* arg) {
    pobj_stats_answer(oamxact_stats(), arg);
}

char oamxact_step(void*) {
    return oamxact_init() ? 1 : 0;
}

// The cast holds only for these two base types. For other messages, and for null, callers get null
// and treat the request as having no object class or instance.
const ObjReqMess* object_request(const Message* m) {
    if (!m || !m->is_request()) return nullptr;
    int b = m->basetype();
    return (b == MB_OBJECT_REQ || b == MB_SCOPED_REQ) ? static_cast<const ObjReqMess*>(m) : nullptr;
}

// A scope of just the base object addresses one object, so such a request is answered like an
// unscoped one.
bool is_scoped_beyond_base(const Message* m) {
    if (!m || m->basetype() != MB_SCOPED_REQ) return false;
    return static_cast<const ScopedReqMess*>(m)->scope.type != BASE_OBJECT;
}

// The processing failure's specific error information SEQUENCE { 2.9.3.2.5.1, NULL }.
Asn1Value processing_failure_info() {
    Asn1Value id, null, seq;
    if (!id.encode_oid(TAG_UNIV(6), Oid("2.9.3.2.5.1")) || !null.encode_null(TAG_UNIV(5)) ||
        !seq.start_construct(TAG_UNIV(16), 0) || !seq.add_component(id) || !seq.add_component(null))
        return Asn1Value();
    return seq;
}

// The ActionInfo of an invalid-argument reply: SEQUENCE { the action type as the request
// carried it ([2] or [3]), [4] EXPLICIT the argument when there was one }. The reply's
// codec takes the whole ActionInfo, not the bare argument. Empty when it cannot be built.
Asn1Value action_info_of(const ActionReq& a) {
    Asn1Value info, wrapped;
    // Without an action type the result is empty as well. bad_news separates that case from a
    // failed construction by looking at action_type itself.
    if (!a.action_type || !info.start_construct(TAG_UNIV(16), 0) ||
        !info.add_component(a.action_type))
        return Asn1Value();
    if (a.action_info && (!wrapped.start_construct(TAG_CONT(4), 0) ||
                          !wrapped.add_component(a.action_info) || !info.add_component(wrapped)))
        return Asn1Value();
    return info;
}

}  // namespace

Pstatistic& oamxact_stats() {
    // Created on first use and not deleted, so activities destroyed late, even during exit, still
    // find their counters.
    static auto* s =
        new Pstatistic("OamXactStats", "Activity statistics", kOamXactTmpl, OX_NCOUNTERS);
    return *s;
}

std::atomic<unsigned long>* oamxact_counters() {
    static std::atomic<unsigned long>* const c = oamxact_stats().counters();
    return c;
}

bool oamxact_init() {
    try {
        if (!pobj_stats_node(&OamXact_stats, "oamxact")) {
            // Raises an error of its own only when the failed call has not left one, so a more
            // exact cause is not covered up.
            if (cur_except == NoException)
                pobj_raise(new InvalidX("Failed \"node\" in %s line %d", __FILE__, __LINE__));
            return false;
        }
        return true;
    } catch (ExceptionType* e) {
        // The caught exception is passed on to pobj_raise rather than deleted, and the caller just
        // sees false.
        pobj_raise(e);
        return false;
    }
}

InitConf OamXactInit(&oamxact_step, nullptr, "OAM Transaction", 2, INIT_KEY_OAM_TRANSACTION);

// The reply takes the request's id and travels the other way: a request from A to B gets a reply
// from B to A. With either message missing nothing is changed.
void oam_reply_header(Message* reply, const Message* request) {
    if (!reply || !request) return;
    reply->id = request->id;
    reply->src = request->dst;
    reply->dst = request->src;
}

// ---------------------------------------------------------------------------
// Descriptors and steps

OamActXactDesc::OamActXactDesc(Activity& a, ActXactDesc* s, ActXactBond b, ActXact* x)
    : ActXactDesc(a, s, b, x), res(nullptr), selected(1) {
    // A descriptor starts as selected, so done expects a result from its object unless the flag is
    // cleared.
    oamxact_count(OX_A_DESC);
    oamxact_count(OX_T_DESC);
}

OamActXactDesc::~OamActXactDesc() {
    oamxact_down(OX_A_DESC);
    // Frees whatever was not sent. done sets res to null and dequeues replies as it hands them on,
    // so a message that has left is not freed again here.
    Message::delete_message(res);
    res = nullptr;
    while (Message* m = replies.deq()) Message::delete_message(m);
}

OamActXact::OamActXact(ActXactDesc& d) : ActXact(d) {
    oamxact_count(OX_A_XACT);
}

OamActXact::~OamActXact() {
    oamxact_down(OX_A_XACT);
}

void OamActXact::cancel(MessType) {
    oamxact_count(OX_AX_CANCEL);
}

// Puts this step on the activity's cancel list, where fatal finds it. cancel_data must be null on
// entry; on success it and the list point to the same handle, which has to be given back through
// delete_cancel before the activity ends.
bool OamActXact::add_cancel(PobjHandle*& cancel_data) {
    VX_ASSERT(!cancel_data && "!cancel_data");
    auto* act = dynamic_cast<OamActivity*>(desc->act);
    PobjHandle* h = PobjHandle::new_handle(puid());
    // A missing handle and an activity of another kind fail alike. Nothing has been listed yet, so
    // deleting the handle, which may be null, is enough.
    if (!h || !act) {
        delete h;
        pobj_raise(new ResourceLimX());
        return false;
    }
    cancel_data = h;
    act->cancel_list.enq(h);
    return true;
}

bool OamActXact::delete_cancel(PobjHandle*& cancel_data) {
    // A step that did not register, or has already withdrawn, counts as success, so the call may
    // be repeated.
    if (!cancel_data) return true;
    // The handle leaves the list before it is deleted; the other order would leave the list
    // pointing at freed memory.
    if (auto* act = dynamic_cast<OamActivity*>(desc->act)) act->cancel_list.exq(cancel_data);
    delete cancel_data;
    cancel_data = nullptr;
    return true;
}

// ---------------------------------------------------------------------------
// Activities

OamActivity::OamActivity(Message* req, const Callback& completion)
    : Activity(completion), resp(nullptr), request(req) {
    // Runs after request is set, because both flags are worked out from it.
    init_flags();
}

OamActivity::OamActivity(Message* req, Activity& parent, ActXactDesc* sup, ActXactBond bond,
                         const Callback& completion)
    : Activity(completion, parent, sup, bond, nullptr), resp(nullptr), request(req) {
    init_flags();
}

void OamActivity::init_flags() {
    // Set when the scope may reach several objects, so that each reply can be marked as one of a
    // series.
    linked = is_scoped_beyond_base(request) ? 1 : 0;
    confirmed = 1;
    // is_request is checked before the cast because only requests carry a mode. With no request
    // the activity counts as confirmed.
    if (request && request->is_request() &&
        static_cast<const ReqMess*>(request)->mode == UNCONFIRMED)
        confirmed = 0;
    oamxact_count(OX_A_ACT);
    oamxact_count(OX_T_ACT);
}

OamActivity::~OamActivity() {
    oamxact_down(OX_A_ACT);
    // Every step must have withdrawn its handle by now; one still listed would outlive the
    // activity it refers to.
    VX_ASSERT(!cancel_list.fiq() && "!cancel_list.fiq()");
    Message::delete_message(resp);
    resp = nullptr;
    Message::delete_message(request);
    request = nullptr;
}

// Has the shape of a completion callback: it deletes the finished activity, and with it the
// request, so neither may be used afterwards. A null result is ignored.
void OamActivity::destroy_done(void*, void* result) {
    if (auto* r = static_cast<ActivityResult*>(result)) delete r->act;
}

bool OamActivity::error() {
    return resp && resp->is_error();
}

// Takes ownership of m on every path. The first error stands: a later one is deleted unless
// replace is set, in which case it takes the place of the old one.
void OamActivity::fatal(Message* m, bool replace, bool first) {
    Activity::fatal();
    if (error()) {
        if (!replace) {
            Message::delete_message(m);
            return;
        }
        // A caller cannot both claim to report the first error and replace an earlier one.
        VX_ASSERT(!first && "!(replace && first)");
        Message::delete_message(resp);
        resp = m;
        // The steps were told when the first error was stored, so a replacement does not cancel
        // them again.
        return;
    }
    Message::delete_message(resp);
    resp = m;
    // With no message to explain the failure, the steps are told that the operation was cancelled.
    MessType why = m ? m->type() : MessType::OpCancelled;
    // The handles are gathered before the first cancel, so the walk does not follow list links
    // that a step changes by withdrawing its own handle.
    std::vector<PobjHandle*> handles;
    for (PobjHandle* h = cancel_list.fiq(); h; h = cancel_list.niq(h)) handles.push_back(h);
    for (PobjHandle* h : handles) {
        if (auto* x = dynamic_cast<OamActXact*>(h->obj())) x->cancel(why);
    }
}

// Called with a descriptor, it sends what that object produced; called with null, it sends the
// stored resp. The activity's own descriptor has nothing to send. For an unconfirmed request the
// messages are deleted instead of sent.
void OamActivity::done(ActXactDesc* d) {
    if (d == &desc) return;
    if (!d) {
        if (resp) {
            Message* m = resp;
            // Cleared before the message is handed on, so the destructor does not delete it a
            // second time.
            resp = nullptr;
            if (confirmed)
                process(m);
            else
                Message::delete_message(m);
        }
        return;
    }
    // A failed request sends nothing more for its objects: only resp (if any) leaves.
    if (error() || state == STATE_FATAL) return;
    // A cancel-get has no objects of its own to report on, so its result is built here. If that
    // fails, the error is stored in resp and leaves with the later call without a descriptor.
    if (request && request->type() == MessType::CancelGetReq) {
        Message* m = Message::new_message(MessType::CancelGetRes);
        if (!m) {
            fatal(Message::new_message(MessType::ResourceLimit), false, false);
            // This error did not come from bad_news, so its header has to be filled in here. resp
            // can still be null if the second allocation failed too.
            if (resp) oam_reply_header(resp, request);
            return;
        }
        oam_reply_header(m, request);
        if (confirmed)
            process(m);
        else
            Message::delete_message(m);
        return;
    }
    if (request && request->type() == MessType::EventReq) return;
    // Only the descriptors of objects have replies (the request's own is a plain one);
    // OamActXactDesc is final, so its exact type tells them apart.
    if (typeid(*d) != typeid(OamActXactDesc)) return;
    auto* od = static_cast<OamActXactDesc*>(d);
    auto* x = dynamic_cast<OamActXact*>(d->xact);
    // Replies of such a step stay in the queue and are freed with the descriptor.
    if (!x || x->type() == OAM_XACT_NO_REPLIES) return;
    while (Message* m = od->replies.deq()) {
        if (m->is_request()) {  // not a reply: nothing to send it as
            Message::delete_message(m);
            continue;
        }
        // Tells the receiver whether the reply is one of a series, following the scope of the
        // request.
        static_cast<ResMess*>(m)->linked = linked;
        if (confirmed)
            process(m);
        else
            Message::delete_message(m);
    }
    // Queued replies have already gone out at this point. An object that was not selected owes no
    // result, so the missing one is not an error.
    if (!od->selected) return;
    if (od->res) {
        Message* m = od->res;
        // Ownership moves to m, so the descriptor's destructor no longer sees the message.
        od->res = nullptr;
        if (confirmed && !m->is_request()) {
            static_cast<ResMess*>(m)->linked = linked;
            process(m);
        } else {
            Message::delete_message(m);
        }
        return;
    }
    if (!confirmed) return;
    ace_error.print("oamxact:OamActivity::done returning NO response\n");
    // A request on one object must still be answered: without a result its manager
    // would wait for ever.
    if (!linked) fatal(bad_news(MessType::ProcessFailure, od), false, false);
}

// Builds an error reply of type t about the object of d, or about the request's own object when d
// is null. The caller owns the result. Null means that an exception has been raised.
Message* OamActivity::bad_news(MessType t, OamActXactDesc* d) {
    oamxact_count(OX_AX_BADNEWS);
    int ti = static_cast<int>(t);
    // Only types from 14 to 56 outside the listed gaps are accepted: 18 and 23 pass, 20 and 57 do
    // not. The result is cast to a reply further down, so other types must stop here.
    if (ti < 14 || ti > 56 || ti == 19 || ti == 20 || ti == 21 || ti == 22 || ti == 34 ||
        ti == 36 || ti == 39) {
        pobj_raise(
            new InvalidX("Failed \"bad_news type %d\" in %s line %d", ti, __FILE__, __LINE__));
        return nullptr;
    }
    // Holds the reply until the end, so the early return in the switch frees it.
    MessagePtr mp(Message::new_message(t));
    if (!mp) {
        pobj_raise(new ResourceLimX());
        return nullptr;
    }
    oam_reply_header(mp.get(), request);
    const ObjReqMess* req = object_request(request);
    // Class and instance are chosen separately, the descriptor before the request. A descriptor
    // with an instance but no class gives its own instance together with the request's class.
    Asn1Value oc = d ? d->oc : (req ? req->oc : Asn1Value());
    Asn1Value oi = d ? d->oi : (req ? req->oi : Asn1Value());
    if (d && !d->oc && req) oc = req->oc;
    if (d && !d->oi && req) oi = req->oi;
    auto* r = static_cast<ResMess*>(mp.get());
    // These three pointers are null unless the request is of the matching kind, so each case below
    // copies a field only when the request really has it.
    auto* scoped = (request && request->basetype() == MB_SCOPED_REQ)
                       ? static_cast<const ScopedReqMess*>(request)
                       : nullptr;
    auto* action = (request && request->type() == MessType::ActionReq)
                       ? static_cast<const ActionReq*>(request)
                       : nullptr;
    auto* event = (request && request->type() == MessType::EventReq)
                      ? static_cast<const EventReq*>(request)
                      : nullptr;
    // Each error carries only the details its type has room for. Types without a case go out with
    // the header alone.
    switch (t) {
        case MessType::NoSuchOC:
            r->oc = oc;
            break;
        case MessType::NoSuchOI:
        case MessType::DuplicateOI:
        case MessType::NoSuchRefOI:
        case MessType::InvalidOI:
            r->oi = oi;
            break;
        case MessType::AccessDenied:
            r->oc = oc;
            r->oi = oi;
            if (action) static_cast<AccessDenied*>(r)->action_type = action->action_type;
            break;
        case MessType::SyncNotSupp:
            if (scoped) static_cast<SyncNotSupp*>(r)->sync = scoped->sync;
            break;
        case MessType::InvalidFilter:
            if (scoped) static_cast<InvalidFilter*>(r)->filter = scoped->filter;
            break;
        case MessType::NoSuchAction:
            r->oc = oc;
            if (action) static_cast<NoSuchAction*>(r)->action_type = action->action_type;
            break;
        case MessType::ProcessFailure:
            r->oc = oc;
            r->oi = oi;
            static_cast<ProcessFailure*>(r)->spec_err_info = processing_failure_info();
            break;
        case MessType::NoSuchEvent:
            r->oc = oc;
            if (event) static_cast<NoSuchEvent*>(r)->event_type = event->event_type;
            break;
        case MessType::NoSuchActionArg:
            r->oc = oc;
            r->oi = oi;
            if (action) static_cast<NoSuchActionArg*>(r)->action_type = action->action_type;
            break;
        case MessType::NoSuchEventArg:
            r->oc = oc;
            if (event) static_cast<NoSuchEventArg*>(r)->event_type = event->event_type;
            break;
        case MessType::InvalidActionArg:
            r->oc = oc;
            r->oi = oi;
            if (action) {
                Asn1Value info = action_info_of(*action);
                // An empty result is a failure only if there was an action type to encode. Without
                // one the reply goes out with no action information.
                if (!info && action->action_type) {  // a construction failed
                    pobj_raise(new ResourceLimX());
                    return nullptr;
                }
                static_cast<InvalidActionArg*>(r)->action_info = info;
            }
            break;
        case MessType::InvalidEventArg:
            if (event) {
                static_cast<InvalidEventArg*>(r)->event_type = event->event_type;
                static_cast<InvalidEventArg*>(r)->event_info = event->event_info;
            }
            break;
        case MessType::InvalidScope:
            if (scoped) static_cast<InvalidScope*>(r)->scope = scoped->scope;
            break;
        case MessType::ClassInstConfl:
            r->oc = oc;
            r->oi = oi;
            break;
        case MessType::NoSuchMessageId:
            if (request && request->type() == MessType::CancelGetReq)
                r->get_id = static_cast<const CancelGetReq*>(request)->get_id;
            break;
        default:
            break;
    }
    return mp.release();
}

// Turns an operation error into a reply and takes ownership of e. An error of kind REPLY brings
// its own message; other kinds become a processing failure with their specific information. A null
// e gives the general processing failure from bad_news.
Message* OamActivity::Operr_bad_news(Operr* e, OamActXactDesc* d) {
    oamxact_count(OX_AX_BADNEWS);
    if (!e) return bad_news(MessType::ProcessFailure, d);
    // From here e is deleted on every return, including the failing ones.
    std::unique_ptr<Operr> owned(e);
    const ObjReqMess* req = object_request(request);
    Asn1Value oc = d && d->oc ? d->oc : (req ? req->oc : Asn1Value());
    Asn1Value oi = d && d->oi ? d->oi : (req ? req->oi : Asn1Value());
    Message* m = nullptr;
    if (e->kind == Operr::REPLY) {
        m = e->message;
        // The message is detached first, so deleting e leaves it alone.
        e->message = nullptr;
        if (!m) {
            pobj_raise(new InvalidX("Failed \"e->message\" in %s line %d", __FILE__, __LINE__));
            return nullptr;
        }
        // Only errors and results have the fields of ResMess. Whatever class and instance the
        // message brought are replaced by those of the object concerned.
        if (m->basetype() == MB_ERROR || m->basetype() == MB_RESULT) {
            static_cast<ResMess*>(m)->oc = oc;
            static_cast<ResMess*>(m)->oi = oi;
        }
    } else {
        Asn1Value info;
        if (!e->specific_error_info(info)) {
            pobj_raise(new ResourceLimX());
            return nullptr;
        }
        m = Message::new_message(MessType::ProcessFailure);
        if (!m) {
            pobj_raise(new ResourceLimX());
            return nullptr;
        }
        auto* pf = static_cast<ProcessFailure*>(m);
        pf->oc = oc;
        pf->oi = oi;
        pf->spec_err_info = info;
    }
    // Done for both kinds, so a message that came ready-made also gets the id and addresses that
    // lead back to the requester.
    oam_reply_header(m, request);
    return m;
}
