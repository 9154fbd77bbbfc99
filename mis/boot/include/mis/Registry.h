// Metadata registries: the server's in-memory catalogue of the GDMO items its object
// classes are built from (object identifiers, attributes, actions, name bindings,
// packages, object classes), and the construction of a class's dictionaries from them.
//
// Every entry found by name is a GlobalRegistry filed under its document-qualified name
// "<document>$<label>" in the name hash of its kind. Entries are created on the heap and
// live as long as the process, except object-class entries, which go when their
// composition fails or their class object is deleted.
//
//   PackageRegistry* p = new PackageRegistry("DOC", "pkg");
//   new AttributeInfoRegistry(*p, *attr, AP_GET, Asn1Value(), Asn1Value(), Asn1Type(),
//                             Asn1Type());
//   OCRegistry* c = new OCRegistry("DOC", "cls", Oid("1.2.3"), 0, 0, my_callback);
//   c->add_elem(*new PackageRegistryHandle(p, 0), true);
//   c->compose(impl_oid);           // builds the dictionaries and calls my_callback
//
// Single-threaded: used from the server's scheduler thread only.
#pragma once

#include <cstdint>

#include "mis/MetaFlags.h"
#include "pmi/Asn1Type.h"
#include "pmi/Asn1Value.h"
#include "pmi/GenArrays.h"
#include "pmi/HashTable.h"
#include "pmi/Oid.h"
#include "pmi/Queue.h"

class Callback;
class LocalMOI;
class Debug;

// The kind of an entry; 0 is what package content entries report.
enum RegistryType : int32_t {
    R_NONE = 0,
    R_OID = 1,
    R_ATTR = 2,
    R_ACTION = 3,
    R_NB = 4,
    R_PACKAGE = 5,
    R_OC = 6
};

// The "oam_debug" and "oam_error" categories the registries write to: the request
// engine's own when it is loaded, otherwise categories of these names made here.
Debug& registry_debug();
Debug& registry_error();

// Records e as the calling frame's error unless one is current already (e is then
// deleted). Always returns false, so failures read `return reg_fail(...)`.
bool reg_fail(class ExceptionType* e);
// Records ProcessFailX "Failed \"<expr>\" in <file> line <line>" unless an error is current.
bool reg_fail_expr(const char* expr, const char* file, int line);

class Registry {
  public:
    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    virtual ~Registry() = default;
    virtual RegistryType identity() const = 0;

    charArray name;  // empty unless a derived class fills it
};

class GlobalRegistry;
struct RegistryNameKeyOps {
    static uint32_t hash(char* key);
    static int cmp(void* a, void* b);
};
// Name hash of one kind: document-qualified name (the entry's own buffer) to entry.
class charGlobalRegistry_hash : public TypedHash<char, GlobalRegistry, RegistryNameKeyOps> {};

class GlobalRegistry : public Registry {
  public:
    GlobalRegistry(const char* document, const char* label, RegistryType type);
    ~GlobalRegistry() override;
    RegistryType identity() const override { return type; }

    static bool set_name(const char* document, const char* label, GlobalRegistry& entry);
    static bool get_name(const char* document, const char* label, charArray& name);
    // Splits at the first '$'; a name without one goes whole into `document` and
    // `label` is left as it was.
    static void get_doclabel(const char* name, charArray& document, charArray& label);
    static bool publish(const char* name, GlobalRegistry* entry);
    static void remove(const char* name, GlobalRegistry* entry);
    static bool retrieve(const char* name, GlobalRegistry*& entry, RegistryType type);
    static uint32_t hash(const char* key);
    static int equal(void* a, void* b);  // 0 for equal strings
    // The name hash of a kind 1 to 6 (null for any other).
    static charGlobalRegistry_hash* table(RegistryType type);

    const char* document;  // not copied: must outlive the entry
    RegistryType type;
};

// ---------------------------------------------------------------------------
// Attribute templates

class AttributeTmpl;
VX_DECLARE_HASH(OidAttributeTmpl_hash, Oid, AttributeTmpl, OidKeyOps);

