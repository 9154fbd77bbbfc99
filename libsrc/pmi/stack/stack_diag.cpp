// Diagnostics and process-wide settings of the protocol stack.
#include <cstdio>

#include "pmi/Acse.h"
#include "stack_internal.h"

DebugError cmip_error("cmip_error", 1, stderr);
Debug cmip_debug("cmip_debug", 0, stderr);

A_Mode default_mode = 0;
