// The access point: requests from managers and from the server itself, the table of
// transaction factories by request type, pending response callbacks and the server's
// CMIS port.
#include "mis/OamAp.h"

#include <cstdlib>
#include <new>
#include <unordered_map>
#include <vector>

#include "Mpa.h"
#include "mis/ActionReqXact.h"
#include "mis/CreateReqXact.h"
#include "mis/DeleteReqXact.h"
#include "mis/CancelGetReqXact.h"
#include "mis/GetReqXact.h"
#include "mis/OamMgmntAct.h"
#include "mis/SetReqXact.h"
#include "mis/mis_cat.h"
#include "pmi/ErrorScope.h"
#include "pmi/PMIException.h"
#include "pmi/VXAssert.h"

MessageSAP* oam_sap = nullptr;
uint16_t zuz_port_num = 0;
void (*OamAp::exit_process)(int status) = &std::exit;

namespace {

// One row per request type: the transaction the access point makes for the request's
// descriptor, and the per-object transaction the object request makes for every object
// that the request's scope selects.
struct RequestRow {
    MessType type;
    OamApFactory make;
    OamReqXactFactory per_object;
};

const RequestRow kRequestTable[] = {
    {MessType::EventReq, &DummyEventXact, nullptr},
    {MessType::GetReq, &ObjReqXact::new_xact, &GetReqXact::new_xact},
    {MessType::SetReq, &ObjReqXact::new_xact, &SetReqXact::new_xact},
    {MessType::ActionReq, &ObjReqXact::new_xact, &ActionReqXact::new_xact},
    {MessType::CreateReq, &ObjReqXact::new_xact, &CreateReqXact::new_xact},
    {MessType::DeleteReq, &ObjReqXact::new_xact, &DeleteReqXact::new_xact},
    {MessType::CancelGetReq, &CancelGetReqXact::new_xact, nullptr},
};

const RequestRow* row_of(MessType t) {
    for (const RequestRow& r : kRequestTable)
        if (r.type == t) return &r;
    return nullptr;
}

const PstatTmpl kOamApTmpl[] = {
    {"t_callback", "Total callbacks", AP_T_CALLBACK},   {"t_saps", "Total saps", AP_T_SAPS},
    {"a_callback", "Active callbacks", AP_A_CALLBACK},  {"a_saps", "Active saps", AP_A_SAPS},
    {"r_notreq", "Messages not requests", AP_R_NOTREQ},
};
static_assert(sizeof kOamApTmpl / sizeof kOamApTmpl[0] == AP_NCOUNTERS);

void ap_count(OamApStatCounter c) {
    ++oamap_stats().counter(c);
}
void ap_down(OamApStatCounter c) {
    --oamap_stats().counter(c);
}

void count_request(MessType t) {
    static const OamXactStatCounter by_type[] = {OX_REQ_EVR,    OX_REQ_GET,    OX_REQ_SET,
                                                 OX_REQ_ACTION, OX_REQ_CREATE, OX_REQ_DELETE,
                                                 OX_REQ_CGT};
    int i = static_cast<int>(t);
    oamxact_count(i >= 0 && i < 7 ? by_type[i] : OX_REQ_UNKNOWN);
}

bool confirmed(const Message* m) {
    return !(m->is_request() && static_cast<const ReqMess*>(m)->mode == UNCONFIRMED);
}

// The descriptor of the request under the activity's root, with the transaction of its
// type. Raises ResourceLimX when either cannot be made.
void make_request_desc(OamActivity& a, ActXactBond bond) {
    auto* d = new (std::nothrow) ActXactDesc(a, &a.desc, bond, nullptr);
    if (!d) {
        pobj_raise(new ResourceLimX());
        return;
    }
    if (cur_except != NoException) return;
    OamApFactory f = OamAp::factory(a.request->type());
    d->xact = f ? f(*d) : nullptr;
    if (!d->xact && cur_except == NoException) pobj_raise(new ResourceLimX());
}

// Sends an answer to a request that could not be started; `number` is the catalogue
// message logged when the send fails.
void answer_failed_start(MessageSAP& sap, Message* reply, int number) {
    if (!reply) return;
    bool sent = false;
    try {
        sent = sap.send(reply, MessageSAP::NO_BLOCK_LIMIT);
    } catch (ExceptionType* e) {
        delete e;  // the peer went away: a failed send like any other
    }
    if (!sent) {
        oam_error.print("%s", vx_mis_cat_text(number));
        Message::delete_message(reply);
    }
}

// ---------------------------------------------------------------------------
// Pending response callbacks

std::unordered_map<std::string, OamApCallback*>& callback_table() {
    static auto* t = new std::unordered_map<std::string, OamApCallback*>();
    return *t;
}

std::string key_of(const Puid& p) {
    DataUnit v = p.value();
    const unsigned char* b = v;
    return std::to_string(p.type()) + ":" + std::string(reinterpret_cast<const char*>(b), v.size());
}

}  // namespace

