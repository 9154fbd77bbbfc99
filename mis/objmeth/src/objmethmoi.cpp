// Instances of composed classes: their secretaries, attribute and action access, child
// operations through the containment secretaries, and the page-in record.
#include "mis/ObjMethMOI.h"

#include <new>

#include "mis/ChildSet.h"
#include "pmi/Message.h"
#include "pmi/PMIException.h"

// Passed to invoke_moi by do_registration with each queued secretary, so a receiver can tell this
// call from other commands.
const Command ObjMethMOI::register_attribute_secretary;

namespace {

// pobj_set_page_in is given a plain function on an untyped pointer, so this forwards to page_in
// under that signature.
void page_in_hook(void* record) {
    page_in(record);
}

}  // namespace

// Builds in a fixed order: package info, attribute secretary, action secretary, slots, containment
// secretaries, then paging. Each step up to paging runs only while the frame holds no error, so
// the first failure skips the rest. A failed instance can therefore be partly built, which is why
// the destructor and the accessors test for null secretaries.
ObjMethMOI::ObjMethMOI(const ObjMethMOC& c, const Asn1Value& fdn, const Asn1Value& ava,
                       const Puid& parent, const Oid& nb, const LocalMOC& oc,
                       const DataUnit& packages, const Puid& puid)
    : LocalMOI(fdn, ava, parent, nb, oc, puid), cls(c) {
    // The base constructor may already have raised an error; nothing is built on top of it and the
    // error stays current for the creator.
    if (om_error_current()) return;
    auto& moc = const_cast<ObjMethMOC&>(cls);
    {
        PMIException frame;
        if (!insert_pkginfo(packages)) om_fail(new ResourceLimX);
        if (!frame.get() && (!moc.attr_reg || !moc.attr_tmpl || !moc.action_reg || !moc.action_tmpl))
            OM_FAIL_INVALID("class secretaries bound");
        if (!frame.get()) {
            const AttrSectyTmpl& t = *moc.attr_tmpl;
            // A sharing template hands out a secretary that may serve several instances, so calls
            // to it are bound to one instance at a time. Otherwise ns_func makes one for this
            // instance alone, and the destructor deletes it.
            attr_secty = t.shares() ? t.shared_secty(*this, nullptr)
                                    : moc.attr_reg->ns_func(*this, nullptr, t);
            if (!attr_secty) om_fail(new ResourceLimX);
        }
        if (!frame.get()) {
            const ActionSectyTmpl& t = *moc.action_tmpl;
            action_secty = t.shares() ? t.shared_secty(*this, nullptr)
                                      : moc.action_reg->ns_func(*this, nullptr, t);
            if (!action_secty) om_fail(new ResourceLimX);
        }
        if (!frame.get() && !build_slots()) om_fail(new ResourceLimX);
        if (!frame.get() && !moc.contain_regs.empty()) {
            // If the class supplies a shared list, the instance just refers to it. Otherwise it
            // fills a list of its own in contain_regs order, in which shared and private
            // secretaries can be mixed.
            if (const std::vector<ContainSecty*>* all = moc.shared_contain_list(*this)) {
                _contain.share(*all);
            } else if (std::vector<ContainSecty*>* own = frame.get() ? nullptr : _contain.own()) {
                // The list is sized and nulled before it is filled. If entry 1 of 3 fails, entries
                // 1 and 2 are null and the destructor can still walk the list.
                own->assign(moc.contain_regs.size(), nullptr);
                for (size_t i = 0; i < own->size(); ++i) {
                    const ContainSectyRegistry& reg = *moc.contain_regs[i];
                    (*own)[i] =
                        reg.shared ? moc.shared_contain(i, *this) : reg.factory(*this, reg.oid);
                    if (!(*own)[i]) {
                        om_fail(new ResourceLimX);
                        break;
                    }
                }
            } else {
                om_fail(new ResourceLimX);
            }
        }
        // Hands the error to whatever encloses this frame. The return also keeps a failed instance
        // out of the paging setup below.
        if (frame.get()) {
            om_pass_on(frame);
            return;
        }
    }
    if (moc.is_pageable() == PAGING_ON) {
        moc.pageListCreate(this);
        // The hook is installed once, by the first pageable instance, and serves those that
        // follow.
        static bool hooked = false;
        if (!hooked) {
            pobj_set_page_in(&page_in_hook);
            hooked = true;
        }
        DataUnit id = this->puid().value();
        // A record can already be here if an earlier instance with this id was destroyed without
        // being deleted, because the destructor leaves the record in place then. It is kept, not
        // replaced.
        if (pobj_paged_out(id)) {
            swap_debug.print("Context already stored\n");
        } else if (auto* rec = new (std::nothrow) ObjMethPageIn) {
            rec->cls = &moc;
            rec->ava = this->ava();
            rec->key = page_key();
            rec->superior = PuidImpl(this->parent());
            DataUnit copy = id;
            copy.unshare();
            pobj_set_paged_out(copy, rec);
        }
    }
}

