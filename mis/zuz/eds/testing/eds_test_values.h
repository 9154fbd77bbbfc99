// Values the tests of the event distribution messages build.
#pragma once

#include <initializer_list>
#include <string>

#include "core_test_util.h"
#include "pmi/Asn1Value.h"
#include "pmi/Oid.h"

namespace edstest {

using coretest::hex;

// "-" for the absent value.
inline std::string hex(const Asn1Value& v) {
    return v ? hex(static_cast<DataUnit>(v)) : std::string("-");
}

inline Asn1Value oidv(const char* dotted, const Asn1Tag& tag = TAG_OID) {
    Asn1Value v;
    v.encode_oid(tag, Oid(dotted));
    return v;
}

inline Asn1Value intv(long n, const Asn1Tag& tag = TAG_INT) {
    Asn1Value v;
    v.encode_int(tag, n);
    return v;
}

inline Asn1Value text(const char* s, const Asn1Tag& tag = TAG_GRAPHSTR) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s), std::char_traits<char>::length(s));
    return v;
}

inline Asn1Value nullv() {
    Asn1Value v;
    v.encode_null(TAG_NULL);
    return v;
}

inline Asn1Value seq(std::initializer_list<Asn1Value> items, const Asn1Tag& tag = TAG_SEQ) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& i : items) v.add_component(i);
    return v;
}

inline Asn1Value gentime(const char* t) {
    return text(t, TAG_GENTIME);
}

// SEQUENCE { SEQUENCE { h1, m1 }, SEQUENCE { h2, m2 } }
inline Asn1Value interval(long h1, long m1, long h2, long m2) {
    return seq({seq({intv(h1), intv(m1)}), seq({intv(h2), intv(m2)})});
}

// SEQUENCE { BIT STRING (7 bits, first octet `days`), intervals }
inline Asn1Value week_entry(unsigned char days, const Asn1Value& intervals) {
    Asn1Value bits;
    bits.encode_bits(TAG_BITSTR, &days, 7);
    return seq({bits, intervals});
}

// The filter that accepts everything, and an item on the event type.
inline Asn1Value and_all() {
    return seq({}, TAG_CONT(9));
}

inline Asn1Value type_is(const char* event_type) {
    // item: equality { [0] eventType, [6] type }
    return seq({seq({oidv("2.9.3.2.7.14", TAG_CONT(0)), oidv(event_type, TAG_CONT(6))}, TAG_CONT(0))},
               TAG_CONT(8));
}

// A distinguished name of one RDN { id, GraphicString text }.
inline Asn1Value dn(const char* id, const char* value, const Asn1Tag& tag = TAG_CONT(2)) {
    return seq({seq({seq({oidv(id), text(value)})}, TAG_SET)}, tag);
}

}  // namespace edstest
