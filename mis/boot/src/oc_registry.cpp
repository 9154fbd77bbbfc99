// Object-class entries and the construction of a class's dictionaries.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "mis/Registry.h"
#include "pmi/PMIException.h"

namespace {
constexpr const char* kRegistrySource = "oc_registry";
#define OC_FAIL(expr) reg_fail_expr(expr, kRegistrySource, __LINE__)

int oid_cmp(const Oid& a, const Oid& b) {
    return cmpOid(const_cast<Oid*>(&a), const_cast<Oid*>(&b));
}

const AttrAccessFuncs kNoAccessFuncs{};

// Binary search of records sorted by the OID `key` gives them.
template <class T, class Key>
const T* find_by_oid(const T* elems, uint32_t count, const Oid& oid, Key key) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        int c = oid_cmp(key(elems[mid]), oid);
        if (c == 0) return &elems[mid];
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}
}  // namespace

// ---------------------------------------------------------------------------
// Records and dictionaries

void PackageInfo::initialize(const Oid& o, const U32AttributeIndexDict& a, char m) {
    oid = o;
    attrs = a;
    mandatory = m;
}

void AttributeInfo::initialize(const AttributeTmpl* t, const U32PackageIndexDict& p, uint32_t f,
                               const Asn1Value& dv, const Asn1Value& iv, const Asn1Type& pv,
                               const Asn1Type& rv, const AttrAccessFuncs& a, void* p1, void* p2) {
    tmpl = t;
    packages = p;
    flags = f;
    default_val = dv;
    initial_val = iv;
    permitted = pv;
    required = rv;
    afs = a;
    secretary = p1;
    spare = p2;
}

void ActionInfo::initialize(const Oid& o, const Asn1Type& is, const Asn1Type& rs, ActionCheckFn c,
                            ActionPerformFn p, const void* a) {
    oid = o;
    info_syntax = is;
    reply_syntax = rs;
    check = c;
    perform = p;
    arg = a;
}

const AttributeInfo* OidAttributeInfoDict::lookup(const Oid& oid) const {
    return find_by_oid(elems, count, oid,
                       [](const AttributeInfo& e) -> const Oid& { return e.tmpl->id; });
}

const ActionInfo* OidActionInfoDict::lookup(const Oid& oid) const {
    return find_by_oid(elems, count, oid, [](const ActionInfo& e) -> const Oid& { return e.oid; });
}

// ---------------------------------------------------------------------------
// Cross-references by class OID

OidOidCrossRef_hash* OCRegistry::table = nullptr;

OidCrossRef::OidCrossRef(OidOidCrossRef_hash& table, const Oid& oid, GlobalRegistry* entry)
    : table(table), oid(oid), entry(entry) {
    table.store(&this->oid, this);
}

OidCrossRef::~OidCrossRef() {
    if (table.fetch(&oid) == this) table.destroy(&oid);
}

// ---------------------------------------------------------------------------
// OCRegistry

OCRegistry::OCRegistry(const char* document, const char* label, const Oid& oid, uint32_t id,
                       uint32_t std_events, ComposeCallback callback)
    : GlobalRegistry(document, label, R_OC),
      callback(callback),
      id(id),
      oid(oid),
      std_events(std_events) {
    if (!table) table = new (std::nothrow) OidOidCrossRef_hash;
    if (table) crossref_ = new (std::nothrow) OidCrossRef(*table, this->oid, this);
    if (!table || !crossref_) reg_fail(new ResourceLimX);
}

OCRegistry::OCRegistry(const char* document, const char* label, ComposeCallback callback)
    : GlobalRegistry(document, label, R_OC), callback(callback) {}

OCRegistry::~OCRegistry() {
    delete[] attrinfo_table;
    delete[] actioninfo_table;
    delete[] packageinfo_table;
    while (auto* h = attrinfo_list.deq()) delete h;
    while (auto* h = actioninfo_list.deq()) delete h;
    while (auto* h = attrgroup_list.deq()) delete h;
    while (auto* h = package_list.deq()) delete h;
    while (auto* h = declared_packages.deq()) delete h;
    while (auto* h = superclasses.deq()) delete h;
    delete crossref_;
}

