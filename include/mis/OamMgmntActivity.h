// The activity of one CMIS request from a manager: it keeps the request and the message
// access point it came on, sends every reply back there, answers M-CANCEL-GET for the
// activities of the same access point and is cut off when the association goes away.
//
//   auto* act = new OamMgmntActivity(req, sap);   // takes the request over
//   OamMgmntActivity::detach(sap);                // the peer went away: no more replies
//
// Single-threaded (scheduler thread).
#pragma once

#include <cstdint>

#include "mis/CheckData.h"
#include "mis/OamActivity.h"
#include "pmi/MessageSAP.h"

class OamMgmntActRef;

// Counters of the manager activities.
struct OamMgmntStats {
    uint32_t t_xact = 0, t_ref = 0, t_sap = 0, a_xact = 0, a_ref = 0, a_sap = 0;
    uint32_t c_detach = 0, c_cancel = 0, det_notfound = 0, can_notfound = 0, can_miss = 0,
             can_rsrcerr = 0;
};
OamMgmntStats& oam_mgmnt_stats();

class OamMgmntActivity : public OamActivity {
  public:
    // Takes `req` over. When the access point cannot be recorded, ResourceLimX is left
    // as the current exception.
    OamMgmntActivity(Message* req, MessageSAP& sap);
    ~OamMgmntActivity() override;

    const char* name() override { return "OAM Management Request"; }
    void process(Message* reply) override;
    // Answers `cont` with a CheckData: status 2 (done; the matching gets, if any, were
    // cancelled) or 3 (the access point is unknown; `message` is the
    // no-such-message-id reply, owned by the receiver).
    bool cancel(long msgid, bool (*match)(OamActivity*, OamActivity*),
                const Callback& cont) override;
    // Cuts off every activity of that access point: each ends and sends nothing more.
    static void detach(MessageSAP& sap);
    // Live access point records (for tests).
    static size_t sap_records();

    OamMgmntActRef* ref = nullptr;
    unsigned char attached = 1;
    MessageSAP* sap;
};
