// Request templates: the body with its states and pools, the "minigerDef" object's life
// cycle, and the album of a MIS's templates.
#include <cstring>
#include <memory>
#include <string>

#include "pmi/Boogie.h"
#include "nci/NcDefn.h"
#include "nci_helpers.h"

namespace {

constexpr const char* kInUse = "The template is in use by a running Nerve Center request.";

using ncihelp::text;

using ncihelp::read_str;

// Null when the MIS has no element, or when the container in its slot is missing or not one of
// templates. Callers have to test the result.
NC_DefnContainer* defn_container(const DataUnit& mis) {
    NCEnvElem* e = nci_find_elem(mis);
    NC_GenericAlbum* a = e ? e->container(NC_SLOT_DEFNS) : nullptr;
    return a ? a->castToDefnContainer() : nullptr;
}

NC_GenericAlbum* make_defn_container(NCContainerSlot, const DataUnit& nick) {
    return new NC_DefnContainer(nick, DataUnit(), DataUnit());
}

// Its constructor hooks this code into the library during static initialisation: the factory for
// the templates' slot, and the check that stops a poll rate or severity from being deleted while a
// template uses it.
struct Install {
    Install() {
        NCEnvElem::set_slot_factory(NC_SLOT_DEFNS, &make_defn_container);
        nci_set_in_use_check(&NC_DefnContainer::templates_use);
    }
} install;

// Each handle leaves the queue before it is deleted, so a destructor that looks at the queue does
// not meet the handle being destroyed. The queue ends up empty and can be used again.
template <class Q>
void delete_all(Q& q) {
    while (auto* h = q.deq()) delete h;
}

}  // namespace

// The queue owns its elements. They are deleted here, and the caller's queue is left empty.
void delmfq(MorfElemQueue& q) {
    Boogie depth;
    while (MorfElem* e = q.deq()) delete e;
}

// ---------------------------------------------------------------------------
// NC_DefnData

NC_DefnData::NC_DefnData() {
    Boogie depth;
    next_id();
}

// clean() cuts the links between states and transitions first and then puts dying_ back. It is set
// again here for good, so that handles released during the rest of the destruction are not moved
// to the deferred-delete pool.
NC_DefnData::~NC_DefnData() {
    Boogie depth;
    clean();
    dying_ = true;
    delete_all(free_transitions_);
    delete_all(free_states_);
    dd_clean();
}

// The caller owns the new body. A deep clone arrives without states, which NC_Defn::clone adds
// afterwards.
GenericData* NC_DefnData::clone(int deep) {
    Boogie depth;
    auto* d = new NC_DefnData;
    d->copy(this, deep);
    return d;
}

// A deep copy takes only the generic data here. The states need the new template as their parent,
// so clone_state_list makes them later. A shallow copy gets new handles on the same state bodies,
// so a change to a state shows in both templates.
void NC_DefnData::copy(NC_DefnData* other, int deep) {
    Boogie depth;
    if (!other || other == this) return;
    if (deep) {
        copy_generic_data(other, deep);
        defs.destroy();
        globals.destroy();
        return;
    }
    GenericData::operator=(*other);
    // The assignment above also brought the other body's id, so it is dropped and a new one is
    // drawn.
    nn_id_ = 0;
    next_id();
    while (NC_State* s = states_.deq()) delete s;
    for (NC_State* s = other->states_.fiq(); s; s = other->states_.niq(s))
        states_.enq(new NC_State(*s));
}

// Names are compared exactly, and the first match in queue order is returned. A null or unknown
// name gives an empty handle.
NC_State NC_DefnData::find_state(const char* name) {
    Boogie depth;
    if (!name) return NC_State();
    for (NC_State* s = states_.fiq(); s; s = states_.niq(s))
        if (std::strcmp(s->name(), name) == 0) return *s;
    return NC_State();
}

// The ground state is marked by a negative id, and 0 asks for it. With ids 1, -2 and 3,
// find_state(0) returns the state with -2. Other ids must match with their sign, so 2 finds
// nothing there.
NC_State NC_DefnData::find_state(long id) {
    Boogie depth;
    for (NC_State* s = states_.fiq(); s; s = states_.niq(s))
        if (id == 0 ? s->state_id() < 0 : s->state_id() == id) return *s;
    return NC_State();
}

// Moves a state from the free pool into the template. A state without a real name is refused. The
// queue gets a handle of its own, so the caller keeps s.
char NC_DefnData::add_state(NC_State& s) {
    Boogie depth;
    if (!s || is_noname(s.name())) return 0;
    // The pool's handle is set aside and not deleted at once, because s may be that very handle
    // and is still used below.
    delete_free_state(&s);
    auto* h = new NC_State(s);
    // The count is taken before the state joins the queue, hence the plus one: the third state
    // gets id 3. A state that already has a number keeps it.
    if (h->state_id() == NC_FREE_STATE_ID) h->set_state_id(static_cast<long>(num_states()) + 1);
    states_.enq(h);
    return 1;
}

