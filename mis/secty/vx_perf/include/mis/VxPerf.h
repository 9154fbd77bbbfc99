// The performance module: the test classes of the document "VX GMI" that time the
// server's own request path (the debug port's "oam" performance node is their client).
//
//   vxPerfTestVolatile   1.3.6.1.4.1.32473.2.2.2.1.3.8, values in memory ("volatile-attr";
//                        "autogrname" accepts its bindings on M-CREATE and names an
//                        instance created without a name)
//   vxPerfTestPersistent 1.3.6.1.4.1.32473.2.2.2.1.3.9, instances, values and children in
//                        the object store ("persist-attr", "persist-contain",
//                        "persist-instance")
//
// Both derive from vxPerfTestBase and carry vxPerfID (naming), vxPerfSingleAttribute,
// vxPerfMultiAttribute and the action vxPerfAction, which is answered by its check with
// the argument as the reply. The definitions (classes, package, attributes, action and
// the bindings .6.8 under the system and .6.9 under vxPerfTestBase) come from the
// metadata repository (mpa/mdr/documents/vx-gmi-perf.gdmo, fetched from the repository
// server on composition); the module enters its secretaries and class implementations,
// composes both classes and installs both bindings. The top attributes go to the
// standard "topAttrSecty". Single-threaded.
#pragma once

#include "mis/Repository.h"

inline constexpr const char* VX_PERF_DOC = "VX GMI";
inline constexpr const char* VX_PERF_ARC = "1.3.6.1.4.1.32473.2.2.2.1";

// The start-up step "vxPerf object" (level 7): 1 when done (again, a second call), 0 with
// the reason as the current exception.
char PerfInitialize(void*);

// The same as a bool, for programs that run the step themselves.
bool vx_perf_load();
