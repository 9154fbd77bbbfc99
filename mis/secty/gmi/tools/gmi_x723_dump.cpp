// Runs the start-up steps up to level 4 with the ASN.1 modules of a directory and prints
// the X.723 definitions the "VX GMI" registration entered, one per line:
//   attribute <label> <dotted OID> <syntax> <matching-rule flags>
//   package <label> <dotted OID or -> <attribute>:<property flags> ...
//   class <label> <dotted OID> derived <label> ... mandatory <label> ...
//   binding <label> <dotted OID> <superior> <subordinate> <naming attribute> <flags>
// Used by the outside check against the standard's GDMO text (scripts/check-gmi-x723).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mis/GmiReg.h"
#include "mis/InitConf.h"
#include "mis/OamMoi.h"
#include "pmi/Asn1Type.h"
#include "pmi/PMIException.h"
#include "dump_startup.h"

namespace {

std::string dotted(const Oid& o) {
    char text[128];
    return o.size() && o.format(text, sizeof text) ? text : "-";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <ASN.1 module directory>\n", argv[0]);
        return 2;
    }
    if (!dump_startup(argv[1], "/tmp/vx_gmi_x723_XXXXXX")) return 1;
    if (AttributeRepository* a = AttributeRepository::retrieve(GMI_DOC, "subsystemId")) {
        char text[512];
        char* p = text;
        unsigned long room = sizeof text;
        Asn1Type t = a->syntax();
        if (!t.format_type(p, room, 0, IMPLICIT_TAGGING, DataUnit(), 0)) text[0] = '\0';
        std::printf("attribute subsystemId %s %s %u\n", dotted(a->oid_value()).c_str(), text, a->match_rule());
    }
    if (PackageRepository* p = PackageRepository::retrieve(GMI_DOC, "subsystemP1")) {
        std::printf("package subsystemP1 %s", dotted(p->oid_value()).c_str());
        for (AttributeInfoRepository* e = p->attrinfo.fiq(); e; e = p->attrinfo.niq(e))
            std::printf(" %s:%u", e->label_name(), e->props);
        std::printf("\n");
    }
    if (OCRepository* c = OCRepository::retrieve(GMI_DOC, "subsystem")) {
        std::printf("class subsystem %s derived", dotted(c->oid_value()).c_str());
        for (InfoRepository* e = c->ocinfo.fiq(); e; e = c->ocinfo.niq(e)) std::printf(" %s", e->label_name());
        std::printf(" mandatory");
        for (InfoRepository* e = c->pkginfo.fiq(); e; e = c->pkginfo.niq(e)) std::printf(" %s", e->label_name());
        std::printf(" events %u\n", c->std_events());
    }
    if (NBRepository* b = NBRepository::retrieve(GMI_DOC, "subsystem-system"))
        std::printf("binding subsystem-system %s %s %s %s %u\n", dotted(b->oid_value()).c_str(),
                    dotted(b->superior_oc).c_str(), dotted(b->inferior_oc).c_str(), dotted(b->naming_attr).c_str(),
                    b->props);
    return 0;
}
