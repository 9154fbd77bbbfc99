// The object server's connection to the platform at start-up (the repository link it
// makes is mis/MdrAccess.h's).
//
// Single-threaded.
#pragma once

#include <string>

#include "pmi/MessageSAP.h"

// The object server's links to the platform: logs in to the management information
// server at "host:port" (a name or an IPv4 address) as the application "vx_zuz" on
// `sap`, then links to the metadata repository server whose address that server gives
// (init_mdr_ai). Each step is bounded by VX_MDR_CONNECT_TIMEOUT. True when both links are
// up; false with `why` saying which step failed (the login's link is ended again when
// the repository link could not be made).
bool connect_object_server(const char* host_port, ApplMessageSAP* sap, std::string& why);
