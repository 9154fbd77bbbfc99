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
            // Made once and never freed: no order of destruction at exit to mind.
            static const DataUnit* const any_name = new DataUnit("attributeValue");
            static const DataUnit* const defining_name = new DataUnit("attributeId");
            Asn1Type syn = Asn1Type::lookup_type(*any_name, *defining_name, key);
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

const CheckedAvas::Entry* CheckedAvas::find(const Asn1Value& ava) const {
    if (entries.empty() || !ava) return nullptr;
    const DataUnit octets(ava);
    for (const Entry& e : entries)
        if (e.octets == octets) return &e;
    return nullptr;
}

void CheckedAvas::add(const Asn1Value& ava, const Oid& id, const Asn1Value& val) {
    if (entries.size() >= kMax || !ava || find(ava)) return;
    if (entries.empty()) entries.reserve(4);  // a name is rarely deeper
    entries.push_back(Entry{DataUnit(ava), id, val});
}

bool validate_ava(const Asn1Value& ava, Oid& attr_id, Asn1Value& attr_val, CheckedAvas* checked) {
    if (checked) {
        if (const CheckedAvas::Entry* e = checked->find(ava)) {
            attr_id = e->id;
            attr_val = e->val;
            return true;
        }
    }
    if (!validate_ava(ava, attr_id, attr_val, TAG_OID)) return false;
    if (checked) checked->add(ava, attr_id, attr_val);
    return true;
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

// The count of leading octets that do not change an integer's value.
size_t redundant_integer_octets(const unsigned char* c, size_t n) {
    size_t i = 0;
    while (i + 1 < n && ((c[i] == 0x00 && !(c[i + 1] & 0x80)) || (c[i] == 0xFF && (c[i + 1] & 0x80))))
        ++i;
    return i;
}

void strip_integer(std::string& c) {
    c.erase(0, redundant_integer_octets(reinterpret_cast<const unsigned char*>(c.data()), c.size()));
}

// The digest of a primitive value of tag [tclass num] with contents c[0, n).
uint64_t primitive_digest(uint32_t tclass, uint32_t num, const unsigned char* c, size_t n) {
    static const unsigned char kTrue = 1;
    const uint64_t tagword = (uint64_t(tclass) << 32) | num;
    const bool universal = tclass == CLASS_UNIV;
    if (universal && num == 1) {
        bool set = false;
        for (size_t i = 0; i < n && !set; ++i) set = c[i] != 0;
        c = &kTrue;
        n = set ? 1 : 0;
    } else if (universal && num == 9) {
        n = 0;  // REAL: equal values have many forms
    } else if (universal && num == 3) {
        if (n) ++c, --n;
    } else if (!universal || num == 2 || num == 10) {
        const size_t k = redundant_integer_octets(c, n);
        c += k;
        n -= k;
    }
    return mix(tagword, bytes_hash(c, n));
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
        DataUnit c;
        if (!v.decode_octets(c)) c = DataUnit();
        return primitive_digest(uint32_t(t.tclass), t.value, static_cast<const unsigned char*>(c),
                                c.size());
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

namespace {

// One BER element at p[0, n) in the forms a name nearly always takes: the tag in one
// octet (not universal 0) and a definite length in the fewest octets. False for any
// other form, which the caller then leaves to the decoder.
struct Element {
    unsigned char id = 0;
    const unsigned char* body = nullptr;
    size_t len = 0;
    size_t total = 0;
};

bool plain_element(const unsigned char* p, size_t n, Element& e) {
    if (n < 2 || (p[0] & 0x1F) == 0x1F || (p[0] & 0xDF) == 0) return false;
    size_t at = 2, len = p[1];
    if (len & 0x80) {
        const size_t k = len & 0x7F;
        if (k == 0 || k > 3 || n < 2 + k || p[2] == 0) return false;
        len = 0;
        for (size_t i = 0; i < k; ++i) len = len << 8 | p[2 + i];
        if (len < 0x80) return false;
        at = 2 + k;
    }
    if (len > n - at) return false;
    e = Element{p[0], p + at, len, at + len};
    return true;
}

// Whole subidentifiers that each fit 32 bits, as the decoder of an OBJECT IDENTIFIER
// takes them.
bool whole_subidentifiers(const unsigned char* p, size_t n) {
    uint32_t val = 0;
    for (size_t i = 0; i < n; ++i) {
        if (val >= (1u << 25)) return false;
        val = (val << 7) | (p[i] & 0x7F);
        if (!(p[i] & 0x80)) val = 0;
    }
    return n == 0 || !(p[n - 1] & 0x80);
}

// hash_ava read straight from the octets of an AVA of the usual form: a definite-length
// SEQUENCE of a primitive identifier and a primitive value, nothing after them. The same
// digest the decoded path gives, without decoding or copying; false for any other form.
bool hash_plain_encoding(const unsigned char* p, size_t n, uint64_t& h) {
    Element seq, id, val;
    if (!plain_element(p, n, seq) || seq.id != 0x30 || seq.total != n) return false;
    if (!plain_element(seq.body, seq.len, id) || (id.id & 0x20) ||
        !whole_subidentifiers(id.body, id.len))
        return false;
    const size_t left = seq.len - id.total;
    if (!plain_element(id.body + id.len, left, val) || (val.id & 0x20) || val.total != left)
        return false;
    h = mix(bytes_hash(id.body, id.len),
            primitive_digest(val.id >> 6, val.id & 0x1F, val.body, val.len));
    return true;
}

}  // namespace

uint64_t hash_ava(const Asn1Value& ava) {
    if (ava) {
        try {
            DataUnit e = ava;
            uint64_t h;
            if (hash_plain_encoding(static_cast<const unsigned char*>(e), e.size(), h)) return h;
        } catch (ExceptionType* x) {
            delete x;
            return 0;
        }
    }
    return hash_ava_by_decoding(ava);
}

uint64_t hash_ava_by_decoding(const Asn1Value& ava) {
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
