// The class of the document "VX GMI" for management domains (the classes' registration and
// the conventions of the steps: mis/GmiReg.h).
//
// Start-up step (InitConf, mis/InitConf.h), with its fixed key:
//   level 7  "vxDomain object"   OlDomainInitialize
//
// Single-threaded.
#pragma once

char OlDomainInitialize(void*);
