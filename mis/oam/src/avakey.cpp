// Attribute value assertions as names: validation, and the key functions of the
// children sets.
#include <cstring>
#include <string>
#include <vector>

#include "mis/AvaKey.h"
#include "mis/ChildSet.h"
#include "mis/Registry.h"
#include "pmi/Asn1Type.h"
#include "pmi/PMIException.h"

bool validate_ava(const Asn1Value& ava, Oid& attr_id, Asn1Value& attr_val, const Asn1Tag& tag) {
    try {
        if (!ava || !(ava.tag() == TAG_SEQ) || !ava.constructed()) {
            pobj_raise(
                new InvalidX("Failed \"ava.tag() == TAG_SEQ\" in %s line %d", __FILE__, __LINE__));
            return false;
        }
        Asn1Value aid;
        if (!ava.first_component(aid) || !aid) {
            pobj_raise(new ProcessFailX("Failed \"ava.first_component(aid)\" in %s line %d",
                                        __FILE__, __LINE__));
            return false;
        }
        if (!(aid.tag() == tag)) {
            pobj_raise(
                new InvalidX("Failed \"aid.tag() == tag\" in %s line %d", __FILE__, __LINE__));
            return false;
        }
        if (aid.constructed() || !aid.decode_oid(attr_id) || attr_id.size() == 0) {
            pobj_raise(new ProcessFailX("Failed \"aid.decode_oid(attr_id)\" in %s line %d",
                                        __FILE__, __LINE__));
            return false;
        }
        if (!ava.next_component(aid, attr_val) || !attr_val) {
            pobj_raise(new ProcessFailX(
                "Failed \"ava.next_component(aid, attr_val)\" in %s line %d", __FILE__, __LINE__));
            return false;
        }
        Asn1Value key;
        key.encode_oid(TAG_OID, attr_id);
        bool valid = false;
        try {
            Asn1Type syn =
                Asn1Type::lookup_type(DataUnit("attributeValue"), DataUnit("attributeId"), key);
            valid = syn && syn.validate(attr_val, false);
        } catch (ExceptionType* e) {
            delete e;
            valid = false;
        }
        if (!valid) {
            pobj_raise(new InvalidX("Failed \"syn.validate(attr_val)\" in %s line %d", __FILE__,
                                    __LINE__));
            return false;
        }
        Asn1Value more;
        if (!ava.next_component(attr_val, more)) {
            pobj_raise(new ProcessFailX(
                "Failed \"ava.next_component(attr_val, aid)\" in %s line %d", __FILE__, __LINE__));
            return false;
        }
        if (more) {
            pobj_raise(new InvalidX("Failed \"!aid\" in %s line %d", __FILE__, __LINE__));
            return false;
        }
        return true;
    } catch (ExceptionType* e) {
        // A name that does not even decode.
        pobj_raise(e);
        return false;
    }
}

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 33;
    return h;
}

uint64_t bytes_hash(const unsigned char* p, size_t n) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return mix(h, n);
}

bool string_tag(const Asn1Tag& t) {
    if (t.tclass != CLASS_UNIV) return false;
    unsigned n = t.value;
    return n == 3 || n == 4 || n == 12 || (n >= 18 && n <= 30);
}

// Leading octets that do not change an integer's value.
void strip_integer(std::string& c) {
    size_t i = 0;
    while (i + 1 < c.size() &&
           ((c[i] == '\0' && !(c[i + 1] & 0x80)) || (c[i] == '\xFF' && (c[i + 1] & 0x80))))
        ++i;
    c.erase(0, i);
}

