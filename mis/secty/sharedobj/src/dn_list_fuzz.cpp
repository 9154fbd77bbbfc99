// Received bytes as a managed-object name list: validation and the list record answer,
// never throw or crash, and a refusal with a recorded fault leaves an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dn_list.h"
#include "pmi/DataUnit.h"
#include "pmi/PMIException.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        PMIException frame;
        Asn1Value v(DataUnit(static_cast<unsigned long>(size), data));
        sharedobj::ListFault f = sharedobj::check_list(v);
        bool recorded = frame.get() != nullptr;
        if ((f == sharedobj::ListFault::rdn_count || f == sharedobj::ListFault::malformed) !=
            recorded)
            std::abort();
        frame.set(nullptr);
        sharedobj::ListKeeper k;
        k.on_read(v);
        k.on_write(v);
        k.on_store();
        frame.set(nullptr);
    } catch (ExceptionType* e) {
        delete e;  // the outer element itself did not decode
    }
    return 0;
}
