// The X.721 system class with the single system instance, named below the root by its
// systemId (the root: mis/Root.h; the top attributes every class routes: mis/Top.h).
//
// Start-up steps (InitConf, mis/InitConf.h):
//   level 4  "System Init Metadata"        System_init1
//   level 6  "System Init Impl"            System_init2
//   level 7  "System Bootstrap Instance"   System_bootstrap
//
// The instance is made anew at every start with the same identity (type 181, number 3),
// so that what is stored below it stays reachable across restarts. The system's name is
// the setting "system" of vx_config, else theHostName, else the local host name.
// Single-threaded.
#pragma once

#include "mis/Top.h"

class ObjMethMOC;

inline constexpr const char* SYSTEM_DOCUMENT = DMI_DOC;

// The server host: set by the server's main before the start-up levels (from the setting
// VX_SERVER, or the local host name); the system's name when "system" is not set.
extern char theHostName[257];

// The steps (one untyped argument, not read; 1 on success, 0 with the reason as the
// current error).
char System_init1(void*);
char System_init2(void*);
char System_bootstrap(void*);

// What the system module fixed at level 6: the system's name and the composed class.
const char* std_system_id();
ObjMethMOC* std_system_class();
