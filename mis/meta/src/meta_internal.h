// Helpers shared by the sources of the metadata repository.
#pragma once

#include <new>
#include <string>

#include "mis/MdrError.h"
#include "pmi/Oid.h"

// Raises X with the reason "Failed \"<expr>\" in <file> line <n>" unless an error is
// pending; expr is a string literal, file the translation unit's kMdrFile.
#define MDR_FAILED(X, expr) \
    mdr_raise(new X("Failed \"" expr "\" in %s line %d", kMdrFile, __LINE__))

namespace mdr {

// An error of kind X whose reason is text exactly (reasons built from a format shorten
// and mark every inserted text).
template <class X>
X* exact(const std::string& text) {
    std::string format;
    for (char c : text) {
        if (c == '%') format += '%';
        format += c;
    }
    return new X(format.c_str());
}

// A private copy of the identifier (an Oid may wrap bytes its maker keeps).
inline Oid own_oid(const Oid& oid) {
    Oid copy;
    if (oid.size()) Oid::copy_oid(oid, copy);
    return copy;
}

// Deletes every element of a queue of heap elements.
template <class Q>
void drain(Q& q) {
    while (auto* e = q.deq()) delete e;
}

// A text for printing: "" for null.
inline const char* s(const char* p) {
    return p ? p : "";
}

}  // namespace mdr
