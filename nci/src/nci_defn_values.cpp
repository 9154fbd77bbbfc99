// The value forms of a request template: "minigerDefStates" and "minigerDefTrans" of the
// template object, and the implementation value ("minigerImplementationInfo") that the
// request managers run. The values are written by the tags of VX-NC-ASN1 (IMPLICIT
// TAGS): a state, a transition and an action template are SEQUENCEs, optional members
// carry their context tags, and a condition text is the attrExpr alternative
// ([UNIVERSAL 19]). Reading checks every element and stops at the first malformed one.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pmi/Boogie.h"
#include "nci/NcDefn.h"
#include "nci_helpers.h"

namespace {

using ncihelp::text;

// A null text is written as an empty string of the same tag, so a mandatory member such as a
// state's description keeps its place in the SEQUENCE.
Asn1Value str(const char* s, const Asn1Tag& tag = TAG_GRAPHSTR) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s ? s : ""), s ? std::strlen(s) : 0);
    return v;
}

Asn1Value str(const DataUnit& d, const Asn1Tag& tag = TAG_GRAPHSTR) {
    Asn1Value v;
    v.encode_octets(tag, d);
    return v;
}

Asn1Value integer(long n, const Asn1Tag& tag = TAG_INT) {
    Asn1Value v;
    v.encode_int(tag, n);
    return v;
}

// Components go in with the order of the items, and the readers below rely on that order. An empty
// list still gives a constructed value: a state without transitions yields an empty SEQUENCE in
// the implementation value, not a missing member.
Asn1Value cons(const Asn1Tag& tag, const std::vector<Asn1Value>& items) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& i : items) v.add_component(i);
    return v;
}

// Puts a complete inner value, its own tag included, inside a further tag. This differs from
// passing a tag to str() or integer(), where the given tag replaces the universal one. The two
// forms are not interchangeable for a decoder, so each member must keep the form it has here.
Asn1Value expl(const Asn1Tag& tag, const Asn1Value& inner) {
    Asn1Value v;
    v.make_explicit_tagged(tag, inner, 0);
    return v;
}

// The number written for a state: the ground state's is 0.
long written_id(long id) {
    // Any negative id counts as the ground state: -1 is written as 0, while 7 stays 7.
    return id < 0 ? 0 : id;
}

// A value as a Morf of the attribute's type (empty when the type is not known).
Morf as_morf(const char* attr, const Asn1Value& v) {
    // An empty value passes straight through as an empty Morf. Builders signal failure by
    // returning an empty Asn1Value, so the callers of as_morf need to test only the Morf.
    if (!v) return Morf();
    Morf m;
    try {
        Syntax s(DataUnit(attr), NCEnv::getNCEnvPlatform());
        m = Morf(s);
        Asn1Value c = v;
        m.set_value(c);
    } catch (ExceptionType* e) {
        // The exceptions caught here arrive as pointers, so the handler has to delete them; the
        // same holds for the other handlers of these helpers.
        delete e;
        return Morf();
    }
    return m;
}

Asn1Value raw_value(Image& i, const char* attr) {
    Asn1Value v;
    try {
        Morf m = i.get_raw(DataUnit(attr));
        if (m && m.has_value()) v = m.get_value();
    } catch (ExceptionType* e) {
        delete e;
    }
    return v;
}

// The components of a constructed value (none for an empty one).
bool comps_of(const Asn1Value& v, Asn1ValueArray& out) {
    // For an empty constructed value the answer is true and out is not touched, so callers must
    // hand in a fresh array. A primitive or missing value is answered false.
    if (!v || !v.constructed()) return false;
    bool ok = false;
    try {
        ok = v.num_comps() == 0 || v.get_components(out);
    } catch (ExceptionType* e) {
        delete e;
    }
    return ok;
}

