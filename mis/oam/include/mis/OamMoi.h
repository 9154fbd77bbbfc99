// Managed-object instances of the server and the classes they belong to.
//
// ManagedObjectInstance is the base of every instance (a persistent object of type 181),
// MOIHandle refers to one by identity, and lookup_base resolves a CMIS object instance
// name to an instance by walking the containment tree from the root (distinguished
// name) or the system object (local distinguished name):
//
//   ManagedObjectInstance::lookup_base(requester, cls, oi, Callback(on_found, ctx));
//   // on_found(ctx, LookupData* d): d->type LOOKUP_LOCAL with d->local, or
//   // LOOKUP_ERROR with d->error (33 invalid name, 14 unknown class, 35 conflict ...)
//
// ManagedObjectClass is the class table entry of one class (find_class) and runs the
// page-out of pageable classes. LocalMOI is the instance the server implements itself;
// its identities (LocalMOIPuid) come from two persistent counters so that they stay
// unique across restarts.
//
// Single-threaded: everything belongs to the server's scheduler thread.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "mis/Pobject.h"
#include "pmi/Address.h"
#include "pmi/Asn1Value.h"
#include "pmi/Callback.h"
#include "pmi/Debug.h"
#include "pmi/GenArrays.h"
#include "pmi/Message.h"
#include "pmi/Oid.h"

struct CheckedAvas;

class ManagedObjectInstance;
class LocalMOI;
class LocalMOC;
class ChildSet;

// Debug categories of the object access module, written by the whole request engine.
extern Debug oam_debug;
extern Debug oam_info;
extern Debug oam_trace;
extern DebugError oam_error;

// A handle on an instance by identity, with the instance cached once resolved.
class MOIHandle : public PobjHandleImpl {
  public:
    MOIHandle();
    explicit MOIHandle(const Puid& p);
    // On an instance already found (its own identity).
    explicit MOIHandle(ManagedObjectInstance& m);
    MOIHandle(const MOIHandle& o);
    ~MOIHandle() override;
    MOIHandle& operator=(const MOIHandle& o);
    PobjHandle& operator=(const PobjHandle& o) override;

    // Resolves on first use; null when the instance does not exist.
    ManagedObjectInstance* oi();
    operator ManagedObjectInstance*() { return oi(); }
    // The cached instance, without resolving.
    ManagedObjectInstance* operator->() const { return moi_; }
    // Forgets the cached instance (it went away); the identity stays.
    void forget() {
        moi_ = nullptr;
        forget_object();
    }

  private:
    friend class ManagedObjectInstance;
    ManagedObjectInstance* moi_;
};

enum LookupType : int {
    LOOKUP_NONE = 0,
    LOOKUP_LOCAL = 1,
    LOOKUP_REMOTE = 2,
    LOOKUP_FORWARD = 3,
    LOOKUP_ERROR = 4,
    LOOKUP_CONFLICT = 5,
    LOOKUP_DONE = 6,
};

// The answer of every look-up of an instance or a child.
struct LookupData {
    int type = LOOKUP_NONE;
    MessType error = MessType(0);  // the error reply's type, with LOOKUP_ERROR
    Asn1Value ava;                 // the naming value looked for or found
    MOIHandle local;               // the local instance found
    Asn1Value name1, name2, name3;  // the remote result's names
    Oid oc;                         // the remote result's class
    Address address;                // the remote agent
    void* pagein = nullptr;         // page-in record
    bool renewed = false;
};

// The object class OID that accepts an instance of any class as a base object.
const Oid& actual_class();

class ManagedObjectInstance;
// The class a request names, checked against the instance it reaches: MessType(0) when
// it accepts the instance, else the error to answer with (no_such_obj_class,
// class_instance_conflict).
MessType class_check(const Oid& asked, const ManagedObjectInstance& instance);

class ManagedObjectInstance : public PobjectImpl {
  public:
    ManagedObjectInstance(const Asn1Value& fdn, const Asn1Value& ava, const Puid& parent,
                          const Oid& nb);
    ~ManagedObjectInstance() override;

