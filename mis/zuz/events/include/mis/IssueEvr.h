// Where the event reports of the server's own objects go: issue_evr offers a report to
// the server's active event sieves and then sends it to vx_mis on raw_sap
// (mis/RawSap.h). On success the report belongs to the service access point; on failure
// it answers false with the reason in the current error frame, and the caller keeps the
// report.
//
// Tests and hosts without a connection to vx_mis install another road, such as the
// recorder of mis/OamNotif.h (issue_evr_record), or one that refuses all:
//
//   IssueEvrFunc old = set_issue_evr([](Message*) { return false; });
//   ... run a request ...
//   set_issue_evr(old);
//
// Single-threaded.
#pragma once

#include "pmi/Message.h"

bool issue_evr(Message* m);

using IssueEvrFunc = bool (*)(Message* m);
// Installs `f` (null: the default) and returns the one installed before.
IssueEvrFunc set_issue_evr(IssueEvrFunc f);
// The default: numbers the report from raw_sap, offers it to the active sieves and sends
// it. False ("sap") while raw_sap is null, without running any sieve; false with NoSuchX
// when the send is refused.
bool issue_evr_default(Message* m);
