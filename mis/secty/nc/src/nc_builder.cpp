// The miniger-definition builder.
#include "nc_builder.h"

#include <memory>
#include <vector>

#include "nc_log.h"
#include "nce/NceLanguage.h"
#include "pmi/PMIException.h"

namespace {

// Runs `f` with the exceptions of peer values (thrown as pointers) turned into the
// current error; false when one was thrown or f answered false.
template <class F>
bool guarded(F f) {
    // Only exceptions thrown as ExceptionType pointers are caught here; anything else passes
    // through to the caller.
    try {
        return f();
    } catch (ExceptionType* e) {
        return nc_leave(e);
    }
}

}  // namespace

// The pair is dropped, not deleted, because a request made from the miniger may still hold it.
// Both pointers are null until a build has succeeded, hence the tests.
MinigerBuilder::~MinigerBuilder() {
    if (miniger_) miniger_->drop();
    if (definition_) definition_->drop();
}

// Accepts a plain PrintableString or the constructed [1] form with an attribute. The parser in
// `out` belongs to the caller; `out` is cleared first, so it stays null on every failure.
bool MinigerBuilder::create_cond(const Asn1Value& cond_av, NCConditionParser*& out) {
    out = nullptr;
    return guarded([&] {
        if (!cond_av) return NC_FAILED("cond_av");
        if (cond_av.tag() == TAG_PRINTSTR && !cond_av.constructed()) {
            DataUnit condition_expr;
            if (!cond_av.decode_octets(condition_expr))
                return NC_FAILED("cond_av.decode_octets(condition_expr)");
            out = new NCConditionParser(condition_expr);
            return true;
        }
        if (cond_av.tag() == TAG_CONT(1) && cond_av.constructed()) {
            Asn1Value attrOid, tmp;
            // The two components are read in order: the attribute identifier, which is passed on
            // undecoded, then the text. A missing text is refused here, before a parser is made.
            if (!cond_av.first_component(attrOid))
                return NC_FAILED("cond_av.first_component(attrOid)");
            if (!cond_av.next_component(attrOid, tmp) || !tmp)
                return NC_FAILED("cond_av.next_component(attrOid, tmp)");
            DataUnit condition_expr;
            if (!tmp.decode_octets(condition_expr))
                return NC_FAILED("tmp.decode_octets(condition_expr)");
            // The error is kept outside the inner block because the frame that catches it ends
            // with that block. Only then does nc_leave make it the current error of the caller.
            ExceptionType* e = nullptr;
            NCConditionParser* p;
            {
                PMIException frame;
                p = new NCConditionParser(condition_expr, attrOid);
                // A constructor has no result to return, so a failed parse shows only in the
                // frame. The error is copied before the frame is cleared; if the frame names an
                // exception but holds no object, a ResourceLimX takes its place.
                if (static_cast<ExceptionValue>(frame) != NoException) {
                    e = frame.get() ? frame.get()->copy() : new ResourceLimX;
                    frame.set(nullptr);
                }
            }
            if (e) {
                // The parser exists even though its text was refused, and `out` has not been set,
                // so it must be deleted here.
                delete p;
                return nc_leave(e);
            }
            out = p;
            return true;
        }
        if (cond_av.tag() == TAG_CONT(0))
            return nc_leave(new InvalidX("Tag C0 for condition value not implemented"));
        return nc_leave(new InvalidX("Tag for condition value not valid, expected C0 or U19"));
    });
}

