// Activities, their descriptor trees, transaction steps and atomic groups.
#include "mis/Activity.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "mis/InitConf.h"
#include "mis/PxactLog.h"
#include "mis/RsrcLock.h"
#include "pmi/DebugCommand.h"
#include "pmi/ErrorScope.h"
#include "pmi/PMIException.h"
#include "pmi/Recycled.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"
#include "pmi/VXAssert.h"

namespace {

const PstatTmpl kActTmpl[] = {
    {"a_act", "Active activities", AS_A_ACT},
    {"a_desc", "Active descriptors", AS_A_DESC},
    {"a_xact", "Active transactions", AS_A_XACT},
    {"a_actcoll", "Active activity collections", AS_A_ACTCOLL},
    {"t_act", "Total activities", AS_T_ACT},
    {"t_desc", "Total descriptors", AS_T_DESC},
    {"t_xact", "Total transactions", AS_T_XACT},
    {"t_actcoll", "Total activity collections", AS_T_ACTCOLL},
    {"x_precommit", "Xact precommit", AS_X_PRECOMMIT},
    {"x_commit", "Xact commit", AS_X_COMMIT},
    {"x_abort", "Xact abort", AS_X_ABORT},
    {"ac_precommit", "Collection precommit", AS_AC_PRECOMMIT},
    {"ac_commit", "Collection commit", AS_AC_COMMIT},
    {"ac_abort", "Collection abort", AS_AC_ABORT},
    {"desc_process", "Desc process", AS_DESC_PROCESS},
    {"desc_finperform", "Desc finish perform", AS_DESC_FINPERFORM},
    {"dd_unknown", "Desc destruct unknown", AS_DD_UNKNOWN},
    {"dd_active", "Desc destruct active", AS_DD_ACTIVE},
    {"dd_commit", "Desc destruct commit", AS_DD_COMMIT},
    {"dd_abort", "Desc destruct abort", AS_DD_ABORT},
    {"dv_ok", "Desc precommit vote OK", AS_DV_OK},
    {"dv_notok", "Desc precommit vote NOT_OK", AS_DV_NOTOK},
    {"dv_error", "Desc precommit ERROR state", AS_DV_ERROR},
    {"dv_illegal", "Desc precommit ILLEGAL state", AS_DV_ILLEGAL},
    {"dp_start", "Desc process start", AS_DP_START},
    {"dp_perform", "Desc process perform", AS_DP_PERFORM},
    {"dp_error", "Desc process error", AS_DP_ERROR},
    {"dfp_ok", "Desc fin perf OK", AS_DFP_OK},
    {"dfp_error", "Desc fin perf ERROR", AS_DFP_ERROR},
    {"dfp_resource", "Desc fin perf RESOURCE", AS_DFP_RESOURCE},
    {"dfp_fatal", "Desc fin perf FATAL", AS_DFP_FATAL},
    {"dfp_end", "Desc fin perf end", AS_DFP_END},
    {"dfp_atomicstart", "Desc fin perf atomic start", AS_DFP_ATOMICSTART},
    {"dfp_atomicgive", "Desc fin perf atomic give", AS_DFP_ATOMICGIVE},
    {"dfp_atomicend", "Desc fin perf atomic end", AS_DFP_ATOMICEND},
    {"act_perform", "Activity perform", AS_ACT_PERFORM},
    {"act_fatal", "Activity fatal", AS_ACT_FATAL},
    {"act_doneproc", "Activity done process", AS_ACT_DONEPROC},
    {"act_finproc", "Activity finish process", AS_ACT_FINPROC},
    {"ap_switch", "Act perf switch", AS_AP_SWITCH},
    {"ap_launch", "Act perf launch desc", AS_AP_LAUNCH},
    {"ap_launcherr", "Act perf launch error", AS_AP_LAUNCHERR},
    {"ap_badstate", "Act perf desc bad state", AS_AP_BADSTATE},
    {"ap_fatal", "Act perf FATAL", AS_AP_FATAL},
    {"ap_process", "Act perf process", AS_AP_PROCESS},
    {"ap_procerr", "Act perf process error", AS_AP_PROCERR},
    {"adp_moretodo", "Act done proc more todo", AS_ADP_MORETODO},
    {"adp_stillmoretodo", "Act done proc still more", AS_ADP_STILLMORETODO},
    {"adp_lastdone", "Act done proc last done", AS_ADP_LASTDONE},
    {"afp_process", "Act fin proc process desc", AS_AFP_PROCESS},
    {"afp_procerr", "Act fin proc process error", AS_AFP_PROCERR},
    {"afp_lastdone", "Act fin proc last done", AS_AFP_LASTDONE},
};
static_assert(sizeof kActTmpl / sizeof kActTmpl[0] == AS_NCOUNTERS);

Debug xa_info("XA_info", 0, stderr);

// The record's counters, one array in position order, found once (a request bumps them
// a few dozen times).
std::atomic<unsigned long>* counters() {
    static std::atomic<unsigned long>* const c = activity_stats().counters();
    return c;
}
void count(unsigned long c) {
    ++counters()[c];
}
void down(unsigned long c) {
    --counters()[c];
}

#define FAILED_X(expr) new InvalidX("Failed \"" expr "\" in %s line %d", __FILE__, __LINE__)

uint32_t desc_counter = 0;

bool in_queue(const ActXactDescQueue& q, const ActXactDesc* d) {
    for (ActXactDesc* e = q.fiq(); e; e = q.niq(e))
        if (e == d) return true;
    return false;
}

std::vector<ActXactDesc*> snapshot(const ActXactDescQueue& q) {
    std::vector<ActXactDesc*> v;
    for (ActXactDesc* e = q.fiq(); e; e = q.niq(e)) v.push_back(e);
    return v;
}

// Moves d from one queue of its superior to another and sets its table.
void move(ActXactDescQueue& from, ActXactDescQueue& to, ActXactDesc* d, int32_t table) {
    from.exq(d);
    to.enq(d);
    d->table = table;
}

SchedContext context_of(const Pobject& o) {
    return SchedContext(o.puid().value());
}

void Activity_stats(void*, void* arg) {
    pobj_stats_answer(activity_stats(), arg);
}
void RsrcLock_stats(void*, void* arg) {
    pobj_stats_answer(rsrclock_stats(), arg);
}

char activity_step(void*) {
    return activity_init() ? 1 : 0;
}

}  // namespace

