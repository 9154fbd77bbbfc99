// Attribute secretaries: registries, template trees and the routing of one attribute
// from the class level down to the leaf that keeps it.
#include "mis/AttrSecty.h"

#include <new>

#include "mis/ObjMethMOI.h"
#include "pmi/PMIException.h"

namespace {

// Null becomes the empty string, because a null pointer may not be given to a %s in a message, and
// build_subs can then compare a missing label like any other.
const char* attr_str(const char* s) {
    return s ? s : "";
}

}  // namespace

// ---------------------------------------------------------------------------
// Registries

AttrSectyRegistry::AttrSectyRegistry(const Oid& impl, NewSectyFn ns, NewTmplFn nt,
                                     const AttrSectyInfoMap* m, bool shared, bool instance_state)
    : SectyRegistryTable(impl, m),
      ns_func(ns ? ns : &new_secty),
      nt_func(nt ? nt : &new_template),
      shared(shared || !ns),
      instance_state(this->shared && instance_state) {}

// The factory a registry falls back to when it is given no ns. Such a registry counts as shared
// whatever its shared argument said, so one secretary made here serves all the instances that
// reach its template.
AttrSecty* AttrSectyRegistry::new_secty(ObjMethMOI& moi, const AttrSecty* above,
                                        const AttrSectyTmpl& tmpl) {
    return om_build<AttrSecty>(moi, above, tmpl);
}

// The fallback for a missing nt. Unlike a missing ns, it has no effect on whether the registry is
// shared.
AttrSectyTmpl* AttrSectyRegistry::new_template(const Oid& impl, const AttrSectyRepository& def,
                                               AttrSectyTmpl* above, OidAttrSectyInfoHdict& entries,
                                               const AttrSectyRegistry& reg, uint32_t index) {
    return om_build<AttrSectyTmpl>(impl, def, above, entries, reg, index);
}

// ---------------------------------------------------------------------------
// Templates

AttrSectyTmpl::AttrSectyTmpl(const Oid& impl, const AttrSectyRepository& def, AttrSectyTmpl* above,
                             OidAttrSectyInfoHdict& entries, const AttrSectyRegistry& reg,
                             uint32_t index)
    : ref(def), above(above), registry(reg), index(index), oid(impl) {
    // The entries must be in super_dict before build_subs runs, since that method looks attributes
    // up there and writes their routes into it.
    super_dict = std::move(entries);
    // Gives the caller's dictionary a definite empty state, whatever the move left in it.
    entries = OidAttrSectyInfoHdict();
    if (above) {
        // The key is the path of sub indexes from the root: the sub at index 2 of a template with
        // key {0} gets {0, 2}. It has to be complete before build_subs, because the subs copy it
        // in their own constructors.
        key = above->key;
        key.push_back(index);
    }
    // The tree grows by recursion: build_subs makes the sub templates, and their construction
    // builds the next level down. A constructor has no result, so a failure here shows only as the
    // raised error.
    if (ref.output_list.size && !build_subs()) OM_FAIL_INVALID("this->build_subs()");
}

// The shared secretary goes first. Its destructor asks each of its subs whether it is shared, and
// the shared ones among them belong to the templates deleted in the loop below.
AttrSectyTmpl::~AttrSectyTmpl() {
    delete shared_;
    for (AttrSectyTmpl* t : sub) delete t;
}

// Makes the template's one secretary on the first call and returns the same one afterwards, when
// both arguments are ignored. The template owns it. After a failure nothing is kept, so a later
// call tries again.
AttrSecty* AttrSectyTmpl::shared_secty(ObjMethMOI& first, const AttrSecty* above) const {
    if (shared_) return shared_;
    AttrSecty* s = registry.ns_func(first, above, *this);
    if (!s) {
        om_fail(new ResourceLimX);
        return nullptr;
    }
    // The mark keeps the destructor of a secretary above from deleting this one, which may also be
    // in use under other instances.
    s->share();
    shared_ = s;
    return s;
}

