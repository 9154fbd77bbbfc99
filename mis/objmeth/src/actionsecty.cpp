// Action secretaries: registries, template trees, and the routing of checks and
// performs down to the leaf that implements an action.
#include "mis/ActionSecty.h"

#include <new>

#include "mis/ObjMethMOI.h"
#include "mis/Registry.h"
#include "pmi/Message.h"
#include "pmi/PMIException.h"

namespace {

const char* str(const char* s) {
    return s ? s : "";
}

struct PostedCheck {
    Callback done;
    CheckData data;
};

void run_posted(void* p, void*) {
    auto* pc = static_cast<PostedCheck*>(p);
    pc->done.exec(&pc->data);  // the receiver owns the refusal
    delete pc;
}

// { actionType [2] OBJECT IDENTIFIER, actionInfoArg [4] EXPLICIT arg (when there is one) }
bool action_info_of(const ActionInfo& action, const Asn1Value& arg, Asn1Value& out) {
    Asn1Value info, type, wrapped;
    if (!info.start_construct(TAG_SEQ, 0) || !type.encode_oid(TAG_CONT(2), action.oid) ||
        !info.add_component(type))
        return false;
    if (arg && (!wrapped.start_construct(TAG_CONT(4), 0) || !wrapped.add_component(arg) ||
                !info.add_component(wrapped)))
        return false;
    out = info;
    return true;
}

}  // namespace

bool om_refuse_check(int t, const ActionInfo* action, const Asn1Value& arg, const Callback& done,
                     bool post) {
    Message* m = Message::new_message(t);
    if (!m) return false;
    if (auto* iaa = dynamic_cast<InvalidActionArg*>(m)) {
        // The reply's codec needs the whole ActionInfo, not the bare argument.
        if (!action || !action_info_of(*action, arg, iaa->action_info)) {
            Message::delete_message(m);
            return false;
        }
    }
    if (post) {
        auto* pc = new (std::nothrow) PostedCheck;
        if (!pc) {
            Message::delete_message(m);
            return false;
        }
        pc->done = done;
        pc->data.status = 3;
        pc->data.message = m;
        pc->data.value = arg;
        post_callback(Callback(&run_posted, pc), nullptr);
        return true;
    }
    CheckData cd;
    cd.status = 3;
    cd.message = m;
    cd.value = arg;
    done.exec(&cd);
    return true;
}

// ---------------------------------------------------------------------------
// Registries

ActionSectyRegistry::ActionSectyRegistry(const Oid& impl, NewSectyFn ns, NewTmplFn nt,
                                         const ActionSectyInfoMap* m, bool shared)
    : SectyRegistryTable(impl, m),
      ns_func(ns ? ns : &new_secty),
      nt_func(nt ? nt : &new_template),
      shared(shared || !ns) {}

ActionSecty* ActionSectyRegistry::new_secty(ObjMethMOI& moi, const ActionSecty* above,
                                            const ActionSectyTmpl& tmpl) {
    return om_build<ActionSecty>(moi, above, tmpl);
}

ActionSectyTmpl* ActionSectyRegistry::new_template(const Oid& impl,
                                                   const ActionSectyRepository& def,
                                                   ActionSectyTmpl* above,
                                                   OidActionSectyInfoHdict& entries,
                                                   const ActionSectyRegistry& reg) {
    return om_build<ActionSectyTmpl>(impl, def, above, entries, reg);
}

// ---------------------------------------------------------------------------
// Templates

ActionSectyTmpl::ActionSectyTmpl(const Oid& impl, const ActionSectyRepository& def,
                                 ActionSectyTmpl* above, OidActionSectyInfoHdict& entries,
                                 const ActionSectyRegistry& reg)
    : ref(def), above(above), super_dict(entries), registry(reg), oid(impl) {
    if (ref.output_list.size && !build_subs()) OM_FAIL_PROCESS("this->build_subs()");
}

ActionSectyTmpl::~ActionSectyTmpl() {
    delete shared_;
    for (ActionSectyTmpl* t : sub) delete t;
}

ActionSecty* ActionSectyTmpl::shared_secty(ObjMethMOI& first, const ActionSecty* above) const {
    if (shared_) return shared_;
    ActionSecty* s = registry.ns_func(first, above, *this);
    if (!s) {
        om_fail(new ResourceLimX);
        return nullptr;
    }
    s->share();
    shared_ = s;
    return s;
}

void ActionSectyTmpl::assign_slots(ActionSectyTmpl& root,
                                   std::vector<const ActionSectyTmpl*>& slots) {
    for (ActionSectyTmpl* t : root.sub) {
        if (!t) continue;
        if (root.shares() && !t->shares()) {
            t->slot = static_cast<uint32_t>(slots.size());
            slots.push_back(t);
        }
        assign_slots(*t, slots);
    }
}

