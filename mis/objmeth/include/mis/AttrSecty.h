// Attribute secretaries. A composed class reads and writes the attributes of its
// instances through a tree of secretaries: the class-level secretary owns one
// sub-secretary per element of its implementation's output list, and so on down to the
// leaves that keep values. The shape is computed once per class as a tree of templates
// (AttrSectyTmpl) from the repository's secretary definitions; each instance builds its
// secretaries from the templates: one per template node whose registry is not shared,
// while a node of a shared registry (the plain routing secretary, and any implementation
// registered as keeping nothing of an instance) has one secretary for the whole class
// (OmSecty.h). Implementations are made known by OID through AttrSectyRegistry, which
// carries their factories and attribute maps.
//
// An attribute is read by fetch (may finish later through its Callback) then read, and
// written by write then store (may finish later). A Callback receives null on success or
// an Operr* (owned by the receiver) on failure.
//
//   static const AttrSectyInfoMap kMap[] = {{"DOC", "attrA", 0}, {"DOC", "attrB", 1},
//                                           {"", "", 0}};
//   static AttrSectyRegistry reg(Oid("1.2.3"), &MyLeaf::make, nullptr, kMap);
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "mis/OmSecty.h"
#include "mis/Repository.h"
#include "mis/SectyInfo.h"
#include "pmi/Asn1Value.h"
#include "pmi/Callback.h"

class AttrSecty;
class AttrSectyTmpl;
class AttrSectyRegistry;

// What a template knows about one attribute it handles.
class AttrSectyInfo {
  public:
    const Oid& oid_value() const { return oid; }
    bool routed() const { return sub_index != kNoIndex && attr_index != kNoIndex; }

    const AttrSectyInfoRepository* ref = nullptr;  // the declaring input-list entry
    Oid oid;
    uint32_t sub_flag = 0;           // set on entries made for sub-templates
    uint32_t sub_index = kNoIndex;   // the sub-secretary that handles it
    uint32_t attr_index = kNoIndex;  // its entry there
    uint32_t local = kNoIndex;       // the implementation's own number for it
};

// The entries of one template in a fixed order, also found by attribute OID.
using OidAttrSectyInfoHdict = OidSectyInfoHdict<AttrSectyInfo>;

// One attribute as an implementation's own code knows it.
class AttrSectyInfoMap : public SectyInfoMap {
  public:
    using SectyInfoMap::SectyInfoMap;
};

class AttrSectyRegistry : public SectyRegistryTable<AttrSectyRegistry, AttrSectyInfoMap> {
  public:
    typedef AttrSecty* (*NewSectyFn)(ObjMethMOI& moi, const AttrSecty* above,
                                     const AttrSectyTmpl& tmpl);
    typedef AttrSectyTmpl* (*NewTmplFn)(const Oid& impl, const AttrSectyRepository& def,
                                        AttrSectyTmpl* above, OidAttrSectyInfoHdict& entries,
                                        const AttrSectyRegistry& reg, uint32_t index);

    // Registers the implementation (a later registration under the same OID replaces
    // this one). Null factories take the defaults below. `shared`: the secretary reads
    // its instance only during its calls, so one serves every instance of a class; the
    // default (plain routing) secretary always is. `instance_state` (with `shared`): what
    // it keeps of each instance is an OmSectyState that the instance holds for it
    // (ObjMethMOI::attr_state, at its template's state_slot), released through release.
    AttrSectyRegistry(const Oid& impl, NewSectyFn ns, NewTmplFn nt, const AttrSectyInfoMap* map,
                      bool shared = false, bool instance_state = false);

    // Plain secretary and template; null (the failure discarded) when they cannot be
    // built.
    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);
    static AttrSectyTmpl* new_template(const Oid& impl, const AttrSectyRepository& def,
                                       AttrSectyTmpl* above, OidAttrSectyInfoHdict& entries,
                                       const AttrSectyRegistry& reg, uint32_t index);

    NewSectyFn ns_func;
    NewTmplFn nt_func;
    bool shared;
    bool instance_state;
};

class AttrSectyTmpl {
  public:
    // Takes the entries over. Failures are left as the current exception.
    AttrSectyTmpl(const Oid& impl, const AttrSectyRepository& def, AttrSectyTmpl* above,
                  OidAttrSectyInfoHdict& entries, const AttrSectyRegistry& reg, uint32_t index);
    virtual ~AttrSectyTmpl();
    AttrSectyTmpl(const AttrSectyTmpl&) = delete;
    AttrSectyTmpl& operator=(const AttrSectyTmpl&) = delete;

    // The initial and default value of an attribute: asked of the sub-template the
    // entry is routed to; true without a value when there is none.
    virtual bool init(const AttrSectyInfo& entry, Asn1Value& value) const;
    virtual bool def(const AttrSectyInfo& entry, Asn1Value& value) const;

