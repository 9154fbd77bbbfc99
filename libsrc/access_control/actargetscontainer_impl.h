// ACTargetsContainerImpl: the targets container object and the album of its members.
#pragma once

#include "accontainer_impl.h"
#include "pmi/actargets.h"
#include "pmi/acvxtargets.h"

class ACTargetsContainerImpl : public ACContainerImpl {
  public:
    explicit ACTargetsContainerImpl(const RWCString& name);

    ACTargets get_targets(const RWCString& name);
    ACVXTargets get_vx_targets(const RWCString& name);
    RWTValSlist<RWCString> get_all_targets();
};
