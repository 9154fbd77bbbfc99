// The two-phase transaction manager, its transactions and the resource-manager base.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "mis/InitConf.h"
#include "mis/Pxact.h"
#include "mis/PxactLog.h"
#include "mis/mis_cat.h"
#include "pmi/Debug.h"
#include "pmi/DebugCommand.h"
#include "pmi/ErrorScope.h"
#include "pmi/PMIException.h"
#include "pmi/Recycled.h"
#include "pmi/VXAssert.h"

// Runs two-phase transactions: resource managers join a transaction by identity, and ending it
// asks each joined manager for a vote before telling them to commit or abort. ap_start creates a
// transaction, publishes it in the xid table and makes it current; rm_join and rm_leave then act
// on the one that xact() finds through the scheduler context or the current pointer. ap_end looks
// the transaction up by xid, runs end() and deletes it, leaving the result in last_end_outcome.
// When several durable parts are involved, end() records a decision in PxactLog between the votes
// and the commits, so that a participant that fails to commit can be finished later.
Debug xactimpl_error("xactimpl_error", 0, stderr);
Debug XA_xactimpl_info("XA_xactimpl_info", 0, stderr);
Debug xactimpl_trace("xactimpl_trace", 0, stdout);

// Fallback for callers whose scheduler context leads to no published transaction. It does not own
// the object: end() and the destructor clear it when it points at their transaction. A second
// ap_start replaces it, and ending that second transaction leaves null, not the first one.
PxactImpl* PxactImplCurrent = nullptr;

