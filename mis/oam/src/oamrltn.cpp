// Relationship sets and the resource manager of their transactional removals.
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mis/InitConf.h"
#include "mis/OamRltn.h"
#include "pmi/PMIException.h"
#include "pmi/VXAssert.h"

namespace {

// Keeps sets of elements in a ring around a sentinel, with a hash table beside it to find an
// element by puid, and makes delete_element() wait for the surrounding transaction. A delete marks
// the element REL_REMOVED and records it under the transaction's id with one shared resource
// manager; commit unlinks and frees it, abort makes it active again. Listing a set moves a hand
// once round the ring, notifies the active elements and ends at the sentinel. A listing asked for
// during a pass queues behind it, so the hand serves one pass at a time.
enum RelCounter : unsigned long {
    A_XACTTABLE,
    A_XACTELEM,
    A_RM,
    A_SET,
    A_ELEMENT,
    A_REF,
    A_WAITER,
    T_XACTTABLE,
    T_XACTELEM,
    T_RM,
    T_SET,
    T_ELEMENT,
    T_REF,
    T_WAITER,
    C_ADVANCE,
    C_ADDELEM,
    C_DELELEM,
    C_LOOKELEM,
    C_LOOKELEMS,
    C_OPEN,
    C_PRECOMMIT,
    C_COMMIT,
    C_ABORT,
    ADV_INCLOCK,
    ADV_NOTIFY,
    PRE_VOTEYES,
    PRE_VOTENO,
    COM_NOTABLE,
    COM_UNKNOWN,
    COM_DELETE,
    ABO_NOTABLE,
    ABO_UNKNOWN,
    ABO_DELETE,
    REL_NCOUNTERS
};
const PstatTmpl kRelTmpl[] = {
    {"a_xacttable", "Active transaction tables", A_XACTTABLE},
    {"a_xactelem", "Active transaction elems", A_XACTELEM},
    {"a_rm", "Active resource mgrs", A_RM},
    {"a_set", "Active sets", A_SET},
    {"a_element", "Active elements", A_ELEMENT},
    {"a_ref", "Active elem references", A_REF},
    {"a_waiter", "Active waiters", A_WAITER},
    {"t_xacttable", "Total transaction tables", T_XACTTABLE},
    {"t_xactelem", "Total transaction elems", T_XACTELEM},
    {"t_rm", "Total resource mgrs", T_RM},
    {"t_set", "Total sets", T_SET},
    {"t_element", "Total elements", T_ELEMENT},
    {"t_ref", "Total elem references", T_REF},
    {"t_waiter", "Total waiters", T_WAITER},
    {"c_advance", "Call advance_clock()", C_ADVANCE},
    {"c_addelem", "Call add_element()", C_ADDELEM},
    {"c_delelem", "Call delete_element()", C_DELELEM},
    {"c_lookelem", "Call lookup_element()", C_LOOKELEM},
    {"c_lookelems", "Call lookup_elements()", C_LOOKELEMS},
    {"c_open", "Call RmImpl::open()", C_OPEN},
    {"c_precommit", "Call RmImpl::precommit()", C_PRECOMMIT},
    {"c_commit", "Call RmImpl::commit()", C_COMMIT},
    {"c_abort", "Call RmImpl::abort()", C_ABORT},
    {"adv_inclock", "Advance: in clock", ADV_INCLOCK},
    {"adv_notify", "Advance: call notify", ADV_NOTIFY},
    {"pre_voteyes", "Precommit vote yes", PRE_VOTEYES},
    {"pre_voteno", "Precommit vote no", PRE_VOTENO},
    {"com_notable", "Commit: no table", COM_NOTABLE},
    {"com_unknown", "Commit: unknown element", COM_UNKNOWN},
    {"com_delete", "Commit: delete element", COM_DELETE},
    {"abo_notable", "Abort: no table", ABO_NOTABLE},
    {"abo_unknown", "Abort: unknown element", ABO_UNKNOWN},
    {"abo_delete", "Abort: delete element", ABO_DELETE},
};
// Catches a counter added to the enum without a row here, or the reverse. It compares sizes only,
// so a row naming the wrong counter still compiles.
static_assert(sizeof kRelTmpl / sizeof kRelTmpl[0] == REL_NCOUNTERS);
void rltn_count(unsigned long c) {
    ++relset_stats().counter(c);
}
void rltn_uncount(unsigned long c) {
    --relset_stats().counter(c);
}


// Closes the ring and marks the end of a pass, which stops on its type before notify() could be
// reached. It is built as an element, so an empty set still adds one to A_ELEMENT, but it does not
// count in elem_count.
class Sentinel : public RelElement {
  public:
    Sentinel() : RelElement(PuidImpl()) { type = REL_SENTINEL; }
    void notify(const Callback&) override { VX_ASSERT(0); }
};

}  // namespace

