// Resource locks: the lock table (resource -> lock) and the owner table (owner ->
// owner record); every hold is recorded on both sides, and so is every wait.
#include "mis/RsrcLock.h"

#include <cstdio>
#include <new>
#include <unordered_set>

#include "pmi/PMIException.h"
#include "pmi/Recycled.h"
#include "pmi/Scheduler.h"
#include "pmi/VXAssert.h"

namespace {

const PstatTmpl kLockTmpl[] = {
    {"t_lock", "Total locks", RL_T_LOCK},
    {"t_lockwaiter", "Total lock waiters", RL_T_LOCKWAITER},
    {"t_lockref", "Total lock refs", RL_T_LOCKREF},
    {"t_owner", "Total owners", RL_T_OWNER},
    {"t_ownerwaiter", "Total owner waiters", RL_T_OWNERWAITER},
    {"t_ownerref", "Total owner refs", RL_T_OWNERREF},
    {"a_lock", "Active locks", RL_A_LOCK},
    {"a_lockwaiter", "Active lock waiters", RL_A_LOCKWAITER},
    {"a_lockref", "Active lock refs", RL_A_LOCKREF},
    {"a_owner", "Active owners", RL_A_OWNER},
    {"a_ownerwaiter", "Active owner waiters", RL_A_OWNERWAITER},
    {"a_ownerref", "Active owner refs", RL_A_OWNERREF},
    {"c_append", "Calls to append()", RL_C_APPEND},
    {"c_acquire1", "Calls to acquire1()", RL_C_ACQUIRE1},
    {"c_acquire2", "Calls to acquire2()", RL_C_ACQUIRE2},
    {"c_upgrade1", "Calls to upgrade1()", RL_C_UPGRADE1},
    {"c_upgrade2", "Calls to upgrade2()", RL_C_UPGRADE2},
    {"c_test", "Calls to test()", RL_C_TEST},
    {"c_lockrel", "Calls to lock::release()", RL_C_LOCKREL},
    {"c_ownerrel", "Calls to owner::release()", RL_C_OWNERREL},
    {"a1_granted", "test1 GRANTED", RL_A1_GRANTED},
    {"a1_duplicate", "test1 DUPLICATE", RL_A1_DUPLICATE},
    {"a1_default", "test1 DEFAULT", RL_A1_DEFAULT},
    {"a2_granted", "test2 GRANTED", RL_A2_GRANTED},
    {"a2_duplicate", "test2 DUPLICATE", RL_A2_DUPLICATE},
    {"a2_conflict", "test2 CONFLICT", RL_A2_CONFLICT},
    {"a2_default", "test2 DEFAULT", RL_A2_DEFAULT},
    {"e_lock", "Error: lock constructor", RL_E_LOCK},
    {"e_append", "Error: append", RL_E_APPEND},
    {"e_a2grant", "Error: acquire2 grant", RL_E_A2GRANT},
    {"e_a2conflict", "Error: acquire2 conflict", RL_E_A2CONFLICT},
    {"e_lockwaiter", "Error: lock waiter", RL_E_LOCKWAITER},
};
static_assert(sizeof kLockTmpl / sizeof kLockTmpl[0] == RL_NCOUNTERS);

void rsrc_count(unsigned long c) {
    ++rsrclock_stats().counter(c);
}
void up(unsigned long active, unsigned long total) {
    rsrc_count(active);
    rsrc_count(total);
}
void rsrc_down(unsigned long active) {
    --rsrclock_stats().counter(active);
}

// Both tables live until exit (records may be released by static destructors).
RecyclingMap<std::string, RsrcLock*>& rsrc_lock_table() {
    static auto* t = new RecyclingMap<std::string, RsrcLock*>();
    return *t;
}
RecyclingMap<std::string, RsrcOwner*>& owner_table() {
    static auto* t = new RecyclingMap<std::string, RsrcOwner*>();
    return *t;
}

RsrcLock* find_lock(const std::string& key) {
    auto it = rsrc_lock_table().find(key);
    return it == rsrc_lock_table().end() ? nullptr : it->second;
}

void call(const Callback& cont, RsrcLockResult r, const Puid& rsrc, RsrcLockType type) {
    RsrcLockData d{r, PuidImpl(rsrc), type};
    cont.exec(&d);
}

}  // namespace

