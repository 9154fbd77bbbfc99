// Registry entries found by name, package contents, attribute templates and run-time
// name bindings.
#include "mis/Registry.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "mis/mis_cat.h"
#include "pmi/Debug.h"
#include "pmi/PMIException.h"

// Keeps the process-wide tables in which registry entries are found by kind and "document$label"
// name, attribute templates by OID, and name bindings by identifier and by subordinate class.
// Constructing a named entry publishes it, and its destructor takes it out again. Under one name
// the later entry replaces the earlier one, while for a template OID or a binding identifier the
// first one stays. Packages own queues of content entries, which link themselves in when
// constructed. Tables are made on first use, so static objects of other files can register before
// main. Failures go to the top PMIException frame or to the debug agents.
Debug& registry_debug() {
    static Debug* d = [] {
        Debug* found = Debug::fetchDebugAgent("oam_debug");
        return found ? found : new Debug("oam_debug", 0, stdout);
    }();
    return *d;
}

// The agent is made once and not deleted, so code that runs during process exit can still print
// through it.
Debug& registry_error() {
    static Debug* d = [] {
        Debug* found = Debug::fetchDebugAgent("oam_error");
        return found ? found : static_cast<Debug*>(new DebugError("oam_error", 1, stderr));
    }();
    return *d;
}

// Takes ownership of e: it is either handed to the top frame or deleted. An exception already
// recorded there is kept, so the first failure is the one reported. The result is false on both
// paths, which lets a caller fail with "return reg_fail(...)".
bool reg_fail(ExceptionType* e) {
    PMIException* top = PMIException::top();
    if (static_cast<ExceptionValue>(*top) != NoException)
        delete e;
    else
        top->set(e);
    return false;
}

bool reg_fail_expr(const char* expr, const char* file, int line) {
    // With a failure already pending the new text would be thrown away by reg_fail, so it is not
    // built.
    if (cur_except != NoException) return false;
    std::string f = "Failed \"";
    for (const char* p = expr; *p; ++p) {
        // The finished string is used as a format, so a percent sign in the expression must be
        // doubled: "a % b" becomes "a %% b". Only the %s and %d added after the loop take the file
        // and line arguments.
        if (*p == '%') f += '%';
        f += *p;
    }
    f += "\" in %s line %d";
    return reg_fail(new ProcessFailX(f.c_str(), file, line));
}

// ---------------------------------------------------------------------------
// GlobalRegistry

uint32_t RegistryNameKeyOps::hash(char* key) {
    return GlobalRegistry::hash(key);
}
int RegistryNameKeyOps::cmp(void* a, void* b) {
    return GlobalRegistry::equal(a, b);
}

uint32_t GlobalRegistry::hash(const char* key) {
    return strhash(key);
}
int GlobalRegistry::equal(void* a, void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0 ? 0 : 1;
}

charGlobalRegistry_hash* GlobalRegistry::table(RegistryType type) {
    // Made on first use, in kind order, and kept for the life of the process: entries
    // are registered by static objects of other files and may outlive any exit order.
    static charGlobalRegistry_hash* hashes = [] {
        auto* h = new charGlobalRegistry_hash[6];
        return h;
    }();
    if (type < R_OID || type > R_OC) return nullptr;
    // The kinds number from 1, so kind 1 uses slot 0 and the last of the six kinds uses slot 5. A
    // new kind needs a larger array as well as a new upper bound in the check.
    return &hashes[type - 1];
}

GlobalRegistry::GlobalRegistry(const char* document, const char* label, RegistryType type)
    : document(document), type(type) {
    // The name has to be built first, because publish uses the buffer in this entry as the key.
    set_name(document, label, *this);
    publish(&name[0], this);
}

GlobalRegistry::~GlobalRegistry() {
    // Content entries such as AttributeInfoRegistry have no name and are in no name table, so
    // there is nothing to take out for them.
    if (name.size) remove(&name[0], this);
}

// Null parts count as empty strings. The 2 extra bytes are for the '$' and the terminator: "X" and
// "y" need 1 + 1 + 2 = 4 bytes for "X$y". Returns false when the buffer cannot be allocated.
bool GlobalRegistry::get_name(const char* document, const char* label, charArray& out) {
    if (!document) document = "";
    if (!label) label = "";
    size_t n = std::strlen(document) + std::strlen(label) + 2;
    if (!out.alloc(n)) return false;
    std::snprintf(&out[0], n, "%s$%s", document, label);
    return true;
}