// Walks the tree depth first. Both vectors are carried through the recursion, so a number is
// unique over the whole tree. For example, a shared root without instance state, with a first sub
// that is not shared and a second that is shared with state, gives the first slot 0 and the second
// state_slot 0.
void AttrSectyTmpl::assign_slots(AttrSectyTmpl& root, std::vector<const AttrSectyTmpl*>& slots,
                                 std::vector<const AttrSectyTmpl*>& state_slots) {
    // Subs get their numbers from the loop of the template above them; the topmost template has
    // none above, so it is numbered here. The kNoIndex test keeps it from being entered a second
    // time.
    if (!root.above && root.shares() && root.registry.instance_state &&
        root.state_slot == kNoIndex) {
        root.state_slot = static_cast<uint32_t>(state_slots.size());
        state_slots.push_back(&root);
    }
    for (AttrSectyTmpl* t : root.sub) {
        if (!t) continue;
        // Below a node of one instance the secretary above builds its own subs.
        if (root.shares() && !t->shares()) {
            // The number is the way back to the secretary: AttrSecty::sub_secty uses it to ask the
            // current instance for its own one.
            t->slot = static_cast<uint32_t>(slots.size());
            slots.push_back(t);
        }
        // A shared node keeps each instance's state in the instance, wherever it is.
        if (t->shares() && t->registry.instance_state) {
            t->state_slot = static_cast<uint32_t>(state_slots.size());
            state_slots.push_back(t);
        }
        assign_slots(*t, slots, state_slots);
    }
}

// Works in two passes. The first finds all definitions and registries and sizes the entry lists,
// so a bad reference fails before any sub template is made. The second sets the routes and builds
// the subs. On failure, places in sub that were not reached stay null.
bool AttrSectyTmpl::build_subs() {
    const OCImplElementArray& out = ref.output_list;
    const uint32_t n = out.size;
    sub.assign(n, nullptr);
    sub_info.clear();
    sub_info.resize(n);
    std::vector<AttrSectyRepository*> defs(n, nullptr);
    std::vector<AttrSectyRegistry*> regs(n, nullptr);
    std::vector<std::vector<AttrSectyInfo>> entries(n);

    for (uint32_t i = 0; i < n; ++i) {
        const OCImplElement& el = out[i];
        defs[i] = AttrSectyRepository::retrieve(el.secty.doc_name(), el.secty.label_name());
        if (!defs[i])
            return om_fail(new InvalidX("Can't retrieve AttrSecty \"%s\":%s",
                                        attr_str(el.secty.doc_name()), attr_str(el.secty.label_name())));
        // A definition with an input list must be given exactly that many attributes. The second
        // pass relies on this when it indexes input_list with j.
        if (defs[i]->input_list.size && defs[i]->input_list.size != el.attrs.size)
            return om_fail(new InvalidX);
        regs[i] = AttrSectyRegistry::find(defs[i]->oid_value());
        if (!regs[i])
            return OM_FAIL_INVALID(
                "reg[i] = AttrSectyRegistry::_hash->fetch( (Oid *)&attr_ref[i]->oid_value())");
        uint32_t count = el.attrs.size;
        // An empty attribute list hands all attributes of this level to the sub. That is clear
        // only with a single sub, so two or more outputs are refused.
        if (count == 0) {
            if (n != 1) return OM_FAIL_INVALID("ref.output_list.size == 1");
            count = super_dict.num_elems();
        }
        entries[i].resize(count);
    }

    for (uint32_t i = 0; i < n; ++i) {
        const OCImplElement& el = out[i];
        std::vector<AttrSectyInfo>& mine = entries[i];
        for (uint32_t j = 0; j < mine.size(); ++j) {
            Oid id;
            if (el.attrs.size) {
                const InfoReference& name = el.attrs[j];
                // A name with a document is resolved to its OID through the repository; one
                // without refers by label to an input name of this level.
                if (name.doc_name()) {
                    OIDRepository* o = OIDRepository::retrieve(name.doc_name(), name.label_name());
                    if (!o)
                        return om_fail(new InvalidX("Can't retrieve OID \"%s\":%s", name.doc_name(),
                                                    attr_str(name.label_name())));
                    id = o->oid_value();
                    // The attribute need not be known at this level. The sub then still gets its
                    // entry, but no route leads to it from here.
                    if (AttrSectyInfo* e = super_dict.lookup(id)) {
                        // The route says which sub and which entry there. If sub 0 takes {a, b}
                        // and sub 1 takes {c}, then c gets sub_index 1 and attr_index 0. An
                        // attribute listed twice keeps the later route.
                        e->sub_index = i;
                        e->attr_index = j;
                    }
                } else {
                    AttrSectyInfo* found = nullptr;
                    // The first entry with the label wins. Entries without a ref have no input
                    // name and cannot match.
                    for (uint32_t k = 0; k < super_dict.num_elems(); ++k) {
                        AttrSectyInfo& e = super_dict[k];
                        if (e.ref && e.ref->name.label() == attr_str(name.label_name())) {
                            found = &e;
                            break;
                        }
                    }
                    if (!found) return om_fail(new InvalidX);
                    id = found->oid;
                    found->sub_index = i;
                    found->attr_index = j;
                }
            } else {
                // Here the sub has as many entries as this level, so j is valid in both and each
                // attribute keeps its position.
                AttrSectyInfo& e = super_dict[j];
                id = e.oid;
                e.sub_index = 0;
                e.attr_index = j;
            }
            AttrSectyInfo& t = mine[j];
            t.oid = id;
            t.sub_flag = 1;
            if (defs[i]->input_list.size) {
                t.ref = &defs[i]->input_list[j];
                std::string form;
                if (!AttrSectyInfoMap::form_name(t.ref->name.doc_name(), t.ref->name.label_name(),
                                                 form))
                    return OM_FAIL_INVALID(
                        "AttrSectyInfoMap::form_name( tinfo.ref->name.doc_name(), "
                        "tinfo.ref->name.label_name(), form)");
                // A form missing from the registry's map is no error; the entry just keeps the
                // local value it was created with.
                if (const AttrSectyInfoMap* m = regs[i]->map_entry(form)) t.local = m->local;
            }
        }
        // Must come before the factory call, because the template's constructor takes the entries
        // out of sub_info[i]. The routes set above count on entry j staying at position j.
        sub_info[i].set(mine);
        sub[i] = regs[i]->nt_func(defs[i]->oid_value(), *defs[i], this, sub_info[i], *regs[i], i);
        if (!sub[i])
            return OM_FAIL_INVALID(
                "sub[i] = (*reg[i]->nt_func) (attr_ref[i]->oid_value(), *(attr_ref[i]), this, "
                "sub_info[i], *reg[i], i)");
    }
    return true;
}

