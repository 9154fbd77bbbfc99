// The instance life cycle of composed classes: creation, re-creation, deletion and the
// values a create request leaves open, each asked of the class's instance secretaries in
// their order.
#include <new>

#include "mis/ObjMethMOI.h"
#include "mis/Persist.h"
#include "pmi/PMIException.h"

namespace {

// Returns a copy of the frame's error, owned by the caller, or null. The copy lets the frame be
// cleared and closed, so clean-up can run before the error is raised again with om_fail.
ExceptionType* take(PMIException& frame) {
    if (!frame.get()) return nullptr;
    ExceptionType* e = frame.get()->copy();
    frame.set(nullptr);
    return e;
}

// Deletes an instance whose creation failed, through the class's delete function with
// type 3; a failure of this clean-up is only reported.
void undo_create(ObjMethMOI* moi) {
    // The separate frame keeps a clean-up error from mixing with the one that made the creation
    // fail. DEL_MEMORY keeps delete_instance from unregistering the name, which after a duplicate
    // create belongs to the other instance. The object is freed even if a secretary refuses.
    PMIException frame;
    if (!ObjMethMOC::delete_instance(moi, nullptr, DEL_MEMORY))
        OM_FAIL_INVALID("(*nmoc.delete_instance)(moi, 0, type)");
    if (frame.get()) {
        oam_error.print("Couldn't delete duplicate MIT entry\n");
        frame.set(nullptr);
    }
    delete moi;
}

// init_instance and registration of a new instance; the error, or null.
ExceptionType* init_and_register(ObjMethMOI* moi, const ObjMethCreate& cr, LookupData& ld,
                                 bool fill) {
    PMIException frame;
    static const CreateReqParams kNone;
    // The rows the create made and none of its stores wrote are written now.
    if (moi->init_instance(cr.params ? *cr.params : kNone) && persist_write_new_rows(*moi)) {
        // fill is true for a plain instance; a secretary that made the instance is expected to
        // have filled ld itself. This has to be done before register_self, which uses ld.
        if (fill) {
            ld.type = LOOKUP_LOCAL;
            ld.ava = cr.ava;
            moi->init_moh(ld.local);
        }
        moi->register_self(ld);
    } else {
        OM_FAIL_PROCESS("moi->init_instance(*c)");
    }
    return take(frame);
}

}  // namespace

// Asks the instance secretaries in order and takes the first instance offered. Null without an
// error means that the secretary declines. An error, or a failed initialisation or registration,
// ends the creation without asking the next one. If all decline, a plain instance is built from
// the package statuses.
LocalMOI* ObjMethMOC::new_instance(const ObjMethCreate& cr, LookupData& ld) {
    ObjMethMOC* k = cr.cls;
    if (!k) {
        om_fail(new InvalidX);
        return nullptr;
    }
    if (k->is_pageable() == PAGING_ON) k->pageOut();

    for (InstanceSecty* s : k->instance_sectys) {
        ObjMethMOI* m = nullptr;
        {
            PMIException frame;
            m = s->new_instance(cr, ld);
            if (frame.get()) {
                delete m;
                om_pass_on(frame);
                return nullptr;
            }
        }
        if (!m) continue;
        ExceptionType* err = init_and_register(m, cr, ld, false);
        if (!err) return m;
        undo_create(m);
        om_fail(err);
        return nullptr;
    }

    // No secretary made one: a plain instance of the class.
    DataUnit pack;
    // One byte per package, 1 where the status is 2 and 0 otherwise: statuses {2, 0, 1} give 1, 0,
    // 0. Without statuses pack stays empty.
    if (cr.params && !cr.params->pack_status.empty()) {
        pack = DataUnit(cr.params->pack_status.size(), 0);
        unsigned char* p = const_cast<unsigned char*>(static_cast<const unsigned char*>(pack));
        for (size_t i = 0; i < cr.params->pack_status.size(); ++i)
            p[i] = cr.params->pack_status[i] == 2 ? 1 : 0;
    }
    DataUnit canon;
    if (!k->canon_pkginfo(pack, canon)) {
        OM_FAIL_INVALID("moc->canon_pkginfo(pack, canon)");
        return nullptr;
    }
    ObjMethMOI* m = nullptr;
    {
        PMIException frame;
        // The nothrow form lets lack of memory become an error in the frame, so one check covers
        // it and the errors of the constructor; deleting null does nothing.
        m = new (std::nothrow)
            ObjMethMOI(*k, cr.fdn, cr.ava, cr.superior, cr.nb, *k, canon, PuidImpl());
        if (!m) OM_FAIL_INVALID("moi");
        if (frame.get()) {
            delete m;
            om_pass_on(frame);
            return nullptr;
        }
    }
    ExceptionType* err = init_and_register(m, cr, ld, true);
    if (!err) return m;
    undo_create(m);
    om_fail(err);
    return nullptr;
}

// Unlike new_instance, this does not call init_instance or write rows, and it drops a secretary's
// error and returns null, so callers have to test the pointer. value reaches the secretaries as
// given and may be a key instead of a name.
LocalMOI* ObjMethMOC::renew_instance(const Oid& cls, const Oid&, const Asn1Value& value,
                                     ManagedObjectInstance& superior, LookupData& ld) {
    auto* k = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(cls));
    if (!k) return nullptr;
    if (k->is_pageable() == PAGING_ON && !k->pageOut()) return nullptr;
    for (InstanceSecty* s : k->instance_sectys) {
        ObjMethMOI* m = nullptr;
        {
            PMIException frame;
            m = s->renew_instance(value, superior.puid(), ld);
            if (frame.get()) {
                delete m;
                frame.set(nullptr);
                return nullptr;
            }
        }
        if (!m) continue;
        m->register_self(ld);
        return m;
    }
    return nullptr;
}