// The deletion type separates two endings. With DEL_NONE only the instance in memory goes: no
// secretary is marked and the paging record stays. With another type the object itself goes, so
// its own secretaries are marked and the record is removed.
ObjMethMOI::~ObjMethMOI() {
    const bool deleting = get_del_type() != DEL_NONE;
    if (deleting) {
        // Marks are set before the first delete, so that a secretary's destructor can already see
        // its mark. Shared secretaries are left unmarked because they also serve other instances;
        // where they are released below, they learn of the deletion through the argument of
        // release.
        if (attr_secty && !attr_secty->shared()) attr_secty->delete_mark = 1;
        if (action_secty && !action_secty->shared()) action_secty->delete_mark = 1;
        for (uint32_t k = 0; k < cls.attr_slots.size(); ++k)
            if (AttrSecty* a = attr_slot(k)) a->delete_mark = 1;
        for (uint32_t k = 0; k < cls.action_slots.size(); ++k)
            if (ActionSecty* x = action_slot(k)) x->delete_mark = 1;
        for (ContainSecty* s : _contain)
            if (s && !s->shared()) s->delete_mark = 1;
    }
    if (attr_secty && !attr_secty->shared()) delete attr_secty;
    attr_secty = nullptr;
    if (action_secty && !action_secty->shared()) delete action_secty;
    action_secty = nullptr;
    free_slots(deleting);
    // A shared containment secretary outlives this instance, so it is bound and told to let go. A
    // private one is deleted. A null entry left by a failed constructor also reaches the else
    // branch, where delete does nothing.
    for (ContainSecty* s : _contain) {
        if (s && s->shared()) {
            OmSectyBinding bound(*s, *this);
            s->release(deleting);
        } else {
            delete s;
        }
    }
    _contain.clear();
    // Secretaries of derived classes are gone by now; anything left is let go of the
    // queue rather than left pointing at this instance.
    while (OmSectyRef* r = _secty_q.deq()) {
        oam_error.print("ObjMethMOI: secretary reference left at destruction\n");
        (void)r;
    }
    auto& moc = const_cast<ObjMethMOC&>(cls);
    if (moc.is_pageable() == PAGING_ON) {
        moc.pageListDelete(this);
        if (deleting) {
            DataUnit id = puid().value();
            // The record is freed first and its entry cleared right after, so the table does not
            // keep a pointer to freed memory. An id without a record gives null, which delete
            // accepts.
            delete static_cast<ObjMethPageIn*>(pobj_paged_out(id));
            pobj_set_paged_out(id, nullptr);
        }
    }
}

namespace {
// The block of an instance's slots: n own-secretary pointers, then the states.
size_t own_octets(const ObjMethMOC& cls) {
    return sizeof(OmSecty*) * (cls.attr_slots.size() + cls.action_slots.size());
}
static_assert(alignof(OmSectyState) <= alignof(OmSecty*), "states follow the pointers");
}  // namespace

