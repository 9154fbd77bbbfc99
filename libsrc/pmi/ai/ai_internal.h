// What the application's association makes of the server's answer to its request.
#pragma once

#include <string>

#include "pmi/Acse.h"
#include "pmi/AiEnvelope.h"

// The outcome of an association confirmation: 0 with the acceptance in `accept`, or the
// error (an ErrorType) with its text. Result 0 without an acceptance is 13 (a peer that
// knows no envelope); a refusal by the server gives its AiRefuse (13 without one); a
// refusal by a provider is a transport failure (1). Never throws.
unsigned ai_reply_outcome(A_AssocResult result, A_AssocResultSource source, A_AssocDiag diag,
                          const Asn1Value& user_info, AiAccept& accept, std::string& text);
