// The compose table's start-up replay: classes at level 5, name bindings at level 19.
#include "mis/InitConf.h"
#include "mis/LObjMgr.h"

namespace {
char true_text[] = "true";
InitConf ComposInit(&LObjMgrSecty::reconstitute_compose, nullptr, "Persistent MDR NameBindings", 5,
                    INIT_KEY_PERSISTENT_MDR_NB);
InitConf ComposInit2(&LObjMgrSecty::reconstitute_compose, true_text, "Persistent MDR NameBindings",
                     19, INIT_KEY_PERSISTENT_MDR_NB);
}  // namespace