bool GlobalRegistry::set_name(const char* document, const char* label, GlobalRegistry& entry) {
    return get_name(document, label, entry.name);
}

// Splits at the first '$', so a label may itself contain one: "X$y$z" gives "X" and "y$z". Without
// a '$' the whole name becomes the document and label is left as it was; a null name leaves both
// untouched.
void GlobalRegistry::get_doclabel(const char* name, charArray& document, charArray& label) {
    if (!name) return;
    const char* d = std::strchr(name, '$');
    size_t dl = d ? static_cast<size_t>(d - name) : std::strlen(name);
    if (!document.alloc(dl + 1)) return;
    std::memcpy(&document[0], name, dl);
    document[dl] = '\0';
    if (!d) return;
    size_t ll = std::strlen(d + 1);
    if (!label.alloc(ll + 1)) return;
    // The extra byte copies the terminator along with the label.
    std::memcpy(&label[0], d + 1, ll + 1);
}

bool GlobalRegistry::publish(const char* name, GlobalRegistry* entry) {
    charGlobalRegistry_hash* h = table(entry->identity());
    if (!h || !name) return false;
    h->store(const_cast<char*>(name), entry);
    return true;
}

void GlobalRegistry::remove(const char* name, GlobalRegistry* entry) {
    charGlobalRegistry_hash* h = table(entry->type);
    if (h && name) h->destroy(const_cast<char*>(name));
}

// On a miss entry is set to null, but for a kind without a table it is not touched, so callers
// should go by the return value.
bool GlobalRegistry::retrieve(const char* name, GlobalRegistry*& entry, RegistryType type) {
    charGlobalRegistry_hash* h = table(type);
    if (!h) return false;
    entry = name ? h->fetch(const_cast<char*>(name)) : nullptr;
    return entry != nullptr;
}

namespace {
// The cast is unchecked: T must be the class whose constructor registers under the given kind. A
// name that cannot be allocated gives null, just like a name that is not found.
template <class T>
T* typed_retrieve(const char* document, const char* label, RegistryType type) {
    charArray n;
    if (!GlobalRegistry::get_name(document, label, n)) return nullptr;
    GlobalRegistry* e = nullptr;
    if (!GlobalRegistry::retrieve(&n[0], e, type)) return nullptr;
    return static_cast<T*>(e);
}
}  // namespace

// ---------------------------------------------------------------------------
// Attribute templates

OidAttributeTmpl_hash* AttributeTmpl::attr_table = nullptr;

AttributeTmpl::AttributeTmpl(const Oid& id, const Asn1Type& syntax, uint32_t match_flags)
    : id(id), syntax(syntax), match_flags(match_flags), indexed_(false) {
    if (!attr_table) attr_table = new OidAttributeTmpl_hash;
    // The first template for an OID stays the one found by find_attribute. A later one is still
    // constructed and usable through its owner, but indexed_ stays false so that its destructor
    // leaves the table alone.
    if (attr_table->fetch(&this->id)) {
        char buf[128];
        if (!this->id.format(buf, sizeof buf)) std::strcpy(buf, "?");
        registry_debug().print("AttributeTmpl: %s has a template already; kept the first\n", buf);
        return;
    }
    attr_table->store(&this->id, this);
    indexed_ = true;
}

// An unindexed duplicate must not remove the entry of the first template, hence the check that the
// table really holds this object. When the indexed one goes, a surviving duplicate does not take
// its place.
AttributeTmpl::~AttributeTmpl() {
    if (indexed_ && attr_table && attr_table->fetch(&id) == this) attr_table->destroy(&id);
}

const AttributeTmpl* AttributeTmpl::find_attribute(const Oid& id) {
    if (!attr_table) return nullptr;
    return attr_table->fetch(const_cast<Oid*>(&id));
}

// ---------------------------------------------------------------------------
// Entries

OIDRegistry::OIDRegistry(const char* document, const char* label, const Oid& oid)
    : GlobalRegistry(document, label, R_OID), oid(oid) {}

// The entry is published under its name even when its template loses to an earlier one with the
// same OID.
AttributeRegistry::AttributeRegistry(const char* document, const char* label, const Oid& oid,
                                     const Asn1Type& syntax, uint32_t match_flags)
    : GlobalRegistry(document, label, R_ATTR),
      tmpl(oid, syntax, match_flags),
      oid(oid),
      syntax(syntax),
      match_flags(match_flags) {}

AttributeRegistry* AttributeRegistry::retrieve(const char* document, const char* label) {
    return typed_retrieve<AttributeRegistry>(document, label, R_ATTR);
}

