// Fuzz target: any octets as the action information of every query and dump of the
// metaMgr object (the direct slots). Each answers a value or [0] 1, never crashes, and
// leaves the repository as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "HookKern.h"
#include "MdrActions.h"
#include "MdrOid.h"
#include "mis/MdrServerVariant.h"
#include "mis/Repository.h"
#include "pmi/PMIException.h"

namespace {

// The number of OID and document entries together, compared before and after the actions to see
// whether one of them added or dropped an entry.
size_t entries() {
    return OIDRepository::_hash().entries() + DocRepository::_hash().entries();
}

// metaobj_init files the server's own description, so it has to run before the first count is
// taken. The result exists just to initialise a static.
bool set_up() {
    mdr_server_variant_select(&remember_shortname);
    init_oidname(nullptr);
    init_actions_map();
    metaobj_init();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A function-local static, so the set-up runs once, on the first input, and later inputs work
    // on the same repository.
    static bool ready = set_up();
    (void)ready;
    const Oid* types[] = {
        &MDROid::OID_Mdr_getObjectClass, &MDROid::OID_Mdr_getPackage, &MDROid::OID_Mdr_getNB,
        &MDROid::OID_Mdr_getSupNB, &MDROid::OID_Mdr_getNameBindings, &MDROid::OID_Mdr_getAttribute,
        &MDROid::OID_Mdr_getNBValues, &MDROid::OID_Mdr_getBehaviour, &MDROid::OID_Mdr_getNotification,
        &MDROid::OID_Mdr_getOid, &MDROid::OID_Mdr_getObjectClassValues, &MDROid::OID_Mdr_getAsn1Module,
        &MDROid::OID_Mdr_getOidName, &MDROid::OID_Mdr_getAnyType, &MDROid::OID_Mdr_getAllDocuments,
        &MDROid::OID_Mdr_getDocument, &MDROid::OID_Mdr_getNotificationsByOC,
        &MDROid::OID_Mdr_getNotificationAndAttributeIds, &MDROid::OID_Mdr_getPackagesByOC,
        &MDROid::OID_Mdr_get_oc_rep, &MDROid::OID_Mdr_get_pack_rep, &MDROid::OID_Mdr_get_nb_rep,
        &MDROid::OID_Mdr_get_attr_rep, &MDROid::OID_Mdr_get_action_rep, &MDROid::OID_Mdr_get_notif_rep,
        &MDROid::OID_Mdr_setOID, &MDROid::OID_Mdr_get_nb_info};
    Asn1Value info;
    // Octets that do not form a value are reported by a thrown pointer, which the handler owns and
    // deletes. Such an input ends here without reaching an action.
    try {
        DataUnit du(size, data);
        info = Asn1Value(du.copy());
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
    size_t before = entries();
    for (const Oid* t : types) {
        // Each action gets a fresh error frame, so an error left by one type is not blamed on the
        // next.
        PMIException frame;
        Asn1Value rv;
        if (!MdrSetTransaction::perform_mdr_action(*t, info, rv)) std::abort();
        if (static_cast<ExceptionValue>(frame) != NoException) std::abort();
    }
    // The list holds OID_Mdr_setOID as well, so for these direct calls that action too must leave
    // both counts unchanged.
    if (entries() != before) std::abort();
    return 0;
}
