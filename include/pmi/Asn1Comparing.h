// The type whose own rules compare values of a type, for callers that compare many values
// (a filter over a scope) and should look the named types up once instead of on every
// comparison.
#pragma once

#include "pmi/Asn1Type.h"

// Below every type reference, subtype and selection (each compares values as the type it
// names does): the type whose own rules compare values. The type itself when a reference
// names nothing (comparing through it then fails as before).
Asn1Type asn1_comparing_type(const Asn1Type& type);

// How equal values of a comparing type (asn1_comparing_type) can be told from their
// encodings' bytes: by the contents of their primitive encodings (OCTET STRING and
// OBJECT IDENTIFIER, whose equality compares exactly those octets, below any implicit
// tags), by those contents when both are minimal (INTEGER, ENUMERATED), or not at all.
enum class Asn1OctetCompare : unsigned char { NONE, CONTENTS, INTEGER };
Asn1OctetCompare asn1_octet_compare(const Asn1Type& comparing);

// The contents of the primitive, definite-length encoding that fills exactly
// [enc, enc + size); false for any other bytes (constructed, indefinite or malformed).
bool asn1_primitive_contents(const unsigned char* enc, unsigned long size,
                             const unsigned char*& contents, unsigned long& length);

// Whether the values whose encodings fill `a` and `b` are equal under `how`, from their
// bytes alone: 1 equal, 0 unequal, -1 when the bytes cannot tell (the caller compares the
// values the usual way). Reads only the bytes given; allocates nothing.
int asn1_octets_equal(Asn1OctetCompare how, const unsigned char* a, unsigned long a_size,
                      const unsigned char* b, unsigned long b_size);
