// Activities: every request the server serves runs as a tree of transaction
// descriptors (ActXactDesc) owned by an activity. Leaves are worked off asynchronously,
// each under its own two-phase transaction step (ActXact); a descriptor with
// subordinates performs its own step only after all of them have finished; steps bonded
// BOND_ATOMIC join their superior's atomic group (ActXactCollection), which commits all
// of them or aborts all of them. When the last subordinate of the root has finished the
// activity's `done` runs with no descriptor and then its completion Callback, whose
// receiver destroys the activity.
//
//   class MyStep : public ActXact {
//     public:
//       using ActXact::ActXact;
//       bool perform(const Callback& done) override { ...; done.exec(nullptr); return true; }
//   };
//   MyActivity* a = new MyActivity(Callback(&finished, me));
//   auto* d = new ActXactDesc(*a, &a->desc, BOND_ATOMIC, nullptr);
//   d->xact = new MyStep(*d);
//   a->perform(nullptr);
//
// Failures travel through the current error frame and turn the descriptor into
// STATE_ERROR; every descriptor still reports, so the activity always completes.
// Single-threaded.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "mis/Pobject.h"
#include "mis/Pxact.h"
#include "pmi/Callback.h"
#include "pmi/Pstatistic.h"
#include "pmi/Queue.h"

class Activity;
class ActXact;
class ActXactCollection;
class ActXactDesc;
class ActXactDescRef;

enum ActXactBond { BOND_UNKNOWN = 0, BOND_COMMIT = 1, BOND_ATOMIC = 2, BOND_NONE = 3 };

VX_DECLARE_QUEUE(ActXactDesc);
VX_DECLARE_QUEUE(Activity);

// Handles of the live activities, in creation order.
class ActivityHandleQueue : public TypedQueue<PobjHandle> {
  public:
    ActivityHandleQueue() = default;
    explicit ActivityHandleQueue(QueueUnlocked u) : TypedQueue<PobjHandle>(u) {}
};

// The engine's transactions run on its one scheduler thread: their queues take no lock.
struct ActXactDescTable {
    ActXactDescQueue start{kQueueUnlocked};
    ActXactDescQueue perform{kQueueUnlocked};
    ActXactDescQueue done{kQueueUnlocked};
};

class ActXactDesc : public QueueElem, public RecycledBlocks {
  public:
    enum State {
        STATE_UNKNOWN = 0,
        STATE_ACTIVE = 1,
        STATE_PRECOMMIT = 2,
        STATE_COMMIT = 3,
        STATE_ABORT = 4,
        STATE_ERROR = 5
    };
    // How a finished step reports to its activity (`sync`): SYNC_POSTED in a turn of the
    // run queue of its own, SYNC_AT_ONCE from inside its finish. A step that may finish
    // inside its perform asks for SYNC_AFTER_PERFORM there: if it does while nothing else
    // waits in the run queue, it reports once perform has returned, in the same turn
    // (SYNC_FINISHED_IN_PERFORM meanwhile), which is where a posted report would have
    // come next; otherwise as SYNC_POSTED, behind what was queued before it.
    enum Sync {
        SYNC_POSTED = 0,
        SYNC_AT_ONCE = 1,
        SYNC_AFTER_PERFORM = 2,
        SYNC_FINISHED_IN_PERFORM = 3
    };
    enum Table {
        TABLE_NONE = 0,
        TABLE_START = 1,
        TABLE_PERFORM = 2,
        TABLE_DONE = 3,
        TABLE_ATOMIC = 4
    };

    ActXactDesc(Activity& act, ActXactDesc* sup, ActXactBond bond, ActXact* xact);
    virtual void* result() { return nullptr; }
    virtual ~ActXactDesc();
    virtual bool process(const Callback& cb);
    virtual const char* name();
    virtual bool describe(DataUnit& out);

    static void done_perform(void* desc, void* unused);
    void finish_perform();
    bool is_root() const;

    Callback callback;
    ActXactDescRef* ref;
    uint32_t number;
    struct timeval created;
    int32_t sync;
    int32_t table;
    int32_t todo;
    unsigned char leaf;
    Activity* act;
    unsigned char marked;
    ActXact* xact;
    int32_t state;
    ActXactDesc* sup;
    ActXactBond bond;
    ActXactDescTable sub;
    ActXactCollection* atomic;

    ActXactDesc(const ActXactDesc&) = delete;
    ActXactDesc& operator=(const ActXactDesc&) = delete;
};

// The registry entry of a live descriptor (read by the debug commands).
class ActXactDescRef : public QueueElem, public RecycledBlocks {
  public:
    explicit ActXactDescRef(ActXactDesc* d);
    ~ActXactDescRef();
    ActXactDesc* desc;
};
VX_DECLARE_QUEUE(ActXactDescRef);

// What the completion Callback of an activity receives.
struct ActivityResult {
    Activity* act;
};

class Activity : public PobjectImpl, public QueueElem {
  public:
    enum { STATE_OK = 0, STATE_FATAL = 1 };

    // A top-level activity.
    explicit Activity(const Callback& cb);
    // A sub-activity whose root descriptor hangs under `sup` (a descriptor of another
    // activity) with that bond and step.
    Activity(const Callback& cb, Activity& parent, ActXactDesc* sup, ActXactBond bond,
             ActXact* xact);
    ~Activity() override;

