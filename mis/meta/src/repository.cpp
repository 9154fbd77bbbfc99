// Repository core: entries, names, documents, label tables, OID names, the insertion
// rules, the logical clock, ASN.1 module references and the name-binding index.
#include "mis/Repository.h"

#include <cstring>
#include <vector>

#include "meta_internal.h"
#include "mis/MdrServerVariant.h"
#include "pmi/Asn1Tag.h"

namespace {
// Files entries so that they can be found by document, label and kind, or by OID. Each document
// owns one label table per kind; constructing a Repository puts a name into such a table, the
// entry into its OID table and a matching OID name beside it, and the destructors undo this.
// Lookup by name runs from document to label table to name to entry. Failures are raised as
// pending errors, so code that constructs an entry has to check its scope afterwards. The shared
// tables are created on first use and never deleted, which keeps them usable during static
// destruction.
#define MDR_FILE "../meta/repository"

// The clock: seconds and microseconds, the latter running from 0 to 100000.
uint32_t clock_sec = 0;
uint32_t clock_usec = 0;
}  // namespace

// ---------------------------------------------------------------------------
// Names

LabelRepositoryElem::LabelRepositoryElem(const char* label, LabelRepository& table,
                                         Repository& entry)
    : label_(label ? label : ""), table_(&table), flag_(0), entry_(&entry) {
    // A name is linked from two sides, its label table and its entry's queue of names; the
    // destructor has to undo both.
    table_->hash_.store(label_, this);
    entry_->alias().enq(this);
}

// Removes the table entry only if it is still this name, as another may have been stored under the
// label. Taking itself off the queue is what lets the loop at the end of ~Repository finish.
LabelRepositoryElem::~LabelRepositoryElem() {
    if (table_->hash_.fetch(label_) == this) table_->hash_.remove(label_);
    if (next) entry_->alias().exq(this);
}

const char* LabelRepositoryElem::doc_name() const {
    return table_->doc().doc_name();
}

// ---------------------------------------------------------------------------
// References

InfoRepository::InfoRepository(const char* doc, const char* label, char)
    : doc_(doc ? doc : ""), label_(label ? label : "") {}

// A plain reference has no identifier to give, so the argument is left untouched.
bool InfoRepository::get_oid(Oid&) {
    return false;
}

namespace {
// Copies by length, so no terminator is needed; null data becomes an empty string.
std::string du_bytes(const DataUnit& du) {
    const unsigned char* p = du;
    return p ? std::string(reinterpret_cast<const char*>(p), du.size()) : std::string();
}
}  // namespace

void InfoReference::set(const char* doc, const char* label) {
    doc_ = doc ? doc : "";
    label_ = label ? label : "";
}

void InfoReference::set(const DataUnit& doc, const DataUnit& label) {
    doc_ = du_bytes(doc);
    label_ = du_bytes(label);
}

// ---------------------------------------------------------------------------
// Documents

namespace {
// Stays {0, 0} until the first document is complete, as the clock's first reading is already {0,
// 1}.
RepTime doc_stamp{0, 0};

// Indexed by LabelKind, so the order must follow that enumeration. The names are used in
// new_elem's error text.
const char* const kTableNames[LK_COUNT] = {
    "oid",       "attr",         "action",       "attrgroup",     "behaviour",
    "nb",        "notification", "pkg",          "parameter",     "oc",
    "attrsecty", "actionsecty",  "containsecty", "instancesecty", "ocimpl"};
}  // namespace

MdrTable<DocRepository>& DocRepository::_hash() {
    static auto* h = new MdrTable<DocRepository>;
    return *h;
}

const RepTime& DocRepository::last_update() {
    return doc_stamp;
}

DocRepository* DocRepository::find(const char* name) {
    return name ? _hash().fetch(name) : nullptr;
}