Pstatistic& activity_stats() {
    static auto* s = new Pstatistic("ActivityStats", "Activity statistics", kActTmpl, AS_NCOUNTERS);
    return *s;
}

bool activity_init() {
    try {
        return pobj_stats_node(&Activity_stats, "activity") &&
               pobj_stats_node(&RsrcLock_stats, "RsrcLockStats");
    } catch (ExceptionType* e) {
        // The debug service refuses a name registered before by throwing.
        pobj_raise(e);
        return false;
    }
}

InitConf ActivityInit(&activity_step, nullptr, "Activity Management", 2,
                      INIT_KEY_ACTIVITY_MANAGEMENT);

ActivityHandleQueue& activity_queue() {
    // Changed and read on the engine's one thread only, like the activities it lists.
    static auto* q = new ActivityHandleQueue(kQueueUnlocked);
    return *q;
}

ActXactDescRefQueue& activitydesc_queue() {
    // Like the descriptors it lists, changed and read on the engine's one thread only.
    static auto* q = new ActXactDescRefQueue(kQueueUnlocked);
    return *q;
}

ActXactDesc* activitydesc_find(uint32_t number) {
    // Asked by the debug commands only: the registry's list is walked (the newest of a
    // number that came round again).
    ActXactDesc* found = nullptr;
    ActXactDescRefQueue& q = activitydesc_queue();
    for (ActXactDescRef* r = q.fiq(); r; r = q.niq(r))
        if (r->desc->number == number) found = r->desc;
    return found;
}

Activity* activity_of(PobjHandle* h) {
    Pobject* o = h ? h->obj() : nullptr;
    return o && o->gettype() == POBJ_TYPE_ACTIVITY ? dynamic_cast<Activity*>(o) : nullptr;
}

const char* activity_state_text(int32_t s) {
    switch (s) {
        case Activity::STATE_OK:
            return "OK";
        case Activity::STATE_FATAL:
            return "FATAL";
    }
    return "???";
}

const char* desc_state_text(int32_t s) {
    static const char* const t[] = {"U", "A", "P", "C", "A", "E"};
    return s >= 0 && s <= 5 ? t[s] : "?";
}

const char* desc_table_text(int32_t s) {
    static const char* const t[] = {"U", "S", "P", "D", "A"};
    return s >= 0 && s <= 4 ? t[s] : "?";
}

const char* bond_text(int32_t s) {
    static const char* const t[] = {"UNKNOWN", "COMMIT", "ATOMIC", "NONE"};
    return s >= 0 && s <= 3 ? t[s] : "???";
}

// ---------------------------------------------------------------------------
// Descriptor registry

ActXactDescRef::ActXactDescRef(ActXactDesc* d) : desc(d) {
    activitydesc_queue().enq(this);
}

ActXactDescRef::~ActXactDescRef() {
    activitydesc_queue().exq(this);
}

// ---------------------------------------------------------------------------
// Descriptors

