// Walking the components of a constructed value: false when there is no such component
// (first_component and next_component answer an empty value then).
#pragma once

#include "pmi/Asn1Value.h"

namespace zuz {

inline bool first_of(const Asn1Value& v, Asn1Value& comp) {
    if (!v || !v.constructed()) return false;
    v.first_component(comp);
    return static_cast<bool>(comp);
}

inline bool next_of(const Asn1Value& v, const Asn1Value& prev, Asn1Value& next) {
    v.next_component(prev, next);
    return static_cast<bool>(next);
}

}  // namespace zuz
