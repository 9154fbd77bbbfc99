// The NM-Forum library module "FORUM-TYPES-GDMO-1" (classes contact, customer, network,
// provider, vendor, service, location, the sieves, the event log and its records, and
// two test classes). It is built in but not activated: forum_init constructs nothing and
// Forum_Boot stays null. A program that activates it constructs a ForumBoot, assigns it to
// Forum_Boot before any of its classes is composed, and makes sure the module "VX" (whose
// classes root and agentCME it names) exists.
#pragma once

#include "mis/Boot.h"

class ForumBoot : public Boot {
  public:
    ForumBoot();
    ~ForumBoot() override;

    bool boot_oid(uint32_t index, const char* label, const char* value) override;
    bool boot_attr(uint32_t index, const char* label) override;
    bool boot_action(uint32_t index, const char* label) override;
    bool boot_nb(uint32_t index, const char* label) override;
    bool boot_package(uint32_t index, const char* label) override;
    bool boot_class(uint32_t index, const char* label) override;

    // Fills the OID holders from the classes sieve (10), eventRecord (13) and the three
    // event-record classes (15 to 17); any other class: nothing.
    static bool callback(const Oid& cls, const Oid& impl, uint32_t id,
                         const U32PackageInfoDict& packages, const OidAttributeInfoDict& attrs,
                         const OidAttributeGroupInfoDict& groups, const OidActionInfoDict& actions,
                         const U32BackingStoreInfoDict& stores);
};

extern ForumBoot* Forum_Boot;
extern const char* const Forum_module;  // "FORUM-TYPES-GDMO-1"
void* forum_init();

// Filled by ForumBoot::callback; empty while the module is inactive.
extern Oid src_obj_OID;
extern Oid src_obji_OID;
extern Oid event_type_OID;
extern Oid event_recordID_OID;
extern Oid attchg_nb;
extern Oid enrol_nb;
extern Oid deenrol_nb;

class ForumAction {
  public:
    static void check_toTrigger(LocalMOI*, const ActionInfo*, const Asn1Value&, Callback&);
    static void perform_toTrigger(LocalMOI*, const ActionInfo*, const Asn1Value&, Asn1Value&);
    static void check_upperTesterCommand(LocalMOI*, const ActionInfo*, const Asn1Value&, Callback&);
    static void perform_upperTesterCommand(LocalMOI*, const ActionInfo*, const Asn1Value&,
                                           Asn1Value&);
};

// Value builders of the module's defaults.
void forum_int_value(Asn1Value& v, long n);
void forum_enum_value(Asn1Value& v, long n);
void forum_octets_value(Asn1Value& v, const unsigned char* bytes, unsigned long len);
void forum_empty_set_value(Asn1Value& v);
void forum_empty_filter_value(Asn1Value& v);

extern const DefinitionDesc Forum_definition;
extern const ImportDesc Forum_imports[];
extern const OIDDesc Forum_oids[];
extern const AttrDesc Forum_attrs[];
extern const ActionDesc Forum_actions[];
extern const NBDesc Forum_nbs[];
extern const PackageDesc Forum_packages[];
extern const OCDesc Forum_classes[];
// The ASN.1 type text of attribute i, or for the CMIP-1 types the type name (then
// *cmip is set).
const char* forum_attr_syntax(uint32_t i, bool* cmip);
