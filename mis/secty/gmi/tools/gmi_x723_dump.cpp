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

#include "mis/GmiClasses.h"
#include "mis/InitConf.h"
#include "mis/OamMoi.h"
#include "pmi/Asn1Type.h"
#include "pmi/PMIException.h"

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
    setenv("VX_ASN1_MODULE_DIR", std::filesystem::absolute(argv[1]).c_str(), 1);
    // The object stores the start-up opens, and the files it leaves in the current folder:
    // a temporary folder, removed at the end.
    char dir[] = "/tmp/vx_gmi_x723_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    set_sys_dbm_dir((std::string(dir) + "/DBM").c_str());
    PMIException frame;
    const char* failed = nullptr;
    bool started = InitConf::run_all(4, &failed);
    if (chdir("/") != 0) started = false;
    std::filesystem::remove_all(dir);
    if (!started) {
        std::fprintf(stderr, "start-up failed at %s: %s\n", failed ? failed : "?",
                     frame.get() ? frame.get()->reason() : "");
        return 1;
    }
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
