// Transitions of request templates: an edit of the from- and to-state is pending until
// Store checks it against the template and commits it.
#include <cstring>

#include "nci/NcDefn.h"
#include "nci_helpers.h"

namespace {

using ncihelp::same_state;

// Reads the condition's STATE property and compares it with "DOWN". An empty handle counts as not
// down, so callers test for a missing condition separately.
bool is_down(const NC_Cond& c) {
    if (!c) return false;
    DataUnit st;
    NC_Cond h(c);
    try {
        st = h.get_prop(DataUnit("STATE"));
    } catch (ExceptionType* e) {
        // The exception arrives as a pointer and is freed here. st then stays empty, so a
        // condition whose STATE cannot be read is treated as not down.
        delete e;
    }
    return st == "DOWN";
}

// The transition's operations for action instances that know only their parent.
char add_op(NC_GenericOps& t, NC_AInstance& a, DataUnit& err) {
    NC_Transition* tr = t.castToTransition();
    return tr ? tr->ai_add(a, err) : 0;
}

// Gives 0 only when t is not a transition or ai_delete itself fails; an instance that was not
// queued still counts as deleted.
char delete_op(NC_GenericOps& t, NC_AInstance& a, DataUnit&) {
    NC_Transition* tr = t.castToTransition();
    return tr ? tr->ai_delete(a) : 0;
}

// The constructor of the one static object fills the two hooks during static initialization, so
// code running in other files' static initializers cannot count on them yet.
struct InstallOps {
    InstallOps() {
        NC_AInstance::ai_add = &add_op;
        NC_AInstance::ai_delete = &delete_op;
    }
} install_ops;

}  // namespace

// ---------------------------------------------------------------------------
// NC_TransitionData

NC_TransitionData::~NC_TransitionData() {
    clean();
}

// The queue owns its heap-allocated instances, so each one taken out is deleted. The states and
// the condition are left alone.
void NC_TransitionData::clean() {
    while (NC_AInstance* a = ais.deq()) delete a;
}

// The new body comes back with refs at 1. The handle that takes it must not count it again, as
// NC_Transition::copy shows.
GenericData* NC_TransitionData::clone(int deep) {
    auto* d = new NC_TransitionData;
    d->copy(this, deep);
    return d;
}

// Copies both the committed and the pending states, but neither the condition nor, in this method,
// the action instances; clone_alist copies those.
void NC_TransitionData::copy(NC_TransitionData* other, int deep) {
    if (!other || other == this) return;
    copy_generic_data(other, deep);
    new_from = other->new_from;
    new_to = other->new_to;
    from = other->from;
    to = other->to;
    // A copy starts without a condition, so validate refuses it until set_cond has supplied one.
    cond = NC_Cond();
    // The count is overwritten, not adjusted, so the target must be a body that no other handle
    // counts yet.
    refs = 1;
}

// A condition that is down is hidden behind an empty handle. Code that needs the stored condition
// whatever its state reads cond directly.
NC_Cond NC_TransitionData::condition() const {
    if (!cond || is_down(cond)) return NC_Cond();
    return cond;
}

// Accepts the condition unless another transition from new_from to the same target already uses
// it. Unlike the two states, the condition has no pending copy: on success cond changes at once,
// before any Store.
char NC_TransitionData::set_cond(NC_Transition& self, NC_Cond& c, DataUnit& err) {
    if (!c) {
        err = DataUnit("Condition not specified.");
        return 0;
    }
    // The same condition object needs no name comparison; names are compared only for
    // the transitions that go to the same state.
    NC_Transition found;
    // With no pending from-state there is nothing to search and the condition is accepted; Store
    // runs this check again later.
    if (NC_StateData* f = new_from.body()) {
        const char* name = nullptr;
        for (NC_Transition* t : f->transitions) {
            NC_TransitionData* h = t->body();
            // The other transition's committed target is compared with this one's pending target,
            // since that is where this one will lead after Store.
            if (!h || !same_state(h->to, new_to)) continue;
            const void* mine = h->cond;  // the condition's image body
            bool same = mine && mine == static_cast<const void*>(c);
            if (!same) {
                // The name is fetched only when the object comparison has failed, and then reused
                // for the remaining transitions.
                if (!name) name = c.name();
                same = std::strcmp(t->name(), name) == 0;
            }
            if (same) {
                found = *t;
                break;
            }
        }
    }
    if (!found) {
        cond = c;
        return 1;
    }
    // Finding this transition itself is no conflict. cond keeps the object it had, even if c is a
    // different object of the same name.
    if (found.body() == self.body()) return 1;
    err = DataUnit("Transition already exists.");
    return 0;
}

