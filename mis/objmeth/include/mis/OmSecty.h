// Secretaries: the behaviour objects to which an instance of a composed class hands its
// attribute, action and containment work. Every secretary carries the type code of its
// kind (161 attribute, 162 action, 163 containment), belongs to one instance and sits in
// that instance's queue of secretaries through its reference (OmSectyRef), which it holds
// in itself. A secretary is reached through its instance alone: it takes no identity and
// is not published (an instance has several, and each entry in the published-objects
// table would cost more than the secretary).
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
VX_DECLARE_QUEUE(OmSectyRef);

class OmSecty : public PobjectImpl {
  public:
    // Queues its reference on the instance.
    OmSecty(ObjMethMOI& moi, const Oid& impl, unsigned long type);
    ~OmSecty() override;

    void* schema() override { return this; }
    // A secretary receives no messages (it has no identity).
    void dispatch(const Puid&, Pobjmsg*, Pobjmsg** reply) override {
        if (reply) *reply = nullptr;
    }

    // Asked before the owning instance is deleted.
    virtual bool delete_prepare(int32_t type);
    // Command entries of the secretary: true when the command was handled.
    virtual bool call_moi(void* target, const Command& cmd, void* arg);
    virtual bool invoke_secty(void* target, const Command& cmd, void* arg);

    // The name kept in the reference (empty before set_name).
    DataUnit name() const;
    bool set_name(DataUnit& name);

    ObjMethMOI& moi() const { return moi_; }
    const Oid& impl_oid() const { return impl_; }
    OmSectyRef* ref() { return &ref_; }

  private:
    ObjMethMOI& moi_;
    Oid impl_;
    OmSectyRef ref_;  // after moi_: it queues itself on the instance when built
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
