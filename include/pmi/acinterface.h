// ACInterface: where an application reaches the access-control configuration: the
// containers and the singular objects, each handed out as a new facade (all facades of
// one container share its implementation). Beside it, the merge of name lists and the
// privilege queries of the high-level API.
#pragma once

#include <rw/cstring.h>
#include <rw/tvslist.h>

#include "pmi/AETGlobals.h"
#include "pmi/acaccessuserlist.h"
#include "pmi/acapplicationcontainer.h"
#include "pmi/acappfeaturecontainer.h"
#include "pmi/acdbobjectcontainer.h"
#include "pmi/acgroupcontainer.h"
#include "pmi/acrulecontainer.h"
#include "pmi/actargetscontainer.h"
#include "pmi/acvxnotificationemitter.h"

class ACInterface {
  public:
    ACGroupContainer get_group_container();
    ACTargetsContainer get_targets_container();
    ACRuleContainer get_rule_container();
    ACApplicationContainer get_application_container();
    ACAccessUserList get_access_user_list();
    ACAppFeatureContainer get_feature_container(const RWCString& application);
    ACDbObjectContainer get_db_object_container();
    ACVXNotificationEmitter get_vx_notification_emitter(const RWCString& name);
};

// Appends to `target` each name of `source` it does not hold yet (exact comparison), in
// order; answers a copy of the merged target.
RWTValSlist<RWCString> ac_add_list(RWTValSlist<RWCString>& target, RWTValSlist<RWCString>& source);

// What the user's groups grant. True with `out` untouched: everything (all applications;
// all features of the application). True with `out` replaced: the names listed. False,
// `out` untouched: nothing, or a group or the group container failed (its error stays
// recorded there).
bool ac_get_user_appl_privileges(const DataUnit& user, DUArray& out);
bool ac_get_user_feature_privileges(const DataUnit& user, const DataUnit& application, DUArray& out);