namespace {

// Each row ties a counter's short name and label to its PX_ position, so a new counter needs both
// a position and a row.
const PstatTmpl kPxactTmpl[] = {
    {"a_tm", "Active transaction mgrs", PX_A_TM},
    {"a_rm", "Active resource mgrs", PX_A_RM},
    {"a_rmreg", "Active registered RMs", PX_A_RMREG},
    {"a_xact", "Active transactions", PX_A_XACT},
    {"t_tm", "Total transaction mgrs", PX_T_TM},
    {"t_rm", "Total resource mgrs", PX_T_RM},
    {"t_rmreg", "Total registered RMs", PX_T_RMREG},
    {"t_xact", "Total transactions", PX_T_XACT},
    {"call_register", "Call rm_register", PX_CALL_REGISTER},
    {"call_unregister", "Call rm_unregister", PX_CALL_UNREGISTER},
    {"call_join", "Call rm_join", PX_CALL_JOIN},
    {"call_leave", "Call rm_leave", PX_CALL_LEAVE},
    {"call_activexid", "Call rm_activexid", PX_CALL_ACTIVEXID},
    {"call_start", "Call start", PX_CALL_START},
    {"call_end", "Call end", PX_CALL_END},
    {"call_precommit", "Call precommit", PX_CALL_PRECOMMIT},
    {"call_commit", "Call commit", PX_CALL_COMMIT},
    {"call_abort", "Call abort", PX_CALL_ABORT},
    {"unr_notfound", "Unregister, not found", PX_UNR_NOTFOUND},
    {"join_ok", "Join, OK", PX_JOIN_OK},
    {"join_already", "Join, already in xact", PX_JOIN_ALREADY},
    {"leave_ok", "Leave, OK", PX_LEAVE_OK},
    {"leave_already", "Leave, already out of xact", PX_LEAVE_ALREADY},
    {"start_ok", "Start, OK", PX_START_OK},
    {"start_objfail", "Start, couldn't get object", PX_START_OBJFAIL},
    {"start_xactfail", "Start, couldn't start xact", PX_START_XACTFAIL},
    {"end_ok", "End, OK", PX_END_OK},
    {"end_xactlost", "End, couldn't find xact", PX_END_XACTLOST},
    {"end_objfail", "End, object failed", PX_END_OBJFAIL},
    {"end_xactfail", "End, couldn't end xact", PX_END_XACTFAIL},
    {"pre_ok", "Precommit, OK", PX_PRE_OK},
    {"pre_error", "Precommit, error", PX_PRE_ERROR},
    {"pre_voteyes", "Precommit, vote yes", PX_PRE_VOTEYES},
    {"pre_voteno", "Precommit, vote no", PX_PRE_VOTENO},
    {"pre_rmyes", "Precommit, RM votes yes", PX_PRE_RMYES},
    {"pre_rmno", "Precommit, RM votes no", PX_PRE_RMNO},
    {"com_ok", "Commit, OK", PX_COM_OK},
    {"com_error", "Commit, error", PX_COM_ERROR},
    {"ab_ok", "Abort, OK", PX_AB_OK},
    {"ab_error", "Abort, error", PX_AB_ERROR},
};
// Stops the build when a row is missing or extra. It compares the number of rows, not their order.
static_assert(sizeof kPxactTmpl / sizeof kPxactTmpl[0] == PX_NCOUNTERS);

// The record's counters, one array in position order, found once.
std::atomic<unsigned long>* pxact_counters() {
    static std::atomic<unsigned long>* const c = pxact_stats().counters();
    return c;
}
void count(unsigned long c) {
    ++pxact_counters()[c];
}

void cat_error(int number) {
    xactimpl_error.print("%s", vx_mis_cat_text(number));
}

// Published transactions by xid (never freed: transactions may outlive statics). An xid
// is the 8 octets of a transaction's identity (its type and serial), kept as one number;
// a transaction is found through the handle it was published with.
RecyclingMap<uint64_t, PxactImpl*>& xact_table() {
    static auto* t = new RecyclingMap<uint64_t, PxactImpl*>();
    return *t;
}

// The table's key of an xid; false for octets that are no transaction's identity.
bool xid_key(const DataUnit& xid, uint64_t& key) {
    if (xid.size() != 8) return false;
    const unsigned char* b = xid;
    key = 0;
    // The first octet ends up highest: 00 00 00 05 00 00 00 01 becomes 0x0000000500000001.
    for (int i = 0; i < 8; ++i) key = (key << 8) | b[i];
    return true;
}

// How pobj_published finds a transaction (see PxactImpl::publish).
PobjHandle* find_published(const Puid& puid) {
    return PxactImpl::lookup(puid.value());
}

// Serial for the next transaction's identity, used up even if that object then fails to publish.
// It starts at 1 again in each process, so an xid alone does not tell two runs apart; the gtid
// that names a decision therefore adds the run epoch.
uint32_t xact_serial = 1;
// Set by the first PxactTmImpl::new_puid and not cleared again, so later calls get an empty
// identity whichever object asks.
bool mgr_puid_issued = false;
// Needed beside the bool of ap_end, which is true for a transaction that was voted down and
// aborted as well as for a committed one.
PxactTmImpl::Outcome last_end_outcome = PxactTmImpl::OUTCOME_NONE;

// The handler given to handle monitors (no event is ever delivered through them).
CallbackFunc rm_event_callback() {
    return reinterpret_cast<CallbackFunc>(reinterpret_cast<void (*)()>(&PxactTmImpl::rm_event));
}

// `expr` is pasted between string literals, so it must be a literal itself, and it becomes part of
// a printf-style format, where a percent sign would be read as a conversion. The macro raises but
// does not return; the caller still has to leave or check its scope.
#define RAISE_FAILED(expr) \
    pobj_raise(new InvalidX("Failed \"" expr "\" in %s line %d", __FILE__, __LINE__))

// These tie each object type to the functions that make its objects and identities; ap_start
// reaches PxactImpl::new_object this way, through Pobject::new_object with POBJ_TYPE_XACT.
PobjectFuncElem tm_obj_factory(POBJ_TYPE_XACT_MGR, &PxactTmImpl::new_object);
PobjectFuncElem xact_obj_factory(POBJ_TYPE_XACT, &PxactImpl::new_object);
PuidFuncElem tm_puid_factory(POBJ_TYPE_XACT_MGR, &PxactTmImpl::new_puid);
PuidFuncElem xact_puid_factory(POBJ_TYPE_XACT, &PxactImpl::new_puid);
// The variable exists for its initialiser: the comma expression installs the finder during static
// initialisation and then yields true.
[[maybe_unused]] const bool kFinderSet = (pobj_set_finder(POBJ_TYPE_XACT, &find_published), true);

}  // namespace

Pstatistic& pxact_stats() {
    // Not deleted, so transactions and managers destroyed late during exit still have a record in
    // which to lower their counters.
    static Pstatistic* s = new Pstatistic("PxactImplStats", "", kPxactTmpl, PX_NCOUNTERS);
    return *s;
}

// ---------------------------------------------------------------------------
// The manager

PxactTm& PxactTm::mgr() {
    return PxactTmImpl::mgr();
}

PxactTmImpl& PxactTmImpl::mgr() {
    // Built on first use and kept until exit, so that stores destroyed late can still
    // unregister.
    static PxactTmImpl* m = new PxactTmImpl();
    return *m;
}

PxactTmImpl::PxactTmImpl() : PobjectImpl(POBJ_TYPE_XACT_MGR) {
    // The return comes before the counters, so a manager that got no identity is not counted.
    if (!pobj_take_identity(*this, PxactTmImpl::new_puid(this, POBJ_TYPE_XACT_MGR))) return;
    count(PX_A_TM);
    count(PX_T_TM);
}

PxactTmImpl::~PxactTmImpl() {
    // The map owns its handles; whoever takes one out or replaces it must delete it, as
    // rm_unregister and rm_register do.
    for (auto& e : registered_) delete e.second;
}

