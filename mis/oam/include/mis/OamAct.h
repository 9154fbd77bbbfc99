// OAM activities: the activity that carries one CMIS request the server serves. It owns
// the request, keeps the top-level access decision and the message to send last (the
// empty final response of a scoped request or the error that replaced the result), and
// turns each finished descriptor into replies: linked replies, then the object's result.
// How a reply leaves the process is the concrete activity's `process`.
//
//   class MyActivity : public OamActivity {
//       using OamActivity::OamActivity;
//       void process(Message* m) override { send(m); }          // takes m over
//       bool cancel(long, bool (*)(OamActivity*, OamActivity*), const Callback&) override;
//   };
//
// Every step of an OAM activity that leaves replies derives from OamActXact; its
// descriptor is an OamActXactDesc.
//
// Errors are replies: bad_news (or Operr_bad_news, from an error record) makes the error
// reply of a descriptor, fatal makes one error the answer of the whole activity.
// Single-threaded.
#pragma once

#include <atomic>
#include <cstdint>

#include "ace/ACE.h"
#include "mis/Activity.h"
#include "mis/OamLock.h"
#include "pmi/Debug.h"
#include "pmi/Message.h"

class OamActivity;

// Handles on transactions, in order.
class PobjHandleQueue : public TypedQueue<PobjHandle> {
  public:
    PobjHandleQueue() = default;
    explicit PobjHandleQueue(QueueUnlocked u) : TypedQueue<PobjHandle>(u) {}
};

// Traces of access-control decisions (both off at start).
extern Debug access_debug;
extern Debug access_error;

// A descriptor whose object leaves replies: linked replies, then its result.
class OamActXactDesc final : public ActXactDesc {
  public:
    OamActXactDesc(Activity& act, ActXactDesc* sup, ActXactBond bond, ActXact* xact);
    ~OamActXactDesc() override;
    void* result() override { return res; }

    Asn1Value oc;          // class for the replies: [0] OBJECT IDENTIFIER
    Asn1Value oi;          // instance for the replies
    Message* res;          // the object's result or error reply (owned)
    // Linked replies, sent in order before the result (owned).
    MessageQueue replies{kQueueUnlocked};
    unsigned char selected;
};

enum OamActXactType { OAM_XACT_NO_REPLIES = 0, OAM_XACT_REPLIES = 1 };

// A step of an OAM activity.
class OamActXact : public ActXact {
  public:
    explicit OamActXact(ActXactDesc& d);
    ~OamActXact() override;
    virtual OamActXactType type() = 0;
    // The activity has failed with an error of that type: give up what is pending.
    virtual void cancel(MessType t);

    // Registers this step in its activity's cancel list; `cancel_data` (null on entry)
    // receives the handle. False with ResourceLimX on allocation failure.
    bool add_cancel(PobjHandle*& cancel_data);
    // Removes and deletes that handle; nulls it.
    bool delete_cancel(PobjHandle*& cancel_data);
};

class OamActivity : public Activity {
  public:
    // A top-level activity; `done` (by default: destroy the activity) runs when it ends.
    explicit OamActivity(Message* request,
                         const Callback& completion = Callback(&OamActivity::destroy_done,
                                                               nullptr));
    // A sub-activity under `sup`, a descriptor of `parent`.
    OamActivity(Message* request, Activity& parent, ActXactDesc* sup, ActXactBond bond,
                const Callback& completion);
    ~OamActivity() override;

    // Error reply of that type for the object of `d` (or of the request when d is null);
    // null when it cannot be made (the reason is recorded).
    virtual Message* bad_news(MessType t, OamActXactDesc* d);
    // Error reply of an operation error record; deletes e.
    virtual Message* Operr_bad_news(Operr* e, OamActXactDesc* d);
    // The request fails: m (owned; may be null) replaces the result. The first error is
    // kept unless `replace`.
    virtual void fatal(Message* m, bool replace, bool first);
    void fatal() override { fatal(nullptr, false, false); }
    // Emits one reply; takes m over.
    virtual void process(Message* m) = 0;
    // resp holds an error.
    virtual bool error();
    // Cancels the get of that message id if `match` accepts it (M-CANCEL-GET).
    virtual bool cancel(long message_id, bool (*match)(OamActivity*, OamActivity*),
                        const Callback& cb) = 0;

