// The application's association to the management information server.
//
// init_ai logs the application in (PasswordTty::get_password with the real and effective
// user, the application type and the server's host), opens one ACSE association to the
// server carrying the login and the application type in the VX-AI-1 envelope
// (pmi/AiEnvelope.h), and waits, running dispatch passes, until the server accepts or
// refuses it, the connection fails or the caller's time limit has passed. Once it is up,
// the application's SAP is linked with the association: the application's requests go
// to the server and their replies come back; the server's event reports reach the SAP
// as requests.
//
// On A-ABORT or provider abort the SAP's disconnect callback (detach_cb) runs once, at
// once, with the SAP as argument, and is cleared; requests still waiting for replies are
// answered with AssocReleased. delete_aa ends the association.
//
// Once it is up, a name-service handle (AET_names_handle) that has no implementation yet
// is bound to the SAP, and, unless a platform has installed its own, the name service
// takes the host of its titles from the server's PLATFORM_OBJNAME while the association
// is up (AETGlobals::set_platform_name_hook).
//
// The cookie of the login travels only inside the association request; it is never
// printed, logged or kept after the call.
#pragma once

#include <string>

#include "pmi/Address.h"
#include "pmi/DataUnit.h"
#include "pmi/MessageSAP.h"

struct AiLoginParams {
    std::string real_user;       // empty: the login name of getuid()
    std::string effective_user;  // empty: the login name of geteuid()
    // Bound of the whole set-up in milliseconds; zero or less: kAiDefaultTimeLimitMs.
    long time_limit_ms = 0;
};

constexpr long kAiDefaultTimeLimitMs = 60000;

// How a set-up ended: accepted; refused by the server; failed otherwise (the login, the
// stack, the connection); or unanswered by the server within the set-up's bound.
enum class AiOutcome { accepted, refused, failed, no_answer };

// What init_ai gives back.
struct AiConnection {
    int descriptor = 0;  // non-zero on success
    AiOutcome outcome = AiOutcome::failed;
    long time_limit_ms = 0;  // the bound the set-up was given
    // On failure: an ErrorType of the error table and its text (the server's refusal,
    // 13 for a reply without an acceptance, 1 for a transport failure or a server that did
    // not answer in time, whose text names its host, port and the bound, or the login's
    // own error).
    unsigned error = 0;
    std::string error_text;
    long tag = 0;                  // the association tag (also get_assoc_tag)
    std::string platform_objname;  // PLATFORM_OBJNAME
    std::string ticket;            // TICKET (empty when the server gave none)
    char super_user = 0;
    std::string real_user;  // the users the login was made for
    std::string effective_user;
};

// Sets up the association (ending an earlier one first). `server` is the server's
// binary presentation address (class 3, tag 2: presentation selector "Kernel", its IPv4
// address and port). Returns the connection's descriptor, or 0 with out.error and
// out.error_text set. The thread-safe library marks the process connected
// (vx_mis_state 1, the scheduler's wake-up pipe made) before it waits, so that the
// dispatcher serves the association, and unmarks it on failure.
int init_ai(const DataUnit& application_type, const Address& server, ApplMessageSAP* sap,
            const AiLoginParams& login, AiConnection& out);

// The tag of the association, the number that names the application's object in the
// server; false when no association is up.
bool get_assoc_tag(int* tag);

// Ends the association (aborting it when it is still up) and unlinks the SAP.
void delete_aa();

// Whether the association is up (accepted and not lost).
bool ai_connected();
