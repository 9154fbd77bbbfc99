// Builders shared by the SEQUENCE / SET and SEQUENCE OF / SET OF tests.
#pragma once

#include <initializer_list>

#include "asn1type_test_util.h"

namespace seqtest {

using namespace typetest;

inline Asn1Element el(const char* name, const Asn1Type& t, bool optional = false,
                      const Asn1ParsedValue& dflt = Asn1ParsedValue()) {
    return Asn1Element(du(name), t, optional, dflt, 0);
}

inline Asn1Element components_of(const Asn1Type& t) {
    return Asn1Element(DataUnit(), t, 0, Asn1ParsedValue(), 1);
}

inline Asn1TypeEL el_type(Asn1Kind kind, std::initializer_list<Asn1Element> elems) {
    Asn1ElementArray a(elems.size());
    unsigned long i = 0;
    for (const Asn1Element& e : elems) a[i++] = e;
    return Asn1TypeEL(kind, a);
}

inline Asn1Value cons(const Asn1Tag& tag, std::initializer_list<Asn1Value> comps) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& c : comps) v.add_component(c);
    return v;
}

inline Asn1Value ints(const Asn1Tag& tag, std::initializer_list<long> members) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (long m : members) v.add_component(int_value(m));
    return v;
}

inline Asn1Value boolean(bool b) {
    Asn1Value v;
    v.encode_boolean(TAG_BOOL, b);
    return v;
}

inline Asn1Type integer() {
    return Asn1TypeNN(AK_INTEGER);
}

// Members of a constructed value of INTEGERs, as text: "1 2 3".
inline std::string members_text(const Asn1Value& v) {
    std::string s;
    Asn1ValueArray m;
    v.get_components(m);
    for (const Asn1Value& c : m) {
        long n = 0;
        c.decode_int(n);
        if (!s.empty()) s += ' ';
        s += std::to_string(n);
    }
    return s;
}

// Reason of the exception f throws, without the trailing line feed ("" when none).
template <class F>
std::string reason(F&& f, ExceptionValue* kind = nullptr) {
    std::string r = reason_of(f, kind);
    while (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
}

}  // namespace seqtest
