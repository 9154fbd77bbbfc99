// Helpers of the ASN.1 value tests.
#pragma once

#include <cstring>
#include <string>

#include "pmi/Asn1Type.h"
#include "pmi/Asn1Value.h"
#include "pmi/PMIException.h"

namespace asn1test {

// Bytes of a hex text ("30 03 02 01 05"; blanks ignored), in a private unit.
inline DataUnit hex(const char* text) {
    std::string bytes;
    int hi = -1;
    for (const char* p = text; *p; ++p) {
        int v;
        if (*p >= '0' && *p <= '9')
            v = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            v = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            v = *p - 'A' + 10;
        else
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            bytes.push_back(static_cast<char>(hi * 16 + v));
            hi = -1;
        }
    }
    if (bytes.empty()) return DataUnit();
    return DataUnit(bytes.size(), reinterpret_cast<unsigned char*>(bytes.data()));
}

inline std::string to_hex(const DataUnit& du) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    const unsigned char* p = du;
    for (unsigned long i = 0; i < du.size(); ++i) {
        if (i) s += ' ';
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

inline std::string enc(const Asn1Value& v) {
    return to_hex(static_cast<DataUnit>(v));
}

// Runs f; returns the kind of the family exception it throws (NoException when none)
// and the reason in *reason.
template <class F>
ExceptionValue thrown(F&& f, std::string* reason = nullptr) {
    try {
        f();
    } catch (ExceptionType* e) {
        ExceptionValue v = e->type();
        if (reason) *reason = e->reason();
        delete e;
        return v;
    }
    return NoException;
}

// The type a notation names ("SET OF GraphicString"), or an empty type (kind AK_NONE)
// when the text does not parse.
inline Asn1Type syntax(const char* notation) {
    try {
        return Asn1Type(DataUnit(), notation, 0);
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Type();
    }
}

}  // namespace asn1test
