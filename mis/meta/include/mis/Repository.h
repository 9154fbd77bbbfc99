// The metadata repository: the in-memory store of GDMO definitions (object classes,
// packages, attributes, attribute groups, actions, notifications, behaviours,
// parameters, name bindings) and of the implementation definitions of the object-method
// framework (secretaries, object-class implementations).
//
// Every definition is an entry of one kind. An entry is found by its OID in its kind's
// OID table and by a name, (document, label), in the label table of its kind inside the
// document. One entry may carry several names, because one OID may be defined in several
// documents. Every entry filed under a non-empty OID also gets an OID name (an
// OIDRepository entry) with the same name and OID, so OIDRepository::_hash() maps every
// registered OID, whatever the kind, to its entry.
//
// Insertion rules, the same for every kind's insert:
//  - name and OID both known: the entry found by name is returned, nothing changes;
//  - name known, OID not (or no OID): refused (null);
//  - OID known under another name: the name is added to the existing entry and null is
//    returned; retrieving by the new name then finds the existing entry;
//  - otherwise the entry is made and returned.
// An insert runs in an error frame of its own: a refused insertion leaves the caller's
// pending error unchanged.
//
// The process is single-threaded; all tables are process-wide and live (with their
// entries) until the process ends. Walks over the tables go by position, so that walks
// may nest and entries inserted during a walk are met by it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mis/MdrError.h"
#include "mis/MetaFlags.h"
#include "pmi/Asn1Type.h"
#include "pmi/Asn1Value.h"
#include "pmi/GenArrays.h"
#include "pmi/Oid.h"
#include "pmi/Queue.h"

class Debug;
class OCProcessedInfo;

// Name of the document of the standard's own definitions (ITU-T X.721), byte for byte as
// the definitions are registered under it.
inline constexpr char X721_DOCUMENT_NAME[] = "Rec. X.721 | ISO/IEC 10165-2 : 1992";

// A stamp of the repository's logical clock (see Repository::gettimeofday).
struct RepTime {
    uint32_t tv_sec;
    uint32_t tv_usec;
};
inline bool operator==(const RepTime& a, const RepTime& b) {
    return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec;
}

// The label tables of a document, one per kind, in this order.
enum LabelKind {
    LK_OID,
    LK_ATTR,
    LK_ACTION,
    LK_ATTRGROUP,
    LK_BEHAVIOUR,
    LK_NB,
    LK_NOTIFICATION,
    LK_PKG,
    LK_PARAMETER,
    LK_OC,
    LK_ATTRSECTY,
    LK_ACTIONSECTY,
    LK_CONTAINSECTY,
    LK_INSTANCESECTY,
    LK_OCIMPL,
    LK_COUNT
};

// A table keyed by byte strings whose entries are also reachable by position (in the
// order of storing; removing an entry moves the last one into its place).
template <class V>
class MdrTable {
  public:
    V* fetch(std::string_view key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : items_[it->second].second;
    }
    // Stores the value; the value stored before under an equal key is returned (the
    // caller owns it), else null.
    V* store(std::string_view key, V* value) {
        auto it = index_.find(key);
        if (it != index_.end()) {
            V* old = items_[it->second].second;
            items_[it->second].second = value;
            return old;
        }
        items_.emplace_back(std::string(key), value);
        index_.emplace(items_.back().first, items_.size() - 1);
        return nullptr;
    }
    // Takes the entry out; its value, or null when the key is not there.
    V* remove(std::string_view key) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        size_t pos = it->second;
        V* old = items_[pos].second;
        index_.erase(it);
        if (pos + 1 != items_.size()) {
            items_[pos] = std::move(items_.back());
            index_.find(items_[pos].first)->second = pos;
        }
        items_.pop_back();
        return old;
    }
    size_t entries() const { return items_.size(); }
    V* at(size_t pos) const { return items_[pos].second; }
    const std::string& key_at(size_t pos) const { return items_[pos].first; }

  private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string, size_t, Hash, std::equal_to<>> index_;
    std::vector<std::pair<std::string, V*>> items_;
};

inline std::string_view oid_key(const Oid& oid) {
    const unsigned char* p = oid;
    return p ? std::string_view(reinterpret_cast<const char*>(p), oid.size()) : std::string_view();
}

class Repository;

