// ACApplicationFeature: the facade of one feature of an application.
#pragma once

#include <rw/cstring.h>

#include "pmi/acobject.h"

class ACApplicationFeatureImpl;

class ACApplicationFeature : public ACObject {
  public:
    // The application by short or distinguished name, and the feature's name.
    ACApplicationFeature(const RWCString& application, const RWCString& feature);
    ~ACApplicationFeature() override {}
    // Withdraws the feature from every group, then deletes it.
    char destroy() override;

    RWCString get_feature_description();
    char set_feature_description(const RWCString& description);

  private:
    ACApplicationFeatureImpl* f() const;
};
