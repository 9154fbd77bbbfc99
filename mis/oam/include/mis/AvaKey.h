// The keys of the containment children sets (mis/ChildSet.h): attribute-value
// assertions, compared by attribute and, for an attribute with a template, by its
// syntax; the hash is made from the attribute OID and a canonical form of the value, so
// equal names always meet in one bucket.
#pragma once

#include <cstdint>

#include "pmi/Asn1Tag.h"
#include "pmi/Asn1Value.h"
#include "pmi/Oid.h"

// The key functions of a children set's table: a hash that agrees with cmp_ava (0 means equal).
// Both take validated AVAs; hash_ava of anything else is a hash of its bytes.
// hash_ava reads a name of the usual form (a definite-length SEQUENCE of a primitive
// identifier and a primitive value) straight from its octets; hash_ava_by_decoding finds
// the same hash by decoding the value, and is what hash_ava does for every other form.
uint64_t hash_ava(const Asn1Value& ava);
uint64_t hash_ava_by_decoding(const Asn1Value& ava);
int cmp_ava(const Asn1Value& a, const Asn1Value& b);

// Checks one attribute-value assertion: a SEQUENCE of an identifier with tag `tag`
// (an OID) and a value that validates against the attribute's syntax, nothing more.
// False with the reason raised (unless one is current).
bool validate_ava(const Asn1Value& ava, Oid& attr_id, Asn1Value& attr_val, const Asn1Tag& tag);
