// Requests handed to the request engine of this process the way the CMIS port hands them
// over, behind a recording service access point that keeps the replies in the order they
// were sent; for the fuzz targets and benchmarks that run the engine without a transport.
// Whatever stood the engine up (its start-up levels, its objects) is the caller's.
//
//   InProcRequests r;
//   r.permit_all();        // an access-control engine that permits everything
//   r.submit(request);     // taken over
//   r.drain();             // runs the engine until it is idle
//   r.sap.kept             // the replies, in order
#pragma once

#include "ace/ACE.h"
#include "mis/OamAp.h"
#include "pmi/Scheduler.h"
#include "recording_sap.h"

class InProcRequests {
  public:
    void submit(Message* request) { OamAp::receive_req(request, sap); }

    // Runs posted work until none is left (bounded); true when the engine went idle.
    bool drain(int max_passes = 100000) {
        for (int i = 0; i < max_passes; ++i) {
            if (sched_q.size() == 0) return true;
            dispatch_recursive(0);
        }
        return sched_q.size() == 0;
    }

    // Installs an access-control engine whose policy permits every request (kept for the
    // life of the process).
    void permit_all() {
        ace = new ACE(ace_policy::fixed(ACE_PERMIT));
        MisAccessControl::SetAce(ace);
    }

    RecordingSap sap;
    ACE* ace = nullptr;  // the installed access-control engine, once permit_all ran
};
