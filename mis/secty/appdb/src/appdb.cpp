// The application database class vxApplicationDatabase: persistent objects named below a
// domain or the system by vxApplicationType (kept by "persist-attr"). The binding below a
// user is looked up but left for another module to install.
#include "mis/AppDb.h"
#include "mis/GmiReg.h"
#include "mis/InitConf.h"

namespace {
const GmiAttr kAppDbAttrs[] = {{DOC_VX_GMI, "vxApplicationType"}};
}  // namespace

char AppDatabaseInitialize(void*) {
    static const GmiClass appdb{"vxApplicationDatabase", vxApplicationDatabase_MOC, kAppDbAttrs, 1, true};
    GMI_CHECK(gmi_register_and_compose(appdb));
    NBRepository* nb;
    GMI_CHECK(nb = gmi_binding(Oid(vxApplicationDatabase_vxDomain_NB)));
    GMI_CHECK(NameBindingInfo::find_binding(nb->oid_value()) || nb->load_impl());
    GMI_CHECK(nb = gmi_binding(Oid(vxApplicationDatabase_vxUser_NB)));
    GMI_CHECK(nb = gmi_binding(Oid(vxApplicationDatabase_system_NB)));
    GMI_CHECK(NameBindingInfo::find_binding(nb->oid_value()) || nb->load_impl());
    return 1;
}

namespace {
InitConf VxAppDbObject(&AppDatabaseInitialize, nullptr, "vxApplicationDatabase object", 8,
                       INIT_KEY_VXAPPDB_OBJECT);
}  // namespace