OCRegistry* OCRegistry::retrieve(const char* document, const char* label) {
    charArray n;
    if (!get_name(document, label, n)) return nullptr;
    GlobalRegistry* e = nullptr;
    if (!GlobalRegistry::retrieve(&n[0], e, R_OC)) return nullptr;
    return static_cast<OCRegistry*>(e);
}

OCRegistry* OCRegistry::retrieve(const Oid& oid) {
    if (!table) return nullptr;
    OidCrossRef* x = table->fetch(const_cast<Oid*>(&oid));
    return x ? static_cast<OCRegistry*>(x->entry) : nullptr;
}

bool OCRegistry::add_elem(PackageRegistryHandle& package, char mandatory) {
    package.mandatory = mandatory ? 1 : 0;
    declared_packages.enq(&package);
    return true;
}

bool OCRegistry::add_elem(OCRegistryHandle& superclass) {
    superclasses.enq(&superclass);
    return true;
}

bool OCRegistry::compose(const Oid& impl) {
    return _compose(P_NONE, impl);
}

bool OCRegistry::_compose(Persistence p, const Oid& impl) {
    persistence = p;
    if (!process_oc(*this)) return OC_FAIL("process_oc(*this)");
    if (!construct_oc(impl)) return OC_FAIL("construct_oc(impl)");
    return true;
}

bool OCRegistry::process_oc(OCRegistry& target) {
    // A class met again on its own superclass path would merge without end; a class
    // reached twice along different paths (a diamond) is walked twice and merges.
    if (on_path_) {
        return reg_fail(new ProcessFailX("class %s is its own superclass\n", &name[0]));
    }
    on_path_ = true;
    bool ok = true;
    for (OCRegistryHandle* x = superclasses.fiq(); ok && x; x = superclasses.niq(x))
        if (!x->elem || !x->elem->process_oc(target))
            ok = OC_FAIL("xoc->elem->process_oc(oc) == OK");
    for (PackageRegistryHandle* x = declared_packages.fiq(); ok && x; x = declared_packages.niq(x))
        if (!x->elem || !x->elem->process_package(target, x->mandatory))
            ok = OC_FAIL("xpkg->elem->process_package(oc,xpkg->mandatory)");
    on_path_ = false;
    return ok;
}

PackageRegistryHandle* OCRegistry::qmember(PackageRegistry& p) {
    for (PackageRegistryHandle* h = package_list.fiq(); h; h = package_list.niq(h)) {
        if (p.oid.size() && oid_cmp(h->elem->oid, p.oid) == 0) return h;
        if (h->elem->name.size && p.name.size && std::string(&h->elem->name[0]) == &p.name[0])
            return h;
    }
    return nullptr;
}

bool PackageRegistry::process_package(OCRegistry& t, char mandatory) {
    if (PackageRegistryHandle* h = t.qmember(*this)) {
        h->mandatory = (h->mandatory || mandatory) ? 1 : 0;
        return true;
    }
    auto* ph = new (std::nothrow) PackageRegistryHandle(this, t.packageinfo_index);
    if (!ph) return OC_FAIL("ph = new Handle(PackageRegistry)(this, oc.packageinfo_index++)");
    t.packageinfo_index++;
    ph->mandatory = mandatory ? 1 : 0;
    t.package_list.enq(ph);
    if (!process_attrinfo(*ph, t)) return OC_FAIL("process_attrinfo(*ph, oc)");
    if (!process_actioninfo(t)) return OC_FAIL("process_actioninfo(oc)");
    if (!process_attrgroup(t)) return OC_FAIL("process_attrgroup(oc)");
    return true;
}

AttributeInfoRegistryHandle* PackageRegistry::qmember(OCRegistry& t, AttributeInfoRegistry& a) {
    for (auto* h = t.attrinfo_list.fiq(); h; h = t.attrinfo_list.niq(h))
        if (oid_cmp(h->elem->attr.oid, a.attr.oid) == 0) return h;
    return nullptr;
}