namespace rltn_detail {

// One pending removal of a transaction.
struct RelXactElement {
    RelSet* set;
    RelElement* elem;
};

}  // namespace rltn_detail

using rltn_detail::RelXactElement;

// The resource manager through which removals become final at commit.
class RelXactRmImpl : public PxactRmImpl {
  public:
    RelXactRmImpl() : PxactRmImpl(POBJ_TYPE_REL_RM) {
        rltn_count(T_RM);
        rltn_count(A_RM);
    }
    ~RelXactRmImpl() override { rltn_uncount(A_RM); }
    void* schema() override { return nullptr; }
    // Messages get no answer; the caller's reply pointer is cleared so that it does not keep an
    // old value.
    void dispatch(const Puid&, Pobjmsg*, Pobjmsg** reply) override {
        if (reply) *reply = nullptr;
    }
    bool open(void*) override {
        rltn_count(C_OPEN);
        return true;
    }
    // The vote depends on a transaction being current, not on the argument or on whether any
    // removal is pending.
    bool precommit(const DataUnit&) override {
        rltn_count(C_PRECOMMIT);
        bool yes = PxactTm::mgr().xid().size() > 0;
        rltn_count(yes ? PRE_VOTEYES : PRE_VOTENO);
        return yes;
    }
    bool commit(const DataUnit& xid) override;
    bool abort(const DataUnit& xid) override;
    bool record(RelSet* set, RelElement* e);
    // Forgets the pending removals of a set that goes away.
    void forget(RelSet* set);
    // Takes the pending elements of a transaction out of the table; counts no_table when
    // it has none.
    std::vector<RelXactElement> take(const DataUnit& xid, unsigned long no_table);

  private:
    // Keyed by the bytes of the transaction id. An entry appears with a transaction's first
    // removal and goes when take() empties it at commit or abort.
    std::unordered_map<std::string, std::vector<RelXactElement>> tables_;
};

namespace {
// Stays null until init_rm() has passed every step, so a non-null pointer means a published and
// registered manager.
RelXactRmImpl* XactRmImpl = nullptr;
}

// Joins the current transaction before noting the removal, so that a failed join leaves no entry
// behind. On false an exception has been raised and the caller must leave the element active.
bool RelXactRmImpl::record(RelSet* set, RelElement* e) {
    DataUnit xid = PxactTm::mgr().xid();
    if (!xid.size()) {
        pobj_raise(new InvalidX());
        return false;
    }
    DataUnit joined = xid;
    if (!PxactTm::mgr().rm_join(puid(), joined)) {
        pobj_raise(new InvalidX("Failed \"mgr.rm_join(XactRmImpl->puid(), xid)\" in %s line %d",
                                __FILE__, __LINE__));
        return false;
    }
    std::string k = pobj_bytes(xid);
    auto it = tables_.find(k);
    if (it == tables_.end()) {
        rltn_count(T_XACTTABLE);
        rltn_count(A_XACTTABLE);
        it = tables_.emplace(k, std::vector<RelXactElement>()).first;
    }
    it->second.push_back({set, e});
    rltn_count(T_XACTELEM);
    rltn_count(A_XACTELEM);
    return true;
}

