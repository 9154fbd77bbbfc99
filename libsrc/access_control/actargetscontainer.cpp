// The targets container: its object, and the album of plain and discriminator targets.
#include <new>

#include "ac_internal.h"
#include "actargetscontainer_impl.h"
#include "pmi/actargetscontainer.h"

// Serves plain and discriminator targets by name, and lists the names of the container's members.
// The facade holds no data: its methods fetch the implementation through c() and forward to it, or
// answer with an empty value when there is none. The implementation builds a targets object per
// lookup and copies a failure into its own error, which makes later lookups return unnamed targets
// at once.
ACTargetsContainer::ACTargetsContainer() {
    const RWCString& name = ACGlobal::AC_TARGETS_CONTAINER_NAME;
    // The nothrow form makes exhausted memory a null result of the factory instead of an
    // exception.
    attach<ACTargetsContainerImpl>(name, "No memory available in ACTargetsContainer::ACTargetsContainer",
                                   [&] { return new (std::nothrow) ACTargetsContainerImpl(name); });
}

ACTargetsContainerImpl* ACTargetsContainer::c() const {
    return kind<ACTargetsContainerImpl>();
}

ACTargets ACTargetsContainer::get_targets(const RWCString& name) {
    return c() ? c()->get_targets(name) : ACTargets(RWCString(), AC_TARGETS_PLAIN);
}
ACVXTargets ACTargetsContainer::get_vx_targets(const RWCString& name) {
    return c() ? c()->get_vx_targets(name) : ACVXTargets(RWCString());
}
RWTValSlist<RWCString> ACTargetsContainer::get_all_targets() {
    return c() ? c()->get_all_targets() : RWTValSlist<RWCString>();
}

ACTargetsContainerImpl::ACTargetsContainerImpl(const RWCString& name) : ACContainerImpl(name) {
    build("targetsContainer", "targetsContainer GDMO object doesn't exist !",
          ACGlobal::AC_TARGETS_DERIVATION_STRING, nullptr);
}

ACTargets ACTargetsContainerImpl::get_targets(const RWCString& name) {
    if (in_error()) return ACTargets(RWCString(), AC_TARGETS_PLAIN);
    ACTargets t(name, AC_TARGETS_PLAIN);
    // The error is recorded on the container as well, while the caller still receives the failed
    // object with its own error.
    if (t.get_error_type() != ACC_OK) set_error(t.get_error_type(), t.get_error_string());
    return t;
}

ACVXTargets ACTargetsContainerImpl::get_vx_targets(const RWCString& name) {
    if (in_error()) return ACVXTargets(RWCString());
    ACVXTargets t(name);
    if (t.get_error_type() != ACC_OK) set_error(t.get_error_type(), t.get_error_string());
    return t;
}

RWTValSlist<RWCString> ACTargetsContainerImpl::get_all_targets() {
    // Unlike the two lookups, this has no error check of its own before asking for the names.
    return member_short_names();
}