ActionInfoRegistryHandle* PackageRegistry::qmember(OCRegistry& t, ActionInfoRegistry& a) {
    for (auto* h = t.actioninfo_list.fiq(); h; h = t.actioninfo_list.niq(h))
        if (oid_cmp(h->elem->action.oid, a.action.oid) == 0) return h;
    return nullptr;
}

bool PackageRegistry::process_attrinfo(PackageRegistryHandle& ph, OCRegistry& t) {
    for (AttributeInfoRegistry* a = attrs.fiq(); a; a = attrs.niq(a)) {
        AttributeInfoRegistryHandle* h = qmember(t, *a);
        if (h) {
            // Widen the class's own view only: the package entry is shared by every
            // class that uses the package.
            h->props |= a->props;
            h->mandatory = (h->mandatory || ph.mandatory) ? 1 : 0;
        } else {
            h = new (std::nothrow) AttributeInfoRegistryHandle(a, t.attr_counter);
            if (!h) return OC_FAIL("aih");
            t.attr_counter++;
            h->props = a->props;
            h->mandatory = ph.mandatory;
            t.attrinfo_list.enq(h);
        }
        auto* to_pkg = new (std::nothrow) RegistryCrossRef(ph.index);
        auto* to_attr = new (std::nothrow) RegistryCrossRef(h->index);
        if (!to_pkg || !to_attr) {
            delete to_pkg;
            delete to_attr;
            return OC_FAIL("aih");
        }
        h->crossref.enq(to_pkg);
        ph.crossref.enq(to_attr);
    }
    return true;
}

bool PackageRegistry::process_actioninfo(OCRegistry& t) {
    for (ActionInfoRegistry* a = actions.fiq(); a; a = actions.niq(a)) {
        if (qmember(t, *a)) continue;  // the package merged first decides the handlers
        auto* h = new (std::nothrow) ActionInfoRegistryHandle(a, t.action_counter);
        if (!h) return OC_FAIL("aih");
        t.action_counter++;
        t.actioninfo_list.enq(h);
    }
    return true;
}

bool PackageRegistry::process_attrgroup(OCRegistry&) {
    return true;
}

namespace {
// Insertion sort by OID, ascending in cmpOid order (stable for equal keys).
template <class Q, class KeyFn>
void sort_by_oid(Q& q, KeyFn key) {
    Q sorted;
    while (auto* h = q.deq()) {
        auto* s = sorted.fiq();
        while (s && oid_cmp(key(s), key(h)) <= 0) s = sorted.niq(s);
        if (s)
            sorted.inq(s, h);
        else
            sorted.enq(h);
    }
    q.apq(sorted);
}

// Drops `table` and puts a new one of `n` records in its place; on a failed allocation
// the table is left empty rather than pointing at the records already given back.
template <class T>
bool renew_table(T*& table, uint32_t& size, uint32_t n) {
    delete[] table;
    table = new (std::nothrow) T[n];
    size = table ? n : 0;
    return table != nullptr;
}
}  // namespace