// The OID table of one kind: OID to entry.
class OidRepository_hash : public MdrTable<Repository> {
  public:
    Repository* fetch(const Oid& oid) const { return MdrTable::fetch(oid_key(oid)); }
};

class DocRepository;
class LabelRepository;

// One name of an entry: filed in a label table under its label and listed in the entry's
// name list; destroying it takes it out of both.
class LabelRepositoryElem : public QueueElem {
  public:
    LabelRepositoryElem(const char* label, LabelRepository& table, Repository& entry);
    ~LabelRepositoryElem();
    LabelRepositoryElem(const LabelRepositoryElem&) = delete;
    LabelRepositoryElem& operator=(const LabelRepositoryElem&) = delete;

    const char* label_name() const { return label_.c_str(); }
    const char* doc_name() const;
    Repository* get_meta() const { return entry_; }

  private:
    std::string label_;
    LabelRepository* table_;
    char flag_;
    Repository* entry_;
};
VX_DECLARE_QUEUE(LabelRepositoryElem);

// The label table of one kind in one document.
class LabelRepository {
  public:
    explicit LabelRepository(DocRepository& doc) : doc_(doc) {}
    LabelRepositoryElem* fetch(const char* label) const { return hash_.fetch(label); }
    DocRepository& doc() const { return doc_; }
    // The names of the table by position (for walks over all names).
    size_t entries() const { return hash_.entries(); }
    LabelRepositoryElem* at(size_t pos) const { return hash_.at(pos); }

  private:
    friend class LabelRepositoryElem;
    DocRepository& doc_;
    MdrTable<LabelRepositoryElem> hash_;
};

// A reference from an entry to another definition, by (document, label); kept in the
// entry's lists.
class InfoRepository : public QueueElem {
  public:
    InfoRepository(const char* doc, const char* label, char flag = 0);
    virtual ~InfoRepository() = default;
    InfoRepository(const InfoRepository&) = delete;
    InfoRepository& operator=(const InfoRepository&) = delete;

    // Null when the reference names no document.
    const char* doc_name() const { return doc_.empty() ? nullptr : doc_.c_str(); }
    const char* label_name() const { return label_.c_str(); }
    // The OID of the definition named; false for a plain reference.
    virtual bool get_oid(Oid& oid);

  protected:
    Oid oid_;
    std::string doc_;
    std::string label_;
};
VX_DECLARE_QUEUE(InfoRepository);

// A (document, label) pair held by value.
class InfoReference {
  public:
    InfoReference() = default;
    InfoReference(const char* doc, const char* label) { set(doc, label); }
    // Copies the bytes as they are (a trailing zero byte included).
    InfoReference(const DataUnit& doc, const DataUnit& label) { set(doc, label); }
    void set(const char* doc, const char* label);
    void set(const DataUnit& doc, const DataUnit& label);
    // Null when empty.
    const char* doc_name() const { return doc_.empty() ? nullptr : doc_.c_str(); }
    const char* label_name() const { return label_.empty() ? nullptr : label_.c_str(); }
    const std::string& doc() const { return doc_; }
    const std::string& label() const { return label_; }
    bool empty() const { return doc_.empty() && label_.empty(); }

  private:
    std::string doc_;
    std::string label_;
};
VX_DECLARE_OBJ_ARRAY(InfoReferenceArray, InfoReference);

// One GDMO document: its fifteen label tables and the ASN.1 modules it refers to.
class DocRepository {
  public:
    // Creates and registers the document; null on failure (error frame of its own).
    static DocRepository* new_elem(const char* name);
    // The registered document of that name, or null.
    static DocRepository* find(const char* name);
    // All documents, by name.
    static MdrTable<DocRepository>& _hash();
    static const RepTime& last_update();
    static void printall_d(const Debug& d, int level);

    ~DocRepository();
    DocRepository(const DocRepository&) = delete;
    DocRepository& operator=(const DocRepository&) = delete;

    const char* doc_name() const { return name_.c_str(); }
    int doc_type() const { return type_; }
    LabelRepository& labels(LabelKind kind) const { return *tables_[kind]; }
    InfoRepositoryQueue& asn1refs() { return asn1refs_; }
    // Appends a module reference; null on failure.
    InfoRepository* insert_asn1ref(const char* module);

  private:
    explicit DocRepository(const char* name) : name_(name) {}
    int type_ = 0;
    LabelRepository* tables_[LK_COUNT] = {};
    InfoRepositoryQueue asn1refs_;
    std::string name_;
};

