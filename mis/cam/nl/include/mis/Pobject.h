// Persistent objects of the object server: identities (Puid), objects that can be
// published under their identity (Pobject / PobjectImpl), handles that find an object
// again by identity (PobjHandle), a synchronous message path between objects
// (Pobjport / Pobjmsg), and the per-type factories of objects and identities.
//
//   class Thing : public PobjectImpl {
//     public:
//       Thing() : PobjectImpl(kThingType) {
//           setpuid(Puid::new_puid(this, kThingType));
//           publish();
//       }
//       void* schema() override { return nullptr; }
//   };
//   PobjHandle* h = PobjHandle::new_handle(thing->puid());  // h->obj() == thing
//
// Single-threaded: the tables and counters belong to the scheduler thread.
#pragma once

#include <cstdint>
#include <string>

#include "pmi/Callback.h"
#include "pmi/DataUnit.h"
#include "pmi/Pstatistic.h"
#include "pmi/Queue.h"
#include "pmi/Recycled.h"

class Pobject;
class PobjHandle;
class Pobjport;
class Pobjmsg;
class PuidImpl;

// Type codes of the server's persistent objects.
enum : uint32_t {
    POBJ_TYPE_XACT_MGR = 140,
    POBJ_TYPE_XACT = 141,
    POBJ_TYPE_BS_RM = 150,
    POBJ_TYPE_ATTR_SECTY = 161,
    POBJ_TYPE_ACTION_SECTY = 162,
    POBJ_TYPE_CONTAIN_SECTY = 163,
    POBJ_TYPE_MOI = 181,
    POBJ_TYPE_REL_RM = 190,
    POBJ_TYPE_REMOTE_DB_RM = 192,
    POBJ_TYPE_ACTIVITY = 200,
};

// Event code of handle monitors.
constexpr unsigned long EV_DELETE = 1;

// The identity of a persistent object: identity bytes and a type code.
class Puid {
  public:
    Puid();
    Puid(const Puid&);
    virtual ~Puid();
    virtual DataUnit value() const = 0;
    virtual uint32_t type() const = 0;
    // 0 when both identities are the same (type and bytes), 1 otherwise.
    virtual int equiv(const Puid& other) const = 0;

    bool operator==(const Puid& other) const;

    // A new identity of that type from the type's generator (or the default one).
    static PuidImpl new_puid(Pobject* obj, unsigned long type);
    // Hash of the identity bytes (the type code takes no part).
    static uint32_t hash(const Puid* p);
    // Table comparison: 1 when either is null, else equiv.
    static int cmp(void* a, void* b);
};

void Puid_delete(void* p);

class PuidImpl : public Puid {
  public:
    PuidImpl() : type_(0) {}
    PuidImpl(const DataUnit& value, uint32_t type) : value_(value), type_(type) {}
    PuidImpl(const Puid& o) : value_(o.value()), type_(o.type()) {}  // NOLINT
    PuidImpl(const PuidImpl& o) : Puid(o), value_(o.value_), type_(o.type_) {}

    DataUnit value() const override { return value_; }
    // The identity bytes without a counted copy (valid while this identity is unchanged).
    const DataUnit& value_ref() const { return value_; }
    uint32_t type() const override { return type_; }
    int equiv(const Puid& other) const override;
    virtual Puid& operator=(const Puid& o);
    PuidImpl& operator=(const PuidImpl& o) {
        value_ = o.value_;
        type_ = o.type_;
        return *this;
    }

    // The shared default generator: 8 bytes, type then serial (both big-endian),
    // serials from 1 on.
    static PuidImpl new_puid(Pobject* obj, unsigned long type);
    // The 8-byte identity layout of every generator of the server.
    static DataUnit make_bytes(uint32_t type, uint32_t serial);

  private:
    DataUnit value_;
    uint32_t type_;
};

struct PobjCreateData {
    int status = 1;                // 0 made, 1 not made
    PobjHandle* handle = nullptr;  // the new object's own published handle
};

struct PobjDeleteData {
    int status = 0;
};

class Pobject {
  public:
    explicit Pobject(unsigned long type);
    virtual bool setpuid(const Puid& p) = 0;
    virtual uint32_t gettype() const = 0;
    virtual const Puid& puid() const = 0;
    virtual Pobjport& port() = 0;
    virtual void* schema() = 0;
    virtual ~Pobject();
    virtual void sleep(Pobject*) = 0;
    virtual void sleep(void*) = 0;
    virtual void wakeup() = 0;
    virtual void wakeup1() = 0;
    virtual void wakeup(void*) = 0;
    virtual void wakeup1(void*) = 0;
    virtual void dispatch(const Puid& from, Pobjmsg* msg, Pobjmsg** reply) = 0;
    virtual bool publish() = 0;
    virtual bool unpublish() = 0;
    virtual PobjHandle* collection() = 0;
    virtual PobjHandle* member() = 0;

