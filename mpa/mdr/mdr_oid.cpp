// Object identifiers of the metadata repository server.
#include "MdrOid.h"

const Oid MDROid::OID_Mdr_metaMgr("1.3.6.1.2.1.32473.0.3.1050");
const Oid MDROid::OID_Mdr_metaName("1.3.6.1.2.1.32473.0.1.1050");
const Oid MDROid::OID_Mdr_metaMgr_systemx("1.3.6.1.2.1.32473.0.5.1052");
// These two are references, not copies: MDRServerOCOid and OID_Mdr_metaMgr are one object with one
// address, so editing the string above changes both names. The same holds for metaNameATOid and
// OID_Mdr_metaName below.
const Oid& MDROid::MDRServerOCOid = MDROid::OID_Mdr_metaMgr;
const Oid& MDROid::metaNameATOid = MDROid::OID_Mdr_metaName;
const Oid MDROid::actualClassOid("2.9.3.4.3.42");
const Oid MDROid::systemIdOid("2.9.3.2.7.4");
const Oid MDROid::objectClassATOid("2.9.3.2.7.65");
const Oid MDROid::nameBindingATOid("2.9.3.2.7.63");
const Oid MDROid::packagesATOid("2.9.3.2.7.66");
const Oid MDROid::allomorphsATOid("2.9.3.2.7.50");
