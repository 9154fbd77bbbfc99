// Applications and the application container.
#include <new>

#include "ac_internal.h"
#include "acapplication_impl.h"
#include "acapplicationcontainer_impl.h"
#include "acgroup_impl.h"
#include "acgroupcontainer_impl.h"
#include "pmi/acapplication.h"
#include "pmi/acapplicationcontainer.h"
#include "pmi/acgroup.h"
#include "pmi/acgroupcontainer.h"

// Offers applications and their container as thin facades that forward to shared implementations
// and answer with an empty or zero value when none is attached. The application implementation
// reads and writes its description through inherited attribute helpers, and does nothing while its
// error state is set. Destroying an application goes through two stages: its grants are withdrawn
// from the groups, then the object itself is destroyed. The withdrawal helper works for
// application features too, and reports its failures on the object it was called for.
ACApplication::ACApplication(const RWCString& name) {
    RWCString dn = ACGlobal::ac_name2dn(name, AC_TYPE_APPLICATION);
    attach<ACApplicationImpl>(name, dn, "No memory available in  ACApplication::ACApplication",
                              [&] { return new (std::nothrow) ACApplicationImpl(dn); });
}

ACApplicationImpl* ACApplication::a() const {
    return kind<ACApplicationImpl>();
}
char ACApplication::destroy() {
    return a() ? a()->destroy() : 0;
}
RWCString ACApplication::get_application_description() {
    return a() ? a()->get_application_description() : RWCString();
}
bool ACApplication::set_application_description(const RWCString& description) {
    return a() ? a()->set_application_description(description) : false;
}

ACApplicationImpl::ACApplicationImpl(const RWCString& dn) : ACObjectImpl(dn) {
    build("application", {TRACK_STEP, BOOT_STEP, PRESET_STEP}, nullptr,
          {{"applicationDescription", ""}}, nullptr);
}

RWCString ACApplicationImpl::get_application_description() {
    if (in_error()) return RWCString();
    RWCString t, err;
    // A failed read puts its text into the object's error state, so the caller has to look there
    // to tell an empty description from a failed read.
    if (!read_str("applicationDescription", 0, t, err)) fail(err);
    return t;
}

bool ACApplicationImpl::set_application_description(const RWCString& description) {
    if (in_error()) return false;
    return write_str("applicationDescription", description, duREPLACE) != 0;
}

// Withdraws an object's grants (an application with its features, or one feature) from
// every group that holds one, storing each group changed; on failure the object takes
// the error (groups stored before stay changed).
bool ac_withdraw_from_groups(ACObjectImpl& self, const RWCString& dn) {
    ACGroupContainer groups;
    if (groups.get_error_type() != ACC_OK) {
        self.set_error(groups.get_error_type(), groups.get_error_string());
        return false;
    }
    // Reading the names can itself fail, so the container's error is tested again below before a
    // single group is touched.
    RWTValSlist<RWCString> names = groups.get_all_groups();
    if (groups.get_error_type() != ACC_OK) {
        self.set_error(groups.get_error_type(), groups.get_error_string());
        return false;
    }
    for (const RWCString& name : names) {
        ACGroup g(name);
        // Taken before the withdrawal, because its length is what shows below whether this group
        // held a grant.
        RWTValSlist<RWCString> before = g.get_application_and_feature_list(0);
        auto* gi = dynamic_cast<ACGroupImpl*>(g.get_impl());
        if (g.get_error_type() != ACC_OK || !gi) {
            self.set_error(g.get_error_type(), g.get_error_string());
            return false;
        }
        if (!gi->withdraw(dn)) {
            self.set_error(ACC_FAILURE, g.get_error_string());
            return false;
        }
        // A group whose list keeps its length is not stored: 3 entries before and 3 after skips
        // it, 3 before and 2 after goes on to store().
        if (g.get_application_and_feature_list(0).entries() == before.entries()) continue;
        if (!g.store()) {
            self.set_error(ACC_FAILURE, g.get_error_string());
            return false;
        }
    }
    return true;
}

char ACApplicationImpl::destroy() {
    if (in_error()) return 0;
    // Grants go first, so a failure here leaves the application in existence with its error
    // already set, and destroy can be tried again after a reset.
    if (!ac_withdraw_from_groups(*this, object_name_)) return 0;
    return ACObjectImpl::destroy();
}

ACApplicationContainer::ACApplicationContainer() {
    attach<ACApplicationContainerImpl>(
        ACGlobal::AC_APPLICATION_CONTAINER_NAME,
        "No memory available in ACApplicationContainer::ACApplicationContainer", [] {
            return new (std::nothrow) ACApplicationContainerImpl(ACGlobal::AC_APPLICATION_CONTAINER_NAME);
        });
}

ACApplication ACApplicationContainer::get_application(const RWCString& name) {
    // A missing or failed container still has to return an application by value, so it returns one
    // built from the empty name.
    if (!impl_ || impl_->in_error()) return ACApplication("");
    ACApplication app(name);
    // The application's error is copied to the container implementation. From then on the test
    // above answers with the empty-name application, whatever name is asked for, until the
    // container's error is reset.
    if (app.get_error_type() != ACC_OK) impl_->set_error(app.get_error_type(), app.get_error_string());
    return app;
}

RWTValSlist<RWCString> ACApplicationContainer::get_all_applications() {
    return impl_ ? impl_->member_short_names() : RWTValSlist<RWCString>();
}

ACApplicationContainerImpl::ACApplicationContainerImpl(const RWCString& name) : ACContainerImpl(name) {
    // The null queue makes build create a queue owned by this container, and the text turns on the
    // test that the container object exists.
    build("applicationContainer", "applicationContainer GDMO object doesn't exist !",
          ACGlobal::AC_APPLICATION_DERIVATION_STRING, nullptr);
}
