// The object-method class's composition callback as the registries name it. A class
// entry of the registries carries the callback's address before the object-method
// framework (mis/objmeth) is loaded; the framework installs the body when it is. Until
// then the callback records ProcessFailX "class composition not built yet" and fails.
//
// Single-threaded.
#pragma once

#include <cstdint>

#include "mis/Registry.h"

bool objmeth_compose_oc_callback(const Oid& cls, const Oid& impl, uint32_t id,
                                 const U32PackageInfoDict& packages,
                                 const OidAttributeInfoDict& attrs,
                                 const OidAttributeGroupInfoDict& groups,
                                 const OidActionInfoDict& actions,
                                 const U32BackingStoreInfoDict& stores);

// Installs the callback's body (the framework, when it is loaded).
void objmeth_set_compose_body(ComposeCallback body);
