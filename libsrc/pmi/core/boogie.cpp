// The call-depth counter of the single-threaded API (Boogie.h); the thread-safe build has
// none.
#if !VX_PMI_MT
#include "pmi/Boogie.h"

int Error::pmi_call_depth = 0;
#endif
