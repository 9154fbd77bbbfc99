// ACAppFeatureContainer: the facade of the features of one application.
#pragma once

#include <rw/tvslist.h>

#include "pmi/acapplicationfeature.h"
#include "pmi/accontainer.h"

class ACAppFeatureContainerImpl;

class ACAppFeatureContainer : public ACContainer {
  public:
    explicit ACAppFeatureContainer(const RWCString& application);
    ~ACAppFeatureContainer() override {}

    // The application's short name.
    RWCString get_container_name();
    ACApplicationFeature get_feature(const RWCString& feature);
    RWTValSlist<RWCString> get_all_features();

  private:
    ACAppFeatureContainerImpl* c() const;
};