    virtual void free() = 0;
    virtual bool add_child(const Asn1Value& ava, const Oid& nb, LookupData& data) = 0;
    virtual bool delete_child(const Asn1Value& ava, MOIHandle& child) = 0;
    virtual void register_self(LookupData& data);
    virtual void unregister_self();
    // The key value (the instance's own, or the OCTET STRING of its instance number); the
    // undefined value until set_key. A key that is the OCTET STRING of the instance number
    // is built from the identity when asked, so the instance keeps no block for it; any
    // other key keeps a copy of its octets in a table beside the instance.
    Asn1Value key() const;
    void set_key(const Asn1Value& key);
    // The OCTET STRING of the instance number (4 octets, most significant first); the
    // undefined value while the instance has no identity.
    Asn1Value number_key() const;
    virtual bool supports_atomic() const = 0;
    virtual Oid object_class() const = 0;
    // The naming value. The instance keeps its encoding in one block and each call
    // decodes it anew (a view on the block: nothing decoded stays with the instance), so
    // a caller that walks its components takes one value first and walks that.
    Asn1Value ava() const { return Asn1Value(ava_); }
    const DataUnit& ava_octets() const { return ava_; }
    virtual const Oid& nb() const { return nb_; }
    virtual void lookup_child(const Puid& requester, const Asn1Value& ava, const Callback& cont) = 0;
    virtual void lookup_children(const Puid& requester, const Callback& cont) = 0;

    // The distinguished name. An instance whose name is its superior's name and its own
    // relative name keeps only the relative name (ava) and builds the full one when asked,
    // from the superiors up to the nearest one that keeps its full name: the memory of a
    // name grows with the depth of the instance, not with its square. The undefined value
    // when a superior is no longer in memory.
    Asn1Value fdn() const;

  private:
    struct NameSteps;
    // The instances whose AVAs make this one's built name, into `steps` (this one first);
    // the nearest superior that keeps its full name, or null when there is none to build
    // from (an instance without an AVA, a superior no longer in memory, a damaged chain).
    const ManagedObjectInstance* name_steps(NameSteps& steps) const;
    Asn1Value built_fdn() const;
    // Whether `name` has the octets built_fdn() gives, told from the encodings without
    // building the name; false where that cannot be told so (see oammoi.cpp).
    bool is_built_name(const DataUnit& name) const;
    static uint32_t generation_;

  public:
    const Puid& parent() const { return parent_; }
    Oid naming_attribute_oid() const;
    void init_moh(MOIHandle& h);

    // A number that changes whenever an instance leaves memory (or stops being published)
    // and whenever a stored identity is published again: a pointer to the instance an
    // identity named, found while the number had one value, is still that instance while
    // it keeps the value. Never 0; when it goes round, the child sets forget the
    // instances they found (ChildSet::forget_all_instances), since old values come back.
    static uint32_t generation() { return generation_; }
    bool unpublish() override;
    // This instance as a local one, or null (one virtual call instead of a cast).
    virtual LocalMOI* as_local() { return nullptr; }

    // The root and system instances; set by their classes when they exist.
    static ManagedObjectInstance* root;
    static ManagedObjectInstance* systemMOI;
    // Handles on them; an empty handle when the instance does not exist.
    static MOIHandle lookup_root(const Puid& requester);
    static MOIHandle lookup_system(const Puid& requester);
    // Answers cont once with a LookupData* (now or later). Only when the look-up cannot
    // start at all is ResourceLimX raised and cont not called.
    // `checked` (may be null; must outlive the look-up) holds the AVAs the caller's
    // request has already found valid: those are not checked again, and those the
    // look-up finds valid are entered there.
    static void lookup_base(const Puid& requester, const Oid& cls, const Asn1Value& oi,
                            const Callback& cont, CheckedAvas* checked = nullptr);
    static void lookup_children_s(const Puid& requester, const Puid& parent,
                                  const Callback& cont);

  protected:
    static void next_generation();

