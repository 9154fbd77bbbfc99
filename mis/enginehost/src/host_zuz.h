// The database objects of the ZUZ server, served by the engine host until that server's
// database classes exist (document "VX DB Info"): below the system
//
//   subsystemId="VX-ZUZ"
//     vxDbName="dbObjectContainer"
//       vxDbObjectName=...   vxDbObject, created and deleted by managers
//       vxAuxObjectName=...  vxAuxObject, created and deleted by managers
//
// The subsystem and the container are fixed objects with identities of their own; the
// database and auxiliary objects keep their values, instances and names on the page
// files ("persist-attr", "persist-instance") and are found again at start-up from their
// instance records, which name the container and the binding. No database is behind
// them.
#pragma once

#include <string>

#include "oam_fixture.h"

extern const char* const kZuzDbInfoClass;     // vxDbInfo
extern const char* const kZuzDbObjectClass;   // vxDbObject
extern const char* const kZuzAuxObjectClass;  // vxAuxObject

// Enters the classes (once), makes the subsystem and the container and renews the
// stored objects below the container; `renewed` counts them. False with the reason in
// `why`. Runs after start-up (the stores and the performance module's top secretary).
bool host_add_zuz(OamTree& tree, long& renewed, std::string& why);
