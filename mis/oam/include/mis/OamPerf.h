// The "oam" node of the debug port's "perf" command: measures CMIS work of the object
// server on the test classes of the performance module ("VX GMI": vxPerfTestPersistent,
// vxPerfTestVolatile) and what it costs in backing-store activity, plus the cost of
// copying a request and of allocating memory.
//
//   perf [-c N] oam [getsys]                           M-GET of the system object
//   perf [-c N] oam pcreate|vcreate [mode [fan-out [levels [name ["single" [value]]]]]]
//   perf [-c N] oam pbget|vbget|psget|vsget|pset|vset|paction|vaction
//                                    [mode [fan-out [levels [name [per-object]]]]]
//   perf [-c N] oam pdelete|vdelete [mode [fan-out [levels [name]]]]
//   perf [-c N] oam pset-test|vset-test ["mv"|"s"],  paction-test|vaction-test
//   perf [-c N] oam getmalloc [release|enqueue|drop]
//   perf [-c N] oam malloc release|enqueue|drop size[,size...]
//
// mode is "calloam" (send, the default) or "null" (build only). The objects of
// iteration i of a tree test are named "<name><i>.<index>" on every level, so tests run
// with the same words work on the same trees.
//
// Requests leave on the server's own CMIS SAP (oam_sap) addressed to the server's own
// port, so they travel the whole way a manager's request does and their replies come
// back on oam_sap. Everything runs on the scheduler thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pmi/Asn1Value.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/Oid.h"
#include "pmi/PerfCommand.h"

// The node handler (user data: the node, argument: the DbgPerfArgv).
void OamPerf_dispatch(void* context, void* argv);

// The measurement of every CMIS test: times, then the four backing-store records.
class OamCmipTestDelta : public ArrayPerfDelta {
  public:
    OamCmipTestDelta();
    static PerfDelta* new_delta(DbgPerfArgv* argv);
};

// A tree of test objects walked level by level: fan-out objects on level 0, each with
// fan-out children, levels deep. Direction 1 visits the top level first, 0 the deepest.
class OamCmipPerfData : public DbgPerfData {
  public:
    OamCmipPerfData(Action a, DbgPerfArgv* command, uint32_t fanout, uint32_t levels, char mode,
                    char direction);

    // The local distinguished name of the object at the current position; then the
    // position advances. False (nothing advanced) when the name cannot be built.
    bool get_oi(Asn1Value& oi);
    void count_down();
    void count_up();
    // True once the walk has passed its last object; the position is then reset.
    bool final_depth();
    // 1 in the first iteration of the command.
    long iteration() const;

    uint32_t fanout;
    uint32_t levels;
    int32_t cur_level;
    std::vector<uint32_t> position;
    char direction;
    DbgPerfArgv* command;
    Oid oid;           // the naming attribute
    std::string name;  // name prefix of the objects
    char mode;         // 1 send, 0 build only
};

// Longest name word a tree test takes.
constexpr size_t OAM_PERF_NAME_MAX = 64;

// The start-up step that registers the node ("OAM Performance Monitor", level 3).
bool OamPerfInit_run();
