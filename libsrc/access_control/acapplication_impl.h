// ACApplicationImpl: the shared implementation of one application.
#pragma once

#include "acobject_impl.h"

class ACApplicationImpl : public ACObjectImpl {
  public:
    explicit ACApplicationImpl(const RWCString& dn);
    char destroy() override;
    RWCString get_application_description();
    bool set_application_description(const RWCString& description);
};