// The state is taken out of the template but not destroyed: it returns to the free pool, so
// handles the caller still holds stay usable. An unknown or null name leaves its message in
// nci_error_reason.
char NC_DefnData::delete_state(const char* name) {
    Boogie depth;
    NC_State* found = nullptr;
    for (NC_State* s = states_.fiq(); s && name; s = states_.niq(s))
        if (std::strcmp(s->name(), name) == 0) {
            found = s;
            break;
        }
    if (!found) {
        nci_error_reason = DataUnit::printf("State '%s' does not exist\n", name ? name : "");
        return 0;
    }
    // Must be read before create_free_state, which sets the id to NC_FREE_STATE_ID in the body
    // that both handles share.
    long id = found->state_id();
    create_free_state(*found);
    states_.exq(found);
    delete found;
    reassign_state_ids(id);
    return 1;
}

// Closes the gap a removed state leaves: after id 2 of 1, 2, 3 goes, 3 becomes 2. The count no
// longer includes the removed state, so when the last of three goes, its id 3 is above the count
// of 2 and there is nothing to renumber.
char NC_DefnData::reassign_state_ids(long id) {
    Boogie depth;
    if (id < 0 || id > static_cast<long>(num_states())) return 0;
    for (NC_State* s = states_.fiq(); s; s = states_.niq(s))
        if (s->state_id() > id) s->set_state_id(s->state_id() - 1);
    return 1;
}

// Turns the id 0 of a ground state into the negative of the lowest number not in use. With ids 0,
// 1 and 3, the number 1 is taken and 2 is free, so the state gets -2. From then on find_state(0)
// finds it by its sign.
void NC_DefnData::mark_ground_id() {
    Boogie depth;
    NC_State* candidate = nullptr;
    long free_id = NC_FREE_STATE_ID;
    for (long n = 1; n <= static_cast<long>(num_states()) && free_id == NC_FREE_STATE_ID; ++n) {
        bool seen = false;
        for (NC_State* s = states_.fiq(); s; s = states_.niq(s)) {
            if (s->state_id() == 0) candidate = s;
            if (s->state_id() == n) {
                seen = true;
                break;
            }
        }
        // Finding that a number is missing takes a scan of the whole queue, so a state with id 0
        // has been met by the time free_id is set.
        if (!seen) free_id = n;
    }
    if (candidate && free_id != NC_FREE_STATE_ID) {
        candidate->set_state_id(-free_id);
        return;
    }
    ncapi_debug.print("Ground state not found.");
}

// Restores the old ground state before marking the new one, so that two are never marked. With ids
// 1, -2, 3 and g as state 1, the result is -1, 2, 3. Choosing the current ground state again works
// too, since its id has just become positive.
char NC_DefnData::set_ground_state(NC_State& g) {
    Boogie depth;
    for (NC_State* s = states_.fiq(); s; s = states_.niq(s))
        if (s->state_id() < 0) s->set_state_id(-s->state_id());
    // An empty g unmarks the old ground state and marks none, and the call still returns 1.
    if (g && g.state_id() > 0) g.set_state_id(-g.state_id());
    return 1;
}

NC_State NC_DefnData::get_ground_state() {
    Boogie depth;
    return find_state(0L);
}

// Returns the plain positive number of the ground state, without the sign that marks it, or
// NC_FREE_STATE_ID when there is none.
long NC_DefnData::get_ground_state_id() {
    Boogie depth;
    NC_State g = get_ground_state();
    return g ? -g.state_id() : NC_FREE_STATE_ID;
}

// A null name ends the loop at once and counts as not used, which keeps it away from strcmp.
char NC_DefnData::uses_poll_rate(const char* name) {
    Boogie depth;
    for (NC_State* s = states_.fiq(); s && name; s = states_.niq(s))
        if (std::strcmp(s->poll_rate(), name) == 0) return 1;
    return 0;
}

char NC_DefnData::uses_severity(const char* name) {
    Boogie depth;
    for (NC_State* s = states_.fiq(); s && name; s = states_.niq(s))
        if (std::strcmp(s->severity(), name) == 0) return 1;
    return 0;
}

char NC_DefnData::is_cond_used(const char* cond, DataUnit& err) {
    Boogie depth;
    for (NC_State* s = states_.fiq(); s; s = states_.niq(s))
        if (s->is_cond_used(cond, err)) return 1;
    return 0;
}

// The queue receives new handles on the template's own states. The caller has to delete them, and
// a change made through them changes the template.
char NC_DefnData::get_statesq(NC_StateQueue& q) {
    Boogie depth;
    for (NC_State* s = states_.fiq(); s; s = states_.niq(s)) q.enq(new NC_State(*s));
    return 1;
}

