// The object-method class: binding a composed class to its secretaries, and the access
// and action functions that the class dictionaries point to.
#include <new>

#include "mis/CreateReqXact.h"
#include "mis/DeleteReqXact.h"
#include "mis/ObjMethMOI.h"
#include "mis/Repository.h"
#include "pmi/PMIException.h"

std::string om_dotted(const Oid& oid) {
    // An OID with no components and one that does not fit the buffer both give the empty string,
    // so a caller cannot tell the two apart.
    if (!oid.size()) return std::string();
    char text[512];
    if (!oid.format(text, sizeof text)) return std::string();
    return text;
}

namespace {

// Used for document and label names that go into %s places of the error texts, which must not
// receive null.
const char* moc_str(const char* s) {
    return s ? s : "";
}

// Moves the error of an inner frame into the frame below it unless one is there.
void pass_on(PMIException& frame) {
    if (!frame.get()) return;
    // The copy has to be made before the frame is cleared, because clearing gives up the error
    // that the frame holds.
    ExceptionType* e = frame.get()->copy();
    frame.set(nullptr);
    PMIException* below = frame.next_frame();
    // The first error wins. If the frame below already has one, or there is no frame below, the
    // copy has no taker and is deleted here; otherwise that frame takes it over.
    if (below && static_cast<ExceptionValue>(*below) == NoException)
        below->set(e);
    else
        delete e;
}

}  // namespace

// Makes the file-local helper available to other source files.
void om_pass_on(PMIException& frame) {
    pass_on(frame);
}

// The class whose automatic naming function is running. It is set for the length of that call by
// engine_auto, and the destructor clears it if it still points to the dying object.
ObjMethMOC* ObjMethMOC::create_class = nullptr;

// ---------------------------------------------------------------------------
// The request engine's M-CREATE and M-DELETE call the life-cycle function members of a
// class's LocalMOC part with the transaction alone; a composed class answers them with
// its own life-cycle functions, which work from the class object and what the create
// has resolved.

namespace {

ObjMethMOC* composed_class(CreateReqXact& x) {
    // The cast gives null for a class that is not an ObjMethMOC, and a transaction without a class
    // is treated alike. The error is recorded here, so callers just return.
    ObjMethMOC* k = x.has_moc() ? dynamic_cast<ObjMethMOC*>(&x.moc()) : nullptr;
    if (!k) OM_FAIL_INVALID("create class is an object-method class");
    return k;
}

LocalMOI* engine_new_instance(CreateReqXact& x, LookupData& ld) {
    ObjMethMOC* k = composed_class(x);
    if (!k) return nullptr;
    if (!k->new_fn) {
        OM_FAIL_INVALID("nmoc.new_instance");
        return nullptr;
    }
    // The create data lives on this stack frame and points into the transaction, so new_fn must
    // not keep a pointer to it after returning. Changes made through params reach the transaction
    // itself.
    ObjMethCreate cr;
    cr.cls = k;
    cr.xact = &x;
    cr.params = &x.params;
    cr.fdn = x.fdn;
    cr.ava = x.ava;
    cr.superior = PuidImpl(x.parent_h.puid());
    // A create may come without name binding information; cr.nb then keeps its default value.
    if (x.params.nbinfo) cr.nb = x.params.nbinfo->id;
    return k->new_fn(cr, ld);
}

// The class-dictionary form of the automatic naming functions finds its class through
// ObjMethMOC::create_class, which is set around the call (and restored, as a naming
// secretary may itself start a create).
bool engine_auto(CreateReqXact& x, Asn1Value& value, ObjMethAutoFn ObjMethMOC::*fn,
                 const char* expr) {
    ObjMethMOC* k = composed_class(x);
    if (!k) return false;
    // The pointer to member selects the function, so that both naming calls share the checks and
    // the handling of create_class.
    ObjMethAutoFn f = k->*fn;
    if (!f) return OM_FAIL_INVALID(expr);
    // Calls can nest. If the naming function of class A starts a create of class B, create_class
    // goes from A to B and back to A, so A's function still finds its own class afterwards. There
    // must be no return between setting and restoring it.
    ObjMethMOC* saved = ObjMethMOC::create_class;
    ObjMethMOC::create_class = k;
    bool ok = f(&x, value);
    ObjMethMOC::create_class = saved;
    return ok;
}

// The engine's member takes a plain function without room for a member pointer, so each naming
// function has its own small adapter. The text names the member in the error raised when it is
// null.
bool engine_auto_sup_oi(CreateReqXact& x, Asn1Value& value) {
    return engine_auto(x, value, &ObjMethMOC::auto_sup_fn, "nmoc.auto_sup_oi");
}

bool engine_auto_name(CreateReqXact& x, Asn1Value& value) {
    return engine_auto(x, value, &ObjMethMOC::auto_name_fn, "nmoc.auto_name");
}

// The engine's mode DELETE_MIT_ENTRY is the delete type of a CMIS delete.
bool engine_delete_instance(LocalMOI* moi, OamReqXact* x, int mode) {
    // The mode is carried over by its number in the cast below, so the build must stop if these
    // two values ever differ.
    static_assert(int(DELETE_MIT_ENTRY) == int(DEL_CMIS), "engine delete mode");
    // If the transaction is not a delete request the cast gives null, and delete_instance is
    // called with that null.
    return ObjMethMOC::delete_instance(moi, dynamic_cast<DeleteReqXact*>(x),
                                       static_cast<DeleteType>(mode));
}

}  // namespace

