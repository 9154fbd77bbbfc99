// The type whose own rules compare values of a type, for callers that compare many values
// (a filter over a scope) and should look the named types up once instead of on every
// comparison.
#pragma once

#include "pmi/Asn1Type.h"

// Below every type reference, subtype and selection (each compares values as the type it
// names does): the type whose own rules compare values. The type itself when a reference
// names nothing (comparing through it then fails as before).
Asn1Type asn1_comparing_type(const Asn1Type& type);
