// The query and dump handlers of the metaMgr object (slots 10 to 36 and 38 of the action
// table). Not served yet: each fails without a result, which the dispatch answers with
// [0] IMPLICIT INTEGER 1.
#include "MdrActions.h"

#define MDR_QUERY_NOT_SERVED(name) \
    bool MdrGetActions::name(const Asn1Value&, Asn1Value&) { return false; }

MDR_QUERY_NOT_SERVED(get_oc)
MDR_QUERY_NOT_SERVED(get_package)
MDR_QUERY_NOT_SERVED(get_parameter)
MDR_QUERY_NOT_SERVED(get_nb)
MDR_QUERY_NOT_SERVED(get_sup_nb)
MDR_QUERY_NOT_SERVED(get_name_bindings)
MDR_QUERY_NOT_SERVED(get_attr)
MDR_QUERY_NOT_SERVED(get_nb_values)
MDR_QUERY_NOT_SERVED(get_behaviour)
MDR_QUERY_NOT_SERVED(get_action)
MDR_QUERY_NOT_SERVED(get_notification)
MDR_QUERY_NOT_SERVED(get_oid)
MDR_QUERY_NOT_SERVED(get_oc_values)
MDR_QUERY_NOT_SERVED(get_module)
MDR_QUERY_NOT_SERVED(get_oidname)
MDR_QUERY_NOT_SERVED(get_anytype)
MDR_QUERY_NOT_SERVED(get_all_documents)
MDR_QUERY_NOT_SERVED(get_document)
MDR_QUERY_NOT_SERVED(get_notifs_by_oc)
MDR_QUERY_NOT_SERVED(get_notification_attributes)
MDR_QUERY_NOT_SERVED(get_packages_by_oc)
MDR_QUERY_NOT_SERVED(get_oc_rep)
MDR_QUERY_NOT_SERVED(get_pack_rep)
MDR_QUERY_NOT_SERVED(get_nb_rep)
MDR_QUERY_NOT_SERVED(get_attr_rep)
MDR_QUERY_NOT_SERVED(get_action_rep)
MDR_QUERY_NOT_SERVED(get_notif_rep)
MDR_QUERY_NOT_SERVED(get_nb_info)