Pstatistic& rsrclock_stats() {
    static auto* s =
        new Pstatistic("RsrcLockStats", "OAM Lock statistics", kLockTmpl, RL_NCOUNTERS);
    return *s;
}

// ---------------------------------------------------------------------------
// The records of holds and waits.

// Lock side of a hold.
class RsrcOwnerRef : public RecycledBlocks {
  public:
    RsrcOwnerRef(RsrcLock* l, RsrcOwner* o) : lock(l), owner(o) {
        up(RL_A_OWNERREF, RL_T_OWNERREF);
        l->owners_[o->key_] = this;
        ++l->nowners_;
    }
    ~RsrcOwnerRef() {
        rsrc_down(RL_A_OWNERREF);
        lock->owners_.erase(owner->key_);
        --lock->nowners_;
    }
    RsrcLock* lock;
    RsrcOwner* owner;
};

// Owner side of a hold.
class RsrcLockRef : public RecycledBlocks {
  public:
    RsrcLockRef(RsrcOwner* o, RsrcLock* l) : owner(o), lock(l) {
        up(RL_A_LOCKREF, RL_T_LOCKREF);
        o->locks_[l->key_] = this;
        ++o->nlocks_;
    }
    ~RsrcLockRef() {
        rsrc_down(RL_A_LOCKREF);
        owner->locks_.erase(lock->key_);
        --owner->nlocks_;
    }
    RsrcOwner* owner;
    RsrcLock* lock;
};

// Owner side of a wait.
class RsrcOwnerWaiter : public RecycledBlocks {
  public:
    RsrcOwnerWaiter(RsrcOwner* o, const Puid& r, RsrcLockType t, RsrcLock* l, RsrcLockWaiter* w)
        : owner(o), rsrc(r), type(t), lock(l), waiter(w) {
        up(RL_A_OWNERWAITER, RL_T_OWNERWAITER);
        o->waits_[l->key_].push_back(this);
        ++o->nwaits_;
    }
    ~RsrcOwnerWaiter() {
        rsrc_down(RL_A_OWNERWAITER);
        auto it = owner->waits_.find(lock->key_);
        if (it != owner->waits_.end()) {
            auto& v = it->second;
            for (size_t i = 0; i < v.size(); ++i)
                if (v[i] == this) {
                    v.erase(v.begin() + static_cast<long>(i));
                    break;
                }
            if (v.empty()) owner->waits_.erase(it);
        }
        --owner->nwaits_;
    }
    RsrcOwner* owner;
    PuidImpl rsrc;
    RsrcLockType type;
    RsrcLock* lock;
    RsrcLockWaiter* waiter;
};

// Lock side of a wait, in the lock's arrival queue.
class RsrcLockWaiter : public QueueElem, public RecycledBlocks {
  public:
    RsrcLockWaiter(const Puid& o, RsrcLockType t, const Callback& c, RsrcLock* l, RsrcOwner* ow)
        : owner(o), type(t), cont(c), lock(l), owner_rec(ow), owner_waiter(nullptr) {
        up(RL_A_LOCKWAITER, RL_T_LOCKWAITER);
        ++RsrcLock::waiting_;
        l->queue_.enq(this);
        l->waiters_[ow->key_].push_back(this);
        ++l->waiters_by_owner_size_;
    }
    // Unlinks both sides; the owner record and the lock are left to the caller.
    ~RsrcLockWaiter() {
        rsrc_down(RL_A_LOCKWAITER);
        --RsrcLock::waiting_;
        lock->queue_.exq(this);
        auto it = lock->waiters_.find(owner_rec->key_);
        if (it != lock->waiters_.end()) {
            auto& v = it->second;
            for (size_t i = 0; i < v.size(); ++i)
                if (v[i] == this) {
                    v.erase(v.begin() + static_cast<long>(i));
                    break;
                }
            if (v.empty()) lock->waiters_.erase(it);
        }
        --lock->waiters_by_owner_size_;
        delete owner_waiter;
    }
    PuidImpl owner;
    RsrcLockType type;
    Callback cont;
    RsrcLock* lock;
    RsrcOwner* owner_rec;
    RsrcOwnerWaiter* owner_waiter;
};