// The base of every entry kind.
class Repository {
  public:
    virtual ~Repository();
    Repository(const Repository&) = delete;
    Repository& operator=(const Repository&) = delete;

    const Oid& oid_value() const { return oid_; }
    LabelRepositoryElemQueue& alias() { return names_; }
    const LabelRepositoryElemQueue& alias() const { return names_; }
    // True when the entry carries the name (document, label).
    bool known(const char* doc, const char* label) const;

    virtual OidRepository_hash& table() const = 0;
    virtual LabelKind labeltype() const = 0;
    virtual bool sync() = 0;
    // Prints the OID and the names (more for some kinds); nothing when d is off.
    virtual void print(const Debug& d, int level) const;

    // Takes the entry out of its kind's OID table when it was filed there.
    void del_hash_table_entry();

    // The logical clock: every call returns a stamp later than all earlier ones. The
    // microseconds run from 0 to 100000; the next call moves to the next second.
    static int gettimeofday(RepTime* t);

    static Repository* retrieve_b(const char* doc, const char* label, LabelRepositoryElem*& name,
                                  LabelKind kind);
    static Repository* retrieve_b(const Oid& oid, OidRepository_hash& table);

    static void printone(const char* dotted_oid, const Debug& d, int level);
    static void printall(OidRepository_hash& table, const Debug& d, int level);
    static void printall(const Debug& d, int level);

  protected:
    // Files the entry under its name and OID. A failure is raised into the calling
    // frame (the kind's insert then throws the entry away).
    Repository(const char* doc, const char* label, const Oid& oid, LabelKind kind,
               OidRepository_hash& table);

  private:
    Oid oid_;
    LabelRepositoryElemQueue names_;
    char filed_;
    char unused_;
    LabelKind kind_;
    OidRepository_hash* table_;
};

// Static operations every kind shares, over the kind's own OID table and stamp.
template <class K, LabelKind L>
class RepositoryKind : public Repository {
  public:
    static OidRepository_hash& _hash() {
        static OidRepository_hash* h = new OidRepository_hash;
        return *h;
    }
    // Stamp of the last construction of an entry of this kind ({0, 0} before any).
    static const RepTime& last_update() { return stamp(); }

    static K* retrieve(const Oid& oid) { return static_cast<K*>(retrieve_b(oid, _hash())); }
    static K* retrieve(const char* doc, const char* label, LabelRepositoryElem*& name) {
        return static_cast<K*>(retrieve_b(doc, label, name, L));
    }
    static K* retrieve(const char* doc, const char* label) {
        LabelRepositoryElem* name = nullptr;
        return retrieve(doc, label, name);
    }

    static void printall_d(const Debug& d, int level) {
        if (!d.is_on()) return;
        d.print("REPOSITORY %s : (level %d)\n", K::kTitle, level);
        printall(_hash(), d, level);
        d.print("END\n");
    }

    OidRepository_hash& table() const override { return _hash(); }
    LabelKind labeltype() const override { return L; }
    bool sync() override { return true; }

  protected:
    RepositoryKind(const char* doc, const char* label, const Oid& oid)
        : Repository(doc, label, oid, L, _hash()) {}
    static void stamp_update() { gettimeofday(&stamp()); }

    // The insertion rules; make() runs the kind's own checks and constructs the entry
    // (null after raising when a check fails).
    template <class Make>
    static K* insert_with(const char* doc, const char* label, const Oid& oid, Make make);

  private:
    static RepTime& stamp() {
        static RepTime t{0, 0};
        return t;
    }
};

// Shared steps of every insert (see the header comment); defined in the library for the
// kinds it declares.
bool mdr_insert_precheck(const char* doc, const char* label);
void mdr_report_duplicate(const char* doc, const char* label);
void mdr_raise_orp();
bool mdr_construct_failed(const PMIException& scope);

// The last step of every insert: runs `make` (a constructor of the kind), a bad_alloc
// raising ResourceLimX; null, with the entry freed, when a failure is pending in `scope`.
template <class K, class Make>
K* mdr_construct(const PMIException& scope, Make make) {
    K* e = nullptr;
    try {
        e = make();
    } catch (std::bad_alloc&) {
        mdr_raise(new ResourceLimX);
    }
    if (mdr_construct_failed(scope)) {
        delete static_cast<Repository*>(e);
        return nullptr;
    }
    return e;
}

