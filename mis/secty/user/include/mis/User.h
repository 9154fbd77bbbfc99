// The class of the document "VX GMI" for the users of the domains (the classes' registration and
// the conventions of the steps: mis/GmiReg.h).
//
// Start-up step (InitConf, mis/InitConf.h), with its fixed key:
//   level 7  "vxUser object"   UserInitialize
//
// Single-threaded.
#pragma once

char UserInitialize(void*);