    void done(ActXactDesc* d) override;
    void dispatch(const Puid&, Pobjmsg*, Pobjmsg**) override {}
    void* schema() override { return nullptr; }

    // The completion that destroys the activity (argument: ActivityResult).
    static void destroy_done(void* unused, void* result);

    unsigned char linked;
    unsigned char confirmed;
    Message* resp;
    PobjHandleQueue cancel_list{kQueueUnlocked};
    Message* request;
    ACEDecision decision;
    // The requester's access-control data and context, for per-object checks.
    Asn1Value access_data;
    ACEContext access_context;

  private:
    void init_flags();
};

// Gives a reply the request's id and the request's two addresses swapped.
void oam_reply_header(Message* reply, const Message* request);

// The "OamXactStats" record (59 counters, in this order).
enum OamXactStatCounter : unsigned long {
    OX_A_ACT,
    OX_A_MGMNTACT,
    OX_A_INTERNACT,
    OX_A_DESC,
    OX_A_XACT,
    OX_A_REQXACT,
    OX_A_OBJXACT,
    OX_A_LOOKUP,
    OX_A_HREF,
    OX_AX_CANCEL,
    OX_T_ACT,
    OX_T_MGMNTACT,
    OX_T_INTERNACT,
    OX_T_DESC,
    OX_T_XACT,
    OX_T_REQXACT,
    OX_T_OBJXACT,
    OX_T_LOOKUP,
    OX_T_HREF,
    OX_REQ_EVR,
    OX_REQ_GET,
    OX_REQ_SET,
    OX_REQ_ACTION,
    OX_REQ_CREATE,
    OX_REQ_DELETE,
    OX_REQ_CGT,
    OX_REQ_UNKNOWN,
    OX_RQS_ERROR,
    OX_RQS_DELETED,
    OX_RX_ACCESS,
    OX_RX_NOMATCH,
    OX_RX_FILTER,
    OX_RX_RESOURCE,
    OX_RX_PROCESS,
    OX_RX_DELMOI,
    OX_RXX_PRECOMMIT,
    OX_RXX_COMMIT,
    OX_RXX_ABORT,
    OX_OX_PERFORM,
    OX_OX_REQMESS,
    OX_OX_OBJREQMESS,
    OX_OX_SCOPEREQMESS,
    OX_OX_BUILDACT,
    OX_OX_BUILDACTERR,
    OX_OX_BUILDXACT,
    OX_OXX_PRECOMMIT,
    OX_OXX_COMMIT,
    OX_OXX_ABORT,
    OX_OXL_LOCAL,
    OX_OXL_FORWARD,
    OX_OXL_REMOTE,
    OX_OXL_DONE,
    OX_OXL_CONFLICT,
    OX_OXL_ERROR,
    OX_OXLX_CB,
    OX_OXLX_HERR,
    OX_OXLX_DECODEERR,
    OX_AX_DONE,
    OX_AX_BADNEWS,
    OX_OXL_FILTERED,  // objects a scoped get's filter passed over at once
    OX_NCOUNTERS
};
Pstatistic& oamxact_stats();
// The record's counters, one array in position order (a request bumps them a few dozen
// times).
std::atomic<unsigned long>* oamxact_counters();
inline void oamxact_count(unsigned long c) {
    ++oamxact_counters()[c];
}
inline void oamxact_down(unsigned long c) {
    --oamxact_counters()[c];
}

// Registers the statistics node "oamxact" (the start-up step "OAM Transaction"); false
// with the failure raised.
bool oamxact_init();
