// Boogie: the call-depth guard of the single-threaded management API. A library built over
// that API holds one for the whole of each call it exports; the guard adds one to the
// API's call-depth counter and takes it off again however the call is left, so that the
// counter tells at any moment how many such calls are running on the API's one thread.
#pragma once

#if VX_PMI_MT
#error "the call-depth counter belongs to the single-threaded API (libvxpmi)"
#endif

#include "pmi/PMIException.h"

class Boogie {
  public:
    Boogie() { ++Error::pmi_call_depth; }
    ~Boogie() { --Error::pmi_call_depth; }
    Boogie(const Boogie&) = delete;
    Boogie& operator=(const Boogie&) = delete;
};