ActionRegistry::ActionRegistry(const char* document, const char* label, const Oid& oid,
                               const Asn1Type& info_syntax, const Asn1Type& reply_syntax)
    : GlobalRegistry(document, label, R_ACTION),
      oid(oid),
      info_syntax(info_syntax),
      reply_syntax(reply_syntax) {}

ActionRegistry* ActionRegistry::retrieve(const char* document, const char* label) {
    return typed_retrieve<ActionRegistry>(document, label, R_ACTION);
}

PackageRegistry::PackageRegistry(const char* document, const char* label)
    : GlobalRegistry(document, label, R_PACKAGE) {}

PackageRegistry::PackageRegistry(const char* document, const char* label, const Oid& oid)
    : GlobalRegistry(document, label, R_PACKAGE), oid(oid) {}

// Each delete runs a content destructor that unlinks the entry, so fiq returns the next one and
// the loops end. Content entries must therefore come from new and must not be deleted again by
// whoever made them.
PackageRegistry::~PackageRegistry() {
    // The content entries refer to this package; they go with it.
    while (AttributeInfoRegistry* a = attrs.fiq()) delete a;
    while (ActionInfoRegistry* a = actions.fiq()) delete a;
}

PackageRegistry* PackageRegistry::retrieve(const char* document, const char* label) {
    return typed_retrieve<PackageRegistry>(document, label, R_PACKAGE);
}

// Queues itself on the package, so the caller need not keep the pointer. Queue order is
// construction order.
AttributeInfoRegistry::AttributeInfoRegistry(PackageRegistry& package, AttributeRegistry& attr,
                                             uint32_t props, const Asn1Value& default_val,
                                             const Asn1Value& initial_val,
                                             const Asn1Type& permitted, const Asn1Type& required,
                                             uint32_t afs_kind)
    : package(package),
      afs(nullptr),
      afs_kind(afs_kind),
      attr(attr),
      props(props),
      default_val(default_val),
      initial_val(initial_val),
      permitted(permitted),
      required(required) {
    package.attrs.enq(this);
}

AttributeInfoRegistry::AttributeInfoRegistry(PackageRegistry& package, AttributeRegistry& attr,
                                             uint32_t props, const Asn1Value& default_val,
                                             const Asn1Value& initial_val,
                                             const Asn1Type& permitted, const Asn1Type& required,
                                             const AttrAccessFuncs& afs, uint32_t afs_kind)
    : AttributeInfoRegistry(package, attr, props, default_val, initial_val, permitted, required,
                            afs_kind) {
    // Only the address is kept, so the access functions must outlive this entry.
    this->afs = &afs;
}

AttributeInfoRegistry::~AttributeInfoRegistry() {
    // A null next means the entry is on no queue and there is nothing to unlink.
    if (next) package.attrs.exq(this);
}

ActionInfoRegistry::ActionInfoRegistry(PackageRegistry& package, ActionRegistry& action,
                                       ActionCheckFn check, ActionPerformFn perform,
                                       const void* arg)
    : package(package), check(check), perform(perform), arg(arg), action(action) {
    package.actions.enq(this);
}

ActionInfoRegistry::~ActionInfoRegistry() {
    if (next) package.actions.exq(this);
}

// ---------------------------------------------------------------------------
// Name bindings

OidNameBindingInfo_hash* NameBindingInfo::nb_table = nullptr;

OidNameBindingInfoRef_hash* nb_child_table() {
    static OidNameBindingInfoRef_hash* t = new OidNameBindingInfoRef_hash;
    return t;
}

NameBindingInfo::NameBindingInfo(const Oid& id, const Oid& superior, const Oid& subordinate,
                                 const Oid& naming_attr, uint32_t flags)
    : id(id),
      superior(superior),
      subordinate(subordinate),
      naming_attr(naming_attr),
      flags(flags) {}

// Returns null when the identifier is already bound, leaving the first binding in place, or when
// memory runs out. Both cases are settled before this binding enters a table. Success links it
// twice: by identifier, and in the queue of its subordinate class.
NameBindingInfo* NameBindingInfo::create(const Oid& id, const Oid& superior, const Oid& subordinate,
                                         const Oid& naming_attr, uint32_t flags) {
    if (!nb_table) nb_table = new OidNameBindingInfo_hash;
    if (nb_table->fetch(const_cast<Oid*>(&id))) return nullptr;
    auto* b = new (std::nothrow) NameBindingInfo(id, superior, subordinate, naming_attr, flags);
    if (!b) return nullptr;
    nb_table->store(&b->id, b);
    OidNameBindingInfoRef_hash* children = nb_child_table();
    NameBindingInfoRef* r = children->fetch(&b->subordinate);
    if (!r) {
        r = new NameBindingInfoRef(b->subordinate);
        // The key is the cls of the queue holder itself, because the holder stays in the table
        // after this binding is destroyed.
        children->store(&r->cls, r);
    }
    r->bindings.enq(b);
    return b;
}

