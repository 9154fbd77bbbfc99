// Reading an application's association request (mis_request.h): the CMIP user information,
// the login and application type of its envelope, and the texts of the refusals.
#include "mis_request.h"

#include <string.h>

#include "pmi/AiEnvelope.h"
#include "pmi/PMIException.h"

namespace mis {

int read_application_request(const Asn1Value& user_info, LoginRequest& out, std::string& why) {
    AiLogin login;
    AiRequest request;
    AiParse parsed = AiParse::bad_cmip;
    try {
        parsed = ai_read_request_ui(user_info, login, request);
    } catch (ExceptionType* e) {
        delete e;
    } catch (...) {
    }
    if (parsed != AiParse::ok) {
        why = parsed == AiParse::bad_cmip ? "CMIP user information unacceptable"
              : parsed == AiParse::no_ai  ? "no AI data (plain CMIP agents are not served)"
                                          : "AI data undecodable";
        return 17;
    }
    if (login.login_user.empty() || request.application_type.empty()) {
        why = "empty login user or application type";
        return 17;
    }
    out.login_user = login.login_user;
    out.cookie = login.cookie;
    out.application = request.application_type;
    return 0;
}

int take_application_request(const Asn1Value& user_info, LoginRequest& out, std::string& why) {
    int e = read_application_request(user_info, out, why);
    // A decoded value's octets are a window on the unit it was received in: zeroing them
    // there zeroes every window on them.
    DataUnit received;
    try {
        if (user_info) received = user_info;
    } catch (ExceptionType* x) {
        delete x;
    }
    if (received.size())
        explicit_bzero(const_cast<unsigned char*>(static_cast<const unsigned char*>(received)),
                       received.size());
    return e;
}

const char* refusal_text(long e) {
    switch (e) {
        case 15:
            return "Could not get login information from vx_login";
        case 17:
            return "Parsing of connection info failed";
        case 18:
            return "User does not exist on the MIS host";
        case 19:
            return "Invalid password on the MIS host";
        case 20:
            return "User does not exist in Access Control Objects";
        case 21:
            return "User does not belong to any group";
        case 22:
            return "User does not have connection privilege";
        case 24:
            return "MIS resource limit exceeded";
        case 25:
            return "Access denied";
        default:
            return "unexpected MIS error";
    }
}

}  // namespace mis