template <class K, LabelKind L>
template <class Make>
K* RepositoryKind<K, L>::insert_with(const char* doc, const char* label, const Oid& oid,
                                     Make make) {
    PMIException scope;
    if (!mdr_insert_precheck(doc, label)) return nullptr;
    K* r = retrieve(doc, label);
    K* o = oid.size() ? retrieve(oid) : nullptr;
    if (r && o) {
        mdr_report_duplicate(doc, label);
        return r;
    }
    if (r) {
        mdr_raise_orp();
        return nullptr;
    }
    return mdr_construct<K>(scope, make);
}

// ---------------------------------------------------------------------------
// OID names

class OIDRepository : public RepositoryKind<OIDRepository, LK_OID> {
  public:
    static constexpr const char* kTitle = "OID";
    // Registers an OID name for element (see the insertion rules of OID names in the
    // implementation); the new or updated OID name, or null.
    static OIDRepository* insert(const char* doc, const char* label, const Oid& oid, char flag,
                                 Repository* element);
    // SET OF SEQUENCE { OBJECT IDENTIFIER, PrintableString "\"doc\":label" }, one per
    // document whose OID names hold the label.
    static Asn1Value get_oid_name_list(const char* label);
    // True when the label names OIDs in two documents or more.
    static bool label_is_multiply_defined(const char* label);
    // Metadata repository server: SET OF SEQUENCE { PrintableString the OID in dotted
    // text, PrintableString "\"doc\":label" }, one per document whose OID names hold the
    // label, in the order of the document table.
    static Asn1Value get_oid_name_list_str(const char* label);

    Repository* get_meta() const { return meta_; }
    // Points the OID name at another entry (the metadata repository server takes a failed
    // load back with it).
    void set_meta(Repository* e) { meta_ = e; }

  private:
    friend class Repository;
    // Called by an entry that is destroyed (its construction failed).
    void forget(const Repository* e) {
        if (meta_ == e) meta_ = nullptr;
    }
    OIDRepository(const char* doc, const char* label, const Oid& oid, Repository* element);
    ~OIDRepository() override = default;
    friend class RepositoryKind<OIDRepository, LK_OID>;
    Repository* meta_;
};

// ---------------------------------------------------------------------------
// References kept in the lists of entries

// An action of a package.
class ActionInfoRepository : public InfoRepository {
  public:
    using InfoRepository::InfoRepository;
    ~ActionInfoRepository() override;
    InfoRepository* insert_parameter(const char* doc, const char* label, char flag);
    InfoRepositoryQueue parameters;
};
VX_DECLARE_QUEUE(ActionInfoRepository);

// An attribute group of a package.
class AttributeGroupInfoRepository : public InfoRepository {
  public:
    using InfoRepository::InfoRepository;
    ~AttributeGroupInfoRepository() override;
    InfoRepository* insert_additional_attr(const char* doc, const char* label, char flag);
    InfoRepositoryQueue additional_attrs;
};
VX_DECLARE_QUEUE(AttributeGroupInfoRepository);

// A notification of a package.
class NotificationInfoRepository : public InfoRepository {
  public:
    using InfoRepository::InfoRepository;
    ~NotificationInfoRepository() override;
    InfoRepository* insert_parameter(const char* doc, const char* label, char flag);
    InfoRepositoryQueue parameters;
};
VX_DECLARE_QUEUE(NotificationInfoRepository);

// A conditional package of a class, with its PRESENT IF text (never evaluated).
class OptPackageInfoRepository : public InfoRepository {
  public:
    OptPackageInfoRepository(const char* doc, const char* label, const char* condition,
                             char flag = 0)
        : InfoRepository(doc, label, flag), condition_(condition ? condition : "") {}
    const char* condition() const { return condition_.c_str(); }

  private:
    std::string condition_;
};
VX_DECLARE_QUEUE(OptPackageInfoRepository);

// An AND ATTRIBUTE IDS pair of a notification: the attribute and the field name.
class AndAttrIdInfoRepository : public InfoRepository {
  public:
    AndAttrIdInfoRepository(const char* doc, const char* label, const char* field, char flag = 0)
        : InfoRepository(doc, label, flag), field_name_(field ? field : "") {}
    const char* field_name() const { return field_name_.c_str(); }

  private:
    std::string field_name_;
};
VX_DECLARE_QUEUE(AndAttrIdInfoRepository);

