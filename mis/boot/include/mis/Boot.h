// Compiled-in GDMO modules: a module is a class derived from Boot with constant
// descriptor tables listing its labels by kind, and six boot operations that construct
// the registry entry of any one label. Entries are made on demand: a module's typed
// retrieve finds a label in the registries or boots it (from this module or, one level
// deep, from the modules of the documents it imports). Boot::strap makes sure that every
// label of every module constructed so far is registered.
//
// ObjConf is the list of init functions that construct the server's modules.
#pragma once

#include <cstdint>

#include "mis/Registry.h"
#include "pmi/HashTable.h"
#include "pmi/Queue.h"

struct DefinitionDesc {
    const char* name;     // the module's document
    const char* version;  // not read
};
struct ImportDesc {
    const char* name;
};
struct OIDDesc {
    const char* label;
    const char* value;  // dotted
};
struct AttrDesc {
    const char* label;
};
struct ActionDesc {
    const char* label;
};
struct NBDesc {
    const char* label;
};
struct PackageDesc {
    const char* label;
};
struct OCDesc {
    const char* label;
};

class Boot;
struct BootKeyOps {
    static uint32_t hash(char* key);
    static int cmp(void* a, void* b);
};
class charBoot_hash : public TypedHash<char, Boot, BootKeyOps> {};

class Boot {
  public:
    Boot(const DefinitionDesc& def, const ImportDesc* imports, const OIDDesc* oids,
         const AttrDesc* attrs, const ActionDesc* actions, const NBDesc* nbs,
         const PackageDesc* packages, const OCDesc* classes);
    // Takes the module out of the module table when it is the one filed there.
    virtual ~Boot();
    Boot(const Boot&) = delete;
    Boot& operator=(const Boot&) = delete;

    virtual bool boot_oid(uint32_t index, const char* label, const char* value) = 0;
    virtual bool boot_attr(uint32_t index, const char* label) = 0;
    virtual bool boot_action(uint32_t index, const char* label) = 0;
    virtual bool boot_nb(uint32_t index, const char* label) = 0;
    virtual bool boot_package(uint32_t index, const char* label) = 0;
    virtual bool boot_class(uint32_t index, const char* label) = 0;

    // Walks every module of the module table.
    static void strap();
    // Walks one module (the walk of strap for that module only).
    static void strap_module(Boot* module);
    static void strap_error(Boot* module, const char* label);
    static charBoot_hash& _hash();
    static uint32_t hash(const char* key);
    static int equal(void* a, void* b);
    // The module filed under a document name, or null.
    static Boot* find_module(const char* document);
    // True when p is a module of the module table.
    static bool is_module(const void* p);

    // Typed look-ups: true with the entry; false with the failure current (InvalidX when
    // the label is defined nowhere reachable) and the out-parameter unchanged.
    bool retrieve(const char* label, OIDRegistry*& value);
    bool retrieve(const char* label, AttributeRegistry*& value);
    bool retrieve(const char* label, ActionRegistry*& value);
    bool retrieve(const char* label, NBRegistry*& value);
    bool retrieve(const char* label, PackageRegistry*& value);
    bool retrieve(const char* label, OCRegistry*& value);
    // A new handle (index 0) on the package or class; the caller owns it.
    bool retrieve(const char* label, PackageRegistryHandle*& value);
    bool retrieve(const char* label, OCRegistryHandle*& value);

    const char* document() const { return def_->name; }

    typedef bool (Boot::*CheckFn)(const char* label, char* name, RegistryType type,
                                  GlobalRegistry*& value);
    bool _retrieve(const char* label, GlobalRegistry*& value, RegistryType type, CheckFn check);
    bool check_oid(const char* label, char* name, RegistryType type, GlobalRegistry*& value);
    bool check_attr(const char* label, char* name, RegistryType type, GlobalRegistry*& value);
    bool check_action(const char* label, char* name, RegistryType type, GlobalRegistry*& value);
    bool check_nb(const char* label, char* name, RegistryType type, GlobalRegistry*& value);
    bool check_package(const char* label, char* name, RegistryType type, GlobalRegistry*& value);
    bool check_oc(const char* label, char* name, RegistryType type, GlobalRegistry*& value);

  protected:
    const DefinitionDesc* def_;
    const ImportDesc* imports_;
    const OIDDesc* oids_;
    const AttrDesc* attrs_;
    const ActionDesc* actions_;
    const NBDesc* nbs_;
    const PackageDesc* packages_;
    const OCDesc* classes_;

  private:
    bool check(const char* label, char* name, RegistryType type, GlobalRegistry*& value);
    static CheckFn check_of(RegistryType type);
};

// One init function of the object-bootstrap list; it returns the constructed module (or
// any non-null value) on success and null on failure.
class ObjConf : public QueueElem {
  public:
    typedef void* (*InitFn)();
    explicit ObjConf(InitFn func);
    ~ObjConf();
    ObjConf(const ObjConf&) = delete;
    ObjConf& operator=(const ObjConf&) = delete;

    // The step function of "Object Bootstrap": adds kwr1_init to the list, runs the list
    // and straps every module the list constructed. Defined with the start-up steps
    // (mis/secty/registration), which link the module "VX".
    static char init(void* arg);
    // Runs the list once, in order; false at the first init function returning null.
    static bool run();

    InitFn func;
    void* result = nullptr;  // what func returned when the list last ran
    static class ObjConfQueue* list;
};
VX_DECLARE_QUEUE(ObjConf);

