// The envelope of the application-to-server association (module VX-AI-1).
//
// An application that connects to the management information server sends, and gets
// back, the CMIP user information every association carries (CMIP-A-ASSOCIATE-
// Information, the first EXTERNAL of the ACSE user information); its two optional slots
// hold the application's data:
//
//   AARQ             accessControl [2] EXTERNAL { id-aiLogin,   [0] AiLogin }
//                    userInfo      [3] EXTERNAL { id-aiRequest, [0] AiRequest }
//   AARE accepted    userInfo      [3] EXTERNAL { id-aiAccept,  [0] AiAccept }
//   AARE refused     userInfo      [3] EXTERNAL { id-aiRefuse,  [0] AiRefuse }
//
// with protocol version 2 and functional units E8 in every one. A peer that knows
// nothing of the envelope (an adapter's CMIS port) sees a valid CMIP user information
// and echoes it; the application then finds no acceptance in the reply.
//
// VX-AI-1 { 1 3 6 1 4 1 32473 2 2 2 300 1 1 } DEFINITIONS IMPLICIT TAGS ::= BEGIN
//   AiLogin   ::= SEQUENCE { loginUser [0] GraphicString (SIZE (1..99)),
//                            cookie    [1] OCTET STRING (SIZE (0..99)) }
//   AiRequest ::= SEQUENCE { applicationType [0] GraphicString (SIZE (1..255)),
//                            realUser [1] GraphicString OPTIONAL,
//                            effectiveUser [2] GraphicString OPTIONAL, ... }
//   AiAccept  ::= SEQUENCE { associationTag [0] INTEGER (1..2147483647),
//                            platformObjName [1] GraphicString,
//                            ticket [2] OCTET STRING OPTIONAL, ... }
//   AiRefuse  ::= SEQUENCE { errorType [0] INTEGER (0..25),
//                            text [1] GraphicString OPTIONAL }
// END
//
// Readers skip unknown trailing components of the extensible types; a missing mandatory
// component, a value outside its range or a control character in a text is a failure.
// The cookie stands for a password: the login value is never printed, logged or kept
// longer than the exchange (ai_wipe).
#pragma once

#include <optional>
#include <string>

#include "pmi/Asn1Value.h"
#include "pmi/Oid.h"

// Identifiers of the module and its values.
extern const char* const AI_OID_MODULE;   // 1.3.6.1.4.1.32473.2.2.2.300.1.1
extern const char* const AI_OID_LOGIN;    // .300.1.2
extern const char* const AI_OID_REQUEST;  // .300.1.3
extern const char* const AI_OID_ACCEPT;   // .300.1.4
extern const char* const AI_OID_REFUSE;   // .300.1.5

// Functional units of every AI association (as the adapters' associations).
constexpr uint8_t AI_FUNCTIONAL_UNITS = 0xE8;
// Bounds of the values.
constexpr size_t AI_MAX_LOGIN_USER = 99;
constexpr size_t AI_MAX_COOKIE = 99;
constexpr size_t AI_MAX_APPLICATION_TYPE = 255;
constexpr long AI_MAX_TAG = 2147483647;
constexpr long AI_MAX_ERROR_TYPE = 25;

struct AiLogin {
    std::string login_user;
    std::string cookie;  // never printed
    ~AiLogin();
};

struct AiRequest {
    std::string application_type;
    std::optional<std::string> real_user;
    std::optional<std::string> effective_user;
};

struct AiAccept {
    long association_tag = 0;
    std::string platform_obj_name;
    std::optional<std::string> ticket;
};

struct AiRefuse {
    long error_type = 0;
    std::optional<std::string> text;
};

// What a reader found in a user information.
enum class AiParse {
    ok,        // the AI value(s) decoded
    no_ai,     // a valid CMIP user information without the AI slot(s) asked for
    bad_cmip,  // no acceptable CMIP user information
    bad_ai,    // an AI slot that does not decode, or a wrong direct-reference
};

// Builders: the whole ACSE user information ([30]) of the AARQ, the accepting AARE and
// the refusing AARE. False (and `out` unchanged) when a value is out of its bounds or
// the encoding fails.
bool ai_make_request_ui(Asn1Value& out, const AiLogin& login, const AiRequest& request);
bool ai_make_accept_ui(Asn1Value& out, const AiAccept& accept);
bool ai_make_refuse_ui(Asn1Value& out, const AiRefuse& refuse);

// Readers. The request reader wants both slots (no_ai when neither is there, bad_ai when
// only one is); the reply readers want the userInfo slot with their own
// direct-reference. Peer bytes never throw out of them.
AiParse ai_read_request_ui(const Asn1Value& ui, AiLogin& login, AiRequest& request);
AiParse ai_read_accept_ui(const Asn1Value& ui, AiAccept& accept);
AiParse ai_read_refuse_ui(const Asn1Value& ui, AiRefuse& refuse);

// Overwrites the text's characters before it is cleared (cookies, passwords).
void ai_wipe(std::string& secret);
void ai_wipe(char* secret, size_t size);
