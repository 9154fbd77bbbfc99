// Local managed-object instances: identities, children and package presence.
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "mis/AvaKey.h"
#include "mis/ChildSet.h"
#include "mis/Counter.h"
#include "mis/FdnCache.h"
#include "mis/LocalMOC.h"
#include "mis/Pxact.h"
#include "pmi/Config.h"
#include "pmi/PMIException.h"
#include "pmi/VXAssert.h"

namespace {

// The values index the counters of oam_loi_stats(). LOI_NCOUNTERS must stay last because it is
// passed as their number, and a new counter also needs a row in the table below.
enum LoiCounter : unsigned long {
    T_LOI,
    A_LOI,
    C_ADDCHILD,
    C_DELCHILD,
    C_LOOKUPCHILD,
    C_LOOKUPCHILDREN,
    LOI_NCOUNTERS
};
const PstatTmpl kLoiTmpl[] = {
    {"t_loi", "Total LocalMOIs", T_LOI},
    {"a_loi", "Active LocalMOIs", A_LOI},
    {"c_addchild", "Calls to add_child()", C_ADDCHILD},
    {"c_delchild", "Calls to delete_child()", C_DELCHILD},
    {"c_lookupchild", "Calls to lookup_child()", C_LOOKUPCHILD},
    {"c_lookupchildren", "Calls to lookup_children()", C_LOOKUPCHILDREN},
};
void count(unsigned long c) {
    ++oam_loi_stats().counter(c);
}

// Writes the most significant byte first whatever the host's byte order, so 0x01020304 becomes 1,
// 2, 3, 4. Identities are stored in this form, and get32() must stay its exact inverse.
void put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
// Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
// would run into the sign bit.
uint32_t get32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Identity state of this run.
int32_t g_epoch = -1;
// Set together with the epoch by take_epoch(); -1 means that no epoch has been taken yet.
int32_t g_shift = -1;
// The next free number within the current epoch, starting again at 0 with each epoch.
uint32_t g_sequence = 0;
bool g_limit_logged = false;
// With 18 bits an epoch holds 262144 identities, and the 14 bits left above them allow epochs up
// to 16383.
constexpr int32_t kDefaultShift = 18;

PuidFuncElem loi_puid_factory(POBJ_TYPE_MOI, &LocalMOI::new_puid);

// Logs only the first refusal, so a busy server does not flood its log, but raises the exception
// on every call.
void limit_reached(const char* what) {
    if (!g_limit_logged) {
        oam_error.print("LocalMOI::new_puid: %s; no more instance identities in this run\n", what);
        g_limit_logged = true;
    }
    pobj_raise(new ResourceLimX());
}

// The bits of an instance number counted within one epoch, for counters made now: the
// setting VX_MOI_IDENTITY_BITS (2 to 24), else 18. Stores keep the width they were made
// with, since numbers of another width could meet those already handed out.
int32_t new_shift() {
    const char* v = Installation::theInstallationObject.getenv("VX_MOI_IDENTITY_BITS");
    if (!v || !*v) return kDefaultShift;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    // A character left over, as in "18x", rejects the whole setting. A number too large for long
    // is clamped by strtol and then fails the range test.
    if (*end || n < 2 || n > 24) {
        oam_error.print("LocalMOI: VX_MOI_IDENTITY_BITS \"%s\" is not a width from 2 to 24; "
                        "%d is used\n",
                        v, kDefaultShift);
        return kDefaultShift;
    }
    return int32_t(n);
}

// Takes the next epoch: read, and the one after it stored, in one transaction that
// commits before any identity of the epoch is handed out.
bool take_epoch() {
    // Collects whatever the transaction raises, so that it can be checked and passed on once
    // below.
    PMIException frame;
    int32_t epoch = -1, shift = -1;
    bool ok = pxact_own_transaction([&] {
        U32 e = PlatformCounter->counter(loi_epoch_key());
        if (static_cast<ExceptionValue>(*PMIException::top()) != NoException) return false;
        // No record yet, so this is a new store: epoch 1 is used now and 2 is stored for the next
        // taker. The width is stored in the same transaction, and later runs read it back instead
        // of the setting.
        if (e == U32_NO_COUNTER) {
            epoch = 1;
            shift = new_shift();
            return PlatformCounter->update(loi_epoch_key(), U32(2)) &&
                   PlatformCounter->update(loi_shift_key(), U32(shift));
        }
        U32 s = PlatformCounter->counter(loi_shift_key());
        if (static_cast<ExceptionValue>(*PMIException::top()) != NoException) return false;
        // A width above 31 would leave no room for the epoch in 32 bits, and an epoch above
        // 0x7FFFFFFF would turn negative in int32_t.
        if (s == U32_NO_COUNTER || s > 31 || e > 0x7FFFFFFFu) {
            pobj_raise(new ProcessFailX("corrupt counter record"));
            return false;
        }
        epoch = int32_t(e);
        shift = int32_t(s);
        // An epoch past the last that fits is not stored: the limit is reported below.
        if (s < 32 && (uint64_t(e) >> (32 - s)) != 0) return true;
        return PlatformCounter->increment(loi_epoch_key());
    }, "commit of the identity epoch");
    // A failure that raised nothing is given an exception here, so callers can rely on finding one
    // whenever false is returned.
    if (!ok || static_cast<ExceptionValue>(frame) != NoException) {
        if (static_cast<ExceptionValue>(frame) == NoException)
            frame.set(new ProcessFailX("Failed \"epoch\" in %s line %d", __FILE__, __LINE__));
        pobj_reraise(frame);
        return false;
    }
    // Changed only after the commit. A failed attempt leaves the old state in place, and the next
    // new_puid() tries again.
    g_epoch = epoch;
    g_shift = shift;
    g_sequence = 0;
    return true;
}

}  // namespace