PuidImpl PxactTmImpl::new_puid(Pobject*, unsigned long) {
    if (mgr_puid_issued) {
        cat_error(32);
        return PuidImpl();
    }
    mgr_puid_issued = true;
    return PuidImpl(PuidImpl::make_bytes(POBJ_TYPE_XACT_MGR, 0), POBJ_TYPE_XACT_MGR);
}

PobjCreateData PxactTmImpl::new_object(unsigned long, DataUnit&) {
    // Only one manager exists; a further one could get no identity.
    return PobjCreateData();
}

// Keeps a monitored handle for the manager under its puid key. The new handle is complete before
// the map is touched, so a failure leaves an earlier registration as it was.
bool PxactTmImpl::rm_register(const Puid& rm) {
    count(PX_CALL_REGISTER);
    PobjHandle* h = PobjHandle::new_handle(rm);
    if (!h) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    Callback on_delete(rm_event_callback(), this);
    if (!h->monitor(EV_DELETE, on_delete)) {
        delete h;
        RAISE_FAILED("h->monitor(EV_DELETE, Callback((CallbackHandler) rm_event, this))");
        return false;
    }
    // operator[] creates a null slot for an unknown key, and that null tells a first registration
    // from a repeated one. The counters rise for the first only, which matches the single
    // decrement in rm_unregister.
    auto& slot = registered_[pobj_key(h->puid())];
    if (slot) {
        delete slot;  // registering again replaces the handle
    } else {
        count(PX_A_RMREG);
        count(PX_T_RMREG);
    }
    slot = h;
    return true;
}

// A manager that is not registered is counted and reported but still gets true, so unregistering
// twice is no failure to the caller.
bool PxactTmImpl::rm_unregister(const Puid& rm) {
    count(PX_CALL_UNREGISTER);
    auto it = registered_.find(pobj_key(rm));
    if (it == registered_.end()) {
        count(PX_UNR_NOTFOUND);
        cat_error(25);
        return true;
    }
    delete it->second;
    registered_.erase(it);
    --pxact_stats().counter(PX_A_RMREG);
    return true;
}

// Finds the transaction the caller is working in. A context without an xid gets PxactImplCurrent,
// and a published xid gets its transaction. An xid missing from the table, such as one already
// ended, falls back to PxactImplCurrent; if that is null too, message 26 is printed and the answer
// is null.
PxactImpl* PxactTmImpl::xact() const {
    SchedContext ctx = SchedContext::current();
    const DataUnit& id = ctx.value();
    if (!id.size()) return PxactImplCurrent;
    // The table holds the published transactions themselves (the object of the handle
    // lookup() answers): every store write asks, so no handle and no cast.
    uint64_t key;
    auto& t = xact_table();
    // The key is set only when xid_key answers true, so find() must stay behind that test.
    auto it = xid_key(id, key) ? t.find(key) : t.end();
    if (it == t.end()) {
        if (PxactImplCurrent) return PxactImplCurrent;
        cat_error(26);
        return nullptr;
    }
    PxactImpl* x = it->second;
    if (x->puid().type() != POBJ_TYPE_XACT) {
        cat_error(27);
        return nullptr;
    }
    return x;
}

const DataUnit& PxactTmImpl::xid() const {
    // Gives the returned reference something to refer to when there is no transaction; callers
    // test size() for that case.
    static const DataUnit empty;
    PxactImpl* x = xact();
    return x ? x->xid() : empty;
}

// Unlike xid(), this treats having no transaction as a failure: it raises InvalidX and leaves the
// argument unchanged.
bool PxactTmImpl::rm_activexid(DataUnit& xid) {
    count(PX_CALL_ACTIVEXID);
    PxactImpl* x = xact();
    if (!x) {
        RAISE_FAILED("xact()");
        return false;
    }
    xid = x->xid();
    return true;
}

namespace {

// The transaction a manager joins or leaves: the current one, once an empty `xid` has
// been given the active one. Null, with the failure raised, when there is none.
PxactImpl* xact_of(PxactTmImpl& tm, DataUnit& xid) {
    if (!xid.size()) {
        if (!tm.rm_activexid(xid)) {
            RAISE_FAILED("rm_activexid(xidval)");
            return nullptr;
        }
        if (!xid.size()) {
            RAISE_FAILED("xidval");
            return nullptr;
        }
    }
    // Chosen from the context, not from `xid`, so a caller has to be switched to the transaction
    // it means before joining or leaving.
    PxactImpl* x = tm.xact();
    if (!x) RAISE_FAILED("xact()");
    return x;
}

}  // namespace

// `xid` works both ways: an empty one comes back holding the active xid. No earlier rm_register is
// required; the veto manager in pxact_own_transaction joins without one.
bool PxactTmImpl::rm_join(const Puid& rm, DataUnit& xid) {
    count(PX_CALL_JOIN);
    PxactImpl* x = xact_of(*this, xid);
    return x && x->join_rm(rm);
}