// Stops at the first failure and leaves its reason in err; nothing is modified. The presence
// checks come first because the later message uses the names of both pending states.
char NC_TransitionData::validate(DataUnit& err) {
    if (!new_from) {
        err = DataUnit("From state not set.");
        return 0;
    }
    if (!new_to) {
        err = DataUnit("To state not set.");
        return 0;
    }
    if (!cond.is_handle_valid()) {
        err = DataUnit("Condition not specified.");
        return 0;
    }
    if (is_down(cond)) {
        err = DataUnit::printf("Condition between %s and %s does not exist.", new_from.name(),
                               new_to.name());
        return 0;
    }
    for (NC_AInstance* a = ais.fiq(); a; a = ais.niq(a))
        if (!a->validate(err)) return 0;
    return 1;
}

// Works on the committed from-state, whose list holds the transition; a pending new_from plays no
// part.
char NC_TransitionData::_delete(NC_Transition& self, DataUnit& err) {
    if (!from) {
        err = DataUnit("There is no 'from' state.");
        return 0;
    }
    NC_State f = from;
    if (f.rm_transition(self)) return 1;
    err = DataUnit("Transition cannot be removed.");
    return 0;
}

// ---------------------------------------------------------------------------
// NC_Transition

NC_Transition::NC_Transition(NC_State& from, NC_State& to)
    : NC_GenericOps(NC_TRANSITION_TYPE), body_(new NC_TransitionData) {
    body_->refs = 1;
    // Committed and pending states start out equal, so Store sees no move unless set_from_state
    // changes new_from. The from-state's list is not touched here; Store adds the transition to
    // it.
    body_->new_from = from;
    body_->from = from;
    body_->new_to = to;
    body_->to = to;
}

// Shares the body and adds a reference; it does not take over one the caller holds.
NC_Transition::NC_Transition(NC_TransitionData* b) : NC_GenericOps(NC_TRANSITION_TYPE), body_(b) {
    if (body_) ++body_->refs;
}

NC_Transition::NC_Transition(const NC_Transition& o) : NC_GenericOps(o), body_(o.body_) {
    if (body_) ++body_->refs;
}

NC_Transition& NC_Transition::operator=(const NC_Transition& o) {
    if (o.body_ == body_) return *this;
    if (o.body_) ++o.body_->refs;
    // Assignment drops the old body without the pool step, which is reserved for the destructor.
    release(false);
    body_ = o.body_;
    type_ = o.type_;
    return *this;
}

NC_Transition::~NC_Transition() {
    release(true);
}

// Gives up this handle's reference. In the destructor, a count going from 2 to 1 triggers the pool
// step and the body survives; a count going from 1 to 0 deletes it.
void NC_Transition::release(bool pool_step) {
    NC_TransitionData* b = body_;
    if (!b) return;
    --b->refs;
    if (pool_step && b->refs == 1) {
        // Only the pool's handle left: it moves to the deferred-delete pool of the
        // from-state's template, when there is one.
        NC_Defn* d = b->from ? b->from.defn() : nullptr;
        if (!b->from)
            ncapi_debug.print("From State Not set in transition.\n");
        else if (NC_DefnData* dd = d ? d->body() : nullptr)
            dd->delete_free_transition(this);
    }
    // Cleared only after the pool step, because delete_free_transition receives this handle and it
    // must still refer to the body.
    body_ = nullptr;
    if (b->refs <= 0) delete b;
}

void NC_Transition::set_userdata(const void* p) {
    if (body_) body_->userdata = p;
}

const void* NC_Transition::get_userdata() {
    return body_ ? body_->userdata : nullptr;
}