// The object keeps two sets of life-cycle functions: its own members hold those of the composed
// class, and the members of the LocalMOC part get the adapters above, which find their way back to
// the first set. Since a constructor cannot return a result, bound tells whether the secretaries
// were set up.
ObjMethMOC::ObjMethMOC(const ObjMethMOCArgs& a)
    : LocalMOC(a.cls, a.packages, a.attrs, a.groups, a.actions, 0),
      new_fn(a.new_instance),
      auto_sup_fn(a.auto_sup_oi),
      auto_name_fn(a.auto_name),
      remote(a.remote),
      std_events(a.std_events),
      impl_(a.impl),
      cls_(a.cls) {
    atomic = a.atomic != 0;
    // The standard notifications of the class: the engine issues a creation or deletion
    // report, or a change report, only for the kinds its class names here.
    flags = a.std_events;
    impl_oid = a.impl;
    // The qualifier reaches the engine's member in the base part, not the one of ObjMethMOC. An
    // adapter is entered only if the class has the function behind it; otherwise the engine sees
    // null, as for a class without that function.
    LocalMOC::new_instance = new_fn ? &engine_new_instance : nullptr;
    LocalMOC::auto_sup_oi = auto_sup_fn ? &engine_auto_sup_oi : nullptr;
    LocalMOC::auto_name = auto_name_fn ? &engine_auto_name : nullptr;
    LocalMOC::delete_instance = &engine_delete_instance;
    // With an error already current, bind() is not tried, so that its own failures do not mix with
    // the earlier one.
    if (om_error_current()) return;
    bound = bind();
}

ObjMethMOC::~ObjMethMOC() {
    // Keeps the static pointer from outliving the class it points to.
    if (create_class == this) create_class = nullptr;
    // A bind() that stopped halfway leaves null entries in this list, and deleting null does
    // nothing. The registries found by bind() are not deleted, as the class only refers to them;
    // registry is the one it owns.
    for (InstanceSecty* s : instance_sectys) delete s;
    for (ContainSecty* s : shared_contain_) delete s;
    delete attr_tmpl;
    delete action_tmpl;
    delete registry;
}

ContainSecty* ObjMethMOC::shared_contain(size_t i, ObjMethMOI& first) {
    // The index counts containment registries in the order in which bind() found them.
    if (i >= contain_regs.size()) {
        OM_FAIL_INVALID("i < contain_regs.size()");
        return nullptr;
    }
    if (shared_contain_.size() < contain_regs.size()) shared_contain_.resize(contain_regs.size());
    // The factory needs an instance, which does not exist yet when the class is bound, so the
    // secretary is made on first use. Later calls get the same object, whichever instance they
    // pass.
    if (!shared_contain_[i]) {
        ContainSecty* s = contain_regs[i]->factory(first, contain_regs[i]->oid);
        if (!s) {
            // The slot stays null after a failure, so the next call tries the factory again.
            om_fail(new ResourceLimX);
            return nullptr;
        }
        s->share();
        shared_contain_[i] = s;
    }
    return shared_contain_[i];
}