    static PobjCreateData new_object(unsigned long type, DataUnit& arg);
    static PobjDeleteData delete_object(const Puid& puid);

    Pobject(const Pobject&) = delete;
    Pobject& operator=(const Pobject&) = delete;
};

// Its blocks are reused (RecycledBlocks): a request makes and drops several objects.
class PobjectImpl : public Pobject, public RecycledBlocks {
  public:
    explicit PobjectImpl(unsigned long type);
    ~PobjectImpl() override;

    bool setpuid(const Puid& p) override;
    uint32_t gettype() const override { return type_; }
    const Puid& puid() const override { return _puid; }
    Pobjport& port() override;
    void sleep(Pobject*) override {}
    void sleep(void*) override {}
    void wakeup() override {}
    void wakeup1() override {}
    void wakeup(void*) override {}
    void wakeup1(void*) override {}
    void dispatch(const Puid& from, Pobjmsg* msg, Pobjmsg** reply) override;
    bool publish() override;
    bool unpublish() override;
    PobjHandle* collection() override { return nullptr; }
    PobjHandle* member() override { return nullptr; }
    virtual bool published() const { return _published; }
    virtual PobjHandle* handle() const { return _handle; }
    bool has_port() const { return _port != nullptr; }
    // Gives the object its port (owned by the object from then on).
    void set_port(Pobjport* p);

    // Deletes the published object of that identity, if any; status always 0.
    static PobjDeleteData delete_object(const Puid& puid);

  protected:
    uint32_t type_;
    PuidImpl _puid;
    Pobjport* _port;
    unsigned char _published;
    PobjHandle* _handle;
};

// A reference to an object by identity, resolved on demand.
class PobjHandle : public QueueElem {
  public:
    PobjHandle();
    PobjHandle(const PobjHandle&);
    virtual ~PobjHandle();
    virtual Pobject* obj() = 0;
    virtual Puid& puid() = 0;
    virtual bool monitor(unsigned long event, Callback& cb) = 0;
    virtual PobjHandle& operator=(const PobjHandle& o) = 0;
    static PobjHandle* new_handle(const Puid& puid);
};

class PobjHandleImpl : public PobjHandle, public RecycledBlocks {
  public:
    PobjHandleImpl() : obj_(nullptr) {}
    explicit PobjHandleImpl(const Puid& p) : puid_(p), obj_(nullptr) {}
    explicit PobjHandleImpl(Pobject& o) : puid_(o.puid()), obj_(&o) {}
    PobjHandleImpl(const PobjHandleImpl& o) : PobjHandle(o), puid_(o.puid_), obj_(o.obj_) {}

    // The cached object, else the published object of the identity, else the object
    // brought back by the page-in hook; null when there is none.
    Pobject* obj() override;
    Puid& puid() override { return puid_; }
    bool monitor(unsigned long, Callback&) override { return true; }
    PobjHandle& operator=(const PobjHandle& o) override;

    static PobjHandle* new_handle(const Puid& puid);
    static PobjHandle* new_handle(Pobject& o);

  protected:
    // Drops the cached object (it went away); the next obj() resolves the identity again.
    void forget_object() { obj_ = nullptr; }

  private:
    PuidImpl puid_;
    Pobject* obj_;
};

class Pobjmsg : public QueueElem {
  public:
    Pobjmsg(const unsigned long a, const unsigned long b);
    ~Pobjmsg();
    static Pobjmsg* new_message(const unsigned long a, const unsigned long b);
    uint32_t a;
    uint32_t b;
    DataUnit d1;
    DataUnit d2;
};

class Pobjport {
  public:
    enum PortOpStatus { PORT_DONE = 0, PORT_EMPTY = 3, PORT_NO_OBJECT = 5 };
    explicit Pobjport(Pobject& owner);
    virtual PortOpStatus send(unsigned long flags, Puid& dest, Pobjmsg* msg, Pobjmsg** reply) = 0;
    virtual PortOpStatus recv(Pobjmsg* msg, Pobjmsg** reply) = 0;
    virtual Pobject& obj() = 0;
    virtual ~Pobjport();
    static Pobjport* new_port(Pobject& o);

    Pobjport(const Pobjport&) = delete;
    Pobjport& operator=(const Pobjport&) = delete;
};