ActXactDesc::ActXactDesc(Activity& a, ActXactDesc* s, ActXactBond b, ActXact* x)
    : ref(nullptr),
      number(++desc_counter),
      sync(SYNC_POSTED),
      table(TABLE_NONE),
      todo(0),
      leaf(1),
      act(&a),
      marked(0),
      xact(x),
      state(STATE_UNKNOWN),
      sup(nullptr),
      bond(b),
      atomic(nullptr) {
    count(AS_A_DESC);
    count(AS_T_DESC);
    created.tv_sec = 0;
    created.tv_usec = 0;
    ref = new (std::nothrow) ActXactDescRef(this);
    if (!ref) {
        pobj_raise(new ResourceLimX());
        return;
    }
    if (s) {
        sup = s;
        s->sub.start.enq(this);
        table = TABLE_START;
        ++s->todo;
        s->leaf = 0;
    }
    gettimeofday(&created, nullptr);
}

ActXactDesc::~ActXactDesc() {
    down(AS_A_DESC);
    // A continuation still queued for this descriptor must not run after it.
    purge_callback_data(this);
    delete ref;
    ref = nullptr;
    if (table == TABLE_ATOMIC) {
        if (atomic) atomic->members.exq(this);
        table = TABLE_NONE;
    }
    VX_ASSERT(table == TABLE_NONE);
    // Reported now or never: the activity must not see a descriptor being destroyed.
    marked = 1;
    switch (state) {
        case STATE_UNKNOWN:
            count(AS_DD_UNKNOWN);
            if (sup) --sup->todo;
            break;
        case STATE_ACTIVE:
            if (sup) --sup->todo;
            count(AS_DD_ACTIVE);
            if (xact) xact->abort();
            break;
        case STATE_ERROR:
            count(AS_DD_ACTIVE);
            if (xact) xact->abort();
            break;
        case STATE_COMMIT:
            count(AS_DD_COMMIT);
            break;
        case STATE_ABORT:
            count(AS_DD_ABORT);
            break;
        default:
            VX_ASSERT(state != STATE_PRECOMMIT);
    }
    // Subordinates first, deepest first: they look at their superior's group to know
    // whether it is theirs to destroy. The tree is taken apart through a list (a deep
    // tree costs heap, not stack): each one is deleted with no subordinates left.
    // The first few go in a list on the stack: a request's tree is most often a root
    // with one step below it.
    constexpr size_t kNear = 8;
    ActXactDesc* near[kNear];
    size_t n = 0;
    std::vector<ActXactDesc*> far;
    auto at = [&](size_t i) { return i < kNear ? near[i] : far[i - kNear]; };
    auto take_subs = [&](ActXactDesc* d) {
        for (ActXactDescQueue* q : {&d->sub.start, &d->sub.perform, &d->sub.done})
            while (ActXactDesc* s = q->deq()) {
                s->table = TABLE_NONE;
                s->marked = 1;
                if (n < kNear)
                    near[n] = s;
                else
                    far.push_back(s);
                ++n;
            }
    };
    take_subs(this);
    for (size_t i = 0; i < n; ++i) take_subs(at(i));
    for (size_t i = n; i-- > 0;) delete at(i);
    if (atomic && (!sup || !sup->atomic)) delete atomic;
    atomic = nullptr;
    delete xact;
    xact = nullptr;
}

bool ActXactDesc::is_root() const {
    return this == &act->desc;
}

const char* ActXactDesc::name() {
    if (xact) return xact->name();
    return is_root() ? "Activity Desc" : "???";
}

bool ActXactDesc::describe(DataUnit& out) {
    return xact ? xact->describe(out) : true;
}

bool ActXactDesc::process(const Callback& cb) {
    count(AS_DESC_PROCESS);
    callback = cb;
    if (is_root()) {
        state = STATE_ACTIVE;
        done_perform(this, nullptr);
        return true;
    }
    VX_ASSERT(xact && state == STATE_UNKNOWN);
    SchedContext prev = SchedContext::swtch(context_of(*xact));
    bool failed;
    Activity::Guard alive(act);
    {
        ErrorScope scope;
        move(sup->sub.start, sup->sub.perform, this, TABLE_PERFORM);
        if (act->state == Activity::STATE_OK) {
            if (!xact->start()) {
                pobj_raise(FAILED_X("xact->start()"));
            } else {
                count(AS_DP_START);
                state = STATE_ACTIVE;
                // The step may finish (and the activity complete) before perform returns.
                if (!xact->perform(Callback(&ActXactDesc::done_perform, this)))
                    pobj_raise(
                        FAILED_X("xact->perform(Callback((CallbackHandler) done_perform, this))"));
                else
                    count(AS_DP_PERFORM);
            }
        } else {
            done_perform(this, nullptr);
        }
        failed = static_cast<ExceptionValue>(scope) != NoException;
    }
    if (!alive.alive) {  // the step ended the activity, and this descriptor with it
        SchedContext::swtch(prev);
        return true;
    }
    // A step that finished inside its perform and asked to report after it does so now.
    bool report = false;
    if (sync >= SYNC_AFTER_PERFORM) {
        report = sync == SYNC_FINISHED_IN_PERFORM;
        sync = SYNC_POSTED;
    }
    if (failed) {
        // One report, with the error: a step that finished before failing has not
        // reported yet.
        count(AS_DP_ERROR);
        state = STATE_ERROR;
        SchedContext::swtch(prev);
        post_callback(callback, this);
        return true;
    }
    SchedContext::swtch(prev);
    if (report) {
        Callback cb = callback;
        cb.exec(this);  // may end the activity: nothing of this after it
    }
    return true;
}