struct RsrcLockImpl {
    static void drop_hold(RsrcLockRef* ref);
    static void cancel_wait(RsrcLockWaiter* w);
    static bool would_deadlock(const std::string& owner,
                               const RecyclingMap<std::string, RsrcOwnerRef*>& holders);
};

// Drops one hold. The owner record goes first when it is left empty, then the lock
// when it is left without owners (waking its waiters, who may call back in).
void RsrcLockImpl::drop_hold(RsrcLockRef* ref) {
    RsrcOwner* o = ref->owner;
    RsrcLock* l = ref->lock;
    auto it = l->owners_.find(o->key_);
    RsrcOwnerRef* oref = it == l->owners_.end() ? nullptr : it->second;
    delete ref;
    delete oref;
    o->maybe_destroy();
    l->maybe_destroy();
}

// Cancels a wait without calling its continuation.
void RsrcLockImpl::cancel_wait(RsrcLockWaiter* w) {
    RsrcOwner* o = w->owner_rec;
    RsrcLock* l = w->lock;
    delete w;
    o->maybe_destroy();
    l->maybe_destroy();
}

// True when `owner` would wait for itself by waiting for `lock`: one of the lock's
// holders is the owner, or waits (directly or through other owners) for a resource
// held by the owner.
bool RsrcLockImpl::would_deadlock(const std::string& owner,
                                  const RecyclingMap<std::string, RsrcOwnerRef*>& holders) {
    // Most often no holder waits for anything: then only a holder that is the owner
    // itself makes a cycle, and the search below (which allocates) is not needed.
    bool holders_wait = false;
    for (auto& h : holders) {
        if (h.first == owner) return true;
        if (h.second->owner->nwaits_) holders_wait = true;
    }
    if (!holders_wait) return false;
    std::vector<const std::string*> stack;
    std::unordered_set<std::string> seen;
    for (auto& h : holders) stack.push_back(&h.first);
    while (!stack.empty()) {
        const std::string* x = stack.back();
        stack.pop_back();
        if (*x == owner) return true;
        if (!seen.insert(*x).second) continue;
        auto ot = owner_table().find(*x);
        if (ot == owner_table().end()) continue;
        for (auto& w : ot->second->waits_) {
            RsrcLock* l = find_lock(w.first);
            if (!l) continue;
            for (auto& h : l->owners_) stack.push_back(&h.first);
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Locks

size_t RsrcLock::exclusive_ = 0;
size_t RsrcLock::waiting_ = 0;
uint64_t RsrcLock::exclusive_grants_ = 0;

RsrcLock::RsrcLock(const Puid& rsrc, RsrcLockType type)
    : waiters_by_owner_size_(0), rsrc_(rsrc), key_(pobj_key(rsrc)), nowners_(0), type_(type) {
    up(RL_A_LOCK, RL_T_LOCK);
    if (type_ == LOCK_EXCL) {
        ++exclusive_;
        ++exclusive_grants_;
    }
}

RsrcLock::~RsrcLock() {
    rsrc_down(RL_A_LOCK);
    if (type_ == LOCK_EXCL) --exclusive_;
}

void RsrcLock::set_type(RsrcLockType type) {
    if (type_ == type) return;
    if (type_ == LOCK_EXCL) --exclusive_;
    type_ = type;
    if (type_ == LOCK_EXCL) ++exclusive_;
}

void RsrcLock::maybe_destroy() {
    // A hand-on in progress looks at the lock again after each call it makes.
    if (handing_on_) return;
    void* crit = begin_critical();
    bool empty = nowners_ == 0;
    end_critical(crit);
    if (empty) hand_on();
}

bool RsrcLock::handed_to(const std::string& owner, RsrcLockType type) const {
    return handing_on_ && owner == handed_to_ &&
           (nowners_ == 0 || (type_ == LOCK_SHARE && type == LOCK_SHARE));
}

void RsrcLock::hand_on() {
    VX_ASSERT(nowners_ == 0 && "!nowners");
    // One waiter at a time, in arrival order: the first, then while the lock is shared
    // the shared waiters behind it. Each is called with LOCK_FREE and asks again from
    // inside the call; its request is granted ahead of the queue. A waiter that does
    // not ask again (its object went, its owner was released) passes the turn on. The
    // others are not called: waking them all would have each ask again only to queue
    // again, a cost in the square of the waiters.
    handing_on_ = true;
    while (RsrcLockWaiter* w = queue_.fiq()) {
        if (nowners_ > 0 && !(type_ == LOCK_SHARE && w->type == LOCK_SHARE)) break;
        Callback cont = w->cont;
        RsrcOwner* o = w->owner_rec;
        handed_to_ = o->key_;
        delete w;
        // The owner's record outlives the call (a waiter asks again at once, and would
        // otherwise find its record gone and make it anew); it goes after the call when
        // it is left empty, or when the owner was released meanwhile.
        ++o->pins_;
        call(cont, LOCK_FREE, rsrc_, type_);
        o->unpin();
        handed_to_.clear();
    }
    handing_on_ = false;
    if (nowners_ > 0) return;
    auto it = rsrc_lock_table().find(key_);
    if (it != rsrc_lock_table().end() && it->second == this) rsrc_lock_table().erase(it);
    delete this;
}

bool RsrcLock::create(const Puid& rsrc, const Puid& owner, RsrcLockType type) {
    auto* l = new (std::nothrow) RsrcLock(rsrc, type);
    if (!l) {
        rsrc_count(RL_E_LOCK);
        pobj_raise(new ResourceLimX());
        return false;
    }
    rsrc_lock_table()[l->key_] = l;
    RsrcOwner* o = RsrcOwner::find_or_create(owner);
    RsrcOwnerRef* oref = o ? new (std::nothrow) RsrcOwnerRef(l, o) : nullptr;
    RsrcLockRef* lref = oref ? new (std::nothrow) RsrcLockRef(o, l) : nullptr;
    if (!lref) {
        delete oref;
        if (o) o->maybe_destroy();
        rsrc_lock_table().erase(l->key_);
        delete l;
        rsrc_count(RL_E_LOCK);
        pobj_raise(new ResourceLimX());
        return false;
    }
    return true;
}

bool RsrcLock::append(const Puid& owner, RsrcLockType type) {
    rsrc_count(RL_C_APPEND);
    // A lock being handed on has no owner: its first new holder sets its type.
    if (nowners_ == 0)
        set_type(type);
    else
        VX_ASSERT(type != LOCK_EXCL && "t != LOCK_EXCL");
    if (type == LOCK_EXCL) ++exclusive_grants_;
    RsrcOwner* o = RsrcOwner::find_or_create(owner);
    if (!o) {
        rsrc_count(RL_E_APPEND);
        pobj_raise(new ResourceLimX());
        return false;
    }
    RsrcOwnerRef* made = nullptr;
    if (!owners_.count(o->key_)) {
        made = new (std::nothrow) RsrcOwnerRef(this, o);
        if (!made) {
            o->maybe_destroy();
            rsrc_count(RL_E_APPEND);
            pobj_raise(new ResourceLimX());
            return false;
        }
    }
    if (!o->locks_.count(key_) && !new (std::nothrow) RsrcLockRef(o, this)) {
        delete made;
        o->maybe_destroy();
        rsrc_count(RL_E_APPEND);
        pobj_raise(new ResourceLimX());
        return false;
    }
    return true;
}

RsrcLockResult RsrcLock::test(const Puid& rsrc, const Puid& owner, RsrcLockType type,
                              RsrcLock*& lock) {
    rsrc_count(RL_C_TEST);
    lock = find_lock(pobj_key(rsrc));
    if (!lock) return LOCK_GRANTED;
    const std::string okey = pobj_key(owner);
    if (lock->owners_.count(okey) && lock->type_ >= type) return LOCK_DUPLICATE;
    if (lock->handed_to(okey, type)) return LOCK_GRANTED;
    if (lock->nowners_ == 0 && !lock->queue_.fiq()) return LOCK_GRANTED;
    if (lock->type_ == LOCK_EXCL || type == LOCK_EXCL || lock->queue_.fiq()) return LOCK_CONFLICT;
    return LOCK_GRANTED;
}

bool RsrcLock::free_to_read(const Puid& rsrc, const Puid& owner) {
    // Without an exclusive lock or a waiter anywhere every shared request is granted.
    if (exclusive_ == 0 && waiting_ == 0) return true;
    RsrcLock* l;
    RsrcLockResult r = test(rsrc, owner, LOCK_SHARE, l);
    return r == LOCK_GRANTED || r == LOCK_DUPLICATE;
}

RsrcLockResult RsrcLock::test(const Puid& rsrc, const Puid& owner, RsrcLockType type) {
    RsrcLock* l;
    return test(rsrc, owner, type, l);
}

bool RsrcLock::acquire(const Puid& rsrc, const Puid& owner, RsrcLockType type,
                       const Callback& cont) {
    rsrc_count(RL_C_ACQUIRE2);
    RsrcLock* l = nullptr;
    RsrcLockResult r = test(rsrc, owner, type, l);
    switch (r) {
        case LOCK_GRANTED: {
            rsrc_count(RL_A2_GRANTED);
            bool ok = l ? l->append(owner, type) : create(rsrc, owner, type);
            if (!ok) {
                rsrc_count(RL_E_A2GRANT);
                call(cont, LOCK_PROCESSERR, rsrc, type);
                return false;
            }
            call(cont, LOCK_GRANTED, rsrc, type);
            return true;
        }
        case LOCK_DUPLICATE:
            rsrc_count(RL_A2_DUPLICATE);
            call(cont, LOCK_GRANTED, rsrc, type);
            return true;
        case LOCK_CONFLICT: {
            rsrc_count(RL_A2_CONFLICT);
            VX_ASSERT(l && "l");
            std::string okey = pobj_key(owner);
            if (RsrcLockImpl::would_deadlock(okey, l->owners_)) {
                call(cont, LOCK_DEADLOCK, rsrc, type);
                return true;
            }
            RsrcOwner* o = RsrcOwner::find_or_create(owner);
            auto* w = o ? new (std::nothrow) RsrcLockWaiter(owner, type, cont, l, o) : nullptr;
            if (w) w->owner_waiter = new (std::nothrow) RsrcOwnerWaiter(o, rsrc, type, l, w);
            if (!w || !w->owner_waiter) {
                if (w) delete w;
                if (o) o->maybe_destroy();
                rsrc_count(RL_E_LOCKWAITER);
                rsrc_count(RL_E_A2CONFLICT);
                pobj_raise(new ResourceLimX());
                call(cont, LOCK_PROCESSERR, rsrc, type);
                return false;
            }
            return true;
        }
        default:
            rsrc_count(RL_A2_DEFAULT);
            call(cont, r, rsrc, type);
            return true;
    }
}

RsrcLockResult RsrcLock::acquire(const Puid& rsrc, const Puid& owner, RsrcLockType type) {
    rsrc_count(RL_C_ACQUIRE1);
    RsrcLock* l = nullptr;
    RsrcLockResult r = test(rsrc, owner, type, l);
    switch (r) {
        case LOCK_GRANTED:
            rsrc_count(RL_A1_GRANTED);
            if (!(l ? l->append(owner, type) : create(rsrc, owner, type))) return LOCK_PROCESSERR;
            return LOCK_GRANTED;
        case LOCK_DUPLICATE:
            rsrc_count(RL_A1_DUPLICATE);
            return LOCK_GRANTED;
        default:
            rsrc_count(RL_A1_DEFAULT);
            return r;
    }
}

RsrcLockResult RsrcLock::upgrade(const Puid&, const Puid&, RsrcLockType) {
    rsrc_count(RL_C_UPGRADE1);
    return LOCK_PROCESSERR;
}

bool RsrcLock::upgrade(const Puid&, const Puid&, RsrcLockType, const Callback&) {
    rsrc_count(RL_C_UPGRADE2);
    pobj_raise(new InvalidX());
    return false;
}

bool RsrcLock::release(const Puid& rsrc, const Puid& owner) {
    rsrc_count(RL_C_LOCKREL);
    RsrcLock* l = find_lock(pobj_key(rsrc));
    if (!l) return true;
    auto it = l->owners_.find(pobj_key(owner));
    if (it == l->owners_.end()) return true;
    RsrcOwner* o = it->second->owner;
    auto lt = o->locks_.find(l->key_);
    if (lt == o->locks_.end()) return true;
    RsrcLockImpl::drop_hold(lt->second);
    return true;
}

size_t RsrcLock::lock_count() {
    return rsrc_lock_table().size();
}
size_t RsrcLock::owner_count() {
    return owner_table().size();
}

namespace {
void dump_key(const std::string& k, const void* rec) {
    std::printf("0x%lx ", reinterpret_cast<unsigned long>(&k));
    DataUnit(k.size(), reinterpret_cast<const unsigned char*>(k.data())).print(stdout);
    std::printf("0x%lx \n", reinterpret_cast<unsigned long>(rec));
}
}  // namespace

void dumpRsrcLockTable() {
    std::printf("START\n");
    for (auto& e : rsrc_lock_table()) dump_key(e.first, e.second);
    std::printf("END\n");
}

void dumpRsrcOwnerTable() {
    std::printf("START\n");
    for (auto& e : owner_table()) dump_key(e.first, e.second);
    std::printf("END\n");
}

// ---------------------------------------------------------------------------
// Owners

RsrcOwner::RsrcOwner(const Puid& owner)
    : dying_(0), pins_(0), nlocks_(0), nwaits_(0), owner_(owner), key_(pobj_key(owner)) {
    up(RL_A_OWNER, RL_T_OWNER);
}

RsrcOwner::~RsrcOwner() {
    rsrc_down(RL_A_OWNER);
}

RsrcOwner* RsrcOwner::find_or_create(const Puid& owner) {
    std::string key = pobj_key(owner);
    auto it = owner_table().find(key);
    if (it != owner_table().end()) return it->second;
    auto* o = new (std::nothrow) RsrcOwner(owner);
    if (o) owner_table()[key] = o;
    return o;
}

void RsrcOwner::unpin() {
    if (--pins_) return;
    if (dying_)
        delete this;  // released while pinned: the release left the record to this call
    else
        maybe_destroy();
}

void RsrcOwner::maybe_destroy() {
    if (dying_ || pins_ || nlocks_ || nwaits_) return;
    auto it = owner_table().find(key_);
    if (it != owner_table().end() && it->second == this) owner_table().erase(it);
    delete this;
}

bool RsrcOwner::release(const Puid& owner) {
    rsrc_count(RL_C_OWNERREL);
    // Every transaction and activity asks this as it goes, most of them having held and
    // waited for nothing (a best-effort read takes no lock).
    if (owner_table().empty()) return true;
    auto it = owner_table().find(pobj_key(owner));
    if (it == owner_table().end()) return true;
    RsrcOwner* o = it->second;
    o->dying_ = 1;
    owner_table().erase(it);
    // Waits first: a released owner's continuation is never called, not even by the
    // wake-up that dropping its own holds below may cause. The tables are read afresh
    // each round, since continuations called meanwhile may change them.
    while (!o->waits_.empty()) {
        RsrcOwnerWaiter* ow = o->waits_.begin()->second.front();
        RsrcLockImpl::cancel_wait(ow->waiter);
    }
    while (!o->locks_.empty()) RsrcLockImpl::drop_hold(o->locks_.begin()->second);
    // A continuation may have queued a new wait for this owner's identity: that one
    // went to a new record, so this one is empty now. A wake-up that is calling one of
    // the owner's continuations holds the record until the call returns.
    if (!o->pins_) delete o;
    return true;
}