// An attribute of a package with its properties (AP_ flags) and values.
class AttributeInfoRepository : public InfoRepository {
  public:
    AttributeInfoRepository(const char* doc, const char* label, uint32_t props,
                            const Asn1Value& default_val, const Asn1Value& initial_val,
                            const Asn1Type& permitted_vals, const Asn1Type& required_vals,
                            char flag = 0);
    ~AttributeInfoRepository() override;
    // The attribute's OID, looked up by name once and then kept; false (with InvalidX)
    // when the attribute is not in the repository.
    bool get_oid(Oid& oid) override;
    InfoRepository* insert_parameter(const char* doc, const char* label, char flag);

    uint32_t props;
    InfoReference refs[4];
    Asn1Value default_val;
    Asn1Value initial_val;
    Asn1Type permitted_vals;
    Asn1Type required_vals;
    InfoRepositoryQueue parameters;
};
VX_DECLARE_QUEUE(AttributeInfoRepository);

// ---------------------------------------------------------------------------
// Kinds

class OCRepository : public RepositoryKind<OCRepository, LK_OC> {
  public:
    static constexpr const char* kTitle = "OC";
    static OCRepository* insert(const char* doc, const char* label, const Oid& oid,
                                uint32_t std_events, char flag = 0);

    InfoRepository* insert_derived_from(const char* doc, const char* label, char flag = 0);
    InfoRepository* insert_manda_pkg(const char* doc, const char* label, char flag = 0);
    OptPackageInfoRepository* insert_opt_pkg(const char* doc, const char* label,
                                             const char* condition, char flag = 0);

    // The flattened information of the class, built on the first call; null (with the
    // error raised in the caller's frame) when it cannot be built.
    OCProcessedInfo* get_processed_info();
    void print(const Debug& d, int level) const override;

    uint32_t std_events() const { return std_events_; }

    OCProcessedInfo* processed_info = nullptr;
    InfoRepositoryQueue ocinfo;                // DERIVED FROM
    InfoRepositoryQueue pkginfo;               // mandatory packages
    OptPackageInfoRepositoryQueue optpkginfo;  // conditional packages

  private:
    OCRepository(const char* doc, const char* label, const Oid& oid, uint32_t std_events);
    ~OCRepository() override;
    uint32_t std_events_;
};

class PackageRepository : public RepositoryKind<PackageRepository, LK_PKG> {
  public:
    static constexpr const char* kTitle = "Package";
    static PackageRepository* insert(const char* doc, const char* label, const Oid& oid,
                                     char flag = 0);

    ActionInfoRepository* insert_actioninfo(const char* doc, const char* label, char flag = 0);
    AttributeInfoRepository* insert_attrinfo(const char* doc, const char* label, uint32_t props,
                                             const Asn1Value& default_val,
                                             const Asn1Value& initial_val,
                                             const Asn1Type& permitted_vals,
                                             const Asn1Type& required_vals, char flag = 0);
    AttributeGroupInfoRepository* insert_attrgroupinfo(const char* doc, const char* label,
                                                       char flag = 0);
    InfoRepository* insert_behaviour(const char* doc, const char* label, char flag = 0);
    NotificationInfoRepository* insert_notifinfo(const char* doc, const char* label, char flag = 0);

    ActionInfoRepositoryQueue actioninfo;
    AttributeInfoRepositoryQueue attrinfo;
    AttributeGroupInfoRepositoryQueue attrgroupinfo;
    InfoRepositoryQueue behaviourinfo;
    NotificationInfoRepositoryQueue notifinfo;

  private:
    PackageRepository(const char* doc, const char* label, const Oid& oid);
    ~PackageRepository() override;
};

// How an attribute's syntax is given: derived from another attribute, named by module
// and type, or given as a type.
enum DerivedOrSyntaxType { DERIVED_ATTR = 0, NAMED_SYNTAX = 1, GIVEN_SYNTAX = 2 };

class AttributeRepository : public RepositoryKind<AttributeRepository, LK_ATTR> {
  public:
    static constexpr const char* kTitle = "Attribute";
    // Derived (info names the parent attribute) or named syntax (info is module, type).
    static AttributeRepository* insert(const char* doc, const char* label, const Oid& oid,
                                       const InfoReference& info, DerivedOrSyntaxType kind,
                                       uint32_t match_rule, char flag = 0);
    // Given syntax.
    static AttributeRepository* insert(const char* doc, const char* label, const Oid& oid,
                                       const Asn1Type& syntax, uint32_t match_rule, char flag = 0);

