// Containment and instance secretaries and the registries of their factories.
//
// A containment secretary answers look-ups of children an instance's child set does not
// know and is told of children added and removed. It belongs to one instance, or, when its
// registry says it keeps nothing of an instance, serves every instance of the class bound
// to the instance of each call (OmSecty.h). An
// instance secretary belongs to a class: it creates, re-creates and deletes instances and
// supplies what a create request leaves open. Modules register a factory per secretary
// OID (ContainSectyRegistry, InstanceSectyRegistry) and may register a class-object
// factory per (class, implementation) pair (OMSectyRegistry).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "mis/LocalMOC.h"
#include "mis/OmSecty.h"
#include "pmi/Asn1Value.h"
#include "pmi/Callback.h"

class ObjMethMOC;
class ObjMethMOI;
class CreateReqXact;
class DeleteReqXact;

// What the creation of one instance works from: the request's transaction (may be
// null), its resolved parameters, the new instance's names, its superior and binding.
struct ObjMethCreate {
    ObjMethMOC* cls = nullptr;  // the class of the new instance
    CreateReqXact* xact = nullptr;
    CreateReqParams* params = nullptr;
    Asn1Value fdn;       // the distinguished name
    Asn1Value ava;       // the naming attribute value assertion
    PuidImpl superior;   // the superior instance
    Oid nb;              // the name binding
};

class ContainSecty : public OmSecty {
  public:
    ContainSecty(ObjMethMOI& moi, const Oid& impl);

    // Whether this secretary takes part in child look-ups (the instance then needs a
    // child set).
    virtual bool lookup_probe();
    // Default: status 4, the value asked for, error 15 (no such object instance).
    virtual void rule_lookup_child(const Asn1Value& ava, const Callback& done);
    // Default: one status 6.
    virtual void rule_lookup_children(const Callback& done);
    virtual bool add_child(const Asn1Value& ava, const Oid& nb, LocalMOI* child,
                           const Asn1Value& key, char flag, LookupData& data);
    virtual bool delete_child(const Asn1Value& ava, LocalMOI* child, const Asn1Value& key,
                              char flag);
    // The instance served goes from memory; `deleted` when it is deleted. A secretary of
    // one instance is told by its destruction (with delete_mark), a shared one by this
    // call, bound to the instance.
    virtual void release(bool deleted);

    uint32_t delete_mark = 0;
};

class InstanceSecty {
  public:
    // Takes the attribute index list over.
    InstanceSecty(ObjMethMOC& cls, const Oid& impl, std::vector<uint32_t> attr_indices);
    virtual ~InstanceSecty();
    InstanceSecty(const InstanceSecty&) = delete;
    InstanceSecty& operator=(const InstanceSecty&) = delete;

    virtual ObjMethMOI* new_instance(const ObjMethCreate& create, LookupData& ld);
    // `value` identifies the instance: a child's key value, or the key value kept in the
    // page-in record of a paged-out instance.
    virtual ObjMethMOI* renew_instance(const Asn1Value& value, const Puid& superior,
                                       LookupData& ld);
    virtual bool delete_instance(LocalMOI* moi, DeleteReqXact* xact, DeleteType type);
    virtual bool auto_sup_oi(CreateReqXact* xact, Asn1Value& superior);
    virtual bool auto_name(CreateReqXact* xact, Asn1Value& name);
    virtual bool lastchance_package(CreateReqParams* params, uint32_t package);
    virtual bool lastchance_nb(CreateReqParams* params, const NameBindingInfo& nb);
    virtual bool lastchance_attr(CreateReqParams* params, uint32_t attr, Asn1Value& value);

    ObjMethMOC& cls;
    Oid impl;
    std::vector<uint32_t> attr_indices;
};

class ContainSectyRegistry {
  public:
    typedef ContainSecty* (*Factory)(ObjMethMOI& moi, const Oid& impl);
    // `shared`: the secretary keeps nothing of an instance and reads its instance only
    // during its calls, so one serves every instance of a class.
    ContainSectyRegistry(const Oid& impl, Factory factory, bool shared = false);
    ~ContainSectyRegistry();
    ContainSectyRegistry(const ContainSectyRegistry&) = delete;
    ContainSectyRegistry& operator=(const ContainSectyRegistry&) = delete;
    static ContainSectyRegistry* find(const Oid& impl);

    Oid oid;
    Factory factory;
    bool shared;
};

// An attribute a secretary wants the position of; arrays end with an empty document.
struct InstanceSectyInfoMap {
    const char* doc;
    const char* label;
    const char* extra;
};

class InstanceSectyRegistry {
  public:
    typedef InstanceSecty* (*Factory)(ObjMethMOC& cls, const Oid& impl,
                                      std::vector<uint32_t>& attr_indices);
    InstanceSectyRegistry(const Oid& impl, Factory factory, const InstanceSectyInfoMap* map);
    ~InstanceSectyRegistry();
    InstanceSectyRegistry(const InstanceSectyRegistry&) = delete;
    InstanceSectyRegistry& operator=(const InstanceSectyRegistry&) = delete;
    static InstanceSectyRegistry* find(const Oid& impl);

    Oid oid;
    Factory factory;
    const InstanceSectyInfoMap* map;
};

// The arguments of the ObjMethMOC constructor, as a class-object factory receives them.
struct ObjMethMOCArgs;

class OMSectyRegistry {
  public:
    typedef ObjMethMOC* (*ComposeFn)(const ObjMethMOCArgs& args);
    // A null function takes new_impl.
    OMSectyRegistry(const Oid& cls, const Oid& impl, ComposeFn fn);
    ~OMSectyRegistry();
    OMSectyRegistry(const OMSectyRegistry&) = delete;
    OMSectyRegistry& operator=(const OMSectyRegistry&) = delete;
    // A plain ObjMethMOC; null when it cannot be built (the failure is not passed on).
    static ObjMethMOC* new_impl(const ObjMethMOCArgs& args);
    static OMSectyRegistry* find(const Oid& cls, const Oid& impl);

    Oid cls;
    Oid impl;
    ComposeFn compose;
};

// The key of a class-object factory: both OIDs' bytes, each preceded by its length.
std::string oid_impl_key(const Oid& cls, const Oid& impl);
