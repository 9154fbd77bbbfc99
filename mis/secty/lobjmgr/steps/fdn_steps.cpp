// The class vxLObjMgr (level 7) and the LocalObjectManager instance under the kernel
// (level 8).
#include "mis/InitConf.h"
#include "mis/LObjMgr.h"

namespace {
InitConf FdnObject(&FdnInitialize, nullptr, "vxFdn object", 7, INIT_KEY_VXFDN_OBJECT);
InitConf FdnBootstrap(&vxFdn_bootstrap, nullptr, "vxFdn Bootstrap Instance", 8,
                      INIT_KEY_VXFDN_BOOTSTRAP_INSTANCE);
}  // namespace
