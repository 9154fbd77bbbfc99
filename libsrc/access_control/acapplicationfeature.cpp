// Application features and the feature container of an application.
#include <new>

#include "ac_internal.h"
#include "acappfeaturecontainer_impl.h"
#include "acapplicationfeature_impl.h"
#include "pmi/acappfeaturecontainer.h"
#include "pmi/acapplicationfeature.h"

// Provides the features of an application and the container that lists them, both as facades over
// shared implementations. A feature's full name is the application's name with one quoted
// component added, and the names are checked before it is put together. The container uses the
// application object itself as its image and the level below it as its members. A feature got
// through the container passes its error on to the container. Destroying a feature first withdraws
// its grants from the groups, with the helper declared here and defined beside the applications.
bool ac_withdraw_from_groups(ACObjectImpl& self, const RWCString& dn);

namespace {
// Feature "print" gives the application's full name followed by /applicationFeatureName="print".
// The feature text is inserted unchanged, so callers check it first.
RWCString feature_dn(const RWCString& application, const RWCString& feature) {
    return ACGlobal::ac_name2dn(application, AC_TYPE_APPLICATION) + "/applicationFeatureName=\"" +
           feature + "\"";
}
}  // namespace

ACApplicationFeature::ACApplicationFeature(const RWCString& application, const RWCString& feature) {
    // Both names must be valid, and the feature may not contain a slash, which separates the
    // components of the full name.
    bool valid = ACGlobal::is_valid_name(application) && ACGlobal::is_valid_name(feature) &&
                 !feature.contains("/");
    // With a refused name the bare feature text stands in for the full name, so feature_dn is not
    // run on unchecked text.
    RWCString dn = valid ? feature_dn(application, feature) : feature;
    attach_checked<ACApplicationFeatureImpl>(
        valid, feature, dn, "No memory available in CApplicationFeature::ACApplicationFeature",
        [&] { return new (std::nothrow) ACApplicationFeatureImpl(dn); });
}

ACApplicationFeatureImpl* ACApplicationFeature::f() const {
    return kind<ACApplicationFeatureImpl>();
}
char ACApplicationFeature::destroy() {
    return f() ? f()->destroy() : 0;
}
RWCString ACApplicationFeature::get_feature_description() {
    return f() ? f()->get_feature_description() : RWCString();
}
char ACApplicationFeature::set_feature_description(const RWCString& description) {
    return f() ? f()->set_feature_description(description) : 0;
}

ACCallbackQueue& ACApplicationFeatureImpl::itsCallbackQueue() {
    // Made on the first call, which the constructor below makes when it hands the queue to build;
    // a callback added here therefore serves all features.
    static ACCallbackQueue q;
    return q;
}

ACApplicationFeatureImpl::ACApplicationFeatureImpl(const RWCString& dn) : ACObjectImpl(dn) {
    build("applicationFeature", {TRACK_STEP, BOOT_STEP, PRESET_STEP}, nullptr,
          {{"applicationFeatureDescription", ""}}, &itsCallbackQueue());
}

RWCString ACApplicationFeatureImpl::get_feature_description() {
    if (in_error()) return RWCString();
    RWCString t, err;
    if (!read_str("applicationFeatureDescription", 0, t, err)) fail(err);
    return t;
}

char ACApplicationFeatureImpl::set_feature_description(const RWCString& description) {
    if (in_error()) return 0;
    return write_str("applicationFeatureDescription", description, duREPLACE);
}

char ACApplicationFeatureImpl::destroy() {
    if (in_error()) return 0;
    // Passes the feature's own full name, not the application's, so the withdrawal is asked for
    // this feature. A failure keeps the object and leaves the error on it.
    if (!ac_withdraw_from_groups(*this, object_name_)) return 0;
    return ACObjectImpl::destroy();
}

// ---------------------------------------------------------------------------

ACAppFeatureContainer::ACAppFeatureContainer(const RWCString& application) {
    RWCString dn = ACGlobal::ac_name2dn(application, AC_TYPE_APPLICATION);
    if (!ACGlobal::is_valid_name(application)) return;  // no container of such a name
    attach<ACAppFeatureContainerImpl>(
        dn, "No memory available in ACAppFeatureContainer::ACAppFeatureContainer",
        [&] { return new (std::nothrow) ACAppFeatureContainerImpl(dn); });
}

ACAppFeatureContainerImpl* ACAppFeatureContainer::c() const {
    return kind<ACAppFeatureContainerImpl>();
}

RWCString ACAppFeatureContainer::get_container_name() {
    return c() ? c()->get_container_name() : RWCString();
}

ACApplicationFeature ACAppFeatureContainer::get_feature(const RWCString& feature) {
    // c() is tested first because the error test goes through it; the answer is then a feature
    // built from two empty names.
    if (!c() || c()->in_error()) return ACApplicationFeature("", "");
    // The container's short name is the application's name, which the feature's constructor
    // expands to the full name again.
    ACApplicationFeature f(c()->get_container_name(), feature);
    // The error stays on the shared container, so later calls get the empty feature until it is
    // reset.
    if (f.get_error_type() != ACC_OK) c()->set_error(f.get_error_type(), f.get_error_string());
    return f;
}

RWTValSlist<RWCString> ACAppFeatureContainer::get_all_features() {
    return c() ? c()->member_short_names() : RWTValSlist<RWCString>();
}

ACCallbackQueue& ACAppFeatureContainerImpl::itsCallbackQueue() {
    static ACCallbackQueue q;
    return q;
}

ACAppFeatureContainerImpl::ACAppFeatureContainerImpl(const RWCString& application_dn)
    : ACContainerImpl(application_dn) {
    // Passing no missing-object text skips the existence test, so an absent application is not
    // reported by that step. The suffix /LV(1) limits the album to the first level below the
    // application.
    build("application", nullptr, application_dn + "/LV(1)", &itsCallbackQueue());
}

RWCString ACAppFeatureContainerImpl::get_container_name() {
    if (in_error()) return RWCString();
    return ACGlobal::ac_dn2name(object_name_);
}
