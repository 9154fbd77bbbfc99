// The type whose own rules compare values of a type, for callers that compare many values
// (a filter over a scope) and should look the named types up once instead of on every
// comparison.
#pragma once

#include <cstddef>

#include "pmi/Asn1Type.h"

// Below every type reference, subtype and selection (each compares values as the type it
// names does): the type whose own rules compare values. The type itself when a reference
// names nothing (comparing through it then fails as before).
Asn1Type asn1_comparing_type(const Asn1Type& type);

// How equality of two values of a comparing type (asn1_comparing_type) may be told from
// their encodings, for callers that hold the encodings and would rather not decode them.
enum Asn1EqualBy : unsigned char {
    ASN1_EQUAL_BY_TYPE,      // only the type's own comparison tells
    ASN1_EQUAL_BY_CONTENTS,  // the contents octets of primitive encodings are the same
    ASN1_EQUAL_BY_INTEGER,   // the same, when both contents are the minimal two's complement
};
// Below implicit tags, which compare as the type they tag.
Asn1EqualBy asn1_equal_by(const Asn1Type& type);

// The identifier's first octet and the contents of the one primitive encoding with a
// definite length that [at, at + size) holds exactly; false for anything else (constructed,
// indefinite, bytes left over, truncated).
bool asn1_primitive_contents(const unsigned char* at, size_t size, unsigned char& identifier,
                             const unsigned char*& contents, size_t& length);

// Whether `a` equals `b` in a type whose equality asn1_equal_by tells from encodings: true
// or false in `equal` when the encodings (each one whole encoding) tell; false when they
// cannot (the type's own comparison must decide).
bool asn1_equal_encodings(Asn1EqualBy by, const unsigned char* a, size_t a_size,
                          const unsigned char* b, size_t b_size, bool& equal);
