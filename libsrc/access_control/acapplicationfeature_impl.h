// ACApplicationFeatureImpl: the shared implementation of one application feature; all
// of them share one callback queue.
#pragma once

#include "acobject_impl.h"

class ACApplicationFeatureImpl : public ACObjectImpl {
  public:
    explicit ACApplicationFeatureImpl(const RWCString& dn);
    char destroy() override;
    RWCString get_feature_description();
    char set_feature_description(const RWCString& description);
    static ACCallbackQueue& itsCallbackQueue();
};
