// The procedural interface over request templates, their states, transitions and
// actions.
#include <string>

#include "pmi/Boogie.h"
#include "nc_api_internal.h"
#include "nci/NcApi.h"

using namespace nciapi;

namespace {

// Raises when there is no container, so it may only be called inside guarded, as create and find
// do.
NC_DefnContainer& templates_of(const DataUnit& mis) {
    NC_DefnContainer* c = NCDefines::pNCIEnv->ncDefnContainer(mis).castToDefnContainer();
    if (!c) throw NCException("No template container.");
    return *c;
}

// Only the first letter counts, and it must be a capital "C"; null gives false. The answer decides
// whether an action can do without a second argument and how nci_action_delete matches it.
bool is_condition_action(const char* action) {
    return action && action[0] == 'C';
}

// Sets argument 0, and argument 1 when given, of a new action instance of the
// transition and adds it there.
char add_instance(NC_Transition& tr, const char* action, const char* arg0, const char* arg1,
                  const DataUnit& mis) {
    // The callers have already made sure that arg0 is not null; here it goes straight into a
    // DataUnit.
    NC_AInstance ai(action, tr, mis);
    if (!ai) {
        set_reason("Could not create NC_AInstance object.");
        return 0;
    }
    if (!reported([&](DataUnit& e) { return ai.set_arg(0, DataUnit(arg0), e, 0); })) return 0;
    if (arg1 && !reported([&](DataUnit& e) { return ai.set_arg(1, DataUnit(arg1), e, 0); }))
        return 0;
    // The instance joins the transition last, so a refused argument leaves the transition without
    // a half-filled action.
    return reported([&](DataUnit& e) { return tr.ai_add(ai, e); });
}

}  // namespace

NC_Defn nci_template_create(const char* name, const char* descr, const DataUnit& mis) {
    Boogie depth;
    NciCalled called(__func__);
    if (!name || !*name || blank(name)) {
        set_reason("Invalid template name.");
        return NC_Defn();
    }
    // Only leading blanks and tabs go: "  abc " becomes "abc ", with the trailing blank kept.
    std::string n = trim_leading(name);
    // The name becomes part of request handles, where "+" is not allowed within a field.
    if (n.find('+') != std::string::npos) {
        nci_error_reason = DataUnit::printf("Template name contains invalid character '%c'.", '+');
        return NC_Defn();
    }
    if (!nci_initialised(__func__)) return NC_Defn();
    // NCI_MAX_NAME applies to the trimmed name that is stored, while fits() measures the text as
    // it was passed.
    if (!fits(name) || !fits(mis) || n.size() > NCI_MAX_NAME) {
        set_reason("Invalid arguments.");
        return NC_Defn();
    }
    return guarded<NC_Defn>(NC_Defn(), [&] {
        return templates_of(mis).nc_create_new(n.c_str(), descr ? descr : "");
    });
}

// Reports failure as an empty NC_Defn and a reason, without raising, which start_requests and
// refreshed count on. The name is searched for as given, leading blanks included, whereas create
// trims them.
NC_Defn nci_template_find(const char* name, const DataUnit& mis) {
    Boogie depth;
    NciCalled called(__func__);
    if (!name || !*name) {
        set_reason("Invalid template name.");
        return NC_Defn();
    }
    if (!nci_initialised(__func__)) return NC_Defn();
    if (!fits(name) || !fits(mis)) {
        set_reason("Invalid arguments.");
        return NC_Defn();
    }
    return guarded<NC_Defn>(NC_Defn(), [&] { return templates_of(mis).find(name); });
}

