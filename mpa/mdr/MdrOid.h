// Object identifiers of the metadata repository server.
#pragma once

#include "pmi/Oid.h"

struct MDROid {
    // The managed object: class metaMgr, attribute metaName, name binding metaMgr-system.
    static const Oid OID_Mdr_metaMgr;
    static const Oid OID_Mdr_metaName;
    static const Oid OID_Mdr_metaMgr_systemx;
    static const Oid& MDRServerOCOid;
    static const Oid& metaNameATOid;
    // CMIP's actual-class identifier and the standard attributes the object answers for.
    static const Oid actualClassOid;
    static const Oid systemIdOid;
    static const Oid objectClassATOid;
    static const Oid nameBindingATOid;
    static const Oid packagesATOid;
    static const Oid allomorphsATOid;
};