// Allocated once and never deleted, so instances destroyed while the program exits can still
// count.
Pstatistic& oam_loi_stats() {
    static auto* s =
        new Pstatistic("OamLoiStats", "OAM LocalMOI statistics", kLoiTmpl, LOI_NCOUNTERS);
    return *s;
}

// Holds the epoch to be taken next, not the one in use: while epoch 5 is handing out numbers, 6 is
// stored here.
const Oid& loi_epoch_key() {
    static const Oid* o = new Oid("1.3.6.1.2.1.32473.0.0.0.1");
    return *o;
}
const Oid& loi_shift_key() {
    static const Oid* o = new Oid("1.3.6.1.2.1.32473.0.0.0.2");
    return *o;
}

// ---------------------------------------------------------------------------
// Identities

LocalMOIUnid::LocalMOIUnid(const DataUnit& b) {
    // A value of any other length is not an identity of this form, and the fields are left as they
    // were initialised.
    if (b.size() != 8) return;
    const unsigned char* p = b;
    type = get32(p);
    number = get32(p + 4);
}

DataUnit LocalMOIUnid::bytes() const {
    unsigned char b[8];
    put32(b, type);
    put32(b + 4, number);
    return DataUnit(8, b);
}

// Differing numbers settle the comparison at once with 1; otherwise, or for another kind of Puid,
// the base class decides.
int LocalMOIPuid::equiv(const Puid& other) const {
    if (auto* o = dynamic_cast<const LocalMOIPuid*>(&other))
        if (o->number_ != number_) return 1;
    return PuidImpl::equiv(other);
}

// number_ repeats bytes 4 to 7 of the value, so it has to be derived again on every assignment. It
// becomes 0 when the value is not 8 bytes long.
Puid& LocalMOIPuid::operator=(const Puid& o) {
    PuidImpl::operator=(o);
    DataUnit v = o.value();
    number_ = v.size() == 8 ? get32(static_cast<const unsigned char*>(v) + 4) : 0;
    return *this;
}

// Forgets only the state in memory. The stored epoch stays, so the next identity takes a fresh
// epoch just as after a restart.
void LocalMOI::reset_identity_state() {
    g_epoch = -1;
    g_shift = -1;
    g_sequence = 0;
    g_limit_logged = false;
}