bool PxactTmImpl::rm_leave(const Puid& rm, DataUnit& xid) {
    count(PX_CALL_LEAVE);
    PxactImpl* x = xact_of(*this, xid);
    return x && x->leave_rm(rm);
}

// Returns the new transaction's xid, or an empty unit on failure. The object lives until ap_end is
// called with that xid, so each successful start needs its ap_end. The scheduler context is left
// alone: a caller that wants its work to find this transaction by context switches to the xid
// itself.
DataUnit PxactTmImpl::ap_start() {
    count(PX_CALL_START);
    DataUnit none;
    PobjCreateData made = Pobject::new_object(POBJ_TYPE_XACT, none);
    Pobject* o = made.status == 0 && made.handle ? made.handle->obj() : nullptr;
    auto* x = dynamic_cast<PxactImpl*>(o);
    if (!x) {
        count(PX_START_OBJFAIL);
        cat_error(28);
        return DataUnit();
    }
    bool failed;
    {
        ErrorScope scope;
        if (!x->start()) RAISE_FAILED("x->start()");
        // Read while the scope is still open; the flag carries the result out to the cleanup
        // below.
        failed = static_cast<ExceptionValue>(scope) != NoException;
    }
    if (failed) {
        count(PX_START_XACTFAIL);
        cat_error(29);
        // The destructor also takes the transaction out of the xid table, so its xid can no longer
        // be looked up.
        delete x;
        return DataUnit();
    }
    count(PX_START_OK);
    PxactImplCurrent = x;
    return x->xid();
}

PxactTmImpl::Outcome PxactTmImpl::last_outcome() {
    return last_end_outcome;
}

// Once the transaction is found it is deleted whether ending succeeds or fails, so the xid is
// spent either way. True means that ending ran through, not that the work was committed;
// last_outcome() tells which.
bool PxactTmImpl::ap_end(const DataUnit& xid) {
    count(PX_CALL_END);
    // Cleared first, so an xid that cannot be found leaves OUTCOME_NONE rather than the result of
    // an earlier transaction.
    last_end_outcome = OUTCOME_NONE;
    PobjHandle* h = PxactImpl::lookup(xid);
    Pobject* o = h ? h->obj() : nullptr;
    auto* x = o && o->gettype() == POBJ_TYPE_XACT ? dynamic_cast<PxactImpl*>(o) : nullptr;
    if (!x) {
        count(PX_END_XACTLOST);
        cat_error(30);
        pobj_raise(new InvalidX());
        return false;
    }
    ErrorScope scope;
    if (!x->end()) RAISE_FAILED("x->end()");
    // An exception raised in this scope makes the call fail even if end() answered true.
    bool failed = static_cast<ExceptionValue>(scope) != NoException;
    if (failed) {
        count(PX_END_XACTFAIL);
        delete x;
        // The scope's frame still holds the exception after the transaction is deleted, so it can
        // be passed on to the caller here.
        pobj_reraise(*scope.frame());
        return false;
    }
    count(PX_END_OK);
    delete x;
    return true;
}

// ---------------------------------------------------------------------------
// Transactions

PxactImpl::PxactImpl() : PobjectImpl(POBJ_TYPE_XACT), _vote(VOTE_NONE) {
    count(PX_A_XACT);
    count(PX_T_XACT);
}

// Handles are still in joined_ when a closing phase did not get through or none was run; they are
// freed here.
PxactImpl::~PxactImpl() {
    --pxact_stats().counter(PX_A_XACT);
    if (PxactImplCurrent == this) PxactImplCurrent = nullptr;
    // Called in a statement of its own, so that unpublishing does not depend on whether VX_ASSERT
    // evaluates its argument.
    bool ok = unpublish();
    VX_ASSERT(ok && "unpublish()");
    for (auto& e : joined_) delete e.second;
}

PuidImpl PxactImpl::new_puid(Pobject*, unsigned long) {
    return PuidImpl(PuidImpl::make_bytes(POBJ_TYPE_XACT, xact_serial++), POBJ_TYPE_XACT);
}

// Null for a unit that is not 8 octets long and for an unknown xid. The handle belongs to the
// transaction and goes away with unpublish(), so callers neither delete it nor keep it past
// ap_end.
PobjHandle* PxactImpl::lookup(const DataUnit& xid) {
    uint64_t key;
    if (!xid_key(xid, key)) return nullptr;
    auto& t = xact_table();
    auto it = t.find(key);
    return it == t.end() ? nullptr : it->second->handle();
}

