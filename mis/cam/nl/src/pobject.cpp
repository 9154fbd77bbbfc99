// Persistent objects: identities, publication, handles, ports and factories.
#include "mis/Pobject.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pmi/Debug.h"
#include "pmi/DebugCommand.h"
#include "pmi/PMIException.h"
#include "pmi/PointerTable.h"
#include "pmi/Recycled.h"
#include "pmi/VXAssert.h"

Debug pobjimpl_trace("pobjimpl_trace", 0, stdout);
Debug pobjimpl_debug("pobjimpl_debug", 0, stderr);
Debug pobjimpl_error("pobjimpl_error", 0, stderr);
Debug pobj_error("pobj_error", 0, stderr);
Debug pobj_trace("pobj_trace", 0, stdout);

namespace {

// Ties each counter's name to its position. The "a_" positions go up in constructors and down in
// destructors, while the "t_" ones just rise. The code counts by the same POBJ_ constants, so a
// new position needs its constant, its row and room within POBJ_NCOUNTERS.
const PstatTmpl kPobjTmpl[] = {
    {"a_object", "Active objects", POBJ_A_OBJECT},
    {"a_puid", "Active puids", POBJ_A_PUID},
    {"a_objmsg", "Active messages", POBJ_A_OBJMSG},
    {"a_objhandle", "Active object handles", POBJ_A_OBJHANDLE},
    {"a_objport", "Active object ports", POBJ_A_OBJPORT},
    {"t_object", "Total objects", POBJ_T_OBJECT},
    {"t_puid", "Total puids", POBJ_T_PUID},
    {"t_objmsg", "Total messages", POBJ_T_OBJMSG},
    {"t_objhandle", "Total object handles", POBJ_T_OBJHANDLE},
    {"t_objport", "Total object ports", POBJ_T_OBJPORT},
    {"obj_new", "Object new operation", POBJ_OBJ_NEW},
    {"obj_delete", "Object delete operation", POBJ_OBJ_DELETE},
    {"puid_new", "Puid new operation", POBJ_PUID_NEW},
    {"puid_delete", "Puid delete operation", POBJ_PUID_DELETE},
    {"new_unknown", "Unknown new requests", POBJ_NEW_UNKNOWN},
};

// The record's counters, one array in position order, found once: every identity,
// handle and object a request makes is counted here, several dozen times a request.
std::atomic<unsigned long>* counters() {
    // Initialised once, even with several threads. The pointer stays good because pobject_stats
    // never frees its record.
    static std::atomic<unsigned long>* const c = pobject_stats().counters();
    return c;
}
void up(unsigned long active, unsigned long total) {
    // Two separate atomic steps, so a reader in between can see the active count raised before the
    // total.
    std::atomic<unsigned long>* c = counters();
    ++c[active];
    ++c[total];
}
void down(unsigned long active) {
    --counters()[active];
}

// The published table holds each published object's own handle (a PobjHandleImpl made
// by publish) and finds it by the identity the handle carries, so that an entry is one
// pointer in the table's array: no key or node of its own per object. It is looked up by
// views of identities (every child a scope passes is looked up).
PuidView id_view(PobjHandle* h) {
    // Both casts are unchecked: whatever enters the table must be a PobjHandleImpl whose identity
    // is a PuidImpl. publish keeps to this by inserting only handles from
    // PobjHandleImpl::new_handle.
    return pobj_view(static_cast<const PuidImpl&>(static_cast<PobjHandleImpl*>(h)->puid()));
}
// Passed to the table wherever an entry goes in or out. It must agree with the hash that
// published_of searches by, or entries could not be found again.
size_t hash_of(PobjHandle* h) {
    return pobj_view_hash(id_view(h));
}
using PublishedTable = PointerTable<PobjHandle>;
// The published handle of an identity; null when none.
PobjHandle* published_of(const PublishedTable& t, const PuidView& v) {
    return t.find(pobj_view_hash(v), [&](PobjHandle* h) { return pobj_view_equal(v, id_view(h)); });
}

// Process-wide tables, never freed (objects may outlive static destruction).
PublishedTable* published_table = nullptr;
// Records of paged-out objects by the octets of their identity alone; unlike the published table,
// the type code is not part of the key.
std::unordered_map<std::string, void*>* context_table = nullptr;
// Factories by type code. The maps hold bare pointers, and the elements take themselves out when
// they are destroyed.
std::unordered_map<uint32_t, PobjectFuncElem*>* object_factories = nullptr;
std::unordered_map<uint32_t, PuidFuncElem*>* puid_factories = nullptr;
PobjPageInFn page_in_fn = nullptr;
// Has a meaning only while `finder` is set.
uint32_t finder_type = 0;
PobjFindFn finder = nullptr;
// One counter for identities of any type, so two types never get the same serial in a row: if one
// takes 1, the next takes 2.
uint32_t default_serial = 1;

}  // namespace