    InfoRepository* insert_behaviour(const char* doc, const char* label, char flag = 0);
    InfoRepository* insert_parameter(const char* doc, const char* label, char flag = 0);

    // The syntax, resolved along the derivation chain (kept once resolved); the empty
    // type, with InvalidX raised, when it cannot be resolved.
    Asn1Type syntax();
    // The entry's own matching rules (F_ flags).
    uint32_t match_rule() const { return match_rule_; }
    // The matching rules ORed along the derivation chain.
    uint32_t composit_match_rule() const;
    DerivedOrSyntaxType syntax_kind() const { return kind_; }
    const InfoReference& info() const { return info_; }

    InfoRepositoryQueue behaviours;
    InfoRepositoryQueue parameters;

  private:
    AttributeRepository(const char* doc, const char* label, const Oid& oid,
                        const InfoReference& info, DerivedOrSyntaxType kind, uint32_t match_rule);
    AttributeRepository(const char* doc, const char* label, const Oid& oid, const Asn1Type& syntax,
                        uint32_t match_rule);
    ~AttributeRepository() override;
    Asn1Type syntax_;
    uint32_t match_rule_;
    DerivedOrSyntaxType kind_;
    InfoReference info_;
};

class AttributeGroupRepository : public RepositoryKind<AttributeGroupRepository, LK_ATTRGROUP> {
  public:
    static constexpr const char* kTitle = "AttributeGroup";
    static AttributeGroupRepository* insert(const char* doc, const char* label, const Oid& oid,
                                            char fixed, const char* description, char flag = 0);
    InfoRepository* insert_group_element(const char* doc, const char* label, char flag = 0);

    char fixed() const { return fixed_; }
    const char* description() const { return description_.c_str(); }
    InfoRepositoryQueue elements;

  private:
    AttributeGroupRepository(const char* doc, const char* label, const Oid& oid, char fixed,
                             const char* description);
    ~AttributeGroupRepository() override;
    char fixed_;
    std::string description_;
};

class ActionRepository : public RepositoryKind<ActionRepository, LK_ACTION> {
  public:
    static constexpr const char* kTitle = "Action";
    static ActionRepository* insert(const char* doc, const char* label, const Oid& oid,
                                    char confirmed, const Asn1Type& info_syntax,
                                    const Asn1Type& reply_syntax, char flag = 0);
    InfoRepository* insert_behaviour(const char* doc, const char* label, char flag = 0);
    InfoRepository* insert_parameter(const char* doc, const char* label, char flag = 0);

    char confirmed() const { return confirmed_; }
    InfoRepositoryQueue behaviours;
    InfoRepositoryQueue parameters;
    Asn1Type info_syntax;
    Asn1Type reply_syntax;

  private:
    ActionRepository(const char* doc, const char* label, const Oid& oid, char confirmed,
                     const Asn1Type& info_syntax, const Asn1Type& reply_syntax);
    ~ActionRepository() override;
    char confirmed_;
};

class NotificationRepository : public RepositoryKind<NotificationRepository, LK_NOTIFICATION> {
  public:
    static constexpr const char* kTitle = "Nofication";
    static NotificationRepository* insert(const char* doc, const char* label, const Oid& oid,
                                          const Asn1Type& info_syntax, const Asn1Type& reply_syntax,
                                          char flag = 0);
    InfoRepository* insert_behaviour(const char* doc, const char* label, char flag = 0);
    InfoRepository* insert_parameter(const char* doc, const char* label, char flag = 0);
    AndAttrIdInfoRepository* insert_and_attr_ids(const char* doc, const char* label,
                                                 const char* field, char flag = 0);

    InfoRepositoryQueue behaviours;
    InfoRepositoryQueue parameters;
    Asn1Type info_syntax;
    AndAttrIdInfoRepositoryQueue and_attr_ids;
    Asn1Type reply_syntax;

  private:
    NotificationRepository(const char* doc, const char* label, const Oid& oid,
                           const Asn1Type& info_syntax, const Asn1Type& reply_syntax);
    ~NotificationRepository() override;
};

