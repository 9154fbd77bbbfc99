// States of request templates: reference-counted bodies behind small handles, with their
// outgoing transitions.
#include <algorithm>
#include <cstring>

#include "nci/NcDefn.h"
#include "nci_helpers.h"

namespace {

// The MIS in which severities and poll rates are looked up. A missing or empty template gives an
// empty name.
DataUnit mis_of(NC_Defn* d) {
    return d && *d ? NCUtilities::getMISFdn(*d) : DataUnit();
}

using ncihelp::same_state;

}  // namespace

NC_State NC_State::nul_state;

// ---------------------------------------------------------------------------
// NC_StateData

NC_StateData::NC_StateData() {
    next_id();
}

// Makes a body that knows its template but isn't yet listed in it; NC_State::Store does that. A
// null name becomes an empty one, and err is dropped, so a refused name goes unreported here and
// is left for validate() to find.
NC_StateData::NC_StateData(const char* name, NC_Defn& defn, long number, const char* descr)
    : id(number) {
    DataUnit err;
    if (descr) set_descr(DataUnit(descr), err);
    GenericData::set_name(DataUnit(name ? name : ""), err);
    set_parent(&defn);
    next_id();
}

NC_StateData::~NC_StateData() {
    // Transitions still held end here; their bodies go with their last handle.
    std::vector<NC_Transition*> held;
    // The list is emptied before the handles are deleted, so nothing reached through their
    // destructors sees a half-deleted list.
    held.swap(transitions);
    for (NC_Transition* t : held) delete t;
    delete parent;
}

// The body owns its own heap handle on the template. The new handle is made before the old one
// goes, because defn may be the old handle itself or refer to a template that only the old one
// keeps alive. Null leaves the state without a template.
void NC_StateData::set_parent(NC_Defn* defn) {
    NC_Defn* old = parent;
    parent = defn ? new NC_Defn(*defn) : nullptr;
    delete old;
}

// After a deep clone refs is already 1, so the handle that takes the body must not count it again.
GenericData* NC_StateData::clone(int deep) {
    auto* d = new NC_StateData;
    d->copy(this, deep);
    return d;
}

// A deep copy makes an independent body in the same template, without transitions or user data. A
// shallow copy shares the transition bodies and the user data pointer. Copying from null or from
// itself does nothing.
void NC_StateData::copy(NC_StateData* other, int deep) {
    if (!other || other == this) return;
    DataUnit err;
    if (deep) {
        copy_generic_data(other, deep);
        // The transitions are rebuilt apart (clone_transitions).
        std::vector<NC_Transition*> held;
        held.swap(transitions);
        for (NC_Transition* t : held) delete t;
        id = other->id;
        poll_rate = other->poll_rate.copy();
        severity = other->severity.copy();
        GenericData::set_name(DataUnit(other->name()), err);
        set_descr(DataUnit(other->descr()), err);
        set_parent(other->parent);
        // The count is set, not raised, so a deep copy belongs on a fresh body; on one already
        // held by several handles their count would be lost.
        refs = 1;
        userdata = nullptr;
        next_id();
        return;
    }
    // Member-wise: the transitions are shared as new handles on the same bodies, so
    // that neither body loses the handles it counts.
    GenericData::operator=(*other);
    set_parent(other->parent);
    userdata = other->userdata;
    id = other->id;
    poll_rate = other->poll_rate.copy();
    severity = other->severity.copy();
    std::vector<NC_Transition*> held;
    held.swap(transitions);
    for (NC_Transition* t : held) delete t;
    for (NC_Transition* t : other->transitions) transitions.push_back(new NC_Transition(*t));
}

// Stops at the first failure, in the order name, severity, poll rate, and err tells only of that
// one. The outgoing transitions are not looked at; validate_trans does that.
char NC_StateData::validate(DataUnit& err) {
    if (is_noname(name())) {
        err = DataUnit("State must have a name.");
        return 0;
    }
    DataUnit mis = mis_of(parent);
    if (!ncSeverity_Find(severity.size() ? severity.copy().chp() : "", mis)) {
        err = ncihelp::du("Severity " + ncihelp::text(severity) + " not found.");
        return 0;
    }
    if (!ncPollRate_Find(poll_rate.size() ? poll_rate.copy().chp() : "", mis)) {
        err = DataUnit("Poll Rate not found.");
        return 0;
    }
    return 1;
}

