// The action table of the metaMgr object (no action is served yet).
#include "MdrActions.h"

#include "mis/MdrError.h"
#include "mis/MdrServerVariant.h"

bool MdrSetTransaction::perform_mdr_action(Oid action_type, Asn1Value, Asn1Value&) {
    std::string dotted = mdr_dotted_oid(action_type);
    mdr_raise(new NoSuchX("No action %s", dotted.c_str()));
    return false;
}

bool MdrSetTransaction::recover() {
    return true;
}

void init_actions_map() {}

void metaobj_init() {}