std::string pobj_key(const Puid& p) {
    DataUnit v = p.value();
    // The type goes first, in the machine's own byte order, so the key suits tables in memory and
    // not storage. Type 5 with an 8-octet value gives 12 octets; an empty value gives the 4 of the
    // type.
    std::string k(4 + v.size(), '\0');
    uint32_t t = p.type();
    std::memcpy(k.data(), &t, 4);
    if (v.size()) std::memcpy(k.data() + 4, static_cast<const unsigned char*>(v), v.size());
    return k;
}

size_t pobj_view_hash(const PuidView& v) {
    if (v.bytes && v.len == 8) {
        // The usual identity (type and serial, 8 octets): its octets as one number,
        // mixed (splitmix64's finish), for a fraction of the cost of hashing bytes.
        uint64_t x;
        // Copied rather than read through a cast pointer, as the octets need not be aligned.
        std::memcpy(&x, v.bytes, 8);
        // The type is mixed in, so the same octets under two types normally land apart.
        x ^= uint64_t(v.type) * 0x9e3779b97f4a7c15ull;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        return size_t(x ^ (x >> 31));
    }
    // Other lengths take the general string hash; null bytes are treated as empty whatever the
    // length says.
    size_t h = std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(v.bytes), v.bytes ? v.len : 0));
    return h ^ (size_t(v.type) * 0x9e3779b97f4a7c15ull);
}

bool pobj_view_equal(const PuidView& a, const PuidView& b) {
    if (a.type != b.type || a.len != b.len) return false;
    // Empty values are equal without a call to memcmp, since their pointers may be null.
    return a.len == 0 || std::memcmp(a.bytes, b.bytes, a.len) == 0;
}

std::string pobj_bytes(const DataUnit& v) {
    // Built with an explicit length, so zero octets inside the identity are kept.
    return v.size()
               ? std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(v)),
                             v.size())
               : std::string();
}

// Gives an object its identity and publishes it, in that order because publish refuses an object
// without one. If publishing fails the object keeps the identity, and a second setpuid on a
// PobjectImpl is refused.
bool pobj_take_identity(Pobject& obj, const Puid& puid) {
    if (!puid.value().size()) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    if (!obj.setpuid(puid)) {
        pobj_raise(new InvalidX("Failed \"setpuid(puid)\" in %s line %d", __FILE__, __LINE__));
        return false;
    }
    if (!obj.publish()) {
        // PobjectImpl::publish has already raised its own reason by now, and pobj_raise keeps the
        // first one, so this text is seen only when publish gave none.
        pobj_raise(new InvalidX("Failed \"publish()\" in %s line %d", __FILE__, __LINE__));
        return false;
    }
    return true;
}

// Answers a statistics query by storing a pointer to the record, not a copy, so the record must
// outlive the query's argument.
void pobj_stats_answer(Pstatistic& rec, void* arg) {
    auto* a = static_cast<DbgStatsArgv*>(arg);
    if (!a) return;
    a->found = 1;
    a->stat = &rec;
}

bool pobj_stats_node(CallbackFunc handler, const char* name) {
    DbgStatsNode* node = nullptr;
    if (!DbgStatsNode::new_node(handler, DataUnit(name), node)) {
        pobj_raise(
            new InvalidX("Failed \"DbgStatsNode::new_node(handler, \"%s\", node)\" in %s line %d",
                         name, __FILE__, __LINE__));
        return false;
    }
    // Checked apart from the call's result, so that success with a null node is a failure too.
    if (!node) {
        pobj_raise(new InvalidX("Failed \"node\" in %s line %d", __FILE__, __LINE__));
        return false;
    }
    return true;
}