// The template of one attribute. The process-wide index attr_table holds one template per
// OID: a template made for an OID that already has an indexed one is not indexed (the
// first keeps answering), and destroying it leaves the first in place.
class AttributeTmpl {
  public:
    AttributeTmpl(const Oid& id, const Asn1Type& syntax, uint32_t match_flags);
    ~AttributeTmpl();
    AttributeTmpl(const AttributeTmpl&) = delete;
    AttributeTmpl& operator=(const AttributeTmpl&) = delete;

    static const AttributeTmpl* find_attribute(const Oid& id);
    bool indexed() const { return indexed_; }

    Oid id;
    Asn1Type syntax;
    uint32_t match_flags;
    static OidAttributeTmpl_hash* attr_table;

  private:
    bool indexed_;
};

// ---------------------------------------------------------------------------
// Entries found by name

class OIDRegistry : public GlobalRegistry {
  public:
    OIDRegistry(const char* document, const char* label, const Oid& oid);
    Oid oid;
};

class AttributeRegistry : public GlobalRegistry {
  public:
    AttributeRegistry(const char* document, const char* label, const Oid& oid,
                      const Asn1Type& syntax, uint32_t match_flags);
    static AttributeRegistry* retrieve(const char* document, const char* label);

    AttributeTmpl tmpl;
    Oid oid;
    Asn1Type syntax;
    uint32_t match_flags;
};

class ActionRegistry : public GlobalRegistry {
  public:
    ActionRegistry(const char* document, const char* label, const Oid& oid,
                   const Asn1Type& info_syntax, const Asn1Type& reply_syntax);
    static ActionRegistry* retrieve(const char* document, const char* label);

    Oid oid;
    Asn1Type info_syntax;
    Asn1Type reply_syntax;
};

// ---------------------------------------------------------------------------
// Run-time name bindings

class OCRegistry;
class NameBindingInfo;
VX_DECLARE_HASH(OidNameBindingInfo_hash, Oid, NameBindingInfo, OidKeyOps);

class NameBindingInfo : public QueueElem {
  public:
    // Enters the binding in nb_table and in the queue of its subordinate class; null when
    // a binding of that identifier exists already (the table keeps one per identifier).
    static NameBindingInfo* create(const Oid& id, const Oid& superior, const Oid& subordinate,
                                   const Oid& naming_attr, uint32_t flags);
    ~NameBindingInfo();
    NameBindingInfo(const NameBindingInfo&) = delete;
    NameBindingInfo& operator=(const NameBindingInfo&) = delete;

    static NameBindingInfo* find_binding(const Oid& id);
    // Accept the class as superior (subordinate): equal to the binding's, or, with
    // NBP_SUPERIOR_DERIVED_CLASSES (NBP_INFERIOR_DERIVED_CLASSES), derived from it through
    // the registry entries' superclass lists. `entry` is the class's entry or null.
    bool check_sup(const Oid& cls, const OCRegistry* entry) const;
    bool check_inf(const Oid& cls, const OCRegistry* entry) const;
    // Same superior, subordinate and naming attribute.
    bool operator==(const NameBindingInfo& o) const;

    Oid id;
    Oid superior;
    Oid subordinate;
    Oid naming_attr;
    uint32_t flags;

    static OidNameBindingInfo_hash* nb_table;

  private:
    NameBindingInfo(const Oid& id, const Oid& superior, const Oid& subordinate,
                    const Oid& naming_attr, uint32_t flags);
};
VX_DECLARE_QUEUE(NameBindingInfo);

// The bindings that name one class as subordinate, in order of construction.
class NameBindingInfoRef {
  public:
    explicit NameBindingInfoRef(const Oid& cls) : cls(cls) {}
    ~NameBindingInfoRef();
    Oid cls;
    NameBindingInfoQueue bindings;
};
VX_DECLARE_HASH(OidNameBindingInfoRef_hash, Oid, NameBindingInfoRef, OidKeyOps);
extern OidNameBindingInfoRef_hash* nb_child_table();