bool ActionSectyTmpl::build_subs() {
    const OCImplElementArray& out = ref.output_list;
    const uint32_t n = out.size;
    sub.assign(n, nullptr);
    sub_info.clear();
    sub_info.resize(n);
    std::vector<ActionSectyRepository*> defs(n, nullptr);
    std::vector<ActionSectyRegistry*> regs(n, nullptr);
    std::vector<std::vector<ActionSectyInfo>> entries(n);

    for (uint32_t i = 0; i < n; ++i) {
        const OCImplElement& el = out[i];
        defs[i] = ActionSectyRepository::retrieve(el.secty.doc_name(), el.secty.label_name());
        if (!defs[i])
            return OM_FAIL_INVALID(
                "action_ref[i] = ActionSectyRepository::retrieve(secty.doc_name(), "
                "secty.label_name(), le)");
        if (defs[i]->input_list.size && defs[i]->input_list.size != el.attrs.size)
            return om_fail(new InvalidX);
        regs[i] = ActionSectyRegistry::find(defs[i]->oid_value());
        if (!regs[i])
            return OM_FAIL_INVALID(
                "reg[i] = ActionSectyRegistry::_hash->fetch( (Oid *)&action_ref[i]->oid_value())");
        uint32_t count = el.attrs.size;
        if (count == 0) {
            if (n != 1) return OM_FAIL_INVALID("ref.output_list.size == 1");
            count = super_dict.num_elems();
        }
        entries[i].resize(count);
    }

    for (uint32_t i = 0; i < n; ++i) {
        const OCImplElement& el = out[i];
        std::vector<ActionSectyInfo>& mine = entries[i];
        for (uint32_t j = 0; j < mine.size(); ++j) {
            ActionSectyInfo& t = mine[j];
            if (el.attrs.size) {
                const InfoReference& name = el.attrs[j];
                if (name.doc_name()) {
                    OIDRepository* o = OIDRepository::retrieve(name.doc_name(), name.label_name());
                    if (!o) return OM_FAIL_INVALID("oref");
                    t.oid = o->oid_value();
                    // Only an action matched through its registered OID hands its
                    // syntaxes down.
                    if (ActionSectyInfo* e = super_dict.lookup(t.oid)) {
                        e->sub_index = i;
                        e->action_index = j;
                        t.info_syntax = e->info_syntax;
                        t.reply_syntax = e->reply_syntax;
                    }
                } else {
                    uint32_t k = 0;
                    for (; k < super_dict.num_elems(); ++k) {
                        const ActionSectyInfo& e = super_dict[k];
                        if (e.ref && e.ref->name.label() == str(name.label_name())) break;
                    }
                    if (k >= super_dict.num_elems())
                        return OM_FAIL_INVALID("k >= super_dict.num_elems()");
                    t.oid = super_dict[k].oid;
                    super_dict[k].sub_index = i;
                    super_dict[k].action_index = j;
                }
            } else {
                ActionSectyInfo& e = super_dict[j];
                t.oid = e.oid;
                e.sub_index = 0;
                e.action_index = j;
            }
            t.sub_flag = 1;
            if (defs[i]->input_list.size) {
                t.ref = &defs[i]->input_list[j];
                std::string form;
                if (!ActionSectyInfoMap::form_name(t.ref->name.doc_name(), t.ref->name.label_name(),
                                                   form))
                    return OM_FAIL_INVALID(
                        "ActionSectyInfoMap::form_name( tinfo.ref->name.doc_name(), "
                        "tinfo.ref->name.label_name(), form)");
                if (const ActionSectyInfoMap* m = regs[i]->map_entry(form)) t.local = m->local;
            }
        }
        sub_info[i].set(mine);
        sub[i] = regs[i]->nt_func(defs[i]->oid_value(), *defs[i], this, sub_info[i], *regs[i]);
        if (!sub[i])
            return OM_FAIL_INVALID(
                "sub[i] = (*reg[i]->nt_func) (action_ref[i]->oid_value(), *(action_ref[i]), "
                "this, sub_info[i], *reg[i])");
    }
    return true;
}

// ---------------------------------------------------------------------------
// Secretaries

ActionSectySubIntf::~ActionSectySubIntf() = default;

void ActionSectySubIntf::subcheck(uint32_t i, uint32_t j, const ActionInfo* action,
                                  const Asn1Value& arg, const Callback& done) {
    const bool no_route = i == kNoIndex || j == kNoIndex;
    if (no_route || i >= sub.size() || !sub[i] || j >= sub[i]->tmpl.super_dict.num_elems()) {
        if (!om_refuse_check(int(MessType::InvalidActionArg), action, arg, done, false)) {
            if (no_route)
                OM_FAIL_PROCESS(
                    "errMess = (InvalidActionArg*) Message::new_message(INVALID_ACTION_ARG)");
            else
                OM_FAIL_PROCESS(
                    "errMess = (InvalidActionArg *) Message::new_message(INVALID_ACTION_ARG)");
            return;
        }
        om_fail(new InvalidX);
        return;
    }
    sub[i]->check(sub[i]->tmpl.super_dict[j], action, arg, done);
}

