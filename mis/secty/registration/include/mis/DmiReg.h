// Registration of the systems-management definitions of ITU-T X.721 (the attributes and
// the packages that the server's own classes use) into the metadata repository cache at
// start-up, under the document DMI_DOC.
#pragma once

#include "mis/Repository.h"

inline constexpr const char* DMI_DOC = X721_DOCUMENT_NAME;

// One attribute of the registration: its number N (OID 2.9.3.2.7.N), label, type name
// in "Attribute-ASN1Module" and matching rules.
struct DmiAttr {
    unsigned n;
    const char* label;
    const char* type;
    uint32_t match;
};
extern const DmiAttr dmi_attrs[];  // 71 entries, in registration order
extern const unsigned dmi_attr_count;

struct DmiPkg {
    const char* label;
    const char* oid;  // dotted, or "" for none
};
extern const DmiPkg dmi_pkgs[];  // 11 entries
extern const unsigned dmi_pkg_count;

// The step function of "Registering DMI oids and attrs": registers the attributes, then
// the packages; false with the failure recorded when any insertion failed.
char dmi_reg(void* arg);
bool dmi_load_attrsyn();
bool dmi_loadpackages();
