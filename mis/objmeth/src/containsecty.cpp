// Containment and instance secretaries with their defaults, and the registries of
// secretary and class-object factories.
#include "mis/ContainSecty.h"

#include <new>

#include "mis/ObjMethMOI.h"
#include "pmi/PMIException.h"

namespace {

// Provides the default behaviour of containment and instance secretaries and keeps the tables in
// which factories are found by object identifier. A registry object enters itself when constructed
// and removes itself when destroyed, so it must live as long as its factory is to be found; the
// tables hold plain pointers and own nothing. Secretary factories are keyed by one identifier,
// class-object factories by the pair that oid_impl_key joins. compose_body asks for such a pair
// when it makes a class object.
std::string oid_bytes(const Oid& oid) {
    return std::string(oid_key(oid));
}

template <class T>
using Table = std::unordered_map<std::string, T*>;

// The tables are made by the first registration and kept for the process.
template <class T>
Table<T>*& table() {
    // Each entry type has its own table pointer. It starts as null without any code having to run,
    // so static objects in other source files can register at any point of program start.
    static Table<T>* t = nullptr;
    return t;
}

// A second registration under the same key replaces the pointer to the first one.
template <class T>
void enter(const std::string& key, T* entry) {
    if (!table<T>()) table<T>() = new (std::nothrow) Table<T>;
    if (!table<T>()) {
        om_fail(new ProcessFailX);
        return;
    }
    (*table<T>())[key] = entry;
}

template <class T>
void leave(const std::string& key, T* entry) {
    if (!table<T>()) return;
    auto it = table<T>()->find(key);
    // A later registration under the same key stays.
    if (it != table<T>()->end() && it->second == entry) table<T>()->erase(it);
}

// Answers null both for an unknown key and when nothing of this type has been registered yet.
template <class T>
T* lookup(const std::string& key) {
    if (!table<T>()) return nullptr;
    auto it = table<T>()->find(key);
    return it == table<T>()->end() ? nullptr : it->second;
}

}  // namespace

// Puts the length before the bytes of each identifier, so different pairs cannot run together.
// Without lengths, ab with c and a with bc would both give abc; the lengths 2, 1 and 1, 2 keep
// them apart.
std::string oid_impl_key(const Oid& cls, const Oid& impl) {
    std::string k;
    auto add = [&k](const Oid& o) {
        std::string b = oid_bytes(o);
        uint32_t n = static_cast<uint32_t>(b.size());
        k.append(reinterpret_cast<const char*>(&n), sizeof n);
        k += b;
    };
    add(cls);
    add(impl);
    return k;
}

// ---------------------------------------------------------------------------
// Containment secretaries

ContainSecty::ContainSecty(ObjMethMOI& moi, const Oid& impl)
    : OmSecty(moi, impl, POBJ_TYPE_CONTAIN_SECTY) {}

bool ContainSecty::lookup_probe() {
    return false;
}

// The default knows no children: it calls back once with the name asked for and a NoSuchOI error.
// The data lives on the stack, so it is valid only during the callback.
void ContainSecty::rule_lookup_child(const Asn1Value& ava, const Callback& done) {
    LookupData ld;
    ld.type = LOOKUP_ERROR;
    ld.ava = ava;
    ld.error = MessType::NoSuchOI;
    done.exec(&ld);
}

// Ends the enumeration at once without delivering a child; this is a normal end, not an error.
void ContainSecty::rule_lookup_children(const Callback& done) {
    LookupData ld;
    ld.type = LOOKUP_DONE;
    done.exec(&ld);
}

// Accepts the child without recording it, so the default lookups above still do not find it.
bool ContainSecty::add_child(const Asn1Value&, const Oid&, LocalMOI*, const Asn1Value&, char,
                             LookupData&) {
    return true;
}

bool ContainSecty::delete_child(const Asn1Value&, LocalMOI*, const Asn1Value&, char) {
    return true;
}

void ContainSecty::release(bool) {}

// ---------------------------------------------------------------------------
// Instance secretaries

InstanceSecty::InstanceSecty(ObjMethMOC& c, const Oid& i, std::vector<uint32_t> indices)
    : cls(c), impl(i), attr_indices(std::move(indices)) {}

InstanceSecty::~InstanceSecty() = default;

// Returns null without filling in the lookup data; renew_instance does the same.
ObjMethMOI* InstanceSecty::new_instance(const ObjMethCreate&, LookupData&) {
    return nullptr;
}
ObjMethMOI* InstanceSecty::renew_instance(const Asn1Value&, const Puid&, LookupData&) {
    return nullptr;
}
bool InstanceSecty::delete_instance(LocalMOI*, DeleteReqXact*, DeleteType) {
    return true;
}
// Answers true but leaves the value untouched, so a caller cannot take true to mean that a name
// was supplied.
bool InstanceSecty::auto_sup_oi(CreateReqXact*, Asn1Value&) {
    return true;
}
bool InstanceSecty::auto_name(CreateReqXact*, Asn1Value&) {
    return true;
}
bool InstanceSecty::lastchance_package(CreateReqParams*, uint32_t) {
    return false;
}
bool InstanceSecty::lastchance_nb(CreateReqParams*, const NameBindingInfo&) {
    return true;
}
bool InstanceSecty::lastchance_attr(CreateReqParams*, uint32_t, Asn1Value&) {
    return false;
}

// ---------------------------------------------------------------------------
// Registries

ContainSectyRegistry::ContainSectyRegistry(const Oid& impl, Factory f, bool shared)
    : oid(impl), factory(f), shared(shared) {
    // The key is built from the stored identifier, and the destructor uses the same one to find
    // the entry again.
    enter(oid_bytes(oid), this);
}
ContainSectyRegistry::~ContainSectyRegistry() {
    leave(oid_bytes(oid), this);
}
ContainSectyRegistry* ContainSectyRegistry::find(const Oid& impl) {
    return lookup<ContainSectyRegistry>(oid_bytes(impl));
}

InstanceSectyRegistry::InstanceSectyRegistry(const Oid& impl, Factory f,
                                             const InstanceSectyInfoMap* m)
    : oid(impl), factory(f), map(m) {
    enter(oid_bytes(oid), this);
}
InstanceSectyRegistry::~InstanceSectyRegistry() {
    leave(oid_bytes(oid), this);
}
InstanceSectyRegistry* InstanceSectyRegistry::find(const Oid& impl) {
    return lookup<InstanceSectyRegistry>(oid_bytes(impl));
}

// A null function is replaced by new_impl, so compose_body can call compose without a test.
OMSectyRegistry::OMSectyRegistry(const Oid& c, const Oid& i, ComposeFn fn)
    : cls(c), impl(i), compose(fn ? fn : &new_impl) {
    enter(oid_impl_key(cls, impl), this);
}
OMSectyRegistry::~OMSectyRegistry() {
    leave(oid_impl_key(cls, impl), this);
}
OMSectyRegistry* OMSectyRegistry::find(const Oid& c, const Oid& i) {
    return lookup<OMSectyRegistry>(oid_impl_key(c, i));
}

// Gives null for every failure and drops an error reported during construction; compose_body then
// reports ResourceLimX in its place.
ObjMethMOC* OMSectyRegistry::new_impl(const ObjMethMOCArgs& args) {
    PMIException frame;
    ObjMethMOC* c = new (std::nothrow) ObjMethMOC(args);
    // The constructor may report an error although memory was obtained, so the object is deleted
    // too.
    if (static_cast<ExceptionValue>(frame) != NoException) {
        delete c;
        frame.set(nullptr);
        return nullptr;
    }
    return c;
}