Pstatistic& pobject_stats() {
    // Kept on the heap and never freed, because objects destroyed late in the process still count
    // themselves down here.
    static Pstatistic* s = new Pstatistic("PobjectStats", "", kPobjTmpl, POBJ_NCOUNTERS);
    return *s;
}

// Takes over `e`: it goes either into the top frame or away. The first exception wins, so a helper
// can raise the precise reason and its caller a general one without losing the first.
void pobj_raise(ExceptionType* e) {
    PMIException* top = PMIException::top();
    if (static_cast<ExceptionValue>(*top) != NoException) {
        delete e;
        return;
    }
    top->set(e);
}

// Hands the exception of an inner frame to the one below it. It is copied because `frame` still
// holds the original. Nothing happens without an exception or a lower frame, and an exception
// already there is kept.
void pobj_reraise(const PMIException& frame) {
    const ExceptionType* e = frame.get();
    PMIException* below = frame.next_frame();
    if (!e || !below) return;
    if (static_cast<ExceptionValue>(*below) == NoException) below->set(e->copy());
}

// ---------------------------------------------------------------------------
// Identities

Puid::Puid() {
    up(POBJ_A_PUID, POBJ_T_PUID);
}
// Written out so that copies are counted as well; the destructor counts down for them, and the
// active count would otherwise drift.
Puid::Puid(const Puid&) {
    up(POBJ_A_PUID, POBJ_T_PUID);
}
Puid::~Puid() {
    down(POBJ_A_PUID);
}

bool Puid::operator==(const Puid& other) const {
    // equiv answers 0 for a match and not true, hence the comparison with 0.
    return type() == other.type() && equiv(other) == 0;
}

// The type is left out, so equal octets under two types hash alike and the comparison has to tell
// them apart. Equal identities still have equal hashes.
uint32_t Puid::hash(const Puid* p) {
    DataUnit v = p->value();
    return static_cast<uint32_t>(DataUnit::hash(&v));
}

// For tables that compare through void pointers. A null on either side, or both, counts as
// different. PuidImpl's equiv gives just 0 or 1, so the result cannot be used for sorting.
int Puid::cmp(void* a, void* b) {
    if (!a || !b) return 1;
    return static_cast<Puid*>(a)->equiv(*static_cast<Puid*>(b));
}

void Puid_delete(void* p) {
    delete static_cast<Puid*>(p);
}

int PuidImpl::equiv(const Puid& other) const {
    if (type_ != other.type()) return 1;
    return value_ == other.value() ? 0 : 1;
}

Puid& PuidImpl::operator=(const Puid& o) {
    value_ = o.value();
    type_ = o.type();
    return *this;
}

DataUnit PuidImpl::make_bytes(uint32_t type, uint32_t serial) {
    // Shifted out octet by octet, so the layout is the same on any machine: type 7001 (0x1B59)
    // with serial 1 gives 00 00 1B 59 00 00 00 01.
    unsigned char b[8] = {
        static_cast<unsigned char>(type >> 24),   static_cast<unsigned char>(type >> 16),
        static_cast<unsigned char>(type >> 8),    static_cast<unsigned char>(type),
        static_cast<unsigned char>(serial >> 24), static_cast<unsigned char>(serial >> 16),
        static_cast<unsigned char>(serial >> 8),  static_cast<unsigned char>(serial)};
    return DataUnit(8, b);
}

PuidImpl PuidImpl::new_puid(Pobject*, unsigned long type) {
    uint32_t serial = default_serial++;
    return PuidImpl(make_bytes(static_cast<uint32_t>(type), serial), static_cast<uint32_t>(type));
}

// Asks the factory registered for the type and otherwise falls back to the default generator.
// Before any factory exists only new_unknown is counted; after that a miss counts both puid_new
// and new_unknown.
PuidImpl Puid::new_puid(Pobject* obj, unsigned long type) {
    if (!puid_factories) {
        ++pobject_stats().counter(POBJ_NEW_UNKNOWN);
        return PuidImpl::new_puid(obj, type);
    }
    ++pobject_stats().counter(POBJ_PUID_NEW);
    auto it = puid_factories->find(static_cast<uint32_t>(type));
    if (it == puid_factories->end()) {
        ++pobject_stats().counter(POBJ_NEW_UNKNOWN);
        return PuidImpl::new_puid(obj, type);
    }
    return it->second->make(obj, type);
}