namespace {
// Takes one step down the route of e. Where the route ends, the answer is true and the caller's
// value is left as it was, so a missing initial or default value is not an error at this level.
template <class F>
bool along_route(const AttrSectyTmpl& t, const AttrSectyInfo& e, F ask) {
    if (!e.routed() || e.sub_index >= t.sub.size() || !t.sub[e.sub_index]) return true;
    const AttrSectyTmpl& s = *t.sub[e.sub_index];
    if (e.attr_index >= s.super_dict.num_elems()) return true;
    return ask(s, s.super_dict[e.attr_index]);
}
}  // namespace

bool AttrSectyTmpl::init(const AttrSectyInfo& e, Asn1Value& v) const {
    return along_route(
        *this, e, [&](const AttrSectyTmpl& s, const AttrSectyInfo& se) { return s.init(se, v); });
}

bool AttrSectyTmpl::def(const AttrSectyInfo& e, Asn1Value& v) const {
    return along_route(
        *this, e, [&](const AttrSectyTmpl& s, const AttrSectyInfo& se) { return s.def(se, v); });
}

// ---------------------------------------------------------------------------
// Secretaries

AttrSectySubIntf::~AttrSectySubIntf() = default;

namespace {
// The sub-secretary and its entry for route (i, j); null with InvalidX when absent.
AttrSecty* routed_sub(const std::vector<AttrSecty*>& sub, uint32_t i, uint32_t j,
                      const AttrSectyInfo*& e) {
    if (i >= sub.size() || !sub[i] || j >= sub[i]->tmpl.super_dict.num_elems()) {
        om_fail(new InvalidX);
        return nullptr;
    }
    e = &sub[i]->tmpl.super_dict[j];
    return sub[i];
}
}  // namespace

// An attribute without a route has nothing to fetch, so the callback runs at once and the call
// succeeds. An index that leads to no sub or entry fails instead, and the callback is not run
// here.
bool AttrSectySubIntf::subfetch(uint32_t i, uint32_t j, const Callback& done) {
    if (i == kNoIndex || j == kNoIndex) {
        done.exec(nullptr);
        return true;
    }
    const AttrSectyInfo* e = nullptr;
    AttrSecty* s = routed_sub(sub, i, j, e);
    return s && s->fetch(*e, done);
}

