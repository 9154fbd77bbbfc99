// The action table of the metaMgr object and the start-up steps of the definition store
// (building the table, the server's self-description, journal recovery).
//
// The loading and query actions are not served yet: every action type is refused with
// NoSuchX, which the object answers as a processing failure; the start-up steps do
// nothing.
#pragma once

#include "pmi/Asn1Value.h"
#include "pmi/Oid.h"

class MdrSetTransaction {
  public:
    // Runs the action of that type with the information; its reply in `reply`. False
    // with the reason in the current error frame.
    static bool perform_mdr_action(Oid action_type, Asn1Value info, Asn1Value& reply);
    // Replays the journal files and loads the stored documents.
    static bool recover();
};

void init_actions_map();
// Loads the server's own description document.
void metaobj_init();
