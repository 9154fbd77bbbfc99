// ACAuxObjectOwner: the owner of one database object as held in memory (kind and id),
// with the owner text of the auxiliary object in both directions.
#pragma once

#include <rw/cstring.h>

#include "pmi/Asn1Value.h"
#include "pmi/ac_types.h"

class ACAuxObjectOwner {
  public:
    ACAuxObjectOwner();

    // A kind other than user and group, or an id that may not stand in the owner text
    // (a double quote or a control character), changes nothing and answers 0.
    char set_auxobject_owner(ACAuxOwnerType type, RWCString id);
    // Reads an owner text: "user" or "group" sets the kind, "owner-id" announces the id
    // (quoted or bare), which ends the reading. Anything else is passed over.
    void reset_auxobject_owner(const char* text);
    // "{owner-type <user|group>, owner-id \"<id>\"}".
    RWCString get_auxobject_owner();
    ACAuxOwnerType get_auxobject_owner_type() const { return ownerType; }
    RWCString get_auxobject_owner_id() const { return ownerId; }
    Asn1Value get_auxobject_asn1_owner_id() const { return asn1OwnerId; }

  private:
    ACAuxOwnerType ownerType;
    RWCString ownerId;
    RWCString ownerText;
    Asn1Value asn1OwnerId;
};
