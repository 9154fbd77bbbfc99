// Evaluating a CMIS filter at once against values the caller has at hand: an object's
// attributes, or the fields of an event report.
#pragma once

#include <functional>

#include "pmi/Asn1Type.h"
#include "pmi/Asn1Value.h"
#include "pmi/Filter.h"
#include "pmi/Oid.h"

namespace mis {

// The value of an attribute (undefined: absent).
using ValueOf = std::function<Asn1Value(const Oid& id)>;
// The type of an attribute (empty: unknown, which makes items other than present on it
// invalid); `is_set` tells whether it is set-valued.
using TypeOf = std::function<Asn1Type(const Oid& id, bool& is_set)>;

// The outcome of the filter (FR_TRUE for none).
FilterResult evaluate_filter(const Asn1Value& filter, const ValueOf& value_of,
                             const TypeOf& type_of);

// The type of an attribute from the ASN.1 modules loaded: the ANY DEFINED BY registry
// ("attributeValue" by "attributeId"), else the types of the attributes this server
// knows by name (X.721, CMIP-1). Empty when none is known.
Asn1Type known_attribute_type(const Oid& id, bool& is_set);

}  // namespace mis
