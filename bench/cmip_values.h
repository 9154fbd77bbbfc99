// Values the CMIP benchmarks build their messages from.
#pragma once

#include <initializer_list>
#include <vector>

#include "pmi/Cmip.h"

namespace benchcmip {

// A value over a copy of the bytes.
inline Asn1Value from_bytes(std::initializer_list<unsigned char> b) {
    std::vector<unsigned char> v(b);
    return Asn1Value(DataUnit(static_cast<unsigned long>(v.size()), v.data()));
}

// A get result's attribute list of `n` attributes {localForm i, INTEGER i * 1000}.
inline Asn1Value attribute_list(int n) {
    Asn1Value list;
    list.start_construct(TAG_CONT(6), 0);
    for (long i = 1; i <= n; ++i) {
        Asn1Value attr, aid, v;
        aid.encode_int(TAG_CONT(1), i);
        v.encode_int(TAG_INT, i * 1000);
        attr.start_construct(TAG_SEQ, 0);
        attr.add_component(aid);
        attr.add_component(v);
        list.add_component(attr);
    }
    return list;
}

}  // namespace benchcmip
