// The server's description of its own object class, filed in the repository at start-up:
// document "VX MDR" (the classes metaMgr and metaMgr2, their packages, attributes,
// actions and name binding) with the few standard definitions it refers to.
#pragma once

#include <string>

#include "mis/Repository.h"
#include "pmi/Oid.h"

// One self-described action: its label, action type and the ASN.1 texts of its
// information and reply syntaxes (no reply syntax: null).
struct MdrActionSyntax {
    const char* label;
    const Oid* action_type;
    const char* info_syntax;
    const char* reply_syntax;
};
constexpr int MDR_SELF_ACTIONS = 28;
// In the order of registration: getOid first, setNotification last.
extern const MdrActionSyntax mdr_action_syntaxes[MDR_SELF_ACTIONS];

// The steps of the description, in the order meta_loadmdata runs them; each false with
// the reason in the current error frame.
bool meta_loadoid();
bool meta_loadattr();
bool meta_loadaction();
bool meta_loadpackage();
bool meta_loadoc();
bool meta_loadnb();
bool meta_loadmdata();

// X.723's subsystem definitions (the attribute subsystemId, the package subsystemP1, the
// class subsystem and the binding subsystem-system) are filed as stand-ins that X.723's
// own text replaces when it is loaded. Removes the stand-in of that name; false when the
// name is not one of them or it is gone already.
bool mdr_self_remove_stand_in(LabelKind kind, const std::string& doc, const std::string& label);
// Files the stand-in again (a load that replaced it was taken back).
void mdr_self_restore_stand_in(LabelKind kind, const std::string& doc, const std::string& label);