NC_Defn nci_template_revert(const char* name, const DataUnit& mis) {
    NciCalled called(__func__);
    NC_Defn t = nci_template_find(name, mis);
    if (!t) return t;
    // Read again from the MIS, the local changes dropped first. A failed re-read leaves
    // the local template stale: it is not handed back as if the read had worked, and the
    // reason says why (an object server that is gone, say).
    return guarded<NC_Defn>(NC_Defn(), [&] {
        // Collects the cause of a failed read, from the image's last error, a vanished object or
        // an exception. While it is empty, the read has worked.
        std::string why;
        try {
            Image i = t.image();
            i.revert();
            if (!i.boot(NCEnv::get_timeout())) why = str(i.get_last_error());
            else if (!i.exists()) why = "it no longer exists";
        } catch (...) {
            why = nci_current_text();
        }
        // The short circuit matters: Revert is called on the local template only after the image
        // was read without an error.
        if (why.empty() && t.Revert()) return t;
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        // An empty text at this point means the read worked but Revert failed. Trailing blanks and
        // newlines were cut because the format puts a full stop right after the text.
        nci_error_reason = why.empty() ? DataUnit::printf("Template '%s' could not be read again.", name)
                                       : DataUnit::printf("Template '%s' could not be read again: %s.", name,
                                                          why.c_str());
        return NC_Defn();
    });
}

// Renames the given object itself and then creates it on the MIS. Nothing here undoes the new name
// or description if a later step fails, so a caller who wants to keep the original passes a
// duplicate, as nci_template_copy does.
char nci_template_store(NC_Defn& t, const char* name, const char* descr, const DataUnit& mis) {
    Boogie depth;
    NciCalled called(__func__);
    if (!t) {
        set_reason("Invalid NC_Defn object passed as an argument.");
        return 0;
    }
    if (!name || !*name || blank(name)) {
        set_reason("Invalid template name.");
        return 0;
    }
    return guarded<char>(0, [&]() -> char {
        // Sits inside guarded so that an exception from the check becomes a reason. The
        // environment is only looked up; nci_template_copy asks for its creation before it calls
        // this.
        check_mis_env(mis, NCEnv::NC_ENV_FIND);
        DataUnit n = du(trim_leading(name)), d = du(descr ? descr : "");
        if (!reported([&](DataUnit& e) { return t.set_name(n, e); })) return 0;
        if (!reported([&](DataUnit& e) { return t.set_descr(d, e); })) return 0;
        return reported([&](DataUnit& e) { return t.Create(mis, e); });
    });
}

// Sets name and description like nci_template_store, but finishes with Store on the object instead
// of Create on a named MIS.
char nci_template_add(NC_Defn& t, const char* name, const char* descr, const DataUnit&) {
    Boogie depth;
    NciCalled called(__func__);
    if (!t) {
        set_reason("Invalid NC_Defn object passed.");
        return 0;
    }
    if (!name || !*name) {
        set_reason("Invalid template name.");
        return 0;
    }
    if (blank(name)) {
        set_reason("Invalid parameter.");
        return 0;
    }
    if (!nci_initialised(__func__)) return 0;
    return guarded<char>(0, [&]() -> char {
        DataUnit n = du(trim_leading(name)), d = du(descr ? descr : "");
        if (!reported([&](DataUnit& e) { return t.set_name(n, e); })) return 0;
        if (!reported([&](DataUnit& e) { return t.set_descr(d, e); })) return 0;
        return reported([&](DataUnit& e) { return t.Store(e); });
    });
}

char nci_template_delete(NC_Defn& t) {
    Boogie depth;
    NciCalled called(__func__);
    if (!t) {
        set_reason("Invalid NC_Defn object passed.");
        return 0;
    }
    // A template without a name is turned away before the delete is tried, with a reason that
    // differs from the one for an empty object.
    if (!t.name() || !*t.name()) {
        set_reason("Invalid NC_Defn argument passed.");
        return 0;
    }
    if (!nci_initialised(__func__)) return 0;
    return guarded<char>(0, [&]() -> char {
        return reported([&](DataUnit& e) { return t.Delete(e); });
    });
}