PobjCreateData PxactImpl::new_object(unsigned long, DataUnit&) {
    PobjCreateData out;
    // With nothrow, a failed allocation gives null, which is raised inside the scope below instead
    // of leaving as std::bad_alloc. The later delete accepts that null.
    auto* x = new (std::nothrow) PxactImpl();
    bool failed;
    {
        ErrorScope scope;
        if (!x) {
            RAISE_FAILED("obj");
        } else {
            // The identity has to be set before publish(), which derives the table key from it.
            PuidImpl puid = PxactImpl::new_puid(x, POBJ_TYPE_XACT);
            if (!puid.value().size())
                pobj_raise(new ResourceLimX());
            else if (!x->setpuid(puid))
                pobj_raise(new ResourceLimX());
            else if (!x->publish())
                RAISE_FAILED("obj->publish()");
        }
        failed = static_cast<ExceptionValue>(scope) != NoException;
    }
    // The caller gets `out` untouched as the failure answer; status is set to 0 only once the
    // transaction is published.
    if (failed) {
        delete x;
        return out;
    }
    out.status = 0;
    out.handle = x->handle();
    return out;
}

// Makes the transaction findable by its xid. The steps that can fail come first, and the members
// are set once the table entry exists, so a failure leaves the transaction unpublished.
bool PxactImpl::publish() {
    if (published()) {
        RAISE_FAILED("!published()");
        return false;
    }
    uint64_t key;
    if (!xid_key(_puid.value(), key)) {
        RAISE_FAILED("xid_key(_puid.value(), key)");
        return false;
    }
    // Published in the transactions' table alone (pobj_published finds it there through
    // find_published), with a handle of its own that leads straight to it.
    PobjHandle* h = PobjHandleImpl::new_handle(static_cast<Pobject&>(*this));
    if (!h) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    // Adding the entry may allocate. Until _handle is set nothing owns `h`, so it has to be
    // deleted here on failure.
    try {
        xact_table()[key] = this;
    } catch (const std::bad_alloc&) {
        delete h;
        pobj_raise(new ResourceLimX());
        return false;
    }
    // This copy is what the managers are given, and unpublish() rebuilds the table key from it.
    xid_ = _puid.value();
    _handle = h;
    _published = 1;
    return true;
}

// Does nothing when the transaction is not published, so the destructor may call it after a failed
// publish() or a second time.
bool PxactImpl::unpublish() {
    if (!_published) return true;
    uint64_t key;
    auto& t = xact_table();
    if (xid_key(xid_, key)) {
        auto it = t.find(key);
        // The entry is removed only while it still points to this transaction.
        if (it != t.end() && it->second == this) t.erase(it);
    }
    delete _handle;
    _handle = nullptr;
    _published = 0;
    return true;
}

// Only traces: new_object has already published the transaction, and managers come in later by
// joining.
bool PxactImpl::start() {
    XA_xactimpl_info.print("PxactImpl::start  ");
    xid_.print(XA_xactimpl_info);
    XA_xactimpl_info.print("\n");
    return true;
}

bool PxactImpl::joined(const Puid& rm) const {
    return joined_.count(pobj_key(rm)) != 0;
}

// A manager takes part once. Joining again is counted and answers true without a second handle, so
// the manager is not asked to vote or commit twice.
bool PxactImpl::join_rm(const Puid& rm) {
    std::string key = pobj_key(rm);
    if (joined_.count(key)) {
        count(PX_JOIN_ALREADY);
        return true;
    }
    PobjHandle* h = PobjHandle::new_handle(rm);
    if (!h) {
        RAISE_FAILED("h");
        return false;
    }
    Callback on_delete(rm_event_callback(), &PxactTmImpl::mgr());
    if (!h->monitor(EV_DELETE, on_delete)) {
        delete h;
        RAISE_FAILED("h->monitor(EV_DELETE, Callback((CallbackHandler) rm_event, this))");
        return false;
    }
    // Stored last, so joined_ holds only handles whose monitor was accepted. The map owns them
    // from here on.
    joined_[key] = h;
    count(PX_JOIN_OK);
    return true;
}

// Having left already counts as success. After leaving, the manager is not called in later votes,
// commits or aborts.
bool PxactImpl::leave_rm(const Puid& rm) {
    auto it = joined_.find(pobj_key(rm));
    if (it == joined_.end()) {
        count(PX_LEAVE_ALREADY);
        return true;
    }
    delete it->second;
    joined_.erase(it);
    count(PX_LEAVE_OK);
    return true;
}

namespace {

// The joined managers of x in table order; null for a handle without object.
std::vector<std::pair<PobjHandle*, PxactRm*>> joined_rms(PxactImpl& x,
                                                         const PuidPobjHandleTable& t) {
    // The callers loop over this copy, so a manager that joins or leaves while it is being called
    // does not disturb the loop; one that joins then is not visited in that pass. The handles stay
    // owned by the table.
    std::vector<std::pair<PobjHandle*, PxactRm*>> out;
    out.reserve(t.size());
    for (auto& e : t) {
        Pobject* o = e.second->obj();
        out.emplace_back(e.second, o ? x.rm_of(o) : nullptr);
    }
    return out;
}

}  // namespace