// The pointer leads into the shared body: it is good only while the body lives, and Store changes
// the state behind it.
NC_GenericOps* NC_Transition::parent() {
    if (!body_ || !body_->from) return nullptr;
    return &body_->from;
}

// A transition is named by its condition. The result is never null, which the strcmp in set_cond
// depends on.
const char* NC_Transition::name() const {
    if (!body_ || !body_->cond.is_handle_valid()) return "";
    const char* n = body_->cond.name();
    return n ? n : "";
}

unsigned long NC_Transition::Id() {
    return body_ ? body_->Id() : 0;
}

char NC_Transition::is_handle_same(NC_GenericOps* other) {
    NC_Transition* t = other ? other->castToTransition() : nullptr;
    return t && t->body_ == body_;
}

NC_GenericOps* NC_Transition::clone(int deep) {
    auto* t = new NC_Transition;
    t->copy(this, deep);
    return t;
}

// A shallow copy shares the other's body; a deep one gets a body of its own, without a condition.
void NC_Transition::copy(NC_Transition* other, int deep) {
    if (!other) return;
    if (!deep || !other->body_) {
        *this = *other;
        return;
    }
    auto* b = static_cast<NC_TransitionData*>(other->body_->clone(deep));
    // Released only after cloning, so a deep copy of a handle onto itself still reads a live body.
    // The clone's count of 1 already stands for this handle.
    release(false);
    body_ = b;
    type_ = NC_TRANSITION_TYPE;
    set_noname();
}

NC_Transition NC_Transition::Dup() {
    NC_Transition t;
    t.copy(this, 1);
    return t;
}

// An empty handle has nothing to remove and reports success, whereas Store on an empty handle
// reports failure.
char NC_Transition::Delete(DataUnit& err) {
    return body_ ? body_->_delete(*this, err) : 1;
}

// Runs in two phases: first every check against the template, with the committed states still
// unchanged, then the commit and the move between the states' lists.
char NC_Transition::Store(DataUnit& err) {
    if (!body_) return 0;
    if (!validate(err)) return 0;
    NC_TransitionData& b = *body_;
    // The committed from-state names the template; the pending one serves only when no from-state
    // has been committed.
    NC_Defn* d = b.from ? b.from.defn() : b.new_from.defn();
    if (!d || !*d) {
        err = DataUnit("There is no 'from' state.");
        return 0;
    }
    NC_State to = d->find_state(b.new_to.name());
    if (!to) {
        err = DataUnit::printf("To state '%s' does not exist.", b.new_to.name());
        return 0;
    }
    NC_State from = d->find_state(b.new_from.name());
    if (!from) {
        err = DataUnit::printf("From state '%s' does not exist.", b.new_from.name());
        return 0;
    }
    // A matching name is not enough: the state found in the template must also be the very one
    // selected, or the edit is refused.
    if (!same_state(to, b.new_to)) {
        err = DataUnit("To State not same as selected state.");
        return 0;
    }
    if (!same_state(from, b.new_from)) {
        err = DataUnit("From State not same as selected state.");
        return 0;
    }
    // The duplicate check is repeated with the final pending states, since the state's transitions
    // may have changed since the condition was set.
    NC_Cond c = condition();
    if (!b.set_cond(*this, c, err)) return 0;
    // Every check is done: now the edit is committed.
    b.to = b.new_to;
    // Kept because b.from is overwritten below. For a move from A to B, the transition leaves A's
    // list, from becomes B, and B's list takes it; if B refuses, from returns to A.
    NC_State old = b.from;
    bool moved = old && !same_state(old, b.new_from);
    if (moved) old.rm_transition(*this);
    b.from = b.new_from;
    NC_State target = b.from;
    if (target.add_transition(*this, err)) return 1;
    if (moved) {  // not expected after the checks; the transition goes back where it was
        b.from = old;
        // A separate text, so that err keeps the reason for the first failure.
        DataUnit ignored;
        old.add_transition(*this, ignored);
    }
    return 0;
}

char NC_Transition::Revert() {
    feature_not_implemented();
    return 0;
}

