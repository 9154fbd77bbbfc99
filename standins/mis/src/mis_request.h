// Reading an application's association request: the CMIP user information and the
// login and application type of the envelope in it, and the texts of the refusals.
#pragma once

#include <string>

#include "mis_login.h"
#include "pmi/Asn1Value.h"

namespace mis {

// 0 with the login user, cookie and application type in `out`; otherwise the refusal's
// error (17 "Parsing of connection info failed") and `why`. Peer bytes never throw out.
int read_application_request(const Asn1Value& user_info, LoginRequest& out, std::string& why);
// The same, then the received octets of the user information, which hold the cookie, are
// zeroed where they were received (the value is of no further use).
int take_application_request(const Asn1Value& user_info, LoginRequest& out, std::string& why);

// The text of a refusal's error (the error table's).
const char* refusal_text(long error);

}  // namespace mis