class BehaviourRepository : public RepositoryKind<BehaviourRepository, LK_BEHAVIOUR> {
  public:
    static constexpr const char* kTitle = "Behavior";
    // An absent or empty definition is refused (ResourceLimX, null), except in the
    // metadata repository server's variant, which keeps it as an empty text.
    static BehaviourRepository* insert(const char* doc, const char* label, const Oid& oid,
                                       const char* definition, char flag = 0);
    const char* definition() const { return definition_.c_str(); }

  private:
    BehaviourRepository(const char* doc, const char* label, const Oid& oid, const char* definition);
    ~BehaviourRepository() override = default;
    std::string definition_;
};

// The context of a parameter; the kind codes come from the loader and are stored as
// given.
struct ContextType {
    int kind = 0;
    InfoReference ref;
    std::string identifier;
};

class ParameterRepository : public RepositoryKind<ParameterRepository, LK_PARAMETER> {
  public:
    static constexpr const char* kTitle = "Parameter";
    static ParameterRepository* insert(const char* doc, const char* label, const Oid& oid,
                                       const ContextType& context, const char* ref_doc,
                                       const char* ref_label, char code, char flag = 0);
    InfoRepository* insert_behaviour(const char* doc, const char* label, char flag = 0);

    const ContextType& context() const { return context_; }
    char code() const { return code_; }
    const InfoReference& ref() const { return ref_; }
    InfoRepositoryQueue behaviours;

  private:
    ParameterRepository(const char* doc, const char* label, const Oid& oid,
                        const ContextType& context, const char* ref_doc, const char* ref_label,
                        char code);
    ~ParameterRepository() override;
    ContextType context_;
    char code_;
    InfoReference ref_;
};

// Which parameter list of a name binding: create (0) or delete (any other value).
typedef int ParamType;

class NBRepository : public RepositoryKind<NBRepository, LK_NB> {
  public:
    static constexpr const char* kTitle = "NB";
    // From the three OIDs (the references stay empty).
    static NBRepository* insert(const char* doc, const char* label, const Oid& oid,
                                const Oid& superior_oc, const Oid& inferior_oc,
                                const Oid& naming_attr, uint32_t props, char flag = 0);
    // From the three references (the OIDs stay empty).
    static NBRepository* insert(const char* doc, const char* label, const Oid& oid,
                                const InfoReference& superior, const InfoReference& inferior,
                                const InfoReference& naming, uint32_t props, char flag = 0);
    InfoRepository* insert_behaviour(const char* doc, const char* label, char flag = 0);
    InfoRepository* insert_parameter(const char* doc, const char* label, ParamType which,
                                     char flag = 0);
    void print(const Debug& d, int level) const override;
    // Installs the binding in the object model (defined by the object-method framework):
    // its superior and subordinate classes must have class registry entries (be
    // composed), its naming attribute must be known and the binding not installed yet.
    // False with the reason as the current error otherwise.
    bool load_impl();

    InfoReference superior;
    InfoReference inferior;
    InfoReference naming;
    Oid superior_oc;
    Oid inferior_oc;
    Oid naming_attr;
    uint32_t props;
    InfoRepositoryQueue behaviours;
    InfoRepositoryQueue create_params;
    InfoRepositoryQueue delete_params;

  private:
    NBRepository(const char* doc, const char* label, const Oid& oid, uint32_t props);
    ~NBRepository() override;
};

// What a secretary handles and serves.
class AttrSectyInfoRepository {
  public:
    InfoReference name;
    Asn1Type type;
};
VX_DECLARE_OBJ_ARRAY(AttrSectyInfoRepositoryArray, AttrSectyInfoRepository);

class ActionSectyInfoRepository {
  public:
    InfoReference name;
    Asn1Type info_type;
    Asn1Type reply_type;
};
VX_DECLARE_OBJ_ARRAY(ActionSectyInfoRepositoryArray, ActionSectyInfoRepository);

class OCImplElement {
  public:
    InfoReference name;
    InfoReferenceArray attrs;
    InfoReference secty;
};
VX_DECLARE_OBJ_ARRAY(OCImplElementArray, OCImplElement);

class AttrSectyRepository : public RepositoryKind<AttrSectyRepository, LK_ATTRSECTY> {
  public:
    static constexpr const char* kTitle = "AttrSecty";
    // Takes the elements of both arrays over whenever an entry is constructed.
    static AttrSectyRepository* insert(const char* doc, const char* label, const Oid& oid,
                                       AttrSectyInfoRepositoryArray& input,
                                       OCImplElementArray& output, char flag = 0);
    AttrSectyInfoRepositoryArray input_list;
    OCImplElementArray output_list;