// Remembers the result of each cast, null included, because every phase asks for the same managers
// again. The type is compared as well as the address, since a new object may occupy the place of a
// destroyed one. `obj` must not be null, as typeid looks at the object itself.
PxactRm* PxactImpl::rm_of(Pobject* obj) {
    // The same dynamic type at the same address is the same cast.
    const std::type_info* type = &typeid(*obj);
    // Equal type_info pointers settle the match quickly; the comparison by value covers a type
    // that has more than one type_info object.
    for (const RmCast& c : rm_casts_)
        if (c.obj == obj && (c.type == type || *c.type == *type)) return c.rm;
    PxactRm* rm = dynamic_cast<PxactRm*>(obj);
    rm_casts_.push_back(RmCast{obj, type, rm});
    return rm;
}

// Votes, then records the decision, then commits, and that order must stay. Before the decision is
// recorded any failure can still roll everything back; afterwards the transaction counts as
// committed. The answer is true for a transaction that was voted down, and false when the decision
// could not be recorded or a commit failed without one.
bool PxactImpl::end() {
    XA_xactimpl_info.print("PxactImpl::end  ");
    xid_.print(XA_xactimpl_info);
    XA_xactimpl_info.print("\n");
    bool voted_no;
    {
        ErrorScope scope;
        // The verdict is in _vote, not in the answer of precommit(). An exception left in the
        // scope also counts as a no.
        if (!precommit() || _vote != VOTE_TRUE) RAISE_FAILED("precommit() && _vote == VOTE_TRUE");
        voted_no = static_cast<ExceptionValue>(scope) != NoException;
    }
    if (voted_no) {
        abort();
        if (PxactImplCurrent == this) PxactImplCurrent = nullptr;
        last_end_outcome = PxactTmImpl::OUTCOME_ABORTED;
        return true;
    }
    // Remains empty when no decision had to be recorded, which later separates a pending commit
    // from a failed one.
    std::string decided;
    // No manager has been told to commit yet, so on failure all of them can still be aborted
    // together.
    if (!record_decision(decided)) {
        _vote = VOTE_FALSE;
        abort();
        if (PxactImplCurrent == this) PxactImplCurrent = nullptr;
        last_end_outcome = PxactTmImpl::OUTCOME_ABORTED;
        return false;
    }
    ErrorScope scope;
    if (!commit()) RAISE_FAILED("commit()");
    if (PxactImplCurrent == this) PxactImplCurrent = nullptr;
    if (static_cast<ExceptionValue>(scope) != NoException) {
        // Say one manager fails to commit. With two durable parts `decided` holds the gtid, so the
        // outcome is OUTCOME_COMMITTED_PENDING and the answer true; with a single part it is
        // empty, and the same failure gives OUTCOME_FAILED and false.
        if (!decided.empty()) {
            // Committed: the decision stays, and the next start finishes the participants
            // that could not commit now.
            xactimpl_error.print(
                "Transaction %s committed; a participant is finished at the "
                "next start\n",
                decided.c_str());
            last_end_outcome = PxactTmImpl::OUTCOME_COMMITTED_PENDING;
            return true;
        }
        // Every manager voted yes and one could not commit, with no decision recorded:
        // its branch stays prepared and is rolled back by recovery. Report it rather than
        // stop the process.
        XA_xactimpl_info.print("COMMIT PHASE FAILED\n");
        xactimpl_error.print("COMMIT PHASE FAILED\n");
        last_end_outcome = PxactTmImpl::OUTCOME_FAILED;
        pobj_reraise(*scope.frame());
        return false;
    }
    // Dropped only after the commit went through; before that, recovery still needs the decision
    // to finish the remaining participants.
    forget_decision();
    last_end_outcome = PxactTmImpl::OUTCOME_COMMITTED;
    return true;
}

void PxactImpl::durable_parts(std::vector<std::string>& parts) {
    for (auto& [h, rm] : joined_rms(*this, joined_))
        if (rm) rm->durable_parts(xid_, parts);
}

// Goes on after a refusal, so each manager that can be reached is asked; one refusal is enough for
// false.
bool PxactImpl::prepare_durably() {
    bool ok = true;
    for (auto& [h, rm] : joined_rms(*this, joined_))
        if (rm && !rm->prepare_durably(xid_)) ok = false;
    return ok;
}

