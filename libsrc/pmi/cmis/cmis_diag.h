// Diagnostics shared by the service access points and the protocol stack above them.
#pragma once

#include "pmi/Debug.h"

// Informational trace of CMIP traffic (standard error, off by default): the stack
// reports its connections there, the SAPs the replies that nobody waits for.
extern Debug cmip_info;