class OamApSap {
  public:
    explicit OamApSap(MessageSAP& s) : sap(s), addr(s.addr()) {
        ap_count(AP_T_SAPS);
        ap_count(AP_A_SAPS);
    }
    ~OamApSap();
    OamApSap(const OamApSap&) = delete;
    OamApSap& operator=(const OamApSap&) = delete;
    // The records by address; the table owns them (a node's record stays where it is),
    // and a record ends by leaving it (drop).
    static std::unordered_map<uint32_t, OamApSap>& table() {
        static auto* t = new std::unordered_map<uint32_t, OamApSap>();
        return *t;
    }
    static void drop(OamApSap* rec) { table().erase(rec->addr); }
    unsigned char detached = 0;
    MessageSAP& sap;
    uint32_t addr;
    std::vector<OamApCallback*> callbacks;
    unsigned char destroying = 0;
};

OamApSap::~OamApSap() {
    ap_down(AP_A_SAPS);
    destroying = 1;
    // Each callback takes itself out of `callbacks`.
    while (!callbacks.empty()) {
        OamApCallback* c = callbacks.front();
        c->notify = detached;
        delete c;
    }
}

Pstatistic& oamap_stats() {
    static auto* s = new Pstatistic("OamApStats", "OAM Ap Statistics", kOamApTmpl, AP_NCOUNTERS);
    return *s;
}

OamApCallback* OamApCallback::new_cb(MessageSAP& s, const Puid& p, long handle,
                                     const Callback& cb) {
    if (OamApCallback* old = find(p)) return old;
    OamApSap* rec = nullptr;
    auto it = OamApSap::table().find(s.addr());
    if (it != OamApSap::table().end()) {
        rec = &it->second;
    } else {
        try {
            rec = &OamApSap::table().try_emplace(s.addr(), s).first->second;
        } catch (const std::bad_alloc&) {
            pobj_raise(new ResourceLimX());
            return nullptr;
        }
    }
    auto* c = new (std::nothrow) OamApCallback(p, cb, handle);
    if (!c) {
        if (rec->callbacks.empty()) OamApSap::drop(rec);
        pobj_raise(new ResourceLimX());
        return nullptr;
    }
    ap_count(AP_A_CALLBACK);
    ap_count(AP_T_CALLBACK);
    c->sap = rec;
    rec->callbacks.push_back(c);
    callback_table()[key_of(p)] = c;
    return c;
}

OamApCallback* OamApCallback::find(const Puid& p) {
    auto it = callback_table().find(key_of(p));
    return it == callback_table().end() ? nullptr : it->second;
}

size_t OamApCallback::live() {
    return callback_table().size();
}

OamApCallback::~OamApCallback() {
    ap_down(AP_A_CALLBACK);
    OamApSap* rec = sap;
    sap = nullptr;
    if (rec) {
        std::erase(rec->callbacks, this);
        rec->sap.cancel_callback(handle);
        if (rec->callbacks.empty() && !rec->destroying) OamApSap::drop(rec);
    }
    if (notify) post_callback(cb, nullptr);
    auto it = callback_table().find(key_of(puid));
    if (it != callback_table().end() && it->second == this) callback_table().erase(it);
}

bool OamAp::send_req(const Puid&, Message*, const Callback&, MessType*, long*) {
    return true;
}

