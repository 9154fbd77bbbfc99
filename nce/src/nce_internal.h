// Helpers shared by the units of the condition-language front end.
#pragma once

#include "pmi/DataUnit.h"
#include "pmi/DebugI18n.h"
#include "pmi/PMIException.h"

namespace nce_detail {

// Records e as the current error of the calling frame unless one is there already.
inline void leave_error(ExceptionType* e) {
    PMIException* top = PMIException::top();
    if (!top || static_cast<ExceptionValue>(*top) != NoException)
        delete e;
    else
        top->set(e);
}

// Text `number` of the nerve-center library's catalogue vx_nci.cat (set 20), or `def`
// when the catalogue or the text is missing.
const char* nci_catalogue_text(int number, const char* def);
// Prints that text, formatted with the arguments, on `d` when the category is on.
void nci_print(DebugI18n& d, int number, const char* def, ...);

// The bytes of a unit as characters (null when it holds none).
inline const char* chars(const DataUnit& du) {
    return reinterpret_cast<const char*>(static_cast<const unsigned char*>(du));
}

}  // namespace nce_detail