// Stops at the first state that fails, so on a 0 the queue may already hold the conditions of
// earlier states.
char NC_DefnData::get_condq(NC_CondQueue& q) {
    Boogie depth;
    for (NC_State* s = states_.fiq(); s; s = states_.niq(s))
        if (!s->get_condq(q)) return 0;
    return 1;
}

char NC_DefnData::get_transitionsq(NC_TransitionQueue& q, NC_State& from, NC_State& to) {
    Boogie depth;
    for (NC_State* s = states_.fiq(); s; s = states_.niq(s)) s->get_transitionsq(q, from, to);
    return 1;
}

// Puts a state in the pool of those outside the template's list, with no number, severity "Normal"
// and poll rate "default_rate". The new handle shares its body with s, so these values show
// through s as well. The pool owns the returned handle, and callers must not delete it.
NC_State* NC_DefnData::create_free_state(NC_State& s) {
    Boogie depth;
    auto* h = new NC_State(s);
    h->set_state_id(NC_FREE_STATE_ID);
    DataUnit ignored;
    h->set_severity(DataUnit("Normal"), ignored);
    h->set_poll_rate(DataUnit("default_rate"), ignored);
    free_states_.enq(h);
    return h;
}

// Compares bodies, not addresses, so any handle on a pooled state or transition finds the pool's
// own handle, which is returned through found.
char NC_DefnData::in_free_pool(NC_GenericOpsQueue& pool, NC_GenericOps* o, NC_GenericOps** found) {
    Boogie depth;
    for (NC_GenericOps* h = pool.fiq(); h; h = pool.niq(h))
        if (h->is_handle_same(o)) {
            *found = h;
            return 1;
        }
    return 0;
}

// Moves the pool's handle to the deferred-delete pool, because the caller may be working through
// that handle. dd_clean deletes it later. Nothing moves while dying_ is set, since the pools are
// then being emptied.
char NC_DefnData::delete_free_state(NC_GenericOps* o) {
    Boogie depth;
    NC_GenericOps* h = nullptr;
    if (dying_ || !o || !in_free_pool(free_states_, o, &h)) return 0;
    free_states_.exq(h);
    dd_pool_.enq(h);
    return 1;
}

// The transition's counterpart of create_free_state, but it sets no defaults. The pool owns the
// returned handle.
NC_Transition* NC_DefnData::create_free_transition(NC_Transition& t) {
    Boogie depth;
    auto* h = new NC_Transition(t);
    free_transitions_.enq(h);
    return h;
}

char NC_DefnData::delete_free_transition(NC_GenericOps* o) {
    Boogie depth;
    NC_GenericOps* h = nullptr;
    if (dying_ || !o || !in_free_pool(free_transitions_, o, &h)) return 0;
    free_transitions_.exq(h);
    dd_pool_.enq(h);
    return 1;
}

// Deletes the handles set aside by the two calls that leave the free pools. It runs before a new
// free state or transition is made and when the template is cleaned, so a pointer to a pooled
// handle must not be kept across those calls.
void NC_DefnData::dd_clean() {
    Boogie depth;
    delete_all(dd_pool_);
}

// Empties the template but leaves its body usable, as Revert and image2data need before they read
// it again.
char NC_DefnData::clean() {
    Boogie depth;
    // States hold their transitions and transitions their states: the links are cut
    // before the handles go, so that no body keeps another alive. Nothing moves to the
    // deferred-delete pool meanwhile: an action instance let go while its transition is
    // cut releases its own handle on that transition, which must not leave the list
    // being walked.
    bool was = dying_;
    dying_ = true;
    for (NC_State* s = states_.fiq(); s; s = states_.niq(s)) s->clean();
    for (NC_GenericOps* h = free_states_.fiq(); h; h = free_states_.niq(h))
        if (NC_State* s = h->castToState()) s->clean();
    for (NC_GenericOps* h = free_transitions_.fiq(); h; h = free_transitions_.niq(h))
        if (NC_Transition* t = h->castToTransition()) t->clean();
    delete_all(states_);
    delete_all(free_transitions_);
    delete_all(free_states_);
    dd_clean();
    // Put back and not simply cleared, so that a call made while the body is already dying does
    // not turn the deferral on again.
    dying_ = was;
    // An emptied template holds no half-read contents. image2data sets the mark again if the next
    // read fails.
    incomplete = false;
    return 1;
}