bool OCRegistry::construct_oc(const Oid& impl) {
    // Attribute table.
    std::vector<uint32_t> position;
    uint32_t n = static_cast<uint32_t>(attrinfo_list.nmq());
    if (n) {
        if (!renew_table(attrinfo_table, attrinfo_tablesz, n)) return OC_FAIL("xai");
        sort_by_oid(attrinfo_list,
                    [](AttributeInfoRegistryHandle* h) -> const Oid& { return h->elem->attr.oid; });
        position.assign(attr_counter, 0);
        uint32_t k = 0;
        for (auto* h = attrinfo_list.fiq(); h; h = attrinfo_list.niq(h), ++k)
            if (h->index < position.size()) position[h->index] = k;
        // Mandatory when any package of this class that brings the attribute is.
        std::vector<char> pkg_mandatory(packageinfo_index, 0);
        for (auto* ph = package_list.fiq(); ph; ph = package_list.niq(ph))
            if (ph->index < pkg_mandatory.size()) pkg_mandatory[ph->index] = ph->mandatory;
        k = 0;
        for (auto* h = attrinfo_list.fiq(); h; h = attrinfo_list.niq(h), ++k) {
            AttributeInfoRegistry* a = h->elem;
            h->record = &attrinfo_table[k];
            if (a->afs && a->afs_kind != 0xFFFFFFFFu) {
                const char* label = a->attr.name.size ? &a->attr.name[0] : "";
                std::printf("construct_oc: illegal afs (%s)\n", label);
                PMIException::top()->set(new InvalidX);
                return false;
            }
            int nref = h->crossref.nmq();
            if (nref == 0) continue;
            if (!h->ref.alloc(nref)) return OC_FAIL("aih->ref.alloc(aih->crossref.nmq())");
            bool mandatory = h->mandatory;
            for (int i = 0; i < nref; ++i) {
                RegistryCrossRef* c = h->crossref.deq();
                h->ref[i] = c->index;
                if (c->index < pkg_mandatory.size() && pkg_mandatory[c->index]) mandatory = true;
                delete c;
            }
            uint32_t flags = h->props | (mandatory ? static_cast<uint32_t>(AP_MANDATORY) : 0u);
            attrinfo_table[k].initialize(&a->attr.tmpl, U32PackageIndexDict(h->ref.begin(), nref),
                                         flags, a->default_val, a->initial_val, a->permitted,
                                         a->required, a->afs ? *a->afs : kNoAccessFuncs, nullptr,
                                         nullptr);
        }
    }

    // Action table.
    n = static_cast<uint32_t>(actioninfo_list.nmq());
    if (n) {
        if (!renew_table(actioninfo_table, actioninfo_tablesz, n)) return OC_FAIL("xci");
        sort_by_oid(actioninfo_list,
                    [](ActionInfoRegistryHandle* h) -> const Oid& { return h->elem->action.oid; });
        uint32_t k = 0;
        for (auto* h = actioninfo_list.fiq(); h; h = actioninfo_list.niq(h), ++k) {
            ActionInfoRegistry* c = h->elem;
            h->record = &actioninfo_table[k];
            actioninfo_table[k].initialize(c->action.oid, c->action.info_syntax,
                                           c->action.reply_syntax, c->check, c->perform, c->arg);
        }
    }

    // Package table.
    n = static_cast<uint32_t>(package_list.nmq());
    if (n) {
        if (!renew_table(packageinfo_table, packageinfo_tablesz, n)) return OC_FAIL("xpi");
        for (auto* ph = package_list.fiq(); ph; ph = package_list.niq(ph)) {
            int nref = ph->crossref.nmq();
            if (nref == 0 || ph->index >= n) continue;
            if (!ph->ref.alloc(nref)) return OC_FAIL("ph->ref.alloc(ph->crossref.nmq())");
            for (int i = 0; i < nref; ++i) {
                RegistryCrossRef* c = ph->crossref.deq();
                ph->ref[i] = c->index < position.size() ? position[c->index] : c->index;
                delete c;
            }
            ph->record = &packageinfo_table[ph->index];
            packageinfo_table[ph->index].initialize(
                ph->elem->oid, U32AttributeIndexDict(ph->ref.begin(), nref), ph->mandatory);
        }
    }

    if (!callback ||
        !callback(oid, impl, id, U32PackageInfoDict(packageinfo_table, packageinfo_tablesz),
                  OidAttributeInfoDict(attrinfo_table, attrinfo_tablesz),
                  OidAttributeGroupInfoDict(nullptr, 0),
                  OidActionInfoDict(actioninfo_table, actioninfo_tablesz),
                  U32BackingStoreInfoDict(bsinfo_table, bsinfo_tablesz)))
        return OC_FAIL(
            "callback(oid, impl, id, Dictionary(U32,PackageInfo) "
            "(packageinfo_table,packageinfo_tablesz), Dictionary(Oid,AttributeInfo) "
            "(attrinfo_table,attrinfo_tablesz), Dictionary(Oid,AttributeGroupInfo)(0,0), "
            "Dictionary(Oid,ActionInfo) (actioninfo_table,actioninfo_tablesz), "
            "Dictionary(U32,BackingStoreInfo) (bsinfo_table,bsinfo_tablesz))");
    return true;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef OC_FAIL
