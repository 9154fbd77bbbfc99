// A small schema typed from the GDMO of ITU-T X.721 (top, system, discriminator,
// eventForwardingDiscriminator, their packages and attributes, the notifications and
// behaviours they name, and the name binding discriminator-system), so that labels, OIDs
// and derivations are the standard's own.
#pragma once

#include "mis/Repository.h"

namespace x721 {

// Enters the schema under X721_DOCUMENT_NAME; later calls do nothing.
void load();

// OIDs of the standard's arcs.
Oid oc(unsigned n);     // 2.9.3.2.3.n  managed object classes
Oid pkg(unsigned n);    // 2.9.3.2.4.n  packages
Oid nb(unsigned n);     // 2.9.3.2.6.n  name bindings
Oid attr(unsigned n);   // 2.9.3.2.7.n  attributes
Oid notif(unsigned n);  // 2.9.3.2.10.n notifications

}  // namespace x721
