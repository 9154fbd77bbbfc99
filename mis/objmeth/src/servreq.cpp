// Requests the server sends itself: building, handing over, the table of pending
// confirmed requests and the delivery of their replies.
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "mis/OamAct.h"
#include "mis/OamAp.h"
#include "mis/OamMgmntAct.h"
#include "mis/OamMoi.h"
#include "mis/OamNotif.h"
#include "mis/Pobject.h"
#include "mis/Pxact.h"
#include "mis/ServReq.h"
#include "mis/ZuzVxm.h"
#include "mis/mis_cat.h"
#include "pmi/Config.h"
#include "pmi/PMIException.h"

// Sends requests that originate in the server and brings their replies back to the caller's
// callback. The send forms call a builder, which takes an identifier and fills a message; the
// message then goes out on raw_sap or to the local access point, and a confirmed one first gets an
// Op_req in this table, keyed by its identifier. Replies find the callback through that entry,
// which goes with the final reply, a cancel or a detach. A null message tells a callback that its
// request ended without a further reply. Failures are both returned as false and raised as
// exceptions.
MessIdOp_req_hash* Op_req::p_op_list = nullptr;

Debug oamsvc_info("oamsvc_info", 0, stderr);
DebugError oamsvc_error("oamsvc_error", 1, stderr);

// Indexed by the numeric value of the message type, so the order must follow that enumeration;
// serv_name checks the range first.
const char* const serv_type[7] = {"SEND_EVENT_REQ",     "SEND_GET_REQ",    "SEND_SET_REQ",
                                  "SEND_ACTION_REQ",    "SEND_CREATE_REQ", "SEND_DELETE_REQ",
                                  "SEND_CANCEL_GET_REQ"};