const std::vector<ContainSecty*>* ObjMethMOC::shared_contain_list(ObjMethMOI& first) {
    // A single registry that is not shared rules out the common list. This is settled before any
    // secretary is made, and it records no error, whereas a failure in the loop below returns null
    // with one. With no registries at all the result is an empty list, not null.
    for (const ContainSectyRegistry* r : contain_regs)
        if (!r->shared) return nullptr;
    for (size_t i = 0; i < contain_regs.size(); ++i)
        if (!shared_contain(i, first)) return nullptr;
    return &shared_contain_;
}

// Resolves the implementation definition into templates, registries and instance secretaries. Each
// failing step records a reason and returns false at once; what was built so far stays in the
// members for the destructor. The instance secretaries come last because their factories get this
// object and positions in its attribute table.
bool ObjMethMOC::bind() {
    // Both strings must live to the end of the function, because c and i point into them and are
    // used in nearly all the messages.
    const std::string C = om_dotted(cls_), I = om_dotted(impl_);
    const char* c = C.c_str();
    const char* i = I.c_str();

    OCImplRepository* impl = OCImplRepository::retrieve(impl_);
    if (!impl)
        return om_fail(new InvalidX("Oid for annotation could not be found in metadata repository"));

    // The attribute secretary.
    const InfoReference& ar = impl->attr_secty;
    // The lookup has two stages, repeated for the other kinds of secretary: the reference leads to
    // a definition in the repository, and the OID of that definition leads to the registry entry
    // of the code. The separate messages show which of the two is absent.
    AttrSectyRepository* ad = AttrSectyRepository::retrieve(ar.doc_name(), ar.label_name());
    if (!ad)
        return om_fail(new InvalidX(
            "(%s, %s):\nBase attr secty '%s':'%s' not found in metadata repository", c, i,
            moc_str(ar.doc_name()), moc_str(ar.label_name())));
    attr_reg = AttrSectyRegistry::find(ad->oid_value());
    if (!attr_reg)
        return om_fail(new InvalidX(
            "(%s::%s, %s):\nOid for base attr secty '%s':'%s' not registered with platform",
            om_dotted(ad->oid_value()).c_str(), c, i, moc_str(ar.doc_name()), moc_str(ar.label_name())));

    // The action secretary.
    const InfoReference& xr = impl->action_secty;
    ActionSectyRepository* xd = ActionSectyRepository::retrieve(xr.doc_name(), xr.label_name());
    if (!xd)
        return om_fail(new InvalidX(
            "(%s, %s):\nBase action secty '%s':'%s' not found in metadata repository", c, i,
            moc_str(xr.doc_name()), moc_str(xr.label_name())));
    action_reg = ActionSectyRegistry::find(xd->oid_value());
    if (!action_reg)
        return om_fail(new InvalidX("(%s, %s):\nObject identifier for base action secty "
                                    "'%s':'%s' not registered with platform",
                                    c, i, moc_str(xr.doc_name()), moc_str(xr.label_name())));

    // Attributes: the k-th attribute (identifier order) with the k-th input-list entry.
    if (ad->input_list.size != attrs.count)
        return om_fail(new InvalidX("(%s, %s):\nBase attribute secty input list (%d) does not "
                                    "match metadata attribute count (%d)",
                                    c, i, int(ad->input_list.size), int(attrs.count)));
    {
        // The lengths were compared above because index k is used for both lists. An attribute
        // without a template keeps an empty OID but still takes its place, so later positions do
        // not shift.
        std::vector<AttrSectyInfo> v(attrs.count);
        for (uint32_t k = 0; k < attrs.count; ++k) {
            if (attrs.elems[k].tmpl) v[k].oid = attrs.elems[k].tmpl->id;
            // Points into the definition's input list, which is not copied here and must therefore
            // outlast the class.
            v[k].ref = &ad->input_list[k];
        }
        attr_info.set(v);
        // Catches errors raised while the template is constructed. A template that reports one is
        // still held in attr_tmpl, so the destructor deletes it.
        PMIException frame;
        attr_tmpl = new (std::nothrow)
            AttrSectyTmpl(ad->oid_value(), *ad, nullptr, attr_info, *attr_reg, 0);
        if (!attr_tmpl) om_fail(new ResourceLimX);
        if (frame.get()) {
            pass_on(frame);
            return false;
        }
    }

    // Actions.
    if (xd->input_list.size != actions.count)
        return om_fail(new InvalidX("(%s, %s):\nBase action secty input list (%d) does not "
                                    "match metadata action count (%d)",
                                    c, i, int(xd->input_list.size), int(actions.count)));
    {
        std::vector<ActionSectyInfo> v(actions.count);
        for (uint32_t k = 0; k < actions.count; ++k) {
            const ActionInfo& ai = actions.elems[k];
            v[k].oid = ai.oid;
            v[k].info_syntax = ai.info_syntax;
            v[k].reply_syntax = ai.reply_syntax;
            v[k].ref = &xd->input_list[k];
            std::string form;
            // Turns the document and label of the input entry into the key under which the
            // registry's map is searched. A name that cannot be turned into a key ends the
            // binding.
            if (!ActionSectyInfoMap::form_name(v[k].ref->name.doc_name(),
                                               v[k].ref->name.label_name(), form))
                return OM_FAIL_INVALID(
                    "ActionSectyInfoMap:: form_name(actiontable[i].ref->name.doc_name(), "
                    "actiontable[i].ref->name.label_name(), form)");
            // An action without a map entry is no error at this point; its local field keeps the
            // default.
            if (const ActionSectyInfoMap* m = action_reg->map_entry(form)) v[k].local = m->local;
        }
        action_info.set(v);
        // Opened after the table is filled, so the frame covers the template alone and the early
        // return above writes straight to the caller's frame.
        PMIException frame;
        action_tmpl =
            new (std::nothrow) ActionSectyTmpl(xd->oid_value(), *xd, nullptr, action_info, *action_reg);
        if (!action_tmpl) om_fail(new ResourceLimX);
        if (frame.get()) {
            pass_on(frame);
            return false;
        }
    }

    // What each instance keeps of its own below the class's shared secretaries, and for
    // the shared secretaries that keep instance state.
    AttrSectyTmpl::assign_slots(*attr_tmpl, attr_slots, attr_state_slots);
    // Slots are assigned from finished templates, so both must have been constructed without error
    // by now.
    ActionSectyTmpl::assign_slots(*action_tmpl, action_slots);

    // Containment secretary registries, in the implementation's order.
    for (uint32_t k = 0; k < impl->contain_sectys.size; ++k) {
        const InfoReference& r = impl->contain_sectys[k];
        ContainSectyRepository* d = ContainSectyRepository::retrieve(r.doc_name(), r.label_name());
        if (!d)
            return om_fail(new InvalidX(
                "(%s, %s):\nContainment secty [%d] '%s':'%s' not found in metadata repository", c,
                i, int(k), moc_str(r.doc_name()), moc_str(r.label_name())));
        ContainSectyRegistry* reg = ContainSectyRegistry::find(d->oid_value());
        if (!reg)
            return om_fail(new InvalidX(
                "(%s, %s):\nContainment secty [%d] '%s':'%s' not registered with platform", c, i,
                int(k), moc_str(r.doc_name()), moc_str(r.label_name())));
        // Added in the loop's order, so that position k here is also the index shared_contain()
        // takes.
        contain_regs.push_back(reg);
    }

    // Instance secretary registries.
    for (uint32_t k = 0; k < impl->instance_sectys.size; ++k) {
        const InfoReference& r = impl->instance_sectys[k];
        InstanceSectyRepository* d =
            InstanceSectyRepository::retrieve(r.doc_name(), r.label_name());
        if (!d)
            return om_fail(new InvalidX(
                "(%s, %s):\nInstance secty [%d] '%s':'%s' not found in metadata repository", c, i,
                int(k), moc_str(r.doc_name()), moc_str(r.label_name())));
        InstanceSectyRegistry* reg = InstanceSectyRegistry::find(d->oid_value());
        if (!reg)
            return om_fail(new InvalidX(
                "(%s, %s):\nInstance secty [%d] '%s':'%s' not registered with platform", c, i,
                int(k), moc_str(r.doc_name()), moc_str(r.label_name())));
        instance_regs.push_back(reg);
    }

    // The instance secretaries, one per registry.
    instance_sectys.assign(instance_regs.size(), nullptr);
    // The list has its full length from the start, with null in the places not yet reached, so a
    // return from the middle of this loop leaves it fit for the destructor.
    for (uint32_t k = 0; k < instance_regs.size(); ++k) {
        InstanceSectyRegistry* reg = instance_regs[k];
        std::vector<uint32_t> indices;
        // The table ends at an entry whose document is null or empty, and a registry without a
        // table is passed over. The tests must keep this order, as each guards the next.
        for (const InstanceSectyInfoMap* m = reg->map; m && m->doc && *m->doc; ++m) {
            AttributeRepository* a = AttributeRepository::retrieve(m->doc, m->label);
            if (!a)
                return om_fail(new InvalidX("(%s, %s):\nDuring instance secty map "
                                            "initialization: attr '%s':'%s' not found in "
                                            "metadata repository",
                                            c, i, m->doc, moc_str(m->label)));
            // Two separate failures: an attribute unknown to the repository, and a known one that
            // this class does not have.
            const AttrSectyInfo* e = attr_entries().lookup(a->oid_value());
            if (!e)
                return om_fail(new InvalidX("(%s, %s):\nDuring instance secty map "
                                            "initialization: attr '%s':'%s' not found in "
                                            "specification of object class",
                                            c, i, m->doc, moc_str(m->label)));
            // The factory gets positions in the class's attribute table, in the order of the map.
            // If the map names the attributes at positions 4 and 1, indices becomes {4, 1}.
            indices.push_back(attr_entries().position(e));
        }
        PMIException frame;
        // The class is still under construction here: bound is not yet set, and the secretaries of
        // later registries are still null, so a factory cannot count on them.
        InstanceSecty* s = reg->factory(*this, reg->oid, indices);
        // A factory may return null without saying why, and then a reason is supplied; one that it
        // recorded itself is left alone.
        if (!s && !frame.get()) {
            const InfoReference& r = impl->instance_sectys[k];
            om_fail(new InvalidX("(%s, %s):\nCreation of instantiation secty [%d] '%s':'%s' fails",
                                 c, i, int(k), moc_str(r.doc_name()), moc_str(r.label_name())));
        }
        if (frame.get()) {
            // An error counts even if an object came back. It is not in instance_sectys yet, so
            // the destructor would not reach it and it must be deleted here.
            delete s;
            pass_on(frame);
            return false;
        }
        instance_sectys[k] = s;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Access and action functions

namespace {
ObjMethMOI* as_moi(LocalMOI* moi) {
    // A null instance ends here as well, since the cast of null gives null.
    auto* m = dynamic_cast<ObjMethMOI*>(moi);
    if (!m) OM_FAIL_INVALID("moi of an object-method class");
    return m;
}
}  // namespace

// A failure is left as the current error, so that the caller knows that the Callback
// will not run.
void ObjMethMOC::fetch(LocalMOI* moi, const AttributeInfo& ai, const Callback& done) {
    ObjMethMOI* m = as_moi(moi);
    // A general InvalidX is added only when the instance reports failure without a reason. For a
    // wrong kind of instance as_moi has already recorded one.
    if (m && !m->fetch(ai, done) && !om_error_current()) om_fail(new InvalidX);
}

// Takes the value directly through the reference, without a Callback, so the current error is the
// only sign that value was not filled.
void ObjMethMOC::read(LocalMOI* moi, const AttributeInfo& ai, Asn1Value& value) {
    ObjMethMOI* m = as_moi(moi);
    if (m && !m->read(ai, value) && !om_error_current()) om_fail(new InvalidX);
}

void ObjMethMOC::write(LocalMOI* moi, const AttributeInfo& ai, const Asn1Value& value) {
    // The same rule as for read: no result is returned, so a refused write must leave an error
    // behind.
    ObjMethMOI* m = as_moi(moi);
    if (m && !m->write(ai, value) && !om_error_current()) om_fail(new InvalidX);
}

// Pairs with fetch: the outcome is delivered through the Callback, and an error left current means
// that it will not come.
void ObjMethMOC::store(LocalMOI* moi, const AttributeInfo& ai, const Callback& done) {
    ObjMethMOI* m = as_moi(moi);
    if (m && !m->store(ai, done) && !om_error_current()) om_fail(new InvalidX);
}

void ObjMethMOC::check_action(LocalMOI* moi, const ActionInfo* ai, const Asn1Value& arg,
                              Callback& done) {
    // No general error is added here, as check_act has no result to test. If the instance is of
    // the wrong kind, done is not used and the error from as_moi is the only answer.
    if (ObjMethMOI* m = as_moi(moi)) m->check_act(ai, arg, done);
}

void ObjMethMOC::perform_action(LocalMOI* moi, const ActionInfo* ai, const Asn1Value& arg,
                                Asn1Value& reply) {
    // With an instance of the wrong kind the reply is left untouched and the error is current, so
    // a caller has to look at the error before using the reply.
    if (ObjMethMOI* m = as_moi(moi)) m->perform_act(ai, arg, reply);
}