// ---------------------------------------------------------------------------
// Objects

Pobject::Pobject(unsigned long) {
    up(POBJ_A_OBJECT, POBJ_T_OBJECT);
}
Pobject::~Pobject() {
    down(POBJ_A_OBJECT);
}

// Unlike identities, objects have no default maker: an unknown type returns an untouched
// PobjCreateData, and the caller has to look at its status.
PobjCreateData Pobject::new_object(unsigned long type, DataUnit& arg) {
    if (!object_factories) {
        ++pobject_stats().counter(POBJ_NEW_UNKNOWN);
        return PobjCreateData();
    }
    ++pobject_stats().counter(POBJ_OBJ_NEW);
    auto it = object_factories->find(static_cast<uint32_t>(type));
    if (it == object_factories->end()) {
        ++pobject_stats().counter(POBJ_NEW_UNKNOWN);
        return PobjCreateData();
    }
    return it->second->make(type, arg);
}

PobjDeleteData Pobject::delete_object(const Puid& puid) {
    // Counts requests, so one that finds no object is counted as well.
    ++pobject_stats().counter(POBJ_OBJ_DELETE);
    return PobjectImpl::delete_object(puid);
}

PobjectImpl::PobjectImpl(unsigned long type)
    : Pobject(type),
      type_(static_cast<uint32_t>(type)),
      _port(nullptr),
      _published(0),
      _handle(nullptr) {
    // The first object made creates the table. If that fails the constructor still finishes, and
    // publish then refuses for lack of the table.
    if (!published_table) {
        published_table = new (std::nothrow) PublishedTable();
        if (!published_table) pobj_raise(new ResourceLimX());
    }
}

PobjectImpl::~PobjectImpl() {
    // Must come before the object is gone, or the table would go on handing out a handle that
    // points at it.
    bool ok = unpublish();
    VX_ASSERT(ok && "unpublish()");
    delete _port;
}

bool PobjectImpl::setpuid(const Puid& p) {
    // An identity is given once, since the table finds the published handle by it. An empty one
    // counts as none, so it can still be replaced.
    if (_puid.value().size()) return false;
    _puid = p;
    return true;
}

void PobjectImpl::set_port(Pobjport* p) {
    // The object owns its port and drops the old one here. Setting the same port again must not
    // delete it, and null leaves the object without a port.
    if (p != _port) delete _port;
    _port = p;
}

Pobjport& PobjectImpl::port() {
    // Callers check has_port first, as locate does.
    VX_ASSERT(_port && "_port");
    return *_port;
}

void PobjectImpl::dispatch(const Puid&, Pobjmsg*, Pobjmsg**) {
    // Objects that receive messages override this; here the message is dropped and `reply` is left
    // as it was.
    pobjimpl_error.print("PobjectImpl::dispatch: shouldn't be called!\n");
}

bool PobjectImpl::publish() {
    if (!_puid.value().size()) {
        pobj_raise(new InvalidX("Failed \"_puid.value()\" in %s line %d", __FILE__, __LINE__));
        return false;
    }
    if (_published || _handle) {
        pobj_raise(
            new InvalidX("Failed \"!_published && !_handle\" in %s line %d", __FILE__, __LINE__));
        return false;
    }
    if (!published_table) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    // Made from the object and not from the identity: this is the entry that other handles resolve
    // through.
    _handle = PobjHandleImpl::new_handle(*this);
    if (!_handle) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    // An object published under an identity already taken replaces the entry there.
    DataUnit held;
    const PuidView id = pobj_view(_puid, held);
    // The old handle is taken out but not deleted, because the object it was made for still owns
    // it and deletes it in its own unpublish.
    if (PobjHandle* old = published_of(*published_table, id))
        published_table->erase(old, hash_of(old), &hash_of);
    if (!published_table->insert(_handle, pobj_view_hash(id), &hash_of)) {
        // The handle is cleared as well as deleted; a stale pointer would make a later publish
        // fail the check above.
        delete _handle;
        _handle = nullptr;
        pobj_raise(new ResourceLimX());
        return false;
    }
    _published = 1;
    return true;
}