void NC_Transition::add_callback(Callback& cb, void* ud) {
    if (body_) body_->callbacks().add_callback(cb, ud);
}

void NC_Transition::rm_callback(Callback& cb) {
    if (body_) body_->callbacks().rm_callback(cb);
}

void NC_Transition::rm_callback(Callback& cb, void* ud) {
    if (body_) body_->callbacks().rm_callback(cb, ud);
}

void NC_Transition::exec(void* arg) {
    if (body_) body_->callbacks().exec(arg);
}

NC_State NC_Transition::from_state() const {
    return body_ ? body_->from : NC_State();
}

NC_State NC_Transition::to_state() const {
    return body_ ? body_->to : NC_State();
}

NC_State NC_Transition::new_from_state() const {
    return body_ ? body_->new_from : NC_State();
}

NC_State NC_Transition::new_to_state() const {
    return body_ ? body_->new_to : NC_State();
}

char NC_Transition::set_from_state(NC_State& s, DataUnit& err) {
    if (!body_) return 0;
    if (!s) {
        err = DataUnit("From state is not valid.");
        return 0;
    }
    // Transitions are looked up by condition name, so without a condition there is nothing to
    // compare; set_cond and Store make the check later.
    if (body_->cond.is_handle_valid()) {
        NC_Transition found = s.find_transition(name(), body_->new_to);
        if (found && found.body_ == body_) return 1;
        if (found) {
            err = DataUnit("Transition already exists (while setting From State).");
            return 0;
        }
    }
    body_->new_from = s;
    return 1;
}

// Changes only the pending target. The search for a duplicate runs in the pending from-state, so
// an earlier set_from_state is taken into account.
char NC_Transition::set_to_state(NC_State& s, DataUnit& err) {
    if (!body_) return 0;
    if (!s) {
        err = DataUnit("To state is not valid.");
        return 0;
    }
    if (body_->cond.is_handle_valid()) {
        NC_Transition found = body_->new_from.find_transition(name(), s);
        if (found && found.body_ == body_) return 1;
        if (found) {
            err = DataUnit("Transition already exists ( while setting To State).");
            return 0;
        }
    }
    body_->new_to = s;
    return 1;
}

char NC_Transition::set_cond(NC_Cond& c, DataUnit& err) {
    return body_ ? body_->set_cond(*this, c, err) : 0;
}

NC_Cond NC_Transition::condition() const {
    return body_ ? body_->condition() : NC_Cond();
}

unsigned long NC_Transition::num_ais() const {
    return body_ ? static_cast<unsigned long>(body_->ais.nmq()) : 0;
}

// The queue owns the new instance and the caller gets a copy. Repeated calls with the same action
// queue it again, unlike the overload that takes an instance.
NC_AInstance NC_Transition::ai_add(const char* action) {
    if (!body_) return NC_AInstance();
    NC_Cond c = body_->cond;
    // Uses the stored condition, so one that is down still supplies its MIS; without a condition
    // the MIS is empty.
    DataUnit mis = c.is_handle_valid() ? NCUtilities::getMISFdn(c) : DataUnit();
    auto* a = new NC_AInstance(action, *this, mis);
    body_->ais.enq(a);
    return NC_AInstance(*a);
}

// Queues a copy of an existing instance, whose parent transition must be set beforehand. An
// instance already queued is accepted without a second entry.
char NC_Transition::ai_add(NC_AInstance& a, DataUnit& err) {
    if (!body_) return 0;
    if (!a) {
        err = DataUnit("Invalid(empty) action instance.");
        return 0;
    }
    NC_GenericOps* p = a.parent();
    NC_Transition* pt = p ? p->castToTransition() : nullptr;
    if (!pt || !*pt) {
        err = DataUnit("Action instance has no parent transition .");
        return 0;
    }
    for (NC_AInstance* have = body_->ais.fiq(); have; have = body_->ais.niq(have))
        if (have->is_handle_same(&a)) return 1;
    body_->ais.enq(new NC_AInstance(a));
    return 1;
}