std::string contents(const Asn1Value& v) {
    DataUnit d;
    if (!v.decode_octets(d)) return std::string();
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

// A digest of a value that every value equivalent to it shares: encodings that differ
// in length forms, in the segmentation of strings, in the order of set members, in the
// octets of TRUE or in redundant integer octets give the same digest.
uint64_t digest(const Asn1Value& v, int depth) {
    const Asn1Tag& t = v.tag();
    uint64_t tagword = (uint64_t(t.tclass) << 32) | t.value;
    bool universal = t.tclass == CLASS_UNIV;
    if (!v.constructed()) {
        std::string c = contents(v);
        if (universal && t.value == 1) {
            c = c.find_first_not_of('\0') != std::string::npos ? "\1" : "";
        } else if (universal && t.value == 9) {
            c.clear();  // REAL: equal values have many forms
        } else if (universal && t.value == 3) {
            if (!c.empty()) c.erase(0, 1);
        } else if (!universal || t.value == 2 || t.value == 10) {
            strip_integer(c);
        }
        return mix(tagword, bytes_hash(reinterpret_cast<const unsigned char*>(c.data()), c.size()));
    }
    if (depth > 64) return mix(tagword, 0);
    Asn1ValueArray comps;
    if (!v.get_components(comps)) return mix(tagword, 1);
    bool segments = (string_tag(t) || !universal) && comps.size > 0;
    for (unsigned long i = 0; segments && i < comps.size; ++i)
        segments = !comps[i].constructed() && string_tag(comps[i].tag());
    if (segments) {
        std::string c;
        for (unsigned long i = 0; i < comps.size; ++i) {
            std::string s = contents(comps[i]);
            if (comps[i].tag().value == 3 && !s.empty()) s.erase(0, 1);
            c += s;
        }
        if (!universal) strip_integer(c);
        return mix(tagword, bytes_hash(reinterpret_cast<const unsigned char*>(c.data()), c.size()));
    }
    uint64_t h = 0;
    if (universal && t.value == 16) {
        for (unsigned long i = 0; i < comps.size; ++i) h = mix(h, digest(comps[i], depth + 1));
    } else {
        // Sets, and tagged values that may be sets: members in any order.
        for (unsigned long i = 0; i < comps.size; ++i) h += mix(7, digest(comps[i], depth + 1));
    }
    return mix(tagword, mix(h, comps.size));
}

std::string encoding(const Asn1Value& v) {
    if (!v) return std::string();
    DataUnit d = v;
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

bool split(const Asn1Value& ava, Oid& id, Asn1Value& val) {
    Asn1Value aid;
    if (!ava || !ava.constructed() || !ava.first_component(aid) || !aid) return false;
    if (aid.constructed() || !aid.decode_oid(id)) return false;
    return ava.next_component(aid, val) && val;
}

}  // namespace

uint64_t hash_ava(const Asn1Value& ava) {
    std::string e;
    try {
        e = encoding(ava);
    } catch (ExceptionType* x) {
        delete x;
        return 0;
    }
    uint64_t raw = bytes_hash(reinterpret_cast<const unsigned char*>(e.data()), e.size());
    // Decoded afresh from its octets every time, so that the same name always takes the
    // same path (a value's lazy decoding must not make two hashes of it differ).
    try {
        std::vector<unsigned char> bytes(e.begin(), e.end());
        Asn1Value fresh(DataUnit(bytes.size(), bytes.data()));
        Oid id;
        Asn1Value val;
        if (split(fresh, id, val))
            return mix(bytes_hash(static_cast<const unsigned char*>(id), id.size()),
                       digest(val, 0));
        return raw;
    } catch (ExceptionType* x) {
        delete x;
        return raw;
    }
}

int cmp_ava(const Asn1Value& a, const Asn1Value& b) {
    try {
        Oid ia, ib;
        Asn1Value va, vb;
        bool ok_a = split(a, ia, va), ok_b = split(b, ib, vb);
        if (!ok_a || !ok_b) {
            // Names that are not AVAs never reach a set; compare them as bytes.
            return ok_a == ok_b && encoding(a) == encoding(b) ? 0 : 1;
        }
        if (!(ia == ib)) return 1;
        if (const AttributeTmpl* t = AttributeTmpl::find_attribute(ia)) {
            try {
                return t->syntax.equivalent(va, vb) ? 0 : 1;
            } catch (ExceptionType* e) {
                delete e;  // a syntax that cannot compare these: by their bytes
            }
        }
        return encoding(va) == encoding(vb) ? 0 : 1;
    } catch (ExceptionType* e) {
        delete e;
        return 1;
    }
}