// Removes the state from its template, but only when no transition leaves or enters it. A
// transition from the state to itself is caught by the first check. Without a template it returns
// 0 and leaves err as it was.
char NC_StateData::_delete(NC_State& self, DataUnit& err) {
    if (!transitions.empty()) {
        err = DataUnit("State has outgoing transitions.");
        return 0;
    }
    if (!parent || !*parent) return 0;
    {
        // The empty from-state leaves the source open, so a transition into self from any state is
        // found.
        NC_Defn_TransitionIterator in(*parent, NC_State(), self);
        if (in()) {
            err = DataUnit("State has incoming transitions.");
            return 0;
        }
    }
    // The name is copied so that the text passed on doesn't depend on the body while the template
    // drops the state.
    DataUnit n = DataUnit(name()).copy();
    if (!parent->delete_state(n.chp())) {
        err = nci_error_reason;
        return 0;
    }
    // Handles may still hold the body after the removal, and this number marks it as no longer in
    // use.
    id = NC_FREE_STATE_ID;
    return 1;
}

// ---------------------------------------------------------------------------
// NC_State

NC_State::NC_State(const NC_State& o) : NC_GenericOps(o), body_(o.body_) {
    if (body_) ++body_->refs;
}

// Wraps a body that may already have handles, so it adds to the count, whereas the next
// constructor makes the body and sets the count to 1.
NC_State::NC_State(NC_StateData* b) : NC_GenericOps(NC_STATE_TYPE), body_(b) {
    if (body_) ++body_->refs;
}

NC_State::NC_State(const char* name, NC_Defn& defn, long id, const char* descr)
    : NC_GenericOps(NC_STATE_TYPE), body_(new NC_StateData(name, defn, id, descr)) {
    body_->refs = 1;
}

// The new body is counted before the old one is released, since releasing the old could otherwise
// end the new one. Passing false leaves out the pool step, which only the destructor takes.
NC_State& NC_State::operator=(const NC_State& o) {
    if (o.body_ == body_) return *this;
    if (o.body_) ++o.body_->refs;
    release(false);
    body_ = o.body_;
    type_ = NC_STATE_TYPE;
    return *this;
}

NC_State::~NC_State() {
    release(true);
}

// Gives up this handle's share of the body and deletes the body when no share is left. With the
// pool step, a count that falls from 2 to 1 is taken to mean that just the pool's handle remains,
// and the template is told. Without it the body simply loses one count.
void NC_State::release(bool pool_step) {
    NC_StateData* b = body_;
    if (!b) return;
    --b->refs;
    // Only the pool's handle left: it moves to the deferred-delete pool. A state of no
    // template has no pool.
    if (pool_step && b->refs == 1 && b->parent)
        if (NC_DefnData* d = b->parent->body()) d->delete_free_state(this);
    // Cleared only now, because delete_free_state is given this handle and may need its body. The
    // count is read again afterwards, as that call may have changed it.
    body_ = nullptr;
    if (b->refs <= 0) delete b;
}

// The pointer is kept in the body, so all handles on the state see it. The body never frees it.
void NC_State::set_userdata(const void* p) {
    if (body_) body_->userdata = p;
}

const void* NC_State::get_userdata() {
    return body_ ? body_->userdata : nullptr;
}

NC_GenericOps* NC_State::parent() {
    return body_ ? body_->parent : nullptr;
}

NC_Defn* NC_State::defn() const {
    return body_ ? body_->parent : nullptr;
}

// The text belongs to the body, so it must not be used after the last handle is gone. An empty
// handle gives "", not null.
const char* NC_State::name() const {
    return body_ ? body_->name() : "";
}

const char* NC_State::descr() {
    return body_ ? body_->descr() : "";
}

// Names are unique within a template. Finding this same body under the name is no clash, so
// setting the current name again is allowed. An empty name, or a state without a template, skips
// the search.
char NC_State::set_name(DataUnit& name, DataUnit& err) {
    if (!body_) return 0;
    if (body_->parent && name.size()) {
        DataUnit n = name.copy();
        NC_State other = body_->parent->find_state(n.chp());
        if (other && other.body_ != body_) {
            err = DataUnit("State already exists.");
            return 0;
        }
    }
    return body_->GenericData::set_name(name, err);
}