// Walks the components in their fixed order. After each optional part that is present, `comp`
// moves on, so it always holds the next unread one. For { 1, [0] 30, {} } the id is 1, the
// interval 30 and the transitions are empty. The transitions are only handed back in `trans`,
// since their targets may not exist yet.
NCState* MinigerBuilder::create_state(MinigerDef& def, const Asn1Value& the_state,
                                      Asn1Value& trans, const Asn1Value& defPollInterval) {
    // Stays -1 until the id is decoded, so message 475 shows -1 for a state whose id could not be
    // read.
    long state_id = -1;
    long thePollInterval = 0;
    bool by_interval = false;
    DataUnit pollRateName;
    Asn1Value state_value;
    unsigned long n_trans = 0;
    bool ok = guarded([&] {
        Asn1Value comp;
        if (!the_state || !the_state.constructed() || !the_state.first_component(comp) || !comp)
            return NC_FAILED("the_state.first_component(comp)");
        if (!(comp.tag() == TAG_INT) || !comp.decode_int(state_id))
            return NC_FAILED("comp.decode_int(state_id)");
        if (!the_state.next_component(comp, comp) || !comp)
            return NC_FAILED("the_state.next_component(comp, comp)");
        if (comp.tag() == TAG_CONT(0)) {
            if (!comp.decode_int(thePollInterval))
                return NC_FAILED("comp.decode_int(thePollInterval)");
            by_interval = true;
            if (!the_state.next_component(comp, comp) || !comp)
                return NC_FAILED("the_state.next_component(comp, comp)");
        }
        if (comp.tag() == TAG_CONT(1)) {
            state_value = comp;
            if (!the_state.next_component(comp, comp) || !comp)
                return NC_FAILED("the_state.next_component(comp, comp)");
        }
        // Without [2] the default name must decode, even for a state that has an [0] interval and
        // will not use the name. An interval therefore does not excuse a missing default.
        if (comp.tag() == TAG_CONT(2)) {
            if (!comp.decode_octets(pollRateName))
                return NC_FAILED("comp.decode_octets(pollRateName)");
            if (!the_state.next_component(comp, comp) || !comp)
                return NC_FAILED("the_state.next_component(comp, comp)");
        } else if (!defPollInterval || !defPollInterval.decode_octets(pollRateName)) {
            return NC_FAILED("defPollInterval.decode_octets(pollRateName)");
        }
        // The transitions: a constructed value (possibly without components).
        if (!comp.constructed()) return NC_FAILED("comp");
        // The number of transitions in the value, passed to the NCState constructor before any
        // statement has been made.
        n_trans = comp.num_comps();
        trans = comp;
        return true;
    });
    if (!ok) {
        nc_error(475, static_cast<int>(state_id));
        return nullptr;
    }
    // When a state carries both [0] and [2], the interval decides and the poll-rate name is not
    // used.
    NCState* s = by_interval ? new NCState(state_id, thePollInterval, state_value, n_trans)
                             : new NCState(state_id, pollRateName, state_value, n_trans);
    // From here the state goes with the definition: a failed build drops `def` and does not delete
    // its states one by one.
    def.add_state(s);
    return s;
}

// Reads the optional parts in the order [1], [2], [3] into a statement that joins the state only
// when all has been accepted. `extra` marks the refusals that print 473; a part that fails to
// decode leaves its own reason and prints nothing here.
bool MinigerBuilder::create_stmt_impl(MinigerDef& def, const Asn1Value& seq, NCState& state) {
    if (!seq) return NC_FAILED("seq");
    auto stmt = std::make_unique<SimpleStatement>(nullptr);
    bool extra = false;
    bool ok = guarded([&] {
        // A primitive value has no components to read, so it skips to the tag check and ends with
        // 474. That check comes last: a wrongly tagged transition with an unknown target is
        // reported as 473.
        if (!seq.constructed()) return true;  // judged by its tag below
        Asn1Value comp;
        // An empty [1] is accepted and gives a statement without condition, action or target.
        if (seq.num_comps() == 0) return true;
        if (!seq.first_component(comp) || !comp) return NC_FAILED("seq.first_component(comp)");
        if (comp.tag() == TAG_CONT(1)) {
            Asn1Value cond;
            if (!comp.tagged_component(cond) || !cond)
                return NC_FAILED("comp.tagged_component(cond)");
            NCConditionParser* nccond = nullptr;
            if (!create_cond(cond, nccond)) return NC_FAILED("create_cond(cond, nccond)");
            // Nothing here deletes the parser after this call; it goes with the statement.
            stmt->set_cond(nccond);
            if (!seq.next_component(comp, comp)) return NC_FAILED("seq.next_component(comp, comp)");
        }
        if (comp && comp.tag() == TAG_CONT(2)) {
            Asn1Value action;
            if (!comp.tagged_component(action) || !action)
                return NC_FAILED("comp.tagged_component(action)");
            NCConditionParser* ncaction = nullptr;
            if (!create_cond(action, ncaction)) return NC_FAILED("create_cond(action, ncaction)");
            stmt->set_action(ncaction);
            if (!seq.next_component(comp, comp)) return NC_FAILED("seq.next_component(comp, comp)");
        }
        if (comp && comp.tag() == TAG_CONT(3)) {
            long state_id = 0;
            if (!comp.decode_int(state_id)) return NC_FAILED("comp.decode_int(state_id)");
            // The search covers the whole definition, so a state may be its own target or name one
            // that comes later in the value.
            NCState* target = def.find_state_by_id(state_id);
            if (!target) {
                // A target the definition does not hold would leave the statement
                // pointing nowhere: the transition is refused.
                extra = true;
                return nc_leave(new InvalidX("No state with id %ld in the definition\n", state_id));
            }
            stmt->set_transition(target);
            if (!seq.next_component(comp, comp)) return NC_FAILED("seq.next_component(comp, comp)");
        }
        // Each tag is tested once and in order, so this catches unknown tags as well as known ones
        // out of place: in { [3], [1] } the [1] is left over.
        if (comp) {
            extra = true;
            return false;
        }
        return true;
    });
    if (extra) {
        nc_error(473);
        nc_error_value(seq);
        // An unknown target has already left its reason, which is more exact, so the general one
        // is set only when no error is pending.
        if (ok || !nc_error_pending()) nc_leave(new InvalidX("Invalid component in transition\n"));
        return false;
    }
    if (!ok) return false;
    if (!(seq.tag() == TAG_CONT(1)) || !seq.constructed()) {
        nc_error(474);
        nc_error_value(seq);
        return nc_leave(new InvalidX("Invalid tag for choice in transition\n"));
    }
    // The statement passes to the state; until here every return frees it through the unique_ptr.
    state.add_stmt(stmt.release());
    return true;
}

