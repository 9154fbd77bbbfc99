// The kernel of the document "VX GMI": the server itself, an X.723 subsystem below the
// system (the classes' registration and the conventions of the steps: mis/GmiReg.h).
//
// Start-up steps (InitConf, mis/InitConf.h), each with its fixed key:
//   level 7  "vxKernel object"               KernelInitialize
//   level 8  "vxKernel Bootstrap Instance"   vxKernel_bootstrap
//
// Single-threaded.
#pragma once

#include "pmi/Asn1Value.h"

class ManagedObjectInstance;

// The kernel instance once its bootstrap succeeded (never reset), and the parsed domain.
extern ManagedObjectInstance* kernelMOI;
extern Asn1Value kernel_domain;

char KernelInitialize(void*);
char vxKernel_bootstrap(void*);