void OamAp::receive_resp(void* pending, void* handle) {
    auto* c = static_cast<OamApCallback*>(pending);
    if (!c || !c->sap) return;
    Message* m = nullptr;
    bool taken = false;
    try {
        taken = c->sap->sap.receive_response(static_cast<ResponseHandle>(handle), m);
    } catch (ExceptionType* e) {
        delete e;
        taken = false;
    }
    if (!taken || !m || m->type() < GET_RES) {
        // The waiting party must hear of it: it gets no message rather than none at all.
        Message::delete_message(m);
        post_callback(c->cb, nullptr);
        return;
    }
    post_callback(c->cb, m);
}

void OamAp::unpost_req(const Puid& p) {
    delete OamApCallback::find(p);
}

void OamAp::detach(MessageSAP& s) {
    OamMgmntActivity::detach(s);
    auto it = OamApSap::table().find(s.addr());
    if (it == OamApSap::table().end()) return;
    it->second.detached = 1;
    OamApSap::table().erase(it);
}

// ---------------------------------------------------------------------------
// Requests

ActXact* DummyEventXact(ActXactDesc&) {
    return nullptr;
}

OamApFactory OamAp::factory(MessType t) {
    const RequestRow* r = row_of(t);
    return r ? r->make : nullptr;
}

OamReqXactFactory OamAp::object_factory(MessType t) {
    const RequestRow* r = row_of(t);
    return r ? r->per_object : nullptr;
}

void OamAp::done_activity(void*, void* result) {
    auto* r = static_cast<ActivityResult*>(result);
    if (!r || !r->act) return;
    VX_ASSERT(!r->act->desc.sup && "!act->desc.sup");
    delete r->act;
}

// A message that is not a request has nothing to be started for: it is dropped.
static bool not_a_request(Message* m) {
    if (m->is_request()) return false;
    ap_count(AP_R_NOTREQ);
    Message::delete_message(m);
    return true;
}

bool OamAp::receive_req(Message* m, MessageSAP& sap) {
    if (!m || not_a_request(m)) return true;
    count_request(m->type());
    oam_msg_printer(m->type() == MessType::ActionReq ? actmsg_debug : oammsg_debug, m,
                    "received by OAM");
    print_concise_msg_info(concise_debug, m, "IN");
    OamMgmntActivity* a = nullptr;
    ExceptionValue ev;
    {
        ErrorScope scope;
        a = new (std::nothrow) OamMgmntActivity(m, sap);
        if (!a)
            pobj_raise(new ResourceLimX());
        else if (cur_except == NoException && !ObjReqXact::start_single_get(*a))
            make_request_desc(*a, BOND_COMMIT);
        ev = static_cast<ExceptionValue>(scope);
    }
    if (ev == NoException) {
        Activity::Guard alive(a);
        if (a->perform(nullptr) || !alive.alive) return true;
        ev = InvalidXValue;  // "a->perform()" failed without telling why
    }
    oamxact_count(OX_RQS_ERROR);
    // The request that could not be started is answered, unless the manager asked for
    // no answer; then it is gone (with the activity when there is one).
    Message* req = a ? a->request : m;
    if (confirmed(req)) {
        if (ev == ResourceLimXValue || !a) {
            Message* reply = Message::new_message(MessType::ResourceLimit);
            oam_reply_header(reply, req);
            answer_failed_start(sap, reply, 358);
        } else {
            ErrorScope scope;
            Message* reply = a->bad_news(MessType::ProcessFailure, nullptr);
            answer_failed_start(sap, reply, 359);
        }
    }
    if (a)
        delete a;
    else
        Message::delete_message(m);
    return true;
}

