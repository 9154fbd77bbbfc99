// The compiled-in module of the document "VX": the classes top, root, agentCME, shadow and
// shellObject with their attributes, packages and name bindings.
#pragma once

#include "mis/Boot.h"

class KWr1Boot : public Boot {
  public:
    KWr1Boot();
    ~KWr1Boot() override;

    bool boot_oid(uint32_t index, const char* label, const char* value) override;
    bool boot_attr(uint32_t index, const char* label) override;
    bool boot_action(uint32_t index, const char* label) override;
    bool boot_nb(uint32_t index, const char* label) override;
    bool boot_package(uint32_t index, const char* label) override;
    bool boot_class(uint32_t index, const char* label) override;

    // The composition callback of top, shadow and shellObject: nothing to do.
    static bool callback(const Oid& cls, const Oid& impl, uint32_t id,
                         const U32PackageInfoDict& packages, const OidAttributeInfoDict& attrs,
                         const OidAttributeGroupInfoDict& groups, const OidActionInfoDict& actions,
                         const U32BackingStoreInfoDict& stores);
};

// The init function of the module "VX".
void* kwr1_init();

// The module object, null until kwr1_init has run.
extern KWr1Boot* KWr1_Boot;
extern const char* const KWr1_module;  // "VX"

// The descriptor tables of the module.
extern const DefinitionDesc KWr1_definition;
extern const ImportDesc KWr1_imports[];
extern const OIDDesc KWr1_oids[];
extern const AttrDesc KWr1_attrs[];
extern const ActionDesc KWr1_actions[];
extern const NBDesc KWr1_nbs[];
extern const PackageDesc KWr1_packages[];
extern const OCDesc KWr1_classes[];