void ActXactDesc::done_perform(void* d, void*) {
    static_cast<ActXactDesc*>(d)->finish_perform();
}

void ActXactDesc::finish_perform() {
    count(AS_DESC_FINPERFORM);
    bool root = is_root();
    if (act->state == Activity::STATE_FATAL && !root) state = STATE_ERROR;
    if (!root) VX_ASSERT(xact && table == TABLE_PERFORM);
    ExceptionValue failed;
    {
        ErrorScope scope;
        switch (bond) {
            case BOND_UNKNOWN:
                VX_ASSERT(root);
                break;
            case BOND_COMMIT:
            case BOND_NONE:
                if (atomic) {
                    if (!root) {
                        sup->sub.perform.exq(this);
                        atomic->members.enq(this);
                        table = TABLE_ATOMIC;
                    }
                    count(AS_DFP_ATOMICEND);
                    if (!atomic->end()) pobj_raise(FAILED_X("atomic->end()"));
                } else if (xact) {
                    count(AS_DFP_END);
                    if (!xact->end()) pobj_raise(FAILED_X("xact->end()"));
                } else {
                    VX_ASSERT(root);
                    state = STATE_COMMIT;
                }
                break;
            case BOND_ATOMIC:
                if (!sup) {
                    pobj_raise(FAILED_X("sup"));
                    break;
                }
                if (sup->atomic && atomic && sup->atomic != atomic) {
                    count(AS_DFP_ATOMICGIVE);
                    while (ActXactDesc* m = atomic->members.deq()) {
                        sup->atomic->members.enq(m);
                        m->atomic = sup->atomic;
                    }
                    delete atomic;
                    atomic = sup->atomic;
                } else if (sup->atomic) {
                    atomic = sup->atomic;
                } else if (atomic) {
                    sup->atomic = atomic;
                } else {
                    atomic = new (std::nothrow) ActXactCollection();
                    if (!atomic) {
                        pobj_raise(new ResourceLimX());
                        break;
                    }
                    sup->atomic = atomic;
                    count(AS_DFP_ATOMICSTART);
                    if (!atomic->start()) pobj_raise(FAILED_X("atomic->start()"));
                }
                if (!root) {
                    sup->sub.perform.exq(this);
                    atomic->members.enq(this);
                    table = TABLE_ATOMIC;
                } else {
                    for (ActXactDesc* m : snapshot(atomic->members))
                        if (m != this && m->act->puid() == act->puid() && !m->marked) {
                            m->marked = 1;
                            act->done(m);
                        }
                }
                break;
        }
        failed = static_cast<ExceptionValue>(scope);
    }
    if (failed == ResourceLimXValue) {
        count(AS_DFP_RESOURCE);
        state = STATE_ERROR;
    } else if (failed != NoException) {
        count(AS_DFP_ERROR);
        state = STATE_ERROR;
    } else {
        count(AS_DFP_OK);
    }
    if (root) return;
    switch (sync) {
        case SYNC_AT_ONCE:
            callback.exec(this);
            break;
        case SYNC_AFTER_PERFORM:
            // Nothing queued before it: reporting once perform has returned keeps the
            // order a posted report would have had.
            if (sched_q.size() == 0) {
                sync = SYNC_FINISHED_IN_PERFORM;
                break;
            }
            post_callback(callback, this);
            break;
        default:
            post_callback(callback, this);
    }
}

// ---------------------------------------------------------------------------
// Activities

Activity::Activity(const Callback& cb)
    : PobjectImpl(POBJ_TYPE_ACTIVITY),
      callback(cb),
      state(STATE_OK),
      desc(*this, nullptr, BOND_NONE, nullptr),
      master(this),
      handle_(nullptr) {
    enroll();
}

