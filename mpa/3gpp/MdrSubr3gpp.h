// The 3GPP adapter's start-up load of the class cache, and its naming questions.
//
//   if (!MdrSubr_3gpp::init(mis_sap, "system,managedElement")) ...   // a name without OID
//   Asn1Value naming;
//   MdrSubr_3gpp::get_rdn(system_oid, element_oid, naming);           // its naming attribute
//
// init keeps the access point (MIS_SAP) and loads each listed class (names separated by
// commas, empty ones skipped, not trimmed) with the name bindings of every class
// reachable from it, then the documents that define the cached classes. It blocks until
// every fetch is answered (each within VX_MDR_REQUEST_TIMEOUT). The look-up's and the
// cache's exceptions pass out; whatever was loaded stays, and the name bindings a failed
// refresh had moved aside are put back.
#pragma once

#include "MdrSubr.h"
#include "rw/cstring.h"

namespace x3gpp {

class MdrSubr_3gpp {
  public:
    MdrSubr_3gpp() = delete;

    static char init(MessageSAP* sap, RWCString classes);
    // TRUE when every name gave a class OID and was loaded; FALSE at the first that gave
    // none.
    static char load_mdr_info(RWCString classes);
    // The OID value of the first cached binding that names the cached class oc.
    static char get_nb(const Oid& oc, Asn1Value& nb);
    // The subordinate class that the naming attribute `naming` (an OID value) names under
    // sup; ProcessFailX when naming is no OID.
    static char get_subordinate_class(const Oid& sup, Asn1Value& naming, Oid& sub);
    // The naming attribute (an OID value) with which sub is named under sup.
    static char get_rdn(const Oid& sup, const Oid& sub, Asn1Value& naming);
};

}  // namespace x3gpp

// Unqualified for adapters, as mitclass.h does for the cache.
using x3gpp::MdrSubr_3gpp;