    void* schema() override { return nullptr; }
    virtual void fatal();
    virtual bool perform(ActXactDesc* descp);
    virtual void done(ActXactDesc* descp) = 0;
    virtual const char* name() { return "???"; }
    virtual bool describe(DataUnit&) { return true; }
    // True when the replies of this activity wait for their destination to take the
    // output already made: no more steps start until `resume` has been posted (by
    // whoever holds it; a holder still holding it when the activity goes is told by the
    // activity's destructor).
    virtual bool output_held(const Callback& resume) {
        (void)resume;
        return false;
    }

    // The continuation every processed descriptor reports to (user data: the activity,
    // call argument: the descriptor).
    static void done_process(void* a, void* descp);

    // The number shown for an activity: bytes 4 to 7 of its identity, big-endian.
    static uint32_t number_of(const Puid& p);

    Callback callback;
    ActivityQueue subs{kQueueUnlocked};
    struct timeval created;
    int32_t state;
    ActXactDesc desc;
    Activity* master;

    // Set to false by the destructor: callers that may see the activity destroyed by a
    // continuation they run keep one on their stack.
    struct Guard {
        explicit Guard(Activity* a) : alive(true), act(a), next(a->guards_) { a->guards_ = this; }
        ~Guard() {
            if (alive) act->guards_ = next;
        }
        bool alive;
        Activity* act;
        Guard* next;
    };

  private:
    void enroll();
    // Starts the steps waiting below `top` (see activity.cpp).
    void launch(ActXactDesc* top, Guard& guard, bool after_done);
    static void resume_launch(void* activity, void* unused);
    Guard* guards_ = nullptr;
    bool launch_posted_ = false;
    // The last subordinate of the root has finished (or the root never had one).
    void finish_root();
    PobjHandle* handle_;
};

class ActXact : public PxactImpl {
  public:
    explicit ActXact(ActXactDesc& d);
    ~ActXact() override;
    bool precommit() override;
    bool commit() override;
    bool abort() override;
    virtual bool perform(const Callback& done) = 0;
    virtual const char* name() { return "???"; }
    virtual bool describe(DataUnit&) { return true; }

    ActXactDesc* desc;
};

class ActXactCollection : public PxactImpl {
  public:
    ActXactCollection();
    ~ActXactCollection() override;
    bool precommit() override;
    bool commit() override;
    bool abort() override;
    void* schema() override { return nullptr; }
    // The group commits as one: when its members keep more than one durable participant
    // between them, one decision naming every member is recorded before the first
    // member commits, and the members record none of their own.
    bool record_decision(std::string& decided) override;
    void forget_decision() override;

    unsigned char all_ok;
    unsigned char commit_ok;
    ActXactDescQueue members{kQueueUnlocked};

  private:
    std::string decision_;  // the recorded group decision, until forgotten
};

// Live activities in creation order (their handles) and live descriptors.
ActivityHandleQueue& activity_queue();
ActXactDescRefQueue& activitydesc_queue();
// The live descriptor of that number, or null.
ActXactDesc* activitydesc_find(uint32_t number);
// The activity an activity handle designates, or null.
Activity* activity_of(PobjHandle* h);

// Display words of the enumerations.
const char* activity_state_text(int32_t state);
const char* desc_state_text(int32_t state);
const char* desc_table_text(int32_t table);
const char* bond_text(int32_t bond);

// Prints the descriptor tree around `d` on standard output.
void print_desc_tree(ActXactDesc* d);

// The "ActivityStats" record (52 counters, in this order).
enum ActivityStatCounter : unsigned long {
    AS_A_ACT,
    AS_A_DESC,
    AS_A_XACT,
    AS_A_ACTCOLL,
    AS_T_ACT,
    AS_T_DESC,
    AS_T_XACT,
    AS_T_ACTCOLL,
    AS_X_PRECOMMIT,
    AS_X_COMMIT,
    AS_X_ABORT,
    AS_AC_PRECOMMIT,
    AS_AC_COMMIT,
    AS_AC_ABORT,
    AS_DESC_PROCESS,
    AS_DESC_FINPERFORM,
    AS_DD_UNKNOWN,
    AS_DD_ACTIVE,
    AS_DD_COMMIT,
    AS_DD_ABORT,
    AS_DV_OK,
    AS_DV_NOTOK,
    AS_DV_ERROR,
    AS_DV_ILLEGAL,
    AS_DP_START,
    AS_DP_PERFORM,
    AS_DP_ERROR,
    AS_DFP_OK,
    AS_DFP_ERROR,
    AS_DFP_RESOURCE,
    AS_DFP_FATAL,
    AS_DFP_END,
    AS_DFP_ATOMICSTART,
    AS_DFP_ATOMICGIVE,
    AS_DFP_ATOMICEND,
    AS_ACT_PERFORM,
    AS_ACT_FATAL,
    AS_ACT_DONEPROC,
    AS_ACT_FINPROC,
    AS_AP_SWITCH,
    AS_AP_LAUNCH,
    AS_AP_LAUNCHERR,
    AS_AP_BADSTATE,
    AS_AP_FATAL,
    AS_AP_PROCESS,
    AS_AP_PROCERR,
    AS_ADP_MORETODO,
    AS_ADP_STILLMORETODO,
    AS_ADP_LASTDONE,
    AS_AFP_PROCESS,
    AS_AFP_PROCERR,
    AS_AFP_LASTDONE,
    AS_NCOUNTERS
};
Pstatistic& activity_stats();

// Registers the statistics nodes "activity" and "RsrcLockStats" (the start-up step
// "Activity Management"); false with the failure raised.
bool activity_init();
