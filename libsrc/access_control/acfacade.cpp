// What the object and container facades share: their implementation's name, error and
// callbacks, defined once for both kinds.
#include "accontainer_impl.h"
#include "acobject_impl.h"
#include "pmi/accesscontrol.h"
#include "pmi/acglobal.h"

// Forwards the calls of a facade to the implementation held in impl_, which is where the name, the
// error and the callbacks live. Each method tests impl_ first: without one, the getters answer an
// empty string or ACC_FAILURE, and the calls that would change something do nothing. The bodies
// are templates kept out of the headers, so the two explicit instantiations at the end supply the
// code that other translation units link to; a facade over a further implementation class needs
// its own line there.
template <class Impl>
RWCString ACFacade<Impl>::get_object_name() const {
    return impl_ ? impl_->get_object_name() : RWCString();
}

template <class Impl>
RWCString ACFacade<Impl>::get_name_only() const {
    return impl_ ? ACGlobal::ac_dn2name(impl_->get_object_name()) : RWCString();
}

template <class Impl>
ACErrorType ACFacade<Impl>::get_error_type() const {
    // A facade with no implementation answers ACC_FAILURE, so a caller that tests only the type
    // still sees a failure.
    return impl_ ? impl_->get_error_type() : ACC_FAILURE;
}

template <class Impl>
RWCString ACFacade<Impl>::get_error_string() const {
    return impl_ ? impl_->get_error_string() : RWCString();
}

template <class Impl>
void ACFacade<Impl>::set_error_type(ACErrorType type) {
    if (impl_) impl_->set_error_type(type);
}

template <class Impl>
void ACFacade<Impl>::set_error_string(const RWCString& text) {
    if (impl_) impl_->set_error_string(text);
}

template <class Impl>
void ACFacade<Impl>::set_error(ACErrorType type, const RWCString& text) {
    if (impl_) impl_->set_error(type, text);
}

template <class Impl>
void ACFacade<Impl>::reset_error() {
    if (impl_) impl_->reset_error();
}

template <class Impl>
void ACFacade<Impl>::add_callback(const ACCallback& cb) {
    if (impl_) impl_->add_callback(cb);
}

template <class Impl>
void ACFacade<Impl>::remove_callback(const ACCallback& cb) {
    if (impl_) impl_->remove_callback(cb);
}

template class ACFacade<ACObjectImpl>;
template class ACFacade<ACContainerImpl>;
