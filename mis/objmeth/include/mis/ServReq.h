// Requests the server sends itself: object-class code acting as a manager reads,
// changes, creates and deletes other managed objects, invokes actions on them and
// reports events of its own objects.
//
//   int32_t id;
//   if (!set_req(oc, oi, mods, MessScope(), Asn1Value(), Asn1Value(), BEST_EFFORT,
//                Callback(&MyClass::set_done, me), id, 0, false))
//       ...;                                   // the current exception tells why
//   // MyClass::set_done(me, Message* reply): called once per reply (linked replies
//   // first), posted from the scheduler; the reply belongs to it. A null reply means no
//   // (further) reply can be had: the request is over.
//
// Requests go out on `raw_sap`, the server's client connection to the management
// information server, or, with `local` true, to the server's own access point. A
// confirmed request keeps its callback in a table keyed by the message identifier (an
// Op_req) until its final reply, a failed send, Cancel_Op, or the detach of raw_sap.
// An empty callback makes set, create, delete and action requests unconfirmed; they keep
// no entry. Requests that carry no access-control value get the value of the setting
// VX_SERVER_REQUEST_ACCESS (see server_request_access). Traces never show access values.
//
// Single-threaded (the server's scheduler). Reply callbacks are always posted, never run
// inside the sending call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pmi/Asn1Value.h"
#include "pmi/Callback.h"
#include "pmi/Debug.h"
#include "pmi/HashTable.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
// raw_sap, the server's client connection (declared once, beside its definition): every
// request built here takes its identifier from it. Null until the connection step has
// set it up (builders then fail with NoSuchX).
#include "mis/ZuzVxm.h"

// Makes `sap` (may be null) the connection requests go out on, and hooks its detach
// callback (keeping the one it had, which runs afterwards) so that a detach ends every
// pending request sent on it. The previous connection, if any, is unhooked and its
// pending requests end as on a detach.
void set_raw_sap(MessageSAP* sap);

// Trace lines of the server's requests (off at start) and the refusals of the send forms
// (on at start), both on standard error.
extern Debug oamsvc_info;
extern DebugError oamsvc_error;

// Names of the request kinds by message type 0 to 6, used in the error texts.
extern const char* const serv_type[7];

// The access-control value put into set, create and delete requests that carry none:
// an OCTET STRING holding the setting VX_SERVER_REQUEST_ACCESS, "yzabzjhj" when unset or
// blank. Peers may look for this value, so the default stays.
Asn1Value server_request_access();

// The local path: how a request reaches the server's own access point, and where the
// replies of a finished local request are found. `receive` takes the message over in
// every case; when it answers true it runs `done` (once) when the request has been
// served, with a record that `replies` turns into the queue of its replies, in order;
// `finished` then lets go of the record. False (with the reason current) when the
// request could not be started. The default runs the request as an internal activity
// under the current transaction, so local requests are made from inside one.
struct LocalAccessPoint {
    bool (*receive)(Message* m, const Callback& done);
    MessageQueue* (*replies)(void* record);
    void (*finished)(void* record);
};
// Installs `ap` (null: the server's own access point) and answers the one before.
const LocalAccessPoint* set_local_access_point(const LocalAccessPoint* ap);

// One pending confirmed request sent by the server.
class Op_req;
struct OpIdKeyOps {
    // The identifier modulo 2048, keeping its sign.
    static uint32_t hash(int32_t* id);
    // 0 when equal, -1 or 1 by numeric order.
    static int cmp(void* a, void* b);
};
VX_DECLARE_HASH(MessIdOp_req_hash, int32_t, Op_req, OpIdKeyOps);

class Op_req {
  public:
    // Enters itself in p_op_list (created on first use). An entry already there under
    // the same identifier (the counter went round while it waited) is ended first: its
    // callback is posted with null.
    Op_req(const Callback& cb, int32_t id, MessType type, bool local);
    // Leaves p_op_list.
    ~Op_req();
    Op_req(const Op_req&) = delete;
    Op_req& operator=(const Op_req&) = delete;

    // The pending request of that identifier, or null.
    static Op_req* find(int32_t id);
    static size_t pending();

    // Where the replies of a request arrive (user data: the identifier; call argument:
    // the SAP's response handle, or the local access point's record).
    static void op_callback(void* id, void* handle);
    // Where a request handed to the local access point ends (user data: the identifier;
    // call argument: the access point's record of the request).
    static void local_done(void* id, void* record);

    // raw_sap went away: every pending request sent on it gets its callback posted with
    // null and is forgotten. Requests to the local access point go on.
    static void detach();

    int32_t op_id;
    MessType type;
    Callback callback;
    bool local;

    static MessIdOp_req_hash* p_op_list;
};