// Records a commit decision when more than one durable part is involved; with one part or none, no
// two parts can end differently. The parts are made durable before the decision is written,
// because a recorded decision means that each of them can still be finished after a restart.
bool PxactImpl::record_decision(std::string& decided) {
    decided = decided_;
    // A decision already recorded for this transaction, or made for its group, is not written
    // again.
    if (!decided.empty() || group_decided_) return true;
    if (joined_.empty()) return true;  // nothing to decide for (a read that joined none)
    std::vector<std::string> parts;
    durable_parts(parts);
    // std::unique drops only neighbouring duplicates, hence the sort. The parts b, a, b become a,
    // b and need a decision; a, a becomes a single part and needs none.
    std::sort(parts.begin(), parts.end());
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    if (parts.size() <= 1) return true;
    // An empty gtid means that the run identity could not be taken; `err` starts with the text for
    // that case.
    std::string g = PxactLog::gtid(xid_), err = "no run identity";
    bool ok = !g.empty();
    if (ok && !prepare_durably()) {
        err = "a participant could not make its part durable";
        ok = false;
    }
    if (ok) ok = PxactLog::record_commit(g, parts, &err);
    if (!ok) {
        xactimpl_error.print("Can't record the commit decision (%s): rolled back\n", err.c_str());
        pobj_raise(new InvalidX("Failed \"record the commit decision\" in %s line %d", __FILE__,
                                __LINE__));
        return false;
    }
    decided_ = decided = g;
    return true;
}

void PxactImpl::forget_decision() {
    if (!decided_.empty()) PxactLog::forget(decided_);
    decided_.clear();
}

// Gathers the votes in _vote, which starts as yes and can only turn to no. The loop continues
// after a no, so the remaining managers are asked too. A transaction that nobody joined votes yes.
bool PxactImpl::precommit() {
    count(PX_CALL_PRECOMMIT);
    _vote = VOTE_TRUE;
    int n = 0;
    DataUnit id = xid_;
    for (auto& [h, rm] : joined_rms(*this, joined_)) {
        if (!rm) {
            count(PX_PRE_ERROR);
            cat_error(33);
            _vote = VOTE_FALSE;  // a manager that cannot be asked cannot vote yes
            continue;
        }
        bool rv = false;
        // A new scope for each manager keeps one manager's exception from being read as the next
        // one's vote.
        ErrorScope scope;
        XA_xactimpl_info.print("PxactImpl::Precommit Loop %d", n);
        id.print(XA_xactimpl_info);
        XA_xactimpl_info.print("\n");
        ++n;
        try {
            // A thrown exception is raised into the scope instead of ending the loop, and so
            // becomes a no vote.
            rv = rm->precommit(id);
        } catch (ExceptionType* e) {
            pobj_raise(e);
        }
        // A yes needs both a true answer and an empty scope; a manager that answers true but
        // raised something counts as a no.
        if (rv && static_cast<ExceptionValue>(scope) == NoException) {
            count(PX_PRE_RMYES);
        } else {
            if (!rv) RAISE_FAILED("rv = rm->precommit(this->xid())");
            XA_xactimpl_info.print("PxactImpl::RETURN Precommit Loop %d rv=%d\n", n, rv ? 1 : 0);
            if (rv) cat_error(34);
            _vote = VOTE_FALSE;
            count(PX_PRE_RMNO);
        }
    }
    count(_vote == VOTE_TRUE ? PX_PRE_VOTEYES : PX_PRE_VOTENO);
    return true;
}

namespace {

// What one closing phase (commit or abort) calls, says and counts.
struct ClosingPhase {
    bool (PxactRm::*call)(const DataUnit& xid);
    const char* label;        // the phase in the per-manager trace
    const char* failed_call;  // the call as the InvalidX of a false answer names it
    unsigned long error_counter;
    int no_manager_msg;        // catalogue message for a handle without its manager
    void (*on_exception)();    // a manager that raised an exception
    unsigned long ok_counter;  // every manager got through
};

// Runs one closing phase over the joined managers; when every manager got through, the
// handles are dropped. True when every manager got through.
bool close_joined(PxactImpl& x, PuidPobjHandleTable& joined, const DataUnit& xid,
                  const ClosingPhase& ph) {
    bool all = true;
    int n = 0;
    DataUnit id = xid;
    for (auto& [h, rm] : joined_rms(x, joined)) {
        if (!rm) {
            count(ph.error_counter);
            cat_error(ph.no_manager_msg);
            continue;
        }
        ErrorScope scope;
        XA_xactimpl_info.print("PxactImpl::%s Loop %d", ph.label, n);
        id.print(XA_xactimpl_info);
        XA_xactimpl_info.print("\n");
        ++n;
        bool rv = false;
        try {
            rv = (rm->*ph.call)(id);
        } catch (ExceptionType* e) {
            pobj_raise(e);
        }
        // Turns a plain false into a raised exception, so the test below covers both kinds of
        // failure.
        if (!rv)
            pobj_raise(
                new InvalidX("Failed \"%s\" in %s line %d", ph.failed_call, __FILE__, __LINE__));
        if (static_cast<ExceptionValue>(scope) != NoException) {
            ph.on_exception();
            all = false;
        }
    }
    if (all) {
        count(ph.ok_counter);
        // After a failure the handles stay in the table, and the transaction's destructor frees
        // them.
        for (auto& e : joined) delete e.second;
        joined.clear();
    }
    return all;
}

const ClosingPhase kCommitPhase = {
    .call = &PxactRm::commit,
    .label = "Commit",
    .failed_call = "rm->commit(this->xid())",
    .error_counter = PX_COM_ERROR,
    .no_manager_msg = 35,
    .on_exception = [] { cat_error(36); },
    .ok_counter = PX_COM_OK,
};
const ClosingPhase kAbortPhase = {
    .call = &PxactRm::abort,
    .label = "abort",
    .failed_call = "rm->abort(this->xid())",
    .error_counter = PX_AB_ERROR,
    .no_manager_msg = 37,
    .on_exception = [] { XA_xactimpl_info.print("PxactImpl::abort, failed\n"); },
    .ok_counter = PX_AB_OK,
};

}  // namespace