// Copies in two passes. All the states are duplicated first with defn as their parent, and only
// then are the transitions cloned, when the copies of the states are in place.
char NC_DefnData::clone_state_list(NC_DefnData* source, NC_Defn& defn) {
    Boogie depth;
    if (!source) return 0;
    while (NC_State* s = states_.deq()) delete s;
    for (NC_State* s = source->states_.fiq(); s; s = source->states_.niq(s)) {
        auto* c = new NC_State(s->Dup());
        c->set_parent(defn);
        states_.enq(c);
    }
    // Both queues are in the same order, because the copies were added in the source's order, so
    // walking them in step pairs each state with its own copy.
    NC_State* n = states_.fiq();
    for (NC_State* s = source->states_.fiq(); s && n; s = source->states_.niq(s)) {
        n->clone_transitions(*s, defn);
        n = states_.niq(n);
    }
    return 1;
}

// Stops at the first fault and puts its reason in err. Each state and its transitions are checked
// first, then the ground state, which must exist, have a transition and carry exactly the severity
// "Normal". A template without states fails for want of a ground state.
char NC_DefnData::validate(DataUnit& err) {
    Boogie depth;
    NC_State ground;
    for (NC_State* s = states_.fiq(); s; s = states_.niq(s)) {
        if (!s->validate(err) || !s->validate_trans(err)) return 0;
        if (s->state_id() < 0) ground = *s;
    }
    if (!ground) {
        err = DataUnit("There seems to be no ground state.");
        return 0;
    }
    if (ground.get_nof_transitions() == 0) {
        err = DataUnit("Ground state has no transitions.");
        return 0;
    }
    if (std::strcmp(ground.severity(), "Normal") != 0) {
        err = DataUnit("Ground state should have 'Normal' severity.");
        return 0;
    }
    return 1;
}

// Writes the description, the states and the transitions into the image. This only fills the local
// image: Create and Store send it to the server afterwards.
char NC_DefnData::data2image(Image& i, DataUnit& err) {
    Boogie depth;
    PMIException frame;
    try {
        if (!i.set_str(DataUnit(NC_Defn::DEF_DESCR), DataUnit(descr()), duREPLACE, 0)) {
            err = DataUnit("Unable to set the description.");
            return 0;
        }
        // When the states are written, the transitions decide the result and report through err
        // themselves. When they are not, control falls through to the messages below.
        if (states2image(i)) return transitions2image(i, err);
    } catch (ExceptionType* x) {
        // The frame takes over the exception, so the error text can be built after the handler has
        // ended.
        frame.set(x);
    }
    // A template is never written without its states.
    if (const ExceptionType* x = frame.get())
        err = DataUnit::printf("Exception %s caught when setting template data:\n\t%s\n", x->name(),
                               nci_api_reason(*x).c_str());
    else
        err = DataUnit("Unable to set the states of the template.");
    return 0;
}

// ---------------------------------------------------------------------------
// NC_Defn

const char* const NC_Defn::DEF_NAME = "minigerDefName";
const char* const NC_Defn::DEF_DESCR = "minigerDefDesc";
const char* const NC_Defn::DEF_STATES = "minigerDefStates";
const char* const NC_Defn::DEF_TRANS = "minigerDefTrans";
const char* const NC_Defn::DEF_STATE_CHOICE = "defState";
const char* const NC_Defn::DEF_TRANS_CHOICE = "defTrans";
const char* const NC_Defn::DEF_STID = "zevodOdedivStateID";
const char* const NC_Defn::DEF_STNAME = "zevodOdedivStateName";
const char* const NC_Defn::DEF_ST_POLL_RATE = "defaultPollRateName";
const char* const NC_Defn::DEF_ST_SEVERITY = "defaultSeverityName";
const char* const NC_Defn::DEF_STDESCR = "zevodOdedivStateDescription";
const char* const NC_Defn::DEF_FROM_STATE = "fromStateName";
const char* const NC_Defn::DEF_COND = "conditionName";
const char* const NC_Defn::DEF_ACTION = "actionList";
const char* const NC_Defn::DEF_NEXT_STATE = "toStateName";
const char* const NC_Defn::DEF_ACT_TMPL = "actionTemplate";
const char* const NC_Defn::DEF_ACT_TMPL_NAME = "actionTemplateName";
const char* const NC_Defn::DEF_ACT_TMPL_ARGS = "actionTemplateArgs";
const char* const NC_Defn::CONDITION = "CONDITION";
const char* const NC_Defn::MGR_IMPL_INFO = "minigerImplementationInfo";
const char* const NC_Defn::MGR_STATES_CHOICE = "setOfStates";

// Only the names count, so templates of the same name in two MISes compare equal.
bool NC_Defn::operator==(const NC_Defn& o) const {
    return std::strcmp(name(), o.name()) == 0;
}

// This and the short methods like it pass the call to the shared body. A handle without a body
// answers with an empty handle or zero, so they may be called on one.
NC_State NC_Defn::find_state(const char* n) {
    NC_DefnData* b = body();
    return b ? b->find_state(n) : NC_State();
}

