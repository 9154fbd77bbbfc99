// Instances of composed classes: a LocalMOI that hands every attribute access, action and
// child operation to secretaries. Its class-level attribute and action secretaries are the
// roots of its secretary trees: the class's own where the root's registry is shared (the
// plain routing secretary), else the instance's. It owns every secretary of its trees that
// keeps something of it (those below a shared one in its secretary slots, numbered by its
// class, the others through the secretary above), and one containment secretary per
// containment registry of its class.
#pragma once

#include <memory>
#include <new>
#include <vector>

#include "mis/ObjMethMOC.h"
#include "mis/OmSecty.h"

// The record that brings a paged-out instance back: its class, naming value, key value
// (the OCTET STRING of its 4-byte instance number unless the instance has a key of its
// own) and superior.
struct ObjMethPageIn {
    LocalMOC* cls = nullptr;
    Asn1Value ava;
    Asn1Value key;
    PuidImpl superior;
};

// The containment secretaries of an instance in the order of its class's registries, read
// as a vector: the class's own list when every one of them is shared (the instance then
// holds nothing but the reference), else the instance's own list.
class ContainSectyList {
  public:
    size_t size() const { return list().size(); }
    bool empty() const { return list().empty(); }
    ContainSecty* operator[](size_t i) const { return list()[i]; }
    ContainSecty* at(size_t i) const { return list().at(i); }
    std::vector<ContainSecty*>::const_iterator begin() const { return list().begin(); }
    std::vector<ContainSecty*>::const_iterator end() const { return list().end(); }
    operator const std::vector<ContainSecty*>&() const { return list(); }

    // Reads the class's list from now on.
    void share(const std::vector<ContainSecty*>& all) {
        own_.reset();
        shared_ = &all;
    }
    // The instance's own list (made empty on first use); null when it cannot be made.
    std::vector<ContainSecty*>* own() {
        shared_ = nullptr;
        if (!own_) own_.reset(new (std::nothrow) std::vector<ContainSecty*>);
        return own_.get();
    }
    void clear() {
        own_.reset();
        shared_ = nullptr;
    }

  private:
    const std::vector<ContainSecty*>& list() const {
        static const std::vector<ContainSecty*> none;
        return own_ ? *own_ : shared_ ? *shared_ : none;
    }
    const std::vector<ContainSecty*>* shared_ = nullptr;
    std::unique_ptr<std::vector<ContainSecty*>> own_;
};

class ObjMethMOI : public LocalMOI {
  public:
    // `puid` empty: a new identity. Failures are left as the current exception and the
    // instance half-built for its creator to delete.
    ObjMethMOI(const ObjMethMOC& cls, const Asn1Value& fdn, const Asn1Value& ava,
               const Puid& parent, const Oid& nb, const LocalMOC& oc, const DataUnit& packages,
               const Puid& puid);
    ~ObjMethMOI() override;

    bool add_child(const Asn1Value& ava, const Oid& nb, LookupData& data) override;
    bool delete_child(const Asn1Value& ava, MOIHandle& child) override;
    bool delete_child(const Asn1Value& ava, LocalMOI* child, char flag);
    void lookup_child(const Puid& context, const Asn1Value& ava, const Callback& done) override;
    void lookup_children(const Puid& context, const Callback& done) override;
    void rule_lookup_child(const Asn1Value& ava, const Callback& done) override;
    void rule_lookup_children(const Callback& done) override;

    virtual bool invoke_moi(void* target, const Command& cmd, void* arg);
    virtual bool call_secty(void* target, const Command& cmd, void* arg);
    virtual bool init_instance(const CreateReqParams& params);

    bool fetch(const AttributeInfo& ai, const Callback& done);
    bool read(const AttributeInfo& ai, Asn1Value& value);
    bool write(const AttributeInfo& ai, const Asn1Value& value);
    bool store(const AttributeInfo& ai, const Callback& done);
    void check_act(const ActionInfo* ai, const Asn1Value& arg, const Callback& done);
    void perform_act(const ActionInfo* ai, const Asn1Value& arg, Asn1Value& reply);

    // Announces every named secretary to the instance itself.
    void do_registration();

    // The key value kept for page-in.
    Asn1Value page_key() const;

    // The instance's own secretaries below shared ones, by the slot number of their
    // template (AttrSectyTmpl::slot, ActionSectyTmpl::slot); null for another number.
    AttrSecty* attr_slot(uint32_t slot) const;
    // The slots' array itself (null before the instance is composed).
    OmSecty* const* slot_array() const { return slots_.get(); }
    ActionSecty* action_slot(uint32_t slot) const;
    // Sub-secretary i of the class-level attribute secretary, as it serves this instance.
    AttrSecty* attr_sub_secty(uint32_t i);

    const ObjMethMOC& cls;
    AttrSecty* attr_secty = nullptr;
    ActionSecty* action_secty = nullptr;
    ContainSectyList _contain;
    OmSectyRefQueue _secty_q;

    static const Command register_attribute_secretary;

  private:
    bool build_slots();
    std::unique_ptr<OmSecty*[]> slots_;  // the class's attribute slots, then its action slots
};

// A fixed instance a module's bootstrap makes (the system, the kernel, the local object
// manager): entered in the look-up tables as soon as it is built.
class RegisteredMOI : public ObjMethMOI {
  public:
    RegisteredMOI(const ObjMethMOC& cls, const Asn1Value& fdn, const Asn1Value& ava, const Puid& parent,
                  const Oid& nb, const LocalMOC& oc, const DataUnit& packages, const Puid& puid)
        : ObjMethMOI(cls, fdn, ava, parent, nb, oc, packages, puid) {
        if (om_error_current()) return;
        LookupData ld;
        ld.type = LOOKUP_LOCAL;
        ld.ava = ava;
        init_moh(ld.local);
        register_self(ld);
    }
};

// Brings a paged-out instance back from its record (the paging layer's hook).
LocalMOI* page_in(void* record);
LocalMOI* page_in(ManagedObjectClass* cls, const Asn1Value& value, ManagedObjectInstance* superior,
                  void* unused);