class NBRegistry : public GlobalRegistry {
  public:
    NBRegistry(const char* document, const char* label, const Oid& oid, const OCRegistry& superior,
               const OCRegistry& subordinate, const Oid& naming_attr, uint32_t flags);
    NBRegistry(const char* document, const char* label, const Oid& oid, const Oid& superior,
               const Oid& subordinate, const Oid& naming_attr, uint32_t flags);

    NameBindingInfo* nbinfo;  // null when it could not be made
    Oid oid;
    Oid superior;
    Oid subordinate;
    Oid naming_attr;
    uint32_t flags;

  private:
    void make_info(int message);
};

// ---------------------------------------------------------------------------
// Class dictionaries

template <class T>
struct RegDict {
    T* elems = nullptr;
    uint32_t count = 0;
    RegDict() = default;
    RegDict(T* e, uint32_t n) : elems(e), count(n) {}
    T* lookup(uint32_t i) const { return i < count ? &elems[i] : nullptr; }
};
using U32AttributeIndexDict = RegDict<uint32_t>;
using U32PackageIndexDict = RegDict<uint32_t>;

class ActionInfo;
class AttributeInfo;
typedef void (*ActionCheckFn)(LocalMOI* moi, const ActionInfo* info, const Asn1Value& arg,
                              Callback& done);
typedef void (*ActionPerformFn)(LocalMOI* moi, const ActionInfo* info, const Asn1Value& arg,
                                Asn1Value& reply);

struct AttrAccessFuncs {
    void (*fetch)(LocalMOI*, const AttributeInfo&, const Callback&) = nullptr;
    void (*read)(LocalMOI*, const AttributeInfo&, Asn1Value&) = nullptr;
    void (*write)(LocalMOI*, const AttributeInfo&, const Asn1Value&) = nullptr;
    void (*store)(LocalMOI*, const AttributeInfo&, const Callback&) = nullptr;
    void* spare1 = nullptr;
    void* spare2 = nullptr;
};

class PackageInfo {
  public:
    void initialize(const Oid& oid, const U32AttributeIndexDict& attrs, char mandatory);
    Oid oid;
    U32AttributeIndexDict attrs;
    char mandatory = 0;
};

class AttributeInfo {
  public:
    void initialize(const AttributeTmpl* tmpl, const U32PackageIndexDict& packages, uint32_t flags,
                    const Asn1Value& default_val, const Asn1Value& initial_val,
                    const Asn1Type& permitted, const Asn1Type& required, const AttrAccessFuncs& afs,
                    void* p1, void* p2);
    const AttributeTmpl* tmpl = nullptr;
    U32PackageIndexDict packages;
    uint32_t flags = 0;
    Asn1Value default_val;
    Asn1Value initial_val;
    Asn1Type permitted;
    Asn1Type required;
    AttrAccessFuncs afs;
    void* secretary = nullptr;
    void* spare = nullptr;
};

class ActionInfo {
  public:
    void initialize(const Oid& oid, const Asn1Type& info_syntax, const Asn1Type& reply_syntax,
                    ActionCheckFn check, ActionPerformFn perform, const void* arg);
    Oid oid;
    Asn1Type info_syntax;
    Asn1Type reply_syntax;
    ActionCheckFn check = nullptr;
    ActionPerformFn perform = nullptr;
    const void* arg = nullptr;
};

struct AttributeGroupInfo {};
struct BackingStoreInfo {};

// The sorted dictionaries search by halves with cmpOid.
struct OidAttributeInfoDict : RegDict<AttributeInfo> {
    using RegDict::RegDict;
    const AttributeInfo* lookup(const Oid& oid) const;
};
struct OidActionInfoDict : RegDict<ActionInfo> {
    using RegDict::RegDict;
    const ActionInfo* lookup(const Oid& oid) const;
};
using U32PackageInfoDict = RegDict<PackageInfo>;
using OidAttributeGroupInfoDict = RegDict<AttributeGroupInfo>;
using U32BackingStoreInfoDict = RegDict<BackingStoreInfo>;