// Puts the instance's own secretaries and its states for shared ones into one allocation. With 2
// attribute slots, 1 action slot and 2 states, own[0] and own[1] are attribute secretaries, own[2]
// is the action secretary and the states begin at own + 3. free_slots and the slot accessors
// repeat this arithmetic, so a change of layout must be made in all of them. On false, cleanup is
// left to free_slots.
bool ObjMethMOI::build_slots() {
    const size_t na = cls.attr_slots.size(), n = na + cls.action_slots.size();
    const size_t ns = cls.attr_state_slots.size();
    if (n == 0 && ns == 0) return true;
    void* block = ::operator new(own_octets(cls) + ns * sizeof(OmSectyState), std::nothrow);
    if (!block) return false;
    OmSecty** own = static_cast<OmSecty**>(block);
    // Pointers are nulled and states constructed before the block is published in slots_. A
    // factory below can fail halfway, and free_slots then finds only null or finished secretaries
    // and live states.
    for (size_t k = 0; k < n; ++k) own[k] = nullptr;
    auto* states = reinterpret_cast<OmSectyState*>(own + n);
    for (size_t k = 0; k < ns; ++k) new (states + k) OmSectyState;
    slots_ = block;
    for (size_t k = 0; k < na; ++k) {
        const AttrSectyTmpl& t = *cls.attr_slots[k];
        // The secretary above is obtained first because the factory needs it as an argument. A
        // slot template with none above it makes the build fail.
        const AttrSecty* above = t.above ? t.above->shared_secty(*this, nullptr) : nullptr;
        if (!above || !(own[k] = t.registry.ns_func(*this, above, t))) return false;
    }
    for (size_t k = na; k < n; ++k) {
        const ActionSectyTmpl& t = *cls.action_slots[k - na];
        const ActionSecty* above = t.above ? t.above->shared_secty(*this, nullptr) : nullptr;
        if (!above || !(own[k] = t.registry.ns_func(*this, above, t))) return false;
    }
    return true;
}

// Own secretaries go first, then each state is released and destroyed, and last the raw block is
// returned. The states were built by placement new, hence the explicit destructor calls. The early
// return and the final reset make a second call harmless.
void ObjMethMOI::free_slots(bool deleting) {
    if (!slots_) return;
    const size_t n = cls.attr_slots.size() + cls.action_slots.size();
    OmSecty** own = own_slots();
    for (size_t k = 0; k < n; ++k) delete own[k];
    auto* states = reinterpret_cast<OmSectyState*>(own + n);
    for (size_t k = 0; k < cls.attr_state_slots.size(); ++k) {
        // The secretary lets go of what it keeps of this instance (a modified row is
        // written or a deleted one's removed, as its mode says), then the state goes.
        if (AttrSecty* s = cls.attr_state_slots[k]->shared_built()) {
            // release acts for the bound instance, so it has to run while the state in states[k]
            // is still alive.
            OmSectyBinding bound(*s, *this);
            s->release(deleting);
        }
        states[k].~OmSectyState();
    }
    ::operator delete(slots_);
    slots_ = nullptr;
}

// Gives null for an instance without slots, for an index past the class's count and for a slot
// whose secretary was not built, so callers must test the result.
AttrSecty* ObjMethMOI::attr_slot(uint32_t slot) const {
    if (!slots_ || slot >= cls.attr_slots.size()) return nullptr;
    return static_cast<AttrSecty*>(own_slots()[slot]);
}

ActionSecty* ObjMethMOI::action_slot(uint32_t slot) const {
    if (!slots_ || slot >= cls.action_slots.size()) return nullptr;
    return static_cast<ActionSecty*>(own_slots()[cls.attr_slots.size() + slot]);
}

// The offset is counted in pointers up to the end of the own secretaries, and in OmSectyState
// units after the cast.
OmSectyState* ObjMethMOI::attr_state(uint32_t slot) const {
    if (!slots_ || slot >= cls.attr_state_slots.size()) return nullptr;
    OmSecty** own = own_slots() + cls.attr_slots.size() + cls.action_slots.size();
    return reinterpret_cast<OmSectyState*>(own) + slot;
}

