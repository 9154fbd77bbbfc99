// Private declarations of the OSI upper-layer stack.
#pragma once

#include "pmi/Debug.h"

// Diagnostics of the protocol stack (standard error): errors on, the rest off.
extern DebugError cmip_error;
extern Debug cmip_info;
extern Debug cmip_debug;