char NC_Transition::ai_delete(NC_AInstance& a) {
    if (!body_) return 1;
    for (NC_AInstance* have = body_->ais.fiq(); have; have = body_->ais.niq(have))
        if (have->is_handle_same(&a)) {
            // Unlinked before it is deleted. The loop must then stop, because niq would step on
            // from a deleted entry.
            body_->ais.exq(have);
            delete have;
            break;
        }
    return 1;
}

// Appends newly allocated copies to q, which this transition does not keep track of; whatever q
// already held stays.
char NC_Transition::get_aiq(NC_AInstanceQueue& q) {
    if (!body_) return 0;
    for (NC_AInstance* a = body_->ais.fiq(); a; a = body_->ais.niq(a)) q.enq(new NC_AInstance(*a));
    return 1;
}

char NC_Transition::clone_alist(NC_Transition& other) {
    if (!body_ || !other.body_) return 0;
    for (NC_AInstance* a = other.body_->ais.fiq(); a; a = other.body_->ais.niq(a)) {
        NC_GenericOps* c = a->clone(1);
        NC_AInstance* copy = c ? c->castToAInstance() : nullptr;
        if (copy && *copy) {
            DataUnit err;
            // The parent has to be set first, since ai_add refuses an instance without a parent
            // transition.
            copy->set_parent(*this);
            ai_add(*copy, err);
        }
        // ai_add queued its own copy, so the clone is freed whether or not it was accepted.
        delete c;
    }
    return 1;
}

char NC_Transition::validate(DataUnit& err) {
    return body_ ? body_->validate(err) : 1;
}

char NC_Transition::clean() {
    if (body_) body_->clean();
    return 1;
}

char NC_Transition::Dump() {
    if (!ncapi_debug.is_on() || !body_) return 1;
    ncapi_debug.print("NAME=%s\n", name());
    if (body_->from) ncapi_debug.print("FROM_STATE=%s\n", body_->from.name());
    if (body_->to) ncapi_debug.print("TO_STATE=%s\n", body_->to.name());
    return 1;
}

// Splits the text in place, so name and args point into the caller's buffer. "mail(a(b),c)" gives
// "mail" and "a(b),c": the first "(" and the last ")" count, and anything after that ")" is
// dropped.
char NC_Transition::expr2data(char* text, char*& name, char*& args, DataUnit& err) {
    name = nullptr;
    args = nullptr;
    if (!text) return 0;
    name = text;
    char* open = std::strchr(text, '(');
    if (!open) {
        err = DataUnit("Invalid format in action.Missing left parenthesis.");
        ncapi_debug.print("%s", err.chp());
        return 0;
    }
    *open = '\0';
    args = open + 1;
    // Only a ")" after the "(" closes the arguments.
    char* close = std::strrchr(args, ')');
    // By now the "(" is already overwritten and both pointers are set, so after this failure the
    // text is no longer whole.
    if (!close) {
        err = DataUnit("Invalid format in action.Missing right parenthesis.");
        ncapi_debug.print("%s", err.chp());
        return 0;
    }
    *close = '\0';
    return 1;
}

// ---------------------------------------------------------------------------
// TransitionsByCond

TransitionsByCond::TransitionsByCond(NC_Cond& c) {
    if (!c.is_handle_valid()) return;
    // The condition's MIS selects the environment element whose templates are searched. If the
    // element or its template container is absent, the queue stays empty.
    NCEnvElem* e = nci_find_elem(NCUtilities::getMISFdn(c));
    NC_GenericAlbum* a = e ? e->container(NC_SLOT_DEFNS) : nullptr;
    NC_DefnContainer* dc = a ? a->castToDefnContainer() : nullptr;
    if (!dc) return;
    NCIterator<NC_Defn, NC_DefnContainer> defns(*dc);
    for (NC_Defn d = defns(); d; d = defns()) {
        if (!d.body()) continue;
        NC_Defn_TransitionIterator all(d, NC_State(), NC_State());
        // Compares the stored cond, not condition(), so transitions whose condition is down are
        // found too.
        for (NC_Transition t = all(); t; t = all())
            if (t.body()->cond.is_handle_same(&c)) q_.enq(new NC_Transition(t));
    }
    start();
}