std::vector<RelXactElement> RelXactRmImpl::take(const DataUnit& xid, unsigned long no_table) {
    std::vector<RelXactElement> elems;
    auto it = tables_.find(pobj_bytes(xid));
    if (it == tables_.end()) {
        rltn_count(no_table);
        return elems;
    }
    // The list leaves the map before the caller works on it, so a second commit or abort for the
    // same id finds no table and changes nothing.
    elems = std::move(it->second);
    tables_.erase(it);
    rltn_uncount(A_XACTTABLE);
    // Entries cleared by forget() are counted down too, since record() counted them up.
    for (size_t i = 0; i < elems.size(); ++i) rltn_uncount(A_XACTELEM);
    return elems;
}

bool RelXactRmImpl::commit(const DataUnit& xid) {
    rltn_count(C_COMMIT);
    for (RelXactElement& r : take(xid, COM_NOTABLE)) {
        // The set was destroyed while the removal was pending and has freed the element already,
        // so r.elem must not be followed.
        if (!r.set) continue;
        rltn_count(COM_DELETE);
        r.set->remove_now(r.elem);
    }
    return true;
}

// Undoes delete_element(): the element never left the ring or the hash table, so restoring its
// type and the active count is enough, and it keeps its old place in the order.
bool RelXactRmImpl::abort(const DataUnit& xid) {
    rltn_count(C_ABORT);
    for (RelXactElement& r : take(xid, ABO_NOTABLE)) {
        if (!r.set) continue;
        rltn_count(ABO_DELETE);
        if (r.elem->type == REL_REMOVED) {
            r.elem->type = REL_ACTIVE;
            ++r.set->elem_active;
        }
    }
    return true;
}

// Clears the set pointer instead of erasing the entry, which keeps the entry in the list for
// take() to count down.
void RelXactRmImpl::forget(RelSet* set) {
    for (auto& [k, v] : tables_)
        for (RelXactElement& r : v)
            if (r.set == set) r.set = nullptr;
}

Pstatistic& relset_stats() {
    // Created on first use and never deleted, so destructors that run at program exit can still
    // count.
    static auto* s =
        new Pstatistic("RelSetStats", "Relationship set statistics", kRelTmpl, REL_NCOUNTERS);
    return *s;
}

// Can be called again after a failure, because the global pointer is set last. The puid has to be
// in place before publishing, and registration passes that same puid to the transaction manager.
bool RelSet::init_rm() {
    if (XactRmImpl) return true;
    auto* rm = new (std::nothrow) RelXactRmImpl();
    if (!rm) {
        pobj_raise(new InvalidX("Failed \"XactRmImpl = new RelXactRmImpl()\" in %s line %d",
                                __FILE__, __LINE__));
        return false;
    }
    PuidImpl id = Puid::new_puid(rm, POBJ_TYPE_REL_RM);
    if (!id.value().size()) {
        pobj_raise(new ResourceLimX());
        delete rm;
        return false;
    }
    if (!rm->setpuid(id)) {
        pobj_raise(new InvalidX("Failed \"setpuid(puid)\" in %s line %d", __FILE__, __LINE__));
        delete rm;
        return false;
    }
    if (!rm->publish()) {
        pobj_raise(new InvalidX("Failed \"publish()\" in %s line %d", __FILE__, __LINE__));
        delete rm;
        return false;
    }
    if (!PxactTm::mgr().rm_register(rm->puid())) {
        pobj_raise(
            new InvalidX("Failed \"mgr.rm_register(puid)\" in %s line %d", __FILE__, __LINE__));
        delete rm;
        return false;
    }
    XactRmImpl = rm;
    return true;
}

// ---------------------------------------------------------------------------
// Elements and sets

RelElement::RelElement(const Puid& id) {
    puid = id;
    rltn_count(T_ELEMENT);
    rltn_count(A_ELEMENT);
}

RelElement::~RelElement() {
    rltn_uncount(A_ELEMENT);
}