char NC_State::set_descr(DataUnit& descr, DataUnit& err) {
    if (!body_) return 0;
    body_->set_descr(descr, err);
    return 1;
}

unsigned long NC_State::Id() {
    return body_ ? body_->Id() : 0;
}

// Compares bodies, not names: a Dup() of a state is not the same, while two empty handles are.
char NC_State::is_handle_same(NC_GenericOps* other) {
    NC_State* s = other ? other->castToState() : nullptr;
    return s && s->body_ == body_;
}

NC_GenericOps* NC_State::clone(int deep) {
    auto* s = new NC_State;
    s->copy(this, deep);
    return s;
}

void NC_State::copy(NC_State* other, int deep) {
    if (!other) return;
    if (!deep || !other->body_) {
        *this = *other;
        return;
    }
    // The clone is made before the old body is released, so a handle can be deep-copied onto
    // itself.
    auto* b = static_cast<NC_StateData*>(other->body_->clone(deep));
    release(false);
    body_ = b;  // the clone counts this handle
    type_ = NC_STATE_TYPE;
}

// The copy has the same name, number and template but no transitions; clone_transitions rebuilds
// those.
NC_State NC_State::Dup() {
    NC_State s;
    s.copy(this, 1);
    return s;
}

char NC_State::Delete(DataUnit& err) {
    return body_ ? body_->_delete(*this, err) : 0;
}

// Adds the state to its template once it validates. If the template already has a state of that
// name, nothing is added and the result is still 1.
char NC_State::Store(DataUnit& err) {
    if (!body_) return 0;
    if (!validate(err)) return 0;
    NC_Defn* d = body_->parent;
    if (!d || !*d) return 0;
    DataUnit n = DataUnit(name()).copy();
    if (!d->find_state(n.chp())) return d->add_state(*this);
    return 1;
}

char NC_State::Revert() {
    feature_not_implemented();
    return 0;
}

void NC_State::add_callback(Callback& cb, void* ud) {
    if (body_) body_->callbacks().add_callback(cb, ud);
}

void NC_State::rm_callback(Callback& cb) {
    if (body_) body_->callbacks().rm_callback(cb);
}

void NC_State::rm_callback(Callback& cb, void* ud) {
    if (body_) body_->callbacks().rm_callback(cb, ud);
}

void NC_State::exec(void* arg) {
    if (body_) body_->callbacks().exec(arg);
}

// An empty handle gives -1 here but 0 from Id(). The two are separate values: set_state_id changes
// only this one.
long NC_State::state_id() const {
    return body_ ? body_->id : -1;
}

char NC_State::set_state_id(long id) {
    if (!body_) return 0;
    body_->id = id;
    return 1;
}

// An unset rate reads as "". The pointer leads into the body, so take a copy before calling
// set_poll_rate.
const char* NC_State::poll_rate() const {
    return body_ && body_->poll_rate.size() ? body_->poll_rate.chp() : "";
}

const char* NC_State::severity() const {
    return body_ && body_->severity.size() ? body_->severity.chp() : "";
}

// The rate is looked up by name in the template's MIS first, so an unknown name leaves the old
// rate in place.
char NC_State::set_poll_rate(const DataUnit& name, DataUnit& err) {
    if (!body_) return 0;
    DataUnit n = name.copy();
    if (!ncPollRate_Find(n.size() ? n.chp() : "", mis_of(body_->parent))) {
        err = DataUnit("Poll Rate not found.");
        return 0;
    }
    body_->poll_rate = n;
    return 1;
}

// The ground state takes only the exact name "Normal", and that is tested before the look-up, so
// "Critical" is refused there even if the MIS has it.
char NC_State::set_severity(const DataUnit& name, DataUnit& err) {
    if (!body_) return 0;
    DataUnit n = name.copy();
    if (ground() && n != "Normal") {
        err = DataUnit("Ground state should have Normal severity.");
        return 0;
    }
    if (!ncSeverity_Find(n.size() ? n.chp() : "", mis_of(body_->parent))) {
        err = ncihelp::du("Severity '" + ncihelp::text(n) + "' not found.");
        return 0;
    }
    body_->severity = n;
    return 1;
}

