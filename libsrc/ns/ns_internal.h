// What the name-service sources share privately.
#pragma once

#include "pmi/Address.h"
#include "pmi/Asn1Value.h"

// The entity address of an entry value, SEQUENCE { ENUMERATED class, INTEGER tag,
// octets value }, with a private copy of the value. A part that does not read throws
// ProcessFailX quoting texts[0], [1] or [2] (class, tag, value).
Address read_entity_address(const Asn1Value& entity, const char* const texts[3]);