void ActionSectySubIntf::subperform(uint32_t i, uint32_t j, const ActionInfo* action,
                                    const Asn1Value& arg, Asn1Value& reply) {
    if (i == kNoIndex || j == kNoIndex || i >= sub.size() || !sub[i] ||
        j >= sub[i]->tmpl.super_dict.num_elems()) {
        om_fail(new InvalidX);
        return;
    }
    sub[i]->perform(sub[i]->tmpl.super_dict[j], action, arg, reply);
}

ActionSecty::ActionSecty(ObjMethMOI& moi, const ActionSecty* above, const ActionSectyTmpl& tmpl)
    : OmSecty(moi, Oid(), POBJ_TYPE_ACTION_SECTY), ActionSectySuperIntf(above, tmpl) {
    if (om_error_current() || tmpl.sub.empty()) return;
    sub.assign(tmpl.sub.size(), nullptr);
    for (size_t i = 0; i < tmpl.sub.size(); ++i) {
        const ActionSectyTmpl& st = *tmpl.sub[i];
        if (st.shares())
            sub[i] = st.shared_secty(moi, tmpl.shares() ? this : nullptr);
        else if (tmpl.shares())
            continue;  // each instance's own, in its secretary slots
        else
            sub[i] = st.registry.ns_func(moi, this, st);
        if (!sub[i]) {
            OM_FAIL_INVALID("sub[i] = (*tmpl.sub[i]->registry.ns_func)(m, this, *(tmpl.sub[i]))");
            return;
        }
    }
}

ActionSecty::~ActionSecty() {
    for (ActionSecty* s : sub) {
        if (!s || s->shared()) continue;
        s->delete_mark = delete_mark;
        delete s;
    }
}

ActionSecty* ActionSecty::sub_secty(uint32_t i) const {
    if (i >= sub.size()) return nullptr;
    if (sub[i]) return sub[i];
    if (i >= tmpl.sub.size() || !tmpl.sub[i] || tmpl.sub[i]->slot == kNoIndex) return nullptr;
    return moi().action_slot(tmpl.sub[i]->slot);
}

void ActionSecty::check(const ActionSectyInfo& e, const ActionInfo* action, const Asn1Value& arg,
                        const Callback& done) {
    subcheck(e, action, arg, done);
}

void ActionSecty::perform(const ActionSectyInfo& e, const ActionInfo* action, const Asn1Value& arg,
                          Asn1Value& reply) {
    subperform(e, action, arg, reply);
}

void ActionSecty::subcheck(uint32_t i, uint32_t j, const ActionInfo* action, const Asn1Value& arg,
                           const Callback& done) {
    ActionSecty* s = i == kNoIndex || j == kNoIndex ? nullptr : sub_secty(i);
    if (!s || j >= s->tmpl.super_dict.num_elems()) {
        // The refusal of a missing route, as routing over no sub-secretaries gives it.
        ActionSectySubIntf none;
        none.subcheck(i, j, action, arg, done);
        return;
    }
    OmSectyBinding bound(*s, moi());
    s->check(s->tmpl.super_dict[j], action, arg, done);
}

void ActionSecty::subperform(uint32_t i, uint32_t j, const ActionInfo* action, const Asn1Value& arg,
                             Asn1Value& reply) {
    ActionSecty* s = i == kNoIndex || j == kNoIndex ? nullptr : sub_secty(i);
    if (!s || j >= s->tmpl.super_dict.num_elems()) {
        om_fail(new InvalidX);
        return;
    }
    OmSectyBinding bound(*s, moi());
    s->perform(s->tmpl.super_dict[j], action, arg, reply);
}

void ActionSecty::subcheck(const ActionSectyInfo& e, const ActionInfo* action, const Asn1Value& arg,
                           const Callback& done) {
    subcheck(e.sub_index, e.action_index, action, arg, done);
}

void ActionSecty::subperform(const ActionSectyInfo& e, const ActionInfo* action,
                             const Asn1Value& arg, Asn1Value& reply) {
    subperform(e.sub_index, e.action_index, action, arg, reply);
}

void ActionSecty::subcheck(const ActionInfo* action, const Asn1Value& arg, const Callback& done) {
    const ActionSectyInfo* e = action ? tmpl.super_dict.lookup(action->oid) : nullptr;
    if (!e) {
        if (!om_refuse_check(int(MessType::MistypedArg), action, arg, done, true))
            OM_FAIL_PROCESS("errMess");
        return;
    }
    subcheck(e->sub_index, e->action_index, action, arg, done);
}

void ActionSecty::subperform(const ActionInfo* action, const Asn1Value& arg, Asn1Value& reply) {
    const ActionSectyInfo* e = action ? tmpl.super_dict.lookup(action->oid) : nullptr;
    if (!e) {
        OM_FAIL_INVALID("aip");
        return;
    }
    subperform(e->sub_index, e->action_index, action, arg, reply);
}

bool ActionSecty::action2index(const Oid& action, uint32_t& i, uint32_t& j) {
    const ActionSectyInfo* e = tmpl.super_dict.lookup(action);
    if (!e) return om_fail(new InvalidX);
    i = e->sub_index;
    j = e->action_index;
    return true;
}
