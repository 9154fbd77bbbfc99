// Values of the nerve-center classes written briefly, for tests and fuzz seeds.
#pragma once

#include <initializer_list>

#include "pmi/Asn1Value.h"

namespace ncv {

inline Asn1Value integer(long v, Asn1Tag tag = TAG_INT) {
    Asn1Value a;
    a.encode_int(tag, v);
    return a;
}

inline Asn1Value str(const char* s, Asn1Tag tag = TAG_OCTSTR) {
    Asn1Value a;
    a.encode_octets(tag, DataUnit(s));
    return a;
}

inline Asn1Value cons(Asn1Tag tag, std::initializer_list<Asn1Value> comps) {
    Asn1Value a;
    a.start_construct(tag, 0);
    for (const Asn1Value& c : comps) a.add_component(c);
    return a;
}

inline Asn1Value seq(std::initializer_list<Asn1Value> comps) {
    return cons(TAG_SEQ, comps);
}

inline Asn1Value expl(Asn1Tag tag, const Asn1Value& inner) {
    Asn1Value a;
    a.make_explicit_tagged(tag, inner, 0);
    return a;
}

// A condition or action of the text form.
inline Asn1Value text_cond(const char* s) {
    return str(s, TAG_PRINTSTR);
}

// A transition [1] { [1] cond, [2] action, [3] target } of the parts given.
inline Asn1Value transition(std::initializer_list<Asn1Value> parts) {
    return cons(TAG_CONT(1), parts);
}

}  // namespace ncv
