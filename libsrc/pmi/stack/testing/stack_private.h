// The stack's private declarations for tests elsewhere that build or take apart its
// PDUs with the stack's own codecs, or stand in for one of its halves: the RFC 1085
// PDUs and the presentation provider, the ACSE APDUs and machine, the socket half and
// the BER framing. Production code outside the stack uses the public headers only.
#pragma once

#include "../acse_internal.h"
#include "../lpp_internal.h"
#include "../transport_internal.h"