// A refusal by a secretary or by prepare_delete stops the deletion before the instance is
// unregistered. The object is not freed here; that stays with the caller, as in undo_create. With
// DEL_MEMORY the tree entry is kept.
bool ObjMethMOC::delete_instance(LocalMOI* moi, DeleteReqXact* xact, DeleteType type) {
    if (!moi) return OM_FAIL_INVALID("moi");
    auto* k = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(moi->object_class()));
    if (k) {
        for (InstanceSecty* s : k->instance_sectys)
            if (!s->delete_instance(moi, xact, type))
                return OM_FAIL_INVALID("ip->delete_instance(moi, xact, type)");
    }
    if (auto* om = dynamic_cast<ObjMethMOI*>(moi))
        if (!om->prepare_delete(type)) return false;
    if (type != DEL_MEMORY) moi->unregister_self();
    return true;
}

namespace {
// The first secretary that fills value settles the question. True without a value passes it on,
// false ends it with an error. If the first answers true with nothing and the second gives "auto",
// the result is "auto".
template <class Ask>
bool auto_value(ObjMethMOC& k, Asn1Value& value, const char* expr, Ask ask) {
    if (k.instance_sectys.empty()) return om_fail(new InvalidX);
    // Emptied first, or a value left by the caller would count as an answer.
    value = Asn1Value();
    for (InstanceSecty* s : k.instance_sectys) {
        PMIException frame;
        if (!ask(*s) && !frame.get()) OM_FAIL_INVALID(expr);
        if (frame.get()) {
            om_pass_on(frame);
            return false;
        }
        if (!!value) return true;
    }
    return om_fail(new InvalidX);
}
}  // namespace

bool ObjMethMOC::auto_sup_oi(ObjMethMOC& k, CreateReqXact* xact, Asn1Value& value) {
    return auto_value(k, value, "ip->auto_sup_oi(context, av)",
                      [&](InstanceSecty& s) { return s.auto_sup_oi(xact, value); });
}

bool ObjMethMOC::auto_name(ObjMethMOC& k, CreateReqXact* xact, Asn1Value& value) {
    return auto_value(k, value, "ip->auto_name(context, av)",
                      [&](InstanceSecty& s) { return s.auto_name(xact, value); });
}

// Works on create_class, which has to be set beforehand; the static form takes the class as an
// argument instead.
bool ObjMethMOC::auto_sup_oi(CreateReqXact* xact, Asn1Value& value) {
    if (!create_class) return om_fail(new InvalidX);
    return auto_sup_oi(*create_class, xact, value);
}

bool ObjMethMOC::auto_name(CreateReqXact* xact, Asn1Value& value) {
    if (!create_class) return om_fail(new InvalidX);
    return auto_name(*create_class, xact, value);
}

namespace {
// A secretary's refusal (false) or error (raised in its frame) passes to the next one.
// A refusal is not raised as an error here: the frame is cleared before the next
// secretary is asked, so nobody could see it, and formatting it cost more than the
// question (every create asks once for each conditional package).
template <class Ask>
bool last_chance(std::vector<InstanceSecty*>& sectys, Ask ask) {
    for (InstanceSecty* s : sectys) {
        PMIException frame;
        bool yes = ask(*s) && !frame.get();
        frame.set(nullptr);
        if (yes) return true;
    }
    return false;
}
}  // namespace

// params has to point to a CreateReqParams, as the cast cannot check it. The same holds for the
// two functions below.
bool ObjMethMOC::lastchance_package(void* params, uint32_t index) {
    auto* c = static_cast<CreateReqParams*>(params);
    return last_chance(instance_sectys,
                       [&](InstanceSecty& s) { return s.lastchance_package(c, index); });
}

bool ObjMethMOC::lastchance_nb(void* params, NameBindingInfo* nb) {
    auto* c = static_cast<CreateReqParams*>(params);
    if (!nb) return false;
    return last_chance(instance_sectys, [&](InstanceSecty& s) { return s.lastchance_nb(c, *nb); });
}

// out is not emptied between secretaries, so it counts only when the result is true.
bool ObjMethMOC::lastchance_attr(void* params, uint32_t index, Asn1Value& out) {
    auto* c = static_cast<CreateReqParams*>(params);
    return last_chance(instance_sectys,
                       [&](InstanceSecty& s) { return s.lastchance_attr(c, index, out); });
}

PagingState ObjMethMOC::is_pageable(const Oid& cls) {
    ManagedObjectClass* k = ManagedObjectClass::find_class(cls);
    return k ? k->is_pageable() : PAGING_OFF;
}

// The record's key, not its ava, goes to the secretaries, since one of them may find its instances
// by key alone. The handle stays in scope until renew_instance has returned, because sup was
// obtained from it.
LocalMOI* page_in(void* record) {
    auto* rec = static_cast<ObjMethPageIn*>(record);
    if (!rec || !rec->cls) return nullptr;
    MOIHandle h(rec->superior);
    ManagedObjectInstance* sup = h.oi();
    if (!sup) return nullptr;
    LookupData ld;
    return ObjMethMOC::renew_instance(rec->cls->class_oid(), Oid(), rec->key, *sup, ld);
}

LocalMOI* page_in(ManagedObjectClass* cls, const Asn1Value& value, ManagedObjectInstance* superior,
                  void*) {
    if (!cls || !superior) return nullptr;
    LookupData ld;
    return ObjMethMOC::renew_instance(cls->class_oid(), Oid(), value, *superior, ld);
}