NC_State NC_Defn::find_state(long id) {
    NC_DefnData* b = body();
    return b ? b->find_state(id) : NC_State();
}

// The new state is not part of the template yet: it waits in the free pool until add_state takes
// it. A null or "NoName" name gets a generated one, which has to be replaced before add_state
// accepts the state. A name already in use gives an empty handle.
NC_State NC_Defn::nc_create_state(const char* n) {
    NC_DefnData* b = body();
    if (!b) return NC_State();
    bool generated = !n || is_noname(n);
    if (!generated && b->find_state(n)) return NC_State();
    NC_State s(generated ? "" : n, *this, -1, nullptr);
    if (generated) s.body()->set_noname();
    // Handles set aside by earlier calls are deleted now, before the pool takes a new one.
    b->dd_clean();
    return NC_State(*b->create_free_state(s));
}

char NC_Defn::add_state(NC_State& s) {
    NC_DefnData* b = body();
    return b ? b->add_state(s) : 0;
}

char NC_Defn::delete_state(const char* n) {
    NC_DefnData* b = body();
    return b ? b->delete_state(n) : 0;
}

// Both ends must already be states of this template, found by name, or the result is an empty
// handle. States that are still in the free pool do not count.
NC_Transition NC_Defn::nc_create_transition(const char* from, const char* to) {
    NC_DefnData* b = body();
    if (!b) return NC_Transition();
    NC_State f = b->find_state(from), t = b->find_state(to);
    if (!f || !t) return NC_Transition();
    NC_Transition tr(f, t);
    b->dd_clean();
    return NC_Transition(*b->create_free_transition(tr));
}

char NC_Defn::set_ground_state(NC_State& s) {
    NC_DefnData* b = body();
    return b ? b->set_ground_state(s) : 0;
}

unsigned long NC_Defn::num_states() {
    NC_DefnData* b = body();
    return b ? b->num_states() : 0;
}

char NC_Defn::uses_poll_rate(const char* n) {
    NC_DefnData* b = body();
    return b ? b->uses_poll_rate(n) : 0;
}

char NC_Defn::uses_severity(const char* n) {
    NC_DefnData* b = body();
    return b ? b->uses_severity(n) : 0;
}

// A null condition name is stopped here, before it is handed to the states.
char NC_Defn::is_cond_used(const char* cond, DataUnit& err) {
    NC_DefnData* b = body();
    return b && cond ? b->is_cond_used(cond, err) : 0;
}

char NC_Defn::is_cond_used(NC_Cond& cond, DataUnit& err) {
    if (!cond.is_handle_valid()) return 0;
    return is_cond_used(cond.name(), err);
}

char NC_Defn::get_statesq(NC_StateQueue& q) {
    NC_DefnData* b = body();
    return b ? b->get_statesq(q) : 0;
}

char NC_Defn::get_condq(NC_CondQueue& q) {
    NC_DefnData* b = body();
    return b ? b->get_condq(q) : 0;
}

char NC_Defn::get_transitionsq(NC_TransitionQueue& q, NC_State& from, NC_State& to) {
    NC_DefnData* b = body();
    return b ? b->get_transitionsq(q, from, to) : 0;
}

char NC_Defn::states2image(Image& i) {
    NC_DefnData* b = body();
    return b ? b->states2image(i) : 0;
}

Morf NC_Defn::states2morf() {
    NC_DefnData* b = body();
    return b ? b->states2morf() : Morf();
}

void NC_Defn::mark_ground_id() {
    if (NC_DefnData* b = body()) b->mark_ground_id();
}

// The returned pointer belongs to the body's pool and is null when the template has no body.
// Handles set aside earlier are deleted first, so pointers to them end here.
NC_State* NC_Defn::create_free_state(NC_State& s) {
    NC_DefnData* b = body();
    if (!b) return nullptr;
    b->dd_clean();
    return b->create_free_state(s);
}

char NC_Defn::delete_free_state(NC_GenericOps* o) {
    NC_DefnData* b = body();
    return b ? b->delete_free_state(o) : 0;
}

NC_Transition* NC_Defn::create_free_transition(NC_Transition& t) {
    NC_DefnData* b = body();
    if (!b) return nullptr;
    b->dd_clean();
    return b->create_free_transition(t);
}

char NC_Defn::delete_free_transition(NC_GenericOps* o) {
    NC_DefnData* b = body();
    return b ? b->delete_free_transition(o) : 0;
}

