// The class that managers create and delete on the engine host: the in-memory creatable
// class of creatable_class.h (naming attribute kCrName, required kCrReq and kCrReq2),
// which reports every creation and deletion. Its instances below the system:
//
//   m   (binding kNbSystem, req 5, req2 6): a reference object for creates
//   k   (kNbContained: deleted together with its subordinates)
//     k1, k2 (kNbNested)
//   o   (kNbOnlyIfNone: not deleted while it has subordinates)
//     o1 (kNbNested)
//
//   OamTree tree;
//   CrClass* cr = host_add_creatable(tree);   // kept for the life of the process
#pragma once

#include "creatable_class.h"

// The objects above, with the creatable class (taken over by the caller); the
// notification settings file is read again, so that its lines may name the class.
CrClass* host_add_creatable(OamTree& tree);
