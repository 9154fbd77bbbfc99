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
#include <vector>

#include "mis/CheckData.h"
#include "mis/OamAct.h"
#include "pmi/MessageSAP.h"
#include "pmi/Pstatistic.h"

class OamMgmntActRef;

// The "OamMgmntStats" record of the manager activities, in this order.
enum OamMgmntStatCounter : unsigned long {
    OM_T_XACT,
    OM_T_REF,
    OM_T_SAP,
    OM_A_XACT,
    OM_A_REF,
    OM_A_SAP,
    OM_C_DETACH,
    OM_C_CANCEL,
    OM_DET_NOTFOUND,
    OM_CAN_NOTFOUND,
    OM_CAN_MISS,
    OM_CAN_RSRCERR,
    OM_NCOUNTERS
};
Pstatistic& oam_mgmnt_stats();

class OamMgmntActivity : public OamActivity {
  public:
    // Takes `req` over. When the access point cannot be recorded, ResourceLimX is left
    // as the current exception.
    OamMgmntActivity(Message* req, MessageSAP& sap);
    ~OamMgmntActivity() override;

    const char* name() override { return "OAM Management Request"; }
    void process(Message* reply) override;
    // The association of the CMIS port the replies go to has output waiting past its
    // bound (libvxmpa's mpa_output_held).
    bool output_held(const Callback& resume) override;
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
    // Its last reply (one not linked to more) is made: a cancel-get no longer finds it,
    // whatever part of its teardown is still to come.
    bool answered = false;
    MessageSAP* sap;

  private:
    std::vector<Callback> output_waits_;  // given to the port, taken back at the end
};