namespace {

constexpr const char* kDefaultAccess = "yzabzjhj";
constexpr long kNoBlock = 2147483647;

ServerReqStats g_stats;

// The server's own access point: a request runs as an internal activity under the
// current transaction, bonded atomically to it; its completion hands over the activity,
// which holds the replies. That activity stays a sub-activity of the caller's until the
// caller's ends: its steps belong to the caller's atomic group, which may still be open.
bool oamap_receive(Message* m, const Callback& done) {
    return OamAp::receive_req(m, nullptr, BOND_ATOMIC, done);
}
// Null when the record's activity is of another kind; the request then ends without replies.
MessageQueue* oamap_replies(void* record) {
    auto* a = dynamic_cast<OamInternActivity*>(static_cast<ActivityResult*>(record)->act);
    return a ? &a->replies : nullptr;
}
const LocalAccessPoint kOamAp = {&oamap_receive, &oamap_replies, nullptr};
// Null is never stored here, so callers use it unchecked.
const LocalAccessPoint* g_local = &kOamAp;
// The detach callback the SAP had before set_raw_sap put detach_hook in its place. It is run after
// the hook, or given back when the SAP is replaced.
Callback g_prev_detach;

const char* serv_name(MessType t) {
    auto i = static_cast<int32_t>(t);
    return i >= 0 && i < 7 ? serv_type[i] : "SEND_UNKNOWN_REQ";
}

// A catalogue text with its one "%s" filled in. The text comes from a file that may be
// translated; it is never used as a format itself.
std::string cat_text(int number, const char* arg = nullptr) {
    const char* t = vx_mis_cat_text(number);
    std::string out;
    bool filled = false;
    for (const char* p = t; *p; ++p) {
        // Only the first "%s" is replaced, by nothing when there is no argument; a second one
        // stays in the text as it is. "%%" becomes a single "%", so "50%% of %s" with "x" gives
        // "50% of x".
        if (p[0] == '%' && p[1] == 's' && !filled) {
            out += arg ? arg : "";
            filled = true;
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

void cat_print(Debug& d, int number, const char* arg = nullptr) {
    if (!d.is_on()) return;
    // The finished text is passed as an argument and not as the format, since it may still hold
    // percent signs.
    d.print("%s", cat_text(number, arg).c_str());
}

// Posts a reply to a caller's callback; a callback without function cannot take it.
void deliver(const Callback& cb, Message* m) {
    // A null message marks the end of a request and is not counted as a reply.
    if (m) ++g_stats.replies;
    if (cb) {
        // Posted, not called, so the receiver does not run inside the table's own code. From here
        // the message belongs to the receiver.
        post_callback(cb, m);
    } else {
        Message::delete_message(m);
    }
}

void raise_nosuch(const char* why) {
    pobj_raise(new NoSuchX("%s", why));
}

// The identifier of a new request: from raw_sap's counter. False (NoSuchX) without one.
bool take_id(int32_t& id) {
    // This also holds for local requests: they never travel on raw_sap, but their identifiers come
    // from its counter, so without a connection they fail too.
    if (!raw_sap) {
        raise_nosuch("no connection for the server's requests");
        return false;
    }
    // Narrowed to 32 bits, the key type of the table. An identifier that comes round again while
    // still pending is dealt with in the Op_req constructor.
    id = static_cast<int32_t>(raw_sap->new_id());
    return true;
}

// What every builder sets: identifier, source PRIM/0 and (except actions) destination DEF.
void header(Message* m, int32_t id, bool dest_def) {
    m->id = id;
    m->src.aclass = Address::PRIM;
    m->src.atag = 0;
    if (dest_def) m->dst.aclass = Address::DEF;
}

Asn1Value access_or_default(const Asn1Value& access) {
    return access ? access : server_request_access();
}

// Hands a built request over: unconfirmed when the callback has no function (and the
// kind allows it), confirmed otherwise. A local request never leaves the process: an
// unconfirmed one goes to the local access point too, which answers nothing for it.
bool hand_over(ReqMess* m, const Callback& cb, bool local) {
    if (!cb) {
        m->mode = UNCONFIRMED;
        // A local request without a callback goes on to send_confirmed and gets a table entry with
        // an empty callback. That entry is how local_done is kept uniform: it removes the entry
        // and drops any replies.
        if (!local) return send_unconfirmed(m->type(), m);
    }
    return send_confirmed(m->type(), m, local, cb);
}

template <class T>
T* new_request(MessType t) {
    // The cast below is unchecked, so the type value passed in must be the one whose message class
    // is T.
    Message* m = Message::new_message(t);
    if (!m) pobj_raise(new ResourceLimX());
    return static_cast<T*>(m);
}

// The detach callback of raw_sap (user data: that SAP). The connection is gone: no
// request is sent on it any more and those waiting on it end.
void detach_hook(void* sap, void* arg) {
    // A SAP that has since been replaced must not end the requests of the current one.
    if (sap != raw_sap) return;
    raw_sap = nullptr;
    // Taken out and cleared before it is run, so that a callback which installs a new SAP does not
    // have its saved state wiped afterwards.
    Callback prev = g_prev_detach;
    g_prev_detach = Callback();
    Op_req::detach();
    if (prev) prev.exec(arg);
}

}  // namespace

ServerReqStats& server_req_stats() {
    return g_stats;
}

Asn1Value server_request_access() {
    const char* v = Installation::theInstallationObject.getenv("VX_SERVER_REQUEST_ACCESS");
    bool blank = true;
    // Stays true for an unset variable and for one of spaces and tabs only; both fall back to the
    // default. Any other text is used as it is, so "  ops" keeps its leading spaces.
    for (const char* p = v; p && *p; ++p) blank = blank && (*p == ' ' || *p == '\t');
    std::string text = blank ? kDefaultAccess : v;
    Asn1Value a;
    a.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return a;
}

// Null puts the server's own access point back, and the previous one is returned so that a caller
// can restore it. No ownership passes: the object must stay valid while installed. local_done
// reads the pointer again on completion, so change it only while no local request is pending.
const LocalAccessPoint* set_local_access_point(const LocalAccessPoint* ap) {
    const LocalAccessPoint* old = g_local;
    g_local = ap ? ap : &kOamAp;
    return old;
}

void set_raw_sap(MessageSAP* sap) {
    // Without this, setting the same SAP again would end every request waiting on it.
    if (raw_sap == sap) return;
    if (raw_sap) {
        // The old SAP gets its own callback back before it is let go, and the requests waiting on
        // it are ended, since their replies can no longer be fetched from it.
        raw_sap->detach_cb = g_prev_detach;
        g_prev_detach = Callback();
        raw_sap = nullptr;
        Op_req::detach();
    }
    raw_sap = sap;
    if (sap) {
        // Saved before it is overwritten on the next line; detach_hook runs it later.
        g_prev_detach = sap->detach_cb;
        sap->detach_cb = Callback(&detach_hook, sap);
    }
}

// --- the table of pending requests -------------------------------------------------

uint32_t OpIdKeyOps::hash(int32_t* id) {
    // Identifiers that differ by a multiple of 2048 share a bucket and are told apart by cmp: 5000
    // and 904 both give 904.
    return static_cast<uint32_t>(*id % 2048);
}

int OpIdKeyOps::cmp(void* a, void* b) {
    int32_t x = *static_cast<int32_t*>(a);
    int32_t y = *static_cast<int32_t*>(b);
    // Compared and not subtracted, since the difference of two distant identifiers may overflow.
    return x == y ? 0 : (x < y ? -1 : 1);
}

Op_req::Op_req(const Callback& cb, int32_t id, MessType t, bool loc)
    : op_id(id), type(t), callback(cb), local(loc) {
    if (!p_op_list) p_op_list = new MessIdOp_req_hash();
    // An identifier still in use means the counter has come round. The older request is told that
    // it ended and is removed before the new one is stored, so that a reply cannot go to the wrong
    // callback.
    if (Op_req* old = find(id)) {
        deliver(old->callback, nullptr);
        delete old;
    }
    oam_info.print("Op_req::Storing CB for Oper ID %d\n", static_cast<int>(id));
    p_op_list->store(&op_id, this);
}

Op_req::~Op_req() {
    // Removes the entry only if it is this object's own: a newer request may by now hold the same
    // identifier.
    if (p_op_list && p_op_list->fetch(&op_id) == this) p_op_list->destroy(&op_id);
}

Op_req* Op_req::find(int32_t id) {
    return p_op_list ? p_op_list->fetch(&id) : nullptr;
}

size_t Op_req::pending() {
    if (!p_op_list) return 0;
    size_t n = 0;
    p_op_list->traverse(
        +[](int32_t*, Op_req*, void* c) {
            ++*static_cast<size_t*>(c);
            return true;
        },
        &n);
    return n;
}

void Op_req::detach() {
    if (!p_op_list) return;
    // Collected first and deleted afterwards, because the destructor removes entries from the
    // table being walked.
    std::vector<Op_req*> remote;
    p_op_list->traverse(
        +[](int32_t*, Op_req* r, void* v) {
            // Local requests stay pending: they do not depend on the connection and end through
            // local_done.
            if (!r->local) static_cast<std::vector<Op_req*>*>(v)->push_back(r);
            return true;
        },
        &remote);
    for (Op_req* r : remote) {
        ++g_stats.detached;
        deliver(r->callback, nullptr);
        delete r;
    }
}

void Op_req::op_callback(void* idp, void* handle) {
    // The user data is the identifier, not a pointer to the entry, so a reply that comes after the
    // entry is gone just finds nothing.
    auto id = static_cast<int32_t>(reinterpret_cast<intptr_t>(idp));
    Op_req* r = find(id);
    if (r && r->local) r = nullptr;  // not a request sent on raw_sap
    Message* m = nullptr;
    bool got = false;
    // The reply is fetched even when no request waits for it; otherwise it could not be counted as
    // dropped and deleted. An exception while fetching is treated like no reply.
    if (raw_sap) {
        try {
            got = raw_sap->receive_response(handle, m) && m;
        } catch (ExceptionType* e) {
            delete e;
            got = false;
        }
    }
    if (!r) {
        // Cancelled, ended by a detach, or a reply after the final one.
        if (got) {
            ++g_stats.dropped;
            Message::delete_message(m);
        }
        return;
    }
    // The request is known but its reply could not be had, so the caller is told of the end by a
    // null message and the entry goes.
    if (!got) {
        deliver(r->callback, nullptr);
        delete r;
        return;
    }
    auto* res = dynamic_cast<ResMess*>(m);
    // A linked reply announces more, so the entry stays. After two linked replies and a plain one
    // the callback has had three messages, and the entry goes with the third. No null message
    // follows, unlike with a local request.
    bool more = res && res->linked;
    deliver(r->callback, m);
    if (!more) delete r;
}

void Op_req::local_done(void* idp, void* record) {
    auto id = static_cast<int32_t>(reinterpret_cast<intptr_t>(idp));
    Op_req* r = find(id);
    Callback cb;
    if (r && r->local) {
        // Copied because the entry is deleted at once, before the replies are handed on. With an
        // unknown or cancelled identifier the copy stays empty, which sends the replies to the
        // dropping branch.
        cb = r->callback;
        delete r;
    }
    // The local access point has served the request: every reply, in order, then the
    // end of the request. A cancelled request's replies are dropped.
    MessageQueue* q = record ? g_local->replies(record) : nullptr;
    Message* m;
    while (q && (m = q->deq()) != nullptr) {
        if (cb) {
            deliver(cb, m);
        } else {
            ++g_stats.dropped;
            Message::delete_message(m);
        }
    }
    // Ends the sequence: two queued replies make three calls of the callback, the last with null.
    if (cb) deliver(cb, nullptr);
    // Comes last because the reply queue belongs to the record, which the access point may give up
    // here.
    if (g_local->finished && record) g_local->finished(record);
}

bool Cancel_Op(int32_t id) {
    Op_req* r = Op_req::find(id);
    if (!r) return false;
    // The callback is not told, and nothing is sent to the other side. Replies that still arrive
    // are counted as dropped. False means that the identifier is not pending, be it unknown or
    // already ended.
    delete r;
    return true;
}

// --- hand-overs --------------------------------------------------------------------

bool send_unconfirmed(MessType type, Message* msg) {
    // Takes the message over whatever the outcome: the caller must not touch it after the call. A
    // null message stands for a failed allocation.
    if (!msg) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    oam_print_msg(oamsvc_info, msg, "oamsvc: request sent by the server");
    bool sent = false;
    if (raw_sap) {
        try {
            sent = raw_sap->send(msg, kNoBlock);
        } catch (ExceptionType* e) {
            // An exception from the SAP counts as a refusal; the caller gets one kind of error,
            // the NoSuchX raised below.
            delete e;
            sent = false;
        }
    }
    if (!sent) {
        ++g_stats.refused;
        cat_print(oam_error, 385, serv_name(type));
        // A message that was not sent still belongs to this function.
        Message::delete_message(msg);
        raise_nosuch("the request was not sent");
        return false;
    }
    ++g_stats.unconfirmed;
    return true;
}

bool send_confirmed(MessType type, Message* msg, bool local, const Callback& cb) {
    if (!msg) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    // Read now, because after the hand-over the message may no longer exist.
    int32_t id = msg->id;
    // Entered before the message goes out, since a local request may complete before receive
    // returns and must then find its entry.
    auto* r = new (std::nothrow) Op_req(cb, id, msg->type(), local);
    if (!r) {
        Message::delete_message(msg);
        pobj_raise(new ResourceLimX());
        return false;
    }
    oam_print_msg(oamsvc_info, msg, "oamsvc: request sent by the server");
    Callback done(local ? &Op_req::local_done : &Op_req::op_callback,
                  reinterpret_cast<void*>(static_cast<intptr_t>(id)));
    if (local) {
        bool failed;
        {
            // Gathers both kinds of failure, raised and thrown, and discards them at its end. The
            // NoSuchX raised afterwards lies outside it and so reaches the caller.
            PMIException frame;
            try {
                // The access point takes the message over, whatever it answers.
                if (!g_local->receive(msg, done)) pobj_raise(new ResourceLimX());
            } catch (ExceptionType* e) {
                pobj_raise(e);
            }
            failed = static_cast<ExceptionValue>(frame) != NoException;
        }
        if (failed) {
            ++g_stats.refused;
            cat_print(oam_error, 386, serv_name(type));
            // The request may already have completed and deleted its entry, so the pointer is only
            // compared with the table's, not followed. The callback is not run for a refused
            // request; the false result tells the caller.
            if (Op_req::find(id) == r) delete r;
            raise_nosuch("the local access point refused the request");
            return false;
        }
        ++g_stats.confirmed;
        return true;
    }
    bool sent = false;
    if (raw_sap) {
        try {
            sent = raw_sap->send(msg, done, 0);
        } catch (ExceptionType* e) {
            delete e;
            sent = false;
        }
    }
    if (!sent) {
        ++g_stats.refused;
        cat_print(oam_error, 387, serv_name(type));
        // As with an unconfirmed request, a refused message is still ours to delete, while one
        // handed to the local access point above is not.
        Message::delete_message(msg);
        if (Op_req::find(id) == r) delete r;
        raise_nosuch("the request was not sent");
        return false;
    }
    ++g_stats.confirmed;
    return true;
}

// --- builders ----------------------------------------------------------------------

bool get_req(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& attr_id_list,
             const MessScope& scope, const Asn1Value& filter, const Asn1Value& access, MessSync,
             const Callback& cb, int32_t& id, uint32_t flags, bool local) {
    if (!take_id(id)) return false;
    auto* m = new_request<GetReq>(MessType::GetReq);
    if (!m) return false;
    header(m, id, true);
    m->oc = oc;
    m->oi = oi;
    m->attr_id_list = attr_id_list;
    m->scope = scope;
    m->filter = filter;
    // Passed on as given, even when empty; the set, create and delete builders put the default
    // access in its place.
    m->access = access;
    m->flags = flags;
    // Does not go through hand_over, so a get is confirmed even without a callback.
    return send_confirmed(MessType::GetReq, m, local, cb);
}

bool set_req(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& modify_list,
             const MessScope& scope, const Asn1Value& filter, const Asn1Value& access,
             MessSync sync, const Callback& cb, int32_t& id, uint32_t flags, bool local) {
    if (!take_id(id)) return false;
    auto* m = new_request<SetReq>(MessType::SetReq);
    if (!m) return false;
    header(m, id, true);
    m->oc = oc;
    m->oi = oi;
    m->mod_list = modify_list;
    m->scope = scope;
    m->filter = filter;
    m->access = access_or_default(access);
    m->sync = sync;
    m->flags = flags;
    // The callback alone decides between confirmed and unconfirmed; there is no separate argument
    // for it.
    return hand_over(m, cb, local);
}

bool create_req(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& superior_oi,
                const Asn1Value& reference_oi, const Asn1Value& attr_list, const Asn1Value& access,
                const Callback& cb, int32_t& id, uint32_t flags, bool local) {
    if (!take_id(id)) return false;
    auto* m = new_request<CreateReq>(MessType::CreateReq);
    if (!m) return false;
    header(m, id, true);
    m->oc = oc;
    m->oi = oi;
    m->superior_oi = superior_oi;
    m->reference_oi = reference_oi;
    m->attr_list = attr_list;
    m->access = access_or_default(access);
    m->flags = flags;
    return hand_over(m, cb, local);
}

bool del_req(const Asn1Value& oc, const Asn1Value& oi, const MessScope& scope,
             const Asn1Value& filter, const Asn1Value& access, MessSync, const Callback& cb,
             int32_t& id, uint32_t flags, bool local) {
    if (!take_id(id)) return false;
    auto* m = new_request<DeleteReq>(MessType::DeleteReq);
    if (!m) return false;
    header(m, id, true);
    m->oc = oc;
    m->oi = oi;
    m->scope = scope;
    m->filter = filter;
    m->access = access_or_default(access);
    m->flags = flags;
    return hand_over(m, cb, local);
}

bool send_action_req(ActionReq* msg, const Callback& cb, int32_t& id, bool local) {
    // Takes the message over, also when it fails, and sets nothing in it but the identifier;
    // addresses and contents must already be filled in.
    if (!msg) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    if (!take_id(id)) {
        Message::delete_message(msg);
        return false;
    }
    msg->id = id;
    return hand_over(msg, cb, local);
}

bool action_req(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& access, MessSync,
                const MessScope& scope, const Asn1Value& filter, const Asn1Value& action_type,
                const Asn1Value& action_info, const Callback& cb, int32_t& id, uint32_t, bool local,
                AddressClass dest_class, uint32_t dest_tag) {
    auto* m = new_request<ActionReq>(MessType::ActionReq);
    if (!m) return false;
    // The zero is overwritten by send_action_req, which takes the real identifier. The destination
    // is left out because the caller's is set below.
    header(m, 0, false);
    m->oc = oc;
    m->oi = oi;
    m->access = access;
    m->scope = scope;
    m->filter = filter;
    m->action_type = action_type;
    m->action_info = action_info;
    m->dst.aclass = static_cast<int32_t>(dest_class);
    m->dst.atag = static_cast<int32_t>(dest_tag);
    bool ok = false;
    bool failed;
    {
        // Lets the outcome be judged by the return value and by any exception raised on the way;
        // whatever the frame holds is then raised again for the caller.
        PMIException scope_frame;
        ok = send_action_req(m, cb, id, local);
        if (!ok) pobj_raise(new ResourceLimX());
        failed = static_cast<ExceptionValue>(scope_frame) != NoException;
        if (failed) pobj_reraise(scope_frame);
    }
    // An exception makes the call fail even if the message was handed over.
    return ok && !failed;
}

// --- the send forms ----------------------------------------------------------------

bool send_get_req(const Asn1Value& oc, const Asn1Value& oi, const Callback& cb,
                  const Asn1Value& attr_id_list, int32_t* id, const MessScope& scope,
                  const Asn1Value& filter, MessSync sync, const Asn1Value& access, uint32_t flags) {
    oamsvc_info.print("oamsvc: sending GET req message\n");
    // The reply is all that a get yields, so one without a callback is refused before an
    // identifier is used up.
    if (!cb) {
        cat_print(oamsvc_error, 388);
        pobj_raise(new InvalidX("%s", cat_text(388).c_str()));
        return false;
    }
    int32_t n = 0;
    bool ok = get_req(oc, oi, attr_id_list, scope, filter, access, sync, cb, n, flags, false);
    // Written on failure too. It is 0 when no identifier could be taken, and otherwise the one
    // used, though a failed request is not pending under it.
    if (id) *id = n;
    return ok;
}

bool send_set_req(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& modify_list,
                  const Callback& cb, int32_t* id, const MessScope& scope, const Asn1Value& filter,
                  MessSync sync, const Asn1Value& access, uint32_t flags) {
    oamsvc_info.print("oamsvc: sending SET req message\n");
    int32_t n = 0;
    bool ok = set_req(oc, oi, modify_list, scope, filter, access, sync, cb, n, flags, false);
    if (id) *id = n;
    return ok;
}

bool send_set_req_with_flags(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& modify_list,
                             uint32_t flags, const Callback& cb, int32_t* id,
                             const MessScope& scope, const Asn1Value& filter, MessSync sync,
                             const Asn1Value& access) {
    // Differs from send_set_req only in where the flags stand, so that they can be given without
    // spelling out the defaulted arguments.
    return send_set_req(oc, oi, modify_list, cb, id, scope, filter, sync, access, flags);
}

bool send_action_req(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& action_type,
                     const Asn1Value& action_info, const Callback& cb, int32_t* id,
                     const MessScope& scope, const Asn1Value& filter, MessSync sync,
                     const Asn1Value& access) {
    oamsvc_info.print("oamsvc: sending ACTION req message\n");
    int32_t n = 0;
    // Goes out on the connection to the DEF destination with the caller's access unchanged;
    // without a callback it is unconfirmed.
    bool ok = action_req(oc, oi, access, sync, scope, filter, action_type, action_info, cb, n, 0,
                         false, AddressClass::DEF, 0);
    if (id) *id = n;
    return ok;
}

bool send_create_req(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& attr_list,
                     const Callback& cb, int32_t* id, const Asn1Value& superior_oi,
                     const Asn1Value& reference_oi, const Asn1Value& access, uint32_t flags) {
    oamsvc_info.print("oamsvc: sending CREATE req message\n");
    int32_t n = 0;
    bool ok = create_req(oc, oi, superior_oi, reference_oi, attr_list, access, cb, n, flags, false);
    if (id) *id = n;
    return ok;
}

bool send_delete_req(const Asn1Value& oc, const Asn1Value& oi, const Callback& cb, int32_t* id,
                     const MessScope& scope, const Asn1Value& filter, MessSync sync,
                     const Asn1Value& access, uint32_t flags) {
    oamsvc_info.print("oamsvc: sending DELETE req message\n");
    int32_t n = 0;
    bool ok = del_req(oc, oi, scope, filter, access, sync, cb, n, flags, false);
    if (id) *id = n;
    return ok;
}

// --- event reports of the server's own objects ---------------------------------------

bool send_event_req(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& event_type,
                    const Asn1Value& event_info, const Asn1Value& event_time, const Callback& cb,
                    int32_t* id) {
    oamsvc_info.print("oamsvc: sending unconfirmed EVENT req message\n");
    // Event reports go out unconfirmed, so a callback would never be run; it is refused instead of
    // being ignored.
    if (cb) {
        cat_print(oamsvc_error, 389);
        pobj_raise(new InvalidX("%s", cat_text(389).c_str()));
        return false;
    }
    Asn1Value type;
    Oid klass;
    bool usable = false;
    try {
        // Copied because retag changes the value, and the caller's event type must keep its tag.
        type = event_type.copy();
        // The checks run in this order and stop at the first failure: both values present, the
        // type retagged to [6], the class decoded to an OID that is not empty. Exceptions count as
        // unusable.
        usable =
            event_type && oc && type.retag(TAG_CONT(6)) && oc.decode_oid(klass) && klass.size() > 0;
    } catch (ExceptionType* e) {
        delete e;
        usable = false;
    }
    if (!usable) {
        pobj_raise(new InvalidX("event type or object class"));
        return false;
    }
    Message* m = OamNotif::make_notif(type, oi, klass, event_info);
    if (!m) {
        cat_print(oamsvc_error, 390);
        pobj_raise(new InvalidX("%s", cat_text(390).c_str()));
        return false;
    }
    // Set only when given; otherwise the report keeps the time make_notif left in it.
    if (event_time) static_cast<EventReq*>(m)->event_time = event_time;
    // A report has no identifier that could be cancelled.
    if (id) *id = 0;
    bool issued = false;
    {
        // The report is the server's own: a failure to issue it is told here and goes
        // no further (the frame discards it).
        PMIException frame;
        try {
            issued = issue_evr(m);
        } catch (ExceptionType* e) {
            delete e;
            issued = false;
        }
    }
    if (!issued) {
        ++g_stats.evr_failed;
        cat_print(oam_error, 391);
        // When issuing fails the message was not taken over.
        Message::delete_message(m);
    }
    // True here means that the arguments made a valid report, not that it was issued; a failure to
    // issue shows only in the statistics and the printed text.
    return true;
}

// --- linked replies of an M-ACTION being served --------------------------------------

bool send_linked_action_resp(const Asn1Value& reply) {
    // The action being served is found through the current transaction, so this must be called
    // from within it; without one there is nothing to reply to.
    DataUnit xid = PxactTm::mgr().xid();
    if (!xid.size()) {
        pobj_raise(new InvalidX("xid"));
        return false;
    }
    PobjHandleImpl h(PuidImpl(xid, POBJ_TYPE_XACT));
    Pobject* o = h.obj();
    if (!o) {
        pobj_raise(new InvalidX("h.obj()"));
        return false;
    }
    auto* x = dynamic_cast<ActXact*>(o);
    // Each step of the path from transaction to activity to request may be missing or of another
    // kind, and then req ends up null.
    auto* act = x && x->desc ? dynamic_cast<OamActivity*>(x->desc->act) : nullptr;
    auto* req = act ? dynamic_cast<ActionReq*>(act->request) : nullptr;
    // False without an exception: an unconfirmed action, or a request that is no action, simply
    // takes no linked replies.
    if (!req || req->mode != CONFIRMED) return false;

    auto* res = static_cast<ActionRes*>(Message::new_message(MessType::ActionRes));
    if (!res) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    // The reply goes the way the request came, so the addresses are swapped, and the request's
    // identifier is kept for the sender to match it by.
    res->src = req->dst;
    res->dst = req->src;
    res->id = req->id;
    res->oc = req->oc;
    res->oi = req->oi;
    res->action_type = req->action_type;
    res->action_reply = reply;
    // Keeps the request open at the receiver: op_callback leaves its entry in the table until a
    // reply without this mark comes.
    res->linked = true;
    if (oamsvc_info.is_on()) {
        oamsvc_info.print("%s\n", std::string(62, '*').c_str());
        oamsvc_info.print("oamsvc: sending linked ACTION resp message...\n");
        res->print(oamsvc_info);
    }

    auto* mgmnt = dynamic_cast<OamMgmntActivity*>(act);
    if (!mgmnt) {
        // A request of the server's own: its replies are collected by its activity.
        act->process(res);
        ++g_stats.linked_sent;
        return true;
    }
    bool sent = false;
    // A manager that has gone away has no access point to send on any more.
    if (mgmnt->attached && mgmnt->sap) {
        try {
            sent = mgmnt->sap->send(res, kNoBlock);
        } catch (ExceptionType* e) {
            delete e;
            sent = false;
        }
    }
    // Reached both when the manager is gone and when the send was refused. The reply is deleted
    // and the caller gets false without an exception.
    if (!sent) {
        cat_print(oam_error, 715);
        Message::delete_message(res);
        return false;
    }
    ++g_stats.linked_sent;
    return true;
}
