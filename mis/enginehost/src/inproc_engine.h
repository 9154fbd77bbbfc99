// The engine in this process behind a recording service access point: requests go in
// the way the CMIS port hands them over, replies are kept in the order they were sent.
// For the fuzz target and the benchmark.
//
//   InProcEngine& e = InProcEngine::get();   // start-up levels 2 and 3, objects
//   e.submit(request);                       // taken over
//   e.drain();                               // runs the engine until it is idle
//   e.sap.kept                               // the replies, in order
#pragma once

#include <string>
#include <vector>

#include "engine_host.h"
#include "inproc_requests.h"

class InProcEngine : public InProcRequests {
  public:
    // One per process: the start-up steps run once (with the ASN.1 modules of the
    // standards unless VX_ASN1_MODULE_DIR names others). `extra` more objects n0... under the
    // system (only the first call's count counts).
    static InProcEngine& get(long extra = 0);

    // submit, drain, sap and ace (the installed access-control engine, which permits at
    // first): InProcRequests.
    OamTree* tree = nullptr;
    HostModel* model = nullptr;
    std::string failure;  // why the start-up failed; empty when it did not
};
