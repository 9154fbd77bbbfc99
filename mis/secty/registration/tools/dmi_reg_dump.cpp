// Runs the start-up steps up to level 4 with the ASN.1 modules of a directory and prints
// the X.721 attributes the registration filed, one per line:
//   <label> <dotted OID> <syntax as printed from the registered type> <matching-rule flags>
// Used by the outside check against the standard's GDMO text.
#include <cstdio>
#include <cstdlib>

#include "mis/DmiReg.h"
#include "mis/InitConf.h"
#include "pmi/PMIException.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <ASN.1 module directory>\n", argv[0]);
        return 2;
    }
    setenv("VX_ASN1_MODULE_DIR", argv[1], 1);
    PMIException frame;
    const char* failed = nullptr;
    if (!InitConf::run_all(4, &failed)) {
        std::fprintf(stderr, "start-up failed at %s: %s\n", failed ? failed : "?",
                     frame.get() ? frame.get()->reason() : "");
        return 1;
    }
    for (unsigned i = 0; i < dmi_attr_count; ++i) {
        AttributeRepository* a = AttributeRepository::retrieve(DMI_DOC, dmi_attrs[i].label);
        if (!a) {
            std::printf("%s missing\n", dmi_attrs[i].label);
            continue;
        }
        char oid[128];
        if (!a->oid_value().format(oid, sizeof oid)) oid[0] = '\0';
        char text[4096];
        char* p = text;
        unsigned long room = sizeof text;
        Asn1Type t = a->syntax();
        if (!t.format_type(p, room, 0, IMPLICIT_TAGGING, DataUnit(), 0)) text[0] = '\0';
        std::printf("%s %s %s %u\n", dmi_attrs[i].label, oid, text, a->match_rule());
    }
    return 0;
}