Activity::Activity(const Callback& cb, Activity&, ActXactDesc* s, ActXactBond bond, ActXact* x)
    : PobjectImpl(POBJ_TYPE_ACTIVITY),
      callback(cb),
      state(STATE_OK),
      desc(*this, s, bond, x),
      master(this),
      handle_(nullptr) {
    if (s) {
        master = s->act->master;
        s->act->subs.enq(this);
    }
    enroll();
}

void Activity::enroll() {
    count(AS_A_ACT);
    count(AS_T_ACT);
    created.tv_sec = 0;
    created.tv_usec = 0;
    PuidImpl id = Puid::new_puid(this, POBJ_TYPE_ACTIVITY);
    if (!pobj_take_identity(*this, id)) return;
    handle_ = new (std::nothrow) PobjHandleImpl(puid());
    if (!handle_) {
        pobj_raise(new ResourceLimX());
        return;
    }
    activity_queue().enq(handle_);
    gettimeofday(&created, nullptr);
    desc.state = ActXactDesc::STATE_ACTIVE;
}

Activity::~Activity() {
    down(AS_A_ACT);
    for (Guard* g = guards_; g; g = g->next) g->alive = false;
    purge_callback_data(this);
    while (Activity* s = subs.deq()) delete s;
    if (desc.sup) {
        ActXactDesc* up = desc.sup;
        switch (desc.table) {
            case ActXactDesc::TABLE_START:
                up->sub.start.exq(&desc);
                break;
            case ActXactDesc::TABLE_PERFORM:
                up->sub.perform.exq(&desc);
                break;
            case ActXactDesc::TABLE_DONE:
                up->sub.done.exq(&desc);
                break;
            default:
                VX_ASSERT(desc.table != ActXactDesc::TABLE_ATOMIC);
        }
        desc.table = ActXactDesc::TABLE_NONE;
        // Still among its superior's sub-activities unless that one is the destroyer.
        if (QueueElem::next) up->act->subs.exq(this);
    }
    if (handle_) {
        activity_queue().exq(handle_);
        delete handle_;
        handle_ = nullptr;
    }
    RsrcOwner::release(puid());
    desc.marked = 1;
    // The root descriptor (a member) goes next, and with it the whole tree.
}

uint32_t Activity::number_of(const Puid& p) {
    DataUnit v = p.value();
    if (v.size() < 8) return 0;
    const unsigned char* b = v;
    return (uint32_t(b[4]) << 24) | (uint32_t(b[5]) << 16) | (uint32_t(b[6]) << 8) | b[7];
}

void Activity::fatal() {
    count(AS_ACT_FATAL);
    state = STATE_FATAL;
    for (Activity* s = subs.fiq(); s; s = subs.niq(s)) s->fatal();
}

bool Activity::perform(ActXactDesc* descp) {
    count(AS_ACT_PERFORM);
    if (descp && descp->act != this && !(descp->act->puid() == puid())) {
        count(AS_AP_SWITCH);
        return descp->act->perform(nullptr);
    }
    bool switched = false;
    SchedContext prev;
    if (!descp) {
        prev = SchedContext::swtch(context_of(*this));
        switched = true;
        descp = &desc;
    }
    Guard guard(this);
    if (descp->leaf) {
        count(AS_AP_PROCESS);
        if (descp == &desc) {
            // An activity whose root never had a subordinate is complete at once.
            desc.callback = Callback(&Activity::done_process, this);
            desc.state = ActXactDesc::STATE_ACTIVE;
            count(AS_DESC_PROCESS);
            if (switched) SchedContext::swtch(prev);
            finish_root();
            return true;
        }
        ErrorScope scope;
        if (!descp->process(Callback(&Activity::done_process, this)))
            pobj_raise(FAILED_X("descp->process(Callback((CallbackHandler) done_process, this))"));
    } else {
        launch(descp, guard, false);
    }
    // The context it ran in goes back even when a step it ran ended the activity.
    if (switched) SchedContext::swtch(prev);
    return true;
}

namespace {
// Steps started by one launch before the rest waits for a later turn of the scheduler
// (a count, not a time: the order of the replies must not depend on the load).
constexpr int kLaunchSlice = 64;
}  // namespace