RelSet::RelSet(const Puid& owner) : owner_(owner) {
    rltn_count(T_SET);
    rltn_count(A_SET);
    sentinel_ = new (std::nothrow) Sentinel();
    // Without a sentinel the set exists but is unusable: add_element() refuses every element and
    // the destructor has no ring to empty.
    if (!sentinel_) {
        pobj_raise(new ResourceLimX());
        hand_ = nullptr;
        return;
    }
    // An empty ring points at itself, so linking and unlinking need no null checks.
    sentinel_->prev_ = sentinel_->next_ = sentinel_;
    hand_ = sentinel_;
}

RelSet::~RelSet() {
    // Must come before the elements are freed, or a later commit or abort would reach through its
    // entries into this set.
    if (XactRmImpl) XactRmImpl->forget(this);
    if (sentinel_) {
        while (sentinel_->next_ != sentinel_) {
            RelElement* e = sentinel_->next_;
            VX_ASSERT(e->type == REL_ACTIVE || e->type == REL_REMOVED);
            remove_now(e);
        }
        delete sentinel_;
    }
    VX_ASSERT(elem_count == 0 && elem_active == 0);
    rltn_uncount(A_SET);
}

void RelSet::unlink(RelElement* e) {
    // Stepping back keeps a running pass on course. With the ring S, A, B, C and the hand on B,
    // unlinking B puts the hand on A, and the next step reaches C without skipping it.
    if (hand_ == e) hand_ = e->prev_;
    e->prev_->next_ = e->next_;
    e->next_->prev_ = e->prev_;
    // A null prev_ is how remove_now() tells that an element is not linked.
    e->prev_ = e->next_ = nullptr;
}

// The place just before the hand is the last one a pass reaches. Between passes the hand rests on
// the sentinel, so this appends at the end; during a pass the new element lies behind the hand and
// is first met by the next pass.
void RelSet::insert_before_hand(RelElement* e) {
    RelElement* h = hand_;
    e->next_ = h;
    e->prev_ = h->prev_;
    h->prev_->next_ = e;
    h->prev_ = e;
}

// Takes the element out of the table and the ring and frees it, so the pointer is dead afterwards.
// The table goes first because erasing needs the element's hash.
void RelSet::remove_now(RelElement* e) {
    if (!e) return;
    if (e->in_table) {
        elem_table_.erase(e, hash_of(e), &hash_of);
        e->in_table = false;
        rltn_uncount(A_REF);
    }
    if (e->prev_) {
        unlink(e);
        --elem_count;
        // A REL_REMOVED element left the active count in delete_element() and must not be
        // subtracted twice.
        if (e->type == REL_ACTIVE) --elem_active;
    }
    delete e;
}

// On success the set owns the element and will delete it; on failure nothing has been linked and
// it stays with the caller.
bool RelSet::add_element(RelElement& e) {
    rltn_count(C_ADDELEM);
    if (!sentinel_) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    // An identity is in the set once.
    const PuidView id = pobj_view(e.puid);
    // This also finds elements whose removal is still pending, so the same identity cannot be
    // added again until that removal commits.
    if (find_by(id)) {
        pobj_raise(new InvalidX());
        return false;
    }
    if (!elem_table_.insert(&e, pobj_view_hash(id), &hash_of)) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    e.in_table = true;
    rltn_count(T_REF);
    rltn_count(A_REF);
    insert_before_hand(&e);
    ++elem_count;
    if (e.type == REL_ACTIVE) ++elem_active;
    return true;
}

RelElement* RelSet::find_element(const Puid& id) const {
    DataUnit held;
    return find_by(pobj_view(id, held));
}

RelElement* RelSet::find_by(const PuidView& id) const {
    return elem_table_.find(pobj_view_hash(id), [&](RelElement* e) {
        return pobj_view_equal(id, pobj_view(e->puid));
    });
}

// Stays true for an element marked REL_REMOVED until its transaction commits.
bool RelSet::element_in_set(const Puid& id) const {
    return find_element(id) != nullptr;
}