// Returns an empty PuidImpl on failure, with an exception already raised; the constructor
// recognises this by the empty value.
PuidImpl LocalMOI::new_puid(Pobject*, unsigned long type) {
    VX_ASSERT(type == POBJ_TYPE_MOI);
    if (!PlatformCounter) {
        pobj_raise(
            new ProcessFailX("Failed \"PlatformCounter\" in %s line %d", __FILE__, __LINE__));
        return PuidImpl();
    }
    // A run's first identity, and the one after a run's range is used up, takes the next
    // epoch, as a restart does: numbers never repeat and creation never stops.
    if (g_epoch == -1 || (g_shift >= 0 && g_shift < 32 &&
                          uint64_t(g_sequence) >= (uint64_t(1) << g_shift))) {
        if (!take_epoch()) return PuidImpl();
    }
    // Numbers of one run must stay below the next run's range, and the epoch must fit
    // above the sequence; otherwise two runs would hand out the same identity.
    if (g_shift < 32 && (uint64_t(g_epoch) >> (32 - g_shift)) != 0) {
        limit_reached("the epoch no longer fits above the sequence");
        return PuidImpl();
    }
    if (g_shift >= 32 || uint64_t(g_sequence) >= (uint64_t(1) << g_shift)) {
        limit_reached("the sequence of this run is exhausted");
        return PuidImpl();
    }
    // Epoch 3 with width 18 and sequence 5 gives 3 * 262144 + 5 = 786437. The sequence is below
    // 2^18 here, so the addition cannot carry into the epoch bits.
    uint32_t number = (uint32_t(g_epoch) << g_shift) + g_sequence;
    ++g_sequence;
    return LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, number));
}

// ---------------------------------------------------------------------------
// Instances

LocalMOI::LocalMOI(const Asn1Value& fdn, const Asn1Value& ava, const Puid& parent, const Oid& nb,
                   const LocalMOC& oc, const Puid& puid)
    : ManagedObjectInstance(fdn, ava, parent, nb), oc_(oc) {
    // Counted before anything can fail: the early returns below still leave a constructed object,
    // whose destructor counts it down again. Callers must therefore check for a raised exception,
    // not just for an object.
    count(T_LOI);
    count(A_LOI);
    LocalMOIPuid id;
    // An entirely empty puid asks for a new identity; any other is taken as the stored identity of
    // an existing instance.
    if (puid.type() == 0 && puid.value().size() == 0) {
        id = Puid::new_puid(this, POBJ_TYPE_MOI);
        if (id.value().size() == 0) {
            pobj_raise(new ResourceLimX());
            return;
        }
    } else {
        VX_ASSERT(puid.type() == POBJ_TYPE_MOI);
        id = puid;
        // A stored identity may have named another instance until now.
        next_generation();
    }
    if (!setpuid(id)) {
        pobj_raise(new InvalidX("Failed \"setpuid(puid)\" in %s line %d", __FILE__, __LINE__));
        return;
    }
    if (!publish())
        pobj_raise(new InvalidX("Failed \"publish()\" in %s line %d", __FILE__, __LINE__));
}

LocalMOI::~LocalMOI() {
    // No list of the class may keep a pointer to an instance that is gone.
    const_cast<LocalMOC&>(oc_).pageListDelete(this);
    // Nor may a cached look-up lead to it, under any of its names.
    fdn_cache_forget(puid());
    delete child_set_;
    --oam_loi_stats().counter(A_LOI);
}

bool LocalMOI::supports_atomic() const {
    return oc_.atomic;
}
Oid LocalMOI::object_class() const {
    return oc_.class_oid();
}