typedef bool (*ComposeCallback)(const Oid& cls, const Oid& impl, uint32_t id,
                                const U32PackageInfoDict& packages,
                                const OidAttributeInfoDict& attrs,
                                const OidAttributeGroupInfoDict& groups,
                                const OidActionInfoDict& actions,
                                const U32BackingStoreInfoDict& stores);

// ---------------------------------------------------------------------------
// Handles

class RegistryCrossRef : public QueueElem {
  public:
    explicit RegistryCrossRef(uint32_t index) : index(index) {}
    uint32_t index;
};
VX_DECLARE_QUEUE(RegistryCrossRef);

// A handle on a registry entry inside one class entry; never deletes the entry.
template <class T>
class RegistryHandle : public QueueElem {
  public:
    explicit RegistryHandle(T* elem, uint32_t index = 0) : elem(elem), index(index) {}
    ~RegistryHandle() {
        while (RegistryCrossRef* c = crossref.deq()) delete c;
    }
    RegistryHandle(const RegistryHandle&) = delete;
    RegistryHandle& operator=(const RegistryHandle&) = delete;

    T* elem;
    uint32_t index;
    U32Array ref;
    RegistryCrossRefQueue crossref;
    void* record = nullptr;
    char mandatory = 0;
    // Attribute handles: the properties merged from every package of this class that
    // brings the attribute in (the package entries themselves are never widened).
    uint32_t props = 0;
};

class PackageRegistry;
class AttributeInfoRegistry;
class ActionInfoRegistry;
class AttributeGroupRegistry;
using OCRegistryHandle = RegistryHandle<OCRegistry>;
using PackageRegistryHandle = RegistryHandle<PackageRegistry>;
using AttributeInfoRegistryHandle = RegistryHandle<AttributeInfoRegistry>;
using ActionInfoRegistryHandle = RegistryHandle<ActionInfoRegistry>;
using AttributeGroupRegistryHandle = RegistryHandle<AttributeGroupRegistry>;
VX_DECLARE_QUEUE(OCRegistryHandle);
VX_DECLARE_QUEUE(PackageRegistryHandle);
VX_DECLARE_QUEUE(AttributeInfoRegistryHandle);
VX_DECLARE_QUEUE(ActionInfoRegistryHandle);
VX_DECLARE_QUEUE(AttributeGroupRegistryHandle);

// ---------------------------------------------------------------------------
// Packages and their contents

class AttributeInfoRegistry : public QueueElem, public Registry {
  public:
    AttributeInfoRegistry(PackageRegistry& package, AttributeRegistry& attr, uint32_t props,
                          const Asn1Value& default_val, const Asn1Value& initial_val,
                          const Asn1Type& permitted, const Asn1Type& required,
                          uint32_t afs_kind = 0xFFFFFFFFu);
    AttributeInfoRegistry(PackageRegistry& package, AttributeRegistry& attr, uint32_t props,
                          const Asn1Value& default_val, const Asn1Value& initial_val,
                          const Asn1Type& permitted, const Asn1Type& required,
                          const AttrAccessFuncs& afs, uint32_t afs_kind);
    ~AttributeInfoRegistry() override;
    RegistryType identity() const override { return R_NONE; }

    PackageRegistry& package;
    const AttrAccessFuncs* afs;
    uint32_t afs_kind;
    AttributeRegistry& attr;
    uint32_t props;
    Asn1Value default_val;
    Asn1Value initial_val;
    Asn1Type permitted;
    Asn1Type required;
};
VX_DECLARE_QUEUE(AttributeInfoRegistry);

class ActionInfoRegistry : public QueueElem, public Registry {
  public:
    ActionInfoRegistry(PackageRegistry& package, ActionRegistry& action, ActionCheckFn check,
                       ActionPerformFn perform, const void* arg);
    ~ActionInfoRegistry() override;
    RegistryType identity() const override { return R_NONE; }

    PackageRegistry& package;
    ActionCheckFn check;
    ActionPerformFn perform;
    const void* arg;
    ActionRegistry& action;
};
VX_DECLARE_QUEUE(ActionInfoRegistry);

