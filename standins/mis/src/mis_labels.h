// Label resolution: the identifiers that no standard fixes (the naming attribute vx-name,
// the classes, attributes and name bindings of the access-control tree, and labels written
// in VX_MIS_ROUTES) are asked of the metadata repository server at start-up, each as
// "<document>":<label>, over the repository link (pmi/MdrLink.h) with the look-up hooks of
// the object API installed on it (init_oidname), so that the label registry and the
// ANY DEFINED BY registry work in the server's process from then on. The repository's
// documents are thereby the single source of these identifiers.
//
// Until every label has an answer the server serves nothing: start-up retries every two
// seconds, saying once per distinct reason why it waits. A look-up waits at most
// VX_MDR_REQUEST_TIMEOUT seconds (default 60) for its reply.
#pragma once

#include <string>

#include "mis_settings.h"
#include "pmi/Oid.h"

namespace mis {

// One attempt: opens the link to the repository of the settings when it is not up, asks
// for the access-control tree's labels and, when all are answered, makes the tree use
// the answers (use_access_identifiers). False with `why` (nothing changed then).
bool resolve_access_labels(const Settings& s, std::string& why);

// The identifier of a label ("vx-name", or "\"VX ZUVE\":vx-name") asked of the repository
// over the link resolve_access_labels opened; false with `why` when it has no answer.
bool resolve_label(const std::string& label, Oid& out, std::string& why);

// Attempts until resolve_access_labels succeeds, two seconds apart.
void resolve_access_labels_or_wait(const Settings& s);

}  // namespace mis