// A peer's value that does not decode is answered false, never thrown.
bool octets_of(const Asn1Value& v, DataUnit& out) {
    if (!v || v.constructed()) return false;
    DataUnit t;
    try {
        if (!v.decode_octets(t)) return false;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
    // out is assigned only after a successful decode; a false answer leaves the caller's value as
    // it was.
    out = t.copy();
    return true;
}

bool int_of(const Asn1Value& v, long& out) {
    if (!v || v.constructed()) return false;
    try {
        return v.decode_int(out);
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

bool is_tag(const Asn1Value& v, const Asn1Tag& t) {
    return v && v.tag() == t;
}

// A text of a value that holds no NUL byte (names end at NUL in the lookups).
bool name_of(const Asn1Value& v, DataUnit& out) {
    // When the text decodes but holds a NUL, out has already been filled although the answer is
    // false, so it must not be used without testing the result. A name stored as "ab", NUL, "cd"
    // would otherwise be looked up as "ab". An empty text is accepted.
    if (!octets_of(v, out)) return false;
    return out.size() == 0 || std::memchr(static_cast<const unsigned char*>(out), 0, out.size()) == nullptr;
}

std::string z(const DataUnit& d) {
    return text(d);
}

}  // namespace

// ---------------------------------------------------------------------------
// Building

Asn1Value NC_DefnData::states_value() {
    // Each state becomes id, name, optional [0] poll rate, optional [1] severity, description:
    // three to five members, the layout that image2states checks. The optional members are left
    // out when empty, not written as empty texts.
    Boogie depth;
    std::vector<Asn1Value> elems;
    size_t ground = 0;
    for (NC_State* s = states_.fiq(); s; s = states_.niq(s)) {
        if (s->state_id() < 0) ground = elems.size();
        std::vector<Asn1Value> m = {integer(written_id(s->state_id())), str(s->name())};
        if (*s->poll_rate()) m.push_back(str(s->poll_rate(), TAG_CONT(0)));
        if (*s->severity()) m.push_back(str(s->severity(), TAG_CONT(1)));
        m.push_back(str(s->descr()));
        elems.push_back(cons(TAG_SEQ, m));
    }
    // Brings the ground state's element to the front, and the former first element takes its
    // place. States with ids 3, -1, 5 give ground = 1 and are written as 0, 3, 5. If no id is
    // negative, or the list is empty, ground stays 0 and elems[0] is never touched.
    if (ground != 0) std::swap(elems[0], elems[ground]);
    return cons(TAG_SEQ, elems);
}

Morf NC_DefnData::states2morf() {
    Boogie depth;
    return as_morf(NC_Defn::DEF_STATES, states_value());
}

char NC_DefnData::states2image(Image& i) {
    Boogie depth;
    Morf m = states2morf();
    if (!m) return 0;
    return i.set_raw(DataUnit(NC_Defn::DEF_STATES), m, duREPLACE);
}

// An instance named CONDITION is written as the bare text of its argument 0, any other as a
// SEQUENCE of its name and a SEQUENCE of argument texts. morf2ais tells the two apart by tag
// alone. A condition without text fails the whole list: err is set and an empty value returned,
// which element_value passes on.
Asn1Value NC_TransitionData::ais_value(DataUnit& err) {
    std::vector<Asn1Value> elems;
    for (NC_AInstance* a = ais.fiq(); a; a = ais.niq(a)) {
        if (std::strcmp(a->name() ? a->name() : "", NC_Defn::CONDITION) == 0) {
            DataUnit c = a->arg(0);
            if (c.size() == 0) {
                err = DataUnit("Unable to set condition name morf.");
                ncapi_error.print("%s\n", err.chp());
                return Asn1Value();
            }
            elems.push_back(str(c));
            continue;
        }
        std::vector<Asn1Value> args;
        for (long k = 0; k < a->num_args(); ++k) args.push_back(str(a->arg(k)));
        elems.push_back(cons(TAG_SEQ, {str(a->name()), cons(TAG_SEQ, args)}));
    }
    return cons(TAG_CONT(1), elems);
}

// Member order is from-state name, optional [0] condition name, optional [1] actions, to-state
// name. A transition with actions but no condition thus has three members: from, [1], to. States
// are referred to by name here, not by id.
Asn1Value NC_TransitionData::element_value(DataUnit& err) {
    std::vector<Asn1Value> m = {str(from.name())};
    if (cond.is_handle_valid() && cond.name() && *cond.name())
        m.push_back(str(cond.name(), TAG_CONT(0)));
    if (ais.nmq()) {
        Asn1Value actions = ais_value(err);
        if (!actions) return Asn1Value();
        m.push_back(actions);
    }
    m.push_back(str(to.name()));
    return cons(TAG_SEQ, m);
}

Morf NC_Transition::data2morf(DataUnit& err) {
    return body_ ? as_morf(NC_Defn::DEF_TRANS, body_->element_value(err)) : Morf();
}

Morf NC_Transition::ais2morf(DataUnit& err) {
    return body_ ? as_morf(NC_Defn::DEF_TRANS, body_->ais_value(err)) : Morf();
}

// Appends one element per transition to the caller's queue. On failure it returns 0 and leaves the
// elements queued so far, so the caller has to release the queue in both cases.
char NC_StateData::transitions2morf(MorfElemQueue& q, DataUnit& err) {
    for (NC_Transition* t : transitions) {
        Asn1Value v = t->body()->element_value(err);
        Morf m = as_morf(NC_Defn::DEF_TRANS, v);
        if (!m) return 0;
        q.enq(new MorfElem(m));
    }
    return 1;
}

Asn1Value NC_DefnData::transitions_value(DataUnit& err) {
    Boogie depth;
    MorfElemQueue q(kQueueUnlocked);
    for (NC_State* s = states_.fiq(); s; s = states_.niq(s))
        if (!s->transitions2morf(q, err)) {
            // The queued elements were allocated with new, so the queue is emptied on this path as
            // well as after the list is built. One transition that cannot be written gives up the
            // list for all states.
            delmfq(q);
            return Asn1Value();
        }
    Asn1Value list;
    list.start_construct(TAG_SEQ, 0);
    for (MorfElem* e = q.fiq(); e; e = q.niq(e)) list.add_component(e->morf.get_value());
    delmfq(q);
    return list;
}

Morf NC_DefnData::transitions2morf(DataUnit& err) {
    Boogie depth;
    return as_morf(NC_Defn::DEF_TRANS, transitions_value(err));
}

char NC_DefnData::transitions2image(Image& i, DataUnit& err) {
    Boogie depth;
    Morf m = transitions2morf(err);
    if (!m) return 1;  // nothing to write
    return i.set_raw(DataUnit(NC_Defn::DEF_TRANS), m, duREPLACE);
}

DataUnit NC_TransitionData::ais2expr() {
    std::string out;
    // The expressions are joined in queue order with nothing put between them, so any separator
    // must already be part of what data2expr returns.
    for (NC_AInstance* a = ais.fiq(); a; a = ais.niq(a)) out += text(a->data2expr());
    // The copy is made while the local string still exists; the result must not depend on its
    // buffer after the return.
    DataUnit r = DataUnit(out.size(), reinterpret_cast<const unsigned char*>(out.data())).copy();
    ncapi_debug.print("Action expr:\n%s\n", r.size() ? r.chp() : "");
    return r;
}

DataUnit NC_Transition::ais2expr() {
    return body_ ? body_->ais2expr() : DataUnit();
}

// Each transition is a [1] element holding the condition expression in an explicit [1], the action
// expression in an explicit [2], and the target state's number as an implicit [3]. The actions are
// left out when there are none, but the condition is always present: without a valid condition it
// is an empty text.
Asn1Value NC_StateData::mgrimpl_value() {
    std::vector<Asn1Value> elems;
    for (NC_Transition* t : transitions) {
        NC_TransitionData* b = t->body();
        const char* e = b->cond.is_handle_valid() ? b->cond.expr() : nullptr;
        std::vector<Asn1Value> m = {expl(TAG_CONT(1), str(e ? e : "", TAG_PRINTSTR))};
        if (b->ais.nmq()) {
            DataUnit a = b->ais2expr();
            m.push_back(expl(TAG_CONT(2), str(a, TAG_PRINTSTR)));
        }
        m.push_back(integer(written_id(b->to.state_id()), TAG_CONT(3)));
        elems.push_back(cons(TAG_CONT(1), m));
    }
    return cons(TAG_SEQ, elems);
}

Morf NC_State::data2mgrimpl() {
    return body_ ? as_morf(NC_Defn::MGR_IMPL_INFO, body_->mgrimpl_value()) : Morf();
}

// Each state is its number, optional [1] severity number, optional [2] poll rate, then the
// SEQUENCE of its transitions. These tags differ from states_value, where [0] is the poll rate and
// [1] the severity name. States stay in queue order here, and the ground state is recognised by
// its number 0, not by its position.
Asn1Value NC_DefnData::mgrimpl_value() {
    Boogie depth;
    std::vector<Asn1Value> elems;
    for (NC_State* s = states_.fiq(); s; s = states_.niq(s)) {
        std::vector<Asn1Value> m = {integer(written_id(s->state_id()))};
        // The severity's number in the local MIS; left out when it is not found.
        if (*s->severity())
            if (NC_Severity sev = ncSeverity_Find(s->severity(), DataUnit()))
                m.push_back(integer(static_cast<long>(sev.value()), TAG_CONT(1)));
        if (*s->poll_rate()) m.push_back(str(s->poll_rate(), TAG_CONT(2)));
        m.push_back(s->body()->mgrimpl_value());
        elems.push_back(cons(TAG_SEQ, m));
    }
    return cons(TAG_SEQ, elems);
}

Morf NC_DefnData::data2mgrimpl() {
    Boogie depth;
    return as_morf(NC_Defn::MGR_IMPL_INFO, mgrimpl_value());
}

Morf NC_Defn::data2mgrimpl() {
    if (!im || !body()) return Morf();
    // Built from the template as stored, in a body of its own: the local edits of this
    // body stay.
    NC_Defn stored(DataUnit("NONE"), im.get_objclass());
    if (!stored) return Morf();
    auto* b = new NC_DefnData;
    stored.set_dataptr(b);
    Morf out;
    // A body marked incomplete lost at least one action while being read. No implementation value
    // is built from it, since the result would lack actions that the stored template names.
    if (stored.image2data(im) && !b->incomplete) out = b->data2mgrimpl();
    // Has to follow data2mgrimpl, which reads the body that is released here.
    stored.delete_data();
    return out;
}

// ---------------------------------------------------------------------------
// Reading

char NC_Defn::image2states(Image& i) {
    // States are added to the body as they are read, so a 0 returned for a later element leaves
    // the earlier ones in place. A caller must take 0 as a partly filled body, not as an unchanged
    // one.
    NC_DefnData* b = body();
    if (!b) return 0;
    Asn1Value v = raw_value(i, DEF_STATES);
    Asn1ValueArray elems;
    if (!comps_of(v, elems) || v.tag() != TAG_SEQ) {
        ncapi_debug.print("State Attr Not a list\n");
        return 0;
    }
    ncapi_debug.print("# of states = %u\n", static_cast<unsigned>(elems.size));
    std::set<std::string> names;
    std::map<std::string, bool> rates, sevs;
    DataUnit mis = NCUtilities::getMISFdn(*this);
    for (unsigned long k = 0; k < elems.size; ++k) {
        Asn1ValueArray m;
        if (!is_tag(elems[k], TAG_SEQ) || !comps_of(elems[k], m)) {
            ncapi_debug.print("NOT a choice???\n");
            return 0;
        }
        long id = 0;
        DataUnit name, rate, sev, descr;
        // The size test comes first because the later terms index m[0], m[1] and the last member.
        // The id must lie from 0 up to but not including NC_FREE_STATE_ID, so a negative id is
        // refused even though the ground state may have one in memory.
        bool ok = m.size >= 3 && m.size <= 5 && is_tag(m[0], TAG_INT) && int_of(m[0], id) &&
                  id >= 0 && id < NC_FREE_STATE_ID && is_tag(m[1], TAG_GRAPHSTR) &&
                  name_of(m[1], name) && is_tag(m[m.size - 1], TAG_GRAPHSTR) &&
                  octets_of(m[m.size - 1], descr);
        // Optional members must come with strictly rising tags. For id, name, [1], [0],
        // description the [1] is accepted, then 0 > 1 fails; a repeated [0] fails the same way. A
        // member of another tag class gets n = -1 and is refused.
        int last_tag = -1;
        // Stops before the last member, which is the description. With three members the loop does
        // not run.
        for (unsigned long j = 2; ok && j + 1 < m.size; ++j) {
            const Asn1Tag t = m[j].tag();
            int n = t.tclass == CLASS_CONT ? static_cast<int>(t.value) : -1;
            ok = (n == 0 || n == 1) && n > last_tag && name_of(m[j], n == 0 ? rate : sev);
            last_tag = n;
        }
        // A second state of the same name could not be told from the first.
        ok = ok && names.insert(z(name)).second;
        if (!ok) {
            ncapi_debug.print("Unable to extract DEF_STATE_CHOICE.\n");
            return 0;
        }
        NC_State s(z(name).c_str(), *this, id, z(descr).c_str());
        // As the setters do (a name is kept only when the MIS has it), one look-up per
        // name of the template.
        auto known = [&](std::map<std::string, bool>& seen, const DataUnit& n, bool rates) {
            // The answer is remembered for unknown names as well, so a missing name is also looked
            // up once. Inside this lambda, rates is the flag that selects the kind of look-up; the
            // map of that name is reached only through seen.
            auto at = seen.find(z(n));
            if (at == seen.end())
                at = seen.emplace(z(n), rates ? !!ncPollRate_Find(z(n).c_str(), mis)
                                              : !!ncSeverity_Find(z(n).c_str(), mis)).first;
            return at->second;
        };
        // A poll rate or severity unknown to the MIS does not fail the read: the state is added
        // without it.
        if (rate.size() && known(rates, rate, true)) s.body()->poll_rate = rate.copy();
        if (sev.size() && known(sevs, sev, false)) s.body()->severity = sev.copy();
        b->add_state(s);
        s.Dump();
    }
    // Runs only after every state has been read; each error return above skips it.
    mark_ground_id();
    return 1;
}

char NC_Defn::image2transitions(Image& i) {
    // The states must be in the body before this is called, because both ends of a transition are
    // found there by name.
    NC_DefnData* b = body();
    if (!b) return 0;
    Asn1Value v = raw_value(i, DEF_TRANS);
    Asn1ValueArray elems;
    if (!comps_of(v, elems) || v.tag() != TAG_SEQ) {
        ncapi_debug.print("Transitions Attr not a List \n");
        return 0;
    }
    ncapi_debug.print("# of Transitions = %u\n", static_cast<unsigned>(elems.size));
    DataUnit mis = NCUtilities::getMISFdn(i);
    // Reached only once the value has proved to be a list; the returns above leave the body
    // untouched.
    b->dd_clean();
    std::map<std::string, NC_Cond> conds;
    for (unsigned long k = 0; k < elems.size; ++k) {
        Asn1ValueArray m;
        if (!is_tag(elems[k], TAG_SEQ) || !comps_of(elems[k], m)) {
            ncapi_debug.print("NOT a choice???\n");
            return 0;
        }
        DataUnit from, cond, to;
        Asn1Value actions;
        bool ok = m.size >= 2 && m.size <= 4 && is_tag(m[0], TAG_GRAPHSTR) && name_of(m[0], from) &&
                  is_tag(m[m.size - 1], TAG_GRAPHSTR) && name_of(m[m.size - 1], to);
        int last_tag = -1;
        for (unsigned long j = 1; ok && j + 1 < m.size; ++j) {
            const Asn1Tag t = m[j].tag();
            int n = t.tclass == CLASS_CONT ? static_cast<int>(t.value) : -1;
            // Since last_tag starts at -1, this also refuses members that are not context-tagged.
            // From, [0], [1], to passes, while from, [1], [0], to fails at the second tag. For [1]
            // only the constructed form is checked here; its contents are judged by morf2ais.
            ok = n > last_tag &&
                 ((n == 0 && name_of(m[j], cond)) || (n == 1 && m[j].constructed()));
            if (n == 1) actions = m[j];
            last_tag = n;
        }
        if (!ok) {
            ncapi_debug.print("Unable to extract DEF_TRANS_CHOICE.\n");
            return 0;
        }
        NC_State f = b->find_state(z(from).c_str()), t = b->find_state(z(to).c_str());
        if (!f) {
            ncapi_debug.print("Unable to Create transition. From state not present.\n");
            return 0;
        }
        if (!t) {
            ncapi_debug.print("Unable to Create transition. To state not present.\n");
            return 0;
        }
        NC_Transition made(f, t);
        NC_Transition tr(*b->create_free_transition(made));
        DataUnit err;
        if (cond.size()) {
            // One look-up per condition name of the template.
            auto at = conds.find(z(cond));
            if (at == conds.end()) at = conds.emplace(z(cond), ncCond_Find(z(cond).c_str(), mis)).first;
            NC_Cond c = at->second;
            // Unlike an unknown poll rate or severity, an unknown condition ends the read:
            // dropping it would turn a conditional transition into one without a condition.
            if (!c) {
                ncapi_debug.print("Unable to Find condition %s.\n", z(cond).c_str());
                return 0;
            }
            if (!tr.set_cond(c, err))
                ncapi_debug.print("Unable to Set Condition in Transition %s.\n", err.chp());
        }
        // Actions that cannot be taken over do not stop the read. The transition is kept with
        // those that could be, and the flag makes data2mgrimpl refuse to build from this body.
        if (actions && !tr.body()->morf2ais(tr, actions, err)) b->incomplete = true;
        f.add_to(b, tr, err);
        tr.Dump();
    }
    return 1;
}

char NC_Transition::morf2ais(Morf& list, DataUnit& err) {
    // Having nothing to read counts as success, since a transition need not have actions.
    if (!body_ || !list || !list.has_value()) return 1;
    return body_->morf2ais(*this, list.get_value(), err);
}

// Takes over what it can: a faulty element is skipped, the rest are still read, and the result is
// 1 only if none was dropped. Instances are added through self, so it must be the handle of the
// transition that owns this body, as both callers pass it.
char NC_TransitionData::morf2ais(NC_Transition& self, const Asn1Value& list, DataUnit& err) {
    Asn1ValueArray elems;
    if (!comps_of(list, elems)) return 0;
    bool whole = true;
    for (unsigned long k = 0; k < elems.size; ++k) {
        const Asn1Value& e = elems[k];
        if (is_tag(e, TAG_SEQ)) {
            Asn1ValueArray m, args;
            DataUnit name;
            if (!comps_of(e, m) || m.size != 2) {
                ncapi_error.print("ActionTemplate Does NOT have 2 members. Ignoring\n");
                whole = false;
                continue;
            }
            if (!is_tag(m[0], TAG_GRAPHSTR) || !name_of(m[0], name) || !is_tag(m[1], TAG_SEQ) ||
                !(comps_of(m[1], args) || m[1].constructed())) {
                ncapi_error.print("ActionTemplate Does NOT have 2 members. Ignoring\n");
                whole = false;
                continue;
            }
            ncapi_debug.print("Action Name:%s\n", z(name).c_str());
            NC_AInstance a = self.ai_add(z(name).c_str());
            // An instance may come back without a template; it is then removed again, so that no
            // action without a template stays in the transition.
            if (!a || !a.atemplate()) {
                ncapi_error.print("Unable to create ActionInstance.\n");
                if (a) self.ai_delete(a);
                whole = false;
                continue;
            }
            // Checked before any argument is set. If the template takes two arguments and the
            // value holds three, the whole action is dropped rather than cut to two.
            if (a.num_args() != static_cast<long>(args.size)) {
                self.ai_delete(a);
                err = DataUnit("# of args does not match template.");
                ncapi_error.print("Cannot set arg:%s. Ignoring..\n", err.chp());
                whole = false;
                continue;
            }
            // A successful set_arg continues with the next argument; either failure falls through
            // to the shared clean-up, which deletes the partly filled instance and leaves the
            // loop. An action is therefore kept with all its arguments or not at all.
            for (unsigned long j = 0; j < args.size; ++j) {
                DataUnit arg;
                if (!is_tag(args[j], TAG_GRAPHSTR) || !octets_of(args[j], arg)) {
                    err = DataUnit("Argument is not a text.");
                } else if (a.set_arg(static_cast<long>(j), arg, err, 0)) {
                    continue;
                }
                ncapi_error.print("Cannot set arg:%s. Ignoring..\n", err.chp());
                self.ai_delete(a);
                whole = false;
                break;
            }
        } else if (is_tag(e, TAG_GRAPHSTR)) {
            DataUnit c;
            // The reverse of the bare text written by ais_value: the condition name becomes
            // argument 0 of an instance named CONDITION, in its place among the other actions.
            NC_AInstance a = self.ai_add(NC_Defn::CONDITION);
            if (!a || !a.atemplate()) {
                ncapi_error.print("Unable to create ActionInstance.\n");
                if (a) self.ai_delete(a);
                whole = false;
                continue;
            }
            if (!name_of(e, c) || !a.set_arg(0, c, err, 0)) {
                ncapi_error.print("Cannot set arg:%s. Ignoring..\n", err.chp());
                self.ai_delete(a);
                whole = false;
            }
        } else {
            ncapi_debug.print("Unable to handle %s.Ignoring ..\n",
                              e.constructed() ? "a constructed element" : "an element");
            whole = false;
        }
    }
    return whole ? 1 : 0;
}