// Asks the secretaries whether the instance may go. The first refusal raises an error and returns
// false, so later ones are not asked. Secretaries in the queue are called directly, the shared
// ones only while bound to this instance.
bool ObjMethMOI::prepare_delete(int32_t type) {
    for (OmSectyRef* r = _secty_q.fiq(); r; r = _secty_q.niq(r))
        if (!r->secty.delete_prepare(type))
            return OM_FAIL_INVALID("ref->secty.delete_prepare(type)");
    // The shared secretaries that keep this instance's state, then the class's
    // containment secretaries, last as an instance's own would be.
    for (const AttrSectyTmpl* t : cls.attr_state_slots) {
        // If the shared secretary has not been built, or this instance holds no state for it,
        // there is nothing to prepare and it is passed over.
        AttrSecty* s = t->shared_built();
        if (!s || !attr_state(t->state_slot)) continue;
        OmSectyBinding bound(*s, *this);
        if (!s->delete_prepare(type)) return OM_FAIL_INVALID("ref->secty.delete_prepare(type)");
    }
    for (ContainSecty* s : _contain) {
        if (!s || !s->shared()) continue;
        OmSectyBinding bound(*s, *this);
        if (!s->delete_prepare(type)) return OM_FAIL_INVALID("ref->secty.delete_prepare(type)");
    }
    return true;
}

AttrSecty* ObjMethMOI::attr_sub_secty(uint32_t i) {
    if (!attr_secty) return nullptr;
    OmSectyBinding bound(*attr_secty, *this);
    return attr_secty->sub_secty(i);
}

// Prefers the instance's own key and falls back to number_key when that is empty. The constructor
// stores the result in the paging record.
Asn1Value ObjMethMOI::page_key() const {
    Asn1Value k = const_cast<ObjMethMOI*>(this)->key();
    return !!k ? k : number_key();
}

// ---------------------------------------------------------------------------
// Attributes and actions

namespace {
// The attribute table holds the entry as an untyped pointer, so the cast is valid only where the
// table was filled with AttrSectyInfo.
const AttrSectyInfo* attr_entry(const AttributeInfo& ai) {
    return static_cast<const AttrSectyInfo*>(ai.secretary);
}
const ActionSectyInfo* action_entry(const ActionInfo* ai) {
    return ai ? static_cast<const ActionSectyInfo*>(ai->arg) : nullptr;
}
}  // namespace

// Like read, write and store, this hands the attribute's entry to the top secretary under a
// binding, since a shared secretary must know which instance it is working for. fetch, store and
// perform_act also call pageListUpdate; read and write do not.
bool ObjMethMOI::fetch(const AttributeInfo& ai, const Callback& done) {
    const AttrSectyInfo* e = attr_entry(ai);
    if (!e || !attr_secty) return om_fail(new InvalidX);
    const_cast<ObjMethMOC&>(cls).pageListUpdate(this);
    OmSectyBinding bound(*attr_secty, *this);
    return attr_secty->fetch(*e, done);
}

bool ObjMethMOI::read(const AttributeInfo& ai, Asn1Value& value) {
    const AttrSectyInfo* e = attr_entry(ai);
    if (!e || !attr_secty) return om_fail(new InvalidX);
    OmSectyBinding bound(*attr_secty, *this);
    return attr_secty->read(*e, value);
}

bool ObjMethMOI::write(const AttributeInfo& ai, const Asn1Value& value) {
    const AttrSectyInfo* e = attr_entry(ai);
    if (!e || !attr_secty) return om_fail(new InvalidX);
    OmSectyBinding bound(*attr_secty, *this);
    return attr_secty->write(*e, value);
}

bool ObjMethMOI::store(const AttributeInfo& ai, const Callback& done) {
    const AttrSectyInfo* e = attr_entry(ai);
    if (!e || !attr_secty) return om_fail(new InvalidX);
    const_cast<ObjMethMOC&>(cls).pageListUpdate(this);
    OmSectyBinding bound(*attr_secty, *this);
    return attr_secty->store(*e, done);
}

