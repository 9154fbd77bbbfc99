// ACApplicationContainerImpl: the shared implementation of the application container.
#pragma once

#include "accontainer_impl.h"

class ACApplicationContainerImpl : public ACContainerImpl {
  public:
    explicit ACApplicationContainerImpl(const RWCString& name);
};