void NC_State::set_parent(NC_Defn& defn) {
    if (body_) body_->set_parent(&defn);
}

unsigned long NC_State::get_nof_transitions() const {
    return body_ ? body_->transitions.size() : 0;
}

// Needs both the target state and the name to match, since several transitions may lead to one
// state. The result is a new handle on the first match, or an empty one.
NC_Transition NC_State::find_transition(const char* cond, NC_State& to) {
    if (!body_ || !cond) return NC_Transition();
    for (NC_Transition* t : body_->transitions)
        if (same_state(t->body()->to, to) && std::strcmp(t->name(), cond) == 0)
            return NC_Transition(*t);
    return NC_Transition();
}

// A state without a template passes null on, and add_to then reports that it isn't present in the
// definition.
char NC_State::add_transition(NC_Transition& t, DataUnit& err) {
    if (!body_ || !t) return 0;
    return add_to(body_->parent ? body_->parent->body() : nullptr, t, err);
}

// The state must be the very body that d lists under its name: a Dup() bears the same name but is
// refused. A transition with no from-state is let through; one that starts at another state is
// not.
char NC_State::add_to(NC_DefnData* d, NC_Transition& t, DataUnit& err) {
    if (!body_ || !t) return 0;
    NC_State mine = d ? d->find_state(name()) : NC_State();
    if (!mine) {
        err = DataUnit("State not present in definition.");
        return 0;
    }
    NC_State from = t.from_state();
    if (mine.body_ != body_ || (from && from.body_ != body_)) {
        ncapi_debug.print("From state should be same as state being added to.\n");
        return 0;
    }
    // A transition counts as present if its body is already held, or if from, to and condition all
    // agree. The call then reports success but adds nothing, so t stays outside the list.
    for (NC_Transition* have : body_->transitions) {
        NC_TransitionData* h = have->body();
        if (h == t.body() || (same_state(h->from, t.body()->from) &&
                              same_state(h->to, t.body()->to) &&
                              h->cond.is_handle_same(&t.body()->cond))) {
            ncapi_debug.print("Trying to set same handle as existing one (add_transition)\n");
            return 1;
        }
    }
    // From here on the state's own handle holds the transition, so it leaves the free pool. Its
    // absence from the pool is only logged.
    if (!d->delete_free_transition(&t)) ncapi_debug.print("Transition NOT in free pool.\n");
    body_->transitions.push_back(new NC_Transition(t));
    return 1;
}

// Matches by body, and the null test keeps an empty t from matching an empty entry.
char NC_State::rm_transition(NC_Transition& t) {
    if (!body_) return 0;
    auto& v = body_->transitions;
    auto it = std::find_if(v.begin(), v.end(),
                           [&](NC_Transition* h) { return h->body() && h->body() == t.body(); });
    if (it == v.end()) {
        ncapi_debug.print("Transition Not Found.\n");
        return 0;
    }
    // The handle is passed to the template before it is erased and deleted, because the call reads
    // through it.
    NC_Transition* h = *it;
    if (NC_Defn* d = body_->parent) d->create_free_transition(*h);
    v.erase(it);
    delete h;
    return 1;
}

// Swaps the transition with the one before it: moving c in a, b, c gives a, c, b. The result is 0
// both when it is already first and when the state doesn't hold it.
char NC_State::move_up(NC_Transition& t) {
    if (!body_) return 0;
    auto& v = body_->transitions;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i]->body() == t.body()) {
            if (i == 0) return 0;
            std::swap(v[i], v[i - 1]);
            return 1;
        }
    return 0;
}

char NC_State::move_down(NC_Transition& t) {
    if (!body_) return 0;
    auto& v = body_->transitions;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i]->body() == t.body()) {
            // The last transition has no later neighbour, and swapping would reach past the end.
            if (i + 1 == v.size()) return 0;
            std::swap(v[i], v[i + 1]);
            return 1;
        }
    return 0;
}

char NC_State::validate_trans(DataUnit& err) {
    if (!body_) return 0;
    for (NC_Transition* t : body_->transitions)
        if (!t->validate(err)) return 0;
    return 1;
}

char NC_State::validate(DataUnit& err) {
    return body_ ? body_->validate(err) : 0;
}