bool PobjectImpl::unpublish() {
    // Success when there is nothing to do, which lets the destructor call this for an object never
    // published.
    if (!_published) return true;
    VX_ASSERT(_handle && "_handle");
    // Taken out only if the entry is still this object's own handle (an object published
    // later under the same identity replaced it).
    published_table->erase(_handle, hash_of(_handle), &hash_of);
    // Deleted after the erase, which still needs the identity in the handle to compute the hash.
    delete _handle;
    _handle = nullptr;
    _published = 0;
    return true;
}

PobjDeleteData PobjectImpl::delete_object(const Puid& puid) {
    PobjHandle* h = pobj_published(puid);
    if (h) {
        // The object's destructor unpublishes it and so deletes `h`, which must not be used
        // afterwards. An unknown identity gives the same result as a deletion.
        Pobject* o = h->obj();
        delete o;
    }
    return PobjDeleteData();
}

PobjHandle* pobj_published(const Puid& puid) {
    // The finder answers for its type alone and finally: when it returns null, the table is not
    // asked.
    if (finder && puid.type() == finder_type) return finder(puid);
    if (!published_table) return nullptr;
    DataUnit held;
    return published_of(*published_table, pobj_view(puid, held));
}

// There is room for one finder; another call replaces it, and a null function sends the type back
// to the table.
void pobj_set_finder(uint32_t type, PobjFindFn find) {
    finder_type = type;
    finder = find;
}

void pobj_set_page_in(PobjPageInFn fn) {
    page_in_fn = fn;
}

// A null record removes the entry, which the page-in side needs once the object is back for good.
// The table stores the pointer and does not free the record.
void pobj_set_paged_out(const DataUnit& id, void* record) {
    if (!context_table) context_table = new std::unordered_map<std::string, void*>();
    if (record)
        (*context_table)[pobj_bytes(id)] = record;
    else
        context_table->erase(pobj_bytes(id));
}

