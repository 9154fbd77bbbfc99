// The domain class vxDomain: persistent management domains, named below the root or
// below another domain, with vxDomainID and vxDomainTitle kept by "persist-attr".
#include "mis/Domain.h"
#include "mis/GmiReg.h"

namespace {
const GmiAttr kDomainAttrs[] = {{DOC_VX_GMI, "vxDomainID"}, {DOC_VX_GMI, "vxDomainTitle"}};
}  // namespace

char OlDomainInitialize(void*) {
    static const GmiClass domain{"vxDomain", vxDomain_MOC, kDomainAttrs, 2, true};
    GMI_CHECK(gmi_register_and_compose(domain));
    NBRepository* nb;
    GMI_CHECK(nb = gmi_binding(Oid(vxDomain_vxDomain_NB)));
    GMI_CHECK(NameBindingInfo::find_binding(nb->oid_value()) || nb->load_impl());
    GMI_CHECK(nb = gmi_binding(Oid(vxDomain_root_NB)));
    GMI_CHECK(NameBindingInfo::find_binding(nb->oid_value()) || nb->load_impl());
    return 1;
}