// An unusable entry is reported on two paths: om_refuse_check receives the callback, and InvalidX
// is raised for the direct caller.
void ObjMethMOI::check_act(const ActionInfo* ai, const Asn1Value& arg, const Callback& done) {
    const ActionSectyInfo* e = action_entry(ai);
    if (!e || !action_secty) {
        om_refuse_check(int(MessType::InvalidActionArg), ai, arg, done, false);
        om_fail(new InvalidX);
        return;
    }
    OmSectyBinding bound(*action_secty, *this);
    action_secty->check(*e, ai, arg, done);
}

// There is no return value, so an unusable entry shows only as the raised InvalidX, with reply
// left as it was.
void ObjMethMOI::perform_act(const ActionInfo* ai, const Asn1Value& arg, Asn1Value& reply) {
    const_cast<ObjMethMOC&>(cls).pageListUpdate(this);
    const ActionSectyInfo* e = action_entry(ai);
    if (!e || !action_secty) {
        om_fail(new InvalidX);
        return;
    }
    OmSectyBinding bound(*action_secty, *this);
    action_secty->perform(*e, ai, arg, reply);
}

// do_registration ignores this result, so answering false does not stop its walk.
bool ObjMethMOI::invoke_moi(void*, const Command&, void*) {
    return false;
}
bool ObjMethMOI::call_secty(void*, const Command&, void*) {
    return false;
}

// The name is copied into a string to give it a terminating null, and a missing name becomes an
// empty string. The copy ends with each round of the loop, so a receiver that wants to keep the
// name must copy it.
void ObjMethMOI::do_registration() {
    for (OmSectyRef* r = _secty_q.fiq(); r; r = _secty_q.niq(r)) {
        const unsigned char* p = r->name;
        std::string name(p ? reinterpret_cast<const char*>(p) : "", p ? r->name.size() : 0);
        invoke_moi(&r->secty, register_attribute_secretary, name.data());
    }
}

