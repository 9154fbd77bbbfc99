// The informational trace of CMIP traffic, shared by the service access points, the
// protocol stack and the programs above them (standard error, off by default): the
// stack reports its connections there, the SAPs the replies that nobody waits for, the
// association users their steps.
#pragma once

#include "pmi/Debug.h"

extern Debug cmip_info;
