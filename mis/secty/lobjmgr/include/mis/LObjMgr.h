// The local object manager: the one instance of vxLObjMgr (subsystemId
// "LocalObjectManager" under the kernel) and its actions composeOc, composePoc and
// composeNb, which bring classes (volatile or persistent storage) and name bindings that
// only the metadata repository defines into the running server. Every successful action
// is kept in the blob store "compose_table" (key: the BER of the argument OID; value: one
// byte, the action kind 0, 1 or 2) and replayed at start-up: classes at level 5, name
// bindings at level 19.
//
// Each action answers SEQUENCE { ENUMERATED code, PrintableString text } from its check:
//   0 done; 1 any other failure (also: the table is not open, the record could not be
//   written); 4 not an OBJECT IDENTIFIER; 6 an implementation name taken; 8 unknown to the
//   repository; 9 the class exists already.
// A class composed while its record could not be written is recorded by a later action
// on it (which answers 9).
#pragma once

#include "mis/ActionSecty.h"
#include "mis/BlobBackingStore.h"
#include "mis/MdrError.h"

class ManagedObjectInstance;

class LObjMgrSecty : public ActionSecty {
  public:
    using ActionSecty::ActionSecty;
    void check(const ActionSectyInfo& e, const ActionInfo* action, const Asn1Value& arg,
               const Callback& done) override;

    static ActionSecty* new_secty(ObjMethMOI& moi, const ActionSecty* above,
                                  const ActionSectyTmpl& tmpl);
    // One action (kind 0 composeOc, 1 composePoc, 2 composeNb), its reply and its record;
    // the reply is handed to cb as a CheckData with status 2.
    static bool compose_act(unsigned long kind, const Asn1Value& arg, Asn1Value& reply,
                            const Callback& cb);
    static bool compose_oc(const Asn1Value& arg, Asn1Value& reply);
    static bool compose_poc(const Asn1Value& arg, Asn1Value& reply);
    static bool compose_nb(const Asn1Value& arg, Asn1Value& reply);
    static bool add_compose_data_to_bs(const Asn1Value& arg, unsigned long kind);
    // Start-up step: a null argument replays the classes, any other the name bindings.
    // The first call opens the table; a table that cannot be opened fails the step.
    static char reconstitute_compose(void* late);

    static BlobBackingStore* composeBlobBSp;
    static BlobDB* composeBlobDBp;
};

// A failure reply: SEQUENCE { ENUMERATED code, PrintableString text }, the text's control
// and non-ASCII bytes as blanks.
bool process_err(MdrErrorType code, const char* text, Asn1Value& reply);

char FdnInitialize(void*);
char vxFdn_bootstrap(void*);

// The LocalObjectManager instance once its bootstrap has succeeded.
extern ManagedObjectInstance* lObjMgrMOI;
