// The helpers every nci_ function shares: the handler of the library's exceptions, the
// reason texts, and the checks and trims of argument texts.
#pragma once

#include <cstring>
#include <string>

#include "nci/NcApi.h"
#include "nci_helpers.h"

namespace nciapi {

// Runs the work of an nci_ function: whatever it raises, the library's reason or the
// management API's error (nci_current_text), goes to nci_error_reason and gives the
// failure result; nothing leaves for the application.
template <class R, class F>
R guarded(R failure, F work) {
    try {
        return work();
    } catch (...) {
        nci_error_reason = ncihelp::du(nci_current_text());
        return failure;
    }
}

// A front-end operation with an error-text argument: its text becomes the reason only
// when it fails, so that a success never clears the previous reason.
template <class F>
char reported(F op) {
    DataUnit err;
    char ok = op(err);
    if (!ok) nci_error_reason = err.size() ? err : DataUnit("The operation failed.");
    return ok;
}

inline void set_reason(const char* text) {
    nci_error_reason = DataUnit(const_cast<char*>(text));
}

// Stores the text and raises it.
[[noreturn]] inline void set_and_raise(const DataUnit& text) {
    nci_error_reason = text;
    throw NCException(text.size() ? text.chp() : "");
}

inline bool blank(const char* s) {
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t') return false;
    return true;
}

inline std::string trim_leading(const char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    return s;
}

inline std::string trim(const char* s) {
    std::string t = trim_leading(s);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    return t;
}

// A name that goes into a message or a handle must fit the formatted text.
inline bool fits(const char* s) {
    return !s || std::strlen(s) <= NCI_MAX_ARG;
}
inline bool fits(const DataUnit& d) {
    return d.size() <= NCI_MAX_ARG;
}

using ncihelp::du;

inline std::string str(const DataUnit& d) {
    return ncihelp::text(d);
}

}  // namespace nciapi
