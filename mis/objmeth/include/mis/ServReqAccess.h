// The access-control value a request the server sends itself carries when it acts on
// behalf of a manager's request (mis/ServReq.h sends the requests).
//
// Single-threaded (the server's dispatch loop).
#pragma once

#include "pmi/Asn1Value.h"

// The access-control value of the request whose transaction is current (a copy), or the
// value of server_request_access() when no request is being served or it carries none:
// what a request the server sends on behalf of a manager's request carries.
Asn1Value current_request_access();