bool PxactImpl::commit() {
    count(PX_CALL_COMMIT);
    // A manager that failed to commit is reported to the caller.
    return close_joined(*this, joined_, xid_, kCommitPhase);
}

// Answers true whatever the managers answer, so end() reports an abort the same way in either
// case; a manager's failure appears in the trace.
bool PxactImpl::abort() {
    count(PX_CALL_ABORT);
    close_joined(*this, joined_, xid_, kAbortPhase);
    return true;
}

// ---------------------------------------------------------------------------
// Resource managers

PxactRmImpl::PxactRmImpl(unsigned long type) : PobjectImpl(type) {
    count(PX_A_RM);
    count(PX_T_RM);
}

PxactRmImpl::~PxactRmImpl() {
    --pxact_stats().counter(PX_A_RM);
}

// Needs an identity and has to be published, because rm_join makes its handle from the puid and
// the voting loop reaches the object through that handle.
PxactVetoRm::PxactVetoRm() : PxactRmImpl(POBJ_TYPE_REL_RM) {
    setpuid(Puid::new_puid(this, POBJ_TYPE_REL_RM));
    publish();
}

// Runs `fn` with the context switched to a new transaction and answers true only if `fn` did and
// the outcome is OUTCOME_COMMITTED. A pending commit also answers false, so false does not prove
// that the work was rolled back.
bool pxact_own_transaction(const std::function<bool()>& fn, const char* what) {
    DataUnit x = PxactTm::mgr().ap_start();
    if (!x.size()) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    SchedContext prev = SchedContext::swtch(SchedContext(x));
    if (!fn()) {
        // Must outlive ap_end, which calls it through the joined handle. It joins before the
        // context is switched back, because rm_join takes the transaction from the context.
        PxactVetoRm veto;
        // rm_join may write to its xid argument, so it gets a copy and `x` stays intact for
        // ap_end.
        DataUnit joined = x;
        PxactTm::mgr().rm_join(veto.puid(), joined);
        SchedContext::swtch(prev);
        PxactTm::mgr().ap_end(x);
        return false;
    }
    // The caller's context can be restored first, since ap_end finds the transaction by its xid.
    SchedContext::swtch(prev);
    if (!PxactTm::mgr().ap_end(x) ||
        PxactTmImpl::last_outcome() != PxactTmImpl::OUTCOME_COMMITTED) {
        pobj_raise(new ProcessFailX("Failed \"%s\" in %s line %d", what, __FILE__, __LINE__));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Start-up: the statistics nodes "pobj" and "pxactimpl"

namespace {

void Pobj_stats(void*, void* arg) {
    pobj_stats_answer(pobject_stats(), arg);
}
void PxactImpl_stats(void*, void* arg) {
    pobj_stats_answer(pxact_stats(), arg);
}

char cam_objects_init(void*) {
    return pobj_stats_node((CallbackHandler)Pobj_stats, "pobj") ? 1 : 0;
}

char xact_impl_init(void*) {
    // Builds the manager during start-up, so it has taken its identity before the first
    // transaction is started.
    PxactTmImpl::mgr();
    return pobj_stats_node((CallbackHandler)PxactImpl_stats, "pxactimpl") ? 1 : 0;
}

InitConf cam_objects_step("CAM Objects", 2, cam_objects_init, INIT_KEY_CAM_OBJECTS);
InitConf xact_impl_step("Transaction Implementation", 2, xact_impl_init, INIT_KEY_TRANSACTION_IMPL);

}  // namespace

// This file's macros end with it: its library compiles several sources as one unit.
#undef RAISE_FAILED
