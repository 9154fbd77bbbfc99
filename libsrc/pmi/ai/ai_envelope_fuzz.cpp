// Any bytes as the ACSE user information of an association set-up, through every reader
// registered in ai_fuzz_readers.h: here the application's side (the answer to its
// request, accepted, refused by the server and refused by a provider, and the request
// reader of the envelope). Each must end in an acceptance or a refusal with an error of
// the table; nothing may crash or throw.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ai_fuzz_readers.h"
#include "ai_internal.h"
#include "pmi/AiEnvelope.h"
#include "pmi/PMIException.h"

namespace {

void check_outcome(A_AssocResult result, A_AssocResultSource source, const Asn1Value& ui) {
    AiAccept accept;
    std::string text;
    unsigned e = ai_reply_outcome(result, source, 1, ui, accept, text);
    if (e == 0) {
        // Only an acceptance with a tag in range is one.
        if (result != 0 || accept.association_tag < 1 || accept.association_tag > AI_MAX_TAG)
            std::abort();
    } else if (e > static_cast<unsigned>(AI_MAX_ERROR_TYPE) || text.empty()) {
        std::abort();
    }
}

const AiFuzzRegister client_readers[] = {
    AiFuzzRegister({"client: accepted", [](const Asn1Value& ui) { check_outcome(0, 0, ui); }}),
    AiFuzzRegister({"client: refused", [](const Asn1Value& ui) { check_outcome(1, 0, ui); }}),
    AiFuzzRegister({"client: refused transiently",
                    [](const Asn1Value& ui) { check_outcome(2, 0, ui); }}),
    AiFuzzRegister({"client: refused by the provider",
                    [](const Asn1Value& ui) { check_outcome(1, 2, ui); }}),
    AiFuzzRegister({"envelope: request", [](const Asn1Value& ui) {
                        AiLogin login;
                        AiRequest request;
                        AiParse p = ai_read_request_ui(ui, login, request);
                        if (p == AiParse::ok &&
                            (login.login_user.empty() || request.application_type.empty()))
                            std::abort();
                    }}),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The ACSE machine hands up a user information whose outer element decoded; what
    // does not decode never reaches a reader.
    Asn1Value ui;
    try {
        ui = Asn1Value(DataUnit(size, const_cast<unsigned char*>(data)));
        if (!ui || ui.tag() != TAG_CONT(30) || !ui.constructed()) return 0;
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
    for (const AiFuzzReader& r : ai_fuzz_readers()) r.read(ui);
    return 0;
}
