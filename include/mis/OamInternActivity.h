// Requests the server makes on its own objects (the reference-object read of an M-CREATE,
// the deletion of the subordinates of an M-DELETE): an internal activity runs the request
// under a descriptor of the caller's activity and keeps every reply of the request, in
// order, for the caller to read when its completion callback runs.
//
//   auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
//   ...
//   if (!oam_internal_request(g, my_desc, BOND_ATOMIC, Callback(&Me::done_get, this)))
//       ...   // refused for lack of resources (ResourceLimX raised); g is still ours
//   // done_get(me, ActivityResult* r): static_cast<OamInternActivity*>(r->act)->replies
//
// With bond BOND_ATOMIC the request's changes join the caller's atomic group: they commit
// or abort together with the caller's own. The activity therefore lives until the
// caller's activity is destroyed (it is one of its sub-activities), not just until the
// replies are read. Single-threaded.
#pragma once

#include "mis/OamActivity.h"

class OamInternActivity : public OamActivity {
  public:
    OamInternActivity(Message* request, ActXactDesc* sup, ActXactBond bond,
                      const Callback& completion);
    ~OamInternActivity() override;
    const char* name() override { return "OAM Internal Request"; }
    // Keeps the reply (with the request's invoke id) in `replies`.
    void process(Message* m) override;
    // Nothing to cancel: answers status 2 at once.
    bool cancel(long message_id, bool (*match)(OamActivity*, OamActivity*),
                const Callback& cb) override;

    MessageQueue replies;  // owned
};

// Runs `m` (owned from then on when true is answered) as an internal activity under
// `sup` with that bond; `done` receives an ActivityResult when it has finished. False,
// with ResourceLimX raised and `m` still the caller's, when it could not start.
bool oam_internal_request(Message* m, ActXactDesc* sup, ActXactBond bond, const Callback& done);