// Replaces the body's contents with what the image holds. The old states are cleaned out first,
// and the transitions are read only if the states were read.
char NC_Defn::image2data(Image& i) {
    NC_DefnData* b = body();
    if (!b) return 0;
    b->clean();
    DataUnit err, n = read_str(i, DEF_NAME), d = read_str(i, DEF_DESCR);
    b->set_name(n, err);
    b->set_descr(d, err);
    bool ok = image2states(i) && image2transitions(i);
    // Set after clean(), which clears it. Store then refuses to write the template until a later
    // read succeeds.
    if (!ok) b->incomplete = true;
    return ok ? 1 : 0;
}

// Tells whether a request manager named after the template exists. It asks in widening steps: the
// container's client objects, then the names of the images in its album, then the server. Without
// that container, or with an empty name, the answer is 0.
char NC_Defn::in_use(const DataUnit& name, const DataUnit& mis) {
    NCEnvElem* e = nci_find_elem(mis);
    NC_GenericAlbum* a = e ? e->container(NC_SLOT_ALARMS) : nullptr;
    if (!a || !*a || name.size() == 0) return 0;
    DataUnit n = name.copy();
    if (a->find(n.chp())) return 1;
    // The request managers of a plain album have no client objects: their names are in
    // the last RDN, minigerName="<name>".
    DataUnit fdn = Name2Oi(a->get_fdn(), "minigerName", n.chp());
    if (fdn.size() == 0) return 0;
    Album al = a->album();
    for (AlbumImage c = al.first_image(); c; c = c.next_image()) {
        // Comparing names is enough here, so the images need no client object.
        Image i = c;
        if (i.get_objname() == fdn) return 1;
    }
    // The album does not follow the request managers that other applications make in
    // their server: the server is asked.
    char exists = 0;
    try {
        Image i(fdn, DataUnit(NCDefines::NC_MGR_IMPL_OC), NCEnv::getNCEnvPlatform());
        // The object must boot before its existence is asked for.
        exists = i.boot(NCEnv::get_timeout()) && i.exists();
    } catch (ExceptionType* x) {
        delete x;
    }
    return exists;
}

// Compares the template with its image, cheapest part first: the description, then the states,
// then the transitions. The last two are encoded afresh and compared as octets with the stored
// values.
char NC_Defn::has_changed() {
    NC_DefnData* b = body();
    if (!b || !im) return 0;
    if (text(read_str(im, DEF_DESCR)) != b->descr()) return 1;
    // These stay empty when the image has no such attribute, so a template with states then
    // differs from them.
    Asn1Value stored_states, stored_trans;
    try {
        Morf s = im.get_raw(DataUnit(DEF_STATES));
        if (s && s.has_value()) stored_states = s.get_value();
        Morf t = im.get_raw(DataUnit(DEF_TRANS));
        if (t && t.has_value()) stored_trans = t.get_value();
    } catch (ExceptionType* e) {
        delete e;
    }
    Asn1Value states = b->states_value();
    if (static_cast<DataUnit>(states) != static_cast<DataUnit>(stored_states)) return 1;
    DataUnit err;
    Asn1Value trans = b->transitions_value(err);
    if (!trans) {
        ncapi_debug.print("Error in trans2morf:%s.\n", err.chp());
        return 0;
    }
    return static_cast<DataUnit>(trans) != static_cast<DataUnit>(stored_trans);
}

// Works from local checks outwards: the name, the rules of validate(), the image, the MIS's
// container, and then the object on the server. The early steps fail before anything is sent.
char NC_Defn::Create(const DataUnit& mis, DataUnit& err) {
    err = NCDefines::null_du;
    PMIException frame;
    NC_DefnData* b = body();
    if (!b || !im) return 0;
    if (is_noname(name())) {
        err = DataUnit("Name not given yet.");
        return 0;
    }
    if (!validate(err)) return 0;
    char ok = 0;
    try {
        if (!im.set_str(DataUnit(DEF_NAME), DataUnit(name()), duREPLACE, 0)) {
            err = DataUnit("Unable to set name of definition.");
            ncapi_debug.print("%s", err.chp());
            return 0;
        }
        if (!b->data2image(im, err)) {
            err = DataUnit::printf("Unable to set image data. %s", err.chp());
            ncapi_debug.print("%s", err.chp());
            return 0;
        }
        NCEnvElem* e = nullptr;
        try {
            // With an environment the MIS's element is requested with NC_ENV_CREATE. Without one
            // it is only looked up. The environment reports failure by throwing an NCException,
            // which is turned into err here.
            e = NCDefines::pNCIEnv ? NCDefines::pNCIEnv->getMISEnvElem(mis, NCEnv::NC_ENV_CREATE)
                                   : nci_find_elem(mis);
        } catch (const NCException& x) {
            err = DataUnit(x.what());
            return 0;
        }
        NC_GenericAlbum* c = e ? e->container(NC_SLOT_DEFNS) : nullptr;
        if (!c) {
            // No message of its own is made here: err takes the library's shared error text.
            err = nci_error_reason;
            return 0;
        }
        Image ref;
        if (!im.create_within(c->get_fdn(), ref, NCEnv::get_timeout())) {
            err = im.get_last_error();
            return 0;
        }
        // An error can be recorded in the frame without being thrown, so it is examined even
        // though create_within returned true.
        if (frame.get()) {
            err = DataUnit::printf("Template create failed: %s.",
                                   nci_api_reason(*frame.get()).c_str());
            return 0;
        }
        // The template joins the container only after the server has made the object, so a failed
        // create leaves no entry behind.
        c->include(this);
        ok = 1;
    } catch (ExceptionType* x) {
        frame.set(x);
    }
    if (const ExceptionType* x = frame.get()) {
        err = DataUnit::printf("Template create failed: %s.", nci_api_reason(*x).c_str());
        return 0;
    }
    return ok;
}