// The child set is made with the first child, so instances without children carry none.
bool LocalMOI::add_child(const Asn1Value&, const Oid&, LookupData& data) {
    count(C_ADDCHILD);
    if (!child_set_) {
        child_set_ = new (std::nothrow) ChildSet(*this);
        if (!child_set_) {
            pobj_raise(new ResourceLimX());
            return false;
        }
        // make_child_set() applies the same rule to a new set; keep the two in step.
        if (children_in_memory_) child_set_->dirty = 0;
    }
    bool ok = child_set_->add_child(data);
    auto& cls = const_cast<LocalMOC&>(oc_);
    // with_children counts the instances of a pageable class that have active children. An
    // instance is added when its active count reaches 1, and delete_child() takes it off when the
    // count falls back to 0.
    if (ok && cls.is_pageable() && child_set_->active_elements() == 1) ++cls.with_children;
    return ok;
}

bool LocalMOI::delete_child(const Asn1Value& ava, MOIHandle& child) {
    count(C_DELCHILD);
    if (!child_set_) return false;
    // Passed on to the child set, and kept for a child that is not a LocalMOI. Otherwise the
    // child's deletion type decides.
    bool persistent = true;
    if (auto* c = dynamic_cast<LocalMOI*>(child.oi())) {
        switch (c->get_del_type()) {
            case DEL_NONE: {
                // Without a deletion type it depends on whether a transaction is in progress,
                // shown by a non-empty transaction id.
                persistent = PxactTm::mgr().xid().size() > 0;
                break;
            }
            case DEL_NEVER:
                VX_ASSERT(0);
                break;
            case DEL_MEMORY:
                persistent = false;
                break;
            default:
                persistent = true;
        }
    }
    // Read before the deletion, because only the step from some active children to none may lower
    // with_children. Deleting from a set that had none active leaves it alone.
    uint32_t before = child_set_->active_elements();
    bool ok = child_set_->delete_child(ava, persistent);
    auto& cls = const_cast<LocalMOC&>(oc_);
    if (ok && cls.is_pageable() && before > 0 && child_set_->active_elements() == 0 &&
        cls.with_children > 0)
        --cls.with_children;
    return ok;
}

namespace {
// The LookupData lives on this stack frame, so the callback must not keep the pointer after it
// returns.
void answer_error(const Callback& done, const Asn1Value& ava, MessType e) {
    LookupData ld;
    ld.type = LOOKUP_ERROR;
    ld.error = e;
    ld.ava = ava;
    done.exec(&ld);
}
MessType error_of(ExceptionValue v) {
    switch (v) {
        case InvalidXValue:
            return MessType::InvalidOI;
        case ResourceLimXValue:
            return MessType::ResourceLimit;
        default:
            return MessType::ProcessFailure;
    }
}
}  // namespace

namespace {

struct HeldName {
    // Only compared with this, never followed.
    const LocalMOI* parent;
    Asn1Value ava;
    std::string why;
};
std::vector<HeldName>& held_names() {
    static auto* h = new std::vector<HeldName>();
    return *h;
}

}  // namespace

void LocalMOI::hold_damaged_name(const Asn1Value& ava, const std::string& why) {
    held_names().push_back({this, ava.copy(), why});
}

// Failures are reported through the callback, not by exception. Held names are checked first, so a
// damaged object is answered with ProcessFailure instead of NoSuchOI, which would claim that it
// does not exist.
void LocalMOI::lookup_child(const Puid&, const Asn1Value& ava, const Callback& done) {
    count(C_LOOKUPCHILD);
    for (const HeldName& h : held_names())
        if (h.parent == this && cmp_ava(h.ava, ava) == 0) {
            oam_error.print("LocalMOI: a request names an object that cannot be served: %s\n",
                            h.why.c_str());
            return answer_error(done, ava, MessType::ProcessFailure);
        }
    if (!child_set_) return answer_error(done, ava, MessType::NoSuchOI);
    ExceptionValue failed = NoException;
    {
        PMIException frame;
        if (!child_set_->lookup_child(ava, done)) {
            failed = static_cast<ExceptionValue>(frame);
            // A refusal without an exception still needs a value other than NoException, or the
            // request would go unanswered.
            if (failed == NoException) failed = ProcessFailXValue;
            // Clears the exception, since the callback is about to report it; otherwise the caller
            // would meet the same failure twice.
            frame.set(nullptr);
        }
    }
    // Called once the frame is closed, so anything the callback raises is not caught up in it.
    if (failed != NoException) answer_error(done, ava, error_of(failed));
}

