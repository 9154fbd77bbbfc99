// The access-control tree the server holds for the installation: users, groups,
// applications and their features, the rules object with its rules, targets and the
// notification emitter. The tree is rooted (not under the system):
//
//   /vx-name="accessControlContainer"                                    container
//     vx-name="applicationContainer"                                     applicationContainer
//       applicationName=A                                                application
//         applicationFeatureName=F                                       applicationFeature
//     vx-name="groupContainer"                                           groupContainer
//       accessControlObjectName=G                                        group
//     vx-name="targetsContainer"                                         targetsContainer
//       accessControlObjectName=T                                        targets, vxTargets
//     accessControlObjectName="accessControlRules"                       vxAccessControlRules
//       accessControlObjectName=R                                        rule
//     accessUserListId="accessUserList"                                  accessUserList
//     accessControlObjectName="vxNotificationEmitter"                    vxNotificationEmitter
//
// The containers, the rules object, the user list and the emitter are made at the first
// start and never deleted. Clients create and delete the others (privileged associations
// only, like every write). An application goes with its features; groups, rules and
// targets go only when nothing is below them. Every object persists in the server's data
// file.
//
// Attribute values are kept as clients write them (BER of the document "VX Access
// Control", module VX-GMI-ASN1, and Rec. X.741's AccessControlDefinitions):
//
//   accessUserList   accessUserListSet  SET OF SEQUENCE { user GraphicString,
//                                                         fullName GraphicString }
//                    superUserList      SET OF GraphicString
//   application      applicationDescription          GraphicString
//   applicationFeature applicationFeatureDescription GraphicString
//   group            groupMemberList    SET OF GraphicString
//                    groupDescription   GraphicString, initially "{}"
//                    applicationAndFeatureList SET OF DistinguishedName (the application
//                                       container's name: every application)
//                    initiatorACImandated BOOLEAN; accessControlList (X.741), initially {}
//   vxAccessControlRules defaultAccess (X.741, initially every operation denied),
//                    domainIdentity (X.741, initially privateName ''), denialGranularity
//                    ENUMERATED, defaultDenialResponse ENUMERATED, accessControlSwitch
//                    ENUMERATED { off(0), on(1) }, defaultEventAccess ENUMERATED (X.741
//                    EnforcementAction), trustedHostList SET OF GraphicString
//   rule             enforcementAction, initiatorsList SET OF ObjectInstance, targetsList
//                    SET OF ObjectInstance
//   targets, vxTargets managedObjectClasses, managedObjectInstances, scope, filter,
//                    operationsList; eventDiscriminator (vxTargets, a CMISFilter)
//   vxNotificationEmitter securityLevel ENUMERATED { off, level1, level2 }, auditLevel
//                    ENUMERATED { off, ... }, validAccessAttempts, invalidAccessAttempts
//                    INTEGER (never counted here)
#pragma once

#include <map>
#include <string>
#include <vector>

#include "mis_names.h"
#include "mis_store.h"
#include "pmi/Message.h"

namespace mis {

// Classes of the access-control tree.
extern const char* const kAcContainerClass;
extern const char* const kAcApplicationContainerClass;
extern const char* const kAcGroupContainerClass;
extern const char* const kAcTargetsContainerClass;
extern const char* const kAcRulesClass;           // vxAccessControlRules
extern const char* const kAcUserListClass;        // accessUserList
extern const char* const kAcEmitterClass;         // vxNotificationEmitter
extern const char* const kAcApplicationClass;     // application
extern const char* const kAcFeatureClass;         // applicationFeature
extern const char* const kAcGroupClass;           // group
extern const char* const kAcRuleClass;            // rule (Rec. X.741)
extern const char* const kAcTargetsClass;         // targets (Rec. X.741)
extern const char* const kAcVxTargetsClass;       // vxTargets
// The database classes of the ZUZ server whose events are access-control events too.
extern const char* const kDbInfoClass;            // vxDbInfo
extern const char* const kDbObjectClass;          // vxDbObject
extern const char* const kAuxObjectClass;         // vxAuxObject

// Naming and other attributes.
extern const char* const kVxNameAttr;             // vx-name ("VX ZUVE")
extern const char* const kAcObjectNameAttr;       // accessControlObjectName (X.741)
extern const char* const kAccessUserListIdAttr;
extern const char* const kApplicationNameAttr;
extern const char* const kFeatureNameAttr;        // applicationFeatureName
extern const char* const kUserListSetAttr;        // accessUserListSet
extern const char* const kSuperUserListAttr;
extern const char* const kGroupMemberListAttr;
extern const char* const kApplAndFeatureListAttr;  // applicationAndFeatureList
extern const char* const kAcSwitchAttr;           // accessControlSwitch
extern const char* const kTrustedHostListAttr;

// The definitions of the tree that no standard or Part fixes: the document and label of
// each, and the identifier compiled in (the one the project's documents register; the
// constants above). The server asks the repository for them at start-up (mis_labels.h).
struct AccessLabel {
    const char* document;
    const char* label;
    const char* compiled;
};
const std::vector<AccessLabel>& access_labels();
// Takes the repository's identifiers (compiled-in identifier -> the one given) for the
// classes, names and checks made from now on; one not in the map stays as compiled.
void use_access_identifiers(const std::map<std::string, std::string>& given);
// The identifier in use for a compiled-in one.
const char* access_id(const char* compiled);

// Registers the classes with the store and the making of the fixed objects at boot;
// `switch_on` is the accessControlSwitch of a freshly made rules object.
void install_access_tree(Store& store, bool switch_on);

// The normal-form names of the tree.
Name access_container_name();
Name access_name(const std::vector<std::pair<const char*, std::string>>& below);

// Whether an event belongs to the class "accessControlEvent": its instance lies in the
// tree, or its class is one of the ZUZ server's access-control database classes.
bool is_access_control_event(const EventReq& e, const System& sys);

// The connection privilege of a login that is subject to access control, read from the
// tree: 0, or 20 (not in the user list), 21 (in no group), 22 (no group of the user grants
// the application or every application).
int connection_privilege(const Store& store, const std::string& user, const std::string& application);
// What a refusal of connection_privilege says: "User does not exist in Access Control
// Objects" (20), "User does not belong to any group" (21), "User does not have connection
// privilege" (22); "connection privilege" for 0.
const char* connection_privilege_text(int error);

}  // namespace mis
