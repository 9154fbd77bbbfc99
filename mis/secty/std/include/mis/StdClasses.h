// The standard classes every server object tree starts from: the root (document
// "Rec. X.660 | ISO/IEC 9834-1 : 1992") with its single instance, whose distinguished
// name is empty; the X.721 system class with the single system instance named below the
// root by its systemId; and the attribute secretary of the four X.721 top attributes
// (objectClass, nameBinding, packages, allomorphs), which every class of the server
// routes those attributes to.
//
// Start-up steps (InitConf, mis/InitConf.h):
//   level 4  "Root Init Metadata", "System Init Metadata", "Top Attribute Secty"
//   level 6  "Root Init Impl", "System Init Impl"
//   level 7  "Root Bootstrap Instance", "System Bootstrap Instance"
//
// Both instances are made anew at every start with the same identities (type 181,
// numbers 1 and 3), so that what is stored below them stays reachable across restarts.
// The system's name is the setting "system" of vx_config, else theHostName, else the
// local host name. Single-threaded.
#pragma once

#include "pmi/Oid.h"

class ObjMethMOC;

inline constexpr const char* ROOT_DOC = "Rec. X.660 | ISO/IEC 9834-1 : 1992";
inline constexpr const char* DMI_DOC = "Rec. X.721 | ISO/IEC 10165-2 : 1992";
inline constexpr const char* TOP_DOCUMENT = DMI_DOC;
inline constexpr const char* SYSTEM_DOCUMENT = DMI_DOC;
inline constexpr const char* DOC_VX = "VX";

// The root class, 1.3.6.1.2.1.32473.0.3.999.
const Oid& root_oid();

// The server host: set by the server's main before the start-up levels (from the setting
// VX_SERVER, or the local host name); the system's name when "system" is not set.
extern char theHostName[257];

// The steps (one untyped argument, not read; 1 on success, 0 with the reason as the
// current error).
char Root_init1(void*);
char Root_init2(void*);
char Root_bootstrap(void*);
char System_init1(void*);
char System_init2(void*);
char System_bootstrap(void*);
char Top_init(void*);

// What the system module fixed at level 6: the system's name and the composed classes.
const char* std_system_id();
ObjMethMOC* std_root_class();
ObjMethMOC* std_system_class();