    Asn1Value fdn_;  // the full name, kept only where it cannot be built from the superior
    DataUnit ava_;   // the naming value's encoding, a block of its own
    PuidImpl parent_;
    Oid nb_;
    // Last, so that the small fields of a derived class fill the padding behind it.
    bool built_name_ = false;  // the full name is built from the superiors' when asked
    // Where the key value is: none, built from the instance number, or in the key table.
    enum : unsigned char { KEY_NONE, KEY_NUMBER, KEY_KEPT } key_kind_ = KEY_NONE;
};

// ---------------------------------------------------------------------------
// Classes and page-out

enum PagingState : int32_t { PAGING_OFF = 0, PAGING_ON = 1 };

// One record of the pageable-classes table that the server's start-up fills.
struct PageableClass {
    uint32_t hint;
    char oid[128];
};

class ManagedObjectClass {
  public:
    // `persistent_containment` is the initial value of the persistent-containment flag.
    ManagedObjectClass(const Oid& classOid, char persistent_containment);
    virtual ~ManagedObjectClass();
    virtual bool pageOut();

    static ManagedObjectClass* find_class(const Oid& id);
    // The pageable-classes table: a null-terminated array (read when a class is made).
    // At most kMaxPageable records are used; a warning on swap_error names the rest.
    static void set_pageable_classes(const PageableClass* const* table);
    static constexpr int kMaxPageable = 100;

    PagingState is_pageable() const { return paging_; }
    uint32_t page_hint() const { return hint_; }
    void pageListCreate(void* moi);
    void pageListDelete(void* moi);
    void pageListUpdate(void*) {}
    size_t page_list_size() const { return pages_.size(); }
    // The instances in page-list order (oldest first).
    std::vector<LocalMOI*> page_list() const;

    // A class whose instances cannot be brought back from the store must never lose
    // them to page-out: composition calls this with the reason, which turns paging off
    // and says so on swap_error.
    void not_renewable(const char* why);

    const Oid& class_oid() const { return oid_; }
    Oid impl_oid;
    char persistent_containment;
    int32_t with_children = 0;  // instances with at least one child (pageable classes)

  protected:
    std::list<LocalMOI*> pages_;
    uint32_t hint_ = 0;
    PagingState paging_ = PAGING_OFF;
    Oid oid_;
};

extern Debug swap_debug;
extern Debug swap_error;

// Decides whether page-out must leave an instance in memory (a resource lock holds or
// waits for it). The request engine installs it; without one nothing is held.
typedef bool (*PageOutHeldFn)(const Puid& moi);
void set_page_out_held(PageOutHeldFn fn);
// Told about every instance that page-out drops, before it goes (request transactions
// forget their pointers).
typedef void (*PageOutNotifyFn)(LocalMOI* moi);
void set_page_out_notify(PageOutNotifyFn fn);

// ---------------------------------------------------------------------------
// Local instances

// The unique number of a local instance: type (181) and number, 8 bytes big-endian.
struct LocalMOIUnid {
    uint32_t type = 0;
    uint32_t number = 0;
    LocalMOIUnid() = default;
    LocalMOIUnid(uint32_t t, uint32_t n) : type(t), number(n) {}
    // From the 8-byte form; any other length gives type 0, number 0.
    explicit LocalMOIUnid(const DataUnit& bytes);
    DataUnit bytes() const;
};

class LocalMOIPuid : public PuidImpl {
  public:
    LocalMOIPuid() : number_(0) {}
    explicit LocalMOIPuid(const LocalMOIUnid& u)
        : PuidImpl(u.bytes(), u.type), number_(u.number) {}
    LocalMOIPuid(const LocalMOIPuid& o) = default;
    int equiv(const Puid& other) const override;
    Puid& operator=(const Puid& o) override;
    LocalMOIPuid& operator=(const LocalMOIPuid& o) = default;
    uint32_t number() const { return number_; }

  private:
    uint32_t number_;
};

// The counters that keep the identity state across runs.
const Oid& loi_epoch_key();
const Oid& loi_shift_key();

// Delete types of a local instance (how its parent drops it).
enum DeleteType : int32_t {
    DEL_NONE = 0,
    DEL_CMIS = 1,
    DEL_NEVER = 2,
    DEL_MEMORY = 3,
};

