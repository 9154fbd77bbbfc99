// Object identifiers of the metadata repository server.
#pragma once

#include "pmi/Oid.h"

struct MDROid {
    // The managed object: class metaMgr, attribute metaName, name binding metaMgr-system.
    static const Oid OID_Mdr_metaMgr;
    static const Oid OID_Mdr_metaName;
    static const Oid OID_Mdr_metaMgr_systemx;
    static const Oid& MDRServerOCOid;
    static const Oid& metaNameATOid;
    // The second description of the manager (class metaMgr2, attribute metaName2) and the
    // name binding of the server's instance.
    static const Oid OID_Mdr_metaMgr2;
    static const Oid OID_Mdr_metaName2;
    static const Oid& system_MDRServerNBOid;
    // X.721's class system.
    static const Oid systemOCOid;
    // The action types of the metaMgr object (the action table lists which it serves).
    static const Oid OID_Mdr_setDocument;
    static const Oid OID_Mdr_setObjectClass;
    static const Oid OID_Mdr_setPackage;
    static const Oid OID_Mdr_setParameter;
    static const Oid OID_Mdr_setNameBinding;
    static const Oid OID_Mdr_setAttribute;
    static const Oid OID_Mdr_setAttributeGroup;
    static const Oid OID_Mdr_setBehaviour;
    static const Oid OID_Mdr_setAction;
    static const Oid OID_Mdr_setNotification;
    static const Oid OID_Mdr_getObjectClass;
    static const Oid OID_Mdr_getPackage;
    static const Oid OID_Mdr_getParameter;
    static const Oid OID_Mdr_getNB;
    static const Oid OID_Mdr_getSupNB;
    static const Oid OID_Mdr_getNameBindings;
    static const Oid OID_Mdr_getAttribute;
    static const Oid OID_Mdr_getNBValues;
    static const Oid OID_Mdr_getBehaviour;
    static const Oid OID_Mdr_getAction;
    static const Oid OID_Mdr_getNotification;
    static const Oid OID_Mdr_getOid;
    static const Oid OID_Mdr_getObjectClassValues;
    static const Oid OID_Mdr_getAsn1Module;
    static const Oid OID_Mdr_getOidName;
    static const Oid OID_Mdr_getAnyType;
    static const Oid OID_Mdr_getAllDocuments;
    static const Oid OID_Mdr_getDocument;
    static const Oid OID_Mdr_getNotificationsByOC;
    static const Oid OID_Mdr_getNotificationAndAttributeIds;
    static const Oid OID_Mdr_getPackagesByOC;
    static const Oid OID_Mdr_get_oc_rep;
    static const Oid OID_Mdr_get_pack_rep;
    static const Oid OID_Mdr_get_nb_rep;
    static const Oid OID_Mdr_get_attr_rep;
    static const Oid OID_Mdr_get_action_rep;
    static const Oid OID_Mdr_get_notif_rep;
    static const Oid OID_Mdr_setOID;
    static const Oid OID_Mdr_get_nb_info;
    static const Oid OID_Mdr_get_doc_rep;
    static const Oid OID_Mdr_get_parameter_rep;
    static const Oid OID_Mdr_get_behav_rep;
    // CMIP's actual-class identifier and the standard attributes the object answers for.
    static const Oid actualClassOid;
    static const Oid systemIdOid;
    static const Oid objectClassATOid;
    static const Oid nameBindingATOid;
    static const Oid packagesATOid;
    static const Oid allomorphsATOid;
};
