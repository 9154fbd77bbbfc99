// The object-method class: the run-time class of every object class whose behaviour
// comes from secretaries, and the composition that makes it from the metadata
// repository cache.
//
//   // A module enters its secretary definitions and class implementation in the cache,
//   // registers its leaf secretaries, then:
//   if (!ObjMethMOC::compose_oc(class_oid, impl_oid)) ...   // reason: the current error
//   if (!ObjMethMOC::load_binding(nb_oid)) ...              // each of its name bindings
//
// Composition registers the class, its superclasses, packages, attributes and actions in
// the metadata registries, composes the class entry, and the compose callback creates the
// class object and binds every attribute and action to the class's secretaries. The
// class object owns its class registry entry; deleting the class object deletes it.
//
// Single-threaded.
#pragma once

#include <string>
#include <vector>

#include "mis/ActionSecty.h"
#include "mis/AttrSecty.h"
#include "mis/ContainSecty.h"
#include "mis/LocalMOC.h"
#include "mis/ObjMethStandin.h"
#include "mis/Registry.h"

class ObjMethMOC;
class OCRepository;
class PackageRepository;

typedef LocalMOI* (*ObjMethNewFn)(const ObjMethCreate& create, LookupData& ld);
typedef bool (*ObjMethAutoFn)(CreateReqXact* xact, Asn1Value& value);

struct ObjMethMOCArgs {
    Oid cls;
    Oid impl;
    U32PackageInfoDict packages;
    OidAttributeInfoDict attrs;
    OidAttributeGroupInfoDict groups;
    OidActionInfoDict actions;
    char atomic = 1;
    uint32_t std_events = 0;
    ObjMethNewFn new_instance = nullptr;
    ObjMethAutoFn auto_sup_oi = nullptr;
    ObjMethAutoFn auto_name = nullptr;
    char remote = 0;
    char class_entry = 0;
};

class ObjMethMOC : public LocalMOC {
  public:
    // Binds the class's secretaries; a failure is left as the current error and the
    // object half-built for its creator to delete. The life-cycle function members of the
    // LocalMOC part, which M-CREATE and M-DELETE call, hand over to the functions given
    // here (new_instance, auto_sup_oi, auto_name) and to delete_instance below.
    explicit ObjMethMOC(const ObjMethMOCArgs& args);
    // Deletes the class registry entry (and the tables the dictionaries view), the
    // class-level templates and the instance secretaries. A class is deleted only when
    // it has no instances.
    ~ObjMethMOC() override;

    bool lastchance_package(void* params, uint32_t index) override;
    bool lastchance_nb(void* params, NameBindingInfo* nb) override;
    bool lastchance_attr(void* params, uint32_t index, Asn1Value& out) override;
    // The values persist-attr secretaries hold loaded (see persist.cpp).
    bool value_in_memory(LocalMOI& moi, const AttributeInfo& info,
                         Asn1Value& out) const override;
    bool octets_in_memory(LocalMOI& moi, const AttributeInfo& info,
                          const unsigned char*& encoding, unsigned long& size) const override;
    void fetch_ahead(LocalMOI& moi, const AttributeInfo& info, int step) const override;

    // ---- composition
    static bool compose_oc(const Oid& cls, const Oid& impl);
    static bool process_oc(OCRepository& def, OCRegistry* entry);
    static bool process_pkg(PackageRepository& def, PackageRegistry* entry);
    static bool compose_oc_callback(const Oid& cls, const Oid& impl, uint32_t id,
                                    const U32PackageInfoDict& packages,
                                    const OidAttributeInfoDict& attrs,
                                    const OidAttributeGroupInfoDict& groups,
                                    const OidActionInfoDict& actions,
                                    const U32BackingStoreInfoDict& stores) {
        return objmeth_compose_oc_callback(cls, impl, id, packages, attrs, groups, actions,
                                           stores);
    }
    static bool decompose_oc(const Oid& cls, const Oid& impl);
    // The name binding of that OID installed in the object model: taken from the
    // repository cache, or fetched from the repository server when the cache lacks it,
    // and installed (NBRepository::load_impl) unless it already is. False with the reason
    // as the current error.
    static bool load_binding(const Oid& nb);

