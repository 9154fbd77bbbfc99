// ACVXTargetsImpl: a targets implementation whose object carries an event discriminator.
#pragma once

#include "actargets_impl.h"

class ACVXTargetsImpl : public ACTargetsImpl {
  public:
    ACVXTargetsImpl(const RWCString& dn, ACTargetsType kind) : ACTargetsImpl(dn, kind) {}

    RWCString get_event_discriminator();
    char set_event_discriminator(const RWCString& filter);
};