// A result of 1 means the condition is in use, and err then says where, for example "Condition
// being used between A and B states in Template T". Each transition is checked for the condition
// itself and then for its actions; the first use found ends the search.
char NC_State::is_cond_used(const char* cond, DataUnit& err) {
    if (!body_ || !cond) return 0;
    DataUnit in;
    if (NC_Defn* d = body_->parent; d && d->name() && *d->name())
        in = DataUnit::printf(" in Template %s", d->name());
    for (NC_Transition* t : body_->transitions) {
        // These handles are kept as locals because the messages below use name texts that belong
        // to their bodies.
        NC_State f = t->from_state(), to = t->to_state();
        if (std::strcmp(t->name(), cond) == 0) {
            err = DataUnit::printf("Condition being used between %s and %s states%s", f.name(),
                                   to.name(), in.size() ? in.chp() : "");
            return 1;
        }
        AInstanceIterator ai(*t);
        for (NC_AInstance a = ai(); a; a = ai())
            if (a.is_cond_used(DataUnit(cond))) {
                err = DataUnit::printf("Condition being used as Action between %s and %s states.%s",
                                       f.name(), to.name(), in.size() ? in.chp() : "");
                return 1;
            }
    }
    return 0;
}

// Queues new handles, not the transitions' own. A condition shared by two transitions is queued
// twice.
char NC_State::get_condq(NC_CondQueue& q) {
    if (!body_) return 0;
    for (NC_Transition* t : body_->transitions) q.enq(new NC_Cond(t->body()->cond));
    return 1;
}

// An empty from or to matches any state, so two empty handles queue all the transitions, and only
// a given to narrows them to that target.
char NC_State::get_transitionsq(NC_TransitionQueue& q, NC_State& from, NC_State& to) {
    if (!body_) return 0;
    for (NC_Transition* t : body_->transitions) {
        NC_TransitionData* b = t->body();
        if ((!from || same_state(b->from, from)) && (!to || same_state(b->to, to)))
            q.enq(new NC_Transition(*t));
    }
    return 1;
}

// Rebuilds the source's transitions in defn by looking up both end states by name, so the states
// must be there first. It stops at the first transition it can't create, and those made before it
// remain.
char NC_State::clone_transitions(NC_State& source, NC_Defn& defn) {
    if (!body_ || !source.body_) return 0;
    for (NC_Transition* t : source.body_->transitions) {
        NC_State f = defn.find_state(t->from_state().name());
        NC_State to = defn.find_state(t->to_state().name());
        NC_Transition n = f && to ? defn.nc_create_transition(f.name(), to.name()) : NC_Transition();
        if (!n) {
            ncapi_debug.print("Unable to Create transition.\n");
            return 0;
        }
        DataUnit err;
        NC_Cond c = t->body()->cond;
        // The condition goes in before the transition is added, because add_to compares
        // conditions: two transitions between the same states would otherwise look like
        // duplicates. A condition that can't be set is logged, and the transition is still added.
        if (c.is_handle_valid() && !n.set_cond(c, err))
            ncapi_debug.print("Unable to Set Condition in Transition %s.\n", err.chp());
        f.add_transition(n, err);
        n.clone_alist(*t);
    }
    return 1;
}

// Deleting a handle need not end the transition's body, so each one is cleaned explicitly first.
// The list is emptied beforehand, so the state no longer shows transitions that are being taken
// apart.
char NC_State::clean() {
    if (!body_) return 0;
    std::vector<NC_Transition*> held;
    held.swap(body_->transitions);
    for (NC_Transition* t : held) {
        t->clean();
        delete t;
    }
    return 1;
}

// Returns 1 even when debugging is off or the handle is empty, so the result doesn't tell whether
// anything was printed.
char NC_State::Dump() {
    if (!ncapi_debug.is_on() || !body_) return 1;
    ncapi_debug.print("NAME=%s\n", name());
    ncapi_debug.print("DESCR=%s\n", descr());
    ncapi_debug.print("STATEID=%ld\n", state_id());
    for (NC_Transition* t : body_->transitions) t->Dump();
    return 1;
}

// With an empty handle the result is 0, and q and err stay untouched.
char NC_State::transitions2morf(MorfElemQueue& q, DataUnit& err) {
    return body_ ? body_->transitions2morf(q, err) : 0;
}