    // ---- the access and action functions installed in the class dictionaries
    static void fetch(LocalMOI* moi, const AttributeInfo& ai, const Callback& done);
    static void read(LocalMOI* moi, const AttributeInfo& ai, Asn1Value& value);
    static void write(LocalMOI* moi, const AttributeInfo& ai, const Asn1Value& value);
    static void store(LocalMOI* moi, const AttributeInfo& ai, const Callback& done);
    static void check_action(LocalMOI* moi, const ActionInfo* ai, const Asn1Value& arg,
                             Callback& done);
    static void perform_action(LocalMOI* moi, const ActionInfo* ai, const Asn1Value& arg,
                               Asn1Value& reply);

    // ---- instance life cycle, through the instance secretaries in order
    static LocalMOI* new_instance(const ObjMethCreate& create, LookupData& ld);
    static LocalMOI* renew_instance(const Oid& cls, const Oid& impl, const Asn1Value& value,
                                    ManagedObjectInstance& superior, LookupData& ld);
    static bool delete_instance(LocalMOI* moi, DeleteReqXact* xact, DeleteType type);
    // Of the class create_class (the class-dictionary form) or of the class given.
    static bool auto_sup_oi(CreateReqXact* xact, Asn1Value& value);
    static bool auto_name(CreateReqXact* xact, Asn1Value& value);
    static bool auto_sup_oi(ObjMethMOC& cls, CreateReqXact* xact, Asn1Value& value);
    static bool auto_name(ObjMethMOC& cls, CreateReqXact* xact, Asn1Value& value);
    static PagingState is_pageable(const Oid& cls);
    using ManagedObjectClass::is_pageable;
    // The class of a create or auto-naming request: set by the request around the calls
    // of auto_sup_oi and auto_name, which have only the transaction.
    static ObjMethMOC* create_class;

    // The class-level attribute entries (held by the class-level template once it is
    // built).
    OidAttrSectyInfoHdict& attr_entries() { return attr_tmpl ? attr_tmpl->super_dict : attr_info; }
    const OidAttrSectyInfoHdict& attr_entries() const {
        return attr_tmpl ? attr_tmpl->super_dict : attr_info;
    }

    const Oid& impl() const { return impl_; }
    const Oid& cls() const { return cls_; }

    OCRegistry* registry = nullptr;  // owned from the compose callback on
    AttrSectyRegistry* attr_reg = nullptr;
    AttrSectyTmpl* attr_tmpl = nullptr;
    OidAttrSectyInfoHdict attr_info;
    ActionSectyRegistry* action_reg = nullptr;
    ActionSectyTmpl* action_tmpl = nullptr;
    OidActionSectyInfoHdict action_info;
    std::vector<ContainSectyRegistry*> contain_regs;
    // The containment secretary of a shared registry (built for the first instance), the
    // i-th of contain_regs; null with the reason current when it cannot be built.
    ContainSecty* shared_contain(size_t i, ObjMethMOI& first);
    // When every containment registry of the class is shared: the class's secretaries in
    // registry order (all built for `first` if they were not yet); else null. Null too,
    // with the reason current, when one cannot be built.
    const std::vector<ContainSecty*>* shared_contain_list(ObjMethMOI& first);
    std::vector<InstanceSectyRegistry*> instance_regs;
    std::vector<InstanceSecty*> instance_sectys;
    // The templates of the secretaries each instance keeps below shared ones, in the
    // order of their slot numbers.
    std::vector<const AttrSectyTmpl*> attr_slots;
    std::vector<const ActionSectyTmpl*> action_slots;
    // The templates of the shared attribute secretaries that keep instance state, in the
    // order of their state slots (each instance holds one OmSectyState per entry).
    std::vector<const AttrSectyTmpl*> attr_state_slots;
    ObjMethNewFn new_fn = nullptr;
    ObjMethAutoFn auto_sup_fn = nullptr;
    ObjMethAutoFn auto_name_fn = nullptr;
    char remote = 0;
    uint32_t std_events = 0;
    bool bound = false;  // every secretary was resolved

  private:
    bool bind();
    std::vector<ContainSecty*> shared_contain_;  // by contain_regs position, owned
    Oid impl_;
    Oid cls_;
};

// The dotted text of an OID ("" for none).
std::string om_dotted(const Oid& oid);
