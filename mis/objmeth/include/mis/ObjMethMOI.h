// Instances of composed classes: a LocalMOI that owns one attribute secretary tree, one
// action secretary tree and one containment secretary per containment registry of its
// class, and hands every attribute access, action and child operation to them.
#pragma once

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

    const ObjMethMOC& cls;
    AttrSecty* attr_secty = nullptr;
    ActionSecty* action_secty = nullptr;
    std::vector<ContainSecty*> _contain;
    OmSectyRefQueue _secty_q;

    static const Command register_attribute_secretary;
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
