// Bootstrap of compiled-in modules: the module table, lazy resolution and the walk.
#include "mis/Boot.h"

#include <cstring>
#include <new>
#include <set>
#include <string>
#include <tuple>

#include "pmi/Debug.h"
#include "pmi/PMIException.h"

namespace {
constexpr const char* kSource = "boot";
#define BOOT_FAIL(expr) reg_fail_expr(expr, kSource, __LINE__)

// Resolutions in progress, (module, kind, label): a definition that depends on itself
// through a chain of dependencies would otherwise recurse without end.
std::set<std::tuple<const Boot*, int, std::string>>& in_progress() {
    static auto* s = new std::set<std::tuple<const Boot*, int, std::string>>;
    return *s;
}

// Hands the failure held by `frame` to the frame below it (replacing nothing there).
void pass_on(const PMIException& frame) {
    const ExceptionType* e = frame.get();
    PMIException* below = frame.next_frame();
    if (e && below && static_cast<ExceptionValue>(*below) == NoException) below->set(e->copy());
}
}  // namespace

uint32_t BootKeyOps::hash(char* key) {
    return Boot::hash(key);
}
int BootKeyOps::cmp(void* a, void* b) {
    return Boot::equal(a, b);
}
uint32_t Boot::hash(const char* key) {
    return strhash(key);
}
int Boot::equal(void* a, void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0 ? 0 : 1;
}

charBoot_hash& Boot::_hash() {
    static charBoot_hash* h = new charBoot_hash;
    return *h;
}

Boot* Boot::find_module(const char* document) {
    return document ? _hash().fetch(const_cast<char*>(document)) : nullptr;
}

Boot::Boot(const DefinitionDesc& def, const ImportDesc* imports, const OIDDesc* oids,
           const AttrDesc* attrs, const ActionDesc* actions, const NBDesc* nbs,
           const PackageDesc* packages, const OCDesc* classes)
    : def_(&def),
      imports_(imports),
      oids_(oids),
      attrs_(attrs),
      actions_(actions),
      nbs_(nbs),
      packages_(packages),
      classes_(classes) {
    _hash().store(const_cast<char*>(def.name), this);
}

Boot::~Boot() {
    char* key = const_cast<char*>(def_->name);
    if (_hash().fetch(key) == this) _hash().destroy(key);
}

void Boot::strap_error(Boot*, const char* label) {
    registry_debug().print("Boot::strap_error -- '%s'\n", label);
}

bool Boot::_retrieve(const char* label, GlobalRegistry*& value, RegistryType type, CheckFn check) {
    charArray name;
    auto attempt = [&](auto&& fn) -> int {  // 1 found, 0 not here, -1 stop
        PMIException frame;
        bool ok = fn();
        if (ok) return 1;
        ExceptionValue v = frame;
        if (v == NoException || v == InvalidXValue) return 0;
        pass_on(frame);
        return -1;
    };
    auto guarded_check = [&](Boot* m, const char* doc) -> int {
        auto key = std::make_tuple(static_cast<const Boot*>(m), static_cast<int>(type),
                                   std::string(label));
        if (in_progress().count(key)) return 0;  // re-entry: not resolvable from here
        if (!GlobalRegistry::get_name(doc, label, name)) return 0;
        in_progress().insert(key);
        int r = attempt([&] { return (m->*check)(label, &name[0], type, value); });
        in_progress().erase(key);
        return r;
    };
    auto lookup = [&](const char* doc) -> int {
        if (!GlobalRegistry::get_name(doc, label, name)) return 0;
        return attempt([&] { return GlobalRegistry::retrieve(&name[0], value, type); });
    };
    int r = lookup(def_->name);
    if (r == 0) r = guarded_check(this, def_->name);
    for (const ImportDesc* d = imports_; r == 0 && d && d->name; ++d) {
        r = lookup(d->name);
        if (r != 0) break;
        if (Boot* m = find_module(d->name)) r = guarded_check(m, d->name);
    }
    if (r == 1) return true;
    if (r < 0) return false;
    registry_debug().print("Boot::_retrieve: %s [%d] invalid\n", label, static_cast<int>(type));
    return reg_fail(new InvalidX);
}