// Starts the waiting steps below `top`, a level at a time through a list of its own (a
// deep tree costs heap, not stack). After a slice of steps the rest is left for a
// posted continuation, so that a request over many objects lets the descriptors and
// the other requests be served in between.
void Activity::launch(ActXactDesc* top, Guard& guard, bool after_done) {
    // The steps of one level as they stood when it was entered, and the levels entered:
    // the first few of each in place (a request of one object has one level of one
    // step), the rest on the heap.
    constexpr size_t kNear = 4;
    struct Waiting {
        ActXactDesc* near[kNear];
        std::vector<ActXactDesc*> far;
        size_t n = 0;
        void fill(const ActXactDescQueue& q) {
            n = 0;
            far.clear();
            for (ActXactDesc* e = q.fiq(); e; e = q.niq(e)) {
                if (n < kNear)
                    near[n] = e;
                else
                    far.push_back(e);
                ++n;
            }
        }
        ActXactDesc* operator[](size_t i) const { return i < kNear ? near[i] : far[i - kNear]; }
        size_t size() const { return n; }
    };
    struct Level {
        ActXactDesc* parent = nullptr;
        Waiting waiting;
        size_t next = 0;
    };
    constexpr size_t kNearLevels = 4;
    Level near_levels[kNearLevels];
    std::vector<Level> far_levels;
    size_t depth = 0;
    auto enter = [&](ActXactDesc* parent) {
        Level& l = depth < kNearLevels ? near_levels[depth] : far_levels.emplace_back();
        l.parent = parent;
        l.waiting.fill(parent->sub.start);
        l.next = 0;
        ++depth;
    };
    auto innermost = [&]() -> Level& {
        return depth <= kNearLevels ? near_levels[depth - 1] : far_levels.back();
    };
    auto leave = [&]() {
        if (depth > kNearLevels) far_levels.pop_back();
        --depth;
    };
    enter(top);
    int started = 0;
    while (depth > 0) {
        // A step that finished at once may have launched or ended the others.
        if (!guard.alive) return;
        Level& l = innermost();
        if (l.next == l.waiting.size()) {
            leave();
            continue;
        }
        ActXactDesc* parent = l.parent;
        ActXactDesc* d = l.waiting[l.next++];
        if (!in_queue(parent->sub.start, d)) continue;
        if (d->leaf && d->state != ActXactDesc::STATE_UNKNOWN) continue;
        if (!d->leaf && d->act == this) {
            enter(d);
            continue;
        }
        if (started >= kLaunchSlice) {
            if (!launch_posted_) {
                launch_posted_ = true;
                post_callback(Callback(&Activity::resume_launch, this), nullptr);
            }
            return;
        }
        // Replies that the destination has not taken yet: the next steps wait for it
        // (once the activity has failed they make no replies, and run).
        if (state == STATE_OK && started % 8 == 0 &&
            output_held(Callback(&Activity::resume_launch, this))) {
            launch_posted_ = true;
            return;
        }
        ++started;
        if (after_done && depth == 1) {
            count(AS_AFP_PROCESS);
            ErrorScope scope;
            if (!perform(d)) pobj_raise(FAILED_X("a->perform(d)"));
            if (static_cast<ExceptionValue>(scope) != NoException) count(AS_AFP_PROCERR);
            continue;
        }
        count(state == STATE_FATAL ? AS_AP_BADSTATE : AS_AP_LAUNCH);
        bool failed;
        {
            ErrorScope scope;
            if (!perform(d)) pobj_raise(FAILED_X("perform(d)"));
            failed = static_cast<ExceptionValue>(scope) != NoException;
        }
        if (failed && guard.alive && in_queue(parent->sub.start, d)) {
            count(AS_AP_LAUNCHERR);
            d->state = ActXactDesc::STATE_ERROR;
            move(parent->sub.start, parent->sub.perform, d, ActXactDesc::TABLE_PERFORM);
            done_process(this, d);
        }
    }
}

void Activity::resume_launch(void* av, void*) {
    auto* a = static_cast<Activity*>(av);
    a->launch_posted_ = false;
    // The root has had subordinates (it posted this): its steps still waiting start now.
    if (!a->desc.leaf) a->perform(nullptr);
}

void Activity::done_process(void* av, void* dv) {
    auto* a = static_cast<Activity*>(av);
    auto* descp = static_cast<ActXactDesc*>(dv);
    count(AS_ACT_DONEPROC);
    VX_ASSERT(descp->sup);
    VX_ASSERT(!descp->sub.start.fiq() && !descp->sub.perform.fiq());
    ActXactDesc* sup = descp->sup;
    switch (descp->table) {
        case ActXactDesc::TABLE_PERFORM:
            move(sup->sub.perform, sup->sub.done, descp, ActXactDesc::TABLE_DONE);
            --sup->todo;
            break;
        case ActXactDesc::TABLE_ATOMIC: {
            --sup->todo;
            // Its group has ended: it voted and was committed or aborted, or it ended the
            // group itself.
            bool owns_group = descp->atomic && !sup->atomic;
            if (descp->state == ActXactDesc::STATE_COMMIT ||
                descp->state == ActXactDesc::STATE_ABORT || owns_group) {
                if (descp->atomic) descp->atomic->members.exq(descp);
                sup->sub.done.enq(descp);
                descp->table = ActXactDesc::TABLE_DONE;
            }
            break;
        }
        default:
            VX_ASSERT(!"descp->table");
    }
    Guard guard(a);
    a->launch(sup, guard, true);
    if (!guard.alive) return;
    if (sup->todo > 0) return;
    VX_ASSERT(sup->todo == 0 && "descp->sup->todo == 0");
    if (sup != &a->desc) {
        count(AS_AP_PROCESS);
        ErrorScope scope;
        if (!sup->process(Callback(&Activity::done_process, a)))
            pobj_raise(
                FAILED_X("descp->sup->process(Callback((CallbackHandler) done_process, a))"));
        return;
    }
    a->finish_root();
}

