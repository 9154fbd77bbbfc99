// Object-instance identity: when two CMIP object instances name the same object, and
// hashes that agree with that. A full name ([2] distinguishedName) whose first RDN is
// the local system's and a local name ([4] localDistinguishedName) of the remaining RDNs
// denote one object. The local system is the server host of the last connection.
#pragma once

#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"

// Rebuilds the local system's RDN (systemId of the host; "localhost" stands for this
// host) and its encoding, and installs the local-system test.
void set_local_name(DataUnit host);
// The local-system test for a full name's first RDN: true when it is the local system.
// Null: every first RDN is taken to be the local system.
typedef char (*LocalCmpFn)(const Asn1Value& rdn);
void set_local_cmp_fn(LocalCmpFn f);
char hi_local_cmp(const Asn1Value& rdn);
// The local system's RDN and its encoding (empty before set_local_name).
Asn1Value hi_local_system_rdn();
DataUnit hi_local_system_du();

unsigned long hash_oi(const Asn1Value* oi);
unsigned long hash_oi_costly(const Asn1Value* oi);
// 0 when the two instances denote the same object, 1 otherwise (also when either cannot
// be read, or a full name belongs to another system): never throws.
int cmp_ois(void* a, void* b);
// The same over BER-encoded instances; any bytes are accepted.
unsigned long hash_duoi(const DataUnit* oi);
int cmp_duois(void* a, void* b);
void delasn(void* p);
