// The object-method class: classes composed from metadata with secretary plug-ins.
// Only its composition callback is declared here, so that registry entries can name it.
#pragma once

#include "mis/Registry.h"

class ObjMethMOC {
  public:
    // Creates the run-time class of a class entry from its dictionaries. Until class
    // composition is built it records ProcessFailX "class composition not built yet" and
    // returns false.
    static bool compose_oc_callback(const Oid& cls, const Oid& impl, uint32_t id,
                                    const U32PackageInfoDict& packages,
                                    const OidAttributeInfoDict& attrs,
                                    const OidAttributeGroupInfoDict& groups,
                                    const OidActionInfoDict& actions,
                                    const U32BackingStoreInfoDict& stores);
};