    const AttrSectyRepository& ref;
    std::vector<OidAttrSectyInfoHdict> sub_info;
    AttrSectyTmpl* above;
    OidAttrSectyInfoHdict super_dict;
    const AttrSectyRegistry& registry;
    std::vector<uint32_t> key;  // the path of indices from the class-level template
    uint32_t index;
    Oid oid;
    std::vector<AttrSectyTmpl*> sub;

    // Whether one secretary of this node serves every instance of the class.
    bool shares() const { return registry.shared; }
    // The class's secretary of a shared node: built for the first instance that needs it
    // (`above` is the shared secretary above, or null), kept until the template goes.
    // Null with the reason current when it cannot be built.
    AttrSecty* shared_secty(ObjMethMOI& first, const AttrSecty* above) const;
    // Where an instance keeps its own secretary of this node when the node above is
    // shared (the instance's secretary slots); kNoIndex otherwise.
    uint32_t slot = kNoIndex;
    // Where an instance keeps the state of this node's shared secretary when its registry
    // keeps instance state (ObjMethMOI::attr_state); kNoIndex otherwise.
    uint32_t state_slot = kNoIndex;
    // Numbers the slots and the state slots of the tree below `root` in depth-first order
    // and lists their templates in that order.
    static void assign_slots(AttrSectyTmpl& root, std::vector<const AttrSectyTmpl*>& slots,
                             std::vector<const AttrSectyTmpl*>& state_slots);
    // The class's secretary of a shared node once built; null before.
    AttrSecty* shared_built() const { return shared_; }

  protected:
    bool build_subs();

  private:
    mutable AttrSecty* shared_ = nullptr;
};

class AttrSectySuperIntf {
  public:
    AttrSectySuperIntf(const AttrSectyTmpl& tmpl, const AttrSecty* above)
        : tmpl(tmpl), above(above) {}
    virtual ~AttrSectySuperIntf() = default;
    const AttrSectyTmpl& tmpl;
    const AttrSecty* above;
};

class AttrSectySubIntf {
  public:
    virtual ~AttrSectySubIntf();
    // Route one operation to sub-secretary i, entry j. With either index kNoIndex,
    // fetch and store complete at once (null) and read and write fail with InvalidX.
    virtual bool subfetch(uint32_t i, uint32_t j, const Callback& done);
    virtual bool subread(uint32_t i, uint32_t j, Asn1Value& value);
    virtual bool subwrite(uint32_t i, uint32_t j, const Asn1Value& value);
    virtual bool substore(uint32_t i, uint32_t j, const Callback& done);

    std::vector<AttrSecty*> sub;  // owned
};

// A secretary's sub-secretaries (`sub`): those of shared nodes are the class's; those of
// other nodes are its own when it belongs to one instance, and null in a shared
// secretary, whose routing finds them among the bound instance's secretary slots.
class AttrSecty : public OmSecty, public AttrSectySuperIntf, public AttrSectySubIntf {
  public:
    AttrSecty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);
    ~AttrSecty() override;

    // Sub-secretary i for the instance served (see above); null when there is none.
    AttrSecty* sub_secty(uint32_t i) const;

    virtual bool makekey(Asn1Value& key);
    virtual bool fetch(const AttrSectyInfo& e, const Callback& done);
    virtual bool read(const AttrSectyInfo& e, Asn1Value& value);
    virtual bool write(const AttrSectyInfo& e, const Asn1Value& value);
    virtual bool store(const AttrSectyInfo& e, const Callback& done);

    bool subfetch(uint32_t i, uint32_t j, const Callback& done) override;
    bool subread(uint32_t i, uint32_t j, Asn1Value& value) override;
    bool subwrite(uint32_t i, uint32_t j, const Asn1Value& value) override;
    bool substore(uint32_t i, uint32_t j, const Callback& done) override;
    virtual bool subfetch(const AttrSectyInfo& e, const Callback& done);
    virtual bool subread(const AttrSectyInfo& e, Asn1Value& value);
    virtual bool subwrite(const AttrSectyInfo& e, const Asn1Value& value);
    virtual bool substore(const AttrSectyInfo& e, const Callback& done);
    virtual bool subfetch(const Oid& attr, const Callback& done);
    virtual bool subread(const Oid& attr, Asn1Value& value);
    virtual bool subwrite(const Oid& attr, const Asn1Value& value);
    virtual bool substore(const Oid& attr, const Callback& done);
    virtual bool attr2index(const Oid& attr, uint32_t& i, uint32_t& j);
    // A shared secretary that keeps instance state: the bound instance goes (deleted by a
    // request when `deleted`), and its state with it.
    virtual void release(bool deleted);

    Asn1Value key;
    uint32_t delete_mark = 0;
};