// Builds a new pair beside the one held: collect the states, create them all, add their
// transitions, let the engine validate, then swap. The members are not touched before the swap.
bool MinigerBuilder::create_miniger_impl(const Asn1Value& info, const Asn1Value& poll_interval) {
    auto* miniger = new Rurivav(-1);
    auto* def = new MinigerDef;
    miniger->set_mdef(def);
    // Lets go of the new pair only. Every failure after this point must return through it, or the
    // two objects would be left behind.
    auto fail = [&] {
        miniger->drop();
        def->drop();
        return false;
    };
    std::vector<Asn1Value> states, transitions;
    bool ok = guarded([&] {
        if (!info || !info.constructed()) return NC_FAILED("info");
        Asn1Value the_state;
        // An empty `info` is no error here: the loop collects nothing and validate_defn decides.
        for (bool more = info.first_component(the_state); more && the_state;
             more = info.next_component(the_state, the_state))
            states.push_back(the_state);
        return true;
    });
    if (!ok) return fail();
    std::vector<NCState*> made(states.size(), nullptr);
    // `states`, `transitions` and `made` share one index, so the transitions of state i are later
    // added to made[i].
    transitions.resize(states.size());
    for (size_t state_index = 0; state_index < states.size(); ++state_index) {
        made[state_index] = create_state(*def, states[state_index], transitions[state_index],
                                         poll_interval);
        if (!made[state_index]) {
            NC_FAILED("states[state_index] = (Ptr) create_state(the_state, trans[state_index], "
                      "interval)");
            return fail();
        }
    }
    // Every state exists before the first transition is read: any state may be a target.
    for (size_t i = 0; i < states.size(); ++i) {
        ok = guarded([&] {
            Asn1Value t;
            for (bool more = transitions[i].first_component(t); more && t;
                 more = transitions[i].next_component(t, t))
                if (!create_stmt_impl(*def, t, *made[i]))
                    return NC_FAILED("create_stmt_impl(seq, states[i])");
            return true;
        });
        if (!ok) return fail();
    }
    DataUnit error;
    if (def->validate_defn(error) != 1) {
        // The text is read only when there is some; otherwise the message carries an empty reason.
        std::string why(error.size() ? error.chp() : "");
        nc_error(476, why.c_str());
        nc_leave(new InvalidX("Invalid definition.  Error: %s\n", why.c_str()));
        return fail();
    }
    // The old pair goes only now, when no step that could fail is left.
    if (miniger_) miniger_->drop();
    if (definition_) definition_->drop();
    miniger_ = miniger;
    definition_ = def;
    return true;
}