// Marks the element and leaves the freeing to commit. With three active elements, elem_count and
// elem_active go from 3 and 3 to 3 and 2 here, then to 2 and 2 on commit or back to 3 and 3 on
// abort.
bool RelSet::delete_element(const Puid& id) {
    rltn_count(C_DELELEM);
    RelElement* e = find_element(id);
    if (!e) {
        pobj_raise(new InvalidX("Failed \"ref = elem_table.fetch(&uid)\" in %s line %d", __FILE__,
                                __LINE__));
        return false;
    }
    // Succeeding without a second record keeps each element to one pending entry, so commit cannot
    // free it twice.
    if (e->type != REL_ACTIVE) return true;  // already removed in a transaction
    if (!XactRmImpl && !init_rm()) return false;
    if (!XactRmImpl->record(this, e)) return false;
    // Changed only after record() succeeds, so that a refused removal leaves the element active
    // and the counts right.
    e->type = REL_REMOVED;
    --elem_active;
    return true;
}

bool RelSet::lookup_element(void* key, const Callback& cont) {
    rltn_count(C_LOOKELEM);
    rule_lookup_element(key, cont);
    return true;
}

bool RelSet::lookup_elements(const Callback& cont, RelPassFilter* filter) {
    rltn_count(C_LOOKELEMS);
    advance_clock(cont, filter);
    return true;
}

// Runs one pass per queued callback. If notify() asks for another listing, that call only queues
// its callback and returns; the outer loop finishes the current pass, then starts the next from
// the sentinel.
void RelSet::advance_clock(const Callback& cont, RelPassFilter* filter) {
    rltn_count(C_ADVANCE);
    VX_ASSERT(sentinel_ != nullptr);
    waiters_.push_back(cont);
    rltn_count(T_WAITER);
    rltn_count(A_WAITER);
    if (advancing_) {
        rltn_count(ADV_INCLOCK);
        return;
    }
    advancing_ = true;
    bool first = true;
    while (!waiters_.empty()) {
        // Copied out first, because pop_front() destroys the queue's own callback.
        Callback w = waiters_.front();
        waiters_.pop_front();
        rltn_uncount(A_WAITER);
        // The filter was given with the first pass; the ones queued behind it run
        // unfiltered.
        RelPassFilter* f = first ? filter : nullptr;
        first = false;
        for (;;) {
            // Read from the hand on every turn, not from the last element, which may have been
            // freed by its own notification.
            RelElement* e = hand_->next_;
            hand_ = e;
            if (e->type == REL_SENTINEL) {
                // Tells the set's own rule that this callback's pass is complete. The hand is back
                // on the sentinel, ready for the next pass.
                rule_lookup_elements(w);
                break;
            }
            if (e->type == REL_ACTIVE) {
                if (f) {
                    // What the elements ahead need is fetched while this one is judged:
                    // they are reached through elements read already, and the one after
                    // the furthest is fetched for the next turn.
                    RelElement* a = e;
                    // Looks at the following elements without moving the hand and stops at the
                    // sentinel. Elements marked REL_REMOVED are offered as well, and the same
                    // element comes up again on later turns with a smaller k.
                    for (int k = 1; k <= RelPassFilter::kAhead; ++k) {
                        a = a->next_;
                        if (a->type == REL_SENTINEL) break;
                        f->ahead(*a, k);
                        if (k == RelPassFilter::kAhead) __builtin_prefetch(a->next_);
                    }
                    // An element the question removed is not notified either.
                    if (f->passes_over(*e) || hand_ != e) continue;
                }
                rltn_count(ADV_NOTIFY);
                e->notify(w);
            } else {
                VX_ASSERT(e->type == REL_REMOVED);
            }
        }
    }
    advancing_ = false;
}

namespace {
void RelSet_stats(void*, void* arg) {
    pobj_stats_answer(relset_stats(), arg);
}

// Returns 0 when either step fails. If the manager could not be created here, delete_element()
// tries again on first need.
char relset_init(void*) {
    if (!pobj_stats_node(RelSet_stats, "relset")) return 0;
    return RelSet::init_rm() ? 1 : 0;
}
InitConf relset_step(relset_init, nullptr, "Relationship Management", 3,
                     INIT_KEY_RELATIONSHIP_MGMT);
}  // namespace
