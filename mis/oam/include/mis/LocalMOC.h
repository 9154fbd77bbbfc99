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

class CreateReqXact;
class OamReqXact;

// What an M-CREATE has decided so far about the new instance: per package (0
// undecided, 1 absent, 2 present), per attribute its state and values, the binding,
// the superior class and the naming attribute.
struct AttrStatus {
    enum { NOT_CONSIDERED = 0, UNWANTED = 1, WANTED = 2, RESOLVING = 3, RESOLVED = 4 };
    int state = NOT_CONSIDERED;
    Asn1Value val;     // supplied, then the starting value
    Asn1Value refval;  // from the reference object
};

struct CreateReqParams {
    std::vector<unsigned char> pack_status;
    std::vector<AttrStatus> attr_status;
    NameBindingInfo* nbinfo = nullptr;
    Oid sup_oc;         // the superior's class; empty while unknown
    long avaix = -1;    // the naming attribute's index
    Oid naming_attr;    // the naming attribute the request gives; empty when none
    bool superior_given = false;  // the request names a superior instance
    // The reply when no binding fits: 34 missing attribute value (missing_attr),
    // 35 class-instance conflict, 24 processing failure.
    MessType reply = MessType(0);
    Oid missing_attr;
};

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
    // The class's own copy of a package map equal to `in`: the last one it kept, or a
    // copy of `in` kept from now on. Instances with the same packages (most of a class's)
    // then share one map instead of each holding its own.
    DataUnit share_pkginfo(const DataUnit& in) const;
    // The package's position in identifier order; -1 for a package without identifier
    // or an index out of range.
    long pkg_position(uint32_t index) const;

    // The creation rules: whether a conditional package is present, the starting value
    // of an attribute (in params.attr_status[index].val), and the name binding.
    virtual bool resolve_package(CreateReqParams& params, uint32_t index);
    virtual bool resolve_attr(CreateReqParams& params, uint32_t index);
    virtual bool resolve_nb(CreateReqParams& params);
    static bool resolve_nb_oid(CreateReqParams& params, LocalMOC& oc, const Oid& cls);
    // The index of an attribute in the dictionary, or -1.
    long attr_index(const Oid& id) const;

    // The value of the class's attribute `info` on `moi` as its read function would
    // answer it, when the instance holds it in memory already: no fetch is run and
    // nothing is allocated. False when the class cannot tell it so (the caller fetches
    // and reads the usual way).
    virtual bool value_in_memory(LocalMOI& moi, const AttributeInfo& info,
                                 Asn1Value& out) const {
        (void)moi;
        (void)info;
        (void)out;
        return false;
    }
    // The same value's encoding, as a view of the bytes the instance holds (size 0 when
    // the value is empty): valid until the instance next changes, for a caller that
    // reads it at once. False when the class cannot show it so (value_in_memory may
    // still tell the value).
    virtual bool octets_in_memory(LocalMOI& moi, const AttributeInfo& info,
                                  const unsigned char*& encoding, unsigned long& size) const {
        (void)moi;
        (void)info;
        (void)encoding;
        (void)size;
        return false;
    }
    // Fetches from memory, without waiting for it, one step of what value_in_memory
    // reads: step 0 the first, each later step what the step before brought in. A walk
    // over many instances asks for the steps of the instances a few places ahead of the
    // one it judges (step 0 furthest), so that their values are at hand when it gets
    // there. Reads only what the instance holds; changes nothing.
    static constexpr int kFetchSteps = 3;
    virtual void fetch_ahead(LocalMOI& moi, const AttributeInfo& info, int step) const {
        (void)moi;
        (void)info;
        (void)step;
    }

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

    // Instance making and removal of a class that managers may create and delete; null
    // when the class cannot. new_instance makes the instance the create has resolved
    // (name, superior, binding and attribute values in the transaction), enters it in its
    // superior's children (a duplicate name raises WouldBlockX) and marks the attributes it
    // stored RESOLVED; null with the reason raised when it cannot. auto_sup_oi and
    // auto_name supply a superior name and a naming value for automatic naming.
    // delete_instance takes the instance out of the containment tree (mode 1: within the
    // current transaction).
    LocalMOI* (*new_instance)(CreateReqXact& x, LookupData& ld) = nullptr;
    bool (*auto_sup_oi)(CreateReqXact& x, Asn1Value& sup_oi) = nullptr;
    bool (*auto_name)(CreateReqXact& x, Asn1Value& value) = nullptr;
    bool (*delete_instance)(LocalMOI* moi, OamReqXact* x, int mode) = nullptr;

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
    mutable DataUnit shared_pkginfo_;   // the package map instances share (share_pkginfo)
    bool ok_ = false;
};
