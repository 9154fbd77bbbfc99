// Entry points through which the server gets definitions that its metadata repository
// may lack, and the subclass query over the repository.
//
// The repository client is not there yet: mdr_retrieve and mdr_retrieve_nb answer from
// the repository alone. A definition in the repository is returned; any other gives
// null with ProcessFailX "<dotted oid> is not in the metadata cache (no repository
// client)" and one line on mdr_error. Nothing waits and nothing is sent.
#pragma once

#include "mis/Repository.h"

class MdrAccess {
  public:
    // The object class of that OID.
    static OCRepository* mdr_retrieve(const Oid& oc);
    // The name binding of that OID.
    static NBRepository* mdr_retrieve_nb(const Oid& nb);
};

// Whether the class derives, directly or through other classes, from the class of the
// OID base: answer 1 or 0. Returns 1 when the walk completed, 0 when it failed with an
// error raised: a superclass absent from the repository (MdrStringErrorX 8 with its
// document and label), or a class that derives from itself (InvalidX naming it). The
// class's own OID is not compared: a class is no subclass of itself.
char is_subclass_of(const OCRepository& oc, const Oid& base, char& answer);
