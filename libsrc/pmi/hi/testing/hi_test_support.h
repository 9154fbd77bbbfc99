// Helpers of the high-level object API's tests.
#pragma once

#include <memory>
#include <string>

#include "pmi/HiHandle.h"

namespace hitest {

// The text of an exception's reason without its closing line end.
inline std::string reason_of(const ExceptionType* e) {
    std::string r = e->reason();
    if (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
}

// Runs f; "<name>: <reason>" of the heap exception it throws, "" when none.
template <class F>
std::string thrown(F f) {
    try {
        f();
    } catch (ExceptionType* e) {
        std::unique_ptr<ExceptionType> own(e);
        return std::string(e->name()) + ": " + reason_of(e);
    }
    return "";
}

inline std::string s(const DataUnit& d) {
    return hi_str(d);
}

}  // namespace hitest
