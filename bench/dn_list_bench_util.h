// Name lists as the shared-object and database classes receive them, for their
// benchmarks: n names [2] {s=sys, net=1, node=<i>}, siblings below one network (the worst
// case of a valid list: no pair may be nested), as BER octets.
#pragma once

#include <string>

#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/Oid.h"

namespace dnbench {

inline Asn1Value rdn(int attr, const std::string& text) {
    Asn1Value set, seq, id, v;
    id.encode_oid(TAG_OID, Oid(("2.5.4." + std::to_string(attr)).c_str()));
    v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    seq.start_construct(TAG_SEQ, 0);
    seq.add_component(id);
    seq.add_component(v);
    set.start_construct(TAG_SET, 0);
    set.add_component(seq);
    return set;
}

inline DataUnit list_octets(int n) {
    Asn1Value list;
    list.start_construct(TAG_SET, 0);
    for (int i = 0; i < n; ++i) {
        Asn1Value name;
        name.start_construct(TAG_CONT(2), 0);
        name.add_component(rdn(1, "sys"));
        name.add_component(rdn(2, "1"));
        name.add_component(rdn(3, "node-" + std::to_string(i)));
        list.add_component(name);
    }
    return DataUnit(list);
}

}  // namespace dnbench