void Activity::finish_root() {
    count(AS_ADP_LASTDONE);
    ActXactDesc* up = desc.sup;
    if (up) move(up->sub.start, up->sub.perform, &desc, ActXactDesc::TABLE_PERFORM);
    desc.finish_perform();
    if (up) {
        move(up->sub.perform, up->sub.done, &desc, ActXactDesc::TABLE_DONE);
        --up->todo;
    }
    Guard guard(this);
    done(nullptr);
    if (!guard.alive) return;
    ActivityResult r{this};
    Callback cb = callback;
    cb.exec(&r);  // its receiver destroys the activity
}

// ---------------------------------------------------------------------------
// Transaction steps

ActXact::ActXact(ActXactDesc& d) : desc(&d) {
    count(AS_A_XACT);
    count(AS_T_XACT);
    PuidImpl id = PxactImpl::new_puid(this, POBJ_TYPE_XACT);
    pobj_take_identity(*this, id);
}

ActXact::~ActXact() {
    down(AS_A_XACT);
    RsrcOwner::release(puid());
}

bool ActXact::precommit() {
    count(AS_X_PRECOMMIT);
    bool ok = PxactImpl::precommit();
    if (ok && desc->state == ActXactDesc::STATE_ACTIVE) desc->state = ActXactDesc::STATE_PRECOMMIT;
    if (desc->state == ActXactDesc::STATE_PRECOMMIT) {
        if (_vote == VOTE_TRUE) {
            count(AS_DV_OK);
        } else {
            count(AS_DV_NOTOK);
            desc->state = ActXactDesc::STATE_ACTIVE;
        }
        return ok;
    }
    count(desc->state == ActXactDesc::STATE_ERROR ? AS_DV_ERROR : AS_DV_ILLEGAL);
    return false;
}

namespace {
void report_done(ActXactDesc* d) {
    if (d->marked) return;
    d->marked = 1;
    d->act->done(d);
}
}  // namespace

bool ActXact::commit() {
    count(AS_X_COMMIT);
    if (desc->state != ActXactDesc::STATE_PRECOMMIT) {
        pobj_raise(new InvalidX());
        return false;
    }
    // A step that wrote to several stores commits them all or, after a kill in the
    // middle, recovery does: the decision is durable before the first one commits (the
    // members of an atomic group come here without end(), which records it otherwise).
    std::string decided;
    if (!record_decision(decided)) {
        _vote = VOTE_FALSE;
        abort();
        return false;
    }
    bool ok = PxactImpl::commit();
    // A participant that could not commit now is finished at the next start.
    if (ok) forget_decision();
    desc->state = ok ? ActXactDesc::STATE_COMMIT : ActXactDesc::STATE_ERROR;
    report_done(desc);
    return ok;
}

bool ActXact::abort() {
    count(AS_X_ABORT);
    bool ok = PxactImpl::abort();
    desc->state = ok ? ActXactDesc::STATE_ABORT : ActXactDesc::STATE_ERROR;
    report_done(desc);
    return ok;
}

// ---------------------------------------------------------------------------
// Atomic groups

ActXactCollection::ActXactCollection() : all_ok(0), commit_ok(0) {
    count(AS_A_ACTCOLL);
    count(AS_T_ACTCOLL);
}

ActXactCollection::~ActXactCollection() {
    down(AS_A_ACTCOLL);
    while (ActXactDesc* m = members.deq()) {
        m->table = ActXactDesc::TABLE_NONE;
        m->atomic = nullptr;
        m->marked = 1;
        delete m;
    }
}

namespace {
void print_xid(const char* head, int n, ActXact* x) {
    xa_info.print(head, n);
    if (xa_info.is_on() && x->xid().size()) x->xid().print(xa_info);
    xa_info.print("\n");
}
}  // namespace