NC_Defn nci_template_copy(NC_Defn& t, const char* name, const char* descr, const DataUnit& mis) {
    Boogie depth;
    NciCalled called(__func__);
    if (!t) {
        set_reason("Invalid NC_Defn object passed.");
        return NC_Defn();
    }
    if (!name || !*name || blank(name)) {
        set_reason("Invalid new template name.");
        return NC_Defn();
    }
    std::string n = trim_leading(name);
    // Compared after trimming, so "  abc" counts as "abc". The MIS plays no part: copying to
    // another MIS under the same name is refused as well.
    if (t.name() && n == t.name()) {
        set_reason("Cannot copy template to the same name.");
        return NC_Defn();
    }
    if (n.find('+') != std::string::npos) {
        nci_error_reason = DataUnit::printf("Template name contains invalid character '%c'.", '+');
        return NC_Defn();
    }
    if (!nci_initialised(__func__)) return NC_Defn();
    if (!fits(name) || !fits(mis) || n.size() > NCI_MAX_NAME) {
        set_reason("Invalid arguments.");
        return NC_Defn();
    }
    return guarded<NC_Defn>(NC_Defn(), [&] {
        // Has to precede nci_template_store, which only looks for the environment of the MIS and
        // does not ask for it to be created.
        check_mis_env(mis, NCEnv::NC_ENV_CREATE);
        // The new name and description are set on the duplicate, so the caller's template keeps
        // its own.
        NC_Defn copy = t.Dup();
        if (!copy) throw NCException("Could not copy the template.");
        // The reason was set by the store call; returning an empty template instead of raising
        // leaves it in place.
        if (!nci_template_store(copy, n.c_str(), descr, mis)) return NC_Defn();
        return copy;
    });
}

// ---------------------------------------------------------------------------
// States

char nci_state_add(NC_Defn& t, const char* name, const char* poll_rate, const char* severity,
                   const char* descr) {
    Boogie depth;
    NciCalled called(__func__);
    if (!nci_initialised(__func__)) return 0;
    return guarded<char>(0, [&]() -> char {
        if (!t) throw NCException("Invalid NC_Defn object passed.");
        if (!name || !*name || !poll_rate || !*poll_rate || !severity || !*severity) {
            set_reason("Invalid parameters.");
            return 0;
        }
        if (blank(name)) throw NCException("Invalid state name.");
        std::string n = trim_leading(name);
        // The state is built up on its own and joins the template only after description, poll
        // rate and severity were accepted, so a refused value leaves the template's states as they
        // were.
        NC_State s = t.nc_create_state(n.c_str());
        if (!s) throw NCException("Could not create NC_State object.");
        DataUnit d = du(descr ? descr : ""), pr(poll_rate), sv(severity);
        if (!reported([&](DataUnit& e) { return s.set_descr(d, e); })) return 0;
        if (!reported([&](DataUnit& e) { return s.set_poll_rate(pr, e); })) return 0;
        if (!reported([&](DataUnit& e) { return s.set_severity(sv, e); })) return 0;
        s.set_parent(t);
        // set_parent is called without looking at a result, so reading the parent back is how a
        // failure is noticed.
        if (s.defn() == nullptr)
            throw NCException("Unable to set the template as the parent of the state.");
        if (!t.add_state(s)) throw NCException("Unable to add state to the template.");
        // Tested after the add, so a count of 1 means this is the template's first state, which
        // then becomes the ground state. Later states leave the ground state alone.
        if (t.num_states() == 1 && !t.set_ground_state(s))
            set_and_raise(DataUnit::printf("Unable to set the state %.60000s as the ground state.",
                                           n.c_str()));
        return 1;
    });
}

NC_State nci_state_get(NC_Defn& t, const char* name) {
    Boogie depth;
    NciCalled called(__func__);
    if (!t || !name || !*name) {
        set_reason("Invalid arguments.");
        return NC_State();
    }
    // The guard turns an exception into an empty state; a name that is simply not found yields
    // whatever find_state returns.
    return guarded<NC_State>(NC_State(), [&] { return t.find_state(name); });
}

char nci_state_delete(NC_Defn& t, const char* name) {
    Boogie depth;
    NciCalled called(__func__);
    if (!t || !name || !*name) {
        set_reason("Invalid arguments.");
        return 0;
    }
    // Success is what delete_state reports; the reason changes here only if it raises.
    return guarded<char>(0, [&] { return t.delete_state(name); });
}

// ---------------------------------------------------------------------------
// Transitions and actions