// Works in two passes, so that every given value is written before the first one is stored. If
// attributes 0 and 2 are given, the order is write 0, write 2, store 0, store 2. The first error
// ends the work with false.
bool ObjMethMOI::init_instance(const CreateReqParams& params) {
    const OidAttributeInfoDict& attrs = cls.attrs;
    // attr_status may be shorter than the attribute table; positions past its end count as not
    // given.
    auto given = [&](uint32_t k) {
        return k < params.attr_status.size() && !!params.attr_status[k].val;
    };
    for (uint32_t k = 0; k < attrs.count; ++k) {
        const AttributeInfo& ai = attrs.elems[k];
        if (!given(k) || !ai.afs.write) continue;
        ai.afs.write(this, ai, params.attr_status[k].val);
        if (om_error_current()) return false;
    }
    for (uint32_t k = 0; k < attrs.count; ++k) {
        const AttributeInfo& ai = attrs.elems[k];
        if (!given(k) || !ai.afs.store) continue;
        ai.afs.store(this, ai, Callback());
        if (om_error_current()) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Children

namespace {
// The data lives on this stack frame, so the receiver may use it only during the call.
void answer(const Callback& done, int type, const Asn1Value& ava, MessType error) {
    LookupData ld;
    ld.type = type;
    ld.ava = ava;
    ld.error = error;
    done.exec(&ld);
}

// Carries one lookup from answer to answer. It lives on the heap and is deleted by the callback
// that handles the last answer. ava and sectys are filled only for the single-child lookup.
struct RuleStuff {
    ObjMethMOI* moi;
    Asn1Value ava;
    Callback done;
    uint32_t answered = 0;
    uint32_t count = 0;
    std::vector<ContainSecty*> sectys;
    bool failed = false;  // a secretary holds the name but cannot serve its object
};

void ask_next(RuleStuff* rs);

// Secretaries are asked one at a time, and the first to find the child ends the lookup. With 2
// secretaries, an error from the first makes answered 1 and the second is asked; an error from
// that one makes it 2 and the caller gets the failure. A ProcessFailure seen on the way wins over
// NoSuchOI, because the name may well exist.
void rule_child_cb(void* p, void* arg) {
    auto* rs = static_cast<RuleStuff*>(p);
    auto* ld = static_cast<LookupData*>(arg);
    if (ld && ld->type != LOOKUP_ERROR) {
        // The callback is copied out because deleting rs destroys the original. It is called last,
        // when nothing here needs rs any more.
        Callback done = rs->done;
        delete rs;
        done.exec(ld);
        return;
    }
    if (ld && ld->error == MessType::ProcessFailure) rs->failed = true;
    if (++rs->answered < rs->count) {
        ask_next(rs);
        return;
    }
    Callback done = rs->done;
    Asn1Value ava = rs->ava;
    MessType error = rs->failed ? MessType::ProcessFailure : MessType::NoSuchOI;
    delete rs;
    answer(done, LOOKUP_ERROR, ava, error);
}

void ask_next(RuleStuff* rs) {
    // The answer can arrive before the call below returns and may delete rs. s refers to the
    // secretary itself, not to the record, so the binding can still end properly.
    ContainSecty& s = *rs->sectys[rs->answered];
    OmSectyBinding bound(s, *rs->moi);
    s.rule_lookup_child(rs->ava, Callback(&rule_child_cb, rs));
}

// Children are passed on as they arrive. A LOOKUP_DONE, a LOOKUP_ERROR or a null answer closes one
// secretary's part, and a single LOOKUP_DONE follows once count parts are closed. An error from
// one secretary therefore does not cut the list short.
void rule_children_cb(void* p, void* arg) {
    auto* rs = static_cast<RuleStuff*>(p);
    auto* ld = static_cast<LookupData*>(arg);
    if (ld && ld->type != LOOKUP_ERROR && ld->type != LOOKUP_DONE) {
        rs->done.exec(ld);
        return;
    }
    if (++rs->answered < rs->count) return;
    Callback done = rs->done;
    delete rs;
    LookupData end;
    end.type = LOOKUP_DONE;
    done.exec(&end);
}
}  // namespace

void ObjMethMOI::rule_lookup_child(const Asn1Value& ava, const Callback& done) {
    auto* rs = _contain.empty() ? nullptr : new (std::nothrow) RuleStuff;
    if (!rs) return answer(done, LOOKUP_ERROR, ava, MessType::NoSuchOI);
    rs->moi = this;
    rs->ava = ava;
    rs->done = done;
    rs->sectys = _contain;
    rs->count = static_cast<uint32_t>(_contain.size());
    ask_next(rs);
}

void ObjMethMOI::rule_lookup_children(const Callback& done) {
    auto* rs = _contain.empty() ? nullptr : new (std::nothrow) RuleStuff;
    if (!rs) return answer(done, LOOKUP_DONE, Asn1Value(), MessType(0));
    rs->moi = this;
    rs->done = done;
    // Must be set before the first secretary is asked: with count still 0, an immediate closing
    // answer would end the lookup and delete the record.
    rs->count = static_cast<uint32_t>(_contain.size());
    // The last answer may delete the record: walk a copy.
    std::vector<ContainSecty*> sectys = _contain;
    for (ContainSecty* s : sectys) {
        OmSectyBinding bound(*s, *this);
        s->rule_lookup_children(Callback(&rule_children_cb, rs));
    }
}

namespace {
// One willing secretary is enough. A refusal is turned into an error in the frame, so an empty
// frame means yes; clearing it keeps a refusal from reaching the caller as an error.
bool want_child_set(ObjMethMOI& moi, const std::vector<ContainSecty*>& contain) {
    for (ContainSecty* s : contain) {
        OmSectyBinding bound(*s, moi);
        PMIException frame;
        if (!s->lookup_probe()) OM_FAIL_INVALID("_contain[i]->lookup_probe()");
        bool yes = !frame.get();
        frame.set(nullptr);
        if (yes) return true;
    }
    return false;
}
}  // namespace

// The child set is made on the first lookup for which a secretary wants one. Once it exists,
// child_set() skips the probing; while nobody wants one, each lookup probes again.
void ObjMethMOI::lookup_child(const Puid& context, const Asn1Value& ava, const Callback& done) {
    if (!_contain.empty() && !child_set() && want_child_set(*this, _contain) &&
        !make_child_set()) {
        answer(done, LOOKUP_ERROR, ava, MessType::ResourceLimit);
        return;
    }
    LocalMOI::lookup_child(context, ava, done);
}

void ObjMethMOI::lookup_children(const Puid& context, const Callback& done) {
    if (!_contain.empty() && !child_set() && want_child_set(*this, _contain) &&
        !make_child_set()) {
        answer(done, LOOKUP_DONE, Asn1Value(), MessType(0));
        return;
    }
    LocalMOI::lookup_children(context, done);
}

// The secretaries must agree before the base class takes the child, and whatever was agreed is
// taken back if a later step fails. A renewed entry, or an instance without containment
// secretaries, goes straight to the base class.
bool ObjMethMOI::add_child(const Asn1Value& ava, const Oid& nb, LookupData& data) {
    if (_contain.empty() || data.renewed) return LocalMOI::add_child(ava, nb, data);
    auto* child = dynamic_cast<LocalMOI*>(data.local.oi());
    Asn1Value key = child ? child->key() : Asn1Value();
    char flag = child ? child->oc().persistent_containment : 0;

    // Takes back the additions secretaries 0 .. n-1 agreed to, last first.
    auto undo = [&](size_t n) {
        // Errors raised while undoing are caught and dropped here, so the caller sees the failure
        // that led to the undo.
        PMIException frame;
        while (n-- > 0) {
            OmSectyBinding bound(*_contain[n], *this);
            _contain[n]->delete_child(ava, child, key, flag);
        }
        frame.set(nullptr);
    };
    for (size_t i = 0; i < _contain.size(); ++i) {
        ExceptionType* err = nullptr;
        bool ok;
        {
            PMIException frame;
            OmSectyBinding bound(*_contain[i], *this);
            ok = _contain[i]->add_child(ava, nb, child, key, flag, data);
            if (frame.get()) {
                // The frame ends with this block, so the error is copied out and raised again once
                // the undo is finished.
                err = frame.get()->copy();
                frame.set(nullptr);
            }
        }
        if (!ok || err) {
            // A secretary that returned true but raised an error has accepted the child, so it is
            // undone as well. At i = 2 that means 2, 1, 0, while a plain refusal undoes only 1, 0.
            undo(ok ? i + 1 : i);
            if (err) om_fail(err);
            return false;
        }
    }
    bool r = LocalMOI::add_child(ava, nb, data);
    if (!r) {
        // Makes sure that a false return from here comes with an error.
        if (!om_error_current()) OM_FAIL_INVALID("LocalMOI::add_child(ava, nb, ld)");
        undo(_contain.size());
    }
    return r;
}

bool ObjMethMOI::delete_child(const Asn1Value& ava, MOIHandle& child) {
    auto* c = dynamic_cast<LocalMOI*>(child.oi());
    if (!c) return OM_FAIL_INVALID("child_moi");
    return delete_child(ava, c, c->oc().persistent_containment);
}

// The base class drops the child last, so a refusing secretary returns before that happens. child
// may be null, in which case the key and the handle stay empty.
bool ObjMethMOI::delete_child(const Asn1Value& ava, LocalMOI* child, char flag) {
    Asn1Value key = child ? child->key() : Asn1Value();
    for (ContainSecty* s : _contain) {
        OmSectyBinding bound(*s, *this);
        if (!s->delete_child(ava, child, key, flag)) return false;
    }
    MOIHandle h;
    if (child) child->init_moh(h);
    LocalMOI::delete_child(ava, h);
    return true;
}
