// ANY DEFINED BY resolvers, the per-thread ANY DEFINED BY contexts and the OID-name hooks.
#include "pmi/Asn1Registry.h"

#include <new>

#include "asn1type_internal.h"
#include "pmi/HashTable.h"

namespace {

// Entries are both key and value: the key is the pair of names.
struct AnyRegisterKeyOps {
    static uint32_t hash(AnyRegister* k) {
        return static_cast<uint32_t>(DataUnit::hash(&k->any_name) +
                                     DataUnit::hash(&k->defining_name));
    }
    static int cmp(void* a, void* b) {
        auto* x = static_cast<AnyRegister*>(a);
        auto* y = static_cast<AnyRegister*>(b);
        return x->any_name == y->any_name && x->defining_name == y->defining_name ? 0 : 1;
    }
};

void delete_entry(void* p) {
    delete static_cast<AnyRegister*>(p);
}

VX_DECLARE_HASH(AnyRegisterAnyRegister_hash, AnyRegister, AnyRegister, AnyRegisterKeyOps);

AnyRegisterAnyRegister_hash* g_any_table = nullptr;

AnyRegister* fetch(const DataUnit& any, const DataUnit& defining) {
    AnyRegister key(any, defining, nullptr);
    return g_any_table->fetch(&key);
}

// The calling thread's queue of open contexts; deleted when the thread ends.
struct ContextQueueHolder {
    AnyContextQueue* q = nullptr;
    ~ContextQueueHolder() { delete q; }
};
thread_local ContextQueueHolder t_contexts;

}  // namespace

bool Asn1Type::register_any_handler(const DataUnit& any_name, const DataUnit& defining_name,
                                    Asn1AnyResolver resolver) {
    if (!g_any_table) {
        g_any_table = new (std::nothrow) AnyRegisterAnyRegister_hash(nullptr, &delete_entry);
        if (!g_any_table) asn1t::reslim();
    }
    if (fetch(any_name, defining_name)) return false;
    auto* e = new (std::nothrow) AnyRegister(any_name.copy(), defining_name.copy(), resolver);
    if (!e) asn1t::reslim();
    g_any_table->store(e, e);
    return true;
}

bool Asn1Type::unregister_any_handler(const DataUnit& any_name, const DataUnit& defining_name,
                                      Asn1AnyResolver) {
    if (!g_any_table) return false;
    AnyRegister key(any_name, defining_name, nullptr);
    if (!g_any_table->fetch(&key)) return false;
    g_any_table->destroy(&key);
    return true;
}

Asn1Type Asn1Type::lookup_type(const DataUnit& any_name, const DataUnit& defining_name,
                               const Asn1Value& defining_value) {
    if (!g_any_table) return Asn1Type();
    if (AnyRegister* e = fetch(any_name, defining_name)) {
        Asn1Type t = e->resolver(any_name, defining_name, defining_value);
        if (t) return t;
    }
    if (AnyRegister* e = fetch(DataUnit(), defining_name)) {
        Asn1Type t = e->resolver(any_name, defining_name, defining_value);
        if (t) return t;
    }
    if (AnyRegister* e = fetch(DataUnit(), DataUnit()))
        return e->resolver(any_name, defining_name, defining_value);
    return Asn1Type();
}

void asn1_type_hash_cleanup() {
    if (g_any_table) g_any_table->clear();
}

// ---------------------------------------------------------------------------
// Contexts

AnyContext::AnyContext(Asn1ValueArray& v, const Asn1ElementArray& e) : values(v), elements(e) {
    if (!t_contexts.q) {
        t_contexts.q = new (std::nothrow) AnyContextQueue;
        if (!t_contexts.q) asn1t::reslim();
    }
    t_contexts.q->prq(this);
}

AnyContext::~AnyContext() {
    if (t_contexts.q && next) t_contexts.q->exq(this);
}

AnyContextQueue* _any_context() {
    return t_contexts.q;
}

// ---------------------------------------------------------------------------
// OID names

OidNameRegistry::NameToOid OidNameRegistry::reg_n2o = nullptr;
OidNameRegistry::OidToName OidNameRegistry::reg_o2n = nullptr;

void OidNameRegistry::register_n2o(NameToOid fn) {
    reg_n2o = fn;
}
void OidNameRegistry::register_o2n(OidToName fn) {
    reg_o2n = fn;
}

bool OidNameRegistry::find_oid_by_name(const DataUnit& name, Oid& oid) {
    return reg_n2o ? reg_n2o(name, oid) : false;
}

bool OidNameRegistry::find_name_by_oid(const Oid& oid, DataUnit& name) {
    return reg_o2n ? reg_o2n(oid, name) : false;
}

bool OidNameRegistry::find_oid_by_name_nomultiple(const DataUnit& name, Oid& oid) {
    try {
        find_oid_by_name(name, oid);
    } catch (ExceptionType* e) {
        if (e->type() != MultiplyDefinedXValue && e->type() != NoException) throw;
        delete e;
        oid = Oid();
    }
    return true;
}
