// The object-method class's composition callback. The registries carry its address
// before the framework library is loaded; the framework installs the body when it is.
#include "mis/ObjMethStandin.h"
#include "pmi/PMIException.h"

namespace {
ComposeCallback g_body = nullptr;
}

void objmeth_set_compose_body(ComposeCallback body) {
    g_body = body;
}

bool objmeth_compose_oc_callback(const Oid& cls, const Oid& impl, uint32_t id,
                                 const U32PackageInfoDict& packages,
                                 const OidAttributeInfoDict& attrs,
                                 const OidAttributeGroupInfoDict& groups,
                                 const OidActionInfoDict& actions,
                                 const U32BackingStoreInfoDict& stores) {
    if (!g_body) return reg_fail(new ProcessFailX("class composition not built yet"));
    return g_body(cls, impl, id, packages, attrs, groups, actions, stores);
}
