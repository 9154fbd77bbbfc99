// The handlers of the ten journaled load actions.
#include "MdrActions.h"
#include "mis/MdrError.h"

#define MDR_LOAD_NOT_SERVED(name)                                \
    bool MdrSetActions::name(const Asn1Value& info, Asn1Value&) { \
        mdr_raise(new MdrAsn1ErrorX(2, info));                   \
        return false;                                            \
    }
MDR_LOAD_NOT_SERVED(set_doc)
MDR_LOAD_NOT_SERVED(set_oc)
MDR_LOAD_NOT_SERVED(set_package)
MDR_LOAD_NOT_SERVED(set_parameter)
MDR_LOAD_NOT_SERVED(set_nb)
MDR_LOAD_NOT_SERVED(set_attr)
MDR_LOAD_NOT_SERVED(set_attrgroup)
MDR_LOAD_NOT_SERVED(set_behaviour)
MDR_LOAD_NOT_SERVED(set_action)
MDR_LOAD_NOT_SERVED(set_notification)