class LocalMOI : public ManagedObjectInstance {
  public:
    // `puid` empty: a new identity; otherwise the stored one (type 181). Failures are
    // left as the current exception.
    LocalMOI(const Asn1Value& fdn, const Asn1Value& ava, const Puid& parent, const Oid& nb,
             const LocalMOC& oc, const Puid& puid);
    ~LocalMOI() override;

    void* schema() override { return nullptr; }
    void dispatch(const Puid&, Pobjmsg*, Pobjmsg** reply) override {
        if (reply) *reply = nullptr;
    }
    LocalMOI* as_local() override { return this; }
    void free() override { cleanup(); }
    bool add_child(const Asn1Value& ava, const Oid& nb, LookupData& data) override;
    bool delete_child(const Asn1Value& ava, MOIHandle& child) override;
    bool supports_atomic() const override;
    Oid object_class() const override;
    void lookup_child(const Puid& context, const Asn1Value& ava, const Callback& done) override;
    void lookup_children(const Puid& context, const Callback& done) override;
    virtual void rule_lookup_child(const Asn1Value& ava, const Callback& done);
    virtual void rule_lookup_children(const Callback& done);
    virtual const Address* object_address() const { return nullptr; }
    virtual const Oid* object_proxyclass() const { return nullptr; }
    virtual bool child_known(const Asn1Value& ava);

    const LocalMOC& oc() const { return oc_; }
    DeleteType get_del_type() const { return del_type_; }
    void set_del_type(DeleteType t) { del_type_ = t; }
    ChildSet* child_set() const { return child_set_; }
    uint32_t total_children() const;
    uint32_t active_children() const;
    void make_child_set_dirty();
    // Says that every child of this instance is in memory from the start (it was made in
    // this run, and nothing but its child set can hold children for it): its child set
    // starts clean, so that a walk of its children asks no containment rule for more.
    void children_in_memory() { children_in_memory_ = true; }
    bool object_pkginfo(DataUnit& out) const;
    bool insert_pkginfo(const DataUnit& in);
    bool convert_pkginfo(OidArray& out) const;

    // The identity factory of type 181. A run that has handed out the 2^shift identities
    // of its epoch takes the next epoch (stored as a restart stores it); it refuses
    // (empty identity, ResourceLimX) only once no epoch fits above the shift. The shift
    // of a new store is the setting VX_MOI_IDENTITY_BITS (2 to 24; 18 when unset).
    static PuidImpl new_puid(Pobject* obj, unsigned long type);
    // Forgets the identity state of this run (tests: a new run on the same store).
    static void reset_identity_state();

    // Keeps the name `ava` below this instance taken by an object that cannot be served
    // (its stored record is damaged, `why`): a look-up of the name answers
    // processingFailure, so that requests naming it are refused and no new object takes
    // it, until the operator has removed the record and the server starts again.
    void hold_damaged_name(const Asn1Value& ava, const std::string& why);

  protected:
    virtual void cleanup() {}
    // Gives the instance its child set when it has none yet (instances whose children
    // come from containment rules need one before the first look-up); false with
    // ResourceLimX when it cannot be made.
    bool make_child_set();

  private:
    // The small fields first: they fill the padding behind the base's last field.
    bool children_in_memory_ = false;
    DeleteType del_type_ = DEL_NONE;
    const LocalMOC& oc_;
    ChildSet* child_set_ = nullptr;
    DataUnit pkginfo_;
};

// The start-up work of the object access module: the page-file directory and the
// platform counter and data stores. The directory is set by the server's start-up
// (the data directory plus "/DBM").
void set_sys_dbm_dir(const char* dir);
const char* sys_dbm_dir();
// The step's body (level 2, "Object Access Module"); true on success, otherwise the
// reason is the current exception.
bool oam_open_platform_stores();

// Statistics records of the module.
Pstatistic& oam_moi_stats();
Pstatistic& oam_loi_stats();
Pstatistic& oam_moc_stats();