bool Boot::check(const char* label, char* name, RegistryType type, GlobalRegistry*& value) {
    auto scan = [&](auto* table, auto get_label) -> long {
        if (!table) return -1;
        for (long i = 0; get_label(table[i]); ++i)
            if (std::strcmp(get_label(table[i]), label) == 0) return i;
        return -1;
    };
    long i = -1;
    bool ok = false;
    const char* boot_expr = "";
    switch (type) {
        case R_OID:
            i = scan(oids_, [](const OIDDesc& d) { return d.label; });
            if (i >= 0) ok = boot_oid(i, label, oids_[i].value);
            boot_expr = "boot_oid(i, name, dp->value) == OK";
            break;
        case R_ATTR:
            i = scan(attrs_, [](const AttrDesc& d) { return d.label; });
            if (i >= 0) ok = boot_attr(i, label);
            boot_expr = "boot_attr(i, name) == OK";
            break;
        case R_ACTION:
            i = scan(actions_, [](const ActionDesc& d) { return d.label; });
            if (i >= 0) ok = boot_action(i, label);
            boot_expr = "boot_action(i, name) == OK";
            break;
        case R_NB:
            i = scan(nbs_, [](const NBDesc& d) { return d.label; });
            if (i >= 0) ok = boot_nb(i, label);
            boot_expr = "boot_nb(i, name) == OK";
            break;
        case R_PACKAGE:
            i = scan(packages_, [](const PackageDesc& d) { return d.label; });
            if (i >= 0) ok = boot_package(i, label);
            boot_expr = "boot_package(i, name) == OK";
            break;
        case R_OC:
            i = scan(classes_, [](const OCDesc& d) { return d.label; });
            if (i >= 0) ok = boot_class(i, label);
            boot_expr = "boot_class(i, name) == OK";
            break;
        default:
            break;
    }
    if (i < 0) return reg_fail(new InvalidX);
    if (!ok) return BOOT_FAIL(boot_expr);
    if (!GlobalRegistry::retrieve(name, value, type))
        return BOOT_FAIL(type == R_OID
                             ? "GlobalRegistry::retrieve(&rname[0], value, type) == OK"
                             : "GlobalRegistry::retrieve(&rname[0], (GlobalRegistry *&)value, "
                               "type) == OK");
    return true;
}

bool Boot::check_oid(const char* l, char* n, RegistryType t, GlobalRegistry*& v) {
    return check(l, n, t, v);
}
bool Boot::check_attr(const char* l, char* n, RegistryType t, GlobalRegistry*& v) {
    return check(l, n, t, v);
}
bool Boot::check_action(const char* l, char* n, RegistryType t, GlobalRegistry*& v) {
    return check(l, n, t, v);
}
bool Boot::check_nb(const char* l, char* n, RegistryType t, GlobalRegistry*& v) {
    return check(l, n, t, v);
}
bool Boot::check_package(const char* l, char* n, RegistryType t, GlobalRegistry*& v) {
    return check(l, n, t, v);
}
bool Boot::check_oc(const char* l, char* n, RegistryType t, GlobalRegistry*& v) {
    return check(l, n, t, v);
}

Boot::CheckFn Boot::check_of(RegistryType type) {
    switch (type) {
        case R_OID:
            return &Boot::check_oid;
        case R_ATTR:
            return &Boot::check_attr;
        case R_ACTION:
            return &Boot::check_action;
        case R_NB:
            return &Boot::check_nb;
        case R_PACKAGE:
            return &Boot::check_package;
        default:
            return &Boot::check_oc;
    }
}

namespace {
template <class T>
bool typed(Boot& m, const char* label, T*& value, RegistryType type, Boot::CheckFn check) {
    GlobalRegistry* e = nullptr;
    if (!m._retrieve(label, e, type, check)) return false;
    value = static_cast<T*>(e);
    return true;
}
}  // namespace

bool Boot::retrieve(const char* label, OIDRegistry*& v) {
    return typed(*this, label, v, R_OID, check_of(R_OID));
}
bool Boot::retrieve(const char* label, AttributeRegistry*& v) {
    return typed(*this, label, v, R_ATTR, check_of(R_ATTR));
}
bool Boot::retrieve(const char* label, ActionRegistry*& v) {
    return typed(*this, label, v, R_ACTION, check_of(R_ACTION));
}
bool Boot::retrieve(const char* label, NBRegistry*& v) {
    return typed(*this, label, v, R_NB, check_of(R_NB));
}
bool Boot::retrieve(const char* label, PackageRegistry*& v) {
    return typed(*this, label, v, R_PACKAGE, check_of(R_PACKAGE));
}
bool Boot::retrieve(const char* label, OCRegistry*& v) {
    return typed(*this, label, v, R_OC, check_of(R_OC));
}

bool Boot::retrieve(const char* label, PackageRegistryHandle*& value) {
    PackageRegistry* pr = nullptr;
    if (!retrieve(label, pr)) return false;
    auto* h = new (std::nothrow) PackageRegistryHandle(pr, 0);
    if (!h) return BOOT_FAIL("value = new Handle(PackageRegistry)(pr)");
    value = h;
    return true;
}