bool ActXactCollection::precommit() {
    count(AS_AC_PRECOMMIT);
    xa_info.print("ATOMIC::AxtXactCollention About to precommit\n");
    bool all = true;
    int n = 0;
    for (ActXactDesc* m = members.fiq(); m; m = members.niq(m), ++n) {
        if (!m->xact) {
            if (!m->is_root()) all = false;
            continue;
        }
        SchedContext prev = SchedContext::swtch(context_of(*m->xact));
        {
            ErrorScope scope;
            print_xid(">>> ATOMIC %d ::Precommit", n, m->xact);
            if (!m->xact->precommit()) pobj_raise(FAILED_X("xact->precommit()"));
            if (static_cast<ExceptionValue>(scope) != NoException || m->xact->vote() != VOTE_TRUE)
                all = false;
        }
        SchedContext::swtch(prev);
    }
    all_ok = all ? 1 : 0;
    _vote = all ? VOTE_TRUE : VOTE_FALSE;
    return all;
}

bool ActXactCollection::commit() {
    count(AS_AC_COMMIT);
    xa_info.print("ATOMIC :: AxtXactCollention About to Commit\n");
    if (!all_ok) {
        abort();
        return false;
    }
    // All or none of the members' stores: a kill between two members' commits is
    // finished by recovery from the group's one decision.
    std::string decided;
    if (!record_decision(decided)) {
        all_ok = 0;
        _vote = VOTE_FALSE;
        abort();
        return false;
    }
    bool result = true;
    int n = 0;
    for (ActXactDesc* m : snapshot(members)) {
        if (m->xact) {
            SchedContext prev = SchedContext::swtch(context_of(*m->xact));
            {
                ErrorScope scope;
                print_xid(">>>ATOMIC %d ::Commit ", n, m->xact);
                if (!m->xact->commit()) pobj_raise(FAILED_X("xact->commit()"));
                if (static_cast<ExceptionValue>(scope) != NoException) result = false;
            }
            SchedContext::swtch(prev);
        }
        ++n;
    }
    commit_ok = result ? 1 : 0;
    // A member that could not commit now is finished at the next start.
    if (result) forget_decision();
    return result;
}

bool ActXactCollection::record_decision(std::string& decided) {
    decided = decision_;
    if (!decided.empty()) return true;
    std::vector<std::string> parts;
    std::vector<ActXact*> xacts;
    for (ActXactDesc* m = members.fiq(); m; m = members.niq(m))
        if (m->xact) {
            m->xact->durable_parts(parts);
            xacts.push_back(m->xact);
        }
    std::sort(parts.begin(), parts.end());
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    if (parts.size() <= 1) return true;  // one store commits atomically by itself
    std::string g = PxactLog::gtid(xid()), err = "no run identity";
    bool ok = !g.empty();
    for (ActXact* x : xacts) {
        std::string mg = ok ? PxactLog::gtid(x->xid()) : "";
        if (mg.empty()) ok = false;
        parts.push_back(PxactLog::member_part(mg));
    }
    for (ActXact* x : xacts)
        if (ok && !x->prepare_durably()) {
            err = "a participant could not make its part durable";
            ok = false;
        }
    if (!ok || !PxactLog::record_commit(g, parts, &err)) {
        xa_info.print("ATOMIC :: can't record the group's commit decision (%s)\n", err.c_str());
        pobj_raise(FAILED_X("record the commit decision"));
        return false;
    }
    for (ActXact* x : xacts) x->decided_by_group();
    decision_ = decided = g;
    return true;
}

void ActXactCollection::forget_decision() {
    if (!decision_.empty()) PxactLog::forget(decision_);
    decision_.clear();
}

bool ActXactCollection::abort() {
    count(AS_AC_ABORT);
    xa_info.print("ATOMIC:: AxtXactCollention About to Abort\n");
    int n = 0;
    for (ActXactDesc* m : snapshot(members)) {
        if (m->xact) {
            SchedContext prev = SchedContext::swtch(context_of(*m->xact));
            print_xid("ATOMIC %d :Abort ", n, m->xact);
            m->xact->abort();
            SchedContext::swtch(prev);
        }
        ++n;
    }
    return true;
}

// ---------------------------------------------------------------------------

namespace {
void print_desc(ActXactDesc* d, int level) {
    for (int i = 0; i < level; ++i) std::printf("\t");
    std::printf("%lx\n", reinterpret_cast<unsigned long>(d));
    for (ActXactDesc* s = d->sub.start.fiq(); s; s = d->sub.start.niq(s)) print_desc(s, level + 1);
}
}  // namespace

void print_desc_tree(ActXactDesc* d) {
    std::printf("ActXactDesc Tree: \n");
    std::printf("descp = %lx \n", reinterpret_cast<unsigned long>(d));
    while (d->sup) d = d->sup;
    print_desc(d, 0);
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef FAILED_X
