// Resource locks of the request engine: logical shared and exclusive locks on resources
// named by a Puid (in practice managed-object instances), held by owners named by a
// Puid (the top-level activity of a request, or a transaction step). Nothing blocks: a
// request that cannot be granted leaves its continuation behind and is called with
// LOCK_FREE when the lock is handed on to it; it then asks again, and is granted ahead
// of every other waiter. A freed lock goes to its waiters in arrival order: the first
// one, and the shared waiters right behind a shared one; the others stay queued and are
// not called until it is their turn.
//
//   void on_lock(void* me, void* d) {
//       auto* r = static_cast<RsrcLockData*>(d);
//       if (r->result == LOCK_FREE) { RsrcLock::acquire(r->rsrc, owner, type, again); return; }
//       if (r->result == LOCK_GRANTED) { ... }          // LOCK_DEADLOCK: give up
//   }
//   RsrcLock::acquire(object, activity, LOCK_EXCL, Callback(&on_lock, me));
//   ...
//   RsrcOwner::release(activity);   // drops every hold and cancels every wait
//
// Continuations run inside acquire (granted, duplicate, deadlock) or inside whatever
// call frees the lock (wake-up); they may call acquire and release again. Every outcome,
// refusals included, is the RsrcLockResult handed over (or returned); one that could
// not be recorded also leaves ResourceLimX in the current error frame.
//
// A request that would have to wait is answered LOCK_DEADLOCK at once, and queues
// nothing, when the owners holding the resource wait (directly or through others) for
// something the requester holds, or when the requester holds the resource itself.
//
// Single-threaded: the tables belong to the scheduler thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "mis/Pobject.h"
#include "pmi/Callback.h"
#include "pmi/Pstatistic.h"
#include "pmi/Queue.h"
#include "pmi/Recycled.h"

enum RsrcLockType { LOCK_SHARE = 0, LOCK_EXCL = 1 };

enum RsrcLockResult {
    LOCK_FREE = 0,  // the lock waited for was freed: ask again
    LOCK_GRANTED = 1,
    LOCK_DUPLICATE = 2,  // already held in a covering mode
    LOCK_CONFLICT = 4,   // has to wait
    LOCK_DEADLOCK = 5,   // waiting would never end
    LOCK_INVALID = 6,
    LOCK_PROCESSERR = 7  // the request could not be recorded
};

// What a continuation receives (valid during the call only).
struct RsrcLockData {
    RsrcLockResult result;
    PuidImpl rsrc;
    RsrcLockType type;
};

class RsrcLock;
class RsrcOwner;
class RsrcLockWaiter;
class RsrcOwnerWaiter;
class RsrcOwnerRef;
class RsrcLockRef;
struct RsrcLockImpl;

VX_DECLARE_QUEUE(RsrcLockWaiter);

class RsrcLock : public RecycledBlocks {
  public:
    virtual ~RsrcLock();
    RsrcLock(const RsrcLock&) = delete;
    RsrcLock& operator=(const RsrcLock&) = delete;

    // The decision for that request, without side effects; `lock` receives the
    // resource's lock or null.
    static RsrcLockResult test(const Puid& rsrc, const Puid& owner, RsrcLockType type,
                               RsrcLock*& lock);
    static RsrcLockResult test(const Puid& rsrc, const Puid& owner, RsrcLockType type);
    // True when the request was granted, answered or queued; false (after `cont` was
    // called with LOCK_PROCESSERR, the failure raised) when it could not be recorded.
    static bool acquire(const Puid& rsrc, const Puid& owner, RsrcLockType type,
                        const Callback& cont);
    // Without continuation: LOCK_GRANTED (granted or already held), LOCK_CONFLICT
    // (nothing is queued) or LOCK_PROCESSERR.
    static RsrcLockResult acquire(const Puid& rsrc, const Puid& owner, RsrcLockType type);
    // Upgrading a held lock is not supported.
    static RsrcLockResult upgrade(const Puid& rsrc, const Puid& owner, RsrcLockType type);
    static bool upgrade(const Puid& rsrc, const Puid& owner, RsrcLockType type,
                        const Callback& cont);
    // Drops the owner's hold on the resource, if any. Always true.
    static bool release(const Puid& rsrc, const Puid& owner);

    // Adds a shared holder.
    bool append(const Puid& owner, RsrcLockType type);

    const PuidImpl& rsrc() const { return rsrc_; }
    RsrcLockType type() const { return type_; }
    uint32_t nowners() const { return nowners_; }
    size_t nwaiters() const { return waiters_by_owner_size_; }

