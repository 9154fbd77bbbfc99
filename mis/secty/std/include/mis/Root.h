// The root class (document "Rec. X.660 | ISO/IEC 9834-1 : 1992") with its single
// instance, whose distinguished name is empty: every server object tree starts from it
// (the system below it: mis/System.h).
//
// Start-up steps (InitConf, mis/InitConf.h):
//   level 4  "Root Init Metadata"        Root_init1
//   level 6  "Root Init Impl"            Root_init2
//   level 7  "Root Bootstrap Instance"   Root_bootstrap
//
// The instance is made anew at every start with the same identity (type 181, number 1),
// so that what is stored below it stays reachable across restarts. Single-threaded.
#pragma once

#include "pmi/Oid.h"

class ObjMethMOC;

inline constexpr const char* ROOT_DOC = "Rec. X.660 | ISO/IEC 9834-1 : 1992";

// The root class, 1.3.6.1.2.1.32473.0.3.999.
const Oid& root_oid();

// The steps (one untyped argument, not read; 1 on success, 0 with the reason as the
// current error).
char Root_init1(void*);
char Root_init2(void*);
char Root_bootstrap(void*);

// The class the root module composed at level 6.
ObjMethMOC* std_root_class();
