// The run-time description of a class whose instances live in this server: a
// ManagedObjectClass with the class's packages, attributes and actions in sorted
// dictionaries (Registry.h) and the package order in which instances record which
// packages they have.
//
//   LocalMOC oc(class_oid, packages, attrs, groups, actions, 0);
//   DataUnit canon;
//   oc.canon_pkginfo(presence_by_package_index, canon);   // one byte per sorted package
//
// Single-threaded.
#pragma once

#include "mis/OamMoi.h"
#include "mis/Registry.h"

class LocalMOC : public ManagedObjectClass {
  public:
    // The dictionaries are not copied and must outlive the class. A failure of the
    // package order is left as the current exception (ok() false).
    LocalMOC(const Oid& cls, const U32PackageInfoDict& packages, const OidAttributeInfoDict& attrs,
             const OidAttributeGroupInfoDict& groups, const OidActionInfoDict& actions,
             char persistent_containment);
    ~LocalMOC() override;

    bool compute_pkg();
    // One byte per package index in, one byte per package with identifier out, in
    // identifier order.
    bool canon_pkginfo(const DataUnit& in, DataUnit& out) const;
    // The package's position in identifier order; -1 for a package without identifier
    // or an index out of range.
    long pkg_position(uint32_t index) const;

    virtual bool lastchance_package(void* params, uint32_t index) {
        (void)params;
        (void)index;
        return false;
    }
    virtual bool lastchance_nb(void* params, NameBindingInfo* nb) {
        (void)params;
        (void)nb;
        return true;
    }
    virtual bool lastchance_attr(void* params, uint32_t index, Asn1Value& out) {
        (void)params;
        (void)index;
        (void)out;
        return false;
    }

    bool ok() const { return ok_; }
    U32PackageInfoDict packages;
    OidAttributeInfoDict attrs;
    OidAttributeGroupInfoDict groups;
    OidActionInfoDict actions;
    uint32_t flags = 0;
    bool atomic = true;  // whether instances take part in atomic groups

  private:
    std::vector<uint32_t> pkg_pos_;     // per package index: position, or 0xFFFFFFFF
    std::vector<uint32_t> pkg_sorted_;  // per position: package index
    bool ok_ = false;
};
