// Secretaries: the behaviour objects to which an instance of a composed class hands its
// attribute, action and containment work. Every secretary carries the type code of its
// kind (161 attribute, 162 action, 163 containment). A secretary is reached through its
// instance alone: it takes no identity and is not published (an instance has several,
// and each entry in the published-objects table would cost more than the secretary).
//
// A secretary either belongs to one instance, sitting in that instance's queue of
// secretaries through its reference (OmSectyRef), which it holds in itself; or, when its
// registry says that it can serve every instance (attribute and action secretaries
// registered as shared, and the plain routing secretaries), one secretary serves every
// instance of the class. A shared secretary is built once, for the first instance, and
// its moi() is then the instance of the call it is serving: the framework binds it
// (OmSectyBinding) around every call it makes into the secretary. A shared secretary
// therefore reads its instance only while one of its calls runs, never from a callback
// that comes later. What it keeps of each instance (an attribute secretary whose
// registry says so: persist-attr keeps each instance's stored row) it finds in the
// instance's block (OmSectyState below, in the slot its template numbers); nothing of an
// instance stays in the secretary.
//
// Indices into secretary trees are 32-bit; kNoIndex (all bits set) means "no index".
//
// Single-threaded: secretaries live on the server's scheduler thread.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "mis/Pobject.h"
#include "pmi/DataUnit.h"
#include "pmi/Oid.h"
#include "pmi/PMIException.h"
#include "pmi/Queue.h"

class ObjMethMOI;
class OmSecty;
class ExceptionType;

// "No sub-secretary" / "no attribute or action there" / "not in the map".
inline constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// A command between an instance and its secretaries: a static object whose identity is
// its address.
class Command {
  public:
    Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    uintptr_t id() const { return reinterpret_cast<uintptr_t>(this); }
    bool operator==(const Command& o) const { return this == &o; }
};

// A secretary's entry in its instance's queue, with the secretary's name.
class OmSectyRef : public QueueElem {
  public:
    // Records the secretary and appends itself to its instance's queue.
    explicit OmSectyRef(OmSecty& secty);
    // Leaves the instance's queue.
    virtual ~OmSectyRef();
    OmSectyRef(const OmSectyRef&) = delete;
    OmSectyRef& operator=(const OmSectyRef&) = delete;

    OmSecty& secty;
    DataUnit name;  // empty until set_name
};
// The references of one instance's secretaries in the order they came: every instance
// has one and it is only used on the scheduler's thread.
using OmSectyRefQueue = LinkRing<OmSectyRef>;

// A persistent object only in name: it carries its kind's type code, takes no identity,
// has no port, is never published and receives no messages, so it keeps none of the
// state of a published object.
class OmSecty : public Pobject {
  public:
    // Queues its reference on the instance.
    OmSecty(ObjMethMOI& moi, const Oid& impl, unsigned long type);
    ~OmSecty() override;

    void* schema() override { return this; }
    // A secretary receives no messages (it has no identity).
    void dispatch(const Puid&, Pobjmsg*, Pobjmsg** reply) override {
        if (reply) *reply = nullptr;
    }
    bool setpuid(const Puid&) override { return false; }
    uint32_t gettype() const override { return type_; }
    const Puid& puid() const override;
    Pobjport& port() override;
    void sleep(Pobject*) override {}
    void sleep(void*) override {}
    void wakeup() override {}
    void wakeup1() override {}
    void wakeup(void*) override {}
    void wakeup1(void*) override {}
    // Refused (InvalidX): there is no identity to publish under.
    bool publish() override;
    bool unpublish() override { return true; }
    PobjHandle* collection() override { return nullptr; }
    PobjHandle* member() override { return nullptr; }

    // Asked before the owning instance is deleted.
    virtual bool delete_prepare(int32_t type);
    // Command entries of the secretary: true when the command was handled.
    virtual bool call_moi(void* target, const Command& cmd, void* arg);
    virtual bool invoke_secty(void* target, const Command& cmd, void* arg);

    // The name kept in the reference (empty before set_name).
    DataUnit name() const;
    bool set_name(DataUnit& name);

    // The instance served: the owner, or for a shared secretary the instance of the call
    // under way.
    ObjMethMOI& moi() const { return *moi_; }
    const Oid& impl_oid() const { return impl_; }
    OmSectyRef* ref() { return &ref_; }

    // Whether this secretary serves every instance of its class.
    bool shared() const { return shared_; }
    // Makes a secretary just built for an instance its class's: it leaves that instance's
    // queue and serves, from then on, the instance each call is bound to.
    void share();

  private:
    friend class OmSectyBinding;
    uint32_t type_;
    bool shared_ = false;
    ObjMethMOI* moi_;
    Oid impl_;
    OmSectyRef ref_;  // after moi_: it queues itself on the instance when built
};

// Binds a shared secretary to the instance whose call it serves, for the guard's life
// (restoring the binding before it, so calls may nest across instances). Nothing for a
// secretary of one instance.
class OmSectyBinding {
  public:
    OmSectyBinding(OmSecty& s, ObjMethMOI& moi) : s_(s.shared_ ? &s : nullptr), prev_(s.moi_) {
        if (s_) s_->moi_ = &moi;
    }
    ~OmSectyBinding() {
        if (s_) s_->moi_ = prev_;
    }
    OmSectyBinding(const OmSectyBinding&) = delete;
    OmSectyBinding& operator=(const OmSectyBinding&) = delete;

  private:
    OmSecty* s_;
    ObjMethMOI* prev_;
};

// What a shared secretary keeps of one instance: held by the instance, in its block of
// secretary slots (ObjMethMOI::attr_state), so that the secretary itself is the class's.
// The secretary lays the record out: octets in `block` (its instance's values, say), a
// word of state, and `more`, a record of its own that it frees in its release.
struct OmSectyState {
    DataUnit block;
    void* more = nullptr;
    int32_t word = 0;
};

// Failure helpers of the framework: each records its error in the current frame unless
// one is already there, and answers false.
bool om_fail(ExceptionType* e);
// InvalidX (invalid true) or ProcessFailX: "Failed \"<expr>\" in <file> line <line>".
bool om_fail_expr(bool invalid, const char* expr, const char* file, int line);
#define OM_FAIL_INVALID(expr) om_fail_expr(true, expr, __FILE__, __LINE__)
#define OM_FAIL_PROCESS(expr) om_fail_expr(false, expr, __FILE__, __LINE__)
// Whether an error is current in the calling frame.
bool om_error_current();
// Moves the error held by an inner frame into the frame below it (unless one is there).
void om_pass_on(class PMIException& frame);

// Builds a secretary or template of type T under a frame of its own. A constructor that
// fails leaves its error current: the half-built object is deleted and null answered.
// om_build drops the error (its callers report the failure their own way);
// om_build_passing answers no memory with ResourceLimX and moves the error into the
// caller's frame.
template <class T, class... Args>
T* om_build(Args&&... args) {
    PMIException frame;
    T* t = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!t) OM_FAIL_INVALID("secty");
    if (static_cast<ExceptionValue>(frame) != NoException) {
        delete t;
        frame.set(nullptr);
        return nullptr;
    }
    return t;
}

template <class T, class... Args>
T* om_build_passing(Args&&... args) {
    PMIException frame;
    T* t = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!t) {
        om_fail(new ResourceLimX);
    } else if (static_cast<ExceptionValue>(frame) != NoException) {
        delete t;
        t = nullptr;
    }
    if (!t) om_pass_on(frame);
    return t;
}