bool AttrSectySubIntf::subread(uint32_t i, uint32_t j, Asn1Value& value) {
    // Unlike a fetch, a read has to deliver a value, so a missing route is an error.
    if (i == kNoIndex || j == kNoIndex) return om_fail(new InvalidX);
    const AttrSectyInfo* e = nullptr;
    AttrSecty* s = routed_sub(sub, i, j, e);
    return s && s->read(*e, value);
}

bool AttrSectySubIntf::subwrite(uint32_t i, uint32_t j, const Asn1Value& value) {
    if (i == kNoIndex || j == kNoIndex) return om_fail(new InvalidX);
    const AttrSectyInfo* e = nullptr;
    AttrSecty* s = routed_sub(sub, i, j, e);
    return s && s->write(*e, value);
}

bool AttrSectySubIntf::substore(uint32_t i, uint32_t j, const Callback& done) {
    if (i == kNoIndex || j == kNoIndex) {
        done.exec(nullptr);
        return true;
    }
    const AttrSectyInfo* e = nullptr;
    AttrSecty* s = routed_sub(sub, i, j, e);
    return s && s->store(*e, done);
}

AttrSecty::AttrSecty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl)
    : OmSecty(moi, Oid(), POBJ_TYPE_ATTR_SECTY), AttrSectySuperIntf(tmpl, above) {
    // After an error in the base constructors no subs are made. With sub left empty, sub_secty
    // returns null for any index.
    if (om_error_current() || tmpl.sub.empty()) return;
    sub.assign(tmpl.sub.size(), nullptr);
    for (size_t i = 0; i < tmpl.sub.size(); ++i) {
        const AttrSectyTmpl& st = *tmpl.sub[i];
        // A shared sub outlives the instance it was first made for, so it is told of the secretary
        // above only when that one is shared too; otherwise it would keep a pointer to something
        // that goes away with an instance.
        if (st.shares())
            sub[i] = st.shared_secty(moi, tmpl.shares() ? this : nullptr);
        else if (tmpl.shares())
            continue;  // each instance's own, in its secretary slots
        else
            sub[i] = st.registry.ns_func(moi, this, st);
        // The subs made so far stay in sub, where the destructor finds them.
        if (!sub[i]) {
            OM_FAIL_INVALID("sub[i] = (*tmpl.sub[i]->registry.ns_func)(m, this, *(tmpl.sub[i]))");
            return;
        }
    }
}

AttrSecty::~AttrSecty() {
    for (AttrSecty* s : sub) {
        // Shared subs belong to their templates, and places left null stand for secretaries kept
        // in the instance's slots; neither is deleted here.
        if (!s || s->shared()) continue;
        // Set before the delete, so that the sub's destructor sees the mark and hands it on to the
        // level below.
        s->delete_mark = delete_mark;
        delete s;
    }
}

// Looks first at the subs held here, then in the slots of the instance currently served. The
// second case arises under a shared secretary whose sub is not shared, so the answer can differ
// from one instance to the next.
AttrSecty* AttrSecty::sub_secty(uint32_t i) const {
    if (i >= sub.size()) return nullptr;
    if (sub[i]) return sub[i];
    if (i >= tmpl.sub.size() || !tmpl.sub[i] || tmpl.sub[i]->slot == kNoIndex) return nullptr;
    return moi().attr_slot(tmpl.sub[i]->slot);
}

bool AttrSecty::makekey(Asn1Value& k) {
    k = Asn1Value();
    return true;
}
// By default an operation moves one level down: the entry's indexes select the sub and its entry,
// and the same operation is called there. It goes on until a secretary handles the attribute
// itself or the route ends.
bool AttrSecty::fetch(const AttrSectyInfo& e, const Callback& done) {
    return subfetch(e, done);
}
bool AttrSecty::read(const AttrSectyInfo& e, Asn1Value& value) {
    return subread(e, value);
}
bool AttrSecty::write(const AttrSectyInfo& e, const Asn1Value& value) {
    return subwrite(e, value);
}
bool AttrSecty::store(const AttrSectyInfo& e, const Callback& done) {
    return substore(e, done);
}

