// The user class vxUser: persistent users named below a domain, with vxUserID kept by
// "persist-attr". The module's start-up table also holds the domain class's step, just
// before its own, so that the binding below vxDomain finds its superior composed.
#include "mis/Domain.h"
#include "mis/GmiReg.h"
#include "mis/InitConf.h"
#include "mis/User.h"

namespace {
const GmiAttr kUserAttrs[] = {{DOC_VX_GMI, "vxUserID"}};
}  // namespace

char UserInitialize(void*) {
    static const GmiClass user{"vxUser", vxUser_MOC, kUserAttrs, 1, true};
    GMI_CHECK(gmi_register_and_compose(user));
    NBRepository* nb;
    GMI_CHECK(nb = gmi_binding(Oid(vxUser_vxDomain_NB)));
    GMI_CHECK(NameBindingInfo::find_binding(nb->oid_value()) || nb->load_impl());
    return 1;
}

namespace {
InitConf VxDomainObject(&OlDomainInitialize, nullptr, "vxDomain object", 7, INIT_KEY_VXDOMAIN_OBJECT);
InitConf VxUserObject(&UserInitialize, nullptr, "vxUser object", 7, INIT_KEY_VXUSER_OBJECT);
}  // namespace