void* pobj_paged_out(const DataUnit& id) {
    if (!context_table) context_table = new std::unordered_map<std::string, void*>();
    auto it = context_table->find(pobj_bytes(id));
    return it == context_table->end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// Handles

PobjHandle::PobjHandle() {
    up(POBJ_A_OBJHANDLE, POBJ_T_OBJHANDLE);
}
PobjHandle::PobjHandle(const PobjHandle& o) : QueueElem(o) {
    up(POBJ_A_OBJHANDLE, POBJ_T_OBJHANDLE);
}
PobjHandle::~PobjHandle() {
    down(POBJ_A_OBJHANDLE);
}

PobjHandle* PobjHandle::new_handle(const Puid& puid) {
    return PobjHandleImpl::new_handle(puid);
}

PobjHandle* PobjHandleImpl::new_handle(const Puid& puid) {
    // Returns null when memory runs out instead of throwing; publish relies on this to raise its
    // own exception.
    return new (std::nothrow) PobjHandleImpl(puid);
}

PobjHandle* PobjHandleImpl::new_handle(Pobject& o) {
    return new (std::nothrow) PobjHandleImpl(o);
}

// Uses the stored object if there is one, then the published handle, then paging in. What a lookup
// finds is not stored, so a handle made from an identity follows it when another object is
// published under it.
Pobject* PobjHandleImpl::obj() {
    if (obj_) return obj_;
    PobjHandle* h = pobj_published(puid_);
    // If the published handle is this one, asking it again would recurse without end; obj_ is null
    // at this point.
    if (h) return h == this ? obj_ : h->obj();
    void* record = pobj_paged_out(puid_.value());
    if (!record || !page_in_fn) return nullptr;
    page_in_fn(record);
    // The page-in function is expected to publish the object, so the result is read from a second
    // lookup. If it published nothing, the answer is null.
    h = pobj_published(puid_);
    return h && h != this ? h->obj() : nullptr;
}

PobjHandle& PobjHandleImpl::operator=(const PobjHandle& o) {
    // Needed because puid() and obj() are not const; obj() may even page the object in. A non-null
    // result is stored, and from then on this handle answers with that pointer without a lookup.
    auto& other = const_cast<PobjHandle&>(o);
    puid_ = other.puid();
    obj_ = other.obj();
    return *this;
}

// ---------------------------------------------------------------------------
// Ports and messages

Pobjmsg::Pobjmsg(const unsigned long a_, const unsigned long b_)
    : a(static_cast<uint32_t>(a_)), b(static_cast<uint32_t>(b_)) {
    up(POBJ_A_OBJMSG, POBJ_T_OBJMSG);
}
Pobjmsg::~Pobjmsg() {
    down(POBJ_A_OBJMSG);
}

Pobjmsg* Pobjmsg::new_message(const unsigned long a, const unsigned long b) {
    Pobjmsg* msg = new (std::nothrow) Pobjmsg(a, b);
    // The failure is reported twice, as a null pointer and as an exception, so callers may test
    // either.
    if (!msg) pobj_raise(new InvalidX("Failed \"msg\" in %s line %d", __FILE__, __LINE__));
    return msg;
}

Pobjport::Pobjport(Pobject&) {
    up(POBJ_A_OBJPORT, POBJ_T_OBJPORT);
}
Pobjport::~Pobjport() {
    down(POBJ_A_OBJPORT);
}

Pobjport* Pobjport::new_port(Pobject& o) {
    Pobjport* p = new (std::nothrow) PobjportImpl(o);
    if (!p) pobj_raise(new ResourceLimX());
    return p;
}

// Delivers at once: the receiver's dispatch has run when this returns PORT_DONE. Without a
// receiver, `reply` is not written. The message is not deleted here.
Pobjport::PortOpStatus PobjportImpl::send(unsigned long, Puid& dest, Pobjmsg* msg,
                                          Pobjmsg** reply) {
    Pobjport* p = locate(dest);
    if (!p) return PORT_NO_OBJECT;
    // Assumes that the port found is a PobjportImpl, the kind new_port makes. The receiver is told
    // the identity of this port's owner.
    static_cast<PobjportImpl*>(p)->post(owner_.puid(), msg, reply);
    return PORT_DONE;
}

Pobjport* PobjportImpl::locate(Puid& puid) {
    PobjHandle* h = pobj_published(puid);
    if (!h) return nullptr;
    Pobject* o = h->obj();
    if (!o) return nullptr;
    // An object without a port cannot receive messages.
    auto* impl = dynamic_cast<PobjectImpl*>(o);
    // port() asserts that a port is there, so its absence is found out here. Classes not derived
    // from PobjectImpl skip the test and are asked directly.
    if (impl && !impl->has_port()) return nullptr;
    return &o->port();
}

void PobjportImpl::post(const Puid& from, Pobjmsg* msg, Pobjmsg** reply) {
    // Runs on the receiver's port, so owner_ is the receiving object and `from` the sender.
    owner_.dispatch(from, msg, reply);
}

// ---------------------------------------------------------------------------
// Factories

PobjectFuncElem::PobjectFuncElem(unsigned long t, MakeFn m)
    : type(static_cast<uint32_t>(t)), make(m) {
    // Created by the first element, so that elements defined as statics in different files can
    // register in whatever order they are initialised.
    if (!object_factories) object_factories = new std::unordered_map<uint32_t, PobjectFuncElem*>();
    // One factory for each type; a second one would replace the first, and the destructor of
    // either would then remove the entry.
    VX_ASSERT(!object_factories->count(type) && "!hash->fetch(&type)");
    (*object_factories)[type] = this;
}
PobjectFuncElem::~PobjectFuncElem() {
    if (object_factories) object_factories->erase(type);
}

PuidFuncElem::PuidFuncElem(unsigned long t, MakeFn m) : type(static_cast<uint32_t>(t)), make(m) {
    if (!puid_factories) puid_factories = new std::unordered_map<uint32_t, PuidFuncElem*>();
    // The same rule of one element per type holds for identity factories.
    VX_ASSERT(!puid_factories->count(type) && "!hash->fetch(&type)");
    (*puid_factories)[type] = this;
}
PuidFuncElem::~PuidFuncElem() {
    if (puid_factories) puid_factories->erase(type);
}
