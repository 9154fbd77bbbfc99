// ACVXTargets: a targets object that also carries an event discriminator (a CMIS filter
// in value notation).
#pragma once

#include "pmi/actargets.h"

class ACVXTargets : public ACTargets {
  public:
    explicit ACVXTargets(const RWCString& name);
    ~ACVXTargets() override {}

    RWCString get_event_discriminator();
    char set_event_discriminator(RWCString filter);
};