bool OamAp::receive_req(Message* m, ActXactDesc* sup, ActXactBond bond, const Callback& done) {
    if (!m) return true;
    if (not_a_request(m)) {
        // The caller would wait for ever for an activity that never runs.
        pobj_raise(new InvalidX("Failed \"m->is_request()\" in %s line %d", __FILE__, __LINE__));
        return false;
    }
    count_request(m->type());
    if (!sup) {
        sup = OamApXact::descp(nullptr);
        if (!sup) {
            // A caller outside any transaction must name its descriptor.
            oamxact_count(OX_RQS_ERROR);
            Message::delete_message(m);
            return false;
        }
    }
    OamInternActivity* a = nullptr;
    ExceptionType* failure = nullptr;
    ExceptionValue ev;
    {
        ErrorScope scope;
        a = new (std::nothrow) OamInternActivity(m, sup, bond, done);
        if (!a)
            pobj_raise(new ResourceLimX());
        else if (cur_except == NoException)
            make_request_desc(*a, bond);
        ev = static_cast<ExceptionValue>(scope);
        if (ev == ResourceLimXValue) failure = scope.get() ? scope.get()->copy() : nullptr;
    }
    if (ev == NoException) {
        Activity::Guard alive(a);
        if (a->perform(nullptr) || !alive.alive) return true;
        ev = InvalidXValue;
    }
    oamxact_count(OX_RQS_ERROR);
    if (ev == ResourceLimXValue || !a) {
        if (a)
            delete a;
        else
            Message::delete_message(m);
        pobj_raise(failure ? failure : new ResourceLimX());
        return false;
    }
    delete failure;
    // The caller hears of the failure through one processing-failure reply.
    {
        ErrorScope scope;
        if (Message* reply = a->bad_news(MessType::ProcessFailure, nullptr)) a->replies.enq(reply);
    }
    ActivityResult r{a};
    done.exec(&r);
    return true;
}

ActXactDesc* OamApXact::descp(ActXact* x) {
    if (x) return x->desc;
    const DataUnit& xid = PxactTm::mgr().xid();
    PobjHandle* h = xid.size() ? PxactImpl::lookup(xid) : nullptr;
    auto* cur = h ? dynamic_cast<ActXact*>(h->obj()) : nullptr;
    if (!cur) {
        if (cur_except == NoException)
            pobj_raise(
                new InvalidX("Failed \"OamApXact::descp(0)\" in %s line %d", __FILE__, __LINE__));
        return nullptr;
    }
    return cur->desc;
}

// ---------------------------------------------------------------------------
// Internal activities

OamInternActivity::OamInternActivity(Message* req, ActXactDesc* sup, ActXactBond bond,
                                     const Callback& done)
    : OamActivity(req, *sup->act, sup, bond, done) {
    oamxact_count(OX_A_INTERNACT);
    oamxact_count(OX_T_INTERNACT);
}

OamInternActivity::~OamInternActivity() {
    oamxact_down(OX_A_INTERNACT);
    while (Message* m = replies.deq()) Message::delete_message(m);
}

void OamInternActivity::process(Message* reply) {
    if (!reply) return;
    if (request) reply->id = request->id;
    replies.enq(reply);
}

bool OamInternActivity::cancel(long, bool (*)(OamActivity*, OamActivity*), const Callback& cb) {
    CheckData check;
    check.status = 2;
    cb.exec(&check);
    return true;
}

// ---------------------------------------------------------------------------
// The server's CMIS port

bool OamAp::initialize(void*) {
    MessageSAP* sap = nullptr;
    init_mpa(zuz_port_num, &sap);
    if (!sap) {
        if (cur_except == NoException)
            pobj_raise(new InvalidX("Failed \"init_mpa(zuz_port_num, &oam_sap)\" in %s line %d",
                                    __FILE__, __LINE__));
        return false;
    }
    attach(sap);
    return true;
}

void OamAp::attach(MessageSAP* sap) {
    oam_sap = sap;
    if (!sap) return;
    sap->request_cb = Callback(&oam_receive_msgs, sap);
    sap->detach_cb = Callback(&oam_handle_detach, sap);
}

void oam_receive_msgs(void* s, void*) {
    auto* sap = static_cast<MessageSAP*>(s);
    if (!sap) return;
    // Every queued message: the SAP calls once for what it has queued.
    for (;;) {
        Message* m = nullptr;
        bool got = false;
        try {
            got = sap->receive_request(m);
        } catch (ExceptionType* e) {
            delete e;
            got = false;
        }
        if (!got || !m) return;
        OamAp::receive_req(m, *sap);
    }
}

void oam_handle_detach(void* s, void*) {
    auto* sap = static_cast<MessageSAP*>(s);
    oam_error.print("%s", vx_mis_cat_text(355));
    if (sap) OamAp::detach(*sap);
    if (sap == oam_sap) oam_sap = nullptr;
    // The server cannot serve without its port: a supervisor restarts it. The SAP is
    // not deleted here, inside its own callback; the process ends instead.
    OamAp::exit_process(1);
}