void LocalMOI::lookup_children(const Puid&, const Callback& done) {
    count(C_LOOKUPCHILDREN);
    // Having no children is not an error: the end marker alone is the answer.
    if (!child_set_) {
        LookupData ld;
        ld.type = LOOKUP_DONE;
        done.exec(&ld);
        return;
    }
    ExceptionValue failed = NoException;
    {
        PMIException frame;
        if (!child_set_->lookup_children(done)) {
            failed = static_cast<ExceptionValue>(frame);
            if (failed == NoException) failed = ProcessFailXValue;
            frame.set(nullptr);
        }
    }
    // The failure concerns the whole list, so there is no single name to give.
    if (failed != NoException) answer_error(done, Asn1Value(), error_of(failed));
}

void LocalMOI::rule_lookup_child(const Asn1Value& ava, const Callback& done) {
    answer_error(done, ava, MessType::NoSuchOI);
}

void LocalMOI::rule_lookup_children(const Callback& done) {
    LookupData ld;
    ld.type = LOOKUP_DONE;
    done.exec(&ld);
}

// Safe to repeat: an existing set is kept as it is, and false means only that memory ran out.
bool LocalMOI::make_child_set() {
    if (child_set_) return true;
    child_set_ = new (std::nothrow) ChildSet(*this);
    if (!child_set_) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    if (children_in_memory_) child_set_->dirty = 0;
    return true;
}

bool LocalMOI::child_known(const Asn1Value& ava) {
    return child_set_ && child_set_->child_in_set(ava);
}

uint32_t LocalMOI::total_children() const {
    return child_set_ ? child_set_->total_elements() : 0;
}
uint32_t LocalMOI::active_children() const {
    return child_set_ ? child_set_->active_elements() : 0;
}

// Without a set there is nothing to mark, and none is created for it.
void LocalMOI::make_child_set_dirty() {
    if (!child_set_) return;
    oam_debug.print("LocalMOI::make_child_set_dirty() DIRTY bit being turned on\n");
    child_set_->dirty = 1;
}

bool LocalMOI::object_pkginfo(DataUnit& out) const {
    out = pkginfo_;
    return true;
}

bool LocalMOI::insert_pkginfo(const DataUnit& in) {
    pkginfo_ = oc_.share_pkginfo(in);
    return true;
}

// The presence map has one byte per package of the class that has an identifier, in
// identifier order (the form the class's canon_pkginfo makes, instances are stored with
// and the bootstrap instances are made with); packages without an identifier have no
// byte. Bytes beyond the class's identified packages name nothing and are passed over.
bool LocalMOI::convert_pkginfo(OidArray& out) const {
    const U32PackageInfoDict& pkgs = oc_.packages;
    // Positions follow identifier order while the loop follows dictionary order, so the vector
    // grows as needed and gaps stay null until filled.
    std::vector<const PackageInfo*> at;  // per position: the package
    for (uint32_t i = 0; i < pkgs.count; ++i) {
        long pos = oc_.pkg_position(i);
        if (pos < 0) continue;
        if (size_t(pos) >= at.size()) at.resize(size_t(pos) + 1, nullptr);
        at[size_t(pos)] = &pkgs.elems[i];
    }
    const unsigned char* p = pkginfo_;
    std::vector<const Oid*> present;
    // Any non-zero byte means present, and a map shorter than the class leaves the remaining
    // packages absent. If positions 0, 1 and 2 hold packages A, B and C, the bytes 1, 0, 1 give A
    // and C, and the bytes 0, 1 give only B.
    for (unsigned long k = 0; k < pkginfo_.size() && k < at.size(); ++k)
        if (p[k] && at[k] && at[k]->oid.size() > 0) present.push_back(&at[k]->oid);
    // The array is sized when it is made, which is why the present packages are collected first.
    out = OidArray(static_cast<unsigned long>(present.size()));
    for (size_t k = 0; k < present.size(); ++k) out[k] = *present[k];
    return true;
}
