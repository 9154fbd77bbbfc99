// The start-up steps of the metadata registries and compiled-in modules. They are
// registered here, in one file, so that their order does not depend on the order in which
// the static objects of different files are constructed:
//   level 3: the ASN.1 module texts, then the walk of the modules constructed so far;
//   level 4: the object-bootstrap list, then the registration of the X.721 definitions.
#include <new>

#include "mis/Boot.h"
#include "mis/DmiReg.h"
#include "mis/InitConf.h"
#include "mis/KwMisBoot.h"
#include "mis/ModuleLoader.h"
#include "pmi/PMIException.h"

namespace {
constexpr const char* kStepsSource = "startup_steps";

// Runs fn in an error frame of its own; a failure it leaves is handed to the caller's
// frame and makes the step fail.
template <class F>
char in_frame(F fn) {
    PMIException frame;
    bool ok = fn();
    const ExceptionType* e = frame.get();
    if (e && e->type() != NoException) {
        PMIException* below = frame.next_frame();
        if (below && static_cast<ExceptionValue>(*below) == NoException) below->set(e->copy());
        return false;
    }
    return ok;
}

char registry_bootstrap(void*) {
    return in_frame([] {
        Boot::strap();
        return true;
    });
}

char object_bootstrap(void* arg) {
    return ObjConf::init(arg);
}
char load_modules(void* arg) {
    return in_frame([arg] { return asn1_module_load_step(arg) != 0; });
}
}  // namespace

char ObjConf::init(void*) {
    return in_frame([] {
        ObjConf* added = new (std::nothrow) ObjConf(kwr1_init);
        if (!added) {
            reg_fail(
                new InvalidX("Failed \"new ObjConf(kwr1_init)\" in %s line %d", kStepsSource, __LINE__));
            return false;
        }
        if (!run()) {
            reg_fail(new InvalidX("Failed \"run()\" in %s line %d", kStepsSource, __LINE__));
            return false;
        }
        // The modules exist only now, after "Registry Bootstrap" has walked the module
        // table: walk the ones this list made, so that their definitions are registered
        // during start-up.
        for (ObjConf* obj = list->fiq(); obj; obj = list->niq(obj))
            if (Boot::is_module(obj->result)) Boot::strap_module(static_cast<Boot*>(obj->result));
        return true;
    });
}

static InitConf AsnModuleLoadConf("Loading ASN.1 modules", 3, load_modules, INIT_KEY_ASN1_MODULES);
static InitConf BootInit("Registry Bootstrap", 3, registry_bootstrap, INIT_KEY_REGISTRY_BOOTSTRAP);
static InitConf ObjectBootstrapConf("Object Bootstrap", 4, object_bootstrap,
                                    INIT_KEY_OBJECT_BOOTSTRAP);
static InitConf DmiRegConf("Registering DMI oids and attrs", 4, dmi_reg, INIT_KEY_DMI_REGISTRATION);
