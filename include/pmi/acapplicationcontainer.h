// ACApplicationContainer: the facade of the container of all applications.
#pragma once

#include <rw/tvslist.h>

#include "pmi/acapplication.h"
#include "pmi/accontainer.h"

class ACApplicationContainerImpl;

class ACApplicationContainer : public ACContainer {
  public:
    ACApplicationContainer();
    ~ACApplicationContainer() override {}

    ACApplication get_application(const RWCString& name);
    RWTValSlist<RWCString> get_all_applications();
};
