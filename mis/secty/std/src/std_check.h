// The failure convention of the standard modules' steps: every call is tested; a call
// that fails with no error current records InvalidX "Failed \"<call>\" in <file> line
// <n>" and the step returns 0 without making the later calls.
#pragma once

#include "mis/OmSecty.h"
#include "pmi/PMIException.h"

inline char std_fail(const char* text, const char* file, int line) {
    if (!om_error_current())
        PMIException::top()->set(new InvalidX("Failed \"%s\" in %s line %d", text, file, line));
    return 0;
}

#define STD_CHECK(expr)                                              \
    do {                                                             \
        if (!(expr)) return std_fail(#expr, __FILE__, __LINE__);     \
    } while (0)