NC_Transition nci_transition_find(NC_Defn& t, const char* from, const char* to, const char* cond) {
    Boogie depth;
    NciCalled called(__func__);
    return guarded<NC_Transition>(NC_Transition(), [&] {
        if (!t) throw NCException("Invalid NC_Defn object passed.");
        if (!from || !*from || !to || !*to || !cond || !*cond) {
            set_reason("Invalid parameters.");
            return NC_Transition();
        }
        if (!fits(from) || !fits(to)) throw NCException("Invalid arguments.");
        NC_State f = t.find_state(from);
        // Both states are looked up separately so that the reason can say which end is missing.
        if (!f) set_and_raise(DataUnit::printf("From state '%s' not found.", from));
        NC_State s = t.find_state(to);
        if (!s) set_and_raise(DataUnit::printf("To state '%s' not found.", to));
        // When both states exist but no transition joins them on this condition, the result comes
        // straight from the search; nci_transition_add reads an empty one as leave to create it.
        return f.find_transition(cond, s);
    });
}

// For callers that already hold both state objects: it searches from the first without a template
// or any lookup by name.
NC_Transition nci_transition_get(NC_State& from, NC_State& to, const char* cond) {
    Boogie depth;
    NciCalled called(__func__);
    if (!from || !to || !cond || !*cond) {
        set_reason("Invalid arguments.");
        return NC_Transition();
    }
    return guarded<NC_Transition>(NC_Transition(), [&] { return from.find_transition(cond, to); });
}

char nci_transition_add(NC_Defn& t, const char* from, const char* to, const char* cond,
                        const char* action, const char* arg0, const char* arg1) {
    Boogie depth;
    NciCalled called(__func__);
    if (!nci_initialised(__func__)) return 0;
    if (!t || !from || !*from || !to || !*to || !cond || !*cond) {
        ncapi_debug.print("Incorrect parameters to nci_transition_add.\n");
        set_reason("Incorrect parameters to nci_transition_add.");
        return 0;
    }
    if (!fits(from) || !fits(to) || !fits(cond)) {
        set_reason("Invalid arguments.");
        return 0;
    }
    return guarded<char>(0, [&]() -> char {
        // The MIS comes from the template itself, and both the condition and the action instance
        // are resolved against it.
        DataUnit mis = NCUtilities::getMISFdn(t);
        // This call does not raise. A missing state also shows up as an empty result, and is then
        // reported by the state lookups further down.
        NC_Transition found = nci_transition_find(t, from, to, cond);
        // For an existing transition the call means "add this action to it". Without an action
        // there would be nothing to do, which counts as a failure.
        if (found) {
            if (!action) {
                set_reason("The transition exists already.");
                return 0;
            }
            return nci_action_add(found, action, arg0, arg1, mis);
        }
        // The same demands that nci_action_add makes, checked before anything is built, so bad
        // arguments do not leave a new transition without its action. The text "<new>..." is
        // refused as arg0 as well.
        if (action) {
            if (!arg0 || std::string(arg0) == "<new>...") {
                set_reason("Invalid <arg0> argument.");
                return 0;
            }
            if (!is_condition_action(action) && !arg1) {
                set_reason("A non-condition action must have two arguments.");
                return 0;
            }
        }
        NC_Transition tr = t.nc_create_transition(from, to);
        if (!tr) throw NCException("Could not create NC_Transition object.");
        NC_Cond c = ncCond_Find(cond, mis);
        if (!c) set_and_raise(DataUnit::printf("%s condition not found.", cond));
        // The condition and the From state are set on the transition before add_transition hands
        // it to that state.
        if (!reported([&](DataUnit& e) { return tr.set_cond(c, e); })) return 0;
        NC_State f = t.find_state(from);
        if (!f) set_and_raise(DataUnit::printf("From state '%s' not found.", from));
        if (!reported([&](DataUnit& e) { return tr.set_from_state(f, e); })) return 0;
        if (!reported([&](DataUnit& e) { return f.add_transition(tr, e); })) return 0;
        NC_State s = t.find_state(to);
        if (!s) set_and_raise(DataUnit::printf("To state '%s' not found.", to));
        if (!reported([&](DataUnit& e) { return tr.set_to_state(s, e); })) return 0;
        if (!action) return 1;
        // Goes directly to add_instance because the arguments were checked above; the branch for
        // an existing transition uses nci_action_add, which does its own checks.
        return add_instance(tr, action, arg0, arg1, mis);
    });
}