// Does not look for an existing document of that name; the Repository constructor calls find
// first.
DocRepository* DocRepository::new_elem(const char* name) {
    PMIException scope;
    if (!name) {
        MDR_FAILED(InvalidX, "doc");
        return nullptr;
    }
    DocRepository* dp;
    try {
        dp = new DocRepository(name);
    } catch (std::bad_alloc&) {
        mdr_raise(new ResourceLimX);
        return nullptr;
    }
    try {
        // The document is filed before its label tables exist. If one of them can't be created,
        // deleting the document also takes it out of the table again.
        _hash().store(name, dp);
    } catch (std::bad_alloc&) {
        mdr_raise(new ResourceLimX);
        delete dp;
        return nullptr;
    }
    for (int k = 0; k < LK_COUNT; ++k) {
        try {
            dp->tables_[k] = new LabelRepository(*dp);
        } catch (std::bad_alloc&) {
            mdr_raise(new ProcessFailX("Failed \"%s = new LabelRepository(*this)\" in %s line %d",
                                       kTableNames[k], MDR_FILE, __LINE__));
            delete dp;
            return nullptr;
        }
    }
    // Stamped last, so a failed creation leaves last_update() unchanged.
    Repository::gettimeofday(&doc_stamp);
    return dp;
}

DocRepository::~DocRepository() {
    if (!name_.empty() && _hash().fetch(name_) == this) _hash().remove(name_);
    for (auto*& t : tables_) {
        delete t;
        t = nullptr;
    }
    mdr::drain(asn1refs_);
}