  private:
    AttrSectyRepository(const char* doc, const char* label, const Oid& oid,
                        AttrSectyInfoRepositoryArray& input, OCImplElementArray& output);
    ~AttrSectyRepository() override = default;
};

class ActionSectyRepository : public RepositoryKind<ActionSectyRepository, LK_ACTIONSECTY> {
  public:
    static constexpr const char* kTitle = "ActionSecty";
    static ActionSectyRepository* insert(const char* doc, const char* label, const Oid& oid,
                                         ActionSectyInfoRepositoryArray& input,
                                         OCImplElementArray& output, char flag = 0);
    ActionSectyInfoRepositoryArray input_list;
    OCImplElementArray output_list;

  private:
    ActionSectyRepository(const char* doc, const char* label, const Oid& oid,
                          ActionSectyInfoRepositoryArray& input, OCImplElementArray& output);
    ~ActionSectyRepository() override = default;
};

class ContainSectyRepository : public RepositoryKind<ContainSectyRepository, LK_CONTAINSECTY> {
  public:
    static constexpr const char* kTitle = "ContainSecty";
    static ContainSectyRepository* insert(const char* doc, const char* label, const Oid& oid,
                                          char flag = 0);

  private:
    ContainSectyRepository(const char* doc, const char* label, const Oid& oid);
    ~ContainSectyRepository() override = default;
};

class InstanceSectyRepository : public RepositoryKind<InstanceSectyRepository, LK_INSTANCESECTY> {
  public:
    static constexpr const char* kTitle = "InstanceSecty";
    static InstanceSectyRepository* insert(const char* doc, const char* label, const Oid& oid,
                                           char flag = 0);

  private:
    InstanceSectyRepository(const char* doc, const char* label, const Oid& oid);
    ~InstanceSectyRepository() override = default;
};

class OCImplRepository : public RepositoryKind<OCImplRepository, LK_OCIMPL> {
  public:
    static constexpr const char* kTitle = "OCImpl";
    // Takes the elements of both arrays over whenever an entry is constructed.
    static OCImplRepository* insert(const char* doc, const char* label, const Oid& oid,
                                    const InfoReference& attr_secty,
                                    const InfoReference& action_secty,
                                    InfoReferenceArray& contain_sectys,
                                    InfoReferenceArray& instance_sectys, char impl, char flag = 0);
    InfoReference attr_secty;
    InfoReference action_secty;
    InfoReferenceArray contain_sectys;
    InfoReferenceArray instance_sectys;
    char impl;

  private:
    OCImplRepository(const char* doc, const char* label, const Oid& oid,
                     const InfoReference& attr_secty, const InfoReference& action_secty,
                     InfoReferenceArray& contain_sectys, InfoReferenceArray& instance_sectys,
                     char impl);
    ~OCImplRepository() override = default;
};

// ---------------------------------------------------------------------------
// ASN.1 module references and the name-binding index

// A registered ASN.1 module name with the modules it imports.
class Asn1RefRepository {
  public:
    // Registers a new entry under the name (replacing an earlier one in the table).
    static Asn1RefRepository* insert(const char* name);
    static Asn1RefRepository* insert(const DataUnit& name);
    static Asn1RefRepository* find(const char* name);
    static MdrTable<Asn1RefRepository>& _hash();
    static void printall_d(const Debug& d, int level);

    // Appends an imported-module reference; null on failure.
    InfoRepository* insert_ref(const char* module);
    const char* name() const { return name_.c_str(); }
    InfoRepositoryQueue imports;

  private:
    explicit Asn1RefRepository(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// Index of name bindings by superior class and then subordinate class. One binding per
// (superior, subordinate) pair: a second one for the same pair is not filed.
class NBRefRepository {
  public:
    static bool insert(const NBRepository& nb);
    // The binding filed for the pair, or null.
    static const NBRepository* find(const Oid& superior_oc, const Oid& inferior_oc);

    uint32_t count = 0;
    const NBRepository* ref = nullptr;
    std::unordered_map<std::string, const NBRepository*> nb;
};

// The names of the ASN.1 modules held by the module store.
void print_asn1_modules(const Debug& d, int level);