char nci_transition_delete(NC_Defn& t, const char* from, const char* to, const char* cond,
                           const char* action, const char* arg0, const char* arg1) {
    Boogie depth;
    NciCalled called(__func__);
    return guarded<char>(0, [&]() -> char {
        if (!t) throw NCException("Invalid NC_Defn object passed.");
        if (!from || !*from || !to || !*to || !cond || !*cond) {
            set_reason("Invalid parameters.");
            return 0;
        }
        if (!fits(from) || !fits(to)) throw NCException("Invalid arguments.");
        NC_State f = t.find_state(from);
        if (!f) set_and_raise(DataUnit::printf("From state '%s' not found.", from));
        NC_State s = t.find_state(to);
        if (!s) set_and_raise(DataUnit::printf("To state '%s' not found.", to));
        NC_Transition tr = f.find_transition(cond, s);
        if (!tr) throw NCException("Transition not found.");
        // With an action, only that action is removed and the transition stays; without one, the
        // whole transition goes from its From state.
        if (action) return nci_action_delete(tr, action, arg0, arg1);
        return f.rm_transition(tr);
    });
}

char nci_action_add(NC_Transition& tr, const char* action, const char* arg0, const char* arg1,
                    const DataUnit& mis) {
    Boogie depth;
    NciCalled called(__func__);
    if (!action) {
        set_reason("Invalid <action> argument passed.");
        return 0;
    }
    if (!arg0) {
        set_reason("<arg0> argument is invalid.");
        return 0;
    }
    // A condition action gets by with arg0 alone; every other kind needs both. If arg1 is given
    // for a condition action, add_instance sets it too.
    if (!is_condition_action(action) && !arg1) {
        set_reason("A non-condition action must have two arguments.");
        return 0;
    }
    if (!nci_initialised(__func__)) return 0;
    if (!fits(mis)) {
        set_reason("Invalid arguments.");
        return 0;
    }
    return guarded<char>(0, [&]() -> char {
        // Looks the MIS up without creating it, so a mistyped name is reported as unknown.
        if (!NCDefines::pNCIEnv->getMISEnvElem(mis, NCEnv::NC_ENV_FIND)) {
            nci_error_reason = DataUnit::printf("%s: Unknown mis.", mis.size() ? mis.chp() : "");
            return 0;
        }
        return add_instance(tr, action, arg0, arg1, mis);
    });
}

char nci_action_delete(NC_Transition& tr, const char* action, const char* arg0,
                       const char* arg1) {
    Boogie depth;
    NciCalled called(__func__);
    return guarded<char>(0, [&]() -> char {
        if (!tr || !action || !*action) throw NCException("Invalid arguments.");
        NC_AInstanceQueue q(kQueueUnlocked);
        // Fills the queue with the transition's action instances. Each pointer taken from it
        // belongs to this function, which deletes it at the end of its turn.
        tr.get_aiq(q);
        bool cond = is_condition_action(action);
        char ok = 0;
        bool done = false;
        // Runs to the end of the queue even after a match, since the remaining instances still
        // have to be freed; done makes sure that at most one action is removed.
        while (NC_AInstance* ai = q.deq()) {
            if (!done) {
                bool match = false;
                if (cond) {
                    // A part of the text is enough: arg0 "ab" matches an argument "xaby". An empty
                    // or null arg0 matches nothing, so it cannot remove an arbitrary action.
                    match = arg0 && *arg0 && str(ai->arg(0)).find(arg0) != std::string::npos;
                } else if (arg0 && *arg0 && arg1 && *arg1) {
                    std::string e = str(ai->data2expr());
                    // Both texts must occur in the instance's expression, in any order and as
                    // parts of longer words: "10" and "20" also match an expression holding 100
                    // and 20. The first match in queue order is taken.
                    match = e.find(arg0) != std::string::npos && e.find(arg1) != std::string::npos;
                }
                if (match) {
                    done = true;
                    // Has to happen before the instance is freed below, since ai_delete works from
                    // it.
                    ok = tr.ai_delete(*ai);
                }
            }
            delete ai;
        }
        // ok is still 0 when nothing matched, so a missing action and a refused delete give the
        // same reason.
        if (!ok) set_reason("Action delete failed.");
        return ok;
    });
}