    // Entries of the lock and owner tables.
    static size_t lock_count();
    static size_t owner_count();
    // Locks that are exclusive now: a reader that only asks whether a writer holds a
    // resource need not look it up while there are none.
    static size_t exclusive_count() { return exclusive_; }
    // Requests queued on any lock now.
    static size_t waiting_count() { return waiting_; }
    // Exclusive holds granted so far (never goes back): a reader that holds no lock and
    // finds it unchanged after reading knows that no writer took hold of anything since.
    static uint64_t exclusive_grants() { return exclusive_grants_; }
    // Whether a shared request of `owner` on `rsrc` would be granted at once (no writer
    // holds it, none waits for it), asked without recording anything: looks nothing up
    // while no lock is exclusive and nobody waits.
    static bool free_to_read(const Puid& rsrc, const Puid& owner);

  private:
    RsrcLock(const Puid& rsrc, RsrcLockType type);
    static bool create(const Puid& rsrc, const Puid& owner, RsrcLockType type);
    void maybe_destroy();
    // Hands the lock, left without owners, to its next waiters; destroys it when none
    // took it and none waits.
    void hand_on();
    // The owner woken by hand_on, whose request is granted ahead of the queue.
    bool handed_to(const std::string& owner, RsrcLockType type) const;
    void set_type(RsrcLockType type);
    static size_t exclusive_;
    static size_t waiting_;
    static uint64_t exclusive_grants_;

    friend class RsrcOwner;
    friend class RsrcLockWaiter;
    friend class RsrcOwnerRef;
    friend class RsrcLockRef;
    friend class RsrcOwnerWaiter;
    friend struct RsrcLockImpl;

    // Waiters by owner key (an owner may wait more than once), and in arrival order.
    RecyclingMap<std::string, std::vector<RsrcLockWaiter*>> waiters_;
    size_t waiters_by_owner_size_;
    RsrcLockWaiterQueue queue_;
    PuidImpl rsrc_;
    std::string key_;
    RecyclingMap<std::string, RsrcOwnerRef*> owners_;
    uint32_t nowners_;
    RsrcLockType type_;
    // While hand_on calls a woken waiter: that waiter's owner key.
    std::string handed_to_;
    bool handing_on_ = false;
};

class RsrcOwner : public RecycledBlocks {
  public:
    // Drops every hold and cancels every wait of the owner (no continuation of a
    // cancelled wait is called). Always true.
    static bool release(const Puid& owner);
    ~RsrcOwner();
    RsrcOwner(const RsrcOwner&) = delete;
    RsrcOwner& operator=(const RsrcOwner&) = delete;

    const PuidImpl& owner() const { return owner_; }
    uint32_t lock_count() const { return nlocks_; }
    uint32_t wait_count() const { return nwaits_; }

  private:
    explicit RsrcOwner(const Puid& owner);
    static RsrcOwner* find_or_create(const Puid& owner);
    void maybe_destroy();
    // Ends a hold taken while one of the owner's continuations was called.
    void unpin();

    friend class RsrcLock;
    friend class RsrcLockWaiter;
    friend class RsrcOwnerWaiter;
    friend class RsrcLockRef;
    friend class RsrcOwnerRef;
    friend struct RsrcLockImpl;

    unsigned char dying_;
    uint32_t pins_;  // wake-ups calling a continuation of the owner just now
    RecyclingMap<std::string, RsrcLockRef*> locks_;
    RecyclingMap<std::string, std::vector<RsrcOwnerWaiter*>> waits_;
    uint32_t nlocks_;
    uint32_t nwaits_;
    PuidImpl owner_;
    std::string key_;
};

// The "RsrcLockStats" record (32 counters, in this order).
enum RsrcLockStatCounter : unsigned long {
    RL_T_LOCK,
    RL_T_LOCKWAITER,
    RL_T_LOCKREF,
    RL_T_OWNER,
    RL_T_OWNERWAITER,
    RL_T_OWNERREF,
    RL_A_LOCK,
    RL_A_LOCKWAITER,
    RL_A_LOCKREF,
    RL_A_OWNER,
    RL_A_OWNERWAITER,
    RL_A_OWNERREF,
    RL_C_APPEND,
    RL_C_ACQUIRE1,
    RL_C_ACQUIRE2,
    RL_C_UPGRADE1,
    RL_C_UPGRADE2,
    RL_C_TEST,
    RL_C_LOCKREL,
    RL_C_OWNERREL,
    RL_A1_GRANTED,
    RL_A1_DUPLICATE,
    RL_A1_DEFAULT,
    RL_A2_GRANTED,
    RL_A2_DUPLICATE,
    RL_A2_CONFLICT,
    RL_A2_DEFAULT,
    RL_E_LOCK,
    RL_E_APPEND,
    RL_E_A2GRANT,
    RL_E_A2CONFLICT,
    RL_E_LOCKWAITER,
    RL_NCOUNTERS
};
Pstatistic& rsrclock_stats();

// Debugging aids: the lock and owner tables on standard output.
void dumpRsrcLockTable();
void dumpRsrcOwnerTable();
