// Runs the start-up steps up to level 4 with the ASN.1 modules of a directory and prints
// the X.721 definitions the root, system and top modules entered, one per line:
//   class <label> <dotted OID> derived <label> ... mandatory <label> ... conditional <label> ...
//   package <label> <dotted OID or -> <attribute>:<property flags>:<attribute OID or -> ...
// Used by the outside check against the standard's GDMO text (scripts/check-std-x721).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mis/InitConf.h"
#include "mis/OamMoi.h"
#include "mis/Repository.h"
#include "pmi/PMIException.h"
#include "dump_startup.h"

namespace {

const char* const kX721 = "Rec. X.721 | ISO/IEC 10165-2 : 1992";

std::string dotted(const Oid& o) {
    char text[128];
    return o.size() && o.format(text, sizeof text) ? text : "-";
}

void print_class(const char* label) {
    OCRepository* c = OCRepository::retrieve(kX721, label);
    if (!c) return;
    std::printf("class %s %s derived", label, dotted(c->oid_value()).c_str());
    for (InfoRepository* e = c->ocinfo.fiq(); e; e = c->ocinfo.niq(e)) std::printf(" %s", e->label_name());
    std::printf(" mandatory");
    for (InfoRepository* e = c->pkginfo.fiq(); e; e = c->pkginfo.niq(e)) std::printf(" %s", e->label_name());
    std::printf(" conditional");
    for (OptPackageInfoRepository* e = c->optpkginfo.fiq(); e; e = c->optpkginfo.niq(e))
        std::printf(" %s", e->label_name());
    std::printf("\n");
}

void print_package(const char* label) {
    PackageRepository* p = PackageRepository::retrieve(kX721, label);
    if (!p) return;
    std::printf("package %s %s", label, dotted(p->oid_value()).c_str());
    for (AttributeInfoRepository* e = p->attrinfo.fiq(); e; e = p->attrinfo.niq(e)) {
        Oid oid;
        PMIException frame;
        if (!e->get_oid(oid)) oid = Oid();
        frame.set(nullptr);
        std::printf(" %s:%u:%s", e->label_name(), e->props, dotted(oid).c_str());
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <ASN.1 module directory>\n", argv[0]);
        return 2;
    }
    if (!dump_startup(argv[1], "/tmp/vx_std_x721_XXXXXX")) return 1;
    for (const char* c : {"top", "system"}) print_class(c);
    for (const char* p : {"topPackage", "packagesPackage", "allomorphicPackage", "systemPackage",
                          "administrativeStatePackage", "supportedFeaturesPackage"})
        print_package(p);
    return 0;
}
