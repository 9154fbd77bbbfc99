// The server's reader in the envelope fuzz target (ai_envelope_fuzz): any bytes as the
// user information of an application's association request end in an acceptance (a
// login user and an application type) or the refusal 17, whose answer reads back as
// such on the application's side.
#include <cstdlib>

#include "ai_fuzz_readers.h"
#include "mis_request.h"
#include "pmi/AiEnvelope.h"

namespace {

void server_request(const Asn1Value& ui) {
    mis::LoginRequest r;
    std::string why;
    int e = mis::read_application_request(ui, r, why);
    if (e == 0) {
        if (r.login_user.empty() || r.application.empty()) std::abort();
        ai_wipe(r.cookie);
        return;
    }
    if (e != 17 || why.empty()) std::abort();
    AiRefuse refuse{e, mis::refusal_text(e)};
    Asn1Value answer;
    AiRefuse back;
    if (!ai_make_refuse_ui(answer, refuse) || ai_read_refuse_ui(answer, back) != AiParse::ok ||
        back.error_type != e)
        std::abort();
}

const AiFuzzRegister server_reader({"server: association request", server_request});

}  // namespace