// The refusals come before the image is touched: a template in use, one read only in part, and one
// that breaks the rules of validate(). After that the image is filled and nci_store_changes sends
// the changes.
char NC_Defn::Store(DataUnit& err) {
    NC_DefnData* b = body();
    if (!b || !im) return 0;
    DataUnit mis = NCUtilities::getMISFdn(im);
    if (in_use(DataUnit(name()), mis)) {
        err = DataUnit(kInUse);
        return 0;
    }
    // Writing a half-read template would replace the server's states and transitions with the part
    // that was read.
    if (b->incomplete) {
        err = DataUnit("Template was read incompletely; Revert first.");
        return 0;
    }
    if (!validate(err)) return 0;
    if (!b->data2image(im, err)) {
        err = DataUnit::printf("Unable to set image data. %s", err.chp());
        ncapi_debug.print("%s", err.chp());
        return 0;
    }
    return nci_store_changes(
        *this,
        [](const ExceptionType& x) {
            return DataUnit::printf("Template store failed: %s.", nci_api_reason(x).c_str());
        },
        err);
}

// Refuses while a request manager of this name exists, then destroys the server's object and takes
// the template out of its container, in that order.
char NC_Defn::Delete(DataUnit& err) {
    if (!im || !body()) return 0;
    // The MIS is worked out before the object is destroyed, as it is needed again afterwards to
    // find the container.
    DataUnit mis = NCUtilities::getMISFdn(im);
    PMIException frame;
    if (in_use(DataUnit(name()), mis)) {
        err = DataUnit(kInUse);
        return 0;
    }
    char destroyed = 0;
    try {
        destroyed = im.destroy(NCEnv::get_timeout());
        if (!destroyed) err = im.get_last_error();
    } catch (ExceptionType* x) {
        frame.set(x);
    }
    if (const ExceptionType* x = frame.get()) {
        err = DataUnit::printf("Template delete failed: %s.", nci_api_reason(*x).c_str());
        return 0;
    }
    // A destroy that failed without an error recorded is a failure all the same: the
    // template stays in its container.
    if (!destroyed) {
        if (err.size() == 0) err = DataUnit("Template delete failed.");
        return 0;
    }
    // Reached only after the server has confirmed the destroy.
    if (NC_DefnContainer* c = defn_container(mis)) c->exclude(this);
    return 1;
}

// Reads the template again only when its image is "UP". Otherwise the local states are left alone
// and the call returns 1. If the property cannot be read, st stays empty and counts as not up.
char NC_Defn::Revert() {
    NC_DefnData* b = body();
    if (!im || !b) return 1;
    DataUnit st;
    try {
        st = im.get_prop(DataUnit("STATE"));
    } catch (ExceptionType* x) {
        delete x;
    }
    if (st != "UP") return 1;
    // The states are cut loose before the base class reverts.
    b->clean();
    return NC_GenericImage::Revert();
}

// The states are cloned here and not in the body's copy, because each of them needs the new
// template as its parent. The caller owns the result.
NC_GenericOps* NC_Defn::clone(int deep) {
    auto* d = new NC_Defn;
    d->copy(this, deep);
    if (deep && d->body() && body()) d->body()->clone_state_list(body(), *d);
    return d;
}

// A shallow copy is only another handle on the same template. A deep one copies the generic parts,
// and clone() then adds the states.
void NC_Defn::copy(NC_Defn* other, int deep) {
    if (!other) return;
    if (deep)
        copy_generic_image(other, deep);
    else
        *this = *other;
}

// The copy's object of record lives on the heap, as every object of record does.
NC_Defn NC_Defn::Dup() {
    // The pointer frees the record if the clone turns out to be unusable. It lets go only after
    // the returned handle has been made, and from then on the record stays on the heap.
    std::unique_ptr<NC_GenericOps> record(clone(1));
    NC_Defn* d = record ? record->castToDefn() : nullptr;
    if (!d || !*d) return NC_Defn();
    NC_Defn h(*d);
    record.release();
    return h;
}

