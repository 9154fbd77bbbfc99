// ACAppFeatureContainerImpl: the shared implementation of one application's feature
// container (its image is the application; all of them share one callback queue).
#pragma once

#include "accontainer_impl.h"

class ACAppFeatureContainerImpl : public ACContainerImpl {
  public:
    explicit ACAppFeatureContainerImpl(const RWCString& application_dn);
    RWCString get_container_name();
    static ACCallbackQueue& itsCallbackQueue();
};
