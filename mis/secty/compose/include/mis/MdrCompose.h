// Run-time composition of an object class that only the metadata repository defines:
// the class is taken from the repository cache (or fetched from the metadata repository
// server), checked, given an attribute-secretary, an action-secretary and a class
// implementation built from its attribute list, and composed.
//
//   Asn1Value arg;  arg.encode_oid(TAG_OID, Oid("1.2.3.4"));
//   if (!mdr_compose_oc(arg, true)) ...   // the error is current; see below
//
// Implementation names, in the class's first document D, from its first label L:
//   "L-impl-attr" C.91, "L-impl-action" C.92, "L-impl-ocimpl" C.93 (plain classes)
// Attributes of a plain class go to ("VX", "persist-attr") when persistent, else to
// ("VX", "volatile-attr"); objectClass, nameBinding, packages and allomorphs of the
// X.721 document to its "topAttrSecty". Persistent classes also get "persist-contain"
// and "persist-instance".
//
// Failures are raised into the caller's frame:
//   MdrAsn1ErrorX 4  the argument is not an OBJECT IDENTIFIER that decodes
//   MdrAsn1ErrorX 8  the class is neither in the repository nor known to the server
//   MdrAsn1ErrorX 9  the server already has a class with that OID
//   MdrStringErrorX 6  an implementation's document and label are taken
//   InvalidX "Failed \"<check>\" ..."  a failed check ("answer": not derived from top;
//            "nelems ..." : an attribute list the secretaries cannot hold)
//   ResourceLimX  no memory, or a class without a name
// Event-record classes (derived from 2.9.3.2.3.5) need the event-record secretaries,
// which this server does not provide: they are refused with InvalidX.
// Entries entered before a failure stay in the repository.
#pragma once

#include <cstdint>

#include "pmi/Asn1Value.h"
#include "pmi/Oid.h"

class OCRepository;

bool mdr_compose_oc(const Asn1Value& oc, bool persistent);
bool compose_plain_oc(OCRepository& ref, bool persistent);
bool compose_evr_oc(OCRepository& ref, bool persistent);
// The OID an argument carries: a primitive OBJECT IDENTIFIER of two arcs or more whose
// every subidentifier is complete and fits 32 bits (so that it can be printed and
// looked up); false otherwise, with nothing raised.
bool mdr_compose_decode_oid(const Asn1Value& arg, Oid& oid);
// C with one more arc n.
Oid mdr_compose_arc(const Oid& c, uint32_t n);