bool Boot::retrieve(const char* label, OCRegistryHandle*& value) {
    OCRegistry* ocr = nullptr;
    if (!retrieve(label, ocr)) return false;
    auto* h = new (std::nothrow) OCRegistryHandle(ocr, 0);
    if (!h) return BOOT_FAIL("value = new Handle(OCRegistry)(ocr)");
    value = h;
    return true;
}

// ---------------------------------------------------------------------------
// The walk

void Boot::strap_module(Boot* m) {
    Debug& d = registry_debug();
    d.print("Bootstrap: %s\n", m->def_->name);
    // One label: look it up (which boots it from this module when needed), else boot the
    // record directly. A label that cannot be registered leaves its failure current for
    // the step; one that is registered in the end leaves none.
    auto one = [&](const char* label, auto&& look, auto&& direct) {
        PMIException frame;
        bool ok = look();
        if (!ok) {
            frame.set(nullptr);
            ok = direct();
        }
        if (ok) {
            frame.set(nullptr);
            return;
        }
        strap_error(m, label);
        const ExceptionType* e = frame.get();
        PMIException* below = frame.next_frame();
        if (below) below->set(e ? e->copy() : new InvalidX);
    };
    for (uint32_t i = 0; m->oids_ && m->oids_[i].label; ++i) {
        const OIDDesc& r = m->oids_[i];
        OIDRegistry* e = nullptr;
        one(
            r.label, [&] { return m->retrieve(r.label, e); },
            [&] { return m->boot_oid(i, r.label, r.value); });
    }
    for (uint32_t i = 0; m->attrs_ && m->attrs_[i].label; ++i) {
        const char* l = m->attrs_[i].label;
        AttributeRegistry* e = nullptr;
        one(
            l, [&] { return m->retrieve(l, e); }, [&] { return m->boot_attr(i, l); });
    }
    for (uint32_t i = 0; m->actions_ && m->actions_[i].label; ++i) {
        const char* l = m->actions_[i].label;
        ActionRegistry* e = nullptr;
        one(
            l, [&] { return m->retrieve(l, e); }, [&] { return m->boot_action(i, l); });
    }
    for (uint32_t i = 0; m->packages_ && m->packages_[i].label; ++i) {
        const char* l = m->packages_[i].label;
        PackageRegistry* e = nullptr;
        one(
            l, [&] { return m->retrieve(l, e); }, [&] { return m->boot_package(i, l); });
    }
    for (uint32_t i = 0; m->classes_ && m->classes_[i].label; ++i) {
        const char* l = m->classes_[i].label;
        d.print("%s: Object Class '%s'\n", m->def_->name, l);
        OCRegistry* e = nullptr;
        one(
            l, [&] { return m->retrieve(l, e); }, [&] { return m->boot_class(i, l); });
    }
    for (uint32_t i = 0; m->nbs_ && m->nbs_[i].label; ++i) {
        const char* l = m->nbs_[i].label;
        NBRegistry* e = nullptr;
        one(
            l, [&] { return m->retrieve(l, e); }, [&] { return m->boot_nb(i, l); });
    }
}

void Boot::strap() {
    charBoot_hash& h = _hash();
    h.iterate();
    char* key;
    Boot* m;
    while (h.next(key, m)) strap_module(m);
}

// ---------------------------------------------------------------------------
// Object-bootstrap list

ObjConfQueue* ObjConf::list = nullptr;

ObjConf::ObjConf(InitFn func) : func(func) {
    if (!list) list = new ObjConfQueue;
    list->enq(this);
}

ObjConf::~ObjConf() {
    if (list && next) list->exq(this);
}

bool ObjConf::run() {
    if (!list) return true;
    for (ObjConf* obj = list->fiq(); obj;) {
        ObjConf* succ = list->niq(obj);
        obj->result = obj->func ? obj->func() : nullptr;
        if (!obj->result) {
            if (cur_except == NoException)
                reg_fail(new InvalidX("Failed \"obj->func()\" in %s line %d", kSource, __LINE__));
            return false;
        }
        obj = succ;
    }
    return true;
}

bool Boot::is_module(const void* p) {
    if (!p) return false;
    struct Search {
        const void* p;
        bool found;
    } st{p, false};
    _hash().traverse(
        +[](char*, Boot* m, void* arg) -> bool {
            auto* s = static_cast<Search*>(arg);
            if (static_cast<const void*>(m) == s->p) s->found = true;
            return !s->found;
        },
        &st);
    return st.found;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef BOOT_FAIL