InfoRepository* DocRepository::insert_asn1ref(const char* module) {
    PMIException scope;
    try {
        // The module name goes into the document field, and the label stays empty.
        return asn1refs_.enq(new InfoRepository(module, "", 0));
    } catch (std::bad_alloc&) {
        mdr_raise(new ResourceLimX);
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Entries

Repository::Repository(const char* doc, const char* label, const Oid& oid, LabelKind kind,
                       OidRepository_hash& table)
    : oid_(mdr::own_oid(oid)), filed_(0), unused_(0), kind_(kind), table_(&table) {
    // target is the entry that receives the name. If the OID is already filed, that is the older
    // entry: after "A":x, filing "B":y with the same OID makes y a second name of the first entry,
    // and this constructor ends with an error.
    Repository* target = this;
    if (oid_.size()) {
        if (Repository* rp = table.fetch(oid_)) {
            target = rp;
            // The same name for the same OID changes nothing and is only reported.
            if (rp->known(doc, label)) {
                MDR_FAILED(InvalidX, "!rp->known(doc, label)");
                return;
            }
        }
    }
    // A document comes into being with the first entry that mentions it.
    DocRepository* dp = DocRepository::find(doc);
    if (!dp && !(dp = DocRepository::new_elem(doc))) {
        MDR_FAILED(InvalidX, "dp = DocRepository::new_elem(doc)");
        return;
    }
    LabelRepository& labels = dp->labels(kind);
    if (labels.fetch(label)) {
        // The name is taken in this kind; filing it again would orphan the other entry.
        MDR_FAILED(InvalidX, "!labels.fetch(label)");
        return;
    }
    // Not a leak: the constructor links the name into the label table and target's queue, and
    // ~Repository deletes the names in its queue.
    new LabelRepositoryElem(label, labels, *target);
    if (target != this) {
        MDR_FAILED(InvalidX, "rp == this");
        return;
    }
    // Without an OID the entry can be found by name only, and filed_ stays 0. The key is taken
    // from the entry's own copy, since the caller's Oid may wrap bytes that go away.
    if (oid_.size()) {
        table.store(oid_key(oid_), this);
        filed_ = 1;
        // OIDRepository::insert itself constructs an entry that passes through here, so kind
        // LK_OID is left out to avoid filing it again.
        if (kind != LK_OID) OIDRepository::insert(doc, label, oid_, 1, this);
    }
    if (MdrNewNameHook hook = mdr_new_name_hook()) hook(label, oid_);
}

// The steps depend on their order. The names are still needed to find the OID names that point
// here, so they are deleted last. The search goes by OID and by each name, because an entry can
// have names in several documents.
Repository::~Repository() {
    del_hash_table_entry();
    if (kind_ != LK_OID) {
        // An OID name never outlives the entry it names with a dangling pointer.
        if (OIDRepository* on = oid_.size() ? OIDRepository::retrieve(oid_) : nullptr)
            on->forget(this);
        for (LabelRepositoryElem* n = names_.fiq(); n; n = names_.niq(n))
            if (OIDRepository* on = OIDRepository::retrieve(n->doc_name(), n->label_name()))
                on->forget(this);
    }
    while (LabelRepositoryElem* n = names_.fiq()) delete n;
}

void Repository::del_hash_table_entry() {
    // filed_ makes a second call harmless, and the comparison keeps another entry under the same
    // OID in place.
    if (!filed_) return;
    if (table_->fetch(oid_) == this) table_->remove(oid_key(oid_));
    filed_ = 0;
}

bool Repository::known(const char* doc, const char* label) const {
    if (!doc || !label) return false;
    for (LabelRepositoryElem* n = names_.fiq(); n; n = names_.niq(n))
        if (std::strcmp(n->doc_name(), doc) == 0 && std::strcmp(n->label_name(), label) == 0)
            return true;
    return false;
}

// name is set only when the label is found and otherwise keeps its value. An unknown document is
// not created.
Repository* Repository::retrieve_b(const char* doc, const char* label, LabelRepositoryElem*& name,
                                   LabelKind kind) {
    if (!doc || !label) return nullptr;
    DocRepository* dp = DocRepository::find(doc);
    if (!dp) return nullptr;
    LabelRepositoryElem* le = dp->labels(kind).fetch(label);
    if (!le) return nullptr;
    name = le;
    return le->get_meta();
}

Repository* Repository::retrieve_b(const Oid& oid, OidRepository_hash& table) {
    // Entries without an OID are not in the table, so an empty one finds nothing.
    return oid.size() ? table.fetch(oid) : nullptr;
}

// Each call moves the clock on by one step, even with a null t, so later stamps compare greater
// whatever the real time. After 0 s 100000 the next reading is 1 s 0.
int Repository::gettimeofday(RepTime* t) {
    if (++clock_usec > 100000) {
        clock_usec = 0;
        ++clock_sec;
    }
    if (t) {
        t->tv_sec = clock_sec;
        t->tv_usec = clock_usec;
    }
    return 0;
}

bool mdr_insert_precheck(const char* doc, const char* label) {
    if (doc && label) return true;
    MDR_FAILED(InvalidX, "doc && label");
    return false;
}

// A duplicate is only written to the debug output; no error becomes pending.
void mdr_report_duplicate(const char* doc, const char* label) {
    mdr_debug.print("Ignoring duplicate insertion of \"%s\":%s\n", doc, label);
}

void mdr_raise_orp() {
    MDR_FAILED(InvalidX, "orp");
}

// A constructor can't return a status, so the error pending in the scope is the sign of failure.
bool mdr_construct_failed(const PMIException& scope) {
    return static_cast<ExceptionValue>(scope) != NoException;
}

// ---------------------------------------------------------------------------
// OID names

OIDRepository::OIDRepository(const char* doc, const char* label, const Oid& oid,
                             Repository* element)
    : RepositoryKind(doc, label, oid), meta_(element) {
    stamp_update();
    if (MdrNewNameHook hook = mdr_new_name_hook()) hook(label, oid_value());
}

// A null result is not always an error: a name already filed with an equal OID also gives null,
// with nothing raised here. If the OID differs, the existing entry is returned with its stored OID
// unchanged, and a non-null element replaces the one it pointed to.
OIDRepository* OIDRepository::insert(const char* doc, const char* label, const Oid& oid, char,
                                     Repository* element) {
    PMIException scope;
    if (!mdr_insert_precheck(doc, label)) return nullptr;
    if (OIDRepository* found = retrieve(doc, label)) {
        if (found->oid_value() == oid) return nullptr;
        if (element && element != found->meta_) found->meta_ = element;
        return found;
    }
    return mdr_construct<OIDRepository>(
        scope, [&] { return new OIDRepository(doc, label, oid, element); });
}

Asn1Value OIDRepository::get_oid_name_list(const char* label) {
    return mdr::oid_name_list(label, [](const Oid& oid) {
        Asn1Value id;
        id.encode_oid(TAG_OID, oid);
        return id;
    });
}

// Counts documents and stops at the second. For a label in the first and third document, seen
// reaches 2 at the third and the result is true.
bool OIDRepository::label_is_multiply_defined(const char* label) {
    if (!label) return false;
    MdrTable<DocRepository>& docs = DocRepository::_hash();
    int seen = 0;
    for (size_t i = 0; i < docs.entries(); ++i)
        if (docs.at(i)->labels(LK_OID).fetch(label) && ++seen == 2) return true;
    return false;
}

// ---------------------------------------------------------------------------
// ASN.1 module references

namespace {
// Holds the module entries that insert makes, including those the name table no longer refers to.
std::vector<Asn1RefRepository*>& all_asn1refs() {
    static auto* v = new std::vector<Asn1RefRepository*>;
    return *v;
}
}  // namespace

MdrTable<Asn1RefRepository>& Asn1RefRepository::_hash() {
    static auto* h = new MdrTable<Asn1RefRepository>;
    return *h;
}

Asn1RefRepository* Asn1RefRepository::insert(const char* name) {
    return insert(DataUnit(name));
}

Asn1RefRepository* Asn1RefRepository::insert(const DataUnit& name) {
    PMIException scope;
    try {
        auto* e = new Asn1RefRepository(du_bytes(name));
        // An entry replaced in the table stays alive: callers may still hold it.
        all_asn1refs().push_back(e);
        // Inserting a known name again puts the new entry in the table, so find returns the latest
        // one.
        _hash().store(e->name_, e);
        return e;
    } catch (std::bad_alloc&) {
        mdr_raise(new ResourceLimX);
        return nullptr;
    }
}

Asn1RefRepository* Asn1RefRepository::find(const char* name) {
    return name ? _hash().fetch(name) : nullptr;
}

InfoRepository* Asn1RefRepository::insert_ref(const char* module) {
    PMIException scope;
    try {
        return imports.enq(new InfoRepository(module, "", 0));
    } catch (std::bad_alloc&) {
        mdr_raise(new ResourceLimX);
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Name-binding index

namespace {
// Keyed by the superior class's OID; each value maps inferior OIDs to their binding.
std::unordered_map<std::string, NBRefRepository*>& superior_table() {
    static auto* t = new std::unordered_map<std::string, NBRefRepository*>;
    return *t;
}
}  // namespace

// Keeps a pointer to the binding, not a copy, so the binding must live as long as find may return
// it. A repeated pair is ignored but still returns true: (S,A), (S,B), (S,A) leave count at 2 and
// the first binding for A in place.
bool NBRefRepository::insert(const NBRepository& binding) {
    std::string sup(oid_key(binding.superior_oc));
    std::string inf(oid_key(binding.inferior_oc));
    try {
        auto it = superior_table().find(sup);
        if (it != superior_table().end()) {
            // One binding per pair: the first one filed stays.
            if (it->second->nb.emplace(inf, &binding).second) ++it->second->count;
            return true;
        }
        auto* e = new NBRefRepository;
        // ref stays with the first binding filed for this superior; later ones only extend nb and
        // count.
        e->ref = &binding;
        e->count = 1;
        // Until the outer table holds e, nothing else owns it. It is therefore deleted here before
        // the exception goes on to the outer handler, which turns it into a pending error.
        try {
            e->nb.emplace(inf, &binding);
            superior_table().emplace(sup, e);
        } catch (std::bad_alloc&) {
            delete e;
            throw;
        }
        return true;
    } catch (std::bad_alloc&) {
        mdr_raise(new ResourceLimX);
        return false;
    }
}

// Matches the exact pair of OIDs, superior first; superclasses are not tried. The lookups use
// find, so a miss adds nothing to the index.
const NBRepository* NBRefRepository::find(const Oid& superior_oc, const Oid& inferior_oc) {
    auto it = superior_table().find(std::string(oid_key(superior_oc)));
    if (it == superior_table().end()) return nullptr;
    auto jt = it->second->nb.find(std::string(oid_key(inferior_oc)));
    return jt == it->second->nb.end() ? nullptr : jt->second;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef MDR_FILE
