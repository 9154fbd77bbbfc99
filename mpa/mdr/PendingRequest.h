// The pending-request queue of the metadata repository server.
//
// Every CMIS request that the front end accepts becomes a PendingRequest in one
// process-wide queue, in arrival order. The queue starts each request, selects the one
// managed object by scope, dispatches the operation by message type and sends the
// replies: plain for a base-object scope, linked and then the empty final reply for wider
// scopes (held back until the end under atomic synchronisation). A request ends in its
// destructor, which sends what is still due; it is destroyed exactly once, by the queue
// walk, by its completion or by a cancel.
#pragma once

#include <cstdint>

#include "pmi/Callback.h"
#include "pmi/DebugI18n.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/Queue.h"

class MdrObjImpl;

// One reply held back for an atomic multi-object request; owns its message.
class RespQElement : public QueueElem {
  public:
    explicit RespQElement(MessagePtr m) : msg(std::move(m)) {}
    MessagePtr msg;
};
VX_DECLARE_QUEUE(RespQElement);

class PendingRequest : public QueueElem {
  public:
    enum State { QUEUED = 0, STARTING = 1, STARTED = 2, COMPLETED_IN_START = 3 };

    // Takes the request over and appends itself to the queue.
    PendingRequest(MessagePtr req, MessageSAP* sap);
    virtual ~PendingRequest();
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;

    // Starts every queued request that has not been started.
    static void service_req_q();
    // M-CANCEL-GET: `get_id` is the id of the M-GET to cancel (as the adapter library
    // hands it over), `cancel` the cancel request, answered on `sap` and freed by the
    // caller. A queued get ends with OpCancelled and the canceller gets CancelGetRes;
    // otherwise the canceller gets NoSuchMessageId.
    static void cancel_pending_request(int32_t get_id, const Message* cancel, MessageSAP* sap);
    // Requests in the queue.
    static int queued();

    bool start_req(const Callback& cb);
    bool build_list();
    bool build_list_base_object();
    bool operation_start(ObjReqMess* req, MdrObjImpl* obj);
    bool do_create_req();

    bool get_done(MdrObjImpl* obj);
    bool set_done(MdrObjImpl* obj);
    bool del_done(MdrObjImpl* obj);
    bool cr_done(MdrObjImpl* obj);
    bool action_done(MdrObjImpl* obj);

    // Addresses one reply as an answer to this request and sends it.
    bool send_resp(MessagePtr reply, const Asn1Value& err_info);
    static void req_done(void* request, void*);

    int32_t get_id() const { return id; }
    ObjReqMess* get_orig_message() const { return orig_message.get() ? static_cast<ObjReqMess*>(orig_message.get()) : nullptr; }
    Asn1Value get_filter() const;
    MessageSAP* get_sap() const { return sap; }
    const Callback& get_done_cb() const { return done_cb; }

  private:
    template <class Take>
    bool done_with(MdrObjImpl* obj, Take take);
    bool is_multi_object() const;

    MessageSAP* sap;
    MessagePtr orig_message;
    int32_t id;
    bool group_failed = false;
    bool cancelled = false;
    bool error_pending = false;
    MessType error_type = MessType::ProcessFailure;
    Callback done_cb;
    int32_t started_count = 0;
    int32_t outstanding_count = 0;
    int32_t state = QUEUED;
    RespQElementQueue responses{kQueueUnlocked};
};
VX_DECLARE_QUEUE(PendingRequest);

extern DebugI18n mdr_server_debug;
