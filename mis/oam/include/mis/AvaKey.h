// The keys of the containment children sets (mis/ChildSet.h): attribute-value
// assertions, compared by attribute and, for an attribute with a template, by its
// syntax; the hash is made from the attribute OID and a canonical form of the value, so
// equal names always meet in one bucket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pmi/Asn1Tag.h"
#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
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

// The AVAs one request has already found valid (with TAG_OID identifiers), by their
// octets, with the identifier and value validate_ava found: a request that looks up
// several names made of the same RDNs (a create looks up its new name, then its
// superior's) checks each AVA once. Validity depends only on the octets, so an entry
// stands for any AVA of the same octets. Holds at most kMax entries; past that, AVAs are
// checked each time.
struct CheckedAvas {
    static constexpr size_t kMax = 16;
    struct Entry {
        DataUnit octets;
        Oid id;
        Asn1Value val;
    };
    std::vector<Entry> entries;

    // The entry of an AVA of these octets, or null.
    const Entry* find(const Asn1Value& ava) const;
    void add(const Asn1Value& ava, const Oid& id, const Asn1Value& val);
};

// validate_ava with TAG_OID identifiers, taking the identifier and value from `checked`
// where an AVA of the same octets is there, and entering an AVA found valid there
// (`checked` may be null).
bool validate_ava(const Asn1Value& ava, Oid& attr_id, Asn1Value& attr_val, CheckedAvas* checked);
