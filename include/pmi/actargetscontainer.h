// ACTargetsContainer: the facade of the container of every targets object.
#pragma once

#include <rw/cstring.h>
#include <rw/tvslist.h>

#include "pmi/accontainer.h"
#include "pmi/actargets.h"
#include "pmi/acvxtargets.h"

class ACTargetsContainerImpl;

class ACTargetsContainer : public ACContainer {
  public:
    ACTargetsContainer();
    ~ACTargetsContainer() override {}

    ACTargets get_targets(const RWCString& name);
    ACVXTargets get_vx_targets(const RWCString& name);
    // Short names of every targets object, plain and with discriminator, in album order.
    RWTValSlist<RWCString> get_all_targets();

  private:
    ACTargetsContainerImpl* c() const;
};
