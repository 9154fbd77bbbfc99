// Printing of the nerve-center classes (nc_log.h): numbered catalogue messages on the error
// categories, and the record of the numbers printed.
#include "nc_log.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "mis/mis_cat.h"
#include "pmi/Asn1Value.h"
#include "pmi/DebugI18n.h"
#include "pmi/PMIException.h"

namespace {

// Prints numbered messages, values and free text on error categories, and sets the current error
// for calls that fail. Both numbered printers append to one shared vector before they print, and
// nc_take_logged empties it; values and free text are not recorded. nc_failed and nc_leave keep
// the first error: a later one is dropped while the top frame holds one.
DTErrorI18n& miniger_error() {
    static DTErrorI18n d("nc_miniger_error", 1, stderr, 0);
    return d;
}

}  // namespace

std::vector<int>& nc_logged() {
    static std::vector<int> v;
    return v;
}

std::string nc_take_logged() {
    std::string out;
    for (int n : nc_logged()) {
        if (!out.empty()) out += ' ';
        out += std::to_string(n);
    }
    nc_logged().clear();
    return out;
}

void nc_error(int number, ...) {
    nc_logged().push_back(number);
    va_list ap;
    va_start(ap, number);
    miniger_error().vprint(number, vx_mis_cat_text(number), ap);
    va_end(ap);
}

void nc_error_on(const char* category, int number, ...) {
    // Allocated once and not deleted, so the categories stay usable while other static objects are
    // destroyed.
    static std::map<std::string, std::unique_ptr<DTErrorI18n>>* cats =
        new std::map<std::string, std::unique_ptr<DTErrorI18n>>();
    auto& d = (*cats)[category];
    if (!d) d = std::make_unique<DTErrorI18n>(category, 1, stderr, 0);
    nc_logged().push_back(number);
    va_list ap;
    va_start(ap, number);
    d->vprint(number, vx_mis_cat_text(number), ap);
    va_end(ap);
}

void nc_error_value(const Asn1Value& v) {
    if (v) v.print(miniger_error(), 0);
}

void nc_error_text(const char* text) {
    miniger_error().print("%s", text);
}

// Takes ownership of e: it is handed to the top frame, or deleted when an error is already there,
// so callers must not use it afterwards.
bool nc_leave(ExceptionType* e) {
    PMIException* top = PMIException::top();
    if (static_cast<ExceptionValue>(*top) != NoException)
        delete e;
    else
        top->set(e);
    return false;
}

bool nc_error_pending() {
    return static_cast<ExceptionValue>(*PMIException::top()) != NoException;
}

bool nc_failed(const char* expr, const char* file, int line) {
    if (nc_error_pending()) return false;
    std::string f = "Failed \"";
    // The text becomes a printf format, so each % of the expression is doubled: "a % b" goes in as
    // "a %% b".
    for (const char* p = expr; *p; ++p) {
        if (*p == '%') f += '%';
        f += *p;
    }
    f += "\" in %s line %d";
    return nc_leave(new InvalidX(f.c_str(), file, line));
}
