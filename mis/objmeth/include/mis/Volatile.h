// The volatile storage secretary of composed classes: "volatile-attr" (VolatileAttrSecty)
// keeps the values of its attributes in memory for the life of the instance object only
// (the persistent secretaries: mis/Persist.h).
//
// Single-threaded: the server's scheduler.
#pragma once

#include "mis/AttrSecty.h"
#include "mis/ObjMethMOI.h"

// The body of the "Volatile" step: enters "volatile-attr" in the repository.
char volatile_init(void*);

class VolatileAttrSecty : public AttrSecty {
  public:
    VolatileAttrSecty(ObjMethMOI& moi, const AttrSecty* parent, const AttrSectyTmpl& tmpl);
    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* parent,
                                const AttrSectyTmpl& tmpl);
    bool read(const AttrSectyInfo& e, Asn1Value& value) override;
    bool write(const AttrSectyInfo& e, const Asn1Value& value) override;

    Asn1ValueArray values;
};
