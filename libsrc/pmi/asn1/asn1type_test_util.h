// Helpers of the ASN.1 type tests.
#pragma once

#include <string>

#include "asn1_test_util.h"
#include "pmi/Asn1Module.h"
#include "pmi/Asn1ParsedValue.h"
#include "pmi/Asn1Type.h"
#include "pmi/Asn1Views.h"
#include "pmi/GenInt.h"

namespace typetest {

using asn1test::thrown;

// Text of format_type / format_value with the given room; "<false>" for a false answer.
inline std::string ftype(const Asn1Type& t, unsigned long flags = 0, unsigned long room = 1000,
                         Asn1Tagging dt = EXPLICIT_TAGGING, const char* module = "") {
    std::string buf(room + 1, '\0');
    char* p = buf.data();
    unsigned long r = room;
    if (!t.format_type(p, r, 0, dt, DataUnit(module), flags)) return "<false>";
    return std::string(buf.data(), p - buf.data());
}

inline std::string fvalue(const Asn1Type& t, const Asn1Value& v, unsigned long flags = 0,
                          unsigned long room = 1000, const char* module = "") {
    std::string buf(room + 1, '\0');
    char* p = buf.data();
    unsigned long r = room;
    if (!t.format_value(v, p, r, 0, EXPLICIT_TAGGING, DataUnit(module), flags)) return "<false>";
    return std::string(buf.data(), p - buf.data());
}

inline std::string fparsed(const Asn1Value& tree, unsigned long flags = 0,
                           unsigned long room = 1000, const char* module = "") {
    std::string buf(room + 1, '\0');
    char* p = buf.data();
    unsigned long r = room;
    if (!Asn1ParsedValue::format_tree(tree, p, r, 0, EXPLICIT_TAGGING, DataUnit(module), flags))
        return "<false>";
    return std::string(buf.data(), p - buf.data());
}

// Reason of the exception that f throws ("" when none); the kind in *kind. The reason
// formatter marks the end of every %s argument with "..."; the marks are removed here.
template <class F>
std::string reason_of(F&& f, ExceptionValue* kind = nullptr) {
    std::string r;
    ExceptionValue k = thrown(f, &r);
    if (kind) *kind = k;
    if (k == NoException) return std::string();
    for (size_t p; (p = r.find("...")) != std::string::npos;) r.erase(p, 3);
    return r;
}

inline Asn1Value int_value(long n, Asn1Tag tag = TAG_INT) {
    Asn1Value v;
    v.encode_int(tag, GenInt(n));
    return v;
}

inline Asn1Value bits_value(const char* digits) {
    Asn1Value v = asn1pv::binary(digits);
    v.retag(TAG_BITSTR);
    return v;
}

inline Asn1ParsedValue pnum(long n) {
    return Asn1ParsedValue(asn1pv::number(n));
}

// A tagged type with a numbered tag.
inline Asn1Type tagged(Asn1TagClass c, long n, Asn1Tagging t, const Asn1Type& inner) {
    return Asn1TypeTagged(c, pnum(n), t, inner);
}

inline bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// INTEGER / BIT STRING / ENUMERATED with named numbers given as name, number pairs.
inline Asn1TypeNN nn_type(Asn1Kind kind,
                          std::initializer_list<std::pair<const char*, long>> names) {
    Asn1NamedNumberArray a(names.size());
    unsigned long i = 0;
    for (const auto& n : names) a[i++] = Asn1NamedNumber(DataUnit(n.first), pnum(n.second));
    return Asn1TypeNN(kind, a);
}

inline DataUnit du(const char* s) {
    return DataUnit(s);
}

inline std::string text(const DataUnit& d) {
    return d.size()
               ? std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                             d.size())
               : std::string();
}

inline std::string oid_text(const Asn1Value& v) {
    Oid o;
    v.decode_oid(o);
    char buf[200];
    o.format(buf, sizeof buf);
    return buf;
}

}  // namespace typetest