class AttributeGroupRegistry : public Registry {
  public:
    explicit AttributeGroupRegistry(PackageRegistry& package) : package(package) {}
    RegistryType identity() const override { return R_NONE; }
    PackageRegistry& package;
};

class PackageRegistry : public GlobalRegistry {
  public:
    PackageRegistry(const char* document, const char* label);
    PackageRegistry(const char* document, const char* label, const Oid& oid);
    ~PackageRegistry() override;
    static PackageRegistry* retrieve(const char* document, const char* label);

    bool process_package(OCRegistry& target, char mandatory);
    bool process_attrinfo(PackageRegistryHandle& ph, OCRegistry& target);
    bool process_actioninfo(OCRegistry& target);
    bool process_attrgroup(OCRegistry& target);
    static AttributeInfoRegistryHandle* qmember(OCRegistry& target, AttributeInfoRegistry& a);
    static ActionInfoRegistryHandle* qmember(OCRegistry& target, ActionInfoRegistry& a);

    AttributeInfoRegistryQueue attrs;
    ActionInfoRegistryQueue actions;
    Oid oid;  // empty when registered without one
};

// ---------------------------------------------------------------------------
// Object classes

class OCRegistry;
class OidCrossRef;
VX_DECLARE_HASH(OidOidCrossRef_hash, Oid, OidCrossRef, OidKeyOps);

class OidCrossRef {
  public:
    OidCrossRef(OidOidCrossRef_hash& table, const Oid& oid, GlobalRegistry* entry);
    ~OidCrossRef();
    OidOidCrossRef_hash& table;
    Oid oid;
    GlobalRegistry* entry;
};

class OCRegistry : public QueueElem, public GlobalRegistry {
  public:
    enum Persistence { P_NONE = 0, P_PERSISTENT = 1, P_VOLATILE = 2 };

    OCRegistry(const char* document, const char* label, const Oid& oid, uint32_t id,
               uint32_t std_events, ComposeCallback callback);
    OCRegistry(const char* document, const char* label, ComposeCallback callback);
    ~OCRegistry() override;

    static OCRegistry* retrieve(const char* document, const char* label);
    static OCRegistry* retrieve(const Oid& oid);

    bool add_elem(PackageRegistryHandle& package, char mandatory);
    bool add_elem(OCRegistryHandle& superclass);
    bool compose(const Oid& impl);
    bool _compose(Persistence persistence, const Oid& impl);
    bool process_oc(OCRegistry& target);
    PackageRegistryHandle* qmember(PackageRegistry& package);
    bool construct_oc(const Oid& impl);

    AttributeInfoRegistryHandleQueue attrinfo_list;
    ActionInfoRegistryHandleQueue actioninfo_list;
    AttributeGroupRegistryHandleQueue attrgroup_list;
    PackageRegistryHandleQueue package_list;
    uint32_t attr_counter = 0;
    uint32_t action_counter = 0;
    uint32_t attrgroup_counter = 0;
    uint32_t packageinfo_index = 0;
    AttributeInfo* attrinfo_table = nullptr;
    ActionInfo* actioninfo_table = nullptr;
    AttributeGroupInfo* attrgroup_table = nullptr;
    PackageInfo* packageinfo_table = nullptr;
    BackingStoreInfo* bsinfo_table = nullptr;
    uint32_t attrinfo_tablesz = 0;
    uint32_t actioninfo_tablesz = 0;
    uint32_t attrgroup_tablesz = 0;
    uint32_t packageinfo_tablesz = 0;
    uint32_t bsinfo_tablesz = 0;
    ComposeCallback callback;
    uint32_t id = 0;
    PackageRegistryHandleQueue declared_packages;
    OCRegistryHandleQueue superclasses;
    Oid oid;
    Persistence persistence = P_NONE;
    uint32_t std_events = 0;

    static OidOidCrossRef_hash* table;

  private:
    bool on_path_ = false;  // inside this entry's own merge (guards superclass cycles)
    OidCrossRef* crossref_ = nullptr;
};