// Counters of the server's requests.
struct ServerReqStats {
    uint64_t confirmed = 0;    // confirmed requests handed over
    uint64_t unconfirmed = 0;  // unconfirmed requests handed over
    uint64_t refused = 0;      // hand-overs refused (send or local access point)
    uint64_t replies = 0;      // replies delivered to callbacks
    uint64_t dropped = 0;      // replies that found no pending request
    uint64_t detached = 0;     // pending requests ended by a detach
    uint64_t evr_failed = 0;   // event reports that could not be issued
    uint64_t linked_sent = 0;  // linked action replies sent
};
ServerReqStats& server_req_stats();

// --- builders ----------------------------------------------------------------------
// Each answers true when the request was handed over and passes the message identifier
// back through `id`; false leaves the reason as the current exception (NoSuchX for a
// refused hand-over, ResourceLimX when memory runs out). `flags` are the request flags
// (ReqMess); a sync argument of get, delete and action is accepted and not used.

bool get_req(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& attr_id_list,
             const MessScope& scope, const Asn1Value& filter, const Asn1Value& access,
             MessSync sync, const Callback& cb, int32_t& id, uint32_t flags, bool local);
bool set_req(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& modify_list,
             const MessScope& scope, const Asn1Value& filter, const Asn1Value& access,
             MessSync sync, const Callback& cb, int32_t& id, uint32_t flags, bool local);
bool create_req(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& superior_oi,
                const Asn1Value& reference_oi, const Asn1Value& attr_list, const Asn1Value& access,
                const Callback& cb, int32_t& id, uint32_t flags, bool local);
bool del_req(const Asn1Value& oc, const Asn1Value& oi, const MessScope& scope,
             const Asn1Value& filter, const Asn1Value& access, MessSync sync, const Callback& cb,
             int32_t& id, uint32_t flags, bool local);
bool action_req(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& access, MessSync sync,
                const MessScope& scope, const Asn1Value& filter, const Asn1Value& action_type,
                const Asn1Value& action_info, const Callback& cb, int32_t& id, uint32_t flags,
                bool local, AddressClass dest_class, uint32_t dest_tag);
// The sending half of action_req for a message the caller built; takes it over.
bool send_action_req(ActionReq* msg, const Callback& cb, int32_t& id, bool local);

// The two hand-overs of a built request; both take the message over in every case.
bool send_confirmed(MessType type, Message* msg, bool local, const Callback& cb);
bool send_unconfirmed(MessType type, Message* msg);

// Forms for callers that need neither the local path nor (mostly) flags; `id` may be
// null. Each writes its trace line on oamsvc_info.
bool send_get_req(const Asn1Value& oc, const Asn1Value& oi, const Callback& cb,
                  const Asn1Value& attr_id_list, int32_t* id, const MessScope& scope,
                  const Asn1Value& filter, MessSync sync, const Asn1Value& access,
                  uint32_t flags = 0);
bool send_set_req(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& modify_list,
                  const Callback& cb, int32_t* id, const MessScope& scope, const Asn1Value& filter,
                  MessSync sync, const Asn1Value& access, uint32_t flags = 0);
bool send_set_req_with_flags(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& modify_list,
                             uint32_t flags, const Callback& cb, int32_t* id,
                             const MessScope& scope, const Asn1Value& filter, MessSync sync,
                             const Asn1Value& access);
bool send_action_req(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& action_type,
                     const Asn1Value& action_info, const Callback& cb, int32_t* id,
                     const MessScope& scope, const Asn1Value& filter, MessSync sync,
                     const Asn1Value& access);
bool send_create_req(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& attr_list,
                     const Callback& cb, int32_t* id, const Asn1Value& superior_oi,
                     const Asn1Value& reference_oi, const Asn1Value& access, uint32_t flags = 0);
bool send_delete_req(const Asn1Value& oc, const Asn1Value& oi, const Callback& cb, int32_t* id,
                     const MessScope& scope, const Asn1Value& filter, MessSync sync,
                     const Asn1Value& access, uint32_t flags = 0);

// Forgets the pending request `id`; a reply that arrives later is dropped. False when
// none is pending.
bool Cancel_Op(int32_t id);

// Issues an unconfirmed event report of one of the server's own objects: `oc` is the
// class ([0] OBJECT IDENTIFIER or a plain one), `oi` its [2] distinguished name,
// `event_type` the event type OID (given the [6] tag here), `event_time` optional. A
// callback with a function is refused (false): these reports are never confirmed. Once
// the report is built the answer is true, even when it could not be issued (that is
// counted in evr_failed and written on oam_error).
bool send_event_req(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& event_type,
                    const Asn1Value& event_info, const Asn1Value& event_time, const Callback& cb,
                    int32_t* id);

// Sends one linked reply, carrying `reply`, of the confirmed M-ACTION that the current
// transaction is serving. False outside a transaction ("xid"), when the transaction is
// not serving a confirmed M-ACTION, or when the reply cannot be sent (its manager has
// gone). The final reply is the request engine's.
bool send_linked_action_resp(const Asn1Value& reply);

