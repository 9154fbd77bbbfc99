// The engine host: a process that serves the request engine on a real CMIS port, for
// the tests and benchmarks that reach the engine from outside the process. It runs the
// start-up levels, stands up the fixture tree with the test class of host_model.h,
// opens the CMIS port and dispatches.
//
// The objects it serves, below the system (systemId "sys"):
//
//   a (count 1)
//     b (count 2)
//     c (count 3)
//   d (count 4)
//   n0 ... n<extra-1> (count = their number), for the benchmark
#pragma once

#include <cstdint>
#include <string>

#include "Mpa.h"
#include "host_model.h"
#include "pmi/MessageSAP.h"

// The names of the objects every host serves, below the system, in creation order, with
// their superiors ("" for the system).
struct HostObject {
    const char* name;
    const char* superior;
    long count;
};
extern const HostObject kHostObjects[];

// Builds the served objects into the model; `extra` more instances n0... under the
// system.
void host_populate(HostModel& model, long extra);

// Runs every start-up level with the page-file directory `data_dir` (made when only its
// last level is missing; every store of the platform and of stored objects lives there);
// false with the reason in `why`.
bool host_start_up(const char* data_dir, std::string& why);

// Opens the server's CMIS port on `port` (0: a free one) through the access point, which
// hands every request that arrives to the engine; null with the reason in `why` when the
// port cannot be opened.
MessageSAP* host_open_port(uint16_t port, std::string& why);
