// The performance module: the object classes that the debug port's "oam" performance
// node creates, reads, sets, acts on and deletes (document "VX GMI"). Until the
// object-class modules exist, a server program links this library; its start-up step
// "vxPerf object" (level 4, after "Persistence" and "Volatile") enters the definitions,
// composes the classes and installs their name bindings.
//
// Registrations, under 1.3.6.1.4.1.32473.2.2.2.1:
//
//   .3.7  vxPerfTestBase        derived from X.721 top; package vxPerfTestPackage
//   .3.8  vxPerfTestVolatile    derived from vxPerfTestBase; values in memory
//                               ("volatile-attr"), plain instances; "autogrname" as
//                               its instance secretary accepts its bindings on
//                               M-CREATE and names an instance created without a name
//   .3.9  vxPerfTestPersistent  derived from vxPerfTestBase; values, children and
//                               instances on the page files ("persist-attr",
//                               "persist-contain", "persist-instance"); created without
//                               a name, an instance is named "AUTOG_..." ("autogrname")
//   .4.1  vxPerfTestPackage     vxPerfID (GET), vxPerfSingleAttribute (GET, REPLACE,
//                               default the empty string),
//                               vxPerfAction
//   .7.101 vxPerfID             the naming attribute, GraphicString (which takes the "_"
//                               of automatic names)
//   .7.102 vxPerfSingleAttribute GraphicString (.7.1 and .7.2 are vxApplicationID and
//                               vxSpecialEvents of the same document)
//   .9.1  vxPerfAction          replies with its argument (GraphicString)
//   .6.8  binding under the X.721 system (2.9.3.2.3.13), .6.9 under vxPerfTestBase;
//         both for the base class and its subclasses, create and delete
//   .20.n secretary definitions of the module, .21.n class implementations
//
// The classes derive from X.721 top as X.721Classes.h enters it (objectClass and
// nameBinding; packages, the registered packages an instance has; allomorphs, empty),
// and the X.721 system class (2.9.3.2.3.13) is registered as the superior of the
// first binding. Single-threaded.
#pragma once

#include "mis/Repository.h"

inline constexpr const char* VX_PERF_DOC = "VX GMI";
inline constexpr const char* VX_PERF_ARC = "1.3.6.1.4.1.32473.2.2.2.1";

// The whole load (the body of the start-up step); true when done or already done, false
// with the reason as the current exception.
bool vx_perf_load();
