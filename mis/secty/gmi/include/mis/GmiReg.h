// The platform's own classes of the document "VX GMI": the kernel (the server itself, an
// X.723 subsystem below the system), management domains, their users and application
// databases; and the X.723 definitions the kernel is named by.
//
// Start-up steps (InitConf, mis/InitConf.h), each with its fixed key:
//   level 4  "Registering VX-GMI GDMO"       GmiInitialize (subsystemId, subsystemP1,
//                                            subsystem, subsystem-system)
//   level 7  "vxKernel object"               KernelInitialize       (mis/Kernel.h)
//            "vxDomain object"               OlDomainInitialize     (mis/Domain.h)
//            "vxUser object"                 UserInitialize         (mis/User.h)
//   level 8  "vxApplicationDatabase object"  AppDatabaseInitialize  (mis/AppDb.h)
//            "vxKernel Bootstrap Instance"   vxKernel_bootstrap     (mis/Kernel.h)
//
// The class definitions come from the metadata repository server (document "VX GMI");
// the modules add the implementations: the X.721 top attributes go to "topAttrSecty", the
// classes' own to "persist-attr" of "VX". A step returns 1 on success, 0 with the reason
// as the current error ("Failed \"<call>\" in <file> line <n>" when the call set none).
//
// The kernel instance is made at every start with the identity 181/5 below the system,
// named subsystemId "VX-ZUZ"; its vxVersion (the first line of the version file) and
// vxDomainName (setting "vxDomainName", else one RDN {1.3.6.1.4.1.32473.2.2.2.1.7.5,
// OBJECT IDENTIFIER 1.2.3.1}) are written anew each time. Single-threaded.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mis/LocalMOC.h"

#include "mis/OmSecty.h"
#include "mis/Registry.h"
#include "mis/Repository.h"
#include "pmi/Asn1Value.h"
#include "pmi/Oid.h"
#include "pmi/PMIException.h"

inline constexpr const char* DOC_VX_GMI = "VX GMI";
inline constexpr const char* GMI_DOC = "Rec. X.723 | ISO/IEC 10165-5";

// The classes (fixed by the document) and their implementations C.1 (attribute
// secretary), C.2 (action secretary), C.3 (class implementation).
inline constexpr const char* vxApplicationDatabase_MOC = "1.3.6.1.4.1.32473.2.2.2.1.3.1";
inline constexpr const char* vxDomain_MOC = "1.3.6.1.4.1.32473.2.2.2.1.3.3";
inline constexpr const char* vxKernel_MOC = "1.3.6.1.4.1.32473.2.2.2.1.3.4";
inline constexpr const char* vxUser_MOC = "1.3.6.1.4.1.32473.2.2.2.1.3.5";

// The name bindings the modules install.
inline constexpr const char* vxApplicationDatabase_vxDomain_NB = "1.3.6.1.4.1.32473.2.2.2.1.6.1";
inline constexpr const char* vxApplicationDatabase_vxUser_NB = "1.3.6.1.4.1.32473.2.2.2.1.6.2";
inline constexpr const char* vxDomain_vxDomain_NB = "1.3.6.1.4.1.32473.2.2.2.1.6.4";
inline constexpr const char* vxDomain_root_NB = "1.3.6.1.4.1.32473.2.2.2.1.6.5";
inline constexpr const char* vxUser_vxDomain_NB = "1.3.6.1.4.1.32473.2.2.2.1.6.6";
inline constexpr const char* vxApplicationDatabase_system_NB = "1.3.6.1.4.1.32473.2.2.2.1.6.10";

char GmiInitialize(void*);

// The failure convention of the steps.
inline char gmi_fail(const char* text, const char* file, int line) {
    if (!om_error_current())
        PMIException::top()->set(new InvalidX("Failed \"%s\" in %s line %d", text, file, line));
    return 0;
}

#define GMI_CHECK(expr)                                              \
    do {                                                             \
        if (!(expr)) return gmi_fail(#expr, __FILE__, __LINE__);     \
    } while (0)

// One class of the document registered with the framework's secretaries: its four
// registration steps with the implementations C.1 to C.3 named "<label>-attr-impl-1",
// "<label>-action-impl-1" and "<label>-impl-1".
struct GmiAttr {
    const char* doc;
    const char* label;
};
struct GmiClass {
    const char* label;  // the class's label in "VX GMI"
    const char* oid;    // C
    const GmiAttr* own;  // stored by "persist-attr"
    int own_count;
    bool instances;     // "persist-instance" makes, renews and deletes them
};

// The four registration steps and the composition of C with C.3; 1 or 0 as a step.
char gmi_register_and_compose(const GmiClass& c);

// The name binding of that OID: from the repository, else from the metadata repository
// server; null with the reason as the current error.
NBRepository* gmi_binding(const Oid& nb);