class PobjportImpl : public Pobjport {
  public:
    explicit PobjportImpl(Pobject& owner) : Pobjport(owner), owner_(owner) {}
    PortOpStatus send(unsigned long flags, Puid& dest, Pobjmsg* msg, Pobjmsg** reply) override;
    PortOpStatus recv(Pobjmsg*, Pobjmsg**) override { return PORT_EMPTY; }
    Pobject& obj() override { return owner_; }
    Pobjport* locate(Puid& puid);
    void post(const Puid& from, Pobjmsg* msg, Pobjmsg** reply);

  private:
    Pobject& owner_;
};

// Registers the object factory of one type code (a static object, built before main).
class PobjectFuncElem {
  public:
    typedef PobjCreateData (*MakeFn)(unsigned long, DataUnit&);
    PobjectFuncElem(unsigned long type, MakeFn make);
    ~PobjectFuncElem();
    uint32_t type;
    MakeFn make;
};

// Registers the identity generator of one type code.
class PuidFuncElem {
  public:
    typedef PuidImpl (*MakeFn)(Pobject*, unsigned long);
    PuidFuncElem(unsigned long type, MakeFn make);
    ~PuidFuncElem();
    uint32_t type;
    MakeFn make;
};

// The published object of an identity (its published handle), or null.
PobjHandle* pobj_published(const Puid& puid);
// Objects of one type that are published in a table of their own (transactions, by
// their xid) are found through its look-up: pobj_published asks `find` for an identity of
// that type.
typedef PobjHandle* (*PobjFindFn)(const Puid& puid);
void pobj_set_finder(uint32_t type, PobjFindFn find);

// Paging: the paging layer keeps a page-out record per identity's bytes and a
// function that rebuilds (and republishes) an object from its record.
typedef void (*PobjPageInFn)(void* record);
void pobj_set_page_in(PobjPageInFn fn);
void pobj_set_paged_out(const DataUnit& id, void* record);  // null record removes it
void* pobj_paged_out(const DataUnit& id);

// The "PobjectStats" record.
enum PobjStatCounter : unsigned long {
    POBJ_A_OBJECT,
    POBJ_A_PUID,
    POBJ_A_OBJMSG,
    POBJ_A_OBJHANDLE,
    POBJ_A_OBJPORT,
    POBJ_T_OBJECT,
    POBJ_T_PUID,
    POBJ_T_OBJMSG,
    POBJ_T_OBJHANDLE,
    POBJ_T_OBJPORT,
    POBJ_OBJ_NEW,
    POBJ_OBJ_DELETE,
    POBJ_PUID_NEW,
    POBJ_PUID_DELETE,
    POBJ_NEW_UNKNOWN,
    POBJ_NCOUNTERS
};
Pstatistic& pobject_stats();

// Keys of the identity tables: an identity's type code and bytes; a unit's bytes.
std::string pobj_key(const Puid& p);
std::string pobj_bytes(const DataUnit& d);

// A view of an identity (type code and bytes) for tables that hold objects and find them
// by the identity they carry: no key of their own per entry, nothing built to look one
// up. The view is valid while the identity (or `held`) is unchanged.
struct PuidView {
    uint32_t type;
    const unsigned char* bytes;
    size_t len;
};
inline PuidView pobj_view(const PuidImpl& p) {
    const DataUnit& v = p.value_ref();
    return PuidView{p.type(), static_cast<const unsigned char*>(v), v.size()};
}
inline PuidView pobj_view(const Puid& p, DataUnit& held) {
    held = p.value();
    return PuidView{p.type(), static_cast<const unsigned char*>(held), held.size()};
}
size_t pobj_view_hash(const PuidView& v);
bool pobj_view_equal(const PuidView& a, const PuidView& b);

// Gives a new object its identity and publishes it; a failure is raised (ResourceLimX for
// an empty identity) and answers false.
bool pobj_take_identity(Pobject& obj, const Puid& puid);

// Statistics nodes of the debug port: answers a "stats" look-up (`arg`, a DbgStatsArgv)
// with `rec`; registers the node `name`, where a failure is raised and answers false.
void pobj_stats_answer(Pstatistic& rec, void* arg);
bool pobj_stats_node(CallbackFunc handler, const char* name);

// Raises `e` into the caller's error frame unless an error is pending there (the
// object is deleted then). Used for the server's "raise unless pending" reporting.
class ExceptionType;
void pobj_raise(ExceptionType* e);
// Raises the error held by `frame` (a frame of the caller's own) into the frame below.
void pobj_reraise(const class PMIException& frame);