namespace {
// Runs `call` on sub-secretary i with its entry j, bound to the instance this secretary
// serves; InvalidX when there is no such route.
template <class F>
bool on_route(const AttrSecty& self, uint32_t i, uint32_t j, F call) {
    AttrSecty* s = self.sub_secty(i);
    // The entry is checked against the sub's own dictionary, since j counts positions there and
    // not at this level.
    if (!s || j >= s->tmpl.super_dict.num_elems()) return om_fail(new InvalidX);
    // A shared sub serves many instances, so it has to be bound to this one before the call. Its
    // own sub_secty takes slots from moi(), and without the binding it could reach another
    // instance's secretaries.
    OmSectyBinding bound(*s, self.moi());
    return call(*s, s->tmpl.super_dict[j]);
}
}  // namespace

// Differs from the AttrSectySubIntf version in how it finds the sub: on_route also reaches subs
// kept in the instance's slots and binds them for the call.
bool AttrSecty::subfetch(uint32_t i, uint32_t j, const Callback& done) {
    if (i == kNoIndex || j == kNoIndex) {
        done.exec(nullptr);
        return true;
    }
    return on_route(*this, i, j,
                    [&](AttrSecty& s, const AttrSectyInfo& e) { return s.fetch(e, done); });
}
bool AttrSecty::subread(uint32_t i, uint32_t j, Asn1Value& value) {
    if (i == kNoIndex || j == kNoIndex) return om_fail(new InvalidX);
    return on_route(*this, i, j,
                    [&](AttrSecty& s, const AttrSectyInfo& e) { return s.read(e, value); });
}
bool AttrSecty::subwrite(uint32_t i, uint32_t j, const Asn1Value& value) {
    if (i == kNoIndex || j == kNoIndex) return om_fail(new InvalidX);
    return on_route(*this, i, j,
                    [&](AttrSecty& s, const AttrSectyInfo& e) { return s.write(e, value); });
}
bool AttrSecty::substore(uint32_t i, uint32_t j, const Callback& done) {
    if (i == kNoIndex || j == kNoIndex) {
        done.exec(nullptr);
        return true;
    }
    return on_route(*this, i, j,
                    [&](AttrSecty& s, const AttrSectyInfo& e) { return s.store(e, done); });
}

// The indexes in e are relative to this level, so e must come from this secretary's own template.
bool AttrSecty::subfetch(const AttrSectyInfo& e, const Callback& done) {
    return subfetch(e.sub_index, e.attr_index, done);
}
bool AttrSecty::subread(const AttrSectyInfo& e, Asn1Value& value) {
    return subread(e.sub_index, e.attr_index, value);
}
bool AttrSecty::subwrite(const AttrSectyInfo& e, const Asn1Value& value) {
    return subwrite(e.sub_index, e.attr_index, value);
}
bool AttrSecty::substore(const AttrSectyInfo& e, const Callback& done) {
    return substore(e.sub_index, e.attr_index, done);
}

void AttrSecty::release(bool) {}

// Success means only that the attribute is known at this level. The indexes may still be kNoIndex,
// which the index forms of the sub calls test for. On failure i and j are not set.
bool AttrSecty::attr2index(const Oid& attr, uint32_t& i, uint32_t& j) {
    const AttrSectyInfo* e = tmpl.super_dict.lookup(attr);
    if (!e) return om_fail(new InvalidX);
    i = e->sub_index;
    j = e->attr_index;
    return true;
}

bool AttrSecty::subfetch(const Oid& attr, const Callback& done) {
    uint32_t i, j;
    // The && keeps the unset indexes from being used after a failed lookup. An unknown attribute
    // therefore fails without the callback, while a known one without a route runs it and
    // succeeds.
    return attr2index(attr, i, j) && subfetch(i, j, done);
}
bool AttrSecty::subread(const Oid& attr, Asn1Value& value) {
    uint32_t i, j;
    return attr2index(attr, i, j) && subread(i, j, value);
}
bool AttrSecty::subwrite(const Oid& attr, const Asn1Value& value) {
    uint32_t i, j;
    return attr2index(attr, i, j) && subwrite(i, j, value);
}
bool AttrSecty::substore(const Oid& attr, const Callback& done) {
    uint32_t i, j;
    return attr2index(attr, i, j) && substore(i, j, done);
}
