// The readers the envelope fuzz target (ai_envelope_fuzz) runs: every input, as the ACSE
// user information of an association set-up, goes through each registered reader. A
// reader must answer with a refusal or an acceptance, never crash or let an exception
// out. The client's readers register in ai_envelope_fuzz.cpp; a server adds its own from
// a source compiled into the target:
//
//   static AiFuzzRegister reg{{"server AARQ", [](const Asn1Value& ui) { ... }}};
//
// and, in its folder's CMakeLists.txt,
//
//   if(TARGET ai_envelope_fuzz)
//     target_sources(ai_envelope_fuzz PRIVATE <that source> <what it needs>)
//   endif()
#pragma once

#include <vector>

#include "pmi/Asn1Value.h"

struct AiFuzzReader {
    const char* name;
    void (*read)(const Asn1Value& user_info);
};

inline std::vector<AiFuzzReader>& ai_fuzz_readers() {
    static std::vector<AiFuzzReader> readers;
    return readers;
}

struct AiFuzzRegister {
    explicit AiFuzzRegister(AiFuzzReader r) { ai_fuzz_readers().push_back(r); }
};