// The holder for the subordinate class is kept even when its queue runs empty, so finding one does
// not mean that a binding exists.
NameBindingInfo::~NameBindingInfo() {
    if (nb_table && nb_table->fetch(&id) == this) nb_table->destroy(&id);
    NameBindingInfoRef* r = nb_child_table()->fetch(&subordinate);
    if (r && next) r->bindings.exq(this);
}

// Only unlinks the bindings; it does not delete them.
NameBindingInfoRef::~NameBindingInfoRef() {
    while (bindings.deq()) {
    }
}

NameBindingInfo* NameBindingInfo::find_binding(const Oid& id) {
    return nb_table ? nb_table->fetch(const_cast<Oid*>(&id)) : nullptr;
}

namespace {
// True when cls or (derived allowed) one of its ancestors is `want`. A class met again on
// the path stops that branch, so a malformed superclass cycle cannot loop.
bool class_matches(const Oid& want, const Oid& cls, const OCRegistry* entry, bool derived,
                   int depth) {
    if (cmpOid(const_cast<Oid*>(&want), const_cast<Oid*>(&cls)) == 0) return true;
    // The class itself was compared above, so an exact match needs neither an entry nor permission
    // for derived classes. The depth limit ends the walk: superclasses are followed from depths 0
    // to 64, and deeper ancestors count as no match.
    if (!derived || !entry || depth > 64) return false;
    for (OCRegistryHandle* h = entry->superclasses.fiq(); h; h = entry->superclasses.niq(h))
        if (h->elem && class_matches(want, h->elem->oid, h->elem, true, depth + 1)) return true;
    return false;
}
}  // namespace

// cls must be the OID of entry. With a null entry, or without the derived flag, only the superior
// class itself matches.
bool NameBindingInfo::check_sup(const Oid& cls, const OCRegistry* entry) const {
    return class_matches(superior, cls, entry, (flags & NBP_SUPERIOR_DERIVED_CLASSES) != 0, 0);
}

bool NameBindingInfo::check_inf(const Oid& cls, const OCRegistry* entry) const {
    return class_matches(subordinate, cls, entry, (flags & NBP_INFERIOR_DERIVED_CLASSES) != 0, 0);
}

// Compares what the bindings relate, not their identifiers or flags, so two bindings with
// different ids can be equal.
bool NameBindingInfo::operator==(const NameBindingInfo& o) const {
    auto eq = [](const Oid& a, const Oid& b) {
        return cmpOid(const_cast<Oid*>(&a), const_cast<Oid*>(&b)) == 0;
    };
    return eq(superior, o.superior) && eq(subordinate, o.subordinate) &&
           eq(naming_attr, o.naming_attr);
}

NBRegistry::NBRegistry(const char* document, const char* label, const Oid& oid,
                       const OCRegistry& superior, const OCRegistry& subordinate,
                       const Oid& naming_attr, uint32_t flags)
    : GlobalRegistry(document, label, R_NB),
      nbinfo(nullptr),
      oid(oid),
      superior(superior.oid),
      subordinate(subordinate.oid),
      naming_attr(naming_attr),
      flags(flags) {
    // Runs in the body because it reads the members set above. The number only selects the message
    // printed on failure, and so tells the two constructors apart.
    make_info(86);
}

NBRegistry::NBRegistry(const char* document, const char* label, const Oid& oid, const Oid& superior,
                       const Oid& subordinate, const Oid& naming_attr, uint32_t flags)
    : GlobalRegistry(document, label, R_NB),
      nbinfo(nullptr),
      oid(oid),
      superior(superior),
      subordinate(subordinate),
      naming_attr(naming_attr),
      flags(flags) {
    make_info(87);
}

// On failure nbinfo stays null while the entry remains registered by name, so users must test
// nbinfo before following it.
void NBRegistry::make_info(int message) {
    nbinfo = NameBindingInfo::create(oid, superior, subordinate, naming_attr, flags);
    if (!nbinfo) registry_error().print("%s", vx_mis_cat_text(message));
}
