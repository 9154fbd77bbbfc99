// The class of the document "VX GMI" for application databases (the classes' registration and
// the conventions of the steps: mis/GmiReg.h).
//
// Start-up step (InitConf, mis/InitConf.h), with its fixed key:
//   level 8  "vxApplicationDatabase object"   AppDatabaseInitialize
//
// Single-threaded.
#pragma once

char AppDatabaseInitialize(void*);
