// AuxObjectOwner: the owner of a database object as returned to applications: its kind
// and its id as an ASN.1 GraphicString value.
#pragma once

#include "pmi/Asn1Value.h"
#include "pmi/ac_types.h"

struct AuxObjectOwner {
    ACAuxOwnerType type;
    Asn1Value id;
};
