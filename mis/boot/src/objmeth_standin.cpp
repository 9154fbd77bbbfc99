// The object-method class's composition callback, until class composition exists.
#include "mis/ObjMethMOC.h"
#include "pmi/PMIException.h"

bool ObjMethMOC::compose_oc_callback(const Oid&, const Oid&, uint32_t, const U32PackageInfoDict&,
                                     const OidAttributeInfoDict&, const OidAttributeGroupInfoDict&,
                                     const OidActionInfoDict&, const U32BackingStoreInfoDict&) {
    return reg_fail(new ProcessFailX("class composition not built yet"));
}