// ---------------------------------------------------------------------------
// NC_DefnContainer

NC_DefnContainer::NC_DefnContainer(const DataUnit& name, const DataUnit& fdn, const DataUnit& oc)
    : NC_GenericAlbum(NC_DEFN_CONTAINER_TYPE, name, fdn, oc) {
    register_event_cbs();
}

NC_DefnContainer::~NC_DefnContainer() = default;

// Makes the client object for a template that has joined the album, fills it from the image and
// then tells the listeners. They are told even when the read fails, so a listener may meet a
// template that is marked incomplete.
void NC_DefnContainer::image_included_cb(CurrentEvent& ev) {
    Image i = ev.get_image(0);
    ncapi_debug.print("New Definition image included %s\n", i.get_objname().chp());
    NC_GenericImage* rec = create_new_generic_image(i, &new_cpy_defn);
    if (!rec) return;
    if (!rec->image2data(i)) ncapi_debug.print("Can't perform image2data in image_included_cb.");
    exec_include_callbacks(*rec);
}

// Other event types are ignored, so a member is dropped only on a real exclusion.
void NC_DefnContainer::image_excluded_cb(CurrentEvent& ev) {
    DataUnit type = ev.get_eventtype();
    if (type != EV_IMG_EXCL) return;
    Image i = ev.get_image(0);
    drop_member(i);
}

// Returns before walking the container when debugging is off, since its output would go nowhere.
char NC_DefnContainer::Dump() {
    if (!ncapi_debug.is_on()) return 1;
    ncapi_debug.print("LIST OF Definitions.\n");
    NCIterator<NC_Defn, NC_DefnContainer> all(*this);
    // The iterator gives an empty handle at the end, and that stops the loop.
    for (NC_Defn d = all(); d; d = all()) {
        ncapi_debug.print("------DEFINITION---%s.\n", d.name());
        NC_Defn_StateIterator states(d);
        for (NC_State s = states(); s; s = states()) s.Dump();
        ncapi_debug.print("------END---\n");
    }
    return 1;
}

// The result is a new handle made from the record's image, not the record itself. When the name is
// unknown, the handle is empty and the reason is in nci_error_reason.
NC_Defn NC_DefnContainer::find(const char* name) {
    NC_GenericImage* rec = NC_GenericAlbum::find(name);
    if (!rec) {
        nci_error_reason = DataUnit::printf("Template '%s' not found.", name ? name : "");
        return NC_Defn();
    }
    Image i = rec->image();
    return NC_Defn(i);
}

// Makes a local template only. The server learns of it when Create is called. A null name gives an
// empty handle, while a null description is taken as an empty one.
NC_Defn NC_DefnContainer::nc_create_new(const char* name, const char* descr) {
    if (!name) return NC_Defn();
    NC_GenericImage* rec = create_new_generic_image(name, descr ? descr : "", &new_defn);
    if (!rec) return NC_Defn();
    Image i = rec->image();
    return NC_Defn(i);
}

// Factory for a template that does not exist yet, made from its name and class. new_cpy_defn is
// its counterpart for an image that is already there.
NC_GenericImage* NC_DefnContainer::new_defn(DataUnit objname, DataUnit objclass) {
    return new NC_Defn(objname, objclass);
}

NC_GenericImage* NC_DefnContainer::new_cpy_defn(Image& i) {
    return new NC_Defn(i);
}

// Stops at the first template that uses the condition. Templates without a body are passed over.
char NC_DefnContainer::is_cond_used(const char* cond, DataUnit& err) {
    NCIterator<NC_Defn, NC_DefnContainer> all(*this);
    for (NC_Defn d = all(); d; d = all())
        if (d.body() && d.is_cond_used(cond, err)) return 1;
    return 0;
}

// The in-use check installed at start-up, consulted when a poll rate or severity is to be deleted.
// It goes through the MIS's templates and names the first one that uses the object. Other kinds, a
// null name and a MIS without a template container all count as not in use.
bool NC_DefnContainer::templates_use(const DataUnit& mis, NCObjectType kind, const char* name,
                                     DataUnit& user) {
    if (kind != NC_POLL_RATE_TYPE && kind != NC_SEVERITY_TYPE) return false;
    NC_DefnContainer* c = defn_container(mis);
    if (!c || !name) return false;
    NCIterator<NC_Defn, NC_DefnContainer> all(*c);
    for (NC_Defn d = all(); d; d = all()) {
        bool uses = kind == NC_POLL_RATE_TYPE ? d.uses_poll_rate(name) : d.uses_severity(name);
        if (uses) {
            // Copied because d, the handle that supplies the name, ends with this loop.
            user = DataUnit(d.name()).copy();
            return true;
        }
    }
    return false;
}
